// The configurator's plan scene under the installer's mouse and keyboard, through a view's viewport:
// partition rectangles, ellipses and polygons, symbols with scale and angle, picking units, Delete,
// Backspace and the "Удалить" menu, the kind check of the palette types; the plan paths, the picture,
// and a console taken off the plan, whose item file stays until the plans are saved.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "PlanTables.h"
#include "bmScene.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using TorvSetup::bmScene;
using TorvSetup::PKUItem;
using TorvSetup::unitType;

namespace {

// The one accepted name among the planPaths rows; several of the refused names there are this one
// with a single flaw.
const QString uid = QStringLiteral("S64CEE14902A");

quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// Builds the arguments of the scene's signals in their order: console, unit number, kind. The
// parameter types fix what each QVariant holds, so callers can pass plain numbers.
QVariantList unit(ushort console, ushort number, unitType kind)
{
    return {QVariant::fromValue(console), QVariant::fromValue(number), QVariant::fromValue(kind)};
}

} // namespace

// The tests send their mouse and key events to the viewport, so they pass through the view's
// mapping and the scene's own handlers as in the program. A few states are set straight on the
// scene's public members, such as scale, angle and currentPku. init leaves console 1 current with
// zone 1.2, and tests for other kinds choose their unit first.
class TestPlanEditorScene : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void planPaths_data();
    void planPaths();
    void rectangleHasAtLeastTenUnits_data();
    void rectangleHasAtLeastTenUnits();
    void ellipseIsCentredOnThePress();
    void symbolTakesScaleAndAngle_data();
    void symbolTakesScaleAndAngle();
    void polygonPointByPoint();
    void shortPolygonIsDropped();
    void drawingOverItemsLeavesThemInPlace();
    void placingWithoutConsoleMakesNothing();
    void typesFitTheirKind_data();
    void typesFitTheirKind();
    void pickingUnits();
    void deleteKey();
    void removeMenu();
    void removedConsoleKeepsItsFileUntilSaved();
    void picture();
    void cancelPlacing();

private:
    // Mouse events need viewport pixels. The view is larger than the scene rectangle and centres
    // it, so the two coordinate systems differ by an offset.
    QPoint at(const QPointF &scenePoint) const { return view->mapFromScene(scenePoint); }
    void press(const QPointF &p, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(view->viewport(), Qt::LeftButton, modifiers, at(p));
    }
    // The move is sent before the release because drawing follows the mouse while the button is
    // held; both end at the same point.
    void drag(const QPointF &from, const QPointF &to)
    {
        press(from);
        QTest::mouseMove(view->viewport(), at(to));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(to));
    }
    void click(const QPointF &p, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, at(p));
    }
    void pressKey(Qt::Key k) { QTest::keyClick(view->viewport(), k); }
    // The current unit's only items of a kind, as the set files them.
    QList<BaseItem *> itemsOf(quint16 console, quint16 number, unitType kind) const
    {
        // A console without a set gives a null pointer here, which is turned into an empty list,
        // so tests can ask about consoles that aren't on the plan.
        const PKUItem *set = scene->pkuItems.value(console);
        return set ? set->units(kind).value(number) : QList<BaseItem *>();
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<bmScene> scene;
    // Declared last, so it is destroyed before the scene it shows.
    std::unique_ptr<QGraphicsView> view;
};

void TestPlanEditorScene::initTestCase()
{
    bindata::registerFileVersions();
    fillPlanColors();
}

void TestPlanEditorScene::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(AppPaths::ensurePath(planDir(uid)));
    scene = std::make_unique<bmScene>(uid);
    // Without a fixed rectangle the scene would grow with its items and the view would shift, so
    // the same scene point could map to another pixel between two clicks.
    scene->setSceneRect(0, 0, 600, 400);
    view = std::make_unique<QGraphicsView>(scene.get());
    view->setFixedSize(640, 440);
    view->show();
    // Layout and mapping are settled only once the window is shown; mouse positions computed
    // earlier could miss.
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // Console 1 current with zone 1.2, as the main window makes it.
    scene->setPku(1);
    scene->setCurrentItem(key(1, 2), 0);
}

void TestPlanEditorScene::cleanup()
{
    // The view goes first, since it refers to the scene. The reverse of the order in init.
    view.reset();
    scene.reset();
    // The override cursor belongs to the whole application. A test that ends while an item is
    // still being placed would hand its cross cursor to the next one, so it fails here; such tests
    // call cancelPlace.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestPlanEditorScene::planPaths_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<bool>("valid");
    QTest::newRow("uid") << uid << true;
    QTest::newRow("lower case") << QStringLiteral("S64cee14902a") << false;
    QTest::newRow("comma, as the folder wildcard admits") << QStringLiteral("S64CEE1490,A") << false;
    QTest::newRow("parent folder") << QStringLiteral("..") << false;
    QTest::newRow("path") << QStringLiteral("S64CEE/4902A") << false;
    QTest::newRow("plain folder name") << QStringLiteral("plan1") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPlanEditorScene::planPaths()
{
    QFETCH(QString, plan);
    QFETCH(bool, valid);
    const QString folder = dir->path() + QStringLiteral("/Base/") + plan;
    // A name that isn't accepted gives an empty path from all the path functions, so ".." or a
    // name with a slash isn't joined to the folder.
    QCOMPARE(bmScene::planDir(plan), valid ? folder : QString());
    QCOMPARE(bmScene::planImageFile(plan), valid ? folder + QStringLiteral("/image.png") : QString());
    QCOMPARE(bmScene::planNameFile(plan), valid ? folder + QStringLiteral("/name.txt") : QString());
    // Server index 0 is left out of the name, while index 1 is written in front of the console.
    // Both numbers are padded to three digits: 7 becomes 007.
    QCOMPARE(bmScene::planItemsFile(plan, 0, 7), valid ? folder + QStringLiteral("/sPKU007.bin") : QString());
    QCOMPARE(bmScene::planItemsFile(plan, 1, 7),
             valid ? folder + QStringLiteral("/sPKU001-007.bin") : QString());
    QCOMPARE(bmScene::planItemsFile(plan, 0, 255),
             valid ? folder + QStringLiteral("/sPKU255.bin") : QString());
}

void TestPlanEditorScene::rectangleHasAtLeastTenUnits_data()
{
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QPolygonF>("stored");
    // The drag covers 3 by 4 units, so both sides are raised to 10 and the corner stays at the
    // press.
    QTest::newRow("3 x 4") << QPointF(100, 100) << QPointF(103, 104) << QPolygonF({{100, 100}, {10, 10}});
    // The stored corner is the upper left one, whichever way the mouse went: (120, 90), with a
    // size of 200 - 120 = 80 by 150 - 90 = 60.
    QTest::newRow("up and to the left")
        << QPointF(200, 150) << QPointF(120, 90) << QPolygonF({{120, 90}, {80, 60}});
    // Each side has its own minimum: the height of 2 is raised to 10 and the width of 200 is kept.
    QTest::newRow("flat") << QPointF(50, 50) << QPointF(250, 52) << QPolygonF({{50, 50}, {200, 10}});
}

void TestPlanEditorScene::rectangleHasAtLeastTenUnits()
{
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QPolygonF, stored);
    // Kind 3 is chosen because init leaves a zone current, and the new item is filed under the
    // current unit and kind.
    scene->setCurrentItem(4, 3);
    QSignalSpy created(scene.get(), &bmScene::signalChangStateNum);
    scene->beginPlace(0x00);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    drag(from, to);
    QVERIFY(!scene->placing);
    // One signal for the whole gesture, sent for the finished partition and not for each mouse
    // move.
    QCOMPARE(created.count(), 1);
    QCOMPARE(created.first(), unit(1, 4, 3));
    const QList<BaseItem *> parts = itemsOf(1, 4, 3);
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.first()->polygon(), stored);
    // The preview is gone: only the partition is on the plan.
    QCOMPARE(scene->items().size(), 1);
}

void TestPlanEditorScene::ellipseIsCentredOnThePress()
{
    scene->setCurrentItem(4, 3);
    scene->beginPlace(0x01);
    drag(QPointF(100, 100), QPointF(130, 90));
    const QList<BaseItem *> parts = itemsOf(1, 4, 3);
    QCOMPARE(parts.size(), 1);
    // The press is the centre and the drag gives the half axes, 130 - 100 = 30 and 100 - 90 = 10.
    // The stored rectangle therefore starts at (70, 90) and measures 60 by 20.
    QCOMPARE(parts.first()->polygon(), QPolygonF({{70, 90}, {60, 20}}));
    QCOMPARE(parts.first()->boundingRect(), QRectF(70, 90, 60, 20));
    // A click: the smallest ellipse around the press.
    scene->beginPlace(0x01);
    click(QPointF(300, 300));
    // The minimum of 10 is spread evenly around the press, so the corner is 5 to the left of and
    // above (300, 300).
    QCOMPARE(itemsOf(1, 4, 3).at(1)->polygon(), QPolygonF({{295, 295}, {10, 10}}));
}

void TestPlanEditorScene::symbolTakesScaleAndAngle_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QPolygonF>("stored");
    QTest::newRow("scale 1.5, angle 30") << 1.5 << 30.0 << QPolygonF({{210, 120}, {1.5, 30}});
    // With scale 0 no second point is stored, so the angle of 30 is dropped as well and the symbol
    // appears at scale 1, unturned.
    QTest::newRow("scale 0") << 0.0 << 30.0 << QPolygonF({{210, 120}});
    // Scale 1 and angle 0 are still written out as a second point; only scale 0 leaves it out.
    QTest::newRow("as at start") << 1.0 << 0.0 << QPolygonF({{210, 120}, {1, 0}});
}

void TestPlanEditorScene::symbolTakesScaleAndAngle()
{
    QFETCH(double, scale);
    QFETCH(double, angle);
    QFETCH(QPolygonF, stored);
    // Scale and angle are read from the scene when the symbol is placed, so they have to be set
    // before the click.
    scene->scale = scale;
    scene->angle = angle;
    QSignalSpy created(scene.get(), &bmScene::signalChangStateNum);
    scene->beginPlace(0x12);
    QCOMPARE(scene->currentType, quint8(0x12));
    click(QPointF(210, 120));
    QVERIFY(!scene->placing);
    QCOMPARE(created.count(), 1);
    QCOMPARE(created.first(), unit(1, key(1, 2), 0));
    const QList<BaseItem *> symbols = itemsOf(1, key(1, 2), 0);
    QCOMPARE(symbols.size(), 1);
    QCOMPARE(symbols.first()->polygon(), stored);
    QCOMPARE(symbols.first()->scale(), scale == 0 ? 1.0 : scale);
    QCOMPARE(symbols.first()->rotation(), scale == 0 ? 0.0 : angle);
    // The new item is marked as the current unit's: darker than the editor's cyan.
    QCOMPARE(symbols.first()->brush(BaseItem::PairA).color(), QColor(Qt::cyan).darker(200));
}

void TestPlanEditorScene::polygonPointByPoint()
{
    scene->setCurrentItem(7, 3);
    QSignalSpy created(scene.get(), &bmScene::signalChangStateNum);
    scene->beginPlace(0x02);
    // Each click adds one corner. The fourth, (150, 250), is the one that Backspace takes away
    // below.
    for (const QPointF &p : {QPointF(100, 100), QPointF(200, 100), QPointF(300, 300), QPointF(150, 250)})
        click(p);
    // Backspace takes the last point back; the scene shows the preview of the rest.
    pressKey(Qt::Key_Backspace);
    // However many corners there are, the preview is a single item.
    QCOMPARE(scene->items().size(), 1);
    click(QPointF(100, 200));
    // Adding and taking back corners announces nothing; the unit changes only when the polygon is
    // closed.
    QCOMPARE(created.count(), 0);
    // The main window closes it with the palette type (Return, or before saving).
    scene->setItemType(0x02);
    QVERIFY(!scene->placing);
    QCOMPARE(created.count(), 1);
    QCOMPARE(created.first(), unit(1, 7, 3));
    const QList<BaseItem *> parts = itemsOf(1, 7, 3);
    QCOMPARE(parts.size(), 1);
    // The corners keep the order of the clicks, with (100, 200) in the place of the one taken
    // back.
    QCOMPARE(parts.first()->polygon(), QPolygonF({{100, 100}, {200, 100}, {300, 300}, {100, 200}}));
    QCOMPARE(scene->items().size(), 1);
}

void TestPlanEditorScene::shortPolygonIsDropped()
{
    scene->setCurrentItem(7, 3);
    QSignalSpy created(scene.get(), &bmScene::signalChangStateNum);
    scene->beginPlace(0x02);
    click(QPointF(100, 100));
    click(QPointF(200, 100));
    click(QPointF(200, 200));
    // Three corners would be enough for a partition; taking one back leaves two, and closing then
    // drops the polygon together with its preview.
    pressKey(Qt::Key_Backspace);
    scene->setItemType(0x02);
    QVERIFY(!scene->placing);
    QCOMPARE(created.count(), 0);
    QCOMPARE(scene->items().size(), 0);
    // Backspace with no point left changes nothing.
    scene->beginPlace(0x02);
    pressKey(Qt::Key_Backspace);
    // Starting another type drops a polygon being drawn.
    click(QPointF(10, 10));
    click(QPointF(20, 10));
    click(QPointF(20, 20));
    // This polygon has three corners and could have been closed, but starting another type
    // discards it instead of saving it.
    scene->beginPlace(0x10);
    QCOMPARE(scene->items().size(), 0);
    QVERIFY(scene->placing);
    // For a symbol, repeating the type doesn't finish the placing as it does for a polygon. It
    // stays on although the current unit is a partition, which doesn't take 0x10.
    scene->setItemType(0x10);
    QVERIFY(scene->placing);
    scene->cancelPlace();
}

void TestPlanEditorScene::drawingOverItemsLeavesThemInPlace()
{
    scene->addItem(0x12, QPolygonF({{150, 150}, {1, 0}}));
    BaseItem *symbol = itemsOf(1, key(1, 2), 0).first();
    scene->setCurrentItem(4, 3);
    scene->beginPlace(0x00);
    // The drag starts right on the symbol, which is movable. While placing is on, the press must
    // go to the drawing, or the symbol would be dragged along to (250, 220).
    drag(QPointF(150, 150), QPointF(250, 220));
    QCOMPARE(symbol->pos(), QPointF(150, 150));
    QCOMPARE(itemsOf(1, 4, 3).first()->polygon(), QPolygonF({{150, 150}, {100, 70}}));
}

void TestPlanEditorScene::placingWithoutConsoleMakesNothing()
{
    // Takes away the current console, so the scene has no set to put a new item in.
    scene->removePku(1);
    QSignalSpy created(scene.get(), &bmScene::signalChangStateNum);
    scene->beginPlace(0x10);
    click(QPointF(100, 100));
    // Placing ends even though nothing was made; otherwise the scene would stay in drawing mode
    // with the cross cursor.
    QVERIFY(!scene->placing);
    scene->beginPlace(0x00);
    drag(QPointF(100, 100), QPointF(200, 200));
    QVERIFY(!scene->placing);
    QCOMPARE(created.count(), 0);
    QCOMPARE(scene->items().size(), 0);
}

void TestPlanEditorScene::typesFitTheirKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("taken");
    QTest::newRow("zone 0x10") << 0 << 0x10 << true;
    QTest::newRow("zone 0x3F") << 0 << 0x3F << true;
    // The palette's group 4 is for zones too.
    QTest::newRow("zone 0x40") << 0 << 0x40 << true;
    QTest::newRow("zone 0x4F") << 0 << 0x4F << true;
    // The high half of the type decides. Going by the rows, zones take groups 1 to 4, readers 5,
    // relays 6, partitions 0 and devices 7; the refused rows mostly sit next to the end of a
    // range.
    QTest::newRow("zone 0x50") << 0 << 0x50 << false;
    QTest::newRow("zone 0x02") << 0 << 0x02 << false;
    QTest::newRow("relay 0x60") << 1 << 0x60 << true;
    QTest::newRow("relay 0x70") << 1 << 0x70 << false;
    QTest::newRow("reader 0x51") << 2 << 0x51 << true;
    QTest::newRow("reader 0x61") << 2 << 0x61 << false;
    QTest::newRow("partition 0x0F") << 3 << 0x0F << true;
    QTest::newRow("partition 0x10") << 3 << 0x10 << false;
    QTest::newRow("device 0x72") << 4 << 0x72 << true;
    QTest::newRow("device 0x80") << 4 << 0x80 << false;
    QTest::newRow("kind 5") << 5 << 0x10 << false;
}

void TestPlanEditorScene::typesFitTheirKind()
{
    QFETCH(int, kind);
    QFETCH(int, type);
    QFETCH(bool, taken);
    scene->setCurrentItem(3, kind);
    scene->setItemType(quint8(type));
    QCOMPARE(scene->placing, taken);
    // A refused type leaves placeType at 0, which is also the type of a partition rectangle, so
    // only the placing flag tells whether something is being placed.
    QCOMPARE(scene->placeType, taken ? quint8(type) : quint8(0));
    if (taken)
        scene->cancelPlace();
}

void TestPlanEditorScene::pickingUnits()
{
    scene->addItem(0x12, QPolygonF({{100, 100}}));
    scene->setPku(2);
    scene->setCurrentItem(key(3, 1), 1);
    scene->addItem(0x60, QPolygonF({{200, 100}}));
    QSignalSpy picked(scene.get(), &bmScene::signalUpdateNum);

    // An item of the current unit: no signal.
    click(QPointF(200, 100));
    QCOMPARE(picked.count(), 0);
    // Clicking an item of the current unit sends no signal but still takes over that item's type.
    QCOMPARE(scene->currentType, quint8(0x60));
    // An item of another console: that console first becomes current.
    click(QPointF(100, 100));
    QCOMPARE(picked.count(), 1);
    QCOMPARE(picked.first(), unit(1, key(1, 2), 0));
    // The scene's own state has moved to the picked unit along with the signal, so no listener is
    // needed to update it.
    QCOMPARE(scene->currentPku, quint16(1));
    QCOMPARE(scene->currentNumber, key(1, 2));
    QCOMPARE(scene->currentType, quint8(0x12));
    // The relay of console 2 is no longer marked; the zone is.
    QCOMPARE(itemsOf(2, key(3, 1), 1).first()->brush(BaseItem::PairA).color(), QColor(Qt::cyan));
    QCOMPARE(itemsOf(1, key(1, 2), 0).first()->brush(BaseItem::PairA).color(), QColor(Qt::cyan).darker(200));
    // The picture under the items is no unit.
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QVERIFY(image.save(planImageFile(uid), "PNG"));
    QVERIFY(scene->loadImage(planImageFile(uid)));
    click(QPointF(400, 300));
    QCOMPARE(picked.count(), 1);
    // Shift and Ctrl add a symbol of the current unit to the selection (a click beside its centre);
    // picking another unit marks it, which unselects its items.
    scene->addItem(0x13, QPolygonF({{100, 200}}));
    // The point is 2 to the left of and 3 below the centre, well within the symbol's 11 units on
    // each side.
    click(QPointF(98, 103));
    QCOMPARE(scene->selectedItems().size(), 1);
    click(QPointF(103, 202), Qt::ShiftModifier);
    QCOMPARE(scene->selectedItems().size(), 2);
    // The relay belongs to console 2, so Ctrl doesn't extend the selection here: the click picks
    // that unit, and marking it clears what was selected.
    click(QPointF(202, 98), Qt::ControlModifier);
    QCOMPARE(scene->selectedItems().size(), 0);
    QCOMPARE(picked.count(), 2);
    // Picks the zone again, which clears the selection in the same way. Only the next two clicks,
    // now within the current unit, build it up to two items.
    click(QPointF(102, 198), Qt::ControlModifier);
    QCOMPARE(picked.count(), 3);
    QCOMPARE(scene->selectedItems().size(), 0);
    click(QPointF(102, 198), Qt::ControlModifier);
    click(QPointF(97, 98), Qt::ShiftModifier);
    QCOMPARE(scene->selectedItems().size(), 2);
    QCOMPARE(picked.count(), 3);
    // A plain click on the picture clears the selection.
    click(QPointF(400, 300));
    QCOMPARE(scene->selectedItems().size(), 0);
}

void TestPlanEditorScene::deleteKey()
{
    scene->addItem(0x12, QPolygonF({{100, 100}}));
    scene->addItem(0x13, QPolygonF({{150, 100}}));
    scene->setPku(2);
    scene->setCurrentItem(5, 3);
    scene->addItem(0x00, QPolygonF({{300, 50}, {100, 80}}));
    // Console 1 is current while the partition belongs to console 2, so the test shows that Delete
    // isn't limited to the current console's items.
    scene->setPku(1);
    QSignalSpy changed(scene.get(), &bmScene::signalChangStateNum);

    // Both of console 1's symbols and console 2's partition, selected by a rubber band.
    view->setDragMode(QGraphicsView::RubberBandDrag);
    // An item counts only when it lies wholly inside the band. The partition spans 300 to 400 by
    // 50 to 130, and the symbols lie around (100, 100) and (150, 100), so all three fit.
    view->setRubberBandSelectionMode(Qt::ContainsItemShape);
    // The band must begin on an empty spot; a press on an item would drag that item instead.
    drag(QPointF(60, 20), QPointF(450, 180));
    QCOMPARE(scene->selectedItems().size(), 3);
    pressKey(Qt::Key_Delete);
    // One signal for each item and not for each unit: the two symbols of zone 1.2 send the same
    // arguments twice.
    QCOMPARE(changed.count(), 3);
    QVERIFY(changed.contains(unit(1, key(1, 2), 0)));
    QVERIFY(changed.contains(unit(2, 5, 3)));
    QVERIFY(!scene->hasItem(1, key(1, 2), 0));
    QVERIFY(!scene->hasItem(2, 5, 3));
    QCOMPARE(scene->items().size(), 0);
}

void TestPlanEditorScene::removeMenu()
{
    scene->addItem(0x12, QPolygonF({{100, 100}}));
    scene->setPku(2);
    scene->setCurrentItem(5, 3);
    scene->addItem(0x00, QPolygonF({{300, 50}, {100, 80}}));
    // Console 3, on no plan: Delete takes nothing, the other consoles' items stay selected.
    scene->currentPku = 3;
    for (QGraphicsItem *item : scene->items())
        item->setSelected(true);
    QSignalSpy changed(scene.get(), &bmScene::signalChangStateNum);
    pressKey(Qt::Key_Delete);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(scene->selectedItems().size(), 2);

    // The menu's one entry deletes them.
    QStringList entries;
    // The menu runs its own event loop and holds up sendEvent until it closes. The timer is
    // therefore armed first and fires inside that loop, where the menu is the active popup.
    QTimer::singleShot(0, this, [&entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (const QAction *action : menu->actions())
            entries.append(action->text());
        menu->setActiveAction(menu->actions().constFirst());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The point (120, 120) lies outside the symbol at (100, 100), which reaches to 111, and
    // outside the partition, so the menu opens beside the selected items.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at(QPointF(120, 120)),
                            view->viewport()->mapToGlobal(at(QPointF(120, 120))));
    QApplication::sendEvent(view->viewport(), &event);
    // Also fails when no menu opened, as the list then stays empty.
    QCOMPARE(entries, QStringList{QStringLiteral("Удалить")});
    // Unlike the key, the menu entry works although the current console has no set.
    QCOMPARE(changed.count(), 2);
    QVERIFY(changed.contains(unit(1, key(1, 2), 0)));
    QVERIFY(changed.contains(unit(2, 5, 3)));
    QCOMPARE(scene->items().size(), 0);

    // Closed without a choice: nothing goes.
    scene->setPku(1);
    scene->addItem(0x12, QPolygonF({{100, 100}}));
    scene->items().constFirst()->setSelected(true);
    QTimer::singleShot(0, this, [] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            menu->close();
    });
    QApplication::sendEvent(view->viewport(), &event);
    QCOMPARE(scene->items().size(), 1);
}

void TestPlanEditorScene::removedConsoleKeepsItsFileUntilSaved()
{
    scene->addItem(0x12, QPolygonF({{100, 100}}));
    QVERIFY(scene->saveItems(1));
    scene->setPku(2);
    // Console 2 has no items, yet saving it writes a file, which the checks below rely on.
    QVERIFY(scene->saveItems(2));
    const QString one = bmScene::planItemsFile(uid, 0, 1);
    const QString two = bmScene::planItemsFile(uid, 0, 2);
    QVERIFY(QFile::exists(one) && QFile::exists(two));

    scene->removePku(1);
    scene->removePku(2);
    QVERIFY(!scene->pkuItems.contains(1));
    QCOMPARE(scene->items().size(), 0);
    // Until the save, the files stay: reloading the plan brings the console back whole.
    QVERIFY(QFile::exists(one) && QFile::exists(two));
    // The scene only remembers the consoles taken off; their files are deleted later by
    // removeDroppedFiles.
    QCOMPARE(scene->droppedConsoles(), (QSet<quint16>{1, 2}));
    // A second scene on the same folder stands for reopening the plan without saving.
    bmScene reloaded(uid);
    QVERIFY(reloaded.loadItems(1));
    QVERIFY(reloaded.hasItem(1, key(1, 2), 0));

    // Console 2 comes back before the save: its file is written, not deleted.
    scene->setPku(2);
    // Setting the console again takes it off the list of dropped ones, so removeDroppedFiles
    // leaves its file alone.
    QCOMPARE(scene->droppedConsoles(), QSet<quint16>{1});
    QVERIFY(scene->removeDroppedFiles());
    QVERIFY(!QFile::exists(one));
    QVERIFY(QFile::exists(two));
    // The list is emptied once the files are gone, so a later save doesn't try to delete them
    // again.
    QVERIFY(scene->droppedConsoles().isEmpty());
    // A console without a set is not taken off.
    scene->removePku(9);
    QVERIFY(scene->droppedConsoles().isEmpty());
}

void TestPlanEditorScene::picture()
{
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor(230, 240, 250));
    // Only this pixel differs from the rest, so the background colour checked later can come from
    // nowhere else.
    image.setPixelColor(0, 0, QColor(10, 20, 30));
    const QString own = planImageFile(uid);
    const QString other = dir->filePath(QStringLiteral("other.jpg.png"));
    QVERIFY(image.save(other, "PNG"));
    // Not a picture: a text file under the plan's own name and a missing one.
    QFile text(own);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("это не картинка");
    text.close();

    QVERIFY(!scene->loadImage(QString()));
    QVERIFY(!scene->loadImage(own));
    QVERIFY(!scene->loadImage(dir->filePath(QStringLiteral("missing.png"))));
    QVERIFY(!scene->imageChanged);
    QCOMPARE(scene->picture, nullptr);
    // Painting with a broken picture tries again and draws the background.
    QImage painted(200, 100, QImage::Format_RGB32);
    QPainter painter(&painted);
    scene->render(&painter);
    painter.end();
    QCOMPARE(scene->picture, nullptr);

    // Another file: loaded, marked changed; the background takes its first pixel's colour.
    QVERIFY(scene->loadImage(other));
    QVERIFY(scene->imageChanged);
    QVERIFY(scene->picture);
    // Partitions have z value 5 and symbols 10, so the picture stays beneath both.
    QCOMPARE(scene->picture->zValue(), 0.0);
    QCOMPARE(scene->picture->pixmap().size(), QSize(300, 200));
    QCOMPARE(scene->backgroundBrush().color(), QColor(10, 20, 30));
    // A failed load keeps the picture.
    QVERIFY(!scene->loadImage(own));
    QCOMPARE(scene->picture->pixmap().size(), QSize(300, 200));

    // The plan's own picture, painted the first time: not marked changed.
    QVERIFY(image.scaled(120, 80).save(own, "PNG"));
    bmScene fresh(uid);
    QImage first(100, 100, QImage::Format_RGB32);
    QPainter firstPainter(&first);
    // The source rectangle is given explicitly because the new scene has no items and no rectangle
    // set, so its own would be empty.
    fresh.render(&firstPainter, QRectF(), QRectF(0, 0, 100, 100));
    firstPainter.end();
    QVERIFY(fresh.picture);
    QCOMPARE(fresh.picture->pixmap().size(), QSize(120, 80));
    // The picture came from the plan folder itself, so there is nothing new to store; loading
    // another file, as above, sets the flag.
    QVERIFY(!fresh.imageChanged);
}

void TestPlanEditorScene::cancelPlacing()
{
    QSignalSpy changed(scene.get(), &bmScene::signalChangStateNum);
    // With nothing being placed, cancelling is silent; only cancelling the polygon below sends a
    // signal.
    scene->cancelPlace();
    QCOMPARE(changed.count(), 0);
    scene->beginPlace(0x02);
    click(QPointF(10, 10));
    click(QPointF(50, 10));
    scene->cancelPlace();
    QVERIFY(!scene->placing);
    QCOMPARE(scene->items().size(), 0);
    QCOMPARE(changed.count(), 1);
    // Console 0 and number 0 stand for no unit, as nothing was added or removed. This differs from
    // closing a polygon that is too short, which sends nothing.
    QCOMPARE(changed.first(), unit(0, 0, 3));
}

QTEST_MAIN(TestPlanEditorScene)
#include "tst_planeditorscene.moc"
