// The configurator's access trees over the largest configuration: 64 consoles of 127 devices, each
// with 16 zones (one partition per device), 4 relays and 2 readers (a reader type). Timed: building
// each tree (its reset with a first walk of every node, as a view's expandAll asks), one allow-all on a
// console root of the relay-group tree, and one mark update of a level with rights on everything in
// each rights tree. Goal: each under 100 ms, one click. Ceiling printed beside them: inserting the same
// codes into a QSet.
//
//   bench_accesstrees [consoles, default 64]

#include "BmAccessArm.h"
#include "BmAccessOperator.h"
#include "BmAccessOperatorRl.h"
#include "VadazPKU.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using TorvSetup::VadazPKU;

namespace {

constexpr qint64 goalMs = 100;
constexpr int devicesPerConsole = 127;
constexpr int zonesPerDevice = 16;
constexpr int relaysPerDevice = 4;
constexpr int readersPerDevice = 2;
constexpr quint8 readerType = 16;
constexpr int level = 7;

std::unique_ptr<VadazPKU> largestConsole(quint8 number)
{
    auto console = std::make_unique<VadazPKU>();
    console->pku = number;
    console->versionPKU = 210;
    console->namePKU = QStringLiteral("Пульт %1").arg(number);
    for (int a = 1; a <= devicesPerConsole; ++a) {
        const auto address = quint8(a);
        console->devType.insert(address, readerType);
        console->partName.insert(quint16(a), QStringLiteral("Раздел %1").arg(a));
        QList<quint8> zones, relays, readers;
        for (int z = 1; z <= zonesPerDevice; ++z) {
            zones.append(quint8(z));
            console->shPart.insert(quint16(address << 8 | z), quint16(a));
        }
        for (int r = 1; r <= relaysPerDevice; ++r)
            relays.append(quint8(r));
        for (int d = 1; d <= readersPerDevice; ++d)
            readers.append(quint8(d));
        console->devSh.insert(address, zones);
        console->devRl.insert(address, relays);
        console->devRd.insert(address, readers);
    }
    console->rebuildIndexes();
    return console;
}

// Every index of the tree, as a fully expanded view visits it.
int walk(const QAbstractItemModel &model, const QModelIndex &parent = QModelIndex())
{
    int nodes = 0;
    const int rows = model.rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        nodes += 1 + walk(model, child);
    }
    return nodes;
}

qint64 timed(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.elapsed();
}

void report(const char *what, qint64 ms, qint64 ceilingMs)
{
    std::printf("%-46s %6lld ms  (ceiling %4lld ms, goal < %lld ms) %s\n", what, static_cast<long long>(ms),
                static_cast<long long>(ceilingMs), static_cast<long long>(goalMs), ms < goalMs ? "ok" : "SLOW");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int consoles = argc > 1 ? qBound(1, QString::fromLocal8Bit(argv[1]).toInt(), 255) : 64;

    std::vector<std::unique_ptr<VadazPKU>> owned;
    BmAccessArm::ConsoleMap map;
    for (int c = 1; c <= consoles; ++c) {
        owned.push_back(largestConsole(quint8(c)));
        map.insert(quint8(c), owned.back().get());
    }
    const int elements = consoles * devicesPerConsole * (zonesPerDevice + relaysPerDevice + readersPerDevice);
    std::printf("%d consoles, %d devices, %d zones, relays and readers\n", consoles,
                consoles * devicesPerConsole, elements);

    // The ceiling: every element code of the configuration inserted into a set.
    QSet<quint32> codes;
    const qint64 ceilingMs = timed([&] {
        for (int c = 1; c <= consoles; ++c)
            for (int a = 1; a <= devicesPerConsole; ++a)
                for (int e = 0; e < zonesPerDevice + relaysPerDevice + readersPerDevice; ++e)
                    codes.insert(quint32(c) << 16 | quint32(a) << 8 | quint32(e));
    });

    BmAccessArm arm;
    BmAccessOperator zones;
    BmAccessOperatorRl relays;
    int nodes = 0;
    report("relay-group tree: build and walk", timed([&] {
               arm.update(map);
               nodes = walk(arm);
           }),
           ceilingMs);
    std::printf("  (%d nodes)\n", nodes);
    report("zone rights tree: build and walk", timed([&] {
               zones.update(map);
               nodes = walk(zones);
           }),
           ceilingMs);
    report("relay rights tree: build and walk", timed([&] {
               relays.update(map);
               nodes = walk(relays);
           }),
           ceilingMs);

    report("relay-group tree: deny all on console 1", timed([&] { arm.setAllowedAll({arm.index(0, 0)}, false); }),
           ceilingMs);
    std::printf("  (%lld codes denied)\n", static_cast<long long>(arm.denied().size()));
    report("relay-group tree: allow all on console 1", timed([&] { arm.setAllowedAll({arm.index(0, 0)}, true); }),
           ceilingMs);

    // Rights everywhere for the level, then one mark update per tree.
    for (int c = 1; c <= consoles; ++c) {
        const auto outer = quint16(level << 8 | c);
        for (int a = 1; a <= devicesPerConsole; ++a) {
            for (int z = 1; z <= zonesPerDevice; ++z)
                zones.zoneRights[outer].insert(quint16(a << 8 | z), 3);
            for (int r = 1; r <= relaysPerDevice; ++r)
                relays.relayRights[outer].insert(quint16(a << 8 | r), 1);
            for (int d = 1; d <= readersPerDevice; ++d)
                relays.readerRights[outer].insert(quint16(a << 8 | d), 1);
        }
    }
    report("zone rights tree: marks of a level", timed([&] { zones.setCurrentLevel(level); }), ceilingMs);
    report("relay rights tree: marks of a level", timed([&] { relays.setCurrentLevel(level); }), ceilingMs);
    return 0;
}
