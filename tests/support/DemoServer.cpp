/*
 * Runs a console simulator and a ServerTorv process that polls it over loopback, and ends both
 * again. start() first has the server's folder and the scenario written with ports that were free
 * at that moment, then launches the simulator and after it the server, and returns once the client
 * port answers. The port and passwords kept on the way are what prepareClient() puts into a
 * client's server list, so it needs a successful start() before it. A step that makes start() fail
 * leaves its reason in the error text.
 */
#include "DemoServer.h"

#include "AppPaths.h"
#include "BinData.h"
#include "ClientPasswords.h"
#include "DemoSite.h"
#include "ServerList.h"
#include "SimScenario.h"
#include "TestPeers.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUdpSocket>

namespace {

// A UDP port free on both loopback addresses: the simulator answers on 127.0.0.2, the server polls
// from the same port number on 127.0.0.1.
quint16 freeUdpPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            continue;
        QUdpSocket other;
        if (other.bind(QHostAddress::LocalHost, probe.localPort()))
            return probe.localPort();
    }
    return 0;
}

} // namespace

DemoServer::DemoServer()
{
    // Covers what the destructor cannot: a killed test runs no destructors.
    endWithParent(sim);
    endWithParent(serverProcess);
}

DemoServer::~DemoServer()
{
    // The server ends first, while the simulator it polls is still there. Each process has 10
    // seconds to follow terminate() before it is killed, and the last wait lets it finish before
    // its QProcess is destroyed.
    for (QProcess *p : {&serverProcess, &sim}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
            p->waitForFinished();
        }
    }
}

bool DemoServer::fail(const QString &why)
{
    error = why;
    return false;
}

bool DemoServer::prepare(const QString &workstationPassword, const QString &operatorPassword)
{
    bindata::registerFileVersions();
    const quint16 udp = freeUdpPort();
    const QList<quint16> ports = freeTcpPorts(3);
    if (udp == 0 || ports.size() != 3 || server.installProgram(QStringLiteral("ServerTorv")).isEmpty())
        return fail(QStringLiteral("cannot prepare the server's folder"));
    QFile demo(QStringLiteral(TORV_SCENARIO_DIR "/demo.ini"));
    if (!demo.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the demo's scenario"));
    QString content = QString::fromUtf8(demo.readAll());
    // The simulator's port: a free one instead of the demo's.
    static const QRegularExpression portLine(QStringLiteral("^port\\s*=\\s*\\d+"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = portLine.match(content);
    if (!match.hasMatch())
        return fail(QStringLiteral("the demo's scenario names no port"));
    content.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("port = %1").arg(udp));
    const QByteArray text = content.toUtf8();
    scenarioPath = server.filePath(QStringLiteral("demo.ini"));
    QFile file(scenarioPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return fail(QStringLiteral("cannot write the scenario"));
    file.close();
    // Loading the written copy also checks the replacement: only the first port line was changed,
    // and if that line is not the link's, scenario.link.port still differs from udp.
    SimScenario scenario;
    QString why;
    if (!SimScenario::load(scenarioPath, &scenario, &why))
        return fail(why);
    if (scenario.link.port != udp)
        return fail(QStringLiteral("the scenario's port was not replaced"));
    port = ports.at(0);
    if (!DemoSite::write(server.path(), scenario, {ports.at(0), ports.at(1), ports.at(2)},
                         workstationPassword, operatorPassword, &why))
        return fail(why);
    return true;
}

bool DemoServer::start(const QString &workstationPassword, const QString &operatorPassword)
{
    workstationSecret = workstationPassword;
    operatorSecret = operatorPassword;
    if (!prepare(workstationPassword, operatorPassword))
        return false;
    // Only the error output is forwarded; standard output stays on the pipe, where a caller reads
    // the answer lines through simulator().
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(binPath(QStringLiteral("ConsoleSim")),
              {QStringLiteral("-c"), QStringLiteral("-s"), scenarioPath});
    if (!sim.waitForStarted())
        return fail(QStringLiteral("ConsoleSim did not start"));
    serverProcess.setStandardOutputFile(QProcess::nullDevice());
    serverProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startProgram(serverProcess, server.filePath(QStringLiteral("ServerTorv")), {QStringLiteral("-e")},
                 registry.path());
    if (!serverProcess.waitForStarted() || !waitForTcpPort(port, 60000))
        return fail(QStringLiteral("ServerTorv did not start"));
    return true;
}

bool DemoServer::tell(const QByteArray &line)
{
    // write() only queues the line inside QProcess; waitForBytesWritten() pushes it into the pipe
    // without an event loop.
    return sim.write(line) == line.size() && sim.waitForBytesWritten(10000);
}

bool DemoServer::prepareClient(TestProgramFolder &client, quint8 serverIndex) const
{
    if (!client.copyShippedData() || !QDir().mkpath(client.filePath(QStringLiteral("Sound"))))
        return false;
    for (const QFileInfo &info : QDir(binDir() + QStringLiteral("/Sound")).entryInfoList(QDir::Files)) {
        const QString target = client.filePath(QStringLiteral("Sound/") + info.fileName());
        // QFile::copy() does not overwrite, so a sound left from an earlier call has to go first.
        QFile::remove(target);
        if (!QFile::copy(info.absoluteFilePath(), target))
            return false;
    }
    AppPaths::setDataDir(client.path());
    ServerList servers;
    servers.names().insert(serverIndex, QStringLiteral("Сервер"));
    servers.hosts().insert(serverIndex, QStringLiteral("127.0.0.1"));
    servers.ports().insert(serverIndex, port);
    servers.passwords().insert(serverIndex, ClientPasswords::digest(workstationSecret));
    servers.setAutoLoginPassword(operatorSecret);
    return servers.save(ServerList::defaultPath());
}
