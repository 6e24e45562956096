// Starts of a caught-up operator client on a loaded machine, as an operator meets them: the demo's
// installation (ServerTorv polling the console ConsoleSim plays, both child processes) raises an alarm
// every few hundred milliseconds all the while, and the built ClientTorv (a child process, its window
// offscreen, every option at its default) is started over the same folder again and again, each time
// stopped (SIGTERM) a second after it fetched its first new record. Its connection to the server
// passes a relay in the bench, which notes when the login's frames pass. Each start is timed from the
// program's start (exec) to:
//
//   connected   the relay accepted the client's connection
//   login sent  the client's first frame (the workstation's identification) reached the relay
//   answered    the server's version reply, the end of the workstation's login, passed the relay
//   record      the client's copy of the console's journals (Cache/Events) first grew
//
// Beside the demo's server the client's list names a second one that never answers, whose consoles
// (--cached, 32 devices of 20 named zones each) the cache holds: the window loads them at every start,
// as a workstation of a large installation does. The first start fills the copy and is not counted.
// With --hogs, busy loops (one "sh" process each)
// run during the whole measurement. Goal: the first new record within 5 s of the start, in every start.
//
//   bench_startfetch [--starts N] [--hogs N] [--every MS] [--cached N] [--program PATH]
//   defaults: 10 starts, as many hogs as the bench may use CPUs, an alarm every 200 ms, 64 cached
//   consoles, the build's ClientTorv

#include "BinData.h"
#include "ClientCache.h"
#include "ClientMessage.h"
#include "DataFixtures.h"
#include "DemoServer.h"
#include "ServerList.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "WindowProgramProcess.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 goalMs = 5000;
// A start that fetched nothing by then is given up (and counted as missed).
constexpr qint64 startLimitMs = 60000;
constexpr quint8 serverIndex = 1;
const QString program = QStringLiteral("ClientTorv");
const QString workstationPassword = QStringLiteral("bench-arm");
const QString operatorPassword = QStringLiteral("bench-operator");
const QByteArray raised = "raise tamper\n";

// Milliseconds of a start's clock when each step was first seen; -1 while not.
struct StartTimes
{
    qint64 connected = -1;
    qint64 loginSent = -1;
    qint64 answered = -1;
    qint64 record = -1;
    int connections = 0;
};

// The client's connection to the server through the bench: bytes pass both ways unchanged, and the
// first frames are read on the way to note the login's steps.
class Relay : public QObject
{
public:
    Relay(quint16 serverPort, const QElapsedTimer &clock) : serverPort(serverPort), clock(clock)
    {
        connect(&listener, &QTcpServer::newConnection, this, &Relay::accepted);
    }
    bool listen() { return listener.listen(QHostAddress::LocalHost); }
    quint16 port() const { return listener.serverPort(); }
    // The connections so far go; the next are timed into timesOfStart (none: not timed).
    void restart(StartTimes *timesOfStart)
    {
        times = timesOfStart;
        for (const QPointer<QTcpSocket> &socket : std::as_const(sockets)) {
            if (socket)
                socket->deleteLater();
        }
        sockets.clear();
    }

private:
    void accepted()
    {
        while (QTcpSocket *client = listener.nextPendingConnection()) {
            if (times) {
                ++times->connections;
                if (times->connected < 0)
                    times->connected = clock.elapsed();
            }
            auto *server = new QTcpSocket(this);
            client->setParent(this);
            sockets << client << server;
            server->connectToHost(QHostAddress::LocalHost, serverPort);
            const QPointer<QTcpSocket> toClient(client);
            const QPointer<QTcpSocket> toServer(server);
            auto upstream = std::make_shared<QByteArray>();
            auto downstream = std::make_shared<QByteArray>();
            connect(client, &QTcpSocket::readyRead, this, [this, toClient, toServer, upstream] {
                const QByteArray bytes = toClient->readAll();
                if (times && times->loginSent < 0 && !bytes.isEmpty())
                    times->loginSent = clock.elapsed();
                if (toServer && toServer->state() == QAbstractSocket::ConnectedState)
                    toServer->write(bytes);
                else
                    upstream->append(bytes);
            });
            connect(server, &QTcpSocket::connected, this, [toServer, upstream] {
                toServer->write(*upstream);
                upstream->clear();
            });
            connect(server, &QTcpSocket::readyRead, this, [this, toClient, toServer, downstream] {
                const QByteArray bytes = toServer->readAll();
                if (toClient)
                    toClient->write(bytes);
                if (times && times->answered < 0)
                    watchLogin(*downstream, bytes);
            });
            const auto close = [toClient, toServer] {
                if (toClient)
                    toClient->disconnectFromHost();
                if (toServer)
                    toServer->disconnectFromHost();
            };
            connect(client, &QTcpSocket::disconnected, this, close);
            connect(server, &QTcpSocket::disconnected, this, close);
        }
    }

    // The server's frames up to its version reply.
    void watchLogin(QByteArray &stream, const QByteArray &bytes)
    {
        stream.append(bytes);
        while (stream.size() >= 5) {
            const quint32 length = qFromLittleEndian<quint32>(stream.constData() + 1);
            if (quint32(stream.size()) < 5 + length)
                return;
            QByteArray payload = stream.mid(5, int(length));
            if (quint8(stream.at(0)) & 1)
                payload = qUncompress(payload);
            stream.remove(0, int(5 + length));
            if (!payload.isEmpty() && ClientMessage(payload).command() == ClientMessage::VersionReply) {
                times->answered = clock.elapsed();
                stream.clear();
                return;
            }
        }
    }

    QTcpServer listener;
    quint16 serverPort;
    const QElapsedTimer &clock;
    StartTimes *times = nullptr;
    QList<QPointer<QTcpSocket>> sockets;
};

// Consoles of a second server that never answers, cached in the client's folder.
bool cacheSilentConsoles(int count, ServerList &servers)
{
    constexpr quint8 silentServer = serverIndex + 1;
    servers.names().insert(silentServer, QStringLiteral("Сервер 2"));
    servers.hosts().insert(silentServer, QStringLiteral("127.0.0.1"));
    servers.ports().insert(silentServer, freeTcpPort());
    if (!ClientCache::ensureCacheDirs())
        return false;
    for (int number = 1; number <= count; ++number) {
        if (!saveVadazData(DataFixtures::namedZonesConsole(quint8(number), 32, 20),
                           ClientCache::recordPath(quint16(silentServer << 8 | number)), 0))
            return false;
    }
    return true;
}

// The bytes of every file of the client's copy of the demo server's journals.
qint64 copyBytes(const QString &folder)
{
    qint64 total = 0;
    const QString prefix = QStringLiteral("A%1-").arg(serverIndex, 3, 10, QLatin1Char('0'));
    for (const QString &console : QDir(folder).entryList({prefix + QLatin1Char('*')}, QDir::Dirs)) {
        QDirIterator files(folder + QLatin1Char('/') + console, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            total += files.fileInfo().size();
        }
    }
    return total;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() or the limit; false at the limit.
template <typename Done> bool spinUntil(Done done, qint64 limitMs, int stepMs = 5)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        spin(stepMs);
    }
    return true;
}

QString ms(qint64 value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value);
}

} // namespace

int main(int argc, char **argv)
{
    // The demo's client folder is written with the client's own code, which wants a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption startsOption(QStringLiteral("starts"), QStringLiteral("Starts measured."),
                                          QStringLiteral("N"), QStringLiteral("10"));
    const QCommandLineOption hogsOption(QStringLiteral("hogs"), QStringLiteral("CPU hogs meanwhile."),
                                        QStringLiteral("N"), QString::number(QThread::idealThreadCount()));
    const QCommandLineOption everyOption(QStringLiteral("every"), QStringLiteral("An alarm every MS ms."),
                                         QStringLiteral("MS"), QStringLiteral("200"));
    const QCommandLineOption programOption(QStringLiteral("program"),
                                           QStringLiteral("The ClientTorv program file to start."),
                                           QStringLiteral("PATH"));
    const QCommandLineOption cachedOption(QStringLiteral("cached"),
                                          QStringLiteral("Cached consoles of a silent second server."),
                                          QStringLiteral("N"), QStringLiteral("64"));
    parser.addOptions({startsOption, hogsOption, everyOption, cachedOption, programOption});
    parser.process(app);
    const int starts = parser.value(startsOption).toInt();
    const int hogCount = parser.value(hogsOption).toInt();
    const int every = parser.value(everyOption).toInt();
    const int cached = parser.value(cachedOption).toInt();
    if (starts < 1 || hogCount < 0 || every < 10 || cached < 0 || cached > 255) {
        std::fprintf(stderr, "bench_startfetch: --starts 1 or more, --hogs 0 or more, --every 10 or more, "
                             "--cached 0 to 255\n");
        return 2;
    }

    DemoServer demo;
    if (!demo.start(workstationPassword, operatorPassword)) {
        std::fprintf(stderr, "the demo's installation did not start: %s\n", qPrintable(demo.errorText()));
        return 1;
    }
    QObject::connect(&demo.simulator(), &QProcess::readyReadStandardOutput,
                     [&demo] { demo.simulator().readAllStandardOutput(); });
    QElapsedTimer clock;
    Relay relay(demo.clientPort(), clock);
    TestProgramFolder client;
    QString path;
    if (parser.isSet(programOption)) {
        path = client.filePath(program);
        if (!QFile::copy(parser.value(programOption), path))
            path.clear();
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    } else {
        path = client.installProgram(program);
    }
    ServerList servers;
    if (path.isEmpty() || !relay.listen() || !demo.prepareClient(client, serverIndex) ||
        servers.load(ServerList::defaultPath()) != ServerList::Load::Loaded) {
        std::fprintf(stderr, "could not prepare the client's folder\n");
        return 1;
    }
    servers.ports().insert(serverIndex, relay.port());
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    if (!cacheSilentConsoles(cached, servers) || !servers.save(ServerList::defaultPath())) {
        std::fprintf(stderr, "could not write the server list or the cache\n");
        return 1;
    }
    const QString copyFolder = client.filePath(QStringLiteral("Cache/Events"));

    QTimer alarms;
    QObject::connect(&alarms, &QTimer::timeout, [&demo] { demo.tell(raised); });
    alarms.start(every);

    std::vector<std::unique_ptr<QProcess>> hogs;
    for (int i = 0; i < hogCount; ++i) {
        auto hog = std::make_unique<QProcess>();
        hog->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        if (hog->waitForStarted())
            hogs.push_back(std::move(hog));
    }
    std::printf("client starts: the demo's installation, an alarm every %d ms, %d cached consoles of a silent "
                "server, %zu CPU hogs, %s\n",
                every, cached, hogs.size(), qPrintable(QFileInfo(parser.isSet(programOption) ? parser.value(programOption)
                                                                               : binPath(program))
                                            .absoluteFilePath()));
    std::printf("  ms from exec:  %9s %10s %9s %8s %12s\n", "connected", "login sent", "answered", "record",
                "connections");

    std::vector<StartTimes> measured;
    bool fillFailed = false;
    for (int start = 0; start <= starts; ++start) {
        StartTimes times;
        relay.restart(&times);
        const qint64 before = copyBytes(copyFolder);
        QProcess process;
        clock.start();
        startWindowProgram(process, path);
        const bool fetched = spinUntil(
            [&] {
                if (times.record < 0 && copyBytes(copyFolder) > before)
                    times.record = clock.elapsed();
                return times.record >= 0 || process.state() == QProcess::NotRunning;
            },
            startLimitMs);
        // The first start fills the copy: it runs a while longer, so that the next starts find it caught up.
        spin(start == 0 ? 5000 : 1000);
        stopProgram(process);
        relay.restart(nullptr);
        if (start == 0) {
            fillFailed = !fetched;
            std::fflush(stdout);
            std::printf("  %-13s %9s %10s %9s %8s %12d\n", "fill (skipped)", qPrintable(ms(times.connected)),
                        qPrintable(ms(times.loginSent)), qPrintable(ms(times.answered)),
                        qPrintable(ms(times.record)), times.connections);
            continue;
        }
        measured.push_back(times);
        std::printf("  start %-7d %9s %10s %9s %8s %12d\n", start, qPrintable(ms(times.connected)),
                    qPrintable(ms(times.loginSent)), qPrintable(ms(times.answered)),
                    qPrintable(ms(times.record)), times.connections);
        std::fflush(stdout);
    }
    alarms.stop();
    for (const auto &hog : hogs) {
        hog->kill();
        hog->waitForFinished();
    }

    std::vector<qint64> records;
    int missed = 0;
    for (const StartTimes &t : measured) {
        if (t.record < 0 || t.record > goalMs)
            ++missed;
        records.push_back(t.record < 0 ? startLimitMs : t.record);
    }
    std::sort(records.begin(), records.end());
    std::printf("  first new record: median %lld ms, slowest %lld ms, %d of %zu starts over %lld ms\n",
                static_cast<long long>(records.at(records.size() / 2)), static_cast<long long>(records.back()),
                missed, measured.size(), static_cast<long long>(goalMs));
    // What the client does after its login, apart from how long the program took to reach it.
    std::vector<qint64> afterLogin;
    for (const StartTimes &t : measured) {
        if (t.record >= 0 && t.answered >= 0)
            afterLogin.push_back(t.record - t.answered);
    }
    std::sort(afterLogin.begin(), afterLogin.end());
    if (!afterLogin.empty())
        std::printf("  from the login's answer to the first new record: median %lld ms, slowest %lld ms\n",
                    static_cast<long long>(afterLogin.at(afterLogin.size() / 2)),
                    static_cast<long long>(afterLogin.back()));
    std::printf("  %s\n", fillFailed ? "the first start fetched nothing: the figures mean little"
                          : missed == 0 ? "the goal is met"
                                        : "the goal is missed");
    return 0;
}
