/*
 * Drives a VadazPKU directly and checks what comes out of it: bytes on a raw server link, a note
 * file in a temporary data directory, and change signals. For the requests, a test connects a
 * RawServerLink, gives the console the fixed tables of configure(), attaches the link's client and
 * runs a control inside writtenBy(), which returns the messages sent. The relay check depends on a
 * rights message delivered to the link beforehand. The note, info and reset tests work without a
 * link. The test methods share the temporary data directory, which initTestCase() has to set up
 * first.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "RawServerLink.h"
#include "VadazPKU.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

// The client console object: its controls become requests on its server link (and nothing without
// one), its relay check, its notes file and the info items.

using Control = std::function<void(VadazPKU &)>;
// Lets a Control be stored as a test data column and fetched again. The macro has to stand at
// global scope, so it comes before the unnamed namespace.
Q_DECLARE_METATYPE(Control)

namespace {

// Console 5 of the raw link's server.
constexpr quint16 consoleKey = quint16(RawServerLink::serverIndex) << 8 | 5;

// Packs a device and a number into one value, the device in the high byte: key(2, 1) is 0x0201,
// which is how it appears in the expected payloads.
quint16 key(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// Gives a console the tables the expected values rest on: zone 1 of device 2 lies in partition 1,
// zones 2 and 3 in partition 2, and partition 9 has a name but no zones.
void configure(VadazPKU &console)
{
    console.pku = consoleKey;
    console.partName = {
        {1, QStringLiteral("Склад")}, {2, QStringLiteral("Офис")}, {9, QStringLiteral("Пусто")}};
    console.shPart = {{key(2, 1), 1}, {key(2, 2), 2}, {key(2, 3), 2}};
    // Called after the names and the zone table are filled, as the indexes are built from what the
    // console holds at that moment.
    console.rebuildIndexes();
    // Actuator 3 of device 2 takes relays 4 and 5.
    console.devActuator = {{2, {3}}};
}

// The messages the link writes after the ones it has sent so far, up to a marker request sent
// behind them on the same link: what the controls wrote, in order.
QList<QByteArray> writtenBy(RawServerLink &link, const std::function<void()> &act)
{
    // Messages sent earlier, while the link was being set up, are left out by counting from here.
    const int before = int(link.peer.messages().size());
    act();
    const QByteArray marker(1, char(ClientMessage::ServerTime));
    // The marker goes straight through the link's client, not through the console, so it is sent
    // even when the console has no link. Messages of one link keep their order, so once the marker
    // has arrived, whatever act wrote is already in the list.
    link.client.sendCommand(ClientMessage::ServerTime);
    QList<QByteArray> written;
    const bool marked = QTest::qWaitFor([&] {
        written = link.sentFrom(before);
        return !written.isEmpty() && written.last() == marker;
    });
    // A timeout gives a one-entry list, so an empty result means that nothing was written, not
    // that the wait ran out.
    if (!marked)
        return {QByteArray("no marker")};
    written.removeLast();
    return written;
}

} // namespace

class TestClientConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsAreRequests_data();
    void controlsAreRequests();
    void partitionsBecomeTheirZones();
    void withoutALinkNothingIsSent();
    void relayCheck_data();
    void relayCheck();
    void notesFile_data();
    void notesFile();
    void infoItems();
    void resetAnnouncesEveryTable();

private:
    QTemporaryDir dir;
};

void TestClientConsole::initTestCase()
{
    QVERIFY(dir.isValid());
    AppPaths::setDataDir(dir.path());
    bindata::registerFileVersions();
    QVERIFY(ClientCache::ensureCacheDirs());
}

void TestClientConsole::controlsAreRequests_data()
{
    QTest::addColumn<Control>("control");
    QTest::addColumn<QByteArray>("payload");
    // The bytes after the command 53: console 05, the second argument 01, the relay 0201, then 02
    // as one byte and 3 and 4 as two bytes each.
    QTest::newRow("relay with program and times")
        << Control([](VadazPKU &c) { c.controlRelay(key(2, 1), 1, 2, 3, 4); })
        << QByteArray::fromHex("53 05 01 0201 02 0003 0004");
    QTest::newRow("reader") << Control([](VadazPKU &c) { c.controlReader(key(5, 1), 7); })
                            << QByteArray::fromHex("54 05 07 0501");
    QTest::newRow("zones") << Control([](VadazPKU &c) { c.controlShs({key(2, 1)}, 2); })
                           << QByteArray::fromHex("52 05 02 00000001 0201");
    QTest::newRow("partition") << Control([](VadazPKU &c) { c.controlParts({1}, 2); })
                               << QByteArray::fromHex("52 05 02 00000001 0201");
    // A partition without zones still sends the request, with an empty set.
    QTest::newRow("partition without zones") << Control([](VadazPKU &c) {
        // Neither partition adds a zone: 9 is named in configure() without zones and 77 does not
        // occur there. The set's count is therefore 0 and no keys follow.
        c.controlParts({9, 77}, 0);
    }) << QByteArray::fromHex("52 05 00 00000000");
    QTest::newRow("beep") << Control([](VadazPKU &c) { c.sendDeviceBeep(5, 3); })
                          << QByteArray::fromHex("55 05 05 03");
    // The text is preceded by its length in bytes, not letters: four letters of UTF-16 make
    // 00000008.
    QTest::newRow("text") << Control([](VadazPKU &c) { c.sendDeviceText(5, QStringLiteral("Тест")); })
                          << QByteArray::fromHex("56 05 05 00000008 0422043504410442");
    QTest::newRow("values") << Control([](VadazPKU &c) { c.requestADC({key(2, 3)}, 7); })
                            << QByteArray::fromHex("2B 05 00000001 0203 07");
}

void TestClientConsole::controlsAreRequests()
{
    QFETCH(Control, control);
    QFETCH(QByteArray, payload);
    RawServerLink link;
    QVERIFY(link.connect());
    VadazPKU console;
    configure(console);
    console.setServerLink(&link.client);
    // Comparing with a one-element list also fails when a control writes a second message.
    QCOMPARE(writtenBy(link, [&] { control(console); }), QList<QByteArray>{payload});
}

void TestClientConsole::partitionsBecomeTheirZones()
{
    RawServerLink link;
    QVERIFY(link.connect());
    VadazPKU console;
    configure(console);
    console.setServerLink(&link.client);
    // Three partitions must give a single request holding the union of their zones, with partition
    // 9 adding none.
    const QList<QByteArray> written = writtenBy(link, [&] { console.controlParts({1, 2, 9}, 2); });
    QCOMPARE(written.size(), 1);
    // The request is decoded instead of compared as bytes because a QSet has no fixed order. The
    // payload rows above avoid this by holding at most one zone.
    ClientMessage request(written.first());
    quint8 number = 0;
    quint8 code = 0;
    QSet<quint16> zones;
    request >> number >> code >> zones;
    QVERIFY(request.isValid() && request.atEnd());
    QCOMPARE(request.command(), quint8(ConsoleRequest::ZoneControl));
    QCOMPARE(number, quint8(5));
    QCOMPARE(code, quint8(2));
    QCOMPARE(zones, (QSet<quint16>{key(2, 1), key(2, 2), key(2, 3)}));
}

// A console loaded from the cache before its server listed it has no link: every control is dropped
// and no relay counts as controllable, whatever the operator may do on the server.
void TestClientConsole::withoutALinkNothingIsSent()
{
    RawServerLink link;
    QVERIFY(link.establish());
    QVERIFY(
        link.deliver(RawServerLink::rightsMessage(QStringLiteral("Смирнова А. В."), true, {}, {}, {}), true));
    // Full access is confirmed first, so that the refusal below can come only from the missing
    // link and not from missing rights.
    QVERIFY(link.client.hasFullAccess());
    VadazPKU console;
    configure(console);
    const QList<QByteArray> written = writtenBy(link, [&] {
        console.controlRelay(key(2, 1), 1, 0, 0, 0);
        console.controlReader(key(5, 1), 1);
        console.controlShs({key(2, 1)}, 2);
        console.controlParts({1}, 2);
        console.sendDeviceBeep(5, 1);
        console.sendDeviceText(5, QStringLiteral("текст"));
        console.requestADC({key(2, 1)}, 0);
    });
    QVERIFY(written.isEmpty());
    QVERIFY(!console.canControlRelay(key(2, 1)));

    // Attaching the link is enough: the rights were delivered before and are not sent again, yet
    // the relay becomes controllable.
    console.setServerLink(&link.client);
    QVERIFY(console.canControlRelay(key(2, 1)));
    QCOMPARE(writtenBy(link, [&] { console.controlShs({key(2, 1)}, 2); }).size(), 1);
}

void TestClientConsole::relayCheck_data()
{
    QTest::addColumn<bool>("fullAccess");
    QTest::addColumn<quint16>("relay");
    QTest::addColumn<bool>("allowed");
    // Actuator 3 of device 2: relays 4 and 5 belong to it.
    QTest::newRow("actuator's first relay, full access") << true << key(2, 4) << false;
    QTest::newRow("actuator's second relay, full access") << true << key(2, 5) << false;
    QTest::newRow("the actuator itself, full access") << true << key(2, 3) << true;
    QTest::newRow("relay 6, full access") << true << key(2, 6) << true;
    QTest::newRow("relay 4 of another device, full access") << true << key(3, 4) << true;
    QTest::newRow("relay with the right") << false << key(2, 1) << true;
    QTest::newRow("relay without the right") << false << key(2, 2) << false;
    // Relay 4 is given the right 0x01 in relayCheck() and is still refused, because belonging to
    // an actuator outweighs the operator's right.
    QTest::newRow("actuator's relay with the right") << false << key(2, 4) << false;
}

void TestClientConsole::relayCheck()
{
    QFETCH(bool, fullAccess);
    QFETCH(quint16, relay);
    QFETCH(bool, allowed);
    RawServerLink link;
    QVERIFY(link.establish());
    // The rights are listed for console number 5, the low byte of consoleKey. They decide the rows
    // without full access: 0x01 allows relay 1 and 0x00 refuses relay 2.
    QVERIFY(link.deliver(
        RawServerLink::rightsMessage(
            QStringLiteral("Кузнецов И. П."), fullAccess, {},
            RawServerLink::rights(5, {{key(2, 1), 0x01}, {key(2, 2), 0x00}, {key(2, 4), 0x01}}), {}),
        true));
    VadazPKU console;
    configure(console);
    console.setServerLink(&link.client);
    QCOMPARE(console.canControlRelay(relay), allowed);
}

void TestClientConsole::notesFile_data()
{
    QTest::addColumn<QVariantMap>("notes"); // partition (as text) -> note
    QTest::addColumn<QByteArray>("payload");
    QVariantMap two;
    two.insert(QStringLiteral("2"), QStringLiteral("Ок"));
    two.insert(QStringLiteral("300"), QStringLiteral("Я"));
    // After the count 2 come partition 0002 with 4 bytes of text and partition 012C, which is 300,
    // with 2 bytes.
    QTest::newRow("two notes, ascending") << two
                                          << QByteArray::fromHex("0C 00000002 0002 00000004 041E043A"
                                                                 "012C 00000002 042F");
    QTest::newRow("none") << QVariantMap() << QByteArray::fromHex("0C 00000000");
}

// The whole map goes into the note file: the format number 12, the count and the entries in ascending
// partition order; and the partitions are announced as a whole.
void TestClientConsole::notesFile()
{
    QFETCH(QVariantMap, notes);
    QFETCH(QByteArray, payload);
    QMap<quint16, QString> map;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it)
        map.insert(quint16(it.key().toUInt()), it.value().toString());
    VadazPKU console;
    configure(console);
    QSignalSpy parts(&console, &VadazState::signalUpdatePart);
    console.setNotes(map);
    QCOMPARE(console.notes(), map);
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.first().at(0).value<ushort>(), consoleKey);
    // Partition 0 in the signal stands for all partitions, so two notes still give one signal.
    QCOMPARE(parts.first().at(1).value<ushort>(), ushort(0));

    QByteArray stored;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(ClientCache::notesFilePath(consoleKey), bindata::NotesFile, stored, stamp) >
            0);
    QCOMPARE(stored.toHex(' '), payload.toHex(' '));

    // The next load of the console reads them back.
    VadazPKU again;
    // The second console gets the same key, and with it the same note file. Its notes can come
    // only from that file, as nothing was set on it.
    configure(again);
    again.loadNotes();
    QCOMPARE(again.notes(), map);
}

// Item 1 is the info text; every item is announced, also when nothing is stored.
void TestClientConsole::infoItems()
{
    VadazPKU console;
    configure(console);
    QSignalSpy info(&console, &VadazState::signalUpdateInfo);
    console.setInfo(1, QStringLiteral("10.0.0.7"));
    console.setInfo(2, QStringLiteral("другое"));
    QCOMPARE(console.info(1).toString(), QStringLiteral("10.0.0.7"));
    // Item 2 is announced but not kept, so reading it gives an invalid value.
    QVERIFY(!console.info(2).isValid());
    QCOMPARE(info.size(), 2);
    QCOMPARE(info.at(0).at(1).value<uchar>(), uchar(1));
    QCOMPARE(info.at(1).at(1).value<uchar>(), uchar(2));
}

// The link is down: every table is announced as changed, in this order, and nothing is left.
void TestClientConsole::resetAnnouncesEveryTable()
{
    VadazPKU console;
    configure(console);
    // The tables are filled before the signals are connected, so the order recorded below holds
    // nothing from these setters.
    console.setDeviceList(215, {{2, 2}}, {{2, 300}});
    console.setShState(key(2, 1), 24);
    console.setRlState(key(2, 1), 1);
    console.setInfo(QStringLiteral("текст"));
    QStringList order;
    const VadazState *state = &console;
    connect(state, &VadazState::signalUpdateDeviceList, this,
            [&](ushort) { order << QStringLiteral("list"); });
    connect(state, &VadazState::signalUpdateDeviceState, this,
            [&](ushort, uchar a) { order << QStringLiteral("device %1").arg(a); });
    connect(state, &VadazState::signalUpdateDeviceAgreg, this,
            [&](ushort, uchar a) { order << QStringLiteral("aggregate %1").arg(a); });
    connect(state, &VadazState::signalUpdateSh, this,
            [&](ushort, ushort z) { order << QStringLiteral("zone %1").arg(z); });
    connect(state, &VadazState::signalUpdateRd, this,
            [&](ushort, ushort r) { order << QStringLiteral("reader %1").arg(r); });
    connect(state, &VadazState::signalUpdateRl, this,
            [&](ushort, ushort r) { order << QStringLiteral("relay %1").arg(r); });
    connect(state, &VadazState::signalUpdateEx, this,
            [&](ushort, ushort e) { order << QStringLiteral("exit %1").arg(e); });
    connect(state, &VadazState::signalUpdatePart, this,
            [&](ushort, ushort p) { order << QStringLiteral("part %1").arg(p); });
    connect(state, &VadazState::signalUpdateGPart, this,
            [&](ushort, ushort g) { order << QStringLiteral("group %1").arg(g); });
    // Sender and receiver live in one thread, so the slots run during this call and the order is
    // complete when it returns.
    console.resetStates();
    // The 0 in an entry stands for the whole table, not for a device or zone with that number.
    QCOMPARE(order, (QStringList{"list", "device 0", "aggregate 0", "zone 0", "reader 0", "relay 0", "exit 0",
                                 "part 0", "group 0"}));
    // The snapshot is taken after the reset and must show the tables filled above as empty again.
    const VadazStateMaps live = console.snapshot();
    QVERIFY(live.shState.isEmpty() && live.rlState.isEmpty() && live.deviceTypes.isEmpty());
    QCOMPARE(live.pkuVersion, quint16(0));
    QVERIFY(console.info(1).toString().isEmpty());
}

QTEST_GUILESS_MAIN(TestClientConsole)
#include "tst_clientconsole.moc"
