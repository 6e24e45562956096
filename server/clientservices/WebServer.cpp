#include "WebServer.h"

#include "ConnectionId.h"
#include "ListenFailure.h"
#include "ProgramLogs.h"
#include "TcpListener.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The first byte of a TLS handshake record: a client that speaks TLS to a plain listener.
constexpr quint8 tlsHandshakeRecord = 0x16;
// The setting of the web clients' port, named in the listener's failures.
const QString webPortSetting = QStringLiteral("Options/webPort");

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

// The key updates a TLS client sent, within any minute in a row, counted as TLS reads them by OpenSSL's
// message callback on the connection's own TLS session; and whether its ClientHello was read whole (its
// handshake is under way). Shared by the socket and the session, whichever goes first; used in the web
// thread only, where TLS reads the web connections.
struct KeyUpdateCount
{
    AdmissionPolicy::RateLimit perMinute{WebServer::maxKeyUpdatesPerMinute, 60000};
    QElapsedTimer clock;
    // More than WebServer::maxKeyUpdatesPerMinute arrived within a minute: the client goes.
    bool tooMany = false;
    bool helloRead = false;

    KeyUpdateCount() { clock.start(); }
    void arrived() { tooMany = perMinute.exceededBy(clock.elapsed()); }
};
using KeyUpdateCounter = std::shared_ptr<KeyUpdateCount>;

// Where the counter of the next TLS session made in this thread goes: set only while a web connection
// starts its TLS (Qt's TLS backend makes the connection's session there), so that no other TLS session of
// the process (the scripts' mail and web requests) is touched.
thread_local KeyUpdateCounter *adoptingSession = nullptr;
// The session that got it, for the web connection to watch its messages once the session is whole.
thread_local SSL *adoptedSession = nullptr;

// The counters of the web connections' TLS sessions, by session. (Not in the sessions' own data: the TLS
// backend writes there beside the index it asked for.) Never destroyed: sessions may be freed as the
// process ends.
struct SessionCounters
{
    QMutex mutex;
    QHash<const SSL *, KeyUpdateCounter> bySession;
};

SessionCounters &sessionCounters()
{
    static auto *counters = new SessionCounters;
    return *counters;
}

void onTlsMessage(int writing, int, int contentType, const void *message, size_t length, SSL *session, void *)
{
    if (writing != 0 || contentType != SSL3_RT_HANDSHAKE || length < 1)
        return;
    const unsigned char type = static_cast<const unsigned char *>(message)[0];
    if (type != SSL3_MT_KEY_UPDATE && type != SSL3_MT_CLIENT_HELLO)
        return;
    KeyUpdateCounter counter;
    {
        SessionCounters &counters = sessionCounters();
        QMutexLocker lock(&counters.mutex);
        counter = counters.bySession.value(session);
    }
    if (!counter)
        return;
    if (type == SSL3_MT_CLIENT_HELLO) {
        counter->helloRead = true;
        return;
    }
    counter->arrived();
    // One too many: what TLS was given of the connection's input besides is thrown away, so that no more of
    // it is decrypted (each key update costs a key derivation, and the answer too when one is asked for)
    // before the client is dropped.
    BIO *input = SSL_get_rbio(session);
    if (counter->tooMany && input)
        BIO_reset(input);
}

// Every TLS session of the process passes here as OpenSSL makes it, and as it frees it.
void onTlsSessionNew(void *session, void *, CRYPTO_EX_DATA *, int, long, void *)
{
    if (!adoptingSession)
        return;
    *adoptingSession = std::make_shared<KeyUpdateCount>();
    {
        SessionCounters &counters = sessionCounters();
        QMutexLocker lock(&counters.mutex);
        counters.bySession.insert(static_cast<const SSL *>(session), *adoptingSession);
    }
    adoptingSession = nullptr;
    // The message callback is set once the session is made whole: OpenSSL sets a new session's callback
    // from its context's after this call.
    adoptedSession = static_cast<SSL *>(session);
}

void onTlsSessionFree(void *session, void *, CRYPTO_EX_DATA *, int, long, void *)
{
    SessionCounters &counters = sessionCounters();
    QMutexLocker lock(&counters.mutex);
    counters.bySession.remove(static_cast<const SSL *>(session));
}

// Asks OpenSSL to tell of every TLS session it makes and frees (once).
void watchTlsSessions()
{
    static const int index =
        CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL, 0, nullptr, onTlsSessionNew, nullptr, onTlsSessionFree);
    Q_UNUSED(index);
}

// Follows what the server writes into a connection, the upgrade answer and then its frames, and notes
// the code of the first close frame: a frame is told only where one begins, so no payload (a pong's, a
// text's) passes for a close, and no close goes unseen behind one. The code is the one the client gets,
// and the reason of the close (the WebSocket layer's own record of it can be replaced: over TLS, the
// flush after a close frame may read on, and a second close for what it reads then takes its place).
class ServerStream
{
public:
    // The code of the first close frame written; 0 before one.
    quint16 closeCode() const { return code; }
    // The first line of the answer to the upgrade, without "HTTP/1.1 " ("400 Bad Request"); empty
    // before one.
    QString statusLine() const
    {
        const QByteArray line = status.startsWith("HTTP/") ? status.mid(status.indexOf(' ') + 1) : status;
        return QString::fromLatin1(line.trimmed());
    }

    void feed(const char *data, qint64 size)
    {
        qint64 i = 0;
        while (i < size) {
            switch (part) {
            case Part::Upgrade:
                if (!statusDone && data[i] != '\r' && data[i] != '\n' && status.size() < statusMost)
                    status += data[i];
                statusDone = statusDone || data[i] == '\n';
                // The answer to the upgrade ends with an empty line.
                upgradeEnd =
                    data[i] == upgradeEndText[upgradeEnd] ? upgradeEnd + 1 : (data[i] == '\r' ? 1 : 0);
                ++i;
                if (upgradeEnd == 4)
                    part = Part::Header;
                break;
            case Part::Header:
                header[headerBytes++] = quint8(data[i++]);
                if (headerBytes >= 2 && headerBytes == headerLength())
                    headerRead();
                break;
            case Part::Payload: {
                const qint64 take = qint64(qMin<quint64>(payloadLeft, quint64(size - i)));
                for (qint64 k = 0; closing && codeBytes < 2 && k < take; ++k) {
                    codeRead = quint16(codeRead << 8 | quint8(data[i + k]));
                    ++codeBytes;
                }
                i += take;
                payloadLeft -= quint64(take);
                if (payloadLeft == 0)
                    frameDone();
                break;
            }
            }
        }
    }

private:
    enum class Part
    {
        Upgrade,
        Header,
        Payload
    };
    static constexpr char upgradeEndText[] = "\r\n\r\n";
    static constexpr qsizetype statusMost = 64;
    // A close frame without a code: "no status" (1005).
    static constexpr quint16 noStatus = 1005;

    int headerLength() const
    {
        const int length = header[1] & 0x7f;
        return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((header[1] & 0x80) != 0 ? 4 : 0);
    }
    void headerRead()
    {
        const int length = header[1] & 0x7f;
        payloadLeft = quint64(length);
        if (length >= 126) {
            payloadLeft = 0;
            for (int b = 2; b < (length == 126 ? 4 : 10); ++b)
                payloadLeft = payloadLeft << 8 | header[b];
        }
        closing = code == 0 && (header[0] & 0x0f) == 0x8;
        codeBytes = 0;
        codeRead = 0;
        headerBytes = 0;
        part = Part::Payload;
        if (payloadLeft == 0)
            frameDone();
    }
    void frameDone()
    {
        if (closing)
            code = codeBytes == 2 ? codeRead : noStatus;
        closing = false;
        part = Part::Header;
    }

    Part part = Part::Upgrade;
    int upgradeEnd = 0;
    QByteArray status;
    bool statusDone = false;
    quint8 header[14] = {};
    int headerBytes = 0;
    quint64 payloadLeft = 0;
    bool closing = false;
    int codeBytes = 0;
    quint16 codeRead = 0;
    quint16 code = 0;
};

// A socket whose reading can be held. While held it shows nothing to read, so the WebSocket layer above
// it stops after the frame it is on (it reads on only while bytes are available); the socket then fills
// its read buffer and takes nothing more from the system, and the client's further frames wait on the
// client's side until the hold ends. It is held while its owner has enough of the client's messages to
// work on, and for good once what waits for the client passes its bound.
//
// Every write into it is told (wrote): the WebSocket layer answers a client's pings and close frames by
// itself, and those answers wait for the client like any reply.
class ReadHold
{
public:
    virtual ~ReadHold() = default;
    bool isHeld() const { return held || stopped; }

    bool held = false;
    bool stopped = false;
    // A text already counted against the connection is being written: its bytes are not news.
    bool countedWrite = false;
    // What the server wrote into the connection, as far as its close.
    ServerStream written;
    // The connection once the WebSocket layer has taken the socket; 0 before.
    qintptr id = 0;
    // The server's own descriptor of the connection while it is closing (WebServer::keepForGrace); -1
    // before.
    int kept = -1;
    std::function<void()> wrote;

    // With TLS, the key updates the client sent (null when they cannot be counted).
    KeyUpdateCounter keyUpdates;
    // The end of the connection's time to be admitted, counted from its acceptance.
    QDeadlineTimer identifyBy;
    // The client's address as the connection was accepted: the socket forgets it once closed.
    QHostAddress peer;
    // Its place among the strangers until it is admitted, then among the known clients (AdmissionPolicy).
    AdmissionPolicy::Place place = 0;
    // With TLS, its ClientHello was read whole and answered.
    bool helloAnswered = false;
};

template <typename Socket> class HeldSocket final : public PeerKeepingSocket<Socket>, public ReadHold
{
public:
    using PeerKeepingSocket<Socket>::PeerKeepingSocket;
    qint64 bytesAvailable() const override { return isHeld() ? 0 : Socket::bytesAvailable(); }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        const qint64 taken = Socket::writeData(data, size);
        if (taken > 0 && written.closeCode() == 0)
            written.feed(data, taken);
        if (wrote && !countedWrite)
            wrote();
        return taken;
    }
};

using PlainSocket = HeldSocket<QTcpSocket>;
using TlsSocket = HeldSocket<QSslSocket>;

// The listener of the web API: every accepted connection is a socket whose reading can be held, a TLS
// socket when the listener speaks TLS.
class WebListener final : public TcpListener
{
public:
    WebListener(bool tls, QObject *parent) : TcpListener(parent), tls(tls) {}

    static ReadHold *holdOf(QTcpSocket *socket, bool tls)
    {
        if (!socket)
            return nullptr;
        return tls ? static_cast<ReadHold *>(static_cast<TlsSocket *>(socket))
                   : static_cast<ReadHold *>(static_cast<PlainSocket *>(socket));
    }

protected:
    QTcpSocket *newSocket() override
    {
        return tls ? static_cast<QTcpSocket *>(new TlsSocket(this)) : new PlainSocket(this);
    }

private:
    bool tls;
};

// The socket under a TLS socket, as the TLS layer made it (it reads the system's bytes for it); null for
// a plain socket.
QTcpSocket *socketUnderTls(QTcpSocket *transport)
{
    auto *ssl = qobject_cast<QSslSocket *>(transport);
    return ssl ? ssl->findChild<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// What waits in the socket for its client: with TLS, the bytes not yet encrypted and the encrypted
// bytes the system has not taken yet.
qint64 unsentOf(const QTcpSocket *transport)
{
    if (!transport)
        return 0;
    qint64 bytes = transport->bytesToWrite();
    if (const auto *ssl = qobject_cast<const QSslSocket *>(transport))
        bytes += ssl->encryptedBytesToWrite();
    return bytes;
}

} // namespace

WebServer::WebServer(bool tls, const QString &certificateFolder, QObject *parent) : QObject(parent), tls(tls)
{
    if (tls)
        usable = loadTls(certificateFolder, tlsConfig);
    auto *webListener = new WebListener(tls, this);
    listener = webListener;
    listener->setProxy(QNetworkProxy::NoProxy);
    connect(listener, &QTcpServer::newConnection, this, &WebServer::slotTcpConnection);
    connect(webListener, &TcpListener::acceptFailing, this, [this](const QString &reason) {
        qCritical("[WebSocket] %s", qUtf8Printable(ListenFailure::acceptLine(
                                        QStringLiteral("веб-клиентов"), listener->serverPort(),
                                        webPortSetting, reason, TcpListener::acceptPauseMs)));
    });
    connect(webListener, &TcpListener::acceptingAgain, this, [this](qint64 ms, int attempts) {
        qCritical("[WebSocket] %s", qUtf8Printable(ListenFailure::acceptAgainLine(
                                        QStringLiteral("веб-клиентов"), listener->serverPort(),
                                        webPortSetting, (ms + 500) / 1000, attempts)));
    });
    // The WebSocket layer listens on nothing of its own: it takes the sockets this server hands it.
    server = new QWebSocketServer(QStringLiteral("ServerTorv"), QWebSocketServer::NonSecureMode, this);
    // (Its own handshake time-out does not cover the sockets handed to it: the connection's deadline does.)
    connect(server, &QWebSocketServer::newConnection, this, &WebServer::slotNewConnection);
    closingCheck.setInterval(closingCheckMs);
    connect(&closingCheck, &QTimer::timeout, this, &WebServer::checkClosing);
}

WebServer::~WebServer()
{
    stopServer();
    delete server;
    // The sockets go with the listener, after this server's members: they tell it of nothing more.
    for (QTcpSocket *socket : listener->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        if (ReadHold *hold = WebListener::holdOf(socket, tls))
            hold->wrote = nullptr;
    }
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

    config = QSslConfiguration::defaultConfiguration();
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
    return connections.value(id).peer;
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

void WebServer::slotTcpConnection()
{
    while (listener->hasPendingConnections()) {
        QTcpSocket *transport = listener->nextPendingConnection();
        if (!transport)
            break;
        // Pushes are small and a client waits for each: they leave at once rather than wait for the
        // acknowledgement of the previous segment.
        transport->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        transport->setReadBufferSize(loginReadBufferBytes);
        // Before the first byte is written for it: the system keeps for a stranger no more than the
        // server does.
        AdmissionPolicy::welcome(transport);
        connect(transport, &QAbstractSocket::disconnected, transport, &QObject::deleteLater);
        const QPointer<QTcpSocket> guard(transport);
        ReadHold *hold = WebListener::holdOf(transport, tls);
        // Every line about it names the address it came from, its TLS handshake's failure too.
        hold->peer = transport->peerAddress();
        // Among the strangers of every port, room made if they are at their bound; its place is given
        // back once it is admitted, and at the latest with its socket.
        const AdmissionPolicy::Place place = AdmissionPolicy::enter(
            hold->peer, listener->serverPort(), this,
            [this, guard]() {
                if (guard)
                    makeRoom(guard);
            },
            int(transport->socketDescriptor()),
            tls ? AdmissionPolicy::tlsFirstBytes : AdmissionPolicy::httpFirstBytes);
        hold->place = place;
        // A stranger holds its place until its socket is closed.
        connect(transport, &QAbstractSocket::stateChanged, transport,
                [place](QAbstractSocket::SocketState state) {
                    if (state == QAbstractSocket::UnconnectedState)
                        AdmissionPolicy::leave(place);
                });
        connect(transport, &QObject::destroyed, [place]() { AdmissionPolicy::leave(place); });
        // Every stage has its time, from the acceptance on: the handshakes (TLS, then the WebSocket
        // upgrade, which the WebSocket layer does not time for a socket handed to it), then the
        // identification.
        int identifyMs = AdmissionPolicy::identifyDeadlineMs;
        {
            QMutexLocker lock(&mutex);
            identifyMs = identifyTimeoutMs;
        }
        hold->identifyBy = QDeadlineTimer(identifyMs);
        const int handshakeMs = qMin(AdmissionPolicy::handshakeDeadlineMs, identifyMs);
        AdmissionPolicy::setDeadline(transport, handshakeMs, [this, guard, handshakeMs]() {
            if (guard)
                handshakeTimeUp(guard, handshakeMs);
        });
        // What the client has not read counts from the first byte written for it, whoever writes it.
        hold->wrote = [this, guard]() {
            if (guard)
                checkBacklog(guard);
        };
        if (auto *ssl = qobject_cast<QSslSocket *>(transport)) {
            ssl->setSslConfiguration(tlsConfig);
            // A client may send key updates again and again, each asking for one of the server's or not.
            // TLS takes them as the socket under it is read, as much as the system holds at a time: they
            // are counted after each read, and the system is let hold little.
            if (QTcpSocket *plain = socketUnderTls(ssl)) {
                plain->setReadBufferSize(tlsSliceBytes);
                connect(plain, &QIODevice::readyRead, ssl, [this, guard, hold]() {
                    if (!guard)
                        return;
                    // Part of a handshake, or one under way once its ClientHello was read whole, as far as
                    // the strangers' table is told (until the WebSocket layer has the connection, which
                    // says more).
                    if (hold->id == 0) {
                        const bool underWay = hold->keyUpdates && hold->keyUpdates->helloRead;
                        AdmissionPolicy::advance(hold->place, underWay ? AdmissionPolicy::Stage::Requested
                                                                       : AdmissionPolicy::Stage::Partial);
                        // The server answers the ClientHello: the client's next step is due.
                        if (underWay && !std::exchange(hold->helloAnswered, true))
                            AdmissionPolicy::spokeTo(hold->place);
                    }
                    checkBacklog(guard);
                });
            }
            connect(ssl, &QSslSocket::encrypted, this, [this, guard]() {
                if (guard)
                    handOver(guard);
            });
            connect(ssl, &QSslSocket::sslErrors, this, &WebServer::sslErrors);
            // A client that cannot finish the handshake (no TLS, an older version) is reset; one that went
            // away needs no line.
            connect(
                ssl, &QAbstractSocket::errorOccurred, this,
                [this, guard, peer = hold->peer](QAbstractSocket::SocketError error) {
                    if (!guard)
                        return;
                    if (error != QAbstractSocket::RemoteHostClosedError)
                        strangerDropped(QStringLiteral("TLS handshake failed (%1)").arg(guard->errorString()),
                                        peer);
                    AdmissionPolicy::resetNow(guard);
                    guard->deleteLater();
                },
                Qt::QueuedConnection);
            // The TLS session is made here: it gets the counter of the key updates its client sends.
            watchTlsSessions();
            adoptingSession = &hold->keyUpdates;
            adoptedSession = nullptr;
            ssl->startServerEncryption();
            adoptingSession = nullptr;
            // No key update comes before the handshake, which the client finishes only later.
            if (SSL *session = std::exchange(adoptedSession, nullptr)) {
                SessionCounters &counters = sessionCounters();
                QMutexLocker lock(&counters.mutex);
                if (counters.bySession.contains(session))
                    SSL_set_msg_callback(session, onTlsMessage);
            }
            if (!hold->keyUpdates) {
                static std::atomic<bool> said{false};
                if (!said.exchange(true))
                    qCritical("[WebServer] TLS key updates of web clients cannot be counted: the TLS "
                              "backend does not use this server's OpenSSL.");
            }
        } else {
            connect(transport, &QIODevice::readyRead, this, [this, guard]() {
                if (guard)
                    plainBytes(guard);
            });
        }
    }
}

void WebServer::plainBytes(QTcpSocket *transport)
{
    // (Enough of a request to tell whether it is whole, as a client's upgrade request is.)
    const QByteArray head = transport->peek(8 * 1024);
    if (head.isEmpty())
        return;
    const char first = head.front();
    // A client whose request is whole has shown more than the flood's connections beside it, before the
    // WebSocket layer has answered it.
    if (const ReadHold *hold = WebListener::holdOf(transport, tls))
        AdmissionPolicy::advance(hold->place, AdmissionPolicy::httpFirstBytes(head.constData(), head.size()));
    // A client that asks for TLS here would otherwise wait for the WebSocket handshake to time out.
    if (quint8(first) == tlsHandshakeRecord) {
        strangerDropped(QStringLiteral("TLS handshake on a port without TLS (Options/webTls is off)"),
                        peerOf(transport));
        AdmissionPolicy::resetNow(transport);
        transport->deleteLater();
        return;
    }
    handOver(transport);
}

void WebServer::handshakeTimeUp(QTcpSocket *transport, int handshakeMs)
{
    // A TLS connection not encrypted yet is in its TLS handshake; any other in its WebSocket handshake.
    const auto *ssl = qobject_cast<const QSslSocket *>(transport);
    strangerDropped(QStringLiteral("%1 handshake not finished within %2 s")
                        .arg(ssl && !ssl->isEncrypted() ? QStringLiteral("TLS") : QStringLiteral("WebSocket"))
                        .arg((handshakeMs + 999) / 1000),
                    peerOf(transport));
    upgrading.removeAll(QPointer<QTcpSocket>(transport));
    AdmissionPolicy::resetNow(transport);
    transport->deleteLater();
}

void WebServer::handOver(QTcpSocket *transport)
{
    // (The connection's deadline runs on through the WebSocket handshake.)
    transport->disconnect(this);
    upgrading.removeAll(QPointer<QTcpSocket>());
    upgrading.append(transport);
    // The WebSocket layer closes a request it refuses (not an upgrade, a version it does not speak) and
    // tells nobody: the socket closed by this side while still upgrading is one.
    const QPointer<QTcpSocket> guard(transport);
    connect(transport, &QIODevice::aboutToClose, this, [this, guard]() {
        const ReadHold *hold = WebListener::holdOf(guard, tls);
        // (Not one this server resets itself: it stops reading it first.)
        if (hold && !hold->stopped && upgrading.contains(guard))
            upgradeRefused(guard);
    });
    server->handleConnection(transport);
}

void WebServer::upgradeRefused(QTcpSocket *transport)
{
    upgrading.removeAll(QPointer<QTcpSocket>(transport));
    const ReadHold *hold = WebListener::holdOf(transport, tls);
    const QString answer = hold ? hold->written.statusLine() : QString();
    strangerDropped(QStringLiteral("WebSocket upgrade refused (%1)")
                        .arg(answer.isEmpty() ? QStringLiteral("not a WebSocket request") : answer),
                    peerOf(transport));
    // The close the WebSocket layer began ends in a reset, as every stranger's does.
    AdmissionPolicy::endDeadline(transport);
    transport->disconnect(this);
}

void WebServer::makeRoom(QTcpSocket *transport)
{
    ReadHold *hold = WebListener::holdOf(transport, tls);
    if (!hold || hold->stopped)
        return;
    if (hold->id != 0) {
        {
            QMutexLocker lock(&mutex);
            const auto it = connections.find(hold->id);
            if (it == connections.end() || it->admitted || it->budget.isClosing())
                return;
            it->budget.close();
        }
        dropSlow(hold->id);
        return;
    }
    // Still in its handshakes.
    upgrading.removeAll(QPointer<QTcpSocket>(transport));
    hold->stopped = true;
    AdmissionPolicy::resetNow(transport);
    transport->deleteLater();
}

void WebServer::strangerDropped(const QString &reason, const QHostAddress &peer) const
{
    AdmissionPolicy::strangerDropped("WebServer", serverPort(), reason, peer);
}

QHostAddress WebServer::peerOf(QTcpSocket *transport) const
{
    const ReadHold *hold = WebListener::holdOf(transport, tls);
    return hold && !hold->peer.isNull() ? hold->peer : transport->peerAddress();
}

void WebServer::slotNewConnection()
{
    while (server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        // The socket it was made of, among those handed over: the peer's address and port tell.
        QPointer<QTcpSocket> transport;
        for (auto it = upgrading.begin(); it != upgrading.end();) {
            if (it->isNull()) {
                it = upgrading.erase(it);
            } else if ((*it)->peerPort() == socket->peerPort() &&
                       (*it)->peerAddress() == socket->peerAddress()) {
                transport = *it;
                upgrading.erase(it);
                break;
            } else {
                ++it;
            }
        }
        if (!transport) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(maxLoginMessageSize);
        socket->setMaxAllowedIncomingFrameSize(maxLoginMessageSize);
        // Identifiers are never reused, so nothing said about a closed connection (a queued reply, a
        // late close request) can reach a new one.
        const qintptr id = ConnectionId::next();
        {
            QMutexLocker lock(&mutex);
            Connection &connection = connections[id];
            connection.socket = socket;
            connection.transport = transport;
            connection.peer = peerOf(transport);
            connection.budget.setOwnLimit(strangerSendLimit);
            if (const ReadHold *hold = WebListener::holdOf(transport, tls))
                connection.place = hold->place;
            socketIds.insert(socket, id);
        }
        // The handshakes are done; the rest of the time from the acceptance is for the identification.
        if (ReadHold *hold = WebListener::holdOf(transport, tls)) {
            hold->id = id;
            // The upgrade is answered: the client's first message is due.
            AdmissionPolicy::advance(hold->place, AdmissionPolicy::Stage::Requested);
            AdmissionPolicy::spokeTo(hold->place);
            AdmissionPolicy::setDeadline(transport, int(qMax<qint64>(0, hold->identifyBy.remainingTime())),
                                         [this, id]() { identifyTimeUp(id); });
        }
        connect(socket, &QWebSocket::disconnected, this, &WebServer::socketDisconnected);
        connect(socket, &QWebSocket::aboutToClose, this, &WebServer::socketAboutToClose);
        // What the socket holds shrinks as the system takes it (with TLS: as it is encrypted, and as the
        // encrypted bytes are taken): the connection's budget follows.
        connect(transport, &QIODevice::bytesWritten, this, [this, id]() { updateBuffered(id); });
        if (auto *ssl = qobject_cast<QSslSocket *>(transport.data()))
            connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this, id]() { updateBuffered(id); });
        // Whole messages: a request split into several frames reaches the core in one piece.
        connect(socket, &QWebSocket::textMessageReceived, this, &WebServer::socketTextMessageReceived);
        connect(socket, &QWebSocket::binaryMessageReceived, this, &WebServer::socketBinaryMessageReceived);
        emit newConnection(id, peerOf(transport));
    }
}

qintptr WebServer::senderId() const
{
    const auto *socket = qobject_cast<const QWebSocket *>(sender());
    QMutexLocker lock(&mutex);
    return socketIds.value(socket, 0);
}

void WebServer::socketDisconnected()
{
    deleteSocket(senderId());
}

void WebServer::socketAboutToClose()
{
    const auto *socket = qobject_cast<const QWebSocket *>(sender());
    if (!socket)
        return;
    QPointer<QTcpSocket> transport;
    {
        QMutexLocker lock(&mutex);
        transport = connections.value(socketIds.value(socket, 0)).transport;
    }
    // The WebSocket layer closes the socket under it right after this.
    if (transport)
        keepForGrace(transport);
    QMutexLocker lock(&mutex);
    const qintptr id = socketIds.value(socket, 0);
    const auto it = connections.find(id);
    // Said once: the socket under it tells of its close again.
    if (it == connections.end() || it->budget.isClosing())
        return;
    it->budget.close();
    const ReadHold *hold = WebListener::holdOf(it->transport, tls);
    const int code =
        hold && hold->written.closeCode() != 0 ? hold->written.closeCode() : int(socket->closeCode());
    if (code == QWebSocketProtocol::CloseCodeTooMuchData) {
        if (it->admitted)
            qCritical("[WebServer] Message too large, IP: %s", qUtf8Printable(it->peer.toString()));
        else if (AdmissionPolicy::strangerLine(ProgramLogs::critical, listeningPort))
            qCritical("[WebServer] Message too large before login, IP: %s",
                      qUtf8Printable(it->peer.toString()));
    }
    // The connection is over, whoever closed it: its owner hears of it now, not when the client answers
    // the close, and its socket has the grace of a closed connection to send what waits (a client that
    // sends a close and reads nothing would otherwise hold it for ever).
    QMetaObject::invokeMethod(
        this, [this, id]() { deleteSocket(id); }, Qt::QueuedConnection);
}

void WebServer::socketTextMessageReceived(const QString &message)
{
    if (message.isEmpty())
        return;
    const auto *socket = qobject_cast<const QWebSocket *>(sender());
    qintptr id = 0;
    {
        QMutexLocker lock(&mutex);
        id = socketIds.value(socket, 0);
        const auto it = connections.find(id);
        if (it == connections.end())
            return;
        // A stranger's message answers the server's words (the upgrade); the owner judges it, and what it
        // refuses ranks as refused at once.
        if (!it->admitted) {
            if (judge && judge(it->peer, message))
                AdmissionPolicy::refused(it->place);
            AdmissionPolicy::advance(it->place, AdmissionPolicy::Stage::Requested);
        }
        // The owner has enough of this client's messages to work on: the rest waits until it is done.
        if (inboundLimit > 0 && ++it->inFlight >= inboundLimit) {
            if (ReadHold *hold = WebListener::holdOf(it->transport, tls))
                hold->held = true;
        }
    }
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
    if (!listener->listen(listenAddress, listenPort)) {
        const QString error = listener->errorString();
        if (error != lastListenError) {
            lastListenError = error;
            // The web listener is the only one of its kind: its port is the web clients'.
            const QString failure =
                ListenFailure::line(QStringLiteral("веб-клиентов"), listenPort, webPortSetting, error);
            qCritical("[WebSocket] %s", qUtf8Printable(failure));
            emit signalListenFailure(webPortSetting, failure);
        }
        QTimer::singleShot(listenRetryMs, this, &WebServer::startServer);
        return;
    }
    if (!lastListenError.isEmpty())
        emit signalListenFailure(webPortSetting, QString());
    lastListenError.clear();
    QMutexLocker lock(&mutex);
    listeningPort = listener->serverPort();
}

void WebServer::stopServer()
{
    QList<qintptr> ids;
    QList<QPointer<QTcpSocket>> transports;
    {
        QMutexLocker lock(&mutex);
        ids = connections.keys();
        for (const Connection &connection : std::as_const(connections))
            transports << connection.transport;
    }
    for (const qintptr id : ids)
        deleteSocket(id);
    // (A stranger's place would otherwise go only as its socket closes, maybe after this server.)
    for (const QPointer<QTcpSocket> &transport : std::as_const(transports)) {
        if (ReadHold *hold = WebListener::holdOf(transport, tls))
            AdmissionPolicy::leave(std::exchange(hold->place, 0));
    }
    listener->close();
    // Connections still in their handshakes go too (refused by nobody), and those in the grace of their
    // close; their places among the strangers are given back now, while this server is whole.
    upgrading.clear();
    const QList<QTcpSocket *> sockets = listener->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets) {
        if (ReadHold *hold = WebListener::holdOf(socket, tls))
            AdmissionPolicy::leave(std::exchange(hold->place, 0));
        if (socket->state() != QAbstractSocket::UnconnectedState)
            AdmissionPolicy::resetNow(socket);
        socket->deleteLater();
    }
    for (const int kept : closing.keys())
        endGrace(kept, true);
    QMutexLocker lock(&mutex);
    listeningPort = 0;
}

void WebServer::deleteSocket(qintptr id)
{
    QPointer<QWebSocket> socket;
    QPointer<QTcpSocket> transport;
    bool admitted = false;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(id);
        if (it == connections.end())
            return;
        socket = it->socket;
        transport = it->transport;
        admitted = it->admitted;
        connections.erase(it);
        // By value: the socket may already be gone.
        socketIds.removeIf([id](const auto &entry) { return entry.value() == id; });
    }
    emit delConnection(id);
    // A known client's place goes now, while this server is whole (its socket may outlive it, in the grace
    // of its close); a stranger's as its socket closes.
    if (ReadHold *hold = WebListener::holdOf(transport, tls);
        hold && (admitted || transport->state() == QAbstractSocket::UnconnectedState))
        AdmissionPolicy::leave(std::exchange(hold->place, 0));
    // Before the WebSocket layer closes the socket under it.
    if (transport)
        keepForGrace(transport);
    if (socket) {
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->close();
        socket->deleteLater();
    }
    if (transport) {
        transport->disconnect(this);
        closeTransport(transport);
    }
}

void WebServer::keepForGrace(QTcpSocket *transport)
{
    ReadHold *hold = WebListener::holdOf(transport, tls);
    const qintptr descriptor = transport->socketDescriptor();
    // (A connection being reset, which the socket tells as it closes, has no grace.)
    if (!hold || hold->kept >= 0 || descriptor < 0 ||
        transport->state() == QAbstractSocket::UnconnectedState ||
        AdmissionPolicy::isResetOnClose(int(descriptor)))
        return;
    // The socket closes its descriptor once it has handed the system all it holds; a descriptor of the
    // server's own keeps the connection for the grace, so that what the system still holds for the
    // client can be thrown away at its end.
    const int kept = ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        // No descriptor to spare: no grace either.
        AdmissionPolicy::resetNow(transport);
        return;
    }
    hold->kept = kept;
    closing.insert(kept, {transport, QDeadlineTimer(closeGraceMs)});
    if (!closingCheck.isActive())
        closingCheck.start();
}

void WebServer::closeTransport(QTcpSocket *transport)
{
    ReadHold *hold = WebListener::holdOf(transport, tls);
    if (hold) {
        // Nothing more is read, nor counted.
        hold->stopped = true;
        hold->wrote = nullptr;
    }
    if (!hold || hold->kept < 0)
        return;
    const int kept = hold->kept;
    // The client is sent the end after all the socket handed over, once it has.
    if (transport->state() == QAbstractSocket::UnconnectedState) {
        ::shutdown(kept, SHUT_WR);
        return;
    }
    const QPointer<QTcpSocket> guard(transport);
    connect(transport, &QAbstractSocket::disconnected, this, [this, kept, guard]() {
        const auto it = closing.constFind(kept);
        if (it != closing.cend() && it->socket == guard)
            ::shutdown(kept, SHUT_WR);
    });
    // (With TLS, the close is said to TLS first.)
    transport->disconnectFromHost();
}

void WebServer::checkClosing()
{
    for (const int kept : closing.keys()) {
        const Closing entry = closing.value(kept);
        if (entry.grace.hasExpired()) {
            endGrace(kept, true);
        } else if ((!entry.socket || entry.socket->state() == QAbstractSocket::UnconnectedState) &&
                   AdmissionPolicy::systemUnsent(kept) == 0) {
            // A client that took everything, the end included, needs no more grace.
            endGrace(kept, false);
        }
    }
    if (closing.isEmpty())
        closingCheck.stop();
}

void WebServer::endGrace(int kept, bool timeUp)
{
    const auto it = closing.find(kept);
    if (it == closing.end())
        return;
    const QPointer<QTcpSocket> transport = it->socket;
    closing.erase(it);
    const bool socketOpen = transport && transport->state() != QAbstractSocket::UnconnectedState;
    if (timeUp && (socketOpen || AdmissionPolicy::systemUnsent(kept) > 0)) {
        AdmissionPolicy::resetOnClose(kept);
    } else {
        // What the client sent meanwhile (its own close) is taken, or the system would answer the close
        // with a reset.
        char discard[4096];
        for (int i = 0; i < 16 && ::recv(kept, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
        }
    }
    if (socketOpen)
        transport->abort();
    if (ReadHold *hold = transport ? WebListener::holdOf(transport, tls) : nullptr)
        hold->kept = -1;
    ::close(kept);
}

QPointer<QWebSocket> WebServer::socketOf(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return connections.value(id).socket;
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

void WebServer::setIdentifyTimeout(int ms)
{
    QMutexLocker lock(&mutex);
    identifyTimeoutMs = qMax(1, ms);
}

void WebServer::identifyTimeUp(qintptr id)
{
    QHostAddress peer;
    int seconds = 0;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(id);
        if (it == connections.end() || it->admitted || it->budget.isClosing())
            return;
        it->budget.close();
        peer = it->peer;
        seconds = (identifyTimeoutMs + 999) / 1000;
    }
    strangerDropped(QStringLiteral("Not identified within %1 s").arg(seconds), peer);
    dropSlow(id);
}

void WebServer::setInboundLimit(int messages)
{
    QMutexLocker lock(&mutex);
    inboundLimit = qMax(0, messages);
}

bool WebServer::admit(qintptr id)
{
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.find(id);
        if (it == connections.end() || it->admitted)
            return true;
        // Its place among the strangers becomes a known client's, given back with the connection.
        if (!AdmissionPolicy::know(it->place))
            return false;
        it->admitted = true;
        it->budget.setOwnLimit(0);
    }
    // Before the owner is done with the message that admitted it: the next one is read with the new
    // bounds.
    QMetaObject::invokeMethod(
        this, [this, id]() { applyAdmission(id); }, Qt::QueuedConnection);
    return true;
}

void WebServer::applyAdmission(qintptr id)
{
    QPointer<QWebSocket> socket;
    QPointer<QTcpSocket> transport;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.constFind(id);
        if (it == connections.cend())
            return;
        socket = it->socket;
        transport = it->transport;
    }
    if (socket) {
        socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
        socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
    }
    if (transport) {
        AdmissionPolicy::admit(transport);
        transport->setReadBufferSize(readBufferBytes);
        // (The TLS socket passes the size on to the socket under it, which keeps its own.)
        if (QTcpSocket *plain = socketUnderTls(transport))
            plain->setReadBufferSize(tlsSliceBytes);
    }
}

void WebServer::messageHandled(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    if (it->inFlight > 0)
        --it->inFlight;
    if (it->inFlight < inboundLimit || inboundLimit == 0) {
        QMetaObject::invokeMethod(
            this, [this, id]() { resumeReading(id); }, Qt::QueuedConnection);
    }
}

void WebServer::resumeReading(qintptr id)
{
    QPointer<QTcpSocket> transport;
    {
        QMutexLocker lock(&mutex);
        const auto it = connections.constFind(id);
        if (it == connections.cend() || (inboundLimit > 0 && it->inFlight >= inboundLimit))
            return;
        transport = it->transport;
        ReadHold *hold = WebListener::holdOf(transport, tls);
        if (!hold || !hold->held)
            return;
        hold->held = false;
    }
    // What the socket read meanwhile is there to be taken; the WebSocket layer looks when told.
    emit transport->readyRead();
}

void WebServer::markClosing(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it == connections.end())
        return;
    it->budget.close();
    // A stranger being dropped has shown nothing worth its place.
    if (!it->admitted)
        AdmissionPolicy::refused(it->place);
}

void WebServer::setJudge(const Judge &refuses)
{
    QMutexLocker lock(&mutex);
    judge = refuses;
}

void WebServer::refused(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    if (it != connections.cend() && !it->admitted)
        AdmissionPolicy::refused(it->place);
}

bool WebServer::isOpen(qintptr id) const
{
    QMutexLocker lock(&mutex);
    const auto it = connections.constFind(id);
    return it != connections.cend() && !it->budget.isClosing();
}

qint64 WebServer::unsentBytes(qintptr id) const
{
    QMutexLocker lock(&mutex);
    return connections.value(id).budget.unsent();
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
            const auto it = connections.constFind(id);
            any = any || (it != connections.cend() && it->budget.accepts());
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
            const auto it = connections.find(id);
            return it == connections.end() || !it->budget.accepts() ? nullptr : &it->budget;
        },
        [this](qintptr id) { return connections.value(id).peer; },
        [this](qintptr id) {
            QMetaObject::invokeMethod(
                this, [this, id]() { dropSlow(id); }, Qt::QueuedConnection);
        });
}

void WebServer::writeText(const QList<qintptr> &ids, const QString &text, qint64 bytes)
{
    // The sockets are looked up, and their budgets settled, in one go: the lock is taken twice per text,
    // not per connection (a push goes to hundreds of them).
    struct Target
    {
        qintptr id;
        QWebSocket *socket;
        QTcpSocket *transport;
    };
    QList<Target> targets;
    targets.reserve(ids.size());
    {
        QMutexLocker lock(&mutex);
        for (const qintptr id : ids) {
            const auto it = connections.find(id);
            // A connection that closed meanwhile takes its reservations with it.
            if (it == connections.end())
                continue;
            it->budget.taken(bytes);
            if (!it->budget.isClosing() && it->socket && it->transport)
                targets.append({id, it->socket.data(), it->transport.data()});
        }
    }
    // The sockets live in this thread and are deleted only later in its event loop: the pointers hold
    // for this loop.
    for (const Target &target : std::as_const(targets)) {
        ReadHold *hold = WebListener::holdOf(target.transport, tls);
        if (hold)
            hold->countedWrite = true;
        target.socket->sendTextMessage(text);
        // A backlog that grows is handed to the system at once (with TLS: encrypted and handed on), as
        // far as it takes it, so that what stays in the socket is what its client has not read.
        if (unsentOf(target.transport) > flushBytes)
            target.socket->flush();
        if (hold)
            hold->countedWrite = false;
    }
    QMutexLocker lock(&mutex);
    for (const Target &target : std::as_const(targets)) {
        const auto it = connections.find(target.id);
        if (it != connections.end())
            it->budget.setBuffered(unsentOf(target.transport));
    }
}

void WebServer::updateBuffered(qintptr id)
{
    QMutexLocker lock(&mutex);
    const auto it = connections.find(id);
    if (it != connections.end())
        it->budget.setBuffered(unsentOf(it->transport));
}

void WebServer::checkBacklog(QTcpSocket *transport)
{
    ReadHold *hold = WebListener::holdOf(transport, tls);
    if (!hold || hold->stopped)
        return;
    if (tooManyKeyUpdates(transport)) {
        // Nothing more is read: the rest of the slice TLS had is all it still costs.
        hold->stopped = true;
        {
            QMutexLocker lock(&mutex);
            const auto it = connections.find(hold->id);
            if (it != connections.end())
                it->budget.close();
        }
        AdmissionPolicy::dropped(
            "WebServer",
            QStringLiteral("Too many TLS key updates (more than %1 a minute)").arg(maxKeyUpdatesPerMinute),
            peerOf(transport));
        const qintptr id = hold->id;
        const QPointer<QTcpSocket> guard(transport);
        QMetaObject::invokeMethod(
            this, [this, id, guard]() { cutOff(id, guard); }, Qt::QueuedConnection);
        return;
    }
    const qint64 waiting = unsentOf(transport);
    qint64 unsent = waiting;
    QHostAddress peer;
    {
        QMutexLocker lock(&mutex);
        const auto it = hold->id != 0 ? connections.find(hold->id) : connections.end();
        if (it != connections.end()) {
            it->budget.setBuffered(waiting);
            // A connection already past its bound was said and is being dropped.
            if (it->budget.isClosing() || it->budget.unsent() <= it->budget.limitUnder(sendLimit))
                return;
            it->budget.close();
            unsent = it->budget.unsent();
            peer = it->peer;
        } else if (waiting <= (hold->id == 0 ? qMin(strangerSendLimit, sendLimit) : sendLimit)) {
            // Not (or no longer) a connection of the table: its handshakes (a stranger's bound), or its
            // last grace after a close. What its socket holds is all it costs.
            return;
        }
    }
    // Past its bound, whatever made the backlog: nothing more is read (it would only be answered), and
    // the client goes.
    hold->stopped = true;
    SendBudget::logOverflow("WebServer", unsent, peer.isNull() ? peerOf(transport) : peer);
    const qintptr id = hold->id;
    const QPointer<QTcpSocket> guard(transport);
    QMetaObject::invokeMethod(
        this, [this, id, guard]() { cutOff(id, guard); }, Qt::QueuedConnection);
}

bool WebServer::tooManyKeyUpdates(QTcpSocket *transport)
{
    const ReadHold *hold = WebListener::holdOf(transport, tls);
    return hold && hold->keyUpdates && hold->keyUpdates->tooMany;
}

void WebServer::cutOff(qintptr id, const QPointer<QTcpSocket> &transport)
{
    if (id != 0 && socketOf(id))
        dropSlow(id);
    else if (transport)
        AdmissionPolicy::resetNow(transport);
}

void WebServer::dropSlow(qintptr id)
{
    // What the socket still holds for a client that does not read is thrown away at once (without the
    // disconnect signal: the connection is deleted here).
    QPointer<QTcpSocket> transport;
    {
        QMutexLocker lock(&mutex);
        transport = connections.value(id).transport;
    }
    if (transport)
        AdmissionPolicy::resetNow(transport);
    if (const QPointer<QWebSocket> socket = socketOf(id)) {
        socket->disconnect(this);
        socket->abort();
    }
    deleteSocket(id);
}
