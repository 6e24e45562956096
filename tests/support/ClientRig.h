#pragma once

#include "AccessFiles.h"
#include "ConsoleSimulator.h"
#include "FakeWorkstationInfo.h"
#include "SimScenario.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class SimConsole;
class TestProgramFolder;
class VadazClient;

// A live installation for the operator client's tests: the build's ServerTorv, run as a child process
// from a temporary program folder, polls console 200 over UDP, and that console is played by a console
// simulator in the test's own thread (it answers while the test spins the event loop, as QTRY_* and
// QTest::qWaitFor do). The server knows one workstation by the ARMID of the rig's FakeWorkstationInfo
// and two operators: one with full access, one with the rights of its level.
//
//   ClientRig rig;
//   QVERIFY2(rig.prepare(), qPrintable(rig.errorText())); // simulator up, server folder written
//   ... add plans, journals or photographs under rig.serverDir() ...
//   QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
//   VadazClient link;
//   rig.attach(link);                                      // server, secret, workstation, address
//   link.connection().reConnect();
//
// The scenario, the access files and the workstation may be changed before prepare() (the workstation
// entry takes the workstation's ARMID there); the server may be killed, stopped and started again at
// will, always on the same ports and folder.
class ClientRig
{
public:
    static constexpr quint8 console = 200;
    static constexpr quint8 serverIndex = 1;
    static constexpr quint8 workstationNumber = 1;
    // The console's devices: an intrusion controller (zones 1-4 in partitions 1 and 2, relays 1 and 2)
    // and an access controller (readers and door exits 1 and 2).
    static constexpr quint8 zoneDevice = 2;
    static constexpr quint8 accessDevice = 5;
    // Zone, relay and reader states the simulator starts with and its commands set.
    static constexpr quint8 armedState = 24;
    static constexpr quint8 disarmedState = 109;
    static constexpr quint8 doorClosedState = 15;
    // A loop alarm: the server's name tables get this code (none ships), state "Тревога", priority 10.
    static constexpr quint8 loopAlarm = 3;

    struct Operator
    {
        quint8 number = 0;
        QString name;
        QString password;
        quint8 level = 0;
    };
    // Level 1: every right without a rights table.
    static Operator dispatcher();
    // Level 2, whose rights on console 200 are: zone 2.1 arm only, zone 2.2 arm and disarm, relay 2.1,
    // reader 5.1; nothing else.
    static Operator guard();
    static quint16 objectKey(quint8 device, quint8 number) { return quint16(quint16(device) << 8 | number); }

    ClientRig();
    ~ClientRig();
    ClientRig(const ClientRig &) = delete;
    ClientRig &operator=(const ClientRig &) = delete;

    SimScenario &scenario() { return simScenario; }
    // A scenario file of sim/console/scenarios (such as "client.ini") in place of the rig's own one,
    // its link on a free port.
    bool loadScenario(const QString &fileName);
    // Each console of the scenario on a line of its own: one simulator per console, on the scenario's
    // link with a port of its own (set before prepare()). The scenario's events go with their consoles.
    void setLinePerConsole(bool on) { linePerConsole = on; }
    AccessFiles &access() { return accessFiles; }
    FakeWorkstationInfo &workstation() { return fakeWorkstation; }
    // The ARMID text the workstation yields (the server's workstation list holds it after prepare()).
    QString armid() const;
    static QString workstationPassword();
    // The web API's request that names the workstation, with its stored digest.
    QString webArmIdRequest() const;
    // The digests the client keeps: of the workstation's password (the server secret) and of an
    // operator's password.
    static QByteArray serverSecret();
    static QByteArray operatorDigest(const Operator &op);

    // Starts the simulator and writes the server's program folder: ServerTorv with the shipped Data/
    // (and the loop alarm), settings on three free ports, console and password files for the scenario,
    // the access files.
    bool prepare();
    // Starts ServerTorv and waits until it accepts connections.
    bool startServer(int timeoutMs = 60000);
    // SIGKILL, and waits for the process to end.
    void killServer();
    // SIGTERM; true when the server ended by itself with exit code 0.
    bool stopServer(int timeoutMs = 20000);
    bool isServerRunning() const;
    qint64 serverPid() const;
    // The server's log line "Пульт 200 (...): Восстановление связи" appeared: it polls the console.
    bool waitForConsoleLink(int timeoutMs = 20000) const;

    QString serverDir() const;
    quint16 serverPort() const { return ports.value(0); }
    quint16 webPort() const { return ports.value(1); }
    quint16 bridgePort() const { return ports.value(2); }
    // A file of the server's log folder ("Info.log", "Critical.log", ...).
    QString serverLog(const QString &fileName = QStringLiteral("Info.log")) const;

    ConsoleSimulator &simulator() { return sim; }
    SimConsole *simConsole() const;
    // The simulator of the line a console answers on (with one line: simulator()); null for a console
    // of no line.
    ConsoleSimulator *simulatorOf(quint8 address);
    SimConsole *simConsoleAt(quint8 address) const;
    // The console reports a loop alarm of zone <zoneDevice>.<zone> (its event carries the partition).
    bool raiseZoneAlarm(quint8 zone);

    // Points a link at the server: index, name, server secret, the rig's workstation, address and port.
    void attach(VadazClient &link);
    // The same for a rig's server on port, as the workstation (the rig's own when left unchanged: a
    // child process of a test knows it so).
    static void attach(VadazClient &link, quint16 port, const WorkstationInfo *workstation);

    // The operator client's server list (under the data folder AppPaths names) naming the rig's server
    // "Центральный пост" on 127.0.0.1 at port (a relay's, say), with the workstation's password and the
    // dispatcher's for the automatic login.
    static bool writeServerList(quint16 port);

    // Why the last step failed.
    QString errorText() const { return error; }

private:
    bool fail(const QString &text);
    static SimScenario defaultScenario();
    static AccessFiles defaultAccess();

    // The scenario as the lines run it: one, or one per console.
    QList<SimScenario> lineScenarios() const;

    SimScenario simScenario;
    bool linePerConsole = false;
    // The simulators of the second and later lines.
    std::vector<std::unique_ptr<ConsoleSimulator>> moreLines;
    AccessFiles accessFiles;
    FakeWorkstationInfo fakeWorkstation;
    ConsoleSimulator sim;
    std::unique_ptr<TestProgramFolder> folder;
    QTemporaryDir registry;
    QProcess server;
    QList<quint16> ports;
    QString error;
};
