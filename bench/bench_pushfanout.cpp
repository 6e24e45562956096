// Push fan-out: 255 operator clients and 255 web clients on loopback follow one console whose zones
// change 10, 100 and 1000 times a second. Measures, for every change and every client, the time from
// the state change (the model's setter, called by a direct signal source in a thread of its own) to
// the client's receipt of the pushed state; reports p50 and p99 against the goals (p99 under 20 ms at
// 100 changes a second with all 510 clients; at 1000 changes a second, each kind's p99 within 1.5 times
// the bare loop's), and the server's CPU time and memory.
//
// Beside it, the ceiling: the same messages written by a bare QTcpServer/QWebSocketServer loop to the
// same clients, with no request handling at all. And the operator clients once more on the project's own
// client transport (FramedLink, what the operator client's TcpClient is made of) in Qt event loops,
// instead of bare sockets: what a real client's link adds, its socket options included.
//
// The server runs in this process; the clients run in child processes (this program started with
// --clients), so that their event loops do not compete with the server's threads inside one process and
// the memory measured is the server's. Times are CLOCK_MONOTONIC, shared by all processes.

#include "AccessFiles.h"
#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "FdWrite.h"
#include "FloodClient.h"
#include "FramedLink.h"
#include "QuietConsole.h"
#include "TcpFrame.h"
#include "TcpThread.h"
#include "TestPeers.h"
#include "VadazBD.h"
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
#include <QSocketNotifier>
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

#include <QtEndian>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int clientsPerKind = 255;
constexpr int processesPerKind = 2;
constexpr quint8 consoleNumber = 1;
constexpr int devices = 8;
constexpr int zonesPerDevice = 8;
constexpr double goalP99Ms = 20.0;
constexpr int goalRate = 100;
// At this rate each kind's p99 is to stay within this factor of the bare loop's.
constexpr int bareGoalRate = 1000;
constexpr double bareGoalFactor = 1.5;
const QString armid = QStringLiteral("BENCH");
const QString password = QStringLiteral("bench");

struct Phase
{
    int rate;
    int seconds;
};
const QList<Phase> defaultPhases = {{10, 5}, {100, 5}, {1000, 3}};

// The phases: "rate:seconds,..." from TORV_BENCH_PHASES (for profiling one rate), else the default.
QList<Phase> benchPhases()
{
    const QByteArray setting = qgetenv("TORV_BENCH_PHASES");
    QList<Phase> phases;
    for (const QByteArray &item : setting.split(',')) {
        const QList<QByteArray> parts = item.split(':');
        if (parts.size() == 2 && parts.at(0).toInt() > 0 && parts.at(1).toInt() > 0)
            phases.append({parts.at(0).toInt(), parts.at(1).toInt()});
    }
    return phases.isEmpty() ? defaultPhases : phases;
}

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
    quint32 kind; // 0 operator client, 1 web client, 2 operator client on the project's link
    qint64 ns;
};

// ---------------------------------------------------------------------------------------------------
// Children.

// The children's clients are plain sockets in one epoll loop per process, so that the clients' own
// work stays small beside the server's: a Qt event loop polls every socket on every wake-up.

bool writeAll(int fd, const QByteArray &bytes)
{
    return writeToFd(fd, bytes) == bytes.size();
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One client connection: its socket and what it received but did not parse yet.
struct BenchClient
{
    int fd = -1;
    bool web = false;
    QByteArray in;
};

// A masked client text frame.
QByteArray webFrame(const QByteArray &payload, quint8 opcode = 0x1)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return frame;
}

// Takes one whole message off the front of the buffer: for the framed protocol the payload (a
// keep-alive gives an empty one), for WebSocket the payload of a data or control frame with its
// opcode. False while the buffer holds no whole message.
bool takeMessage(BenchClient &c, QByteArray &payload, quint8 &opcode)
{
    if (!c.web) {
        if (c.in.size() < 5)
            return false;
        const quint32 length = qFromLittleEndian<quint32>(c.in.constData() + 1);
        if (c.in.size() < 5 + qsizetype(length))
            return false;
        opcode = quint8(c.in.at(0));
        payload = c.in.mid(5, length);
        if (opcode == 0xF1 && !payload.isEmpty())
            payload = qUncompress(payload);
        c.in.remove(0, 5 + length);
        return true;
    }
    if (c.in.size() < 2)
        return false;
    opcode = quint8(c.in.at(0)) & 0x0F;
    quint64 length = quint8(c.in.at(1)) & 0x7F;
    qsizetype header = 2;
    if (length == 126) {
        if (c.in.size() < 4)
            return false;
        length = qFromBigEndian<quint16>(c.in.constData() + 2);
        header = 4;
    } else if (length == 127) {
        if (c.in.size() < 10)
            return false;
        length = qFromBigEndian<quint64>(c.in.constData() + 2);
        header = 10;
    }
    if (quint64(c.in.size()) < header + length)
        return false;
    payload = c.in.mid(header, qsizetype(length));
    c.in.remove(0, header + qsizetype(length));
    return true;
}

// Blocks until one whole message arrived on a client that is still in its login.
bool readMessage(BenchClient &c, QByteArray &payload, quint8 &opcode)
{
    char buffer[65536];
    while (!takeMessage(c, payload, opcode)) {
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        c.in.append(buffer, n);
    }
    return true;
}

bool openWeb(BenchClient &c, quint16 port, bool login, const QByteArray &secret)
{
    const QByteArray upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!writeAll(c.fd, upgrade))
        return false;
    char buffer[4096];
    while (!c.in.contains("\r\n\r\n")) {
        const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        c.in.append(buffer, n);
    }
    if (!c.in.startsWith("HTTP/1.1 101"))
        return false;
    c.in.remove(0, c.in.indexOf("\r\n\r\n") + 4);
    if (!login)
        return true;
    const QByteArray identify =
        "{\"funct\":\"armId\",\"id\":\"" + armid.toUtf8() + "\",\"pwd\":\"" + secret.toBase64() + "\"}";
    if (!writeAll(c.fd, webFrame(identify)))
        return false;
    QByteArray payload;
    quint8 opcode = 0;
    return readMessage(c, payload, opcode) && payload.contains("\"ret\":true");
}

// One operator client on the project's own transport: it logs in as the bench workstation and records
// every pushed zone state as the link hands it on.
class LinkClient : public FramedLink
{
public:
    LinkClient(quint16 port, const QByteArray &secret, std::vector<Receipt> &receipts, int &loggedIn)
        : FramedLink(8 * 1024 * 1024), secret(secret), receipts(receipts), loggedIn(loggedIn)
    {
        setPeer(QHostAddress(QHostAddress::LocalHost), port);
        connectNow();
    }

protected:
    void linkUp() override
    {
        ClientMessage identify(ClientMessage::Identify);
        identify << armid;
        sendFrame(identify.bytes(), false);
    }
    void linkDown(bool) override {}
    void message(const QByteArray &payload) override
    {
        const qint64 at = nowNs();
        const quint8 command = quint8(payload.at(0));
        if (command == 0x1C && payload.size() >= 5) {
            const auto zone = qFromBigEndian<quint16>(payload.constData() + 2);
            receipts.push_back({changeKey(zone, quint8(payload.at(4))), 2, at});
        } else if (command == ClientMessage::Challenge) {
            ClientMessage in(payload);
            qint32 challenge = 0;
            in >> challenge;
            ClientMessage answer(ClientMessage::LoginAnswer);
            answer << ClientMessage::answerDigest(challenge, secret);
            sendFrame(answer.bytes(), false);
        } else if (command == ClientMessage::LoginAccepted) {
            ++loggedIn;
        }
    }

private:
    const QByteArray secret;
    std::vector<Receipt> &receipts;
    int &loggedIn;
};

// Child: count operator clients on the project's link, in this process's event loop; as runClients.
int runLinkClients(quint16 port, int count, const QString &output)
{
    std::vector<Receipt> receipts;
    receipts.reserve(1 << 21);
    const QByteArray secret = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
    int loggedIn = 0;
    std::vector<std::unique_ptr<LinkClient>> links;
    for (int i = 0; i < count; ++i)
        links.push_back(std::make_unique<LinkClient>(port, secret, receipts, loggedIn));
    QElapsedTimer wait;
    wait.start();
    while (loggedIn < count && wait.elapsed() < 60000)
        pause(5);
    std::printf("ready %d\n", loggedIn);
    std::fflush(stdout);

    QEventLoop loop;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QByteArray command;
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&]() {
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got > 0)
            command.append(buffer, got);
        if (got <= 0 || command.contains("stop")) {
            input.setEnabled(false);
            loop.quit();
        }
    });
    loop.exec();

    QFile file(output);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(receipts.data()),
                   qint64(receipts.size() * sizeof(Receipt)));
    file.close();
    links.clear();
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// Child: count clients of one kind ("tcp" or "web"); with login they log in as the bench workstation.
// Says "ready <n>" once every client is connected (and logged in), records every pushed zone state
// until "stop" arrives on standard input, then writes the receipts to the file and says "done".
int runClients(const QString &kind, quint16 port, int count, bool login, const QString &output)
{
    std::vector<Receipt> receipts;
    receipts.reserve(1 << 21);
    const QByteArray secret = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha1);
    const bool web = kind == QLatin1String("web");
    std::vector<BenchClient> clients(static_cast<size_t>(count));
    int ready = 0;
    for (BenchClient &c : clients) {
        c.web = web;
        if (!web && login) {
            FloodClient tcp;
            if (tcp.connectTo(port, 0) && tcp.login(armid, secret)) {
                c.fd = tcp.release(c.in);
                ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
                ++ready;
            }
            continue;
        }
        c.fd = connectTo(port);
        if (c.fd < 0)
            continue;
        if (!web || openWeb(c, port, login, secret))
            ++ready;
    }
    std::printf("ready %d\n", ready);
    std::fflush(stdout);

    const int poller = epoll_create1(0);
    for (size_t i = 0; i < clients.size(); ++i) {
        if (clients[i].fd < 0)
            continue;
        ::fcntl(clients[i].fd, F_SETFL, ::fcntl(clients[i].fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, clients[i].fd, &event);
    }
    epoll_event input{};
    input.events = EPOLLIN;
    input.data.u64 = quint64(-1);
    epoll_ctl(poller, EPOLL_CTL_ADD, 0, &input);

    const QByteArray keepAlive = TcpFrame::keepAlive();
    QByteArray command;
    bool stop = false;
    std::vector<epoll_event> events(clients.size() + 1);
    char buffer[65536];
    while (!stop) {
        const int n = epoll_wait(poller, events.data(), int(events.size()), 1000);
        for (int e = 0; e < n; ++e) {
            if (events[size_t(e)].data.u64 == quint64(-1)) {
                const ssize_t got = ::read(0, buffer, sizeof buffer);
                if (got <= 0)
                    stop = true;
                else
                    command.append(buffer, got);
                stop = stop || command.contains("stop");
                continue;
            }
            BenchClient &c = clients[size_t(events[size_t(e)].data.u64)];
            for (;;) {
                const ssize_t got = ::read(c.fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                c.in.append(buffer, got);
            }
            const qint64 at = nowNs();
            QByteArray payload;
            quint8 opcode = 0;
            while (takeMessage(c, payload, opcode)) {
                if (!web) {
                    if (payload.isEmpty()) {
                        writeAll(c.fd, keepAlive);
                    } else if (quint8(payload.at(0)) == 0x1C && payload.size() >= 5) {
                        const auto zone = qFromBigEndian<quint16>(payload.constData() + 2);
                        receipts.push_back({changeKey(zone, quint8(payload.at(4))), 0, at});
                    }
                    continue;
                }
                if (opcode == 0x9) {
                    writeAll(c.fd, webFrame(payload, 0xA));
                    continue;
                }
                // {"funct":"getShState","pku":1,"req":[z],"ret":[s]}
                const qsizetype req = payload.indexOf("\"req\":[");
                const qsizetype ret = payload.indexOf("\"ret\":[");
                if (opcode != 0x1 || req < 0 || ret < 0 || !payload.startsWith("{\"funct\":\"getShState\""))
                    continue;
                const quint16 zone =
                    quint16(payload.mid(req + 7, payload.indexOf(']', req) - req - 7).toUInt());
                const quint8 state =
                    quint8(payload.mid(ret + 7, payload.indexOf(']', ret) - ret - 7).toUInt());
                receipts.push_back({changeKey(zone, state), 1, at});
            }
        }
    }

    QFile file(output);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(receipts.data()),
                   qint64(receipts.size() * sizeof(Receipt)));
    file.close();
    for (const BenchClient &c : clients) {
        if (c.fd >= 0)
            ::close(c.fd);
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Server side.

// The bare ceiling: a QTcpServer and a QWebSocketServer, each in a thread of its own as the server's
// workers are, writing each change's message to every socket with nothing else to do.
class BareTcp : public QObject
{
public:
    void listen()
    {
        server.setProxy(QNetworkProxy::NoProxy);
        connect(&server, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                sockets << socket;
                connect(socket, &QTcpSocket::disconnected, this,
                        [this, socket]() { sockets.removeAll(socket); });
                ++connected;
            }
        });
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        port = server.serverPort();
    }
    void change(quint16 zone, quint8 state)
    {
        ClientMessage reply(0x1C);
        reply << qint8(consoleNumber) << qint16(zone) << qint8(state);
        const QByteArray frame = TcpFrame::encode(reply.bytes(), false);
        for (QTcpSocket *socket : std::as_const(sockets))
            socket->write(frame);
    }

    QTcpServer server{this};
    QList<QTcpSocket *> sockets;
    std::atomic<int> connected{0};
    std::atomic<quint16> port{0};
};

class BareWeb : public QObject
{
public:
    void listen()
    {
        server.setProxy(QNetworkProxy::NoProxy);
        connect(&server, &QWebSocketServer::newConnection, this, [this]() {
            while (QWebSocket *socket = server.nextPendingConnection()) {
                sockets << socket;
                connect(socket, &QWebSocket::disconnected, this,
                        [this, socket]() { sockets.removeAll(socket); });
                ++connected;
            }
        });
        server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        port = server.serverPort();
    }
    void change(quint16 zone, quint8 state)
    {
        const QString text = QStringLiteral("{\"funct\":\"getShState\",\"pku\":%1,\"req\":[%2],\"ret\":[%3]}")
                                 .arg(consoleNumber)
                                 .arg(zone)
                                 .arg(state);
        for (QWebSocket *socket : std::as_const(sockets))
            socket->sendTextMessage(text);
    }

    QWebSocketServer server{QStringLiteral("bare"), QWebSocketServer::NonSecureMode, this};
    QList<QWebSocket *> sockets;
    std::atomic<int> connected{0};
    std::atomic<quint16> port{0};
};

// The signal source: in a thread of its own, the phase's i-th change at start + i / rate, for the
// phase's length. Changes are numbered on from the previous phase (first), so that every change gives
// its zone a new state. Records when each change was made, by change number.
std::vector<qint64> runSource(int first, int rate, int seconds,
                              const std::function<void(quint16, quint8)> &change)
{
    const int total = rate * seconds;
    std::vector<qint64> made(size_t(first + total), 0);
    std::thread source([&]() {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(qint64(i) * 1000000000 / rate));
            const int k = first + i;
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

    // The operator clients on bare sockets ("tcp") or on the project's link ("link"), and the web clients.
    bool start(const QString &program, const QTemporaryDir &dir, quint16 tcpPort, quint16 webPort, bool login,
               const QString &operatorKind = QStringLiteral("tcp"))
    {
        const QString loginArg = login ? QStringLiteral("login") : QStringLiteral("bare");
        for (const QString &kind : {operatorKind, QStringLiteral("web")}) {
            const int per = (clientsPerKind + processesPerKind - 1) / processesPerKind;
            for (int first = 0; first < clientsPerKind; first += per) {
                const QString file = dir.filePath(QStringLiteral("receipts-%1").arg(files.size()));
                files << file;
                auto child = std::make_unique<QProcess>();
                child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child->start(program, {QStringLiteral("--clients"), kind,
                                       QString::number(kind == QLatin1String("web") ? webPort : tcpPort),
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
        bool all = allHaveLine();
        for (const auto &child : processes) {
            const QByteArray line =
                child->canReadLine() ? child->readLine().trimmed() : QByteArray("(nothing)");
            if (!line.startsWith("done") && line != "ready " + child->arguments().at(3).toLatin1()) {
                std::printf("client process %s %s: %s\n", qPrintable(child->arguments().at(1)),
                            qPrintable(child->arguments().at(3)), line.constData());
                all = false;
            }
        }
        return all;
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

qint64 firstMade(const std::vector<qint64> &made)
{
    for (const qint64 at : made) {
        if (at != 0)
            return at;
    }
    return 0;
}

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
    qint64 changes = 0;
    for (size_t k = 0; k < made.size(); ++k) {
        if (made[k] == 0)
            continue; // a change of another phase
        madeAt.insert(changeKey(changeZone(int(k)), changeState(int(k))), made[k]);
        ++changes;
    }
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
    result.expected = changes * (kind >= 0 ? clientsPerKind : 2 * clientsPerKind);
    if (ms.empty())
        return result;
    std::sort(ms.begin(), ms.end());
    result.p50 = ms[ms.size() / 2];
    result.p99 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    result.max = ms.back();
    return result;
}

// One line of the table; rssKiB -1 leaves the memory column out.
void printRow(const char *path, int rate, const char *kind, const Result &r, double cpuPercent, qint64 rssKiB)
{
    const QByteArray rss = rssKiB < 0 ? QByteArray("-") : QByteArray::number(double(rssKiB) / 1024.0, 'f', 1);
    std::printf("%5d/s  %-7s %-5s %8.2f %8.2f %8.2f %9lld/%-9lld %7.1f %9s\n", rate, path, kind, r.p50, r.p99,
                r.max, static_cast<long long>(r.received), static_cast<long long>(r.expected), cpuPercent,
                rss.constData());
}

struct ServerRun
{
    bool ok = false;
    double goalP99 = -1;
    double p99[2] = {-1, -1}; // operator, web clients at bareGoalRate
};

// The phases against the server in this process, with the operator clients on bare sockets or, with
// link, on the project's own link, and the web clients; prints a row per phase and kind.
ServerRun runAgainstServer(const QString &program, const QTemporaryDir &dir, const QList<Phase> &phases,
                           QuietConsole &console, const QMap<quint8, VadazPKUnetS *> &consoles, bool link)
{
    ServerRun run;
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
                            server->webWorker()->serverPort(), true,
                            link ? QStringLiteral("link") : QStringLiteral("tcp"))) {
            std::printf("the clients did not log in\n");
            return run;
        }
        pause(500);
        const qint64 connectedKiB = statusKiB("VmRSS:");
        std::printf("server memory: %.1f MiB idle, %.1f MiB with 510 clients\n", double(idleKiB) / 1024.0,
                    double(connectedKiB) / 1024.0);
        std::vector<std::vector<qint64>> made;
        std::vector<double> cpu;
        std::vector<qint64> rss;
        int first = 0;
        for (const Phase &phase : phases) {
            const double before = cpuSeconds();
            made.push_back(
                runSource(first, phase.rate, phase.seconds,
                          [&console](quint16 zone, quint8 state) { console.setShState(zone, state); }));
            first += phase.rate * phase.seconds;
            pause(500); // the last pushes arrive
            cpu.push_back((cpuSeconds() - before) * 100.0 / (phase.seconds + 0.5));
            rss.push_back(statusKiB("VmRSS:"));
        }
        const std::vector<Receipt> receipts = children.stop();
        // Each phase's changes are told apart by their made times: receipts before the next phase.
        for (size_t p = 0; p < made.size(); ++p) {
            std::vector<Receipt> phaseReceipts;
            const qint64 from = firstMade(made[p]);
            const qint64 to =
                p + 1 < made.size() ? firstMade(made[p + 1]) : std::numeric_limits<qint64>::max();
            for (const Receipt &r : receipts) {
                if (r.ns >= from && r.ns < to)
                    phaseReceipts.push_back(r);
            }
            const Result tcp = measure(made[p], phaseReceipts, link ? 2 : 0);
            const Result web = measure(made[p], phaseReceipts, 1);
            printRow("server", phases[p].rate, link ? "link" : "tcp", tcp, cpu[p], rss[p]);
            printRow("server", phases[p].rate, "web", web, cpu[p], rss[p]);
            if (phases[p].rate == bareGoalRate) {
                run.p99[0] = tcp.p99;
                run.p99[1] = web.p99;
            }
            const Result all = measure(made[p], phaseReceipts, -1);
            printRow("server", phases[p].rate, "all", all, cpu[p], rss[p]);
            if (phases[p].rate == goalRate)
                run.goalP99 = all.p99;
        }
        std::printf("server peak memory: %.1f MiB\n", double(statusKiB("VmHWM:")) / 1024.0);
        run.ok = true;
    }
    return run;
}

int runServer(const QString &program)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QList<Phase> phases = benchPhases();
    QTemporaryDir dir;
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    AccessFiles files;
    files.addWorkstation(1, 3, QString(), armid, password, {consoleNumber});
    if (!files.write(dir.path())) {
        std::printf("cannot write the access files\n");
        return 1;
    }

    QuietConsole console;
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

    const ServerRun bareClients = runAgainstServer(program, dir, phases, console, consoles, false);
    if (!bareClients.ok)
        return 1;
    const double goalP99 = bareClients.goalP99;
    const double *serverP99 = bareClients.p99;
    double bareP99[2] = {-1, -1};
    pause(500);
    const ServerRun linkClients = runAgainstServer(program, dir, phases, console, consoles, true);
    if (!linkClients.ok)
        return 1;
    pause(500);

    {
        QThread tcpThread;
        QThread webThread;
        auto *bareTcp = new BareTcp;
        auto *bareWeb = new BareWeb;
        bareTcp->moveToThread(&tcpThread);
        bareWeb->moveToThread(&webThread);
        QObject::connect(&tcpThread, &QThread::finished, bareTcp, &QObject::deleteLater);
        QObject::connect(&webThread, &QThread::finished, bareWeb, &QObject::deleteLater);
        tcpThread.start();
        webThread.start();
        QMetaObject::invokeMethod(
            bareTcp, [bareTcp]() { bareTcp->listen(); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(
            bareWeb, [bareWeb]() { bareWeb->listen(); }, Qt::BlockingQueuedConnection);
        Children children;
        if (!children.start(program, dir, bareTcp->port, bareWeb->port, false)) {
            std::printf("the bare clients did not connect\n");
            return 1;
        }
        while (bareTcp->connected < clientsPerKind || bareWeb->connected < clientsPerKind)
            pause(5);
        std::vector<std::vector<qint64>> made;
        std::vector<double> cpu;
        int first = 0;
        for (const Phase &phase : phases) {
            const double before = cpuSeconds();
            made.push_back(
                runSource(first, phase.rate, phase.seconds, [bareTcp, bareWeb](quint16 zone, quint8 state) {
                    QMetaObject::invokeMethod(
                        bareTcp, [bareTcp, zone, state]() { bareTcp->change(zone, state); },
                        Qt::QueuedConnection);
                    QMetaObject::invokeMethod(
                        bareWeb, [bareWeb, zone, state]() { bareWeb->change(zone, state); },
                        Qt::QueuedConnection);
                }));
            first += phase.rate * phase.seconds;
            pause(500);
            cpu.push_back((cpuSeconds() - before) * 100.0 / (phase.seconds + 0.5));
        }
        const std::vector<Receipt> receipts = children.stop();
        for (size_t p = 0; p < made.size(); ++p) {
            std::vector<Receipt> phaseReceipts;
            const qint64 from = firstMade(made[p]);
            const qint64 to =
                p + 1 < made.size() ? firstMade(made[p + 1]) : std::numeric_limits<qint64>::max();
            for (const Receipt &r : receipts) {
                if (r.ns >= from && r.ns < to)
                    phaseReceipts.push_back(r);
            }
            const Result tcp = measure(made[p], phaseReceipts, 0);
            const Result web = measure(made[p], phaseReceipts, 1);
            printRow("bare", phases[p].rate, "tcp", tcp, cpu[p], -1);
            printRow("bare", phases[p].rate, "web", web, cpu[p], -1);
            if (phases[p].rate == bareGoalRate) {
                bareP99[0] = tcp.p99;
                bareP99[1] = web.p99;
            }
            printRow("bare", phases[p].rate, "all", measure(made[p], phaseReceipts, -1), cpu[p], -1);
        }
        tcpThread.quit();
        webThread.quit();
        tcpThread.wait();
        webThread.wait();
    }

    std::printf("goal: p99 under %.0f ms at %d changes/s with all %d clients: %s (p99 %.2f ms)\n", goalP99Ms,
                goalRate, 2 * clientsPerKind, goalP99 >= 0 && goalP99 < goalP99Ms ? "met" : "NOT met",
                goalP99);
    for (int kind = 0; kind < 2; ++kind) {
        const bool measured = serverP99[kind] >= 0 && bareP99[kind] > 0;
        const double factor = measured ? serverP99[kind] / bareP99[kind] : 0;
        std::printf(
            "goal: %s p99 at %d changes/s within %.1fx the bare loop's: %s (server %.2f ms, bare %.2f ms, "
            "%.2fx)\n",
            kind == 0 ? "tcp" : "web", bareGoalRate, bareGoalFactor,
            measured && factor <= bareGoalFactor ? "met" : "NOT met", serverP99[kind], bareP99[kind], factor);
    }
    std::printf("the project's link: operator p99 at %d changes/s %.2f ms (bare sockets %.2f ms, bare loop "
                "%.2f ms)\n",
                bareGoalRate, linkClients.p99[0], serverP99[0], bareP99[0]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 7 && args.at(1) == QStringLiteral("--clients") && args.at(2) == QLatin1String("link"))
        return runLinkClients(quint16(args.at(3).toUInt()), args.at(4).toInt(), args.at(6));
    if (args.size() == 7 && args.at(1) == QStringLiteral("--clients"))
        return runClients(args.at(2), quint16(args.at(3).toUInt()), args.at(4).toInt(),
                          args.at(5) == QLatin1String("login"), args.at(6));
    return runServer(app.applicationFilePath());
}
