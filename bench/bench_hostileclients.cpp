// The server's memory under attack, against the built ServerTorv with a console of 2000 named zones:
//   1. 500 connections that never log in, each holding the largest frame a connection may send before
//      its login, all but its last byte;
//   2. 50 logged-in clients that ask for that console's description again and again and never read.
// Prints the server's resident memory (peak, sampled every 20 ms) beside the goal (under 256 MiB in
// both), how many of the clients that do not read were dropped, and how long a client that behaves
// took meanwhile to log in and list its consoles.

#include "BinData.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "FloodClient.h"
#include "ServerProcess.h"
#include "TcpFrame.h"
#include "TcpServer.h"
#include "TestClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int waitingConnections = 500;
constexpr int nonReaders = 50;
constexpr double goalMiB = 256.0;
constexpr int attackMs = 180000; // until every client that does not read was dropped, at most this

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

QByteArray descriptionRequest()
{
    ClientMessage request(ConsoleRequest::DescriptionPart);
    request << qint8(1) << quint8(ConsoleRequest::RecordPart);
    return TcpFrame::encode(request.bytes(), false);
}

// While work() runs, samples the server's memory and a well-behaved client's login and list.
struct Watch
{
    qint64 peakKiB = 0;
    qint64 slowestMs = 0;
    int failures = 0;
};

Watch watch(const ServerProcess &server, const std::function<bool()> &done, int timeoutMs)
{
    Watch w;
    QElapsedTimer running;
    running.start();
    QElapsedTimer lastClient;
    lastClient.start();
    while (!done() && running.elapsed() < timeoutMs) {
        w.peakKiB = qMax(w.peakKiB, server.residentKiB());
        if (lastClient.elapsed() >= 250) {
            const qint64 ms = server.listConsolesMs();
            if (ms < 0)
                ++w.failures;
            w.slowestMs = qMax(w.slowestMs, ms);
            lastClient.restart();
        }
        pause(20);
    }
    w.peakKiB = qMax(w.peakKiB, server.residentKiB());
    return w;
}

void printResult(const char *what, qint64 idleKiB, const Watch &w, const QString &extra)
{
    const bool met = mib(w.peakKiB) < goalMiB;
    std::printf("%-44s idle %7.1f MiB  peak %7.1f MiB  (goal < %.0f MiB: %s)\n", what, mib(idleKiB),
                mib(w.peakKiB), goalMiB, met ? "met" : "NOT met");
    std::printf("%-44s %s; a client that behaves: slowest login and list %lld ms, %d failed\n", "",
                qPrintable(extra), static_cast<long long>(w.slowestMs), w.failures);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    std::printf("Server memory under attack (send limit per connection %lld KiB, frames before login at most "
                "%u bytes)\n",
                static_cast<long long>(TcpServer::defaultSendLimit / 1024), TcpFrame::maxLoginFrameSize);

    // 1. Connections that never log in, each holding all but the last byte of a login-sized frame.
    {
        ServerProcess server;
        if (!server.prepare({DataFixtures::namedZonesConsole(1, 16, 125)}) || !server.start()) {
            std::printf("the server did not start\n");
            return 1;
        }
        const qint64 idleKiB = server.residentKiB();
        QByteArray partial(TcpFrame::headerSize, '\0');
        partial[0] = char(TcpFrame::markerPlain);
        qToLittleEndian<quint32>(TcpFrame::maxLoginFrameSize, partial.data() + 1);
        partial += QByteArray(int(TcpFrame::maxLoginFrameSize) - 1, 'w');
        std::vector<std::unique_ptr<FloodClient>> clients;
        int holding = 0;
        for (int i = 0; i < waitingConnections; ++i) {
            auto client = std::make_unique<FloodClient>();
            if (client->connectTo(server.serverPort, 0) && client->send(partial))
                ++holding;
            clients.push_back(std::move(client));
        }
        QElapsedTimer settle;
        settle.start();
        const Watch w = watch(
            server, [&]() { return settle.elapsed() >= 3000; }, 3000);
        printResult("500 connections that never log in:", idleKiB, w,
                    QStringLiteral("%1 connections holding %2 bytes each").arg(holding).arg(partial.size()));
        clients.clear();
        server.stop(10000);
    }

    // 2. Logged-in clients that ask for large answers and never read.
    {
        ServerProcess server;
        if (!server.prepare({DataFixtures::namedZonesConsole(1, 16, 125)}) || !server.start()) {
            std::printf("the server did not start\n");
            return 1;
        }
        const qint64 idleKiB = server.residentKiB();
        {
            // What one such answer costs a client that reads it.
            TestClient client;
            QElapsedTimer took;
            if (client.connectTo(server.serverPort) && client.login(QString(), ServerProcess::secret())) {
                took.start();
                client.socket().write(descriptionRequest());
                const QByteArray reply = client.waitFor(ConsoleRequest::DescriptionReply);
                std::printf("one description of the console: %lld bytes, %lld ms to ask and receive\n",
                            static_cast<long long>(reply.size()), static_cast<long long>(took.elapsed()));
            }
        }
        std::vector<std::unique_ptr<FloodClient>> clients;
        for (int i = 0; i < nonReaders; ++i) {
            auto client = std::make_unique<FloodClient>();
            if (client->connectTo(server.serverPort) && client->login(QString(), ServerProcess::secret()))
                clients.push_back(std::move(client));
        }
        const int loggedIn = int(clients.size());
        std::atomic<int> dropped{0};
        std::atomic<int> running{loggedIn};
        std::vector<std::thread> threads;
        const QByteArray request = descriptionRequest();
        for (auto &client : clients) {
            threads.emplace_back([&, c = client.get()]() {
                if (c->floodUntilClosed(request, attackMs))
                    ++dropped;
                --running;
            });
        }
        const Watch w = watch(
            server, [&]() { return running == 0; }, attackMs + 5000);
        for (std::thread &t : threads)
            t.join();
        printResult("50 logged-in clients that never read:", idleKiB, w,
                    QStringLiteral("%1 logged in, %2 dropped by the server").arg(loggedIn).arg(int(dropped)));
        QElapsedTimer stopping;
        stopping.start();
        const bool stopped = server.stop(10000);
        std::printf("%-44s SIGTERM %s after %lld ms\n", "",
                    stopped ? "ended the server" : "did NOT end the server",
                    static_cast<long long>(stopping.elapsed()));
    }
    return 0;
}
