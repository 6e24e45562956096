#pragma once

#include <QByteArray>
#include <QDate>
#include <QtGlobal>

// A key record as a В3000-2 controller keeps it, in its record commands and answers (16 bytes):
//   0-7    the key code, last byte first: lists, tables and files hold it in text order; a code of
//          another length is padded with zero bytes at its end, or cut to 8, before it is turned
//   8      the type byte (key type, 0x20 blocked, 0x80 empty record; the server's "level")
//   9      the access level (the server's "type")
//   10-15  start day, month, year - 2000, then the end the same way; six 0xFF bytes: no period
namespace KeyRecord {

constexpr int size = 16;
constexpr int codeSize = 8;

// The dates a record can carry: one byte keeps the year - 2000, and 0xFF means "no date".
constexpr int firstYear = 2000;
constexpr int lastYear = 2254;
bool isStorableDate(const QDate &date);

// A period is written only with two storable dates; otherwise the key is valid without limit.
QByteArray encode(const QByteArray &code, quint8 typeByte, quint8 level, const QDate &start,
                  const QDate &end);

struct Fields
{
    QByteArray code; // text order
    quint8 typeByte = 0;
    quint8 level = 0;
    QDate start; // invalid: no period
    QDate end;
};

// The record at the offset; missing bytes count as 0. A day or month of 0 is taken as 1; the 0xFF
// bytes of "no period" give invalid dates.
Fields decode(const QByteArray &bytes, int offset);

} // namespace KeyRecord
