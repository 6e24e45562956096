#pragma once

#include <QString>

// The line of a listener that cannot listen, after its tag: which listener, on which port and by which
// setting, so an installer knows what to free or change.
namespace ListenFailure {

// The socket layer's reason in the installer's language: Qt gives the usual ones in English (the server
// loads no translations); any other text comes back as it is.
inline QString reasonText(const QString &error)
{
    struct Reason
    {
        const char *source;
        const char *text;
    };
    // QAbstractSocket's texts for EADDRINUSE, EACCES and EADDRNOTAVAIL of a bind.
    static constexpr Reason reasons[] = {
        {"The bound address is already in use", "порт уже занят другой программой"},
        {"The address is protected", "нет прав на этот порт"},
        {"The address is not available", "такого адреса на этом компьютере нет"},
    };
    for (const Reason &reason : reasons) {
        if (error.trimmed() == QLatin1String(reason.source))
            return QString::fromUtf8(reason.text);
    }
    return error;
}

// "Не удается создать сервер сетевых подключений <name> на порту <port> (<setting>): <reason>."; name
// and setting are left out when empty.
inline QString line(const QString &name, quint16 port, const QString &setting, const QString &error)
{
    QString where = name.isEmpty() ? QString() : QLatin1Char(' ') + name;
    where += QStringLiteral(" на порту %1").arg(port);
    if (!setting.isEmpty())
        where += QStringLiteral(" (%1)").arg(setting);
    return QStringLiteral("Не удается создать сервер сетевых подключений%1: %2.")
        .arg(where, reasonText(error));
}

} // namespace ListenFailure
