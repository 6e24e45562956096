#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

// The key programmer's stream layouts built byte by byte, without Qt's data streams, so the tests can
// hold the store's files and tables against the layouts themselves: big-endian integers, a byte array
// as its 32-bit length and bytes, a string as its 32-bit byte length and UTF-16 big-endian, a date as
// its 64-bit Julian day (the smallest 64-bit value for an invalid date), a list or map as its 32-bit
// count and elements.
namespace KeyLayouts {

struct Record
{
    QByteArray code; // 8 bytes, text order
    quint8 type = 0;
    quint8 level = 0;
    QDate start;
    QDate end;
};

struct Group
{
    quint8 level = 0;
    quint8 type = 0;
    QDate start;
    QDate end;
};

QByteArray u16(quint16 value);
QByteArray u32(quint32 value);
QByteArray date(const QDate &date);
QByteArray bytes(const QByteArray &value);
QByteArray string(const QString &value);

// Five lists: codes, type bytes, levels, starts, ends.
QByteArray keyList(const QList<Record> &records);
// Device count, program count, then record numbers, codes, type bytes, levels, starts, ends.
QByteArray keyTable(quint16 deviceCount, quint16 programCount, const QList<QPair<quint16, Record>> &records);
// The four group maps (levels, types, starts, ends), names ascending.
QByteArray groupStream(const QMap<QString, Group> &groups);

// A qCompress image checked by hand: the 4-byte big-endian size, then a zlib stream that inflates
// to that many bytes. Empty when the image is not one.
QByteArray inflateImage(const QByteArray &image);

} // namespace KeyLayouts
