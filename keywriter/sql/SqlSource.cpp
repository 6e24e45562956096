/*
 * Creates, fills and reads the device and key tables over the default connection that SimpleSQL
 * opens. Table names go through quoted before they enter a statement, and values are bound by
 * exec. A statement that fails there is handed to SimpleSQL::fail, which clears isOpen and tells
 * the watcher. Device rows are written by looking the address up first, then updating or
 * inserting; read hands back whole tables as raw records.
 */
#include "SqlSource.h"

#include "SimpleSQL.h"
#include "SqlNames.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

SqlSource::SqlSource(SimpleSQL *sql) : sql(sql) {}

// The query belongs to the caller, who can fetch rows or read lastError from it afterwards.
bool SqlSource::exec(QSqlQuery &query, const QString &text, const QVariantList &values) const
{
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(text);
    } else if (query.prepare(text)) {
        // Values are bound by position, so their order must be that of the "?" marks in the text.
        for (const QVariant &value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    if (!done) {
        const QString error = query.lastError().text();
        // A failure without any text still returns false, but the connection is not reported as
        // broken.
        if (!error.trimmed().isEmpty())
            sql->fail(error);
    }
    return done;
}

QString SqlSource::quoted(const QString &table) const
{
    // The false keeps this lookup from opening a closed connection: only the driver's quoting
    // rules are wanted here.
    return SqlNames::quoted(QSqlDatabase::database(SimpleSQL::defaultConnection(), false).driver(), table);
}

bool SqlSource::isMySql() const
{
    return sql->driver.startsWith(QStringLiteral("QMYSQL"));
}

QString SqlSource::keyTableName(const QString &deviceTable, int address)
{
    // Table "dev" and address 5 give "dev5"; digits at the end keep a plain name plain.
    return deviceTable + QString::number(address);
}

bool SqlSource::createDeviceTable(const QString &table) const
{
    const QString name = quoted(table);
    // A refused name ends here without a statement, so sql->fail is not called and the connection
    // stays in use.
    if (name.isEmpty())
        return false;
    // SqlDeviceRow reads the address from column 0 and the status from column 3, so both variants
    // must keep this column order.
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    if (isMySql())
        return exec(query,
                    QStringLiteral(
                        "CREATE TABLE %1 (address TINYINT UNSIGNED COMMENT 'Адрес прибора', type TINYINT "
                        "UNSIGNED COMMENT 'Тип прибора', version SMALLINT COMMENT 'Версия прибора', status "
                        "TINYINT UNSIGNED COMMENT '0:обновлено; 1:обновить; 2:в процессе; 3:ошибка', error "
                        "VARCHAR(64) COMMENT 'Ошибка в процессе обновления') COLLATE='utf8_general_ci';")
                        .arg(name));
    // The COMMENT clauses and UNSIGNED types above are MySQL's own; SMALLINT holds 0-255 on the
    // other servers too.
    return exec(query,
                QStringLiteral("CREATE TABLE %1 (address SMALLINT, type SMALLINT, version SMALLINT, status "
                               "SMALLINT, error VARCHAR(64));")
                    .arg(name));
}

bool SqlSource::createKeyTable(const QString &table) const
{
    const QString name = quoted(table);
    if (name.isEmpty())
        return false;
    // SqlKeyRow takes these seven columns by position, 0 for the code to 6 for date2; moving one
    // in either variant would make it read the wrong values.
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    if (isMySql())
        return exec(query, QStringLiteral(
                               "CREATE TABLE %1 (code CHAR(16) COMMENT 'Код ключа', level TINYINT UNSIGNED "
                               "COMMENT 'Уровень доступа', type TINYINT UNSIGNED COMMENT 'Тип ключа: "
                               "основной, мастер, и т.д.', blocked BIT COMMENT 'Заблокирован ли ключ', "
                               "period BIT COMMENT 'Период действия ключа', date1 DATE COMMENT 'Дата "
                               "начала периода', date2 DATE COMMENT 'Дата окончания периода');")
                               .arg(name));
    return exec(query,
                QStringLiteral("CREATE TABLE %1 (code CHAR(16), level SMALLINT, type SMALLINT, blocked BIT, "
                               "period BIT, date1 DATE, date2 DATE);")
                    .arg(name));
}

bool SqlSource::addDev(const QString &table, int address, int type, int version, int status,
                       const QString &error) const
{
    const QString name = quoted(table);
    if (name.isEmpty())
        return false;
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    // An empty text is stored as empty, not as NULL.
    return exec(
        query,
        QStringLiteral("INSERT INTO %1 (address, type, version, status, error) VALUES(?, ?, ?, ?, ?);")
            .arg(name),
        {address, type, version, status, error.isNull() ? QStringLiteral("") : error});
}

bool SqlSource::devExists(const QString &table, int address) const
{
    const QString name = quoted(table);
    if (name.isEmpty())
        return false;
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    return exec(query, QStringLiteral("SELECT address FROM %1 WHERE address = ?;").arg(name), {address}) &&
           query.next();
}

bool SqlSource::setDevType(const QString &table, int address, int type, int version) const
{
    if (!devExists(table, address))
        return addDev(table, address, type, version, Updated);
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    // Status and error are not named, so an existing row keeps both when its type or version
    // changes.
    return exec(query,
                QStringLiteral("UPDATE %1 SET type = ?, version = ? WHERE address = ?;").arg(quoted(table)),
                {type, version, address});
}

// Shortens a message for the error column, which is VARCHAR(64). Messages whose important part a
// plain cut could lose are recognised by their wording and replaced with a shorter sentence;
// changing the wording where they are made means changing the patterns here.
QString SqlSource::rowErrorText(const QString &error)
{
    // The count check's text (the direct link's and the server's alike) ends with the new read it asks
    // for, which a cut would lose.
    static const QRegularExpression countChanged(
        QStringLiteral("^Не совпадает количество ключей в приборе №(\\d+) .*Требуется повторное считывание"));
    const QRegularExpressionMatch match = countChanged.match(error);
    // With a three-digit address such as 255 this sentence is exactly 64 characters long, so it
    // has no room for another word.
    if (match.hasMatch())
        return QStringLiteral("Число ключей в приборе №%1 изменилось, нужно считать их заново.")
            .arg(match.captured(1));
    // The direct link's text for a controller it cannot check keeps its cause whole.
    static const QRegularExpression heldTwice(
        QStringLiteral("^(В приборе №\\d+ больше трёх ключей записаны дважды):"));
    const QRegularExpressionMatch twice = heldTwice.match(error);
    // The capture stops before the colon, so the details after it are dropped and a full stop
    // closes the sentence.
    if (twice.hasMatch())
        return twice.captured(1) + QLatin1Char('.');
    // A check that failed on a line adding bytes behind the answers: the line is what to mend.
    static const QRegularExpression lineAddsBytes(
        QStringLiteral("^Не удалось проверить .*№(\\d+): линия добавляет байты за каждым его ответом"));
    // The number captured is the one directly before the colon, whatever text stands between it
    // and the opening words.
    const QRegularExpressionMatch line = lineAddsBytes.match(error);
    if (line.hasMatch())
        return QStringLiteral("Линия добавляет байты за ответами прибора №%1.").arg(line.captured(1));
    return error.left(errorTextLength);
}

bool SqlSource::setDevStatus(const QString &table, int address, int status, const QString &error) const
{
    // Shortened before the branch because addDev stores its text as given.
    const QString text = rowErrorText(error);
    // A device not in the table yet gets type and version 0, which setDevType can fill in later;
    // for a known one the update leaves both alone.
    if (!devExists(table, address))
        return addDev(table, address, 0, 0, status, text);
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    return exec(query,
                QStringLiteral("UPDATE %1 SET status = ?, error = ? WHERE address = ?;").arg(quoted(table)),
                {status, text.isNull() ? QStringLiteral("") : text, address});
}

// An empty table gives an empty list; nullopt means the name was refused or the statement failed,
// with the cause in error when the caller passed one.
std::optional<QList<QSqlRecord>> SqlSource::read(const QString &table, QString *error) const
{
    const QString name = quoted(table);
    if (name.isEmpty()) {
        if (error)
            *error = SqlNames::refusedTableText(table);
        return std::nullopt;
    }
    QSqlQuery query(QSqlDatabase::database(SimpleSQL::defaultConnection()));
    // Has to be set before the statement runs; the rows are walked once, so the driver need not
    // keep them for going back.
    query.setForwardOnly(true);
    if (!exec(query, QStringLiteral("SELECT * FROM %1;").arg(name))) {
        if (error)
            *error = query.lastError().text();
        return std::nullopt;
    }
    // Each record is copied out, so the rows stay usable after the query is gone.
    QList<QSqlRecord> rows;
    while (query.next())
        rows << query.record();
    return rows;
}
