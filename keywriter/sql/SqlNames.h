#pragma once

#include <QString>

class QSqlDriver;

// The names the SQL source puts into statements itself: the database and the tables, which come from
// the form. Only plain names are taken (an ASCII letter or "_", then letters, digits and "_"), and
// each goes in quoted by the driver's own identifier quoting, so no name changes what a statement
// does. Every value a statement carries is bound instead.
namespace SqlNames {

// Qt's name of the ODBC driver, whose connections take a connection string for a database name.
inline const QString odbcDriver = QStringLiteral("QODBC");

bool isPlainName(const QString &name);

// The name quoted for the driver; empty for a name that is not plain.
QString quoted(const QSqlDriver *driver, const QString &name);

// The device table's name refused: what the form shows.
QString refusedTableText(const QString &name);
QString refusedDatabaseText(const QString &name);

} // namespace SqlNames
