// Login storm: 255 operator clients connect at once and each logs in (identification by address,
// challenge, answer). Reports logins per second and the server's resident memory per logged-in client.
//
// The server runs in this process. The clients run in child processes (this program started with
// --clients), a few dozen each, so that the clients' own event loops do not hold the storm back and
// the memory measured is the server's alone. Every client binds to its own loopback address 127.0.0.N
// and is workstation N. The children connect when the server tells them to, all at once; the storm
// lasts from the first connect to the last login accepted.

#include "AccessFiles.h"
#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "ProcessStats.h"
#include "TcpFrame.h"
#include "TcpThread.h"
#include "VadazServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int clientCount = 255;
constexpr int processes = 5;
constexpr int rounds = 5;

QString password(int workstation)
{
    return QStringLiteral("storm-%1").arg(workstation);
}

// Runs the event loop for a while without spinning.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

// One client of the storm: connect, identify, answer, done.
struct StormClient
{
    QTcpSocket socket;
    TcpFrame frame;
    QByteArray secret;
    bool loggedIn = false;
};

// Child: prepares clients first..first+count-1, says "ready", connects them all on "go", prints
// "<logged in> <first connect ms> <last login ms>" (monotonic clock), then holds the connections until
// its standard input closes.
int runClients(quint16 port, int first, int count)
{
    std::vector<std::unique_ptr<StormClient>> clients;
    int loggedIn = 0;
    qint64 lastLogin = 0;
    for (int n = first; n < first + count; ++n) {
        auto client = std::make_unique<StormClient>();
        StormClient *c = client.get();
        c->secret = QCryptographicHash::hash(password(n).toUtf8(), QCryptographicHash::Sha1);
        c->socket.setProxy(QNetworkProxy::NoProxy);
        c->socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)), 0);
        QObject::connect(&c->socket, &QTcpSocket::connected, [c]() {
            ClientMessage identify(ClientMessage::Identify);
            identify << QString();
            c->socket.write(TcpFrame::encode(identify.bytes(), false));
        });
        QObject::connect(&c->socket, &QTcpSocket::readyRead, [c, &loggedIn, &lastLogin]() {
            QByteArray payload;
            for (;;) {
                const TcpFrame::Result result = c->frame.read(c->socket, payload);
                if (result == TcpFrame::Result::KeepAlive) {
                    c->socket.write(TcpFrame::keepAlive());
                    continue;
                }
                if (result != TcpFrame::Result::Message)
                    return;
                ClientMessage in(payload);
                if (in.command() == ClientMessage::Challenge) {
                    qint32 challenge = 0;
                    in >> challenge;
                    ClientMessage answer(ClientMessage::LoginAnswer);
                    answer << ClientMessage::answerDigest(challenge, c->secret);
                    c->socket.write(TcpFrame::encode(answer.bytes(), false));
                } else if (in.command() == ClientMessage::LoginAccepted && !c->loggedIn) {
                    c->loggedIn = true;
                    ++loggedIn;
                    lastLogin = monotonicMs();
                }
            }
        });
        clients.push_back(std::move(client));
    }

    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    std::printf("ready\n");
    std::fflush(stdout);
    input.readLine(); // "go"

    const qint64 start = monotonicMs();
    for (const auto &client : clients)
        client->socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    QElapsedTimer limit;
    limit.start();
    while (loggedIn < count && limit.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("%d %lld %lld\n", loggedIn, start, lastLogin);
    std::fflush(stdout);
    input.readAll(); // until the server side closes our standard input
    return loggedIn == count ? 0 : 1;
}

// One round: every child ready, then "go" to all, then their results.
bool storm(const QString &program, quint16 port, int &loggedIn, qint64 &elapsedMs,
           std::vector<std::unique_ptr<QProcess>> &children)
{
    const int perProcess = (clientCount + processes - 1) / processes;
    for (int first = 1; first <= clientCount; first += perProcess) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(program, {QStringLiteral("--clients"), QString::number(port), QString::number(first),
                               QString::number(qMin(perProcess, clientCount + 1 - first))});
        children.push_back(std::move(child));
    }
    const auto allHaveLine = [&children]() {
        for (const auto &child : children) {
            if (!child->canReadLine())
                return false;
        }
        return true;
    };
    QElapsedTimer wait;
    wait.start();
    while (!allHaveLine() && wait.elapsed() < 30000)
        pause(5);
    for (const auto &child : children) {
        child->readLine();
        child->write("go\n");
    }
    while (!allHaveLine() && wait.elapsed() < 90000)
        pause(5);

    loggedIn = 0;
    qint64 start = std::numeric_limits<qint64>::max();
    qint64 end = 0;
    for (const auto &child : children) {
        const QList<QByteArray> result = child->readLine().trimmed().split(' ');
        if (result.size() != 3)
            return false;
        loggedIn += result.at(0).toInt();
        start = qMin(start, result.at(1).toLongLong());
        end = qMax(end, result.at(2).toLongLong());
    }
    elapsedMs = end - start;
    return true;
}

int runServer(const QString &program)
{
    QTemporaryDir dir;
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    AccessFiles files;
    for (int n = 1; n <= clientCount; ++n)
        files.addWorkstation(quint8(n), 0, QStringLiteral("127.0.0.%1").arg(n), QString(), password(n));
    if (!files.write(dir.path())) {
        std::printf("cannot write the access files\n");
        return 1;
    }

    VadazServer server;
    server.setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    server.setStartDelay(0);
    server.start();
    while (server.tcpWorker()->serverPort() == 0)
        pause(5);
    const quint16 port = server.tcpWorker()->serverPort();

    for (int round = 1; round <= rounds; ++round) {
        const qint64 before = ProcessStats::residentKiB();
        std::vector<std::unique_ptr<QProcess>> children;
        int loggedIn = 0;
        qint64 elapsedMs = 0;
        if (!storm(program, port, loggedIn, elapsedMs, children)) {
            std::printf("round %d: the clients did not report\n", round);
            return 1;
        }
        pause(300); // the journal lines and registries settle
        const qint64 after = ProcessStats::residentKiB();
        std::printf("round %d: %3d of %d logged in in %5lld ms: %7.0f logins/s; server memory %+6lld KiB, "
                    "%5.1f KiB per client\n",
                    round, loggedIn, clientCount, elapsedMs,
                    elapsedMs > 0 ? loggedIn * 1000.0 / double(elapsedMs) : 0.0, after - before,
                    loggedIn > 0 ? double(after - before) / loggedIn : 0.0);
        for (const auto &child : children) {
            child->closeWriteChannel();
            child->waitForFinished(10000);
        }
        pause(500); // the disconnects arrive
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QStringLiteral("--clients"))
        return runClients(quint16(args.at(2).toUInt()), args.at(3).toInt(), args.at(4).toInt());
    return runServer(app.applicationFilePath());
}
