/*
 * Checks the models and views of the operator's console lists by driving console objects and
 * reading back rows, texts, colours and signals. A record is written to a cache file and loaded by
 * a registry made afresh for each test; the test then calls setters on the console, in place of
 * reports from a server, and the models hear of the change through signals. No link is logged in.
 * The expected words and colours come from the name tables loaded once at the start, so a change
 * to those tables changes what the tests must expect.
 */
#include "AppPaths.h"
#include "BackgroundDelegate.h"
#include "ClientCache.h"
#include "DeviceIcons.h"
#include "DisplayLookups.h"
#include "ModelFixtures.h"
#include "PartsView.h"
#include "ScreenShots.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "bmDevice.h"
#include "bmParts.h"
#include "bmPkuList.h"
#include "bmSh.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QSignalSpy>
#include <QStringListModel>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

// The console views of the operator client over console objects of the registry: the console list,
// the partition grid with its view, the zone and relay tree and the device tree; each model under
// QAbstractItemModelTester, each view rendered to a picture.

using ModelFixtures::objectKey;

namespace {

constexpr quint16 warehouseKey = 0x0107; // server 1, console 7
constexpr quint16 officeKey = 0x0203;    // server 2, console 3
// State codes as the setters take them. Their words and colours come from the name tables: 24
// reads "Взят", 109 "Снят", 27 "Открыта", 149 "Корпус вскрыт" and 198 "Нет основного питания".
constexpr quint8 armed = 24;
constexpr quint8 disarmed = 109;
constexpr quint8 doorOpen = 27;
constexpr quint8 tamperOpen = 149;
constexpr quint8 noMainPower = 198;

// A cell that gives nothing for the role yields an invalid QColor, which equals none of the named
// colours, not even Qt::transparent; a missing colour therefore fails the comparison.
QColor colourOf(const QModelIndex &index, int role)
{
    return index.data(role).value<QColor>();
}

// Callers pass one half of a state's colour byte: the low four bits are the background index, the
// high four the text index. 0xA4 gives background 4, green, and text 10, black.
QColor palette(quint8 index, Qt::GlobalColor fallback)
{
    return stateColor(index, fallback);
}

} // namespace

// The test functions share the program folder and the lookups filled from it, while each gets its
// own registry with the warehouse console, so states set in one test do not carry over to the
// next.
class TestConsoleModels : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void consoleListRows_data();
    void consoleListRows();
    void consoleListOfRemovedConsole();

    void gridGeometry_data();
    void gridGeometry();
    void gridCells();
    void gridUpdatesAndSelection();
    void gridWithoutColumns();
    void gridControlSkipsEmptyCells();
    void gridClicksHoverAndRightClicks();
    void gridResizesItself();
    void gridPicture();

    void zoneTreeRowsAndIds();
    void zoneTreeTexts();
    void zoneTreeColours_data();
    void zoneTreeColours();
    void zoneTreeRelayChangeRelaysOut();
    void zoneTreeResetsOnConsoleSwitch();
    void zoneTreeOfADeletedConsole();
    void zoneTreeRowKinds();
    void zoneTreePicture();

    void deviceTreeIds();
    void deviceTreeServerRows();
    void deviceTreeConsoleRows();
    void deviceTreeDeviceColours_data();
    void deviceTreeDeviceColours();
    void deviceTreeStateWords();
    void deviceTreeUpdates();
    void deviceTreeListChangeKeepsHeldDevices();
    void deviceTreeOfRemovedConsole();

private:
    // Looked up afresh on each call, since a stored pointer could outlive its console once
    // removePKU has run.
    VadazPKU *warehouse() const { return registry->console(warehouseKey); }
    void loadConsole(quint16 key, const VadazData &record);

    // Holds the name tables and the cached records for the whole run; QTemporaryDir deletes the
    // folder together with the test object.
    QTemporaryDir dir;
    std::unique_ptr<VadazCPKU> registry;
};

void TestConsoleModels::initTestCase()
{
    QVERIFY(dir.isValid());
    // A failure here keeps Qt Test from running the other functions, which would have no words,
    // colours or icons to compare.
    QVERIFY(ModelFixtures::prepareClient(dir.path()));
}

// Brings a console in through the cache: the record goes to the file that belongs to the key, then
// the registry loads it by the same key. The registry announces the load, which is how a list made
// earlier learns of a new console.
void TestConsoleModels::loadConsole(quint16 key, const VadazData &record)
{
    QVERIFY(saveVadazData(record, ClientCache::recordPath(key), 1700000000000));
    registry->loadPKU(key);
    QVERIFY(registry->console(key));
}

void TestConsoleModels::init()
{
    // From here on the warehouse console is present in every test; a test that wants an empty
    // registry has to remove it.
    registry = std::make_unique<VadazCPKU>();
    loadConsole(warehouseKey, ModelFixtures::warehouse());
}

void TestConsoleModels::cleanup()
{
    // Models and views are locals of the test function and already destroyed by now, so none of
    // them is left holding a console of this registry. Where a test has dropped the registry
    // itself, this does nothing.
    registry.reset();
}

// --- Console list.

void TestConsoleModels::consoleListRows_data()
{
    QTest::addColumn<bool>("allRow");
    QTest::addColumn<bool>("withConsoles");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QStringList>("descriptions");
    // The empty number belongs to the row for all consoles, which has no key to show. Other keys
    // read as server/console: 0x0107 is 1/7 and 0x0203 is 2/3.
    QTest::newRow("all row, no consoles") << true << false << QStringList{QString()}
                                          << QStringList{QStringLiteral("Все пульты")};
    QTest::newRow("no consoles") << false << false << QStringList() << QStringList();
    QTest::newRow("all row") << true << true
                             << QStringList{QString(), QStringLiteral("1/7"), QStringLiteral("2/3")}
                             << QStringList{QStringLiteral("Все пульты"), QStringLiteral("Склад №3"),
                                            QStringLiteral("Офис")};
    QTest::newRow("consoles only") << false << true << QStringList{QStringLiteral("1/7"), QStringLiteral("2/3")}
                                   << QStringList{QStringLiteral("Склад №3"), QStringLiteral("Офис")};
}

void TestConsoleModels::consoleListRows()
{
    QFETCH(bool, allRow);
    QFETCH(bool, withConsoles);
    QFETCH(QStringList, numbers);
    QFETCH(QStringList, descriptions);
    // init has already loaded the warehouse, so the cases without consoles take it out before the
    // gatherer is attached.
    if (!withConsoles)
        registry->removePKU(warehouseKey);
    VadazCEvents index;
    VadazSEvents gatherer;
    gatherer.attach(&index, registry.get());
    bmPkuList list(&gatherer, allRow);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    if (withConsoles) {
        // A console loaded after the list was made: the list follows the registry.
        QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
        VadazData office = ModelFixtures::warehouse();
        office.namePKU = QStringLiteral("Офис");
        loadConsole(officeKey, office);
        // One load must bring exactly one reset; a second one would cost views their selection and
        // scroll position twice.
        QCOMPARE(reset.count(), 1);
    }
    QCOMPARE(list.rowCount(), numbers.size());
    QCOMPARE(list.columnCount(), 2);
    QCOMPARE(ModelFixtures::columnTexts(list, 0), numbers);
    QCOMPARE(ModelFixtures::columnTexts(list, 1), descriptions);
    QCOMPARE(list.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ПК/ПКУ"));
    QCOMPARE(list.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QVERIFY(!list.headerData(0, Qt::Vertical).isValid());
    if (list.rowCount() > 0) {
        // 132 is 0x84, Qt::AlignCenter. The number column is centred, while the description leaves
        // the alignment to the view.
        QCOMPARE(list.index(0, 0).data(Qt::TextAlignmentRole).toInt(), 132);
        QVERIFY(!list.index(0, 1).data(Qt::TextAlignmentRole).isValid());
        QVERIFY(!list.index(0, 1).data(Qt::ToolTipRole).isValid());
    }
}

// The gatherer still lists a console the registry dropped: its row shows the placeholder, never a crash.
void TestConsoleModels::consoleListOfRemovedConsole()
{
    VadazCEvents index;
    VadazSEvents gatherer;
    gatherer.attach(&index, registry.get());
    bmPkuList withAll(&gatherer, true);
    bmPkuList without(&gatherer, false);
    QAbstractItemModelTester tester1(&withAll, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester tester2(&without, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The order produces the stale state: the gatherer takes its list while the console exists, is
    // cut off from the registry's signals, and only then is the console removed. With the
    // connection left in place the removal would refresh the list, and there would be no dropped
    // row to read.
    gatherer.slotUpdateCPKU();
    registry->disconnect(&gatherer);
    registry->removePKU(warehouseKey);
    // The row for all consoles comes first in one list, so the dropped console is row 1 there and
    // row 0 in the other. The placeholders differ too: the word "Описание" in the first, an empty
    // text in the second.
    QCOMPARE(withAll.index(1, 0).data().toString(), QStringLiteral("1/7"));
    QCOMPARE(withAll.index(1, 1).data().toString(), QStringLiteral("Описание"));
    QCOMPARE(without.index(0, 1).data().toString(), QString());
    // Rows past the list read as key 0.
    QCOMPARE(without.keyAt(5), quint16(0));
    gatherer.slotUpdateCPKU();
    // Once the gatherer has read the registry again the dropped key is gone, which leaves the row
    // for all consoles in one list and nothing in the other.
    QCOMPARE(withAll.rowCount(), 1);
    QCOMPARE(without.rowCount(), 0);
}

// --- Partition grid.

void TestConsoleModels::gridGeometry_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QPoint>("seventh"); // (column, row) of partition 7
    // Partitions fill the grid row by row: with n columns, the partition at place p is in row (p -
    // 1) / n, column (p - 1) % n. Partition 7 in 3 columns is at row 2, column 0; in 7 columns it
    // is at row 0, column 6. The point (-1, -1) marks the width that leaves no cell to look at.
    QTest::newRow("130 pixels") << 130 << 3 << 3 << QPoint(0, 2);
    QTest::newRow("30 pixels") << 30 << 0 << 1 << QPoint(-1, -1);
    QTest::newRow("300 pixels") << 300 << 7 << 1 << QPoint(6, 0);
}

void TestConsoleModels::gridGeometry()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(QPoint, seventh);
    bmParts parts(warehouse());
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(parts.parts(), (QList<quint16>{1, 2, 3, 4, 5, 6, 7}));
    // Until a view gives it a width, the model has neither columns nor rows, although its
    // partition list is already filled.
    QCOMPARE(parts.columns(), 0);
    QCOMPARE(parts.rowCount(), 0);
    PartsView view;
    view.resize(width, 80);
    view.setModel(&parts);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(parts.columns(), columns);
    QCOMPARE(parts.columnCount(), columns);
    QCOMPARE(parts.rowCount(), rows);
    if (seventh.x() >= 0) {
        QCOMPARE(parts.index(seventh.y(), seventh.x()).data().toString(), QStringLiteral("7"));
        // The cells after the last partition are empty: no text, no colours.
        for (int c = seventh.x() + 1; c < columns; ++c) {
            // At 130 pixels these are columns 1 and 2 of row 2. At 300 pixels partition 7 ends its
            // row and the loop does not run.
            const QModelIndex empty = parts.index(seventh.y(), c);
            QVERIFY(!empty.data().isValid());
            QVERIFY(!empty.data(Qt::BackgroundRole).isValid());
            QVERIFY(!empty.data(Qt::ForegroundRole).isValid());
            QCOMPARE(empty.data(Qt::TextAlignmentRole).toInt(), 132);
            QCOMPARE(parts.partAt(empty), quint16(0));
        }
    }
}

void TestConsoleModels::gridCells()
{
    VadazPKU *console = warehouse();
    bmParts parts(console);
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Four columns put partitions 1 to 4 in row 0 and partition 5 at the start of row 1.
    parts.setColumns(4);
    // The cell shows a note only as an asterisk after the number, not its text.
    console->setNotes({{2, QStringLiteral("Ключ у охраны")}});
    // Zones 1.1 and 1.2 make partition 1; partition 2 holds zones 2.1 and 2.2.
    console->setZoneStates({{objectKey(1, 1), armed}, {objectKey(1, 2), armed},
                            {objectKey(2, 1), disarmed}, {objectKey(2, 2), disarmed}});
    const QModelIndex first = parts.index(0, 0);
    const QModelIndex second = parts.index(0, 1);
    const QModelIndex fifth = parts.index(1, 0);
    QCOMPARE(first.data().toString(), QStringLiteral("1"));
    QCOMPARE(second.data().toString(), QStringLiteral("2*"));
    QCOMPARE(fifth.data().toString(), QStringLiteral("5"));
    // "Взят" is black on green (0xA4), "Снят" white on blue (0xB6).
    QCOMPARE(colourOf(first, Qt::BackgroundRole), palette(stateColorByte(armed) & 0x0F, Qt::black));
    QCOMPARE(colourOf(first, Qt::BackgroundRole), QColor(Qt::green));
    QCOMPARE(colourOf(first, Qt::ForegroundRole), QColor(Qt::black));
    QCOMPARE(colourOf(second, Qt::BackgroundRole), QColor(Qt::blue));
    QCOMPARE(colourOf(second, Qt::ForegroundRole), QColor(Qt::white));
    // A partition without a state: state 0, "Нет данных", whose colours the table leaves out.
    QCOMPARE(colourOf(fifth, Qt::BackgroundRole), palette(stateColorByte(0) & 0x0F, Qt::black));
    QCOMPARE(colourOf(fifth, Qt::ForegroundRole), palette(stateColorByte(0) >> 4, Qt::gray));
    QVERIFY(!first.data(Qt::ToolTipRole).isValid());
}

void TestConsoleModels::gridUpdatesAndSelection()
{
    VadazPKU *console = warehouse();
    bmParts parts(console);
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    PartsView view;
    view.resize(130, 80);
    view.setModel(&parts);
    QItemSelectionModel *selection = view.selectionModel();
    // In three columns these cells are partitions 1, 2 and 4.
    selection->select(parts.index(0, 0), QItemSelectionModel::Select);
    selection->select(parts.index(0, 1), QItemSelectionModel::Select);
    selection->select(parts.index(1, 0), QItemSelectionModel::Select);
    QSignalSpy changed(&parts, &QAbstractItemModel::dataChanged);
    QSignalSpy relaid(&parts, &QAbstractItemModel::layoutChanged);
    // Zone 2.1 lies in partition 2: its cell repaints and leaves the selection.
    console->setShState(objectKey(2, 1), armed);
    QVERIFY(changed.count() >= 1);
    // Partition 2 is second in the list, hence row 0, column 1. Both corners are the same index,
    // so a single cell is repainted; the layout is left alone and partition 1 keeps its selection.
    QCOMPARE(changed.last().at(0).value<QModelIndex>(), parts.index(0, 1));
    QCOMPARE(changed.last().at(1).value<QModelIndex>(), parts.index(0, 1));
    QVERIFY(!selection->isSelected(parts.index(0, 1)));
    QVERIFY(selection->isSelected(parts.index(0, 0)));
    QCOMPARE(relaid.count(), 0);
    // New notes (partition 0): every cell repaints, the selection is cleared.
    console->setNotes({{5, QStringLiteral("Ремонт")}});
    QCOMPARE(relaid.count(), 1);
    QVERIFY(!selection->hasSelection());
    QCOMPARE(parts.index(1, 1).data().toString(), QStringLiteral("5*"));
    // A partition the grid does not show changes nothing.
    changed.clear();
    // The slot is called directly, because no zone of the record belongs to partition 42 and so no
    // state change could raise it.
    parts.slotUpdatePart(warehouseKey, 42);
    QCOMPARE(changed.count(), 0);
}

// Narrower than one cell: no columns, one row and no cell to repaint (a repaint of a cell that does not
// exist would hand views an invalid index).
void TestConsoleModels::gridWithoutColumns()
{
    VadazPKU *console = warehouse();
    bmParts parts(console);
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Going to three columns and back lets the tester watch a grid lose its columns, not only one
    // that never had them.
    parts.setColumns(0);
    parts.setColumns(3);
    parts.setColumns(0);
    QCOMPARE(parts.rowCount(), 1);
    QCOMPARE(parts.columnCount(), 0);
    QSignalSpy changed(&parts, &QAbstractItemModel::dataChanged);
    // Zone 2.3 belongs to partition 3, which the model lists but has no cell for, so no repaint
    // may be sent.
    console->setShState(objectKey(2, 3), armed);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!parts.index(0, 0).isValid());
    // With no cells the index passed in is invalid; it is skipped and the result is an empty set.
    QCOMPARE(parts.controlSelected({parts.index(0, 0)}, 2), QSet<quint16>());
}

void TestConsoleModels::gridControlSkipsEmptyCells()
{
    bmParts parts(warehouse());
    parts.setColumns(3);
    // In three columns the seven partitions end at row 2, column 0. The two cells after it are
    // places 8 and 9, which name no partition.
    QCOMPARE(parts.controlSelected({parts.index(2, 1), parts.index(2, 2)}, 2), QSet<quint16>());
    // Mixed input: cell (0, 1) is partition 2 and cell (2, 0) is 2 * 3 + 0 + 1 = 7, while the
    // empty cell and the invalid index drop out. The result is a set, so the order of the cells
    // does not matter.
    QCOMPARE(parts.controlSelected({parts.index(0, 1), parts.index(2, 0), parts.index(2, 2), QModelIndex()}, 0),
             (QSet<quint16>{2, 7}));
    bmParts other(warehouse());
    other.setColumns(3);
    // Cells of another model name no partition here.
    QCOMPARE(parts.controlSelected({other.index(0, 0)}, 2), QSet<quint16>());
}

void TestConsoleModels::gridClicksHoverAndRightClicks()
{
    bmParts parts(warehouse());
    PartsView view;
    view.resize(130, 80);
    view.setModel(&parts);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QWidget *viewport = view.viewport();
    // Positions are asked of the view at each use, so they follow its real cell size. They are in
    // viewport coordinates.
    const auto centre = [&](int row, int column) { return view.visualRect(parts.index(row, column)).center(); };
    QSignalSpy clicked(&view, &PartsView::signalClickedPart);
    QSignalSpy selected(&view, &PartsView::signalSelectedPart);
    QSignalSpy shown(&view, &PartsView::signalShowPart);

    // Row 1, column 1 in three columns is 1 * 3 + 1 + 1 = 5. The signal carries the console key
    // and the partition, and the same click selects the cell.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(1, 1));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked.first(), (QList<QVariant>{QVariant::fromValue(ushort(warehouseKey)), QVariant::fromValue(ushort(5))}));
    QVERIFY(view.selectionModel()->isSelected(parts.index(1, 1)));
    // Place 9 lies past the seventh partition, so this click sends no signal and the count stays
    // at one.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(2, 2));
    QCOMPARE(clicked.count(), 1);

    // Through the window, which turns a right click into a context menu event.
    const auto rightClick = [&](const QPoint &at) {
        // The event goes to the window, so the point is first mapped from the viewport to the
        // view, which is the top-level widget here.
        QTest::mouseClick(view.windowHandle(), Qt::RightButton, {}, viewport->mapTo(&view, at));
    };
    rightClick(centre(0, 2));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.first().at(1).value<ushort>(), ushort(3));
    rightClick(centre(2, 1));
    // A point near the corner of the view names no partition either, so after both clicks the
    // count is still one.
    rightClick(QPoint(125, 75));
    QCOMPARE(selected.count(), 1);

    const auto moveTo = [&](const QPoint &at) { QTest::mouseMove(viewport, at); };
    // The right clicks moved the pointer over cells too.
    moveTo(centre(1, 0));
    // The pointer now rests on partition 4 whatever it passed before. Clearing at this point lets
    // the counts below start from a known cell.
    shown.clear();
    moveTo(centre(0, 0));
    moveTo(centre(0, 0) + QPoint(3, 2)); // the same cell: reported once
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.last().at(1).value<ushort>(), ushort(1));
    moveTo(centre(2, 0));
    QCOMPARE(shown.count(), 2);
    QCOMPARE(shown.last().at(1).value<ushort>(), ushort(7));
    // Onto an empty cell: nothing, the last partition stays shown.
    moveTo(centre(2, 1));
    QCOMPARE(shown.count(), 2);
    QEvent leave(QEvent::Leave);
    // The leave event goes to the view itself, not to its viewport. It is reported as partition 0,
    // which stands for no partition.
    QApplication::sendEvent(&view, &leave);
    QCOMPARE(shown.count(), 3);
    QCOMPARE(shown.last(), (QList<QVariant>{QVariant::fromValue(ushort(warehouseKey)), QVariant::fromValue(ushort(0))}));
    // Back onto the empty cell last passed: still nothing, until another cell.
    moveTo(centre(2, 1));
    QCOMPARE(shown.count(), 3);
    moveTo(centre(1, 2));
    QCOMPARE(shown.count(), 4);
    QCOMPARE(shown.last().at(1).value<ushort>(), ushort(6));
    // Out and back onto the same cell: leaving cleared the line, so the partition is shown again.
    QApplication::sendEvent(&view, &leave);
    moveTo(centre(1, 2) + QPoint(2, 1));
    // Two more than the four before: one report of partition 0 for leaving, and one of partition 6
    // for coming back.
    QCOMPARE(shown.count(), 6);
    QCOMPARE(shown.last().at(1).value<ushort>(), ushort(6));
}

void TestConsoleModels::gridResizesItself()
{
    bmParts parts(warehouse());
    PartsView view;
    view.resize(200, 80);
    view.setModel(&parts);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(parts.columns(), 5);
    // Seven partitions in five columns: 7 / 5 rounded up is 2 rows.
    QCOMPARE(parts.rowCount(), 2);
    QCOMPARE(view.font().pointSize(), 11);
    QVERIFY(view.horizontalHeader()->isHidden());
    QVERIFY(view.verticalHeader()->isHidden());
    QCOMPARE(view.selectionMode(), QAbstractItemView::MultiSelection);
    // The grid keeps its height to its rows, and its width near the one it was given.
    QCOMPARE(view.minimumWidth(), 190);
    // Around the given width of 200 the bounds are 10 less and 50 more. The resizes to 245 and 241
    // below stay inside them, so the view really takes those widths.
    QCOMPARE(view.maximumWidth(), 250);
    // Two rows need two cell heights and a few pixels around them; the upper bound shows that no
    // third row is reserved. Minimum and maximum are equal, so the height is fixed.
    QVERIFY(view.minimumHeight() >= 2 * PartsView::cellHeight + 5);
    QVERIFY(view.minimumHeight() < 3 * PartsView::cellHeight + 5);
    QCOMPARE(view.maximumHeight(), view.minimumHeight());
    QSignalSpy reset(&parts, &QAbstractItemModel::modelReset);
    view.resize(245, view.height());
    QCOMPARE(parts.columns(), 6);
    QCOMPARE(reset.count(), 1);
    // At 241 pixels there are still six columns. The model resets when the column count changes,
    // not on each resize; otherwise dragging the window's edge would keep clearing the selection.
    view.resize(241, view.height());
    QCOMPARE(reset.count(), 1);
    // Any other model is shown, but is no grid.
    QStringListModel other({QStringLiteral("а")});
    view.setModel(&other);
    // For a model of another type partsModel() gives null, so its result has to be checked before
    // use.
    QVERIFY(!view.partsModel());
}

void TestConsoleModels::gridPicture()
{
    VadazPKU *console = warehouse();
    console->setNotes({{3, QStringLiteral("Ремонт кровли")}});
    // Partitions 1, 2 and 3 are armed, disarmed and in alarm, while 4 to 7 stay at state 0, so the
    // picture holds four different colourings. Partition 3 carries the note as well.
    console->setZoneStates({{objectKey(1, 1), armed}, {objectKey(1, 2), armed}, {objectKey(2, 1), disarmed},
                            {objectKey(2, 2), disarmed}, {objectKey(2, 3), ModelFixtures::loopAlarm}});
    bmParts parts(console);
    // Model and delegate are declared before the view and so destroyed after it. The view owns
    // neither of them, and the other order would leave it with dangling pointers.
    BackgroundDelegate delegate;
    PartsView view;
    view.setItemDelegate(&delegate);
    view.resize(170, 80);
    view.setModel(&parts);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.selectionModel()->select(parts.index(1, 0), QItemSelectionModel::Select);
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("partition-grid"));
}

// --- Zone and relay tree.

void TestConsoleModels::zoneTreeRowsAndIds()
{
    bmSh tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(tree.rowCount(), 0);
    tree.setPKU(warehouse());
    QCOMPARE(tree.deviceAddresses(), (QList<quint8>{1, 2, 5}));
    QCOMPARE(tree.rowCount(), 3);
    QCOMPARE(tree.columnCount(), 2);
    const QModelIndex second = tree.index(1, 0);
    // The id of a device is its row shifted left by one, with bit 0 clear: row 1 gives 2.
    QCOMPARE(second.internalId(), quintptr(2));
    // Zones 2.1-2.4, then relays 2.1 and 2.2.
    QCOMPARE(tree.rowCount(second), 6);
    // The number in brackets is the partition. Zone 2.4 has none, and neither do the relays of
    // device 2, so their texts end after the number.
    const QStringList children = {QStringLiteral("ШС 1 (2)"), QStringLiteral("ШС 2 (2)"), QStringLiteral("ШС 3 (3)"),
                                  QStringLiteral("ШС 4"),     QStringLiteral("Рл 1"),     QStringLiteral("Рл 2")};
    for (int row = 0; row < children.size(); ++row) {
        const QModelIndex child = tree.index(row, 1, second);
        QCOMPARE(tree.index(row, 0, second).data().toString(), children.at(row));
        // The id of a child packs the device's row from bit 17 up, its own row from bit 1 up, and
        // a 1 in bit 0 that tells it from a device. Row 5 under device row 1 is 131072 + 10 + 1 =
        // 131083. The column is not part of it.
        QCOMPARE(child.internalId(), quintptr(1u << 17 | quint32(row) << 1 | 1u));
        QCOMPARE(tree.parent(child), second);
        QCOMPARE(tree.rowCount(child), 0);
    }
    // Device 1: zones 1 and 2, relays 1 and 2, relay 2 being child row 3.
    const QModelIndex first = tree.index(0, 0);
    // Depth first, the first five texts are device 1 and its four children. Relay 1.1 shows
    // partition 1, which the record gives to the exit with the same key; relay 1.2 has no such
    // entry.
    QCOMPARE(ModelFixtures::columnTexts(tree, 0).mid(0, 5),
             (QStringList{QStringLiteral("Прибор 1"), QStringLiteral("ШС 1 (1)"), QStringLiteral("ШС 2 (1)"),
                          QStringLiteral("Рл 1 (1)"), QStringLiteral("Рл 2")}));
    QCOMPARE(tree.index(3, 0, first).internalId(), quintptr(3u << 1 | 1u));
    QCOMPARE(tree.isRelay(tree.index(3, 0, first)), int(bmSh::RelayRow));
    // The access controller has exits but no zones or relays: no children.
    QCOMPARE(tree.rowCount(tree.index(2, 0)), 0);
    QVERIFY(!tree.parent(first).isValid());
    // Only column 0 carries children, as Qt's tree views expect; the same device asked through
    // column 1 has none.
    QCOMPARE(tree.rowCount(tree.index(1, 1)), 0);
    QCOMPARE(tree.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Адрес"));
    QCOMPARE(tree.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
}

void TestConsoleModels::zoneTreeTexts()
{
    VadazPKU *console = warehouse();
    bmSh tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.setPKU(console);
    console->setDeviceList(215, {{1, 1}, {2, 2}}, {{1, 200}, {2, 203}});
    console->setZoneStates({{objectKey(1, 1), armed}, {objectKey(1, 2), ModelFixtures::loopAlarm}});
    console->setRelayStates({{objectKey(1, 1), 1}});
    console->setExitStates({{objectKey(1, 1), doorOpen}});
    const QModelIndex device = tree.index(0, 0);
    // One zone is armed and the other in alarm; the line of the device shows the alarm.
    QCOMPARE(device.siblingAtColumn(1).data().toString(), QStringLiteral("Охрана ворот (Тревога)"));
    QCOMPARE(tree.index(0, 1, device).data().toString(), QStringLiteral("Шлейф 1.1 (Взят)"));
    QCOMPARE(tree.index(1, 1, device).data().toString(), QStringLiteral("Шлейф 1.2 (Тревога)"));
    // Relay: description, then its switching state and the state of the output of the same key.
    QCOMPARE(tree.index(2, 1, device).data().toString(), QStringLiteral("Сирена [Включено](Открыта)"));
    // A relay that reported nothing: the output's state 0, "Нет данных".
    QCOMPARE(tree.index(3, 1, device).data().toString(), QStringLiteral("Табло (Нет данных)"));
    // Pictures: the device type's, the zone's and the relay's.
    const QPixmap picture = device.data(Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(picture.size(), QSize(24, 24));
    QVERIFY(!device.siblingAtColumn(1).data(Qt::DecorationRole).isValid());
    const QIcon zone = tree.index(0, 0, device).data(Qt::DecorationRole).value<QIcon>();
    const QIcon relay = tree.index(2, 0, device).data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!zone.pixmap(24, 24).isNull());
    QVERIFY(!relay.pixmap(24, 24).isNull());
    // QIcon has no equality operator, so the two pictures are compared by their rendered pixels.
    QVERIFY(zone.pixmap(24, 24).toImage() != relay.pixmap(24, 24).toImage());
    QVERIFY(!device.data(Qt::ToolTipRole).isValid());
}

void TestConsoleModels::zoneTreeColours_data()
{
    QTest::addColumn<bool>("devicePresent");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    // 0x45: text index 4 (green) on index 5 (dark green).
    QTest::newRow("device reported") << true << QColor(Qt::green) << QColor(Qt::darkGreen);
    QTest::newRow("device not reported") << false << QColor(Qt::black) << QColor(Qt::transparent);
}

// The relay colours, with the configured-versus-reported rule of a relay without an output state.
void TestConsoleModels::zoneTreeColours()
{
    QFETCH(bool, devicePresent);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    VadazPKU *console = warehouse();
    bmSh tree;
    tree.setPKU(console);
    // The record configures device 1 in both cases, and only the report differs. Relay 1.2, child
    // row 3, has sent no state yet, so its first colours rest on that difference alone.
    if (devicePresent)
        console->setDeviceList(215, {{1, 1}}, {{1, 200}});
    const QModelIndex relay = tree.index(3, 1, tree.index(0, 0));
    QCOMPARE(colourOf(relay, Qt::ForegroundRole), text);
    QCOMPARE(colourOf(relay, Qt::BackgroundRole), background);
    // Both columns of a row share the background, so the address must match the description.
    QCOMPARE(colourOf(relay.siblingAtColumn(0), Qt::BackgroundRole), background);
    // With an output state, its colours: "Открыта" is black on yellow.
    console->setExState(objectKey(1, 2), doorOpen);
    // An output state outranks the colours for a reported or missing device, which is why both
    // data rows expect the same pair from here on.
    QCOMPARE(colourOf(relay, Qt::ForegroundRole), QColor(Qt::black));
    QCOMPARE(colourOf(relay, Qt::BackgroundRole), QColor(Qt::yellow));
    // A zone in alarm: white on red.
    console->setShState(objectKey(1, 1), ModelFixtures::loopAlarm);
    const QModelIndex zone = tree.index(0, 1, tree.index(0, 0));
    QCOMPARE(colourOf(zone, Qt::ForegroundRole), QColor(Qt::white));
    QCOMPARE(colourOf(zone, Qt::BackgroundRole), QColor(Qt::red));
}

// Every relay or output change lays the tree out again before it repaints the row; a zone change only
// repaints its row.
void TestConsoleModels::zoneTreeRelayChangeRelaysOut()
{
    VadazPKU *console = warehouse();
    bmSh tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.setPKU(console);
    // Both signals write into one list, so their order is checked along with their number. An
    // entry reads device row, child row, last column: relay 2.2 comes after four zones and one
    // relay, which makes it "row 1.5-1".
    QStringList order;
    connect(&tree, &QAbstractItemModel::layoutChanged, this, [&] { order << QStringLiteral("layout"); });
    connect(&tree, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
        order << QStringLiteral("row %1.%2-%3").arg(from.parent().row()).arg(from.row()).arg(to.column());
    });
    console->setRlState(objectKey(2, 2), 1);
    QCOMPARE(order, (QStringList{QStringLiteral("layout"), QStringLiteral("row 1.5-1")}));
    order.clear();
    console->setExState(objectKey(1, 1), doorOpen);
    QCOMPARE(order, (QStringList{QStringLiteral("layout"), QStringLiteral("row 0.2-1")}));
    order.clear();
    // An output of a device without relays: only the layout.
    console->setExState(objectKey(5, 1), doorOpen);
    // The record has exit 5.1, but the tree gives it no row, so there is nothing to repaint.
    QCOMPARE(order, QStringList{QStringLiteral("layout")});
    order.clear();
    console->setShState(objectKey(2, 3), armed);
    // Only containment is checked: further repaints are allowed, a new layout is not.
    QVERIFY(order.contains(QStringLiteral("row 1.2-1")));
    QVERIFY(!order.contains(QStringLiteral("layout")));
}

// Another console, or none: a reset, so views and selections hold no rows of the old console.
void TestConsoleModels::zoneTreeResetsOnConsoleSwitch()
{
    VadazData office = ModelFixtures::warehouse();
    // One device with one zone, so no row of the first console can be mistaken for one of the
    // second. Zone 3.1 has no partition, hence its text without brackets further down.
    office.devType = {{3, 2}};
    office.devSh = {{3, {1}}};
    office.devRl.clear();
    loadConsole(officeKey, office);
    bmSh tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.setPKU(warehouse());
    // Relay 2.2, a row the second console does not have. The reset is what turns a persistent
    // index invalid; a mere layout change could leave it pointing at a row that is gone.
    const QPersistentModelIndex held(tree.index(5, 0, tree.index(1, 0)));
    QVERIFY(held.isValid());
    QSignalSpy reset(&tree, &QAbstractItemModel::modelReset);
    tree.setPKU(registry->console(officeKey));
    QCOMPARE(reset.count(), 1);
    QVERIFY(!held.isValid());
    QCOMPARE(ModelFixtures::columnTexts(tree, 0), (QStringList{QStringLiteral("Прибор 3"), QStringLiteral("ШС 1")}));
    // The old console's changes no longer reach the tree.
    QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
    warehouse()->setShState(objectKey(2, 1), armed);
    QCOMPARE(changed.count(), 0);
    // A null console is ignored: the tree keeps the office and sends no reset. Emptying the tree
    // takes clear(), which brings the second reset.
    tree.setPKU(nullptr);
    QCOMPARE(tree.console(), registry->console(officeKey));
    tree.clear();
    QCOMPARE(reset.count(), 2);
    QCOMPARE(tree.rowCount(), 0);
    QVERIFY(!tree.index(0, 0).isValid());
}

void TestConsoleModels::zoneTreeOfADeletedConsole()
{
    bmSh tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.setPKU(warehouse());
    // Plain indexes, unlike persistent ones, are not cleared by a reset. These two therefore keep
    // their row and id after the console is gone, and the calls at the end have to cope with them.
    const QModelIndex device = tree.index(1, 0);
    const QModelIndex zone = tree.index(0, 1, device);
    QSignalSpy reset(&tree, &QAbstractItemModel::modelReset);
    registry->removePKU(warehouseKey);
    // The count is polled while events are processed, so the reset may also arrive through the
    // event loop.
    QTRY_COMPARE(reset.count(), 1);
    QCOMPARE(tree.rowCount(), 0);
    // Indexes a view still holds read as nothing.
    QVERIFY(!tree.data(zone).isValid());
    QCOMPARE(tree.isRelay(device), -1);
    // Neither call returns anything to compare; the check is that both come back although no
    // console is left.
    tree.controlSh(device, 2);
    tree.controlRelay(zone, 1);
}

void TestConsoleModels::zoneTreeRowKinds()
{
    bmSh tree;
    tree.setPKU(warehouse());
    const QModelIndex device = tree.index(1, 0);
    QCOMPARE(tree.isRelay(device), int(bmSh::DeviceRow));
    // Child row 3 is zone 2.4, the last of four, and row 4 is the first relay. The column plays no
    // part: one index lies in column 1, the other in column 0.
    QCOMPARE(tree.isRelay(tree.index(3, 1, device)), int(bmSh::ZoneRow));
    QCOMPARE(tree.isRelay(tree.index(4, 0, device)), int(bmSh::RelayRow));
    // The value -1 means no row at all, so callers have to test for it before they take the result
    // as a row kind.
    QCOMPARE(tree.isRelay(QModelIndex()), -1);
}

void TestConsoleModels::zoneTreePicture()
{
    VadazPKU *console = warehouse();
    // All three devices are reported as configured, so a relay without an output state takes the
    // colours of a reported device. Relay 2.1 has both a switching state and an output state,
    // relay 1.1 only the former.
    console->setDeviceList(215, {{1, 1}, {2, 2}, {5, 16}}, {{1, 200}, {2, 203}, {5, 115}});
    console->setZoneStates({{objectKey(1, 1), armed},
                            {objectKey(1, 2), armed},
                            {objectKey(2, 1), disarmed},
                            {objectKey(2, 2), ModelFixtures::loopAlarm},
                            {objectKey(2, 3), disarmed}});
    console->setRelayStates({{objectKey(1, 1), 2}, {objectKey(2, 1), 1}});
    console->setExitStates({{objectKey(2, 1), doorOpen}});
    bmSh tree;
    tree.setPKU(console);
    BackgroundDelegate delegate;
    QTreeView view;
    view.setItemDelegate(&delegate);
    view.setIconSize(QSize(24, 24));
    view.setModel(&tree);
    view.expandAll();
    view.resize(520, 400);
    view.header()->resizeSection(0, 170);
    // Zone 2.2, the one in alarm, becomes the current row, so the picture shows a highlighted row
    // with state colours of its own.
    view.setCurrentIndex(tree.index(1, 0, tree.index(1, 0)));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("zone-tree"));
}

// --- Device tree.

namespace {

// The main window's connections: server 1 (the warehouse's), 2 (the office's) and 3 without consoles.
struct Connections
{
    VadazClient first;
    VadazClient second;
    VadazClient third;
    // Points at the three members above, so it is good only while this object lives. The tree is
    // handed the address of the map, not a copy.
    QMap<quint8, VadazClient *> map;

    Connections()
    {
        first.setServer(1, QStringLiteral("Сервер охраны"));
        second.setServer(2, QStringLiteral("Офисный сервер"));
        third.setServer(3, QStringLiteral("Резерв"));
        map = {{1, &first}, {2, &second}, {3, &third}};
    }
};

// The device tree as the main window sets it up, under the model tester.
struct DeviceTree
{
    // The order of the members matters on destruction: the tester goes first, then the tree, and
    // last the connections whose map the tree points at.
    Connections connections;
    bmDevice tree;
    QAbstractItemModelTester tester{&tree, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Setting clients and registry is only part of the setup: consoles appear once slotlUpdateCPKU
    // has run. With takeConsoles false a test can look at the tree in between.
    explicit DeviceTree(VadazCPKU *registry, bool takeConsoles = true)
    {
        tree.setClients(&connections.map);
        tree.setRegistry(registry);
        if (takeConsoles)
            tree.slotlUpdateCPKU();
    }
    // The warehouse console's row.
    QModelIndex warehouse() const { return tree.index(0, 0, tree.index(0, 0)); }
};

} // namespace

void TestConsoleModels::deviceTreeIds()
{
    VadazData office = ModelFixtures::warehouse();
    office.namePKU = QStringLiteral("Офис");
    loadConsole(officeKey, office);
    DeviceTree fixture(registry.get(), false);
    bmDevice &tree = fixture.tree;
    // Before the consoles are taken: server rows only.
    QCOMPARE(tree.rowCount(), 3);
    QCOMPARE(tree.rowCount(tree.index(0, 0)), 0);
    tree.slotlUpdateCPKU();
    QCOMPARE(tree.columnCount(), 6);
    const QModelIndex second = tree.index(1, 0);
    // An id packs row and level as row * 4 + level, with level 0 for servers: row 1 gives 4.
    QCOMPARE(second.internalId(), quintptr(4));
    QCOMPARE(tree.rowCount(second), 1);
    const QModelIndex office3 = tree.index(0, 0, second);
    // One level down, the parent's id moves up by ten bits and the new pair is added: 4 * 1024 + 0
    // * 4 + 1 = 4097.
    QCOMPARE(office3.internalId(), quintptr((4u << 10) + 1));
    QCOMPARE(office3.data().toString(), QStringLiteral("ПКУ 3"));
    QCOMPARE(tree.parent(office3), second);
    QCOMPARE(tree.rowCount(office3), 3);
    const QModelIndex device5 = tree.index(2, 3, office3);
    // Device row 2 below that console: 4097 * 1024 + 2 * 4 + 2 = 4195338. Ten bits for each level,
    // two of them taken by the level number, leave room for rows 0 to 255 under one parent.
    QCOMPARE(device5.internalId(), quintptr((((4u << 10) + 1) << 10) + 2 * 4 + 2));
    QCOMPARE(tree.parent(device5), office3);
    QCOMPARE(device5.siblingAtColumn(0).data().toString(), QStringLiteral("5"));
    QCOMPARE(device5.data().toString(), QStringLiteral("Проходная"));
    QCOMPARE(tree.rowCount(device5.siblingAtColumn(0)), 0);
    QVERIFY(!tree.index(0, 0, device5.siblingAtColumn(0)).isValid());
    // Server 3 has no consoles, and a cell outside column 0 has no children even where its row
    // does.
    QCOMPARE(tree.rowCount(tree.index(2, 0)), 0);
    QCOMPARE(tree.rowCount(tree.index(0, 1)), 0);
    const QStringList titles = {QStringLiteral("ПК/ПКУ/ПКП"),      QStringLiteral("Приборы в базе"),
                                QStringLiteral("Найдены приборы"), QStringLiteral("Описание"),
                                QStringLiteral("Контроль взлома"), QStringLiteral("Состояние Uп")};
    for (int section = 0; section < titles.size(); ++section) {
        QCOMPARE(tree.headerData(section, Qt::Horizontal).toString(), titles.at(section));
        // Only the headings of the two state columns, 4 and 5, come with an alignment.
        QCOMPARE(tree.headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).isValid(), section >= 4);
    }
}

void TestConsoleModels::deviceTreeServerRows()
{
    DeviceTree fixture(registry.get());
    bmDevice &tree = fixture.tree;
    // Not logged in: black, grey text, no version.
    const QModelIndex server = tree.index(0, 0);
    QCOMPARE(server.data().toString(), QStringLiteral("ПК 1"));
    QCOMPARE(server.siblingAtColumn(1).data().toString(), QStringLiteral("Сервер охраны"));
    QCOMPARE(server.siblingAtColumn(2).data().toString(), QString());
    // The first four columns share the colours of the row. Columns 4 and 5 are coloured by state,
    // so column 4 is expected to be transparent here.
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(colourOf(server.siblingAtColumn(column), Qt::BackgroundRole), QColor(Qt::black));
        QCOMPARE(colourOf(server.siblingAtColumn(column), Qt::ForegroundRole), QColor(Qt::gray));
    }
    QCOMPARE(colourOf(server.siblingAtColumn(4), Qt::BackgroundRole), QColor(Qt::transparent));
    QCOMPARE(server.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(24, 24));
    QVERIFY(!server.siblingAtColumn(1).data(Qt::DecorationRole).isValid());
    QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
    // Server 2 is row 1, and its whole row is repainted, columns 0 to 5. The later call for server
    // 9 finds no row and leaves the count at one.
    tree.slotChangedConnection(2);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>(), tree.index(1, 0));
    QCOMPARE(changed.first().at(1).value<QModelIndex>(), tree.index(1, 5));
    tree.slotChangedConnection(9);
    QCOMPARE(changed.count(), 1);
}

void TestConsoleModels::deviceTreeConsoleRows()
{
    DeviceTree fixture(registry.get());
    const QModelIndex console = fixture.warehouse();
    // Versions are whole numbers in hundredths: 210 reads 2.10. Column 1 comes from the record,
    // column 2 from what the console has reported, which is nothing so far.
    QCOMPARE(console.siblingAtColumn(1).data().toString(), QStringLiteral("V3000М (вер. 2.10)"));
    QCOMPARE(console.siblingAtColumn(2).data().toString(), QString());
    QCOMPARE(console.siblingAtColumn(3).data().toString(), QStringLiteral("Склад №3"));
    // Not reported yet: grey on black.
    QCOMPARE(colourOf(console, Qt::BackgroundRole), QColor(Qt::black));
    QCOMPARE(colourOf(console, Qt::ForegroundRole), QColor(Qt::gray));
    // Version 215 where the record says 210: red on yellow.
    warehouse()->setDeviceList(215, {}, {});
    QCOMPARE(console.siblingAtColumn(2).data().toString(), QStringLiteral("V3000М (вер. 2.15)"));
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(colourOf(console.siblingAtColumn(column), Qt::BackgroundRole), QColor(Qt::yellow));
        QCOMPARE(colourOf(console.siblingAtColumn(column), Qt::ForegroundRole), QColor(Qt::red));
    }
    // The reported version now equals the one in the record, so the warning colours go. The index
    // taken at the start still serves, since a new device list changes the rows below the console
    // and not its own.
    warehouse()->setDeviceList(210, {}, {});
    QCOMPARE(colourOf(console, Qt::BackgroundRole), QColor(Qt::green));
    QCOMPARE(colourOf(console, Qt::ForegroundRole), QColor(Qt::black));
    const QImage icon = console.data(Qt::DecorationRole).value<QPixmap>().toImage();
    QCOMPARE(icon.size(), QSize(24, 24));
    QCOMPARE(icon, consoleIcon(210).pixmap(24, 24).toImage());
    // Shows that the picture depends on the version: 150 has an icon of its own.
    QVERIFY(icon != consoleIcon(150).pixmap(24, 24).toImage());
    QCOMPARE(console.siblingAtColumn(4).data(Qt::TextAlignmentRole).toInt(), 132);
}

void TestConsoleModels::deviceTreeDeviceColours_data()
{
    QTest::addColumn<quint8>("address");
    QTest::addColumn<int>("reportedType"); // -1: not reported
    QTest::addColumn<quint16>("reportedVersion");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("reported");
    // The record holds device 1 as type 1, version 200. A version that differs gives red on
    // yellow; a type that differs gives yellow on red, even where the version agrees.
    QTest::newRow("as configured") << quint8(1) << 1 << quint16(200) << QColor(Qt::green) << QColor(Qt::darkGreen)
                                   << QStringLiteral("Сигма-20 (вер. 2.00)");
    QTest::newRow("another version") << quint8(1) << 1 << quint16(205) << QColor(Qt::red) << QColor(Qt::yellow)
                                     << QStringLiteral("Сигма-20 (вер. 2.05)");
    QTest::newRow("another type") << quint8(1) << 2 << quint16(200) << QColor(Qt::yellow) << QColor(Qt::red)
                                  << QStringLiteral("Сигма-20П (вер. 2.00)");
    QTest::newRow("not reported") << quint8(1) << -1 << quint16(0) << QColor(Qt::gray) << QColor(Qt::black)
                                  << QString();
    // Address 9 is missing from the record, so the column of configured devices stays empty for
    // it.
    QTest::newRow("not configured") << quint8(9) << 2 << quint16(310) << QColor(Qt::black)
                                    << QColor(Qt::darkGray) << QStringLiteral("Сигма-20П (вер. 3.10)");
}

void TestConsoleModels::deviceTreeDeviceColours()
{
    QFETCH(quint8, address);
    QFETCH(int, reportedType);
    QFETCH(quint16, reportedVersion);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    QFETCH(QString, reported);
    // Devices 2 and 5 are reported exactly as configured, so only the device of the data row
    // varies.
    QMap<quint8, quint8> types = {{2, 2}, {5, 16}};
    QMap<quint8, quint16> versions = {{2, 203}, {5, 115}};
    if (reportedType >= 0) {
        types.insert(address, quint8(reportedType));
        versions.insert(address, reportedVersion);
    }
    DeviceTree fixture(registry.get());
    bmDevice &tree = fixture.tree;
    warehouse()->setDeviceList(210, types, versions);
    const QModelIndex console = fixture.warehouse();
    QModelIndex device;
    // The row is looked up by address, because the list joins configured and reported devices in
    // address order: address 1 is row 0, while address 9 comes after 1, 2 and 5 as row 3.
    for (int row = 0; row < tree.rowCount(console); ++row) {
        if (tree.index(row, 0, console).data().toString() == QString::number(address))
            device = tree.index(row, 0, console);
    }
    QVERIFY(device.isValid());
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(colourOf(device.siblingAtColumn(column), Qt::ForegroundRole), text);
        QCOMPARE(colourOf(device.siblingAtColumn(column), Qt::BackgroundRole), background);
    }
    QCOMPARE(device.siblingAtColumn(2).data().toString(), reported);
    QCOMPARE(device.siblingAtColumn(1).data().toString(),
             address == 1 ? QStringLiteral("Сигма-20 (вер. 2.00)") : QString());
    // A device hands out a QIcon, whereas server and console rows give a QPixmap.
    QCOMPARE(device.data(Qt::DecorationRole).typeId(), QMetaType::QIcon);
}

void TestConsoleModels::deviceTreeStateWords()
{
    DeviceTree fixture(registry.get());
    bmDevice &tree = fixture.tree;
    VadazPKU *console = warehouse();
    console->setDeviceList(210, {{1, 1}, {2, 2}}, {{1, 200}, {2, 203}});
    // A state word has the tamper code in its high byte, shown in column 4, and the power supply
    // code in its low byte, shown in column 5: 149 * 256 + 198 = 38342. Address 0 is the console
    // itself, and its code 77 has no name in the tables.
    console->setDeviceStates({{0, quint16(77 << 8 | 77)}, {2, quint16(tamperOpen << 8 | noMainPower)}});
    const QModelIndex consoleRow = fixture.warehouse();
    const QModelIndex device = tree.index(1, 4, consoleRow);
    QCOMPARE(device.data().toString(), QStringLiteral("Корпус вскрыт"));
    QCOMPARE(colourOf(device, Qt::BackgroundRole), QColor(Qt::red));
    QCOMPARE(colourOf(device, Qt::ForegroundRole), QColor(Qt::white));
    const QModelIndex supply = device.siblingAtColumn(5);
    QCOMPARE(supply.data().toString(), QStringLiteral("Нет основного питания"));
    QCOMPARE(colourOf(supply, Qt::BackgroundRole), QColor(Qt::yellow));
    QCOMPARE(supply.data(Qt::TextAlignmentRole).toInt(), 132);
    // A code without a name: no text, transparent behind black.
    for (const int column : {4, 5}) {
        const QModelIndex cell = consoleRow.siblingAtColumn(column);
        QCOMPARE(cell.data().toString(), QString());
        QCOMPARE(colourOf(cell, Qt::BackgroundRole), QColor(Qt::transparent));
        QCOMPARE(colourOf(cell, Qt::ForegroundRole), QColor(Qt::black));
        QVERIFY(!cell.data(Qt::DecorationRole).isValid());
    }
    QVERIFY(!device.data(Qt::ToolTipRole).isValid());
}

void TestConsoleModels::deviceTreeUpdates()
{
    DeviceTree fixture(registry.get());
    bmDevice &tree = fixture.tree;
    const QModelIndex console = fixture.warehouse();
    QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
    QSignalSpy relaid(&tree, &QAbstractItemModel::layoutChanged);
    // Address 0 means the console, so its own row is repainted, and only in the two state columns.
    tree.slotUpdateDeviceState(warehouseKey, 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).value<QModelIndex>(), console.siblingAtColumn(4));
    QCOMPARE(changed.last().at(1).value<QModelIndex>(), console.siblingAtColumn(5));
    tree.slotUpdateDeviceState(warehouseKey, 5);
    // Device 5 follows 1 and 2 in the list, hence row 2.
    QCOMPARE(changed.last().at(0).value<QModelIndex>(), tree.index(2, 4, console));
    // A device the list does not hold: nothing; a console the tree does not know: a new layout.
    tree.slotUpdateDeviceState(warehouseKey, 77);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(relaid.count(), 0);
    // The key 0x0909 would be console 9 of server 9, which has no row.
    tree.slotUpdateDeviceState(0x0909, 1);
    QCOMPARE(relaid.count(), 1);
    QCOMPARE(changed.count(), 2);
    // The console's own signals reach the tree.
    warehouse()->setDeviceState(2, quint16(tamperOpen << 8));
    // The calls above went straight to the slot; this change starts at the console and shows that
    // its signal is connected. Exactly one more repaint is expected.
    QCOMPARE(changed.count(), 3);
}

// A new device list moves the rows: what views hold of a device still listed follows its address, what
// they hold of a device no longer listed becomes invalid; nothing points at a row that vanished.
void TestConsoleModels::deviceTreeListChangeKeepsHeldDevices()
{
    DeviceTree fixture(registry.get());
    bmDevice &tree = fixture.tree;
    VadazPKU *console = warehouse();
    // Device 9 is reported but not in the record, so it is listed only as long as the report
    // stands. Device 5 is the reverse: configured but not reported, it stays listed through every
    // change below.
    console->setDeviceList(210, {{1, 1}, {2, 2}, {9, 1}}, {{1, 200}, {2, 203}, {9, 200}});
    const QModelIndex consoleRow = fixture.warehouse();
    QCOMPARE(tree.rowCount(consoleRow), 4); // 1, 2, 5, 9
    // Persistent indexes, because a layout change does not move plain ones. They lie in different
    // columns, so the column has to survive along with the row.
    const QPersistentModelIndex five(tree.index(2, 3, consoleRow));
    const QPersistentModelIndex nine(tree.index(3, 0, consoleRow));
    QCOMPARE(five.data().toString(), QStringLiteral("Проходная"));
    // The link goes down: the reported devices are forgotten, device 9 with them.
    console->resetStates();
    QCOMPARE(tree.rowCount(consoleRow), 3);
    QVERIFY(!nine.isValid());
    QCOMPARE(five.row(), 2);
    // A device reported at address 3 comes before 5.
    console->setDeviceList(210, {{3, 2}}, {{3, 100}});
    QCOMPARE(tree.rowCount(consoleRow), 4);
    QVERIFY(five.isValid());
    // The order is now 1, 2, 3, 5: the index has moved from row 2 to row 3 with its device, and
    // the description read next shows that it kept its column.
    QCOMPARE(five.row(), 3);
    QCOMPARE(five.data().toString(), QStringLiteral("Проходная"));
    QCOMPARE(five.parent(), consoleRow);
    QCOMPARE(tree.index(2, 0, consoleRow).data().toString(), QStringLiteral("3"));
}

void TestConsoleModels::deviceTreeOfRemovedConsole()
{
    DeviceTree fixture(registry.get());
    bmDevice &tree = fixture.tree;
    const QModelIndex console = fixture.warehouse();
    const QModelIndex device = tree.index(0, 1, console);
    QSignalSpy reset(&tree, &QAbstractItemModel::modelReset);
    // Connected here so that the removal itself refreshes the tree; exactly one reset is expected
    // from it.
    connect(registry.get(), &VadazCPKU::signalUpdateCPKU, &tree, &bmDevice::slotlUpdateCPKU);
    registry->removePKU(warehouseKey);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(tree.rowCount(tree.index(0, 0)), 0);
    // Indexes still held read as nothing.
    QVERIFY(!tree.data(device).isValid());
    QVERIFY(!tree.data(console).isValid());
    // Stands for late reports about a console that is gone: both slots have to return although
    // there is no row to update.
    tree.slotUpdateDeviceList(warehouseKey);
    tree.slotUpdateDeviceState(warehouseKey, 1);
    // The registry itself gone: the tree keeps its server rows.
    registry.reset();
    // Server rows come from the map of clients, not from the registry, so all three remain when
    // the consoles can no longer be read.
    tree.slotlUpdateCPKU();
    QCOMPARE(tree.rowCount(), 3);
}

QTEST_MAIN(TestConsoleModels)
#include "tst_consolemodels.moc"
