/*
 * Runs the server program as a child process in a program folder of its own and talks to it over
 * loopback TCP. prepare() must succeed first: it installs the program and writes the console data,
 * settings and access files, and it stores the path, ports and workstation name the other methods
 * use. start() takes the server as ready once a workstation login gets its console list, while
 * connectorBinds() plays a console's connector on the bridge port.
 */
#include "ServerProcess.h"

#include "AccessFiles.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "PkuBridge.h"
#include "ProcessStats.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TestPeers.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSettings>

#include <csignal>

const QString ServerProcess::workstationPassword = QStringLiteral("arm-1");

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess()
{
    // The child has ended before the members holding its folder and registry are destroyed.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

bool ServerProcess::prepare(const QList<VadazData> &consoles, bool web, const QString &armid)
{
    workstationName = armid;
    folder = std::make_unique<TestProgramFolder>();
    program = folder->installProgram(QStringLiteral("ServerTorv"));
    if (program.isEmpty() || !registry.isValid())
        return false;
    QSet<quint8> numbers;
    for (const VadazData &console : consoles) {
        if (DataFixtures::writeConsole(folder->path(), console.addrRS, console).isEmpty() ||
            DataFixtures::writePasswords(folder->path(), console.addrRS, VadazPaswd()).isEmpty())
            return false;
        // The workstation is later given exactly the consoles whose files were written here.
        numbers.insert(console.addrRS);
    }
    const QList<quint16> ports = freeTcpPorts(3);
    if (ports.size() != 3)
        return false;
    serverPort = ports.at(0);
    webPort = web ? ports.at(1) : 0;
    // The bridge takes the third port with or without the web: free ports 5001, 5002 and 5003 with
    // web false give server 5001, web 0 and bridge 5003.
    bridgePort = ports.at(2);
    {
        QSettings ini(folder->filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Options/serverPort"), QString::number(serverPort));
        ini.setValue(QStringLiteral("Options/webPort"), QString::number(webPort));
        ini.setValue(QStringLiteral("Options/serverPortPKU"), QString::number(bridgePort));
        // QSettings delays its writing, so sync() forces it here and lets status() report a file
        // that could not be written.
        ini.sync();
        if (ini.status() != QSettings::NoError)
            return false;
    }
    AccessFiles access;
    access.addWorkstation(1, armid.isEmpty() ? 0 : 2, QStringLiteral("127.0.0.1"), armid, workstationPassword,
                          numbers);
    return access.write(folder->path());
}

bool ServerProcess::start(int timeoutMs)
{
    // An open port alone is not enough, the login and list must work too. timeoutMs limits only
    // the wait for the port.
    return launch() && waitForTcpPort(serverPort, timeoutMs) && listConsolesMs() >= 0;
}

bool ServerProcess::launch()
{
    // Keeps the error text of an earlier run before the same process object starts again, so
    // errorOutput() spans restarts.
    if (process.isOpen())
        errors += process.readAllStandardError();
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setChildProcessModifier(childSetup);
    startProgram(process, program, {QStringLiteral("-e")}, registry.path());
    return process.waitForStarted();
}

QString ServerProcess::errorOutput()
{
    // Reading drains the channel, so the text is appended to errors and a repeated call still
    // returns all of it.
    if (process.isOpen())
        errors += process.readAllStandardError();
    return QString::fromLocal8Bit(errors);
}

// True only for a normal exit with code 0 in time. After a timeout the process is left running,
// and the destructor kills it.
bool ServerProcess::stop(int timeoutMs)
{
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

qint64 ServerProcess::residentKiB() const
{
    return ProcessStats::residentKiB(process.processId());
}

QString ServerProcess::logText(const QString &name) const
{
    return QString::fromUtf8(
        JournalFixtures::readFile(folder->filePath(QStringLiteral("log/ServerTorv/") + name)));
}

QString ServerProcess::filePath(const QString &relative) const
{
    return folder->filePath(relative);
}

QByteArray ServerProcess::secret()
{
    return TestClient::secretOf(workstationPassword);
}

qint64 ServerProcess::listConsolesMs() const
{
    // The time covers connecting, login and the list together. Zero is a valid result, so failure
    // is -1 and start() tests for >= 0.
    QElapsedTimer took;
    took.start();
    TestClient client;
    if (!client.connectTo(serverPort, QHostAddress(QHostAddress::LocalHost), 5000) ||
        !client.login(workstationName, secret()))
        return -1;
    client.send(ConsoleRequest::ConsoleList);
    if (client.waitFor(ConsoleRequest::ConsoleList + 1).isEmpty())
        return -1;
    return took.elapsed();
}

// connectorBinds() builds this same record again to derive its key, so a console that is to bind
// should be passed to prepare() as made here.
VadazData ServerProcess::networkConsole(quint8 console)
{
    VadazData record;
    record.addrRS = console;
    record.typeConnect = 7;
    record.namePKU = QStringLiteral("Пульт за мостом %1").arg(console);
    record.pwdPKU = QCryptographicHash::hash("bridge", QCryptographicHash::Sha1);
    return record;
}

bool ServerProcess::connectorBinds(quint8 console, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // All steps share one deadline: of 3000 ms, a connection that took 1000 leaves at most 2000
    // for the challenge. Once time is up, a step still gets 1 ms.
    const auto left = [&deadline]() { return int(qMax<qint64>(1, deadline.remainingTime())); };
    TestClient connector;
    if (!connector.connectTo(bridgePort, QHostAddress(QHostAddress::LocalHost), left()))
        return false;
    ClientMessage challenge(connector.waitFor(PkuBridge::Challenge, left()));
    qint32 value = 0;
    challenge >> value;
    if (!challenge.isValid() || challenge.command() != PkuBridge::Challenge)
        return false;
    ClientMessage answer(PkuBridge::ChallengeAnswer);
    answer << PkuBridge::key(value, networkConsole(console)) << qint16(console);
    connector.send(answer, true);
    // The version message counts as the sign that the key was accepted; none before the deadline
    // means false.
    return !connector.waitFor(PkuBridge::Version, left()).isEmpty();
}
