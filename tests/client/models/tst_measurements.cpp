/*
 * Drives the measurement tables against a running server and simulated console: models over the
 * journal archive, a log of readings and a table with one row per zone. Journal records travel
 * from the server into the console's archive, which announces them, and the journal model then
 * grows to the archive's count. Live readings are requested through the console, caught from the
 * consoles' signal and passed by the test to the log or table as ready texts. The tests share one
 * installation and one archive, so order matters: the fetch fills the archive that later journal
 * tests read, and the log test leaves a code the zone table test expects.
 */
#include "BackgroundDelegate.h"
#include "ClientInstallation.h"
#include "ConsoleSimulator.h"
#include "PackedDateTime.h"
#include "ScreenShots.h"
#include "SimConsole.h"
#include "SimModel.h"
#include "VadazADC.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmADC.h"
#include "bmADCD.h"
#include "bmADCT.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTime>

#include <functional>

// The measurement window's tables against ServerTorv on the client scenario: the journal of zone 2.4
// fetched from the server's measurement journal into the console's archive and read back through
// bmADC, the zone log and the zone table filled with the consoles' live readings.

namespace {

constexpr quint8 console200 = ClientInstallation::mainConsole;
// Zone keys hold the device in the high byte and the zone number in the low one: zone 2.4 is
// 0x0204.
constexpr quint16 journalZone = ClientInstallation::journalZone;
// The number of records with predictable contents. The server may append more, so this is a lower
// bound for the archive's count, and the last index with a known value is one less.
constexpr int journalRecords = ClientInstallation::journalRecords;
// Zone 2.4's device: type 2, version 310.
constexpr quint8 journalType = 2;
constexpr qint16 journalVersion = 310;
// The consoles' signals and the archive's folder go by this 16-bit key, while requests on the link
// take the plain console number.
const quint16 key200 = ClientInstallation::keyOf(console200);

// A position past the model's end gives an empty string, which the tests use to show that a row is
// absent.
QString cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

QStringList rowTexts(const QAbstractItemModel &model, int row)
{
    QStringList texts;
    for (int c = 0; c < model.columnCount(); ++c)
        texts << cell(model, row, c);
    return texts;
}

// The same code reads differently by device type and version, so the expected text depends on the
// high byte: 0x0204 is decoded as type 2, version 310, zone 4, and 0x0304 as type 48, version 105,
// zone 4. Every device other than 2 takes the second branch, so a test using another device type
// needs a new case here.
QString valueText(quint16 zone, quint8 code)
{
    const bool supply = (zone >> 8) == 2;
    return VadazStatic::adcValueText(supply ? journalType : 48, quint8(zone & 0xFF), code, supply ? 310 : 105);
}

// Zone 0x0204 gives "2/4 " and its description. The description is substituted last, so a percent
// sequence inside it is not taken for a place marker. A zone without a description keeps the
// trailing space.
QString zoneText(VadazPKU *console, quint16 zone)
{
    return QStringLiteral("%1/%2 %3").arg(zone >> 8).arg(zone & 0xFF).arg(console->shDescr.value(zone));
}

// The view has no parent and deletes itself after close(), so a caller must close it and not touch
// the pointer afterwards. It owns neither the model nor the delegate; both must outlive its use.
QTableView *tableView(QAbstractItemModel *model, BackgroundDelegate *delegate, QSize size)
{
    auto *view = new QTableView;
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setModel(model);
    view->setItemDelegate(delegate);
    // The picture heights in pictures() count 22 pixels a row; change the two together.
    view->verticalHeader()->setDefaultSectionSize(22);
    view->horizontalHeader()->setStretchLastSection(true);
    view->resize(size);
    pictureView(view);
    return view;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase(). Moving
// journalCells() ahead of journalFetchedFromTheServer() would leave it reading an archive without
// the records, and the fetch itself expects to find the archive empty.
class TestMeasurements : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void journalFetchedFromTheServer();
    void journalCells_data();
    void journalCells();
    void zoneWithoutFiles();
    void shrinkKeepsNoIndexPastTheEnd();
    void headers();
    void logOfLiveReadings();
    void logKeepsTheNewest();
    void zoneTable();
    void emptyZoneTable();
    void pictures();

private:
    // Live readings (kind 0) of zones of console 200 as the window takes them: time, code, value.
    void readZones(const QSet<quint16> &zones,
                   const std::function<void(quint16 zone, const QString &time, quint8 code)> &take);

    ClientInstallation site;
    // Not owned: points at the archive inside the console object held by the installation, set
    // once the consoles have arrived.
    VadazADC *archive = nullptr;
    BackgroundDelegate delegate;
};

// A failure here makes Qt Test skip the other tests, so they use the console and the archive
// without checking the pointers.
void TestMeasurements::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
    // Must follow waitForConsoles(): the archive is a member of the console object, which has to
    // exist before its address is taken.
    archive = &site.console(console200)->adc;
}

// The window shows the zone at once and grows the rows as the records arrive from the server.
void TestMeasurements::journalFetchedFromTheServer()
{
    // Proves that the rows seen later come from the server and not from files left by an earlier
    // run.
    QCOMPARE(archive->recordCount(journalZone), 0);
    bmADC journal;
    QAbstractItemModelTester tester(&journal, QAbstractItemModelTester::FailureReportingMode::QtTest);
    journal.setSource(archive, journalZone, journalType, journalVersion, archive->recordCount(journalZone));
    // Created after setSource(), so it counts only the rows added while records arrive and not the
    // initial fill.
    QSignalSpy inserted(&journal, &QAbstractItemModel::rowsInserted);
    // The journal is the connection's context object, so the connection ends with this local model
    // although the archive lives on.
    connect(archive, QOverload<ushort, ushort>::of(&VadazADC::signalUpdateADC), &journal,
            [&](ushort, ushort zone) {
                // The archive reports every zone through one signal; another zone's count must not
                // resize this journal.
                if (zone == journal.zone())
                    journal.setRowCount(archive->recordCount(zone));
            });
    // Asked for only after the handler is connected, so no arrival is missed.
    site.console(console200)->link()->requestAdcHistorySize(console200, journalZone);
    // The server keeps recording the zone's readings: its journal may have grown past the records
    // written before it started.
    QTRY_VERIFY_WITH_TIMEOUT(journal.rowCount() >= journalRecords, 15000);
    // Growth has to come as inserted rows; a model reset would lose a view's selection and scroll
    // position.
    QVERIFY(!inserted.isEmpty());
    // Compared with the archive's count and not with journalRecords, since live readings may
    // already have been added.
    QCOMPARE(journal.rowCount(), archive->recordCount(journalZone));
}

// Each row here runs journalCells() once. The last one is journalRecords - 1, because later
// records are live readings whose values can't be foretold.
void TestMeasurements::journalCells_data()
{
    QTest::addColumn<int>("row");
    for (const int row : {0, 1, 50, 147, journalRecords - 1})
        QTest::addRow("record %d", row) << row;
}

void TestMeasurements::journalCells()
{
    QFETCH(int, row);
    bmADC journal;
    // The row count is given by the caller, not taken from the archive, so the live records at the
    // end stay out of the table.
    journal.setSource(archive, journalZone, journalType, journalVersion, journalRecords);
    const quint32 date = ClientInstallation::journalDate(row);
    const quint8 code = ClientInstallation::journalValue(row);
    QCOMPARE(rowTexts(journal, row), (QStringList{packedDateText(date), packedTimeText(date), QString::number(code),
                                                  valueText(journalZone, code)}));
    // The archive's own text is the raw code, as in the third column, and not the converted value.
    QCOMPARE(archive->valueText(journalZone, row), QString::number(code));
    // 132 is Qt::AlignCenter: AlignHCenter (4) plus AlignVCenter (128).
    for (int c = 0; c < 4; ++c)
        QCOMPARE(journal.data(journal.index(row, c), Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!journal.data(journal.index(row, 0), Qt::ToolTipRole).isValid());
}

// A zone the archive has no files for: date and time of word 0, code "0", the value of code 0; nothing
// is created on the disk.
void TestMeasurements::zoneWithoutFiles()
{
    // Zone 2.8, key 0x0208.
    const quint16 zone = ClientInstallation::unit(2, 8);
    const QDir folder(VadazADC::folderPath(key200));
    // Listed before the first read, so that a file made merely by reading would show up in the
    // comparison at the end.
    const QStringList before = folder.entryList(QDir::Files);
    bmADC journal;
    // Claims three rows although there is nothing to read, so row 2 has to fall back to zeros.
    journal.setSource(archive, zone, journalType, journalVersion, 3);
    QCOMPARE(rowTexts(journal, 2),
             (QStringList{packedDateText(0), packedTimeText(0), QStringLiteral("0"), valueText(zone, 0)}));
    QCOMPARE(archive->valueText(zone, 0), QStringLiteral("0"));
    QCOMPARE(folder.entryList(QDir::Files), before);
}

// Shrinking removes the rows past the new end: a view's selection and kept indexes there go with them.
void TestMeasurements::shrinkKeepsNoIndexPastTheEnd()
{
    bmADC journal;
    QAbstractItemModelTester tester(&journal, QAbstractItemModelTester::FailureReportingMode::QtTest);
    journal.setSource(archive, journalZone, journalType, journalVersion, journalRecords);
    QTableView view;
    view.setModel(&journal);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    QItemSelectionModel *selection = view.selectionModel();
    // Two blocks around the cut at 100: rows 90 to 99 must survive whole, rows 400 to 470 must go
    // whole.
    selection->select(QItemSelection(journal.index(90, 0), journal.index(99, 3)),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->select(QItemSelection(journal.index(400, 0), journal.index(470, 3)),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index into the part to be removed without changing the selection.
    selection->setCurrentIndex(journal.index(450, 2), QItemSelectionModel::NoUpdate);
    const QPersistentModelIndex last = journal.index(journalRecords - 1, 0);
    QSignalSpy removed(&journal, &QAbstractItemModel::rowsRemoved);
    journal.setRowCount(100);
    QCOMPARE(journal.rowCount(), 100);
    QCOMPARE(removed.size(), 1);
    // Arguments 1 and 2 of rowsRemoved are the first and last removed rows, both inclusive: 100 is
    // the first row past the new end.
    QCOMPARE(removed.first().at(1).toInt(), 100);
    QCOMPARE(removed.first().at(2).toInt(), journalRecords - 1);
    QVERIFY(!last.isValid());
    // The selection model may move the current index to a remaining row or drop it; both are
    // accepted, but not a row past the end.
    QVERIFY(!selection->currentIndex().isValid() || selection->currentIndex().row() < 100);
    const QModelIndexList selected = selection->selectedIndexes();
    // Ten surviving rows of four columns, 40 indexes.
    QCOMPARE(selected.size(), 10 * 4);
    for (const QModelIndex &index : selected)
        QVERIFY(index.row() >= 90 && index.row() < 100);
    QCOMPARE(selection->selectedRows().size(), 10);
    // Setting the same count again must not announce a removal; a negative count below is taken as
    // zero.
    journal.setRowCount(100);
    QCOMPARE(removed.size(), 1);
    journal.setRowCount(-5);
    QCOMPARE(journal.rowCount(), 0);
}

void TestMeasurements::headers()
{
    bmADC journal;
    bmADCT log;
    bmADCD table;
    // Asks for five sections of four-column models, so the last text checks that a section past
    // the end is empty.
    const auto headers = [](const QAbstractItemModel &model) {
        QStringList texts;
        for (int s = 0; s < 5; ++s)
            texts << model.headerData(s, Qt::Horizontal).toString();
        return texts;
    };
    QCOMPARE(headers(journal), (QStringList{"Дата", "Время", "АЦП", "Значение", ""}));
    const QStringList readings{"Время", "Шлейф сигнализации", "АЦП", "Значение", ""};
    QCOMPARE(headers(log), readings);
    QCOMPARE(headers(table), readings);
    // The casts give the list one element type; without them the three different pointer types
    // could not be deduced.
    for (const QAbstractItemModel *model : {static_cast<QAbstractItemModel *>(&journal),
                                            static_cast<QAbstractItemModel *>(&log),
                                            static_cast<QAbstractItemModel *>(&table)}) {
        QCOMPARE(model->columnCount(), 4);
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
}

// Waits until each requested zone has answered once, handing its first reading to the callback.
// The callback runs inside the wait, so rows are already filled when this returns.
void TestMeasurements::readZones(const QSet<quint16> &zones,
                                 const std::function<void(quint16, const QString &, quint8)> &take)
{
    // A copy that shrinks as zones answer; the original set is still needed for the request.
    QSet<quint16> waiting = zones;
    const QMetaObject::Connection link = connect(
        &site.consoles(), QOverload<ushort, ushort, uchar>::of(&VadazCPKU::signalUpdateADC), this,
        [&](ushort key, ushort zone, uchar code) {
            // The key is tested first, so the same zone number on another console does not use up
            // the entry. remove() returns false for a zone not asked for or already taken, which
            // keeps repeated readings out.
            if (key != key200 || !waiting.remove(zone))
                return;
            // The time is that of receipt on this side; the signal carries none.
            take(zone, QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), code);
        });
    site.console(console200)->requestADC(zones, 0);
    QTRY_VERIFY_WITH_TIMEOUT(waiting.isEmpty(), 10000);
    // The handler refers to this call's locals, so it must not outlive the call.
    disconnect(link);
}

// The zone log of zone 2.4: one row per reading as the console's value changes.
void TestMeasurements::logOfLiveReadings()
{
    bmADCT log;
    QAbstractItemModelTester tester(&log, QAbstractItemModelTester::FailureReportingMode::QtTest);
    VadazPKU *console = site.console(console200);
    const QString zone = zoneText(console, journalZone);
    SimConsole *sim = site.rig.simConsoleAt(console200);
    // A copy: changing it has no effect on the simulator until setDevice() hands it back.
    SimDevice device = sim->device(2);
    const QList<quint8> codes{101, 4, 98};
    for (const quint8 code : codes) {
        device.zones[4].adc = code;
        sim->setDevice(device);
        // Each code is read back before the next is set, so the three codes make exactly three
        // rows in their order.
        readZones({journalZone}, [&](quint16 z, const QString &time, quint8 raw) {
            log.append(time, zone, QString::number(raw), valueText(z, raw));
        });
    }
    QCOMPARE(log.rowCount(), codes.size());
    for (int row = 0; row < codes.size(); ++row) {
        const QStringList texts = rowTexts(log, row);
        // The time column is left out, since it depends on the clock; below it is only checked to
        // be a valid time.
        QCOMPARE(texts.mid(1), (QStringList{zone, QString::number(codes.at(row)), valueText(journalZone, codes.at(row))}));
        QVERIFY(QTime::fromString(texts.at(0), QStringLiteral("hh:mm:ss")).isValid());
    }
    QCOMPARE(log.data(log.index(0, 0), Qt::TextAlignmentRole).toInt(), 132);
    QVERIFY(!log.data(log.index(0, 1), Qt::TextAlignmentRole).isValid());
    QCOMPARE(log.data(log.index(0, 3), Qt::TextAlignmentRole).toInt(), 132);
    QSignalSpy reset(&log, &QAbstractItemModel::modelReset);
    log.clear();
    QCOMPARE(reset.size(), 1);
    QCOMPARE(log.rowCount(), 0);
    // Leaves zone 2.4 at 98, the code zoneTable() expects for that zone in its second row.
    device.zones[4].adc = 98;
    sim->setDevice(device);
}

// 20,000 readings: the newest 10,000 stay, the oldest leaving as removed rows.
void TestMeasurements::logKeepsTheNewest()
{
    bmADCT log;
    QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);
    for (int i = 0; i < 20000; ++i)
        log.append(QStringLiteral("t%1").arg(i), QStringLiteral("2/4"), QString::number(i % 256), QString());
    // Both the constant and its value are checked, so changing the limit calls for a deliberate
    // change here.
    QCOMPARE(log.rowCount(), bmADCT::maxRows);
    QCOMPARE(log.rowCount(), 10000);
    // Once full, each append drops one row from the top: the append of t10000 removes t0, and the
    // remaining ones bring the removals to 20,000 - 10,000.
    QCOMPARE(removed.size(), 10000);
    QCOMPARE(removed.last().at(1).toInt(), 0);
    QCOMPARE(cell(log, 0, 0), QStringLiteral("t10000"));
    QCOMPARE(cell(log, 9999, 0), QStringLiteral("t19999"));
    QCOMPARE(cell(log, 10000, 0), QString());
}

// The zones of the power supply at address 3 and two loops: readings fill their rows; a second
// reading replaces time, code and value and keeps the zone text; a zone without a row is dropped.
void TestMeasurements::zoneTable()
{
    VadazPKU *console = site.console(console200);
    bmADCD table;
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A QMap keeps its keys sorted, which fixes the table's row order: 0x0201 is row 0 and 0x0204
    // row 1, although the list below starts with 0x0301.
    QMap<quint16, QString> rows;
    const QList<quint16> zones{0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0306, 0x0201, 0x0204};
    for (const quint16 zone : zones)
        rows.insert(zone, zoneText(console, zone));
    // clear() empties the table and sets its new rows in one step; the zone texts are there at
    // once, the other cells wait for readings.
    table.clear(rows);
    QCOMPARE(table.rowCount(), zones.size());
    QCOMPARE(cell(table, 0, 1), zoneText(console, 0x0201));
    QCOMPARE(cell(table, 0, 0), QString());
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    const auto take = [&](quint16 zone, const QString &time, quint8 code) {
        table.updateRow(zone, time, QString::number(code), valueText(zone, code));
    };
    // Nine zones are requested but 0x0205 has no row, so its reading arrives and is dropped: eight
    // changes, not nine.
    readZones({0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0306, 0x0201, 0x0204, 0x0205}, take);
    QCOMPARE(changed.size(), zones.size());
    // In row order, not in the order of the list above: 160 belongs to 0x0201, 98 to 0x0204, 226
    // to 0x0301.
    const QList<quint8> expected{160, 98, 226, 41, 218, 0, 229, 40};
    for (int row = 0; row < zones.size(); ++row) {
        const quint16 zone = rows.keys().at(row);
        QCOMPARE(rowTexts(table, row).mid(1),
                 (QStringList{rows.value(zone), QString::number(expected.at(row)), valueText(zone, expected.at(row))}));
    }
    table.updateRow(0x0204, QStringLiteral("23:59:59"), QStringLiteral("7"), QStringLiteral("x"));
    QCOMPARE(rowTexts(table, 1), (QStringList{"23:59:59", rows.value(0x0204), "7", "x"}));
    // One change covers the whole row, from column 0 to column 3.
    QCOMPARE(changed.last().at(0).toModelIndex(), table.index(1, 0));
    QCOMPARE(changed.last().at(1).toModelIndex(), table.index(1, 3));
}

// An empty map still resets the model, and a late reading for a zone whose row is gone changes
// nothing and announces nothing.
void TestMeasurements::emptyZoneTable()
{
    bmADCD table;
    table.clear({{0x0201, QStringLiteral("2/1")}});
    QCOMPARE(table.rowCount(), 1);
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    table.clear({});
    QCOMPARE(reset.size(), 1);
    QCOMPARE(table.rowCount(), 0);
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);
    table.updateRow(0x0201, QStringLiteral("10:00:00"), QStringLiteral("1"), QStringLiteral("v"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(cell(table, 0, 1), QString());
}

// Saves a picture of each table with real content. Each view is awaited on the screen before it is
// saved, and closed before its model goes out of scope.
void TestMeasurements::pictures()
{
    VadazPKU *console = site.console(console200);
    bmADC journal;
    journal.setSource(archive, journalZone, journalType, journalVersion, archive->recordCount(journalZone));
    QTableView *journalView = tableView(&journal, &delegate, QSize(420, 300));
    journalView->scrollTo(journal.index(40, 0), QAbstractItemView::PositionAtTop);
    journalView->show();
    QVERIFY(QTest::qWaitForWindowExposed(journalView));
    TORV_SAVE_SCREEN(journalView, QStringLiteral("ClientTorv"), QStringLiteral("adc-journal"));
    journalView->close();

    bmADCT log;
    SimConsole *sim = site.rig.simConsoleAt(console200);
    SimDevice device = sim->device(2);
    const QString zone = zoneText(console, journalZone);
    for (const quint8 code : {100, 103, 97, 4, 95, 98}) {
        device.zones[4].adc = code;
        sim->setDevice(device);
        readZones({journalZone}, [&](quint16 z, const QString &time, quint8 raw) {
            log.append(time, zone, QString::number(raw), valueText(z, raw));
        });
    }
    // Puts the simulated zone back to 98, as the log test does.
    device.zones[4].adc = 98;
    sim->setDevice(device);
    // The height follows the rows: six readings give 26 + 22 * 6 + 4 = 162 pixels.
    QTableView *logView = tableView(&log, &delegate, QSize(560, 26 + 22 * log.rowCount() + 4));
    logView->setColumnWidth(1, 220);
    logView->show();
    QVERIFY(QTest::qWaitForWindowExposed(logView));
    TORV_SAVE_SCREEN(logView, QStringLiteral("ClientTorv"), QStringLiteral("adc-log"));
    logView->close();

    bmADCD table;
    QMap<quint16, QString> rows;
    QSet<quint16> zones;
    // Zones 1 to 8 with 21 and 22 make ten rows, sorted by key in the map whatever order the set
    // yields.
    for (quint8 z = 1; z <= 8; ++z)
        zones << ClientInstallation::unit(2, z);
    zones << ClientInstallation::unit(2, 21) << ClientInstallation::unit(2, 22);
    // as_const keeps the loop from detaching the implicitly shared set.
    for (const quint16 z : std::as_const(zones))
        rows.insert(z, zoneText(console, z));
    table.clear(rows);
    readZones(zones, [&](quint16 z, const QString &time, quint8 code) {
        table.updateRow(z, time, QString::number(code), valueText(z, code));
    });
    QTableView *tableWindow = tableView(&table, &delegate, QSize(560, 26 + 22 * table.rowCount() + 4));
    tableWindow->setColumnWidth(1, 240);
    tableWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(tableWindow));
    TORV_SAVE_SCREEN(tableWindow, QStringLiteral("ClientTorv"), QStringLiteral("adc-zones"));
    tableWindow->close();
}

// Supplies main() with the application object the views need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMeasurements)
#include "tst_measurements.moc"
