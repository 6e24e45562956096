// Clients that try to wear the server down, against the built ServerTorv with its memory watched: one
// that asks for large answers again and again and never reads them, frames that inflate far beyond
// what they declare, frames too large for a connection that has not logged in, strangers that never
// finish their login on the operator clients' and the console bridge's ports. Another client is served
// all the while, and the server ends promptly on SIGTERM. Also: a web port of 0 opens no port.

#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "FloodClient.h"
#include "ProcessStats.h"
#include "ServerProcess.h"
#include "SystemSockets.h"
#include "TcpFrame.h"
#include "TcpServer.h"
#include "TestClient.h"
#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <zlib.h>

namespace {

constexpr quint8 console = 1;
// What the server may grow by beyond a connection's send limit: the message that passes the limit,
// the replies being made, the allocator's slack.
constexpr qint64 memoryMarginKiB = 24 * 1024;

// A request for the console's whole description (its configuration record), as one plain frame.
QByteArray descriptionRequest()
{
    ClientMessage request(ConsoleRequest::DescriptionPart);
    request << qint8(console) << quint8(ConsoleRequest::RecordPart);
    return TcpFrame::encode(request.bytes(), false);
}

// A compressed frame as qCompress would make it, whose body declares `declared` bytes but inflates to
// `zeros` zero bytes; made in steps, so the test never holds what it inflates to.
QByteArray inflatingFrame(qint64 zeros, quint32 declared)
{
    z_stream zs{};
    deflateInit(&zs, Z_BEST_COMPRESSION);
    const QByteArray chunk(1024 * 1024, '\0');
    QByteArray body(4, '\0');
    qToBigEndian<quint32>(declared, body.data());
    char out[65536];
    for (qint64 left = zeros; left > 0 || zs.avail_in > 0;) {
        if (zs.avail_in == 0) {
            const qint64 n = qMin<qint64>(left, chunk.size());
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
            zs.avail_in = uInt(n);
            left -= n;
        }
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(out);
            zs.avail_out = sizeof out;
            deflate(&zs, flush);
            body.append(out, qsizetype(sizeof out - zs.avail_out));
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&zs);
    QByteArray frame(TcpFrame::headerSize, '\0');
    frame[0] = char(TcpFrame::markerCompressed);
    qToLittleEndian<quint32>(quint32(body.size()), frame.data() + 1);
    return frame + body;
}

} // namespace

class TestHostileClients : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void slowReaderDroppedOthersServed();
    void inflationRefusedBeforeMemoryGrows_data();
    void inflationRefusedBeforeMemoryGrows();
    void largeFrameBeforeLoginCloses();
    void webPortZeroOpensNoPort();
    void listenersNamedWhenTheirPortsAreTaken();
    void immediateClosesLogTheirAddress();
    void strangersAreResetInTime();

private:
    // ServerTorv on a folder of its own with a console of 2000 named zones; without web, web port 0.
    bool startServer(bool web = true);

    std::unique_ptr<ServerProcess> server;
};

void TestHostileClients::initTestCase()
{
    bindata::registerFileVersions();
}

void TestHostileClients::cleanup()
{
    server.reset();
}

bool TestHostileClients::startServer(bool web)
{
    server = std::make_unique<ServerProcess>();
    return server->prepare({DataFixtures::namedZonesConsole(console, 16, 125)}, web) && server->start();
}

// A logged-in client asks for the description of a console of 2000 named zones again and again and
// never reads: it is dropped once its answers pass the send limit, the server's memory grows by no more
// than that limit and a margin, a second client logs in and lists its consoles within a second all the
// while, and SIGTERM ends the server promptly even while another such client is at work.
void TestHostileClients::slowReaderDroppedOthersServed()
{
    QVERIFY(startServer());
    const qint64 idleKiB = server->residentKiB();
    QVERIFY(idleKiB > 0);

    FloodClient hostile;
    QVERIFY(hostile.connectTo(server->serverPort));
    QVERIFY(hostile.login(QString(), ServerProcess::secret()));
    std::atomic<bool> dropped{false};
    std::atomic<int> sent{0};
    std::thread flood([&]() { dropped = hostile.floodUntilClosed(descriptionRequest(), 30000, &sent); });
    const FloodClient::Joiner floodEnds{hostile, flood};

    // A second client is served throughout, until a second after the first was dropped.
    qint64 peakKiB = idleKiB;
    qint64 slowestMs = 0;
    QElapsedTimer afterDrop;
    const QDeadlineTimer deadline(30000);
    while (!(afterDrop.isValid() && afterDrop.elapsed() >= 1000) && !deadline.hasExpired()) {
        const qint64 ms = server->listConsolesMs();
        QVERIFY2(ms >= 0, "the second client was not served");
        slowestMs = qMax(slowestMs, ms);
        peakKiB = qMax(peakKiB, server->residentKiB());
        if (dropped && !afterDrop.isValid())
            afterDrop.start();
        QTest::qWait(20);
        peakKiB = qMax(peakKiB, server->residentKiB());
    }
    flood.join();
    QVERIFY2(dropped, "the client that does not read was not dropped");
    qInfo("%d requests sent; server memory %lld KiB idle, %lld KiB at most; slowest login and list %lld ms",
          int(sent), static_cast<long long>(idleKiB), static_cast<long long>(peakKiB),
          static_cast<long long>(slowestMs));
    QVERIFY(server->logText(QStringLiteral("Critical.log"))
                .contains(QStringLiteral("[TcpServer] Client does not read, ")));
    QVERIFY2(slowestMs < 1000, qPrintable(QString::number(slowestMs)));
    QVERIFY2(peakKiB - idleKiB < TcpServer::defaultSendLimit / 1024 + memoryMarginKiB,
             qPrintable(QStringLiteral("%1 KiB more").arg(peakKiB - idleKiB)));

    // Once more, and the server is stopped in the middle of it.
    FloodClient second;
    QVERIFY(second.connectTo(server->serverPort));
    QVERIFY(second.login(QString(), ServerProcess::secret()));
    std::atomic<int> sentAgain{0};
    std::thread again([&]() { second.floodUntilClosed(descriptionRequest(), 20000, &sentAgain); });
    const FloodClient::Joiner againEnds{second, again};
    QTRY_VERIFY_WITH_TIMEOUT(sentAgain > 20, 10000);
    QElapsedTimer stopping;
    stopping.start();
    const bool stopped = server->stop(5000);
    const qint64 stopMs = stopping.elapsed();
    again.join();
    QVERIFY2(stopped, "the server did not end on SIGTERM");
    qInfo("SIGTERM answered in %lld ms", static_cast<long long>(stopMs));
}

void TestHostileClients::inflationRefusedBeforeMemoryGrows_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<qint64>("inflated");
    QTest::addColumn<quint32>("declared");
    // About 1 MB on the wire.
    QTest::newRow("logged in: declares 1 KiB, inflates to 1 GiB")
        << true << qint64(1) * 1024 * 1024 * 1024 << quint32(1024);
    // Under the 4 KiB that a connection may send before its login.
    QTest::newRow("before login: declares 100 bytes, inflates to 3 MiB")
        << false << qint64(3) * 1024 * 1024 << quint32(100);
}

// A compressed frame is inflated only as far as it declares: one that runs longer is refused at that
// point, and the server's memory does not grow by what it would have inflated to.
void TestHostileClients::inflationRefusedBeforeMemoryGrows()
{
    QFETCH(bool, loggedIn);
    QFETCH(qint64, inflated);
    QFETCH(quint32, declared);
    const QByteArray frame = inflatingFrame(inflated, declared);
    QVERIFY(frame.size() < (loggedIn ? 2 * 1024 * 1024 : qsizetype(TcpFrame::maxLoginFrameSize)));

    QVERIFY(startServer());
    const qint64 idleKiB = server->residentKiB();
    FloodClient client;
    QVERIFY(client.connectTo(server->serverPort));
    if (loggedIn)
        QVERIFY(client.login(QString(), ServerProcess::secret()));
    QVERIFY(client.send(frame));
    QVERIFY(client.waitClosedByServer(10000));
    const qint64 grownKiB = server->residentKiB() - idleKiB;
    qInfo("%lld bytes on the wire; the server grew by %lld KiB", static_cast<long long>(frame.size()),
          static_cast<long long>(grownKiB));
    QTRY_VERIFY(server->logText(QStringLiteral("Critical.log"))
                    .contains(QStringLiteral("[TcpServer] Bad data, reset, IP: 127.0.0.1")));
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QString::number(grownKiB)));
    QVERIFY(server->listConsolesMs() >= 0);
    QVERIFY(server->stop(10000));
}

// A connection that has not logged in and announces a frame larger than a login message is closed at
// once, without waiting for (or keeping) the frame's bytes.
void TestHostileClients::largeFrameBeforeLoginCloses()
{
    QVERIFY(startServer());
    const qint64 idleKiB = server->residentKiB();
    QByteArray header(TcpFrame::headerSize, '\0');
    header[0] = char(TcpFrame::markerPlain);
    qToLittleEndian<quint32>(TcpFrame::maxFrameSize, header.data() + 1);
    FloodClient client;
    QVERIFY(client.connectTo(server->serverPort));
    QVERIFY(client.send(header + QByteArray(1024, 'x')));
    QVERIFY(client.waitClosedByServer(5000));
    QTRY_VERIFY(
        server->logText(QStringLiteral("Critical.log"))
            .contains(QStringLiteral("[TcpServer] Frame too large before login, reset, IP: 127.0.0.1")));
    QVERIFY(server->residentKiB() - idleKiB < 4 * 1024);
    QVERIFY(server->listConsolesMs() >= 0);
    QVERIFY(server->stop(10000));
}

// "Options/webPort" 0 keeps the web server off: the server listens on its client and bridge ports only.
void TestHostileClients::webPortZeroOpensNoPort()
{
    QVERIFY(startServer(false));
    QCOMPARE(server->webPort, quint16(0));
    const QList<quint16> ports{qMin(server->serverPort, server->bridgePort),
                               qMax(server->serverPort, server->bridgePort)};
    QTRY_COMPARE(ProcessStats::listeningTcpPorts(server->pid()), ports);
    // The web listener is started together with the client listener, which has served a client by now;
    // a moment more for the web thread to have run its start.
    QTest::qWait(300);
    QCOMPARE(ProcessStats::listeningTcpPorts(server->pid()), ports);
    QVERIFY(!server->logText(QStringLiteral("Critical.log")).contains(QStringLiteral("Options/webPort")));
    QVERIFY(server->stop(10000));
}

// Ports taken by another program: each listener says which it is, on which port and by which setting,
// and takes its port once it is free.
void TestHostileClients::listenersNamedWhenTheirPortsAreTaken()
{
    server = std::make_unique<ServerProcess>();
    QVERIFY(server->prepare({DataFixtures::namedZonesConsole(console, 1, 1)}));
    struct Taken
    {
        quint16 port;
        QString line;
    };
    const QString head =
        QStringLiteral("Не удается создать сервер сетевых подключений %1 на порту %2 (%3): ");
    const QList<Taken> listeners{
        {server->serverPort, QStringLiteral("[TcpServer] ") + head.arg(QStringLiteral("клиентов операторов"))
                                                                  .arg(server->serverPort)
                                                                  .arg(QStringLiteral("Options/serverPort"))},
        {server->webPort, QStringLiteral("[WebSocket] ") + head.arg(QStringLiteral("веб-клиентов"))
                                                               .arg(server->webPort)
                                                               .arg(QStringLiteral("Options/webPort"))},
        {server->bridgePort,
         QStringLiteral("[TcpServer] ") + head.arg(QStringLiteral("моста пультов"))
                                              .arg(server->bridgePort)
                                              .arg(QStringLiteral("Options/serverPortPKU"))}};
    std::vector<std::unique_ptr<QTcpServer>> occupants;
    for (const Taken &taken : listeners) {
        occupants.push_back(std::make_unique<QTcpServer>());
        QVERIFY(occupants.back()->listen(QHostAddress::AnyIPv4, taken.port));
    }
    QVERIFY(server->launch());
    const auto linesOf = [this](const QString &line) {
        return server->logText(QStringLiteral("Critical.log")).count(line);
    };
    for (const Taken &taken : listeners)
        QTRY_VERIFY2_WITH_TIMEOUT(linesOf(taken.line) == 1,
                                  qPrintable(server->logText(QStringLiteral("Critical.log"))), 20000);
    // The reason in the installer's language, not Qt's English.
    QCOMPARE(server->logText(QStringLiteral("Critical.log"))
                 .count(QStringLiteral("): порт уже занят другой программой.")),
             qsizetype(listeners.size()));
    QVERIFY(!server->logText(QStringLiteral("Critical.log")).contains(QStringLiteral("in use")));

    occupants.clear();
    QVERIFY(waitForTcpPort(server->serverPort, 10000));
    QVERIFY(server->listConsolesMs() >= 0);
    // Their retries said nothing more.
    for (const Taken &taken : listeners)
        QCOMPARE(linesOf(taken.line), 1);
}

// Clients that close as soon as they are connected, on the operator port and on the bridge port: each
// one's attempt line names its address.
void TestHostileClients::immediateClosesLogTheirAddress()
{
    QVERIFY(startServer(false));
    constexpr int closers = 40;
    for (int i = 0; i < closers; ++i) {
        for (const quint16 port : {server->serverPort, server->bridgePort}) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket.waitForConnected(5000));
            socket.abort();
        }
    }
    const auto attempts = [this](const QString &journal) {
        QStringList lines;
        for (const QString &line : server->logText(journal).split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("[04] Попытка")))
                lines << line;
        }
        return lines;
    };
    // The operator port also had the start's own client (ServerProcess::start logs in once).
    QTRY_VERIFY_WITH_TIMEOUT(attempts(QStringLiteral("Connections.log")).size() >= closers + 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(attempts(QStringLiteral("virtualPKU.log")).size() >= closers, 20000);
    for (const QString &journal : {QStringLiteral("Connections.log"), QStringLiteral("virtualPKU.log")}) {
        for (const QString &line : attempts(journal))
            QVERIFY2(line.endsWith(QStringLiteral("IP: 127.0.0.1")),
                     qPrintable(journal + QStringLiteral(": ") + line));
    }
}

// Strangers on the operator clients' and the console bridge's ports: on each, connections that send a
// keep-alive every 5 s and nothing else (on the bridge port having taken the challenge), and on the
// operator port connections that send Identify frames, naming the workstation their address belongs to,
// as fast as the server takes them, and read nothing. A second Identify on a connection is refused ("[06]")
// and the connection reset at once; a connection whose client is not known 30 s after its acceptance is
// reset then, whatever keep-alives it sends, with a line naming its address. What the system holds for
// the server's sockets on the two ports stays small all the while (its own tuning would let each
// flooder park a megabyte there), and 5 s after the last end nothing of the strangers is left in the
// system; a client that logs in meanwhile is served and kept.
void TestHostileClients::strangersAreResetInTime()
{
    constexpr int keepers = 15;
    constexpr int flooders = 15;
    constexpr int deadlineMs = 30000;
    constexpr qint64 mostBytes = 4 * 1000 * 1000;
    constexpr int leftAfterMs = 5000;
    QVERIFY(startServer(false));
    TestClient good;
    QVERIFY(good.connectTo(server->serverPort));
    QVERIFY(good.login(QString(), ServerProcess::secret()));
    const QList<quint16> ports{server->serverPort, server->bridgePort};
    qint64 mostHeld = 0;
    int orphansMost = SystemSockets::hostTcpOrphans();
    const auto sample = [&]() {
        qint64 held = 0;
        for (const quint16 port : ports)
            held += SystemSockets::memoryOnPort(port, SystemSockets::Ends::Local);
        mostHeld = qMax(mostHeld, held);
        orphansMost = qMax(orphansMost, SystemSockets::hostTcpOrphans());
    };

    // Keep-alives only, on both ports.
    std::vector<std::unique_ptr<FloodClient>> keeping;
    QElapsedTimer sinceOpened;
    sinceOpened.start();
    for (int i = 0; i < keepers; ++i) {
        for (const quint16 port : ports) {
            keeping.push_back(std::make_unique<FloodClient>());
            QVERIFY(keeping.back()->connectTo(port));
        }
    }
    // Identify frames from the workstation's address, as many as the server takes.
    ClientMessage identify(ClientMessage::Identify);
    identify << QStringLiteral("flood");
    const QByteArray frames = TcpFrame::encode(identify.bytes(), false).repeated(1024);
    std::vector<std::unique_ptr<FloodClient>> identifying;
    std::vector<std::thread> threads;
    std::atomic<int> reset{0};
    for (int i = 0; i < flooders; ++i) {
        identifying.push_back(std::make_unique<FloodClient>());
        QVERIFY(identifying.back()->connectTo(server->serverPort));
    }
    for (const auto &client : identifying) {
        threads.emplace_back([&, c = client.get()]() {
            if (c->floodUntilClosed(frames, 20000) && c->waitResetByServer(0))
                ++reset;
        });
    }
    const auto joinAll = qScopeGuard([&]() {
        for (const auto &client : identifying)
            client->shutdown();
        for (std::thread &t : threads)
            t.join();
    });

    // A keep-alive every 5 s until each saw its end.
    QList<qint64> endedAfterMs(qsizetype(keeping.size()), -1);
    qint64 lastKeepAlive = -5000;
    const QDeadlineTimer deadline(deadlineMs + 25000);
    while (endedAfterMs.contains(-1) && !deadline.hasExpired()) {
        const bool due = sinceOpened.elapsed() - lastKeepAlive >= 5000;
        if (due)
            lastKeepAlive = sinceOpened.elapsed();
        for (std::size_t i = 0; i < keeping.size(); ++i) {
            if (endedAfterMs[qsizetype(i)] >= 0)
                continue;
            if (keeping[i]->waitResetByServer(0))
                endedAfterMs[qsizetype(i)] = sinceOpened.elapsed();
            else if (due)
                keeping[i]->send(TcpFrame::keepAlive(), 1000);
        }
        sample();
        QTest::qWait(100);
    }
    for (std::thread &t : threads)
        t.join();
    threads.clear();
    QElapsedTimer sinceLast;
    sinceLast.start();
    while (sinceLast.elapsed() < leftAfterMs) {
        sample();
        QTest::qWait(200);
    }
    QList<SystemSockets::Row> left;
    for (const quint16 port : ports)
        left += SystemSockets::heldOnPort(port);
    const QString critical = server->logText(QStringLiteral("Critical.log"));
    const qsizetype timedOut =
        critical.count(QStringLiteral("[TcpServer] Not identified within 30 s, reset, IP: 127.0.0.1"));
    const qsizetype refused = server->logText(QStringLiteral("Connections.log"))
                                  .count(QStringLiteral("[06] Ошибка! IP: 127.0.0.1"));
    const qint64 firstEnd =
        endedAfterMs.contains(-1) ? -1 : *std::min_element(endedAfterMs.cbegin(), endedAfterMs.cend());
    const qint64 lastEnd = *std::max_element(endedAfterMs.cbegin(), endedAfterMs.cend());
    qInfo("%d of %d Identify flooders reset, %lld refused; keep-alive only: %lld reset for not being known "
          "in time, the first %lld ms after opening, the last %lld ms; the server's sockets on the two ports "
          "held "
          "at most %lld bytes in the system, %d connections %d s after the last end; host orphans at most %d",
          int(reset), flooders, static_cast<long long>(refused), static_cast<long long>(timedOut),
          static_cast<long long>(firstEnd), static_cast<long long>(lastEnd), static_cast<long long>(mostHeld),
          int(left.size()), leftAfterMs / 1000, orphansMost);
    QCOMPARE(int(reset), flooders);
    QCOMPARE(refused, qsizetype(flooders));
    QVERIFY2(!endedAfterMs.contains(-1), "a stranger that sends only keep-alives was kept");
    QCOMPARE(timedOut, qsizetype(keeping.size()));
    // Accepted a moment after the clock started; not before the deadline, and not long after.
    QVERIFY2(firstEnd >= deadlineMs - 1000, qPrintable(QString::number(firstEnd)));
    QVERIFY2(lastEnd <= deadlineMs + 15000, qPrintable(QString::number(lastEnd)));
    QVERIFY2(mostHeld < mostBytes, qPrintable(QString::number(mostHeld)));
    // The good client's connection, and nothing else.
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().state, int(SystemSockets::Established));
    good.send(ClientMessage::Version);
    QVERIFY(!good.waitFor(ClientMessage::VersionReply).isEmpty());
}

QTEST_GUILESS_MAIN(TestHostileClients)
#include "tst_hostileclients.moc"
