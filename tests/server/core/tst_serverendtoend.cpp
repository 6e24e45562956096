// The whole server as it runs: ServerTorv -e started in a temporary program folder with two consoles
// played by console simulators in this process (one on UDP, one on TCP), an operator client, the
// access-key programmer on the local channel and the server's scripts; then stopped with SIGTERM.

#include "AccessFiles.h"
#include "BinData.h"
#include "CanalLocalServer.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "LocalChannelClient.h"
#include "LocalServerName.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazSKD.h"
#include "WebTestClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr quint8 udpConsole = 1;
constexpr quint8 tcpConsole = 2;
constexpr quint8 zoneDevice = 2;
constexpr quint8 zoneDeviceType = 2; // configured and simulated alike: the server reads back its zones
constexpr quint8 alarmZone = 1;
constexpr quint8 zoneAlarm = 3; // a loop alarm: not among the shipped codes
constexpr quint8 armedState = 24;
constexpr quint8 disarmedState = 109;
constexpr quint8 keyController = 4; // an access controller behind the access-control console
const QString workstationPassword = QStringLiteral("arm-1");
const QString operatorPassword = QStringLiteral("operator-1");

// The shipped name tables with a loop alarm added.
NameTables nameTablesWithLoopAlarm()
{
    return DataFixtures::shippedNameTablesWithLoopAlarm(zoneAlarm);
}

// The installation behind one console: an intrusion controller with four zones in partition 1.
SimConsoleSetup simulatedConsole(quint8 address)
{
    SimConsoleSetup c = SimFixtures::singleDeviceConsole(address, zoneDevice);
    SimDevice &d = c.devices[zoneDevice];
    d.type = zoneDeviceType;
    for (quint8 z = 1; z <= 4; ++z) {
        SimZone zone;
        zone.states = QByteArray(1, char(armedState));
        zone.partition = 1;
        d.zones.insert(z, zone);
    }
    c.zoneActions.insert(2, SimReaction{armedState, armedState});
    c.zoneActions.insert(0, SimReaction{disarmedState, disarmedState});
    return c;
}

// Sizes of a journal's base columns ("e" or "a" prefix) in records; empty when a column is missing.
QList<qint64> columnRecords(const QString &folder, QChar prefix)
{
    static const QList<QPair<QString, int>> columns = {
        {QStringLiteral("CDate"), 4},  {QStringLiteral("Date"), 4},   {QStringLiteral("Flags"), 1},
        {QStringLiteral("Event"), 1},  {QStringLiteral("Device"), 1}, {QStringLiteral("Unit"), 1},
        {QStringLiteral("Other1"), 2}, {QStringLiteral("Other2"), 2}};
    QList<qint64> records;
    for (const auto &column : columns) {
        const QFileInfo file(QStringLiteral("%1/%2%3.bin").arg(folder).arg(prefix).arg(column.first));
        if (!file.exists() || file.size() % column.second != 0)
            return {};
        records.append(file.size() / column.second);
    }
    return records;
}

// Every base column of the journal holds the same number of whole records; that number.
qint64 wholeRecords(const QString &folder, QChar prefix)
{
    const QList<qint64> records = columnRecords(folder, prefix);
    if (records.isEmpty())
        return -1;
    for (qint64 n : records) {
        if (n != records.first())
            return -1;
    }
    return records.first();
}

// The web client receives exactly this text among the others the server pushes.
bool webPushedWithin(WebTestClient &web, const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString pushed = web.waitForText(int(deadline.remainingTime()));
        if (pushed == text)
            return true;
    }
    return false;
}

// The client receives exactly this message among the others the server pushes.
bool pushedWithin(TestClient &client, const QByteArray &message, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray pushed = client.waitFor(quint8(message.at(0)), int(deadline.remainingTime()));
        if (pushed == message)
            return true;
        if (pushed.isEmpty())
            return false;
    }
    return false;
}

} // namespace

class TestServerEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void alarmRoadAndOrderlyStop();
    void runsWithoutConsoles();

private:
    bool prepareFolder(TestProgramFolder &folder, const QList<VadazData> &consoles);
    bool startServer(QProcess &server, const QString &program);
    QString logText(const QString &name) const;
    // The server's scripts have started and the client has logged in as workstation 1.
    bool scriptsRunningAndLoggedIn(TestClient &client);

    QTemporaryDir registry;
    QString folderPath;
    quint16 serverPort = 0;
    quint16 webPort = 0;
    quint16 bridgePort = 0;
};

void TestServerEndToEnd::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(registry.isValid());
}

bool TestServerEndToEnd::prepareFolder(TestProgramFolder &folder, const QList<VadazData> &consoles)
{
    folderPath = folder.path();
    if (folder.installProgram(QStringLiteral("ServerTorv")).isEmpty())
        return false;
    if (!DataFixtures::writeNameTables(folderPath, nameTablesWithLoopAlarm()))
        return false;
    for (const VadazData &console : consoles) {
        if (DataFixtures::writeConsole(folderPath, console.addrRS, console).isEmpty() ||
            DataFixtures::writePasswords(folderPath, console.addrRS, VadazPaswd()).isEmpty())
            return false;
    }

    const QList<quint16> ports = freeTcpPorts(3);
    if (ports.size() != 3)
        return false;
    serverPort = ports.at(0);
    webPort = ports.at(1);
    bridgePort = ports.at(2);
    QDir().mkpath(folderPath + QStringLiteral("/Base"));
    QSettings ini(folderPath + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Options/serverPort"), QString::number(serverPort));
    ini.setValue(QStringLiteral("Options/webPort"), QString::number(webPort));
    ini.setValue(QStringLiteral("Options/serverPortPKU"), QString::number(bridgePort));
    ini.sync();

    AccessFiles access;
    access.addWorkstation(1, 0, QStringLiteral("127.0.0.1"), QString(), workstationPassword,
                          {udpConsole, tcpConsole});
    access.addOperator(1, QStringLiteral("Дежурный"), operatorPassword, 1);
    if (!access.write(folderPath))
        return false;

    // The script answers every loop alarm journalled with a line of its own.
    const QString scripts = folderPath + QStringLiteral("/Scripts/ScriptsServer");
    QDir().mkpath(scripts);
    QFile script(scripts + QStringLiteral("/alarm.js"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(
        QStringLiteral("armTorv.writeFile('started.txt', 'scripts running');\n"
                       "armTorv.signalNewEvent.connect(function (pku, count) {\n"
                       "    var code = armTorv.getEvent(pku, count - 1);\n"
                       "    if (code == %1)\n"
                       "        armTorv.writeFile('alarms.txt', 'console ' + pku + ' alarm ' + code);\n"
                       "});\n")
            .arg(zoneAlarm)
            .toUtf8());
    return true;
}

bool TestServerEndToEnd::startServer(QProcess &server, const QString &program)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(server, program, {QStringLiteral("-e")}, registry.path());
    return server.waitForStarted();
}

QString TestServerEndToEnd::logText(const QString &name) const
{
    return QString::fromUtf8(
        JournalFixtures::readFile(folderPath + QStringLiteral("/log/ServerTorv/") + name));
}

bool TestServerEndToEnd::scriptsRunningAndLoggedIn(TestClient &client)
{
    const QString started = folderPath + QStringLiteral("/log/ServerTorv/started.txt");
    return QTest::qWaitFor([&] { return JournalFixtures::readFile(started).contains("scripts running"); },
                           10000) &&
           QTest::qWaitFor([&] { return client.connectTo(serverPort, QHostAddress::LocalHost, 500); },
                           10000) &&
           client.login(QString(), TestClient::secretOf(workstationPassword));
}

void TestServerEndToEnd::alarmRoadAndOrderlyStop()
{
    // Console 1 answers on UDP at 127.0.0.2, console 2 listens on TCP.
    // Console 1 is the access-control console (the default setting): an access controller stands
    // behind it.
    SimConsoleSetup accessConsole = simulatedConsole(udpConsole);
    SimDevice controller;
    controller.address = keyController;
    controller.type = VadazSKD::controllerType;
    controller.version = 300;
    controller.keyStore = true;
    accessConsole.devices.insert(controller.address, controller);
    ConsoleSimulator udpSim;
    udpSim.addConsole(accessConsole);
    SimLinkSetup udpLink;
    udpLink.transport = SimLinkSetup::Udp;
    udpLink.address = QStringLiteral("127.0.0.2");
    QString error;
    QVERIFY2(udpSim.start(udpLink, &error), qPrintable(error));
    ConsoleSimulator tcpSim;
    tcpSim.addConsole(simulatedConsole(tcpConsole));
    SimLinkSetup tcpLink;
    tcpLink.transport = SimLinkSetup::TcpServer;
    tcpLink.address = QStringLiteral("127.0.0.1");
    QVERIFY2(tcpSim.start(tcpLink, &error), qPrintable(error));

    VadazData first = DataFixtures::sampleConsole();
    first.addrRS = udpConsole;
    first.typeConnect = 1;
    first.addressEth = udpLink.address;
    first.portEth = udpSim.localPort();
    first.devType.insert(zoneDevice, zoneDeviceType);
    VadazData second = first;
    second.addrRS = tcpConsole;
    second.typeConnect = 3;
    second.addressEth = tcpLink.address;
    second.portEth = tcpSim.localPort();

    TestProgramFolder folder;
    QVERIFY(prepareFolder(folder, {first, second}));
    QProcess server;
    QVERIFY(startServer(server, folder.filePath(QStringLiteral("ServerTorv"))));

    // Both consoles are polled: their links come up in the program log.
    QTRY_VERIFY_WITH_TIMEOUT(logText(QStringLiteral("Info.log")).contains(QStringLiteral("Пульт 1 (")) &&
                                 logText(QStringLiteral("Info.log")).contains(QStringLiteral("Пульт 2 (")),
                             15000);

    // The scripts run, and an operator client logs in.
    TestClient client;
    QVERIFY(scriptsRunningAndLoggedIn(client));
    QVERIFY(client.loginOperator(TestClient::secretOf(operatorPassword)).has_value());

    // A web client of the same workstation (known by its address) lists both consoles.
    WebTestClient web;
    QVERIFY(web.open(webPort));
    QCOMPARE(web.request(QStringLiteral("{\"funct\":\"armId\",\"id\":\"E2E\",\"pwd\":\"%1\"}")
                             .arg(QString::fromLatin1(TestClient::secretOf(workstationPassword).toBase64()))),
             QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"));
    QList<int> listed;
    // Changes of the consoles are pushed to the identified client; the list is the answer among them.
    web.send(QStringLiteral("{\"funct\":\"getListPKU\"}"));
    QJsonObject list;
    for (QString text = web.waitForText(); !text.isNull(); text = web.waitForText()) {
        if (text.startsWith(QLatin1String("{\"funct\":\"getListPKU\""))) {
            list = WebTestClient::json(text);
            break;
        }
    }
    for (const QJsonValue &value : list.value(QStringLiteral("ret")).toArray())
        listed << value.toInt();
    std::sort(listed.begin(), listed.end());
    QCOMPARE(listed, (QList<int>{udpConsole, tcpConsole}));

    // An alarm in zone 1 of console 1: journalled as an event and as an alarm, and the script says so.
    const QString journal = folderPath + QStringLiteral("/Events/P001/");
    const qint64 eventsBefore = wholeRecords(journal, QLatin1Char('e'));
    SimEvent alarm;
    alarm.console = udpConsole;
    alarm.device = zoneDevice;
    alarm.unit = alarmZone;
    alarm.code = zoneAlarm;
    alarm.other1 = 1;
    alarm.target = SimEvent::Zone;
    alarm.state = zoneAlarm;
    QVERIFY(udpSim.raiseEvent(alarm));
    QTRY_VERIFY_WITH_TIMEOUT(
        JournalFixtures::readFile(journal + QStringLiteral("aEvent.bin")).contains(char(zoneAlarm)), 10000);
    QVERIFY(wholeRecords(journal, QLatin1Char('e')) > eventsBefore);
    QVERIFY(JournalFixtures::readFile(journal + QStringLiteral("eEvent.bin")).contains(char(zoneAlarm)));
    // The new event is pushed to the operator client: the journal counts of console 1, unasked (the
    // other console's counts may come first).
    QDeadlineTimer countsDeadline(10000);
    QByteArray counts;
    while (!countsDeadline.hasExpired() && counts.left(2) != QByteArray::fromHex("1001"))
        counts = client.waitFor(ConsoleRequest::Counts + 1, int(countsDeadline.remainingTime()));
    QCOMPARE(counts.left(2), QByteArray::fromHex("1001"));
    // And the zone's alarm state to the web client.
    const QString webAlarm = QStringLiteral("{\"funct\":\"getShState\",\"pku\":%1,\"req\":[%2],\"ret\":[%3]}")
                                 .arg(udpConsole)
                                 .arg(zoneDevice << 8 | alarmZone)
                                 .arg(zoneAlarm);
    QVERIFY(webPushedWithin(web, webAlarm, 10000));
    const QString scriptLine = QStringLiteral("console 1 alarm 3");
    QTRY_VERIFY2_WITH_TIMEOUT(
        logText(QStringLiteral("alarms.txt")).contains(scriptLine),
        qPrintable(logText(QStringLiteral("alarms.txt")) + logText(QStringLiteral("script.log"))), 10000);

    // The operator disarms the zone, and the console receives it.
    ClientMessage disarm(ConsoleRequest::ZoneControl);
    disarm << udpConsole << quint8(0) << QSet<quint16>{quint16(zoneDevice << 8 | alarmZone)};
    client.send(disarm);
    QTRY_COMPARE_WITH_TIMEOUT(udpSim.console(udpConsole)->zoneStates(zoneDevice << 8 | alarmZone),
                              QByteArray(1, char(disarmedState)), 10000);
    // The server reads the zone's new state back and pushes it to the operator client, unasked.
    ClientMessage disarmed(ConsoleRequest::OneZone + 1);
    disarmed << udpConsole << quint16(zoneDevice << 8 | alarmZone) << disarmedState;
    QVERIFY(pushedWithin(client, disarmed.bytes(), 10000));
    web.close();

    // The access-key programmer finds the controller through the access-control console's line.
    LocalChannelClient keyTool;
    QVERIFY(keyTool.connectTo(localServerName(QFileInfo(folderPath).canonicalFilePath())));
    QVERIFY(keyTool.waitForAnnouncement().value_or(QSet<quint8>()).contains(VadazSKD::localChannel));
    keyTool.announce({VadazSKD::localChannel});
    keyTool.searchControllers();
    const auto replies = keyTool.waitForKeyReplyOf({SkdMessage::SearchFinished, SkdMessage::Error}, 10000);
    QVERIFY(replies);
    QVERIFY(replies->first().code == SkdMessage::SessionAnswer && replies->first().granted);
    QCOMPARE(replies->last().code, qint8(SkdMessage::SearchFinished));
    QVERIFY(std::any_of(replies->cbegin(), replies->cend(), [](const LocalChannelClient::KeyReply &r) {
        return r.code == SkdMessage::DeviceFound && r.address == keyController;
    }));
    keyTool.close();

    // SIGTERM: an orderly stop with exit code 0, every journal whole.
    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(logText(QStringLiteral("Info.log")).trimmed().endsWith(QStringLiteral("Сервер остановлен")));
    QVERIFY(logText(QStringLiteral("Fatal.log")).isEmpty());
    for (quint8 n : {udpConsole, tcpConsole}) {
        const QString journals = folderPath + QStringLiteral("/Events/P00%1").arg(n);
        QVERIFY2(wholeRecords(journals, QLatin1Char('e')) > 0, qPrintable(journals));
        QVERIFY2(wholeRecords(journals, QLatin1Char('a')) >= 0, qPrintable(journals));
    }
}

// With no console file the server still starts, listens and runs its scripts.
void TestServerEndToEnd::runsWithoutConsoles()
{
    TestProgramFolder folder;
    QVERIFY(prepareFolder(folder, {}));
    QProcess server;
    QVERIFY(startServer(server, folder.filePath(QStringLiteral("ServerTorv"))));
    TestClient client;
    QVERIFY(scriptsRunningAndLoggedIn(client));
    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(logText(QStringLiteral("Info.log")).contains(QStringLiteral("Загружено пультов: 0")));
}

QTEST_GUILESS_MAIN(TestServerEndToEnd)
#include "tst_serverendtoend.moc"
