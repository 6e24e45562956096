#include "AppPaths.h"
#include "BackgroundDelegate.h"
#include "ClientCache.h"
#include "DisplayLookups.h"
#include "EventRecord.h"
#include "JournalFixtures.h"
#include "ModelFixtures.h"
#include "PackedDateTime.h"
#include "ScreenShots.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "bmAlarmEvents.h"
#include "bmAlarmInfo.h"
#include "bmAlarmsProxy.h"
#include "bmEvents.h"
#include "bmEventsProxy.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

// The event and alarm tables over the merged indexes of fixture journals: cells, colour modes, appends
// and resets, every filter step of the event filter (entry and exit, progress), the alarm table, its
// treated and untreated lists and the details of an alarm; each model under QAbstractItemModelTester,
// the tables rendered to pictures.

namespace {

constexpr quint16 warehouseKey = 0x0107; // server 1, console 7
constexpr quint16 officeKey = 0x0203;    // server 2, console 3
constexpr quint16 bigKey = 0x0109;

// One stored record of the test journals.
struct Rec
{
    quint8 code = 0;
    quint8 flags = 0;
    quint8 device = 0;
    quint8 unit = 0;
    quint16 other1 = 0;
    quint16 user = 0; // user number (with a user flag)
    int minute = 0;   // event time 09:<minute> on 14 March 2026
};

quint32 eventTime(int minute)
{
    return packDateTime(QDateTime(QDate(2026, 3, 14), QTime(9, 0).addSecs(minute * 60)));
}

constexpr quint8 part = EventFlag::PartNumber;
constexpr quint8 key = EventFlag::KeyCode;

const QString ivanov = QStringLiteral("Иванов И.И.");
const QString petrov = QStringLiteral("Петров П.П.");

QColor colourOf(const QModelIndex &index, int role)
{
    return index.data(role).value<QColor>();
}

QList<int> sourceRows(const QSortFilterProxyModel &proxy)
{
    QList<int> rows;
    for (int r = 0; r < proxy.rowCount(); ++r)
        rows.append(proxy.mapToSource(proxy.index(r, 0)).row());
    return rows;
}

} // namespace

class TestEventModels : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eventCells();
    void eventsOfOneConsole();
    void colourModes_data();
    void colourModes();
    void appendsAndResets();
    void displayOptions();

    void filterSteps_data();
    void filterSteps();
    void followExit();
    void refilterForgetsEarlierEntries();
    void progressOverManyRows();

    void alarmCells();
    void alarmColoursAndTexts();
    void treatedAndUntreatedLists();
    void alarmDetails();
    void rowsOfARemovedConsole();
    void keptCellsFollowTheCopy_data();
    void keptCellsFollowTheCopy();
    void keptCellsOfACopyFetchedAgain();
    void pictures();

private:
    VadazPKU *console(quint16 k) const { return registry->console(k); }
    void loadConsole(quint16 k, const QString &name);
    // Appends records to a console's event journal (storing times after every earlier record), then
    // flushes it, which announces them.
    void addEvents(quint16 k, const QList<Rec> &records);
    void addAlarms(quint16 k, const QList<Rec> &records);
    // The journals of the filter cases on the warehouse console.
    void filterJournal();
    EventRecord stored(const Rec &r);

    QTemporaryDir dir;
    quint32 storingTime = 0;
    std::unique_ptr<VadazCEvents> events;
    std::unique_ptr<VadazCAlarms> alarms;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<VadazSEvents> gatherer;
};

void TestEventModels::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(ModelFixtures::prepareClient(dir.path()));
}

void TestEventModels::loadConsole(quint16 k, const QString &name)
{
    VadazData record = ModelFixtures::warehouse();
    record.namePKU = name;
    QVERIFY(saveVadazData(record, ClientCache::recordPath(k), 1700000000000));
    registry->loadPKU(k);
    QVERIFY(console(k));
}

void TestEventModels::init()
{
    // Every test starts from empty journals and indexes.
    QDir(AppPaths::dataPath(ClientCache::eventsFolder())).removeRecursively();
    storingTime = packDateTime(QDateTime(QDate(2026, 3, 14), QTime(10, 0)));
    events = std::make_unique<VadazCEvents>();
    alarms = std::make_unique<VadazCAlarms>();
    registry = std::make_unique<VadazCPKU>(events.get(), alarms.get());
    gatherer = std::make_unique<VadazSEvents>();
    gatherer->attach(events.get(), registry.get());
    loadConsole(warehouseKey, QStringLiteral("Склад №3"));
    loadConsole(officeKey, QStringLiteral("Офис"));
    console(warehouseKey)->events.setUserNames({{1, ivanov}, {2, petrov}}, 0);
    // New consoles make the indexes rebuild a second later: now, for the test.
    events->reorder();
    alarms->reorder();
}

void TestEventModels::cleanup()
{
    gatherer.reset();
    registry.reset();
    alarms.reset();
    events.reset();
}

EventRecord TestEventModels::stored(const Rec &r)
{
    EventRecord e;
    e.cdate = ++storingTime;
    e.data.date = eventTime(r.minute);
    e.data.flags = r.flags;
    e.data.event = r.code;
    e.data.device = r.device;
    e.data.unit = r.unit;
    e.data.other1 = r.other1;
    return e;
}

void TestEventModels::addEvents(quint16 k, const QList<Rec> &records)
{
    VadazLocalEvents &journal = console(k)->events;
    const int first = journal.count();
    for (int i = 0; i < records.size(); ++i) {
        QByteArray image = stored(records.at(i)).toBytes();
        char user[2];
        qToLittleEndian<quint16>(records.at(i).user, user);
        image.append(user, 2);
        QVERIFY(journal.writeRecord(first + i, image));
    }
    journal.flush();
}

void TestEventModels::addAlarms(quint16 k, const QList<Rec> &records)
{
    VadazLocalAlarms &journal = console(k)->alarms;
    const int first = journal.count();
    for (int i = 0; i < records.size(); ++i)
        QVERIFY(journal.writeRecord(first + i, stored(records.at(i)).toBytes()));
    journal.flush();
}

// Rows 0-7: armed (partition 2, zone 2.1), disarmed (partition 3, zone 2.3), a tamper alarm of device
// 1, Иванов passes reader 5.1 into access zone 4, door 5.2 open, a loop alarm of zone 2.2 in partition
// 2, Петров passes into access zone 4, the console's main power fails.
void TestEventModels::filterJournal()
{
    addEvents(warehouseKey, {{24, part, 2, 1, 2, 0, 0},
                             {109, part, 2, 3, 3, 0, 1},
                             {149, 0, 1, 0, 0, 0, 2},
                             {32, key, 5, 1, 4, 1, 3},
                             {27, EventFlag::RelayUnit, 5, 2, 0, 0, 4},
                             {ModelFixtures::loopAlarm, part, 2, 2, 2, 0, 5},
                             {32, key, 5, 1, 4, 2, 6},
                             {198, 0, 0, 0, 0, 0, 7}});
}

// --- Event table.

void TestEventModels::eventCells()
{
    bmEvents model(gatherer.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 9);
    filterJournal();
    QCOMPARE(model.rowCount(), 8);
    const auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    QCOMPARE(cell(0, 0), QStringLiteral("14 мар 2026"));
    QCOMPARE(cell(0, 1), QStringLiteral("09:00:00"));
    QCOMPARE(cell(0, 2), QStringLiteral("Взятие на охрану"));
    QCOMPARE(cell(0, 3), QStringLiteral("2"));
    QCOMPARE(cell(0, 4), QString());
    QCOMPARE(cell(0, 6), QStringLiteral("1/7"));
    QCOMPARE(cell(0, 7), QStringLiteral("ШС 2/1"));
    QCOMPARE(cell(0, 8), QString());
    QCOMPARE(cell(3, 2), QStringLiteral("Проход"));
    QCOMPARE(cell(3, 4), QStringLiteral("4"));
    QCOMPARE(cell(3, 7), QStringLiteral("Сч 5/1"));
    QCOMPARE(cell(3, 8), ivanov);
    QCOMPARE(cell(6, 8), petrov);
    QCOMPARE(cell(7, 1), QStringLiteral("09:07:00"));
    // Event, description and key holder are left-aligned, the rest centred.
    for (int column = 0; column < 9; ++column) {
        const QVariant alignment = model.index(0, column).data(Qt::TextAlignmentRole);
        QCOMPARE(alignment.isValid(), column != 2 && column != 5 && column != 8);
        if (alignment.isValid())
            QCOMPARE(alignment.toInt(), 0x84);
    }
    QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
    const QStringList titles = {QStringLiteral("Дата"),     QStringLiteral("Время"),    QStringLiteral("Событие"),
                                QStringLiteral("Раздел"),   QStringLiteral("Зона"),     QStringLiteral("Описание"),
                                QStringLiteral("ПК/ПКУ"),   QStringLiteral("Прибор"),   QStringLiteral("Хозорган"),
                                QStringLiteral("Дата2"),    QStringLiteral("Время2")};
    for (int section = 0; section < titles.size(); ++section)
        QCOMPARE(model.headerData(section, Qt::Horizontal).toString(), titles.at(section));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

// The gatherer switched to one console's journal: its records, under its key.
void TestEventModels::eventsOfOneConsole()
{
    bmEvents model(gatherer.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    addEvents(officeKey, {{24, 0, 1, 1, 0, 0, 0}});
    filterJournal();
    QCOMPARE(model.rowCount(), 9);
    QCOMPARE(model.index(0, 6).data().toString(), QStringLiteral("2/3"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    gatherer->slotUpdateCPKU();
    gatherer->selectConsole(2); // keys: 0x0107, 0x0203
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 6).data().toString(), QStringLiteral("2/3"));
    model.setShowDescription(true);
    QCOMPARE(model.index(0, 6).data().toString(), QStringLiteral("2/3 (Офис)"));
}

void TestEventModels::colourModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QColor>("background"); // invalid: no colour
    QTest::addColumn<QColor>("text");
    const QColor brown = statePalette.value(8);
    const QColor none;
    // Rows: 0 "Доступ предоставлен" (26, access), 1 "Взлом двери" (33, an access alarm), 2 "Вскрытие
    // корпуса" (149, an alarm), 3 "Взятие на охрану" (24), 4 a code without a group.
    QTest::newRow("mode 0") << 0 << 2 << 0 << none << none;
    QTest::newRow("mode 1, 26, first column") << 1 << 0 << 0 << brown << QColor(Qt::white);
    QTest::newRow("mode 1, 26, description") << 1 << 0 << 5 << brown << QColor(Qt::white);
    QTest::newRow("mode 3, 26, description") << 3 << 0 << 5 << QColor(Qt::gray) << QColor(Qt::black);
    QTest::newRow("mode 2, 26, first column") << 2 << 0 << 0 << brown << QColor(Qt::white);
    QTest::newRow("mode 2, 26, description") << 2 << 0 << 5 << none << none;
    QTest::newRow("mode 2, 33 (alarm), description") << 2 << 1 << 5 << brown << QColor(Qt::white);
    QTest::newRow("mode 4, 33 (alarm), description") << 4 << 1 << 5 << QColor(Qt::gray) << QColor(Qt::black);
    QTest::newRow("mode 4, 24, first column") << 4 << 3 << 0 << QColor(Qt::green) << QColor(Qt::darkGreen);
    QTest::newRow("mode 4, 24, time") << 4 << 3 << 1 << none << none;
    QTest::newRow("mode 1, 149") << 1 << 2 << 3 << QColor(Qt::red) << QColor(Qt::black);
    QTest::newRow("mode 2, 149, time") << 2 << 2 << 1 << QColor(Qt::red) << QColor(Qt::black);
    QTest::newRow("mode 1, no group") << 1 << 4 << 0 << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("mode 7 is mode 3") << 7 << 0 << 5 << QColor(Qt::gray) << QColor(Qt::black);
}

void TestEventModels::colourModes()
{
    QFETCH(int, mode);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    addEvents(warehouseKey, {{26, key, 5, 1, 0, 1, 0},
                             {33, 0, 5, 1, 0, 0, 1},
                             {149, 0, 1, 0, 0, 0, 2},
                             {24, part, 2, 1, 2, 0, 3},
                             {77, 0, 2, 0, 0, 0, 4}});
    bmEvents model(gatherer.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy relaid(&model, &QAbstractItemModel::layoutChanged);
    model.setColorMode(quint8(mode));
    QCOMPARE(model.colorMode(), quint8(mode));
    // The colours change, the rows stay.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(relaid.count(), 0);
    const QModelIndex index = model.index(row, column);
    QCOMPARE(index.data(Qt::BackgroundRole).isValid(), background.isValid());
    QCOMPARE(index.data(Qt::ForegroundRole).isValid(), text.isValid());
    if (background.isValid()) {
        QCOMPARE(colourOf(index, Qt::BackgroundRole), background);
        QCOMPARE(colourOf(index, Qt::ForegroundRole), text);
    }
}

void TestEventModels::appendsAndResets()
{
    bmEvents model(gatherer.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    filterJournal();
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.last().at(1).toInt(), 0);
    QCOMPARE(inserted.last().at(2).toInt(), 7);
    addEvents(officeKey, {{24, 0, 1, 1, 0, 0, 9}});
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(inserted.last().at(1).toInt(), 8);
    QCOMPARE(model.rowCount(), 9);
    // Nothing new: nothing.
    model.slotUpdateEvents(warehouseKey);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(reset.count(), 0);
    // A rebuild (key 0): every row may be another record.
    const QPersistentModelIndex held(model.index(8, 2));
    events->reorder();
    QCOMPARE(reset.count(), 1);
    QVERIFY(!held.isValid());
    QCOMPARE(model.rowCount(), 9);
    // A journal that lost records: the index rebuilds a second later, and the rows shrink in a reset.
    const int rebuilds = events->rebuilds();
    console(officeKey)->events.clear();
    QTRY_COMPARE_WITH_TIMEOUT(events->rebuilds(), rebuilds + 1, 5000);
    QCOMPARE(model.rowCount(), 8);
    QVERIFY(reset.count() >= 2);
    QCOMPARE(model.index(7, 1).data().toString(), QStringLiteral("09:07:00"));
}

void TestEventModels::displayOptions()
{
    filterJournal();
    bmEvents model(gatherer.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::columnsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::columnsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setShowStoredTime(true);
    QCOMPARE(model.columnCount(), 11);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.index(0, 9).data().toString(), QStringLiteral("14 мар 2026"));
    QCOMPARE(model.index(0, 10).data().toString(), QStringLiteral("10:00:01"));
    model.setShowStoredTime(true);
    QCOMPARE(inserted.count(), 1);
    model.setShowDescription(true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).value<QModelIndex>(), model.index(0, 6));
    QCOMPARE(model.index(0, 6).data().toString(), QStringLiteral("1/7 (Склад №3)"));
    model.setShowStoredTime(false);
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(removed.count(), 1);
    QVERIFY(!model.index(0, 9).isValid());
}

// --- Event filter.

void TestEventModels::filterSteps_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("none") << QString() << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("event code") << QStringLiteral("code 32") << QList<int>{3, 6};
    QTest::newRow("device") << QStringLiteral("device 5") << QList<int>{3, 4, 6};
    QTest::newRow("the console itself") << QStringLiteral("device 0") << QList<int>{7};
    QTest::newRow("loop 1") << QStringLiteral("unit 8 1") << QList<int>{0};
    QTest::newRow("relay 2") << QStringLiteral("unit 16 2") << QList<int>{4};
    QTest::newRow("reader 1") << QStringLiteral("unit 32 1") << QList<int>{3, 6};
    QTest::newRow("any unit 1") << QStringLiteral("unit 4 1") << QList<int>{0, 3, 6};
    QTest::newRow("partition") << QStringLiteral("part 2") << QList<int>{0, 5};
    QTest::newRow("access zone") << QStringLiteral("zone 4") << QList<int>{3, 6};
    QTest::newRow("key holder") << QStringLiteral("user") << QList<int>{6};
    QTest::newRow("dates") << QStringLiteral("dates 2 4") << QList<int>{2, 3, 4};
    QTest::newRow("alarms") << QStringLiteral("alarms") << QList<int>{2, 5};
    QTest::newRow("alarms, whatever the groups") << QStringLiteral("alarms groups 5") << QList<int>{2, 5};
    QTest::newRow("loops armed or disarmed") << QStringLiteral("groups 5") << QList<int>{0, 1};
    QTest::newRow("all but access") << QStringLiteral("without 8") << QList<int>{0, 1, 2, 5, 7};
    QTest::newRow("dates and groups") << QStringLiteral("dates 1 6 without 8") << QList<int>{1, 2, 5};
    QTest::newRow("device 255 cannot be chosen") << QStringLiteral("device 255") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7};
}

void TestEventModels::filterSteps()
{
    QFETCH(QString, criterion);
    QFETCH(QList<int>, rows);
    filterJournal();
    bmEvents model(gatherer.get());
    bmEventsProxy proxy;
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.setSourceGatherer(gatherer.get());
    const QStringList words = criterion.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        const QString &w = words.at(i);
        const auto number = [&](int offset) { return words.value(i + offset).toInt(); };
        if (w == QStringLiteral("code"))
            proxy.codeFilter = quint8(number(1));
        else if (w == QStringLiteral("device"))
            proxy.deviceFilter = quint8(number(1));
        else if (w == QStringLiteral("unit"))
            proxy.unitKind = quint8(number(1)), proxy.unitFilter = quint8(number(2));
        else if (w == QStringLiteral("part"))
            proxy.partFilter = quint16(number(1));
        else if (w == QStringLiteral("zone"))
            proxy.accessZoneFilter = quint16(number(1));
        else if (w == QStringLiteral("user"))
            proxy.userFilter = petrov;
        else if (w == QStringLiteral("dates"))
            proxy.dateFilterOn = true, proxy.dateFrom = eventTime(number(1)), proxy.dateTo = eventTime(number(2));
        else if (w == QStringLiteral("alarms"))
            proxy.onlyAlarms = true;
        else if (w == QStringLiteral("groups"))
            proxy.groupFilter = QBitArray(10), proxy.groupFilter.setBit(number(1));
        else if (w == QStringLiteral("without"))
            proxy.groupFilter.clearBit(number(1));
    }
    proxy.setSourceModel(&model);
    QCOMPARE(sourceRows(proxy), rows);
    // resetFilters lets everything through again once the source is attached anew.
    proxy.setSourceModel(nullptr);
    proxy.resetFilters();
    proxy.setSourceModel(&model);
    QCOMPARE(proxy.rowCount(), 8);
}

// Entries into access zone 4 and each holder's next record: two entries by Иванов, Петров elsewhere
// (hidden), Иванов elsewhere (his exit), Иванов elsewhere again (hidden).
void TestEventModels::followExit()
{
    addEvents(warehouseKey, {{32, key, 5, 1, 4, 1, 0},
                             {32, key, 5, 1, 4, 1, 1},
                             {32, key, 5, 2, 7, 2, 2},
                             {32, key, 5, 2, 7, 1, 3},
                             {32, key, 5, 2, 9, 1, 4}});
    bmEvents model(gatherer.get());
    bmEventsProxy proxy;
    proxy.setSourceGatherer(gatherer.get());
    proxy.accessZoneFilter = 4;
    proxy.followExit = true;
    proxy.setSourceModel(&model);
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 1, 3}));
    QVERIFY(proxy.exitPending.isEmpty());
    // Without the entry and exit mode: the entries only.
    proxy.setSourceModel(nullptr);
    proxy.followExit = false;
    proxy.setSourceModel(&model);
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 1}));
    // Records appended later go on from what the earlier rows left pending.
    proxy.setSourceModel(nullptr);
    proxy.followExit = true;
    proxy.setSourceModel(&model);
    addEvents(warehouseKey, {{32, key, 5, 1, 4, 2, 5}, {32, key, 5, 2, 8, 2, 6}});
    QCOMPARE(sourceRows(proxy), (QList<int>{0, 1, 3, 5, 6}));
}

// An index rebuild reaches the proxy as a reset of its source: it filters every row again, and holders
// seen entering in the old rows name no exit in the new ones.
void TestEventModels::refilterForgetsEarlierEntries()
{
    addEvents(warehouseKey, {{32, key, 5, 1, 4, 1, 0}});
    bmEvents model(gatherer.get());
    bmEventsProxy proxy;
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    proxy.setSourceGatherer(gatherer.get());
    proxy.accessZoneFilter = 4;
    proxy.followExit = true;
    proxy.setSourceModel(&model);
    QCOMPARE(sourceRows(proxy), QList<int>{0});
    QCOMPARE(proxy.exitPending, QSet<QString>{ivanov});
    // The journal is fetched anew: Иванов's only record is now one elsewhere.
    console(warehouseKey)->events.clear();
    addEvents(warehouseKey, {{32, key, 5, 2, 7, 1, 1}});
    events->reorder();
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(proxy.rowCount(), 0);
    // So does a layout change of the source.
    addEvents(warehouseKey, {{32, key, 5, 1, 4, 2, 2}});
    QCOMPARE(sourceRows(proxy), QList<int>{1});
    emit model.layoutAboutToBeChanged();
    emit model.layoutChanged();
    QCOMPARE(sourceRows(proxy), QList<int>{1});
    QCOMPARE(proxy.exitPending, QSet<QString>{petrov});
}

// 150,000 rows: the percentage comes about a hundred times, first 2 at row 1500, last 100.
void TestEventModels::progressOverManyRows()
{
    constexpr int count = 150000;
    registry.reset();
    const QString folder = VadazEvent::folderPath(bigKey);
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(JournalFixtures::writeColumns(folder + QLatin1Char('e'), count, [](int i) {
        EventRecord r;
        r.cdate = 0x60000000u + quint32(i);
        r.data = JournalFixtures::sampleEvent(i);
        return r;
    }));
    QVERIFY(JournalFixtures::writeEventCounter(folder + QLatin1Char('e'), count, count));
    // A copy the server filled has a user number for every record (none here: no key holders).
    QVERIFY(JournalFixtures::writeFile(folder + QStringLiteral("ePaswd.bin"), QByteArray(count * 2, '\0')));
    registry = std::make_unique<VadazCPKU>(events.get(), alarms.get());
    gatherer = std::make_unique<VadazSEvents>();
    gatherer->attach(events.get(), registry.get());
    loadConsole(bigKey, QStringLiteral("Архив"));
    events->reorder();
    QCOMPARE(events->count(), count);
    bmEvents model(gatherer.get());
    bmEventsProxy proxy;
    proxy.setSourceGatherer(gatherer.get());
    proxy.progressTotal = events->count();
    proxy.progressOn = proxy.progressTotal > 100000;
    QSignalSpy percent(&proxy, &bmEventsProxy::signalPercentDone);
    proxy.setSourceModel(&model);
    QCOMPARE(proxy.rowCount(), count);
    QCOMPARE(percent.count(), 99);
    QCOMPARE(percent.first().at(0).toInt(), 2);
    QCOMPARE(percent.last().at(0).toInt(), 100);
    for (int i = 1; i < percent.count(); ++i)
        QCOMPARE(percent.at(i).at(0).toInt(), percent.at(i - 1).at(0).toInt() + 1);
    // Off: no percentage.
    proxy.setSourceModel(nullptr);
    proxy.progressOn = false;
    percent.clear();
    proxy.setSourceModel(&model);
    QCOMPARE(proxy.rowCount(), count);
    QCOMPARE(percent.count(), 0);
}

// --- Alarm table.

namespace {

// Seven alarms withheld from the workstation (blank), then six tamper alarms: records 7-12.
QList<Rec> alarmJournal()
{
    QList<Rec> records(7, Rec{});
    for (int i = 0; i < 6; ++i)
        records.append(Rec{149, 0, quint8(1 + i % 2), 0, 0, 0, 10 + i});
    return records;
}

} // namespace

void TestEventModels::alarmCells()
{
    bmAlarmEvents model(alarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 10);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    addAlarms(warehouseKey, alarmJournal());
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 6);
    // Index row 5 names record 12 of console 7 of server 1.
    QCOMPARE(model.index(5, 0).data().toString(), QStringLiteral("5 (1/7-12)"));
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("0 (1/7-7)"));
    QCOMPARE(model.index(5, 1).data().toString(), QStringLiteral("14 мар 2026"));
    QCOMPARE(model.index(5, 2).data().toString(), QStringLiteral("09:15:00"));
    QCOMPARE(model.index(5, 3).data().toString(), QStringLiteral("Вскрытие корпуса"));
    QCOMPARE(model.index(5, 6).data().toString(), QStringLiteral("1/7"));
    QCOMPARE(model.index(5, 7).data().toString(), QStringLiteral("Пр 2"));
    QCOMPARE(model.index(5, 8).data().toString(), QString());
    QCOMPARE(model.index(5, 9).data().toString(), QString());
    const QStringList titles = {QStringLiteral("Номер"),   QStringLiteral("Дата"),   QStringLiteral("Время"),
                                QStringLiteral("Событие"), QStringLiteral("Раздел"), QStringLiteral("Описание"),
                                QStringLiteral("ПК/ПКУ"),  QStringLiteral("Адрес"),  QStringLiteral("Причина тревоги"),
                                QStringLiteral("Принятые меры")};
    for (int section = 0; section < titles.size(); ++section)
        QCOMPARE(model.headerData(section, Qt::Horizontal).toString(), titles.at(section));
    for (int column = 0; column < 10; ++column)
        QCOMPARE(model.index(0, column).data(Qt::TextAlignmentRole).isValid(), column != 3 && column != 5);
    model.setShowDescription(true);
    QCOMPARE(model.index(5, 6).data().toString(), QStringLiteral("1/7 (Склад №3)"));
    // A rebuild resets.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    alarms->reorder();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 6);
}

void TestEventModels::alarmColoursAndTexts()
{
    addAlarms(warehouseKey, alarmJournal());
    VadazLocalAlarms &journal = console(warehouseKey)->alarms;
    const quint16 op = journal.operatorIndex(QStringLiteral("Смирнова"));
    QVERIFY(op != 0);
    QVERIFY(journal.setReason(12, journal.reasonIndex(QStringLiteral("Ложное срабатывание")), op, 1, 0));
    QVERIFY(journal.setMeasure(12, journal.measureIndex(QStringLiteral("Выезд группы")), op, 1, 0));
    // A measure entered as "none": no text.
    QVERIFY(journal.setMeasure(11, 0, op, 1, 0));
    bmAlarmEvents model(alarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.index(5, 8).data().toString(), QStringLiteral("Ложное срабатывание"));
    QCOMPARE(model.index(5, 9).data().toString(), QStringLiteral("Выезд группы"));
    QCOMPARE(model.index(4, 9).data().toString(), QString());
    // The number in its group's colours (alarms: black on red), the rest red on white.
    QCOMPARE(colourOf(model.index(5, 0), Qt::BackgroundRole), QColor(Qt::red));
    QCOMPARE(colourOf(model.index(5, 0), Qt::ForegroundRole), QColor(Qt::black));
    for (int column = 1; column < 10; ++column) {
        QCOMPARE(colourOf(model.index(5, column), Qt::BackgroundRole), QColor(Qt::white));
        QCOMPARE(colourOf(model.index(5, column), Qt::ForegroundRole), QColor(Qt::red));
    }
    QVERIFY(!model.index(5, 0).data(Qt::ToolTipRole).isValid());
}

void TestEventModels::treatedAndUntreatedLists()
{
    addAlarms(warehouseKey, alarmJournal());
    bmAlarmEvents model(alarms.get());
    bmAlarmsProxy current(alarms.get());
    bmAlarmsProxy treated(alarms.get());
    treated.setShowTreated(true);
    current.setSourceModel(&model);
    treated.setSourceModel(&model);
    QAbstractItemModelTester tester1(&current, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester tester2(&treated, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(current.rowCount(), 6);
    QCOMPARE(treated.rowCount(), 0);
    // Record 9 (index row 2) treated: it moves at the next invalidation.
    QVERIFY(console(warehouseKey)->alarms.markTreated(0, 9, 0));
    QVERIFY(alarms->isTreated(0, 2));
    QCOMPARE(current.rowCount(), 6);
    current.invalidate();
    treated.invalidate();
    QCOMPARE(sourceRows(current), (QList<int>{0, 1, 3, 4, 5}));
    QCOMPARE(sourceRows(treated), QList<int>{2});
    // New alarms join the current list.
    addAlarms(warehouseKey, {{149, 0, 1, 0, 0, 0, 30}});
    QCOMPARE(sourceRows(current), (QList<int>{0, 1, 3, 4, 5, 6}));
    QCOMPARE(treated.rowCount(), 1);
}

void TestEventModels::alarmDetails()
{
    addAlarms(warehouseKey, alarmJournal());
    bmAlarmInfo info(alarms.get());
    QAbstractItemModelTester tester(&info, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(info.rowCount(), 4);
    QCOMPARE(info.columnCount(), 2);
    QCOMPARE(ModelFixtures::columnTexts(info, 0),
             (QStringList{QStringLiteral("Оператор причины"), QStringLiteral("Оператор меры"),
                          QStringLiteral("Время причины"), QStringLiteral("Время меры")}));
    QCOMPARE(ModelFixtures::columnTexts(info, 1), QStringList(4, QString()));
    VadazLocalAlarms &journal = console(warehouseKey)->alarms;
    const qint64 when = QDateTime(QDate(2026, 3, 14), QTime(10, 15, 30)).toMSecsSinceEpoch();
    QVERIFY(journal.setReason(12, journal.reasonIndex(QStringLiteral("Ложное срабатывание")),
                              journal.operatorIndex(QStringLiteral("Смирнова")), 1, when));
    QSignalSpy changed(&info, &QAbstractItemModel::dataChanged);
    info.setSelectedAlarm(5);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(ModelFixtures::columnTexts(info, 1),
             (QStringList{QStringLiteral("Смирнова"), QString(), QStringLiteral("14 мар 2026, 10:15:30"), QString()}));
    QVERIFY(!info.index(0, 1).data(Qt::BackgroundRole).isValid());
    info.setSelectedAlarm(-7);
    QCOMPARE(info.selectedAlarm(), -1);
    QCOMPARE(ModelFixtures::columnTexts(info, 1), QStringList(4, QString()));
    // A row past the index: empty values, never a crash.
    info.setSelectedAlarm(99);
    QCOMPARE(ModelFixtures::columnTexts(info, 1), QStringList(4, QString()));
}

// Rows of a console the registry no longer holds read as empty records until the rebuild: number -1,
// empty texts, no crash.
void TestEventModels::rowsOfARemovedConsole()
{
    filterJournal();
    addAlarms(warehouseKey, alarmJournal());
    bmEvents eventsModel(gatherer.get());
    bmAlarmEvents alarmsModel(alarms.get());
    QAbstractItemModelTester tester1(&eventsModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester tester2(&alarmsModel, QAbstractItemModelTester::FailureReportingMode::QtTest);
    eventsModel.setColorMode(1);
    registry->removePKU(warehouseKey);
    QCOMPARE(alarmsModel.index(5, 0).data().toString(), QStringLiteral("5 (1/7--1)"));
    QCOMPARE(alarmsModel.index(5, 3).data().toString(), QString());
    QCOMPARE(eventsModel.index(3, 8).data().toString(), QString());
    QCOMPARE(eventsModel.index(3, 2).data().toString(), QString());
    QCOMPARE(colourOf(eventsModel.index(3, 2), Qt::BackgroundRole), QColor(Qt::white));
    // The rebuild a second later leaves the rows of the consoles still there.
    QTRY_COMPARE_WITH_TIMEOUT(eventsModel.rowCount(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(alarmsModel.rowCount(), 0, 5000);
}

// The table keeps the cells it showed; whatever changes a counted alarm's cells in the copy (a reason
// from the server's block, one entered here, a text table fetched again, the console's record
// replaced) shows at the next read, without the model being told.
void TestEventModels::keptCellsFollowTheCopy_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("reason from the server's block")
        << 0 << 8 << QString() << QStringLiteral("Ложное срабатывание");
    QTest::newRow("reason entered here") << 1 << 8 << QString() << QStringLiteral("Ложное срабатывание");
    QTest::newRow("measure texts fetched again")
        << 2 << 9 << QStringLiteral("Выезд группы") << QStringLiteral("Вызван наряд полиции");
    QTest::newRow("console record replaced")
        << 3 << 6 << QStringLiteral("1/7 (Склад №3)") << QStringLiteral("1/7 (Склад №4)");
}

void TestEventModels::keptCellsFollowTheCopy()
{
    QFETCH(int, change);
    QFETCH(int, column);
    QFETCH(QString, before);
    QFETCH(QString, after);
    addAlarms(warehouseKey, alarmJournal());
    VadazLocalAlarms &journal = console(warehouseKey)->alarms;
    const quint16 op = journal.operatorIndex(QStringLiteral("Смирнова"));
    QVERIFY(op != 0);
    const quint16 measure = journal.measureIndex(QStringLiteral("Выезд группы"));
    QVERIFY(journal.setMeasure(12, measure, op, 1, 0));
    bmAlarmEvents model(alarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setShowDescription(true);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Every cell of the rows read once, as a paint reads them: kept.
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int c = 0; c < model.columnCount(); ++c)
            model.index(row, c).data();
    }
    QCOMPARE(model.index(5, column).data().toString(), before);
    QCOMPARE(model.keptCells(), model.rowCount() * model.columnCount());
    switch (change) {
    case 0: {
        // Mark, Level, number, date, operator, as the server's reason block carries them.
        QByteArray image(VadazLocalAlarms::treatmentRecordSize, '\0');
        image[0] = char(VadazAlarms::ReasonSet | VadazAlarms::ReasonEntered);
        image[1] = 1;
        qToLittleEndian<quint16>(journal.reasonIndex(QStringLiteral("Ложное срабатывание")), image.data() + 2);
        qToLittleEndian<quint16>(op, image.data() + 8);
        QVERIFY(journal.writeReasonRecord(12, image));
        break;
    }
    case 1:
        QVERIFY(journal.setReason(12, journal.reasonIndex(QStringLiteral("Ложное срабатывание")), op, 1, 0));
        break;
    case 2:
        QVERIFY(journal.setTextTable(VadazAlarms::Table::Measures, {{measure, after}}, 0));
        break;
    case 3: {
        VadazData record = ModelFixtures::warehouse();
        record.namePKU = QStringLiteral("Склад №4");
        QVERIFY(saveVadazData(record, ClientCache::recordPath(warehouseKey), 1700000000001));
        registry->loadPKU(warehouseKey);
        break;
    }
    default:
        QFAIL("no such change");
    }
    QCOMPARE(model.index(5, column).data().toString(), after);
    // The other cells read as before, and the model was told nothing.
    QCOMPARE(model.index(5, 3).data().toString(), QStringLiteral("Вскрытие корпуса"));
    QCOMPARE(model.index(4, 2).data().toString(), QStringLiteral("09:14:00"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reset.count(), 0);
}

// A copy removed and fetched again with other alarms: the kept cells go as the copy changes, before the
// index's rebuild, and after it the rows show the new alarms.
void TestEventModels::keptCellsOfACopyFetchedAgain()
{
    addAlarms(warehouseKey, alarmJournal());
    bmAlarmEvents model(alarms.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int c = 0; c < model.columnCount(); ++c)
            model.index(row, c).data();
    }
    QCOMPARE(model.index(5, 2).data().toString(), QStringLiteral("09:15:00"));
    QCOMPARE(model.index(5, 7).data().toString(), QStringLiteral("Пр 2"));
    QVERIFY(model.keptCells() > 0);
    VadazLocalAlarms &journal = console(warehouseKey)->alarms;
    journal.clear();
    QCOMPARE(model.index(5, 2).data().toString(), QString());
    QList<Rec> fetched(7, Rec{});
    for (int i = 0; i < 6; ++i)
        fetched.append(Rec{149, 0, 3, 0, 0, 0, 40 + i});
    addAlarms(warehouseKey, fetched);
    QCOMPARE(model.index(5, 2).data().toString(), QStringLiteral("09:45:00"));
    QCOMPARE(model.index(5, 7).data().toString(), QStringLiteral("Пр 3"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QTRY_COMPARE_WITH_TIMEOUT(reset.count(), 1, 5000);
    QCOMPARE(model.rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(model.index(row, 2).data().toString(), QStringLiteral("09:%1:00").arg(40 + row));
        QCOMPARE(model.index(row, 7).data().toString(), QStringLiteral("Пр 3"));
    }
}

void TestEventModels::pictures()
{
    filterJournal();
    console(officeKey)->events.setUserNames({{1, QStringLiteral("Сидорова А.В.")}}, 0);
    addEvents(officeKey, {{26, key, 3, 1, 0, 1, 8}, {33, 0, 3, 1, 0, 0, 9}, {24, part, 1, 2, 1, 0, 10}});
    addEvents(warehouseKey, {{109, part, 2, 1, 2, 0, 11}, {250, 0, 4, 0, 0, 0, 12}});
    bmEvents model(gatherer.get());
    model.setShowDescription(true);
    BackgroundDelegate delegate;
    // A table as the main window shows it: the columns fit their texts, the last one takes the rest.
    const auto show = [&](QTableView &view, QAbstractItemModel *shown, int height) {
        view.setItemDelegate(&delegate);
        view.setModel(shown);
        view.resize(1100, height);
        view.resizeColumnsToContents();
        view.horizontalHeader()->setStretchLastSection(true);
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    };
    for (int mode = 0; mode <= 4; ++mode) {
        model.setColorMode(quint8(mode));
        QTableView view;
        QVERIFY(show(view, &model, 420));
        view.selectRow(4);
        TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("event-table-mode%1").arg(mode));
    }

    addAlarms(warehouseKey, alarmJournal());
    addAlarms(officeKey, {{33, 0, 3, 1, 0, 0, 20}, {ModelFixtures::loopAlarm, part, 1, 2, 1, 0, 21}});
    VadazLocalAlarms &journal = console(warehouseKey)->alarms;
    const quint16 op = journal.operatorIndex(QStringLiteral("Смирнова"));
    QVERIFY(journal.setReason(12, journal.reasonIndex(QStringLiteral("Ложное срабатывание")), op, 1, 0));
    QVERIFY(journal.setMeasure(12, journal.measureIndex(QStringLiteral("Выезд группы")), op, 1, 0));
    QVERIFY(journal.setReason(10, journal.reasonIndex(QStringLiteral("Проверка оборудования")), op, 1, 0));
    bmAlarmEvents alarmModel(alarms.get());
    QTableView view;
    QVERIFY(show(view, &alarmModel, 300));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("alarm-table"));
}

QTEST_MAIN(TestEventModels)
#include "tst_eventmodels.moc"
