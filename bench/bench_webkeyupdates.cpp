// A web client's answers beside TLS clients that flood the server with key updates, against the built
// ServerTorv polling a simulated console over wss://. In each round five identified clients send key
// updates as fast as they can, of one kind: asking for the server's each time, with a ping after each and
// reading all that comes back; or asking for nothing and reading nothing (and, in a last round, five of
// each kind at once). Each flooder connects, names its workstation and floods again as soon as the
// server drops it, or a second later, while an identified client asks a light request every 100 ms.
// Prints, per round, the light client's latencies (median, p99, slowest) and how many times the flooders
// were dropped, beside the goal: p99 within 100 ms. Exits 1 when a round misses the goal.

#include "BinData.h"
#include "ClientRig.h"
#include "WebFloodClient.h"
#include "WebTestClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int flooders = 5;
constexpr int measureMs = 15000;
constexpr int lightEveryMs = 100;
constexpr qint64 goalP99Ms = 100;

using Flood = WebFloodClient::Flood;

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Round
{
    const char *name;
    QList<Flood> kinds; // five flooders of each
    int comeBackMs;     // after a drop
};

struct Outcome
{
    std::vector<qint64> latencies; // sorted
    int failures = 0;
    int dropped = 0;
    qint64 keyUpdates = 0;

    qint64 median() const { return latencies.at(latencies.size() / 2); }
    qint64 p99() const { return latencies.at(latencies.size() * 99 / 100); }
    bool met() const { return !latencies.empty() && failures == 0 && p99() <= goalP99Ms; }
};

// The light client's answers while the round's flooders are at work.
Outcome runRound(const Round &round, ClientRig &rig, WebTestClient &light)
{
    Outcome outcome;
    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::atomic<qint64> sent{0};
    const quint16 port = rig.webPort();
    const QString armId = rig.webArmIdRequest();
    std::vector<std::unique_ptr<WebFloodClient>> clients;
    std::vector<std::thread> threads;
    for (const Flood kind : round.kinds) {
        for (int i = 0; i < flooders; ++i) {
            clients.push_back(std::make_unique<WebFloodClient>());
            threads.emplace_back([&, kind, c = clients.back().get()]() {
                while (!stop) {
                    if (!c->open(port, true) || c->request(armId) != QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"))
                        continue;
                    if (c->floodUntilClosed(kind, measureMs, &sent) && !stop)
                        ++dropped;
                    for (int ms = 0; ms < round.comeBackMs && !stop; ms += 50)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
        }
    }

    QElapsedTimer measuring;
    measuring.start();
    while (measuring.elapsed() < measureMs) {
        const qint64 ms = light.answerMs(
            QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":%1}").arg(ClientRig::console),
            QStringLiteral("getPKUVersion"));
        if (ms < 0)
            ++outcome.failures;
        else
            outcome.latencies.push_back(ms);
        pause(lightEveryMs);
    }
    stop = true;
    for (const auto &client : clients)
        client->shutdown();
    for (std::thread &t : threads)
        t.join();
    std::sort(outcome.latencies.begin(), outcome.latencies.end());
    outcome.dropped = dropped;
    outcome.keyUpdates = sent;
    return outcome;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bindata::registerFileVersions();
    ClientRig rig;
    bool ready = rig.prepare();
    const QString certificates = rig.serverDir() + QStringLiteral("/Certificates");
    ready = ready && QDir().mkpath(certificates) && makeTestCertificate(certificates);
    if (ready) {
        QSettings ini(rig.serverDir() + QStringLiteral("/Base/config.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Options/webTls"), true);
        ini.sync();
        ready = ini.status() == QSettings::NoError && rig.startServer() && rig.waitForConsoleLink();
    }
    if (!ready) {
        std::printf("the server did not start\n");
        return 1;
    }
    const QSslConfiguration trust = trustingConfiguration(certificates);
    WebTestClient light;
    const QDeadlineTimer opening(10000);
    while (!light.open(rig.webPort(), &trust, 1000) && !opening.hasExpired())
        pause(100);
    if (light.request(rig.webArmIdRequest()) != QStringLiteral("{\"funct\":\"armId\",\"ret\":true}")) {
        std::printf("the light client was not identified\n");
        return 1;
    }

    const Round rounds[] = {
        {"asking for the server's, a ping after each, reading", {Flood::KeyUpdatesWithPings}, 0},
        {"asking for the server's, a ping after each, reading", {Flood::KeyUpdatesWithPings}, 1000},
        {"asking nothing, reading nothing", {Flood::KeyUpdatesAskingNothing}, 0},
        {"asking nothing, reading nothing", {Flood::KeyUpdatesAskingNothing}, 1000},
        {"both kinds at once", {Flood::KeyUpdatesWithPings, Flood::KeyUpdatesAskingNothing}, 0},
    };
    bool allMet = true;
    std::printf("light client: getPKUVersion every %d ms for %d s per round; goal p99 <= %lld ms\n", lightEveryMs,
                measureMs / 1000, static_cast<long long>(goalP99Ms));
    for (const Round &round : rounds) {
        const Outcome outcome = runRound(round, rig, light);
        const bool met = outcome.met();
        allMet = allMet && met;
        const int clients = int(round.kinds.size()) * flooders;
        if (outcome.latencies.empty()) {
            std::printf("%d flooders, %s, back after %d ms: the light client got no answer\n", clients, round.name,
                        round.comeBackMs);
            continue;
        }
        std::printf("%d flooders, %s, back after %d ms: dropped %d times (%lld key updates sent); light client "
                    "%zu answers, %d missing; median %lld ms, p99 %lld ms, slowest %lld ms (%s)\n",
                    clients, round.name, round.comeBackMs, outcome.dropped,
                    static_cast<long long>(outcome.keyUpdates), outcome.latencies.size(), outcome.failures,
                    static_cast<long long>(outcome.median()), static_cast<long long>(outcome.p99()),
                    static_cast<long long>(outcome.latencies.back()), met ? "met" : "NOT met");
        std::fflush(stdout);
    }
    return allMet ? 0 : 1;
}
