// An operator's controls end to end: from the test client through the client services and the polling
// thread to the simulated console, within the operator's rights; the state queries follow what the
// console reports, and its changes are pushed to the operator and web clients that may see it.

#include "ConsoleRequests.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "ServicesRig.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "VadazCOM.h"

#include <QTest>

#include <algorithm>
#include <tuple>

namespace {

constexpr quint8 consoleNumber = ServicesRig::consoleB; // 200
constexpr quint8 lineAddress = 3;                       // the sample configuration's address on the line
const QString consoleAddress = QStringLiteral("127.0.0.2");

constexpr quint8 armed = 24;
constexpr quint8 disarmed = 109;

// The sample installation with its loops disarmed, and what the console does with the actions.
SimConsoleSetup installation()
{
    SimConsoleSetup setup = SimFixtures::sampleInstallation();
    for (SimZone &zone : setup.devices[1].zones)
        zone.states = QByteArray(1, char(disarmed));
    setup.zoneActions = {{2, {armed, armed}}, {0, {disarmed, disarmed}}};
    setup.relayActions = {{1, {1, -1}}, {0, {0, -1}}};
    return setup;
}

ClientMessage *zoneControl(quint8 code, const QSet<quint16> &zones)
{
    auto *message = new ClientMessage(ConsoleRequest::ZoneControl);
    *message << consoleNumber << code << zones;
    return message;
}

ClientMessage *relayControl(quint8 code, quint16 relay)
{
    auto *message = new ClientMessage(ConsoleRequest::RelayControl);
    *message << consoleNumber << code << relay << quint8(0) << quint16(0) << quint16(0);
    return message;
}

// The state of a zone of console 200 as the server answers a client's query.
int zoneState(TestClient &client, quint16 zone)
{
    ClientMessage query(ConsoleRequest::OneZone);
    query << consoleNumber << zone;
    const QByteArray reply = ServicesRig::ask(client, query, ConsoleRequest::OneZone + 1);
    return reply.size() == 5 ? quint8(reply.at(4)) : -1;
}

// The zone, relay and reader commands the console received: (function, object key, action).
QList<std::tuple<quint8, quint16, quint8>> controls(const SimConsole &console)
{
    QList<std::tuple<quint8, quint16, quint8>> list;
    for (const SimCommand &c : console.commands()) {
        if (c.cls != 9 || c.repeated || c.params.size() < 2)
            continue;
        if (c.function == 0x13 || c.function == 0x15)
            list << std::make_tuple(c.function, quint16(c.device << 8 | quint8(c.params.at(0))),
                                    quint8(c.params.at(1)));
        else if (c.function == 0x23)
            list << std::make_tuple(c.function, quint16(c.device << 8 | quint8(c.params.at(1))),
                                    quint8(c.params.at(0)));
    }
    return list;
}

} // namespace

class TestConsoleControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsWithinRights();
    void webControlPushedToAll();

private:
    SimConsole &simConsole() { return *sim->console(lineAddress); }

    std::unique_ptr<VadazPKU> console;
    std::unique_ptr<ServicesRig> rig;
    std::unique_ptr<ConsoleSimulator> sim;
    std::unique_ptr<VadazCOM> poller;
};

void TestConsoleControl::init()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->prepare());

    console = std::make_unique<VadazPKU>();
    static_cast<VadazData &>(*console) = DataFixtures::sampleConsole();
    console->typeConnect = VadazCOM::UdpPlain;
    console->addressEth = consoleAddress;
    console->open(consoleNumber);
    console->unansweredCount = console->nonResponseLimit;
    rig->addConsole(consoleNumber, console.get());

    sim = std::make_unique<ConsoleSimulator>();
    sim->addConsole(installation());
    SimLinkSetup link;
    link.transport = SimLinkSetup::UdpPlain;
    link.address = consoleAddress;
    QString error;
    QVERIFY2(sim->start(link, &error), qPrintable(error));

    poller = std::make_unique<VadazCOM>();
    VadazCOM::Timings quick;
    quick.answerTimeoutMs = 150;
    quick.slowPollMs = 300;
    quick.retryPauseMs = 100;
    poller->setTimings(quick);
    poller->setPKUHash({{QHostAddress(consoleAddress), {console.get()}}}, sim->localPort());
    poller->startPolling();
    QVERIFY(rig->startServer(true));
}

void TestConsoleControl::cleanup()
{
    if (poller) {
        poller->Stop();
        QVERIFY(poller->wait(5000));
    }
    poller.reset();
    sim.reset();
    rig.reset();
    console.reset();
}

void TestConsoleControl::controlsWithinRights()
{
    // Operator 2 (level 3) on console 200: zone 0x0101 may be armed only, zone 0x0102 armed and
    // disarmed; relay 0x0101 may be switched, relay 0x0102 not.
    const auto client = rig->login(1, 2);
    QVERIFY(client);

    // The queries show what the console reports: its devices, and its zones once they were read.
    ClientMessage devices(ConsoleRequest::DeviceTable);
    devices << consoleNumber;
    QTRY_VERIFY_WITH_TIMEOUT(ServicesRig::ask(*client, devices, ConsoleRequest::DeviceTable + 1)
                                 .contains(QByteArray::fromHex("00000002 0102 0204 00000002 01012c 020131")),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(zoneState(*client, 0x0101), int(disarmed), 10000);

    const std::unique_ptr<ClientMessage> arm(zoneControl(2, {0x0101, 0x0102}));
    client->send(*arm);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0102), QByteArray(1, char(armed)), 10000);
    // The console reports the change, and the next query shows it.
    QTRY_COMPARE_WITH_TIMEOUT(zoneState(*client, 0x0101), int(armed), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(zoneState(*client, 0x0102), int(armed), 10000);

    // Disarming: only the zone with the disarming right. The relay without the right is refused; the one
    // with it is switched after it, so once that one is on, the refused ones would have arrived too.
    const std::unique_ptr<ClientMessage> disarm(zoneControl(0, {0x0101, 0x0102}));
    client->send(*disarm);
    const std::unique_ptr<ClientMessage> refusedRelay(relayControl(1, 0x0102));
    client->send(*refusedRelay);
    const std::unique_ptr<ClientMessage> relay(relayControl(1, 0x0101));
    client->send(*relay);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().relayState(0x0101), 1, 10000);
    QCOMPARE(simConsole().zoneStates(0x0102), QByteArray(1, char(disarmed)));
    QCOMPARE(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)));
    QCOMPARE(simConsole().relayState(0x0102), 0);
    using Control = std::tuple<quint8, quint16, quint8>;
    const QList<Control> received = controls(simConsole());
    QCOMPARE(received.size(), 4);
    QList<Control> arming = received.mid(0, 2); // a set of zones has no order
    std::sort(arming.begin(), arming.end());
    QCOMPARE(arming, (QList<Control>{{0x13, 0x0101, 2}, {0x13, 0x0102, 2}}));
    QCOMPARE(received.at(2), Control(0x13, 0x0102, 0));
    QCOMPARE(received.at(3), Control(0x15, 0x0101, 1));
    QTRY_COMPARE_WITH_TIMEOUT(zoneState(*client, 0x0102), int(disarmed), 10000);
    QCOMPARE(zoneState(*client, 0x0101), int(armed));
}

// A web control within the workstation's console set reaches the console, which reports the change; the
// change is pushed to the operator client and the web client of a workstation that sees the console,
// and to no other. The same control from a workstation without the console is refused.
void TestConsoleControl::webControlPushedToAll()
{
    rig->connectPushes();
    const auto sees = rig->login(1);  // consoles 5 and 200
    const auto blind = rig->login(2); // console 5 only
    const auto web = rig->webLogin(1, 1);
    const auto blindWeb = rig->webLogin(2, 1);
    QVERIFY(sees);
    QVERIFY(blind);
    QVERIFY(web);
    QVERIFY(blindWeb);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(0x0102), disarmed, 10000);
    ServicesRig::received(*sees);
    ServicesRig::received(*web);

    blindWeb->send(QStringLiteral("{\"funct\":\"controlSh_Arm\",\"pku\":200,\"sh\":258}"));
    QCOMPARE(ServicesRig::received(*blindWeb), QStringList{});
    web->send(QStringLiteral("{\"funct\":\"controlSh_Arm\",\"pku\":200,\"sh\":257}"));
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)), 10000);
    QCOMPARE(simConsole().zoneStates(0x0102), QByteArray(1, char(disarmed)));
    QCOMPARE(controls(simConsole()), (QList<std::tuple<quint8, quint16, quint8>>{{0x13, 0x0101, 2}}));

    const QByteArray pushed = QByteArray::fromHex("1cc8010118");
    const QString webPushed =
        QStringLiteral("{\"funct\":\"getShState\",\"pku\":200,\"req\":[257],\"ret\":[24]}");
    QList<QByteArray> tcpMessages;
    QStringList webTexts;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&]() {
            tcpMessages += ServicesRig::received(*sees);
            webTexts += ServicesRig::received(*web);
            return tcpMessages.contains(pushed) && webTexts.contains(webPushed);
        }(),
        10000);
    QCOMPARE(ServicesRig::received(*blind), QList<QByteArray>{});
    for (const QString &text : ServicesRig::received(*blindWeb))
        QVERIFY2(!text.contains(QLatin1String("\"pku\":200")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestConsoleControl)
#include "tst_consolecontrol.moc"
