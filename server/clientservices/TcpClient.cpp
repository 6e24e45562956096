#include "TcpClient.h"

#include "ConnectionId.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QTimerEvent>

TcpClient::TcpClient(const QHostAddress &address, quint16 port, int keepAliveMs, int watchdogMs,
                     int reconnectMs, QObject *parent)
    : QObject(parent), socket(this), peerAddress(address), peerPort(port), reconnectMs(reconnectMs)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QTcpSocket::readyRead, this, &TcpClient::slotReadyRead);
    connect(&socket, &QTcpSocket::connected, this, &TcpClient::slotConnected);
    connect(&socket, &QTcpSocket::disconnected, this, &TcpClient::slotDisconnected);
    connect(&socket, &QTcpSocket::errorOccurred, this, &TcpClient::slotError);
    keepAliveTimer = startTimer(keepAliveMs, Qt::CoarseTimer);
    watchdogTimer = startTimer(watchdogMs, Qt::CoarseTimer);
}

TcpClient::~TcpClient()
{
    socket.disconnect(this);
    socket.abort();
}

void TcpClient::closeSocket()
{
    frame.reset();
    // abort() never waits; a connection that was up reports its end at once through slotDisconnected,
    // which must not schedule a reconnect of its own for a close made here.
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        closing = true;
        socket.abort();
        closing = false;
    }
    const qintptr id = currentId.exchange(0);
    if (id != 0)
        emit disconnected(id);
}

void TcpClient::scheduleReconnect(int ms)
{
    if (reconnectPending)
        return;
    reconnectPending = true;
    QTimer::singleShot(ms, this, &TcpClient::reConnect);
}

void TcpClient::disConnect()
{
    closeSocket();
}

void TcpClient::reConnect()
{
    reconnectPending = false;
    closeSocket();
    attemptConnected = false;
    socket.connectToHost(peerAddress, peerPort, QIODevice::ReadWrite);
}

void TcpClient::reConnectTime(int ms)
{
    closeSocket();
    scheduleReconnect(ms);
}

void TcpClient::disConnectId(qintptr id)
{
    if (id == currentId.load())
        disConnect();
}

void TcpClient::reConnectTimeId(qintptr id, int ms)
{
    const qintptr live = currentId.load();
    if (live == id) {
        reConnectTime(ms);
        return;
    }
    // The connection is gone and no attempt is under way: try again after ms.
    if (live == 0 && socket.state() == QAbstractSocket::UnconnectedState)
        scheduleReconnect(ms);
}

void TcpClient::slotConnected()
{
    frame.reset();
    sent = false;
    received = false;
    attemptConnected = true;
    const qintptr id = ConnectionId::next();
    currentId.store(id);
    emit connected(id);
}

void TcpClient::slotDisconnected()
{
    const qintptr id = currentId.exchange(0);
    if (id != 0)
        emit disconnected(id);
    // A link the peer closed is connected again after the error delay.
    if (!closing)
        scheduleReconnect(reconnectMs);
}

void TcpClient::slotError(QAbstractSocket::SocketError error)
{
    // A time-out of a wait is not a failure of the link.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    if (!attemptConnected) {
        // Said once per attempt: the attempt is over.
        attemptConnected = true;
        emit connectFailed(socket.errorString());
    }
    closeSocket();
    scheduleReconnect(reconnectMs);
}

void TcpClient::slotReadyRead()
{
    for (;;) {
        const qintptr id = currentId.load();
        if (id == 0)
            return;
        QByteArray payload;
        const TcpFrame::Result result = frame.read(socket, payload);
        switch (result) {
        case TcpFrame::Result::Incomplete:
            return;
        case TcpFrame::Result::KeepAlive:
            received = true;
            continue;
        case TcpFrame::Result::Message:
            received = true;
            emit readyRead(id, payload);
            continue;
        case TcpFrame::Result::BadMarker:
            qCritical("[TcpClient] Bad magic bytes, IP: %s", qUtf8Printable(peerAddress.toString()));
            break;
        case TcpFrame::Result::TooLarge:
            qCritical("[TcpClient] Frame too large, IP: %s", qUtf8Printable(peerAddress.toString()));
            break;
        case TcpFrame::Result::BadData:
            qCritical("[TcpClient] Bad data, IP: %s", qUtf8Printable(peerAddress.toString()));
            break;
        }
        // The stream is out of step: whatever follows in it goes with the connection.
        reConnect();
        return;
    }
}

void TcpClient::sendData(qintptr id, const QByteArray &data, bool compress)
{
    if (id == 0 || id != currentId.load())
        return;
    writeFrame(TcpFrame::encode(data, compress));
}

void TcpClient::writeFrame(const QByteArray &bytes)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    if (socket.bytesToWrite() + bytes.size() > maxPendingBytes) {
        qCritical("[TcpClient] The peer does not take its data, link closed, IP: %s",
                  qUtf8Printable(peerAddress.toString()));
        reConnectTime(reconnectMs);
        return;
    }
    socket.write(bytes);
    socket.flush();
    sent = true;
}

void TcpClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer) {
        if (!sent)
            writeFrame(TcpFrame::keepAlive());
        sent = false;
    } else if (event->timerId() == watchdogTimer) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
        if (!received)
            reConnect();
        received = false;
    }
}
