// The operator client's restart ("Перезапустить") with its main window offscreen: two servers (not
// answering, so only the start itself is measured), 255 cached consoles of 32 devices with 20 named
// zones each, and 50 cached plans with the item files of five consoles each. Printed: milliseconds
// from the button to the next turn of the event loop and the resident memory, beside the ceiling,
// loading the same 255 console records into a registry alone. Goal: a restart under 2 s.
//
//   bench_clientrestart [restarts, default 5]

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "GMaps.h"
#include "MainWindow.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ProcessStats.h"
#include "ServerList.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 goalMs = 2000;
constexpr int consoleCount = 255;
constexpr int devices = 32;
constexpr int zonesPerDevice = 20;
constexpr int planCount = 50;
constexpr int consolesPerPlan = 5;
constexpr int itemsPerConsole = 60;

// 128 consoles of server 1 and 127 of server 2.
quint16 keyOf(int i)
{
    // The high byte is the server and the low byte the console, counted from 1: index 0 gives
    // 0x0101, 127 gives 0x0180, 128 gives 0x0201 and 254 gives 0x027E.
    return i < 128 ? quint16(0x0100 | (i + 1)) : quint16(0x0200 | (i - 127));
}

bool writeCache()
{
    if (!ClientCache::ensureCacheDirs())
        return false;
    for (int i = 0; i < consoleCount; ++i) {
        const quint16 key = keyOf(i);
        // quint8 keeps only the console byte, so 0x0101 and 0x0201 both make console 1; the full
        // key in the path keeps their records apart.
        if (!saveVadazData(DataFixtures::namedZonesConsole(quint8(key), devices, zonesPerDevice),
                           ClientCache::recordPath(key), 0))
            return false;
    }
    for (int p = 0; p < planCount; ++p) {
        // An S and eleven hexadecimal digits padded with zeros: plan 9 becomes S0000000000A and
        // plan 49 S00000000032.
        const QString uid = QStringLiteral("S%1").arg(p + 1, 11, 16, QLatin1Char('0')).toUpper();
        if (!PlanFixtures::writePlan(uid, QStringLiteral("План %1").arg(p + 1), QSize(800, 600)))
            return false;
        for (int c = 0; c < consolesPerPlan; ++c) {
            // Each plan takes the next five consoles: plan 0 has 0 to 4, plan 49 has 245 to 249.
            // The remainder matters only if the constants grow until the product exceeds 255.
            const quint16 key = keyOf((p * consolesPerPlan + c) % consoleCount);
            if (!PlanFixtures::writeItems(planItemsFile(uid, quint8(key >> 8), quint8(key)),
                                          PlanFixtures::siteItems(c, itemsPerConsole)))
                return false;
        }
    }
    ServerList servers;
    // The indexes 1 and 2 are the server bytes that keyOf puts into the keys.
    for (quint8 index : {quint8(1), quint8(2)}) {
        servers.add();
        servers.ports().insert(index, freeTcpPort());
    }
    return servers.save(ServerList::defaultPath());
}

// The clock was started before the click, and the zero timer ends the loop on its next turn. The
// result therefore holds the click itself and the events handled up to that turn.
double nextTurnMs(const QElapsedTimer &clock)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // toInt gives 0 for text that is not a number, so such an argument ends in the usage message
    // as well.
    const int restarts = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    if (restarts < 1) {
        std::fprintf(stderr, "usage: bench_clientrestart [restarts, 1 and more]\n");
        return 2;
    }
    TestProgramFolder folder;
    bindata::registerFileVersions();
    if (!folder.copyShippedData()) {
        std::fprintf(stderr, "could not prepare the client folder\n");
        return 1;
    }
    AppPaths::setDataDir(folder.path());
    ClientCache::useCacheFolders();
    if (!writeCache()) {
        std::fprintf(stderr, "could not write the cache\n");
        return 1;
    }

    // The ceiling: the records alone, into a registry over its merged indexes.
    double ceilingMs = 0;
    {
        // The block destroys the registry and its indexes before the window is created, so they do
        // not live beside the window's own when memory is read.
        VadazCEvents events;
        VadazCAlarms alarms;
        VadazCPKU registry(&events, &alarms);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < consoleCount; ++i)
            registry.loadPKU(keyOf(i));
        ceilingMs = double(clock.nsecsElapsed()) / 1e6;
        if (registry.consoles().size() != consoleCount) {
            std::fprintf(stderr, "the registry holds %d consoles\n", int(registry.consoles().size()));
            return 1;
        }
    }

    MainWindow window;
    auto *restart = window.findChild<QPushButton *>(QStringLiteral("btnRestartServer"));
    // Checks the starting state, so that the restarts are timed with the full cache loaded. The
    // button is tested first, as findChild returns null when it finds no match.
    if (!restart || window.consoleRegistry()->consoles().size() != consoleCount ||
        window.planTabs()->scenes().size() != planCount) {
        std::fprintf(stderr, "the window did not load the cache\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < restarts; ++i) {
        QElapsedTimer clock;
        clock.start();
        // Slots connected directly run inside click; nextTurnMs then waits for the loop turn that
        // follows.
        restart->click();
        times.push_back(nextTurnMs(clock));
    }
    // Tested once, after the last restart, so the check adds nothing to the times.
    if (window.consoleRegistry()->consoles().size() != consoleCount ||
        window.planTabs()->scenes().size() != planCount || window.serverLinks().size() != 2) {
        std::fprintf(stderr, "a restart lost consoles or plans\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    // restarts is at least 1, so there is always an element here. An even count takes the upper of
    // the two middle values: with 4 restarts, the third fastest.
    const double median = times.at(times.size() / 2);
    std::printf("client restart: 2 servers, %d cached consoles (%d devices x %d zones), %d plans\n",
                consoleCount, devices, zonesPerDevice, planCount);
    std::printf("  %-34s %9.2f ms   goal %lld ms   ceiling %8.2f ms (the records loaded alone)\n",
                "restart to the next loop turn", median, goalMs, ceilingMs);
    std::printf("  %-34s %9.2f ms / %.2f ms (fastest / slowest of %d)\n", "", times.front(), times.back(),
                restarts);
    // Read while the window is still alive, after all restarts, so memory kept from one restart to
    // the next is included.
    std::printf("  %-34s %9lld KiB\n", "resident memory", ProcessStats::residentKiB());
    std::printf("  %s\n", median < goalMs ? "the goal is met" : "the goal is missed");
    return 0;
}
