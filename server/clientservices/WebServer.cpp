#include "WebServer.h"

#include "ConnectionId.h"

#include <QFile>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

WebServer::WebServer(bool tls, const QString &certificateFolder, QObject *parent) : QObject(parent)
{
    QSslConfiguration config;
    if (tls)
        usable = loadTls(certificateFolder, config);
    server = new QWebSocketServer(QStringLiteral("ServerTorv"),
                                  tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    server->setProxy(QNetworkProxy::NoProxy);
    if (tls && usable)
        server->setSslConfiguration(config);
    connect(server, &QWebSocketServer::newConnection, this, &WebServer::slotNewConnection);
    connect(server, &QWebSocketServer::sslErrors, this, &WebServer::sslErrors);
}

WebServer::~WebServer()
{
    stopServer();
    delete server;
}

bool WebServer::loadTls(const QString &certificateFolder, QSslConfiguration &config)
{
    const QString certPath = QStringLiteral("%1/server-crt.pem").arg(certificateFolder);
    const QString keyPath = QStringLiteral("%1/server-key.pem").arg(certificateFolder);
    QSslCertificate certificate;
    QFile certFile(certPath);
    if (certFile.open(QIODevice::ReadOnly))
        certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    QSslKey key;
    QFile keyFile(keyPath);
    if (keyFile.open(QIODevice::ReadOnly))
        key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);

    // Secure mode without a certificate or a key would accept connections and fail every handshake;
    // the web server stays off instead and says why.
    if (certificate.isNull())
        qCritical("[WebServer] Не удается прочитать сертификат %s: веб-сервер не запущен.",
                  qUtf8Printable(certPath));
    if (key.isNull())
        qCritical("[WebServer] Не удается прочитать закрытый ключ %s: веб-сервер не запущен.",
                  qUtf8Printable(keyPath));
    if (certificate.isNull() || key.isNull())
        return false;

    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setProtocol(QSsl::TlsV1_3OrLater);
    return true;
}

void WebServer::setListenAddress(const QHostAddress &address, quint16 port)
{
    listenAddress = address;
    listenPort = port;
}

QHostAddress WebServer::peerAddress(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return peers.value(id);
}

quint16 WebServer::serverPort() const
{
    QMutexLocker lock(&mutex);
    return listeningPort;
}

void WebServer::sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        qCritical("[WebServer::sslErrors] %s.", qUtf8Printable(error.errorString()));
}

void WebServer::slotNewConnection()
{
    while (server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
        socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
        // Identifiers are never reused, so nothing said about a closed connection (a queued reply, a
        // late close request) can reach a new one.
        const qintptr id = ConnectionId::next();
        {
            QMutexLocker lock(&mutex);
            sockets.insert(id, socket);
            socketIds.insert(socket, id);
            peers.insert(id, socket->peerAddress());
        }
        connect(socket, &QWebSocket::disconnected, this, &WebServer::socketDisconnected);
        // Whole messages: a request split into several frames reaches the core in one piece.
        connect(socket, &QWebSocket::textMessageReceived, this, &WebServer::socketTextMessageReceived);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &WebServer::socketBinaryMessageReceived);
        emit newConnection(id);
    }
}

qintptr WebServer::senderId() const
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    QMutexLocker lock(&mutex);
    return socketIds.value(socket, 0);
}

void WebServer::socketDisconnected()
{
    deleteSocket(senderId());
}

void WebServer::socketTextMessageReceived(const QString &message)
{
    const qintptr id = senderId();
    if (id != 0 && !message.isEmpty())
        emit frameReceivedText(id, message);
}

void WebServer::socketBinaryMessageReceived(const QByteArray &message)
{
    const qintptr id = senderId();
    if (id != 0 && !message.isEmpty())
        emit frameReceivedBinary(id, message);
}

void WebServer::startServer()
{
    if (listenPort == 0)
        return;
    stopServer();
    if (!usable)
        return;
    if (!server->listen(listenAddress, listenPort)) {
        const QString error = server->errorString();
        if (error != lastListenError) {
            lastListenError = error;
            qCritical("[WebSocket] Не удается создать сервер сетевых подключений: %s.",
                      qUtf8Printable(error));
        }
        QTimer::singleShot(listenRetryMs, this, &WebServer::startServer);
        return;
    }
    lastListenError.clear();
    QMutexLocker lock(&mutex);
    listeningPort = server->serverPort();
}

void WebServer::stopServer()
{
    QList<qintptr> ids;
    {
        QMutexLocker lock(&mutex);
        ids = sockets.keys();
    }
    for (const qintptr id : ids)
        deleteSocket(id);
    server->close();
    QMutexLocker lock(&mutex);
    listeningPort = 0;
}

void WebServer::deleteSocket(qintptr id)
{
    QPointer<QWebSocket> socket;
    {
        QMutexLocker lock(&mutex);
        const auto it = sockets.find(id);
        if (it == sockets.end())
            return;
        socket = it.value();
        sockets.erase(it);
        // By value: the socket may already be gone.
        socketIds.removeIf([id](const auto &entry) { return entry.value() == id; });
        peers.remove(id);
    }
    emit delConnection(id);
    if (socket) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
}

QPointer<QWebSocket> WebServer::socketOf(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return sockets.value(id);
}

void WebServer::sendDataBinary(qintptr id, const QByteArray &data)
{
    if (const QPointer<QWebSocket> socket = socketOf(id))
        socket->sendBinaryMessage(data);
}

void WebServer::sendDataText(qintptr id, const QString &text)
{
    sendDataTextTo({id}, text);
}

void WebServer::setSendLimit(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    sendLimit = bytes;
}

void WebServer::sendDataTextTo(const QList<qintptr> &ids, const QString &text)
{
    qint64 limit = 0;
    {
        QMutexLocker lock(&mutex);
        limit = sendLimit;
    }
    for (const qintptr id : ids) {
        const QPointer<QWebSocket> socket = socketOf(id);
        if (!socket)
            continue;
        // A client that stops reading would otherwise make its socket keep everything sent to it.
        if (socket->bytesToWrite() + text.size() > limit) {
            qCritical("[WebServer] Client does not read, %lld bytes unsent, IP: %s",
                      static_cast<long long>(socket->bytesToWrite()),
                      qUtf8Printable(peerAddress(id).toString()));
            deleteSocket(id);
            continue;
        }
        socket->sendTextMessage(text);
        // A backlog that grows is handed to the system at once, as far as it takes it, so that what stays
        // in the socket is what its client has not read.
        if (socket->bytesToWrite() > flushBytes)
            socket->flush();
    }
}
