// The whole road through the console bridge, in one process: server A polls the console simulator and
// hands the console to server B over its peer link; B shows it as a network console. B's operators'
// commands reach the simulated console through A, and what the console reports reaches B's journals.

#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "ShowingServer.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "VadazCOM.h"
#include "VadazClientL.h"
#include "VadazPKU.h"
#include "VadazPKUnet.h"
#include "VadazServer.h"
#include "VadazServerPKU.h"
#include "VadazStatic.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr quint8 polledNumber = 3;  // the console's number on server A
constexpr quint8 networkNumber = 5; // its number on server B
constexpr quint8 lineAddress = 3;   // the sample configuration's address on the line
constexpr qint64 configStamp = 1700000000000;
constexpr quint8 armed = 24;
constexpr quint8 disarmed = 109;
constexpr quint8 tamper = 149; // an alarm of the shipped name tables
const QString consoleAddress = QStringLiteral("127.0.0.2");
const QString origin = QStringLiteral("Иванов, [АРМ]: Пост 1");

QByteArray bridgePassword()
{
    return QCryptographicHash::hash("bridge", QCryptographicHash::Sha1);
}

// The sample installation with its loops disarmed; arming and disarming commands report their events.
SimConsoleSetup installation()
{
    SimConsoleSetup setup = SimFixtures::sampleInstallation();
    for (SimZone &zone : setup.devices[1].zones)
        zone.states = QByteArray(1, char(disarmed));
    setup.zoneActions = {{2, SimReaction{armed, armed}}, {0, SimReaction{disarmed, disarmed}}};
    return setup;
}

// Server A: the polled console, its polling thread and its client services with the peer link.
class PollingServer
{
public:
    PollingServer(quint16 consolePort, quint16 bridgePort)
    {
        static_cast<VadazData &>(console) = DataFixtures::sampleConsole();
        console.typeConnect = VadazCOM::TcpClient;
        console.addressEth = consoleAddress;
        console.pwdPKU = bridgePassword();
        console.VadazData::fileStamp = configStamp;
        console.setTimeSource({});
        console.open(polledNumber);
        console.unansweredCount = console.nonResponseLimit;
        console.linkLost = true;
        consoles.insert(polledNumber, &console);

        services = std::make_unique<VadazServer>();
        services->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
        services->setConsoles(&consoles);
        services->addPeerLink(polledNumber, QHostAddress(QHostAddress::LocalHost), bridgePort);
        services->setPeerLinkIntervals(60000, 60000, 100);
        services->start();

        VadazCOM::Timings quick;
        quick.answerTimeoutMs = 150;
        quick.slowPollMs = 300;
        quick.retryPauseMs = 100;
        poller = std::make_unique<VadazCOM>();
        poller->setTimings(quick);
        poller->setPKUList({&console}, consolePort);
        poller->startPolling();
    }
    ~PollingServer()
    {
        poller->Stop();
        poller->wait();
    }

    VadazPKU console;
    QMap<quint8, VadazPKUnetS *> consoles;
    std::unique_ptr<VadazServer> services;
    std::unique_ptr<VadazCOM> poller;
};

// B's record of the console: the sample configuration, with the connector accepted from A's address
// only.
VadazData recordOfB()
{
    VadazData record = DataFixtures::sampleConsole();
    record.addressEth = QStringLiteral("127.0.0.1");
    record.pwdPKU = bridgePassword();
    record.fileStamp = configStamp;
    return record;
}

// Indexes of a journal's records of one code.
QList<int> recordsOf(VadazEvent &journal, quint8 code)
{
    QList<int> found;
    for (int i = 0; i < journal.count(); ++i) {
        if (journal.event(i) == code)
            found << i;
    }
    return found;
}

} // namespace

class TestBridgeRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void commandOfBReachesTheConsole();
    void journalsFollowThroughARestartOfA();

private:
    void startAll();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ConsoleSimulator> sim;
    std::unique_ptr<ShowingServer> b;
    std::unique_ptr<PollingServer> a;
};

void TestBridgeRoad::initTestCase()
{
    bindata::registerFileVersions();
}

void TestBridgeRoad::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(DataFixtures::copyShippedNameTables(dir->path()));
    QVERIFY(VadazStatic::loadNameTables(dir->path()));
}

void TestBridgeRoad::cleanup()
{
    a.reset();
    b.reset();
    sim.reset();
    dir.reset();
}

void TestBridgeRoad::startAll()
{
    sim = std::make_unique<ConsoleSimulator>();
    sim->addConsole(installation());
    SimLinkSetup link;
    link.transport = SimLinkSetup::TcpServer;
    link.address = consoleAddress;
    QString error;
    QVERIFY2(sim->start(link, &error), qPrintable(error));

    b = std::make_unique<ShowingServer>(recordOfB(), networkNumber);
    QVERIFY(QTest::qWaitFor([this]() { return b->port() != 0; }, 5000));
    a = std::make_unique<PollingServer>(sim->localPort(), b->port());
    QVERIFY(QTest::qWaitFor([this]() { return a->console.isPollFinished(); }, 15000));
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 5000));
    // B's synchronisation request has left B's names with A's console.
    QVERIFY(QTest::qWaitFor(
        [this]() { return a->console.originName(CommandOrigin::fromPeer(0x8102)) == origin; }, 5000));
}

void TestBridgeRoad::commandOfBReachesTheConsole()
{
    startAll();
    if (QTest::currentTestFailed())
        return;
    // What B's client services do for an operator's arming command.
    b->console.setShOrigins({0x0101}, 0x0102);
    b->console.controlShs({0x0101}, 2);

    const auto armingCommands = [this]() {
        int n = 0;
        for (const SimCommand &c : sim->console(lineAddress)->commands()) {
            // Device 1, then zone 1 and the action.
            if (c.cls == PkuCommand::controlClass && c.function == quint8(PkuCommand::ControlZone) &&
                !c.repeated && c.device == 1 && c.params.startsWith(QByteArray::fromHex("0102")))
                ++n;
        }
        return n;
    };
    QVERIFY(QTest::qWaitFor([&]() { return armingCommands() == 1; }, 10000));
    // The console reports the zone armed; A journals it in the name of B's operator at B's workstation.
    VadazEvents &events = a->console.events;
    QVERIFY(QTest::qWaitFor([&]() { return !recordsOf(events, armed).isEmpty(); }, 10000));
    QCOMPARE(events.eventUser(recordsOf(events, armed).first()), origin);
    QCOMPARE(armingCommands(), 1);
}

void TestBridgeRoad::journalsFollowThroughARestartOfA()
{
    startAll();
    if (QTest::currentTestFailed())
        return;
    // Bound, B brings its journals in step with A's: what A journalled while it took up the console.
    QVERIFY(QTest::qWaitFor([this]() { return b->console.events.count() > 0; }, 5000));

    // The loop device's cover opened: A journals an alarm.
    SimEvent cover;
    cover.console = lineAddress;
    cover.device = 1;
    cover.code = tamper;
    QVERIFY(sim->raiseEvent(cover));
    QVERIFY(QTest::qWaitFor([this]() { return !recordsOf(a->console.alarms, tamper).isEmpty(); }, 10000));

    // A restarts on the same data folder; its peer link finds B again, and B, bound anew, fetches what it
    // lacks from its own record counts on.
    const int eventsBefore = b->console.events.count();
    a.reset();
    QVERIFY(QTest::qWaitFor([this]() { return !b->isBound(); }, 5000));
    a = std::make_unique<PollingServer>(sim->localPort(), b->port());
    QVERIFY(QTest::qWaitFor([this]() { return b->isBound(); }, 15000));
    QVERIFY(QTest::qWaitFor([this]() { return !recordsOf(b->console.alarms, tamper).isEmpty(); }, 10000));
    QVERIFY(QTest::qWaitFor([this]() { return !recordsOf(b->console.events, tamper).isEmpty(); }, 10000));

    // Nothing copied twice or out of place: B's journals are A's, record for record. (A itself may
    // journal again a report that its console repeats after the restart; B copies what A holds.)
    QVERIFY(b->console.events.count() > eventsBefore);
    const QList<std::pair<VadazEvent *, VadazEvent *>> journals = {{&b->console.events, &a->console.events},
                                                                   {&b->console.alarms, &a->console.alarms}};
    for (const auto &[copy, own] : journals) {
        QVERIFY(copy->count() <= own->count());
        for (int i = 0; i < copy->count(); ++i)
            QCOMPARE(copy->recordBytes(i).toHex(), own->recordBytes(i).toHex());
    }
}

QTEST_GUILESS_MAIN(TestBridgeRoad)
#include "tst_bridgeroad.moc"
