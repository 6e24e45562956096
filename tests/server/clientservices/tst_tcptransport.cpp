#include "AdmissionPolicy.h"
#include "LogCapture.h"
#include "SystemSockets.h"
#include "TcpFrame.h"
#include "TcpThread.h"
#include "TestPeers.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>

#include <memory>

namespace {

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(value, bytes.data());
    return bytes;
}

// A frame with the given marker around the body, whatever the body holds.
QByteArray rawFrame(quint8 marker, const QByteArray &body)
{
    return QByteArray(1, char(marker)) + littleEndian32(quint32(body.size())) + body;
}

// Reads the stream with the bytes arriving in chunks of the given size; one word per outcome, up to
// the first error.
QStringList readInChunks(const QByteArray &stream, int chunk, bool *pending = nullptr)
{
    QBuffer device;
    device.open(QIODevice::ReadOnly);
    TcpFrame frame;
    QStringList outcomes;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
        device.buffer().append(stream.mid(at, chunk));
        for (;;) {
            QByteArray payload;
            const TcpFrame::Result result = frame.read(device, payload);
            if (result == TcpFrame::Result::Incomplete)
                break;
            switch (result) {
            case TcpFrame::Result::Message:
                outcomes << QStringLiteral("message ") + QString::fromLatin1(payload);
                continue;
            case TcpFrame::Result::KeepAlive:
                outcomes << QStringLiteral("keep-alive");
                continue;
            case TcpFrame::Result::BadMarker:
                outcomes << QStringLiteral("bad marker");
                break;
            case TcpFrame::Result::TooLarge:
                outcomes << QStringLiteral("too large");
                break;
            default:
                outcomes << QStringLiteral("bad data");
                break;
            }
            if (pending)
                *pending = frame.headerPending();
            return outcomes;
        }
    }
    if (pending)
        *pending = frame.headerPending();
    return outcomes;
}

// Records what a TcpThread reports, in the test's thread.
struct Recorder : QObject
{
    QList<qintptr> accepted;
    QList<qintptr> closed;
    QList<QPair<qintptr, QByteArray>> payloads;

    explicit Recorder(TcpThread *tcp)
    {
        connect(tcp, &TcpThread::newConnection, this, [this](qintptr id) { accepted << id; });
        connect(tcp, &TcpThread::delConnection, this, [this](qintptr id) { closed << id; });
        connect(tcp, &TcpThread::readyRead, this,
                [this](qintptr id, const QByteArray &payload) { payloads << qMakePair(id, payload); });
    }
    QList<QByteArray> payloadsOf(qintptr id) const
    {
        QList<QByteArray> out;
        for (const auto &entry : payloads) {
            if (entry.first == id)
                out << entry.second;
        }
        return out;
    }
};

// A TcpThread in a thread of its own, listening on a free loopback port.
struct Transport
{
    QThread thread;
    TcpThread *tcp = new TcpThread;
    std::unique_ptr<Recorder> recorder = std::make_unique<Recorder>(tcp);

    Transport(int keepAliveMs, int watchdogMs, quint16 port = 0)
    {
        tcp->setListenAddress(QHostAddress(QHostAddress::LocalHost), port);
        tcp->setTimerIntervals(keepAliveMs, watchdogMs);
        tcp->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, tcp, &TcpThread::process);
        QObject::connect(&thread, &QThread::finished, tcp, &QObject::deleteLater);
        thread.start();
        QTest::qWaitFor([this]() { return tcp->hasServer(); }, 5000) ? void() : void();
        tcp->startServer();
    }
    ~Transport()
    {
        thread.quit();
        thread.wait();
    }
    bool listening() const
    {
        return QTest::qWaitFor([this]() { return tcp->serverPort() != 0; }, 5000);
    }
    quint16 port() const { return tcp->serverPort(); }

    // Connects a client and returns the identifier the server gave it (0 on failure).
    qintptr connectClient(QTcpSocket &client)
    {
        const qsizetype before = recorder->accepted.size();
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), port());
        if (!QTest::qWaitFor([&]() { return recorder->accepted.size() > before; }, 5000))
            return 0;
        return recorder->accepted.last();
    }
};

// The keep-alives in a received stream; with afterFirstMessage, only those behind its first message.
int countKeepAlives(const QByteArray &received, bool afterFirstMessage = false)
{
    int count = 0;
    bool counting = !afterFirstMessage;
    for (qsizetype at = 0; at + 5 <= received.size();
         at += 5 + qFromLittleEndian<quint32>(received.constData() + at + 1)) {
        const bool keepAlive = qFromLittleEndian<quint32>(received.constData() + at + 1) == 0;
        if (keepAlive && counting)
            ++count;
        counting = counting || !keepAlive;
    }
    return count;
}

} // namespace

class TestTcpTransport : public QObject
{
    Q_OBJECT
private slots:
    void frameReading_data();
    void frameReading();
    void encodeRoundTrip();
    void framesInOrderAndSplit();
    void acceptedConnectionsSendWithoutDelay();
    void badStreamClosesOnlyThatConnection_data();
    void badStreamClosesOnlyThatConnection();
    void identifiersNeverReused();
    void deleteTwiceAnnouncesOnce();
    void keepAliveWhenIdle();
    void watchdogDropsSilentClient();
    void listenRetriesAndLogsOnce();
    void slowReaderDroppedOthersServed();
    void unsentCountedFromTheMomentMade();
    void readingPausedWhileOwnerBusy();
    void loginFrameLimitUntilAdmitted();
    void strangerHasADeadlineAndLittleRoom();
};

void TestTcpTransport::frameReading_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<bool>("pending");

    const QByteArray ab = TcpFrame::encode("ab", false);
    const QByteArray cde = TcpFrame::encode("cde", true);
    QTest::newRow("keep-alive F0") << QByteArray("\xF0\0\0\0\0", 5) << QStringList{"keep-alive"} << false;
    QTest::newRow("keep-alive F1") << QByteArray("\xF1\0\0\0\0", 5) << QStringList{"keep-alive"} << false;
    QTest::newRow("two frames, one compressed")
        << ab + cde << QStringList{"message ab", "message cde"} << false;
    QTest::newRow("header awaiting its payload") << ab.left(6) << QStringList{} << true;
    QTest::newRow("marker F2 stops the stream")
        << rawFrame(0xF2, "xy") + ab << QStringList{"bad marker"} << false;
    QTest::newRow("marker 0x00") << QByteArray(5, '\0') + ab << QStringList{"bad marker"} << false;
    QTest::newRow("length above the bound, nothing buffered")
        << QByteArray("\xF0", 1) + littleEndian32(TcpFrame::maxFrameSize + 1) << QStringList{"too large"}
        << false;
    QTest::newRow("length 0xFFFFFFFF")
        << QByteArray("\xF1", 1) + littleEndian32(0xFFFFFFFFu) << QStringList{"too large"} << false;
    QTest::newRow("inflated size above the bound")
        << rawFrame(0xF1, bigEndian32(TcpFrame::maxPayloadSize + 1) + qCompress("x").mid(4))
        << QStringList{"too large"} << false;
    QTest::newRow("inflates to nothing")
        << rawFrame(0xF1, qCompress(QByteArray())) << QStringList{"bad data"} << false;
    QTest::newRow("inflates past its declared size")
        << rawFrame(0xF1, bigEndian32(10) + qCompress(QByteArray(100000, 'z')).mid(4))
        << QStringList{"bad data"} << false;
    QTest::newRow("not a zlib stream")
        << rawFrame(0xF1, bigEndian32(10) + "garbage!") << QStringList{"bad data"} << false;
    QTest::newRow("compressed body shorter than its size field")
        << rawFrame(0xF1, "ab") << QStringList{"bad data"} << false;
}

void TestTcpTransport::frameReading()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, outcomes);
    QFETCH(bool, pending);
    LogCapture log; // qUncompress warns about damaged streams
    // The outcome never depends on how the bytes are cut into reads.
    for (int chunk = 1; chunk <= stream.size(); ++chunk) {
        bool stillPending = false;
        QCOMPARE(readInChunks(stream, chunk, &stillPending), outcomes);
        QCOMPARE(stillPending, pending);
    }
}

void TestTcpTransport::encodeRoundTrip()
{
    const QByteArray large = QByteArray(200000, 'z') + QByteArray("end");
    const QByteArray plain = TcpFrame::encode(large, false);
    QCOMPARE(quint8(plain.at(0)), quint8(0xF0));
    QCOMPARE(qFromLittleEndian<quint32>(plain.constData() + 1), quint32(large.size()));
    const QByteArray packed = TcpFrame::encode(large, true);
    QCOMPARE(quint8(packed.at(0)), quint8(0xF1));
    QVERIFY(packed.size() < plain.size() / 10);
    QCOMPARE(packed.mid(5), qCompress(large, -1));
    QCOMPARE(readInChunks(plain + packed, 4096),
             (QStringList{QStringLiteral("message ") + QString::fromLatin1(large),
                          QStringLiteral("message ") + QString::fromLatin1(large)}));
}

// Pushes and answers leave at once: an accepted connection's socket holds no small segment back.
void TestTcpTransport::acceptedConnectionsSendWithoutDelay()
{
    Transport transport(60000, 60000);
    QVERIFY(transport.listening());
    QTcpSocket client;
    QVERIFY(transport.connectClient(client) != 0);
    QCOMPARE(tcpNoDelay(transport.port(), client.localPort()), 1);
}

void TestTcpTransport::framesInOrderAndSplit()
{
    Transport transport(60000, 60000);
    QVERIFY(transport.listening());
    QTcpSocket client;
    const qintptr id = transport.connectClient(client);
    QVERIFY(id != 0);

    // Two frames in one write: two payloads, in order.
    client.write(TcpFrame::encode("first", false) + TcpFrame::encode("second", true));
    QTRY_COMPARE(transport.recorder->payloadsOf(id), (QList<QByteArray>{"first", "second"}));

    // One frame cut after three header bytes and again inside its payload.
    const QByteArray frame = TcpFrame::encode("split payload", false);
    client.write(frame.left(3));
    client.flush();
    QTest::qWait(50);
    client.write(frame.mid(3, 6));
    client.flush();
    QTest::qWait(50);
    QCOMPARE(transport.recorder->payloadsOf(id).size(), 2);
    client.write(frame.mid(9));
    QTRY_COMPARE(transport.recorder->payloadsOf(id).size(), 3);
    QCOMPARE(transport.recorder->payloadsOf(id).last(), QByteArray("split payload"));

    // A keep-alive is never handed on.
    client.write(TcpFrame::keepAlive());
    client.write(TcpFrame::encode("after", false));
    QTRY_COMPARE(transport.recorder->payloadsOf(id).size(), 4);
    QCOMPARE(transport.recorder->payloadsOf(id).last(), QByteArray("after"));
}

void TestTcpTransport::badStreamClosesOnlyThatConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");

    QTest::newRow("bad marker") << rawFrame(0xF2, "xyz")
                                << QStringLiteral("[TcpServer] Bad magic bytes, reset, IP: 127.0.0.1");
    QTest::newRow("oversize frame") << QByteArray("\xF0", 1) + littleEndian32(TcpFrame::maxFrameSize + 1)
                                    << QStringLiteral("[TcpServer] Frame too large, reset, IP: 127.0.0.1");
    QTest::newRow("oversize inflated payload")
        << rawFrame(0xF1, bigEndian32(0x7FFFFFFF) + qCompress("x").mid(4))
        << QStringLiteral("[TcpServer] Frame too large, reset, IP: 127.0.0.1");
    QTest::newRow("inflates to nothing") << rawFrame(0xF1, qCompress(QByteArray()))
                                         << QStringLiteral("[TcpServer] Bad data, reset, IP: 127.0.0.1");
}

void TestTcpTransport::badStreamClosesOnlyThatConnection()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    LogCapture log;
    Transport transport(60000, 60000);
    QVERIFY(transport.listening());
    QTcpSocket bad;
    QTcpSocket good;
    const qintptr badId = transport.connectClient(bad);
    const qintptr goodId = transport.connectClient(good);
    QVERIFY(badId != 0 && goodId != 0);

    // A good frame right behind the bad one in the same write is not delivered.
    bad.write(bytes + TcpFrame::encode("behind", false));
    QVERIFY(log.waitFor(message));
    QTRY_COMPARE(bad.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(transport.recorder->closed, QList<qintptr>{badId});
    QVERIFY(transport.recorder->payloadsOf(badId).isEmpty());
    QCOMPARE(log.count(message), 1);

    good.write(TcpFrame::encode("still served", true));
    QTRY_COMPARE(transport.recorder->payloadsOf(goodId), QList<QByteArray>{"still served"});
    transport.tcp->sendData(goodId, "reply", false);
    QTRY_COMPARE(good.bytesAvailable(), qint64(TcpFrame::encode("reply", false).size()));
    QCOMPARE(good.state(), QAbstractSocket::ConnectedState);
}

void TestTcpTransport::identifiersNeverReused()
{
    Transport transport(60000, 60000);
    QVERIFY(transport.listening());
    QList<qintptr> ids;
    QList<qintptr> descriptors;
    for (int round = 0; round < 3; ++round) {
        QTcpSocket client;
        const qintptr id = transport.connectClient(client);
        QVERIFY(id != 0);
        ids << id;
        descriptors << transport.tcp->socketDescriptor(id);
        client.abort();
        QTRY_VERIFY(transport.recorder->closed.contains(id));
        QCOMPARE(transport.tcp->socketDescriptor(id), qintptr(-1));
        QVERIFY(!transport.tcp->isValidSocket(id));
        QVERIFY(transport.tcp->peerAddress(id).isNull());
    }
    // The system hands the freed descriptor to the next socket; the identifier is new every time.
    QCOMPARE(descriptors.at(1), descriptors.at(0));
    QCOMPARE(QSet<qintptr>(ids.cbegin(), ids.cend()).size(), 3);
}

void TestTcpTransport::deleteTwiceAnnouncesOnce()
{
    Transport transport(60000, 60000);
    QVERIFY(transport.listening());
    QTcpSocket client;
    const qintptr id = transport.connectClient(client);
    QVERIFY(id != 0);
    QCOMPARE(transport.tcp->peerAddress(id), QHostAddress(QHostAddress::LocalHost));
    transport.tcp->deleteSocket(id);
    transport.tcp->deleteSocket(id);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(100);
    QCOMPARE(transport.recorder->closed, QList<qintptr>{id});
}

void TestTcpTransport::keepAliveWhenIdle()
{
    Transport transport(100, 60000);
    QVERIFY(transport.listening());
    QTcpSocket idle;
    QTcpSocket busy;
    const qintptr idleId = transport.connectClient(idle);
    const qintptr busyId = transport.connectClient(busy);
    QVERIFY(idleId != 0 && busyId != 0);

    // The busy connection is written to far more often than the keep-alive period, by a timer in the
    // server's own thread: a loaded machine that holds that thread back holds back its keep-alive ticks
    // as well, so no two ticks pass without a write between them (a timer in this thread could stall
    // for a whole period while the server's thread goes on ticking).
    QTimer *feeder = nullptr;
    QMetaObject::invokeMethod(
        transport.tcp,
        [&]() {
            feeder = new QTimer;
            feeder->setTimerType(Qt::PreciseTimer);
            QObject::connect(feeder, &QTimer::timeout, feeder,
                             [&]() { transport.tcp->queueData(busyId, "data", false); });
            feeder->start(1);
        },
        Qt::BlockingQueuedConnection);
    QByteArray idleBytes;
    QByteArray busyBytes;
    QObject::connect(&idle, &QTcpSocket::readyRead, [&]() { idleBytes += idle.readAll(); });
    QObject::connect(&busy, &QTcpSocket::readyRead, [&]() { busyBytes += busy.readAll(); });
    // Four ticks after the busy connection's first message arrived, however long a loaded machine
    // takes for them.
    QTRY_VERIFY_WITH_TIMEOUT(busyBytes.size() > countKeepAlives(busyBytes) * 5, 10000);
    const int ticksBefore = countKeepAlives(idleBytes);
    QTRY_VERIFY_WITH_TIMEOUT(countKeepAlives(idleBytes) >= ticksBefore + 4, 10000);
    QMetaObject::invokeMethod(
        transport.tcp, [&]() { delete feeder; }, Qt::BlockingQueuedConnection);

    QCOMPARE(idleBytes.size(), countKeepAlives(idleBytes) * 5);
    QVERIFY(idleBytes.startsWith(QByteArray("\xF0\0\0\0\0", 5)));
    QVERIFY(!busyBytes.isEmpty());
    // A tick between the busy connection's acceptance and its first write rightly sends it a keep-alive
    // (a loaded machine may put several there); from its first write on it gets none.
    QCOMPARE(countKeepAlives(busyBytes, true), 0);
}

void TestTcpTransport::watchdogDropsSilentClient()
{
    LogCapture log;
    Transport transport(100, 300);
    QVERIFY(transport.listening());
    QTcpSocket silent;
    const qintptr silentId = transport.connectClient(silent);
    QVERIFY(silentId != 0);
    // The live client answers every keep-alive, as a client does, from the server's own thread: a
    // loaded machine that holds that thread back holds back the watchdog with it, where a stall of this
    // thread alone could let a whole watchdog period pass without an answer.
    QTcpSocket *alive = nullptr;
    const qsizetype acceptedBefore = transport.recorder->accepted.size();
    QMetaObject::invokeMethod(
        transport.tcp,
        [&]() {
            alive = new QTcpSocket;
            QObject::connect(alive, &QTcpSocket::readyRead, alive, [&]() {
                alive->readAll();
                alive->write(TcpFrame::keepAlive());
            });
            alive->connectToHost(QHostAddress(QHostAddress::LocalHost), transport.port());
        },
        Qt::BlockingQueuedConnection);
    const auto dropAlive = qScopeGuard([&]() {
        QMetaObject::invokeMethod(
            transport.tcp, [&]() { delete alive; }, Qt::BlockingQueuedConnection);
    });
    QVERIFY(QTest::qWaitFor([&]() { return transport.recorder->accepted.size() > acceptedBefore; }, 5000));
    const qintptr aliveId = transport.recorder->accepted.last();
    const auto aliveState = [&]() {
        QAbstractSocket::SocketState state = QAbstractSocket::UnconnectedState;
        QMetaObject::invokeMethod(
            transport.tcp, [&]() { state = alive->state(); }, Qt::BlockingQueuedConnection);
        return state;
    };

    // Dropped no later than one keep-alive period and one watchdog period after acceptance.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 2000);
    QCOMPARE(transport.recorder->closed, QList<qintptr>{silentId});
    QCOMPARE(log.count(QStringLiteral("[TcpServer] Bad keep alive, reset, IP: 127.0.0.1")), 1);
    QTest::qWait(700);
    QCOMPARE(aliveState(), QAbstractSocket::ConnectedState);
    QVERIFY(transport.tcp->isValidSocket(aliveId));
}

void TestTcpTransport::listenRetriesAndLogsOnce()
{
    // A port of this process's own: once the occupant closes, no other test's connection or port-0
    // listener can take it before the transport's next attempt.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress(QHostAddress::LocalHost), freeTcpPort()));
    const quint16 port = occupant.serverPort();
    LogCapture log;
    Transport transport(60000, 60000, port);
    // Several retries, one message while the error text stays the same.
    QTest::qWait(2500);
    const QStringList failures =
        log.messages().filter(QStringLiteral("[TcpServer] Не удается создать сервер"));
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures.first().endsWith(QLatin1Char('.')));
    QVERIFY2(failures.first().contains(QStringLiteral(" на порту %1: ").arg(port)),
             qPrintable(failures.first()));
    QCOMPARE(transport.port(), quint16(0));

    occupant.close();
    QTRY_COMPARE_WITH_TIMEOUT(transport.port(), port, 3000);
    QTcpSocket client;
    QVERIFY(transport.connectClient(client) != 0);
}

// A client that stops reading is dropped once its unsent data passes the bound; the others keep
// receiving every message sent to all of them.
void TestTcpTransport::slowReaderDroppedOthersServed()
{
    LogCapture log;
    Transport transport(60000, 60000);
    constexpr qint64 limit = 512 * 1024;
    transport.tcp->setSendLimit(limit);
    QVERIFY(transport.listening());
    QTcpSocket slow;
    QTcpSocket good;
    const qintptr slowId = transport.connectClient(slow);
    const qintptr goodId = transport.connectClient(good);
    QVERIFY(slowId != 0 && goodId != 0);
    // The slow client takes one byte into its buffer and then nothing more.
    slow.setReadBufferSize(1);

    const QByteArray payload(64 * 1024, 'p');
    const qint64 frameSize = TcpFrame::encode(payload, false).size();
    QByteArray received;
    int rounds = 0;
    // The system's socket buffers take a few megabytes before anything stays in the server.
    for (; rounds < 1000 && !transport.recorder->closed.contains(slowId); ++rounds) {
        emit transport.tcp->signalSendDataTo({slowId, goodId}, payload, false);
        QVERIFY(QTest::qWaitFor(
            [&]() {
                received += good.readAll();
                return received.size() >= (rounds + 1) * frameSize;
            },
            5000));
    }
    QVERIFY(transport.recorder->closed.contains(slowId));
    const QStringList lines = log.messages();
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().startsWith(QStringLiteral("[TcpServer] Client does not read, ")));
    QVERIFY(lines.first().endsWith(QStringLiteral(" bytes unsent, reset, IP: 127.0.0.1")));
    QCOMPARE(transport.recorder->closed, QList<qintptr>{slowId});

    // The other client got every message whole and stays served.
    emit transport.tcp->signalSendDataTo({slowId, goodId}, "after", false);
    QVERIFY(QTest::qWaitFor(
        [&]() {
            received += good.readAll();
            return received.size() >= rounds * frameSize + TcpFrame::encode("after", false).size();
        },
        5000));
    QStringList expected(rounds, QStringLiteral("message ") + QString::fromLatin1(payload));
    expected << QStringLiteral("message after");
    QCOMPARE(readInChunks(received, int(received.size())), expected);
}

// Messages made in another thread count against the connection at once, before the server's thread
// has written anything: a client that does not read is dropped at its bound however fast messages are
// made for it, and once it is closing nothing more is taken for it.
void TestTcpTransport::unsentCountedFromTheMomentMade()
{
    LogCapture log;
    Transport transport(60000, 60000);
    constexpr qint64 limit = 256 * 1024;
    transport.tcp->setSendLimit(limit);
    QVERIFY(transport.listening());
    QTcpSocket slow;
    const qintptr id = transport.connectClient(slow);
    QVERIFY(id != 0);
    slow.setReadBufferSize(1);

    const QByteArray payload(64 * 1024, 'p');
    int taken = 0;
    for (int i = 0; i < 10000; ++i)
        taken += transport.tcp->queueData(id, payload, false) ? 1 : 0;
    // Whatever the server's thread wrote meanwhile went to the system's socket buffers, which take a few
    // megabytes at most; everything else stayed within the bound.
    QVERIFY2(taken * payload.size() < 16 * 1024 * 1024, qPrintable(QString::number(taken)));
    QTRY_VERIFY(transport.recorder->closed.contains(id));
    QVERIFY(!transport.tcp->isValidSocket(id));
    QVERIFY(!transport.tcp->queueData(id, payload, false));
    QCOMPARE(transport.tcp->unsentBytes(id), qint64(0));
    QCOMPARE(log.messages().filter(QStringLiteral("[TcpServer] Client does not read, ")).size(), 1);
}

// With an inbound limit, the server hands on no more than that many messages of a connection until the
// owner reports them handled; the rest waits, in order.
void TestTcpTransport::readingPausedWhileOwnerBusy()
{
    Transport transport(60000, 60000);
    transport.tcp->setInboundLimit(2);
    QVERIFY(transport.listening());
    QTcpSocket client;
    const qintptr id = transport.connectClient(client);
    QVERIFY(id != 0);
    for (int i = 0; i < 5; ++i)
        client.write(TcpFrame::encode(QByteArray::number(i), false));
    client.flush();
    QTRY_COMPARE(transport.recorder->payloadsOf(id).size(), 2);
    // Nothing more comes while the owner has not answered.
    QTest::qWait(100);
    QCOMPARE(transport.recorder->payloadsOf(id).size(), 2);
    transport.tcp->messageHandled(id);
    QTRY_COMPARE(transport.recorder->payloadsOf(id).size(), 3);
    transport.tcp->messageHandled(id);
    transport.tcp->messageHandled(id);
    QTRY_COMPARE(transport.recorder->payloadsOf(id).size(), 5);
    QCOMPARE(transport.recorder->payloadsOf(id), (QList<QByteArray>{"0", "1", "2", "3", "4"}));
}

// Until its owner admits it, a connection's frames are bounded by the login limit, on the wire and
// inflated; after admission the full bound holds.
void TestTcpTransport::loginFrameLimitUntilAdmitted()
{
    LogCapture log;
    Transport transport(60000, 60000);
    transport.tcp->setLoginFrameLimit(TcpFrame::maxLoginFrameSize);
    QVERIFY(transport.listening());
    const QByteArray large(TcpFrame::maxLoginFrameSize + 1, 'l');

    QTcpSocket early;
    const qintptr earlyId = transport.connectClient(early);
    QVERIFY(earlyId != 0);
    early.write(TcpFrame::encode(QByteArray(TcpFrame::maxLoginFrameSize, 's'), false));
    early.write(TcpFrame::encode(large, true));
    QTRY_VERIFY(transport.recorder->closed.contains(earlyId));
    QCOMPARE(transport.recorder->payloadsOf(earlyId).size(), 1);
    QCOMPARE(log.count(QStringLiteral("[TcpServer] Frame too large before login, reset, IP: 127.0.0.1")), 1);

    QTcpSocket admitted;
    const qintptr admittedId = transport.connectClient(admitted);
    QVERIFY(admittedId != 0);
    transport.tcp->admit(admittedId);
    admitted.write(TcpFrame::encode(large, false));
    admitted.write(TcpFrame::encode(large, true));
    QTRY_COMPARE(transport.recorder->payloadsOf(admittedId), (QList<QByteArray>{large, large}));
    QVERIFY(!transport.recorder->closed.contains(admittedId));
}

// Until the owner admits it, a connection is a stranger: the system may queue little for it and its end is
// a reset, and one not admitted by the identification deadline is reset with a line, however faithfully it
// answers the keep-alives. An admitted one may have more queued for it, is closed as usual and stays.
void TestTcpTransport::strangerHasADeadlineAndLittleRoom()
{
    LogCapture log;
    Transport transport(100, 60000);
    transport.tcp->setIdentifyDeadline(1000);
    QVERIFY(transport.listening());
    QTcpSocket stranger;
    QTcpSocket admitted;
    for (QTcpSocket *client : {&stranger, &admitted}) {
        QObject::connect(client, &QTcpSocket::readyRead, client, [client]() {
            client->readAll();
            client->write(TcpFrame::keepAlive());
        });
    }
    const qintptr strangerId = transport.connectClient(stranger);
    const qintptr admittedId = transport.connectClient(admitted);
    QVERIFY(strangerId != 0 && admittedId != 0);
    transport.tcp->admit(admittedId);
    // What the system may queue for each (it doubles what it is told), and how each would end.
    const auto sendBuffer = [&](qintptr id) {
        int bytes = 0;
        socklen_t size = sizeof bytes;
        ::getsockopt(int(transport.tcp->socketDescriptor(id)), SOL_SOCKET, SO_SNDBUF, &bytes, &size);
        return bytes;
    };
    const auto resetOnClose = [&](qintptr id) {
        return AdmissionPolicy::isResetOnClose(int(transport.tcp->socketDescriptor(id)));
    };
    QCOMPARE(sendBuffer(strangerId), 2 * AdmissionPolicy::strangerSystemSendBytes);
    QVERIFY(resetOnClose(strangerId));
    QTRY_COMPARE(sendBuffer(admittedId), 2 * AdmissionPolicy::admittedSystemSendBytes);
    QVERIFY(!resetOnClose(admittedId));

    const quint16 strangerPort = stranger.localPort();
    QTRY_COMPARE_WITH_TIMEOUT(transport.recorder->closed, QList<qintptr>{strangerId}, 5000);
    QCOMPARE(log.count(QStringLiteral("[TcpServer] Not identified within 1 s, reset, IP: 127.0.0.1")), 1);
    QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(1500);
    QVERIFY(transport.tcp->isValidSocket(admittedId));
    QCOMPARE(admitted.state(), QAbstractSocket::ConnectedState);
    // Nothing of the stranger is left to the system.
    for (const SystemSockets::Row &row : SystemSockets::heldOnPort(transport.port()))
        QVERIFY2(row.remotePort != strangerPort, qPrintable(QString::number(row.state)));
}

QTEST_GUILESS_MAIN(TestTcpTransport)
#include "tst_tcptransport.moc"
