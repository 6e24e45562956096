/*
 * Lets only plain names through to the driver's quoting; a refused one comes back as an empty
 * string, which callers must test before they build a statement.
 */
#include "SqlNames.h"

#include <QSqlDriver>

namespace SqlNames {

namespace {

bool isAsciiLetter(QChar c)
{
    // Compared by range because QChar::isLetter would also take Cyrillic letters.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

} // namespace

bool isPlainName(const QString &name)
{
    // A digit may follow but not lead: "_keys2" passes, "2keys" does not.
    if (name.isEmpty() || !(isAsciiLetter(name.front()) || name.front() == QLatin1Char('_')))
        return false;
    for (const QChar c : name) {
        if (!isAsciiLetter(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

QString quoted(const QSqlDriver *driver, const QString &name)
{
    if (!driver || !isPlainName(name))
        return QString();
    return driver->escapeIdentifier(name, QSqlDriver::TableName);
}

QString refusedTableText(const QString &name)
{
    return QStringLiteral("Недопустимое имя таблицы: %1").arg(name);
}

QString refusedDatabaseText(const QString &name)
{
    return QStringLiteral("Недопустимое имя базы данных: %1").arg(name);
}

} // namespace SqlNames
