/*
 * Connects a QWebSocket to a server on the loopback address and gathers its text messages in one
 * queue, filled by the signal connected in the constructor. The waiting calls spin the event loop
 * until that queue or the socket's state changes. request, requestJson and answerMs send first and
 * then take from the front of the queue, so a message left from before can be taken as the reply.
 * The two free functions belong in order: the certificates must be in the folder before a
 * configuration can trust them.
 */
#include "WebTestClient.h"

#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSslCertificate>
#include <QTest>

WebTestClient::WebTestClient(QObject *parent) : QObject(parent)
{
    // An application-wide proxy would otherwise apply to the loopback connection too.
    ws.setProxy(QNetworkProxy::NoProxy);
    connect(&ws, &QWebSocket::textMessageReceived, this, [this](const QString &text) { texts.append(text); });
}

WebTestClient::~WebTestClient()
{
    // The socket tells its WebSocket again how it stands, so that the WebSocket does not write its close
    // to a connection the server has cut.
    if (stopped) {
        stopped->blockSignals(false);
        ws.abort();
    }
}

bool WebTestClient::open(quint16 port, const QSslConfiguration *tls, int timeoutMs)
{
    startOpening(port, tls);
    // A refused connection does not end the wait early: only ConnectedState does, so a failure
    // takes the whole timeoutMs.
    return QTest::qWaitFor([this]() { return ws.state() == QAbstractSocket::ConnectedState; }, timeoutMs);
}

void WebTestClient::startOpening(quint16 port, const QSslConfiguration *tls)
{
    QUrl url;
    url.setScheme(tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    if (tls)
        ws.setSslConfiguration(*tls);
    ws.open(url);
}

void WebTestClient::close()
{
    ws.close();
}

bool WebTestClient::isConnected() const
{
    return ws.state() == QAbstractSocket::ConnectedState;
}

bool WebTestClient::waitForDisconnected(int timeoutMs)
{
    // True at once when the client was never opened, since an unused socket is already
    // unconnected.
    return QTest::qWaitFor([this]() { return ws.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void WebTestClient::send(const QString &text)
{
    ws.sendTextMessage(text);
}

void WebTestClient::sendFragmented(const QString &text, quint64 frameSize)
{
    // The size counts for the whole socket, so it is put back for later sends. Ten bytes with a
    // frameSize of 4 go out as frames of 4, 4 and 2 bytes.
    const quint64 previous = ws.outgoingFrameSize();
    ws.setOutgoingFrameSize(frameSize);
    ws.sendTextMessage(text);
    ws.setOutgoingFrameSize(previous);
}

QString WebTestClient::waitForText(int timeoutMs)
{
    if (!QTest::qWaitFor([this]() { return !texts.isEmpty(); }, timeoutMs))
        return QString();
    return texts.takeFirst();
}

QString WebTestClient::request(const QString &text, int timeoutMs)
{
    send(text);
    return waitForText(timeoutMs);
}

qint64 WebTestClient::answerMs(const QString &request, const QString &function, int timeoutMs)
{
    QElapsedTimer answered;
    answered.start();
    send(request);
    // Compared as raw text: "funct" must be the first key, with no space before its value. The
    // closing quote keeps a longer function name with the same beginning from matching.
    const QString answer = QStringLiteral("{\"funct\":\"%1\"").arg(function);
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Only the time left is passed on, so pushed messages do not stretch the limit: 3000 ms
        // into 10000, the wait gets 7000. Messages passed over are dropped from the queue, and the
        // null string of a time-out matches nothing.
        const QString text = waitForText(int(deadline.remainingTime()));
        if (text.startsWith(answer))
            return answered.elapsed();
    }
    return -1;
}

QJsonObject WebTestClient::requestJson(const QString &text, int timeoutMs)
{
    return json(request(text, timeoutMs));
}

bool WebTestClient::silentFor(int ms)
{
    QTest::qWait(ms);
    // Messages queued before the call count too, so take them first.
    return texts.isEmpty();
}

void WebTestClient::stopReading()
{
    // QSslSocket is a QTcpSocket, so this finds the socket of a wss connection as well. Before
    // opening there may be none, and then nothing changes.
    stopped = ws.findChild<QTcpSocket *>();
    if (!stopped)
        return;
    stopped->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stopped->setReadBufferSize(4096);
    // Without its signals the socket reads up to its buffer and stops, and the WebSocket above it never
    // learns that there is something to read.
    stopped->blockSignals(true);
}

QJsonObject WebTestClient::json(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A valid JSON array parses without error, but object() is empty for it.
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

bool makeTestCertificate(const QString &folder)
{
    // The web server reads an RSA key, under the names it looks for.
    QString error;
    if (!makeTestCertificates(folder, &error, TestKeyType::Rsa)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    const QDir dir(folder);
    // QFile::copy does not overwrite, so a second call for the same folder returns false.
    return QFile::copy(dir.filePath(QStringLiteral("server.pem")),
                       dir.filePath(QStringLiteral("server-crt.pem"))) &&
           QFile::copy(dir.filePath(QStringLiteral("server.key")),
                       dir.filePath(QStringLiteral("server-key.pem")));
}

QSslConfiguration trustingConfiguration(const QString &folder)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities instead of adding to them. A missing ca.pem gives an empty
    // list, and then the handshake fails, not this function.
    config.setCaCertificates(QSslCertificate::fromPath(folder + QStringLiteral("/ca.pem")));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return config;
}
