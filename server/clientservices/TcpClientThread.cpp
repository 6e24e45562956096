/*
 * Puts a thread-safe front on one link object: settings are stored under a mutex, process() builds
 * the link from them, and requests then reach it as signals. The mutex guards the settings and the
 * link pointer, not the link's work. A request made before process() has connected the signals
 * reaches nothing.
 */
#include "TcpClientThread.h"

#include <QMutexLocker>

TcpClientThread::TcpClientThread(QObject *parent) : QObject(parent) {}

TcpClientThread::~TcpClientThread()
{
    stop();
}

// After process() a new peer shows in peerAddress() but the existing link keeps the old one.
void TcpClientThread::setPeer(const QHostAddress &peer, quint16 peerPort)
{
    QMutexLocker lock(&mutex);
    address = peer;
    port = peerPort;
}

void TcpClientThread::setTimerIntervals(int keepAlive, int watchdog, int reconnect)
{
    QMutexLocker lock(&mutex);
    keepAliveMs = keepAlive;
    watchdogMs = watchdog;
    reconnectMs = reconnect;
}

QHostAddress TcpClientThread::peerAddress() const
{
    QMutexLocker lock(&mutex);
    return address;
}

quint16 TcpClientThread::peerPort() const
{
    QMutexLocker lock(&mutex);
    return port;
}

qintptr TcpClientThread::connectionId() const
{
    // Held during the read too, so stop() cannot delete the link in between.
    QMutexLocker lock(&mutex);
    return client ? client->connectionId() : 0;
}

void TcpClientThread::process()
{
    TcpClient *link = nullptr;
    {
        QMutexLocker lock(&mutex);
        if (client)
            return;
        // Created here so that it lives in the thread running process(); it has no parent, so
        // stop() must delete it.
        link = new TcpClient(address, port, keepAliveMs, watchdogMs, reconnectMs);
        client = link;
    }
    // Emitted from another thread these are queued to the link's; emitted in its own thread they
    // run at once.
    connect(this, &TcpClientThread::signalSendData, link, &TcpClient::sendData);
    connect(this, &TcpClientThread::signalDisConnect, link, &TcpClient::disConnectId);
    connect(this, &TcpClientThread::signalReConnect, link, &TcpClient::reConnect);
    connect(this, &TcpClientThread::signalReConnectTime, link, &TcpClient::reConnectTimeId);
    connect(link, &TcpClient::readyRead, this, &TcpClientThread::readyRead);
    connect(link, &TcpClient::connected, this, &TcpClientThread::connected);
    connect(link, &TcpClient::disconnected, this, &TcpClientThread::disconnected);
    connect(link, &TcpClient::connectFailed, this, &TcpClientThread::connectFailed);
    // Outside the mutex: the first attempt may already report a result.
    link->reConnect();
}

void TcpClientThread::stop()
{
    TcpClient *link = nullptr;
    {
        QMutexLocker lock(&mutex);
        link = client.data();
        client = nullptr;
    }
    // Outside the mutex, which is not recursive: a slot run during deletion may call
    // connectionId().
    delete link;
}

void TcpClientThread::sendData(qintptr id, const QByteArray &data, bool compress)
{
    emit signalSendData(id, data, compress);
}

void TcpClientThread::disConnect(qintptr id)
{
    emit signalDisConnect(id);
}

void TcpClientThread::reConnect()
{
    emit signalReConnect();
}

void TcpClientThread::reConnectTime(qintptr id, int ms)
{
    emit signalReConnectTime(id, ms);
}
