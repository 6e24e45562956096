#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DisplayLookups.h"
#include "PKUItem.h"
#include "PartItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScreenShots.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmScene.h"

#include <QElapsedTimer>
#include <QGraphicsEllipseItem>
#include <QGraphicsSimpleTextItem>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The plan scene in the states of its consoles: colour bytes of every kind, values, blinking, the
// plan's summary, measured values and the highlight of a picked unit.

namespace {

const QString uid = QStringLiteral("S00000000B01");
constexpr quint16 key = 0x01C8;

// State codes of this test and what the name tables say of them.
constexpr quint8 armed = 24;
constexpr quint8 disarmed = 109;
constexpr quint8 alarmState = 3; // blinks
constexpr quint8 fault = 16;
constexpr quint8 doorClosed = 15;
constexpr quint8 silent = 200; // priority 0
constexpr quint8 deviceNoState = 152;

quint16 unit(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// The console and the plan: zones 2.1 and 2.2 in partition 1, zone 2.3 in partition 2 (with a
// value symbol on 2.2), relays 2.1 and 2.2 listed for device 2 and relay 7.1 not listed, reader 5.1
// and exit button 5.2, partitions 1 and 2, devices 2, 5 and 9 (9 is not on the console).
struct StatePlan
{
    QTemporaryDir dir;
    VadazCPKU registry;
    VadazPKU *console = nullptr;
    bmScene scene;

    StatePlan()
    {
        AppPaths::setDataDir(dir.path());
        ClientCache::ensureCacheDirs();
        AppPaths::ensurePath(planDir(uid));
        console = registry.getPKU(key);
        console->devType = {{2, 2}, {5, 16}, {7, 2}};
        console->devRl = {{2, {1, 2}}};
        console->shPart = {{unit(2, 1), 1}, {unit(2, 2), 1}, {unit(2, 3), 2}};
        console->partName = {{1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}};
        console->rebuildIndexes();
        PlanFixtures::writeItems(planItemsFile(uid, 1, 200),
                                 {{0, unit(2, 1), 0x10, QPolygonF({{40, 40}})},
                                  {0, unit(2, 2), 0x21, QPolygonF({{80, 40}})},
                                  {0, unit(2, 2), 0x30, QPolygonF({{80, 70}})},
                                  {0, unit(2, 3), 0x12, QPolygonF({{120, 40}})},
                                  {0, unit(2, 4), 0x34, QPolygonF({{300, 40}})},
                                  {1, unit(2, 1), 0x60, QPolygonF({{40, 120}})},
                                  {1, unit(2, 2), 0x65, QPolygonF({{80, 120}})},
                                  {1, unit(7, 1), 0x61, QPolygonF({{120, 120}})},
                                  {2, unit(5, 1), 0x50, QPolygonF({{40, 180}})},
                                  {2, unit(5, 2), 0x51, QPolygonF({{80, 180}})},
                                  {3, 1, 0x00, QPolygonF({{10, 20}, {140, 80}})},
                                  {3, 2, 0x01, QPolygonF({{160, 20}, {80, 80}})},
                                  {4, 2, 0x70, QPolygonF({{40, 240}})},
                                  {4, 5, 0x72, QPolygonF({{80, 240}})},
                                  {4, 9, 0x71, QPolygonF({{120, 240}})}});
        scene.init(uid, &registry);
        scene.loadPKU(key);
    }

    BaseItem *item(int kind, quint16 number, int i = 0) const
    {
        return scene.pkuItems().value(key)->units[kind].value(number).value(i);
    }
    QColor colourA(int kind, quint16 number, int i = 0) const
    {
        return item(kind, number, i)->brush(BaseItem::PairA).color();
    }
    // What a symbol of the colour byte shows normally.
    static QColor first(quint8 colour) { return BaseItem::paletteColor(colour >> 4, Qt::black); }
};

} // namespace

class TestSceneStates : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void zonesTakeTheirStates();
    void readerLockBits_data();
    void readerLockBits();
    void relaysAndExits();
    void devices();
    void unknownConsoleShowsNothing();
    void badStatesChangeNothing();
    void blinking();
    void summaries();
    void summarySentOnlyOnChange();
    void measuredValues();
    void highlight();
    void statesPicture();
};

void TestSceneStates::initTestCase()
{
    bindata::registerFileVersions();
    initStateColors();
    ClientCache::useCacheFolders();
    PKUItem::resetHighlightPairs();
    NameTables &tables = VadazStatic::nameTables;
    tables.stateColourCodes = {{0, 0x9B}, {armed, 0x45}, {disarmed, 0x56}, {alarmState, 0x13}, {fault, 0x3A},
                               {doorClosed, 0x47}, {silent, 0x77}, {deviceNoState, 0x9A}};
    // Code 0 (no state) is the least important, as in the shipped tables.
    tables.eventPriorities = {{0, 250}, {alarmState, 10},  {fault, 12},         {armed, 60},  {disarmed, 50},
                              {silent, 0}, {deviceNoState, 80}, {doorClosed, 90}};
    tables.eventAttributes = {{alarmState, 1}, {fault, 1}};
    tables.stateTexts = {{alarmState, QStringLiteral("Тревога")}, {disarmed, QStringLiteral("Снят")}};
}

void TestSceneStates::zonesTakeTheirStates()
{
    StatePlan plan;
    plan.console->setZoneStates({{unit(2, 1), armed}, {unit(2, 2), disarmed}});
    plan.scene.slotUpdateSh(key, 0);
    QCOMPARE(plan.colourA(0, unit(2, 1)), StatePlan::first(0x45));
    QCOMPARE(plan.item(0, unit(2, 1))->value, quint16(armed));
    QCOMPARE(plan.item(0, unit(2, 2), 1)->value, quint16(disarmed));
    // A zone without a state shows the colour of code 0.
    QCOMPARE(plan.colourA(0, unit(2, 3)), StatePlan::first(0x9B));
    QVERIFY(!plan.scene.isBlinking(key, unit(2, 1), 0));
    QCOMPARE(zoneColorCode({{unit(2, 1), armed}}, unit(2, 1)), quint8(0x45));
    QCOMPARE(zoneColorCode({}, unit(2, 1)), quint8(0x9B));
}

void TestSceneStates::readerLockBits_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<quint8>("bits");
    QTest::addColumn<quint8>("colour");
    QTest::newRow("absent device") << false << quint8(2) << quint8(0x88);
    QTest::newRow("reader blocked") << true << quint8(2) << quint8(0x14);
    QTest::newRow("reader and button blocked") << true << quint8(3) << quint8(0x11);
    QTest::newRow("button blocked") << true << quint8(1) << quint8(0x41);
    QTest::newRow("free passage") << true << quint8(4) << quint8(0x66);
    QTest::newRow("blocked, free passage") << true << quint8(6) << quint8(0x16);
    QTest::newRow("nothing") << true << quint8(0) << quint8(0x44);
}

void TestSceneStates::readerLockBits()
{
    QFETCH(bool, present);
    QFETCH(quint8, bits);
    QFETCH(quint8, colour);
    QCOMPARE(readerColorCode(present, bits), colour);
    StatePlan plan;
    if (present)
        plan.console->setDeviceList(260, {{5, 16}}, {{5, 115}});
    plan.console->setReaderStates({{unit(5, 1), bits}});
    plan.scene.slotUpdateRd(key, unit(5, 1));
    QCOMPARE(plan.colourA(2, unit(5, 1)), StatePlan::first(colour));
    QCOMPARE(plan.item(2, unit(5, 1))->brush(BaseItem::PairB).color(),
             BaseItem::paletteColor(colour & 0x0F, Qt::gray));
    QCOMPARE(plan.item(2, unit(5, 1))->value, quint16(bits));
    QVERIFY(!plan.scene.isBlinking(key, unit(5, 1), 2));
}

void TestSceneStates::relaysAndExits()
{
    StatePlan plan;
    plan.console->setDeviceList(260, {{2, 2}}, {{2, 203}});
    plan.console->setRelayStates({{unit(2, 1), 1}});
    plan.console->setExitStates({{unit(2, 2), fault}});
    plan.scene.slotUpdateRl(key, 0);
    // Switched on, without an object state, on a present device: 0x45.
    QCOMPARE(plan.item(1, unit(2, 1))->value, quint16(1));
    QCOMPARE(plan.colourA(1, unit(2, 1)), StatePlan::first(0x45));
    // An object state colours and may blink.
    QCOMPARE(plan.item(1, unit(2, 2))->brush(BaseItem::PairA, BaseItem::Normal).color(), StatePlan::first(0x3A));
    QVERIFY(plan.scene.isBlinking(key, unit(2, 2), 1));
    // Device 7 is not on the line: 0.
    QCOMPARE(plan.colourA(1, unit(7, 1)), StatePlan::first(0));
    QCOMPARE(relayColorCode({{2, 2}}, {}, unit(2, 1)), quint8(0x45));
    QCOMPARE(relayColorCode({}, {}, unit(2, 1)), quint8(0));
    QCOMPARE(relayColorCode({}, {{unit(2, 1), doorClosed}}, unit(2, 1)), quint8(0x47));
}

void TestSceneStates::devices()
{
    StatePlan plan;
    QCOMPARE(deviceStateCode(plan.console->snapshot(), 0), quint8(0));
    plan.console->setDeviceList(260, {{2, 2}, {5, 16}}, {{2, 203}, {5, 115}});
    plan.console->setDeviceStates({{5, quint16(fault) << 8}});
    plan.scene.slotUpdateDev(key, 0);
    // Listed without a state: 152; with one: its code; not on the line: code 0.
    QCOMPARE(plan.colourA(4, 2), StatePlan::first(0x9A));
    QCOMPARE(deviceStateCode(plan.console->snapshot(), 5), plan.console->snapshot().deviceState.value(5));
    QCOMPARE(plan.colourA(4, 9), StatePlan::first(0x9B));
    QCOMPARE(deviceStateCode(plan.console->snapshot(), 9), quint8(0));
    // The console itself once it reported its version.
    QCOMPARE(deviceStateCode(plan.console->snapshot(), 0), quint8(deviceNoState));
    QCOMPARE(deviceColorCode(*plan.console, 2), quint8(0x9A));
}

// A console the registry does not know: colour 0, value 0, no blink.
void TestSceneStates::unknownConsoleShowsNothing()
{
    StatePlan plan;
    plan.console->setZoneStates({{unit(2, 1), alarmState}});
    plan.scene.slotUpdateSh(key, 0);
    QVERIFY(plan.scene.isBlinking(key, unit(2, 1), 0));
    plan.registry.removePKU(key);
    plan.scene.slotUpdateSh(key, 0);
    plan.scene.slotUpdateRd(key, 0);
    QCOMPARE(plan.colourA(0, unit(2, 1)), StatePlan::first(0));
    QCOMPARE(plan.item(0, unit(2, 1))->value, quint16(0));
    QCOMPARE(plan.colourA(2, unit(5, 1)), StatePlan::first(0));
    QVERIFY(!plan.scene.isBlinking(key, unit(2, 1), 0));
}

// A state for an unknown console, unit or kind changes nothing.
void TestSceneStates::badStatesChangeNothing()
{
    StatePlan plan;
    plan.console->setZoneStates({{unit(2, 1), alarmState}});
    QSignalSpy summary(&plan.scene, &bmScene::signalUpdateSceneState);
    const QColor before = plan.colourA(0, unit(2, 1));
    plan.scene.slotUpdateSh(0x0207, unit(2, 1));
    plan.scene.slotUpdateSh(key, unit(9, 9));
    plan.scene.slotUpdatePart(key, 77);
    plan.scene.slotUpdateDev(key, 77);
    plan.scene.setUnitState(key, unit(2, 1), 9, 0x13, false);
    plan.scene.blinkUnit(key, unit(2, 1), 9, 1);
    plan.scene.startAnimation(key, unit(2, 1), 9);
    plan.scene.startAnimation(key, unit(9, 9), 0);
    QCOMPARE(plan.colourA(0, unit(2, 1)), before);
    QVERIFY(!plan.scene.isBlinking(key, unit(2, 1), 0));
    QVERIFY(!plan.scene.isAnimating());
    QCOMPARE(summary.size(), 0);
}

void TestSceneStates::blinking()
{
    StatePlan plan;
    plan.console->setZoneStates({{unit(2, 1), alarmState}, {unit(2, 3), alarmState}});
    plan.scene.slotUpdateSh(key, 0);
    QVERIFY(plan.scene.isBlinking(key, unit(2, 1), 0));
    BaseItem *zone = plan.item(0, unit(2, 1));
    QCOMPARE(zone->brush(BaseItem::PairA).color(), StatePlan::first(0x13));
    // The 500 ms tick swaps the looks.
    QTRY_COMPARE(plan.scene.currentBlinkPhase(), quint8(1));
    QCOMPARE(zone->brush(BaseItem::PairA).color(), BaseItem::paletteColor(0x3, Qt::gray));
    // A restore stops the zone's blinking at once, in the normal look; the other zone blinks on.
    plan.console->setShState(unit(2, 1), disarmed);
    plan.scene.slotUpdateSh(key, unit(2, 1));
    QVERIFY(!plan.scene.isBlinking(key, unit(2, 1), 0));
    QCOMPARE(zone->brush(BaseItem::PairA).color(), StatePlan::first(0x56));
    const quint8 phase = plan.scene.currentBlinkPhase();
    QTRY_VERIFY(plan.scene.currentBlinkPhase() != phase);
    QCOMPARE(zone->brush(BaseItem::PairA).color(), StatePlan::first(0x56));
    // The last blinking unit restored: the tick stops, phase 0.
    plan.console->setShState(unit(2, 3), disarmed);
    plan.scene.slotUpdateSh(key, unit(2, 3));
    QCOMPARE(plan.scene.currentBlinkPhase(), quint8(0));
    QTest::qWait(600);
    QCOMPARE(plan.scene.currentBlinkPhase(), quint8(0));
}

void TestSceneStates::summaries()
{
    StatePlan plan;
    QSignalSpy summary(&plan.scene, &bmScene::signalUpdateSceneState);
    // Partition 1 armed (60), partition 2 disarmed (50): 109.
    plan.console->setZoneStates({{unit(2, 1), armed}, {unit(2, 2), armed}, {unit(2, 3), disarmed}});
    plan.scene.slotUpdatePart(key, 0);
    QCOMPARE(plan.scene.summaryState(), disarmed);
    // A partition state of priority 0 never speaks for the plan.
    plan.console->setShState(unit(2, 3), silent);
    plan.scene.slotUpdatePart(key, 0);
    QCOMPARE(plan.scene.summaryState(), armed);
    // A relay listed for its device with an alarmState object state wins over the partitions.
    plan.console->setExitStates({{unit(2, 2), fault}, {unit(7, 1), alarmState}});
    plan.scene.slotUpdateRl(key, 0);
    QCOMPARE(plan.scene.summaryState(), fault);
    // Relay 7.1 is not listed for device 7: its alarmState does not count.
    plan.console->setExitStates({{unit(7, 1), alarmState}});
    plan.scene.slotUpdateRl(key, 0);
    QCOMPARE(plan.scene.summaryState(), armed);
    // A device state of priority 0 beats every other.
    plan.console->setDeviceList(260, {{2, 2}}, {});
    plan.console->setDeviceStates({{2, quint16(silent) << 8 | silent}});
    plan.scene.slotUpdateDev(key, 0);
    QCOMPARE(plan.scene.summaryState(), silent);
    QCOMPARE(summary.last().at(0).toString(), uid);
    QCOMPARE(summary.last().at(1).value<uchar>(), uchar(silent));
}

void TestSceneStates::summarySentOnlyOnChange()
{
    StatePlan plan;
    QSignalSpy summary(&plan.scene, &bmScene::signalUpdateSceneState);
    // Everything without state, or in states of priority 0: nothing to say.
    plan.scene.slotUpdatePart(key, 0);
    plan.scene.slotUpdateRl(key, 0);
    plan.scene.slotUpdateDev(key, 0);
    QCOMPARE(summary.size(), 0);
    plan.console->setZoneStates({{unit(2, 1), alarmState}});
    plan.scene.slotUpdatePart(key, 0);
    plan.scene.slotUpdatePart(key, 1);
    plan.scene.slotUpdatePart(key, 0);
    QCOMPARE(summary.size(), 1);
    QCOMPARE(summary.first().at(1).value<uchar>(), uchar(alarmState));
}

void TestSceneStates::measuredValues()
{
    StatePlan plan;
    BaseItem *value = plan.item(0, unit(2, 2), 1);
    // The text of the device type's conversion; "?" for a device without one.
    plan.scene.slotUpdateADC(key, unit(2, 2), 87);
    QCOMPARE(value->valueText, VadazStatic::adcValueText(2, 2, 87, 0));
    QVERIFY(!value->valueText.isEmpty());
    QCOMPARE(value->value, quint16(87));
    plan.console->devType.insert(2, 250);
    plan.scene.slotUpdateADC(key, unit(2, 2), 90);
    QCOMPARE(value->valueText, QStringLiteral("?"));
    QCOMPARE(value->value, quint16(90));
    // Only zones with a value symbol take values.
    plan.scene.slotUpdateADC(key, unit(2, 1), 50);
    QVERIFY(plan.item(0, unit(2, 1))->valueText.isEmpty());
    BaseItem *counter = plan.item(0, unit(2, 4));
    plan.scene.slotUpdateADCV(key, unit(2, 4), QVariant(1234), 7);
    plan.scene.slotUpdateADCV(key, unit(2, 4), QVariant(QStringLiteral("15 мин")), 8);
    plan.scene.slotUpdateADCV(key, unit(2, 4), QVariant(3), 10);
    plan.scene.slotUpdateADCV(key, unit(2, 4), QVariant(3), 11);
    QCOMPARE(counter->measurements, (QMap<quint8, QString>{{7, QStringLiteral("1234")}, {8, QStringLiteral("15 мин")}}));
    plan.scene.setValueText(key, unit(2, 2), QStringLiteral("0,3"), 10);
    QCOMPARE(value->measurements.value(10), QString());
    plan.scene.setValueText(key, unit(2, 2), QStringLiteral("12 В"), 0);
    QCOMPARE(value->valueText, QStringLiteral("12 В"));
}

void TestSceneStates::highlight()
{
    StatePlan plan;
    PKUItem *holder = plan.scene.pkuItems().value(key);
    QElapsedTimer clock;
    clock.start();
    plan.scene.startAnimation(key, unit(2, 2), 0);
    // One marker per item of the zone: 22 + 10 and (the value symbol) 22 + 10.
    QCOMPARE(holder->highlightMarkers.size(), 2);
    auto *marker = static_cast<QGraphicsEllipseItem *>(holder->highlightMarkers.first());
    QCOMPARE(marker->rect(), QRectF(-16, -16, 32, 32));
    QCOMPARE(marker->pos(), QPointF(80, 40));
    QCOMPARE(marker->zValue(), 9.0);
    QCOMPARE(marker->pen().style(), Qt::DotLine);
    plan.scene.startAnimation(key, 1, 3);
    QCOMPARE(holder->highlightedParts.size(), 1);
    QVERIFY(plan.scene.isAnimating());
    QTRY_VERIFY(marker->rotation() >= 15);
    QCOMPARE(int(marker->rotation()) % 5, 0);
    // At its pace and no faster (each tick is a frame of the window, which a new alarm's row would
    // wait for): the ticks so far took at least their intervals, less the coarse timers' 5 % leeway.
    const int ticks = int(marker->rotation()) / 5;
    QVERIFY2(double(clock.elapsed()) >= 0.9 * ticks * bmScene::animationMs,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(clock.elapsed())));
    auto *part = holder->highlightedParts.first();
    QVERIFY(part->dashPhase >= 1 && part->dashPhase <= 6);
    plan.scene.stopAnimation();
    QVERIFY(!plan.scene.isAnimating());
    QVERIFY(holder->highlightMarkers.isEmpty());
    QCOMPARE(part->dashPhase, quint8(0));

    // A big symbol: its diameter wraps at 8 bits (100 * 3 + 10 = 310 -> 54).
    QGraphicsScene plain;
    PKUItem big(&plain, key);
    const PlanItemsFile::Maps maps = PlanFixtures::maps({{0, 7, 0x34, QPolygonF({{0, 0}, {3, 0}})}});
    big.loadItems(maps.styles[0], maps.shapes[0], 0);
    QCOMPARE(quint8(qRound(100 * 3.0) + 10), quint8(54));
}

// Every kind in several states, in both blink phases, and a highlighted zone and part.
void TestSceneStates::statesPicture()
{
    StatePlan plan;
    QImage floor(420, 290, QImage::Format_RGB32);
    floor.fill(QColor(245, 245, 235));
    QVERIFY(floor.save(planImageFile(uid), "PNG"));
    plan.console->setDeviceList(260, {{2, 2}, {5, 16}}, {{2, 203}, {5, 115}});
    plan.console->setDeviceStates({{5, quint16(fault) << 8}});
    plan.console->setZoneStates({{unit(2, 1), alarmState}, {unit(2, 2), armed}, {unit(2, 3), disarmed}});
    plan.console->setRelayStates({{unit(2, 1), 1}, {unit(2, 2), 2}});
    plan.console->setExitStates({{unit(2, 2), fault}});
    plan.console->setReaderStates({{unit(5, 1), 2}, {unit(5, 2), 1}});
    for (const auto slot : {&bmScene::slotUpdateRl, &bmScene::slotUpdateRd, &bmScene::slotUpdatePart})
        (plan.scene.*slot)(key, 0);
    plan.scene.slotUpdateSh(key, 0);
    plan.scene.slotUpdateDev(key, 0);
    plan.scene.slotUpdateADC(key, unit(2, 2), 87);
    plan.scene.slotUpdateADCV(key, unit(2, 4), QVariant(1234), 7);
    plan.scene.startAnimation(key, unit(2, 3), 0);
    plan.scene.startAnimation(key, 2, 3);
    QTest::qWait(120);
    auto *caption = plan.scene.addSimpleText(QStringLiteral("тревога 2.1 и реле 2.2 мигают; выделены 2.3 и раздел 2"));
    caption->setPos(10, 265);

    // Both blink phases side by side: one picture per phase.
    QImage phases(840, 300, QImage::Format_ARGB32);
    phases.fill(Qt::white);
    QPainter painter(&phases);
    for (int phase = 0; phase < 2; ++phase) {
        QTRY_COMPARE(plan.scene.currentBlinkPhase(), quint8(phase));
        plan.scene.render(&painter, QRectF(phase * 420, 0, 420, 290), QRectF(0, 0, 420, 290));
    }
    painter.end();
    QVERIFY(!ScreenShots::isBlank(phases));
    QGraphicsScene sheet;
    sheet.addPixmap(QPixmap::fromImage(phases));
    const QString error = ScreenShots::saveScene(&sheet, QStringLiteral("ClientTorv"), QStringLiteral("plan-scene-states"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

QTEST_MAIN(TestSceneStates)
#include "tst_scenestates.moc"
