#include "CanalLocalSocket.h"

#include "SocketLink.h"

#include <QMetaType>

CanalLocalSocket::CanalLocalSocket(QObject *parent) : CanalClient(parent)
{
    qRegisterMetaType<QLocalSocket::LocalSocketError>("LocalSocketError");
    connect(&socket, &QLocalSocket::readyRead, this, &CanalLocalSocket::readyRead);
    connect(&socket, &QLocalSocket::connected, this, &CanalLocalSocket::connected);
}

CanalLocalSocket::~CanalLocalSocket()
{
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
    socket.connectToServer(serverName, QIODevice::ReadWrite);
}

void CanalLocalSocket::closeSocket()
{
    disconnect(&socket, &QLocalSocket::disconnected, this, &CanalLocalSocket::reconnectTime);
    disconnect(&socket, &QLocalSocket::errorOccurred, this, &CanalLocalSocket::error);
    socket.disconnectFromServer();
    // Bytes still queued for a peer that is gone would keep the socket closing.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.abort();
}

void CanalLocalSocket::attachLink(SocketLink *link)
{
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
