// Web clients that try to wear the server down, against the built ServerTorv polling a simulated console
// with its memory watched: one that stops reading while answers and pushes keep coming for it, over
// ws:// and wss://, one that sends pings (or asks for TLS key updates) as fast as it can and never reads
// the answers, before and after naming its workstation, and one that sends heavy requests far faster than
// they are answered. Another web client asks a light request every 100 ms all the while; beside the flood it
// is answered within a second.

#include "BinData.h"
#include "ClientRig.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "ProcessStats.h"
#include "SystemSockets.h"
#include "TestPeers.h"
#include "WebFloodClient.h"
#include "WebServer.h"
#include "WebTestClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Events in the console's journal before the start: a window of maxWindow of them is a heavy answer
// (some hundred kilobytes).
constexpr int journalEvents = 3000;
constexpr int maxWindow = 1000;
// What the server may grow by beyond a connection's send limit: the answers and pushes being made, the
// allocator's slack.
constexpr qint64 memoryMarginKiB = 24 * 1024;
constexpr int lightEveryMs = 100;
constexpr qint64 answerWithinMs = 1000;

QString heavyRequest()
{
    return QStringLiteral("{\"funct\":\"getEvents\",\"pku\":%1,\"first\":0,\"count\":%2}")
        .arg(ClientRig::console)
        .arg(maxWindow);
}

QString followRequest()
{
    return QStringLiteral("{\"funct\":\"getEvents\",\"pku\":%1,\"first\":-1,\"count\":%2}")
        .arg(ClientRig::console)
        .arg(maxWindow);
}

QString lightRequest()
{
    return QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":%1}").arg(ClientRig::console);
}

// Sends the light request and returns the milliseconds until its answer, passing over the changes the
// server pushes meanwhile; -1 when no answer came.
qint64 lightAnswerMs(WebTestClient &client)
{
    return client.answerMs(lightRequest(), QStringLiteral("getPKUVersion"));
}

const QString doesNotRead = QStringLiteral("[WebServer] Client does not read, ");
const QString tooManyKeyUpdates = QStringLiteral("[WebServer] Too many TLS key updates");

using Flood = WebFloodClient::Flood;

// The lines of a log text that begin with the text.
QStringList linesStartingWith(const QString &log, const QString &start)
{
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (line.contains(start))
            lines << line;
    }
    return lines;
}

} // namespace

class TestHostileWebClients : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void clientThatStopsReadingIsDropped_data();
    void clientThatStopsReadingIsDropped();
    void pingFlooderIsDropped_data();
    void pingFlooderIsDropped();
    void floodingClientWaitsForItsOwnAnswers();
    void strangersAreCheap_data();
    void strangersAreCheap();
    void keyUpdateFloodersAreDropped();
    void strangersHoldLittleInTheSystem_data();
    void strangersHoldLittleInTheSystem();
    void stalledHandshakesAreReset_data();
    void stalledHandshakesAreReset();

private:
    // What the server and a light web client showed while a hostile client was at work.
    struct Watch
    {
        qint64 idleKiB = 0;
        qint64 peakKiB = 0;
        qint64 slowestMs = 0;
        // The server's lines of a client dropped for not reading.
        QStringList lines;
    };

    // The installation with a journal of journalEvents events, web on (over TLS when asked), the server
    // polling the console.
    bool startServer(bool tls, int identifySeconds = 0);
    // Asks the light request of the good client every 100 ms, noting how fast it is answered and the
    // server's memory, until a second after the server has dropped a client with a line that holds
    // dropLine (or the time is up); each round begins with round(), which may fail the test. Fails the
    // test when the light client is not answered or nobody is dropped.
    void watchUntilDropped(WebTestClient &good, Watch &seen, int timeoutMs, const QString &dropLine,
                           const std::function<void()> &round = {});
    // One client was dropped, with what waited for it from unsentAbove to unsentAtMost bytes, and the
    // server's memory grew by no more than the send limit and a margin.
    void checkDrop(const Watch &seen, qint64 unsentAbove, qint64 unsentAtMost);
    // The server's memory grew by no more than the send limit and a margin.
    void checkMemory(const Watch &seen);
    // A web client of the rig's workstation, identified; null when that failed.
    std::unique_ptr<WebTestClient> webClient();

    std::unique_ptr<ClientRig> rig;
    QSslConfiguration trust;
    bool tls = false;
};

void TestHostileWebClients::initTestCase()
{
    bindata::registerFileVersions();
}

void TestHostileWebClients::cleanup()
{
    rig.reset();
}

bool TestHostileWebClients::startServer(bool secure, int identifySeconds)
{
    tls = secure;
    rig = std::make_unique<ClientRig>();
    if (!rig->prepare())
        return false;
    const QString journal = rig->serverDir() + QStringLiteral("/Events/P%1/").arg(ClientRig::console);
    if (!QDir().mkpath(journal) ||
        !JournalFixtures::writeColumns(journal + QLatin1Char('e'), journalEvents, [](int i) {
            EventRecord r;
            r.cdate = 0x60000000u + quint32(i);
            r.data = JournalFixtures::sampleEvent(i);
            return r;
        }))
        return false;
    QSettings ini(rig->serverDir() + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    if (tls) {
        const QString certificates = rig->serverDir() + QStringLiteral("/Certificates");
        if (!QDir().mkpath(certificates) || !makeTestCertificate(certificates))
            return false;
        trust = trustingConfiguration(certificates);
        ini.setValue(QStringLiteral("Options/webTls"), true);
    }
    if (identifySeconds > 0)
        ini.setValue(QStringLiteral("Options/webIdentifySeconds"), identifySeconds);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        return false;
    return rig->startServer() && rig->waitForConsoleLink();
}

std::unique_ptr<WebTestClient> TestHostileWebClients::webClient()
{
    auto client = std::make_unique<WebTestClient>();
    if (!QTest::qWaitFor([&]() { return client->open(rig->webPort(), tls ? &trust : nullptr, 1000); }, 10000))
        return nullptr;
    if (client->request(rig->webArmIdRequest()) != QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"))
        return nullptr;
    return client;
}

void TestHostileWebClients::watchUntilDropped(WebTestClient &good, Watch &seen, int timeoutMs,
                                              const QString &dropLine, const std::function<void()> &round)
{
    const qint64 pid = rig->serverPid();
    const auto dropped = [&]() {
        seen.lines = linesStartingWith(rig->serverLog(QStringLiteral("Critical.log")), dropLine);
        return !seen.lines.isEmpty();
    };
    seen.peakKiB = qMax(seen.peakKiB, seen.idleKiB);
    QElapsedTimer afterDrop;
    const QDeadlineTimer deadline(timeoutMs);
    while (!(afterDrop.isValid() && afterDrop.elapsed() >= 1000) && !deadline.hasExpired()) {
        if (round) {
            round();
            if (QTest::currentTestFailed())
                return;
        }
        const qint64 ms = lightAnswerMs(good);
        QVERIFY2(ms >= 0, "the other web client was not answered");
        seen.slowestMs = qMax(seen.slowestMs, ms);
        seen.peakKiB = qMax(seen.peakKiB, ProcessStats::residentKiB(pid));
        if (!afterDrop.isValid() && dropped())
            afterDrop.start();
        QTest::qWait(lightEveryMs);
    }
    QVERIFY2(dropped(), "the hostile web client was not dropped");
}

void TestHostileWebClients::checkDrop(const Watch &seen, qint64 unsentAbove, qint64 unsentAtMost)
{
    QCOMPARE(seen.lines.size(), 1);
    const qint64 unsent = unsentBytesInLine(seen.lines.first());
    QVERIFY2(unsent > unsentAbove && unsent <= unsentAtMost, qPrintable(QString::number(unsent)));
    checkMemory(seen);
}

void TestHostileWebClients::checkMemory(const Watch &seen)
{
    QVERIFY2(seen.peakKiB - seen.idleKiB < WebServer::defaultSendLimit / 1024 + memoryMarginKiB,
             qPrintable(QStringLiteral("%1 KiB more").arg(seen.peakKiB - seen.idleKiB)));
}

void TestHostileWebClients::clientThatStopsReadingIsDropped_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws://") << false;
    QTest::newRow("wss://") << true;
}

// A web client follows the newest events in windows of a thousand, stops reading and asks for that
// window again and again, while the console keeps reporting alarms (each pushes the window to it): it is
// dropped once what waits for it would pass the send limit, with one line in "Critical.log"; the server's
// memory grows by no more than that limit and a margin; another web client is answered all the while (how
// fast, with the console's pushes of whole windows beside it, is printed: the bound on it is the flood's).
void TestHostileWebClients::clientThatStopsReadingIsDropped()
{
    QFETCH(bool, secure);
    QVERIFY(startServer(secure));
    Watch seen;
    seen.idleKiB = ProcessStats::residentKiB(rig->serverPid());
    QVERIFY(seen.idleKiB > 0);

    const auto good = webClient();
    const auto slow = webClient();
    QVERIFY(good && slow);
    QVERIFY(slow->request(followRequest()).startsWith(QLatin1String("{\"funct\":\"getEvents\"")));
    slow->stopReading();
    // Each request is answered with the newest thousand events and keeps it following them.
    for (int i = 0; i < 40; ++i)
        slow->send(followRequest());

    int alarms = 0;
    QElapsedTimer lastAlarm;
    lastAlarm.start();
    watchUntilDropped(*good, seen, 60000, doesNotRead, [&]() {
        // The console reports alarms: each new event is pushed to the slow client's window.
        if (lastAlarm.elapsed() >= 200) {
            QVERIFY(rig->raiseZoneAlarm(quint8(1 + alarms % 4)));
            ++alarms;
            lastAlarm.restart();
        }
    });
    if (QTest::currentTestFailed())
        return;
    qInfo("%d alarms; server memory %lld KiB idle, %lld KiB at most; slowest light answer %lld ms; %s",
          alarms, static_cast<long long>(seen.idleKiB), static_cast<long long>(seen.peakKiB),
          static_cast<long long>(seen.slowestMs), qPrintable(seen.lines.value(0)));
    // Dropped at the bound: what waited for it was within the limit, and the next message would pass it.
    // (Encryption adds its framing to what waits: a little over the bound, never more.)
    constexpr qint64 limit = WebServer::defaultSendLimit;
    checkDrop(seen, limit - WebServer::maxMessageSize, limit + limit / 100);
    if (QTest::currentTestFailed())
        return;
    // The slow client's connection is gone; the good one stays.
    QTRY_COMPARE(
        linesStartingWith(rig->serverLog(QStringLiteral("WebSocket.log")), QStringLiteral("[05] Отключение"))
            .size(),
        1);
    QVERIFY(good->isConnected());
}

void TestHostileWebClients::pingFlooderIsDropped_data()
{
    QTest::addColumn<bool>("secure");
    QTest::addColumn<bool>("identified");
    QTest::addColumn<Flood>("flood");
    QTest::newRow("ws://, before naming its workstation") << false << false << Flood::Pings;
    QTest::newRow("ws://, identified") << false << true << Flood::Pings;
    QTest::newRow("wss://, before naming its workstation") << true << false << Flood::Pings;
    QTest::newRow("wss://, identified") << true << true << Flood::Pings;
    QTest::newRow("wss://, TLS key updates instead of pings") << true << false << Flood::KeyUpdates;
    QTest::newRow("wss://, identified, key updates with pings, reading")
        << true << true << Flood::KeyUpdatesWithPings;
    QTest::newRow("wss://, identified, key updates asking nothing")
        << true << true << Flood::KeyUpdatesAskingNothing;
}

// A web client sends pings as fast as the server takes them and never reads the pongs (or, over TLS,
// sends key updates: asking for one of the server's each time and reading nothing, or with a ping after
// each and reading all the answers, or asking nothing). The pongs count against its send limit like any
// other answer: it is dropped once they would pass it, with one line in "Critical.log", whether it named
// its workstation or not; a key updates' flooder is dropped with a line of its own, within seconds, once it
// sent more than a real client would, whatever it sends and reads between them. The server's memory grows by no more
// than the send limit and a margin; another web client is answered all the while (how fast is printed).
void TestHostileWebClients::pingFlooderIsDropped()
{
    QFETCH(bool, secure);
    QFETCH(bool, identified);
    QFETCH(Flood, flood);
    const bool keyUpdates = flood != Flood::Pings;
    QVERIFY(startServer(secure));
    Watch seen;
    seen.idleKiB = ProcessStats::residentKiB(rig->serverPid());
    QVERIFY(seen.idleKiB > 0);

    const auto good = webClient();
    QVERIFY(good);
    WebFloodClient flooder;
    QVERIFY(flooder.open(rig->webPort(), secure));
    if (identified)
        QCOMPARE(flooder.request(rig->webArmIdRequest()), QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
    std::atomic<qint64> sent{0};
    std::atomic<bool> closed{false};
    std::thread flooding([&]() { closed = flooder.floodUntilClosed(flood, 120000, &sent); });
    const WebFloodClient::Joiner joiner{flooder, flooding};

    // A key updates' flooder is dropped as soon as it passes the number; pongs take longer to pile up.
    watchUntilDropped(*good, seen, keyUpdates ? 15000 : 120000, keyUpdates ? tooManyKeyUpdates : doesNotRead);
    if (QTest::currentTestFailed())
        return;
    flooding.join();
    QVERIFY(closed);
    qInfo("%lld %s; server memory %lld KiB idle, %lld KiB at most; slowest light answer %lld ms; %s",
          static_cast<long long>(sent.load()), keyUpdates ? "key updates" : "bytes of pings",
          static_cast<long long>(seen.idleKiB), static_cast<long long>(seen.peakKiB),
          static_cast<long long>(seen.slowestMs), qPrintable(seen.lines.value(0)));
    // Pongs: dropped at the bound (a stranger's before it names its workstation), the pong that passed it
    // (with TLS, its record) and no more. Key updates: dropped for asking more than a real client would.
    const qint64 limit = identified ? WebServer::defaultSendLimit : WebServer::strangerSendLimit;
    if (keyUpdates) {
        QCOMPARE(seen.lines.size(), 1);
        QVERIFY(linesStartingWith(rig->serverLog(QStringLiteral("Critical.log")), doesNotRead).isEmpty());
        checkMemory(seen);
    } else {
        checkDrop(seen, limit, limit + 1024);
    }
    if (QTest::currentTestFailed())
        return;
    QVERIFY(good->isConnected());
    QVERIFY(lightAnswerMs(*good) >= 0);
}

// One web client sends a flood of heavy requests at once and reads its answers as they come; another
// asks one light request every 100 ms. The flooder's requests are read one at a time, as it is answered,
// so each light request waits at most for the heavy one being answered: every light answer comes within
// a second, while most of the flood is still waiting on the flooder's side.
void TestHostileWebClients::floodingClientWaitsForItsOwnAnswers()
{
    QVERIFY(startServer(false));
    const auto light = webClient();
    const auto flooder = webClient();
    QVERIFY(light && flooder);
    // The flooder's answers are counted and thrown away.
    int floodAnswers = 0;
    QObject::connect(&flooder->socket(), &QWebSocket::textMessageReceived, flooder.get(),
                     [&floodAnswers](const QString &text) {
                         floodAnswers += text.startsWith(QLatin1String("{\"funct\":\"getEvents\"")) ? 1 : 0;
                     });
    constexpr int flood = 2000;
    for (int i = 0; i < flood; ++i)
        flooder->send(heavyRequest());

    QList<qint64> latencies;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 3000) {
        const qint64 ms = lightAnswerMs(*light);
        QVERIFY2(ms >= 0, "the light client was not answered");
        latencies << ms;
        while (!flooder->pending().isEmpty())
            flooder->waitForText(0);
        QTest::qWait(lightEveryMs);
    }
    std::sort(latencies.begin(), latencies.end());
    qInfo("%d light answers: median %lld ms, slowest %lld ms; the flooder had %d of %d answers",
          int(latencies.size()), static_cast<long long>(latencies.at(latencies.size() / 2)),
          static_cast<long long>(latencies.last()), floodAnswers, flood);
    // The flood was being answered throughout, and at its own pace: it was far from through.
    QVERIFY(floodAnswers > 0);
    QVERIFY2(floodAnswers < flood, "the flood was through before the light client was measured");
    QVERIFY2(latencies.last() < answerWithinMs, qPrintable(QString::number(latencies.last())));
}

void TestHostileWebClients::strangersAreCheap_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws://") << false;
    QTest::newRow("wss://") << true;
}

// Thirty connections from one address upgrade and never name their workstation: half of them send pings
// as fast as the server takes them and read no pong, the other half a few pings and then nothing. A
// stranger is owed little: each flooder is dropped once some tens of kilobytes wait for it, with the line
// of a client that does not read, and each silent one is closed with its own line once its time to
// identify is up. The server's memory stays within a few megabytes of its start, and an identified client
// is answered and kept all the while.
void TestHostileWebClients::strangersAreCheap()
{
    QFETCH(bool, secure);
    constexpr int identifySeconds = 4;
    constexpr int flooders = 15;
    constexpr int silent = 15;
    constexpr qint64 marginKiB = 8 * 1024;
    QVERIFY(startServer(secure, identifySeconds));
    const qint64 pid = rig->serverPid();
    const qint64 idleKiB = ProcessStats::residentKiB(pid);
    QVERIFY(idleKiB > 0);
    // Identified before the strangers come, and asking all the while: never closed.
    const auto good = webClient();
    QVERIFY(good);
    qint64 peakKiB = idleKiB;
    const auto sample = [&]() { peakKiB = qMax(peakKiB, ProcessStats::residentKiB(pid)); };

    const QByteArray pings = WebFloodClient::frame(WebFloodClient::Ping, QByteArray(125, 'p')).repeated(64);
    std::vector<std::unique_ptr<WebFloodClient>> quiet;
    QElapsedTimer sinceLastOpened;
    int dropped = 0;
    for (int i = 0; i < flooders + silent; ++i) {
        auto client = std::make_unique<WebFloodClient>();
        QVERIFY(client->open(rig->webPort(), secure));
        sinceLastOpened.start();
        if (i % 2 == 0) {
            dropped += client->floodUntilClosed(pings, 30000) ? 1 : 0;
        } else {
            QVERIFY(client->send(pings.left(pings.size() / 8)));
            quiet.push_back(std::move(client));
        }
        sample();
    }
    QCOMPARE(dropped, flooders);
    QVERIFY(lightAnswerMs(*good) >= 0);

    // Every silent one is closed once its time is up (the last one opened latest), not before.
    const QDeadlineTimer deadline(identifySeconds * 1000 + 20000);
    for (const auto &client : quiet) {
        QVERIFY2(client->waitClosedByServer(int(qMax<qint64>(0, deadline.remainingTime()))),
                 "a connection that never identified was kept past its time");
        sample();
    }
    const qint64 closedAfterMs = sinceLastOpened.elapsed();
    const QString critical = rig->serverLog(QStringLiteral("Critical.log"));
    const QStringList notReading = linesStartingWith(critical, doesNotRead);
    const QStringList timedOut = linesStartingWith(
        critical,
        QStringLiteral("[WebServer] Not identified within %1 s, reset, IP: 127.0.0.1").arg(identifySeconds));
    qInfo("server memory %lld KiB idle, %lld KiB at most; %d dropped for not reading (%s), %d closed "
          "unidentified, the last %lld ms after it opened",
          static_cast<long long>(idleKiB), static_cast<long long>(peakKiB), int(notReading.size()),
          qPrintable(notReading.value(0)), int(timedOut.size()), static_cast<long long>(closedAfterMs));
    QCOMPARE(notReading.size(), flooders);
    for (const QString &line : notReading)
        QVERIFY2(unsentBytesInLine(line) <= WebServer::strangerSendLimit + 1024, qPrintable(line));
    QCOMPARE(timedOut.size(), silent);
    QVERIFY(closedAfterMs >= identifySeconds * 1000 - 1000);
    QVERIFY2(peakKiB - idleKiB < marginKiB, qPrintable(QStringLiteral("%1 KiB more").arg(peakKiB - idleKiB)));
    QVERIFY(good->isConnected());
    QVERIFY(lightAnswerMs(*good) >= 0);
}

// Five identified TLS clients ask for key updates as fast as they can and never read, beside an identified
// client asking a light request every 100 ms. A real client asks for a handful a minute: each flooder is
// dropped within seconds with a line naming its address, and the light client is answered all the while
// (its latencies are printed; their bound is bench_webkeyupdates').
void TestHostileWebClients::keyUpdateFloodersAreDropped()
{
    constexpr int flooders = 5;
    QVERIFY(startServer(true));
    const auto good = webClient();
    QVERIFY(good);
    std::vector<std::unique_ptr<WebFloodClient>> clients;
    for (int i = 0; i < flooders; ++i) {
        clients.push_back(std::make_unique<WebFloodClient>());
        QVERIFY(clients.back()->open(rig->webPort(), true));
        QCOMPARE(clients.back()->request(rig->webArmIdRequest()), QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
    }
    std::atomic<int> running{flooders};
    std::atomic<int> closed{0};
    std::atomic<qint64> sent{0};
    std::vector<std::thread> threads;
    QElapsedTimer flooding;
    flooding.start();
    for (const auto &client : clients) {
        threads.emplace_back([&, c = client.get()]() {
            if (c->keyUpdatesUntilClosed(60000, &sent))
                ++closed;
            --running;
        });
    }
    const auto joinAll = qScopeGuard([&]() {
        for (const auto &client : clients)
            client->shutdown();
        for (std::thread &t : threads)
            t.join();
    });
    QList<qint64> latencies;
    // A second of answers after the last flooder went.
    QElapsedTimer afterLast;
    while (!(afterLast.isValid() && afterLast.elapsed() >= 1000) && flooding.elapsed() < 60000) {
        const qint64 ms = lightAnswerMs(*good);
        QVERIFY2(ms >= 0, "the identified client was not answered");
        latencies << ms;
        if (!afterLast.isValid() && running == 0)
            afterLast.start();
        QTest::qWait(lightEveryMs);
    }
    const qint64 allDroppedMs = flooding.elapsed();
    QCOMPARE(running.load(), 0);
    std::sort(latencies.begin(), latencies.end());
    const QStringList lines = linesStartingWith(rig->serverLog(QStringLiteral("Critical.log")), tooManyKeyUpdates);
    qInfo("%lld key updates asked; all %d flooders gone within %lld ms; %d light answers: median %lld ms, "
          "p99 %lld ms, slowest %lld ms; %s",
          static_cast<long long>(sent.load()), flooders, static_cast<long long>(allDroppedMs),
          int(latencies.size()), static_cast<long long>(latencies.at(latencies.size() / 2)),
          static_cast<long long>(latencies.at(latencies.size() * 99 / 100)),
          static_cast<long long>(latencies.last()), qPrintable(lines.value(0)));
    QCOMPARE(closed.load(), flooders);
    QCOMPARE(lines.size(), flooders);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(QLatin1String("IP: 127.0.0.1")), qPrintable(line));
    QVERIFY(good->isConnected());
}

void TestHostileWebClients::strangersHoldLittleInTheSystem_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws://") << false;
    QTest::newRow("wss://") << true;
}

// A hundred connections upgrade, never name their workstation, send pings without reading a pong and then
// fall silent: half of them a few kilobytes of pings at once, half some hundred kilobytes in bunches, at
// the pace of clients that ping now and then. What a stranger makes the host hold is bounded in the
// system as in the server: the memory the system holds for the server's sockets on the web port (as ss
// reports it for each) stays under 4 MB all the while (the system's own tuning would let each take a
// megabyte). Each has its line (dropped for not reading, or closed once its time to identify is up), and
// none is left to the system half closed with what it did not read: 5 s after the last line each has seen
// its end and nothing of them is left. (The memory of both ends of the connections, the strangers' own
// queues included, and the host's TCP memory and orphans are printed beside.)
void TestHostileWebClients::strangersHoldLittleInTheSystem()
{
    QFETCH(bool, secure);
    constexpr int identifySeconds = 6;
    constexpr int strangers = 100;
    constexpr int bunch = 64;
    constexpr int heavyBunches = 60;
    constexpr int lightPings = 160;
    constexpr qint64 mostBytes = 4 * 1000 * 1000;
    constexpr int leftAfterMs = 5000;
    QVERIFY(startServer(secure, identifySeconds));
    const quint16 port = rig->webPort();
    const auto good = webClient();
    QVERIFY(good);
    const qint64 hostBefore = SystemSockets::hostTcpMemoryBytes();
    const int orphansBefore = SystemSockets::hostTcpOrphans();
    qint64 mostHeld = SystemSockets::memoryOnPort(port);
    QVERIFY2(mostHeld >= 0, "ss could not be run");
    qint64 hostMost = hostBefore;
    int orphansMost = orphansBefore;
    qint64 mostServerEnd = 0;
    const auto sample = [&]() {
        mostHeld = qMax(mostHeld, SystemSockets::memoryOnPort(port));
        mostServerEnd = qMax(mostServerEnd, SystemSockets::memoryOnPort(port, SystemSockets::Ends::Local));
        hostMost = qMax(hostMost, SystemSockets::hostTcpMemoryBytes());
        orphansMost = qMax(orphansMost, SystemSockets::hostTcpOrphans());
    };

    const QByteArray ping = WebFloodClient::frame(WebFloodClient::Ping, QByteArray(125, 'p'));
    std::vector<std::unique_ptr<WebFloodClient>> clients;
    for (int i = 0; i < strangers; ++i) {
        auto client = std::make_unique<WebFloodClient>();
        QVERIFY(client->open(port, secure));
        if (i % 2 == 1)
            QVERIFY(client->send(ping.repeated(lightPings)));
        clients.push_back(std::move(client));
        if (i % 10 == 9)
            sample();
    }
    // The heavy ones ping in turn, a bunch at a time, at the pace of clients that ping now and then: the
    // server answers each bunch at once, so what waits for them waits in the system unless it is bounded
    // there. One that is dropped fails its next write: that is its end.
    std::vector<bool> pinging(clients.size(), true);
    for (int round = 0; round < heavyBunches; ++round) {
        for (std::size_t i = 0; i < clients.size(); i += 2) {
            if (pinging[i])
                pinging[i] = clients[i]->send(ping.repeated(bunch), 200);
        }
        sample();
        // (The pace of the pings, not a wait for anything.)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Silent now, until every one has its line.
    const auto lines = [&]() {
        const QString critical = rig->serverLog(QStringLiteral("Critical.log"));
        return std::make_pair(
            linesStartingWith(critical, doesNotRead).size(),
            linesStartingWith(critical,
                              QStringLiteral("[WebServer] Not identified within %1 s, reset, IP: 127.0.0.1")
                                  .arg(identifySeconds))
                .size());
    };
    const QDeadlineTimer deadline(identifySeconds * 1000 + 60000);
    while (lines().first + lines().second < strangers && !deadline.hasExpired()) {
        sample();
        QTest::qWait(200);
    }
    const auto [notReading, timedOut] = lines();
    QElapsedTimer sinceLast;
    sinceLast.start();
    QCOMPARE(notReading + timedOut, strangers);
    // Each saw its end (the dropped ones at once, the closed ones by the end of their grace).
    int ended = 0;
    for (const auto &client : clients)
        ended += client->waitResetByServer(int(qMax<qint64>(0, leftAfterMs - sinceLast.elapsed()))) ? 1 : 0;
    while (sinceLast.elapsed() < leftAfterMs) {
        sample();
        QTest::qWait(200);
    }
    // What the server still holds on its port.
    const QList<SystemSockets::Row> left = SystemSockets::heldOnPort(port);
    const qint64 heldAfter = SystemSockets::memoryOnPort(port, SystemSockets::Ends::Local);
    qInfo("%d strangers: %d dropped for not reading, %d closed unidentified, %d saw their end; the server's "
          "sockets on the web port held at most %lld bytes in the system (both ends %lld), %lld bytes and %d "
          "connections %d s after the last line; host TCP memory %lld bytes before, %lld at most; orphans %d "
          "before, %d at most",
          strangers, int(notReading), int(timedOut), ended, static_cast<long long>(mostServerEnd),
          static_cast<long long>(mostHeld), static_cast<long long>(heldAfter), int(left.size()), leftAfterMs / 1000,
          static_cast<long long>(hostBefore), static_cast<long long>(hostMost), orphansBefore, orphansMost);
    QVERIFY2(mostServerEnd < mostBytes, qPrintable(QString::number(mostServerEnd)));
    QCOMPARE(ended, strangers);
    // The good client's connection, and nothing else.
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().state, int(SystemSockets::Established));
    QVERIFY(good->isConnected());
    QVERIFY(lightAnswerMs(*good) >= 0);
}

void TestHostileWebClients::stalledHandshakesAreReset_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws://") << false;
    QTest::newRow("wss://") << true;
}

// Connections that never finish their handshakes: ten that send nothing at all, ten that send the first
// byte of their HTTP request and ten all of it but its end; over wss:// the last twenty do so after
// finishing the TLS handshake. Each is reset once its time to identify is up (6 s here, counted from its
// acceptance), not before, with one line naming its address that says which handshake it did not finish,
// and 5 s after the last of them nothing of them is left in the system.
void TestHostileWebClients::stalledHandshakesAreReset()
{
    QFETCH(bool, secure);
    constexpr int identifySeconds = 6;
    constexpr int each = 10;
    constexpr int leftAfterMs = 5000;
    QVERIFY(startServer(secure, identifySeconds));
    const quint16 port = rig->webPort();
    QVERIFY(waitForTcpPort(port, 10000));
    const QList<QByteArray> firstBytes{
        QByteArray(), QByteArrayLiteral("G"),
        QByteArrayLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n")};
    std::vector<std::unique_ptr<WebFloodClient>> clients;
    QElapsedTimer sinceOpened;
    sinceOpened.start();
    for (int i = 0; i < each; ++i) {
        for (qsizetype k = 0; k < firstBytes.size(); ++k) {
            clients.push_back(std::make_unique<WebFloodClient>());
            // A TLS client that says nothing at all does not start its TLS handshake either.
            QVERIFY(clients.back()->stall(port, secure && k > 0, firstBytes.at(k)));
        }
    }
    const qint64 openedMs = sinceOpened.elapsed();
    QList<qint64> endedAfterMs(qsizetype(clients.size()), -1);
    const QDeadlineTimer deadline(identifySeconds * 1000 + 20000);
    while (endedAfterMs.contains(-1) && !deadline.hasExpired()) {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (endedAfterMs[qsizetype(i)] < 0 && clients[i]->waitResetByServer(0))
                endedAfterMs[qsizetype(i)] = sinceOpened.elapsed();
        }
        QTest::qWait(100);
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    QVERIFY(QTest::qWaitFor([&]() { return sinceLast.elapsed() >= leftAfterMs; }, leftAfterMs + 1000));
    const QList<SystemSockets::Row> left = SystemSockets::heldOnPort(port);
    const QString critical = rig->serverLog(QStringLiteral("Critical.log"));
    const QString notUpgraded =
        QStringLiteral("[WebServer] WebSocket handshake not finished within %1 s, reset, IP: 127.0.0.1")
            .arg(identifySeconds);
    const QString notEncrypted =
        QStringLiteral("[WebServer] TLS handshake not finished within %1 s, reset, IP: 127.0.0.1")
            .arg(identifySeconds);
    const qsizetype upgradeLines = linesStartingWith(critical, notUpgraded).size();
    const qsizetype tlsLines = linesStartingWith(critical, notEncrypted).size();
    const qint64 firstEnd = *std::min_element(endedAfterMs.cbegin(), endedAfterMs.cend());
    const qint64 lastEnd = *std::max_element(endedAfterMs.cbegin(), endedAfterMs.cend());
    qInfo("%d stalled connections opened within %lld ms: %d reset, the first %lld ms after the first opened, "
          "the "
          "last %lld ms; lines: %lld WebSocket handshake, %lld TLS handshake; %d connections held %d s after",
          int(clients.size()), static_cast<long long>(openedMs),
          int(endedAfterMs.size() - endedAfterMs.count(-1)), static_cast<long long>(firstEnd),
          static_cast<long long>(lastEnd), static_cast<long long>(upgradeLines),
          static_cast<long long>(tlsLines), int(left.size()), leftAfterMs / 1000);
    QVERIFY2(!endedAfterMs.contains(-1), "a connection that never finished its handshakes was kept");
    QVERIFY2(firstEnd >= identifySeconds * 1000 - 1000, qPrintable(QString::number(firstEnd)));
    QVERIFY2(lastEnd <= openedMs + identifySeconds * 1000 + 10000, qPrintable(QString::number(lastEnd)));
    // Over wss:// those that said nothing never began their TLS handshake.
    QCOMPARE(tlsLines, qsizetype(secure ? each : 0));
    QCOMPARE(upgradeLines + tlsLines, qsizetype(clients.size()));
    QVERIFY(left.isEmpty());
}

QTEST_GUILESS_MAIN(TestHostileWebClients)
#include "tst_hostilewebclients.moc"
