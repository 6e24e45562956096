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
//
//   bench_strangers [connections per round = 200] [Identify flooders = 30] [seconds per round = 75]
//                   [rounds: all, "limit" for the rounds past the descriptor limit only, or "many" for
//                    rounds 8 and 9 only]

#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "FloodClient.h"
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

// A login of an operator client (with its console list) or of a web client (naming its workstation), in
// at most loginWithinMs.
bool logsIn(const ServerProcess &server, bool web)
{
    if (web) {
        WebTestClient client;
        return client.open(server.webPort, nullptr, loginWithinMs) &&
               client.request(QStringLiteral("{\"funct\":\"armId\",\"id\":\"bench\",\"pwd\":\"%1\"}")
                                  .arg(QString::fromLatin1(ServerProcess::secret().toBase64()))) ==
                   QStringLiteral("{\"funct\":\"armId\",\"ret\":true}");
    }
    TestClient client;
    if (!client.connectTo(server.serverPort, QHostAddress(QHostAddress::LocalHost), loginWithinMs) ||
        !client.login(QString(), ServerProcess::secret(), loginWithinMs))
        return false;
    client.send(ConsoleRequest::ConsoleList);
    return !client.waitFor(ConsoleRequest::ConsoleList + 1).isEmpty();
}

// The server with the floods' descriptor limit.
bool startLimited(ServerProcess &server)
{
    server.setChildSetup([]() {
        const rlimit limit{floodDescriptorLimit, floodDescriptorLimit};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
    if (server.prepare({DataFixtures::namedZonesConsole(1, 1, 4)}) && server.start())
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
    // The floods' own sockets.
    rlimit own{};
    if (getrlimit(RLIMIT_NOFILE, &own) == 0) {
        own.rlim_cur = own.rlim_max;
        setrlimit(RLIMIT_NOFILE, &own);
    }
    std::printf("Connections that never become known clients, %d s per round\n", seconds);

    if (!limitOnly && !manyOnly) {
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
    if (!limitOnly && !manyOnly) {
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
    if (!manyOnly) {
        for (const Flood kind : {Flood::OperatorSilent, Flood::WebByte})
            floodRound(kind, qMin(seconds, floodSecondsMost));
    }
    for (const bool ownAddress : {false, true})
        manyAddressRound(ownAddress, qMin(seconds, floodSecondsMost));
    if (!manyOnly)
        floodRound(Flood::OperatorBadBytes, qMin(seconds, floodSecondsMost));
    return 0;
}
