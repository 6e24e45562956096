// The operator client's event table over a merged event index of 1,000,000 rows on 10 consoles
// (fixture journals): the cells of one screen (40 rows by 11 columns) at the start, middle and end of
// the table; a full refilter with a date and group filter and one with the entry and exit filter; 1000
// rows appended to a journal with the filter attached. Goals: a refilter under 2 s, a screen under 5 ms,
// an append under 50 ms. Beside each, its ceiling: the same work on the needed columns read into memory
// in one pass.
//
//   bench_eventtable [events, default 1000000] [consoles, default 10]

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "DisplayLookups.h"
#include "EventRecord.h"
#include "JournalFixtures.h"
#include "PackedDateTime.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "VadazStatic.h"
#include "bmEvents.h"
#include "bmEventsProxy.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 refilterGoalMs = 2000;
constexpr double screenGoalMs = 5;
constexpr double appendGoalMs = 50;
constexpr int screenRows = 40;
constexpr int screenColumns = 11;
constexpr int appendRecords = 1000;
constexpr quint16 accessZone = 3;
constexpr quint8 passage = 32;
constexpr quint8 accessGroup = 8;

quint16 keyOf(int console)
{
    return quint16(0x0100 + console + 1);
}

// A day of a site: arming and disarming, passages through readers into access zones 1-6 by 40 key
// holders, doors, tamper alarms, power faults.
struct Generated
{
    EventRecord record;
    quint16 user = 0;
};

Generated recordOf(QRandomGenerator &random, quint32 cdate)
{
    static const quint8 codes[] = {24, 109, passage, passage, passage, 26, 27, 149, 198, 250};
    Generated g;
    EventRecord &r = g.record;
    r.cdate = cdate;
    r.data.date = cdate;
    r.data.event = codes[random.bounded(int(sizeof(codes)))];
    switch (r.data.event) {
    case 24:
    case 109:
        r.data.flags = EventFlag::PartNumber;
        r.data.device = quint8(1 + random.bounded(4));
        r.data.unit = quint8(1 + random.bounded(20));
        r.data.other1 = quint16(1 + random.bounded(8));
        break;
    case passage:
    case 26:
        r.data.flags = EventFlag::KeyCode;
        r.data.device = 5;
        r.data.unit = quint8(1 + random.bounded(2));
        r.data.other1 = quint16(1 + random.bounded(6));
        g.user = quint16(1 + random.bounded(40));
        break;
    default:
        r.data.device = quint8(random.bounded(6));
        r.data.unit = quint8(random.bounded(3));
        break;
    }
    return g;
}

// Writes the journal of one console: the record columns and the user column, one write each.
bool writeJournal(quint16 key, int count, quint32 start, int seed)
{
    const QString folder = VadazEvent::folderPath(key);
    QDir().mkpath(folder);
    QRandomGenerator generator(static_cast<quint32>(seed));
    std::vector<Generated> records;
    records.reserve(size_t(count));
    quint32 t = start;
    for (int i = 0; i < count; ++i) {
        t += 1 + generator.bounded(16);
        records.push_back(recordOf(generator, t));
    }
    QByteArray users;
    users.reserve(count * 2);
    for (const Generated &g : records) {
        char bytes[2];
        qToLittleEndian<quint16>(g.user, bytes);
        users.append(bytes, 2);
    }
    return JournalFixtures::writeColumns(folder + QLatin1Char('e'), count,
                                         [&](int i) { return records[size_t(i)].record; }) &&
           JournalFixtures::writeFile(folder + QStringLiteral("ePaswd.bin"), users) &&
           JournalFixtures::writeEventCounter(folder + QLatin1Char('e'), quint32(count), quint32(count));
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

QByteArray readWhole(const QString &path)
{
    return JournalFixtures::readFile(path);
}

// The columns of every console and the index, read into memory in one pass each: what the ceilings
// work on.
struct InMemory
{
    QByteArray keys;   // u16 per row
    QByteArray locals; // u32 per row
    struct Columns
    {
        QByteArray date, event, flags, other1, users;
    };
    QMap<quint16, Columns> consoles;

    quint16 keyAt(int row) const { return qFromLittleEndian<quint16>(keys.constData() + 2 * row); }
    quint32 localAt(int row) const { return qFromLittleEndian<quint32>(locals.constData() + 4 * row); }
};

InMemory readColumns(const QList<quint16> &keys, bool forExit)
{
    InMemory m;
    const QString index = AppPaths::dataPath(ClientCache::eventsFolder()) + QLatin1Char('/');
    m.keys = readWhole(index + QStringLiteral("NumPKU.bin"));
    m.locals = readWhole(index + QStringLiteral("NumData.bin"));
    for (const quint16 key : keys) {
        const QString prefix = VadazEvent::folderPath(key) + QLatin1Char('e');
        InMemory::Columns c;
        c.event = readWhole(prefix + QStringLiteral("Event.bin"));
        if (forExit) {
            c.flags = readWhole(prefix + QStringLiteral("Flags.bin"));
            c.other1 = readWhole(prefix + QStringLiteral("Other1.bin"));
            c.users = readWhole(prefix + QStringLiteral("Paswd.bin"));
        } else {
            c.date = readWhole(prefix + QStringLiteral("Date.bin"));
        }
        m.consoles.insert(key, c);
    }
    return m;
}

// The date and group test on the columns in memory.
int ceilingDateGroup(const QList<quint16> &keys, quint32 from, quint32 to, qint64 *ns)
{
    QElapsedTimer timer;
    timer.start();
    const InMemory m = readColumns(keys, false);
    const QMap<quint8, quint8> &groups = VadazStatic::nameTables.eventGroups;
    const int rows = int(m.keys.size() / 2);
    int accepted = 0;
    for (int r = 0; r < rows; ++r) {
        const InMemory::Columns &c = m.consoles[m.keyAt(r)];
        const quint32 local = m.localAt(r);
        const quint32 date = qFromLittleEndian<quint32>(c.date.constData() + 4 * local);
        if (date < from || date > to)
            continue;
        const quint8 group = groups.value(quint8(c.event.at(local)), 0);
        accepted += group != accessGroup ? 1 : 0;
    }
    *ns = timer.nsecsElapsed();
    return accepted;
}

// The entry and exit test on the columns in memory.
int ceilingFollowExit(const QList<quint16> &keys, const QMap<quint16, QString> &holders, qint64 *ns)
{
    QElapsedTimer timer;
    timer.start();
    InMemory m = readColumns(keys, true);
    const QMap<quint8, quint8> &attributes = VadazStatic::nameTables.eventAttributes;
    const int rows = int(m.keys.size() / 2);
    QSet<QString> pending;
    int accepted = 0;
    for (int r = 0; r < rows; ++r) {
        const InMemory::Columns &c = m.consoles[m.keyAt(r)];
        const quint32 local = m.localAt(r);
        if (!(attributes.value(quint8(c.event.at(local)), 0) & 0x04))
            continue;
        const quint16 zone = qFromLittleEndian<quint16>(c.other1.constData() + 2 * local);
        QString holder;
        if (quint8(c.flags.at(local)) & EventFlag::User)
            holder = holders.value(qFromLittleEndian<quint16>(c.users.constData() + 2 * local));
        if (zone == accessZone) {
            pending.insert(holder);
            ++accepted;
        } else if (pending.remove(holder)) {
            ++accepted;
        }
    }
    *ns = timer.nsecsElapsed();
    return accepted;
}

// The cells of one screen: display text, alignment and both colours of each.
qint64 screenNs(const bmEvents &model, int firstRow)
{
    QElapsedTimer timer;
    timer.start();
    qint64 characters = 0;
    for (int r = firstRow; r < firstRow + screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            const QModelIndex cell = model.index(r, c);
            characters += cell.data(Qt::DisplayRole).toString().size();
            characters += cell.data(Qt::TextAlignmentRole).toInt() & 1;
            characters += cell.data(Qt::BackgroundRole).isValid() ? 1 : 0;
            characters += cell.data(Qt::ForegroundRole).isValid() ? 1 : 0;
        }
    }
    const qint64 ns = timer.nsecsElapsed();
    return characters > 0 ? ns : -1;
}

// The same screen from the columns of its records read in one pass (each console's records of the
// screen are consecutive): dates, times, event texts and console numbers.
qint64 screenCeilingNs(const QList<quint16> &keys, int firstRow)
{
    QElapsedTimer timer;
    timer.start();
    const QString index = AppPaths::dataPath(ClientCache::eventsFolder()) + QLatin1Char('/');
    QFile keyFile(index + QStringLiteral("NumPKU.bin"));
    QFile localFile(index + QStringLiteral("NumData.bin"));
    if (!keyFile.open(QIODevice::ReadOnly) || !localFile.open(QIODevice::ReadOnly))
        return -1;
    keyFile.seek(qint64(firstRow) * 2);
    localFile.seek(qint64(firstRow) * 4);
    const QByteArray rowKeys = keyFile.read(screenRows * 2);
    const QByteArray rowLocals = localFile.read(screenRows * 4);
    QMap<quint16, QPair<quint32, quint32>> spans;
    for (int r = 0; r < screenRows; ++r) {
        const quint16 key = qFromLittleEndian<quint16>(rowKeys.constData() + 2 * r);
        const quint32 local = qFromLittleEndian<quint32>(rowLocals.constData() + 4 * r);
        auto &span = spans[key];
        span.first = span.second == 0 ? local : qMin(span.first, local);
        span.second = qMax(span.second, local + 1);
    }
    qint64 characters = 0;
    for (auto it = spans.cbegin(); it != spans.cend(); ++it) {
        const QString prefix = VadazEvent::folderPath(it.key()) + QLatin1Char('e');
        const quint32 first = it.value().first;
        const int n = int(it.value().second - first);
        QFile dates(prefix + QStringLiteral("Date.bin"));
        QFile codes(prefix + QStringLiteral("Event.bin"));
        if (!keys.contains(it.key()) || !dates.open(QIODevice::ReadOnly) || !codes.open(QIODevice::ReadOnly))
            return -1;
        dates.seek(qint64(first) * 4);
        codes.seek(first);
        const QByteArray d = dates.read(n * 4);
        const QByteArray e = codes.read(n);
        for (int i = 0; i < n; ++i) {
            const quint32 packed = qFromLittleEndian<quint32>(d.constData() + 4 * i);
            characters += packedDateText(packed).size() + packedTimeText(packed).size();
            characters += VadazStatic::nameTables.eventTexts.value(quint8(e.at(i))).size();
            characters += QStringLiteral("%1/%2").arg(it.key() >> 8).arg(it.key() & 0xFF).size();
        }
    }
    const qint64 ns = timer.nsecsElapsed();
    return characters > 0 ? ns : -1;
}

void line(const char *what, double value, const char *goal, double ceiling, const char *ceilingWhat)
{
    std::printf("  %-34s %9.2f ms   goal %-9s ceiling %8.2f ms (%s)\n", what, value, goal, ceiling, ceilingWhat);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int events = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int consoles = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    if (events < 100000 || consoles <= 0 || consoles > 200) {
        std::fprintf(stderr, "usage: bench_eventtable [events, 100000 and more] [consoles 1-200]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    if (!ClientCache::ensureCacheDirs() || !DataFixtures::copyShippedNameTables(dir.path()) ||
        !VadazStatic::loadNameTables(dir.path())) {
        std::fprintf(stderr, "could not prepare the client folder\n");
        return 1;
    }
    initStateColors();

    // The consoles' records and journals, then the registry and the merged index over them.
    const int perConsole = events / consoles;
    QList<quint16> keys;
    for (int c = 0; c < consoles; ++c) {
        const quint16 key = keyOf(c);
        keys.append(key);
        VadazData record = DataFixtures::sampleConsole();
        record.namePKU = QStringLiteral("Пульт %1").arg(c + 1);
        if (!saveVadazData(record, ClientCache::recordPath(key), 0) ||
            !writeJournal(key, perConsole, 0x68000000u + quint32(c) * 3, c + 1)) {
            std::fprintf(stderr, "could not write the journals\n");
            return 1;
        }
    }
    VadazCEvents index;
    VadazCAlarms alarms;
    VadazCPKU registry(&index, &alarms);
    for (const quint16 key : keys)
        registry.loadPKU(key);
    QMap<quint16, QString> holders;
    for (quint16 u = 1; u <= 40; ++u)
        holders.insert(u, QStringLiteral("Сотрудник %1").arg(u));
    for (const quint16 key : keys)
        registry.console(key)->events.setUserNames(holders, 0);
    index.reorder();
    const int rows = index.count();
    if (rows != perConsole * consoles) {
        std::fprintf(stderr, "the index holds %d rows, not %d\n", rows, perConsole * consoles);
        return 1;
    }
    VadazSEvents gatherer;
    gatherer.attach(&index, &registry);
    bmEvents model(&gatherer);
    model.setShowStoredTime(true);
    model.setShowDescription(true);
    model.setColorMode(1);

    // One screen at the start, the middle and the end, each read for the first time.
    const int starts[] = {0, rows / 2, rows - screenRows};
    const char *const places[] = {"start", "middle", "end"};
    double worstScreen = 0;
    std::printf("event table over %d events on %d consoles\n", rows, consoles);
    for (int i = 0; i < 3; ++i) {
        const qint64 ceiling = screenCeilingNs(keys, starts[i]);
        const qint64 ns = screenNs(model, starts[i]);
        if (ns < 0 || ceiling < 0) {
            std::fprintf(stderr, "the screen at %s read nothing\n", places[i]);
            return 1;
        }
        worstScreen = qMax(worstScreen, ms(ns));
        const QByteArray what = QByteArray("screen of 40 x 11 at the ") + places[i];
        line(what.constData(), ms(ns), "< 5 ms", ms(ceiling), "its records' columns read in one pass");
    }

    // Refilters: the proxy detached, its criteria set, attached again, every row filtered.
    bmEventsProxy proxy;
    proxy.setSourceGatherer(&gatherer);
    const auto refilter = [&](const std::function<void()> &criteria) {
        proxy.setSourceModel(nullptr);
        proxy.resetFilters();
        criteria();
        proxy.progressTotal = index.count();
        proxy.progressOn = proxy.progressTotal > 100000;
        QElapsedTimer timer;
        timer.start();
        proxy.setSourceModel(&model);
        const int shown = proxy.rowCount();
        return qMakePair(timer.nsecsElapsed(), shown);
    };
    const quint32 from = index.date(rows / 4);
    const quint32 to = index.date(rows * 3 / 4);
    const auto dateGroup = refilter([&] {
        proxy.dateFilterOn = true;
        proxy.dateFrom = from;
        proxy.dateTo = to;
        proxy.groupFilter.clearBit(accessGroup);
    });
    qint64 dateGroupCeiling = 0;
    const int dateGroupShown = ceilingDateGroup(keys, from, to, &dateGroupCeiling);
    line("refilter, dates and groups", ms(dateGroup.first), "< 2000 ms", ms(dateGroupCeiling),
         "the dates and codes read whole, the same tests");
    const auto exits = refilter([&] {
        proxy.accessZoneFilter = accessZone;
        proxy.followExit = true;
    });
    qint64 exitCeiling = 0;
    const int exitShown = ceilingFollowExit(keys, holders, &exitCeiling);
    line("refilter, entries and exits", ms(exits.first), "< 2000 ms", ms(exitCeiling),
         "codes, flags, zones, users read whole");
    if (dateGroup.second != dateGroupShown || exits.second != exitShown) {
        std::fprintf(stderr, "the filter showed %d and %d rows, the ceilings %d and %d\n", dateGroup.second,
                     exits.second, dateGroupShown, exitShown);
        return 1;
    }

    // 1000 records of one console appended and merged, with the date and group filter attached.
    refilter([&] {
        proxy.dateFilterOn = true;
        proxy.dateFrom = from;
        proxy.dateTo = 0xFFFFFFFFu;
        proxy.groupFilter.clearBit(accessGroup);
    });
    VadazLocalEvents &journal = registry.console(keys.first())->events;
    QRandomGenerator generator(77);
    const int first = journal.count();
    quint32 t = 0x70000000u;
    std::vector<QByteArray> images;
    for (int i = 0; i < appendRecords; ++i) {
        const Generated g = recordOf(generator, t += 3);
        QByteArray image = g.record.toBytes();
        char bytes[2];
        qToLittleEndian<quint16>(g.user, bytes);
        images.push_back(image.append(bytes, 2));
    }
    const int shownBefore = proxy.rowCount();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < appendRecords; ++i)
        journal.writeRecord(first + i, images[size_t(i)]);
    const qint64 writeNs = timer.nsecsElapsed();
    timer.restart();
    journal.flush();
    const qint64 appendNs = timer.nsecsElapsed();
    // Ceiling: the new records' dates and codes read in one pass, with the same tests.
    timer.restart();
    const QString prefix = VadazEvent::folderPath(keys.first()) + QLatin1Char('e');
    QFile dates(prefix + QStringLiteral("Date.bin"));
    QFile codes(prefix + QStringLiteral("Event.bin"));
    int appendedShown = 0;
    if (dates.open(QIODevice::ReadOnly) && codes.open(QIODevice::ReadOnly)) {
        dates.seek(qint64(first) * 4);
        codes.seek(first);
        const QByteArray d = dates.read(appendRecords * 4);
        const QByteArray e = codes.read(appendRecords);
        for (int i = 0; i < appendRecords && i < e.size(); ++i) {
            const quint32 date = qFromLittleEndian<quint32>(d.constData() + 4 * i);
            appendedShown += date >= from && VadazStatic::nameTables.eventGroups.value(quint8(e.at(i))) != accessGroup;
        }
    }
    const qint64 appendCeilingNs = timer.nsecsElapsed();
    if (model.rowCount() != rows + appendRecords || proxy.rowCount() != shownBefore + appendedShown) {
        std::fprintf(stderr, "the append left %d rows, %d shown (%d expected)\n", model.rowCount(), proxy.rowCount(),
                     shownBefore + appendedShown);
        return 1;
    }
    line("1000 rows appended (merge, filter)", ms(appendNs), "< 50 ms", ms(appendCeilingNs),
         "the new dates and codes read, the same tests");
    std::printf("  (the 1000 records were written into the journal in %.2f ms before)\n", ms(writeNs));

    const bool met = dateGroup.first / 1000000 < refilterGoalMs && exits.first / 1000000 < refilterGoalMs &&
                     worstScreen < screenGoalMs && ms(appendNs) < appendGoalMs;
    std::printf("  %s\n", met ? "every goal is met" : "a goal is missed");
    return 0;
}
