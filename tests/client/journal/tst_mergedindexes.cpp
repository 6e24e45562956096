#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "CountsWriter.h"
#include "JournalFixtures.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazData.h"
#include "VadazLocalAlarms.h"
#include "VadazLocalEvents.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <type_traits>

// The merged event and alarm indexes over fixture journals: storing order with ties to the higher key,
// merges that never move rows, rebuilds (one per burst, a second late, when a console appears, shrinks
// or goes), blank alarms, an inconsistent index found at start, and the event view's source.

namespace {

// One record: its storing time and event code.
struct Stored
{
    quint32 cdate;
    quint8 code;
};

EventRecord record(const Stored &s, int i)
{
    EventRecord r;
    r.cdate = s.cdate;
    r.data = JournalFixtures::sampleEvent(i);
    r.data.event = s.code;
    return r;
}

// Console journals of the test, opened under the client's cache.
struct Consoles
{
    VadazData config;
    std::map<quint16, std::unique_ptr<VadazLocalEvents>> events;
    std::map<quint16, std::unique_ptr<VadazLocalAlarms>> alarms;

    VadazLocalEvents &eventsOf(quint16 key)
    {
        auto &j = events[key];
        if (!j) {
            j = std::make_unique<VadazLocalEvents>();
            j->open(&config, false, key);
        }
        return *j;
    }
    VadazLocalAlarms &alarmsOf(quint16 key)
    {
        auto &j = alarms[key];
        if (!j) {
            j = std::make_unique<VadazLocalAlarms>();
            j->open(&config, true, key);
        }
        return *j;
    }
    // Appends records to a journal, then flushes it (which announces them), as a journal block does.
    template <typename Journal> static void add(Journal &journal, const QList<Stored> &records)
    {
        const int first = journal.count();
        for (int i = 0; i < records.size(); ++i)
            QVERIFY(journal.writeRecord(first + i, record(records.at(i), first + i).toBytes()));
        journal.flush();
    }
};

// The rows of an index: (console key, record index) each.
template <typename Index> QList<QPair<quint16, int>> rowsOf(Index &index)
{
    QList<QPair<quint16, int>> rows;
    for (int r = 0; r < index.count(); ++r)
        rows.append({index.consoleKeyAt(r), index.localIndexAt(r)});
    return rows;
}

QList<Stored> times(std::initializer_list<quint32> cdates)
{
    QList<Stored> out;
    for (const quint32 t : cdates)
        out.append({t, 24});
    return out;
}

QString indexFile(const QString &name)
{
    return AppPaths::dataPath(ClientCache::eventsFolder()) + QLatin1Char('/') + name;
}

using Rows = QList<QPair<quint16, int>>;
using Counts = QMap<quint16, qint32>;

// The merged counts a counts file holds; empty when it does not read.
Counts savedCounts(const QString &path)
{
    Counts counts;
    qint64 stamp = 0;
    bindata::loadValue(path, bindata::JournalIndexFile, counts, stamp);
    return counts;
}

// The rows an index over these journals holds: every record (for the alarm index every alarm not
// blank) once, by storing time, equal times to the higher key (each journal stored in time order).
template <typename Journal> Rows expectedRows(const QMap<quint16, Journal *> &journals, bool skipBlank)
{
    struct Row
    {
        quint32 cdate;
        quint16 key;
        int local;
    };
    QList<Row> rows;
    for (auto it = journals.cbegin(); it != journals.cend(); ++it) {
        for (int i = 0; i < it.value()->count(); ++i) {
            if (!skipBlank || it.value()->event(i) != 0)
                rows.append({it.value()->cdate(i), it.key(), i});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        return a.cdate != b.cdate ? a.cdate < b.cdate : a.key > b.key;
    });
    Rows out;
    for (const Row &r : rows)
        out.append({r.key, r.local});
    return out;
}

// The files of the event or the alarm index, and the journals of the consoles it follows.
template <typename Index> struct IndexUnderTest;
template <> struct IndexUnderTest<VadazCEvents>
{
    static constexpr bool skipBlank = false;
    static QString keysFile() { return indexFile(QStringLiteral("NumPKU.bin")); }
    static QString recordsFile() { return indexFile(QStringLiteral("NumData.bin")); }
    static VadazLocalEvents &journal(Consoles &c, quint16 key) { return c.eventsOf(key); }
};
template <> struct IndexUnderTest<VadazCAlarms>
{
    static constexpr bool skipBlank = true;
    static QString keysFile() { return indexFile(QStringLiteral("NumPKUA.bin")); }
    static QString recordsFile() { return indexFile(QStringLiteral("NumDataA.bin")); }
    static VadazLocalAlarms &journal(Consoles &c, quint16 key) { return c.alarmsOf(key); }
};

// A run of the client ends before the rebuild that its start scheduled on finding the rows ahead of the
// counts (killed between a merge and the save of its counts); the next two runs end with every record
// listed once, and merge on from there.
template <typename Index> void earlyExitBeforeTheRebuild()
{
    using Of = IndexUnderTest<Index>;
    Consoles c;
    const QList<quint16> keys{0x0101, 0x0102};
    Consoles::add(Of::journal(c, 0x0101), {{10, 24}, {15, 0}, {30, 24}});
    Consoles::add(Of::journal(c, 0x0102), {{20, 24}, {40, 24}});
    QMap<quint16, std::remove_reference_t<decltype(Of::journal(c, 0))> *> journals;
    for (const quint16 key : keys)
        journals.insert(key, &Of::journal(c, key));
    const auto start = [&] {
        auto index = std::make_unique<Index>();
        for (const quint16 key : keys)
            index->registerJournal(key, journals.value(key));
        return index;
    };
    {
        auto whole = start();
        QTRY_VERIFY(whole->rebuilds() == 1);
        QCOMPARE(rowsOf(*whole), expectedRows(journals, Of::skipBlank));
    }
    // A record merged, its row written, the counts not saved.
    QVERIFY(journals.value(0x0102)->writeRecord(2, record({50, 24}, 2).toBytes()));
    QVERIFY(JournalFixtures::writeFile(Of::keysFile(), JournalFixtures::readFile(Of::keysFile()) +
                                                           QByteArray::fromHex("0201")));
    QVERIFY(JournalFixtures::writeFile(Of::recordsFile(), JournalFixtures::readFile(Of::recordsFile()) +
                                                              QByteArray::fromHex("02000000")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Индекс Num.* не совпадает")));
    {
        auto early = start();
        QCOMPARE(early->count(), 0);
        QVERIFY(early->isRebuildPending());
    }
    {
        auto second = start();
        QTRY_COMPARE(rowsOf(*second), expectedRows(journals, Of::skipBlank));
        Consoles::add(Of::journal(c, 0x0101), {{60, 24}});
        QCOMPARE(rowsOf(*second), expectedRows(journals, Of::skipBlank));
    }
    auto third = start();
    QVERIFY(!third->isRebuildPending());
    QCOMPARE(rowsOf(*third), expectedRows(journals, Of::skipBlank));
}

} // namespace

class TestMergedIndexes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void tiesGoToTheHigherKey();
    void mergesAppendWithoutMoving();
    void rowsReadAsTheirRecords();
    void countsFileFormat();
    void countsFollowMergesInTheBackground();
    void countsWriterKeepsOrder_data();
    void countsWriterKeepsOrder();
    void shrunkJournalRebuildsOnceASecondLater();
    void oneRebuildForABurstOfNewConsoles();
    void registeringTwiceChangesNothing();
    void removal_data();
    void removal();
    void rebuildToNoRowsIsAnnounced();
    void blankAlarmsKeepStoringOrder();
    void alarmRowsTreatedByRow();
    void alarmIndexWithBlanksReopens();
    void inconsistentIndexRebuilt_data();
    void inconsistentIndexRebuilt();
    void earlyExitBeforeTheRebuild_data();
    void earlyExitBeforeTheRebuild();
    void alarmRowsMissingRebuilt_data();
    void alarmRowsMissingRebuilt();
    void knownConsolesContinueWithoutRebuild();
    void eventViewSource();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestMergedIndexes::initTestCase()
{
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
}

void TestMergedIndexes::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

// Equal storing times: the record of the higher key gets the lower row.
void TestMergedIndexes::tiesGoToTheHigherKey()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10, 20, 30}));
    Consoles::add(c.eventsOf(0x0102), times({10, 15, 30}));
    Consoles::add(c.eventsOf(0x0005), times({20}));
    VadazCEvents index;
    for (auto &e : c.events)
        index.registerJournal(e.first, e.second.get());
    index.reorder();
    QCOMPARE(
        rowsOf(index),
        (Rows{{0x0102, 0}, {0x0101, 0}, {0x0102, 1}, {0x0101, 1}, {0x0005, 0}, {0x0102, 2}, {0x0101, 2}}));
    QCOMPARE(JournalFixtures::fileSize(indexFile(QStringLiteral("NumPKU.bin"))), qint64(2 * 7));
    QCOMPARE(JournalFixtures::fileSize(indexFile(QStringLiteral("NumData.bin"))), qint64(4 * 7));
    QCOMPARE(index.counts(), (QMap<quint16, qint32>{{0x0005, 1}, {0x0101, 3}, {0x0102, 3}}));
}

// New records of several consoles are interleaved by storing time after the rows already there, even
// when older than them.
void TestMergedIndexes::mergesAppendWithoutMoving()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({100}));
    Consoles::add(c.eventsOf(0x0102), times({200}));
    VadazCEvents index;
    for (auto &e : c.events)
        index.registerJournal(e.first, e.second.get());
    index.reorder();
    QSignalSpy updated(&index, &VadazIEvents::signalUpdateEvents);
    // Records written without announcing them, then one journal's flush merges both consoles.
    VadazLocalEvents &a = c.eventsOf(0x0101);
    VadazLocalEvents &b = c.eventsOf(0x0102);
    QVERIFY(b.writeRecord(1, record({150, 24}, 1).toBytes()));
    QVERIFY(a.writeRecord(1, record({50, 24}, 1).toBytes()));
    QVERIFY(a.writeRecord(2, record({300, 24}, 2).toBytes()));
    a.flush();
    QCOMPARE(rowsOf(index), (Rows{{0x0101, 0}, {0x0102, 0}, {0x0101, 1}, {0x0102, 1}, {0x0101, 2}}));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.first().first().value<ushort>(), ushort(0x0101));
    // Nothing new: every console with nothing new is announced, nothing moves.
    updated.clear();
    b.flush();
    QCOMPARE(updated.size(), 2);
    QCOMPARE(index.count(), 5);
    QCOMPARE(index.rebuilds(), 1);
}

// Row r reads as the record it names, through the same interface as one journal.
void TestMergedIndexes::rowsReadAsTheirRecords()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10, 30}));
    Consoles::add(c.eventsOf(0x0102), times({20}));
    QVERIFY(c.eventsOf(0x0102).setUserNames({{1, QStringLiteral("Петров")}}, 0));
    VadazCEvents index;
    for (auto &e : c.events)
        index.registerJournal(e.first, e.second.get());
    index.reorder();
    VadazIEvents &merged = index;
    VadazLocalEvents &b = c.eventsOf(0x0102);
    QCOMPARE(merged.count(), 3);
    QCOMPARE(merged.cdate(1), quint32(20));
    QCOMPARE(merged.other1(1), b.other1(0));
    QCOMPARE(merged.event(1), b.event(0));
    QCOMPARE(merged.eventText(1), b.eventText(0));
    QCOMPARE(merged.eventUser(1), b.eventUser(0));
    QCOMPARE(index.descriptionAt(1), b.pkuDescription());
    QCOMPARE(merged.cdate(2), quint32(30));
    // Outside the index, and nothing of a journal's own.
    QCOMPARE(merged.cdate(3), quint32(0));
    QCOMPARE(merged.eventText(-1), QString());
    QCOMPARE(merged.timeStamp(), qint64(0));
    QCOMPARE(merged.append(EventData()), 0);
}

// "NumDPKU.bin": a data file of type 133 whose payload is 12, the number of consoles and, per console
// in ascending order, its key and merged count.
void TestMergedIndexes::countsFileFormat()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0203), times({1, 2, 3}));
    Consoles::add(c.eventsOf(0x0101), times({4}));
    VadazCEvents index;
    for (auto &e : c.events)
        index.registerJournal(e.first, e.second.get());
    index.reorder();
    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(indexFile(QStringLiteral("NumDPKU.bin")), bindata::JournalIndexFile, payload,
                                 stamp) > 0);
    QCOMPARE(payload.toHex(' '), QByteArray::fromHex("0c 00000002 0101 00000001 0203 00000003").toHex(' '));
}

// New records merged one burst at a time: the counts that cover them reach the file a moment later,
// written off the window thread, and the file ends equal to the counts in memory.
void TestMergedIndexes::countsFollowMergesInTheBackground()
{
    Consoles c;
    Consoles::add(c.alarmsOf(0x0101), times({10}));
    VadazCAlarms index;
    index.registerJournal(0x0101, &c.alarmsOf(0x0101));
    index.reorder();
    const QString path = indexFile(QStringLiteral("NumDPKUA.bin"));
    QCOMPARE(savedCounts(path), (Counts{{0x0101, 1}}));
    for (quint32 t = 20; t <= 100; t += 10)
        Consoles::add(c.alarmsOf(0x0101), times({t}));
    QCOMPARE(index.counts(), (Counts{{0x0101, 10}}));
    QTRY_COMPARE(savedCounts(path), (Counts{{0x0101, 10}}));
    // A rebuild saves at once: nothing handed to the writer before lands after it.
    Consoles::add(c.alarmsOf(0x0102), times({5}));
    index.registerJournal(0x0102, &c.alarmsOf(0x0102));
    index.reorder();
    QCOMPARE(savedCounts(path), (Counts{{0x0101, 10}, {0x0102, 1}}));
    QTest::qWait(300);
    QCOMPARE(savedCounts(path), (Counts{{0x0101, 10}, {0x0102, 1}}));
}

void TestMergedIndexes::countsWriterKeepsOrder_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("kept");
    // Each step hands over the counts {1: n} for its n: "p" in the background, "s" at once.
    QTest::newRow("saved after posts") << "pppppppps" << 9;
    QTest::newRow("posts after a save") << "spppppppp" << 9;
    QTest::newRow("posts only") << "pppppppp" << 8;
    QTest::newRow("saves between posts") << "ppspps" << 6;
}

// However the saves handed over and the one running overlap, the file ends with the last counts given.
void TestMergedIndexes::countsWriterKeepsOrder()
{
    QFETCH(QString, steps);
    QFETCH(int, kept);
    const QString path = dir->filePath(QStringLiteral("counts.bin"));
    for (int round = 0; round < 10; ++round) {
        CountsWriter writer(path);
        for (int i = 0; i < steps.size(); ++i) {
            const Counts counts{{1, i + 1}};
            if (steps.at(i) == QLatin1Char('s')) {
                QVERIFY(writer.save(counts));
                QCOMPARE(savedCounts(path), counts);
            } else {
                writer.post(counts);
            }
        }
        writer.wait();
        QCOMPARE(savedCounts(path), (Counts{{1, kept}}));
    }
}

// A journal that lost records (the server cleared it) makes one rebuild a second later however many
// signals arrive; until then the journals' signals are ignored.
void TestMergedIndexes::shrunkJournalRebuildsOnceASecondLater()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10, 20}));
    Consoles::add(c.eventsOf(0x0102), times({15}));
    VadazCEvents index;
    for (auto &e : c.events)
        index.registerJournal(e.first, e.second.get());
    index.reorder();
    QSignalSpy updated(&index, &VadazIEvents::signalUpdateEvents);
    QElapsedTimer clock;
    clock.start();
    c.eventsOf(0x0101).clear();
    QVERIFY(index.isRebuildPending());
    Consoles::add(c.eventsOf(0x0101), times({40}));
    Consoles::add(c.eventsOf(0x0102), times({50}));
    QCOMPARE(index.count(), 3); // nothing merged meanwhile
    QTRY_COMPARE(index.rebuilds(), 2);
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rowsOf(index), (Rows{{0x0102, 0}, {0x0101, 0}, {0x0102, 1}}));
    QCOMPARE(updated.last().first().value<ushort>(), ushort(0));
    // Nothing else is scheduled.
    QVERIFY(!index.isRebuildPending());
}

// Consoles registered one after another (the registry loading the cache at start) make one rebuild.
void TestMergedIndexes::oneRebuildForABurstOfNewConsoles()
{
    Consoles c;
    VadazCEvents index;
    for (quint16 key = 0x0101; key <= 0x0105; ++key) {
        Consoles::add(c.eventsOf(key), times({quint32(key)}));
        index.registerJournal(key, &c.eventsOf(key));
        QTest::qWait(100);
    }
    QTRY_COMPARE(index.rebuilds(), 1);
    QCOMPARE(index.count(), 5);
    QVERIFY(!index.isRebuildPending());
}

void TestMergedIndexes::registeringTwiceChangesNothing()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10}));
    VadazCEvents index;
    index.registerJournal(0x0101, &c.eventsOf(0x0101));
    index.reorder();
    index.registerJournal(0x0101, &c.eventsOf(0x0101));
    QVERIFY(!index.isRebuildPending());
    QSignalSpy updated(&index, &VadazIEvents::signalUpdateEvents);
    Consoles::add(c.eventsOf(0x0101), times({20}));
    // One connection: one merge, one announcement.
    QCOMPARE(updated.size(), 1);
    QCOMPARE(index.count(), 2);
}

void TestMergedIndexes::removal_data()
{
    QTest::addColumn<bool>("withRows");
    QTest::addColumn<bool>("registeredThisRun");
    QTest::addColumn<bool>("rebuilds");
    QTest::newRow("console with rows") << true << true << true;
    QTest::newRow("console without rows") << false << true << false;
    QTest::newRow("console of an earlier run, not loaded now") << true << false << true;
}

// A removed console whose rows are in the index makes it rebuild (also when it was not loaded in this
// run, so no row names a console that is gone); rows read as empty records until then.
void TestMergedIndexes::removal()
{
    QFETCH(bool, withRows);
    QFETCH(bool, registeredThisRun);
    QFETCH(bool, rebuilds);
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10}));
    if (withRows)
        Consoles::add(c.eventsOf(0x0102), times({20}));
    {
        VadazCEvents earlier;
        earlier.registerJournal(0x0101, &c.eventsOf(0x0101));
        earlier.registerJournal(0x0102, &c.eventsOf(0x0102));
        earlier.reorder();
    }
    VadazCEvents index;
    index.registerJournal(0x0101, &c.eventsOf(0x0101));
    if (registeredThisRun)
        index.registerJournal(0x0102, &c.eventsOf(0x0102));
    QVERIFY(!index.isRebuildPending());
    index.unregisterJournal(0x0102);
    QCOMPARE(index.isRebuildPending(), rebuilds);
    if (withRows)
        QCOMPARE(index.localIndexAt(1), -1);
    if (rebuilds) {
        QTRY_COMPARE(index.rebuilds(), 1);
        QCOMPARE(rowsOf(index), (Rows{{0x0101, 0}}));
    }
    QVERIFY(!index.counts().contains(0x0102));
}

// The last console with records goes: the rebuild merges nothing, yet both indexes announce the
// change (0), so views drop the rows.
void TestMergedIndexes::rebuildToNoRowsIsAnnounced()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10, 20}));
    Consoles::add(c.alarmsOf(0x0101), times({10, 20}));
    VadazCEvents events;
    VadazCAlarms alarms;
    events.registerJournal(0x0101, &c.eventsOf(0x0101));
    alarms.registerJournal(0x0101, &c.alarmsOf(0x0101));
    events.reorder();
    alarms.reorder();
    QSignalSpy eventsUpdated(&events, &VadazIEvents::signalUpdateEvents);
    QSignalSpy alarmsUpdated(&alarms, &VadazIAlarms::signalUpdateEvents);
    events.unregisterJournal(0x0101);
    alarms.unregisterJournal(0x0101);
    QTRY_COMPARE(events.rebuilds(), 2);
    QTRY_COMPARE(alarms.rebuilds(), 2);
    QCOMPARE(events.count(), 0);
    QCOMPARE(alarms.count(), 0);
    QCOMPARE(eventsUpdated.size(), 1);
    QCOMPARE(eventsUpdated.first().at(0).value<ushort>(), ushort(0));
    QCOMPARE(alarmsUpdated.size(), 1);
    QCOMPARE(alarmsUpdated.first().at(0).value<ushort>(), ushort(0));
}

// Alarms withheld from this workstation arrive blank (code 0): counted as merged, no row, and they do
// not let a later alarm of another console jump ahead of the alarm that follows them.
void TestMergedIndexes::blankAlarmsKeepStoringOrder()
{
    Consoles c;
    VadazLocalAlarms &a = c.alarmsOf(0x0101);
    VadazLocalAlarms &b = c.alarmsOf(0x0102);
    Consoles::add(a, {{0, 0}, {10, 24}, {0, 0}, {0, 0}, {40, 24}});
    Consoles::add(b, {{20, 24}, {30, 24}});
    VadazCAlarms index;
    index.registerJournal(0x0101, &a);
    index.registerJournal(0x0102, &b);
    index.reorder();
    QCOMPARE(rowsOf(index), (Rows{{0x0101, 1}, {0x0102, 0}, {0x0102, 1}, {0x0101, 4}}));
    QCOMPARE(index.counts(), (QMap<quint16, qint32>{{0x0101, 5}, {0x0102, 2}}));
    // Blank alarms at the end are consumed too; the next merge goes on after them.
    Consoles::add(a, {{0, 0}, {0, 0}});
    QCOMPARE(index.counts().value(0x0101), 7);
    QCOMPARE(index.count(), 4);
    Consoles::add(b, {{50, 24}});
    QCOMPARE(rowsOf(index).last(), (QPair<quint16, int>{0x0102, 2}));
}

// What operators did about an alarm is read and written by its row.
void TestMergedIndexes::alarmRowsTreatedByRow()
{
    Consoles c;
    VadazLocalAlarms &a = c.alarmsOf(0x0101);
    VadazLocalAlarms &b = c.alarmsOf(0x0102);
    Consoles::add(a, times({10, 30}));
    Consoles::add(b, times({20}));
    QVERIFY(b.operatorIndex(QStringLiteral("Смирнова"), 4));
    QVERIFY(b.reasonIndex(QStringLiteral("Ложная"), 2));
    VadazCAlarms index;
    index.registerJournal(0x0101, &a);
    index.registerJournal(0x0102, &b);
    index.reorder();
    VadazIAlarms &merged = index;
    QVERIFY(merged.setReason(1, 2, 4, 1, 0));
    QVERIFY(b.hasReason(0));
    QCOMPARE(merged.reasonText(1), QStringLiteral("Ложная"));
    QCOMPARE(merged.reasonOperator(1), QStringLiteral("Смирнова"));
    QVERIFY(merged.markTreated(0, 2, 0));
    QVERIFY(a.isTreated(0, 1) && merged.isTreated(0, 2) && !merged.isTreated(0, 0));
    QCOMPARE(merged.eventIndex(2), 1);
    index.unregisterJournal(0x0101);
    QCOMPARE(merged.eventIndex(2), -1);
    QVERIFY(!merged.setReason(0, 2, 4, 1, 0));
}

// Blank alarms are counted without rows: an alarm index holding them opens whole in the next run; a
// row that its counts do not cover (a kill between the rows and the counts) makes it none.
void TestMergedIndexes::alarmIndexWithBlanksReopens()
{
    Consoles c;
    Consoles::add(c.alarmsOf(0x0101), {{0, 0}, {10, 24}, {0, 0}});
    Consoles::add(c.alarmsOf(0x0102), {{20, 24}});
    {
        VadazCAlarms earlier;
        earlier.registerJournal(0x0101, &c.alarmsOf(0x0101));
        earlier.registerJournal(0x0102, &c.alarmsOf(0x0102));
        earlier.reorder();
        QCOMPARE(earlier.count(), 2);
    }
    {
        VadazCAlarms index;
        QCOMPARE(index.count(), 2);
        index.registerJournal(0x0101, &c.alarmsOf(0x0101));
        index.registerJournal(0x0102, &c.alarmsOf(0x0102));
        QVERIFY(!index.isRebuildPending());
    }
    // A row for alarm 3 of console 0x0101, which the counts (3) do not cover.
    const QString keys = indexFile(QStringLiteral("NumPKUA.bin"));
    const QString records = indexFile(QStringLiteral("NumDataA.bin"));
    QVERIFY(JournalFixtures::writeFile(keys, JournalFixtures::readFile(keys) + QByteArray::fromHex("0101")));
    QVERIFY(JournalFixtures::writeFile(records,
                                       JournalFixtures::readFile(records) + QByteArray::fromHex("03000000")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[VadazCAlarms\\] Индекс NumPKUA.bin")));
    VadazCAlarms index;
    QCOMPARE(index.count(), 0);
    index.registerJournal(0x0101, &c.alarmsOf(0x0101));
    index.registerJournal(0x0102, &c.alarmsOf(0x0102));
    QTRY_COMPARE(index.rebuilds(), 1);
    QCOMPARE(rowsOf(index), (Rows{{0x0101, 1}, {0x0102, 0}}));
}

void TestMergedIndexes::inconsistentIndexRebuilt_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a row more than the counts") << "extra row";
    QTest::newRow("row files of unequal length") << "short records";
    QTest::newRow("a torn row") << "torn";
    QTest::newRow("counts missing") << "no counts";
}

// An index killed between its rows and its counts, or cut by hand, is no index: it starts empty and
// the first console registered rebuilds it whole, without duplicates.
void TestMergedIndexes::inconsistentIndexRebuilt()
{
    QFETCH(QString, damage);
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10, 30}));
    Consoles::add(c.eventsOf(0x0102), times({20}));
    {
        VadazCEvents earlier;
        for (auto &e : c.events)
            earlier.registerJournal(e.first, e.second.get());
        earlier.reorder();
    }
    const QString keys = indexFile(QStringLiteral("NumPKU.bin"));
    const QString records = indexFile(QStringLiteral("NumData.bin"));
    if (damage == QLatin1String("extra row")) {
        QVERIFY(
            JournalFixtures::writeFile(keys, JournalFixtures::readFile(keys) + QByteArray::fromHex("0101")));
        QVERIFY(JournalFixtures::writeFile(records, JournalFixtures::readFile(records) +
                                                        QByteArray::fromHex("00000000")));
    } else if (damage == QLatin1String("short records")) {
        QVERIFY(JournalFixtures::writeFile(records, JournalFixtures::readFile(records).chopped(4)));
    } else if (damage == QLatin1String("torn")) {
        QVERIFY(JournalFixtures::writeFile(keys, JournalFixtures::readFile(keys).chopped(1)));
    } else {
        QVERIFY(QFile::remove(indexFile(QStringLiteral("NumDPKU.bin"))));
    }
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[VadazCEvents\\] Индекс NumPKU.bin")));
    VadazCEvents index;
    QCOMPARE(index.count(), 0);
    index.registerJournal(0x0101, &c.eventsOf(0x0101));
    index.registerJournal(0x0102, &c.eventsOf(0x0102));
    QVERIFY(index.isRebuildPending());
    QTRY_COMPARE(index.rebuilds(), 1);
    QCOMPARE(rowsOf(index), (Rows{{0x0101, 0}, {0x0102, 0}, {0x0101, 1}}));
    QCOMPARE(JournalFixtures::fileSize(records), qint64(12));
}

void TestMergedIndexes::earlyExitBeforeTheRebuild_data()
{
    QTest::addColumn<bool>("alarms");
    QTest::newRow("event index") << false;
    QTest::newRow("alarm index") << true;
}

void TestMergedIndexes::earlyExitBeforeTheRebuild()
{
    QFETCH(bool, alarms);
    if (alarms)
        ::earlyExitBeforeTheRebuild<VadazCAlarms>();
    else
        ::earlyExitBeforeTheRebuild<VadazCEvents>();
}

void TestMergedIndexes::alarmRowsMissingRebuilt_data()
{
    QTest::addColumn<int>("rowsKept");
    QTest::newRow("no rows") << 0;
    QTest::newRow("the last row lost") << 3;
}

// Counts that cover alarms without their rows (fewer rows than the alarms that are not blank, which the
// counts alone cannot tell from blank alarms) are found when the console registers: the index is
// rebuilt and lists every alarm once.
void TestMergedIndexes::alarmRowsMissingRebuilt()
{
    QFETCH(int, rowsKept);
    Consoles c;
    Consoles::add(c.alarmsOf(0x0101), {{10, 24}, {0, 0}, {30, 24}});
    Consoles::add(c.alarmsOf(0x0102), {{20, 24}, {40, 24}});
    const Rows whole{{0x0101, 0}, {0x0102, 0}, {0x0101, 2}, {0x0102, 1}};
    {
        VadazCAlarms earlier;
        earlier.registerJournal(0x0101, &c.alarmsOf(0x0101));
        earlier.registerJournal(0x0102, &c.alarmsOf(0x0102));
        earlier.reorder();
        QCOMPARE(rowsOf(earlier), whole);
    }
    const QString keys = indexFile(QStringLiteral("NumPKUA.bin"));
    const QString records = indexFile(QStringLiteral("NumDataA.bin"));
    QVERIFY(JournalFixtures::writeFile(keys, JournalFixtures::readFile(keys).left(2 * rowsKept)));
    QVERIFY(JournalFixtures::writeFile(records, JournalFixtures::readFile(records).left(4 * rowsKept)));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[VadazCAlarms\\] Строки пульта")));
    VadazCAlarms index;
    QCOMPARE(index.count(), rowsKept);
    index.registerJournal(0x0101, &c.alarmsOf(0x0101));
    index.registerJournal(0x0102, &c.alarmsOf(0x0102));
    QVERIFY(index.isRebuildPending());
    QTRY_COMPARE(index.rebuilds(), 1);
    QCOMPARE(rowsOf(index), whole);
}

// A later start continues from the saved counts: known consoles merge what came since, no rebuild.
void TestMergedIndexes::knownConsolesContinueWithoutRebuild()
{
    Consoles c;
    Consoles::add(c.eventsOf(0x0101), times({10}));
    Consoles::add(c.eventsOf(0x0102), times({20}));
    {
        VadazCEvents earlier;
        for (auto &e : c.events)
            earlier.registerJournal(e.first, e.second.get());
        earlier.reorder();
    }
    // Stored after the last merge of that run.
    QVERIFY(c.eventsOf(0x0102).writeRecord(1, record({30, 24}, 1).toBytes()));
    VadazCEvents index;
    QCOMPARE(index.count(), 2);
    index.registerJournal(0x0101, &c.eventsOf(0x0101));
    index.registerJournal(0x0102, &c.eventsOf(0x0102));
    QVERIFY(!index.isRebuildPending());
    QCOMPARE(rowsOf(index), (Rows{{0x0101, 0}, {0x0102, 0}, {0x0102, 1}}));
    QCOMPARE(index.rebuilds(), 0);
}

// The event view follows the merged index or one console's journal, and is told of every change of
// the one it follows.
void TestMergedIndexes::eventViewSource()
{
    VadazCEvents index;
    VadazCPKU registry(&index, nullptr);
    VadazPKU *first = registry.getPKU(0x0101);
    registry.getPKU(0x0102);
    VadazSEvents view;
    view.attach(&index, &registry);
    view.attach(nullptr, nullptr); // once only
    QSignalSpy consoles(&view, &VadazSEvents::signalUpdateCPKU);
    QSignalSpy updated(&view, &VadazSEvents::signalUpdateEvents);
    emit registry.signalUpdateCPKU();
    QCOMPARE(consoles.size(), 1);
    QCOMPARE(view.keys(), (QList<quint16>{0x0101, 0x0102}));
    QCOMPARE(view.source(), static_cast<VadazIEvents *>(&index));

    // Console 0x0101's journal is in the index once the registry has loaded it.
    index.registerJournal(0x0101, &first->events);
    index.reorder();
    updated.clear();
    view.selectConsole(1);
    QCOMPARE(view.currentKey(), quint16(0x0101));
    QCOMPARE(view.source(), static_cast<VadazIEvents *>(&first->events));
    QCOMPARE(updated.size(), 1);
    first->events.flush();
    QCOMPARE(updated.size(), 2);
    QCOMPARE(updated.last().first().value<ushort>(), ushort(0x0101));
    // A console whose journal is not in the index: no source.
    view.selectConsole(2);
    QCOMPARE(view.currentKey(), quint16(0x0102));
    QVERIFY(!view.source());
    view.selectConsole(7);
    QCOMPARE(view.currentKey(), quint16(0));
    QVERIFY(!view.source());
    view.selectConsole(0);
    QCOMPARE(view.source(), static_cast<VadazIEvents *>(&index));
    // The index's own announcements reach the view; the console's no longer.
    updated.clear();
    first->events.flush();
    QVERIFY(!updated.isEmpty());
    QVERIFY(std::all_of(updated.cbegin(), updated.cend(),
                        [](const QList<QVariant> &a) { return a.first().value<ushort>() == 0x0101; }));
}

QTEST_GUILESS_MAIN(TestMergedIndexes)
#include "tst_mergedindexes.moc"
