#pragma once

#include <QDate>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariantList>

#include <optional>

class QSqlQuery;
class SimpleSQL;

// The statements the SQL source runs on the default connection: the device table and the key tables
// an outside program fills. Table names are plain names only (SqlNames), quoted for the driver; every
// value is bound. A statement that fails reports its error through SimpleSQL::fail (shown in the
// form, the connection opened anew).
class SqlSource
{
public:
    // At most this many characters of an error text reach the device table.
    static constexpr int errorTextLength = 64;

    // Status codes of the device table.
    enum Status
    {
        Updated = 0,
        ToUpdate = 1,
        InProgress = 2,
        Failed = 3
    };

    explicit SqlSource(SimpleSQL *sql);

    // Runs the text with the values bound in order; on failure the error is reported (see above).
    bool exec(QSqlQuery &query, const QString &text, const QVariantList &values = {}) const;

    bool createDeviceTable(const QString &table) const;
    bool createKeyTable(const QString &table) const;
    bool addDev(const QString &table, int address, int type, int version, int status,
                const QString &error = QString()) const;
    bool devExists(const QString &table, int address) const;
    // Updates the row of the address, or adds one (status 0) when there is none.
    bool setDevType(const QString &table, int address, int type, int version) const;
    // Updates the row of the address, or adds one (type and version 0) when there is none; the text
    // as rowErrorText gives it.
    bool setDevStatus(const QString &table, int address, int status, const QString &error = QString()) const;
    // The error text as the device table gets it: a text longer than its column that tells the outside
    // program what to do next in its short form, any other cut to errorTextLength characters.
    static QString rowErrorText(const QString &error);
    // Every row of the table; nothing when the statement failed (reported, and its text in error).
    std::optional<QList<QSqlRecord>> read(const QString &table, QString *error = nullptr) const;

    // The key table of a controller: the device table's name followed by the address.
    static QString keyTableName(const QString &deviceTable, int address);

private:
    // The table's name quoted for the driver; empty for a name that is not plain.
    QString quoted(const QString &table) const;
    bool isMySql() const;

    SimpleSQL *sql;
};
