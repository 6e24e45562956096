/*
 * Keeps one WebServer and lets other threads use it. Settings are stored here and handed to the
 * server when process() creates it. After that, calls take one of two ways: direct calls run in
 * the caller's thread and return a result, while requests are emitted as signals that reach the
 * server's slots in its own thread. One mutex guards the settings and the server pointer, and is
 * held through each direct call so that stop() cannot delete the server halfway through it.
 */
#include "WebThread.h"

#include <QMutexLocker>

WebThread::WebThread(QObject *parent) : QObject(parent) {}

WebThread::~WebThread()
{
    // The server is a child object, which QObject's destructor would delete only after the mutex
    // and other members are gone; stopping here deletes it while they still exist.
    stop();
}

// The address and the TLS settings are only stored, unlike the limits below: a call after
// process() does not change the existing server.
void WebThread::setListenAddress(const QHostAddress &address, quint16 port)
{
    QMutexLocker lock(&mutex);
    listenAddress = address;
    listenPort = port;
}

void WebThread::setTls(bool on, const QString &folder)
{
    QMutexLocker lock(&mutex);
    tls = on;
    certificateFolder = folder;
}

void WebThread::setSendLimit(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    sendLimit = bytes;
    // Before process() the stored value is enough; afterwards the running server has to be told as
    // well.
    if (server)
        server->setSendLimit(bytes);
}

void WebThread::setInboundLimit(int messages)
{
    QMutexLocker lock(&mutex);
    inboundLimit = messages;
    if (server)
        server->setInboundLimit(messages);
}

void WebThread::setIdentifyTimeout(int ms)
{
    QMutexLocker lock(&mutex);
    identifyTimeoutMs = ms;
    if (server)
        server->setIdentifyTimeout(ms);
}

void WebThread::setJudge(const WebServer::Judge &refuses)
{
    QMutexLocker lock(&mutex);
    judge = refuses;
    if (server)
        server->setJudge(refuses);
}

QHostAddress WebThread::peerAddress(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server ? server->peerAddress(id) : QHostAddress();
}

quint16 WebThread::serverPort() const
{
    QMutexLocker lock(&mutex);
    return server ? server->serverPort() : 0;
}

bool WebThread::hasServer() const
{
    QMutexLocker lock(&mutex);
    return !server.isNull();
}

bool WebThread::queueText(qintptr id, const QString &text)
{
    // The count for a single id becomes a yes or no: 0 taken, or no server, gives false.
    return queueTextTo({id}, text) > 0;
}

int WebThread::queueTextTo(const QList<qintptr> &ids, const QString &text)
{
    QMutexLocker lock(&mutex);
    return server ? server->queueTextTo(ids, text) : 0;
}

bool WebThread::isOpen(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server && server->isOpen(id);
}

qint64 WebThread::unsentBytes(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return server ? server->unsentBytes(id) : 0;
}

bool WebThread::admit(qintptr id)
{
    QMutexLocker lock(&mutex);
    return !server || server->admit(id);
}

void WebThread::refused(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->refused(id);
}

void WebThread::messageHandled(qintptr id)
{
    QMutexLocker lock(&mutex);
    if (server)
        server->messageHandled(id);
}

void WebThread::process()
{
    QMutexLocker lock(&mutex);
    if (server)
        return;
    // Created here rather than in the constructor, so that the server belongs to the thread
    // running process() and requests emitted from other threads are queued to it.
    server = new WebServer(tls, certificateFolder, this);
    server->setListenAddress(listenAddress, listenPort);
    server->setSendLimit(sendLimit);
    server->setInboundLimit(inboundLimit);
    server->setIdentifyTimeout(identifyTimeoutMs);
    server->setJudge(judge);
    connect(server, &WebServer::newConnection, this, &WebThread::newConnection);
    connect(server, &WebServer::delConnection, this, &WebThread::delConnection);
    connect(server, &WebServer::frameReceivedText, this, &WebThread::frameReceivedText);
    connect(server, &WebServer::frameReceivedBinary, this, &WebThread::frameReceivedBinary);
    connect(server, &WebServer::signalListenFailure, this, &WebThread::signalListenFailure);
    // Start requests have no receiver before this connection, so the settings above are in place
    // before the server can listen.
    connect(this, &WebThread::signalStartServer, server, &WebServer::startServer);
    connect(this, &WebThread::signalStopServer, server, &WebServer::stopServer);
    connect(this, &WebThread::signalDeleteSocket, server, &WebServer::deleteSocket);
    // As the TCP server's: a connection the owner drops is done with at once, in the owner's thread.
    connect(
        this, &WebThread::signalDeleteSocket, this,
        [this](qintptr id) {
            // Runs inside the emit, so signalDeleteSocket must not be emitted with the mutex held:
            // it is not recursive.
            QMutexLocker lock(&mutex);
            if (server)
                server->markClosing(id);
        },
        Qt::DirectConnection);
    connect(this, &WebThread::signalTextFrameReceived, server, &WebServer::sendDataText);
    connect(this, &WebThread::signalBinaryFrameReceived, server, &WebServer::sendDataBinary);
    connect(this, &WebThread::signalSendTextTo, server, &WebServer::sendDataTextTo);
}

void WebThread::stop()
{
    QMutexLocker lock(&mutex);
    // Deleting clears the QPointer, so later direct calls find no server and a second stop()
    // deletes null, which does nothing.
    delete server.data();
}

void WebThread::startServer()
{
    emit signalStartServer();
}

void WebThread::stopServer()
{
    emit signalStopServer();
}

void WebThread::deleteSocket(qintptr id)
{
    emit signalDeleteSocket(id);
}

void WebThread::sendData(qintptr id, const QString &text)
{
    emit signalTextFrameReceived(id, text);
}

void WebThread::sendData(qintptr id, const QByteArray &data)
{
    emit signalBinaryFrameReceived(id, data);
}
