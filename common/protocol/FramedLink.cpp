#include "FramedLink.h"

#include <QNetworkProxy>
#include <QTimerEvent>

FramedLink::FramedLink(qint64 maxPendingBytes, QObject *parent)
    : QObject(parent), socket(this), reconnectTimer(this), maxPending(maxPendingBytes)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");
    // The peer is reached directly, whatever proxy the system names.
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QTcpSocket::readyRead, this, &FramedLink::readFrames);
    connect(&socket, &QTcpSocket::connected, this, &FramedLink::socketConnected);
    connect(&socket, &QTcpSocket::disconnected, this, &FramedLink::socketDisconnected);
    connect(&socket, &QTcpSocket::errorOccurred, this, &FramedLink::socketError);
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &FramedLink::connectNow);
    setIntervals(defaultKeepAliveMs, defaultWatchdogMs, defaultReconnectMs);
}

FramedLink::~FramedLink()
{
    socket.disconnect(this);
    socket.abort();
}

void FramedLink::setPeer(const QHostAddress &peer, quint16 peerPort)
{
    address = peer;
    port = peerPort;
}

void FramedLink::setIntervals(int keepAliveMs, int watchdogMs, int reconnectDelayMs)
{
    if (keepAliveTimer != 0)
        killTimer(keepAliveTimer);
    if (watchdogTimer != 0)
        killTimer(watchdogTimer);
    keepAliveTimer = startTimer(keepAliveMs, Qt::CoarseTimer);
    watchdogTimer = startTimer(watchdogMs, Qt::CoarseTimer);
    reconnectMs = reconnectDelayMs;
}

void FramedLink::closeLink()
{
    ++stream;
    frame.reset();
    // abort() never waits: a connection that was up reports its end at once, as
    // the owner's.
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        closing = true;
        socket.abort();
        closing = false;
    }
}

void FramedLink::connectNow()
{
    reconnectTimer.stop();
    closeLink();
    attemptReached = false;
    socket.connectToHost(address, port, QIODevice::ReadWrite);
}

void FramedLink::scheduleReconnect(int ms)
{
    if (!reconnectTimer.isActive())
        reconnectTimer.start(ms);
}

void FramedLink::socketConnected()
{
    ++stream;
    frame.reset();
    attemptReached = true;
    // Requests and pushes are small and someone waits for each: they leave at
    // once rather than wait for the acknowledgement of the previous segment.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A new link gets a whole watchdog period before its silence counts.
    received = true;
    sent = false;
    linkUp();
}

void FramedLink::socketDisconnected()
{
    linkDown(closing);
    // A link the peer ended is tried again after the delay.
    if (!closing)
        scheduleReconnect(reconnectMs);
}

void FramedLink::socketError(QAbstractSocket::SocketError error)
{
    // A time-out of a wait is not a failure of the link.
    if (error == QAbstractSocket::SocketTimeoutError)
        return;
    if (!attemptReached) {
        // Said once per attempt: the attempt is over.
        attemptReached = true;
        attemptFailed(socket.errorString());
    }
    closeLink();
    scheduleReconnect(reconnectMs);
}

void FramedLink::readFrames()
{
    const quint32 current = stream;
    // A handler may end the stream; what is left in the buffer then goes with it.
    while (current == stream && isConnected()) {
        QByteArray payload;
        const TcpFrame::Result result = frame.read(socket, payload);
        switch (result) {
        case TcpFrame::Result::Incomplete:
            return;
        case TcpFrame::Result::KeepAlive:
            receivedBytes.fetch_add(quint32(frame.wireSize()), std::memory_order_relaxed);
            received = true;
            break;
        case TcpFrame::Result::Message:
            receivedBytes.fetch_add(quint32(frame.wireSize()), std::memory_order_relaxed);
            received = true;
            message(payload);
            break;
        case TcpFrame::Result::BadMarker:
        case TcpFrame::Result::TooLarge:
        case TcpFrame::Result::BadData:
            // The stream is out of step: whatever follows in it goes with the
            // connection.
            streamRefused(result);
            connectNow();
            return;
        }
    }
}

void FramedLink::writeFrame(const QByteArray &bytes)
{
    if (!isConnected())
        return;
    if (socket.bytesToWrite() + bytes.size() > maxPending) {
        peerNotReading(socket.bytesToWrite());
        closeLink();
        scheduleReconnect(reconnectMs);
        return;
    }
    socket.write(bytes);
    socket.flush();
    sentBytes.fetch_add(quint32(bytes.size()), std::memory_order_relaxed);
    sent = true;
}

void FramedLink::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer) {
        if (!sent)
            writeFrame(TcpFrame::keepAlive());
        sent = false;
    } else if (event->timerId() == watchdogTimer) {
        if (!isConnected())
            return;
        if (!received) {
            peerSilent();
            connectNow();
        }
        received = false;
    }
}
