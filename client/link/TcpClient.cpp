#include "TcpClient.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QTimerEvent>

TcpClient::TcpClient(QObject *parent) : QObject(parent), socket(this)
{
    qRegisterMetaType<QAbstractSocket::SocketError>("SocketError");
    // The server is reached directly, whatever proxy the system names.
    socket.setProxy(QNetworkProxy::NoProxy);
    connect(&socket, &QTcpSocket::readyRead, this, &TcpClient::slotReadyRead);
    connect(&socket, &QTcpSocket::connected, this, &TcpClient::slotConnected);
    connect(&socket, &QTcpSocket::disconnected, this, &TcpClient::disconnected);
    connect(&socket, &QTcpSocket::errorOccurred, this, &TcpClient::error);
    setIntervals(defaultKeepAliveMs, defaultWatchdogMs, defaultReconnectMs);
}

TcpClient::~TcpClient()
{
    socket.disconnect(this);
    socket.abort();
}

void TcpClient::setPeer(const QHostAddress &peer, quint16 peerPort)
{
    address = peer;
    port = peerPort;
}

void TcpClient::setIntervals(int keepAliveMs, int watchdogMs, int reconnectDelayMs)
{
    if (keepAliveTimer != 0)
        killTimer(keepAliveTimer);
    if (watchdogTimer != 0)
        killTimer(watchdogTimer);
    keepAliveTimer = startTimer(keepAliveMs, Qt::CoarseTimer);
    watchdogTimer = startTimer(watchdogMs, Qt::CoarseTimer);
    reconnectMs = reconnectDelayMs;
}

void TcpClient::reConnect()
{
    reconnectPending = false;
    frame.reset();
    // abort() never waits; a link that was up announces its end through disconnected at once.
    socket.abort();
    socket.connectToHost(address, port, QIODevice::ReadWrite);
}

void TcpClient::scheduleReconnect()
{
    if (reconnectPending)
        return;
    reconnectPending = true;
    QTimer::singleShot(reconnectMs, this, &TcpClient::reConnect);
}

void TcpClient::error(QAbstractSocket::SocketError socketError)
{
    Q_UNUSED(socketError);
    socket.abort();
    scheduleReconnect();
}

void TcpClient::slotConnected()
{
    frame.reset();
    // A new link gets a whole watchdog period before its silence counts.
    received = true;
    emit connected();
}

void TcpClient::resetStream(const char *why)
{
    qInfo("[TcpClient] %s, соединение сброшено, сервер %s:%u", why, qUtf8Printable(address.toString()),
          unsigned(port));
    reConnect();
}

void TcpClient::slotReadyRead()
{
    // A handler of readyRead may drop the link; what is left in the buffer then goes with it.
    while (isConnected()) {
        QByteArray payload;
        const TcpFrame::Result result = frame.read(socket, payload);
        switch (result) {
        case TcpFrame::Result::Incomplete:
            return;
        case TcpFrame::Result::KeepAlive:
            receivedBytes += frame.wireSize();
            received = true;
            break;
        case TcpFrame::Result::Message:
            receivedBytes += frame.wireSize();
            received = true;
            emit readyRead(payload);
            break;
        case TcpFrame::Result::BadMarker:
            resetStream("Неверный маркер кадра");
            return;
        case TcpFrame::Result::TooLarge:
            resetStream("Кадр больше допустимого");
            return;
        case TcpFrame::Result::BadData:
            resetStream("Данные кадра не распаковываются");
            return;
        }
    }
}

void TcpClient::send(const QByteArray &payload, bool compress)
{
    if (!isConnected())
        return;
    writeFrame(TcpFrame::encode(payload, compress));
}

void TcpClient::writeFrame(const QByteArray &bytes)
{
    if (!isConnected())
        return;
    if (socket.bytesToWrite() + bytes.size() > maxPending) {
        qInfo("[TcpClient] Сервер не принимает данные (%lld байт не отправлено), соединение сброшено, "
              "сервер %s:%u",
              static_cast<long long>(socket.bytesToWrite()), qUtf8Printable(address.toString()),
              unsigned(port));
        socket.abort();
        scheduleReconnect();
        return;
    }
    socket.write(bytes);
    socket.flush();
    sentBytes += quint32(bytes.size());
    sent = true;
}

void TcpClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == keepAliveTimer) {
        if (!sent)
            writeFrame(TcpFrame::keepAlive());
        sent = false;
    } else if (event->timerId() == watchdogTimer) {
        if (!isConnected())
            return;
        if (!received)
            resetStream("Сервер молчит");
        received = false;
    }
}
