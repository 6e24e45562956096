// The operator client's merged event index over fixture journals of 1,000,000 events on 50 consoles:
// the time and peak memory of a full rebuild, and the merge of blocks of 1000 new records from 10
// consoles. The goal for the rebuild is under 2 s; its ceiling is the bare read of the same storing-time
// columns, one read per file.
//
//   bench_mergedindex [events, default 1000000] [consoles, default 50]

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "JournalFixtures.h"
#include "ProcessStats.h"
#include "VadazCEvents.h"
#include "VadazData.h"
#include "VadazLocalEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 goalMs = 2000;
constexpr int blockRecords = 1000;
constexpr int blockConsoles = 10;
constexpr int mergeRounds = 20;

quint16 keyOf(int console)
{
    return quint16(0x0100 + console);
}

// Storing times of one console: increasing by 1 to 16 seconds' worth of packed time, from a start that
// differs per console, so the consoles interleave as they do on a real server.
std::vector<quint32> storingTimes(int console, int count, quint32 start)
{
    QRandomGenerator random(quint32(console) + 1);
    std::vector<quint32> times(static_cast<size_t>(count));
    quint32 t = start + quint32(console) * 3;
    for (int i = 0; i < count; ++i) {
        t += 1 + random.bounded(16);
        times[size_t(i)] = t;
    }
    return times;
}

EventRecord recordAt(quint32 cdate, int i)
{
    EventRecord r;
    r.cdate = cdate;
    r.data = JournalFixtures::sampleEvent(i);
    return r;
}

// One plain read of every console's storing-time column.
qint64 bareReadNs(int consoles, qint64 *bytes)
{
    QElapsedTimer timer;
    timer.start();
    *bytes = 0;
    for (int c = 0; c < consoles; ++c) {
        QFile file(VadazEvent::folderPath(keyOf(c)) + QStringLiteral("eCDate.bin"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        *bytes += file.readAll().size();
    }
    return timer.nsecsElapsed();
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int consoles = argc > 2 ? QByteArray(argv[2]).toInt() : 50;
    if (events <= 0 || consoles <= 0 || consoles > 255) {
        std::fprintf(stderr, "usage: bench_mergedindex [events] [consoles 1-255]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    ClientCache::ensureCacheDirs();

    // The fixture journals: events / consoles records each, written column by column.
    const int perConsole = events / consoles;
    for (int c = 0; c < consoles; ++c) {
        const QString folder = VadazEvent::folderPath(keyOf(c));
        QDir().mkpath(folder);
        const std::vector<quint32> times = storingTimes(c, perConsole, 0x50000000u);
        if (!JournalFixtures::writeColumns(folder + QLatin1Char('e'), perConsole,
                                           [&](int i) { return recordAt(times[size_t(i)], i); }) ||
            !JournalFixtures::writeEventCounter(folder + QLatin1Char('e'), perConsole, perConsole)) {
            std::fprintf(stderr, "could not write the journals\n");
            return 1;
        }
    }
    VadazData config;
    std::vector<std::unique_ptr<VadazLocalEvents>> journals;
    for (int c = 0; c < consoles; ++c) {
        journals.push_back(std::make_unique<VadazLocalEvents>());
        journals.back()->open(&config, false, keyOf(c));
    }
    qint64 columnBytes = 0;
    bareReadNs(consoles, &columnBytes); // the page cache holds the columns for both measurements
    const qint64 ceilingNs = bareReadNs(consoles, &columnBytes);

    VadazCEvents index;
    for (int c = 0; c < consoles; ++c)
        index.registerJournal(keyOf(c), journals[size_t(c)].get());
    const qint64 residentBefore = ProcessStats::residentKiB();
    const bool peakReset = ProcessStats::resetPeak();
    QElapsedTimer timer;
    timer.start();
    index.reorder();
    const qint64 rebuildNs = timer.nsecsElapsed();
    const qint64 peak = ProcessStats::peakResidentKiB();
    if (index.count() != perConsole * consoles) {
        std::fprintf(stderr, "the index holds %d rows, not %d\n", index.count(), perConsole * consoles);
        return 1;
    }

    // Blocks of new records on 10 consoles, written unannounced, then merged at once.
    qint64 mergeNs = 0;
    quint32 start = 0x60000000u;
    for (int round = 0; round < mergeRounds; ++round) {
        for (int c = 0; c < blockConsoles && c < consoles; ++c) {
            VadazLocalEvents &journal = *journals[size_t(c)];
            const int first = journal.count();
            const std::vector<quint32> times = storingTimes(c, blockRecords, start);
            for (int i = 0; i < blockRecords; ++i)
                journal.writeRecord(first + i, recordAt(times[size_t(i)], first + i).toBytes());
        }
        start += 0x10000;
        timer.restart();
        index.slotUpdateEvents(0);
        mergeNs += timer.nsecsElapsed();
    }
    const int merged = mergeRounds * qMin(blockConsoles, consoles) * blockRecords;
    if (index.count() != perConsole * consoles + merged) {
        std::fprintf(stderr, "the merges left %d rows\n", index.count());
        return 1;
    }

    std::printf("merged event index, %d events over %d consoles\n", perConsole * consoles, consoles);
    std::printf(
        "  full rebuild      %8.1f ms   goal < %lld ms   ceiling %6.1f ms (bare read of the %lld bytes of "
        "storing times, one read per file)\n",
        ms(rebuildNs), static_cast<long long>(goalMs), ms(ceilingNs), static_cast<long long>(columnBytes));
    if (peakReset)
        std::printf("  rebuild memory    peak %lld KiB resident, %lld KiB above the %lld KiB before it\n",
                    static_cast<long long>(peak), static_cast<long long>(peak - residentBefore),
                    static_cast<long long>(residentBefore));
    else
        std::printf("  rebuild memory    (the peak could not be reset) %lld KiB resident before\n",
                    static_cast<long long>(residentBefore));
    std::printf("  merge of %d x %d new records: %6.2f ms each (%.0f records/s), %d rounds\n",
                qMin(blockConsoles, consoles), blockRecords, ms(mergeNs) / mergeRounds,
                double(merged) / (double(mergeNs) / 1e9), mergeRounds);
    std::printf("  rebuild %s the goal\n", rebuildNs / 1000000 < goalMs ? "meets" : "misses");
    return 0;
}
