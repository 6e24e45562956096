#include "BackgroundDelegate.h"
#include "BmManag_GParts.h"
#include "BmManag_Parts.h"
#include "BmManag_Sh.h"
#include "ClientInstallation.h"
#include "ClientMessage.h"
#include "ConsoleRequests.h"
#include "DeviceTexts.h"
#include "DisplayLookups.h"
#include "ScreenShots.h"
#include "SimConsole.h"
#include "TcpRelay.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

// The Duty tab's management tables against ServerTorv on the client scenario: the partition groups,
// the partitions of a group or of the console, the units of a partition, their texts and colours, the
// live refresh, and the arm and disarm commands as they reach the simulated console.

namespace {

constexpr quint8 console200 = ClientInstallation::mainConsole;

quint16 unit(quint8 device, quint8 number)
{
    return ClientInstallation::unit(device, number);
}

QString cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

QStringList column(const QAbstractItemModel &model, int c)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << cell(model, r, c);
    return out;
}

QColor brush(const QAbstractItemModel &model, int row, int column, int role)
{
    return model.data(model.index(row, column), role).value<QBrush>().color();
}

QModelIndexList rows(const QAbstractItemModel &model, const QList<int> &numbers, int c = 0)
{
    QModelIndexList out;
    for (const int r : numbers)
        out << model.index(r, c);
    return out;
}

// The zone commands the console took, each as (zone key, action), repeats left out.
QList<QPair<quint16, quint8>> zoneCommands(const SimConsole &console)
{
    QList<QPair<quint16, quint8>> list;
    for (const SimCommand &c : console.commands()) {
        if (c.cls == 9 && !c.repeated && c.params.size() >= 2 && c.function == 0x13)
            list << qMakePair(quint16(c.device << 8 | quint8(c.params.at(0))), quint8(c.params.at(1)));
    }
    return list;
}

// The zone sets of the client's zone requests (82).
QList<QSet<quint16>> zoneRequests(const TcpRelay &relay)
{
    QList<QSet<quint16>> sets;
    for (const QByteArray &m : relay.clientMessages()) {
        if (quint8(m.at(0)) != ConsoleRequest::ZoneControl)
            continue;
        ClientMessage in(m);
        quint8 console = 0;
        quint8 code = 0;
        QSet<quint16> zones;
        in >> console >> code >> zones;
        sets << zones;
    }
    return sets;
}

// The three tables on one console: its groups, all its partitions, the units of partition 1.
struct Tables
{
    explicit Tables(VadazPKU *console)
    {
        groups.setPKU(console);
        parts.setPKU(console);
        parts.setGroup(BmManag_Parts::allParts);
        units.setPKU(console);
        units.setPart(1);
    }

    BmManag_GParts groups;
    BmManag_Parts parts;
    BmManag_Sh units;
};

} // namespace

class TestManagement : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void groupsOfTheConsole();
    void partsOfAGroupOrOfAll();
    void groupBeforeAConsole();
    void unitsOfAPartition();
    void colourFallbacks();
    void liveRefresh();
    void pictures();
    void sharedPartitionArmedOnce();
    void deviceRowsSendNothing();
    void consoleThatGoes();

private:
    ClientInstallation site;
    BackgroundDelegate delegate;
};

void TestManagement::initTestCase()
{
    QVERIFY2(site.start(), qPrintable(site.errorText()));
    QVERIFY2(site.connectClient(), qPrintable(site.errorText()));
    QVERIFY2(site.waitForConsoles(), qPrintable(site.errorText()));
}

void TestManagement::groupsOfTheConsole()
{
    BmManag_GParts groups;
    QAbstractItemModelTester tester(&groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(groups.rowCount(), 0);
    groups.setPKU(nullptr);
    QCOMPARE(groups.rowCount(), 0);
    groups.setPKU(site.console(console200));
    QCOMPARE(column(groups, 0), (QStringList{"101", "102", "103"}));
    const QString groupState = stateCodeText(site.console(console200)->snapshot().partState.value(101, 0));
    QCOMPARE(cell(groups, 0, 1), QStringLiteral("Корпус А (%1)").arg(groupState));
    QCOMPARE(cell(groups, 2, 1).left(13), QStringLiteral("Техпомещения "));
    QCOMPARE(groups.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Группа"));
    QCOMPARE(groups.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QCOMPARE(groups.headerData(7, Qt::Horizontal).toString(), QStringLiteral("Описание"));
    QVERIFY(!groups.headerData(0, Qt::Vertical).isValid());
    QCOMPARE(groups.data(groups.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!groups.data(groups.index(0, 1), Qt::TextAlignmentRole).isValid());
    // Only the number is coloured, by the group's state.
    const quint8 colour = stateColorByte(site.console(console200)->snapshot().partState.value(101, 0));
    QCOMPARE(brush(groups, 0, 0, Qt::BackgroundRole), stateColor(colour & 0x0F, Qt::black));
    QCOMPARE(brush(groups, 0, 0, Qt::ForegroundRole), stateColor(colour >> 4, Qt::gray));
    QVERIFY(!groups.data(groups.index(0, 1), Qt::BackgroundRole).isValid());
    groups.clear();
    QCOMPARE(groups.rowCount(), 0);
    QVERIFY(!groups.data(groups.index(0, 0)).isValid());
}

void TestManagement::partsOfAGroupOrOfAll()
{
    BmManag_Parts parts;
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    parts.setPKU(site.console(console200));
    QCOMPARE(parts.rowCount(), 0);
    QSignalSpy resets(&parts, &QAbstractItemModel::modelReset);
    parts.setGroup(BmManag_Parts::allParts);
    QCOMPARE(column(parts, 0), (QStringList{"1", "2", "3", "4"}));
    QCOMPARE(resets.size(), 1);
    parts.setGroup(BmManag_Parts::allParts);
    QCOMPARE(resets.size(), 1);
    // Partition 1 holds armed zones 2.1 and 2.2.
    QCOMPARE(cell(parts, 0, 1), QStringLiteral("Офис 101-104 (%1)").arg(stateCodeText(ClientRig::armedState)));
    QCOMPARE(parts.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Раздел"));
    // A group's partitions in the group's order.
    parts.setGroup(102);
    QCOMPARE(column(parts, 0), (QStringList{"2", "3"}));
    parts.setGroup(999);
    QCOMPARE(parts.rowCount(), 0);
}

// A group chosen before any console is ignored and not kept: the same group after attaching fills
// the table.
void TestManagement::groupBeforeAConsole()
{
    BmManag_Parts parts;
    parts.setGroup(BmManag_Parts::allParts);
    QCOMPARE(parts.group(), qint16(0));
    QCOMPARE(parts.rowCount(), 0);
    parts.setPKU(site.console(console200));
    parts.setGroup(BmManag_Parts::allParts);
    QCOMPARE(parts.rowCount(), 4);
    // Attaching again empties the table and forgets the group.
    parts.setPKU(site.console(console200));
    QCOMPARE(parts.rowCount(), 0);
    QCOMPARE(parts.group(), qint16(0));
}

void TestManagement::unitsOfAPartition()
{
    BmManag_Sh units;
    QAbstractItemModelTester tester(&units, QAbstractItemModelTester::FailureReportingMode::QtTest);
    units.setPart(1);
    QCOMPARE(units.rowCount(), 0);
    units.setPKU(site.console(console200));
    units.setPart(0);
    QCOMPARE(units.rowCount(), 0);
    units.setPart(1);
    QCOMPARE(column(units, 0), (QStringList{"ШС 2/1", "ШС 2/2", "Рл 5/1", "Рл 5/3", "Пр 2", "Пр 5"}));
    QCOMPARE(units.zoneRows(), 2);
    QCOMPARE(units.relayEnd(), 4);
    const QString armed = stateCodeText(ClientRig::armedState);
    QCOMPARE(cell(units, 0, 1), QStringLiteral("Окно каб. 101 (%1)").arg(armed));
    // The door has no switch state; the lock is off.
    QCOMPARE(cell(units, 2, 1), QStringLiteral("Дверь главного входа ()"));
    QCOMPARE(cell(units, 3, 1), QStringLiteral("Замок ворот (Выключено)"));
    QCOMPARE(cell(units, 4, 1),
             QStringLiteral("Сигма-20П, 1 этаж (%1)").arg(deviceStateText(*site.console(console200), 2)));
    QCOMPARE(units.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Агрегат"));
    // Zone rows take their state's colour byte; the door exit its exit state's.
    const quint8 zoneColour = stateColorByte(ClientRig::armedState);
    QCOMPARE(brush(units, 0, 0, Qt::BackgroundRole), stateColor(zoneColour & 0x0F, Qt::transparent));
    QCOMPARE(brush(units, 0, 0, Qt::ForegroundRole), stateColor(zoneColour >> 4, Qt::black));
    const VadazStateMaps live = site.console(console200)->snapshot();
    const quint8 exitColour = relayColorCode(live.deviceTypes, live.exState, unit(5, 1));
    QCOMPARE(brush(units, 2, 0, Qt::BackgroundRole), stateColor(exitColour & 0x0F, Qt::transparent));
    const quint8 deviceColour = deviceColorCode(*site.console(console200), 5);
    QCOMPARE(brush(units, 5, 0, Qt::ForegroundRole), stateColor(deviceColour >> 4, Qt::black));
    QVERIFY(!units.data(units.index(5, 1), Qt::ForegroundRole).isValid());
    // The same partition again changes nothing; another replaces the rows.
    QSignalSpy resets(&units, &QAbstractItemModel::modelReset);
    units.setPart(1);
    QCOMPARE(resets.size(), 0);
    units.setPart(4);
    QCOMPARE(column(units, 0), (QStringList{"ШС 2/7", "ШС 2/8", "Рл 2/2", "Пр 3", "Пр 4", "Пр 6"}));
    units.setPart(2);
    QCOMPARE(column(units, 0), (QStringList{"ШС 2/3", "ШС 2/4", "Рл 2/1"}));
}

// A state without colours in the palette: a partition's number black on gray text, a zone's
// transparent with black text.
void TestManagement::colourFallbacks()
{
    Tables tables(site.console(console200));
    const BmManag_Parts &parts = tables.parts;
    const BmManag_Sh &units = tables.units;
    const QMap<quint8, QColor> palette = statePalette;
    statePalette.clear();
    QCOMPARE(brush(parts, 0, 0, Qt::BackgroundRole), QColor(Qt::black));
    QCOMPARE(brush(parts, 0, 0, Qt::ForegroundRole), QColor(Qt::gray));
    QCOMPARE(brush(units, 0, 0, Qt::BackgroundRole), QColor(Qt::transparent));
    QCOMPARE(brush(units, 0, 0, Qt::ForegroundRole), QColor(Qt::black));
    statePalette = palette;
}

// A state change of one unit refreshes its row; number 0 everything.
void TestManagement::liveRefresh()
{
    VadazPKU *console = site.console(console200);
    Tables tables(console);
    BmManag_Sh &units = tables.units;
    units.setPart(2);
    const BmManag_Parts &parts = tables.parts;
    const BmManag_GParts &groups = tables.groups;
    QSignalSpy unitRows(&units, &QAbstractItemModel::dataChanged);
    QSignalSpy partRows(&parts, &QAbstractItemModel::dataChanged);
    QSignalSpy unitLayout(&units, &QAbstractItemModel::layoutChanged);
    QVERIFY(site.rig.raiseZoneAlarm(3));
    QTRY_VERIFY_WITH_TIMEOUT(!unitRows.isEmpty(), 15000);
    QCOMPARE(unitRows.first().at(0).toModelIndex().row(), 0);
    QCOMPARE(unitRows.first().at(1).toModelIndex().column(), 1);
    QCOMPARE(cell(units, 0, 1), QStringLiteral("Окно бухгалтерии (Тревога)"));
    QTRY_VERIFY_WITH_TIMEOUT(!partRows.isEmpty(), 15000);
    QCOMPARE(partRows.last().at(0).toModelIndex().row(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(cell(parts, 1, 1), QStringLiteral("Бухгалтерия (Тревога)"), 15000);
    // Reports of units not shown, and of number 0.
    const int before = int(unitRows.size());
    emit console->signalUpdateSh(console->pku, unit(2, 7));
    emit console->signalUpdateEx(console->pku, unit(9, 9));
    QCOMPARE(unitRows.size(), before);
    emit console->signalUpdateSh(console->pku, 0);
    emit console->signalUpdateDeviceState(console->pku, 0);
    QCOMPARE(unitLayout.size(), 2);
    QSignalSpy groupLayout(&groups, &QAbstractItemModel::layoutChanged);
    emit console->signalUpdateGPart(console->pku, 0);
    QCOMPARE(groupLayout.size(), 1);
    // Partition 1: an exit's report refreshes its relay row, a device's its device row.
    units.setPart(1);
    unitRows.clear();
    emit console->signalUpdateRl(console->pku, unit(5, 3));
    QCOMPARE(unitRows.size(), 1);
    QCOMPARE(unitRows.first().at(0).toModelIndex().row(), 3);
    emit console->signalUpdateDeviceState(console->pku, 5);
    QCOMPARE(unitRows.last().at(0).toModelIndex().row(), 5);
}

// Groups 101 (partitions 1, 2) and 102 (2, 3) armed together: one request whose zones are those of
// partitions 1, 2 and 3, each once, and each zone armed once on the console.
void TestManagement::sharedPartitionArmedOnce()
{
    VadazPKU *console = site.console(console200);
    BmManag_GParts groups;
    groups.setPKU(console);
    site.frames().clear();
    const int before = int(zoneCommands(*site.rig.simConsoleAt(console200)).size());
    // Both columns of the two rows selected: only column 0 counts.
    QModelIndexList selected = rows(groups, {0, 1});
    selected << rows(groups, {0, 1}, 1);
    const QSet<quint16> partitions = groups.controlSelected(selected, 2);
    QCOMPARE(partitions, (QSet<quint16>{1, 2, 3}));
    const QSet<quint16> zones = {unit(2, 1), unit(2, 2), unit(2, 3), unit(2, 4), unit(2, 5), unit(2, 6)};
    QTRY_COMPARE_WITH_TIMEOUT(zoneRequests(site.frames()), QList<QSet<quint16>>{zones}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(zoneCommands(*site.rig.simConsoleAt(console200)).size(), before + 6, 15000);
    QSet<quint16> commanded;
    for (const auto &[zone, action] : zoneCommands(*site.rig.simConsoleAt(console200)).mid(before)) {
        QCOMPARE(action, quint8(2));
        QVERIFY(!commanded.contains(zone));
        commanded.insert(zone);
    }
    QCOMPARE(commanded, zones);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(unit(2, 6)), ClientRig::armedState, 15000);

    // Partitions disarmed from the parts table: their zones in one request.
    BmManag_Parts parts;
    parts.setPKU(console);
    parts.setGroup(BmManag_Parts::allParts);
    site.frames().clear();
    QCOMPARE(parts.controlSelected(rows(parts, {2}), 0), QSet<quint16>{3});
    QTRY_COMPARE_WITH_TIMEOUT(zoneRequests(site.frames()), (QList<QSet<quint16>>{{unit(2, 5), unit(2, 6)}}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(unit(2, 6)), ClientRig::disarmedState, 15000);
}

// Relay and device rows of the units table are left out: selecting only them sends nothing; a zone
// among them goes alone.
void TestManagement::deviceRowsSendNothing()
{
    VadazPKU *console = site.console(console200);
    BmManag_Sh units;
    units.setPKU(console);
    units.setPart(1);
    BmManag_GParts groups;
    BmManag_Parts parts;
    site.frames().clear();
    QVERIFY(units.controlSelected(rows(units, {2, 3, 4, 5}), 2).isEmpty());
    QVERIFY(groups.controlSelected(rows(groups, {0}), 2).isEmpty());
    QVERIFY(parts.controlSelected({}, 0).isEmpty());
    QCOMPARE(units.controlSelected(rows(units, {1, 4}), 0), QSet<quint16>{unit(2, 2)});
    QTRY_COMPARE_WITH_TIMEOUT(zoneRequests(site.frames()), QList<QSet<quint16>>{{unit(2, 2)}}, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(unit(2, 2)), ClientRig::disarmedState, 15000);
    QCOMPARE(zoneRequests(site.frames()).size(), 1);
}

// A console deleted by the registry leaves the tables with empty cells.
void TestManagement::consoleThatGoes()
{
    auto *console = new VadazPKU;
    console->pku = ClientInstallation::keyOf(77);
    console->partName = {{1, QStringLiteral("Раздел")}};
    console->gpartParts = {{10, {1}}};
    console->shPart = {{unit(1, 1), 1}};
    console->rebuildIndexes();
    BmManag_GParts groups;
    BmManag_Parts parts;
    BmManag_Sh units;
    groups.setPKU(console);
    parts.setPKU(console);
    parts.setGroup(BmManag_Parts::allParts);
    units.setPKU(console);
    units.setPart(1);
    QCOMPARE(cell(units, 0, 0), QStringLiteral("ШС 1/1"));
    delete console;
    for (const QAbstractItemModel *model : {static_cast<QAbstractItemModel *>(&groups),
                                            static_cast<QAbstractItemModel *>(&parts),
                                            static_cast<QAbstractItemModel *>(&units)}) {
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(!model->data(model->index(0, 0)).isValid());
    }
    units.setPart(2);
    QCOMPARE(units.part(), quint16(1));
    units.clear();
    parts.clear();
    groups.clear();
    QCOMPARE(units.rowCount() + parts.rowCount() + groups.rowCount(), 0);
}

void TestManagement::pictures()
{
    VadazPKU *console = site.console(console200);
    // A partition in alarm, one armed, one disarmed.
    QTRY_COMPARE_WITH_TIMEOUT(console->snapshot().shState.value(unit(2, 3)), ClientRig::loopAlarm, 15000);
    Tables tables(console);
    const auto shoot = [&](QAbstractItemModel *model, int firstColumn, int width, const QString &name) {
        QTableView view;
        view.setModel(model);
        view.setItemDelegate(&delegate);
        view.setColumnWidth(0, firstColumn);
        view.horizontalHeader()->setStretchLastSection(true);
        view.verticalHeader()->hide();
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.resize(width, 28 + 30 * model->rowCount());
        pictureView(&view);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The operator's choice: the first row, drawn by the delegate in its own colours.
        view.selectRow(0);
        TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), name);
    };
    shoot(&tables.groups, 65, 380, QStringLiteral("manage-gparts"));
    shoot(&tables.parts, 65, 380, QStringLiteral("manage-parts"));
    shoot(&tables.units, 80, 420, QStringLiteral("manage-sh"));
}

QTEST_MAIN(TestManagement)
#include "tst_management.moc"
