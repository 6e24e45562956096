#pragma once

#include <QString>

// The line of a listener that cannot listen, after its tag: which listener, on which port and by which
// setting, so an installer knows what to free or change.
namespace ListenFailure {

// "Не удается создать сервер сетевых подключений <name> на порту <port> (<setting>): <error>."; name
// and setting are left out when empty.
inline QString line(const QString &name, quint16 port, const QString &setting, const QString &error)
{
    QString where = name.isEmpty() ? QString() : QLatin1Char(' ') + name;
    where += QStringLiteral(" на порту %1").arg(port);
    if (!setting.isEmpty())
        where += QStringLiteral(" (%1)").arg(setting);
    return QStringLiteral("Не удается создать сервер сетевых подключений%1: %2.").arg(where, error);
}

} // namespace ListenFailure
