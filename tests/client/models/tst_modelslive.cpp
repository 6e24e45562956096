/*
 * Drives the client's event, alarm, zone and device models over one live link and compares their
 * texts and colours with what the simulator was set up to report. The setup writes the server's
 * record, starts the server, builds the models and only then connects, through a relay that keeps
 * the client's messages so that tests can count requests. Server, console and models are shared
 * and not reset between tests, which Qt Test runs in declaration order, so row counts are taken
 * relative to a starting value. Effects come back over the network, so most checks on them poll
 * with a timeout instead of reading once.
 */
#include "AppPaths.h"
#include "BackgroundDelegate.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "DeviceIcons.h"
#include "DisplayLookups.h"
#include "PartsView.h"
#include "ScreenShots.h"
#include "SimConsole.h"
#include "TcpRelay.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"
#include "VadazSEvents.h"
#include "VadazStatic.h"
#include "bmAlarmEvents.h"
#include "bmAlarmsProxy.h"
#include "bmDevice.h"
#include "bmEvents.h"
#include "bmEventsProxy.h"
#include "bmParts.h"
#include "bmSh.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>

// The console views against ServerTorv polling console 200 on the simulator: the device tree shows
// where the server's configuration and the console differ, an alarm raised on the console becomes a new
// row of the event table and of the untreated alarms and moves to the treated ones once marked, zone and
// relay changes repaint the zone tree's rows, and arming and disarming from the partition grid and the
// zone tree reach the console while a relay the operator may not switch sends nothing.

namespace {

// The registry's key for a console: server index in the high byte, console address in the low
// byte. Server 1 with console 200 gives 0x01C8.
constexpr quint16 key = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;
// The device whose loops and relays the tests drive; the expected texts, such as "Шлейф 2.4", put
// it at address 2.
constexpr quint8 zones = ClientRig::zoneDevice;

// Zones and relays use the same kind of key: unit(zones, 2) is zone 2.2 when passed to zoneStates
// and relay 2.2 when passed to relayState.
quint16 unit(quint8 device, quint8 number)
{
    return ClientRig::objectKey(device, number);
}

// Devices beside the rig's: 3 reported as another type than the server's record says, 4 of another
// version, 7 configured but missing from the line; and a relay 5.1.
void addDevices(SimScenario &scenario)
{
    // A reference, so that the additions land in the rig's own scenario; first() needs at least
    // one console in it.
    SimConsoleSetup &console = scenario.consoles.first();
    // Returns the stored device so that a caller can change one more field in the same statement,
    // as the calls for 4 and 7 do.
    const auto add = [&](quint8 address, quint8 type, quint16 version) -> SimDevice & {
        SimDevice &device = console.devices[address];
        device.address = address;
        device.type = type;
        device.version = version;
        return device;
    };
    // These values are what the console reports. The differing side, type 26 for device 3 and
    // version 205 for device 4, is written into the server's record by initTestCase.
    add(3, 1, 200);
    add(4, 2, 210).power = 198;
    add(7, 1, 200).present = false;
    // A relay whose state the server reads back (the access controller's firmware reports relays).
    console.devices[ClientRig::accessDevice].relays = {{1, 0}};
}

// Picks the client's messages whose first byte is the command, in the order the relay holds them.
// It covers what was sent since the last relay->clear(), so a test that counts requests must clear
// first.
QList<QByteArray> requestsOf(const TcpRelay &relay, quint8 command)
{
    QList<QByteArray> found;
    for (const QByteArray &m : relay.clientMessages()) {
        // The length test comes first because at(0) on an empty array is out of range.
        if (!m.isEmpty() && quint8(m.at(0)) == command)
            found.append(m);
    }
    return found;
}

// The zone set of a zone request [82, console, code, set].
QSet<quint16> zoneSetOf(const QByteArray &request)
{
    // Console and code are read just to move the stream on to the set; their values are dropped.
    ClientMessage in(request);
    quint8 console = 0;
    quint8 code = 0;
    QSet<quint16> set;
    in >> console >> code >> set;
    return set;
}

} // namespace

// Members are destroyed in reverse order of declaration, so the link goes before the registry and
// the models, and the rig with its server goes last. Objects that are handed raw pointers to
// others in their constructors are declared after them; keep that order when adding one.
class TestModelsLive : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void deviceTreeShowsDifferences();
    void alarmBecomesRowsAndIsTreated();
    void zoneAndRelayChangesRepaint();
    void armAndDisarmFromGridAndTree();
    void refusedRelaySendsNothing();

private:
    // Null before the registry is built, and callers also check for null while waiting for the
    // console to become known.
    VadazPKU *console() const { return registry ? registry->console(key) : nullptr; }
    QModelIndex deviceRow(quint8 address) const;
    QModelIndex treeRow(quint8 address, const QString &label) const;

    ClientRig rig;
    QTemporaryDir clientDir;
    std::unique_ptr<VadazCEvents> events;
    std::unique_ptr<VadazCAlarms> alarms;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<VadazSEvents> gatherer;
    std::unique_ptr<bmEvents> eventModel;
    std::unique_ptr<bmAlarmEvents> alarmModel;
    std::unique_ptr<bmAlarmsProxy> untreated;
    std::unique_ptr<bmAlarmsProxy> treated;
    std::unique_ptr<bmSh> zoneTree;
    std::unique_ptr<bmDevice> deviceTree;
    std::unique_ptr<QAbstractItemModelTester> eventTester;
    std::unique_ptr<QAbstractItemModelTester> zoneTester;
    std::unique_ptr<QAbstractItemModelTester> deviceTester;
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<VadazClient> link;
    // Non-owning: link owns the client. The device tree is given the address of this map, not a
    // copy.
    QMap<quint8, VadazClient *> clients;
};

// The order matters: scenario before prepare(), record saved before the server starts, models and
// signal connections in place before the link connects. Each later step relies on the earlier ones
// having taken effect.
void TestModelsLive::initTestCase()
{
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    addDevices(rig.scenario());
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    // The server's record of the console: device 3 of another type, device 4 of an older version, and
    // relay 2.2 belonging to actuator 2.1 (the client refuses to switch it on its own).
    const QString record = DataFixtures::consoleFile(rig.serverDir(), ClientRig::console);
    // The existing record is loaded, changed and saved again, so everything the rig put there for
    // the console stays except the entries set below.
    VadazData data;
    QVERIFY(loadVadazData(data, record));
    data.devType.insert(3, 26);
    data.devVersion.insert(4, 205);
    data.typeName = {{1, QStringLiteral("Сигма-20")},   {2, QStringLiteral("Сигма-20П")},
                     {16, QStringLiteral("В3000-2")},   {26, QStringLiteral("Сигма-20М")}};
    data.devDescr.insert(3, QStringLiteral("Цех, второй этаж"));
    data.devDescr.insert(4, QStringLiteral("Котельная"));
    data.devDescr.insert(7, QStringLiteral("Гараж"));
    data.devActuator.insert(zones, {1});
    // The maps were edited directly, so whatever is derived from them has to be brought up to date
    // before saving.
    data.rebuildIndexes();
    QVERIFY(saveVadazData(data, record, 0));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());

    QVERIFY(clientDir.isValid());
    // The client's files go to a temporary folder that is removed with the test object. This has
    // to come before ensureCacheDirs(), which creates the folders.
    AppPaths::setDataDir(clientDir.path());
    QVERIFY(ClientCache::ensureCacheDirs());
    QVERIFY(VadazStatic::loadNameTables(rig.serverDir()));
    initStateColors();
    loadDeviceIcons();

    events = std::make_unique<VadazCEvents>();
    alarms = std::make_unique<VadazCAlarms>();
    registry = std::make_unique<VadazCPKU>(events.get(), alarms.get());
    gatherer = std::make_unique<VadazSEvents>();
    gatherer->attach(events.get(), registry.get());
    eventModel = std::make_unique<bmEvents>(gatherer.get());
    alarmModel = std::make_unique<bmAlarmEvents>(alarms.get());
    // Two filters over one alarm model: with setShowTreated(true) a proxy lists the treated
    // alarms, otherwise the untreated ones.
    untreated = std::make_unique<bmAlarmsProxy>(alarms.get());
    treated = std::make_unique<bmAlarmsProxy>(alarms.get());
    treated->setShowTreated(true);
    untreated->setSourceModel(alarmModel.get());
    treated->setSourceModel(alarmModel.get());
    zoneTree = std::make_unique<bmSh>();
    deviceTree = std::make_unique<bmDevice>();
    // The testers check the model's structure whenever it signals a change, during all the tests,
    // and in QtTest mode a violation counts as a test failure.
    eventTester = std::make_unique<QAbstractItemModelTester>(eventModel.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    zoneTester = std::make_unique<QAbstractItemModelTester>(zoneTree.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    deviceTester = std::make_unique<QAbstractItemModelTester>(deviceTree.get(),
                                                              QAbstractItemModelTester::FailureReportingMode::QtTest);

    link = std::make_unique<VadazClient>();
    rig.attach(*link);
    relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig.serverPort());
    // The link connects to the relay's port, not the server's, so that its requests pass where
    // requestsOf() can read them.
    link->setPeer(QHostAddress(QHostAddress::LocalHost), relay->port());
    link->setRegistry(registry.get());
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    clients.insert(ClientRig::serverIndex, link.get());
    // As the main window wires them.
    deviceTree->setClients(&clients);
    deviceTree->setRegistry(registry.get());
    // Called once by hand for the initial contents; from here on the signal connected next does
    // it.
    deviceTree->slotlUpdateCPKU();
    connect(registry.get(), &VadazCPKU::signalUpdateCPKU, deviceTree.get(), &bmDevice::slotlUpdateCPKU);
    connect(link.get(), &VadazClient::signalChangedConnection, deviceTree.get(), &bmDevice::slotChangedConnection);
    // Invalidating makes both proxies filter again, which is what takes a newly treated alarm out
    // of one list and into the other.
    connect(link.get(), &VadazClient::signalSetAlamsTreated, untreated.get(), &QSortFilterProxyModel::invalidate);
    connect(link.get(), &VadazClient::signalSetAlamsTreated, treated.get(), &QSortFilterProxyModel::invalidate);
    // The console object appears only after the link is up, so the zone tree gets it from this
    // signal. The comparison keeps later updates from setting the same console again.
    connect(registry.get(), &VadazCPKU::signalUpdateCPKU, this, [this] {
        if (console() && zoneTree->console() != console())
            zoneTree->setPKU(console());
    });
    // Connecting comes last, so no early signal is missed by the models.
    link->connection().reConnect();
    // A known console is not enough: a non-zero version shows that its state has arrived too. The
    // operator's name then confirms the login that the control tests depend on.
    QTRY_VERIFY_WITH_TIMEOUT(console() && console()->snapshot().pkuVersion != 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(link->operatorName(), ClientRig::dispatcher().name, 10000);
}

// The link goes first, so no data reaches the models while the rest is taken down; the testers go
// before the models they watch.
void TestModelsLive::cleanupTestCase()
{
    link.reset();
    deviceTester.reset();
    zoneTester.reset();
    eventTester.reset();
}

// Looks under the first console of the first server and matches the address as decimal text in
// column 0. Gives an invalid index when the device is not listed, whose data() is an empty
// variant.
QModelIndex TestModelsLive::deviceRow(quint8 address) const
{
    const QModelIndex consoleRow = deviceTree->index(0, 0, deviceTree->index(0, 0));
    for (int row = 0; row < deviceTree->rowCount(consoleRow); ++row) {
        const QModelIndex device = deviceTree->index(row, 0, consoleRow);
        if (device.data().toString() == QString::number(address))
            return device;
    }
    return QModelIndex();
}

// With an empty label this is the device's own row, otherwise the child whose text starts with
// that label. The device's position in deviceAddresses() is its row number.
QModelIndex TestModelsLive::treeRow(quint8 address, const QString &label) const
{
    const int deviceRow = int(zoneTree->deviceAddresses().indexOf(address));
    const QModelIndex device = zoneTree->index(deviceRow, 0);
    if (label.isEmpty())
        return device;
    for (int row = 0; row < zoneTree->rowCount(device); ++row) {
        const QModelIndex child = zoneTree->index(row, 0, device);
        // Compares the first two words as a whole, so "ШС 1" does not match a row "ШС 10", as a
        // plain prefix test would.
        if (child.data().toString().section(QLatin1Char(' '), 0, 1) == label)
            return child;
    }
    return QModelIndex();
}

// The server's record and what the console reports, side by side: each device in its colours.
void TestModelsLive::deviceTreeShowsDifferences()
{
    QTRY_VERIFY_WITH_TIMEOUT(deviceRow(4).isValid(), 15000);
    const QModelIndex server = deviceTree->index(0, 0);
    QCOMPARE(server.siblingAtColumn(1).data().toString(), QStringLiteral("Сервер охраны"));
    QVERIFY(server.siblingAtColumn(2).data().toString().startsWith(QStringLiteral("Версия ")));
    QCOMPARE(server.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::transparent));
    const QModelIndex consoleRow = deviceTree->index(0, 0, server);
    QCOMPARE(consoleRow.data().toString(), QStringLiteral("ПКУ 200"));
    QCOMPARE(consoleRow.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::green));
    // Text colour first, then background. The row is looked up on each call, so a retrying check
    // never holds an index from before a change of the tree.
    const auto colours = [&](quint8 address) {
        const QModelIndex row = deviceRow(address);
        return qMakePair(row.data(Qt::ForegroundRole).value<QColor>(), row.data(Qt::BackgroundRole).value<QColor>());
    };
    QTRY_COMPARE_WITH_TIMEOUT(colours(zones), qMakePair(QColor(Qt::green), QColor(Qt::darkGreen)), 10000);
    // Wrong type is yellow on red, differing version red on yellow, and a configured device that
    // does not answer gray on black.
    QCOMPARE(colours(3), qMakePair(QColor(Qt::yellow), QColor(Qt::red)));
    QCOMPARE(colours(4), qMakePair(QColor(Qt::red), QColor(Qt::yellow)));
    QCOMPARE(colours(7), qMakePair(QColor(Qt::gray), QColor(Qt::black)));
    // Column 1 shows the record and column 2 the console's report: type 26 against type 1 for
    // device 3. Versions are shown in hundredths, so 210 reads "2.10".
    QCOMPARE(deviceRow(3).siblingAtColumn(1).data().toString(), QStringLiteral("Сигма-20М (вер. 2.00)"));
    QCOMPARE(deviceRow(3).siblingAtColumn(2).data().toString(), QStringLiteral("Сигма-20 (вер. 2.00)"));
    QCOMPARE(deviceRow(4).siblingAtColumn(2).data().toString(), QStringLiteral("Сигма-20П (вер. 2.10)"));
    // An invalid index would give an empty text as well; the colour check above has already shown
    // that row 7 exists.
    QCOMPARE(deviceRow(7).siblingAtColumn(2).data().toString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(deviceRow(4).siblingAtColumn(5).data().toString(),
                              QStringLiteral("Нет основного питания"), 10000);

    // Declared before the view because setItemDelegate() takes no ownership: the view is then
    // destroyed first.
    BackgroundDelegate delegate;
    QTreeView view;
    view.setItemDelegate(&delegate);
    view.setIconSize(QSize(24, 24));
    view.setModel(deviceTree.get());
    view.expandAll();
    view.resize(1000, 300);
    for (int column = 0; column < deviceTree->columnCount(); ++column)
        view.resizeColumnToContents(column);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    TORV_SAVE_SCREEN(&view, QStringLiteral("ClientTorv"), QStringLiteral("device-tree"));
}

// A loop alarm on the console: a new event row and a new untreated alarm; marked treated (request 51),
// the alarm moves to the treated list when the server confirms it.
void TestModelsLive::alarmBecomesRowsAndIsTreated()
{
    // Starting counts, since the models may already hold rows from the connection or an earlier
    // test.
    const int eventRows = eventModel->rowCount();
    const int alarmRows = alarmModel->rowCount();
    bmEventsProxy onlyAlarms;
    onlyAlarms.setSourceGatherer(gatherer.get());
    // Set before the source model, so that the first filtering already applies it and the starting
    // count below holds alarms alone.
    onlyAlarms.onlyAlarms = true;
    onlyAlarms.setSourceModel(eventModel.get());
    const int alarmEvents = onlyAlarms.rowCount();
    QVERIFY(rig.raiseZoneAlarm(1));
    QTRY_VERIFY_WITH_TIMEOUT(alarmModel->rowCount() > alarmRows, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(eventModel->rowCount() > eventRows, 20000);
    const auto isLoopAlarmRow = [&](const QAbstractItemModel &model, int row, int textColumn) {
        return model.index(row, textColumn).data().toString() == QStringLiteral("Тревога в шлейфе");
    };
    int alarmEventRow = -1;
    // Only rows added since the start are searched, and by text, because other events may arrive
    // along with the alarm.
    for (int row = eventRows; row < eventModel->rowCount(); ++row) {
        if (isLoopAlarmRow(*eventModel, row, 2))
            alarmEventRow = row;
    }
    QVERIFY(alarmEventRow >= 0);
    QCOMPARE(eventModel->index(alarmEventRow, 6).data().toString(), QStringLiteral("1/200"));
    QCOMPARE(eventModel->index(alarmEventRow, 7).data().toString(), QStringLiteral("ШС 2/1"));
    QCOMPARE(onlyAlarms.rowCount(), alarmEvents + 1);
    const int alarmRow = alarmModel->rowCount() - 1;
    QVERIFY(isLoopAlarmRow(*alarmModel, alarmRow, 3));
    // The alarm's number within its console, which differs from its row in the model. Row 4 with
    // local number 9 would read "4 (1/200-9)", and the request below names the alarm by this
    // number.
    const int local = alarms->localIndexAt(alarmRow);
    QCOMPARE(alarmModel->index(alarmRow, 0).data().toString(),
             QStringLiteral("%1 (1/200-%2)").arg(alarmRow).arg(local));
    // mapFromSource() gives an invalid index for a row the filter hides, so its validity tells
    // which list the alarm is in.
    QVERIFY(untreated->mapFromSource(alarmModel->index(alarmRow, 0)).isValid());
    QVERIFY(!treated->mapFromSource(alarmModel->index(alarmRow, 0)).isValid());

    ClientMessage mark(ConsoleRequest::MarkTreated);
    // The cast fixes the width of the number written to the message.
    mark << ClientRig::console << qint32(local);
    link->connection().send(mark.bytes(), false);
    QTRY_VERIFY_WITH_TIMEOUT(treated->mapFromSource(alarmModel->index(alarmRow, 0)).isValid(), 15000);
    QVERIFY(!untreated->mapFromSource(alarmModel->index(alarmRow, 0)).isValid());
}

// The zone's alarm repaints its row of the zone tree; a relay switched on repaints its row after the
// tree's new layout.
void TestModelsLive::zoneAndRelayChangesRepaint()
{
    QTRY_VERIFY_WITH_TIMEOUT(treeRow(zones, QStringLiteral("ШС 4")).isValid(), 10000);
    const QModelIndex zone = treeRow(zones, QStringLiteral("ШС 4")).siblingAtColumn(1);
    QTRY_COMPARE_WITH_TIMEOUT(zone.data().toString(), QStringLiteral("Шлейф 2.4 (Снят)"), 10000);
    // Both spies are set up before the alarm is raised, so its repaint cannot slip by unrecorded.
    QSignalSpy changed(zoneTree.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy relaid(zoneTree.get(), &QAbstractItemModel::layoutChanged);
    QVERIFY(rig.raiseZoneAlarm(4));
    QTRY_COMPARE_WITH_TIMEOUT(zone.data().toString(), QStringLiteral("Шлейф 2.4 (Тревога)"), 15000);
    QCOMPARE(zone.data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::red));
    // True if a recorded dataChanged range begins at this row under the same parent. Columns are
    // ignored, and a range that begins at an earlier row does not count even if it covers this
    // one.
    const auto repainted = [&](const QModelIndex &row) {
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            const QModelIndex from = signal.at(0).value<QModelIndex>();
            if (from.parent() == row.parent() && from.row() == row.row())
                return true;
        }
        return false;
    };
    QVERIFY(repainted(zone));

    const QModelIndex relayRow = treeRow(ClientRig::accessDevice, QStringLiteral("Рл 1"));
    QVERIFY(relayRow.isValid());
    // Drops what the alarm caused, so the checks below see just the signals of the relay change.
    relaid.clear();
    changed.clear();
    zoneTree->controlRelay(relayRow, 1);
    // First the command reaches the simulated console, then the new state travels back to the
    // tree's text; the two waits show which half failed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->relayState(unit(ClientRig::accessDevice, 1)), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(relayRow.siblingAtColumn(1).data().toString().contains(QStringLiteral("[Включено]")),
                             15000);
    QVERIFY(relaid.count() >= 1);
    QVERIFY(repainted(relayRow));
}

// Partitions 1 (zones 2.1, 2.2) armed from the grid; all zones of device 2 disarmed from its tree row,
// then zone 2.3 armed from its own row with a one-zone request; device 5 has no zones: nothing is sent.
void TestModelsLive::armAndDisarmFromGridAndTree()
{
    bmParts parts(console());
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::QtTest);
    PartsView view;
    view.resize(130, 60);
    view.setModel(&parts);
    QCOMPARE(parts.parts(), (QList<quint16>{1, 2}));
    view.selectionModel()->select(parts.index(0, 0), QItemSelectionModel::Select);
    // The call returns the partitions it commanded. Code 2 arms, and code 0, used further down,
    // disarms.
    QCOMPARE(parts.controlSelected(view.selectionModel()->selectedIndexes(), 2), QSet<quint16>{1});
    const QByteArray armedState(1, char(ClientRig::armedState));
    const QByteArray disarmedState(1, char(ClientRig::disarmedState));
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->zoneStates(unit(zones, 1)), armedState, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->zoneStates(unit(zones, 2)), armedState, 15000);
    // The state change of partition 1 comes back and deselects its cell.
    QTRY_VERIFY_WITH_TIMEOUT(!view.selectionModel()->isSelected(parts.index(0, 0)), 15000);

    zoneTree->controlSh(treeRow(zones, QString()), 0);
    // Waiting for all four zones also makes sure the disarming is finished before the relay's
    // record is cleared and counting starts.
    for (quint8 z = 1; z <= 4; ++z)
        QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->zoneStates(unit(zones, z)), disarmedState, 15000);
    relay->clear();
    // The request that must not be sent is tried before one that must. Once zone 2.3 is armed,
    // anything sent for device 5 would already have passed the relay, so a count of one proves it
    // was not.
    zoneTree->controlSh(treeRow(ClientRig::accessDevice, QString()), 2);
    zoneTree->controlSh(treeRow(zones, QStringLiteral("ШС 3")), 2);
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->zoneStates(unit(zones, 3)), armedState, 15000);
    const QList<QByteArray> requests = requestsOf(*relay, ConsoleRequest::ZoneControl);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(zoneSetOf(requests.first()), QSet<quint16>{unit(zones, 3)});
    QTRY_VERIFY_WITH_TIMEOUT(
        treeRow(zones, QStringLiteral("ШС 3")).siblingAtColumn(1).data().toString().endsWith(QStringLiteral("(Взят)")),
        15000);
}

// Relay 2.2 belongs to the actuator 2.1: even the dispatcher, whom the server would let switch it, gets
// nothing sent from the tree; a zone row switches no relay.
void TestModelsLive::refusedRelaySendsNothing()
{
    const QModelIndex second = treeRow(zones, QStringLiteral("Рл 2"));
    QVERIFY(second.isValid());
    // Confirms that the refusal comes from the client's own check, set off by the actuator entry
    // in the record.
    QVERIFY(!console()->canControlRelay(unit(zones, 2)));
    relay->clear();
    zoneTree->controlRelay(second, 1);
    zoneTree->controlRelay(treeRow(zones, QStringLiteral("ШС 1")), 1);
    QCOMPARE(rig.simConsole()->relayState(unit(zones, 1)), 0);
    // Relay 2.1 is free to switch and serves as the marker: when it is on, a request from either
    // of the two calls above would have been recorded too, so exactly one may be found.
    zoneTree->controlRelay(treeRow(zones, QStringLiteral("Рл 1")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(rig.simConsole()->relayState(unit(zones, 1)), 1, 15000);
    QCOMPARE(rig.simConsole()->relayState(unit(zones, 2)), 0);
    QCOMPARE(requestsOf(*relay, ConsoleRequest::RelayControl).size(), 1);
}

// The test shows real widgets, so it needs the QApplication this macro creates when Qt Widgets is
// in use.
QTEST_MAIN(TestModelsLive)
#include "tst_modelslive.moc"
