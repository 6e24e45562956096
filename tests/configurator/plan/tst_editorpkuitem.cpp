// One console's items on a plan in the configurator (TorvSetup::PKUItem): the items each type makes,
// the samples the editor shows, loading and saving the two maps per kind, removing items, and the
// plan item file: read and written back byte for byte, and read by the operator client's own reader.

#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "EditorSensorItem.h"
#include "PartItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "PlanTables.h"

// Both programs' plan scenes and item sets, each header beside its own: their classes differ in name
// (the configurator's are in TorvSetup) but not their files'.
#include "../../../client/plans/PKUItem.h"
#include "../../../client/plans/bmScene.h"
#include "../../../configurator/plan/PKUItem.h"
#include "../../../configurator/plan/bmScene.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using PlanFixtures::Item;
using TorvSetup::unitType;
using Editor = TorvSetup::PKUItem;
using EditorScene = TorvSetup::bmScene;

namespace {

// Names the plan's folder below the data directory and is given to each scene a test builds, so
// editor and client look in the same place.
const QString uid = QStringLiteral("S5A3C0F21B07");
constexpr quint16 console = 5;

// The device goes in the high byte and the element in the low one: key(2, 7) is 0x0207, or 519.
// The shift runs in int, so no device bit is lost before the cast.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// A set of every kind and shape: symbols with and without scale and rotation, partitions of each
// shape, several items of one unit, device 0 (the console itself).
QList<Item> everyKind()
{
    // Each row is kind, unit number, type and shape. A symbol's first point is its place and an
    // optional second one is scale and angle, so {1.5, 30} is no position; a rectangle's or
    // ellipse's second point is width and height. Tests pick items by index within a unit, such as
    // the 0x31 symbol at index 1 of key(1, 1), so new rows for a unit belong after its present
    // ones.
    return {
        {0, key(1, 1), 0x10, QPolygonF({{120, 80}})},
        {0, key(1, 1), 0x31, QPolygonF({{150, 80}, {1.5, 30}})},
        {0, key(1, 2), 0x24, QPolygonF({{180, 80}, {2, 0}})},
        {0, key(2, 7), 0x40, QPolygonF({{210.5, 80.25}})},
        {1, key(1, 1), 0x60, QPolygonF({{120, 120}})},
        {1, key(2, 3), 0x68, QPolygonF({{150, 120}, {0.5, 270}})},
        {2, key(2, 0), 0x50, QPolygonF({{120, 160}})},
        {2, key(2, 1), 0x51, QPolygonF({{150, 160}})},
        {3, 1, 0x00, QPolygonF({{10, 20}, {300, 200}})},
        {3, 1, 0x02, QPolygonF({{320, 20}, {480, 40}, {450, 180}, {340, 150}})},
        {3, 9999, 0x01, QPolygonF({{500, 20}, {80, 60}})},
        {4, 0, 0x72, QPolygonF({{40, 260}})},
        {4, 2, 0x70, QPolygonF({{80, 260}, {1, 90}})},
    };
}

QByteArray payloadOf(const QList<Item> &items)
{
    return PlanFixtures::payload(PlanFixtures::maps(items));
}

} // namespace

// QTest calls init and cleanup around each test and each data row, so every row starts with a new
// folder, a new scene and an empty set for the console. Slots ending in _data only fill the table
// that the slot of the same name fetches.
class TestEditorPKUItem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typesMakeTheirItems_data();
    void typesMakeTheirItems();
    void zoneSamples_data();
    void zoneSamples();
    void typesAboveTheSymbolsMakeNothing();
    void loadWithFewerShapesThanTypes();
    void saveAfterLoadKeepsTheBytes();
    void saveAfterDraggingTakesTheNewPlaces();
    void removingTheLastItemErasesTheUnit();
    void clearAndDestructionEmptyTheScene();
    void damagedPayloadsMakeNoItems_data();
    void damagedPayloadsMakeNoItems();
    void clientReadsTheFile();

private:
    // Counts in the scene and not in the set, so an item that the set forgot but left on the plan
    // still shows up.
    int planItems() const;

    // Declared before the scene and so destroyed after it; the folder is deleted from disk with
    // this object.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<EditorScene> scene;
    // Borrowed from the scene. It goes stale when a test replaces the scene or removes the
    // console; from then on the set has to be looked up through pkuItems.
    Editor *set = nullptr;
};

void TestEditorPKUItem::initTestCase()
{
    bindata::registerFileVersions();
    fillPlanColors();
}

// The order matters: the data directory must point to the new folder before planDir is resolved
// and created, and the scene comes last, when its plan folder exists.
void TestEditorPKUItem::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(AppPaths::ensurePath(planDir(uid)));
    scene = std::make_unique<EditorScene>(uid);
    set = scene->setPku(console);
}

void TestEditorPKUItem::cleanup()
{
    scene.reset();
    set = nullptr;
}

int TestEditorPKUItem::planItems() const
{
    // The scene can also hold graphics items that are no plan items, such as the background
    // picture; the cast leaves those out.
    const QList<QGraphicsItem *> all = scene->items();
    return int(std::count_if(all.cbegin(), all.cend(),
                             [](QGraphicsItem *i) { return dynamic_cast<BaseItem *>(i) != nullptr; }));
}

void TestEditorPKUItem::typesMakeTheirItems_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("part");
    QTest::addColumn<QRectF>("bounds");
    // Bounds are in the item's own coordinates. A symbol's are centred on its origin, so they
    // don't depend on where it is placed, while a partition's repeat the coordinates of its shape.
    const QRectF symbol(-11, -11, 22, 22);
    QTest::newRow("rectangle") << 3 << 0x00 << true << QRectF(10, 20, 30, 40);
    QTest::newRow("nothing part 0x0F") << 3 << 0x0F << true << QRectF(10, 20, 30, 40);
    QTest::newRow("zone 0x10") << 0 << 0x10 << false << symbol;
    QTest::newRow("wide value 0x32") << 0 << 0x32 << false << QRectF(-26, -12, 52, 24);
    QTest::newRow("counter 0x34") << 0 << 0x34 << false << QRectF(-50, -25, 100, 50);
    QTest::newRow("relay 0x68") << 1 << 0x68 << false << symbol;
    // 0x7F is the highest type that makes an item. The row also shows that the set doesn't check a
    // type against its kind; that check is made by the scene's setItemType.
    QTest::newRow("device 0x7F in a zone") << 0 << 0x7F << false << symbol;
}

void TestEditorPKUItem::typesMakeTheirItems()
{
    QFETCH(int, kind);
    QFETCH(int, type);
    QFETCH(bool, part);
    QFETCH(QRectF, bounds);
    // The spy has to exist before createItem, because the signal is sent during that call.
    QSignalSpy created(scene.get(), &EditorScene::signalChangStateNum);
    const QPolygonF shape = part ? QPolygonF({{10, 20}, {30, 40}}) : QPolygonF({{10, 20}});
    set->createItem(0x0203, kind, quint8(type), shape);

    QVERIFY(set->hasUnit(0x0203, kind));
    // Both value() calls fall back to a default, so a missing unit gives a null pointer that the
    // next check reports, instead of an access past the end of a list.
    BaseItem *item = set->units(kind).value(0x0203).value(0);
    QVERIFY(item);
    QCOMPARE(bool(dynamic_cast<PartItem *>(item)), part);
    QCOMPARE(bool(dynamic_cast<EditorSensorItem *>(item)), !part);
    // Symbols lie above partitions, so a symbol inside a room stays visible and can be clicked.
    QCOMPARE(item->zValue(), part ? 5.0 : 10.0);
    QCOMPARE(item->boundingRect(), bounds);
    QCOMPARE(item->key, console);
    QCOMPARE(item->number, quint16(0x0203));
    QCOMPARE(item->kind, kind);
    // The type byte is split into two halves: 0x34 becomes group 3 and variant 4, and 3 << 4 | 4
    // gives 0x34 again.
    QCOMPARE(int(item->group << 4 | item->variant), type);
    QCOMPARE(item->scene(), scene.get());
    QVERIFY(item->flags().testFlag(QGraphicsItem::ItemIsMovable));
    QVERIFY(item->flags().testFlag(QGraphicsItem::ItemIsSelectable));
    // A partition's place is already covered by its bounds, which start at (10, 20); only a symbol
    // carries it as its position.
    if (!part)
        QCOMPARE(item->pos(), QPointF(10, 20));
    // The set's signal, relayed by the scene.
    QCOMPARE(created.count(), 1);
    QCOMPARE(created.first(),
             (QVariantList{QVariant::fromValue(ushort(console)), QVariant::fromValue(ushort(0x0203)),
                           QVariant::fromValue(unitType(kind))}));
}

void TestEditorPKUItem::zoneSamples_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dust");
    QTest::newRow("value 0x30") << 0 << 0x30 << 0 << QStringLiteral("0") << QString();
    // The raw value stays unsigned, 0xFFFF or 65535, while the text shows the same 16 bits as a
    // signed number, -1.
    QTest::newRow("negative 0x31") << 0 << 0x31 << 0xFFFF << QStringLiteral("-1") << QString();
    // The space at the end belongs to the expected text.
    QTest::newRow("converted 0x32") << 0 << 0x32 << 0 << QStringLiteral("Ом/В/А ") << QString();
    // The dust sample goes into the measurements under index 10 and leaves the value text empty.
    QTest::newRow("dust 0x33") << 0 << 0x33 << 0 << QString() << QStringLiteral("Зп");
    QTest::newRow("counter 0x34") << 0 << 0x34 << 0 << QString() << QString();
    // Buttons 0 and 1 of other groups take the value, but no text.
    QTest::newRow("zone 0x11") << 0 << 0x11 << 0xFFFF << QString() << QString();
    QTest::newRow("zone 0x20") << 0 << 0x20 << 0 << QString() << QString();
    // Only zones get samples.
    QTest::newRow("relay 0x61") << 1 << 0x61 << 0 << QString() << QString();
    // The same type 0x31 gives 0xFFFF and "-1" in a zone; as kind 4 the value stays 0.
    QTest::newRow("value symbol as a device") << 4 << 0x31 << 0 << QString() << QString();
}

void TestEditorPKUItem::zoneSamples()
{
    QFETCH(int, kind);
    QFETCH(int, type);
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(QString, dust);
    set->createItem(7, kind, quint8(type), QPolygonF({{0, 0}}));
    const BaseItem *item = set->units(kind).value(7).value(0);
    QCOMPARE(int(item->value), value);
    QCOMPARE(item->valueText, text);
    // A missing measurement reads as an empty string, which is what the rows without dust expect.
    QCOMPARE(item->measurements.value(10), dust);
}

void TestEditorPKUItem::typesAboveTheSymbolsMakeNothing()
{
    QSignalSpy created(scene.get(), &EditorScene::signalChangStateNum);
    // 0x80 and 0xFF are the two ends of the refused range; kinds 5 and -1 lie just outside the
    // valid 0 to 4. None of the four calls may leave even an empty unit behind, or isEmpty would
    // fail.
    set->createItem(7, 0, 0x80, QPolygonF({{0, 0}}));
    set->createItem(7, 0, 0xFF, QPolygonF({{0, 0}}));
    set->createItem(7, 5, 0x10, QPolygonF({{0, 0}}));
    set->createItem(7, -1, 0x10, QPolygonF({{0, 0}}));
    QCOMPARE(created.count(), 0);
    QVERIFY(set->isEmpty());
    QCOMPARE(planItems(), 0);

    // In a file: the unit's other items are made.
    const PlanItemsFile::Maps maps = PlanFixtures::maps({{0, 7, 0x10, QPolygonF({{1, 1}})},
                                                         {0, 7, 0x90, QPolygonF({{2, 2}})},
                                                         {0, 7, 0x21, QPolygonF({{3, 3}})}});
    // A type that makes no item doesn't count as damage: the load succeeds and only that entry is
    // skipped.
    QVERIFY(set->loadPayload(PlanFixtures::payload(maps)));
    QCOMPARE(created.count(), 2);
    const QList<BaseItem *> items = set->units(0).value(7);
    QCOMPARE(items.size(), 2);
    // Shapes are matched by their index in the file and not by the number of items made so far:
    // the second item made takes the third shape, (3, 3), and not the skipped (2, 2).
    QCOMPARE(items.at(1)->pos(), QPointF(3, 3));
}

void TestEditorPKUItem::loadWithFewerShapesThanTypes()
{
    // Types and shapes are two parallel lists per unit, matched by index. Here three types meet
    // two shapes, so the type at index 2 has none.
    Editor::PlanItemTypes types{{7, {0x10, 0x12, 0x13}}};
    Editor::PlanItemShapes shapes{{7, {QPolygonF({{40, 40}}), QPolygonF({{50, 50}, {2, 45}})}}};
    set->loadItems(types, shapes, 0);
    const QList<BaseItem *> items = set->units(0).value(7);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(1)->pos(), QPointF(50, 50));
    QCOMPARE(items.at(1)->scale(), 2.0);
    QCOMPARE(items.at(1)->rotation(), 45.0);
    // The item is still made. Without a shape it sits at the origin at its normal size, and its
    // stored polygon stays empty instead of getting a made-up point.
    QCOMPARE(items.at(2)->pos(), QPointF(0, 0));
    QVERIFY(items.at(2)->storedPolygon().isEmpty());
    QCOMPARE(items.at(2)->scale(), 1.0);
}

void TestEditorPKUItem::saveAfterLoadKeepsTheBytes()
{
    const QByteArray payload = payloadOf(everyKind());
    const QString path = EditorScene::planItemsFile(uid, 0, console);
    QVERIFY(PlanFixtures::writeFile(path, payload));
    // A second scene replaces the one from init, so its items can come only from the file. The set
    // member is stale from here on, hence the lookup in pkuItems below.
    scene = std::make_unique<EditorScene>(uid);
    QVERIFY(scene->loadItems(console));
    QCOMPARE(scene->pkuItems.value(console)->itemsPayload(), payload);

    // Written back as a file, with its own stamp: the same payload.
    QVERIFY(scene->saveItems(console));
    QByteArray written;
    qint64 stamp = 0;
    // A positive result means the container was read. Payload and stamp come back apart, so a new
    // stamp can't disturb the comparison.
    QVERIFY(bindata::loadBinFile(path, bindata::PlanItemsFile, written, stamp) > 0);
    QCOMPARE(written, payload);
}

void TestEditorPKUItem::saveAfterDraggingTakesTheNewPlaces()
{
    QVERIFY(set->loadPayload(payloadOf(everyKind())));
    BaseItem *symbol = set->units(0).value(key(1, 1)).at(1);
    BaseItem *rectangle = set->units(3).value(1).at(0);
    BaseItem *polygon = set->units(3).value(1).at(1);
    // moveBy changes an item's position the way a drag does. Its stored shape still has the old
    // place, so saving has to combine the two.
    symbol->moveBy(5, -10);
    rectangle->moveBy(5, 5);
    polygon->moveBy(-20, 10);

    Editor::PlanItemTypes types;
    Editor::PlanItemShapes shapes;
    set->saveItems(types, shapes, 0);
    QCOMPARE(types.value(key(1, 1)), (QList<qint8>{0x10, 0x31}));
    // Only the first point moves: (150 + 5, 80 - 10) is (155, 70). The second holds scale and
    // angle, and shifting it would resize and turn the symbol.
    QCOMPARE(shapes.value(key(1, 1)).at(1), QPolygonF({{155, 70}, {1.5, 30}}));
    // saveItems appends, and the kinds number their units independently, so without clearing,
    // units of two kinds with the same number would run together.
    types.clear();
    shapes.clear();
    set->saveItems(types, shapes, 3);
    QCOMPARE(types.value(1), (QList<qint8>{0x00, 0x02}));
    // The corner moves from (10, 20) to (15, 25) and the size stays 300 by 200.
    QCOMPARE(shapes.value(1).at(0), QPolygonF({{15, 25}, {300, 200}}));
    // In a polygon each point is a place, so all four move by (-20, 10): (320, 20) becomes (300,
    // 30).
    QCOMPARE(shapes.value(1).at(1), QPolygonF({{300, 30}, {460, 50}, {430, 190}, {320, 160}}));
    // The maps are filled, not emptied first.
    set->saveItems(types, shapes, 3);
    QCOMPARE(types.value(1).size(), 4);
    // Another kind: nothing.
    Editor::PlanItemTypes none;
    Editor::PlanItemShapes noShapes;
    set->saveItems(none, noShapes, 5);
    QVERIFY(none.isEmpty());
}

void TestEditorPKUItem::removingTheLastItemErasesTheUnit()
{
    QVERIFY(set->loadPayload(payloadOf(everyKind())));
    QSignalSpy changed(scene.get(), &EditorScene::signalChangStateNum);
    // This copy of the list keeps its pointers while removeItem changes the set's own list; the
    // second item stays alive until its own removal.
    const QList<BaseItem *> zone = set->units(0).value(key(1, 1));
    QCOMPARE(zone.size(), 2);
    set->removeItem(zone.at(0));
    QVERIFY(scene->hasItem(console, key(1, 1), 0));
    set->removeItem(zone.at(1));
    QVERIFY(!set->hasUnit(key(1, 1), 0));
    QVERIFY(!scene->hasItem(console, key(1, 1), 0));
    // An empty list left under the number would still make the unit appear among the keys.
    QVERIFY(!set->units(0).contains(key(1, 1)));
    // The set itself says nothing; the scene announces removals.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(planItems(), everyKind().size() - 2);
}

void TestEditorPKUItem::clearAndDestructionEmptyTheScene()
{
    QVERIFY(set->loadPayload(payloadOf(everyKind())));
    QCOMPARE(planItems(), everyKind().size());
    set->clear();
    QVERIFY(set->isEmpty());
    QCOMPARE(planItems(), 0);
    // A cleared set can be filled again, which also gives removePku items to take off the scene.
    QVERIFY(set->loadPayload(payloadOf(everyKind())));
    // Created after the load, so it would catch signals from the removal only. The set is gone
    // after removePku and mustn't be used again in this test.
    QSignalSpy relayed(scene.get(), &EditorScene::signalChangStateNum);
    scene->removePku(console);
    QCOMPARE(planItems(), 0);
    QVERIFY(scene->pkuItems.isEmpty());
    QCOMPARE(relayed.count(), 0);
}

void TestEditorPKUItem::damagedPayloadsMakeNoItems_data()
{
    QTest::addColumn<QByteArray>("payload");
    const QByteArray whole = payloadOf(everyKind());
    QTest::newRow("version 11") << PlanFixtures::payload(PlanFixtures::maps(everyKind()), 11);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("format byte only") << whole.left(1);
    QTest::newRow("cut in the partitions") << whole.left(whole.size() - 60);
    // Everything before the last byte is intact, so a reader that made items while it decoded
    // would already have put most of them on the plan.
    QTest::newRow("cut at the last byte") << whole.left(whole.size() - 1);
    // The relays' count promises more than the data holds; the reader has to refuse it although
    // the zones before it are whole.
    QTest::newRow("huge count in the relays")
        << PlanFixtures::hugeCountPayload(PlanFixtures::maps(everyKind()), 1);
}

void TestEditorPKUItem::damagedPayloadsMakeNoItems()
{
    QFETCH(QByteArray, payload);
    QSignalSpy created(scene.get(), &EditorScene::signalChangStateNum);
    QVERIFY(!set->loadPayload(payload));
    QVERIFY(set->isEmpty());
    // No signal may have been sent either. Making items and clearing them after the error would
    // leave the set empty too, but would fail here.
    QCOMPARE(created.count(), 0);
    QCOMPARE(planItems(), 0);
}

void TestEditorPKUItem::clientReadsTheFile()
{
    // Placed in the editor, collected by saveItems, written in the common container.
    const QList<Item> items = everyKind();
    for (const Item &item : items)
        set->createItem(item.number, item.kind, item.style, item.shape);
    QVERIFY(scene->saveItems(console));

    // The operator client's plan scene reads the same folder: server index 0 names the same file.
    ::bmScene client;
    client.init(uid, nullptr);
    client.loadPKU(console);
    const ::PKUItem *read = client.pkuItems().value(console);
    QVERIFY(read);
    for (int kind = 0; kind < Editor::kindCount; ++kind) {
        const Editor::Units &mine = set->units(kind);
        const ::PKUItem::Units &theirs = read->units[kind];
        // Comparing the keys first finds units that only the client has; the loop below walks the
        // editor's units and would miss them.
        QCOMPARE(theirs.keys(), mine.keys());
        for (auto unit = mine.cbegin(); unit != mine.cend(); ++unit) {
            const QList<BaseItem *> other = theirs.value(unit.key());
            QCOMPARE(other.size(), unit.value().size());
            for (int i = 0; i < other.size(); ++i) {
                const BaseItem *a = unit.value().at(i);
                const BaseItem *b = other.at(i);
                QCOMPARE(b->group, a->group);
                QCOMPARE(b->variant, a->variant);
                // The editor's polygon() is compared with the client's stored polygon, because it
                // is the shape at the item's present place, the one that saving writes.
                QCOMPARE(b->storedPolygon(), a->polygon());
                QCOMPARE(b->pos(), a->pos());
                QCOMPARE(b->scale(), a->scale());
                QCOMPARE(b->rotation(), a->rotation());
                QCOMPARE(b->boundingRect(), a->boundingRect());
            }
        }
    }
}

QTEST_MAIN(TestEditorPKUItem)
#include "tst_editorpkuitem.moc"
