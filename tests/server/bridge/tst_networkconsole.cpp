// The network console: every command becomes one bridge request with the connector's console number,
// and the whole-table setters replace the copied state and recompute what follows from it.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "LogCapture.h"
#include "PkuBridge.h"
#include "VadazClientL.h"
#include "VadazPKUnet.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using ConsoleCall = std::function<void(VadazPKUnet &)>;
// Lets the std::function alias be stored in a QVariant, which the "call" column needs: test data
// columns and QFETCH find their types through the meta-type system.
Q_DECLARE_METATYPE(ConsoleCall)

namespace {

// A request as the bridge client sends it: the command, then the fields.
template <typename... Fields> QByteArray request(quint8 command, const Fields &...fields)
{
    // The fold over the comma operator streams the fields strictly left to right, so the argument
    // order here is the order in the message. The static type of each argument picks the overload,
    // which is why the callers cast every number to qint8, qint16 or quint16.
    ClientMessage message(command);
    ((message << fields), ...);
    return message.bytes();
}

// Expects the spied signal to carry the whole message as its first argument. The spy is only read,
// not emptied, so a second call returns the same messages plus those sent since.
QList<QByteArray> sent(const QSignalSpy &spy)
{
    QList<QByteArray> requests;
    for (const QList<QVariant> &call : spy)
        requests << call.at(0).toByteArray();
    return requests;
}

} // namespace

// Each test builds its own console and client on the stack, without a socket: outgoing messages
// are caught at signalSendData, and incoming ones are handed straight to readyRead(). Only the
// data directory set in initTestCase() is shared.
class TestNetworkConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void forwarding_data();
    void forwarding();
    void partitionsGoZoneByZone();
    void exchangeCountIsTheConnectorsLast();
    void neverPolledThrough();
    void resetAnnouncesEveryTable();
    void zoneTableReplacedAndRecomputed();
    void deviceTableKeepsUnlistedWithWordZero();
    void commandBeforeBridgeIsRefused();

private:
    // A member rather than a local, so the directory outlives every test function; it is removed
    // together with the test object.
    QTemporaryDir dir;
};

void TestNetworkConsole::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none of them runs against a
    // directory that could not be made.
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
}

void TestNetworkConsole::forwarding_data()
{
    QTest::addColumn<quint8>("remote");
    QTest::addColumn<ConsoleCall>("call");
    QTest::addColumn<QByteArray>("expected");

    // Must stay equal to the first column of the rows that use it. It is a qint8 so that the
    // expected message gets the number as a single byte.
    const qint8 c = 9;
    // The call names the zone first, but the message carries the action first, and the single zone
    // travels as a set of one.
    QTest::newRow("zone") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.controlSh(0x0102, 2); })
                          << request(0x80, c, qint8(2), QSet<quint16>{0x0102});
    QTest::newRow("zone set") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.controlShs({0x0101}, 0); })
                              << request(0x80, c, qint8(0), QSet<quint16>{0x0101});
    // The relay's address, given first in the call, comes after the action 1 in the message; the
    // remaining numbers 4, 10 and 20 keep their order, the first as one byte and the other two as
    // 16 bits.
    QTest::newRow("relay") << quint8(9)
                           << ConsoleCall([](VadazPKUnet &n) { n.controlRelay(0x0203, 1, 4, 10, 20); })
                           << request(0x81, c, qint8(1), qint16(0x0203), qint8(4), qint16(10), qint16(20));
    QTest::newRow("reader") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.controlReader(0x0301, 3); })
                            << request(0x82, c, qint8(3), qint16(0x0301));
    // The expected message has no 16-bit address: 0x0300 appears as two separate bytes, 3 and then
    // 0.
    QTest::newRow("history size") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.queryADC(0x0300); })
                                  << request(0x29, c, qint8(3), qint8(0));
    // Shares command 0x2B with the row below: one address is wrapped in a set, so the single and
    // the set form differ only in the values passed.
    QTest::newRow("one value") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.requestParam(0x0105, 7); })
                               << request(0x2B, c, QSet<quint16>{0x0105}, qint8(7));
    QTest::newRow("values") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.requestParams({0x0106}, 10); })
                            << request(0x2B, c, QSet<quint16>{0x0106}, qint8(10));
    QTest::newRow("beep") << quint8(9) << ConsoleCall([](VadazPKUnet &n) { n.sendDeviceBeep(2, 1); })
                          << request(0x83, c, qint8(2), qint8(1));
    QTest::newRow("text") << quint8(9) << ConsoleCall([](VadazPKUnet &n) {
        n.sendDeviceText(2, QStringLiteral("Тревога"));
    }) << request(0x84, c, qint8(2), QStringLiteral("Тревога"));
    // Origin words go out with bit 15 set.
    QTest::newRow("zone origin") << quint8(9)
                                 << ConsoleCall([](VadazPKUnet &n) { n.setShOrigin(0x0101, 0x0102); })
                                 << request(0x85, c, QSet<quint16>{0x0101}, qint16(quint16(0x8102)));
    QTest::newRow("zone set origin") << quint8(9)
                                     << ConsoleCall([](VadazPKUnet &n) { n.setShOrigins({0x0104}, 0x0307); })
                                     << request(0x85, c, QSet<quint16>{0x0104}, qint16(quint16(0x8307)));
    QTest::newRow("relay origin") << quint8(9)
                                  << ConsoleCall([](VadazPKUnet &n) { n.setRlOrigin(0x0203, 0x0305); })
                                  << request(0x86, c, qint16(0x0203), qint16(quint16(0x8305)));
    // The upper end of the origin values: 0x7F01 with bit 15 set is 0xFF01, which is -255 as a
    // qint16. The inner quint16 cast in the expectation keeps the bit pattern explicit before the
    // sign is applied.
    QTest::newRow("reader origin") << quint8(9)
                                   << ConsoleCall([](VadazPKUnet &n) { n.setRdOrigin(0x0301, 0x7F01); })
                                   << request(0x87, c, qint16(0x0301), qint16(quint16(0xFF01)));
    // The connector's number travels as one byte.
    QTest::newRow("console 200") << quint8(200)
                                 << ConsoleCall([](VadazPKUnet &n) { n.controlReader(0x0301, 0); })
                                 << request(0x82, qint8(-56), qint8(0), qint16(0x0301));
}

void TestNetworkConsole::forwarding()
{
    // The names must match the columns of forwarding_data(), and so must the types, or QFETCH
    // aborts the test at run time.
    QFETCH(quint8, remote);
    QFETCH(ConsoleCall, call);
    QFETCH(QByteArray, expected);

    VadazPKUnet console;
    // Declared after the console it points to, so it is destroyed first and never holds a dangling
    // pointer. The link has two directions: the constructor gives the client its console, and the
    // bridgeClient assignment gives the console its client.
    VadazClientL client(&console);
    console.bridgeClient = &client;
    client.setRemoteConsole(remote);
    QSignalSpy spy(&client, &VadazClientL::signalSendData);
    call(console);
    // Comparing the whole list also checks the number of messages: a command that sent nothing, or
    // sent the right request twice, fails just as one with wrong bytes does.
    QCOMPARE(sent(spy), QList<QByteArray>{expected});
}

void TestNetworkConsole::partitionsGoZoneByZone()
{
    VadazPKUnet console;
    console.shPart = {{0x0101, 1}, {0x0102, 1}, {0x0103, 1}, {0x0104, 2}};
    console.partName = {{1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}};
    // The tables above are written directly into the fields, so whatever is indexed from them has
    // to be rebuilt by hand before partitions are used.
    console.rebuildIndexes();
    VadazClientL client(&console);
    console.bridgeClient = &client;
    client.setRemoteConsole(4);
    QSignalSpy spy(&client, &VadazClientL::signalSendData);

    console.controlParts({1}, 2);
    QSet<quint16> zones;
    // Each message is read back field by field instead of being compared as bytes, because the
    // order in which the zones of a partition are sent is not part of what is tested.
    for (const QByteArray &bytes : sent(spy)) {
        ClientMessage in(bytes);
        qint8 pku = 0;
        qint8 action = 0;
        QSet<quint16> set;
        in >> pku >> action >> set;
        QCOMPARE(in.command(), quint8(PkuBridge::ControlZones));
        QCOMPARE(pku, qint8(4));
        QCOMPARE(action, qint8(2));
        // Together with the count of three and the union below this proves one message per zone:
        // three sets of one element that add up to three different zones leave no room for a
        // duplicate. Zone 0x0104 belongs to partition 2 and must not appear.
        QCOMPARE(set.size(), 1);
        zones += set;
    }
    QCOMPARE(spy.size(), 3);
    QCOMPARE(zones, (QSet<quint16>{0x0101, 0x0102, 0x0103}));
}

void TestNetworkConsole::exchangeCountIsTheConnectorsLast()
{
    VadazPKUnet console;
    // The local number 5 differs from the connector's 9 on purpose: the messages below have to use
    // 9, and a mix-up of the two would show.
    console.pku = 5;
    VadazClientL client(&console);
    console.bridgeClient = &client;
    client.setRemoteConsole(9);
    QSignalSpy spy(&client, &VadazClientL::signalSendData);

    client.readyRead(request(0x2E, qint8(9), qint32(0x00030002), qint32(900)));
    // Despite its name the call does not consume the count: the second one returns the same value.
    // Each call answers at once with the last count received and sends a 0x2D request for a fresh
    // one.
    QCOMPARE(console.takeExchangeCount(), quint32(0x00030002));
    QCOMPARE(console.takeExchangeCount(), quint32(0x00030002));
    QCOMPARE(sent(spy), (QList<QByteArray>{request(0x2D, qint8(9)), request(0x2D, qint8(9))}));

    // Unbinding clears it.
    client.disconnected();
    QCOMPARE(console.takeExchangeCount(), quint32(0));
}

void TestNetworkConsole::neverPolledThrough()
{
    VadazPKUnet console;
    console.pku = 5;
    VadazClientL client(&console);
    // console.bridgeClient stays unset here, since incoming messages reach the console through the
    // pointer given to the client's constructor.
    client.setRemoteConsole(9);
    QSignalSpy finished(&console, &VadazState::signalPollFinished);
    client.readyRead(request(0x36, qint8(9), false));
    // The flag false in the message must not be announced; only the second message, with true, may
    // raise the signal.
    QCOMPARE(finished.size(), 0);
    client.readyRead(request(0x36, qint8(9), true));
    QCOMPARE(finished.size(), 1);
    // The signal carries the console's local number 5, although the message named the connector's
    // 9.
    QCOMPARE(finished.first().at(0).value<ushort>(), ushort(5));
    // The signal is passed on without changing the console's own state, which still says that its
    // poll is not finished.
    QVERIFY(!console.isPollFinished());
}

void TestNetworkConsole::resetAnnouncesEveryTable()
{
    VadazPKUnet console;
    QStringList order;
    // Builds one slot per signal. The inner lambda takes its second argument as auto because the
    // object types of the signals may differ, and captures the name by value, since the outer
    // parameter is gone by the time a signal arrives.
    const auto record = [&order](const char *name) {
        return [&order, name](ushort pku, auto object) {
            order << QStringLiteral("%1 %2 %3").arg(QLatin1String(name)).arg(pku).arg(object);
        };
    };
    // This signal is recorded with the console number alone, so it cannot use record().
    // Connections to a lambda without a context object run directly in the emitter, so the list
    // holds the true order of emission.
    QObject::connect(&console, &VadazState::signalUpdateDeviceList,
                     [&order](ushort pku) { order << QStringLiteral("list %1").arg(pku); });
    QObject::connect(&console, &VadazState::signalUpdateDeviceState, record("device"));
    QObject::connect(&console, &VadazState::signalUpdateDeviceAgreg, record("aggregate"));
    QObject::connect(&console, &VadazState::signalUpdateSh, record("zone"));
    QObject::connect(&console, &VadazState::signalUpdateRd, record("reader"));
    QObject::connect(&console, &VadazState::signalUpdateRl, record("relay"));
    QObject::connect(&console, &VadazState::signalUpdateEx, record("exit"));
    QObject::connect(&console, &VadazState::signalUpdatePart, record("part"));
    QObject::connect(&console, &VadazState::signalUpdateGPart, record("group"));

    // Without a number nothing is announced, but the state is emptied all the same.
    console.setZoneStates({{0x0101, 24}});
    // Drops whatever the setter announced, so that the list shows reset() alone.
    order.clear();
    console.reset();
    QVERIFY(order.isEmpty());
    QVERIFY(console.snapshot().shState.isEmpty());

    console.pku = 5;
    console.setZoneStates({{0x0101, 24}});
    console.setPersonPlace(0x0201, 3, QStringLiteral("Иванов"));
    console.setInfo(QStringLiteral("127.0.0.1"));
    order.clear();
    console.reset();
    // Each table is announced once with object 0 instead of once per entry, and the device list
    // comes first. The comparison fixes the order as well as the set of signals.
    QCOMPARE(
        order,
        (QStringList{QStringLiteral("list 5"), QStringLiteral("device 5 0"), QStringLiteral("aggregate 5 0"),
                     QStringLiteral("zone 5 0"), QStringLiteral("reader 5 0"), QStringLiteral("relay 5 0"),
                     QStringLiteral("exit 5 0"), QStringLiteral("part 5 0"), QStringLiteral("group 5 0")}));
    const VadazStateMaps state = console.snapshot();
    QVERIFY(state.shState.isEmpty());
    QVERIFY(state.infoText.isEmpty());
    // Where people are is not part of the link's state.
    QCOMPARE(state.personReader.value(QStringLiteral("Иванов")), quint16(0x0201));
}

void TestNetworkConsole::zoneTableReplacedAndRecomputed()
{
    VadazPKUnet console;
    console.pku = 5;
    console.devType = {{1, 4}};
    // Device 1 with zones 1 and 2 corresponds to the addresses 0x0101 and 0x0102 in shPart.
    console.devSh = {{1, {1, 2}}};
    console.shPart = {{0x0101, 1}, {0x0102, 1}};
    console.partName = {{1, QStringLiteral("Склад")}};
    console.rebuildIndexes();
    console.setDeviceList(310, {{1, 4}}, {{1, 120}});
    console.setZoneStates({{0x0101, 24}, {0x0102, 0}});
    // Checks the starting point: with zone states 24 and 0 the partition takes 24. Without this
    // the later 0 could just as well mean that it was never computed.
    QCOMPARE(console.snapshot().partState.value(1), quint8(24));

    QSignalSpy zones(&console, &VadazState::signalUpdateSh);
    QSignalSpy parts(&console, &VadazState::signalUpdatePart);
    // An empty table is a full replacement, not a call without effect: both zones lose their
    // state.
    console.setZoneStates({});
    // One signal with object 0 covers the whole table, although two zones changed.
    QCOMPARE(zones.size(), 1);
    QCOMPARE(zones.first().at(1).value<ushort>(), ushort(0));
    // The fallback 99 used below tells a partition that is present with state 0 from one that is
    // missing from the map.
    const VadazStateMaps state = console.snapshot();
    QVERIFY(state.shState.isEmpty());
    // The partition follows the emptied table.
    QCOMPARE(state.partState.value(1, 99), quint8(0));
    QCOMPARE(parts.size(), 1);
}

void TestNetworkConsole::deviceTableKeepsUnlistedWithWordZero()
{
    VadazPKUnet console;
    console.pku = 5;
    console.setDeviceList(310, {{1, 4}, {2, 4}, {3, 4}}, {});
    // Device 3 is left out, so it is in the list without ever having a word.
    console.setDeviceStates({{1, 0x9500}, {2, 0x00C6}});
    QSignalSpy devices(&console, &VadazState::signalUpdateDeviceState);
    // Device 1 comes with the same word as before and device 2 is no longer listed, so one call
    // covers the unchanged, the dropped and the never reported device.
    console.setDeviceStates({{1, 0x9500}});
    const VadazStateMaps state = console.snapshot();
    QCOMPARE(state.deviceWord.value(1), quint16(0x9500));
    // Needed beside the next check, because value() returns 0 for a missing key too.
    QVERIFY(state.deviceWord.contains(2));
    QCOMPARE(state.deviceWord.value(2), quint16(0));
    // Device 3 never reported a word: announced as it is.
    QVERIFY(!state.deviceWord.contains(3));
    QList<ushort> announced;
    for (const QList<QVariant> &call : devices)
        announced << call.at(1).value<ushort>();
    QVERIFY(announced.contains(2));
    QVERIFY(announced.contains(3));
    // An unchanged word is not announced again.
    QVERIFY(!announced.contains(1));
}

void TestNetworkConsole::commandBeforeBridgeIsRefused()
{
    // Set up before the console so that it is in place for every line the calls below write.
    LogCapture log;
    VadazPKUnet console;
    console.pku = 7;
    console.controlSh(0x0101, 2);
    console.setShOrigin(0x0101, 0x0102);
    // Without a bridge client the count is 0, and this call writes a refusal line as well, which
    // makes three lines for three calls.
    QCOMPARE(console.takeExchangeCount(), quint32(0));
    const QStringList lines = log.messages();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.first().contains(QLatin1String("Console 7: controlSh refused")));
}

QTEST_GUILESS_MAIN(TestNetworkConsole)
#include "tst_networkconsole.moc"
