#include "WebServer.h"

#include "ConnectionId.h"
#include "ListenFailure.h"

#include <QFile>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

// Bytes a text takes on the wire: its UTF-8 form and the longest header of a server's frame.
qint64 wireSize(const QString &text)
{
    qint64 bytes = 10;
    const QChar *c = text.constData();
    const QChar *end = c + text.size();
    for (; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && c + 1 != end && QChar::isLowSurrogate(c[1].unicode())) {
            bytes += 4;
            ++c;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

} // namespace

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
        sendAtOnce(*socket);
        // Identifiers are never reused, so nothing said about a closed connection (a queued reply, a
        // late close request) can reach a new one.
        const qintptr id = ConnectionId::next();
        {
            QMutexLocker lock(&mutex);
            sockets.insert(id, socket);
            socketIds.insert(socket, id);
            peers.insert(id, socket->peerAddress());
            budgets.insert(id, SendBudget());
        }
        connect(socket, &QWebSocket::disconnected, this, &WebServer::socketDisconnected);
        // What the socket holds shrinks as the system takes it: the connection's budget follows.
        connect(socket, &QWebSocket::bytesWritten, this,
                [this, id, socket]() { updateBuffered(id, *socket); });
        // Whole messages: a request split into several frames reaches the core in one piece.
        connect(socket, &QWebSocket::textMessageReceived, this, &WebServer::socketTextMessageReceived);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &WebServer::socketBinaryMessageReceived);
        emit newConnection(id);
    }
}

void WebServer::sendAtOnce(const QWebSocket &socket) const
{
    // Pushes are small and a client waits for each: they leave at once rather than wait for the
    // acknowledgement of the previous segment. QWebSocket does not show its TCP socket; the listener
    // keeps it among its children, found by the peer's address and port.
    const QList<QTcpSocket *> connections = server->findChildren<QTcpSocket *>();
    for (QTcpSocket *tcp : connections) {
        if (tcp->peerPort() == socket.peerPort() && tcp->peerAddress() == socket.peerAddress())
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
            // The web listener is the only one of its kind: its port is the web clients'.
            qCritical("[WebSocket] %s",
                      qUtf8Printable(ListenFailure::line(QStringLiteral("веб-клиентов"), listenPort,
                                                         QStringLiteral("Options/webPort"), error)));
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
        budgets.remove(id);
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

bool WebServer::isOpen(qintptr id) const
{
    QMutexLocker lock(&mutex);
    const auto budget = budgets.constFind(id);
    return budget != budgets.cend() && !budget->isClosing();
}

qint64 WebServer::unsentBytes(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return budgets.value(id).unsent();
}

void WebServer::sendDataTextTo(const QList<qintptr> &ids, const QString &text)
{
    const qint64 bytes = wireSize(text);
    QList<qintptr> takers;
    {
        QMutexLocker lock(&mutex);
        takers = reserveLocked(ids, bytes);
    }
    writeText(takers, text, bytes);
}

int WebServer::queueTextTo(const QList<qintptr> &ids, const QString &text)
{
    {
        QMutexLocker lock(&mutex);
        bool any = false;
        for (const qintptr id : ids) {
            const auto budget = budgets.constFind(id);
            any = any || (budget != budgets.cend() && budget->accepts(sendLimit));
        }
        if (!any)
            return 0;
    }
    const qint64 bytes = wireSize(text);
    QMutexLocker lock(&mutex);
    const QList<qintptr> takers = reserveLocked(ids, bytes);
    if (!takers.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, takers, text, bytes]() { writeText(takers, text, bytes); }, Qt::QueuedConnection);
    }
    return int(takers.size());
}

QList<qintptr> WebServer::reserveLocked(const QList<qintptr> &ids, qint64 bytes)
{
    // A client that stops reading would otherwise make the server keep everything made for it.
    return SendBudget::reserveEach(
        ids, bytes, sendLimit, "WebServer",
        [this](qintptr id) {
            const auto it = budgets.find(id);
            return it == budgets.end() || !it->accepts(sendLimit) ? nullptr : &it.value();
        },
        [this](qintptr id) { return peers.value(id); },
        [this](qintptr id) {
            QMetaObject::invokeMethod(
                this, [this, id]() { dropSlow(id); }, Qt::QueuedConnection);
        });
}

void WebServer::writeText(const QList<qintptr> &ids, const QString &text, qint64 bytes)
{
    // The sockets are looked up, and their budgets settled, in one go: the lock is taken twice per text,
    // not per connection (a push goes to hundreds of them).
    QList<QPair<qintptr, QWebSocket *>> targets;
    targets.reserve(ids.size());
    {
        QMutexLocker lock(&mutex);
        for (const qintptr id : ids) {
            const auto budget = budgets.find(id);
            // A connection that closed meanwhile takes its reservations with it.
            if (budget == budgets.end())
                continue;
            budget->taken(bytes);
            if (QWebSocket *socket = budget->isClosing() ? nullptr : sockets.value(id).data())
                targets.append({id, socket});
        }
    }
    // The sockets live in this thread and are deleted only later in its event loop: the pointers hold
    // for this loop.
    for (const auto &target : std::as_const(targets)) {
        QWebSocket *socket = target.second;
        socket->sendTextMessage(text);
        // A backlog that grows is handed to the system at once, as far as it takes it, so that what stays
        // in the socket is what its client has not read.
        if (socket->bytesToWrite() > flushBytes)
            socket->flush();
    }
    QMutexLocker lock(&mutex);
    for (const auto &target : std::as_const(targets)) {
        const auto budget = budgets.find(target.first);
        if (budget != budgets.end())
            budget->setBuffered(target.second->bytesToWrite());
    }
}

void WebServer::updateBuffered(qintptr id, const QWebSocket &socket)
{
    QMutexLocker lock(&mutex);
    const auto budget = budgets.find(id);
    if (budget != budgets.end())
        budget->setBuffered(socket.bytesToWrite());
}

void WebServer::dropSlow(qintptr id)
{
    // What the socket still holds for a client that does not read is thrown away at once (without the
    // disconnect signal: the connection is deleted here).
    if (const QPointer<QWebSocket> socket = socketOf(id)) {
        socket->disconnect(this);
        socket->abort();
    }
    deleteSocket(id);
}
