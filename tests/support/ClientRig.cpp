/*
 * Runs the server program against console simulators that live in the test's own thread, with its
 * files in temporary folders. Scenario, access entries and workstation are set first; prepare()
 * then starts the simulators, learns the ports they took and writes server files that point at
 * them; startServer() launches the program and waits for its listener. Ports and folder stay in
 * members, so a stopped or killed server can start again on the same files. Setup, start and stop
 * steps that fail return false through fail(), which keeps the reason for errorText().
 */
#include "ClientRig.h"

#include "ArmId.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "DataFixtures.h"
#include "DemoInstallation.h"
#include "JournalFixtures.h"
#include "ServerList.h"
#include "SimFixtures.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

#include <csignal>

ClientRig::Operator ClientRig::dispatcher()
{
    return {1, QStringLiteral("Смирнова А. В."), QStringLiteral("dispatcher-1"), 1};
}

ClientRig::Operator ClientRig::guard()
{
    return {2, QStringLiteral("Кузнецов И. П."), QStringLiteral("guard-2"), 2};
}

ClientRig::ClientRig() : simScenario(defaultScenario()), accessFiles(defaultAccess()) {}

ClientRig::~ClientRig()
{
    // The server gets ten seconds to end by itself before the kill; killServer() does nothing if
    // it has ended by then with an error code. The process must be gone before the simulators it
    // polls stop and the members remove the temporary folders.
    if (isServerRunning() && !stopServer(10000))
        killServer();
    sim.stop();
    for (const auto &line : moreLines)
        line->stop();
}

bool ClientRig::loadScenario(const QString &fileName)
{
    // Loading into a local copy leaves the current scenario unchanged when the file can't be
    // loaded.
    SimScenario loaded;
    QString loadError;
    if (!SimScenario::load(QStringLiteral(TORV_SCENARIO_DIR "/") + fileName, &loaded, &loadError))
        return fail(loadError);
    // The simulator takes a free port, whatever the file names.
    loaded.link.port = 0;
    simScenario = loaded;
    return true;
}

QList<SimScenario> ClientRig::lineScenarios() const
{
    // A scenario with one console or none stays a single line even in per-console mode, so the
    // list is never empty and prepare() has an entry for sim.
    if (!linePerConsole || simScenario.consoles.size() < 2)
        return {simScenario};
    QList<SimScenario> lines;
    for (const SimConsoleSetup &console : simScenario.consoles) {
        SimScenario line;
        line.link = simScenario.link;
        line.link.port = 0;
        line.consoles = {console};
        for (const SimScheduledEvent &event : simScenario.events) {
            // Events are matched by console address; one that names a console outside the scenario
            // ends up on no line.
            if (event.event.console == console.address)
                line.events.append(event);
        }
        lines.append(line);
    }
    return lines;
}

ConsoleSimulator *ClientRig::simulatorOf(quint8 address)
{
    // With three consoles on lines of their own, sim plays the first and moreLines the second and
    // third.
    if (sim.console(address))
        return &sim;
    for (const auto &line : moreLines) {
        if (line->console(address))
            return line.get();
    }
    return nullptr;
}

SimConsole *ClientRig::simConsoleAt(quint8 address) const
{
    if (SimConsole *found = sim.console(address))
        return found;
    for (const auto &line : moreLines) {
        if (SimConsole *found = line->console(address))
            return found;
    }
    return nullptr;
}

SimScenario ClientRig::defaultScenario()
{
    SimScenario scenario;
    scenario.link.transport = SimLinkSetup::Udp;
    scenario.link.address = QStringLiteral("127.0.0.2");
    scenario.link.port = 0;

    SimConsoleSetup c = SimFixtures::singleDeviceConsole(console, zoneDevice);
    SimDevice &zones = c.devices[zoneDevice];
    for (quint8 z = 1; z <= 4; ++z) {
        SimZone zone;
        zone.states = QByteArray(1, char(disarmedState));
        // Zones 1 and 2 fall in partition 1, zones 3 and 4 in partition 2; the adc values run from
        // 81 to 84, so each zone has its own.
        zone.partition = z <= 2 ? 1 : 2;
        zone.adc = quint8(80 + z);
        zones.zones.insert(z, zone);
    }
    zones.relays = {{1, 0}, {2, 0}};

    SimDevice access;
    access.address = accessDevice;
    access.type = 16;
    access.version = 115;
    access.readers = {{1, 0}, {2, 0}};
    access.exits = {{1, doorClosedState}, {2, doorClosedState}};
    access.keyCapacity = 4096;
    c.devices.insert(access.address, access);

    // Arming and disarming report their states as events; relay action 1 switches on, 2 off.
    c.zoneActions.insert(2, SimReaction{armedState, armedState});
    c.zoneActions.insert(0, SimReaction{disarmedState, disarmedState});
    c.relayActions.insert(1, SimReaction{1, -1});
    c.relayActions.insert(2, SimReaction{0, -1});
    scenario.consoles.append(c);
    return scenario;
}

AccessFiles ClientRig::defaultAccess()
{
    AccessFiles files;
    // Known by its ARMID alone (ident 3); prepare() enters the identifier.
    files.addWorkstation(workstationNumber, 3, QString(), QString(), workstationPassword(), {console});
    for (const Operator &op : {dispatcher(), guard()})
        files.addOperator(op.number, op.name, op.password, op.level);
    const Operator g = guard();
    // The level sits in the high byte and the console in the low one: level 2 on console 200 gives
    // 2 * 256 + 200 = 712. The inner keys pair device and number the same way, so zone 2.1 is 513.
    const quint16 key = quint16(quint16(g.level) << 8 | console);
    files.levelNames.insert(g.level, QStringLiteral("Охрана"));
    // Bit 0 stands for arming and bit 1 for disarming. A zone without an entry, such as 2.3, gives
    // this level no right.
    files.levelZoneRights[key] = {{objectKey(zoneDevice, 1), 0x01}, {objectKey(zoneDevice, 2), 0x03}};
    files.levelRelayRights[key] = {{objectKey(zoneDevice, 1), 0x01}};
    files.levelReaderRights[key] = {{objectKey(accessDevice, 1), 0x01}};
    return files;
}

QString ClientRig::armid() const
{
    return armIdHex(armId(fakeWorkstation));
}

QString ClientRig::webArmIdRequest() const
{
    // The two-argument arg() fills both places in one pass, so inserted text is never searched for
    // placeholders.
    return QStringLiteral("{\"funct\":\"armId\",\"id\":\"%1\",\"pwd\":\"%2\"}")
        .arg(armid(), QString::fromLatin1(serverSecret().toBase64()));
}

QString ClientRig::workstationPassword()
{
    return QStringLiteral("arm-200");
}

QByteArray ClientRig::serverSecret()
{
    // The access file is filled from the same password text, so client and server agree only while
    // both derive their digest from workstationPassword().
    return ClientMessage::passwordDigest(workstationPassword());
}

QByteArray ClientRig::operatorDigest(const Operator &op)
{
    return ClientMessage::passwordDigest(op.password);
}

bool ClientRig::fail(const QString &text)
{
    error = text;
    return false;
}

bool ClientRig::prepare()
{
    if (!registry.isValid())
        return fail(QStringLiteral("no temporary registry folder"));
    bindata::registerFileVersions();
    // A working copy: the ports the simulators take are entered here and then go into the server's
    // files, which is why the simulators start before anything is written.
    QList<SimScenario> lines = lineScenarios();
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0)
            moreLines.push_back(std::make_unique<ConsoleSimulator>());
        ConsoleSimulator &line = i == 0 ? sim : *moreLines.back();
        line.setScenario(lines.at(i));
        QString simError;
        if (!line.start(&simError))
            return fail(QStringLiteral("console simulator: %1").arg(simError));
        // The server reaches each simulator where it really listens.
        lines[i].link.port = line.localPort();
    }
    // Only the first line's port goes back into the shared scenario; the ports of further lines
    // stay in the local list and in their simulators.
    simScenario.link.port = sim.localPort();

    folder = std::make_unique<TestProgramFolder>();
    if (!folder->isValid() || folder->installProgram(QStringLiteral("ServerTorv")).isEmpty())
        return fail(QStringLiteral("ServerTorv could not be copied from %1").arg(binDir()));
    if (!DataFixtures::writeNameTables(serverDir(), DataFixtures::shippedNameTablesWithLoopAlarm(loopAlarm)))
        return fail(QStringLiteral("the name tables could not be written"));
    // The order is server, web, bridge, as the port accessors read the list by index. The ports
    // are chosen once here, so a restart finds them unchanged.
    ports = freeTcpPorts(3);
    if (ports.size() != 3)
        return fail(QStringLiteral("no free TCP ports"));

    // Each line is written into the same folder with the same three ports, because a single server
    // polls all the lines.
    for (const SimScenario &line : std::as_const(lines)) {
        DemoInstallation demo(line);
        demo.setPorts({serverPort(), webPort(), bridgePort()});
        QString writeError;
        if (!demo.write(serverDir(), &writeError))
            return fail(writeError);
    }
    // Entered this late so that changes a test made to the workstation count; it replaces the
    // empty identifier from defaultAccess().
    accessFiles.workstationArmids[workstationNumber] = armid();
    if (!accessFiles.write(serverDir()))
        return fail(QStringLiteral("the access files could not be written"));
    return true;
}

QString ClientRig::serverDir() const
{
    return folder ? folder->path() : QString();
}

QString ClientRig::serverLog(const QString &fileName) const
{
    return QString::fromUtf8(
        JournalFixtures::readFile(serverDir() + QStringLiteral("/log/ServerTorv/") + fileName));
}

SimConsole *ClientRig::simConsole() const
{
    return sim.console(console);
}

bool ClientRig::raiseZoneAlarm(quint8 zone)
{
    SimEvent alarm;
    alarm.console = console;
    alarm.device = zoneDevice;
    alarm.unit = zone;
    alarm.code = loopAlarm;
    alarm.target = SimEvent::Zone;
    // Event code and resulting zone state share one value, and the name tables written by
    // prepare() hold a text for both under it.
    alarm.state = loopAlarm;
    return sim.raiseEvent(alarm);
}

bool ClientRig::startServer(int timeoutMs)
{
    if (!folder)
        return fail(QStringLiteral("prepare() first"));
    if (isServerRunning())
        return fail(QStringLiteral("the server is running already"));
    // One deadline covers both the process start and the wait for the listener, so a slow start
    // leaves less time for the second.
    const QDeadlineTimer deadline(timeoutMs);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(server, folder->filePath(QStringLiteral("ServerTorv")), {QStringLiteral("-e")},
                 registry.path());
    if (!server.waitForStarted(int(deadline.remainingTime())))
        return fail(QStringLiteral("ServerTorv did not start: %1").arg(server.errorString()));
    // The listener opens a moment after the process starts (and is retried while the port is taken).
    bool listening = false;
    // Short probes of 200 ms let the loop notice early that the process has exited, instead of
    // waiting out the whole timeout.
    while (!listening && !deadline.hasExpired() && isServerRunning())
        listening = waitForTcpPort(serverPort(), 200);
    if (!listening)
        return fail(
            QStringLiteral("ServerTorv does not listen on %1:\n%2").arg(serverPort()).arg(serverLog()));
    return true;
}

bool ClientRig::isServerRunning() const
{
    // A process that is still starting counts as running, so startServer() refuses a second start
    // at that point too.
    return server.state() != QProcess::NotRunning;
}

qint64 ClientRig::serverPid() const
{
    return server.processId();
}

void ClientRig::killServer()
{
    if (!isServerRunning())
        return;
    server.kill();
    server.waitForFinished(10000);
}

bool ClientRig::stopServer(int timeoutMs)
{
    // A server that has already ended counts as stopped, whatever its exit code was.
    if (!isServerRunning())
        return true;
    ::kill(pid_t(server.processId()), SIGTERM);
    if (!server.waitForFinished(timeoutMs))
        return fail(QStringLiteral("ServerTorv did not stop"));
    // A process that dies from the signal instead of handling it is reported as a crash exit and
    // fails here, even though it did end.
    if (server.exitStatus() != QProcess::NormalExit || server.exitCode() != 0)
        return fail(QStringLiteral("ServerTorv stopped with exit code %1").arg(server.exitCode()));
    return true;
}

bool ClientRig::waitForConsoleLink(int timeoutMs) const
{
    // The opening bracket closes off the number, so the match needs the whole console number
    // followed by the bracket.
    const QString prefix = QStringLiteral("Пульт %1 (").arg(console);
    const QString restored = QStringLiteral("Восстановление связи");
    return QTest::qWaitFor(
        [&] {
            // The log is read afresh at each check. Both texts must stand on the same line, so the
            // restored link of another console doesn't count.
            const QStringList lines = serverLog().split(QLatin1Char('\n'));
            return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) {
                return line.contains(prefix) && line.contains(restored);
            });
        },
        timeoutMs);
}

bool ClientRig::writeServerList(quint16 port)
{
    ServerList servers;
    servers.names().insert(serverIndex, QStringLiteral("Центральный пост"));
    servers.hosts().insert(serverIndex, QStringLiteral("127.0.0.1"));
    servers.ports().insert(serverIndex, port);
    // The server entry takes the password's digest, while the automatic login below is given the
    // dispatcher's password as plain text.
    servers.passwords().insert(serverIndex, serverSecret());
    servers.setAutoLoginPassword(dispatcher().password);
    return servers.save(ServerList::defaultPath());
}

void ClientRig::attach(VadazClient &link)
{
    attach(link, serverPort(), &fakeWorkstation);
}

void ClientRig::attach(VadazClient &link, quint16 port, const WorkstationInfo *workstation)
{
    link.setServer(serverIndex, QStringLiteral("Сервер охраны"));
    link.setServerSecret(serverSecret());
    link.setWorkstation(workstation);
    link.setPeer(QHostAddress(QHostAddress::LocalHost), port);
}
