// Push fan-out: 255 operator clients and 255 web clients on loopback follow one console whose zones
// change 10, 100 and 1000 times a second. Measures, for every change and every client, the time from
// the state change (the model's setter, called by a direct signal source in a thread of its own) to
// the client's receipt of the pushed state; reports p50 and p99 against the goal (p99 under 20 ms at
// 100 changes a second with all 510 clients), and the server's CPU time and memory.
//
// Beside it, the ceiling: the same messages written by a bare QTcpServer/QWebSocketServer loop to the
// same clients, with no request handling at all.
//
// The server runs in this process; the clients run in child processes (this program started with
// --clients), so that their event loops do not compete with the server's threads inside one process and
// the memory measured is the server's. Times are CLOCK_MONOTONIC, shared by all processes.

#include "AccessFiles.h"
#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "TcpFrame.h"
#include "TcpThread.h"
#include "TestPeers.h"
#include "VadazBD.h"
#include "VadazPKUnetS.h"
#include "VadazServer.h"
#include "WebThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int clientsPerKind = 255;
constexpr int processesPerKind = 4;
constexpr quint8 consoleNumber = 1;
constexpr int devices = 8;
constexpr int zonesPerDevice = 8;
constexpr double goalP99Ms = 20.0;
constexpr int goalRate = 100;
const QString armid = QStringLiteral("BENCH");
const QString password = QStringLiteral("bench");

struct Phase
{
    int rate;
    int seconds;
};
const Phase phases[] = {{10, 5}, {100, 5}, {1000, 3}};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

quint16 zoneOf(int index)
{
    return quint16((index / zonesPerDevice + 1) << 8 | (index % zonesPerDevice + 1));
}

// The change k: which zone, and the state it gets. A (zone, state) pair names one change within a run.
quint16 changeZone(int k)
{
    return zoneOf(k % (devices * zonesPerDevice));
}

quint8 changeState(int k)
{
    return quint8(1 + (k / (devices * zonesPerDevice)) % 250);
}

quint32 changeKey(quint16 zone, quint8 state)
{
    return quint32(zone) << 8 | state;
}

// One receipt as a child records it.
struct Receipt
{
    quint32 key;
    quint32 kind; // 0 operator client, 1 web client
    qint64 ns;
};

// ---------------------------------------------------------------------------------------------------
// Children.

struct TcpBenchClient
{
    QTcpSocket socket;
    TcpFrame frame;
    bool ready = false;
};

// Child: count clients of one kind ("tcp" or "web"); with login they log in as the bench workstation.
// Says "ready" once every client is connected (and logged in), records every pushed zone state until
// "stop" arrives on standard input, then writes the receipts to the file and says "done".
int runClients(const QString &kind, quint16 port, int count, bool login, const QString &output)
{
    std::vector<Receipt> receipts;
    receipts.reserve(1 << 20);
    int ready = 0;
    const QByteArray secret = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
    std::vector<std::unique_ptr<TcpBenchClient>> tcpClients;
    std::vector<std::unique_ptr<QWebSocket>> webClients;
    const QRegularExpression webState(QStringLiteral("\"req\":\\[(\\d+)\\],\"ret\":\\[(\\d+)\\]"));

    if (kind == QLatin1String("tcp")) {
        for (int n = 0; n < count; ++n) {
            auto client = std::make_unique<TcpBenchClient>();
            TcpBenchClient *c = client.get();
            c->socket.setProxy(QNetworkProxy::NoProxy);
            QObject::connect(&c->socket, &QTcpSocket::connected, [c, login, &ready]() {
                c->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                if (!login) {
                    c->ready = true;
                    ++ready;
                    return;
                }
                ClientMessage identify(ClientMessage::Identify);
                identify << armid;
                c->socket.write(TcpFrame::encode(identify.bytes(), false));
            });
            QObject::connect(&c->socket, &QTcpSocket::readyRead, [c, &secret, &ready, &receipts]() {
                QByteArray payload;
                for (;;) {
                    const TcpFrame::Result result = c->frame.read(c->socket, payload);
                    if (result == TcpFrame::Result::KeepAlive) {
                        c->socket.write(TcpFrame::keepAlive());
                        continue;
                    }
                    if (result != TcpFrame::Result::Message)
                        return;
                    const qint64 at = nowNs();
                    ClientMessage in(payload);
                    if (in.command() == 0x1C) {
                        qint8 pku = 0;
                        qint16 zone = 0;
                        qint8 state = 0;
                        in >> pku >> zone >> state;
                        receipts.push_back({changeKey(quint16(zone), quint8(state)), 0, at});
                    } else if (in.command() == ClientMessage::Challenge) {
                        qint32 challenge = 0;
                        in >> challenge;
                        ClientMessage answer(ClientMessage::LoginAnswer);
                        answer << ClientMessage::answerDigest(challenge, secret);
                        c->socket.write(TcpFrame::encode(answer.bytes(), false));
                    } else if (in.command() == ClientMessage::LoginAccepted && !c->ready) {
                        c->ready = true;
                        ++ready;
                    }
                }
            });
            c->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            tcpClients.push_back(std::move(client));
        }
    } else {
        const QString identify = QStringLiteral("{\"funct\":\"armId\",\"id\":\"%1\",\"pwd\":\"%2\"}")
                                     .arg(armid, QString::fromLatin1(secret.toBase64()));
        for (int n = 0; n < count; ++n) {
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *s = socket.get();
            s->setProxy(QNetworkProxy::NoProxy);
            QObject::connect(s, &QWebSocket::connected, [s, login, &identify, &ready]() {
                if (login)
                    s->sendTextMessage(identify);
                else
                    ++ready;
            });
            QObject::connect(s, &QWebSocket::textMessageReceived,
                             [&webState, &ready, &receipts](const QString &text) {
                                 const qint64 at = nowNs();
                                 const QRegularExpressionMatch match = webState.match(text);
                                 if (match.hasMatch()) {
                                     receipts.push_back({changeKey(quint16(match.captured(1).toUInt()),
                                                                   quint8(match.captured(2).toUInt())),
                                                         1, at});
                                 } else if (text.contains(QLatin1String("\"ret\":true"))) {
                                     ++ready;
                                 }
                             });
            s->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
            webClients.push_back(std::move(socket));
        }
    }

    QElapsedTimer limit;
    limit.start();
    while (ready < count && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("ready %d\n", ready);
    std::fflush(stdout);

    // Standard input is read by a thread: the event loop must keep serving the sockets meanwhile.
    std::atomic<bool> stop{false};
    std::thread reader([&stop]() {
        char line[64];
        while (std::fgets(line, sizeof line, stdin)) {
            if (qstrncmp(line, "stop", 4) == 0)
                break;
        }
        stop = true;
    });
    while (!stop)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    reader.join();

    QFile file(output);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(receipts.data()),
                   qint64(receipts.size() * sizeof(Receipt)));
    file.close();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Server side.

// The bench console: configuration and live state as a console object has them; nothing is polled and
// commands go nowhere.
class BenchConsole : public VadazPKUnetS
{
public:
    void setRlOrigin(quint16, CommandOrigin) override {}
    void setRdOrigin(quint16, CommandOrigin) override {}
    void setShOrigin(quint16, CommandOrigin) override {}
    void setShOrigins(const QSet<quint16> &, CommandOrigin) override {}
    quint32 takeExchangeCount() override { return 0; }
    void controlSh(quint16, quint8) override {}
    void controlShs(const QSet<quint16> &, quint8) override {}
    void controlRelay(quint16, quint8, quint8, quint16, quint16) override {}
    void controlReader(quint16, quint8) override {}
    void queryADC(quint16) override {}
    void requestParam(quint16, quint8) override {}
    void requestParams(const QSet<quint16> &, quint8) override {}
    void sendDeviceBeep(quint8, quint8) override {}
    void sendDeviceText(quint8, const QString &) override {}
};

// The bare ceiling: accepts the same clients and writes each change's messages to every socket.
class BareServer : public QObject
{
public:
    BareServer()
    {
        tcp.setProxy(QNetworkProxy::NoProxy);
        web.setProxy(QNetworkProxy::NoProxy);
        connect(&tcp, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *socket = tcp.nextPendingConnection()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                tcpSockets << socket;
                connect(socket, &QTcpSocket::disconnected, this,
                        [this, socket]() { tcpSockets.removeAll(socket); });
            }
        });
        connect(&web, &QWebSocketServer::newConnection, this, [this]() {
            while (QWebSocket *socket = web.nextPendingConnection()) {
                webSockets << socket;
                connect(socket, &QWebSocket::disconnected, this,
                        [this, socket]() { webSockets.removeAll(socket); });
            }
        });
        tcp.listen(QHostAddress(QHostAddress::LocalHost), 0);
        web.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }
    void change(quint16 zone, quint8 state)
    {
        ClientMessage reply(0x1C);
        reply << qint8(consoleNumber) << qint16(zone) << qint8(state);
        const QByteArray frame = TcpFrame::encode(reply.bytes(), false);
        for (QTcpSocket *socket : std::as_const(tcpSockets)) {
            socket->write(frame);
            socket->flush();
        }
        const QString text = QStringLiteral("{\"funct\":\"getShState\",\"pku\":%1,\"req\":[%2],\"ret\":[%3]}")
                                 .arg(consoleNumber)
                                 .arg(zone)
                                 .arg(state);
        for (QWebSocket *socket : std::as_const(webSockets))
            socket->sendTextMessage(text);
    }

    QTcpServer tcp;
    QWebSocketServer web{QStringLiteral("bare"), QWebSocketServer::NonSecureMode};
    QList<QTcpSocket *> tcpSockets;
    QList<QWebSocket *> webSockets;
};

// The signal source: in a thread of its own, change k at start + k / rate, for the phase's length.
// Records when each change was made.
std::vector<qint64> runSource(int rate, int seconds, const std::function<void(quint16, quint8)> &change)
{
    const int total = rate * seconds;
    std::vector<qint64> made(size_t(total), 0);
    std::thread source([&]() {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < total; ++k) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(qint64(k) * 1000000000 / rate));
            made[size_t(k)] = nowNs();
            change(changeZone(k), changeState(k));
        }
    });
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < seconds * 1000 + 50)
        pause(20);
    source.join();
    return made;
}

struct Children
{
    std::vector<std::unique_ptr<QProcess>> processes;
    QStringList files;

    bool start(const QString &program, const QTemporaryDir &dir, quint16 tcpPort, quint16 webPort, bool login)
    {
        const QString loginArg = login ? QStringLiteral("login") : QStringLiteral("bare");
        for (const QString &kind : {QStringLiteral("tcp"), QStringLiteral("web")}) {
            const int per = (clientsPerKind + processesPerKind - 1) / processesPerKind;
            for (int first = 0; first < clientsPerKind; first += per) {
                const QString file = dir.filePath(QStringLiteral("receipts-%1").arg(files.size()));
                files << file;
                auto child = std::make_unique<QProcess>();
                child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child->start(program, {QStringLiteral("--clients"), kind,
                                       QString::number(kind == QLatin1String("tcp") ? tcpPort : webPort),
                                       QString::number(qMin(per, clientsPerKind - first)), loginArg, file});
                processes.push_back(std::move(child));
            }
        }
        return waitLines(60000);
    }
    bool waitLines(int timeoutMs)
    {
        QElapsedTimer wait;
        wait.start();
        const auto allHaveLine = [this]() {
            return std::all_of(processes.begin(), processes.end(),
                               [](const auto &child) { return child->canReadLine(); });
        };
        while (!allHaveLine() && wait.elapsed() < timeoutMs)
            pause(5);
        if (!allHaveLine())
            return false;
        for (const auto &child : processes)
            child->readLine();
        return true;
    }
    // Ends the children and collects their receipts.
    std::vector<Receipt> stop()
    {
        for (const auto &child : processes)
            child->write("stop\n");
        waitLines(60000);
        std::vector<Receipt> all;
        for (const QString &name : std::as_const(files)) {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            const auto *begin = reinterpret_cast<const Receipt *>(bytes.constData());
            all.insert(all.end(), begin, begin + bytes.size() / qsizetype(sizeof(Receipt)));
        }
        for (const auto &child : processes) {
            child->closeWriteChannel();
            child->waitForFinished(10000);
        }
        return all;
    }
};

struct Result
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    qint64 received = 0;
    qint64 expected = 0;
};

// Latencies of the receipts of one kind (-1: both), matched to the newest change of their zone and
// state made before the receipt.
Result measure(const std::vector<qint64> &made, const std::vector<Receipt> &receipts, int kind)
{
    QHash<quint32, qint64> madeAt;
    for (size_t k = 0; k < made.size(); ++k)
        madeAt.insert(changeKey(changeZone(int(k)), changeState(int(k))), made[k]);
    std::vector<double> ms;
    ms.reserve(receipts.size());
    for (const Receipt &r : receipts) {
        if (kind >= 0 && r.kind != quint32(kind))
            continue;
        const auto it = madeAt.constFind(r.key);
        if (it != madeAt.cend())
            ms.push_back(double(r.ns - it.value()) / 1e6);
    }
    Result result;
    result.received = qint64(ms.size());
    result.expected = qint64(made.size()) * (kind >= 0 ? clientsPerKind : 2 * clientsPerKind);
    if (ms.empty())
        return result;
    std::sort(ms.begin(), ms.end());
    result.p50 = ms[ms.size() / 2];
    result.p99 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    result.max = ms.back();
    return result;
}

void printRow(const char *path, int rate, const char *kind, const Result &r, double cpuPercent, qint64 rssKiB)
{
    std::printf("%5d/s  %-7s %-5s %8.2f %8.2f %8.2f %9lld/%-9lld %7.1f %9.1f\n", rate, path, kind, r.p50,
                r.p99, r.max, static_cast<long long>(r.received), static_cast<long long>(r.expected),
                cpuPercent, double(rssKiB) / 1024.0);
}

int runServer(const QString &program)
{
    QTemporaryDir dir;
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    AccessFiles files;
    files.addWorkstation(1, 3, QString(), armid, password, {consoleNumber});
    if (!files.write(dir.path())) {
        std::printf("cannot write the access files\n");
        return 1;
    }

    BenchConsole console;
    for (int d = 1; d <= devices; ++d) {
        console.devType.insert(quint8(d), 1);
        for (int z = 1; z <= zonesPerDevice; ++z)
            console.devSh[quint8(d)].append(quint8(z));
    }
    console.open(consoleNumber);
    const QMap<quint8, VadazPKUnetS *> consoles{{consoleNumber, &console}};

    std::printf("push fan-out: %d operator clients + %d web clients on loopback, one console of %d zones\n",
                clientsPerKind, clientsPerKind, devices * zonesPerDevice);
    std::printf("   rate  path    kind    p50 ms   p99 ms   max ms  received/expected   CPU %%  RSS MiB\n");

    double goalP99 = -1;
    {
        auto server = std::make_unique<VadazServer>();
        server->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
        server->setWebListenAddress(QHostAddress(QHostAddress::LocalHost), freeTcpPort());
        server->setStartDelay(0);
        server->setConsoles(&consoles);
        server->connectConsole(&console);
        server->start();
        while (server->tcpWorker()->serverPort() == 0 || server->webWorker()->serverPort() == 0)
            pause(5);
        const qint64 idleKiB = statusKiB("VmRSS:");
        Children children;
        if (!children.start(program, dir, server->tcpWorker()->serverPort(),
                            server->webWorker()->serverPort(), true)) {
            std::printf("the clients did not log in\n");
            return 1;
        }
        pause(500);
        const qint64 connectedKiB = statusKiB("VmRSS:");
        std::printf("server memory: %.1f MiB idle, %.1f MiB with 510 clients\n", double(idleKiB) / 1024.0,
                    double(connectedKiB) / 1024.0);
        std::vector<std::vector<qint64>> made;
        std::vector<double> cpu;
        std::vector<qint64> rss;
        for (const Phase &phase : phases) {
            const double before = cpuSeconds();
            made.push_back(runSource(phase.rate, phase.seconds, [&console](quint16 zone, quint8 state) {
                console.setShState(zone, state);
            }));
            pause(500); // the last pushes arrive
            cpu.push_back((cpuSeconds() - before) * 100.0 / (phase.seconds + 0.5));
            rss.push_back(statusKiB("VmRSS:"));
        }
        const std::vector<Receipt> receipts = children.stop();
        // Each phase's changes are told apart by their made times: receipts before the next phase.
        for (size_t p = 0; p < made.size(); ++p) {
            std::vector<Receipt> phaseReceipts;
            const qint64 from = made[p].front();
            const qint64 to = p + 1 < made.size() ? made[p + 1].front() : std::numeric_limits<qint64>::max();
            for (const Receipt &r : receipts) {
                if (r.ns >= from && r.ns < to)
                    phaseReceipts.push_back(r);
            }
            printRow("server", phases[p].rate, "tcp", measure(made[p], phaseReceipts, 0), cpu[p], rss[p]);
            printRow("server", phases[p].rate, "web", measure(made[p], phaseReceipts, 1), cpu[p], rss[p]);
            const Result all = measure(made[p], phaseReceipts, -1);
            printRow("server", phases[p].rate, "all", all, cpu[p], rss[p]);
            if (phases[p].rate == goalRate)
                goalP99 = all.p99;
        }
        std::printf("server peak memory: %.1f MiB\n", double(statusKiB("VmHWM:")) / 1024.0);
    }
    pause(500);

    {
        BareServer bare;
        Children children;
        if (!children.start(program, dir, bare.tcp.serverPort(), bare.web.serverPort(), false)) {
            std::printf("the bare clients did not connect\n");
            return 1;
        }
        while (bare.tcpSockets.size() < clientsPerKind || bare.webSockets.size() < clientsPerKind)
            pause(5);
        std::vector<std::vector<qint64>> made;
        for (const Phase &phase : phases) {
            made.push_back(runSource(phase.rate, phase.seconds, [&bare](quint16 zone, quint8 state) {
                QMetaObject::invokeMethod(
                    &bare, [&bare, zone, state]() { bare.change(zone, state); }, Qt::QueuedConnection);
            }));
            pause(500);
        }
        const std::vector<Receipt> receipts = children.stop();
        for (size_t p = 0; p < made.size(); ++p) {
            std::vector<Receipt> phaseReceipts;
            const qint64 from = made[p].front();
            const qint64 to = p + 1 < made.size() ? made[p + 1].front() : std::numeric_limits<qint64>::max();
            for (const Receipt &r : receipts) {
                if (r.ns >= from && r.ns < to)
                    phaseReceipts.push_back(r);
            }
            printRow("bare", phases[p].rate, "all", measure(made[p], phaseReceipts, -1), 0, 0);
        }
    }

    std::printf("goal: p99 under %.0f ms at %d changes/s with all %d clients: %s (p99 %.2f ms)\n", goalP99Ms,
                goalRate, 2 * clientsPerKind, goalP99 >= 0 && goalP99 < goalP99Ms ? "met" : "NOT met",
                goalP99);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 7 && args.at(1) == QStringLiteral("--clients"))
        return runClients(args.at(2), quint16(args.at(3).toUInt()), args.at(4).toInt(),
                          args.at(5) == QLatin1String("login"), args.at(6));
    return runServer(app.applicationFilePath());
}
