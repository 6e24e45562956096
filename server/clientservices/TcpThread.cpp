/*
 * Creates and owns one TcpServer in the worker's thread and lets other threads reach it. Settings
 * are stored under the mutex and, apart from the address and the timer intervals, also passed on
 * to a server that already exists. Requests travel either as signals, which the server handles in
 * its own thread, or as direct calls made with the mutex held, so that stop() cannot delete the
 * server in the middle of one. The server's own signals are relayed unchanged.
 */
#include "TcpThread.h"

#include <QMutexLocker>

TcpThread::TcpThread(QObject *parent) : QObject(parent) {}

TcpThread::~TcpThread()
{
    // When the worker is deleted at its thread's end, the server with its sockets and timers goes
    // down in the thread they belong to.
    stop();
}

void TcpThread::setListenAddress(const QHostAddress &address, quint16 port)
{
    QMutexLocker lock(&mutex);
    listenAddress = address;
    listenPort = port;
}

void TcpThread::setTimerIntervals(int keepAlive, int watchdog)
{
    QMutexLocker lock(&mutex);
    keepAliveMs = keepAlive;
    watchdogMs = watchdog;
}

// Before process() the stored copy is what the server will get; afterwards the call reaches the
// server at once. The setters below that forward work the same way.
void TcpThread::setListenerName(const QString &name, const QString &portSetting)
{
    QMutexLocker lock(&mutex);
    listenerName = name;
    listenerPortSetting = portSetting;
    if (server)
        server->setListenerName(name, portSetting);
}

void TcpThread::setSendLimit(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    sendLimit = bytes;
    if (server)
        server->setSendLimit(bytes);
}

void TcpThread::setLoginFrameLimit(quint32 bytes)
{
    QMutexLocker lock(&mutex);
    loginFrameLimit = bytes;
    if (server)
        server->setLoginFrameLimit(bytes);
}

void TcpThread::setInboundLimit(int messages)
{
    QMutexLocker lock(&mutex);
    inboundLimit = messages;
    if (server)
        server->setInboundLimit(messages);
}

void TcpThread::setIdentifyDeadline(int ms)
{
    QMutexLocker lock(&mutex);
    identifyDeadlineMs = ms;
    if (server)
        server->setIdentifyDeadline(ms);
}

bool TcpThread::queueData(qintptr id, const QByteArray &data, bool compress)
{
    QMutexLocker lock(&mutex);
    // False means either that no server exists or that the server did not take the message.
    return server && server->queueData(id, data, compress);
}

int TcpThread::queueDataTo(const QList<qintptr> &ids, const QByteArray &data, bool compress)
{
    QMutexLocker lock(&mutex);
    return server ? server->queueDataTo(ids, data, compress) : 0;
}

bool TcpThread::admit(qintptr id)
{
    QMutexLocker lock(&mutex);
    return !server || server->admit(id);
}

void TcpThread::setJudge(const TcpServer::Judge &refuses)
{
    QMutexLocker lock(&mutex);
    judge = refuses;
    if (server)
        server->setJudge(refuses);
}

void TcpThread::setSpeaksFirst(bool first)
{
    QMutexLocker lock(&mutex);
    speaksFirst = first;
    if (server)
        server->setSpeaksFirst(first);
}

void TcpThread::identified(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->identified(id);
}

void TcpThread::refused(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->refused(id);
}

void TcpThread::messageHandled(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->messageHandled(id);
}

qint64 TcpThread::unsentBytes(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server ? server->unsentBytes(id) : 0;
}

QHostAddress TcpThread::peerAddress(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server ? server->peerAddress(id) : QHostAddress();
}

qintptr TcpThread::socketDescriptor(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server ? server->socketDescriptor(id) : -1;
}

quint16 TcpThread::serverPort() const
{
    QMutexLocker lock(&mutex);
    // 0 stands for no server as well as for one that is not listening; hasServer() tells the two
    // apart.
    return server ? server->serverPort() : 0;
}

bool TcpThread::hasServer() const
{
    QMutexLocker lock(&mutex);
    return !server.isNull();
}

void TcpThread::process()
{
    // Held to the end, so a forwarding setter called meanwhile waits and then finds the server:
    // its value is either copied below or forwarded, not lost in between.
    QMutexLocker lock(&mutex);
    if (server)
        return;
    // Built here and not in the constructor, because a QObject belongs to the thread that creates
    // it. It has no parent, so stop() has to delete it.
    server = new TcpServer(listenAddress, listenPort, keepAliveMs, watchdogMs);
    server->setListenerName(listenerName, listenerPortSetting);
    server->setSendLimit(sendLimit);
    server->setLoginFrameLimit(loginFrameLimit);
    server->setInboundLimit(inboundLimit);
    server->setIdentifyDeadline(identifyDeadlineMs);
    server->setJudge(judge);
    server->setSpeaksFirst(speaksFirst);
    // A request signal emitted before these connections exist reaches nobody, so startServer()
    // must come after process().
    connect(this, &TcpThread::signalStartServer, server, &TcpServer::startServer);
    connect(this, &TcpThread::signalStopServer, server, &TcpServer::stopServer);
    connect(this, &TcpThread::signalDeleteSocket, server, &TcpServer::deleteSocket);
    // A connection the owner drops is done with at once, in the owner's thread: a message of it that the
    // server read meanwhile (before the deletion comes) is not handed on, nor answered.
    connect(
        this, &TcpThread::signalDeleteSocket, this,
        [this](qintptr id) {
            // Whoever emits signalDeleteSocket must not hold this mutex: QMutex is not recursive
            // here, and the emitting thread would block on itself.
            QMutexLocker lock(&mutex);
            if (server)
                server->markClosing(id);
        },
        Qt::DirectConnection);
    connect(this, &TcpThread::signalSendData, server, &TcpServer::sendData);
    connect(this, &TcpThread::signalSendDataTo, server, &TcpServer::sendDataTo);
    connect(server, &TcpServer::newConnection, this, &TcpThread::newConnection);
    connect(server, &TcpServer::delConnection, this, &TcpThread::delConnection);
    connect(server, &TcpServer::readyRead, this, &TcpThread::readyRead);
    connect(server, &TcpServer::signalListenFailure, this, &TcpThread::signalListenFailure);
}

void TcpThread::stop()
{
    QMutexLocker lock(&mutex);
    // The QPointer turns null with the deletion, so later calls take their branch for no server
    // and a second stop() deletes nothing.
    delete server.data();
}

bool TcpThread::isValidSocket(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server && server->isValidSocket(id);
}

void TcpThread::startServer()
{
    emit signalStartServer();
}

void TcpThread::stopServer()
{
    emit signalStopServer();
}

void TcpThread::deleteSocket(qintptr id)
{
    emit signalDeleteSocket(id);
}

void TcpThread::sendData(qintptr id, const QByteArray &data, bool compress)
{
    // Unlike queueData(), this does not tell the caller whether the message was taken.
    emit signalSendData(id, data, compress);
}

void TcpThread::sendData(qintptr id, const QByteArray &data)
{
    emit signalSendData(id, data, true);
}
