// The workstation page's relay-group tree (BmAccessArm) and the operator page's rights trees
// (BmAccessOperator, BmAccessOperatorRl) over console objects the test owns, watched by
// QAbstractItemModelTester: the marks and their dimming, the edits, stale codes, and what the server's
// own event relay filter makes of a set the tree produced.

#include "AccessTables.h"
#include "BmAccessArm.h"
#include "BmAccessOperator.h"
#include "BmAccessOperatorRl.h"
#include "DataFixtures.h"
#include "DeviceIcons.h"
#include "EventRecord.h"
#include "EventRelayFilter.h"
#include "MarkIcons.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QTest>

#include <map>
#include <memory>

using TorvSetup::VadazPKU;

namespace {

// The codes of the two events used with the relay filter. initTestCase() enters both in the name
// tables, where the filter finds their class.
constexpr quint8 loopAlarm = 0xC8;
constexpr quint8 relayEvent = 0xC9;

// Joins a device and one of its elements as the consoles' maps do, with the device in the high
// byte: key(5, 1) is 0x0501.
quint16 key(quint8 device, quint8 element)
{
    return quint16(device << 8 | element);
}

// The code of a zone in a relay group's set, one byte each for console, device and zone:
// zoneCode(1, 3, 4) is 0x010304. Zone 0 gives the code of the device itself. Relays and readers
// add 1 or 2 in the top byte.
quint32 zoneCode(quint8 console, quint8 device, quint8 zone)
{
    return quint32(console) << 16 | quint32(device) << 8 | zone;
}

// The four looks of a node. The colour of the mark gives the node's own state or that of what it
// holds; dimming says that something below it differs.
enum class Mark
{
    Allowed,
    AllowedDimmed,
    Denied,
    DeniedDimmed
};

QImage markImage(Mark mark)
{
    const bool allowed = mark == Mark::Allowed || mark == Mark::AllowedDimmed;
    const bool dimmed = mark == Mark::AllowedDimmed || mark == Mark::DeniedDimmed;
    // Images are compared because QPixmap has no comparison of its own.
    return MarkIcons::markPixmap(allowed, dimmed).toImage();
}

// The mark a node shows in a column: a pixmap for consoles, devices and partitions, the icon itself for
// elements.
QImage shownMark(const QModelIndex &index)
{
    const QVariant decoration = index.data(Qt::DecorationRole);
    // The exact type is checked as well, so that a decoration which could merely be converted to a
    // pixmap does not take this branch.
    if (decoration.canConvert<QPixmap>() && decoration.typeId() == QMetaType::QPixmap)
        return decoration.value<QPixmap>().toImage();
    // The icon is drawn in its On state at a fixed size, which allows a pixel comparison with
    // markImage().
    return decoration.value<QIcon>().pixmap(16, 16, QIcon::Normal, QIcon::On).toImage();
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in. In a helper
// the test would go on after a failure, and the message could not name the checked expression.
#define COMPARE_MARK(index, mark) QVERIFY2(shownMark(index) == markImage(mark), #index " shows another mark")

// Builds the bytes of one event record as the filter receives them. The unit is a zone, relay or
// reader number, depending on the event's class and the flags.
QByteArray eventImage(quint8 event, quint8 device, quint8 unit, quint8 flags = 0)
{
    EventRecord record;
    record.data.date = 0x5A000000;
    record.data.event = event;
    record.data.device = device;
    record.data.unit = unit;
    record.data.flags = flags;
    return record.toBytes();
}

} // namespace

class TestAccessTrees : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void marksDiffer();
    void relayTreeRowsAndTexts();
    void deniedZoneDimsItsParents();
    void deniedDeviceWithOneRelayAllowed();
    void consoleCodeAlone();
    void staleCodesGoOnFirstEdit();
    void newConsoleMapKeepsKnownCodes();
    void serverFilterWithholdsWhatTheTreeDenies();
    void emptyConfiguration();
    void zoneRightsOnAPartition();
    void zoneRightsStoringRule();
    void zoneTreeParentsAndTexts();
    void relayRightsTree();
    void noLevelEditsNothing();

private:
    VadazPKU *addConsole(quint8 number, quint16 version);
    // Console and device are given by number, but the element by its row below the device. A value
    // of -1 stops at the level above.
    QModelIndex armNode(quint8 console, int device = -1, int element = -1) const;

    // Owns the console objects. The map below holds plain pointers to them, so an object must stay
    // here as long as a model may use it.
    std::map<quint8, std::unique_ptr<VadazPKU>> owned;
    BmAccessArm::ConsoleMap map;
    std::unique_ptr<BmAccessArm> arm;
    std::unique_ptr<BmAccessOperator> zones;
    std::unique_ptr<BmAccessOperatorRl> relays;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

void TestAccessTrees::initTestCase()
{
    loadDeviceIcons();
    // The shipped name tables, with a loop alarm and a relay event of our own for the filter's records.
    VadazStatic::nameTables = DataFixtures::shippedNameTablesWithLoopAlarm(loopAlarm);
    // The class makes the filter read the record's unit as a relay number and not as a zone.
    VadazStatic::nameTables.eventAttributes.insert(relayEvent, EventClass::Relay);
}

// Creates a console, enters it in the map for the models and returns it for filling. The models
// see it after the next update().
VadazPKU *TestAccessTrees::addConsole(quint8 number, quint16 version)
{
    auto console = std::make_unique<VadazPKU>();
    console->pku = number;
    console->versionPKU = version;
    console->namePKU = QStringLiteral("Пульт %1").arg(number);
    map.insert(number, console.get());
    // Moving the owner does not move the console, so the pointer already in the map stays valid.
    return (owned[number] = std::move(console)).get();
}

void TestAccessTrees::init()
{
    // Console 1: a loop device at 3 (zones 4, 9, relay 2, reader 1), an expander at 5 (zones 1-6 in
    // partition 7, relays 1 and 2), a reader controller (type 16) at 9 with readers only, and a device
    // without relays of another type at 11. Console 200: a device with three zones.
    VadazPKU *one = addConsole(1, 205);
    // Device numbers with their type numbers; the names of the types follow in the next line.
    // Devices 3 and 11 have the same type but different elements.
    one->devType = {{3, 2}, {5, 7}, {9, 16}, {11, 2}};
    one->typeName = {{2, QStringLiteral("Сигма-20П")}, {7, QStringLiteral("РМ-4")}, {16, QStringLiteral("КД-2")}};
    one->devDescr = {{3, QStringLiteral("Склад")}};
    one->devSh = {{3, {4, 9}}, {5, {1, 2, 3, 4, 5, 6}}, {11, {1}}};
    one->devRl = {{3, {2}}, {5, {1, 2}}};
    one->devRd = {{3, {1}}, {9, {1, 2}}};
    one->shDescr = {{key(3, 4), QStringLiteral("Ворота")}, {key(3, 9), QStringLiteral("Окно")}};
    one->rlDescr = {{key(5, 1), QStringLiteral("Сирена")}};
    one->rdDescr = {{key(9, 2), QStringLiteral("Выход")}};
    one->partName = {{3, QStringLiteral("Склад, первый этаж")}, {7, QStringLiteral("Цех")}};
    // Zone 4 of device 3 and zone 1 of device 11 are left without a partition, so they appear in
    // the relay-group tree but not in the zone rights tree.
    one->shPart = {{key(3, 9), 3}};
    for (quint8 z = 1; z <= 6; ++z)
        one->shPart.insert(key(5, z), 7);
    // The indexes are built from the maps above, so this comes after the last of them is filled.
    one->rebuildIndexes();
    // The lower version gives this console another model name: "В3000" instead of the "В3000М" of
    // version 205.
    VadazPKU *two = addConsole(200, 150);
    two->devType = {{7, 2}};
    two->devSh = {{7, {1, 2, 3}}};
    two->partName = {{1, QStringLiteral("Котельная")}};
    two->shPart = {{key(7, 1), 1}, {key(7, 2), 1}};
    two->rebuildIndexes();

    arm = std::make_unique<BmAccessArm>();
    zones = std::make_unique<BmAccessOperator>();
    relays = std::make_unique<BmAccessOperatorRl>();
    // The casts give the list one element type. The testers are attached while the models are
    // still empty, so the first update() is checked too.
    for (QAbstractItemModel *model : {static_cast<QAbstractItemModel *>(arm.get()),
                                      static_cast<QAbstractItemModel *>(zones.get()),
                                      static_cast<QAbstractItemModel *>(relays.get())})
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::QtTest));
    arm->update(map);
    zones->update(map);
    relays->update(map);
}

void TestAccessTrees::cleanup()
{
    // The testers go before the models, and the models before the consoles, whose objects they
    // reach through the map's plain pointers.
    testers.clear();
    arm.reset();
    zones.reset();
    relays.reset();
    map.clear();
    owned.clear();
}

QModelIndex TestAccessTrees::armNode(quint8 console, int device, int element) const
{
    // Rows follow the order of the map's keys, so the position of a number among the keys is its
    // row. A console that is no longer in the map gives an invalid index.
    QModelIndex node = arm->index(int(map.keys().indexOf(console)), 0);
    if (device >= 0)
        node = arm->index(int(owned.at(console)->devType.keys().indexOf(quint8(device))), 0, node);
    // For device 3 the rows are zone 4, zone 9, relay 2 and reader 1, so element 1 is zone 9.
    if (element >= 0)
        node = arm->index(element, 0, node);
    return node;
}

void TestAccessTrees::marksDiffer()
{
    // The dimmed marks must be told from the plain ones, or no mark case below says anything.
    QVERIFY(markImage(Mark::Allowed) != markImage(Mark::AllowedDimmed));
    QVERIFY(markImage(Mark::Denied) != markImage(Mark::DeniedDimmed));
    QVERIFY(markImage(Mark::Allowed) != markImage(Mark::Denied));
}

void TestAccessTrees::relayTreeRowsAndTexts()
{
    QCOMPARE(arm->rowCount(), 2);
    QCOMPARE(arm->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Прибор"));
    QCOMPARE(arm->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Трансляция, описание"));
    const QModelIndex one = armNode(1);
    QCOMPARE(one.data().toString(), QStringLiteral("[1] В3000М"));
    QCOMPARE(one.siblingAtColumn(1).data().toString(), QStringLiteral("Пульт 1"));
    QCOMPARE(armNode(200).data().toString(), QStringLiteral("[200] В3000"));
    // All four devices are listed here, also those without relays; the relay rights tree is
    // stricter.
    QCOMPARE(arm->rowCount(one), 4);
    const QModelIndex device = armNode(1, 3);
    QCOMPARE(device.data().toString(), QStringLiteral("[3] Сигма-20П"));
    QCOMPARE(device.siblingAtColumn(1).data().toString(), QStringLiteral("Склад"));
    QCOMPARE(arm->rowCount(device), 4);
    // The number in brackets is the zone's partition.
    QCOMPARE(armNode(1, 3, 1).data().toString(), QStringLiteral("ШС 9 (3)"));
    QCOMPARE(armNode(1, 3, 1).siblingAtColumn(1).data().toString(), QStringLiteral("Окно (Склад, первый этаж)"));
    QCOMPARE(armNode(1, 3, 2).data().toString(), QStringLiteral("Рл 2"));
    QCOMPARE(armNode(1, 3, 3).data().toString(), QStringLiteral("Сч 1"));
    // Relay 2 has the code 0x01010302 and reader 1, checked next, 0x02010301. The top byte keeps
    // them apart from zones with the same numbers.
    QCOMPARE(arm->codeOf(armNode(1, 3, 2)), quint32(1) << 24 | zoneCode(1, 3, 2));
    QCOMPARE(arm->codeOf(armNode(1, 3, 3)), quint32(2) << 24 | zoneCode(1, 3, 1));
    QCOMPARE(arm->codeOf(armNode(1, 3)), zoneCode(1, 3, 0));
    QCOMPARE(arm->codeOf(armNode(200)), quint32(200) << 16);
    // Elements are the lowest level and have no children.
    QVERIFY(!arm->index(0, 0, armNode(1, 3, 0)).isValid());
    QVERIFY(!arm->parent(one).isValid());
    // Row 3 of device 5 is zone 4. Its parent must compare equal to the index reached from above.
    QCOMPARE(arm->parent(armNode(1, 5, 3)), armNode(1, 5));
    // Nothing is denied: every node translated, nothing dimmed.
    COMPARE_MARK(one.siblingAtColumn(1), Mark::Allowed);
    COMPARE_MARK(armNode(1, 3, 0).siblingAtColumn(1), Mark::Allowed);
}

void TestAccessTrees::deniedZoneDimsItsParents()
{
    arm->setAllowed({armNode(1, 3, 0)}, false);
    // Denying a zone stores the zone's code alone; the device and the console get none.
    QCOMPARE(arm->denied(), QSet<quint32>({zoneCode(1, 3, 4)}));
    COMPARE_MARK(armNode(1, 3, 0).siblingAtColumn(1), Mark::Denied);
    COMPARE_MARK(armNode(1, 3, 1).siblingAtColumn(1), Mark::Allowed);
    // The parents remain allowed but are dimmed, and this goes up along the path. The sibling
    // zone, device 5 and console 200 stay plain.
    COMPARE_MARK(armNode(1, 3).siblingAtColumn(1), Mark::AllowedDimmed);
    COMPARE_MARK(armNode(1).siblingAtColumn(1), Mark::AllowedDimmed);
    COMPARE_MARK(armNode(1, 5).siblingAtColumn(1), Mark::Allowed);
    COMPARE_MARK(armNode(200).siblingAtColumn(1), Mark::Allowed);
    // Allowing takes the code out again.
    arm->setAllowed({armNode(1, 3, 0)}, true);
    QVERIFY(arm->denied().isEmpty());
    COMPARE_MARK(armNode(1).siblingAtColumn(1), Mark::Allowed);
}

void TestAccessTrees::deniedDeviceWithOneRelayAllowed()
{
    arm->setAllowedAll({armNode(1, 5)}, false);
    // setAllowedAll() adds a code for the node and for each one below it: the device, six zones
    // and two relays make 9.
    QCOMPARE(arm->denied().size(), 1 + 6 + 2);
    COMPARE_MARK(armNode(1, 5).siblingAtColumn(1), Mark::Denied);
    // Rows 0 to 5 are the zones, so row 6 is relay 1 and row 7 is relay 2.
    arm->setAllowed({armNode(1, 5, 6)}, true);
    QVERIFY(!arm->denied().contains(quint32(1) << 24 | zoneCode(1, 5, 1)));
    // The device's own code is still in the set, so it stays denied; the allowed relay dims it.
    COMPARE_MARK(armNode(1, 5).siblingAtColumn(1), Mark::DeniedDimmed);
    COMPARE_MARK(armNode(1, 5, 6).siblingAtColumn(1), Mark::Allowed);
    COMPARE_MARK(armNode(1, 5, 7).siblingAtColumn(1), Mark::Denied);
    // Allowing the console with all below it empties the set.
    arm->setAllowedAll({armNode(1)}, true);
    QVERIFY(arm->denied().isEmpty());
}

void TestAccessTrees::consoleCodeAlone()
{
    // setAllowed() changes just the node it is given, unlike setAllowedAll().
    arm->setAllowed({armNode(1)}, false);
    QCOMPARE(arm->denied(), QSet<quint32>({quint32(1) << 16}));
    // The console is denied while everything below is still allowed, hence the dimmed mark. The
    // nodes below do not take over the console's state.
    COMPARE_MARK(armNode(1).siblingAtColumn(1), Mark::DeniedDimmed);
    COMPARE_MARK(armNode(1, 3).siblingAtColumn(1), Mark::Allowed);
    COMPARE_MARK(armNode(1, 3, 2).siblingAtColumn(1), Mark::Allowed);
}

void TestAccessTrees::staleCodesGoOnFirstEdit()
{
    // A group set with codes of a console that is gone, a device that is gone and a zone that is gone.
    const QSet<quint32> stored{quint32(9) << 16, zoneCode(1, 4, 0), zoneCode(1, 3, 7), zoneCode(200, 7, 2)};
    arm->setAccess(stored);
    // The three codes without a node in the tree are already left out before any edit; just the
    // zone of console 200 remains.
    QCOMPARE(arm->denied(), QSet<quint32>({zoneCode(200, 7, 2)}));
    COMPARE_MARK(armNode(200).siblingAtColumn(1), Mark::AllowedDimmed);
    arm->setAllowed({armNode(1, 3, 1)}, false);
    // The edit adds zone 9 to the known code and does not bring the stale ones back.
    QCOMPARE(arm->denied(), QSet<quint32>({zoneCode(200, 7, 2), zoneCode(1, 3, 9)}));
}

void TestAccessTrees::newConsoleMapKeepsKnownCodes()
{
    arm->setAllowed({armNode(200, 7, 0), armNode(1, 3, 0)}, false);
    // The console leaves the map but stays alive in owned, so the model's old pointer is still
    // valid while update() runs.
    map.remove(200);
    arm->update(map);
    QCOMPARE(arm->rowCount(), 1);
    // The update drops the code of the removed console and keeps that of the console still there.
    QCOMPARE(arm->denied(), QSet<quint32>({zoneCode(1, 3, 4)}));
}

void TestAccessTrees::serverFilterWithholdsWhatTheTreeDenies()
{
    // Deny zone 4 of device 3 and the whole device 5 (with everything below it).
    arm->setAllowed({armNode(1, 3, 0)}, false);
    arm->setAllowedAll({armNode(1, 5)}, false);

    constexpr quint8 workstation = 5;
    constexpr quint8 group = 2;
    AccessTables server;
    // The filter finds its set in two steps: workstation 5 belongs to group 2, and group 2 has the
    // codes the tree produced.
    server.workstationRelayGroup.insert(workstation, group);
    server.relayGroupCodes.insert(group, arm->denied());
    const EventRelayFilter filter(server, workstation);

    QVERIFY(!filter.forwards(1, eventImage(loopAlarm, 3, 4)));
    QVERIFY(filter.forwards(1, eventImage(loopAlarm, 3, 9)));
    // Unit 0 stands for the device itself, and device 3 has no code of its own in the set.
    QVERIFY(filter.forwards(1, eventImage(loopAlarm, 3, 0)));
    // The device and zone numbers are the same, but the console's number is part of the code, so
    // console 200 is not affected.
    QVERIFY(filter.forwards(200, eventImage(loopAlarm, 3, 4)));
    QVERIFY(!filter.forwards(1, eventImage(loopAlarm, 5, 1)));
    // Here the device's own code withholds the event; setAllowedAll() had added it along with the
    // elements.
    QVERIFY(!filter.forwards(1, eventImage(loopAlarm, 5, 0)));
    QVERIFY(!filter.forwards(1, eventImage(relayEvent, 5, 2)));
    QVERIFY(!filter.forwards(1, eventImage(loopAlarm, 5, 2, EventFlag::RelayUnit)));
    // The relay of device 3 is not denied: its events go through.
    QVERIFY(filter.forwards(1, eventImage(relayEvent, 3, 2)));

    // Allowing the zone again lets its events through.
    arm->setAllowed({armNode(1, 3, 0)}, true);
    // The tree does not write to the server's tables, so the changed set is stored again and a new
    // filter is made from it.
    server.relayGroupCodes.insert(group, arm->denied());
    QVERIFY(EventRelayFilter(server, workstation).forwards(1, eventImage(loopAlarm, 3, 4)));
}

void TestAccessTrees::emptyConfiguration()
{
    arm->update({});
    zones->update({});
    relays->update({});
    QCOMPARE(arm->rowCount(), 0);
    QCOMPARE(zones->rowCount(), 0);
    QCOMPARE(relays->rowCount(), 0);
    // With no console in the tree even a well-formed code has no node and is left out.
    arm->setAccess({quint32(1) << 16});
    QVERIFY(arm->denied().isEmpty());
}

void TestAccessTrees::zoneRightsOnAPartition()
{
    zones->setCurrentLevel(4);
    const QModelIndex console = zones->index(0, 0);
    // The level below a console is its partitions, 3 and 7 in this order, so partition 7 is row 1.
    QCOMPARE(zones->rowCount(console), 2);
    const QModelIndex part7 = zones->index(1, 0, console);
    QCOMPARE(part7.data().toString(), QStringLiteral("Раздел 7"));
    QCOMPARE(zones->rowCount(part7), 6);
    // Nothing granted: cancel marks, undimmed.
    COMPARE_MARK(console.siblingAtColumn(1), Mark::Denied);
    COMPARE_MARK(console.siblingAtColumn(2), Mark::Denied);

    // An edit on a partition is stored for each of its zones; the partition has no entry of its
    // own.
    zones->setAllowed({part7}, BmAccessOperator::AllowArming);
    QMap<quint16, qint8> armed;
    for (quint8 z = 1; z <= 6; ++z)
        armed.insert(key(5, z), 1);
    // The outer key joins level and console: 4 << 8 | 1 is 1025. The inner value 1 means arming
    // alone. The extra parentheses keep the commas in the braces from splitting the macro's
    // arguments.
    QCOMPARE(zones->zoneRights, (RightsTree::Rights{{quint16(4 << 8 | 1), armed}}));
    COMPARE_MARK(part7.siblingAtColumn(1), Mark::Allowed);
    COMPARE_MARK(part7.siblingAtColumn(2), Mark::Denied);
    // Partition 3 has nothing: the console shows arming dimmed.
    COMPARE_MARK(console.siblingAtColumn(1), Mark::AllowedDimmed);

    zones->setAllowed({zones->index(2, 0, part7)}, BmAccessOperator::DenyArming);
    // Row 2 is zone 3. It had no other right, so its entry is removed and not kept as 0.
    QVERIFY(!zones->zoneRights.value(4 << 8 | 1).contains(key(5, 3)));
    COMPARE_MARK(part7.siblingAtColumn(1), Mark::AllowedDimmed);
    COMPARE_MARK(zones->index(2, 1, part7), Mark::Denied);
    COMPARE_MARK(zones->index(3, 1, part7), Mark::Allowed);

    // Another level has none of it.
    zones->setCurrentLevel(5);
    COMPARE_MARK(part7.siblingAtColumn(1), Mark::Denied);
    COMPARE_MARK(zones->index(3, 1, part7), Mark::Denied);
}

void TestAccessTrees::zoneRightsStoringRule()
{
    zones->setCurrentLevel(2);
    const QModelIndex part7 = zones->index(1, 0, zones->index(0, 0));
    const QModelIndex zone = zones->index(0, 0, part7);
    zones->setAllowed({zone}, BmAccessOperator::AllowArming);
    // Denying disarming on a zone that may only be armed leaves it armed.
    zones->setAllowed({zone}, BmAccessOperator::DenyDisarming);
    // Arming is 1 and disarming adds 2. Taking away a 2 that is not there must leave the 1;
    // subtracting it would not.
    QCOMPARE(zones->zoneRights.value(2 << 8 | 1).value(key(5, 1)), qint8(1));
    zones->setAllowed({zone}, BmAccessOperator::AllowDisarming);
    // Both rights together: 1 and 2 make 3.
    QCOMPARE(zones->zoneRights.value(2 << 8 | 1).value(key(5, 1)), qint8(3));
    COMPARE_MARK(zone.siblingAtColumn(2), Mark::Allowed);
    // The last right gone: the zone's entry and the level's console entry go too.
    zones->setAllowed({zone}, BmAccessOperator::DenyArming);
    zones->setAllowed({zone}, BmAccessOperator::DenyDisarming);
    QVERIFY(zones->zoneRights.isEmpty());
    // Denying what was never granted stores nothing.
    zones->setAllowed({zones->index(0, 0)}, BmAccessOperator::DenyArming);
    QVERIFY(zones->zoneRights.isEmpty());
    // The console row applies to every zone of its partitions.
    zones->setAllowed({zones->index(0, 0)}, BmAccessOperator::AllowDisarming);
    // One zone in partition 3 and six in partition 7 make 7. The console's zones without a
    // partition are not reached from here.
    QCOMPARE(zones->zoneRights.value(2 << 8 | 1).size(), 7);
}

void TestAccessTrees::zoneTreeParentsAndTexts()
{
    QStringList titles;
    // The model has four columns; the fifth asks past the end and must give an empty title.
    for (int c = 0; c < 5; ++c)
        titles << zones->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, QStringList({"Объект", "Взятие", "Снятие", "Описание", ""}));
    const QModelIndex console = zones->index(0, 0);
    const QModelIndex part7 = zones->index(1, 0, console);
    const QModelIndex zone = zones->index(5, 0, part7);
    QCOMPARE(zones->parent(zone), part7);
    QCOMPARE(zones->parent(zone).internalId(), part7.internalId());
    // Within a partition the zones may belong to different devices, so the text gives device and
    // zone: zone 6 of device 5.
    QCOMPARE(zone.data().toString(), QStringLiteral("ШС 5/6"));
    // The first zone of partition 3 is zone 9 of device 3.
    QCOMPARE(zones->index(0, 3, zones->index(0, 0, console)).data().toString(), QStringLiteral("Окно"));
    QCOMPARE(part7.siblingAtColumn(3).data().toString(), QStringLiteral("Цех"));
    QCOMPARE(console.siblingAtColumn(3).data().toString(), QStringLiteral("Пульт 1"));
    QCOMPARE(console.data().toString(), QStringLiteral("[1] В3000М"));
    QCOMPARE(zones->index(1, 0).data().toString(), QStringLiteral("[200] В3000"));
    QVERIFY(!zones->index(0, 0, zone).isValid());
}

void TestAccessTrees::relayRightsTree()
{
    QCOMPARE(relays->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Управление/Описание"));
    const QModelIndex console = relays->index(0, 0);
    // Devices with relays, and the reader controller without any; not device 11 (no relays, no readers).
    QCOMPARE(relays->rowCount(console), 3);
    const QModelIndex loopDevice = relays->index(0, 0, console);
    const QModelIndex expander = relays->index(1, 0, console);
    const QModelIndex controller = relays->index(2, 0, console);
    QCOMPARE(controller.data().toString(), QStringLiteral("[9] КД-2"));
    // The loop device's reader is not listed: only reader types show readers.
    QCOMPARE(relays->rowCount(loopDevice), 1);
    QCOMPARE(relays->rowCount(controller), 2);
    QCOMPARE(relays->index(1, 0, controller).data().toString(), QStringLiteral("Сч 2"));
    QCOMPARE(relays->index(1, 1, controller).data().toString(), QStringLiteral("Выход"));
    QCOMPARE(relays->index(0, 1, expander).data().toString(), QStringLiteral("Сирена"));
    // The only device of console 200 has zones but neither relays nor a reader type, so nothing is
    // listed.
    QCOMPARE(relays->rowCount(relays->index(1, 0)), 0);
    QCOMPARE(relays->parent(relays->index(1, 0, controller)), controller);

    relays->setCurrentLevel(3);
    // One edit over two kinds of device: the controller's readers go to readerRights and the
    // expander's relays to relayRights, both under the key 3 << 8 | 1.
    relays->setAllowed({controller, expander}, BmAccessOperatorRl::AllowControl);
    QCOMPARE(relays->readerRights.value(3 << 8 | 1), (QMap<quint16, qint8>{{key(9, 1), 1}, {key(9, 2), 1}}));
    QCOMPARE(relays->relayRights.value(3 << 8 | 1), (QMap<quint16, qint8>{{key(5, 1), 1}, {key(5, 2), 1}}));
    COMPARE_MARK(controller.siblingAtColumn(1), Mark::Allowed);
    COMPARE_MARK(loopDevice.siblingAtColumn(1), Mark::Denied);
    // The loop device still has nothing, so the console is allowed in part.
    COMPARE_MARK(console.siblingAtColumn(1), Mark::AllowedDimmed);
    relays->setAllowed({relays->index(0, 0, expander)}, BmAccessOperatorRl::DenyControl);
    QCOMPARE(relays->relayRights.value(3 << 8 | 1), (QMap<quint16, qint8>{{key(5, 2), 1}}));
    COMPARE_MARK(expander.siblingAtColumn(1), Mark::AllowedDimmed);
    COMPARE_MARK(relays->index(0, 1, expander), Mark::Denied);
    COMPARE_MARK(relays->index(1, 1, expander), Mark::Allowed);
    // Console 200 has no rights entry for the level: the cancel mark, undimmed.
    COMPARE_MARK(relays->index(1, 1), Mark::Denied);
    // Denying on the console clears both maps, including the level's own entries, so that
    // isEmpty() holds.
    relays->setAllowed({console}, BmAccessOperatorRl::DenyControl);
    QVERIFY(relays->relayRights.isEmpty());
    QVERIFY(relays->readerRights.isEmpty());
}

void TestAccessTrees::noLevelEditsNothing()
{
    // A new model shows no level until setCurrentLevel() is called. There is no key to store a
    // right under, so the edits below are ignored.
    QCOMPARE(zones->currentLevel(), RightsTree::noLevel);
    zones->setAllowed({zones->index(0, 0)}, BmAccessOperator::AllowArming);
    relays->setAllowed({relays->index(0, 0)}, BmAccessOperatorRl::AllowControl);
    QVERIFY(zones->zoneRights.isEmpty());
    QVERIFY(relays->relayRights.isEmpty());
    // Rights of level 2 exist, but no level is shown: no mark says otherwise.
    zones->zoneRights.insert(2 << 8 | 1, {{key(5, 1), 3}});
    zones->updateMarks();
    COMPARE_MARK(zones->index(0, 1), Mark::Denied);
}

QTEST_MAIN(TestAccessTrees)
#include "tst_accesstrees.moc"
