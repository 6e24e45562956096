/*
 * Carries the frames of CanalClient over one QTcpSocket and watches that the peer stays alive. The
 * base class opens and closes the connection through the overrides here, and a socket error or
 * disconnect leads back to it through reconnectTime(). The keep-alive timer shares two flags with
 * the frame hooks: an arriving frame proves the peer alive, a written one makes a keep-alive
 * unnecessary.
 */
#include "CanalTcpSocket.h"

#include "ChannelControl.h"
#include "SocketLink.h"

#include <QMetaType>
#include <QNetworkProxy>
#include <QTimerEvent>

CanalTcpSocket::CanalTcpSocket(QObject *parent) : CanalClient(parent)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("AbstractSocketError");
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QTcpSocket::readyRead, this, &CanalTcpSocket::readyRead);
    connect(&socket, &QTcpSocket::connected, this, &CanalTcpSocket::connected);
}

CanalTcpSocket::~CanalTcpSocket()
{
    // Cut off first, so that no socket signal raised during shutDown() reaches an object that is
    // being destroyed.
    socket.disconnect(this);
    shutDown();
}

void CanalTcpSocket::setPeer(const QHostAddress &address, quint16 peerPort)
{
    hostAddress = address;
    port = peerPort;
}

QString CanalTcpSocket::attemptText() const
{
    return QStringLiteral("Попытка подключиться: %1:%2.").arg(hostAddress.toString()).arg(port);
}

void CanalTcpSocket::openSocket()
{
    socket.abort();
    connect(&socket, &QTcpSocket::disconnected, this, &CanalTcpSocket::reconnectTime, Qt::UniqueConnection);
    connect(&socket, &QTcpSocket::errorOccurred, this, &CanalTcpSocket::error, Qt::UniqueConnection);
    socket.connectToHost(hostAddress, port, QIODevice::ReadWrite);
}

void CanalTcpSocket::closeSocket()
{
    // Taken off before the close: a disconnect asked for here would otherwise count as a loss and
    // run reconnectTime().
    disconnect(&socket, &QTcpSocket::disconnected, this, &CanalTcpSocket::reconnectTime);
    disconnect(&socket, &QTcpSocket::errorOccurred, this, &CanalTcpSocket::error);
    socket.disconnectFromHost();
    // Bytes still queued for a peer that is gone would keep the socket closing.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
}

void CanalTcpSocket::attachLink(SocketLink *link)
{
    connect(&socket, &QTcpSocket::disconnected, link, &SocketLink::disconnected, Qt::UniqueConnection);
}

void CanalTcpSocket::error(QAbstractSocket::SocketError)
{
    reconnectTime();
}

void CanalTcpSocket::connectionOpened()
{
    startKeepAlive();
}

void CanalTcpSocket::connectionClosed()
{
    stopKeepAlive();
}

void CanalTcpSocket::startKeepAlive()
{
    stopKeepAlive();
    checkPhase = false;
    frameReceived = false;
    frameSent = false;
    // Two ticks make a period: 15000 ms gives a tick of 7500 ms. The first tick after a start
    // checks nothing, so the peer has a whole period for its first frame.
    tickMs = keepAlivePeriodMs / 2;
    keepAliveTimerId = startTimer(tickMs, Qt::VeryCoarseTimer);
}

void CanalTcpSocket::stopKeepAlive()
{
    if (keepAliveTimerId != 0)
        killTimer(keepAliveTimerId);
    keepAliveTimerId = 0;
}

void CanalTcpSocket::announcementArrived(const ChannelControl &control)
{
    // An unchanged period must not restart the timer, or every announcement would put off the
    // check for silence.
    const int period = control.keepAlivePeriodMs;
    if (period <= shortestKeepAlivePeriodMs || period == keepAlivePeriodMs)
        return;
    keepAlivePeriodMs = period;
    startKeepAlive();
}

void CanalTcpSocket::timerEvent(QTimerEvent *)
{
    if (!isPeerConnected()) {
        stopKeepAlive();
        return;
    }
    if (checkPhase) {
        if (!frameReceived) {
            // Not a frame for a whole period: the peer or the way to it is gone.
            scheduleReconnect();
            return;
        }
        // Cleared at each passed check, so silence is noticed between one and two periods after
        // the last frame, about 15 to 30 s at 15000 ms.
        frameReceived = false;
    }
    if (frameSent)
        frameSent = false;
    else
        writeFrame(ChannelControl::controlChannel, ChannelControl::keepAliveMessage());
    checkPhase = !checkPhase;
}
