#pragma once

#include <QString>

// The connection journals' texts ("Connections.log" for operator clients and peer links,
// "WebSocket.log" for web clients, "virtualPKU.log" for the console bridge's listener). The runs of blanks
// inside 04, 05 and 06 belong to the texts: "virtualPKU.log" keeps them, the client journals collapse them
// when they write a line.
namespace ConnectionTexts {

inline QString start()
{
    return QStringLiteral("[01] Запуск сервера ==============================");
}
inline QString stop()
{
    return QStringLiteral("[02] Останов сервера");
}
inline QString flood()
{
    return QStringLiteral("[03] Сработала защита от DoS атаки");
}
// %1 address
inline QString attempt()
{
    return QStringLiteral("[04] Попытка     IP: %1");
}
// %1 address, %2 workstation identifier
inline QString disconnect()
{
    return QStringLiteral("[05] Отключение  IP: %1, ID: %2");
}
// %1 address
inline QString refused()
{
    return QStringLiteral("[06] Ошибка!     IP: %1");
}
// %1 address, %2 workstation identifier
inline QString wrongPassword()
{
    return QStringLiteral("[07] Неверный пароль IP: %1, ID: %2");
}
// %1 address, %2 workstation identifier
inline QString unknownWorkstation()
{
    return QStringLiteral("[08] АРМ не идентифицирован IP: %1, ID: %2");
}
// %1 address, %2 workstation identifier
inline QString connected()
{
    return QStringLiteral("[09] Подключение IP: %1, ID: %2");
}

// A client that identified while the known clients take every descriptor the server can spare them: its
// login is refused. %1 address, %2 workstation identifier, %3 the known clients' bound
inline QString noRoom()
{
    return QStringLiteral("[11] Отказ: нет свободных дескрипторов IP: %1, ID: %2, клиентов: %3");
}

// A web control that was not carried out because a number it acts on is missing or does not fit.
// %1 address, %2 workstation identifier, %3 the function, %4 why
inline QString controlRefused()
{
    return QStringLiteral("[10] Команда не выполнена IP: %1, ID: %2, %3: %4");
}

} // namespace ConnectionTexts
