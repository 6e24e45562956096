/*
 * Runs the path from a console's plan item file to the items in a bmScene. Each test describes
 * items as PlanFixtures entries; load turns them into file bytes, loadPayload writes the file and
 * lets the scene read it, and the test inspects the PKUItem that the scene keeps under consoleKey.
 * Loading again in the same test is a reload, since the same file is overwritten and the same
 * scene reads it. init gives each test and each data row a fresh folder and scene, so nothing
 * carries over. createdValue alone goes round the scene, to see an item before a state reaches it.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DisplayLookups.h"
#include "LogCapture.h"
#include "PKUItem.h"
#include "PartItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "SensorItem.h"
#include "bmScene.h"

#include <QGraphicsScene>
#include <QTemporaryDir>
#include <QTest>

// The items of one console on a plan, made from its plan item file: which item each style makes, where
// it stands, which zones' values the plan asks for, and what a reload, a damaged file and the unit
// operations do.

namespace {

using PlanFixtures::Item;

const QString uid = QStringLiteral("S0123456789A");
// Server in the high byte, console in the low one: 1 << 8 | 200 = 0x01C8. loadPayload names its
// file by the same two numbers, so they must change together.
constexpr quint16 consoleKey = 0x01C8; // server 1, console 200

// Packs a device and its number into one 16-bit key, for example unit(2, 1) = 0x0201. The outer
// cast is needed because the shift and the or are done in int.
quint16 unit(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

} // namespace

class TestPKUItem : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void stylesMakeTheirItems();
    void placementFromShapes();
    void valueSymbolsJoinTheRequests_data();
    void valueSymbolsJoinTheRequests();
    void reloadKeepsOneSetAndTheRequests();
    void otherVersionsLeaveNoItems_data();
    void otherVersionsLeaveNoItems();
    void damageKeepsTheKindsReadBefore_data();
    void damageKeepsTheKindsReadBefore();
    void unitOperations();
    void deletingItemsForgetsThem();

private:
    PKUItem *load(const QList<Item> &items);
    PKUItem *loadPayload(const QByteArray &payload);
    int planItems() const;
    // The value of a new item of the style, before any state.
    static quint16 createdValue(quint8 style, int kind = 0);

    // Declared before the scene, so the folder is destroyed after it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<bmScene> scene;
};

// Runs once, before the first load: the file versions have to be registered by the time a file is
// read, and the state colours by the time an item is made.
void TestPKUItem::initTestCase()
{
    bindata::registerFileVersions();
    initStateColors();
    ClientCache::useCacheFolders();
}

// Runs before every test and every data row; if a check here fails, Qt Test skips that test. The
// data folder is switched before the plan folder is created and before the scene is set up.
void TestPKUItem::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(AppPaths::ensurePath(planDir(uid)));
    scene = std::make_unique<bmScene>();
    scene->init(uid, nullptr);
}

// Drops the scene while its folder still exists; the folder itself goes when the next init
// replaces it. Item pointers taken by a test must not be used after this.
void TestPKUItem::cleanup()
{
    scene.reset();
}

// Takes raw bytes, so tests can pass damaged files too. Returns null when the file cannot be
// written or when the scene has no entry for the console, which is why callers check the result
// first.
PKUItem *TestPKUItem::loadPayload(const QByteArray &payload)
{
    if (!PlanFixtures::writeFile(planItemsFile(uid, 1, 200), payload))
        return nullptr;
    scene->loadPKU(consoleKey);
    return scene->pkuItems().value(consoleKey);
}

// Leaves the version at the fixture's default, the one the loader accepts.
PKUItem *TestPKUItem::load(const QList<Item> &items)
{
    return loadPayload(PlanFixtures::payload(PlanFixtures::maps(items)));
}

// Calls loadItems directly on a plain scene, so no refresh after loading can overwrite the value.
// The style must be one that makes an item: for 0xFF the list would be empty and the null pointer
// would be dereferenced. The holder is declared after its scene and so is destroyed before it.
quint16 TestPKUItem::createdValue(quint8 style, int kind)
{
    QGraphicsScene plain;
    PKUItem holder(&plain, consoleKey);
    const PlanItemsFile::Maps maps = PlanFixtures::maps({{kind, 7, style, QPolygonF({{5, 5}})}});
    holder.loadItems(maps.styles[kind], maps.shapes[kind], kind);
    return holder.units[kind].value(7).value(0)->value;
}

// Counts only items derived from BaseItem, so a highlight marker such as a bare ellipse is left
// out.
int TestPKUItem::planItems() const
{
    const QList<QGraphicsItem *> all = scene->items();
    return int(std::count_if(all.cbegin(), all.cend(),
                             [](QGraphicsItem *i) { return dynamic_cast<BaseItem *>(i) != nullptr; }));
}

// {7: [0x10, 0x31]} in kind 0 with one shape: a group 1 symbol placed by the shape, then a value
// symbol without a shape at (0, 0); parts, style 0xFF and every kind.
void TestPKUItem::stylesMakeTheirItems()
{
    const QPolygonF p({{100, 50}});
    // The high nibble of a symbol's style is its group and the low one its variant: 0x31 is group
    // 3, variant 1, and 0x72 is group 7, variant 2. In kind 3 the style makes a PartItem instead.
    PKUItem *holder = load({{0, 7, 0x10, p},
                            {0, 7, 0x31, {}, true},
                            {0, 8, 0xFF, p},
                            {1, unit(2, 1), 0x60, QPolygonF({{30, 30}})},
                            {2, unit(5, 1), 0x50, QPolygonF({{60, 30}})},
                            {3, 1, 0x00, QPolygonF({{10, 20}, {30, 40}})},
                            {4, 2, 0x72, QPolygonF({{90, 30}})},
                            {4, 3, 0x80, QPolygonF({{90, 60}})}});
    QVERIFY(holder);
    // A unit's items keep the order of the file, so index 0 is the 0x10 symbol and index 1 the
    // 0x31 one.
    const QList<BaseItem *> zone = holder->units[0].value(7);
    QCOMPARE(zone.size(), 2);
    QVERIFY(dynamic_cast<SensorItem *>(zone.at(0)));
    QCOMPARE(zone.at(0)->group, quint8(1));
    QCOMPARE(zone.at(0)->variant, quint8(0));
    QCOMPARE(zone.at(0)->pos(), QPointF(100, 50));
    QCOMPARE(zone.at(0)->zValue(), 10.0);
    QCOMPARE(zone.at(0)->key, consoleKey);
    QCOMPARE(zone.at(0)->number, quint16(7));
    QCOMPARE(zone.at(1)->group, quint8(3));
    QCOMPARE(zone.at(1)->variant, quint8(1));
    QCOMPARE(zone.at(1)->pos(), QPointF(0, 0));
    // Value 255 until a state arrives: the scene's refresh after loading writes the zone's state.
    QCOMPARE(createdValue(0x31), quint16(255));
    QCOMPARE(holder->adcUnits, QSet<quint16>{7});
    // 0xFF (qint8 -1) and 0x80 make nothing.
    QVERIFY(!holder->hasUnit(8, 0));
    QVERIFY(!holder->hasUnit(3, 4));

    auto *area = dynamic_cast<PartItem *>(holder->units[3].value(1).value(0));
    QVERIFY(area);
    // The second point of the shape is a size, not a corner: (10, 20) and (30, 40) give a
    // rectangle 30 wide and 40 high.
    QCOMPARE(area->boundingRect(), QRectF(10, 20, 30, 40));
    QCOMPARE(area->zValue(), 5.0);
    QCOMPARE(area->dashPhase, quint8(0));
    QCOMPARE(area->kind, 3);
    QCOMPARE(holder->units[1].value(unit(2, 1)).value(0)->group, quint8(6));
    QCOMPARE(holder->units[2].value(unit(5, 1)).value(0)->group, quint8(5));
    QCOMPARE(holder->units[4].value(2).value(0)->variant, quint8(2));
    // Eight entries less the two that make nothing.
    QCOMPARE(planItems(), 6);
    // Every item starts in the normal look of state 0.
    QCOMPARE(zone.at(0)->brush(BaseItem::PairA).color(), QColor(Qt::black));
    QCOMPARE(zone.at(0)->brush(BaseItem::PairB).color(), QColor(Qt::gray));
    // The highlight pairs every item shares.
    QColor magenta(Qt::darkMagenta);
    magenta.setAlpha(200);
    QCOMPARE(BaseItem::highlightBrush(BaseItem::PairA).color(), magenta);
    QCOMPARE(BaseItem::highlightPen(BaseItem::PairB).color(), QColor(Qt::yellow));
}

void TestPKUItem::placementFromShapes()
{
    // A symbol's second point holds its scale in x and its rotation in degrees in y, so (2, 45)
    // doubles and turns it.
    PKUItem *holder = load({{0, 1, 0x10, QPolygonF({{100, 50}, {2, 45}})},
                            {0, 2, 0x10, QPolygonF({{100, 50}, {0, 45}})},
                            {0, 3, 0x32, QPolygonF({{10, 10}})},
                            {0, 4, 0x34, QPolygonF({{10, 10}})}});
    QVERIFY(holder);
    const BaseItem *turned = holder->units[0].value(1).value(0);
    QCOMPARE(turned->pos(), QPointF(100, 50));
    QCOMPARE(turned->scale(), 2.0);
    QCOMPARE(turned->rotation(), 45.0);
    // A scale of 0 switches off the whole second point: the size stays at 1 and the 45 degrees are
    // ignored too.
    const BaseItem *plain = holder->units[0].value(2).value(0);
    QCOMPARE(plain->scale(), 1.0);
    QCOMPARE(plain->rotation(), 0.0);
    // Bounds are in item coordinates and centred on the position, so (10, 10) does not show in
    // them: -26 to 26 is the width of 52.
    QCOMPARE(holder->units[0].value(3).value(0)->boundingRect(), QRectF(-26, -12, 52, 24));
    QCOMPARE(holder->units[0].value(4).value(0)->boundingRect(), QRectF(-50, -25, 100, 50));
}

void TestPKUItem::valueSymbolsJoinTheRequests_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint8>("style");
    // 1 means the unit must be in the set and 0 that it must not; the test lists the holder's sets
    // in the same order.
    QTest::addColumn<QList<int>>("sets"); // adc, counter, interval, dust
    QTest::addColumn<quint16>("value");
    QTest::newRow("value") << 0 << quint8(0x30) << QList<int>{1, 0, 0, 0} << quint16(255);
    QTest::newRow("signed value") << 0 << quint8(0x31) << QList<int>{1, 0, 0, 0} << quint16(255);
    // Joins the same set as the two rows above but starts at 0, so the starting value does not
    // follow from the set.
    QTest::newRow("value text") << 0 << quint8(0x32) << QList<int>{1, 0, 0, 0} << quint16(0);
    QTest::newRow("dust") << 0 << quint8(0x33) << QList<int>{0, 0, 0, 1} << quint16(0);
    QTest::newRow("counter and interval") << 0 << quint8(0x34) << QList<int>{0, 1, 1, 0} << quint16(0);
    QTest::newRow("variant 5") << 0 << quint8(0x35) << QList<int>{0, 0, 0, 0} << quint16(0);
    // The same style as the first row, but in kind 1 it joins no set and starts at 0: the kind
    // matters as well as the style.
    QTest::newRow("a value symbol of a relay") << 1 << quint8(0x30) << QList<int>{0, 0, 0, 0} << quint16(0);
}

void TestPKUItem::valueSymbolsJoinTheRequests()
{
    QFETCH(int, kind);
    QFETCH(quint8, style);
    QFETCH(QList<int>, sets);
    QFETCH(quint16, value);
    // unit(2, 3) is 0x0203, so a set that kept only the low byte of the key would fail.
    PKUItem *holder = load({{kind, unit(2, 3), style, QPolygonF({{5, 5}})}});
    QVERIFY(holder);
    const QList<QSet<quint16>> got = {holder->adcUnits, holder->counterUnits, holder->intervalUnits,
                                      holder->dustUnits};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(got.at(i).contains(unit(2, 3)), sets.at(i) == 1);
    // Asked of a separate new item, because the loaded one may already have been given a state by
    // the scene.
    QCOMPARE(createdValue(style, kind), value);
}

// A console file that arrives again replaces the items; the request sets only grow.
void TestPKUItem::reloadKeepsOneSetAndTheRequests()
{
    PKUItem *holder = load({{0, 7, 0x30, QPolygonF({{5, 5}})}, {0, 8, 0x10, QPolygonF({{50, 5}})}});
    QVERIFY(holder);
    QCOMPARE(planItems(), 2);
    // The same pointer must come back: a reload refills the existing PKUItem, so references to it
    // stay good.
    QCOMPARE(load({{0, 8, 0x10, QPolygonF({{50, 5}})}}), holder);
    QCOMPARE(planItems(), 1);
    QVERIFY(!holder->hasUnit(7, 0));
    QCOMPARE(holder->adcUnits, QSet<quint16>{7});
    // A third load with the file unchanged must not double the items or add a second holder.
    scene->loadPKU(consoleKey);
    QCOMPARE(planItems(), 1);
    QCOMPARE(scene->pkuItems().size(), 1);
}

void TestPKUItem::otherVersionsLeaveNoItems_data()
{
    QTest::addColumn<QByteArray>("payload");
    const PlanItemsFile::Maps maps = PlanFixtures::maps({{0, 7, 0x10, QPolygonF({{5, 5}})}});
    QTest::newRow("version 11") << PlanFixtures::payload(maps, 11);
    QTest::newRow("version 13") << PlanFixtures::payload(maps, 13);
    QTest::newRow("no format byte") << QByteArray();
}

// Earlier items are gone when the file that replaces them cannot be read.
void TestPKUItem::otherVersionsLeaveNoItems()
{
    QFETCH(QByteArray, payload);
    // A good load comes first, so that there is an item to lose. The log capture starts after it
    // and sees only the messages of the bad load.
    QVERIFY(load({{0, 1, 0x10, QPolygonF({{5, 5}})}}));
    QCOMPARE(planItems(), 1);
    LogCapture log;
    PKUItem *holder = loadPayload(payload);
    QVERIFY(holder);
    QCOMPARE(planItems(), 0);
    QVERIFY(holder->units[0].isEmpty());
    // The refusal may be logged by either function, but the sum must be 1: neither silence nor a
    // message from both.
    QCOMPARE(log.countContaining(QStringLiteral("[bmScene::loadPKU]")) +
                 log.countContaining(QStringLiteral("[bindata::loadBinFile]")),
             1);
}

void TestPKUItem::damageKeepsTheKindsReadBefore_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("kindsKept");
    // One unit in each of kinds 0, 1, 3 and 4 and none in kind 2; the expected sizes in the test
    // depend on this.
    const PlanItemsFile::Maps maps = PlanFixtures::maps({{0, 7, 0x10, QPolygonF({{5, 5}})},
                                                         {1, unit(2, 1), 0x60, QPolygonF({{9, 9}})},
                                                         {3, 1, 0x00, QPolygonF({{0, 0}, {40, 30}})},
                                                         {4, 0, 0x70, QPolygonF({{70, 5}})}});
    QTest::newRow("a count of 2^31 in kind 0") << PlanFixtures::hugeCountPayload(maps, 0) << 0;
    QTest::newRow("a count of 2^31 in kind 3") << PlanFixtures::hugeCountPayload(maps, 3) << 3;
    const QByteArray whole = PlanFixtures::payload(maps);
    // Cut inside the parts' polygon (the devices take the last 41 bytes): zones, relays and readers stay.
    QTest::newRow("short file") << whole.left(whole.size() - 60) << 3;
    // With nothing after the first byte this counts as damage, unlike the empty payload in the
    // version test.
    QTest::newRow("one byte") << whole.left(1) << 0;
}

void TestPKUItem::damageKeepsTheKindsReadBefore()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, kindsKept);
    LogCapture log;
    PKUItem *holder = loadPayload(payload);
    QVERIFY(holder);
    // Units per kind in an undamaged file. With kindsKept = 3 the sizes must be 1, 1, 0, 0, 0: the
    // kinds read before the damage stay, while the damaged one and those after it are empty.
    const int expected[] = {1, 1, 0, 1, 1};
    for (int kind = 0; kind < PKUItem::kindCount; ++kind)
        QCOMPARE(holder->units[kind].size(), kind < kindsKept ? expected[kind] : 0);
    QCOMPARE(log.countContaining(QStringLiteral("Файл элементов плана повреждён")), 1);
}

void TestPKUItem::unitOperations()
{
    PKUItem *holder = load({{0, 7, 0x10, QPolygonF({{5, 5}})},
                            {0, 7, 0x21, QPolygonF({{25, 5}})},
                            {1, 9, 0x60, QPolygonF({{45, 5}})},
                            {3, 1, 0x00, QPolygonF({{0, 0}, {40, 30}})}});
    QVERIFY(holder);
    QVERIFY(holder->hasUnit(7, 0));
    QVERIFY(!holder->hasUnit(7, 1));
    // Kinds run from 0 to 4; a number outside that range on either side must give false, not an
    // access past the array.
    QVERIFY(!holder->hasUnit(7, 5));
    QVERIFY(!holder->hasUnit(7, -1));

    // Look 1 swaps the two colours: 0x14 is red then green, so PairA becomes green and PairB red.
    // Both items of zone 7 must change.
    holder->setUnitState(7, 0, 0x14, 1);
    for (BaseItem *item : holder->units[0].value(7)) {
        QCOMPARE(item->brush(BaseItem::PairA).color(), QColor(Qt::green));
        QCOMPARE(item->brush(BaseItem::PairB).color(), QColor(Qt::red));
    }
    holder->setUnitState(7, 9, 0x14, 0); // no such kind

    holder->setUnitValue(7, 0, 109);
    holder->setUnitValue(9, 1, 1);
    QCOMPARE(holder->units[0].value(7).at(1)->value, quint16(109));
    QCOMPARE(holder->units[1].value(9).at(0)->value, quint16(1));
    // Parts and devices take no value.
    holder->setUnitValue(1, 3, 5);
    QCOMPARE(holder->units[3].value(1).at(0)->value, quint16(0));
}

void TestPKUItem::deletingItemsForgetsThem()
{
    // Two items share zone 7, so that deleting one can be told apart from removing the unit.
    PKUItem *holder = load({{0, 7, 0x10, QPolygonF({{5, 5}})},
                            {0, 7, 0x21, QPolygonF({{25, 5}})},
                            {3, 1, 0x00, QPolygonF({{0, 0}, {40, 30}})}});
    QVERIFY(holder);
    auto *area = static_cast<PartItem *>(holder->units[3].value(1).at(0));
    // Puts the holder in the middle of a highlight by hand, with a part and a marker on its lists,
    // so that clear has both to tidy up.
    area->dashPhase = 4;
    holder->highlightedParts.append(area);
    auto *marker = scene->addEllipse(-5, -5, 10, 10);
    holder->highlightMarkers.append(marker);

    // One of the zone's two items goes; the unit stays with the other.
    holder->deleteItems({{7, {holder->units[0].value(7).at(0)}}});
    QCOMPARE(holder->units[0].value(7).size(), 1);
    // The other symbol of the zone and the part; the marker is not counted.
    QCOMPARE(planItems(), 2);

    holder->clear();
    QCOMPARE(planItems(), 0);
    QVERIFY(holder->highlightMarkers.isEmpty());
    QVERIFY(holder->highlightedParts.isEmpty());
    // Checks all scene items, not just plan items, so a marker dropped from the list but left in
    // the scene would fail here.
    QCOMPARE(scene->items().size(), 0);
    for (const auto &units : holder->units)
        QVERIFY(units.isEmpty());
}

QTEST_MAIN(TestPKUItem)
#include "tst_pkuitem.moc"
