/*
 * Builds connection strings out of attributes that each end in ";", so the text from server is
 * complete on its own and the part from database can simply be appended to it. Values pass through
 * attribute, which quotes on need; the driver's name is braced directly.
 */
#include "OdbcConnectionString.h"

namespace OdbcConnectionString {

const QString sqlServerDriver = QStringLiteral("SQL Server");

namespace {

QString braced(const QString &value)
{
    QString escaped = value;
    // The value p}q becomes {p}}q}; a lone "}" would end the value early.
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

bool needsBraces(const QString &value)
{
    static const QString special = QStringLiteral(";{}");
    for (const QChar c : value) {
        if (special.contains(c))
            return true;
    }
    return !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
}

} // namespace

QString attribute(const QString &name, const QString &value)
{
    // Both texts go in by one arg call, which fills the places in a single pass, so a password
    // like a%2b stays as typed.
    return QStringLiteral("%1=%2;").arg(name, needsBraces(value) ? braced(value) : value);
}

QString server(const QString &driver, const QString &host, int port, const QString &login,
               const QString &password)
{
    QString text = QStringLiteral("Driver=%1;").arg(braced(driver));
    if (driver == sqlServerDriver)
        text += attribute(QStringLiteral("Server"), QStringLiteral("%1,%2").arg(host).arg(port));
    else
        text += attribute(QStringLiteral("Server"), host) +
                attribute(QStringLiteral("Port"), QString::number(port));
    return text + attribute(QStringLiteral("Uid"), login) + attribute(QStringLiteral("Pwd"), password);
}

QString database(const QString &name)
{
    return attribute(QStringLiteral("Database"), name);
}

} // namespace OdbcConnectionString
