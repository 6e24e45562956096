#include "AdmissionPolicy.h"
#include "LogCapture.h"
#include "SystemSockets.h"
#include "TestPeers.h"
#include "WebFloodClient.h"
#include "WebServer.h"
#include "WebTestClient.h"
#include "WebThread.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace {

// What the web worker reports, received in the test's thread (queued, as the core receives it).
class Recorder : public QObject
{
    Q_OBJECT
public:
    QList<qintptr> opened;
    QList<qintptr> closed;
    QList<std::pair<qintptr, QString>> texts;
    QList<std::pair<qintptr, QByteArray>> binaries;

    void watch(QObject *source)
    {
        if (auto *thread = qobject_cast<WebThread *>(source)) {
            connect(thread, &WebThread::newConnection, this, &Recorder::onOpened);
            connect(thread, &WebThread::delConnection, this, &Recorder::onClosed);
            connect(thread, &WebThread::frameReceivedText, this, &Recorder::onText);
            connect(thread, &WebThread::frameReceivedBinary, this, &Recorder::onBinary);
        } else if (auto *server = qobject_cast<WebServer *>(source)) {
            connect(server, &WebServer::newConnection, this, &Recorder::onOpened);
            connect(server, &WebServer::delConnection, this, &Recorder::onClosed);
            connect(server, &WebServer::frameReceivedText, this, &Recorder::onText);
            connect(server, &WebServer::frameReceivedBinary, this, &Recorder::onBinary);
        }
    }
    bool waitForOpened(int count)
    {
        return QTest::qWaitFor([&]() { return opened.size() >= count; }, 5000);
    }
    bool waitForClosed(int count)
    {
        return QTest::qWaitFor([&]() { return closed.size() >= count; }, 5000);
    }
    bool waitForTexts(int count)
    {
        return QTest::qWaitFor([&]() { return texts.size() >= count; }, 5000);
    }

public slots:
    void onOpened(qintptr id) { opened.append(id); }
    void onClosed(qintptr id) { closed.append(id); }
    void onText(qintptr id, const QString &text) { texts.append({id, text}); }
    void onBinary(qintptr id, const QByteArray &data) { binaries.append({id, data}); }
};

// The worker in a thread of its own, started as the client services start it.
class Worker
{
public:
    explicit Worker(quint16 port, bool tls = false, const QString &certificates = QString())
        : thread(new QThread), web(new WebThread)
    {
        web->setListenAddress(QHostAddress(QHostAddress::LocalHost), port);
        web->setTls(tls, certificates);
        web->moveToThread(thread);
        QObject::connect(thread, &QThread::started, web, &WebThread::process);
        QObject::connect(thread, &QThread::finished, web, &QObject::deleteLater);
        recorder.watch(web);
        thread->start();
        if (QTest::qWaitFor([this]() { return web->hasServer(); }, 5000))
            web->startServer();
    }
    ~Worker()
    {
        thread->quit();
        thread->wait();
        delete thread;
    }
    bool waitListening() const
    {
        return QTest::qWaitFor([this]() { return web->serverPort() != 0; }, 5000);
    }

    QThread *thread;
    QPointer<WebThread> web;
    Recorder recorder;
};

using Flood = WebFloodClient::Flood;

// The server's socket of a client's connection, as the system's TCP table shows it (its peer's port is
// the client's); a row of state 0 when there is none.
SystemSockets::Row serverSideOf(quint16 serverPort, quint16 clientPort)
{
    for (const SystemSockets::Row &row : SystemSockets::onPort(serverPort)) {
        if (row.localPort == serverPort && row.remotePort == clientPort)
            return row;
    }
    return {};
}

} // namespace

class WebTransportTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void connectionIdsAreNeverReused();
    void wholeMessagesReachTheCore();
    void connectionsSendWithoutDelay();
    void sendAndClose();
    void portZeroStaysOff();
    void listenFailureIsLoggedOnceAndRetried();
    void tlsConnection();
    void tlsWithoutCertificateOrKeyStaysOff_data();
    void tlsWithoutCertificateOrKeyStaysOff();
    void oversizeMessageClosesOnlyThatConnection();
    void garbageClosesOnlyThatConnection();
    void unsentBoundInBytes();
    void clientThatStopsReadingIsDropped_data();
    void clientThatStopsReadingIsDropped();
    void oneMessageAtATime();
    void loginMessageBound_data();
    void loginMessageBound();
    void tlsOnPlainPortClosedAtOnce();
    void tooLargeLineFromTheCloseItself_data();
    void tooLargeLineFromTheCloseItself();
    void answersToControlFramesCount_data();
    void answersToControlFramesCount();
    void closingClientThatDoesNotReadGoes();
    void systemQueueOfAClient_data();
    void systemQueueOfAClient();
    void closedStrangerGoes_data();
    void closedStrangerGoes();

private:
    QTemporaryDir certificates;
    bool haveCertificate = false;
};

void WebTransportTest::initTestCase()
{
    QVERIFY(certificates.isValid());
    haveCertificate = makeTestCertificate(certificates.path());
    QVERIFY2(haveCertificate, "openssl could not make the test certificate");
}

void WebTransportTest::connectionIdsAreNeverReused()
{
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    const quint16 port = worker.web->serverPort();

    WebTestClient first, second, third;
    QVERIFY(first.open(port));
    QVERIFY(second.open(port));
    QVERIFY(third.open(port));
    QVERIFY(worker.recorder.waitForOpened(3));
    const QList<qintptr> ids = worker.recorder.opened;
    QVERIFY(ids[0] > 0 && ids[0] < ids[1] && ids[1] < ids[2]);

    second.close();
    QVERIFY(worker.recorder.waitForClosed(1));
    QCOMPARE(worker.recorder.closed, QList<qintptr>{ids[1]});

    // A new connection never takes the number of a closed one.
    WebTestClient fourth;
    QVERIFY(fourth.open(port));
    QVERIFY(worker.recorder.waitForOpened(4));
    QVERIFY(!ids.contains(worker.recorder.opened[3]));
    QVERIFY(worker.recorder.opened[3] > ids[2]);
    QCOMPARE(worker.web->peerAddress(worker.recorder.opened[3]), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(worker.web->peerAddress(ids[1]).isNull());
}

// Pushes leave at once: an accepted connection's TCP socket holds no small segment back, with and
// without TLS.
void WebTransportTest::connectionsSendWithoutDelay()
{
    Worker plain(freeTcpPort());
    Worker secure(freeTcpPort(), true, certificates.path());
    QVERIFY(plain.waitListening());
    QVERIFY(secure.waitListening());
    const QSslConfiguration trust = trustingConfiguration(certificates.path());
    WebTestClient plainClient;
    WebTestClient secureClient;
    QVERIFY(plainClient.open(plain.web->serverPort()));
    QVERIFY(secureClient.open(secure.web->serverPort(), &trust));
    QVERIFY(plain.recorder.waitForOpened(1));
    QVERIFY(secure.recorder.waitForOpened(1));
    QCOMPARE(tcpNoDelay(plain.web->serverPort(), plainClient.socket().localPort()), 1);
    QCOMPARE(tcpNoDelay(secure.web->serverPort(), secureClient.socket().localPort()), 1);
}

void WebTransportTest::wholeMessagesReachTheCore()
{
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    WebTestClient client;
    QVERIFY(client.open(worker.web->serverPort()));
    QVERIFY(worker.recorder.waitForOpened(1));
    const qintptr id = worker.recorder.opened[0];

    // A request split into frames of 7 bytes arrives as one text, Cyrillic split mid-character too.
    const QString request =
        QStringLiteral("{\"funct\":\"sendDeviceText\",\"pku\":1,\"dev\":2,\"text\":\"Привет, мир\"}");
    client.sendFragmented(request, 7);
    client.send(QString()); // an empty message is dropped
    client.send(QStringLiteral("{}"));
    client.socket().sendBinaryMessage(QByteArray("\x01\x02", 2));
    QVERIFY(worker.recorder.waitForTexts(2));
    QTRY_COMPARE(worker.recorder.binaries.size(), 1);
    QCOMPARE(worker.recorder.texts[0], std::make_pair(id, request));
    QCOMPARE(worker.recorder.texts[1], std::make_pair(id, QStringLiteral("{}")));
    QCOMPARE(worker.recorder.binaries[0], std::make_pair(id, QByteArray("\x01\x02", 2)));
    QTest::qWait(100);
    QCOMPARE(worker.recorder.texts.size(), 2);
}

void WebTransportTest::sendAndClose()
{
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    WebTestClient client, other;
    QVERIFY(client.open(worker.web->serverPort()));
    QVERIFY(other.open(worker.web->serverPort()));
    QVERIFY(worker.recorder.waitForOpened(2));
    const qintptr id = worker.recorder.opened[0];

    worker.web->sendData(id, QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
    QCOMPARE(client.waitForText(), QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
    worker.web->sendData(id + 1000, QStringLiteral("nobody"));

    // Closing twice reports the connection once; the other connection stays.
    worker.web->deleteSocket(id);
    worker.web->deleteSocket(id);
    QVERIFY(client.waitForDisconnected());
    QVERIFY(worker.recorder.waitForClosed(1));
    QTest::qWait(100);
    QCOMPARE(worker.recorder.closed, QList<qintptr>{id});
    QVERIFY(other.isConnected());
    QVERIFY(other.silentFor(50));

    // Stopping the server closes the rest.
    worker.web->stopServer();
    QVERIFY(other.waitForDisconnected());
    QVERIFY(worker.recorder.waitForClosed(2));
    QTRY_COMPARE(worker.web->serverPort(), quint16(0));
}

// Texts count against their connection in bytes as they go on the wire, from the moment they are made:
// with the web thread held up, a second text of Cyrillic letters passes the bound that its letters alone
// would not, and the connection is dropped.
void WebTransportTest::unsentBoundInBytes()
{
    LogCapture log;
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    constexpr qint64 limit = 150 * 1024;
    worker.web->setSendLimit(limit);
    WebTestClient client;
    QVERIFY(client.open(worker.web->serverPort()));
    QVERIFY(worker.recorder.waitForOpened(1));
    const qintptr id = worker.recorder.opened[0];
    const QString text(60 * 1024, QChar(0x0416)); // "Ж": two bytes each

    QSemaphore entered;
    QSemaphore gate;
    QMetaObject::invokeMethod(
        worker.web,
        [&]() {
            entered.release();
            gate.acquire();
        },
        Qt::QueuedConnection);
    entered.acquire();
    QVERIFY(worker.web->queueText(id, text));
    QVERIFY(worker.web->unsentBytes(id) >= 2 * text.size());
    QVERIFY(!worker.web->queueText(id, text));
    QVERIFY(!worker.web->isOpen(id));
    QVERIFY(!worker.web->queueText(id, QStringLiteral("late")));
    gate.release();

    QVERIFY(worker.recorder.waitForClosed(1));
    QCOMPARE(worker.recorder.closed, QList<qintptr>{id});
    QCOMPARE(log.messages().filter(QStringLiteral("[WebServer] Client does not read, ")).size(), 1);
    QVERIFY(client.waitForDisconnected());
}

void WebTransportTest::clientThatStopsReadingIsDropped_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("ws://") << false;
    QTest::newRow("wss://") << true;
}

// A client that stops reading is dropped once what waits for it would pass the bound, over TLS as over
// plain TCP: with TLS, what is encrypted and not yet taken by the system counts too.
void WebTransportTest::clientThatStopsReadingIsDropped()
{
    QFETCH(bool, tls);
    LogCapture log;
    Worker worker(freeTcpPort(), tls, certificates.path());
    QVERIFY(worker.waitListening());
    constexpr qint64 limit = 512 * 1024;
    worker.web->setSendLimit(limit);
    const QSslConfiguration trust = trustingConfiguration(certificates.path());
    WebTestClient client;
    QVERIFY(client.open(worker.web->serverPort(), tls ? &trust : nullptr));
    QVERIFY(worker.recorder.waitForOpened(1));
    const qintptr id = worker.recorder.opened[0];
    // An identified client's bound (a stranger's is far smaller).
    worker.web->admit(id);
    client.stopReading();

    // Each text is counted and written in the web thread in one step, so only what waits in the socket
    // can reach the bound. The system's buffers take some megabytes first; a bound that fails would let
    // this run to the end.
    const QString text(64 * 1024, QLatin1Char('x'));
    qint64 sent = 0;
    qint64 mostUnsent = 0;
    while (worker.web->isOpen(id) && sent < 256 * 1024 * 1024) {
        worker.web->sendData(id, text);
        sent += text.size();
        mostUnsent = qMax(mostUnsent, worker.web->unsentBytes(id));
        QTest::qWait(1);
    }
    qInfo("%lld bytes sent; at most %lld unsent", static_cast<long long>(sent),
          static_cast<long long>(mostUnsent));
    QVERIFY(!worker.web->isOpen(id));
    QVERIFY(worker.recorder.waitForClosed(1));
    QCOMPARE(log.messages().filter(QStringLiteral("[WebServer] Client does not read, ")).size(), 1);
    // Encryption adds its framing to what waits: a little over the bound, never more.
    QVERIFY2(mostUnsent <= limit + limit / 100, qPrintable(QString::number(mostUnsent)));
}

// With an inbound limit of one, a connection is read no further while its message waits for the owner:
// the client's next messages come one by one, each once the one before is done.
void WebTransportTest::oneMessageAtATime()
{
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    worker.web->setInboundLimit(1);
    WebTestClient client, other;
    QVERIFY(client.open(worker.web->serverPort()));
    QVERIFY(other.open(worker.web->serverPort()));
    QVERIFY(worker.recorder.waitForOpened(2));
    const qintptr id = worker.recorder.opened[0];
    const qintptr otherId = worker.recorder.opened[1];

    for (const char *text : {"first", "second", "third"})
        client.send(QString::fromLatin1(text));
    QVERIFY(worker.recorder.waitForTexts(1));
    // Another connection is read meanwhile; this one is not.
    other.send(QStringLiteral("other"));
    QVERIFY(worker.recorder.waitForTexts(2));
    QTest::qWait(200);
    QCOMPARE(worker.recorder.texts, (QList<std::pair<qintptr, QString>>{{id, QStringLiteral("first")},
                                                                        {otherId, QStringLiteral("other")}}));
    worker.web->messageHandled(id);
    QVERIFY(worker.recorder.waitForTexts(3));
    QCOMPARE(worker.recorder.texts.last(), std::make_pair(id, QStringLiteral("second")));
    QTest::qWait(200);
    QCOMPARE(worker.recorder.texts.size(), 3);
    worker.web->messageHandled(id);
    QVERIFY(worker.recorder.waitForTexts(4));
    QCOMPARE(worker.recorder.texts.last(), std::make_pair(id, QStringLiteral("third")));
}

void WebTransportTest::loginMessageBound_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("frameSize");
    QTest::newRow("ws://, one frame") << false << 0;
    QTest::newRow("ws://, several frames") << false << 1000;
    QTest::newRow("wss://, one frame") << true << 0;
    QTest::newRow("wss://, several frames") << true << 1000;
}

// Until its owner admits a connection its messages may be no longer than a login message; a longer one
// closes it with a line that says so, whether it comes in one frame or in several, over TLS as without:
// several clients in a row, each sending its frames as a streaming client library does (each frame
// written on its own, the message ended by an empty last frame), each get their line. Once admitted, a
// message of that length is taken.
void WebTransportTest::loginMessageBound()
{
    QFETCH(bool, tls);
    QFETCH(int, frameSize);
    LogCapture log;
    Worker worker(freeTcpPort(), tls, certificates.path());
    QVERIFY(worker.waitListening());
    const QString atBound(int(WebServer::maxLoginMessageSize), QLatin1Char('a'));
    const QString pastBound = atBound + QLatin1Char('b');
    const QString tooLarge = QStringLiteral("[WebServer] Message too large before login, IP: 127.0.0.1");
    // The frames of a message, each to be written on its own.
    const auto frames = [frameSize](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        if (frameSize == 0)
            return QList<QByteArray>{WebFloodClient::frame(WebFloodClient::Text, bytes)};
        QList<QByteArray> list;
        for (qsizetype at = 0; at < bytes.size(); at += frameSize) {
            list << WebFloodClient::frame(at == 0 ? WebFloodClient::Text : WebFloodClient::Continuation,
                                          bytes.mid(at, frameSize), false);
        }
        list << WebFloodClient::frame(WebFloodClient::Continuation, QByteArray(), true);
        return list;
    };
    const auto send = [](WebFloodClient &client, const QList<QByteArray> &message) {
        for (const QByteArray &frame : message) {
            if (!client.send(frame))
                return false;
        }
        return true;
    };

    constexpr int clients = 8;
    for (int i = 0; i < clients; ++i) {
        WebFloodClient early;
        QVERIFY(early.open(worker.web->serverPort(), tls));
        QVERIFY(worker.recorder.waitForOpened(i + 1));
        QVERIFY(send(early, frames(atBound)));
        QVERIFY(worker.recorder.waitForTexts(i + 1));
        QCOMPARE(worker.recorder.texts.last(), std::make_pair(worker.recorder.opened[i], atBound));
        // (A stranger past its bound is reset: the frames behind the bound may find the connection gone.)
        send(early, frames(pastBound));
        QVERIFY(worker.recorder.waitForClosed(i + 1));
        QCOMPARE(worker.recorder.closed[i], worker.recorder.opened[i]);
        QTRY_COMPARE(log.messages().filter(tooLarge).size(), i + 1);
        QVERIFY(early.waitClosedByServer(WebServer::closeGraceMs * 10));
    }

    const QSslConfiguration trust = trustingConfiguration(certificates.path());
    WebTestClient admitted;
    QVERIFY(admitted.open(worker.web->serverPort(), tls ? &trust : nullptr));
    QVERIFY(worker.recorder.waitForOpened(clients + 1));
    worker.web->admit(worker.recorder.opened[clients]);
    admitted.send(QStringLiteral("after"));
    QVERIFY(worker.recorder.waitForTexts(clients + 1));
    admitted.sendFragmented(pastBound, frameSize == 0 ? pastBound.size() : quint64(frameSize));
    QVERIFY(worker.recorder.waitForTexts(clients + 2));
    QCOMPARE(worker.recorder.texts.last(), std::make_pair(worker.recorder.opened[clients], pastBound));
    // The largest message goes through whole (over TLS, read from the system a little at a time).
    const QString largest(int(WebServer::maxMessageSize), QLatin1Char('z'));
    admitted.send(largest);
    QVERIFY(worker.recorder.waitForTexts(clients + 3));
    QCOMPARE(worker.recorder.texts.last().second.size(), largest.size());
    QCOMPARE(log.messages().filter(tooLarge).size(), clients);
}

void WebTransportTest::tooLargeLineFromTheCloseItself_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("pingStart");
    QTest::addColumn<bool>("tooLarge");
    // A ping whose pong reads, taken alone, like the server's close frame with "too much data" (1009) or
    // "normal" (1000), before a normal close or a first message far past the login bound.
    const QByteArray tooMuchData = QByteArray::fromHex("887b03f1");
    const QByteArray normal = QByteArray::fromHex("887b03e8");
    QTest::newRow("ws://, forged by a ping, then a normal close") << false << tooMuchData << false;
    QTest::newRow("ws://, hidden by a ping, then a message too large") << false << normal << true;
    QTest::newRow("wss://, forged by a ping, then a normal close") << true << tooMuchData << false;
    QTest::newRow("wss://, hidden by a ping, then a message too large") << true << normal << true;
}

// The line of a message too large says why the server closed the connection, whatever came before: a
// ping whose payload looks like a close frame neither writes it for a client that sent nothing large nor
// keeps it from one that did.
void WebTransportTest::tooLargeLineFromTheCloseItself()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, pingStart);
    QFETCH(bool, tooLarge);
    LogCapture log;
    Worker worker(freeTcpPort(), tls, certificates.path());
    QVERIFY(worker.waitListening());
    WebFloodClient client;
    QVERIFY(client.open(worker.web->serverPort(), tls, 0));
    QVERIFY(worker.recorder.waitForOpened(1));
    const QByteArray payload = pingStart + QByteArray(125 - pingStart.size(), 'p');
    QVERIFY(client.send(WebFloodClient::frame(WebFloodClient::Ping, payload)));
    if (tooLarge)
        QVERIFY(client.send(WebFloodClient::frame(WebFloodClient::Text, QByteArray(6000, 'x'))));
    else
        QVERIFY(client.send(WebFloodClient::frame(WebFloodClient::Close, QByteArray::fromHex("03e8"))));
    QVERIFY(worker.recorder.waitForClosed(1));
    QVERIFY(client.waitClosedByServer(WebServer::closeGraceMs * 10));
    const QString line = QStringLiteral("[WebServer] Message too large before login, IP: 127.0.0.1");
    QCOMPARE(log.messages().filter(line).size(), tooLarge ? 1 : 0);
    QVERIFY(log.messages().filter(QStringLiteral("[WebServer] Message too large")).size() <= 1);
}

// A client that speaks TLS to the plain listener is closed as soon as its handshake arrives, with a line
// that says why, not when the WebSocket handshake would time out; the listener serves on.
void WebTransportTest::tlsOnPlainPortClosedAtOnce()
{
    LogCapture log;
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    QSslSocket tls;
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QElapsedTimer closing;
    closing.start();
    tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), worker.web->serverPort());
    QVERIFY(QTest::qWaitFor([&]() { return tls.state() == QAbstractSocket::UnconnectedState; },
                            AdmissionPolicy::handshakeDeadlineMs / 2));
    qInfo("closed after %lld ms", static_cast<long long>(closing.elapsed()));
    QVERIFY(!tls.isEncrypted());
    QTRY_COMPARE(
        log.messages().filter(QStringLiteral("[WebServer] TLS handshake on a port without TLS")).size(), 1);
    QVERIFY(worker.recorder.opened.isEmpty());

    WebTestClient client;
    QVERIFY(client.open(worker.web->serverPort()));
    client.send(QStringLiteral("{}"));
    QVERIFY(worker.recorder.waitForTexts(1));
}

void WebTransportTest::portZeroStaysOff()
{
    WebServer server(false, QString());
    server.setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    server.startServer();
    QCOMPARE(server.serverPort(), quint16(0));
}

void WebTransportTest::listenFailureIsLoggedOnceAndRetried()
{
    // A port of this process's own: once the occupant closes, no other test's connection or port-0
    // listener can take it before the server's next attempt.
    auto occupant = std::make_unique<QTcpServer>();
    QVERIFY(occupant->listen(QHostAddress::LocalHost, freeTcpPort()));
    const quint16 port = occupant->serverPort();

    WebServer server(false, QString());
    server.setListenAddress(QHostAddress(QHostAddress::LocalHost), port);
    // The line names the listener, its port and its setting.
    QTest::ignoreMessage(
        QtCriticalMsg, QRegularExpression(QStringLiteral("^\\[WebSocket\\] Не удается создать сервер сетевых "
                                                         "подключений веб-клиентов на порту %1 "
                                                         "\\(Options/webPort\\): .+\\.$")
                                              .arg(port)));
    server.startServer();
    QCOMPARE(server.serverPort(), quint16(0));
    // Two more failed attempts with the same error text log nothing more (an extra line would fail
    // the test as an unexpected message).
    QTest::qWait(2 * WebServer::listenRetryMs + 300);
    occupant.reset();
    QTRY_COMPARE_WITH_TIMEOUT(server.serverPort(), port, 3 * WebServer::listenRetryMs);
}

void WebTransportTest::tlsConnection()
{
    Worker worker(freeTcpPort(), true, certificates.path());
    QVERIFY(worker.waitListening());
    const QSslConfiguration trust = trustingConfiguration(certificates.path());
    WebTestClient client;
    QVERIFY(client.open(worker.web->serverPort(), &trust));
    QVERIFY(client.socket().sslConfiguration().sessionProtocol() >= QSsl::TlsV1_3);
    client.send(QStringLiteral("{\"funct\":\"armId\"}"));
    QVERIFY(worker.recorder.waitForTexts(1));
    worker.web->sendData(worker.recorder.texts[0].first, QStringLiteral("{\"ret\":true}"));
    QCOMPARE(client.waitForText(), QStringLiteral("{\"ret\":true}"));

    // A plain WebSocket client gets nothing through the secure listener, nor does one that speaks
    // TLS 1.2 at most.
    WebTestClient plain;
    QVERIFY(!plain.open(worker.web->serverPort(), nullptr, 2000));
    QSslConfiguration older = trust;
    older.setProtocol(QSsl::TlsV1_2);
    WebTestClient tls12;
    QVERIFY(!tls12.open(worker.web->serverPort(), &older, 2000));
    QCOMPARE(worker.recorder.opened.size(), 1);
}

void WebTransportTest::tlsWithoutCertificateOrKeyStaysOff_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("message");
    QTest::newRow("certificate")
        << QStringLiteral("server-crt.pem")
        << QStringLiteral("^\\[WebServer\\] Не удается прочитать сертификат .*server-crt\\.pem: "
                          "веб-сервер не запущен\\.$");
    QTest::newRow("key") << QStringLiteral("server-key.pem")
                         << QStringLiteral(
                                "^\\[WebServer\\] Не удается прочитать закрытый ключ .*server-key\\.pem: "
                                "веб-сервер не запущен\\.$");
}

void WebTransportTest::tlsWithoutCertificateOrKeyStaysOff()
{
    QFETCH(QString, missing);
    QFETCH(QString, message);
    QTemporaryDir folder;
    for (const QString &name : {QStringLiteral("server-crt.pem"), QStringLiteral("server-key.pem")}) {
        if (name == missing) // present but not a PEM file
            QVERIFY(QFile(folder.filePath(name)).open(QIODevice::WriteOnly));
        else
            QVERIFY(QFile::copy(certificates.filePath(name), folder.filePath(name)));
    }
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(message));
    WebServer server(true, folder.path());
    QVERIFY(!server.isUsable());
    const quint16 port = freeTcpPort();
    server.setListenAddress(QHostAddress(QHostAddress::LocalHost), port);
    server.startServer();
    QCOMPARE(server.serverPort(), quint16(0));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(500));
}

void WebTransportTest::oversizeMessageClosesOnlyThatConnection()
{
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    WebTestClient big, small;
    QVERIFY(big.open(worker.web->serverPort()));
    QVERIFY(small.open(worker.web->serverPort()));
    QVERIFY(worker.recorder.waitForOpened(2));

    big.send(QString(int(WebServer::maxMessageSize) + 10, QLatin1Char('x')));
    QVERIFY(big.waitForDisconnected());
    QVERIFY(worker.recorder.waitForClosed(1));
    QCOMPARE(worker.recorder.closed[0], worker.recorder.opened[0]);
    small.send(QStringLiteral("{}"));
    QVERIFY(worker.recorder.waitForTexts(1));
    QCOMPARE(worker.recorder.texts[0].first, worker.recorder.opened[1]);
}

void WebTransportTest::garbageClosesOnlyThatConnection()
{
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, worker.web->serverPort());
    QVERIFY(raw.waitForConnected(5000));
    raw.write("NOT A WEBSOCKET HANDSHAKE\r\n\r\n\x00\xff\xfe", 32);
    QVERIFY(QTest::qWaitFor([&]() { return raw.state() == QAbstractSocket::UnconnectedState; }, 15000));
    QVERIFY(worker.recorder.opened.isEmpty());

    WebTestClient client;
    QVERIFY(client.open(worker.web->serverPort()));
    client.send(QStringLiteral("{}"));
    QVERIFY(worker.recorder.waitForTexts(1));
}

void WebTransportTest::answersToControlFramesCount_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<Flood>("flood");
    QTest::newRow("ws://, pings before admission") << false << false << Flood::Pings;
    QTest::newRow("ws://, pings once admitted") << false << true << Flood::Pings;
    QTest::newRow("wss://, pings before admission") << true << false << Flood::Pings;
    QTest::newRow("wss://, pings once admitted") << true << true << Flood::Pings;
    QTest::newRow("wss://, key updates before admission") << true << false << Flood::KeyUpdates;
    QTest::newRow("wss://, key updates once admitted") << true << true << Flood::KeyUpdates;
    QTest::newRow("wss://, key updates with pings, reading") << true << true << Flood::KeyUpdatesWithPings;
    QTest::newRow("wss://, key updates asking nothing, before admission")
        << true << false << Flood::KeyUpdatesAskingNothing;
    QTest::newRow("wss://, key updates asking nothing, once admitted")
        << true << true << Flood::KeyUpdatesAskingNothing;
}

// A client makes the server write without asking for a single text: the WebSocket layer answers every
// ping with a pong, TLS every request for a key update with one of its own. A client that sends pings as
// fast as it can and reads nothing is dropped once the pongs waiting for it pass its bound (before
// admission a stranger's, far below the send limit), with the one line of a client that does not read,
// admitted or not; what waited for it never passed the bound by more than an answer. One that sends key
// updates so is dropped for sending more than a real client would, with a line of its own, before the
// answers reach its bound: whether it asks for the server's or not, and whatever it sends and reads
// between them (pings, whose pongs leave with the key updates' answers). Another connection is served
// all the while.
void WebTransportTest::answersToControlFramesCount()
{
    QFETCH(bool, tls);
    QFETCH(bool, admitted);
    QFETCH(Flood, flood);
    std::optional<LogCapture> log(std::in_place);
    Worker worker(freeTcpPort(), tls, certificates.path());
    QVERIFY(worker.waitListening());
    constexpr qint64 limit = 256 * 1024;
    worker.web->setSendLimit(limit);
    worker.web->setInboundLimit(1);
    const QSslConfiguration trust = trustingConfiguration(certificates.path());
    WebTestClient other;
    QVERIFY(other.open(worker.web->serverPort(), tls ? &trust : nullptr));
    QVERIFY(worker.recorder.waitForOpened(1));

    WebFloodClient flooder;
    QVERIFY(flooder.open(worker.web->serverPort(), tls));
    QVERIFY(worker.recorder.waitForOpened(2));
    const qintptr id = worker.recorder.opened[1];
    if (admitted)
        worker.web->admit(id);

    std::atomic<qint64> sent{0};
    std::atomic<bool> closed{false};
    std::thread flooding([&]() { closed = flooder.floodUntilClosed(flood, 120000, &sent); });
    const WebFloodClient::Joiner joiner{flooder, flooding};

    qint64 mostUnsent = 0;
    int served = 0;
    const QDeadlineTimer deadline(120000);
    // A bound that fails lets the answers pile up: the flood is not waited out then.
    while (worker.recorder.closed.isEmpty() && !deadline.hasExpired() && mostUnsent < 4 * limit) {
        mostUnsent = qMax(mostUnsent, worker.web->unsentBytes(id));
        other.send(QStringLiteral("beside"));
        QVERIFY(worker.recorder.waitForTexts(served + 1));
        worker.web->messageHandled(worker.recorder.opened[0]);
        ++served;
    }
    QVERIFY2(!worker.recorder.closed.isEmpty(), "the flooding client was not dropped");
    QCOMPARE(worker.recorder.closed, QList<qintptr>{id});
    flooding.join();
    QVERIFY(closed);
    const QString doesNotRead = QStringLiteral("[WebServer] Client does not read, ");
    const QString tooManyKeyUpdates = QStringLiteral("[WebServer] Too many TLS key updates (more than %1 a minute), ")
                                          .arg(WebServer::maxKeyUpdatesPerMinute);
    const QStringList lines = log->messages().filter(flood == Flood::Pings ? doesNotRead : tooManyKeyUpdates);
    const QStringList otherLines = log->messages().filter(flood == Flood::Pings ? tooManyKeyUpdates : doesNotRead);
    log.reset(); // the figures below are printed
    qInfo("%lld %s sent; %d messages of another client served meanwhile; at most %lld bytes unsent; %s",
          static_cast<long long>(sent.load()), flood == Flood::Pings ? "bytes of pings" : "key updates",
          served, static_cast<long long>(mostUnsent), qPrintable(lines.value(0)));
    QCOMPARE(lines.size(), 1);
    QVERIFY(otherLines.isEmpty());
    QVERIFY(lines.first().endsWith(QLatin1String("IP: 127.0.0.1")));
    // Pongs: dropped at the bound, one pong (with TLS, and its record) past it at most. Key updates: the
    // client goes for sending too many long before any answers reach the bound (they are counted as TLS
    // reads them, after each slice).
    constexpr qint64 oneAnswer = 1024;
    const qint64 bound = admitted ? limit : WebServer::strangerSendLimit;
    if (flood == Flood::Pings) {
        const qint64 unsent = unsentBytesInLine(lines.value(0));
        QVERIFY2(unsent > bound && unsent <= bound + oneAnswer, qPrintable(QString::number(unsent)));
    }
    QVERIFY2(mostUnsent <= bound + oneAnswer, qPrintable(QString::number(mostUnsent)));

    other.send(QStringLiteral("after"));
    QVERIFY(worker.recorder.waitForTexts(served + 1));
    QCOMPARE(worker.recorder.texts.last(),
             std::make_pair(worker.recorder.opened[0], QStringLiteral("after")));
}

// A client that sends a close and reads nothing, while answers it did not read fill the system's buffers
// and wait in the server, is answered once and goes within the grace of a closed connection: a close does
// not keep it open for as long as it does not read. Its pings after the close are not read.
void WebTransportTest::closingClientThatDoesNotReadGoes()
{
    LogCapture log;
    Worker worker(freeTcpPort());
    QVERIFY(worker.waitListening());
    // Every pong is taken, however many wait.
    worker.web->setSendLimit(std::numeric_limits<qint64>::max() / 2);
    WebFloodClient client;
    QVERIFY(client.open(worker.web->serverPort(), false));
    QVERIFY(worker.recorder.waitForOpened(1));
    const qintptr id = worker.recorder.opened[0];
    worker.web->admit(id);

    // More pongs than the system's buffers of both ends take: the rest waits in the server.
    const QByteArray pings = WebFloodClient::frame(WebFloodClient::Ping, QByteArray(125, 'p')).repeated(1024);
    for (int i = 0; i < 96; ++i)
        QVERIFY(client.send(pings, 30000));
    QVERIFY(QTest::qWaitFor([&]() { return worker.web->unsentBytes(id) > 0; }, 30000));
    const QByteArray close = WebFloodClient::frame(WebFloodClient::Close, QByteArray::fromHex("03e8"));
    QVERIFY(client.send(close + pings + close, 30000));

    QVERIFY(worker.recorder.waitForClosed(1));
    QCOMPARE(worker.recorder.closed, QList<qintptr>{id});
    // Cut off after the grace, unread answers and all.
    QVERIFY(client.waitResetByServer(WebServer::closeGraceMs * 10));
    QVERIFY(log.messages().filter(QStringLiteral("[WebServer] Client does not read, ")).isEmpty());
}

void WebTransportTest::systemQueueOfAClient_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("ws://, stranger") << false << false;
    QTest::newRow("wss://, stranger") << true << false;
    QTest::newRow("ws://, admitted") << false << true;
    QTest::newRow("wss://, admitted") << true << true;
}

// A client that sends pings and reads no pong: what the system queues for it is bounded as well as what
// the server holds. A stranger's queue in the system stays within a few tens of kilobytes until it is
// dropped (the system's own tuning would let it grow to a megabyte); once the connection is admitted the
// system may queue more for it, so answers flow at the pace of a distant client.
void WebTransportTest::systemQueueOfAClient()
{
    QFETCH(bool, tls);
    QFETCH(bool, admitted);
    Worker worker(freeTcpPort(), tls, certificates.path());
    QVERIFY(worker.waitListening());
    // An admitted client that does not read is let grow its backlog in the server for this test.
    worker.web->setSendLimit(64 * 1024 * 1024);
    const quint16 port = worker.web->serverPort();
    WebFloodClient flooder;
    QVERIFY(flooder.open(port, tls));
    QVERIFY(worker.recorder.waitForOpened(1));
    const qintptr id = worker.recorder.opened[0];
    if (admitted)
        worker.web->admit(id);

    // Pings in small bunches, so that the system's queue has time to fill before the server's own does.
    const QByteArray pings = WebFloodClient::frame(WebFloodClient::Ping, QByteArray(125, 'p')).repeated(32);
    std::atomic<bool> closed{false};
    std::atomic<bool> stop{false};
    std::thread flooding([&]() {
        while (!stop && !closed) {
            if (!flooder.send(pings, 1000) && !stop)
                closed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const WebFloodClient::Joiner joiner{flooder, flooding};
    const quint16 clientPort = flooder.localPort();
    constexpr qint64 strangerBound = 2 * AdmissionPolicy::strangerSystemSendBytes;
    qint64 mostQueued = 0;
    const QDeadlineTimer deadline(30000);
    while (!closed && !deadline.hasExpired() && mostQueued <= 2 * strangerBound) {
        mostQueued = qMax(mostQueued, serverSideOf(port, clientPort).sendQueue);
        QTest::qWait(2);
    }
    stop = true;
    qInfo("at most %lld bytes queued by the system for the client; %s", static_cast<long long>(mostQueued),
          closed ? "dropped" : "not dropped");
    if (admitted) {
        QVERIFY2(mostQueued > 2 * strangerBound, qPrintable(QString::number(mostQueued)));
    } else {
        QVERIFY2(closed, "the stranger was not dropped");
        QVERIFY2(mostQueued > 0 && mostQueued <= strangerBound, qPrintable(QString::number(mostQueued)));
    }
}

void WebTransportTest::closedStrangerGoes_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("reads");
    QTest::newRow("ws://, reads nothing") << false << false;
    QTest::newRow("wss://, reads nothing") << true << false;
    QTest::newRow("ws://, reads") << false << true;
    QTest::newRow("wss://, reads") << true << true;
}

// A stranger pings, reads no pong and falls silent until its time to be admitted is up. The server drops
// it with its line; the pongs it never read were still queued for it in the system. It is not left to the
// system half closed with them: it is reset, its client sees the end, and the system holds nothing of it.
// One that reads sees the end as well, and nothing of it is held either.
void WebTransportTest::closedStrangerGoes()
{
    QFETCH(bool, tls);
    QFETCH(bool, reads);
    std::optional<LogCapture> log(std::in_place);
    Worker worker(freeTcpPort(), tls, certificates.path());
    QVERIFY(worker.waitListening());
    constexpr int identifyMs = 1000;
    worker.web->setIdentifyTimeout(identifyMs);
    const quint16 port = worker.web->serverPort();
    WebFloodClient stranger;
    QVERIFY(stranger.open(port, tls));
    QVERIFY(worker.recorder.waitForOpened(1));
    // More pongs than the client's small receive window takes, fewer than a stranger may leave unread.
    const QByteArray pings = WebFloodClient::frame(WebFloodClient::Ping, QByteArray(125, 'p')).repeated(160);
    QVERIFY(stranger.send(pings));
    const quint16 clientPort = stranger.localPort();
    if (!reads) {
        QVERIFY(QTest::qWaitFor([&]() { return serverSideOf(port, clientPort).sendQueue > 0; }, 5000));
    }

    const QString timedOut = QStringLiteral("[WebServer] Not identified within 1 s, reset, IP: 127.0.0.1");
    QVERIFY(worker.recorder.waitForClosed(1));
    QElapsedTimer sinceClose;
    sinceClose.start();
    QVERIFY(log->messages().contains(timedOut));
    // The client sees the end: a reset, or (reading) the close and the end of the stream.
    const bool ended = reads ? stranger.waitClosedByServer(WebServer::closeGraceMs + 5000)
                             : stranger.waitResetByServer(WebServer::closeGraceMs + 5000);
    const qint64 endedAfterMs = sinceClose.elapsed();
    QVERIFY2(ended, "the client did not see its connection end");
    // Nothing of the connection is left in the system.
    QVERIFY(QTest::qWaitFor([&]() { return SystemSockets::heldOnPort(port).isEmpty(); }, 5000));
    log.reset();
    qInfo("the client saw the end %lld ms after the close", static_cast<long long>(endedAfterMs));
    QVERIFY2(endedAfterMs <= WebServer::closeGraceMs + 2000, qPrintable(QString::number(endedAfterMs)));
}

QTEST_MAIN(WebTransportTest)
#include "tst_webtransport.moc"
