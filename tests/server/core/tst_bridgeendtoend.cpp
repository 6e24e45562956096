// Two servers as they run, joined by the console bridge: ServerTorv A polls a console played by the
// console simulator on a serial line and offers it to server B (connection type 6); ServerTorv B shows
// the same console (connection type 7) through its bridge listener. Each runs in a temporary program
// folder of its own and is stopped with SIGTERM.

#include "AccessFiles.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "PkuBridge.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "TcpRelay.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TestPeers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

constexpr quint8 polledNumber = 3;  // the console's number on A (its address on the line)
constexpr quint8 networkNumber = 5; // its number on B
constexpr qint32 lineBaud = 115200;
constexpr qint64 configStamp = 1700000000000;
constexpr quint8 tamper = 149; // an alarm of the shipped name tables
const QString workstationPassword = QStringLiteral("arm-1");
const QString bridgeJournal = QStringLiteral("log/ServerTorv/virtualPKU.log");

// One server: its program folder, its ports and its process.
struct ServerRun
{
    TestProgramFolder folder;
    quint16 serverPort = 0;
    quint16 webPort = 0;
    quint16 bridgePort = 0;
    QProcess process;

    ServerRun() = default;
    ServerRun(const ServerRun &) = delete;
    ServerRun &operator=(const ServerRun &) = delete;
    // A server left running by a failed check is stopped in order, so its logs stay whole.
    ~ServerRun()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished();
    }

    QByteArray file(const QString &relative) const
    {
        return JournalFixtures::readFile(folder.filePath(relative));
    }
    QString text(const QString &relative) const { return QString::fromUtf8(file(relative)); }
};

// The console's record as both servers keep it: the same password and description, which the
// bridge's challenge answer covers, and the same stamp, so the two records count as synchronised.
VadazData sharedRecord()
{
    VadazData record = DataFixtures::sampleConsole();
    record.pwdPKU = QCryptographicHash::hash("bridge", QCryptographicHash::Sha1);
    return record;
}

// A's record of the console: polled on the simulator's line and offered to the bridge at peerPort.
VadazData polledRecord(const ConsoleSimulator &sim, quint16 peerPort)
{
    VadazData polled = sharedRecord();
    polled.addrRS = polledNumber;
    polled.typeConnect = 6;
    polled.portRS = sim.where();
    polled.baudRate = lineBaud;
    polled.addressEth = QStringLiteral("127.0.0.1");
    polled.portEth = peerPort;
    return polled;
}

// Where the two servers run: the console on a serial line (a pty in lineDir) played by the simulator,
// and the servers' folders with free ports for their listeners. The servers go first.
struct Site
{
    QTemporaryDir lineDir;
    ConsoleSimulator sim;
    ServerRun a;
    ServerRun b;

    bool open(QString *error)
    {
        const QList<quint16> ports = freeTcpPorts(6);
        if (!lineDir.isValid() || ports.size() != 6) {
            *error = QStringLiteral("no folder for the line, or no free ports");
            return false;
        }
        a.serverPort = ports.at(0);
        a.webPort = ports.at(1);
        a.bridgePort = ports.at(2);
        b.serverPort = ports.at(3);
        b.webPort = ports.at(4);
        b.bridgePort = ports.at(5);
        sim.addConsole(SimFixtures::sampleInstallation());
        SimLinkSetup link;
        link.transport = SimLinkSetup::Pty;
        link.linkPath = lineDir.filePath(QStringLiteral("console.tty"));
        link.baud = lineBaud;
        return sim.start(link, error);
    }
};

} // namespace

class TestBridgeEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void consoleOfAShownOnB();
    void wrongPasswordMakesNoLink();

private:
    bool prepare(ServerRun &server, quint8 number, const VadazData &console);
    bool start(ServerRun &server);
    // Prepares and starts A with its record of the console and waits until it polls the console.
    bool startPolling(ServerRun &a, const VadazData &polled);
    static bool stop(ServerRun &server);

    QTemporaryDir registry;
    std::unique_ptr<Site> site;
};

void TestBridgeEndToEnd::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(registry.isValid());
}

void TestBridgeEndToEnd::init()
{
    site = std::make_unique<Site>();
    QString error;
    QVERIFY2(site->open(&error), qPrintable(error));
}

void TestBridgeEndToEnd::cleanup()
{
    site.reset();
}

bool TestBridgeEndToEnd::prepare(ServerRun &server, quint8 number, const VadazData &console)
{
    const QString path = server.folder.path();
    if (server.folder.installProgram(QStringLiteral("ServerTorv")).isEmpty() ||
        DataFixtures::writeConsole(path, number, console, configStamp).isEmpty() ||
        DataFixtures::writePasswords(path, number, VadazPaswd()).isEmpty())
        return false;

    QDir().mkpath(path + QStringLiteral("/Base"));
    QSettings ini(path + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Options/serverPort"), QString::number(server.serverPort));
    ini.setValue(QStringLiteral("Options/webPort"), QString::number(server.webPort));
    ini.setValue(QStringLiteral("Options/serverPortPKU"), QString::number(server.bridgePort));
    ini.sync();

    AccessFiles access;
    access.addWorkstation(1, 0, QStringLiteral("127.0.0.1"), QString(), workstationPassword, {number});
    return access.write(path);
}

bool TestBridgeEndToEnd::start(ServerRun &server)
{
    server.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(server.process, server.folder.filePath(QStringLiteral("ServerTorv")), {QStringLiteral("-e")},
                 registry.path());
    return server.process.waitForStarted();
}

bool TestBridgeEndToEnd::startPolling(ServerRun &a, const VadazData &polled)
{
    return prepare(a, polledNumber, polled) && start(a) &&
           QTest::qWaitFor(
               [&a] {
                   return a.text(QStringLiteral("log/ServerTorv/Info.log"))
                       .contains(QStringLiteral("Пульт %1 (").arg(polledNumber));
               },
               15000);
}

bool TestBridgeEndToEnd::stop(ServerRun &server)
{
    ::kill(pid_t(server.process.processId()), SIGTERM);
    return server.process.waitForFinished(20000) && server.process.exitStatus() == QProcess::NormalExit &&
           server.process.exitCode() == 0;
}

void TestBridgeEndToEnd::consoleOfAShownOnB()
{
    // The console on a serial line of A.
    ConsoleSimulator &sim = site->sim;
    ServerRun &a = site->a;
    ServerRun &b = site->b;

    // A first: it polls the console and journals an alarm while its peer link finds no listener yet.
    QVERIFY(startPolling(a, polledRecord(sim, b.bridgePort)));
    SimEvent cover;
    cover.console = polledNumber;
    cover.device = 1;
    cover.code = tamper;
    QVERIFY(sim.raiseEvent(cover));
    const QString journalA = QStringLiteral("Events/P%1/").arg(polledNumber, 3, 10, QLatin1Char('0'));
    QTRY_VERIFY_WITH_TIMEOUT(a.file(journalA + QStringLiteral("aEvent.bin")).contains(char(tamper)), 15000);

    // B shows the console: A's peer link answers B's challenge for it, and B binds the link.
    VadazData shown = sharedRecord();
    shown.typeConnect = 7;
    shown.addressEth = QStringLiteral("127.0.0.1"); // the connector is accepted from A's address only
    QVERIFY(prepare(b, networkNumber, shown));
    QVERIFY(start(b));
    QTRY_VERIFY2_WITH_TIMEOUT(
        b.text(bridgeJournal).contains(QStringLiteral("[09] Подключение IP: 127.0.0.1")),
        qPrintable(b.text(bridgeJournal)), 20000);
    QVERIFY(
        b.text(bridgeJournal).contains(QStringLiteral("[01] Запуск сервера ==============================")));

    // B copies A's journals record for record, the alarm with them.
    const QString journalB = QStringLiteral("Events/P%1/").arg(networkNumber, 3, 10, QLatin1Char('0'));
    QTRY_VERIFY_WITH_TIMEOUT(b.file(journalB + QStringLiteral("aEvent.bin")).contains(char(tamper)), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(b.file(journalB + QStringLiteral("eEvent.bin")).contains(char(tamper)), 20000);
    for (const QString &column : {QStringLiteral("eDate.bin"), QStringLiteral("eEvent.bin"),
                                  QStringLiteral("aDate.bin"), QStringLiteral("aEvent.bin")})
        QVERIFY2(a.file(journalA + column).startsWith(b.file(journalB + column)), qPrintable(column));

    // An operator client of B finds the console in its list.
    TestClient client;
    QTRY_VERIFY_WITH_TIMEOUT(client.connectTo(b.serverPort, QHostAddress::LocalHost, 500), 10000);
    QVERIFY(client.login(QString(), TestClient::secretOf(workstationPassword)));
    client.send(ConsoleRequest::ConsoleList);
    ClientMessage list(client.waitFor(ConsoleRequest::ConsoleList + 1));
    qint32 count = 0;
    qint8 number = 0;
    qint64 stamp = 0;
    list >> count >> number >> stamp;
    QVERIFY(list.isValid() && list.atEnd());
    QCOMPARE(count, 1);
    QCOMPARE(quint8(number), networkNumber);
    QCOMPARE(stamp, configStamp);
    client.close();

    // Both stop in order; B's bridge journal closes with its stop line.
    QVERIFY(stop(a));
    QVERIFY(stop(b));
    QVERIFY(b.text(bridgeJournal).trimmed().endsWith(QStringLiteral("[02] Останов сервера")));
    for (const ServerRun *server : {&a, &b})
        QVERIFY(server->text(QStringLiteral("log/ServerTorv/Fatal.log")).isEmpty());
}

// A's password for the console differs from B's, and the console's events keep coming while A retries.
// B refuses each answer and closes; here its close comes a while after the refusal (a relay holds it
// back), as from a busy server. A link counts as made only once B has taken the answer, so A never logs
// a connection, never pushes anything on the refused link (only its answers cross it), and each side
// writes its refusal once however often it repeats.
void TestBridgeEndToEnd::wrongPasswordMakesNoLink()
{
    ConsoleSimulator &sim = site->sim;
    ServerRun &a = site->a;
    ServerRun &b = site->b;

    VadazData shown = sharedRecord();
    shown.typeConnect = 7;
    QVERIFY(prepare(b, networkNumber, shown));
    QVERIFY(start(b));
    QVERIFY(waitForTcpPort(b.bridgePort, 15000));
    TcpRelay relay(QHostAddress(QHostAddress::LocalHost), b.bridgePort);
    relay.setCloseDelay(1000);

    VadazData polled = polledRecord(sim, relay.port());
    polled.pwdPKU = QCryptographicHash::hash("not the bridge's", QCryptographicHash::Sha1);
    QVERIFY(startPolling(a, polled));
    // The console's events, journalled by A and pushed to its clients, all the while.
    SimScheduledEvent events;
    events.event.console = polledNumber;
    events.event.device = 1;
    events.event.code = tamper;
    events.everyMs = 100;
    sim.scheduleEvent(events);

    // Several refused answers, each link held open by the relay for a second after B's refusal, and
    // the console's events journalled by A meanwhile.
    const QString journalA = QStringLiteral("Events/P%1/").arg(polledNumber, 3, 10, QLatin1Char('0'));
    QTRY_VERIFY_WITH_TIMEOUT(relay.allClientMessages().size() >= 4 &&
                                 a.file(journalA + QStringLiteral("aEvent.bin")).count(char(tamper)) >= 10,
                             30000);
    QVERIFY(stop(a));

    // Only answers to challenges crossed the link.
    const QList<QByteArray> sent = relay.allClientMessages();
    QVERIFY(sent.size() >= 4);
    for (const QByteArray &message : sent)
        QCOMPARE(quint8(message.at(0)), quint8(PkuBridge::ChallengeAnswer));
    // A logged no connection, and no loss of one.
    const QString connectionsA = a.text(QStringLiteral("log/ServerTorv/Connections.log"));
    QVERIFY2(!connectionsA.contains(QStringLiteral("[09]")), qPrintable(connectionsA));
    const QString infoA = a.text(QStringLiteral("log/ServerTorv/Info.log"));
    QVERIFY2(!infoA.contains(QStringLiteral("Мост: [09]")) && !infoA.contains(QStringLiteral("Мост: [05]")),
             qPrintable(infoA));
    // One refusal line on each side; A's ordered stop summed up its repeats, before its stop line.
    const QStringList refusedA =
        a.text(bridgeJournal)
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(QStringLiteral("отклонил подключение пульта %1").arg(polledNumber));
    QCOMPARE(refusedA.size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral(", отклонено (\\d+) раз за последний час$"))
                     .match(refusedA.last())
                     .captured(1)
                     .toInt() >= 1,
             qPrintable(refusedA.last()));
    QCOMPARE(b.text(bridgeJournal).count(QStringLiteral("[08] АРМ не идентифицирован IP: 127.0.0.1")), 1);
    QVERIFY(stop(b));
    for (const ServerRun *server : {&a, &b})
        QVERIFY(server->text(QStringLiteral("log/ServerTorv/Fatal.log")).isEmpty());
}

QTEST_GUILESS_MAIN(TestBridgeEndToEnd)
#include "tst_bridgeendtoend.moc"
