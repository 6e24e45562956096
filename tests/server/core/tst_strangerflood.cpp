// Connections that never become known clients, against the built ServerTorv run with few descriptors (a
// limit of 400, set in its process before it starts) and polling a simulated console: floods from many
// loopback addresses that open each connection again as soon as the server ends it, sending nothing or
// what clients send first (keep-alives, identifications of a workstation that does not exist, whole
// WebSocket upgrade requests, parts of a TLS handshake, wrong passwords), beside which operator, web
// (ws:// and wss://) clients and bridge connectors must log in, alone or several at once from one address,
// known clients must keep the descriptors they and the server's own files need, and a journal round must
// be acknowledged; a listener that cannot accept for want of descriptors; the lines of connections dropped
// in their TLS or WebSocket handshakes, which name the address they came from; and what floods make the
// server write in its logs, which must not push out what was written before them, and what went
// unwritten, said by kind and by address, at a stop too.

#include "BinData.h"
#include "ConsoleRequests.h"
#include "ConsoleSimulator.h"
#include "LoginsAtOnce.h"
#include "ProcessStats.h"
#include "ServerProcess.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "StrangerFlood.h"
#include "TcpFrame.h"
#include "TestClient.h"
#include "TestPeers.h"
#include "WebTestClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <sys/resource.h>

namespace {

constexpr quint8 consoleNumber = 1;
constexpr quint8 deviceAddress = 1;
// A network console, which connectors bind to over the bridge port.
constexpr quint8 networkNumber = 2;
// The server's descriptor limit: the console's journals and the server's own files take some 60-70 of
// them.
constexpr rlim_t descriptorLimit = 400;
// The flood: far more connections than the server has descriptors, from forty addresses.
constexpr int floodConnections = 1000;
constexpr int floodAddresses = 40;
constexpr int loginsEach = 5;
// More addresses than strangers the server holds at its limit (121).
constexpr int manyAddresses = 400;
// Floods that look like clients: from more addresses than that, each login kind tried this often.
constexpr int clientLikeAddresses = 250;
constexpr int loginsOfEachKind = 5;
constexpr int promptLogins = 10;
constexpr int promptLoginWithinMs = 5000;
constexpr int loginWithinMs = 8000;
// A client whose answer to the challenge comes this late (a loaded host, a slow network): past the longest
// the server waits for an answer before it takes the connection for one that has stalled (a second).
constexpr int lateAnswerMs = 1500;
// A console polled every few hundred milliseconds has its events acknowledged within a second or two.
constexpr int acknowledgedWithinMs = 10000;
constexpr int waitMs = 20000;
// Strangers' lines a log takes in a flood, at most: a few hundred at once, then a few a second (the
// server's rate is lower).
constexpr int strangerLinesAtOnce = 300;
constexpr int strangerLinesPerSecond = 3;
// The period of the strangers' summary line.
constexpr int roomLinePeriodMs = 10000;

// Floods that look like clients, beside logins of each kind: with fewer still (71 strangers at once).
constexpr rlim_t clientLikeLimit = 300;

const QString webLoggedIn = QStringLiteral("{\"funct\":\"armId\",\"ret\":true}");

QString webArmIdRequest()
{
    return QStringLiteral("{\"funct\":\"armId\",\"id\":\"web\",\"pwd\":\"%1\"}")
        .arg(QString::fromLatin1(ServerProcess::secret().toBase64()));
}

// The lowest descriptor number the process does not have open.
int lowestFreeDescriptor(qint64 pid)
{
    QSet<int> open;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        open.insert(name.toInt());
    int fd = 0;
    while (open.contains(fd))
        ++fd;
    return fd;
}

// The lines of a log text that hold the text.
QStringList linesWith(const QString &log, const QString &text)
{
    return log.split(QLatin1Char('\n')).filter(text);
}

// Appends dated attempt lines of an earlier run to a log until it holds about the given bytes.
bool fillLog(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::Append))
        return false;
    const QByteArray line = QStringLiteral("[01.01.26, 00:00:00] [04] Попытка IP: 10.0.0.1\n").toUtf8();
    QByteArray text;
    text.reserve(bytes);
    while (text.size() + line.size() <= bytes)
        text += line;
    return file.write(text) == text.size();
}

} // namespace

class TestStrangerFlood : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void knownClientsGetInBesideAFlood_data();
    void knownClientsGetInBesideAFlood();
    void promptLoginsBesideAFloodFromManyAddresses_data();
    void promptLoginsBesideAFloodFromManyAddresses();
    void knownClientsLeaveTheServerItsFiles();
    void listenerOutOfDescriptorsRests_data();
    void listenerOutOfDescriptorsRests();
    void tlsFailureNamesItsAddress_data();
    void tlsFailureNamesItsAddress();
    void refusedUpgradeIsSaid_data();
    void refusedUpgradeIsSaid();
    void loginLinesOutliveAFlood_data();
    void loginLinesOutliveAFlood();
    void loginsOfEachKindBesideClientLikeFloods_data();
    void loginsOfEachKindBesideClientLikeFloods();
    void strangersLinesBounded_data();
    void strangersLinesBounded();
    void loginsTogetherBesideASilentFlood_data();
    void loginsTogetherBesideASilentFlood();
    void unwrittenLinesSaidAtAStop_data();
    void unwrittenLinesSaidAtAStop();

private:
    // The server (with the web port over TLS when asked) polling the simulated console over UDP, with
    // few descriptors; it has taken everything the console had to say at its start. Its
    // "Connections.log" holds connectionLogBytes of an earlier run's lines before it starts. With
    // bridged, it shows a network console (networkNumber) too. Its descriptor limit is descriptors. With an
    // armid, the workstation of 127.0.0.1 is known by that name and its address together, so that other
    // names from its address are unknown workstations.
    bool startServer(bool tls = false, qint64 connectionLogBytes = 0, bool bridged = false,
                     rlim_t descriptors = descriptorLimit, const QString &armid = QString());
    // An operator client logs in (naming itself armid) and lists its consoles; a web client names its
    // workstation.
    bool operatorLogsIn(int timeoutMs, const QString &armid = QString());
    bool webClientLogsIn(int timeoutMs);
    // A raw connection to the port that sends the bytes; true when the server resets or closes it.
    static bool endedAfterSending(quint16 port, const QByteArray &bytes);
    // The "[AdmissionPolicy]" lines of "Critical.log" that name the text.
    QStringList admissionLinesNaming(const QString &text) const;
    // Waits for a line of "Critical.log" that holds the text.
    bool criticalLine(const QString &text, int timeoutMs = waitMs);

    std::unique_ptr<ConsoleSimulator> sim;
    SimConsole *console = nullptr;
    std::unique_ptr<ServerProcess> server;
    // The web clients' TLS (trusting the server's test certificate) when the web port speaks it.
    std::optional<QSslConfiguration> webTls;
};

void TestStrangerFlood::initTestCase()
{
    bindata::registerFileVersions();
    // The flood's own sockets.
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void TestStrangerFlood::cleanup()
{
    webTls.reset();
    server.reset();
    console = nullptr;
    sim.reset();
}

bool TestStrangerFlood::startServer(bool tls, qint64 connectionLogBytes, bool bridged, rlim_t descriptors,
                                    const QString &armid)
{
    sim = std::make_unique<ConsoleSimulator>();
    console = sim->addConsole(SimFixtures::singleDeviceConsole(consoleNumber, deviceAddress));
    SimLinkSetup link;
    link.transport = SimLinkSetup::Udp;
    // The console on a loopback address of its own: the server's UDP socket holds the same port.
    link.address = QStringLiteral("127.0.0.2");
    QString error;
    if (!sim->start(link, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    server = std::make_unique<ServerProcess>();
    QList<VadazData> consoles{SimFixtures::singleDeviceRecord(consoleNumber, deviceAddress, link.transport,
                                                              link.address, sim->localPort())};
    if (bridged)
        consoles << ServerProcess::networkConsole(networkNumber);
    if (!server->prepare(consoles, true, armid))
        return false;
    if (tls) {
        const QString certificates = server->filePath(QStringLiteral("Certificates"));
        QSettings ini(server->filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Options/webTls"), true);
        ini.sync();
        if (!QDir().mkpath(certificates) || !makeTestCertificate(certificates) ||
            ini.status() != QSettings::NoError)
            return false;
        webTls = trustingConfiguration(certificates);
    }
    if (connectionLogBytes > 0 &&
        !fillLog(server->filePath(QStringLiteral("log/ServerTorv/Connections.log")), connectionLogBytes))
        return false;
    server->setChildSetup([descriptors]() {
        const rlimit limit{descriptors, descriptors};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    if (!server->start())
        return false;
    // Polling, with nothing of the start's left waiting in the console.
    const bool polling =
        QTest::qWaitFor([this]() { return server->errorOutput().contains(QStringLiteral("Пульт 1 (")); },
                        waitMs) &&
        QTest::qWaitFor([this]() { return console->waitingAnswers() == 0; }, waitMs);
    if (!polling)
        qWarning("%s", qPrintable(server->errorOutput()));
    return polling;
}

bool TestStrangerFlood::operatorLogsIn(int timeoutMs, const QString &armid)
{
    TestClient client;
    const char *stage = "connect";
    QElapsedTimer took;
    took.start();
    if (client.connectTo(server->serverPort, QHostAddress(QHostAddress::LocalHost), timeoutMs)) {
        stage = "login";
        if (client.login(armid, ServerProcess::secret(), timeoutMs)) {
            stage = "console list";
            client.send(ConsoleRequest::ConsoleList);
            if (!client.waitFor(ConsoleRequest::ConsoleList + 1).isEmpty())
                return true;
        }
    }
    qWarning("operator client: no %s after %lld ms; the server's last words:\n%s", stage,
             static_cast<long long>(took.elapsed()), qPrintable(server->errorOutput().right(3000)));
    return false;
}

bool TestStrangerFlood::webClientLogsIn(int timeoutMs)
{
    WebTestClient client;
    QElapsedTimer took;
    took.start();
    QString answer;
    const bool opened = client.open(server->webPort, webTls ? &*webTls : nullptr, timeoutMs);
    if (opened) {
        answer = client.request(webArmIdRequest(), timeoutMs);
        if (answer == webLoggedIn)
            return true;
    }
    qWarning("web client: %s after %lld ms (%s); the server's last words:\n%s",
             opened ? qPrintable(QStringLiteral("answer \"%1\"").arg(answer)) : "not open",
             static_cast<long long>(took.elapsed()), qPrintable(client.socket().errorString()),
             qPrintable(server->errorOutput().right(3000)));
    return false;
}

bool TestStrangerFlood::endedAfterSending(quint16 port, const QByteArray &bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return false;
    socket.write(bytes);
    socket.flush();
    return QTest::qWaitFor(
        [&socket]() {
            socket.waitForReadyRead(50);
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        waitMs);
}

QStringList TestStrangerFlood::admissionLinesNaming(const QString &text) const
{
    return linesWith(server->logText(QStringLiteral("Critical.log")), QStringLiteral("[AdmissionPolicy]"))
        .filter(text);
}

bool TestStrangerFlood::criticalLine(const QString &text, int timeoutMs)
{
    return QTest::qWaitFor(
        [&]() { return !linesWith(server->logText(QStringLiteral("Critical.log")), text).isEmpty(); },
        timeoutMs);
}

void TestStrangerFlood::knownClientsGetInBesideAFlood_data()
{
    QTest::addColumn<bool>("web");
    QTest::addColumn<QByteArray>("first");
    // Operator clients' port: nothing sent, the server waits for an identification.
    QTest::newRow("operator port, nothing sent") << false << QByteArray();
    // Web port: the first byte of an HTTP request, the server waits for the rest.
    QTest::newRow("web port, one byte of a request") << true << QByteArrayLiteral("G");
}

// A thousand connections from forty addresses on one port, each opened again as soon as the server ends
// it, none ever identifying: the server, with 400 descriptors, holds no more strangers than leave its own
// files and its known clients what they need, making room by resetting the oldest. Beside the flood
// operator and web clients from the workstation's address log in, every one, and the console's events
// (a journal round, its staged files included) are stored and acknowledged; what was reset to make room
// is said in a few lines, not one a connection.
void TestStrangerFlood::knownClientsGetInBesideAFlood()
{
    QFETCH(bool, web);
    QFETCH(QByteArray, first);
    QVERIFY(startServer());
    const qint64 pid = server->pid();
    const int idleFiles = ProcessStats::openFiles(pid);
    QVERIFY(idleFiles > 0);

    StrangerFlood flood(web ? server->webPort : server->serverPort, floodConnections, floodAddresses, first);
    flood.start();
    int mostFiles = idleFiles;
    // The flood at full strength: the server holds every descriptor it has, or resets strangers to make
    // room, as many as it has descriptors.
    QVERIFY2(QTest::qWaitFor(
                 [&]() {
                     mostFiles = qMax(mostFiles, ProcessStats::openFiles(pid));
                     return mostFiles >= int(descriptorLimit) - 8 || flood.ended() >= qint64(descriptorLimit);
                 },
                 waitMs),
             qPrintable(QStringLiteral("%1 descriptors at most, %2 connections, %3 ended")
                            .arg(mostFiles)
                            .arg(flood.connected())
                            .arg(flood.ended())));

    // A journal round: the console hands over events, which are acknowledged once stored.
    for (const quint8 unit : {quint8(1), quint8(2), quint8(3)}) {
        SimEvent event;
        event.console = consoleNumber;
        event.device = deviceAddress;
        event.unit = unit;
        event.code = 149; // an alarm: both journals
        sim->raiseEvent(event);
    }
    const bool acknowledged = QTest::qWaitFor(
        [&]() {
            mostFiles = qMax(mostFiles, ProcessStats::openFiles(pid));
            return console->waitingAnswers() == 0;
        },
        acknowledgedWithinMs);

    int operatorsIn = 0;
    int webClientsIn = 0;
    qint64 slowestMs = 0;
    QElapsedTimer took;
    for (int i = 0; i < loginsEach; ++i) {
        took.start();
        operatorsIn += operatorLogsIn(loginWithinMs) ? 1 : 0;
        slowestMs = qMax(slowestMs, took.elapsed());
        mostFiles = qMax(mostFiles, ProcessStats::openFiles(pid));
        took.start();
        webClientsIn += webClientLogsIn(loginWithinMs) ? 1 : 0;
        slowestMs = qMax(slowestMs, took.elapsed());
        mostFiles = qMax(mostFiles, ProcessStats::openFiles(pid));
    }
    // A client that answers its challenge late keeps its place beside the flood's connections, which its
    // address does not bring again and again.
    bool lateAnswerIn = false;
    {
        TestClient client;
        if (client.connectTo(server->serverPort, QHostAddress(QHostAddress::LocalHost), loginWithinMs) &&
            client.identify(QString(), loginWithinMs)) {
            QTest::qWait(lateAnswerMs);
            if (client.answer(ServerProcess::secret(), loginWithinMs)) {
                client.send(ConsoleRequest::ConsoleList);
                lateAnswerIn = !client.waitFor(ConsoleRequest::ConsoleList + 1).isEmpty();
            }
        }
    }
    const qint64 connected = flood.connected();
    const qint64 ended = flood.ended();
    flood.stop();
    const QString critical = server->logText(QStringLiteral("Critical.log"));
    const QStringList roomLines = linesWith(critical, QStringLiteral("[AdmissionPolicy]"));
    qInfo("flood: %lld connections, %lld ended by the server; server descriptors %d idle, %d at most of %d; "
          "logged in %d of %d operator and %d of %d web clients, the slowest in %lld ms; journal round %s; "
          "%d lines of strangers reset for room: %s",
          static_cast<long long>(connected), static_cast<long long>(ended), idleFiles, mostFiles,
          int(descriptorLimit), operatorsIn, loginsEach, webClientsIn, loginsEach,
          static_cast<long long>(slowestMs), acknowledged ? "acknowledged" : "not acknowledged",
          int(roomLines.size()), qPrintable(roomLines.value(0)));
    QVERIFY2(acknowledged, "the console's events were not acknowledged beside the flood");
    QCOMPARE(operatorsIn, loginsEach);
    QCOMPARE(webClientsIn, loginsEach);
    QVERIFY2(lateAnswerIn, "a client that answered its challenge late was reset");
    // A reserve for the known clients and the server's own files was left all the while.
    QVERIFY2(mostFiles < int(descriptorLimit) - 64, qPrintable(QString::number(mostFiles)));
    QVERIFY(ended > qint64(descriptorLimit));
    QVERIFY2(!roomLines.isEmpty(), "nothing said of the strangers reset for room");
    QVERIFY2(roomLines.size() <= 5, qPrintable(roomLines.join(QLatin1Char('\n'))));
    // The server is whole after the flood.
    QVERIFY(operatorLogsIn(5000));
    QVERIFY(server->stop(10000));
}

void TestStrangerFlood::promptLoginsBesideAFloodFromManyAddresses_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<quint32>("firstAddress");
    QTest::addColumn<bool>("everyPort");
    QTest::newRow("from more addresses than the bound, every port")
        << manyAddresses << StrangerFlood::othersAddress << true;
    // A site behind one address, the workstation's, from which the operator clients' port is flooded.
    QTest::newRow("from the workstation's own address, operator port")
        << 1 << StrangerFlood::workstationAddress << false;
}

// A flood, each connection opened again as soon as the server ends it and sending a keep-alive (on the
// web port a byte of a request) and nothing more: on the three ports at once from more addresses than the
// server holds strangers, so that each holds one at most, or on the operator clients' port from the one
// address of the clients that log in. An operator or web client that identifies promptly is never the one
// that has shown least: every one gets in, as long as the flood goes on. What was reset for room is counted
// by port and by what it had shown.
void TestStrangerFlood::promptLoginsBesideAFloodFromManyAddresses()
{
    QFETCH(int, addresses);
    QFETCH(quint32, firstAddress);
    QFETCH(bool, everyPort);
    QVERIFY(startServer());
    const QByteArray keepAlive("\xF0\0\0\0\0", 5);
    StrangerFlood operators(server->serverPort, 600, addresses, keepAlive, firstAddress);
    StrangerFlood web(server->webPort, everyPort ? 600 : 0, addresses, QByteArrayLiteral("G"), firstAddress);
    StrangerFlood bridge(server->bridgePort, everyPort ? 300 : 0, addresses, keepAlive, firstAddress);
    operators.start();
    web.start();
    bridge.start();
    const auto ended = [&]() { return operators.ended() + web.ended() + bridge.ended(); };
    // At full strength: strangers are being reset to make room.
    QVERIFY2(QTest::qWaitFor([&]() { return ended() >= qint64(descriptorLimit); }, waitMs),
             qPrintable(QString::number(ended())));

    // Nearly every login gets in at once: one of each kind may be reset before its first bytes came (on a
    // loaded machine the test's own client can be slow to send its request after connecting), and then
    // gets in at its second attempt, as a client tries again.
    int operatorsIn = 0;
    int webClientsIn = 0;
    int operatorsAgain = 0;
    int webClientsAgain = 0;
    const auto logIn = [](const std::function<bool()> &logsIn, int &in, int &again) {
        if (logsIn() || (++again, logsIn()))
            ++in;
    };
    for (int i = 0; i < promptLogins; ++i) {
        logIn([this] { return operatorLogsIn(promptLoginWithinMs); }, operatorsIn, operatorsAgain);
        logIn([this] { return webClientLogsIn(promptLoginWithinMs); }, webClientsIn, webClientsAgain);
    }
    const qint64 endedDuringLogins = ended();
    // The period's line, the resets counted by port and stage.
    const QString counted = QStringLiteral("reset in ");
    const bool periodSaid = QTest::qWaitFor(
        [&]() {
            return linesWith(server->logText(QStringLiteral("Critical.log")),
                             QStringLiteral("[AdmissionPolicy]"))
                       .filter(counted)
                       .size() > 0;
        },
        roomLinePeriodMs + waitMs);
    operators.stop();
    web.stop();
    bridge.stop();
    const QStringList periodLines =
        linesWith(server->logText(QStringLiteral("Critical.log")), QStringLiteral("[AdmissionPolicy]"))
            .filter(counted);
    qInfo("flood from %d addresses: %lld connections ended by the server; logged in %d of %d operator and %d "
          "of %d web clients (%d and %d at a second attempt); %s",
          addresses, static_cast<long long>(endedDuringLogins), operatorsIn, promptLogins, webClientsIn,
          promptLogins, operatorsAgain, webClientsAgain, qPrintable(periodLines.value(0)));
    QCOMPARE(operatorsIn, promptLogins);
    QCOMPARE(webClientsIn, promptLogins);
    QVERIFY2(
        operatorsAgain <= 1 && webClientsAgain <= 1,
        qPrintable(
            QStringLiteral("second attempts: %1 operator, %2 web").arg(operatorsAgain).arg(webClientsAgain)));
    QVERIFY(periodSaid);
    const QString &line = periodLines.first();
    const QList<quint16> flooded =
        everyPort ? QList<quint16>{server->serverPort, server->webPort, server->bridgePort}
                  : QList<quint16>{server->serverPort};
    for (const quint16 port : flooded)
        QVERIFY2(line.contains(QStringLiteral("port %1: ").arg(port)), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral(" partial")), qPrintable(line));
    QVERIFY(operatorLogsIn(5000));
}

// Web clients log in, one after another, and stay: the server takes as many as leave its own files the
// descriptors they need and refuses the next with its line; meanwhile the console's events are stored
// and acknowledged as ever. Then, beside them, the three ports are flooded from more addresses than the
// strangers the server holds: the strangers hold their places until their sockets are closed, so the
// descriptors in use stay below the limit all the while, no listener goes without one, and a journal
// round is acknowledged beside the flood too.
void TestStrangerFlood::knownClientsLeaveTheServerItsFiles()
{
    QVERIFY(startServer());
    const qint64 pid = server->pid();
    std::vector<std::unique_ptr<WebTestClient>> clients;
    QString lastAnswer;
    while (clients.size() < descriptorLimit) {
        auto client = std::make_unique<WebTestClient>();
        if (!client->open(server->webPort, nullptr, 3000)) {
            lastAnswer = QStringLiteral("not open: %1").arg(client->socket().errorString());
            break;
        }
        lastAnswer = client->request(webArmIdRequest(), 3000);
        if (lastAnswer != webLoggedIn)
            break;
        clients.push_back(std::move(client));
    }
    const int files = ProcessStats::openFiles(pid);

    // A journal round, beside every client the server took.
    const auto journalRound = [this]() {
        for (const quint8 unit : {quint8(1), quint8(2), quint8(3)}) {
            SimEvent event;
            event.console = consoleNumber;
            event.device = deviceAddress;
            event.unit = unit;
            event.code = 149;
            sim->raiseEvent(event);
        }
    };
    journalRound();
    const bool acknowledged =
        QTest::qWaitFor([&]() { return console->waitingAnswers() == 0; }, acknowledgedWithinMs);
    const QStringList refusals = linesWith(server->logText(QStringLiteral("WebSocket.log")),
                                           QStringLiteral("нет свободных дескрипторов"));
    const QStringList notWritten = linesWith(server->errorOutput(), QStringLiteral("журнал не записывается"));
    qInfo("%d web clients logged in, then \"%s\"; server descriptors %d of %d; journal round %s; %s",
          int(clients.size()), qPrintable(lastAnswer), files, int(descriptorLimit),
          acknowledged ? "acknowledged" : "not acknowledged", qPrintable(refusals.value(0)));
    QVERIFY2(acknowledged, qPrintable(notWritten.join(QLatin1Char('\n'))));
    QVERIFY(notWritten.isEmpty());
    QCOMPARE(lastAnswer, QStringLiteral("{\"funct\":\"armId\",\"ret\":false}"));
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(QStringLiteral("IP: 127.0.0.1, ID: web")),
             qPrintable(refusals.first()));
    // Half of what the server's own files leave of the limit, the other half the strangers'.
    QVERIFY2(clients.size() >= 100, qPrintable(QString::number(clients.size())));
    QVERIFY2(files < int(descriptorLimit) - 32, qPrintable(QString::number(files)));

    // The three ports flooded beside them, the descriptors in use looked at all the while.
    const QByteArray keepAlive = TcpFrame::keepAlive();
    StrangerFlood operators(server->serverPort, 600, clientLikeAddresses, keepAlive);
    StrangerFlood web(server->webPort, 600, clientLikeAddresses, QByteArrayLiteral("G"));
    StrangerFlood bridge(server->bridgePort, 300, clientLikeAddresses, keepAlive);
    operators.start();
    web.start();
    bridge.start();
    const auto ended = [&]() { return operators.ended() + web.ended() + bridge.ended(); };
    int mostFiles = 0;
    int samples = 0;
    int atLimit = 0;
    const auto look = [&]() {
        const int open = ProcessStats::openFiles(pid);
        mostFiles = qMax(mostFiles, open);
        ++samples;
        atLimit += open >= int(descriptorLimit) ? 1 : 0;
    };
    QElapsedTimer flooding;
    flooding.start();
    // At full strength first: strangers are being reset to make room.
    while (ended() < qint64(descriptorLimit) && flooding.elapsed() < waitMs)
        look();
    journalRound();
    bool acknowledgedInFlood = false;
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 5000 || (!acknowledgedInFlood && watched.elapsed() < acknowledgedWithinMs)) {
        look();
        acknowledgedInFlood = acknowledgedInFlood || console->waitingAnswers() == 0;
        QCoreApplication::processEvents();
    }
    const qint64 floodEnded = ended();
    operators.stop();
    web.stop();
    bridge.stop();
    const QStringList listenerFailing =
        linesWith(server->errorOutput(), QStringLiteral("не принимает подключения"));
    qInfo(
        "beside %d known clients, a flood of the three ports from %d addresses (%lld connections ended by "
        "the server): server descriptors %d at most of %d, at the limit in %d of %d looks; journal round %s; "
        "%s",
        int(clients.size()), clientLikeAddresses, static_cast<long long>(floodEnded), mostFiles,
        int(descriptorLimit), atLimit, samples, acknowledgedInFlood ? "acknowledged" : "not acknowledged",
        qPrintable(listenerFailing.value(0)));
    QVERIFY2(floodEnded >= qint64(descriptorLimit), qPrintable(QString::number(floodEnded)));
    QVERIFY2(mostFiles < int(descriptorLimit), qPrintable(QString::number(mostFiles)));
    QVERIFY2(listenerFailing.isEmpty(), qPrintable(listenerFailing.join(QLatin1Char('\n'))));
    QVERIFY(acknowledgedInFlood);

    // One that leaves makes room for the next.
    clients.pop_back();
    QTRY_VERIFY_WITH_TIMEOUT(webClientLogsIn(3000), waitMs);
}

void TestStrangerFlood::listenerOutOfDescriptorsRests_data()
{
    QTest::addColumn<QString>("listener");
    QTest::newRow("operator clients") << QStringLiteral("клиентов операторов");
    QTest::newRow("web clients") << QStringLiteral("веб-клиентов");
    QTest::newRow("console bridge") << QStringLiteral("моста пультов");
}

// The server's descriptors are all taken (its limit lowered, while it runs, to what it holds): a client
// that connects cannot be accepted. The listener says so once, with the descriptors open and the limit,
// and rests rather than spinning while the client waits (its thread takes little processor time); once
// descriptors are free again the waiting client is taken and served, and that is said too.
void TestStrangerFlood::listenerOutOfDescriptorsRests()
{
    QFETCH(QString, listener);
    QVERIFY(startServer());
    const qint64 pid = server->pid();
    struct Port
    {
        quint16 port;
        QByteArray thread;
    };
    const QHash<QString, Port> ports{
        {QStringLiteral("клиентов операторов"), {server->serverPort, "TcpThread"}},
        {QStringLiteral("веб-клиентов"), {server->webPort, "WebThread"}},
        {QStringLiteral("моста пультов"), {server->bridgePort, "BridgeTcpThread"}}};
    const Port port = ports.value(listener);
    QVERIFY(waitForTcpPort(port.port, waitMs));
    // The other ports listen too before the descriptors go (a listen that fails for want of them is tried
    // again a second later, and the clients below would find a port not yet open). Seen in the system's
    // table, not by connecting: a connection still waiting there would make a second listener say so.
    for (const Port &each : ports)
        QTRY_VERIFY_WITH_TIMEOUT(ProcessStats::listeningTcpPorts(pid).contains(each.port), waitMs);

    // No descriptor left: the limit below the lowest number not open (a new descriptor takes the lowest
    // free), and below the last few, which the server may have open for a moment (a journal round's).
    rlimit full{};
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &full) == 0);
    const rlimit none{rlim_t(qMax(3, lowestFreeDescriptor(pid) - 8)), full.rlim_max};
    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &none, nullptr) == 0);
    const QString failing =
        QStringLiteral("Сервер сетевых подключений %1 на порту %2").arg(listener).arg(port.port);
    const QString head = failing + QStringLiteral(" ");
    QTcpSocket waiting;
    waiting.connectToHost(QHostAddress::LocalHost, port.port);
    QVERIFY(waiting.waitForConnected(5000));
    const bool said =
        QTest::qWaitFor([&]() { return server->errorOutput().contains(head + QStringLiteral("(")); },
                        waitMs) &&
        linesWith(server->errorOutput(), QStringLiteral("не принимает подключения")).size() == 1;
    // A few seconds of more clients knocking: no more lines, and the listener's thread at rest. (A dozen:
    // they, the waiting client and the clients that log in below all come from one address, and stay
    // under its bound of strangers.)
    const qint64 cpuBefore = ProcessStats::threadCpuMs(pid, port.thread);
    QElapsedTimer resting;
    resting.start();
    std::vector<std::unique_ptr<QTcpSocket>> knocking;
    while (resting.elapsed() < 3000) {
        if (knocking.size() < 12) {
            knocking.push_back(std::make_unique<QTcpSocket>());
            knocking.back()->connectToHost(QHostAddress::LocalHost, port.port);
        }
        QTest::qWait(250);
    }
    const qint64 cpuMs = ProcessStats::threadCpuMs(pid, port.thread) - cpuBefore;
    const qint64 restedMs = resting.elapsed();
    const QStringList failingLines =
        linesWith(server->errorOutput(), QStringLiteral("не принимает подключения"));
    knocking.clear();

    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &full, nullptr) == 0);
    // The waiting client is taken: on the operator port it logs in (the others are merely accepted).
    const bool again = QTest::qWaitFor(
        [&]() { return server->errorOutput().contains(QStringLiteral("снова принимает подключения")); },
        waitMs);
    qInfo(
        "%s; the listener's thread took %lld ms of processor time in %lld ms; %s",
        qPrintable(failingLines.value(0)), static_cast<long long>(cpuMs), static_cast<long long>(restedMs),
        qPrintable(linesWith(server->errorOutput(), QStringLiteral("снова принимает подключения")).value(0)));
    QVERIFY2(said, qPrintable(server->errorOutput().right(2000)));
    QCOMPARE(failingLines.size(), 1);
    QVERIFY2(failingLines.first().contains(QStringLiteral("при пределе %1").arg(none.rlim_cur)),
             qPrintable(failingLines.first()));
    QVERIFY(cpuMs >= 0);
    QVERIFY2(cpuMs < restedMs / 10, qPrintable(QString::number(cpuMs)));
    QVERIFY2(again, "the listener did not accept again once descriptors were free");
    QVERIFY(operatorLogsIn(5000));
    QVERIFY(webClientLogsIn(5000));
}

void TestStrangerFlood::tlsFailureNamesItsAddress_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("tls12");
    QTest::newRow("plain HTTP") << QByteArrayLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << false;
    QTest::newRow("random bytes") << QByteArray("\x8f\x13\x00\x42\xfe\x77\x01\x99\x55\xaa\x10\x20", 12)
                                  << false;
    QTest::newRow("a TLS 1.2 client") << QByteArray() << true;
}

// A client whose TLS handshake fails on the wss:// port is reset with one line that names the address
// it came from.
void TestStrangerFlood::tlsFailureNamesItsAddress()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, tls12);
    QVERIFY(startServer(true));
    QVERIFY(waitForTcpPort(server->webPort, waitMs));
    if (tls12) {
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.setProtocol(QSsl::TlsV1_2);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server->webPort);
        QVERIFY(
            QTest::qWaitFor([&]() { return client.state() == QAbstractSocket::UnconnectedState; }, waitMs));
    } else {
        QVERIFY(endedAfterSending(server->webPort, bytes));
    }
    const QString failed = QStringLiteral("[WebServer] TLS handshake failed (");
    QVERIFY(criticalLine(failed));
    const QStringList lines = linesWith(server->logText(QStringLiteral("Critical.log")), failed);
    qInfo("%s", qPrintable(lines.first()));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral("), reset, IP: 127.0.0.1")), qPrintable(lines.first()));
}

void TestStrangerFlood::refusedUpgradeIsSaid_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("GET without Upgrade") << QByteArrayLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTest::newRow("WebSocket version 8") << QByteArrayLiteral(
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
    QTest::newRow("POST") << QByteArrayLiteral(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nabcd");
    QTest::newRow("garbage lines") << QByteArrayLiteral("\x01\x02 hello\r\nworld \x7f\r\n\r\n");
}

// A request the WebSocket layer refuses (not an upgrade, a version it does not speak, garbage) is
// reset with one line naming the address it came from.
void TestStrangerFlood::refusedUpgradeIsSaid()
{
    QFETCH(QByteArray, request);
    QVERIFY(startServer());
    QVERIFY(waitForTcpPort(server->webPort, waitMs));
    QVERIFY(endedAfterSending(server->webPort, request));
    const QString refused = QStringLiteral("[WebServer] WebSocket upgrade refused (");
    QVERIFY2(criticalLine(refused, 5000), qPrintable(server->logText(QStringLiteral("Critical.log"))));
    const QStringList lines = linesWith(server->logText(QStringLiteral("Critical.log")), refused);
    qInfo("%s", qPrintable(lines.first()));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().endsWith(QStringLiteral("), reset, IP: 127.0.0.1")), qPrintable(lines.first()));
    // Refused, not left to its handshake's deadline.
    QVERIFY(
        !server->logText(QStringLiteral("Critical.log")).contains(QStringLiteral("handshake not finished")));
}

void TestStrangerFlood::loginLinesOutliveAFlood_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("addresses");
    // What each of the flood's connections would have the server write, were its lines not bounded.
    QTest::addColumn<int>("bytesEach");
    QTest::newRow("keep-alives from 40 addresses") << TcpFrame::keepAlive() << floodAddresses << 56;
    // An attempt, a refusal naming the workstation, a leaving.
    QTest::newRow("identifications of an unknown workstation from one address")
        << StrangerFlood::unknownIdentify() << 1 << 190;
    QTest::newRow("identifications of an unknown workstation from 250 addresses")
        << StrangerFlood::unknownIdentify() << clientLikeAddresses << 190;
}

// A client logs in and out, and then a flood on the operator clients' port (a thousand connections, each
// opened again as soon as it is reset or refused, sending one frame) goes on for more connections than
// would fill the log twice, its size being at the rotation's limit already. The client's lines (its
// attempt, its login, its leave) are still in "Connections.log" or its rotation afterwards, the flood's
// lines (attempts, refusals of a workstation that does not exist, leavings) having been written only up to
// a rate and counted beyond it, by address; a client that logs in during the flood has its lines written
// all the same.
void TestStrangerFlood::loginLinesOutliveAFlood()
{
    QFETCH(QByteArray, first);
    QFETCH(int, addresses);
    QFETCH(int, bytesEach);
    // Two rotations' worth of the flood's lines, with the log nearly full at the start.
    constexpr qint64 logLimit = 0x100000;
    const qint64 floodEnded = 2 * logLimit / bytesEach + 3000;
    QVERIFY(startServer(false, logLimit - 2048));
    const QString connections = QStringLiteral("Connections.log");
    const auto journal = [&]() {
        return server->logText(connections + QStringLiteral(".bak")) + server->logText(connections);
    };
    const QString login = QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: before-flood");
    const QString leave = QStringLiteral("[05] Отключение IP: 127.0.0.1, ID: before-flood");
    QVERIFY(operatorLogsIn(waitMs, QStringLiteral("before-flood")));
    QTRY_VERIFY_WITH_TIMEOUT(journal().contains(leave), waitMs);
    // The client's attempt is the last one of its address before its login.
    const QString before = journal();
    const qsizetype loginAt = before.indexOf(login);
    QVERIFY(loginAt > 0);
    const qsizetype attemptAt = before.lastIndexOf(QStringLiteral("[04] Попытка IP: 127.0.0.1\n"), loginAt);
    QVERIFY(attemptAt > 0);
    const QString clientLines =
        before.mid(attemptAt, before.indexOf(leave, loginAt) + leave.size() - attemptAt);

    StrangerFlood flood(server->serverPort, floodConnections, addresses, first);
    flood.start();
    QVERIFY2(QTest::qWaitFor([&]() { return flood.ended() >= floodEnded / 2; }, 4 * waitMs),
             qPrintable(QString::number(flood.ended())));
    const bool during = operatorLogsIn(loginWithinMs, QStringLiteral("during-flood"));
    QVERIFY2(QTest::qWaitFor([&]() { return flood.ended() >= floodEnded; }, 4 * waitMs),
             qPrintable(QString::number(flood.ended())));
    const qint64 ended = flood.ended();
    flood.stop();
    QVERIFY(during);

    const QString after = journal();
    const qsizetype attempts = linesWith(after, QStringLiteral("[04] Попытка IP: 127.0.0.")).size();
    const qsizetype refusals = linesWith(after, QStringLiteral("ID: NOPE9")).size();
    qInfo("%lld connections of the flood ended by the server; the log and its rotation hold %lld bytes, "
          "%lld attempt lines, %lld lines naming the unknown workstation",
          static_cast<long long>(ended), static_cast<long long>(after.toUtf8().size()),
          static_cast<long long>(attempts), static_cast<long long>(refusals));
    QVERIFY2(after.contains(clientLines),
             qPrintable(QStringLiteral("gone from the log and its rotation:\n") + clientLines));
    QTRY_VERIFY_WITH_TIMEOUT(
        journal().contains(QStringLiteral("[05] Отключение IP: 127.0.0.1, ID: during-flood")), waitMs);
    QVERIFY(journal().contains(QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: during-flood")));
    // What was not written is counted, by address: the flood's addresses are named.
    const QString counted = QStringLiteral("Connections.log ");
    QTRY_VERIFY_WITH_TIMEOUT(!admissionLinesNaming(counted).isEmpty(), waitMs + roomLinePeriodMs);
    const QString line = admissionLinesNaming(counted).constFirst();
    qInfo("%s", qPrintable(line));
    // (A period may not have seen every address of the flood.)
    static const QRegularExpression byAddress(
        QStringLiteral("Connections\\.log \\d+ \\(from (\\d+) address[^;]*127\\.0\\.0\\.\\d+ \\d+"));
    const QRegularExpressionMatch named = byAddress.match(line);
    QVERIFY2(named.hasMatch() && named.captured(1).toInt() >= qMin(addresses, 10) &&
                 named.captured(1).toInt() <= addresses,
             qPrintable(line));
}

void TestStrangerFlood::loginsOfEachKindBesideClientLikeFloods_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<quint32>("firstAddress");
    // The name the workstation is known by, with its address; none: by its address alone.
    QTest::addColumn<QString>("armid");
    // Logins of a kind that may need their second attempt.
    QTest::addColumn<int>("againMost");
    QTest::newRow("identifications of an unknown workstation, operator port")
        << false << QStringLiteral("operator") << StrangerFlood::unknownIdentify() << floodConnections
        << clientLikeAddresses << StrangerFlood::othersAddress << QString() << 1;
    QTest::newRow("whole upgrade requests, web port")
        << false << QStringLiteral("web") << StrangerFlood::upgradeRequest() << floodConnections
        << clientLikeAddresses << StrangerFlood::othersAddress << QString() << 1;
    QTest::newRow("parts of a ClientHello, wss:// port")
        << true << QStringLiteral("web") << StrangerFlood::partialClientHello() << floodConnections
        << clientLikeAddresses << StrangerFlood::othersAddress << QString() << 1;
    // The workstation's own address, which a hundred connections hold at its bound (14 at this limit): the
    // flood's identifications are refused as soon as they are read, or where they wait, and go before the
    // logins of the three ports beside them. (On a loaded host the flood's connections may be taken faster
    // than they send, and a web client whose upgrade request lags behind them cannot be told from them: up
    // to two of a kind at a second attempt.)
    QTest::newRow("identifications of an unknown workstation from the logins' own address, operator port")
        << false << QStringLiteral("operator") << StrangerFlood::unknownIdentify() << 100 << 1
        << StrangerFlood::workstationAddress << QStringLiteral("web") << 2;
}

// A flood from 250 addresses, more than the strangers the server holds (71 at a limit of 300), or from the
// logins' own address, each connection sending what a client sends first (and nothing more) and opened
// again as soon as the server ends it. Beside it, from another address (or that one), operator clients,
// web clients (ws:// or wss://) and bridge connectors log in: each gets in, at its first attempt nearly
// always, at its second always, however long it lives beside the flood's churned connections: its TLS
// handshake under way, its request not judged yet, its connector computing its answer, its identification
// accepted are a client getting on, which the flood's own connections go before, and so do those whose
// words the server refuses.
void TestStrangerFlood::loginsOfEachKindBesideClientLikeFloods()
{
    QFETCH(bool, tls);
    QFETCH(QString, port);
    QFETCH(QByteArray, first);
    QFETCH(int, connections);
    QFETCH(int, addresses);
    QFETCH(quint32, firstAddress);
    QFETCH(QString, armid);
    QFETCH(int, againMost);
    QVERIFY(startServer(tls, 0, true, clientLikeLimit, armid));
    QVERIFY(waitForTcpPort(server->bridgePort, waitMs));
    const QHash<QString, quint16> ports{{QStringLiteral("operator"), server->serverPort},
                                        {QStringLiteral("bridge"), server->bridgePort},
                                        {QStringLiteral("web"), server->webPort}};
    StrangerFlood flood(ports.value(port), connections, addresses, first, firstAddress);
    flood.start();
    // At full strength: strangers are being reset to make room.
    QVERIFY2(QTest::qWaitFor([&]() { return flood.ended() >= qint64(descriptorLimit); }, waitMs),
             qPrintable(QString::number(flood.ended())));

    struct Kind
    {
        const char *name;
        std::function<bool()> logsIn;
        int in = 0;
        int again = 0;
    };
    Kind kinds[] = {
        {"operator", [this, armid]() { return operatorLogsIn(promptLoginWithinMs, armid); }},
        {tls ? "wss" : "ws", [this]() { return webClientLogsIn(promptLoginWithinMs); }},
        {"connector", [this]() { return server->connectorBinds(networkNumber, promptLoginWithinMs); }}};
    for (int i = 0; i < loginsOfEachKind; ++i) {
        for (Kind &kind : kinds) {
            if (kind.logsIn() || (++kind.again, kind.logsIn()))
                ++kind.in;
        }
    }
    const qint64 ended = flood.ended();
    flood.stop();
    QString result;
    for (const Kind &kind : kinds) {
        result += QStringLiteral("%1 %2 of %3 (%4 at a second attempt); ")
                      .arg(QLatin1String(kind.name))
                      .arg(kind.in)
                      .arg(loginsOfEachKind)
                      .arg(kind.again);
    }
    qInfo("%lld of the flood's connections ended by the server; logged in: %s", static_cast<long long>(ended),
          qPrintable(result));
    for (const Kind &kind : kinds) {
        QVERIFY2(kind.in == loginsOfEachKind && kind.again <= againMost, qPrintable(result));
    }
    QVERIFY(operatorLogsIn(5000, armid));
}

void TestStrangerFlood::strangersLinesBounded_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QString>("dropLine");
    QTest::addColumn<QString>("journal");
    QTest::newRow("operator port, bad bytes")
        << QStringLiteral("operator") << QByteArrayLiteral("GET /\r\n")
        << QStringLiteral("[TcpServer] Bad magic bytes, reset") << QStringLiteral("Connections.log");
    QTest::newRow("bridge port, bad bytes")
        << QStringLiteral("bridge") << QByteArrayLiteral("GET /\r\n")
        << QStringLiteral("[TcpServer] Bad magic bytes, reset") << QStringLiteral("virtualPKU.log");
    QTest::newRow("web port, not an upgrade")
        << QStringLiteral("web") << QByteArrayLiteral("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        << QStringLiteral("[WebServer] WebSocket upgrade refused (") << QString();
}

// A few strangers from a few addresses, far under the bound, each sending what the port refuses at once
// and connecting again as soon as it is reset: thousands of drops in a few seconds. Their drop lines in
// "Critical.log" and their attempts in the port's journal are written up to a rate, the rest counted in
// the period's line, and the server goes on taking clients.
void TestStrangerFlood::strangersLinesBounded()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, first);
    QFETCH(QString, dropLine);
    QFETCH(QString, journal);
    constexpr qint64 drops = 3000;
    QVERIFY(startServer());
    const QHash<QString, quint16> ports{{QStringLiteral("operator"), server->serverPort},
                                        {QStringLiteral("bridge"), server->bridgePort},
                                        {QStringLiteral("web"), server->webPort}};
    QVERIFY(waitForTcpPort(ports.value(port), waitMs));
    StrangerFlood flood(ports.value(port), 20, 5, first);
    QElapsedTimer took;
    took.start();
    flood.start();
    QVERIFY2(QTest::qWaitFor([&]() { return flood.ended() >= drops; }, 4 * waitMs),
             qPrintable(QString::number(flood.ended())));
    const qint64 ended = flood.ended();
    flood.stop();
    const qint64 most = strangerLinesAtOnce + strangerLinesPerSecond * took.elapsed() / 1000;
    QVERIFY(operatorLogsIn(waitMs));

    const QString critical = server->logText(QStringLiteral("Critical.log"));
    const qsizetype dropLines = linesWith(critical, dropLine).size();
    const qsizetype attempts =
        journal.isEmpty() ? 0 : linesWith(server->logText(journal), QStringLiteral("Попытка")).size();
    qInfo("%lld strangers reset; %lld drop lines in Critical.log, %lld attempt lines in %s",
          static_cast<long long>(ended), static_cast<long long>(dropLines), static_cast<long long>(attempts),
          qPrintable(journal));
    QVERIFY2(dropLines > 0, qPrintable(critical.right(2000)));
    QVERIFY2(dropLines <= most, qPrintable(QString::number(dropLines)));
    QVERIFY2(attempts <= most, qPrintable(QString::number(attempts)));
    // The drops not written are counted in the period's line.
    QTRY_VERIFY_WITH_TIMEOUT(!admissionLinesNaming(QStringLiteral("Critical.log")).isEmpty(), waitMs);
    qInfo("%s", qPrintable(admissionLinesNaming(QStringLiteral("Critical.log")).constFirst()));
}

void TestStrangerFlood::loginsTogetherBesideASilentFlood_data()
{
    QTest::addColumn<int>("operators");
    QTest::addColumn<int>("webClients");
    QTest::addColumn<int>("answerAfterMs");
    QTest::newRow("three operator clients from one address") << 3 << 0 << 0;
    QTest::newRow("an operator and a ws client from one address") << 1 << 1 << 0;
    QTest::newRow("an operator client answering its challenge late") << 1 << 0 << lateAnswerMs;
}

// A flood that sends nothing, from 250 addresses on the three ports (more than the 71 strangers the server
// holds at a limit of 300), each connection opened again as soon as the server ends it. Beside it clients
// log in together from the workstation's address, each sending its first words at once: the workstations
// of a site behind one address, an operator and a web client of one workstation, or a client whose answer
// to its challenge comes late (a loaded host, a slow network). Each has shown more than the flood's silent
// connections, however many its address has under way: every one gets in, at its second attempt at the
// latest.
void TestStrangerFlood::loginsTogetherBesideASilentFlood()
{
    QFETCH(int, operators);
    QFETCH(int, webClients);
    QFETCH(int, answerAfterMs);
    QVERIFY(startServer(false, 0, false, clientLikeLimit));
    StrangerFlood operatorPort(server->serverPort, 600, clientLikeAddresses);
    StrangerFlood webPort(server->webPort, 600, clientLikeAddresses);
    StrangerFlood bridgePort(server->bridgePort, 300, clientLikeAddresses);
    operatorPort.start();
    webPort.start();
    bridgePort.start();
    const auto ended = [&]() { return operatorPort.ended() + webPort.ended() + bridgePort.ended(); };
    // At full strength: strangers are being reset to make room.
    QVERIFY2(QTest::qWaitFor([&]() { return ended() >= qint64(descriptorLimit); }, waitMs),
             qPrintable(QString::number(ended())));

    LoginsAtOnce logins;
    for (int i = 0; i < operators; ++i)
        logins.addOperator(server->serverPort, QString(), ServerProcess::secret(), answerAfterMs);
    for (int i = 0; i < webClients; ++i)
        logins.addWeb(server->webPort, webArmIdRequest(), webLoggedIn);
    int again = 0;
    QStringList failed;
    for (int i = 0; i < loginsOfEachKind; ++i) {
        if (!logins.run(promptLoginWithinMs + answerAfterMs).contains(false))
            continue;
        ++again;
        failed << logins.outcomes().join(QStringLiteral(", "));
        if (logins.run(promptLoginWithinMs + answerAfterMs).contains(false))
            failed << QStringLiteral("again: ") + logins.outcomes().join(QStringLiteral(", "));
    }
    const qint64 floodEnded = ended();
    operatorPort.stop();
    webPort.stop();
    bridgePort.stop();
    qInfo("%lld of the flood's connections ended by the server; %d of %d rounds needed a second attempt%s%s",
          static_cast<long long>(floodEnded), again, loginsOfEachKind, failed.isEmpty() ? "" : ": ",
          qPrintable(failed.join(QStringLiteral("; "))));
    QVERIFY2(failed.size() == again, qPrintable(failed.join(QLatin1Char('\n'))));
    QVERIFY(operatorLogsIn(5000));
}

void TestStrangerFlood::unwrittenLinesSaidAtAStop_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<quint32>("firstAddress");
    // The flood's connections at once: fewer than an address's bound, or many more.
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("descriptors");
    // What the line said as the server stops names, in this order.
    QTest::addColumn<QStringList>("said");
    QTest::newRow("wrong passwords from the workstation's address, operator port")
        << QStringLiteral("operator")
        << StrangerFlood::wrongPassword(QStringLiteral("guess")) << 1
        << StrangerFlood::workstationAddress << 20 << int(descriptorLimit)
        << QStringList{QStringLiteral("Connections.log "), QStringLiteral("from 1 address: 127.0.0.1 "),
                       QStringLiteral("wrong passwords "), QStringLiteral("(ID: guess from 127.0.0.1 ")};
    QTest::newRow("unknown workstations from another address, operator port")
        << QStringLiteral("operator") << StrangerFlood::unknownIdentify() << 1 << StrangerFlood::othersAddress
        << 20 << int(descriptorLimit)
        << QStringList{QStringLiteral("Connections.log "), QStringLiteral("from 1 address: 127.0.0.2 "),
                       QStringLiteral("unknown workstations "), QStringLiteral("(ID: NOPE9 from 127.0.0.2 ")};
    // Reset for room, many before the server has taken their attempt: each counted by its own address.
    QTest::newRow("whole upgrade requests from 250 addresses, web port")
        << QStringLiteral("web") << StrangerFlood::upgradeRequest() << clientLikeAddresses
        << StrangerFlood::othersAddress << floodConnections << int(clientLikeLimit)
        << QStringList{QStringLiteral("WebSocket.log "), QStringLiteral("addresses, the most: 127.0."),
                       QStringLiteral("attempts ")};
}

// A flood on one port, each connection refused (a wrong password, a workstation that does not exist) or
// reset for room and opened again at once, makes far more lines than the journal's credit takes; the
// server stops right after it, before a period's line has said them. The line it writes as it stops counts
// them by the address each connection came from and by what they said, the refusals with the workstation
// they named: no address unknown.
void TestStrangerFlood::unwrittenLinesSaidAtAStop()
{
    QFETCH(QString, port);
    QFETCH(QByteArray, first);
    QFETCH(int, addresses);
    QFETCH(quint32, firstAddress);
    QFETCH(int, connections);
    QFETCH(int, descriptors);
    QFETCH(QStringList, said);
    QVERIFY(startServer(false, 0, false, rlim_t(descriptors)));
    const QHash<QString, quint16> ports{{QStringLiteral("operator"), server->serverPort},
                                        {QStringLiteral("web"), server->webPort}};
    QVERIFY(waitForTcpPort(ports.value(port), waitMs));
    StrangerFlood flood(ports.value(port), connections, addresses, first, firstAddress);
    flood.start();
    // Some three lines each: several times the credit.
    QVERIFY2(QTest::qWaitFor([&]() { return flood.ended() >= 3 * strangerLinesAtOnce; }, waitMs),
             qPrintable(QString::number(flood.ended())));
    const qint64 ended = flood.ended();
    flood.stop();
    QVERIFY(server->stop(waitMs));
    const QStringList atStop = admissionLinesNaming(QStringLiteral("as the server stops"));
    qInfo("%lld of the flood's connections ended by the server; %s", static_cast<long long>(ended),
          qPrintable(atStop.value(0)));
    QCOMPARE(atStop.size(), 1);
    const QString &line = atStop.first();
    qsizetype at = 0;
    for (const QString &text : std::as_const(said)) {
        at = line.indexOf(text, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("no \"%1\" in order in: %2").arg(text, line)));
    }
    QVERIFY2(!line.contains(QStringLiteral("?")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestStrangerFlood)
#include "tst_strangerflood.moc"
