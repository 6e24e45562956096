#pragma once

#include <QString>

// The connection strings the SQL source hands the ODBC driver manager. The driver's name always goes
// in braces; any other value goes in braces only when it holds a character the syntax gives a meaning
// (";", "{", "}", or white space at either end), each "}" doubled, so that no login or password
// adds an attribute of its own. Plain values stay bare: PostgreSQL's driver, for one, takes braces
// literally in every attribute but the password.
namespace OdbcConnectionString {

// The name Microsoft's SQL Server driver is registered under; it takes host and port as one value.
extern const QString sqlServerDriver;

// "name=value;" with the value quoted as above.
QString attribute(const QString &name, const QString &value);

// What the connection starts with: "Driver={driver};", then "Server=host,port;" for SQL Server or
// "Server=host;Port=port;" for any other driver, then "Uid=login;" and "Pwd=password;".
QString server(const QString &driver, const QString &host, int port, const QString &login,
               const QString &password);

// The part that names the database, appended once the server has been reached.
QString database(const QString &name);

} // namespace OdbcConnectionString
