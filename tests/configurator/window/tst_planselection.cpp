// The plans page's choice of what to draw over a site's consoles: a console in the console list, a
// partition, a row of the partition's aggregate, a tree node, and a unit picked on a plan shown in all
// of them; the counts of plans each unit stands on reaching the partition and aggregate tables and the
// device tree; and the picture of the page with its placement colours.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BmDevices.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "SetupFixture.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "VadazPKU.h"
#include "bmScene.h"

#include <QDir>
#include <QGraphicsView>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <memory>

using PlanFixtures::Item;
using TorvSetup::bmScene;
using TorvSetup::BmManag_Parts;
using TorvSetup::BmManag_Sh;
using TorvSetup::PKUItem;

namespace {

const QString planA = QStringLiteral("S0000000000A");
const QString planB = QStringLiteral("S0000000000B");

quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

quint32 unitKey(quint8 console, quint16 number)
{
    return quint32(console) << 16 | number;
}

} // namespace

class TestPlanSelection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void consoleChosen();
    void partitionChosenBringsItsPlan();
    void aggregateRows_data();
    void aggregateRows();
    void zoneSymbolGroup();
    void treeConsoleNode();
    void placementCounts();
    void pickedUnitShownEverywhere();
    void pickedRelayOutsideItsAggregate();
    void selectionPicture();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    QTableView *table(const char *name) const { return child<QTableView>(QString::fromLatin1(name)); }
    BmManag_Parts *parts() const { return qobject_cast<BmManag_Parts *>(table("tableViewPart")->model()); }
    BmManag_Sh *aggregate() const { return qobject_cast<BmManag_Sh *>(table("tableViewSh")->model()); }
    static void choose(QTableView *view, int row)
    {
        view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        child<QStackedWidget>(QStringLiteral("stackedWidget"))->setCurrentIndex(1);
    }
    void place(int tab, quint8 console, quint16 number, int kind, quint8 type, const QPolygonF &shape);

    TestProgramFolder folder;
    QTemporaryDir registry;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ScriptedDialogs> dialogs;
};

void TestPlanSelection::initTestCase()
{
    QCOMPARE(SetupFixture::prepareWindowSite(folder, registry.path()), QString());
}

void TestPlanSelection::init()
{
    dialogs = std::make_unique<ScriptedDialogs>();
    // Plan A holds partition 1 and zone 1/1 of console 1; plan B partition 2 and zone 1/1 again.
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Первый этаж")));
    QVERIFY(PlanFixtures::writePlan(planB, QStringLiteral("Второй этаж")));
    QVERIFY(PlanFixtures::writeItems(planItemsFile(planA, 0, 1),
                                     {{3, 1, 0x00, QPolygonF({{20, 20}, {280, 210}})},
                                      {0, key(1, 1), 0x10, QPolygonF({{100, 100}})}}));
    QVERIFY(PlanFixtures::writeItems(planItemsFile(planB, 0, 1),
                                     {{3, 2, 0x00, QPolygonF({{300, 20}, {300, 210}})},
                                      {0, key(1, 1), 0x11, QPolygonF({{400, 100}})}}));
    QSettings config(MainWindow::configFilePath(), QSettings::IniFormat);
    config.beginWriteArray(QStringLiteral("Maps"), 2);
    config.setArrayIndex(0);
    config.setValue(QStringLiteral("uid"), planA);
    config.setArrayIndex(1);
    config.setValue(QStringLiteral("uid"), planB);
    config.endArray();
}

void TestPlanSelection::cleanup()
{
    window.reset();
    dialogs.reset();
    QVERIFY(PlanFixtures::removePlans());
}

void TestPlanSelection::place(int tab, quint8 console, quint16 number, int kind, quint8 type,
                              const QPolygonF &shape)
{
    bmScene *scene = window->planScene(tab);
    scene->setPku(console);
    scene->setCurrentItem(number, kind);
    scene->addItem(type, shape);
}

void TestPlanSelection::consoleChosen()
{
    openWindow();
    QCOMPARE(parts()->rowCount(), 0);
    choose(table("tableViewPKU"), 1); // console 255
    QCOMPARE(window->planConsole(), quint16(255));
    QCOMPARE(parts()->rowCount(), 1);
    QCOMPARE(parts()->partitionAt(0), quint16(3));
    QCOMPARE(aggregate()->rowCount(), 0);
    QCOMPARE(window->shownPaletteGroup(), quint8(0xFF));
    for (int tab = 0; tab < 2; ++tab)
        QCOMPARE(window->planScene(tab)->currentPku, quint16(255));
    QTest::mouseClick(table("tableViewPKU")->viewport(), Qt::LeftButton, {},
                      table("tableViewPKU")->visualRect(table("tableViewPKU")->model()->index(0, 0)).center());
    QCOMPARE(window->planConsole(), quint16(1));
    QCOMPARE(parts()->rowCount(), 2);
}

void TestPlanSelection::partitionChosenBringsItsPlan()
{
    openWindow();
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidgetView"));
    QCOMPARE(tabs->currentIndex(), 0);
    choose(table("tableViewPKU"), 0);
    choose(table("tableViewPart"), 1);
    QCOMPARE(window->planUnit(), quint16(2));
    QCOMPARE(window->planUnitKind(), 3);
    QCOMPARE(window->shownPaletteGroup(), quint8(0));
    QCOMPARE(aggregate()->part(), quint16(2));
    QCOMPARE(aggregate()->rowCount(), 5);
    // Plan B holds partition 2: it comes up with the partition marked.
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(window->planScene(1)->currentNumber, quint16(2));
    QCOMPARE(window->planScene(1)->currentKind, 3);
    // The zone beside it is on no plan: the plan in view marks it for the next placement.
    choose(table("tableViewSh"), 1);
    QCOMPARE(tabs->currentIndex(), 1);
    QCOMPARE(window->planScene(1)->currentNumber, key(2, 1));
    QCOMPARE(window->planScene(1)->currentKind, 0);
    // Zone 1/1 of partition 1 is on both plans: the first in tab order comes up.
    choose(table("tableViewPart"), 0);
    choose(table("tableViewSh"), 0);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(window->planScene(0)->currentNumber, key(1, 1));
}

void TestPlanSelection::aggregateRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("group");
    // Partition 2 of console 1: zones 1/3 and 2/1, relays 2/1 and 2/2, device 2.
    QTest::newRow("zone") << 0 << 0 << int(key(1, 3)) << 1;
    QTest::newRow("second zone") << 1 << 0 << int(key(2, 1)) << 1;
    QTest::newRow("relay") << 3 << 1 << int(key(2, 2)) << 6;
    QTest::newRow("device") << 4 << 4 << 2 << 7;
    QTest::newRow("past the end") << 9 << 4 << 0 << 7;
}

void TestPlanSelection::aggregateRows()
{
    QFETCH(int, row);
    QFETCH(int, kind);
    QFETCH(int, number);
    QFETCH(int, group);
    openWindow();
    choose(table("tableViewPKU"), 0);
    choose(table("tableViewPart"), 1);
    QCOMPARE(aggregate()->zoneRows(), 2);
    QCOMPARE(aggregate()->zoneAndRelayRows(), 4);
    if (row < aggregate()->rowCount()) {
        choose(table("tableViewSh"), row);
    } else {
        // A row the table does not have, as a click reports it.
        QStandardItemModel longer(row + 1, 1);
        QVERIFY(QMetaObject::invokeMethod(window.get(), "on_tableViewSh_clicked", Q_ARG(QModelIndex, longer.index(row, 0))));
    }
    QCOMPARE(window->planUnitKind(), kind);
    QCOMPARE(window->planUnit(), quint16(number));
    QCOMPARE(window->shownPaletteGroup(), quint8(group));
}

void TestPlanSelection::zoneSymbolGroup()
{
    openWindow();
    choose(table("tableViewPKU"), 0);
    choose(table("tableViewPart"), 1);
    choose(table("tableViewSh"), 0);
    QCOMPARE(window->shownPaletteGroup(), quint8(1));
    // The zone group the installer showed last comes back for the next zone.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("buttonG3")), Qt::LeftButton);
    choose(table("tableViewSh"), 4);
    QCOMPARE(window->shownPaletteGroup(), quint8(7));
    choose(table("tableViewSh"), 1);
    QCOMPARE(window->shownPaletteGroup(), quint8(3));
    // The technological group is no default for a zone: group 1 is.
    QTest::mouseClick(child<QPushButton>(QStringLiteral("buttonG4")), Qt::LeftButton);
    choose(table("tableViewSh"), 4);
    choose(table("tableViewSh"), 0);
    QCOMPARE(window->shownPaletteGroup(), quint8(1));
}

void TestPlanSelection::treeConsoleNode()
{
    openWindow();
    choose(table("tableViewPKU"), 0);
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    // Console 255's node: every plan moves to console 255; a device with number 0.
    tree->setCurrentIndex(devices->unitIndex(255, 0, 4));
    QCOMPARE(window->planConsole(), quint16(255));
    QCOMPARE(window->planUnitKind(), 4);
    QCOMPARE(window->planUnit(), quint16(0));
    QCOMPARE(window->shownPaletteGroup(), quint8(7));
    for (int tab = 0; tab < 2; ++tab)
        QCOMPARE(window->planScene(tab)->currentPku, quint16(255));
}

void TestPlanSelection::placementCounts()
{
    openWindow();
    choose(table("tableViewPKU"), 0);
    choose(table("tableViewPart"), 0);
    const quint32 zone = unitKey(1, key(1, 1));
    QCOMPARE(window->placements(0).value(zone), quint8(2));
    QCOMPARE(aggregate()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    QCOMPARE(parts()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));

    // Deleted from plan B: 1; from plan A too: 0, and the entry stays.
    for (const int tab : {1, 0}) {
        child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentIndex(tab);
        bmScene *scene = window->planScene(tab);
        scene->clearSelection();
        scene->pkuItems.value(1)->units(0).value(key(1, 1)).constFirst()->setSelected(true);
        QTest::keyClick(window->plans().at(tab), Qt::Key_Delete);
        QCOMPARE(window->placements(0).value(zone), quint8(tab));
        QCOMPARE(aggregate()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(),
                 tab == 1 ? QColor(Qt::green) : QColor(Qt::white));
    }
    QVERIFY(window->placements(0).contains(zone));

    // Partition 1 on plan B as well: the partition table shows two plans.
    place(1, 1, 1, 3, 0x01, QPolygonF({{600, 20}, {100, 100}}));
    QCOMPARE(window->placements(3).value(unitKey(1, 1)), quint8(2));
    QCOMPARE(parts()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    // A relay and a device reach the aggregate table and the tree.
    place(0, 1, key(2, 1), 1, 0x60, QPolygonF({{700, 400}}));
    place(0, 1, 2, 4, 0x70, QPolygonF({{800, 400}}));
    choose(table("tableViewPart"), 1);
    QCOMPARE(aggregate()->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));
    QCOMPARE(aggregate()->index(4, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    QCOMPARE(devices->placedRelays.value(unitKey(1, key(2, 1))), quint8(1));
    QCOMPARE(devices->placedDevices.value(unitKey(1, 2)), quint8(1));
}

void TestPlanSelection::pickedUnitShownEverywhere()
{
    openWindow();
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    // A click on zone 1/1 on plan B.
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentIndex(1);
    QGraphicsView *view = window->plans().at(1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(QPointF(401, 101)));
    QCOMPARE(table("tableViewPKU")->selectionModel()->selectedRows().value(0).row(), 0);
    QCOMPARE(table("tableViewPart")->currentIndex().row(), 0);
    QCOMPARE(aggregate()->part(), quint16(1));
    QCOMPARE(table("tableViewSh")->currentIndex().row(), 0);
    QCOMPARE(tree->currentIndex(), devices->unitIndex(1, key(1, 1), 0));
    QCOMPARE(window->planUnit(), key(1, 1));
    QCOMPARE(window->planUnitKind(), 0);
    QCOMPARE(window->shownPaletteGroup(), quint8(1));

    // A partition picked: its row, no aggregate row.
    window->planScene(0)->signalUpdateNum(1, 2, 3);
    QCOMPARE(table("tableViewPart")->currentIndex().row(), 1);
    QVERIFY(!table("tableViewSh")->currentIndex().isValid());
    QVERIFY(!tree->currentIndex().isValid());
    QCOMPARE(window->planUnit(), quint16(2));

    // A console this configuration does not have: every view is left without a choice.
    window->planScene(0)->signalUpdateNum(9, key(1, 1), 0);
    QVERIFY(!table("tableViewPKU")->currentIndex().isValid());
    QVERIFY(!table("tableViewPart")->currentIndex().isValid());
}

void TestPlanSelection::pickedRelayOutsideItsAggregate()
{
    openWindow();
    // Relay 2/1 is now in partition 1, whose aggregate was listed before the change.
    window->consoles().value(1)->exPart.insert(key(2, 1), 1);
    window->planScene(0)->signalUpdateNum(1, key(2, 1), 1);
    QCOMPARE(table("tableViewPart")->currentIndex().row(), 0);
    QCOMPARE(aggregate()->part(), quint16(1));
    QVERIFY(!table("tableViewSh")->currentIndex().isValid());
    QVERIFY(table("tableViewSh")->selectionModel()->selectedRows().isEmpty());
    auto *tree = child<QTreeView>(QStringLiteral("treeViewDevice"));
    const auto *devices = qobject_cast<const BmDevices *>(tree->model());
    QCOMPARE(tree->currentIndex(), devices->unitIndex(1, key(2, 1), 1));
}

void TestPlanSelection::selectionPicture()
{
    QVERIFY(PlanFixtures::writePlan(planA, QStringLiteral("Первый этаж")));
    QVERIFY(PlanFixtures::floorPicture().save(planImageFile(planA), "PNG"));
    // Partitions 1 and 2 over the store and the office, with some of their units.
    QVERIFY(PlanFixtures::writeItems(planItemsFile(planA, 0, 1),
                                     {{3, 1, 0x00, QPolygonF({{40, 40}, {380, 340}})},
                                      {3, 2, 0x00, QPolygonF({{420, 40}, {340, 340}})},
                                      {0, key(1, 1), 0x10, QPolygonF({{150, 120}, {1.5, 0}})},
                                      {0, key(1, 3), 0x26, QPolygonF({{300, 560}, {1.5, 0}})},
                                      {1, key(2, 1), 0x62, QPolygonF({{520, 150}, {1.5, 0}})},
                                      {4, 2, 0x72, QPolygonF({{660, 150}, {1.5, 0}})}}));
    openWindow();
    window->showNormal();
    window->resize(1600, 1000);
    auto *tabs = child<QTabWidget>(QStringLiteral("tabWidget"));
    tabs->setCurrentWidget(child<QWidget>(QStringLiteral("tabWidgetPage2")));
    choose(table("tableViewPKU"), 0);
    choose(table("tableViewPart"), 1);
    choose(table("tableViewSh"), 2);
    child<QTabWidget>(QStringLiteral("tabWidgetView"))->setCurrentIndex(0);
    // The picture comes with the plan's first paint; the view then shows it whole.
    QCoreApplication::processEvents();
    QVERIFY(window->planScene(0)->picture);
    window->plans().at(0)->fitInView(window->planScene(0)->picture, Qt::KeepAspectRatio);
    QCoreApplication::processEvents();
    QCOMPARE(aggregate()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvSetup"), QStringLiteral("torvsetup-plan-selection"));
}

QTEST_MAIN(TestPlanSelection)
#include "tst_planselection.moc"
