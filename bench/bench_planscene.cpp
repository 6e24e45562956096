// The operator client's plan scene with 5,000 items over 10 consoles (zones, relays, readers, parts and
// devices in the proportions of a large site): loading every console's item file, a full state refresh
// (number 0 of every kind for every console), one blink tick with 500 blinking units, and an offscreen
// render of the whole scene. Goals: load under 300 ms, refresh under 50 ms, tick under 10 ms. Beside
// each, its ceiling: as many bare QGraphicsRectItems created and added, and a walk of the unit maps
// that sets nothing.
//
//   bench_planscene [items, default 5000] [consoles, default 10]

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmScene.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString uid = QStringLiteral("S0000000E001");
constexpr quint8 server = 1;
constexpr qint64 loadGoalMs = 300;
constexpr qint64 refreshGoalMs = 50;
constexpr double tickGoalMs = 10;
constexpr int blinkingUnits = 500;
constexpr quint8 alarmCode = 3;

quint16 keyOf(int console)
{
    return quint16(server << 8 | (console + 1));
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void line(const char *what, double ms, const char *goalText, double ceilingMs)
{
    std::printf("%-34s %9.2f ms   %-12s ceiling %8.2f ms (%.1fx)\n", what, ms, goalText, ceilingMs,
                ceilingMs > 0 ? ms / ceilingMs : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int items = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    const int consoles = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    if (items <= 0 || consoles <= 0 || consoles > 200) {
        std::fprintf(stderr, "usage: bench_planscene [items] [consoles]\n");
        return 2;
    }
    QTemporaryDir dir;
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    ClientCache::ensureCacheDirs();
    initStateColors();
    NameTables &tables = VadazStatic::nameTables;
    tables.stateColourCodes = {{0, 0x9B}, {24, 0xA4}, {109, 0xB6}, {alarmCode, 0xB1}, {152, 0x9A}};
    tables.eventPriorities = {{0, 250}, {24, 60}, {109, 50}, {alarmCode, 10}, {152, 80}};
    tables.eventAttributes = {{alarmCode, 1}};

    AppPaths::ensurePath(planDir(uid));
    VadazCPKU registry;
    const int perConsole = items / consoles;
    for (int c = 0; c < consoles; ++c) {
        const QList<PlanFixtures::Item> list = PlanFixtures::siteItems(c, perConsole);
        if (!PlanFixtures::writeItems(planItemsFile(uid, server, quint8(c + 1)), list)) {
            std::fprintf(stderr, "cannot write the item files\n");
            return 1;
        }
        VadazPKU *console = registry.getPKU(keyOf(c));
        QMap<quint8, quint8> types;
        QMap<quint16, quint8> zones;
        for (int d = 1; d <= 120; ++d) {
            types.insert(quint8(d), 2);
            console->devRl.insert(quint8(d), {13, 14, 15});
            for (int z = 1; z <= 12; ++z)
                zones.insert(quint16(d << 8 | z), d % 7 == 0 ? alarmCode : 24);
        }
        console->setDeviceList(260, types, {});
        console->setZoneStates(zones);
    }

    // Loading every console's file into the scene.
    bmScene scene;
    scene.init(uid, &registry);
    QElapsedTimer timer;
    timer.start();
    for (int c = 0; c < consoles; ++c)
        scene.loadPKU(keyOf(c));
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;
    int created = 0;
    for (const PKUItem *holder : scene.pkuItems())
        for (const auto &units : holder->units)
            for (const auto &list : units)
                created += int(list.size());
    {
        QGraphicsScene bare;
        timer.restart();
        for (int i = 0; i < created; ++i) {
            auto *rect = new QGraphicsRectItem(-11, -11, 22, 22);
            rect->setPos(i % 4000, i % 3000);
            bare.addItem(rect);
        }
        const double bareMs = double(timer.nsecsElapsed()) / 1e6;
        std::printf("plan of %d items on %d consoles\n", created, consoles);
        line("load (every item file)", loadMs, "goal 300 ms", bareMs);
    }

    // A full refresh: number 0 of every kind for every console.
    QList<double> refreshes;
    for (int round = 0; round < 5; ++round) {
        timer.restart();
        for (int c = 0; c < consoles; ++c) {
            const quint16 key = keyOf(c);
            scene.slotUpdateSh(key, 0);
            scene.slotUpdateRd(key, 0);
            scene.slotUpdateRl(key, 0);
            scene.slotUpdatePart(key, 0);
            scene.slotUpdateDev(key, 0);
        }
        refreshes << double(timer.nsecsElapsed()) / 1e6;
    }
    // The ceiling: the same walk over the unit maps, setting nothing.
    QList<double> walks;
    quint64 visited = 0;
    for (int round = 0; round < 5; ++round) {
        timer.restart();
        for (int c = 0; c < consoles; ++c) {
            const VadazStateMaps live = registry.console(keyOf(c))->snapshot();
            const PKUItem *holder = scene.pkuItems().value(keyOf(c));
            for (const auto &units : holder->units)
                for (auto it = units.cbegin(); it != units.cend(); ++it)
                    visited += it.value().size() + live.shState.value(it.key(), 0);
        }
        walks << double(timer.nsecsElapsed()) / 1e6;
    }
    line("full state refresh (median of 5)", median(refreshes), "goal 50 ms", median(walks));

    // One blink tick with 500 blinking units (the refresh made the alarm zones blink; more are added).
    int blinking = 0;
    for (int c = 0; c < consoles && blinking < blinkingUnits; ++c) {
        const PKUItem *holder = scene.pkuItems().value(keyOf(c));
        for (auto it = holder->units[0].cbegin(); it != holder->units[0].cend() && blinking < blinkingUnits; ++it) {
            scene.setUnitState(keyOf(c), it.key(), 0, 0xB1, true);
            ++blinking;
        }
    }
    QList<double> ticks;
    for (int round = 0; round < 9; ++round) {
        timer.restart();
        scene.blinkTick();
        ticks << double(timer.nsecsElapsed()) / 1e6;
    }
    QList<double> tickWalks;
    for (int round = 0; round < 9; ++round) {
        timer.restart();
        for (int c = 0; c < consoles; ++c) {
            const PKUItem *holder = scene.pkuItems().value(keyOf(c));
            for (auto it = holder->units[0].cbegin(); it != holder->units[0].cend(); ++it)
                visited += it.value().size();
        }
        tickWalks << double(timer.nsecsElapsed()) / 1e6;
    }
    std::printf("blinking units: at least %d\n", blinking);
    line("blink tick (median of 9)", median(ticks), "goal 10 ms", median(tickWalks));

    // An offscreen render of the whole scene, at a quarter of its size.
    const QRectF area = scene.itemsBoundingRect();
    QImage image((area.size() / 4).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    timer.restart();
    {
        QPainter painter(&image);
        scene.render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())), area);
    }
    const double renderMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%-34s %9.2f ms   (%dx%d)\n", "render of the whole scene", renderMs, image.width(), image.height());
    std::printf("(walked %llu entries)\n", static_cast<unsigned long long>(visited));
    const bool met = loadMs < loadGoalMs && median(refreshes) < refreshGoalMs && median(ticks) < tickGoalMs;
    std::printf("goals %s\n", met ? "met" : "NOT met");
    return 0;
}
