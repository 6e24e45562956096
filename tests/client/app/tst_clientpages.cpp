// The main window's alarm, command, view and journal slots on consoles loaded from the client's cache
// (no server answers, so the consoles' states and journals are filled directly): the zone sets of the
// buttons for all zones of a console, the group and partition buttons following the table that moved
// last, the event filter read from the form, CSV export and clipboard copy of selected rows, the
// archive button's page, the duty table's columns, a plan unit's events, the duty row of a record of
// one console, and console names kept out of the labels' markup.

#include "AppPaths.h"
#include "ClientCache.h"
#include "ClientTorvEntry.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "FakeAutoStartStore.h"
#include "MainWindow.h"
#include "ModelFixtures.h"
#include "NamedChild.h"
#include "PackedDateTime.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServerList.h"
#include "TableSight.h"
#include "TestFolders.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "ZoneSets.h"
#include "bmEventsProxy.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextCodec>

#include <memory>

namespace {

using ModelFixtures::objectKey;

// The high byte is the server number and the low byte the console: 0x01C8 is 1 * 256 + 200. The
// server half has to stay equal to the number under which initTestCase lists its server, as the
// cached consoles load through that entry.
const quint16 firstKey = 0x01C8;  // server 1, console 200
const quint16 secondKey = 0x01C9; // server 1, console 201
// Holds both characters that are awkward in CSV: double quotes, which the file has to double, and
// a semicolon, which is itself the separator of the Windows-1251 export. The clipboard test
// expects the same text back unchanged.
const QString person = QStringLiteral("Иванов \"Старший\"; смена 2");

// Builds the cached record of a console from the shared warehouse fixture under the given name. It
// sets one partition group, 101, holding partitions 1 and 2, so that the group tables and their
// buttons have something to work on. The indexes are rebuilt after the last change to the record.
VadazData siteRecord(const QString &name)
{
    VadazData r = ModelFixtures::warehouse();
    r.namePKU = name;
    r.gpartName = {{101, QStringLiteral("Корпус А")}};
    r.gpartParts = {{101, {1, 2}}};
    r.rebuildIndexes();
    return r;
}

// A state code of the name tables whose event group is the one given; 0 when none is.
quint8 codeOfGroup(quint8 group)
{
    // The map is walked in ascending code order, so the lowest fitting code wins. The armed state
    // is passed over, because a zone in that state is left out of the sets for being armed, which
    // would hide what the group itself does.
    const QMap<quint8, quint8> &groups = VadazStatic::nameTables.eventGroups;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        if (it.value() == group && it.key() != ZoneSets::armedState)
            return it.key();
    }
    return 0;
}

// Searches downwards, so the highest code missing from the group table is returned, and 0 when
// every code from 1 to 255 has a group. Code 0 itself is not tried, because zoneSets reads 0 as a
// zone without a state.
quint8 codeWithoutGroup()
{
    for (int code = 255; code > 0; --code) {
        if (!VadazStatic::nameTables.eventGroups.contains(quint8(code)))
            return quint8(code);
    }
    return 0;
}

// Replaces the console's whole zone state map, it does not merge into it: a zone missing from the
// argument has no state afterwards. The writer lives until the function ends, so it is gone before
// the caller computes its sets.
void setZoneStates(VadazPKU &console, const QMap<quint16, quint8> &states)
{
    VadazState::Writer writer(console);
    writer->shState = states;
}

} // namespace

// The tests share one window, and with it the consoles, events and alarms that initTestCase
// stores; these are not rebuilt between tests. Widgets are found by object name and operated as
// the user would, or a slot is called directly, and the result is read from the models, from files
// or from the scripted dialogs. A test that switches a box or a column puts it back at its end,
// since the following ones start from that state. Qt Test runs the slots in the order they are
// declared here.
class TestClientPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void zoneSets_data();
    void zoneSets();
    void buttonsFollowLastTable_data();
    void buttonsFollowLastTable();
    void filterParsing_data();
    void filterParsing();
    void exportCsv_data();
    void exportCsv();
    void exportFailures();
    void exportTypedName_data();
    void exportTypedName();
    void exportAsksBeforeReplacing();
    void clipboard_data();
    void clipboard();
    void archiveOnlyOnCurrentPage();
    void columnState();
    void planJournalJump_data();
    void planJournalJump();
    void dutyRowOfOneConsole();
    void consoleNamesStayText();
    // Has to stay the last test: it adds 150 events and 150 alarms to the shared console, while
    // selectAllEvents, dutyRowOfOneConsole and the archive test count on the three events and two
    // alarms stored at the start.
    void newestRowsStayInView();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // Looks the console up in the window's registry on each call. The result can be null for an
    // unknown key; initTestCase checks both keys used here, so the tests dereference it without
    // asking again.
    VadazPKU *console(quint16 key) const { return window->consoleRegistry()->console(key); }
    // Chooses the entry of a filter list by its text, adding it when the list lacks it.
    void choose(const QString &box, const QString &text);
    void selectAllEvents();

    // Members are destroyed in reverse order, so the window goes first, while the auto-start store
    // it was given by address and the folder with its files still exist. Moving the window above
    // them would turn that round.
    TestProgramFolder folder;
    FakeAutoStartStore noAutoStart;
    std::unique_ptr<MainWindow> window;
};

// Prepares the data folder, the two cached consoles and the server list before the window is
// built, because the window takes its consoles from there while it is being constructed. The
// events and alarms come after it, as they are added to the consoles in its registry. If a check
// fails here, Qt Test runs none of the tests.
void TestClientPages::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("ClientTorv"));
    setClientTorvVersion();
    QVERIFY(folder.copyShippedData());
    QVERIFY(ModelFixtures::prepareClient(folder.path()));
    QVERIFY(saveVadazData(siteRecord(QStringLiteral("Склад №3")), ClientCache::recordPath(firstKey),
                          1700000000000));
    // The second name carries a tag and an ampersand on purpose: consoleNamesStayText looks for
    // them escaped in a rich text label and unescaped in a plain one.
    QVERIFY(saveVadazData(siteRecord(QStringLiteral("<b>Офис</b> & Co")), ClientCache::recordPath(secondKey),
                          1700000000000));
    // Server 1 is listed, so its cached consoles load; nothing answers on its port.
    ServerList servers;
    servers.hosts().insert(1, QStringLiteral("127.0.0.1"));
    servers.ports().insert(1, 9);
    QVERIFY(servers.save(ServerList::defaultPath()));

    window = std::make_unique<MainWindow>(nullptr, &noAutoStart);
    QVERIFY(console(firstKey) && console(secondKey));
    QCOMPARE(window->partitionGrids().size(), 2);

    // Events of both consoles; the second console's first record is merged third.
    const quint32 date = packDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 15, 0)));
    // Stores one event and reports whether it was accepted, a negative index meaning that it was
    // not. The user name flag is set just for a non-empty name, so the two events added without
    // one have an empty last field in the exports. All three share one event time; what sets them
    // apart in the merged journal is when they were stored.
    const auto add = [&](quint16 key, quint8 code, quint8 device, quint8 unit, const QString &name) {
        EventData e;
        e.date = date;
        e.event = code;
        e.device = device;
        e.unit = unit;
        e.flags =
            name.isEmpty() ? EventFlag::PartNumber : quint8(EventFlag::UserName | EventFlag::PartNumber);
        e.other1 = 2;
        QString user = name;
        return console(key)->events.addEvent(e, QByteArray(), user) >= 0;
    };
    // The merged order the other tests rely on is row 0 for the alarm with the person, row 1 for
    // the first console's armed zone and row 2 for the second console's record. The CSV and
    // clipboard tests expect the person in the first row, and dutyRowOfOneConsole expects merged
    // row 2.
    QVERIFY(add(firstKey, ModelFixtures::loopAlarm, 2, 1, person));
    QVERIFY(add(firstKey, ZoneSets::armedState, 2, 2, QString()));
    // Stored a second later: records of one storing second are merged by console, the higher first.
    QTest::qWait(1100);
    QVERIFY(add(secondKey, ZoneSets::armedState, 1, 1, QString()));
    QTRY_COMPARE(window->mergedEvents()->count(), 3);
    // Two alarms, untreated.
    EventData alarm;
    // The same alarm is appended twice and has to give two rows, not one. Device 2 and unit 3 come
    // back as "ШС 2/3" in the message that archiveOnlyOnCurrentPage reads.
    alarm.date = date;
    alarm.event = ModelFixtures::loopAlarm;
    alarm.device = 2;
    alarm.unit = 3;
    QVERIFY(console(firstKey)->alarms.append(alarm) >= 0);
    QVERIFY(console(firstKey)->alarms.append(alarm) >= 0);
    QTRY_COMPARE(child<QTableView>(QStringLiteral("tableAlarmsC"))->model()->rowCount(), 2);
}

// Qt Test calls this after each test function and each of its data rows, so text copied by one row
// cannot make the next one pass.
void TestClientPages::cleanup()
{
    QGuiApplication::clipboard()->clear();
}

// The expected columns are named after the button that uses the set, not after the zones' state:
// "armed" lists the zones that arming would be sent to, compared with notArmed, and "disarmed"
// those that disarming would be sent to, compared with failedArming.
void TestClientPages::zoneSets_data()
{
    QTest::addColumn<QList<quint8>>("states"); // zones 1.1, 1.2, 2.1, 2.2, 2.3 (2.4 is in no partition)
    QTest::addColumn<QList<quint16>>("armed");
    QTest::addColumn<QList<quint16>>("disarmed");
    const quint16 z11 = objectKey(1, 1), z12 = objectKey(1, 2), z21 = objectKey(2, 1), z22 = objectKey(2, 2),
                  z23 = objectKey(2, 3);
    // The codes are looked up by group number in the loaded name tables, so the rows do not depend
    // on particular codes. A result of 0 would quietly turn into "no state" in zoneSets, hence the
    // check that all three were found.
    const quint8 service = codeOfGroup(6);
    const quint8 access = codeOfGroup(8);
    const quint8 fault = codeOfGroup(3);
    QVERIFY(service && access && fault);
    QTest::newRow("all disarmed") << QList<quint8>{109, 109, 109, 109, 109}
                                  << QList<quint16>{z11, z12, z21, z22, z23} << QList<quint16>{};
    QTest::newRow("armed zones stay out")
        << QList<quint8>{24, 109, 24, 109, 24} << QList<quint16>{z12, z22} << QList<quint16>{};
    // Groups 6 and 8 drop zones 1.1 and 1.2. Group 3 keeps 2.1, code 109 keeps 2.2, and the final
    // 0 leaves 2.3 without any state, which still counts as not armed. So 2.1, 2.2 and 2.3 remain.
    QTest::newRow("groups above 5 stay out")
        << QList<quint8>{service, access, fault, 109, 0} << QList<quint16>{z21, z22, z23} << QList<quint16>{};
    // A code that the group table lacks does not keep a zone out: 1.1 is still to be armed, while
    // the four zones with 24 are not.
    QTest::newRow("a state without a group is armed")
        << QList<quint8>{codeWithoutGroup(), 24, 24, 24, 24} << QList<quint16>{z11} << QList<quint16>{};
    // Code 17 puts a zone into both sets, so 1.1 and 2.1 appear twice. Code 109 and the loop alarm
    // put 2.2 and 2.3 into the first set alone, and 24 keeps 1.2 out of both.
    QTest::newRow("failed arming only") << QList<quint8>{17, 24, 17, 109, ModelFixtures::loopAlarm}
                                        << QList<quint16>{z11, z21, z22, z23} << QList<quint16>{z11, z21};
    QTest::newRow("nothing left") << QList<quint8>{24, 24, 24, 24, 24} << QList<quint16>{}
                                  << QList<quint16>{};
}

void TestClientPages::zoneSets()
{
    QFETCH(QList<quint8>, states);
    QFETCH(QList<quint16>, armed);
    QFETCH(QList<quint16>, disarmed);
    VadazPKU &pku = *console(firstKey);
    const QList<quint16> zones{objectKey(1, 1), objectKey(1, 2), objectKey(2, 1), objectKey(2, 2),
                               objectKey(2, 3)};
    QMap<quint16, quint8> map;
    for (int i = 0; i < zones.size(); ++i) {
        // A 0 in the row means that the zone gets no entry at all, which is a different case from
        // an entry holding a code.
        if (states.at(i) != 0)
            map.insert(zones.at(i), states.at(i));
    }
    // Zone 1.1 is listed in a second partition as well: it counts once.
    const QList<quint16> extra = pku.partSh.value(9);
    pku.partSh.insert(9, {objectKey(1, 1)});
    setZoneStates(pku, map);
    // Both sets are computed while partition 9 still lists zone 1.1 a second time. The partition
    // is removed before the comparisons, because a failed QCOMPARE returns at once and would leave
    // it in the shared console for the tests that follow.
    const QSet<quint16> toArm = ZoneSets::notArmed(pku);
    const QSet<quint16> toDisarm = ZoneSets::failedArming(pku);
    pku.partSh.remove(9);
    QCOMPARE(toArm, QSet<quint16>(armed.cbegin(), armed.cend()));
    QCOMPARE(toDisarm, QSet<quint16>(disarmed.cbegin(), disarmed.cend()));
    QVERIFY(extra.isEmpty());
}

// Both pairs of tables are run in both orders, so a button tied to one fixed table of its pair
// would fail in one of the two rows.
void TestClientPages::buttonsFollowLastTable_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("button");
    QTest::newRow("group parts, then their partitions") << "tableGParts"
                                                        << "tablePartsG"
                                                        << "BttnGPartArm";
    QTest::newRow("partitions of a group, then groups") << "tablePartsG"
                                                        << "tableGParts"
                                                        << "BttnGPartDisarm";
    QTest::newRow("zones, then partitions") << "tableSh"
                                            << "tableParts"
                                            << "BttnPartArm";
    QTest::newRow("partitions, then zones") << "tableParts"
                                            << "tableSh"
                                            << "BttnPartDisarm";
}

void TestClientPages::buttonsFollowLastTable()
{
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, button);
    auto *groups = child<QTableView>(QStringLiteral("tableGParts"));
    auto *parts = child<QTableView>(QStringLiteral("tableParts"));
    // The group's partitions and the first partition's units have rows.
    groups->setCurrentIndex(groups->model()->index(0, 0));
    parts->setCurrentIndex(parts->model()->index(0, 0));
    auto *a = child<QTableView>(first);
    auto *b = child<QTableView>(last);
    QVERIFY(a->model()->rowCount() > 0 && b->model()->rowCount() > 0);
    // Each current row really moves, first in a, last in b.
    a->setCurrentIndex(QModelIndex());
    b->setCurrentIndex(QModelIndex());
    a->setCurrentIndex(a->model()->index(0, 0));
    b->setCurrentIndex(b->model()->index(0, 0));
    // Selecting through the selection model does not touch the current row, so the order of the
    // moves stays a, then b. Both tables need a selection before the click, since a missing one is
    // how the test recognises the table that was used.
    for (QTableView *table : {a, b})
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    child<QAbstractButton>(button)->click();
    // The table that moved last was used, and only its selection went.
    QVERIFY(!b->selectionModel()->hasSelection());
    QVERIFY(a->selectionModel()->hasSelection());
    a->clearSelection();
}

// With report 0 the partition, device and unchecked groups are set on the form; with report 2 just
// the reader is. The remaining columns are the values expected in the proxy. A partition filter of
// 0 stands for all partitions, a device filter of 255 for all devices and a device filter of 0 for
// the console itself.
void TestClientPages::filterParsing_data()
{
    QTest::addColumn<int>("report");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QList<int>>("uncheckedGroups");
    QTest::addColumn<int>("partFilter");
    QTest::addColumn<int>("deviceFilter");
    QTest::addColumn<int>("unitKind");
    QTest::addColumn<int>("unitFilter");
    QTest::addColumn<int>("codeFilter");
    QTest::addColumn<QString>("groups");
    // One character per event group, group 0 first, in the order in which filterParsing reads the
    // bits.
    const QString all = QStringLiteral("1111111111");
    QTest::newRow("console itself") << 0 << "Все разделы"
                                    << "ПКУ"
                                    << "" << QList<int>{} << 0 << 0 << 0 << 0 << 0 << all;
    QTest::newRow("every device") << 0 << "Все разделы"
                                  << "Все приборы"
                                  << "" << QList<int>{} << 0 << 255 << 0 << 0 << 0 << all;
    QTest::newRow("device 3") << 0 << "Все разделы"
                              << "3 Сигма-20"
                              << "" << QList<int>{} << 0 << 3 << 0 << 0 << 0 << all;
    // Cut to eight bits, 256 and 512 would both become 0 and select the console itself. A number
    // that does not fit is expected to give 255, every device.
    QTest::newRow("device 256") << 0 << "Все разделы"
                                << "256 Прибор"
                                << "" << QList<int>{} << 0 << 255 << 0 << 0 << 0 << all;
    QTest::newRow("device 512") << 0 << "Все разделы"
                                << "512 Прибор"
                                << "" << QList<int>{} << 0 << 255 << 0 << 0 << 0 << all;
    QTest::newRow("partition 7") << 0 << "7 Склад"
                                 << "Все приборы"
                                 << "" << QList<int>{} << 7 << 255 << 0 << 0 << 0 << all;
    // Cut to sixteen bits, 70000 would become 70000 - 65536 = 4464 and pick some other partition.
    // The expected result is 0, no partition filter.
    QTest::newRow("partition too large") << 0 << "70000 Нет"
                                         << "Все приборы"
                                         << "" << QList<int>{} << 0 << 255 << 0 << 0 << 0 << all;
    // Groups 1, 9 and 0 are unchecked, so the characters at positions 0, 1 and 9 are zeros and the
    // seven between them stay ones.
    QTest::newRow("group bits") << 0 << "Все разделы"
                                << "Все приборы"
                                << "" << QList<int>{1, 9, 0} << 0 << 255 << 0 << 0 << 0
                                << QStringLiteral("0011111110");
    // The text before the slash is the device and the number after it the unit: "3/5 Вход" gives
    // device 3 and unit 5. The unit kind and the code are both 32 for a single reader.
    QTest::newRow("reader 3/5") << 2 << ""
                                << ""
                                << "3/5 Вход" << QList<int>{} << 0 << 3 << 32 << 5 << 32 << all;
    QTest::newRow("reader of device 256") << 2 << ""
                                          << ""
                                          << "256/5 Вход" << QList<int>{} << 0 << 255 << 32 << 5 << 32 << all;
    // There is no number to read, so the device is 255 and both unit kind and unit are 0. The code
    // filter stays at 32, so the report is still limited to that kind of event.
    QTest::newRow("every reader") << 2 << ""
                                  << ""
                                  << "Все считыватели" << QList<int>{} << 0 << 255 << 0 << 0 << 32 << all;
}

void TestClientPages::choose(const QString &box, const QString &text)
{
    auto *combo = child<QComboBox>(box);
    int index = combo->findText(text);
    if (index < 0) {
        // A new entry goes to the end, so its index is the last one. It stays in the list
        // afterwards, and a later row asking for the same text finds it instead of adding it
        // again.
        combo->addItem(text);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void TestClientPages::filterParsing()
{
    QFETCH(int, report);
    QFETCH(QString, part);
    QFETCH(QString, device);
    QFETCH(QString, reader);
    QFETCH(QList<int>, uncheckedGroups);
    auto *reportBox = child<QComboBox>(QStringLiteral("cBoxTReport"));
    // Goes through another report first, because setting the index that is already chosen emits no
    // signal. Report 0 is reached as 1, then 0, and report 2 as 0, then 2. The check below relies
    // on this change having switched the filter off.
    reportBox->setCurrentIndex(report == 0 ? 1 : 0);
    reportBox->setCurrentIndex(report);
    QCOMPARE(window->currentReportType(), report);
    QVERIFY(!window->isFilterActive());
    if (report == 0) {
        choose(QStringLiteral("comboBoxFG_PART"), part);
        choose(QStringLiteral("comboBoxFG_DEVICE"), device);
        // The position of a name in this list is the group number: the data rows give indexes into
        // it, and the same number is the bit tested in groupFilter further down. The order must
        // therefore not be changed.
        const QStringList boxes{"checkBoxFG_NOGROUP", "checkBoxFG_FIRES",  "checkBoxFG_ALARM",
                                "checkBoxFG_FAULT",   "checkBoxFG_PARMD",  "checkBoxFG_SARMD",
                                "checkBoxFG_SERVICE", "checkBoxFG_TECHNO", "checkBoxFG_ACCESS",
                                "checkBoxFG_RELAY"};
        for (const int g : uncheckedGroups)
            child<QCheckBox>(boxes.at(g))->setChecked(false);
    } else {
        choose(QStringLiteral("cBoxFG_Rd"), reader);
    }
    child<QAbstractButton>(QStringLiteral("buttonSetFilter"))->click();
    QVERIFY(window->isFilterActive());
    QCOMPARE(child<QTableView>(QStringLiteral("tableAllEvents"))->model(), window->eventFilter());
    const bmEventsProxy &filter = *window->eventFilter();
    // The fields are cast to int because the columns are declared as int, and QTEST needs the same
    // type on both sides.
    QTEST(int(filter.partFilter), "partFilter");
    QTEST(int(filter.deviceFilter), "deviceFilter");
    QTEST(int(filter.unitKind), "unitKind");
    QTEST(int(filter.unitFilter), "unitFilter");
    QTEST(int(filter.codeFilter), "codeFilter");
    QString bits;
    for (int g = 0; g < bmEventsProxy::groupCount; ++g)
        bits += filter.groupFilter.testBit(g) ? QLatin1Char('1') : QLatin1Char('0');
    QTEST(bits, "groups");
    QVERIFY(!filter.onlyAlarms);

    // "Сбросить": every group again, the journal model shown.
    child<QAbstractButton>(QStringLiteral("buttonDefaultFilter"))->click();
    QVERIFY(!window->isFilterActive());
    QVERIFY(child<QCheckBox>(QStringLiteral("checkBoxFG_FIRES"))->isChecked());
    QVERIFY(child<QTableView>(QStringLiteral("tableAllEvents"))->model() != window->eventFilter());
}

// Brings the events page to a known state for the export and clipboard tests: report 0, no filter,
// all consoles (row 0 of the list), then every row selected. It waits for three rows, as the table
// may be filled after the click has returned. A failed wait leaves this helper and marks the test
// as failed, but the calling test goes on.
void TestClientPages::selectAllEvents()
{
    auto *report = child<QComboBox>(QStringLiteral("cBoxTReport"));
    report->setCurrentIndex(0);
    child<QAbstractButton>(QStringLiteral("buttonDefaultFilter"))->click();
    child<QTableView>(QStringLiteral("viewListPkuE"))->selectRow(0);
    auto *table = child<QTableView>(QStringLiteral("tableAllEvents"));
    QTRY_COMPARE(table->model()->rowCount(), 3);
    table->selectAll();
}

// The filter chosen in the file dialog decides two things at once, the encoding and the separator:
// a semicolon with Windows-1251, a comma with UTF-8.
void TestClientPages::exportCsv_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QString>("separator");
    QTest::newRow("Windows-1251") << "Таблица (Windows-1251 *.csv)" << QByteArray("Windows-1251") << ";";
    QTest::newRow("UTF-8") << "Таблица (UTF-8 *.csv)" << QByteArray("UTF-8") << ",";
}

void TestClientPages::exportCsv()
{
    QFETCH(QString, filter);
    QFETCH(QByteArray, codec);
    QFETCH(QString, separator);
    selectAllEvents();
    const QString path = folder.filePath(QStringLiteral("export.csv"));
    // Both data rows write to the same path. Removing the file first makes sure that the bytes
    // read below come from this export and not from the earlier one.
    QFile::remove(path);
    ScriptedDialogs dialogs;
    dialogs.answerNextFile(path, filter);
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().constFirst().title, QStringLiteral("Сохранить выделенные строки в файл"));
    QCOMPARE(dialogs.asked().constFirst().filter,
             QStringLiteral("Таблица (Windows-1251 *.csv);;Таблица (UTF-8 *.csv)"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QTextCodec *text = QTextCodec::codecForName(codec);
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 5); // header, three rows, nothing after the last line end
    QCOMPARE(lines.at(0),
             text->fromUnicode(
                 QStringLiteral("Дата%1Время%1Событие%1Раздел%1Описание%1Адрес%1Хозорган\r").arg(separator)));
    // The person's quotes doubled inside the quoted field, the separator kept inside it.
    const QByteArray quotedPerson = text->fromUnicode(QStringLiteral("\"Иванов \"\"Старший\"\"; смена 2\""));
    QVERIFY(lines.at(1).endsWith(quotedPerson + "\r"));
    // The expected text is made with the codec that QTextCodec returned for the name. Comparing it
    // with fixed bytes as well shows that this codec really produces Windows-1251.
    if (codec == "Windows-1251")
        QVERIFY(quotedPerson.startsWith("\"\xC8\xE2\xE0\xED\xEE\xE2 \"\"")); // "Иванов in Windows-1251
    VadazCEvents &events = *window->mergedEvents();
    // Six quoted fields, a separator after each, with %1 as the separator and %2 to %7 as the
    // texts. They are passed in a single arg call, so a percent sign inside an event text is not
    // taken for a placeholder. The person is appended separately, since the doubled quotes need
    // their own expected value.
    const QString first = QStringLiteral("\"%2\"%1\"%3\"%1\"%4\"%1\"%5\"%1\"%6\"%1\"%7\"%1")
                              .arg(separator, events.dateText(0), events.timeText(0), events.eventText(0),
                                   events.partText(0), events.eventDescription(0), events.eventAddress(0));
    QCOMPARE(lines.at(1), text->fromUnicode(first) + quotedPerson + "\r");
    // The second event has no user name. Its last field is still written, as an empty pair of
    // quotes, so the number of columns stays the same.
    QVERIFY(lines.at(2).endsWith(separator.toLatin1() + "\"\"\r"));
    QVERIFY(bytes.endsWith("\r\n"));
}

// One dialog script serves all three cases, so its count adds up: 1 for the cancelled file dialog,
// then 3 and 5, as both failing exports ask for a file and then show an error box. The boxes are
// therefore requests 2 and 4, counted from 0.
void TestClientPages::exportFailures()
{
    selectAllEvents();
    ScriptedDialogs dialogs;
    // Cancelled: nothing.
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 1);

    // A folder that does not exist: the open fails.
    const QString missing = folder.filePath(QStringLiteral("no/such/folder/export.csv"));
    dialogs.answerNextFile(missing, QStringLiteral("Таблица (UTF-8 *.csv)"));
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 3);
    QCOMPARE(dialogs.asked().at(2).kind, Dialogs::Critical);
    QCOMPARE(dialogs.asked().at(2).title, QStringLiteral("Ошибка!"));
    QCOMPARE(dialogs.asked().at(2).text, QStringLiteral("Ошибка при открытии файла: %1").arg(missing));

    // A name taken by a folder: the file cannot take its place, the folder stays as it was.
    const QString taken = folder.filePath(QStringLiteral("taken.csv"));
    // The folder gets a subfolder so that it is not empty and its content can be checked
    // afterwards. The last check looks for files named "taken.csv." plus something, so that a
    // failed export leaves no partly written file beside it.
    QVERIFY(QDir().mkpath(taken + QStringLiteral("/inside")));
    dialogs.answerNextFile(taken, QStringLiteral("Таблица (UTF-8 *.csv)"));
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 5);
    QCOMPARE(dialogs.asked().at(4).kind, Dialogs::Critical);
    QCOMPARE(dialogs.asked().at(4).title, QStringLiteral("Ошибка!"));
    QVERIFY(QFileInfo(taken + QStringLiteral("/inside")).isDir());
    QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("taken.csv.*")}, QDir::Files), QStringList());
}

void TestClientPages::exportTypedName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");

    QTest::newRow("no extension") << "журнал"
                                  << "журнал.csv";
    // The text after the last dot, "2025", would pass for an extension if the name were simply cut
    // there. It has to be seen as a part of the date, and ".csv" is added after it.
    QTest::newRow("a date, no extension") << "журнал 01.02.2025"
                                          << "журнал 01.02.2025.csv";
    // The dot already typed is used for the extension, so the name does not become "журнал..csv".
    QTest::newRow("ending in a dot") << "журнал."
                                     << "журнал.csv";
    QTest::newRow(".csv") << "журнал.csv"
                          << "журнал.csv";
    // The extension is recognised whatever its case, and it is kept as typed instead of getting a
    // second one.
    QTest::newRow(".CSV") << "журнал.CSV"
                          << "журнал.CSV";
    QTest::newRow("another extension") << "журнал.txt"
                                       << "журнал.txt";
}

// A name typed without an extension is saved with ".csv"; one with its own extension as typed.
void TestClientPages::exportTypedName()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    selectAllEvents();
    // Several rows save to the same "журнал.csv". Starting from an empty folder keeps a file of an
    // earlier row from bringing up the question about replacing it, which would make the dialog
    // count 2, and lets the listing show this export alone. Removing a folder that does not exist
    // yet also succeeds.
    QDir exports(folder.filePath(QStringLiteral("exports")));
    QVERIFY(exports.removeRecursively());
    QVERIFY(QDir().mkpath(exports.path()));
    ScriptedDialogs dialogs;
    dialogs.answerNextFile(exports.filePath(typed), QStringLiteral("Таблица (UTF-8 *.csv)"));
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(exports.entryList(QDir::Files), QStringList{saved});
    QFile file(exports.filePath(saved));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 4); // the header and three rows
}

// The dialog asked about the name typed, not about the one with ".csv" added: replacing that file is
// asked here, and a refusal keeps it as it was.
void TestClientPages::exportAsksBeforeReplacing()
{
    selectAllEvents();
    const QString typed = folder.filePath(QStringLiteral("отчёт"));
    const QString existing = typed + QStringLiteral(".csv");
    {
        // The inner block closes the file, and so writes it out, before the export looks at it.
        QFile old(existing);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(old.write("earlier export\n") > 0);
    }
    ScriptedDialogs dialogs;
    dialogs.answerNextFile(typed, QStringLiteral("Таблица (UTF-8 *.csv)"));
    dialogs.answerNext(QMessageBox::No);
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 2);
    QCOMPARE(dialogs.asked().at(1).kind, Dialogs::Question);
    QCOMPARE(dialogs.asked().at(1).text,
             QStringLiteral("Файл %1 уже существует. Заменить его?").arg(existing));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("earlier export\n"));
    // Closed before the second export for two reasons: an open handle can keep a file from being
    // replaced on Windows, and a QFile that is still open cannot be opened again below to read the
    // new content.
    file.close();

    dialogs.answerNextFile(typed, QStringLiteral("Таблица (UTF-8 *.csv)"));
    dialogs.answerNext(QMessageBox::Yes);
    child<QAbstractButton>(QStringLiteral("pushButtonESave"))->click();
    QCOMPARE(dialogs.count(), 4);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith(QStringLiteral("Дата,Время,").toUtf8()));
    QVERIFY(!QFile::exists(typed));
}

// Eight fields are the seven columns of the file plus the zone at index 4, which moves the person
// to index 7. The second time adds two more, with the stored time at index 9, so ten.
void TestClientPages::clipboard_data()
{
    QTest::addColumn<bool>("storedTime");
    QTest::addColumn<int>("fields");
    QTest::newRow("without the second time") << false << 8;
    QTest::newRow("with the second time") << true << 10;
}

void TestClientPages::clipboard()
{
    QFETCH(bool, storedTime);
    QFETCH(int, fields);
    child<QCheckBox>(QStringLiteral("checkBoxShowTime2"))->setChecked(storedTime);
    selectAllEvents();
    child<QAbstractButton>(QStringLiteral("pushButtonECBoard"))->click();
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    QVERIFY(text.endsWith(QStringLiteral("\r\n")));
    // The text ends with a line end, so a plain split would give a fourth, empty line. The cells
    // are split without dropping empty ones, because the rows without a person must still have all
    // their fields.
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3); // no header
    VadazCEvents &events = *window->mergedEvents();
    for (int row = 0; row < lines.size(); ++row) {
        const QStringList cells = lines.at(row).split(QLatin1Char('\t'));
        QCOMPARE(cells.size(), fields);
        QCOMPARE(cells.at(0), events.dateText(row));
        QCOMPARE(cells.at(4), events.zoneText(row)); // the zone, which the file leaves out
        QCOMPARE(cells.at(7), events.eventUser(row));
        if (storedTime)
            QCOMPARE(cells.at(9), events.ctimeText(row));
    }
    QCOMPARE(lines.constFirst().split(QLatin1Char('\t')).at(7), person); // as it is, quotes not doubled
    child<QCheckBox>(QStringLiteral("checkBoxShowTime2"))->setChecked(false);
}

void TestClientPages::archiveOnlyOnCurrentPage()
{
    auto *pages = child<QTabWidget>(QStringLiteral("tabAlarms2"));
    auto *current = child<QTableView>(QStringLiteral("tableAlarmsC"));
    auto *button = child<QAbstractButton>(QStringLiteral("btnRemoveArch"));
    current->selectRow(1);

    // On the other page the button must leave the current alarms alone, although a row is still
    // selected there. The same click is repeated on the first page below.
    pages->setCurrentIndex(1);
    button->click();
    QCOMPARE(current->selectionModel()->selectedRows(), QModelIndexList{current->model()->index(1, 0)});

    // On "Текущие" the alarm goes to its server, whose answer moves it, and the row above is chosen; but
    // nothing answers on the server's port: the row stays chosen, and the operator reads that the alarm
    // was not sent, which one, and why.
    ScriptedDialogs dialogs;
    // The picture is taken from inside the callback while the box is open, and its error is just
    // kept there. A QVERIFY in the lambda would return from the lambda and not from the test, so
    // the text is checked after the box has closed.
    QString pictureError;
    dialogs.whileShown([&](const Dialogs::Request &request) {
        pictureError = ScreenShots::saveBox(request, QMessageBox::Information, QStringLiteral("ClientTorv"),
                                            QStringLiteral("archive-no-link"));
    });
    pages->setCurrentIndex(0);
    button->click();
    QCOMPARE(current->selectionModel()->selectedRows(), QModelIndexList{current->model()->index(1, 0)});
    // Waits for the message, as it may appear after the click has returned. The selection was
    // checked before it, so it is known to be unchanged straight after the click too.
    QTRY_COMPARE(dialogs.count(), 1);
    const QString text = dialogs.asked().constFirst().text;
    QVERIFY2(text.startsWith(QStringLiteral("Нет связи с сервером")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("перенос в архив тревоги «")) &&
                 text.contains(QStringLiteral("ШС 2/3")),
             qPrintable(text));
    QVERIFY2(pictureError.isEmpty(), qPrintable(pictureError));
    // Two rows at once: one box names both.
    current->selectAll();
    button->click();
    QTRY_COMPARE(dialogs.count(), 2);
    QCOMPARE(dialogs.asked().at(1).text.count(QStringLiteral("перенос в архив")), 2);
    QCOMPARE(current->selectionModel()->selectedRows().size(), 2);
}

void TestClientPages::columnState()
{
    auto *table = child<QTableView>(QStringLiteral("tableEvents"));
    const QString gui = folder.filePath(QStringLiteral("Base/CConfigGUI.ini"));
    ScriptedDialogs dialogs;
    // The menu is answered by the script, so calling the slot returns with the entry already
    // chosen. "Зона" is the fifth entry, which is column 4, the bit tested in the saved array.
    dialogs.chooseNextMenuEntry(QStringLiteral("Зона"));
    QVERIFY(!table->isColumnHidden(4));
    window->on_tableEvents_customContextMenuRequested(QPoint(10, 10));
    QCOMPARE(dialogs.menus().constFirst(), (QStringList{"Дата", "Время", "Событие", "Раздел", "Зона",
                                                        "Описание", "ПК/ПКУ", "Прибор", "Хозорган"}));
    QVERIFY(table->isColumnHidden(4));
    // On disk at once.
    QVERIFY(
        QSettings(gui, QSettings::IniFormat).value(QStringLiteral("ColumnState")).toBitArray().testBit(4));

    // Closed without a choice: nothing changes.
    window->on_tableEvents_customContextMenuRequested(QPoint(10, 10));
    QVERIFY(table->isColumnHidden(4));

    // Choosing the entry again shows the column. This is the second half of the toggle and also
    // gives the shared window its zone column back.
    dialogs.chooseNextMenuEntry(QStringLiteral("Зона"));
    window->on_tableEvents_customContextMenuRequested(QPoint(10, 10));
    QVERIFY(!table->isColumnHidden(4));
    QVERIFY(
        !QSettings(gui, QSettings::IniFormat).value(QStringLiteral("ColumnState")).toBitArray().testBit(4));
}

// The kind says how the unit number is to be read: 0, 1 and 2 are a zone, a relay and a reader,
// with device and unit packed by objectKey; 3 is a plain partition number; 4 is a plain device
// number, where 0 means the console itself. The spin value is compared for kinds 0 to 2 and the
// partition for kind 3.
void TestClientPages::planJournalJump_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<int>("spin");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("part");
    QTest::newRow("zone 2.3") << 0 << int(objectKey(2, 3)) << "radioButtonFG_USH" << 3 << "2"
                              << "Все разделы";
    QTest::newRow("relay 1.2") << 1 << int(objectKey(1, 2)) << "radioButtonFG_URL" << 2 << "1"
                               << "Все разделы";
    QTest::newRow("reader 5.1") << 2 << int(objectKey(5, 1)) << "radioButtonFG_URD" << 1 << "5"
                                << "Все разделы";
    QTest::newRow("partition 3") << 3 << 3 << "radioButtonFG_UNO" << 0 << "Все приборы"
                                 << "3";
    QTest::newRow("device 2") << 4 << 2 << "radioButtonFG_UNO" << 0 << "2"
                              << "Все разделы";
    QTest::newRow("the console itself") << 4 << 0 << "radioButtonFG_UNO" << 0 << "ПКУ"
                                        << "Все разделы";
}

void TestClientPages::planJournalJump()
{
    QFETCH(int, kind);
    QFETCH(int, unit);
    QFETCH(QString, radio);
    QFETCH(int, spin);
    QFETCH(QString, device);
    QFETCH(QString, part);
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    // Starts on another tab and another report, so the jump has to change both. The call made
    // while the events tab is switched off must leave them exactly so.
    tabs->setCurrentIndex(0);
    child<QComboBox>(QStringLiteral("cBoxTReport"))->setCurrentIndex(2);

    // With the events tab switched off nothing happens.
    child<QCheckBox>(QStringLiteral("checkBoxTabEvents"))->setChecked(false);
    window->slotChangeInfo(firstKey, quint16(unit), kind);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(window->currentReportType(), 2);
    child<QCheckBox>(QStringLiteral("checkBoxTabEvents"))->setChecked(true);

    // No row expects 77, so a jump that forgot to set the unit would be noticed for kinds 0 to 2
    // instead of passing on a value left by the row before.
    child<QSpinBox>(QStringLiteral("spinBoxFG_UNIT"))->setValue(77);
    window->slotChangeInfo(firstKey, quint16(unit), kind);
    QCOMPARE(tabs->currentWidget(), child<QWidget>(QStringLiteral("tabEvents")));
    QCOMPARE(window->currentReportType(), 0);
    QVERIFY(window->isFilterActive());
    QVERIFY(child<QRadioButton>(radio)->isChecked());
    if (kind <= 2)
        QCOMPARE(child<QSpinBox>(QStringLiteral("spinBoxFG_UNIT"))->value(), spin);
    // Entries start with the number and go on with a name, so the part before the first space is
    // compared: "2 ..." gives "2". For "Все приборы" both sides give "Все".
    QCOMPARE(
        child<QComboBox>(QStringLiteral("comboBoxFG_DEVICE"))->currentText().section(QLatin1Char(' '), 0, 0),
        device.section(QLatin1Char(' '), 0, 0));
    if (kind == 3)
        QCOMPARE(child<QComboBox>(QStringLiteral("comboBoxFG_PART"))
                     ->currentText()
                     .section(QLatin1Char(' '), 0, 0),
                 part);
    // The console's row chosen in the console list (row 0 is "Все пульты").
    QCOMPARE(child<QTableView>(QStringLiteral("viewListPkuE"))->currentIndex().row(), 1);
    // Takes the filter off again, so the next data row starts without one and isFilterActive shows
    // what its own jump did.
    child<QAbstractButton>(QStringLiteral("buttonDefaultFilter"))->click();
}

void TestClientPages::dutyRowOfOneConsole()
{
    auto *list = child<QTableView>(QStringLiteral("viewListPkuE"));
    auto *all = child<QTableView>(QStringLiteral("tableAllEvents"));
    auto *duty = child<QTableView>(QStringLiteral("tableEvents"));
    child<QAbstractButton>(QStringLiteral("buttonDefaultFilter"))->click();
    // The second console alone: its record 0 is merged row 2.
    list->selectRow(2);
    QTRY_COMPARE(all->model()->rowCount(), 1);
    window->on_tableAllEvents_clicked(all->model()->index(0, 0));
    const QModelIndexList selected = duty->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    const int merged = selected.constFirst().row();
    QCOMPARE(window->mergedEvents()->consoleKeyAt(merged), secondKey);
    QCOMPARE(window->mergedEvents()->localIndexAt(merged), 0);
    QCOMPARE(merged, 2);

    // Every console: the same row number.
    list->selectRow(0);
    // With all consoles shown both tables have the same three rows in the same order, so row 1 has
    // to stay row 1.
    QTRY_COMPARE(all->model()->rowCount(), 3);
    window->on_tableAllEvents_clicked(all->model()->index(1, 0));
    QCOMPARE(duty->selectionModel()->selectedRows(), QModelIndexList{duty->model()->index(1, 0)});
}

void TestClientPages::consoleNamesStayText()
{
    QLabel *label = window->partitionLabels().value(secondKey);
    QVERIFY(label);
    // The label is rich text, so a console name put in as it is would be read as markup. The tag
    // has to appear as escaped characters, and no real tag may be found.
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(label->text().contains(QStringLiteral("[&lt;b&gt;Офис&lt;/b&gt; &amp; Co]")));
    QVERIFY(!label->text().contains(QStringLiteral("<b>")));
    // The partition line under the pointer, with the names as text.
    child<QCheckBox>(QStringLiteral("displayNameAllParts"))->setChecked(true);
    window->slotShowPart(secondKey, 1);
    QVERIFY(label->text().contains(QStringLiteral("&lt;b&gt;Офис&lt;/b&gt; &amp; Co]</a> Раздел 1 (")));
    // With the box off, the partition is written to labelPartName. That label is plain text, so
    // the name must appear there unescaped; escaping it would show the entities to the operator.
    child<QCheckBox>(QStringLiteral("displayNameAllParts"))->setChecked(false);
    window->slotShowPart(secondKey, 1);
    auto *line = child<QLabel>(QStringLiteral("labelPartName"));
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QVERIFY(line->text().startsWith(QStringLiteral("[<b>Офис</b> & Co] Раздел 1 (")));
}

// The journal tables with their newest rows in view keep them there when the window is restored from
// maximised and when a splitter makes a table shorter, and when the merged journals are rebuilt (as the
// first fetch of a new folder fills them); the events page's table only while its auto-scroll is on.
void TestClientPages::newestRowsStayInView()
{
    EventData e;
    e.event = ModelFixtures::loopAlarm;
    e.device = 2;
    e.unit = 3;
    // Stored while the window is not shown, and stays so.
    child<QCheckBox>(QStringLiteral("showIfAlarm"))->setChecked(false);
    // One event and one alarm per turn go to the first console, stamped 60 * i seconds after 8:00,
    // so the last one is at 10:29.
    for (int i = 0; i < 150; ++i) {
        // A minute apart: the newest row tells itself by its time.
        e.date = packDateTime(QDateTime(QDate(2024, 3, 6), QTime(8, 0, 0).addSecs(60 * i)));
        QString user;
        QVERIFY(console(firstKey)->events.addEvent(e, QByteArray(), user) >= 0);
        QVERIFY(console(firstKey)->alarms.append(e) >= 0);
    }
    auto *alarms = child<QTableView>(QStringLiteral("tableAlarmsC"));
    auto *duty = child<QTableView>(QStringLiteral("tableEvents"));
    auto *events = child<QTableView>(QStringLiteral("tableAllEvents"));
    // The limits include what initTestCase stored: 2 + 150 alarms and 3 + 150 events. Waiting for
    // them keeps rows that arrive late from moving the tables during the checks below.
    QTRY_VERIFY(alarms->model()->rowCount() >= 152 && duty->model()->rowCount() >= 153 &&
                events->model()->rowCount() >= 153);
    auto *pages = child<QTabWidget>(QStringLiteral("tabWidget"));
    // On the operator's 1600x1000 screen, restored to a smaller window.
    window->showNormal();
    window->setGeometry(QRect(QPoint(40, 40), QSize(1100, 820)));
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(!window->isMaximized());
    // The size is read back after the window has been shown, as the window system may change the
    // requested one. The later comparisons use this value and not 1100 by 820.
    const QSize restored = window->size();
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized() && window->height() > restored.height());
    // Pairs each table with its page, because the page has to be made current before its table is
    // laid out and can be checked.
    const QList<QPair<QWidget *, QTableView *>> tables = {
        {child<QWidget>(QStringLiteral("tabAlarms")), alarms},
        {child<QWidget>(QStringLiteral("tabDuty")), duty},
        {child<QWidget>(QStringLiteral("tabEvents")), events}};
    for (const auto &[page, table] : tables) {
        pages->setCurrentWidget(page);
        table->scrollToBottom();
        QTRY_VERIFY2(TableSight::lastRowInView(table), qPrintable(TableSight::rowsInSight(table)));
    }

    // Restored: every table shorter.
    pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabAlarms")));
    // The window shrinks while the alarms page is in front, so that table is resized in view. The
    // other two are on hidden pages and get their smaller size when their page is opened, which is
    // why each page is visited again before its check.
    window->showNormal();
    QTRY_COMPARE(window->size(), restored);
    for (const auto &[page, table] : tables) {
        pages->setCurrentWidget(page);
        QTRY_VERIFY2(table->isVisible() && TableSight::lastRowInView(table),
                     qPrintable(TableSight::rowsInSight(table)));
        if (table == alarms)
            QVERIFY(ScreenShots::save(window.get(), QStringLiteral("ClientTorv"),
                                      QStringLiteral("alarms-restored"))
                        .isEmpty());
    }

    // The duty page's splitter dragged: its events table shorter still.
    pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabDuty")));
    auto *dutySplitter = child<QSplitter>(QStringLiteral("splitterDutyG"));
    const QList<int> sizes = dutySplitter->sizes();
    QCOMPARE(sizes.size(), 2);
    // Half of the lower pane goes to the upper one and the sum stays the same: 300 and 401 become
    // 500 and 201. The wait below allows a margin of 10 pixels over the half, here 210, so that it
    // ends once the pane has really shrunk.
    dutySplitter->setSizes({sizes.at(0) + sizes.at(1) / 2, sizes.at(1) - sizes.at(1) / 2});
    QTRY_VERIFY2(duty->viewport()->height() < sizes.at(1) / 2 + 10 && TableSight::lastRowInView(duty),
                 qPrintable(TableSight::rowsInSight(duty)));

    // The merged journals rebuilt: each table shows a new model's rows, from its end.
    window->on_btnReorder_clicked();
    for (const auto &[page, table] : tables) {
        pages->setCurrentWidget(page);
        QTRY_VERIFY2(TableSight::lastRowInView(table), qPrintable(TableSight::rowsInSight(table)));
    }

    // Without auto-scroll the events page's table keeps the rows it shows.
    pages->setCurrentWidget(child<QWidget>(QStringLiteral("tabEvents")));
    // From here on the events table is moved to its end by hand. The box is ticked again at the
    // end of the test, together with the one for alarms.
    child<QCheckBox>(QStringLiteral("checkBoxAutoScrolAllEvents"))->setChecked(false);
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized() && window->height() > restored.height());
    events->scrollToBottom();
    QTRY_VERIFY(TableSight::lastRowInView(events));
    // The row at the top edge of the viewport. Without auto-scroll a shorter table keeps its top
    // and loses rows at the bottom, so this row stays, give or take one, and the last row drops
    // out of view.
    const int firstShown = events->rowAt(0);
    window->showNormal();
    QTRY_COMPARE(window->size(), restored);
    // (A table at its end shows a part of the row above its first whole one.)
    QVERIFY2(qAbs(events->rowAt(0) - firstShown) <= 1, qPrintable(TableSight::rowsInSight(events)));
    QVERIFY(!TableSight::lastRowInView(events));
    child<QCheckBox>(QStringLiteral("checkBoxAutoScrolAllEvents"))->setChecked(true);
    child<QCheckBox>(QStringLiteral("showIfAlarm"))->setChecked(true);
}

QTEST_MAIN(TestClientPages)
#include "tst_clientpages.moc"
