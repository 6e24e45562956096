#include "AppPaths.h"
#include "BaseItem.h"
#include "BinData.h"
#include "BmPlanName.h"
#include "ClientCache.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "DisplayLookups.h"
#include "GMaps.h"
#include "PKUItem.h"
#include "PlanFixtures.h"
#include "PlanPaths.h"
#include "ScriptedDialogs.h"
#include "SimConsole.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazStatic.h"
#include "bmScene.h"

#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// A plan on the operator client against ServerTorv polling console 200 on the simulator: the plan's
// files arrive and place it under its server's tab, a zone alarm recolours, blinks and moves the plan's
// summary, "Снять" from the zone's menu reaches the console and the restore stops the blinking, and a
// double click on a relay the operator may not switch sends nothing.

namespace {

const QString uid = QStringLiteral("S0000000D001");
constexpr quint16 key = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;

quint16 unit(quint8 device, quint8 number)
{
    return ClientRig::objectKey(device, number);
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPlanLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void planArrivesUnderItsServer();
    void zoneAlarmOnThePlan();
    void disarmFromTheMenu();
    void refusedRelayDoubleClick();

private:
    QColor colourA(quint16 number, int kind) const;
    bmScene *scene() const { return maps->scenes().value(uid); }
    QPoint at(const QPointF &p) const { return view()->mapFromScene(p); }
    QGraphicsView *view() const { return maps->firstView(uid); }

    ClientRig rig;
    QTemporaryDir clientDir;
    std::unique_ptr<VadazCPKU> registry;
    BmPlanName names;
    QWidget window;
    QTabWidget *tabs1 = nullptr;
    QTabWidget *tabs2 = nullptr;
    QMap<quint8, QString> serverNames = {{ClientRig::serverIndex, QStringLiteral("Сервер охраны")}};
    std::unique_ptr<GMaps> maps;
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<VadazClient> link;
};

QColor TestPlanLive::colourA(quint16 number, int kind) const
{
    const BaseItem *item = scene()->pkuItems().value(key)->units[kind].value(number).value(0);
    return item ? item->brush(BaseItem::PairA).color() : QColor();
}

void TestPlanLive::initTestCase()
{
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    rig.access().workstationPlans[ClientRig::workstationNumber] = {uid};
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    const QString plan = rig.serverDir() + QStringLiteral("/Base/") + uid;
    QVERIFY(writeBytes(plan + QStringLiteral("/name.txt"), QStringLiteral("Корпус А, этаж 1\n").toUtf8()));
    QImage floor(400, 260, QImage::Format_RGB32);
    floor.fill(QColor(250, 248, 235));
    QVERIFY(floor.save(plan + QStringLiteral("/image.png"), "PNG"));
    QVERIFY(PlanFixtures::writeItems(plan + QStringLiteral("/sPKU200.bin"),
                                     {{0, unit(2, 1), 0x10, QPolygonF({{60, 60}})},
                                      {0, unit(2, 3), 0x10, QPolygonF({{160, 60}})},
                                      {1, unit(2, 1), 0x60, QPolygonF({{60, 160}})},
                                      {1, unit(2, 2), 0x60, QPolygonF({{160, 160}})},
                                      {3, 2, 0x00, QPolygonF({{120, 20}, {100, 90}})},
                                      {4, 2, 0x70, QPolygonF({{260, 160}})}}));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());

    // The client: the same name tables, the cache, the registry, the plans in two levels.
    AppPaths::setDataDir(clientDir.path());
    QVERIFY(ClientCache::ensureCacheDirs());
    QVERIFY(VadazStatic::loadNameTables(rig.serverDir()));
    initStateColors();
    registry = std::make_unique<VadazCPKU>();
    tabs1 = new QTabWidget(&window);
    tabs2 = new QTabWidget(&window);
    maps = std::make_unique<GMaps>();
    maps->setRegistry(registry.get());
    maps->setTabWidgets(tabs1, tabs2);
    maps->setPlanNames(&names);
    maps->setServerNames(&serverNames);
    maps->setServerIndexes({ClientRig::serverIndex});
    maps->rebuildTabs(true);
    link = std::make_unique<VadazClient>();
    rig.attach(*link);
    relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig.serverPort());
    link->setPeer(QHostAddress(QHostAddress::LocalHost), relay->port());
    link->setRegistry(registry.get());
    link->setPlanTabs(maps.get());
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    link->connection().reConnect();
    window.resize(500, 360);
    tabs1->resize(500, 360);
    window.show();
}

void TestPlanLive::cleanupTestCase()
{
    link.reset();
    maps.reset();
}

// The files arrive, the plan appears under its server's tab with the console's items, in its states.
void TestPlanLive::planArrivesUnderItsServer()
{
    QTRY_VERIFY_WITH_TIMEOUT(scene() && scene()->pkuItems().contains(key), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(scene()->planName(), QStringLiteral("Корпус А, этаж 1"), 10000);
    QTabWidget *inner = maps->innerTabs(0, ClientRig::serverIndex);
    QVERIFY(inner);
    QCOMPARE(tabs1->tabText(0), QStringLiteral("Сервер охраны"));
    QCOMPARE(inner->count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(inner->tabText(0), QStringLiteral("Корпус А, этаж 1"), 10000);
    QCOMPARE(names.rowOf(uid), 0);
    // The zones' states (disarmed) colour the items once the tables came.
    QTRY_COMPARE_WITH_TIMEOUT(colourA(unit(2, 1), 0),
                              BaseItem::paletteColor(stateColorByte(ClientRig::disarmedState) >> 4, Qt::black), 15000);
}

void TestPlanLive::zoneAlarmOnThePlan()
{
    QTRY_VERIFY_WITH_TIMEOUT(scene() && scene()->pkuItems().contains(key), 20000);
    const quint16 zone = unit(2, 3);
    QVERIFY(rig.raiseZoneAlarm(3));
    QTRY_VERIFY_WITH_TIMEOUT(scene()->isBlinking(key, zone, 0), 15000);
    const QColor alarmColour = BaseItem::paletteColor(0xB1 >> 4, Qt::black);
    const BaseItem *item = scene()->pkuItems().value(key)->units[0].value(zone).value(0);
    QTRY_COMPARE_WITH_TIMEOUT(item->brush(BaseItem::PairA, BaseItem::Normal).color(), alarmColour, 5000);
    // Both looks show in turn.
    QTRY_COMPARE(item->brush(BaseItem::PairA).color(), BaseItem::paletteColor(0x1, Qt::gray));
    QTRY_COMPARE(item->brush(BaseItem::PairA).color(), alarmColour);
    // Partition 2 holds the zone: the plan's summary is the alarm.
    QTRY_COMPARE_WITH_TIMEOUT(names.stateAt(quint16(names.rowOf(uid))), ClientRig::loopAlarm, 5000);
    QCOMPARE(scene()->summaryState(), ClientRig::loopAlarm);
}

// "Снять" chosen from the zone's menu disarms the zone on the console; the disarmed state stops the
// blinking at once in the normal look.
void TestPlanLive::disarmFromTheMenu()
{
    const quint16 zone = unit(2, 3);
    QTRY_VERIFY_WITH_TIMEOUT(scene()->isBlinking(key, zone, 0), 15000);
    ScriptedDialogs dialogs;
    dialogs.chooseNextMenuEntry(QStringLiteral("Снять"));
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, at(QPointF(160, 60)));
    QCOMPARE(dialogs.menus().size(), 1);
    QVERIFY(dialogs.menus().first().contains(QStringLiteral("Снять")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->zoneStates(zone), QByteArray(1, char(ClientRig::disarmedState)), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!scene()->isBlinking(key, zone, 0), 15000);
    const BaseItem *item = scene()->pkuItems().value(key)->units[0].value(zone).value(0);
    QCOMPARE(item->brush(BaseItem::PairA).color(),
             BaseItem::paletteColor(stateColorByte(ClientRig::disarmedState) >> 4, Qt::black));
}

// The guard may switch relay 2.1 but not 2.2: a double click on 2.2 sends nothing, one on 2.1 switches
// it.
void TestPlanLive::refusedRelayDoubleClick()
{
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::guard()));
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), ClientRig::guard().name, 10000);
    maps->setDoubleClickMode(true);
    relay->clear();
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, at(QPointF(160, 160)));
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, at(QPointF(60, 160)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->relayState(unit(2, 1)), 1, 15000);
    QCOMPARE(rig.simConsole()->relayState(unit(2, 2)), 0);
    int relayRequests = 0;
    for (const QByteArray &m : relay->clientMessages())
        relayRequests += quint8(m.at(0)) == ConsoleRequest::RelayControl ? 1 : 0;
    QCOMPARE(relayRequests, 1);
}

QTEST_MAIN(TestPlanLive)
#include "tst_planlive.moc"
