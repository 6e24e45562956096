// The console command interface: what each command puts on the wire, who issued it, and the order
// in which commands wait for the console.

#include "PackedDateTime.h"
#include "VadazPKU.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Exercises the console object in memory, without a running console behind it: calls on the
// command interface fill commandQueue, and commandPayload turns one command plus a sequence number
// into bytes while it updates the pending and query maps. The table-driven tests compare those
// bytes, the origin texts and the poll order with fixed expectations, and the remaining ones read
// the object's fields directly after a call. Each test function builds its own console, so no
// state passes between tests or data rows. The concurrency test is the one place where the queue
// is shared between threads, and there the draining side takes console.mutex.
Q_DECLARE_METATYPE(PkuCommand)

namespace {

// Handed to commandPayload by the payload test, so it comes back as the second byte of every
// non-empty expected payload there.
constexpr quint8 sequence = 0x42;

QDateTime fixedTime(int year)
{
    // Hour, minute, second, day and month all differ, so a swapped pair of bytes in the clock
    // command changes the payload. The year is left open because the start of polling depends on
    // it.
    return QDateTime(QDate(year, 3, 5), QTime(7, 4, 9));
}

// The commands one interface call queued, taken out of the queue.
QList<PkuCommand> queuedBy(const std::function<void(VadazPKU &)> &call)
{
    VadazPKU console;
    console.setTimeSource([] { return fixedTime(2024); });
    call(console);
    // The list is returned by value, so the commands outlive the local console.
    return console.commandQueue;
}

// Reduces commands to their codes in queue order, for tests that check sequence and not
// parameters.
QList<quint32> codes(const QList<PkuCommand> &commands)
{
    QList<quint32> result;
    for (const PkuCommand &command : commands)
        result.append(command.code);
    return result;
}

// A device the console reported, with its configured type agreeing.
void reportDevice(VadazPKU &console, quint8 device, quint8 type, quint16 version)
{
    // The configured type is set straight on the console object, while the reported type and
    // version go through a state writer. Calling this again for the same device replaces the
    // version, which lets a test move a device from 399 to 400.
    console.devType.insert(device, type);
    VadazState::Writer writer(console);
    writer->deviceTypes.insert(device, type);
    writer->deviceVersions.insert(device, version);
}

} // namespace

class TestConsoleCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot with the one named after it plus _data and runs it once per row of
    // that table. Renaming one half of a pair breaks the link.
    void payload_data();
    void payload();
    void sendingMarksAndDrops();
    void origins_data();
    void origins();
    void originLifetime();
    void startPollOrder_data();
    void startPollOrder();
    void queueKeepsOrderAndDuplicates();
    void partsAndZoneSets();
    void concurrentCallers();
};

void TestConsoleCommands::payload_data()
{
    QTest::addColumn<PkuCommand>("command");
    QTest::addColumn<QByteArray>("payload");

    // Gives the single command a call queued. If the call queued none or several, the result is a
    // default command, which payload() rejects through its isEmpty check, so such a row fails and
    // cannot pass by accident.
    const auto one = [](const std::function<void(VadazPKU &)> &call) {
        const QList<PkuCommand> queued = queuedBy(call);
        return queued.size() == 1 ? queued.first() : PkuCommand();
    };

    // Controls, as the interface queues them.
    QTest::newRow("zone arm") << one([](VadazPKU &c) { c.controlSh(0x0305, 2); })
                              << QByteArray::fromHex("09 42 03 13 05 02");
    // The object word splits into device and number: 0x0305 gives 03 in the third byte and 05
    // after the code byte 13. Action 9 is the case where the payload grows beyond the usual six
    // bytes.
    QTest::newRow("zone action 9 carries three more bytes")
        << one([](VadazPKU &c) { c.controlSh(0x0305, 9); })
        << QByteArray::fromHex("09 42 03 13 05 09 10 0E 00");
    // The reader 0x0102 with action 4 ends in 04 02, whereas a zone command would put the number
    // 02 first.
    QTest::newRow("reader: action before number")
        << one([](VadazPKU &c) { c.controlReader(0x0102, 4); }) << QByteArray::fromHex("09 42 01 23 04 02");
    // The program is one byte and both times follow low byte first: 3, 0x0102 and 0x0304 become 03
    // 02 01 04 03.
    QTest::newRow("relay with program and times")
        << one([](VadazPKU &c) { c.controlRelay(0x0A01, 1, 3, 0x0102, 0x0304); })
        << QByteArray::fromHex("09 42 0A 15 01 01 03 02 01 04 03");
    // 0x8000 and 0xFFFF have the top bit set, so a signed conversion or a clamped time would show
    // up here.
    QTest::newRow("relay with the largest times")
        << one([](VadazPKU &c) { c.controlRelay(0x0AFF, 0, 255, 0xFFFF, 0x8000); })
        << QByteArray::fromHex("09 42 0A 15 FF 00 FF FF FF 00 80");
    // Beep and text share code 0x092B and differ in the output number after it: 0B (11) for the
    // beep, 0C (12) for text.
    QTest::newRow("beep") << one([](VadazPKU &c) { c.sendDeviceBeep(7, 5); })
                          << QByteArray::fromHex("09 42 07 2B 0B 05");
    // The byte after 0C is the length of what is really sent, 0x10 for 16 characters, not the 20
    // that were passed in.
    QTest::newRow("text of 20 characters: the first 16")
        << one([](VadazPKU &c) { c.sendDeviceText(7, QStringLiteral("ABCDEFGHIJKLMNOPQRST")); })
        << QByteArray::fromHex("09 42 07 2B 0C 10") + QByteArray("ABCDEFGHIJKLMNOP");
    // An empty text is still sent, with a length of zero and no characters.
    QTest::newRow("empty text") << one([](VadazPKU &c) { c.sendDeviceText(7, QString()); })
                                << QByteArray::fromHex("09 42 07 2B 0C 00");
    // The length counts encoded bytes. In IBM 866 each of the nine characters takes one byte, so
    // it is 09; in UTF-8 the Cyrillic letters would take two each.
    QTest::newRow("russian text in IBM 866")
        << one([](VadazPKU &c) { c.sendDeviceText(0x21, QStringLiteral("Тревога Ё")); })
        << QByteArray::fromHex("09 42 21 2B 0C 09 92 E0 A5 A2 AE A3 A0 20 F0");
    QTest::newRow("measured value of a zone")
        << one([](VadazPKU &c) { c.queryADC(0x0E05); }) << QByteArray::fromHex("09 42 0E 1B 05 00");
    QTest::newRow("clock check") << one([](VadazPKU &c) { c.checkClock(); })
                                 << QByteArray::fromHex("07 42 05");

    // Poll requests and the requests the console object builds itself.
    QTest::newRow("general poll") << PkuCommand(0x0701) << QByteArray::fromHex("07 42 01 5F");
    QTest::newRow("console information") << PkuCommand(0x0703) << QByteArray::fromHex("07 42 03");
    // The fixed time goes out as hour, minute, second, day, month and year without the century: 7,
    // 4, 9, 5, 3 and 24, the last being 0x18.
    QTest::newRow("set clock: local time")
        << PkuCommand(0x0704) << QByteArray::fromHex("07 42 04 07 04 09 05 03 18");
    QTest::newRow("device list") << PkuCommand(0x0706) << QByteArray::fromHex("07 42 06");
    QTest::newRow("one device") << PkuCommand(0x0707, 0x15) << QByteArray::fromHex("07 42 07 15");
    QTest::newRow("device description")
        << PkuCommand(0x090D, 0x15) << QByteArray::fromHex("09 42 15 0D 00 00");
    QTest::newRow("zone state") << PkuCommand(0x0919, 0x15, 3) << QByteArray::fromHex("09 42 15 19 03 00");
    QTest::newRow("exit state") << PkuCommand(0x0939, 0x15, 2, 7) << QByteArray::fromHex("09 42 15 39 02 07");
    QTest::newRow("reader state") << PkuCommand(0x0947, 0x15, 1) << QByteArray::fromHex("09 42 15 47 01 00");
    // The data bytes are preceded by their count, here 03.
    QTest::newRow("group request") << PkuCommand(0x0957, 0x15, 2, 0, QByteArray::fromHex("01 02 09"))
                                   << QByteArray::fromHex("09 42 15 57 02 00 03 01 02 09");
    QTest::newRow("relay range") << PkuCommand(0x0957, 0x15, 12, 0, QByteArray::fromHex("04 04"))
                                 << QByteArray::fromHex("09 42 15 57 0C 00 02 04 04");

    // Never sent.
    QTest::newRow("code 0x0702") << PkuCommand(0x0702) << QByteArray();
    QTest::newRow("unknown code") << PkuCommand(0x0999, 1, 2, 3) << QByteArray();
    // Cut to 16 bits, 0x10913 would become the valid zone command 0x0913, so the whole code has to
    // be compared before a payload is built.
    QTest::newRow("code beyond 16 bits") << PkuCommand(0x10913, 3, 5, 2) << QByteArray();
    QTest::newRow("device output 13") << PkuCommand(0x092B, 7, 13, 1) << QByteArray();
    // A count of 250 would still fit in its one byte; with the seven bytes before the data the
    // payload would reach 257.
    QTest::newRow("group request too long for a frame")
        << PkuCommand(0x0957, 0x15, 2, 0, QByteArray(250, '\1')) << QByteArray();
}

void TestConsoleCommands::payload()
{
    QFETCH(PkuCommand, command);
    QFETCH(QByteArray, payload);
    QVERIFY(!command.isEmpty());

    VadazPKU console;
    console.setTimeSource([] { return fixedTime(2024); });
    // Both sides are turned into spaced hex so that a mismatch is readable in the test log. A
    // dropped command compares as an empty string.
    QCOMPARE(console.commandPayload(command, sequence).toHex(' '), payload.toHex(' '));
}

void TestConsoleCommands::sendingMarksAndDrops()
{
    VadazPKU console;
    console.setTimeSource([] { return fixedTime(2024); });
    // Relay 2 of device 0x0A is listed as an actuator. It is sent like any relay, yet below it
    // must not appear in pendingRl, where relay 1 of the same device does.
    console.devActuator.insert(0x0A, {2});

    // Zone, relay and reader commands await the object's new state from the moment they are sent;
    // a repeated sending starts the wait afresh.
    console.pendingSh.insert(0x0305, 9);
    PkuCommand zone(0x0913, 3, 5, 2);
    QVERIFY(!console.commandPayload(zone, 1).isEmpty());
    PkuCommand relay(0x0915, 0x0A, 1, 1, QByteArray(5, '\0'));
    QVERIFY(!console.commandPayload(relay, 2).isEmpty());
    PkuCommand actuator(0x0915, 0x0A, 2, 1, QByteArray(5, '\0'));
    QVERIFY(!console.commandPayload(actuator, 3).isEmpty());
    PkuCommand reader(0x0923, 1, 2, 4);
    QVERIFY(!console.commandPayload(reader, 4).isEmpty());
    // The maps are keyed by device in the high byte and number in the low byte, so device 3 with
    // zone 5 is 0x0305. Comparing whole maps also shows that no command marked an object of
    // another kind.
    QCOMPARE(console.pendingSh, (QMap<quint16, qint8>{{0x0305, 0}}));
    QCOMPARE(console.pendingRl, (QMap<quint16, qint8>{{0x0A01, 0}}));
    QCOMPARE(console.pendingRd, (QMap<quint16, qint8>{{0x0102, 0}}));

    // An exit query remembers its exit under the command sequence.
    PkuCommand exit(0x0939, 0x15, 2, 7);
    QVERIFY(!console.commandPayload(exit, 0x77).isEmpty());
    // The key is the sequence passed to commandPayload, 0x77, and the value is the exit number
    // from the second parameter.
    QCOMPARE(console.exitQuerySeq, (QMap<quint8, quint8>{{0x77, 2}}));

    // The clock setting keeps the time it sent.
    PkuCommand clock(0x0704);
    QVERIFY(!console.commandPayload(clock, 5).isEmpty());
    QCOMPARE(unpackDateTime(console.consoleTime), fixedTime(2024));

    // A long text is cut in the command itself, so a repeat carries the same bytes.
    PkuCommand text(0x092B, 7, 12, 0, QByteArray(20, 'x'));
    const QByteArray first = console.commandPayload(text, 6);
    // commandPayload changes the command it is given, so callers need a modifiable object and must
    // keep that same object for a repeat.
    QCOMPARE(text.data, QByteArray(16, 'x'));
    QCOMPARE(console.commandPayload(text, 6), first);

    // Zone 0 of a device without a value of its own is not asked for its value.
    reportDevice(console, 0x0E, 14, 399);
    PkuCommand ownValue(0x091B, 0x0E, 0);
    QVERIFY(console.commandPayload(ownValue, 7).isEmpty());
    PkuCommand zoneValue(0x091B, 0x0E, 3);
    QVERIFY(!console.commandPayload(zoneValue, 7).isEmpty());
    reportDevice(console, 0x0E, 14, 400);
    // The same command object that was refused earlier is now accepted, so a refusal must leave
    // the command usable.
    QCOMPARE(console.commandPayload(ownValue, 7), QByteArray::fromHex("09 07 0E 1B 00 00"));

    // queryADC follows the same rule and marks the value for the history.
    reportDevice(console, 0x0F, 14, 399);
    console.commandQueue.clear();
    console.queryADC(0x0F00);
    QVERIFY(console.commandQueue.isEmpty());
    // A refused query must leave no mark in adcOnce, since no command was queued that could bring
    // the value.
    QVERIFY(console.adcOnce.isEmpty());
    reportDevice(console, 0x0F, 14, 400);
    console.queryADC(0x0F00);
    QCOMPARE(console.commandQueue, (QList<PkuCommand>{PkuCommand(0x091B, 0x0F, 0)}));
    QCOMPARE(console.adcOnce, (QSet<quint16>{0x0F00}));
}

void TestConsoleCommands::origins_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("word");
    QTest::addColumn<bool>("peer");
    QTest::addColumn<QString>("text");

    // The kind travels through the table as an int and is cast back in origins(), which avoids
    // declaring the enum as a metatype.
    const int zone = int(OriginKind::Zone);
    const int relay = int(OriginKind::Relay);
    const int reader = int(OriginKind::Reader);
    // The high byte of the word is the workstation and the low byte the operator: 0x0102 is
    // workstation 1 and operator 2.
    QTest::newRow("local") << zone << 0x0102 << false << QStringLiteral("Иванов, [АРМ]: Пост 1");
    // For a peer the top bit isn't part of the number: 0x8102 has 0x81 in the high byte, which
    // gives workstation 1 in the peer's tables.
    QTest::newRow("peer") << zone << 0x8102 << true << QStringLiteral("Peer op 2, [АРМ]: Peer ws 1");
    // The same word without the peer flag means local workstation 0x81, or 129. The word alone
    // can't tell the two apart, so the origin has to carry the flag itself.
    QTest::newRow("local workstation 129 is not a peer's")
        << relay << 0x8102 << false << QStringLiteral("Иванов, [АРМ]: Пост 129");
    QTest::newRow("local workstation 200")
        << reader << 0xC803 << false << QStringLiteral("Петров, [АРМ]: Пост 200");
    QTest::newRow("local workstation 254")
        << zone << 0xFE02 << false << QStringLiteral("Иванов, [АРМ]: Пост 254");
    // Workstation 7 and operator 9 have no names. The fixed part of the text stays, with both
    // names blank.
    QTest::newRow("names missing") << relay << 0x0709 << false << QStringLiteral(", [АРМ]: ");
    QTest::newRow("peer names missing") << reader << 0x8709 << true << QStringLiteral(", [АРМ]: ");
    // A zero word gives no text at all, not even the fixed part, although origins() still expects
    // the entry to exist.
    QTest::newRow("nobody") << zone << 0 << false << QString();
}

void TestConsoleCommands::origins()
{
    QFETCH(int, kind);
    QFETCH(int, word);
    QFETCH(bool, peer);
    QFETCH(QString, text);

    VadazPKU console;
    console.setLocalNames({{1, QStringLiteral("Пост 1")},
                           {129, QStringLiteral("Пост 129")},
                           {200, QStringLiteral("Пост 200")},
                           {254, QStringLiteral("Пост 254")}},
                          {{2, QStringLiteral("Иванов")}, {3, QStringLiteral("Петров")}});
    // The peer tables reuse workstation 1 and operator 2 with other names, so a lookup in the
    // wrong table yields a different text.
    console.setPeerNames({{1, QStringLiteral("Peer ws 1")}}, {{2, QStringLiteral("Peer op 2")}});

    const CommandOrigin origin = peer ? CommandOrigin::fromPeer(quint16(word)) : CommandOrigin(quint16(word));
    const quint16 object = 0x0203;
    switch (OriginKind(kind)) {
    case OriginKind::Zone:
        console.setShOrigin(object, origin);
        break;
    case OriginKind::Relay:
        console.setRlOrigin(object, origin);
        break;
    case OriginKind::Reader:
        console.setRdOrigin(object, origin);
        break;
    }
    QVERIFY(console.hasOrigin(OriginKind(kind), object));
    QCOMPARE(console.originText(OriginKind(kind), object), text);
    // Each kind has its own map.
    for (const OriginKind other : {OriginKind::Zone, OriginKind::Relay, OriginKind::Reader}) {
        if (other != OriginKind(kind))
            QVERIFY(!console.hasOrigin(other, object));
    }
}

void TestConsoleCommands::originLifetime()
{
    VadazPKU console;
    console.setLocalNames({{1, QStringLiteral("Пост 1")}, {2, QStringLiteral("Пост 2")}},
                          {{1, QStringLiteral("Иванов")}});

    // A later origin replaces an earlier one; a set gives every zone the same origin.
    console.setShOrigins({0x0101, 0x0102, 0x0103}, 0x0101);
    console.setShOrigin(0x0102, 0x0201);
    QCOMPARE(console.originText(OriginKind::Zone, 0x0101), QStringLiteral("Иванов, [АРМ]: Пост 1"));
    QCOMPARE(console.originText(OriginKind::Zone, 0x0102), QStringLiteral("Иванов, [АРМ]: Пост 2"));
    console.dropOrigin(OriginKind::Zone, 0x0103);
    QVERIFY(!console.hasOrigin(OriginKind::Zone, 0x0103));
    QCOMPARE(console.originText(OriginKind::Zone, 0x0103), QString());

    // A link reset forgets every origin.
    console.setRlOrigin(0x0A01, 0x0101);
    console.setRdOrigin(0x0A01, 0x0101);
    console.resetState();
    QVERIFY(console.shOrigins.isEmpty());
    QVERIFY(console.rlOrigins.isEmpty());
    QVERIFY(console.rdOrigins.isEmpty());

    // An origin names only the events soon after its command: past its age it is gone, and the
    // ageing pass removes it from the map.
    console.setOriginMaxAge(40);
    console.setShOrigin(0x0101, 0x0101);
    console.setRlOrigin(0x0A01, 0x0101);
    QVERIFY(console.hasOrigin(OriginKind::Zone, 0x0101));
    QTest::qWait(80);
    console.setRdOrigin(0x0A02, 0x0101); // fresh
    // The ageing pass hasn't been called yet, so reading an origin must itself check the age and
    // not rely on the entry having been removed.
    QVERIFY(!console.hasOrigin(OriginKind::Zone, 0x0101));
    QCOMPARE(console.originText(OriginKind::Relay, 0x0A01), QString());
    console.ageRequests();
    QVERIFY(console.shOrigins.isEmpty());
    QVERIFY(console.rlOrigins.isEmpty());
    // The reader origin was set after the wait, so it is still within its age and shows that the
    // pass removes expired entries one by one instead of clearing the maps.
    QCOMPARE(console.rdOrigins.keys(), QList<quint16>{0x0A02});
}

void TestConsoleCommands::startPollOrder_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<QList<quint32>>("codes");
    // The two years sit on either side of the limit: with 2013 the set clock command 0x0704 is
    // left out, so an unset host clock isn't written to the console, while 2014 includes it right
    // after the clock check.
    QTest::newRow("host clock unset") << 2013 << QList<quint32>{0x0705, 0x0703, 0x0701, 0x0706};
    QTest::newRow("host clock 2014") << 2014 << QList<quint32>{0x0705, 0x0704, 0x0703, 0x0701, 0x0706};
}

void TestConsoleCommands::startPollOrder()
{
    QFETCH(int, year);
    QFETCH(QList<quint32>, codes);
    VadazPKU console;
    console.setTimeSource([year] { return fixedTime(year); });
    console.controlSh(0x0101, 2); // queued before: stays first
    console.startPoll();
    // The fetched variable codes hides the helper of the same name, hence the leading colons.
    QCOMPARE(::codes(console.commandQueue), QList<quint32>{0x0913} + codes);
    // Starts at 1 to skip the zone command, which has parameters. Each poll request must equal a
    // command built from its code alone.
    for (int i = 1; i < console.commandQueue.size(); ++i) {
        const PkuCommand &command = console.commandQueue.at(i);
        QCOMPARE(command, PkuCommand(command.code));
    }
}

void TestConsoleCommands::queueKeepsOrderAndDuplicates()
{
    VadazPKU console;
    // Setting an origin queues nothing: the six codes expected below come from the control, beep
    // and clock calls.
    console.setShOrigin(0x0305, 0x0101);
    console.controlSh(0x0305, 2);
    console.controlSh(0x0305, 2);
    console.setRlOrigin(0x0A01, 0x0101);
    console.controlRelay(0x0A01, 1, 0, 0, 0);
    console.sendDeviceBeep(7, 5);
    console.requestParams({0x0101}, 0); // forwarded by network consoles only
    console.checkClock();
    console.hourlyClockCheck();
    // Neither equal zone commands nor the two clock checks are merged, even though the clock check
    // has a pending flag.
    QCOMPARE(codes(console.commandQueue), (QList<quint32>{0x0913, 0x0913, 0x0915, 0x092B, 0x0705, 0x0705}));
    QCOMPARE(console.commandQueue.at(0), console.commandQueue.at(1));
    QVERIFY(console.clockCheckPending);
    // Zero program and times are still carried as five data bytes, one for the program and two for
    // each time.
    QCOMPARE(console.commandQueue.at(2).data, QByteArray(5, '\0'));

    // Nothing but a reset empties the queue.
    console.currentCommand = console.commandQueue.takeFirst();
    console.resetState();
    QVERIFY(console.commandQueue.isEmpty());
    QVERIFY(console.currentCommand.isEmpty());
}

void TestConsoleCommands::partsAndZoneSets()
{
    VadazPKU console;
    console.partSh.insert(1, {0x0101, 0x0102});
    console.partSh.insert(2, {0x0201});
    console.partSh.insert(100, {0x0301}); // a group's own list is not used
    // Part 3 belongs to the group but has no zones, so it must add nothing and do no harm.
    console.gpartParts.insert(100, {1, 2, 3});

    // Through the state model's table, as the scripts hold a console.
    VadazState &state = console;
    // An empty set means no parts, not all of them, and a part without zones queues nothing
    // either.
    state.controlParts({}, 2);
    state.controlParts({3}, 2);
    QVERIFY(console.commandQueue.isEmpty());

    state.controlParts({100}, 0);
    // Group 100 expands to parts 1, 2 and 3, whose zones are two, one and none. The count rules
    // out duplicates that the set below would hide.
    QCOMPARE(console.commandQueue.size(), 3);
    QSet<quint16> zones;
    for (const PkuCommand &command : console.commandQueue) {
        QCOMPARE(command.code, quint32(0x0913));
        QCOMPARE(command.param3, quint8(0));
        zones.insert(command.objectKey());
    }
    // Compared as a set because the order of zones within one call isn't promised. Zone 0x0301
    // from the group's own list is absent.
    QCOMPARE(zones, (QSet<quint16>{0x0101, 0x0102, 0x0201}));
    QCOMPARE(console.partZones(1), (QSet<quint16>{0x0101, 0x0102}));

    console.commandQueue.clear();
    state.controlShs({0x0501, 0x0502}, 2);
    state.controlReader(0x0203, 1);
    state.sendDeviceText(5, QStringLiteral("OK"));
    QCOMPARE(codes(console.commandQueue), (QList<quint32>{0x0913, 0x0913, 0x0923, 0x092B}));
}

void TestConsoleCommands::concurrentCallers()
{
    // Callers on several threads queue while the polling side takes commands off the queue: nothing
    // is lost and each caller's commands keep their order.
    VadazPKU console;
    constexpr int callers = 4;
    constexpr int perCaller = 500;
    std::atomic<bool> done{false};
    QList<PkuCommand> taken;
    std::unique_ptr<QThread> poller(QThread::create([&] {
        for (;;) {
            // The flag is read before the queue is drained. Read afterwards, it could turn true
            // after the last commands arrived behind the drain, and the loop would end without
            // taking them.
            const bool last = done.load();
            {
                const std::lock_guard<std::recursive_mutex> lock(console.mutex);
                // Copy and clear share one lock. A command queued between them would otherwise be
                // cleared without having been copied.
                taken.append(console.commandQueue);
                console.commandQueue.clear();
            }
            if (last)
                break;
            QThread::yieldCurrentThread();
        }
    }));
    poller->start();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < callers; ++t) {
        // The thread number is captured by value because the loop changes it while earlier threads
        // run.
        threads.emplace_back(QThread::create([&console, t] {
            for (int i = 0; i < perCaller; ++i)
                console.controlSh(quint16((t + 1) << 8 | (i & 0xFF)), quint8(i >> 8));
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(10000));
    // Set only after all callers have finished, so the poller's final pass finds every command
    // already queued.
    done = true;
    QVERIFY(poller->wait(10000));

    // The poller has ended, so its list can be read here without the lock. Four callers with 500
    // commands each make 2000.
    QCOMPARE(taken.size(), callers * perCaller);
    QList<int> next(callers, 0);
    for (const PkuCommand &command : taken) {
        const int t = command.param1 - 1;
        // Commands of different callers may interleave freely, so each caller has its own counter,
        // and a lost, repeated or swapped command breaks the comparison below.
        const int i = next[t]++;
        QCOMPARE(command.param2, quint8(i & 0xFF));
        QCOMPARE(command.param3, quint8(i >> 8));
    }
}

// Runs the tests with a core application and no GUI, which still provides the event handling that
// qWait uses. The moc include after it is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_GUILESS_MAIN(TestConsoleCommands)
#include "tst_consolecommands.moc"
