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

// " <name> на порту <port> (<setting>)": the listener's name and setting are left out when empty.
inline QString where(const QString &name, quint16 port, const QString &setting)
{
    QString text = name.isEmpty() ? QString() : QLatin1Char(' ') + name;
    text += QStringLiteral(" на порту %1").arg(port);
    if (!setting.isEmpty())
        text += QStringLiteral(" (%1)").arg(setting);
    return text;
}

// "Не удается создать сервер сетевых подключений <name> на порту <port> (<setting>): <reason>."
inline QString line(const QString &name, quint16 port, const QString &setting, const QString &error)
{
    return QStringLiteral("Не удается создать сервер сетевых подключений%1: %2.")
        .arg(where(name, port, setting), reasonText(error));
}

// A listener that cannot accept a connection (TcpListener): "Сервер сетевых подключений <name> на порту
// <port> (<setting>) не принимает подключения: <reason>; прием приостанавливается на <ms> мс, пока не
// удастся."
inline QString acceptLine(const QString &name, quint16 port, const QString &setting, const QString &reason,
                          int pauseMs)
{
    return QStringLiteral("Сервер сетевых подключений%1 не принимает подключения: %2; прием "
                          "приостанавливается на %3 мс, пока не удастся.")
        .arg(where(name, port, setting), reason)
        .arg(pauseMs);
}

// "Сервер сетевых подключений <name> на порту <port> (<setting>) снова принимает подключения (<s> с без
// приема, попыток <n>)."
inline QString acceptAgainLine(const QString &name, quint16 port, const QString &setting, qint64 seconds,
                               int attempts)
{
    return QStringLiteral("Сервер сетевых подключений%1 снова принимает подключения (%2 с без приема, "
                          "попыток %3).")
        .arg(where(name, port, setting))
        .arg(seconds)
        .arg(attempts);
}

} // namespace ListenFailure
