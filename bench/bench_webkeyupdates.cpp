// A web client's answers beside TLS clients that ask for key updates, against the built ServerTorv
// polling a simulated console over wss://: five identified clients ask for key updates as fast as they can
// and never read, each connecting, naming its workstation and flooding again a second after the server
// drops it, while an identified client asks a light request every 100 ms. Prints the light client's latencies
// (median, p99, slowest) and how many times the flooders were dropped, beside the goal: p99 within
// 100 ms. Exits 1 when the goal is not met.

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
#include <thread>
#include <vector>

namespace {

constexpr int flooders = 5;
constexpr int measureMs = 20000;
constexpr int lightEveryMs = 100;
constexpr qint64 goalP99Ms = 100;
constexpr int comeBackMs = 1000;

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

    std::atomic<bool> stop{false};
    std::atomic<int> dropped{0};
    std::atomic<qint64> asked{0};
    const quint16 port = rig.webPort();
    const QString armId = rig.webArmIdRequest();
    std::vector<WebFloodClient> clients(flooders);
    std::vector<std::thread> threads;
    for (WebFloodClient &client : clients) {
        threads.emplace_back([&, c = &client]() {
            while (!stop) {
                if (!c->open(port, true) || c->request(armId) != QStringLiteral("{\"funct\":\"armId\",\"ret\":true}"))
                    continue;
                if (c->keyUpdatesUntilClosed(measureMs, &asked) && !stop)
                    ++dropped;
                // Back a second later: what is measured is the key updates' cost, not a handshake flood's.
                for (int ms = 0; ms < comeBackMs && !stop; ms += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }

    std::vector<qint64> latencies;
    int failures = 0;
    QElapsedTimer measuring;
    measuring.start();
    while (measuring.elapsed() < measureMs) {
        const qint64 ms = light.answerMs(
            QStringLiteral("{\"funct\":\"getPKUVersion\",\"pku\":%1}").arg(ClientRig::console),
            QStringLiteral("getPKUVersion"));
        if (ms < 0)
            ++failures;
        else
            latencies.push_back(ms);
        pause(lightEveryMs);
    }
    stop = true;
    for (WebFloodClient &client : clients)
        client.shutdown();
    for (std::thread &t : threads)
        t.join();

    if (latencies.empty()) {
        std::printf("the light client got no answer\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const qint64 p99 = latencies.at(latencies.size() * 99 / 100);
    const bool met = failures == 0 && p99 <= goalP99Ms;
    std::printf("%d TLS clients asking for key updates, dropped %d times in %d s, each back after %d ms (%lld key "
                "updates asked)\n",
                flooders, int(dropped), measureMs / 1000, comeBackMs, static_cast<long long>(asked.load()));
    std::printf("light client every %d ms: %zu answers, %d missing; median %lld ms, p99 %lld ms, slowest %lld "
                "ms (goal p99 <= %lld ms: %s)\n",
                lightEveryMs, latencies.size(), failures, static_cast<long long>(latencies.at(latencies.size() / 2)),
                static_cast<long long>(p99), static_cast<long long>(latencies.back()),
                static_cast<long long>(goalP99Ms), met ? "met" : "NOT met");
    std::fflush(stdout);
    return met ? 0 : 1;
}
