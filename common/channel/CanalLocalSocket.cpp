/*
 * Binds the connection logic of CanalClient to a QLocalSocket and checks the socket's path before
 * connecting. openSocket() builds the path from the server name and asks unreachableBecause()
 * about it, then either connects or reports the reason and schedules another attempt. The signals
 * that trigger a reconnect are attached in openSocket() and detached in closeSocket(), so a
 * deliberate close does not start a retry.
 */
#include "CanalLocalSocket.h"

#include "LocalServerName.h"
#include "SocketLink.h"
#include "TemporaryFolder.h"

#include <QFileInfo>
#include <QMetaType>

CanalLocalSocket::CanalLocalSocket(QObject *parent) : CanalClient(parent)
{
    qRegisterMetaType<QLocalSocket::LocalSocketError>("LocalSocketError");
    connect(&socket, &QLocalSocket::readyRead, this, &CanalLocalSocket::readyRead);
    connect(&socket, &QLocalSocket::connected, this, &CanalLocalSocket::connected);
}

CanalLocalSocket::~CanalLocalSocket()
{
    // Cuts the socket's signals to this object before closing, so no slot runs during destruction.
    // The links' own connections stay, and shutDown() can still tell them of the end.
    socket.disconnect(this);
    shutDown();
}

QString CanalLocalSocket::attemptText() const
{
    return QStringLiteral("Попытка подключиться.");
}

void CanalLocalSocket::openSocket()
{
    socket.abort();
    connect(&socket, &QLocalSocket::disconnected, this, &CanalLocalSocket::reconnectTime,
            Qt::UniqueConnection);
    connect(&socket, &QLocalSocket::errorOccurred, this, &CanalLocalSocket::error, Qt::UniqueConnection);
    // The socket's path as the server takes it: Qt's own would put it in "/" where the temporary folder
    // is not there, and say nothing of why.
    const QString path = localSocketPath(serverName);
    const QString why = unreachableBecause(path);
    if (!why.isEmpty()) {
        // The check repeats with every retry, so a reason is told again only when it changes or
        // after a connection was tried in between.
        if (why != toldWhy) {
            toldWhy = why;
            status(why);
            qCritical("%s", qUtf8Printable(why));
        }
        scheduleReconnect();
        return;
    }
    toldWhy.clear();
    socket.connectToServer(path, QIODevice::ReadWrite);
}

QString CanalLocalSocket::unreachableBecause(const QString &path)
{
    const QString serversFolder = QStringLiteral("запустите программу с той временной папкой, в которой "
                                                 "сервер создаёт свой сокет (обычно TMPDIR=/tmp)");
    const QString tooLong = localSocketPathTooLong(path);
    if (!tooLong.isEmpty())
        return tooLong + QStringLiteral("; ") + serversFolder;
    // Only the way to the socket counts: the server, not this program, makes it.
    const QString folder = QFileInfo(path).absolutePath();
    const TemporaryFolder::Fault fault = TemporaryFolder::judge(folder);
    // An empty result is what lets openSocket() go on to connect.
    if (fault.missing == 0 && !fault.notAFolder && fault.closed.isEmpty())
        return QString();
    const QString entering = TemporaryFolder::entering(fault, folder);
    return TemporaryFolder::cause(fault, folder, QStringLiteral("сокет локального канала"),
                                  QStringLiteral("найти")) +
           QStringLiteral(": ") + (entering.isEmpty() ? QString() : entering + QStringLiteral(" или ")) +
           serversFolder;
}

void CanalLocalSocket::closeSocket()
{
    // Detached first because disconnectFromServer() may emit disconnected() at once, which would
    // schedule a reconnect.
    disconnect(&socket, &QLocalSocket::disconnected, this, &CanalLocalSocket::reconnectTime);
    disconnect(&socket, &QLocalSocket::errorOccurred, this, &CanalLocalSocket::error);
    socket.disconnectFromServer();
    // Bytes still queued for a peer that is gone would keep the socket closing.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.abort();
}

void CanalLocalSocket::attachLink(SocketLink *link)
{
    // The socket signals the link directly, so closeConnection() needs no loop over the links.
    connect(&socket, &QLocalSocket::disconnected, link, &SocketLink::disconnected, Qt::UniqueConnection);
}

void CanalLocalSocket::error(QLocalSocket::LocalSocketError)
{
    reconnectTime();
}

void CanalLocalSocket::statusChanged(const QString &text)
{
    emit signalStrState(text);
}
