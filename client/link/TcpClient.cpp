/*
 * Puts into the log why a link was given up, be it a refused frame, a silent server or an unread
 * backlog; nothing here closes the connection.
 */
#include "TcpClient.h"

TcpClient::TcpClient(QObject *parent) : FramedLink(defaultMaxPendingBytes, parent) {}

TcpClient::~TcpClient() = default;

void TcpClient::logReset(const char *why)
{
    // The qUtf8Printable pointer dies with this statement, so it can't be kept in a variable.
    qInfo("[TcpClient] %s, соединение сброшено, сервер %s:%u", why, qUtf8Printable(peerAddress().toString()),
          unsigned(peerPort()));
}

void TcpClient::streamRefused(TcpFrame::Result why)
{
    switch (why) {
    case TcpFrame::Result::BadMarker:
        logReset("Неверный маркер кадра");
        break;
    case TcpFrame::Result::TooLarge:
        logReset("Кадр больше допустимого");
        break;
    // A value added to TcpFrame::Result is logged as an unpacking failure until it has its own
    // case.
    default:
        logReset("Данные кадра не распаковываются");
        break;
    }
}

void TcpClient::peerSilent()
{
    logReset("Сервер молчит");
}

void TcpClient::peerNotReading(qint64 unsent)
{
    qInfo("[TcpClient] Сервер не принимает данные (%lld байт не отправлено), соединение сброшено, "
          "сервер %s:%u",
          static_cast<long long>(unsent), qUtf8Printable(peerAddress().toString()), unsigned(peerPort()));
}
