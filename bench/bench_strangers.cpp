// What connections that never become known clients cost the host, measured from outside as a network
// administrator would, against the built ServerTorv. Per round, N connections of one kind:
//   1. web port (ws://): each sends the first bytes of its HTTP request and stops;
//   2. web port (wss://): each finishes the TLS handshake and says nothing more;
//   3. operator clients' port: each sends a keep-alive every 5 s and nothing else;
//   4. operator clients' port: each sends Identify frames naming the workstation its address belongs to,
//      as fast as the server takes them, and reads nothing;
//   5. console bridge's port: each takes the challenge and sends a keep-alive every 5 s.
// Sampled twice a second for the round's length: the server's open descriptors (above its idle count),
// what the system holds for the server's sockets on the port (the memory ss reports, and their send
// queues), the connections the server still holds, the host's orphaned TCP connections; then how many
// clients saw their end (reset, or closed) and the lines the server wrote about them.
// Then past the descriptor limit, on a server whose limit is 300: 1,000 connections from twenty addresses
// that never identify, each opened again as soon as the server ends it, for at most 60 s:
//   6. on the operator clients' port, sending nothing;
//   7. on the web port, sending one byte of an HTTP request;
// beside them an operator client and a web client take turns logging in, one a second (15 s each at
// most). Printed: the server's descriptors (the most, and how long it held them all), the logins that got
// in and the slowest, the processor time of the listener's thread, and the server's lines about them.
// And, at the same limit, floods whose connections each send a keep-alive (on the web port a byte of a
// request) and nothing more, each opened again as soon as the server ends it, beside the same logins:
//   8. on the three ports at once from 250 addresses, more than the strangers the server holds (71), so
//      that each holds one at most; the logins come from another address;
//   9. on the operator clients' port from the logins' own address (a site behind one address).
// Printed besides: how many logins got in within a second, and the period lines of the resets for room.
// And under the bound:
//  10. twenty connections from five addresses on the operator clients' port, each sending bytes that are
//      no frame (reset at once) and opened again as soon as it ends.
// The rounds past the limit and under the bound print what each log took meanwhile (lines, bytes,
// rotations).
// And floods that look like clients, from more addresses than the strangers the server holds:
//  11. at a limit of 400, identifications of a workstation that does not exist on the operator clients'
//      port, from one address and from 250 (each connection refused, opened again at once), after a login:
//      what "Connections.log" took (lines, bytes, rotations, the first after how long) and whether the
//      login's lines are still in it or its rotation;
//  12. at a limit of 300, from 250 addresses, each connection sending what a client sends first and
//      nothing more: identifications of an unknown workstation (operator port), whole upgrade requests
//      (web port), parts of a ClientHello and keep-alives (web port with TLS), keep-alives (bridge port);
//      from another address an operator client, a web client (ws:// or wss://) and a bridge connector log
//      in every 3 s, each tried twice (5 s each at most): how many never got in;
//  13. at a limit of 300, known web clients at their bound and the three ports flooded from 250
//      addresses for 20 s: the server's descriptors looked at all the while (the most, how often at the
//      limit), its listeners' lines of accepting without a descriptor, and a journal round.
// And clients that log in together from one address, and refusals said:
//  14. at limits of 300 and 400, beside a flood that sends nothing from 250 addresses on the three ports,
//      every 3 s from the workstation's address: one operator client alone, three operator clients at once
//      (workstations behind one address), an operator and a ws client at once, an operator client
//      answering its challenge 1.5 s late; each tried twice (5 s each at most): how many never got in;
//  15. at a limit of 300, the workstation known by its name and address, a flood from its own address on
//      the operator clients' port, of identifications of an unknown workstation or of keep-alives; an
//      operator client, a ws client and a bridge connector log in every 3 s, each tried twice: how many
//      never got in;
//  16. 150 identifications of unknown workstations from one address, then 150 wrong passwords from
//      another, then a login and a stop 2 s later: the refusal lines "Connections.log" took, and what was
//      said of those it did not take; then wrong passwords for 60 s from one address and whole upgrade
//      requests on the web port from 250 addresses at a limit of 300 (their attempts reset for room), each
//      followed by the period's line and a stop: the lines said of what was not written.
//
//   bench_strangers [connections per round = 200] [Identify flooders = 30] [seconds per round = 75]
//                   [rounds: all, "limit" for the rounds past the descriptor limit only, "many" for
//                    rounds 8 and 9 only, "clientlike" for rounds 11 to 13 only, "together" for rounds
//                    14 and 15 only, or "unwritten" for round 16 only]

#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "FloodClient.h"
#include "LoginsAtOnce.h"
#include "LoopbackSocket.h"
#include "ProcessStats.h"
#include "ServerProcess.h"
#include "StrangerFlood.h"
#include "SystemSockets.h"
#include "TcpFrame.h"
#include "TestClient.h"
#include "WebFloodClient.h"
#include "WebTestClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

constexpr int keepAliveEveryMs = 5000;
constexpr int sampleEveryMs = 500;
// The rounds past the descriptor limit.
constexpr rlim_t floodDescriptorLimit = 300;
constexpr int floodConnections = 1000;
constexpr int floodAddresses = 20;
constexpr int floodSecondsMost = 60;
constexpr int loginEveryMs = 1000;
constexpr int loginWithinMs = 15000;
// The floods from many addresses, and from the logins' own.
constexpr int manyAddresses = 250;
constexpr int promptLoginMs = 1000;
// The period of the strangers' summary line.
constexpr int roomLinePeriodMs = 10000;

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// How a client's connection ended so far.
enum class End
{
    Open,
    Reset,
    Closed
};

End endOf(int fd)
{
    if (fd < 0)
        return End::Reset;
    // A reset ends both directions (POLLHUP, which stays once a write has taken the error it left); a
    // close ends only the server's (POLLRDHUP).
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0)
        return End::Open;
    if ((p.revents & (POLLERR | POLLHUP)) || LoopbackSocket::wasReset(fd))
        return End::Reset;
    return (p.revents & POLLRDHUP) ? End::Closed : End::Open;
}

// One round's clients: how to open the i-th, its socket, and what it does every keep-alive period (or,
// for a flooder, at every sample).
struct Round
{
    QString name;
    quint16 port = 0;
    int count = 0;
    std::function<bool(int)> open;
    std::function<int(int)> descriptor;
    std::function<void(int)> keepAlive; // may be empty
    std::function<void(int)> flood;     // may be empty
};

int lineCount(const QString &text, const QString &part)
{
    int n = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        n += line.contains(part) ? 1 : 0;
    return n;
}

qint64 sendQueues(quint16 port)
{
    qint64 bytes = 0;
    for (const SystemSockets::Row &row : SystemSockets::tcpTable()) {
        if (row.localPort == port && row.state != SystemSockets::Listen)
            bytes += row.sendQueue;
    }
    return bytes;
}

void runRound(const ServerProcess &server, int idleFiles, const Round &round, int seconds)
{
    const qint64 pid = server.pid();
    const int orphansBefore = SystemSockets::hostTcpOrphans();
    const QString criticalBefore = server.logText(QStringLiteral("Critical.log"));
    const QString connectionsBefore = server.logText(QStringLiteral("Connections.log"));
    const QString bridgeBefore = server.logText(QStringLiteral("virtualPKU.log"));

    int opened = 0;
    for (int i = 0; i < round.count; ++i)
        opened += round.open(i) ? 1 : 0;

    int mostFiles = 0;
    qint64 mostMemory = 0;
    qint64 mostQueued = 0;
    int mostOrphans = orphansBefore;
    QList<int> heldAt;
    const QList<int> marks{15, 35, 60};
    QElapsedTimer clock;
    clock.start();
    qint64 lastKeepAlive = 0;
    QList<qint64> endedAtMs(round.count, -1);
    while (clock.elapsed() < qint64(seconds) * 1000) {
        if (round.keepAlive && clock.elapsed() - lastKeepAlive >= keepAliveEveryMs) {
            lastKeepAlive = clock.elapsed();
            for (int i = 0; i < round.count; ++i) {
                if (endedAtMs[i] < 0)
                    round.keepAlive(i);
            }
        }
        if (round.flood) {
            for (int i = 0; i < round.count; ++i) {
                if (endedAtMs[i] < 0)
                    round.flood(i);
            }
        }
        for (int i = 0; i < round.count; ++i) {
            if (endedAtMs[i] < 0 && endOf(round.descriptor(i)) != End::Open)
                endedAtMs[i] = clock.elapsed();
        }
        mostFiles = qMax(mostFiles, ProcessStats::openFiles(pid) - idleFiles);
        mostMemory = qMax(mostMemory, SystemSockets::memoryOnPort(round.port, SystemSockets::Ends::Local));
        mostQueued = qMax(mostQueued, sendQueues(round.port));
        mostOrphans = qMax(mostOrphans, SystemSockets::hostTcpOrphans());
        while (heldAt.size() < marks.size() && clock.elapsed() >= marks.at(heldAt.size()) * 1000)
            heldAt << int(SystemSockets::heldOnPort(round.port).size());
        pause(sampleEveryMs);
    }
    while (heldAt.size() < marks.size())
        heldAt << -1;
    const int heldAtEnd = int(SystemSockets::heldOnPort(round.port).size());
    const int filesAtEnd = ProcessStats::openFiles(pid) - idleFiles;
    const qint64 memoryAtEnd = SystemSockets::memoryOnPort(round.port, SystemSockets::Ends::Local);
    int reset = 0;
    int closed = 0;
    qint64 lastEndMs = 0;
    for (int i = 0; i < round.count; ++i) {
        const End end = endOf(round.descriptor(i));
        reset += end == End::Reset ? 1 : 0;
        closed += end == End::Closed ? 1 : 0;
        lastEndMs = qMax(lastEndMs, endedAtMs[i]);
    }
    const auto added = [](const QString &now, const QString &before) { return now.mid(before.size()); };
    const QString critical = added(server.logText(QStringLiteral("Critical.log")), criticalBefore);
    const int lines = lineCount(critical, QStringLiteral("IP: 127.0.0.1"));
    const int refused = lineCount(added(server.logText(QStringLiteral("Connections.log")), connectionsBefore),
                                  QStringLiteral("[06]")) +
                        lineCount(added(server.logText(QStringLiteral("virtualPKU.log")), bridgeBefore),
                                  QStringLiteral("[08]"));

    std::printf("%s\n", qPrintable(round.name));
    std::printf(
        "  %d of %d connected; after %d s: %d reset, %d closed by the server, %d open (last end at %.1f s)\n",
        opened, round.count, seconds, reset, closed, round.count - reset - closed,
        double(lastEndMs) / 1000.0);
    std::printf("  server descriptors above idle: at most %d, %d at the end\n", mostFiles, filesAtEnd);
    std::printf(
        "  system memory of the server's sockets on the port: at most %lld KiB, %lld KiB at the end; send "
        "queues at most %lld KiB\n",
        static_cast<long long>(mostMemory / 1024), static_cast<long long>(memoryAtEnd / 1024),
        static_cast<long long>(mostQueued / 1024));
    std::printf("  connections the server holds: %d at 15 s, %d at 35 s, %d at 60 s, %d at the end\n",
                heldAt[0], heldAt[1], heldAt[2], heldAtEnd);
    std::printf(
        "  host orphans: %d before, %d at most; lines naming the address: %d in Critical.log, %d refusals "
        "in the journals\n",
        orphansBefore, mostOrphans, lines, refused);
    std::fflush(stdout);
}

// Closes a round's clients, and waits until the server has let go of their connections (10 s at most).
template <typename Client> void endRound(std::vector<std::unique_ptr<Client>> &clients, quint16 port)
{
    clients.clear();
    QElapsedTimer waited;
    waited.start();
    while (!SystemSockets::heldOnPort(port).isEmpty() && waited.elapsed() < 10000)
        pause(200);
}

// A web client's identification of the workstation, and its answer when accepted.
QString webArmId(const QString &armid)
{
    return QStringLiteral("{\"funct\":\"armId\",\"id\":\"%1\",\"pwd\":\"%2\"}")
        .arg(armid, QString::fromLatin1(ServerProcess::secret().toBase64()));
}
const QString webLoggedIn = QStringLiteral("{\"funct\":\"armId\",\"ret\":true}");

// A login of an operator client (with its console list) or of a web client (naming its workstation), in
// at most loginWithinMs.
bool logsIn(const ServerProcess &server, bool web)
{
    if (web) {
        WebTestClient client;
        return client.open(server.webPort, nullptr, loginWithinMs) &&
               client.request(webArmId(QStringLiteral("bench"))) == webLoggedIn;
    }
    TestClient client;
    if (!client.connectTo(server.serverPort, QHostAddress(QHostAddress::LocalHost), loginWithinMs) ||
        !client.login(QString(), ServerProcess::secret(), loginWithinMs))
        return false;
    client.send(ConsoleRequest::ConsoleList);
    return !client.waitFor(ConsoleRequest::ConsoleList + 1).isEmpty();
}

// The server with the floods' descriptor limit (or another), its web port over TLS when asked, and a
// network console (networkNumber) for bridge connectors when asked. With an armid, the workstation of
// 127.0.0.1 is known by that name and its address together (other names from its address are unknown).
constexpr quint8 networkNumber = 2;
bool startLimited(ServerProcess &server, rlim_t descriptors = floodDescriptorLimit, bool tls = false,
                  bool bridged = false, const QString &armid = QString())
{
    server.setChildSetup([descriptors]() {
        const rlimit limit{descriptors, descriptors};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    QList<VadazData> consoles{DataFixtures::namedZonesConsole(1, 1, 4)};
    if (bridged)
        consoles << ServerProcess::networkConsole(networkNumber);
    bool ready = server.prepare(consoles, true, armid);
    if (ready && tls) {
        const QString certificates = server.filePath(QStringLiteral("Certificates"));
        QSettings ini(server.filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Options/webTls"), true);
        ini.sync();
        ready = QDir().mkpath(certificates) && makeTestCertificate(certificates) &&
                ini.status() == QSettings::NoError;
    }
    if (ready && server.start())
        return true;
    std::printf("the server did not start\n");
    return false;
}

// Logins taking turns beside a flood, an operator client then a web client, one a second for the
// seconds: how many of each kind were tried, got in, got in within promptLoginMs, and the slowest.
struct Logins
{
    int tried[2] = {0, 0};
    int in[2] = {0, 0};
    int prompt[2] = {0, 0};
    qint64 slowestMs = 0;
};

Logins loginTurns(const ServerProcess &server, int seconds)
{
    Logins logins;
    QElapsedTimer clock;
    clock.start();
    for (int turn = 0; clock.elapsed() < qint64(seconds) * 1000; ++turn) {
        const bool webLogin = turn % 2 == 1;
        QElapsedTimer took;
        took.start();
        ++logins.tried[webLogin];
        const bool in = logsIn(server, webLogin);
        logins.in[webLogin] += in ? 1 : 0;
        logins.prompt[webLogin] += in && took.elapsed() <= promptLoginMs ? 1 : 0;
        logins.slowestMs = qMax(logins.slowestMs, took.elapsed());
        pause(int(qMax<qint64>(0, loginEveryMs - took.elapsed())));
    }
    return logins;
}

void printLogins(const Logins &logins)
{
    std::printf("  logins that got in (within %d s): operator clients %d of %d, web clients %d of %d; within "
                "%d s: %d and %d; slowest attempt %lld ms\n",
                loginWithinMs / 1000, logins.in[0], logins.tried[0], logins.in[1], logins.tried[1],
                promptLoginMs / 1000, logins.prompt[0], logins.prompt[1],
                static_cast<long long>(logins.slowestMs));
}

// Rounds 8 and 9: a flood from many addresses on every port, or from the logins' own on one.
void manyAddressRound(bool ownAddress, int seconds)
{
    ServerProcess server;
    if (!startLimited(server))
        return;
    const int addresses = ownAddress ? 1 : manyAddresses;
    const quint32 first = ownAddress ? StrangerFlood::workstationAddress : StrangerFlood::othersAddress;
    const QByteArray keepAlive = TcpFrame::keepAlive();
    std::vector<std::unique_ptr<StrangerFlood>> floods;
    floods.push_back(std::make_unique<StrangerFlood>(server.serverPort, 600, addresses, keepAlive, first));
    if (!ownAddress) {
        floods.push_back(
            std::make_unique<StrangerFlood>(server.webPort, 600, addresses, QByteArrayLiteral("G"), first));
        floods.push_back(
            std::make_unique<StrangerFlood>(server.bridgePort, 300, addresses, keepAlive, first));
    }
    for (const auto &flood : floods)
        flood->start();
    QElapsedTimer clock;
    clock.start();
    const Logins logins = loginTurns(server, seconds);
    const qint64 floodMs = clock.elapsed();
    qint64 ended = 0;
    for (const auto &flood : floods) {
        ended += flood->ended();
        flood->stop();
    }
    std::printf("%s, each connection sending a keep-alive (a byte of a request on the web port) and opened "
                "again as soon as it ends, %.0f s, descriptor limit %d\n",
                ownAddress ? "A flood on the operator clients' port from the logins' own address"
                           : "A flood on the three ports from 250 addresses, the logins from another",
                double(floodMs) / 1000.0, int(floodDescriptorLimit));
    std::printf("  %lld connections ended by the server\n", static_cast<long long>(ended));
    printLogins(logins);
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    const QStringList room = critical.split(QLatin1Char('\n'))
                                 .filter(QStringLiteral("[AdmissionPolicy]"))
                                 .filter(QStringLiteral("reset in "));
    if (!room.isEmpty())
        std::printf("  the last period line: %s\n", qPrintable(room.last()));
    std::fflush(stdout);
    server.stop(10000);
}

// What a log of the server takes while it is watched, its rotations included (at most one between two
// looks: a log of a megabyte takes a second or more to fill even in a flood).
class LogGrowth
{
public:
    explicit LogGrowth(const QString &path) : path(path)
    {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            inode = st.st_ino;
            size = st.st_size;
        }
    }
    void look()
    {
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        if (st.st_ino != inode) {
            // Rotated: the rest of the old file is the rotation's end.
            if (inode != 0) {
                take(path + QStringLiteral(".bak"));
                ++rotations;
            }
            inode = st.st_ino;
            size = 0;
        }
        take(path);
    }
    qint64 bytes = 0;
    qint64 lines = 0;
    int rotations = 0;

private:
    void take(const QString &file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(size))
            return;
        const QByteArray added = f.readAll();
        bytes += added.size();
        lines += added.count('\n');
        size += added.size();
    }
    QString path;
    ino_t inode = 0;
    qint64 size = 0;
};

// The kinds of flood of rounds 6 and 7, past the descriptor limit, and of round 10, under the bound.
enum class Flood
{
    OperatorSilent,
    WebByte,
    OperatorBadBytes
};

void floodRound(Flood kind, int seconds)
{
    const bool web = kind == Flood::WebByte;
    ServerProcess server;
    if (!startLimited(server))
        return;
    const qint64 pid = server.pid();
    const QByteArray thread = web ? "WebThread" : "TcpThread";
    const int idleFiles = ProcessStats::openFiles(pid);
    const bool underBound = kind == Flood::OperatorBadBytes;
    const int connections = underBound ? 20 : floodConnections;
    const int addresses = underBound ? 5 : floodAddresses;
    StrangerFlood flood(web ? server.webPort : server.serverPort, connections, addresses,
                        web ? QByteArrayLiteral("G")
                            : (underBound ? QByteArrayLiteral("GET /\r\n") : QByteArray()));
    std::vector<std::pair<QString, LogGrowth>> logs;
    for (const QString &name : {QStringLiteral("Critical.log"), QStringLiteral("Connections.log"),
                                QStringLiteral("WebSocket.log"), QStringLiteral("virtualPKU.log")})
        logs.emplace_back(name, LogGrowth(server.filePath(QStringLiteral("log/ServerTorv/") + name)));
    const qint64 cpuBefore = ProcessStats::threadCpuMs(pid, thread);
    int mostFiles = idleFiles;
    qint64 fullMs = 0;
    QElapsedTimer sampled;
    sampled.start();
    QTimer sampling;
    QObject::connect(&sampling, &QTimer::timeout, [&]() {
        const int files = ProcessStats::openFiles(pid);
        mostFiles = qMax(mostFiles, files);
        if (files >= int(floodDescriptorLimit) - 1)
            fullMs += sampled.elapsed();
        sampled.restart();
        for (auto &log : logs)
            log.second.look();
    });
    sampling.start(100);
    flood.start();
    QElapsedTimer clock;
    clock.start();
    const Logins logins = loginTurns(server, seconds);
    const qint64 floodMs = clock.elapsed();
    const qint64 cpuMs = ProcessStats::threadCpuMs(pid, thread) - cpuBefore;
    sampling.stop();
    const qint64 connected = flood.connected();
    flood.stop();
    for (auto &log : logs)
        log.second.look();
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    std::printf("%d connections from %d addresses on the %s, each opened again as soon as it ends, %.0f s, "
                "descriptor limit %d\n",
                connections, addresses,
                web          ? "web port sending one byte of a request"
                : underBound ? "operator clients' port sending bytes that are no frame"
                             : "operator clients' port sending nothing",
                double(floodMs) / 1000.0, int(floodDescriptorLimit));
    std::printf(
        "  %lld connections accepted; server descriptors: %d idle, %d at most, all taken for %.1f s\n",
        static_cast<long long>(connected), idleFiles, mostFiles, double(fullMs) / 1000.0);
    printLogins(logins);
    std::printf("  the listener's thread (%s): %.1f s of processor time\n", thread.constData(),
                double(cpuMs) / 1000.0);
    std::printf("  lines: %d of strangers reset for room, %d of a listener that cannot accept, %d of "
                "strangers not identified in time, %d of unfinished handshakes\n",
                lineCount(critical, QStringLiteral("[AdmissionPolicy]")),
                lineCount(critical, QStringLiteral("не принимает подключения")),
                lineCount(critical, QStringLiteral("Not identified within")),
                lineCount(critical, QStringLiteral("handshake not finished")));
    const QStringList room = critical.split(QLatin1Char('\n')).filter(QStringLiteral("[AdmissionPolicy]"));
    if (!room.isEmpty())
        std::printf("  the last of them: %s\n", qPrintable(room.last()));
    std::printf("  the logs took:");
    for (const auto &log : logs) {
        std::printf(" %s %lld lines, %lld KiB, %d rotations;", qPrintable(log.first),
                    static_cast<long long>(log.second.lines), static_cast<long long>(log.second.bytes / 1024),
                    log.second.rotations);
    }
    std::printf("\n");
    std::fflush(stdout);
    server.stop(10000);
}

// Round 11: identifications of a workstation that does not exist, from one address or from many, after
// a login, at a limit of 400.
void unknownIdentifyRound(int addresses, int seconds)
{
    ServerProcess server;
    if (!startLimited(server, 400))
        return;
    const QString armid = QStringLiteral("before-flood");
    {
        TestClient client;
        if (!client.connectTo(server.serverPort, QHostAddress(QHostAddress::LocalHost), loginWithinMs) ||
            !client.login(armid, ServerProcess::secret(), loginWithinMs))
            std::printf("the login before the flood did not get in\n");
    }
    const QString path = server.filePath(QStringLiteral("log/ServerTorv/Connections.log"));
    const QString leave = QStringLiteral("[05] Отключение IP: 127.0.0.1, ID: %1").arg(armid);
    QElapsedTimer waited;
    waited.start();
    while (!server.logText(QStringLiteral("Connections.log")).contains(leave) && waited.elapsed() < 10000)
        pause(100);
    LogGrowth growth(path);
    StrangerFlood flood(server.serverPort, floodConnections, addresses, StrangerFlood::unknownIdentify());
    QElapsedTimer clock;
    qint64 firstRotationMs = -1;
    QTimer sampling;
    QObject::connect(&sampling, &QTimer::timeout, [&]() {
        growth.look();
        if (growth.rotations > 0 && firstRotationMs < 0)
            firstRotationMs = clock.elapsed();
    });
    sampling.start(50);
    clock.start();
    flood.start();
    pause(seconds * 1000);
    const qint64 floodMs = clock.elapsed();
    sampling.stop();
    const qint64 ended = flood.ended();
    flood.stop();
    growth.look();
    const QString journal = server.logText(QStringLiteral("Connections.log.bak")) +
                            server.logText(QStringLiteral("Connections.log"));
    const bool kept = journal.contains(QStringLiteral("[09] Подключение IP: 127.0.0.1, ID: %1").arg(armid)) &&
                      journal.contains(leave);
    std::printf(
        "Identifications of a workstation that does not exist on the operator clients' port from %d "
        "address%s, %d connections each opened again as soon as it ends, %.0f s, descriptor limit 400\n",
        addresses, addresses == 1 ? "" : "es", floodConnections, double(floodMs) / 1000.0);
    std::printf("  %lld connections ended by the server; Connections.log took %lld lines, %lld KiB (%.1f MB), "
                "%d rotations (the first after %.2f s); the login's lines before the flood %s\n",
                static_cast<long long>(ended), static_cast<long long>(growth.lines),
                static_cast<long long>(growth.bytes / 1024), double(growth.bytes) / 1e6, growth.rotations,
                firstRotationMs < 0 ? 0.0 : double(firstRotationMs) / 1000.0,
                kept ? "are still there" : "are gone");
    const QStringList counted = server.logText(QStringLiteral("Critical.log"))
                                    .split(QLatin1Char('\n'))
                                    .filter(QStringLiteral("[AdmissionPolicy]"))
                                    .filter(QStringLiteral("Connections.log "));
    if (!counted.isEmpty())
        std::printf("  the last line counting what was not written: %s\n", qPrintable(counted.last()));
    std::fflush(stdout);
    server.stop(10000);
}

// Logins of three kinds taking turns every 3 s for the seconds, each tried twice: how many turns, and of
// each kind how many never got in and how many were tried a second time.
struct KindTurns
{
    int tried = 0;
    int never[3] = {0, 0, 0};
    int second[3] = {0, 0, 0};
    qint64 ms = 0;
};

KindTurns kindsInTurn(const std::function<bool()> (&logins)[3], int seconds)
{
    constexpr int loginEveryMs = 3000;
    KindTurns turns;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        QElapsedTimer turn;
        turn.start();
        ++turns.tried;
        for (int k = 0; k < 3; ++k) {
            if (logins[k]())
                continue;
            ++turns.second[k];
            turns.never[k] += logins[k]() ? 0 : 1;
        }
        pause(int(qMax<qint64>(0, loginEveryMs - turn.elapsed())));
    }
    turns.ms = clock.elapsed();
    return turns;
}

// Round 12: logins of each kind beside a flood that looks like clients.
enum class ClientLike
{
    UnknownIdentify,
    UpgradeRequests,
    ClientHelloParts,
    TlsKeepAlives,
    BridgeKeepAlives
};

void clientLikeRound(ClientLike kind, int seconds)
{
    constexpr int attemptMs = 5000;
    const bool tls = kind == ClientLike::ClientHelloParts || kind == ClientLike::TlsKeepAlives;
    ServerProcess server;
    if (!startLimited(server, floodDescriptorLimit, tls, true))
        return;
    const QSslConfiguration trust =
        tls ? trustingConfiguration(server.filePath(QStringLiteral("Certificates"))) : QSslConfiguration();
    struct Flood
    {
        const char *name;
        quint16 port;
        QByteArray first;
    };
    const Flood flood = [&]() -> Flood {
        switch (kind) {
        case ClientLike::UnknownIdentify:
            return {"identifications of a workstation that does not exist on the operator clients' port",
                    server.serverPort, StrangerFlood::unknownIdentify()};
        case ClientLike::UpgradeRequests:
            return {"whole upgrade requests on the web port (ws://)", server.webPort,
                    StrangerFlood::upgradeRequest()};
        case ClientLike::ClientHelloParts:
            return {"parts of a ClientHello on the web port (wss://)", server.webPort,
                    StrangerFlood::partialClientHello()};
        case ClientLike::TlsKeepAlives:
            return {"keep-alive frames on the web port (wss://)", server.webPort, TcpFrame::keepAlive()};
        case ClientLike::BridgeKeepAlives:
            break;
        }
        return {"keep-alives on the console bridge's port", server.bridgePort, TcpFrame::keepAlive()};
    }();
    StrangerFlood flooding(flood.port, floodConnections, manyAddresses, flood.first);
    flooding.start();
    QElapsedTimer ramp;
    ramp.start();
    while (flooding.ended() < qint64(floodDescriptorLimit) && ramp.elapsed() < 20000)
        pause(50);
    const std::function<bool()> logins[3] = {
        [&]() {
            TestClient client;
            if (!client.connectTo(server.serverPort, QHostAddress(QHostAddress::LocalHost), attemptMs) ||
                !client.login(QString(), ServerProcess::secret(), attemptMs))
                return false;
            client.send(ConsoleRequest::ConsoleList);
            return !client.waitFor(ConsoleRequest::ConsoleList + 1, attemptMs).isEmpty();
        },
        [&]() {
            WebTestClient client;
            return client.open(server.webPort, tls ? &trust : nullptr, attemptMs) &&
                   client.request(webArmId(QStringLiteral("bench")), attemptMs) == webLoggedIn;
        },
        [&]() { return server.connectorBinds(networkNumber, attemptMs); }};
    const KindTurns turns = kindsInTurn(logins, seconds);
    const int tried = turns.tried;
    const int *never = turns.never;
    const int *second = turns.second;
    const qint64 ended = flooding.ended();
    flooding.stop();
    std::printf("A flood of %s from %d addresses, %d connections each opened again as soon as it ends, "
                "%.0f s, descriptor limit %d\n",
                flood.name, manyAddresses, floodConnections, double(turns.ms) / 1000.0,
                int(floodDescriptorLimit));
    std::printf("  %lld connections ended by the server; logins from another address every 3 s, each tried "
                "twice, that never got in: operator clients %d of %d, %s clients %d of %d, bridge "
                "connectors %d of %d (tried a second time: %d, %d, %d)\n",
                static_cast<long long>(ended), never[0], tried, tls ? "wss://" : "ws://", never[1], tried,
                never[2], tried, second[0], second[1], second[2]);
    std::fflush(stdout);
    server.stop(10000);
}

// Round 13: known clients at their bound beside a flood of the three ports.
void knownAtTheirBoundRound(int seconds)
{
    ServerProcess server;
    if (!startLimited(server))
        return;
    const qint64 pid = server.pid();
    std::vector<std::unique_ptr<WebTestClient>> clients;
    while (clients.size() < floodDescriptorLimit) {
        auto client = std::make_unique<WebTestClient>();
        if (!client->open(server.webPort, nullptr, 3000) ||
            client->request(webArmId(QStringLiteral("bench")), 3000) != webLoggedIn)
            break;
        clients.push_back(std::move(client));
    }
    const int idleFiles = ProcessStats::openFiles(pid);
    const QByteArray keepAlive = TcpFrame::keepAlive();
    std::vector<std::unique_ptr<StrangerFlood>> floods;
    floods.push_back(std::make_unique<StrangerFlood>(server.serverPort, 600, manyAddresses, keepAlive));
    floods.push_back(
        std::make_unique<StrangerFlood>(server.webPort, 600, manyAddresses, QByteArrayLiteral("G")));
    floods.push_back(std::make_unique<StrangerFlood>(server.bridgePort, 300, manyAddresses, keepAlive));
    for (const auto &flood : floods)
        flood->start();
    int mostFiles = 0;
    qint64 looks = 0;
    qint64 atLimit = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        const int open = ProcessStats::openFiles(pid);
        mostFiles = qMax(mostFiles, open);
        ++looks;
        atLimit += open >= int(floodDescriptorLimit) ? 1 : 0;
        QCoreApplication::processEvents();
    }
    qint64 ended = 0;
    for (const auto &flood : floods) {
        ended += flood->ended();
        flood->stop();
    }
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    std::printf("%d known web clients (at their bound) beside a flood of the three ports from %d addresses, "
                "each connection sending a keep-alive (a byte of a request on the web port), %.0f s, "
                "descriptor limit %d\n",
                int(clients.size()), manyAddresses, double(clock.elapsed()) / 1000.0,
                int(floodDescriptorLimit));
    std::printf("  %lld connections ended by the server; server descriptors: %d before the flood, %d at "
                "most, at the limit in %lld of %lld looks; lines of a listener without a descriptor: %d, of "
                "a journal not written: %d\n",
                static_cast<long long>(ended), idleFiles, mostFiles, static_cast<long long>(atLimit),
                static_cast<long long>(looks),
                lineCount(critical, QStringLiteral("не принимает подключения")),
                lineCount(critical, QStringLiteral("журнал не записывается")));
    std::fflush(stdout);
    clients.clear();
    server.stop(10000);
}

// Starts the flood and waits (20 s at most) until it is at full strength: the server resets strangers to
// make room, as many as it has descriptors.
qint64 floodsEnded(const std::vector<std::unique_ptr<StrangerFlood>> &floods)
{
    qint64 ended = 0;
    for (const auto &flood : floods)
        ended += flood->ended();
    return ended;
}

void floodsAtFullStrength(const std::vector<std::unique_ptr<StrangerFlood>> &floods, rlim_t limit)
{
    for (const auto &flood : floods)
        flood->start();
    QElapsedTimer ramp;
    ramp.start();
    while (floodsEnded(floods) < qint64(limit) && ramp.elapsed() < 20000)
        pause(50);
}

// Round 14: clients that log in together from one address beside a flood that sends nothing.
void togetherBesideSilenceRound(rlim_t limit, int seconds)
{
    constexpr int loginEveryMs = 3000;
    constexpr int attemptMs = 5000;
    constexpr int lateAnswerMs = 1500;
    ServerProcess server;
    if (!startLimited(server, limit))
        return;
    std::vector<std::unique_ptr<StrangerFlood>> floods;
    floods.push_back(std::make_unique<StrangerFlood>(server.serverPort, 600, manyAddresses));
    floods.push_back(std::make_unique<StrangerFlood>(server.webPort, 600, manyAddresses));
    floods.push_back(std::make_unique<StrangerFlood>(server.bridgePort, 300, manyAddresses));
    floodsAtFullStrength(floods, limit);
    struct Kind
    {
        const char *name;
        std::unique_ptr<LoginsAtOnce> logins;
        int clients = 0;
        int answerAfterMs = 0;
        int never = 0;
        int second = 0;
    };
    std::vector<Kind> kinds;
    const auto kind = [&](const char *name, int operators, int webClients, int answerAfterMs) {
        Kind added{name, std::make_unique<LoginsAtOnce>(), operators + webClients, answerAfterMs};
        for (int i = 0; i < operators; ++i)
            added.logins->addOperator(server.serverPort, QString(), ServerProcess::secret(), answerAfterMs);
        for (int i = 0; i < webClients; ++i)
            added.logins->addWeb(server.webPort, webArmId(QStringLiteral("bench")), webLoggedIn);
        kinds.push_back(std::move(added));
    };
    kind("one operator client alone", 1, 0, 0);
    kind("three operator clients at once", 3, 0, 0);
    kind("an operator and a ws client at once", 1, 1, 0);
    kind("an operator client answering its challenge 1.5 s late", 1, 0, lateAnswerMs);
    int turns = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < qint64(seconds) * 1000) {
        QElapsedTimer turn;
        turn.start();
        ++turns;
        for (Kind &each : kinds) {
            const QList<bool> first = each.logins->run(attemptMs + each.answerAfterMs);
            if (!first.contains(false))
                continue;
            ++each.second;
            const QList<bool> again = each.logins->run(attemptMs + each.answerAfterMs);
            for (qsizetype i = 0; i < first.size(); ++i)
                each.never += !first.at(i) && !again.at(i) ? 1 : 0;
        }
        pause(int(qMax<qint64>(0, loginEveryMs - turn.elapsed())));
    }
    const qint64 ended = floodsEnded(floods);
    for (const auto &flood : floods)
        flood->stop();
    std::printf(
        "A flood that sends nothing on the three ports from %d addresses, 1,500 connections each opened "
        "again as soon as it ends, %.0f s, descriptor limit %d\n",
        manyAddresses, double(clock.elapsed()) / 1000.0, int(limit));
    std::printf(
        "  %lld connections ended by the server; logins from the workstation's address every 3 s, each "
        "tried twice, that never got in:\n",
        static_cast<long long>(ended));
    for (const Kind &each : kinds) {
        std::printf("    %s: %d of %d (turns tried a second time: %d)\n", each.name, each.never,
                    each.clients * turns, each.second);
    }
    std::fflush(stdout);
    server.stop(10000);
}

// Round 15: logins beside a flood from their own address.
void ownAddressRound(bool identifications, int seconds)
{
    constexpr int attemptMs = 5000;
    const QString armid = QStringLiteral("bench");
    ServerProcess server;
    if (!startLimited(server, floodDescriptorLimit, false, true, armid))
        return;
    std::vector<std::unique_ptr<StrangerFlood>> floods;
    floods.push_back(std::make_unique<StrangerFlood>(server.serverPort, floodConnections, 1,
                                                     identifications ? StrangerFlood::unknownIdentify()
                                                                     : TcpFrame::keepAlive(),
                                                     StrangerFlood::workstationAddress));
    floodsAtFullStrength(floods, floodDescriptorLimit);
    const std::function<bool()> logins[3] = {
        [&]() {
            TestClient client;
            return client.connectTo(server.serverPort, QHostAddress(QHostAddress::LocalHost), attemptMs) &&
                   client.login(armid, ServerProcess::secret(), attemptMs);
        },
        [&]() {
            WebTestClient client;
            return client.open(server.webPort, nullptr, attemptMs) &&
                   client.request(webArmId(armid), attemptMs) == webLoggedIn;
        },
        [&]() { return server.connectorBinds(networkNumber, attemptMs); }};
    const KindTurns turns = kindsInTurn(logins, seconds);
    const int tried = turns.tried;
    const int *never = turns.never;
    const int *second = turns.second;
    const qint64 ended = floodsEnded(floods);
    floods.front()->stop();
    std::printf(
        "A flood of %s on the operator clients' port from the workstation's own address, %d connections "
        "each opened again as soon as it ends, %.0f s, descriptor limit %d\n",
        identifications ? "identifications of a workstation that does not exist" : "keep-alives",
        floodConnections, double(turns.ms) / 1000.0, int(floodDescriptorLimit));
    std::printf("  %lld connections ended by the server; logins from that address every 3 s, each tried "
                "twice, that never got in: operator clients %d of %d, ws:// clients %d of %d, bridge "
                "connectors %d of %d (tried a second time: %d, %d, %d)\n",
                static_cast<long long>(ended), never[0], tried, never[1], tried, never[2], tried, second[0],
                second[1], second[2]);
    std::fflush(stdout);
    server.stop(10000);
}

// Round 16: what was not written, said.
void printAdmissionLines(const ServerProcess &server, const QString &logName)
{
    const QString journal = server.logText(logName);
    const QStringList said = server.logText(QStringLiteral("Critical.log"))
                                 .split(QLatin1Char('\n'))
                                 .filter(QStringLiteral("[AdmissionPolicy]"))
                                 .filter(QStringLiteral("not written"));
    std::printf(
        "  %s took %d lines: %d [04], %d [07], %d [08], %d [05]; lines saying what was not written: %d\n",
        qPrintable(logName), lineCount(journal, QStringLiteral("] [")),
        lineCount(journal, QStringLiteral("[04]")), lineCount(journal, QStringLiteral("[07]")),
        lineCount(journal, QStringLiteral("[08]")), lineCount(journal, QStringLiteral("[05]")),
        int(said.size()));
    for (const QString &line : said)
        std::printf("    %s\n", qPrintable(line.mid(line.indexOf(QStringLiteral("[AdmissionPolicy]")))));
}

void floodUntilEnded(quint16 port, const QByteArray &first, quint32 address, qint64 connections)
{
    StrangerFlood flood(port, 20, 1, first, address);
    flood.start();
    QElapsedTimer waited;
    waited.start();
    while (flood.ended() < connections && waited.elapsed() < 30000)
        pause(1);
    flood.stop();
}

void unwrittenRound(int seconds)
{
    {
        ServerProcess server;
        if (!startLimited(server, 400))
            return;
        floodUntilEnded(server.serverPort, StrangerFlood::unknownIdentify(), StrangerFlood::othersAddress,
                        150);
        floodUntilEnded(server.serverPort, StrangerFlood::wrongPassword(QStringLiteral("WEB1")), StrangerFlood::workstationAddress, 150);
        const bool in = logsIn(server, false);
        pause(2000);
        server.stop(10000);
        std::printf(
            "150 identifications of a workstation that does not exist from 127.0.0.2, then 150 wrong "
            "passwords from 127.0.0.1 on the operator clients' port, a login (%s) and a stop 2 s later\n",
            in ? "in" : "not in");
        printAdmissionLines(server, QStringLiteral("Connections.log"));
    }
    {
        ServerProcess server;
        if (!startLimited(server, 400))
            return;
        StrangerFlood flood(server.serverPort, 20, 1, StrangerFlood::wrongPassword(QStringLiteral("WEB1")), StrangerFlood::workstationAddress);
        flood.start();
        pause(seconds * 1000);
        const qint64 ended = flood.ended();
        flood.stop();
        // The period's line, then the stop's.
        pause(roomLinePeriodMs + 2000);
        server.stop(10000);
        std::printf(
            "Wrong passwords for WEB1 from 127.0.0.1 on the operator clients' port, 20 connections each "
            "opened again as soon as it ends, %d s: %lld refused\n",
            seconds, static_cast<long long>(ended));
        printAdmissionLines(server, QStringLiteral("Connections.log"));
    }
    {
        ServerProcess server;
        if (!startLimited(server))
            return;
        StrangerFlood flood(server.webPort, floodConnections, manyAddresses, StrangerFlood::upgradeRequest());
        flood.start();
        pause(qMin(seconds, 20) * 1000);
        const qint64 ended = flood.ended();
        flood.stop();
        pause(roomLinePeriodMs + 2000);
        server.stop(10000);
        std::printf(
            "Whole upgrade requests on the web port from %d addresses, %d connections each opened again "
            "as soon as it ends, %d s, descriptor limit %d: %lld ended by the server\n",
            manyAddresses, floodConnections, qMin(seconds, 20), int(floodDescriptorLimit),
            static_cast<long long>(ended));
        printAdmissionLines(server, QStringLiteral("WebSocket.log"));
    }
    std::fflush(stdout);
}

bool startServer(ServerProcess &server, bool tls)
{
    if (!server.prepare({DataFixtures::namedZonesConsole(1, 1, 4)}))
        return false;
    if (tls) {
        const QString certificates = server.filePath(QStringLiteral("Certificates"));
        QSettings ini(server.filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Options/webTls"), true);
        ini.sync();
        if (!QDir().mkpath(certificates) || !makeTestCertificate(certificates) ||
            ini.status() != QSettings::NoError)
            return false;
    }
    return server.start();
}

// A round of count new clients of the kind (any earlier ones are closed), with their sockets.
template <typename Client>
Round roundOf(const QString &name, quint16 port, int count, std::vector<std::unique_ptr<Client>> &clients)
{
    clients.clear();
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<Client>());
    Round round;
    round.name = name;
    round.port = port;
    round.count = count;
    round.descriptor = [&clients](int i) { return clients[i]->descriptor(); };
    return round;
}

// Web clients stalled before their WebSocket handshake.
Round webRound(const QString &name, quint16 port, int count, bool tls, const QByteArray &first,
               std::vector<std::unique_ptr<WebFloodClient>> &clients)
{
    Round round = roundOf(name, port, count, clients);
    round.open = [&clients, port, tls, first](int i) { return clients[i]->stall(port, tls, first); };
    return round;
}

// Operator or bridge clients that send a keep-alive now and then.
Round tcpRound(const QString &name, quint16 port, int count,
               std::vector<std::unique_ptr<FloodClient>> &clients)
{
    Round round = roundOf(name, port, count, clients);
    round.open = [&clients, port](int i) { return clients[i]->connectTo(port); };
    round.keepAlive = [&clients](int i) { clients[i]->send(TcpFrame::keepAlive(), 100); };
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    const int connections = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int flooders = argc > 2 ? QByteArray(argv[2]).toInt() : 30;
    const int seconds = argc > 3 ? QByteArray(argv[3]).toInt() : 75;
    const bool limitOnly = argc > 4 && QByteArray(argv[4]) == "limit";
    const bool manyOnly = argc > 4 && QByteArray(argv[4]) == "many";
    const bool clientLikeOnly = argc > 4 && QByteArray(argv[4]) == "clientlike";
    const bool togetherOnly = argc > 4 && QByteArray(argv[4]) == "together";
    const bool unwrittenOnly = argc > 4 && QByteArray(argv[4]) == "unwritten";
    // The floods' own sockets.
    rlimit own{};
    if (getrlimit(RLIMIT_NOFILE, &own) == 0) {
        own.rlim_cur = own.rlim_max;
        setrlimit(RLIMIT_NOFILE, &own);
    }
    std::printf("Connections that never become known clients, %d s per round\n", seconds);

    const int floodSeconds = qMin(seconds, floodSecondsMost);
    if (togetherOnly || unwrittenOnly) {
        if (togetherOnly) {
            for (const rlim_t limit : {rlim_t(300), rlim_t(400)})
                togetherBesideSilenceRound(limit, floodSeconds);
            for (const bool identifications : {true, false})
                ownAddressRound(identifications, floodSeconds);
        } else {
            unwrittenRound(floodSeconds);
        }
        return 0;
    }
    if (clientLikeOnly) {
        // (The other rounds are skipped.)
    } else if (!limitOnly && !manyOnly) {
        ServerProcess server;
        if (!startServer(server, false)) {
            std::printf("the server did not start\n");
            return 1;
        }
        const int idleFiles = ProcessStats::openFiles(server.pid());
        std::vector<std::unique_ptr<WebFloodClient>> web;
        runRound(server, idleFiles,
                 webRound(QStringLiteral("%1 web connections (ws://) that send the first bytes of their HTTP "
                                         "request and stop")
                              .arg(connections),
                          server.webPort, connections, false, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", web),
                 seconds);
        endRound(web, server.webPort);

        std::vector<std::unique_ptr<FloodClient>> tcp;
        runRound(server, idleFiles,
                 tcpRound(QStringLiteral("%1 operator-port connections that send only a keep-alive every 5 s")
                              .arg(connections),
                          server.serverPort, connections, tcp),
                 seconds);
        endRound(tcp, server.serverPort);

        // Identify frames naming the workstation of 127.0.0.1, as many as the server takes.
        ClientMessage identify(ClientMessage::Identify);
        identify << QStringLiteral("flood");
        const QByteArray frames = TcpFrame::encode(identify.bytes(), false).repeated(4096);
        Round flood =
            tcpRound(QStringLiteral("%1 operator-port connections that send Identify frames as fast as the "
                                    "server takes them and read nothing")
                         .arg(flooders),
                     server.serverPort, flooders, tcp);
        flood.keepAlive = nullptr;
        flood.flood = [&tcp, &frames](int i) {
            for (int n = 0; n < 16; ++n) {
                if (::send(tcp[i]->descriptor(), frames.constData(), size_t(frames.size()),
                           MSG_DONTWAIT | MSG_NOSIGNAL) <= 0)
                    break;
            }
        };
        runRound(server, idleFiles, flood, seconds);
        endRound(tcp, server.serverPort);

        runRound(server, idleFiles,
                 tcpRound(QStringLiteral("%1 bridge-port connections that take the challenge and send only a "
                                         "keep-alive every 5 s")
                              .arg(connections),
                          server.bridgePort, connections, tcp),
                 seconds);
        endRound(tcp, server.bridgePort);
        server.stop(10000);
    }
    if (!limitOnly && !manyOnly && !clientLikeOnly) {
        ServerProcess server;
        if (!startServer(server, true)) {
            std::printf("the TLS server did not start\n");
            return 1;
        }
        const int idleFiles = ProcessStats::openFiles(server.pid());
        std::vector<std::unique_ptr<WebFloodClient>> web;
        runRound(server, idleFiles,
                 webRound(QStringLiteral("%1 web connections (wss://) that finish the TLS handshake and stop")
                              .arg(connections),
                          server.webPort, connections, true, QByteArray(), web),
                 seconds);
        endRound(web, server.webPort);
        server.stop(10000);
    }
    if (!manyOnly && !clientLikeOnly) {
        for (const Flood kind : {Flood::OperatorSilent, Flood::WebByte})
            floodRound(kind, floodSeconds);
    }
    if (!clientLikeOnly) {
        for (const bool ownAddress : {false, true})
            manyAddressRound(ownAddress, floodSeconds);
    }
    if (!manyOnly && !clientLikeOnly)
        floodRound(Flood::OperatorBadBytes, floodSeconds);
    if (!limitOnly && !manyOnly) {
        for (const int addresses : {1, manyAddresses})
            unknownIdentifyRound(addresses, floodSeconds);
        for (const ClientLike kind :
             {ClientLike::UnknownIdentify, ClientLike::UpgradeRequests, ClientLike::ClientHelloParts,
              ClientLike::TlsKeepAlives, ClientLike::BridgeKeepAlives})
            clientLikeRound(kind, floodSeconds);
        knownAtTheirBoundRound(qMin(seconds, 20));
    }
    if (!limitOnly && !manyOnly && !clientLikeOnly) {
        for (const rlim_t limit : {rlim_t(300), rlim_t(400)})
            togetherBesideSilenceRound(limit, floodSeconds);
        for (const bool identifications : {true, false})
            ownAddressRound(identifications, floodSeconds);
        unwrittenRound(floodSeconds);
    }
    return 0;
}
