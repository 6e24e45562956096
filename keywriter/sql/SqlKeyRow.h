#pragma once

#include <QByteArray>
#include <QDate>
#include <QSqlRecord>
#include <QString>

// The rows the outside program writes, as the SQL source takes them: the columns by position, each
// checked, so that a value the controller cannot hold is reported in the device table instead of
// reaching the controller cut or wrapped.
//
// A key row: code, level, type, blocked, period, date1, date2. Codes come back as the column holds
// them (a CHAR(16) column pads a short code with blanks on most servers, an outside program may write
// upper case): they are trimmed and lower-cased, then must be a code the key table itself would write
// (keyCodeWellFormed). Level, type, blocked and period must be given (not NULL); levels 0-255, key
// types 0-3 (main, master, opening, closing); a period's dates within 2000-2254. A key without a
// period has no period, whatever its dates; a period lacking a date (NULL or unreadable), or ending
// before it starts, is refused.
struct SqlKeyRow
{
    QByteArray code;
    quint8 level = 0;
    quint8 typeIndex = 0;
    bool blocked = false;
    bool period = false;
    QDate start;
    QDate end;

    // False with the text the device table gets (at most 64 characters for a code the table holds).
    static bool fromRecord(const QSqlRecord &record, SqlKeyRow *row, QString *error);
};

// A device table row: address and status. Addresses 0-255.
struct SqlDeviceRow
{
    int address = 0;
    int status = 0;
    // The address as the table holds it, also for a row whose address is refused.
    qint64 tableAddress = 0;

    static bool fromRecord(const QSqlRecord &record, SqlDeviceRow *row, QString *error);
};
