// An operator's controls end to end: from the test client through the client services and the polling
// thread to the simulated console, within the operator's rights; the state queries follow what the
// console reports, and its changes are pushed to the operator and web clients that may see it.

#include "ConsoleRequests.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "FileSizeLimit.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "ServicesRig.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "VadazCOM.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// The zone, relay and reader controls and the device commands (beeper, display text) the console
// received.
QList<SimCommand> unitCommands(const SimConsole &console)
{
    QList<SimCommand> commands;
    for (const SimCommand &c : console.commands()) {
        if (c.cls == 9 && !c.repeated && QList<quint8>{0x13, 0x15, 0x23, 0x2b}.contains(c.function))
            commands << c;
    }
    return commands;
}

// The console object as the server has it, with a hold on its state file's save (the test gate) and a
// count of the client services' rounds that reached it.
class GatedConsole : public VadazPKU
{
public:
    std::atomic<bool> holdStateSaves{false};
    std::atomic<int> rounds{0};

    void ageRequests() override
    {
        ++rounds;
        VadazPKU::ageRequests();
    }

protected:
    bool writeStateFile(const QString &file, const QByteArray &image, QString *error) override
    {
        if (holdStateSaves)
            JournalFixtures::StallGate::pass();
        return VadazPKU::writeStateFile(file, image, error);
    }
};

// Opens the test gate after a while unless the test got there first: with a store that held everyone
// up, the test then fails instead of hanging.
class GateValve
{
public:
    GateValve()
        : thread([this] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!ended.wait_for(lock, std::chrono::seconds(20), [this] { return done; })) {
                  opened = true;
                  JournalFixtures::StallGate::open();
              }
          })
    {}
    ~GateValve()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        thread.join();
        JournalFixtures::StallGate::open();
    }
    GateValve(const GateValve &) = delete;
    GateValve &operator=(const GateValve &) = delete;

    std::atomic<bool> opened{false};

private:
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false; // mutex
    std::thread thread;
};

} // namespace

class TestConsoleControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsWithinRights();
    void webControlPushedToAll();
    void webControlWithoutItsNumbers_data();
    void webControlWithoutItsNumbers();
    void relayProgramsAndDisplayTexts_data();
    void relayProgramsAndDisplayTexts();
    void cutControlMessages_data();
    void cutControlMessages();
    void controlRefusedWhileTheDiskHoldsAnswers();
    void controlsServedWhileAStoreWaits_data();
    void controlsServedWhileAStoreWaits();

private:
    SimConsole &simConsole() { return *sim->console(lineAddress); }
    // Sends the web control as operator 1 (who may do everything), then arms zone 257 as a marker: once
    // the console has the marker, it would have had the control before it. before: the unit commands
    // the console received ahead of the marker.
    void sendBeforeMarker(const QString &control, QList<SimCommand> &before);

    std::unique_ptr<GatedConsole> console;
    std::unique_ptr<ServicesRig> rig;
    std::unique_ptr<ConsoleSimulator> sim;
    std::unique_ptr<VadazCOM> poller;
};

void TestConsoleControl::init()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->prepare());

    console = std::make_unique<GatedConsole>();
    static_cast<VadazData &>(*console) = DataFixtures::sampleConsole();
    console->typeConnect = VadazCOM::UdpPlain;
    console->addressEth = consoleAddress;
    console->open(consoleNumber);
    console->stateFile = VadazPKU::stateFilePath(consoleNumber);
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

void TestConsoleControl::sendBeforeMarker(const QString &control, QList<SimCommand> &before)
{
    const auto web = rig->webLogin(1, 1);
    QVERIFY(web);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(0x0101), disarmed, 10000);
    web->send(control);
    web->send(QStringLiteral("{\"funct\":\"controlSh_Arm\",\"pku\":200,\"sh\":257}"));
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)), 10000);
    before = unitCommands(simConsole());
    QVERIFY(!before.isEmpty());
    const SimCommand marker = before.takeLast();
    QCOMPARE(marker.function, quint8(0x13));
    QCOMPARE(marker.device, quint8(1));
}

void TestConsoleControl::cleanup()
{
    JournalFixtures::StallGate::open();
    setColumnWriteCall(nullptr);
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

void TestConsoleControl::webControlWithoutItsNumbers_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("why");
    const auto row = [](const char *name, const char *control, const char *why) {
        QTest::newRow(name) << QString::fromUtf8(control) << QString::fromUtf8(why);
    };
    // Each would reach the console as a command on unit 0, on another unit, or on another console.
    row("relay code past 32 bits", R"({"funct":"controlRelay","pku":200,"prog":4294967297,"rl":257})",
        R"(controlRelay: "prog" не число: 4294967297)");
    row("relay without a code", R"({"funct":"controlRelay","pku":200,"rl":257})",
        R"(controlRelay: нет "prog")");
    row("relay code negative", R"({"funct":"controlRelay","pku":200,"prog":-1,"rl":257})",
        R"(controlRelay: "prog" = -1 вне 0..8)");
    row("relay without its number", R"({"funct":"controlRelay","pku":200,"prog":1})",
        R"(controlRelay: нет "rl")");
    row("relay number 65793", R"({"funct":"controlRelay","pku":200,"prog":1,"rl":65793})",
        R"(controlRelay: "rl" = 65793 вне 0..65535)");
    row("relay number a word", R"({"funct":"controlRelay","pku":200,"prog":1,"rl":"first"})",
        R"(controlRelay: "rl" не число: "first")");
    row("relay inversion, number a fraction", R"({"funct":"controlRelay_Inv","pku":200,"rl":1.5})",
        R"(controlRelay_Inv: "rl" не число: 1.5)");
    row("zone without its number", R"({"funct":"controlSh_Arm","pku":200})", R"(controlSh_Arm: нет "sh")");
    row("zone number negative", R"({"funct":"controlSh_Arm","pku":200,"sh":-65279})",
        R"(controlSh_Arm: "sh" = -65279 вне 0..65535)");
    row("zone number a literal", R"({"funct":"controlSh_Inv","pku":200,"sh":true})",
        R"(controlSh_Inv: "sh" не число: true)");
    row("zone without its console", R"({"funct":"controlSh_Arm","sh":257})", R"(controlSh_Arm: нет "pku")");
    row("zone on console 456", R"({"funct":"controlSh_Arm","pku":456,"sh":257})",
        R"(controlSh_Arm: "pku" = 456 вне 0..255)");
    row("partition as a list", R"({"funct":"controlPart_DisArm","pku":200,"part":[1]})",
        R"(controlPart_DisArm: "part" не число: список)");
    row("partition as an empty list", R"({"funct":"controlPart_Arm","pku":200,"part":[]})",
        R"(controlPart_Arm: "part" не число: [])");
    row("console as an empty list", R"({"funct":"controlSh_Arm","pku":[],"sh":257})",
        R"(controlSh_Arm: "pku" не число: [])");
    row("relay code a list of words", R"({"funct":"controlRelay","pku":200,"prog":["on"],"rl":257})",
        R"(controlRelay: "prog" не число: список)");
    row("beep device a list of nothing readable", R"({"funct":"sendDeviceBeep","pku":200,"prog":1,"dev":[,]})",
        R"(sendDeviceBeep: "dev" не число: [,])");
    row("reader without a code", R"({"funct":"controlReader","pku":200,"rd":513})",
        R"(controlReader: нет "prog")");
    row("reader number negative", R"({"funct":"controlReader","pku":200,"prog":0,"rd":-1})",
        R"(controlReader: "rd" = -1 вне 0..65535)");
    row("beep on device 259", R"({"funct":"sendDeviceBeep","pku":200,"prog":1,"dev":259})",
        R"(sendDeviceBeep: "dev" = 259 вне 0..255)");
    row("beep code past 32 bits", R"({"funct":"sendDeviceBeep","pku":200,"prog":-4294967296,"dev":2})",
        R"(sendDeviceBeep: "prog" не число: -4294967296)");
    row("text without a device", R"({"funct":"sendDeviceText","pku":200,"text":"AB"})",
        R"(sendDeviceText: нет "dev")");
}

// A web control whose console, object or code is missing or cannot be read reaches the console not at
// all (the console simulator receives only the control sent after it), and the web journal says why.
void TestConsoleControl::webControlWithoutItsNumbers()
{
    QFETCH(QString, control);
    QFETCH(QString, why);
    QList<SimCommand> before;
    sendBeforeMarker(control, before);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(before.size(), 0);
    QVERIFY(
        waitForJournal(QStringLiteral("WebSocket.log"),
                       QStringLiteral("[10] Команда не выполнена IP: 127.0.0.1, ID: ARM-1, %1").arg(why)));
}

void TestConsoleControl::relayProgramsAndDisplayTexts_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QString>("why");
    // A control that reaches the console, with what the console receives after the function byte: for a
    // relay its number on the device, the code, the program and the two times (low byte first); for a
    // display its sub-function, the length and the text in IBM 866.
    const auto good = [](const char *name, const char *control, const char *params) {
        QTest::newRow(name) << QString::fromUtf8(control) << QByteArray::fromHex(params) << QString();
    };
    // A control refused, with the reason its [10] line gives.
    const auto refused = [](const char *name, const char *control, const char *why) {
        QTest::newRow(name) << QString::fromUtf8(control) << QByteArray() << QString::fromUtf8(why);
    };
    good("relay with a program and its times",
         R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":5,"time":30})",
         "01 03 01 0500 1e00");
    good("relay without a program", R"({"funct":"controlRelay","pku":200,"prog":1,"rl":257})",
         "01 01 00 0000 0000");
    good("relay times as quoted numbers",
         R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":"1","delay":"5","time":"30"})",
         "01 03 01 0500 1e00");
    good("relay times at their bounds",
         R"({"funct":"controlRelay","pku":200,"prog":4,"rl":257,"mask":0,"delay":0,"time":65535})",
         "01 04 00 0000 ffff");
    good("relay mask 257 is program byte 1",
         R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":257,"delay":5,"time":6})",
         "01 03 01 0500 0600");
    refused("relay mask null", R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":null})",
            R"(controlRelay: "mask" не число: null)");
    refused("relay mask a fraction",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1.5,"delay":5,"time":30})",
            R"(controlRelay: "mask" не число: 1.5)");
    refused("relay mask negative",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":-1,"delay":5,"time":30})",
            R"(controlRelay: "mask" = -1 вне 0..2147483647)");
    refused("relay mask a list",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":[1],"delay":5,"time":30})",
            R"(controlRelay: "mask" не число: список)");
    refused("relay mask an empty list",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":[],"delay":5,"time":30})",
            R"(controlRelay: "mask" не число: [])");
    refused("relay mask a list of a word",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":["x"],"delay":5,"time":30})",
            R"(controlRelay: "mask" не число: список)");
    refused("relay mask a list of bare words",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":[x, y],"delay":5,"time":30})",
            R"(controlRelay: "mask" не число: [x, y])");
    refused("relay delay an empty list",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":[],"time":30})",
            R"(controlRelay: "delay" не число: [])");
    refused("relay time a list of words",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":5,"time":[null, true]})",
            R"(controlRelay: "time" не число: [null, true])");
    refused("relay program without its times",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1})",
            R"(controlRelay: нет "delay")");
    refused("relay delay a word",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":"abc","time":30})",
            R"(controlRelay: "delay" не число: "abc")");
    refused("relay delay negative",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":-1,"time":30})",
            R"(controlRelay: "delay" = -1 вне 0..65535)");
    refused("relay time null",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":5,"time":null})",
            R"(controlRelay: "time" не число: null)");
    refused("relay time with a unit",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":5,"time":"30s"})",
            R"(controlRelay: "time" не число: "30s")");
    refused("relay time a fraction",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":5,"time":30.0})",
            R"(controlRelay: "time" не число: 30.0)");
    refused("relay time past 16 bits",
            R"({"funct":"controlRelay","pku":200,"prog":3,"rl":257,"mask":1,"delay":5,"time":65536})",
            R"(controlRelay: "time" = 65536 вне 0..65535)");

    good("text", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":"AB"})", "0c 02 4142");
    good("text with a comma", R"({"funct":"sendDeviceText","pku":200,"text":"Привет, мир","dev":1})",
         "0c 0b 8fe0a8a2a5e2 2c20 aca8e0");
    good("text with commas and a closing brace, last",
         R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":"a,b}, c"})", "0c 07 612c627d2c2063");
    good("text longer than the display: its first 16 bytes",
         R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":"0123456789, ABCDEFGH"})",
         "0c 10 30313233343536373839 2c20 41424344");
    good("text with escaped quotes and a comma, as JSON writes them",
         R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":"He said \"no\", ok"})",
         "0c 10 4865207361696420 226e6f22 2c20 6f6b");
    good("text with runs of blanks, as sent", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":"a  b   c"})",
         "0c 08 61 2020 62 202020 63");
    good("text in escaped quotes", R"({"funct":"sendDeviceText","pku":200,"text":"Say \"hi\"","dev":1})",
         "0c 08 53617920 22686922");
    good("empty text clears the display", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":""})",
         "0c 00");
    good("number as its text", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":5})", "0c 01 35");
    refused("text missing", R"({"funct":"sendDeviceText","pku":200,"dev":1})",
            R"(sendDeviceText: нет "text")");
    refused("text null", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":null})",
            R"(sendDeviceText: "text" не текст: null)");
    refused("text a list", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":["AB"]})",
            R"(sendDeviceText: "text" не текст: список)");
    refused("text an empty list", R"({"funct":"sendDeviceText","pku":200,"dev":1,"text":[]})",
            R"(sendDeviceText: "text" не текст: [])");
}

// A relay's program and times and a display's text follow the rule of every number a control acts on:
// a request whose program, time or text is missing, null, a fraction, a word or out of its field reaches
// the console not at all and its [10] line says why; the good ones reach it as asked (a text with commas
// whole, as far as the display takes it).
void TestConsoleControl::relayProgramsAndDisplayTexts()
{
    QFETCH(QString, control);
    QFETCH(QByteArray, params);
    QFETCH(QString, why);
    QList<SimCommand> commands;
    sendBeforeMarker(control, commands);
    if (QTest::currentTestFailed())
        return;
    const QString refusal = QStringLiteral("[10] Команда не выполнена IP: 127.0.0.1, ID: ARM-1, ");
    if (why.isEmpty()) {
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands.first().device, quint8(1));
        QCOMPARE(commands.first().function,
                 quint8(control.contains(QLatin1String("controlRelay")) ? 0x15 : 0x2b));
        QCOMPARE(commands.first().params.toHex(' '), params.toHex(' '));
        QVERIFY(journalTexts(QStringLiteral("WebSocket.log")).filter(refusal).isEmpty());
    } else {
        QCOMPARE(commands.size(), 0);
        QVERIFY(waitForJournal(QStringLiteral("WebSocket.log"), refusal + why));
        QCOMPARE(journalTexts(QStringLiteral("WebSocket.log")).filter(refusal).size(), 1);
    }
}

void TestConsoleControl::cutControlMessages_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("fields");
    const auto row = [](const char *name, int command, const char *hex) {
        QTest::newRow(name) << command << QByteArray::fromHex(hex);
    };
    // Console 200, then each message ends before a field it needs (read as 0, or as an empty text).
    row("relay without its number", ConsoleRequest::RelayControl, "c8 00");
    row("relay number cut", ConsoleRequest::RelayControl, "c8 01 01");
    row("relay without its times", ConsoleRequest::RelayControl, "c8 01 0101 00");
    row("reader without its number", ConsoleRequest::ReaderControl, "c8 01");
    row("zone set cut", ConsoleRequest::ZoneControl, "c8 02 00000002 0101");
    row("beep without its code", ConsoleRequest::DeviceBeep, "c8 02");
    row("text without the text", ConsoleRequest::DeviceText, "c8 02");
    row("text cut", ConsoleRequest::DeviceText, "c8 02 00000008 0041");
}

// A control message of the operator client's protocol that ends before its last field reaches the
// console not at all.
void TestConsoleControl::cutControlMessages()
{
    QFETCH(int, command);
    QFETCH(QByteArray, fields);
    const auto client = rig->login(1, 1); // operator 1 may do everything
    QVERIFY(client);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(0x0101), disarmed, 10000);

    ClientMessage cut{quint8(command)};
    cut.stream().writeRawData(fields.constData(), int(fields.size()));
    client->send(cut);
    // A control sent after it: once the console has that one, it would have the first one before it.
    const std::unique_ptr<ClientMessage> arm(zoneControl(2, {0x0101}));
    client->send(*arm);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)), 10000);
    const QList<SimCommand> commands = unitCommands(simConsole());
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().function, quint8(0x13));
}

// While the console's answers wait for a disk that takes nothing and the console holds commands behind
// them, an operator's control is refused at once: the operator client and the web client that gave it
// are told why, in words, no other client is, a line says it, and the control never goes to the
// console, also once the disk takes the answers again.
void TestConsoleControl::controlRefusedWhileTheDiskHoldsAnswers()
{
    const auto asking = rig->login(1, 1);
    const auto other = rig->login(1, 1);
    const auto web = rig->webLogin(1, 1);
    QVERIFY(asking);
    QVERIFY(other);
    QVERIFY(web);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(0x0102), disarmed, 10000);
    const auto holdsCommands = [this] {
        const std::lock_guard<std::recursive_mutex> lock(console->mutex);
        return console->commandsHeld;
    };
    const QString refusal =
        QStringLiteral("Пульт 200 (%1): журнал пульта не записывается, команда не отправлена").arg(console->namePKU);
    {
        FileSizeLimit full(0);
        QVERIFY(full.isActive());
        for (int i = 0; i < 3; ++i) {
            SimEvent e;
            e.console = lineAddress;
            e.device = 1;
            e.unit = 3;
            e.code = quint8(0x70 + i);
            e.time = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
            QVERIFY(sim->raiseEvent(e));
        }
        QTRY_VERIFY_WITH_TIMEOUT(console->answersWaiting() > 0 && holdsCommands(), 10000);
        ServicesRig::received(*asking);
        ServicesRig::received(*other);
        const QRegularExpression line(QRegularExpression::escape(refusal) + QStringLiteral(" \\(код 0913, 1\\.2\\)"));
        QTest::ignoreMessage(QtCriticalMsg, line);
        QTest::ignoreMessage(QtCriticalMsg, line);

        const std::unique_ptr<ClientMessage> arm(zoneControl(2, {0x0102}));
        asking->send(*arm);
        ClientMessage told(asking->waitFor(ConsoleRequest::ControlRefused));
        quint8 number = 0;
        QString text;
        told >> number >> text;
        QVERIFY(told.isValid() && told.atEnd());
        QCOMPARE(number, consoleNumber);
        QCOMPARE(text, refusal);
        QVERIFY(ServicesRig::quiet(*other));

        const QJsonObject answer =
            web->requestJson(QStringLiteral(R"({"funct":"controlSh_Arm","pku":200,"sh":258})"));
        QCOMPARE(answer.value(QStringLiteral("funct")).toString(), QStringLiteral("controlSh_Arm"));
        QCOMPARE(answer.value(QStringLiteral("pku")).toInt(), int(consoleNumber));
        QCOMPARE(answer.value(QStringLiteral("ret")).toBool(true), false);
        QCOMPARE(answer.value(QStringLiteral("text")).toString(), refusal);
        QVERIFY(ServicesRig::quiet(*asking));
        QVERIFY(ServicesRig::quiet(*other));
    }
    // The disk takes the answers again; a control given now goes, and the refused ones never did.
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().waitingAnswers(), 0, 20000);
    const std::unique_ptr<ClientMessage> marker(zoneControl(2, {0x0101}));
    asking->send(*marker);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)), 10000);
    QCOMPARE(controls(simConsole()), (QList<std::tuple<quint8, quint16, quint8>>{{0x13, 0x0101, 2}}));
    QCOMPARE(simConsole().zoneStates(0x0102), QByteArray(1, char(disarmed)));
    QVERIFY(ServicesRig::quiet(*other));
}

void TestConsoleControl::controlsServedWhileAStoreWaits_data()
{
    QTest::addColumn<bool>("stateSave");
    QTest::newRow("journal write held up") << false;
    QTest::newRow("state file save held up") << true;
}

// While the polling thread stores what an answer brought and the disk holds that up (the journal
// write, or the save of the device codes the answer changed), operators' controls over the client
// protocol and the web are taken at once, not refused, the clients are served meanwhile and the
// client services' round goes on; once the disk takes the store, the answer is acknowledged, its
// event stored once, and the controls reach the console, each once.
void TestConsoleControl::controlsServedWhileAStoreWaits()
{
    QFETCH(bool, stateSave);
    const auto client = rig->login(1, 1);
    const auto web = rig->webLogin(1, 1);
    QVERIFY(client);
    QVERIFY(web);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(0x0102), disarmed, 10000);
    ServicesRig::received(*client);
    ServicesRig::received(*web);
    const int eventsBefore = console->events.count();

    if (stateSave)
        console->holdStateSaves = true;
    else
        setColumnWriteCall(JournalFixtures::StallGate::write);
    JournalFixtures::StallGate::close();
    GateValve valve;
    // A door event changes the saved codes (exit 1 of device 2); any event is written to the journals.
    SimEvent e;
    e.console = lineAddress;
    e.device = stateSave ? 2 : 1;
    e.unit = stateSave ? 1 : 3;
    e.code = stateSave ? 27 : 0x70;
    e.time = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    QVERIFY(sim->raiseEvent(e));
    QTRY_COMPARE_WITH_TIMEOUT(JournalFixtures::StallGate::inside(), 1, 10000);
    const int roundsBefore = console->rounds;

    const std::unique_ptr<ClientMessage> arm(zoneControl(2, {0x0101}));
    client->send(*arm);
    web->send(QStringLiteral("{\"funct\":\"controlSh_Arm\",\"pku\":200,\"sh\":258}"));
    // Both clients are served behind their controls, neither control is refused, and the client
    // services' round reaches the console again.
    QCOMPARE(zoneState(*client, 0x0101), int(disarmed));
    const QList<QByteArray> tcpMessages = ServicesRig::received(*client);
    QVERIFY(!tcpMessages.contains(QByteArray("<time-out>")));
    for (const QByteArray &message : tcpMessages)
        QVERIFY(quint8(message.at(0)) != ConsoleRequest::ControlRefused);
    const QStringList webTexts = ServicesRig::received(*web);
    QVERIFY(!webTexts.contains(QStringLiteral("<time-out>")));
    for (const QString &text : webTexts)
        QVERIFY2(!text.contains(QLatin1String("\"ret\":false")), qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(console->rounds >= roundsBefore + 2, 10000);
    // All of that while the store still waits.
    QCOMPARE(JournalFixtures::StallGate::inside(), 1);
    QVERIFY(!valve.opened);
    // Not acknowledged yet: the console holds the answer.
    QVERIFY(simConsole().waitingAnswers() > 0);

    JournalFixtures::StallGate::open();
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0101), QByteArray(1, char(armed)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().zoneStates(0x0102), QByteArray(1, char(armed)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(simConsole().waitingAnswers(), 0, 10000);
    QList<std::tuple<quint8, quint16, quint8>> sent = controls(simConsole());
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, (QList<std::tuple<quint8, quint16, quint8>>{{0x13, 0x0101, 2}, {0x13, 0x0102, 2}}));
    int stored = 0;
    for (int i = eventsBefore; i < console->events.count(); ++i)
        stored += console->events.event(i) == e.code ? 1 : 0;
    QCOMPARE(stored, 1);
    if (stateSave) {
        VadazPKU reloaded;
        reloaded.stateFile = console->stateFile;
        QVERIFY(reloaded.loadState());
        QCOMPARE(reloaded.exitCodes.value(0x0201), quint8(27));
    }
}

QTEST_GUILESS_MAIN(TestConsoleControl)
#include "tst_consolecontrol.moc"
