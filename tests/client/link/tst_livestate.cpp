#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "LogCapture.h"
#include "RawServerLink.h"
#include "SimConsole.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The live state of the server's consoles on the operator client: every table answer and pushed
// change reaches the console object and, through the registry, the views. First against a raw peer
// playing the server (edge values, damaged messages), then against ServerTorv polling console 200 on
// the console simulator.

namespace {

using namespace ConsoleRequest;

constexpr quint8 rawConsole = 5;
constexpr quint16 rawKey = quint16(RawServerLink::serverIndex) << 8 | rawConsole;
constexpr quint16 rigKey = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;

quint16 key(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

template <typename... Fields> QByteArray message(quint8 command, quint8 console, const Fields &...fields)
{
    return RawServerLink::consoleMessage(command, console, fields...);
}

// A raw link whose registry holds console 5 of its server, configured with zones 2.1 and 2.2 in
// partition 1.
struct RawConsole
{
    QTemporaryDir dir;
    VadazCPKU registry;
    RawServerLink link;
    VadazPKU *console = nullptr;

    RawConsole()
    {
        AppPaths::setDataDir(dir.path());
        ClientCache::ensureCacheDirs();
        console = registry.getPKU(rawKey);
        console->partName = {{1, QStringLiteral("Склад")}};
        console->devSh = {{2, {1, 2}}};
        console->shPart = {{key(2, 1), 1}, {key(2, 2), 1}};
        console->rebuildIndexes();
        link.client.setRegistry(&registry);
        console->setServerLink(&link.client);
    }
};

} // namespace

class TestLiveState : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void deviceListVersion_data();
    void deviceListVersion();
    void tablesAndChangesReachTheConsole();
    void infoTextGoingEmptyAlerts_data();
    void infoTextGoingEmptyAlerts();
    void pollStateAndRates();
    void measuredValuesAndClock();
    void damagedTableKeepsTheState();
    void unknownConsoleDropped();

    void tablesFillTheLiveMaps();
    void zoneAlarmReachesTheRegistry();
    void infoTextEmptiedByTheServer();
    void partitionArmReachesTheConsole();

private:
    void registerRigConsole();

    QTemporaryDir clientDir;
    ClientRig rig;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<VadazClient> link;
    VadazPKU *rigConsole = nullptr;
};

void TestLiveState::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(clientDir.isValid());
}

void TestLiveState::deviceListVersion_data()
{
    QTest::addColumn<quint8>("versionByte");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<quint16>("stored");
    QTest::newRow("only the byte") << quint8(5) << quint16(0) << quint16(5);
    QTest::newRow("the whole version") << quint8(205 & 0xFF) << quint16(205) << quint16(205);
    QTest::newRow("a version above 255") << quint8(260 & 0xFF) << quint16(260) << quint16(260);
}

void TestLiveState::deviceListVersion()
{
    QFETCH(quint8, versionByte);
    QFETCH(quint16, version);
    QFETCH(quint16, stored);
    RawConsole raw;
    QVERIFY(raw.link.connect());
    QSignalSpy list(raw.console, &VadazState::signalUpdateDeviceList);
    QVERIFY(raw.link.deliver(message(DeviceTable + 1, rawConsole, versionByte,
                                     QMap<quint8, quint8>{{2, 2}, {5, 16}},
                                     QMap<quint8, quint16>{{2, 203}, {5, 115}}, version)));
    const VadazStateMaps live = raw.console->snapshot();
    QCOMPARE(live.pkuVersion, stored);
    QCOMPARE(live.deviceTypes, (QMap<quint8, quint8>{{2, 2}, {5, 16}}));
    QCOMPARE(live.deviceVersions.value(5), quint16(115));
    QCOMPARE(list.size(), 1);
}

// One message of every kind: the console's tables, the changes, the notes and the occupancy.
void TestLiveState::tablesAndChangesReachTheConsole()
{
    RawConsole raw;
    QVERIFY(raw.link.connect());
    QSignalSpy zone(raw.console, &VadazState::signalUpdateSh);
    QSignalSpy part(raw.console, &VadazState::signalUpdatePart);
    QSignalSpy place(raw.console, &VadazState::signalZone);
    RawServerLink &l = raw.link;
    QVERIFY(l.deliver(
        message(AllZones + 1, rawConsole, QMap<quint16, quint8>{{key(2, 1), 109}, {key(2, 2), 109}})));
    QVERIFY(l.deliver(message(OneZone + 1, rawConsole, key(2, 2), quint8(24))));
    QVERIFY(l.deliver(message(AllRelays + 1, rawConsole, QMap<quint16, quint8>{{key(2, 1), 0}})));
    QVERIFY(l.deliver(message(OneRelay + 1, rawConsole, key(2, 2), quint8(1))));
    QVERIFY(l.deliver(message(AllExits + 1, rawConsole, QMap<quint16, quint8>{{key(5, 1), 15}})));
    QVERIFY(l.deliver(message(OneExit + 1, rawConsole, key(5, 2), quint8(16))));
    QVERIFY(l.deliver(message(AllReaders + 1, rawConsole, QMap<quint16, quint8>{{key(5, 1), 15}})));
    QVERIFY(l.deliver(message(OneReader + 1, rawConsole, key(5, 2), quint8(14))));
    QVERIFY(l.deliver(message(AllDevices + 1, rawConsole, QMap<quint8, quint16>{{2, 0x9899}})));
    QVERIFY(l.deliver(message(OneDevice + 1, rawConsole, quint8(5), quint16(0x0102))));
    QVERIFY(l.deliver(message(Notes, rawConsole, QMap<quint16, QString>{{1, QStringLiteral("Сдан")}})));
    QVERIFY(l.deliver(message(Occupancy + 1, rawConsole,
                              QMap<QString, quint16>{{QStringLiteral("Петров"), key(5, 1)}},
                              QMap<QString, quint16>{{QStringLiteral("Петров"), 3}})));
    QVERIFY(l.deliver(message(PassageEvent, rawConsole, key(5, 2), quint16(4), QStringLiteral("Сидоров"))));

    const VadazStateMaps live = raw.console->snapshot();
    QCOMPARE(live.shState, (QMap<quint16, quint8>{{key(2, 1), 109}, {key(2, 2), 24}}));
    QCOMPARE(live.rlState, (QMap<quint16, quint8>{{key(2, 1), 0}, {key(2, 2), 1}}));
    QCOMPARE(live.exState, (QMap<quint16, quint8>{{key(5, 1), 15}, {key(5, 2), 16}}));
    QCOMPARE(live.rdState, (QMap<quint16, quint8>{{key(5, 1), 15}, {key(5, 2), 14}}));
    QCOMPARE(live.deviceWord, (QMap<quint8, quint16>{{2, 0x9899}, {5, 0x0102}}));
    QCOMPARE(live.personReader.value(QStringLiteral("Сидоров")), key(5, 2));
    QCOMPARE(live.personZone.value(QStringLiteral("Петров")), quint16(3));
    QCOMPARE(raw.console->notes().value(1), QStringLiteral("Сдан"));
    // The whole table (object 0), then the zone that changed.
    QCOMPARE(zone.size(), 2);
    QCOMPARE(zone.at(0).at(1).value<ushort>(), ushort(0));
    QCOMPARE(zone.at(1).at(1).value<ushort>(), key(2, 2));
    // Partition 1 was computed from its zones; the notes announce every partition (0).
    // Disarmed (109) is the more important state in the shipped priorities.
    QCOMPARE(live.partState.value(1), quint8(109));
    QVERIFY(std::any_of(part.cbegin(), part.cend(),
                        [](const QList<QVariant> &a) { return a.at(1).toUInt() == 0; }));
    QCOMPARE(place.size(), 2);
    QCOMPARE(place.at(1).at(3).toString(), QStringLiteral("Сидоров"));
}

void TestLiveState::infoTextGoingEmptyAlerts_data()
{
    QTest::addColumn<quint8>("item");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("alerts");
    QTest::newRow("text to empty") << quint8(1) << "Связь с 10.0.0.7"
                                   << "" << 1;
    QTest::newRow("empty to empty") << quint8(1) << ""
                                    << "" << 0;
    QTest::newRow("text to other text") << quint8(1) << "Связь с 10.0.0.7"
                                        << "Связь с 10.0.0.8" << 0;
    QTest::newRow("empty to text") << quint8(1) << ""
                                   << "Связь с 10.0.0.7" << 0;
    QTest::newRow("item 2 emptied") << quint8(2) << "Связь с 10.0.0.7"
                                    << "" << 0;
}

void TestLiveState::infoTextGoingEmptyAlerts()
{
    QFETCH(quint8, item);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, alerts);
    RawConsole raw;
    QVERIFY(raw.link.connect());
    raw.console->setInfo(1, before);
    QSignalSpy alarm(&raw.link.client, &VadazClient::signalAlarm);
    QSignalSpy info(raw.console, &VadazState::signalUpdateInfo);
    QVERIFY(raw.link.deliver(message(InfoItem + 1, rawConsole, item, QVariant(after))));
    QCOMPARE(alarm.size(), alerts);
    QCOMPARE(info.size(), 1);
    QCOMPARE(info.first().at(1).value<uchar>(), uchar(item));
    QCOMPARE(raw.console->info(1).toString(), item == 1 ? after : before);
}

void TestLiveState::pollStateAndRates()
{
    RawConsole raw;
    QVERIFY(raw.link.connect());
    QSignalSpy poll(raw.console, &VadazState::signalPollFinished);
    QSignalSpy rates(&raw.link.client, &VadazClient::signalUpdateRS);
    QVERIFY(raw.link.deliver(message(PollFinished + 1, rawConsole, false)));
    QCOMPARE(poll.size(), 0);
    QVERIFY(raw.link.deliver(message(PollFinished + 1, rawConsole, true)));
    QCOMPARE(poll.size(), 1);
    QCOMPARE(poll.first().first().value<ushort>(), rawKey);

    QVERIFY(raw.link.deliver(message(ExchangeCounts + 1, quint8(9), qint32(3), qint32(170))));
    QCOMPARE(rates.size(), 0);
    QVERIFY(raw.link.deliver(message(ExchangeCounts + 1, rawConsole, qint32(3), qint32(170))));
    QCOMPARE(rates.size(), 1);
    QCOMPARE(rates.first().at(0).value<ushort>(), rawKey);
    QCOMPARE(rates.first().at(1).value<uint>(), 3u);
    QCOMPARE(rates.first().at(2).value<uint>(), 170u);
}

void TestLiveState::measuredValuesAndClock()
{
    RawConsole raw;
    QVERIFY(raw.link.connect());
    QSignalSpy value(&raw.console->adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC));
    QSignalSpy param(&raw.console->adc, &VadazADC::signalUpdateADCV);
    QSignalSpy clock(&raw.link.client, &VadazClient::signalCurrentDateTime);
    QVERIFY(raw.link.deliver(message(MeasuredValue, rawConsole, key(2, 1), quint8(81))));
    QCOMPARE(value.size(), 1);
    QCOMPARE(value.first().at(1).value<ushort>(), key(2, 1));
    QCOMPARE(value.first().at(2).value<uchar>(), uchar(81));
    // A value for a console the registry does not hold is read whole and dropped; the next one counts.
    QVERIFY(raw.link.deliver(
        message(ParamValue, quint8(9), key(2, 1), QVariant(QStringLiteral("12")), quint8(7))));
    QVERIFY(raw.link.deliver(
        message(ParamValue, rawConsole, key(2, 1), QVariant(QStringLiteral("12")), quint8(7))));
    QCOMPARE(param.size(), 1);
    QCOMPARE(param.first().at(2).value<QVariant>().toString(), QStringLiteral("12"));
    QCOMPARE(param.first().at(3).value<uchar>(), uchar(7));

    ClientMessage time(ClientMessage::ServerTimeReply);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    time << now;
    QVERIFY(raw.link.deliver(time.bytes()));
    QCOMPARE(clock.size(), 1);
    QCOMPARE(clock.first().at(0).value<uchar>(), uchar(RawServerLink::serverIndex));
    QCOMPARE(clock.first().at(1).toDateTime(), now);
}

// A table that does not hold what its count says would replace the console's table with a part of it:
// it is dropped with a log line, and the next change applies.
void TestLiveState::damagedTableKeepsTheState()
{
    RawConsole raw;
    QVERIFY(raw.link.connect());
    QVERIFY(raw.link.deliver(
        message(AllZones + 1, rawConsole, QMap<quint16, quint8>{{key(2, 1), 109}, {key(2, 2), 109}})));
    QSignalSpy zone(raw.console, &VadazState::signalUpdateSh);
    LogCapture log;
    QByteArray cut =
        message(AllZones + 1, rawConsole, QMap<quint16, quint8>{{key(2, 1), 24}, {key(2, 2), 24}});
    cut.chop(2);
    QVERIFY(raw.link.deliver(cut));
    QCOMPARE(zone.size(), 0);
    QCOMPARE(raw.console->snapshot().shState.value(key(2, 1)), quint8(109));
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QStringLiteral("[VadazClient] Сервер 3: сообщение 30 пульта 5 повреждено")});
    QVERIFY(raw.link.deliver(message(OneZone + 1, rawConsole, key(2, 1), quint8(24))));
    QCOMPARE(zone.size(), 1);
}

void TestLiveState::unknownConsoleDropped()
{
    RawConsole raw;
    QVERIFY(raw.link.connect());
    QSignalSpy zone(&raw.registry, &VadazCPKU::signalUpdateSh);
    QVERIFY(raw.link.deliver(message(OneZone + 1, quint8(9), key(2, 1), quint8(24))));
    QVERIFY(raw.link.deliver(message(Notes, quint8(9), QMap<quint16, QString>{{1, QStringLiteral("x")}})));
    QVERIFY(raw.console->snapshot().shState.isEmpty());
    QVERIFY(!QFile::exists(ClientCache::notesFilePath(quint16(RawServerLink::serverIndex) << 8 | 9)));
    QCOMPARE(zone.size(), 0);
}

// Until the console list arrives, a test registers console 200 from its configuration record (the
// server's own console file saved at the client's cache path) and points it at the link.
void TestLiveState::registerRigConsole()
{
    if (rigConsole)
        return;
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    AppPaths::setDataDir(clientDir.path());
    QVERIFY(ClientCache::ensureCacheDirs());
    QVERIFY(
        QFile::copy(rig.serverDir() + QStringLiteral("/Base/PKU200.bin"), ClientCache::recordPath(rigKey)));
    registry = std::make_unique<VadazCPKU>();
    registry->loadPKU(rigKey);
    rigConsole = registry->console(rigKey);
    QVERIFY(rigConsole);
    QCOMPARE(rigConsole->namePKU, QStringLiteral("Пульт 200"));
    link = std::make_unique<VadazClient>();
    rig.attach(*link);
    link->setRegistry(registry.get());
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    rigConsole->setServerLink(link.get());
    link->connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(link->hasFullAccess(), 15000);
}

// The table requests of a console whose record is current are answered with the live tables.
void TestLiveState::tablesFillTheLiveMaps()
{
    registerRigConsole();
    if (QTest::currentTestFailed())
        return;
    for (const quint8 request : {DeviceTable, AllDevices, AllZones, AllExits, AllRelays, AllReaders,
                                 Occupancy, ReadNotes, PollFinished})
        link->sendPkuCommand(request, ClientRig::console);
    const quint16 zone1 = ClientRig::objectKey(ClientRig::zoneDevice, 1);
    const quint16 reader1 = ClientRig::objectKey(ClientRig::accessDevice, 1);
    QTRY_VERIFY_WITH_TIMEOUT(rigConsole->snapshot().rdState.contains(reader1), 10000);
    const VadazStateMaps live = rigConsole->snapshot();
    QCOMPARE(live.pkuVersion, quint16(260));
    QCOMPARE(live.deviceTypes,
             (QMap<quint8, quint8>{{ClientRig::zoneDevice, 2}, {ClientRig::accessDevice, 16}}));
    QCOMPARE(live.deviceVersions.value(ClientRig::accessDevice), quint16(115));
    for (quint8 z = 1; z <= 4; ++z)
        QCOMPARE(live.shState.value(ClientRig::objectKey(ClientRig::zoneDevice, z)),
                 ClientRig::disarmedState);
    // Partitions are computed here from the copied zones.
    QCOMPARE(live.partState.value(1), ClientRig::disarmedState);
    QVERIFY(rigConsole->snapshot().shState.contains(zone1));
}

// A zone alarm on the console: the server pushes the zone's state, the console object stores it and
// the registry relays it under the console's key (server index << 8 | 200).
void TestLiveState::zoneAlarmReachesTheRegistry()
{
    registerRigConsole();
    if (QTest::currentTestFailed())
        return;
    const quint16 zone = ClientRig::objectKey(ClientRig::zoneDevice, 3);
    QSignalSpy relayed(registry.get(), &VadazCPKU::signalUpdateSh);
    QVERIFY(rig.raiseZoneAlarm(3));
    QTRY_COMPARE_WITH_TIMEOUT(rigConsole->snapshot().shState.value(zone), ClientRig::loopAlarm, 15000);
    // The relay is a queued signal: it may come a moment after the state is stored. The state comes as
    // the zone's own change, or inside a whole zone table (zone 0) when the client's table sync (after
    // a reconnection on a loaded machine, say) answered after the alarm.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(relayed.cbegin(), relayed.cend(),
                                         [&](const QList<QVariant> &args) {
                                             const ushort relayedZone = args.at(1).value<ushort>();
                                             return args.at(0).value<ushort>() == rigKey &&
                                                    (relayedZone == zone || relayedZone == 0);
                                         }),
                             5000);
    QCOMPARE(rigKey, quint16(0x01C8));
}

// The server's info text of console 200 is empty: when the client held a text, its answer to [55,
// 200, 1] alerts once; the same answer again does not.
void TestLiveState::infoTextEmptiedByTheServer()
{
    registerRigConsole();
    if (QTest::currentTestFailed())
        return;
    rigConsole->setInfo(1, QStringLiteral("Связь через 10.0.0.7"));
    QSignalSpy alarm(link.get(), &VadazClient::signalAlarm);
    QSignalSpy info(rigConsole, &VadazState::signalUpdateInfo);
    link->sendPkuSubCommand(InfoItem, ClientRig::console, 1);
    QTRY_COMPARE_WITH_TIMEOUT(info.size(), 1, 10000);
    QCOMPARE(alarm.size(), 1);
    QVERIFY(rigConsole->info(1).toString().isEmpty());
    link->sendPkuSubCommand(InfoItem, ClientRig::console, 1);
    QTRY_COMPARE_WITH_TIMEOUT(info.size(), 2, 10000);
    QCOMPARE(alarm.size(), 1);
}

// Arming partition 1 from the console object arms its zones (2.1 and 2.2) on the console; zone 2.4
// of partition 2 stays disarmed.
void TestLiveState::partitionArmReachesTheConsole()
{
    registerRigConsole();
    if (QTest::currentTestFailed())
        return;
    SimConsole *sim = rig.simConsole();
    const quint16 zone1 = ClientRig::objectKey(ClientRig::zoneDevice, 1);
    const quint16 zone2 = ClientRig::objectKey(ClientRig::zoneDevice, 2);
    const quint16 zone4 = ClientRig::objectKey(ClientRig::zoneDevice, 4);
    rigConsole->controlParts({1}, 2);
    const QByteArray armed(1, char(ClientRig::armedState));
    QTRY_COMPARE_WITH_TIMEOUT(sim->zoneStates(zone1), armed, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(sim->zoneStates(zone2), armed, 15000);
    QCOMPARE(sim->zoneStates(zone4), QByteArray(1, char(ClientRig::disarmedState)));
    // And the server pushes the new states back to the console object.
    QTRY_COMPARE_WITH_TIMEOUT(rigConsole->snapshot().shState.value(zone1), ClientRig::armedState, 15000);
}

QTEST_GUILESS_MAIN(TestLiveState)
#include "tst_livestate.moc"
