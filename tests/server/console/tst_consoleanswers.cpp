// The console's answers other than events: link bookkeeping, the measurement requests sent on empty
// answers, console information, the clock rules, device presence and descriptions, and the states and
// values of devices, zones, exits, relays and readers, with the signals and records they produce.

#include "BinData.h"
#include "ConsoleAnswerFixture.h"
#include "PackedDateTime.h"

#include <QTest>

namespace {

// The two presence maps with the given addresses set in the first map.
QByteArray presence(std::initializer_list<int> addresses)
{
    // Each map takes 16 bytes, one bit per address, so addresses 0-127 fill bytes 0-15 and the
    // second map stays 0. Address a is bit a % 8 of byte a / 8: {1, 5} sets 0x02 and 0x20 in byte
    // 0, giving 0x22.
    QByteArray maps(32, '\0');
    for (const int a : addresses)
        maps[a / 8] = char(quint8(maps.at(a / 8)) | (1 << (a % 8)));
    return maps;
}

// Zone, exit and relay states of the live state as "sh 101=24" texts.
QStringList objectStates(const VadazStateMaps &state)
{
    // The key is printed in hex and the value in decimal, so 0x0101 with state 24 reads "sh
    // 101=24". QMap iterates in key order, which keeps the texts stable for comparison with a
    // literal list.
    QStringList texts;
    const auto add = [&texts](const char *kind, const QMap<quint16, quint8> &map) {
        for (auto it = map.begin(); it != map.end(); ++it)
            texts << QStringLiteral("%1 %2=%3").arg(QLatin1String(kind)).arg(it.key(), 0, 16).arg(it.value());
    };
    add("sh", state.shState);
    add("ex", state.exState);
    add("rl", state.rlState);
    add("rd", state.rdState);
    return texts;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// fill its table; the test then runs once per row. Each test builds its own AnswerConsole, so no
// state passes from one test or row to the next.
class TestConsoleAnswers : public QObject
{
    Q_OBJECT

private slots:
    void entryBookkeeping_data();
    void entryBookkeeping();
    void linkRestoredOnce();
    void pollFinished();

    void consoleInfo_data();
    void consoleInfo();
    void consoleVersionCountsAsPresence();
    void clockRules_data();
    void clockRules();

    void presenceMaps_data();
    void presenceMaps();
    void vanishedDevice();
    void descriptions_data();
    void descriptions();
    void registrationRequests();
    void registrationOfOtherTypes();

    void zoneState_data();
    void zoneState();
    void deviceCodes_data();
    void deviceCodes();
    void valueExitAndReaderAnswers();
    void objectRecords_data();
    void objectRecords();

    void measurementRequests_data();
    void measurementRequests();
};

// --- Entry ----------------------------------------------------------------------------------------

void TestConsoleAnswers::entryBookkeeping_data()
{
    // The header column holds the frame sequence in its second byte and the answer type in its
    // third. The other columns give the state expected afterwards, and their names and types must
    // match the QFETCH lines of the test.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("held");
    QTest::addColumn<quint32>("emptyCount");
    QTest::addColumn<bool>("commandDone");

    // The last request went out with frame sequence 0x21; three empty answers came before.
    QTest::newRow("two-byte header") << bytes({3, 0x21}) << false << false << 3u << false;
    // An unknown type is refused just like a header without a type byte: the empty count stays at
    // 3 and the command stays outstanding.
    QTest::newRow("type 06") << bytes({3, 0x21, 0x06}) << false << false << 3u << false;
    // Only type 02 raises the empty count, here from 3 to 4. The other accepted types in this
    // table set it back to 0.
    QTest::newRow("empty") << bytes({3, 0x21, 0x02}) << true << false << 4u << false;
    // 0x82 is 0x02 with the top bit set. That bit holds the commands, and the answer then no
    // longer counts as empty, so the count drops to 0 instead of rising to 4.
    QTest::newRow("82") << bytes({3, 0x21, 0x82}) << true << true << 0u << false;
    QTest::newRow("data 84 without payload") << bytes({3, 0x21, 0x84}) << true << true << 0u << false;
    // The acknowledgement completes the command because its sequence 0x21 equals the one the
    // command was sent under.
    QTest::newRow("ack 08") << bytes({3, 0x21, 0x08}) << true << false << 0u << true;
    QTest::newRow("ack 88") << bytes({3, 0x21, 0x88}) << true << true << 0u << true;
    QTest::newRow("ack 8A") << bytes({3, 0x21, 0x8A}) << true << true << 0u << true;
    // Sequence 0x20 does not match 0x21, so the answer still proves the link works and resets the
    // counters, but the current command must stay outstanding.
    QTest::newRow("ack of another frame") << bytes({3, 0x20, 0x08}) << true << false << 0u << false;
}

// Puts the console object in the middle of an exchange with recognisable counter values, feeds it
// one raw header, and checks each piece of bookkeeping separately. A refused header must leave
// everything as it was.
void TestConsoleAnswers::entryBookkeeping()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    QFETCH(bool, held);
    QFETCH(quint32, emptyCount);
    QFETCH(bool, commandDone);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    // The starting values 7 and 3 differ from 0 and from each other, so an untouched counter
    // cannot be mistaken for a reset one.
    pku.unansweredCount = 7;
    pku.emptyAnswerCount = 3;
    pku.frameSequence = 0x21;
    pku.currentFrameSequence = 0x21;
    pku.currentCommand = PkuCommand(PkuCommand::ControlZone, 1, 1, 2);
    // Taken once beforehand and thrown away, so that the count read after the answer covers this
    // answer alone.
    pku.takeExchangeCount();

    pku.processAnswer(header, {});

    QCOMPARE(pku.answered, accepted);
    QCOMPARE(pku.unansweredCount, accepted ? 0u : 7u);
    QCOMPARE(pku.takeExchangeCount(), accepted ? 1u : 0u);
    QCOMPARE(pku.commandsHeld, held);
    QCOMPARE(pku.emptyAnswerCount, emptyCount);
    QCOMPARE(pku.currentCommand.isEmpty(), commandDone);
    // Finishing or keeping the current command must not put anything into the queue, and plain
    // bookkeeping must not create event records.
    QVERIFY(pku.commandQueue.isEmpty());
    QCOMPARE(pku.events.count(), 0);
}

// The first accepted answer after a lost link clears the flag and writes the restoration record.
// The second answer finds the flag already cleared and must not write another.
void TestConsoleAnswers::linkRestoredOnce()
{
    AnswerConsole c;
    c.pku->linkLost = true;
    c.answer(0x02);
    c.answer(0x08);
    QVERIFY(!c.pku->linkLost);
    const QList<EventRecord> events = c.eventRecords();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).data.event, quint8(251));
    QCOMPARE(events.at(0).data.flags, quint8(0xC0));
    // The restoration is recorded as an event only; it must not show up among the alarms.
    QCOMPARE(c.pku->alarms.count(), 0);
}

// The poll counts as finished after twenty empty answers in a row, and this is announced once. The
// first console checks the threshold and the single announcement, the second that another answer
// in between restarts the count.
void TestConsoleAnswers::pollFinished()
{
    AnswerConsole c;
    SignalLog log(*c.pku);
    // Nineteen is one short of the threshold, so neither the signal nor the state may have changed
    // yet.
    for (int i = 1; i <= 19; ++i)
        c.answer(0x02);
    QVERIFY(log.entries.isEmpty());
    QVERIFY(!c.pku->isPollFinished());
    c.answer(0x02);
    QCOMPARE(log.entries, QStringList{"PollFinished()"});
    // Once through, other answers do not reset it and further empty answers announce nothing.
    c.answer(0x04, pollAnswer(4, {}));
    QVERIFY(c.pku->isPollFinished());
    // Twenty more would be enough to reach the threshold again, so a second announcement would
    // show up here.
    for (int i = 0; i < 20; ++i)
        c.answer(0x02);
    QCOMPARE(log.entries.size(), 1);

    // Nineteen empty answers, another answer, then twenty: announced after the fortieth.
    AnswerConsole d;
    SignalLog later(*d.pku);
    for (int i = 0; i < 19; ++i)
        d.answer(0x02);
    // This acknowledgement sets the count back to 0. Without the reset, the first empty answer of
    // the next loop would already be the twentieth.
    d.answer(0x08, {}, 5);
    for (int i = 0; i < 19; ++i)
        d.answer(0x02);
    QVERIFY(later.entries.isEmpty());
    d.answer(0x02);
    QCOMPARE(later.entries, QStringList{"PollFinished()"});
}

// --- Console information and clock --------------------------------------------------------------------

void TestConsoleAnswers::consoleInfo_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");

    // The first byte is the type and the next two are the version, low byte first: 0x2C, 0x01
    // gives 0x012C = 300.
    QTest::newRow("whole") << bytes({0x21, 0x2C, 0x01}) << 0x21 << 300;
    // A missing high byte reads as 0, so 0x2C alone gives version 44.
    QTest::newRow("one version byte") << bytes({0x21, 0x2C}) << 0x21 << 0x2C;
    QTest::newRow("no version") << bytes({0x21}) << 0x21 << 0;
    // An answer without data is still processed: type and version become 0 and the device list is
    // announced all the same.
    QTest::newRow("nothing") << QByteArray() << 0 << 0;
}

void TestConsoleAnswers::consoleInfo()
{
    QFETCH(QByteArray, data);
    QFETCH(int, type);
    QFETCH(int, version);

    AnswerConsole c;
    SignalLog log(*c.pku);
    c.data(pollAnswer(3, data));
    const VadazStateMaps state = c.pku->snapshot();
    QCOMPARE(int(state.pkuType), type);
    QCOMPARE(int(state.pkuVersion), version);
    // Only the first signal is compared, so the test does not depend on what may follow the device
    // list.
    QCOMPARE(log.entries.first(), QStringLiteral("DeviceList()"));
}

// The console itself (address 0 in a partition's device list) becomes present with its version.
void TestConsoleAnswers::consoleVersionCountsAsPresence()
{
    AnswerConsole c;
    // Puts address 0, the console itself, into partition 1, so that its presence counts for that
    // partition.
    c.pku->devPart.insert(0, 1);
    // The device list was changed directly, so the indexes derived from it have to be rebuilt
    // before an answer is processed.
    c.pku->rebuildIndexes();
    SignalLog log(*c.pku);

    c.data(pollAnswer(3, bytes({0x21, 0x2C, 0x01})));
    // The version goes from 0 to 300, which makes the console present: partition 1 gets state 152,
    // and both the partition and its group 0x64 are announced.
    QCOMPARE(log.entries, QStringList({"DeviceList()", "Part(0x1)", "GPart(0x64)"}));
    QCOMPARE(c.pku->snapshot().partState.value(1), quint8(152));

    log.clear();
    // Version 301 after 300 is a change of version but not of presence, so the partition is not
    // announced again.
    c.data(pollAnswer(3, bytes({0x21, 0x2D, 0x01})));
    QCOMPARE(log.entries, QStringList{"DeviceList()"});

    log.clear();
    // Version 0 means the console is absent, so the partition falls back to 0 and is announced
    // again.
    c.data(pollAnswer(3, bytes({0x21, 0x00, 0x00})));
    QCOMPARE(log.entries, QStringList({"DeviceList()", "Part(0x1)", "GPart(0x64)"}));
    QCOMPARE(c.pku->snapshot().partState.value(1), quint8(0));
}

void TestConsoleAnswers::clockRules_data()
{
    QTest::addColumn<QDateTime>("host");
    QTest::addColumn<QDateTime>("console");
    QTest::addColumn<bool>("pending");
    QTest::addColumn<bool>("hostSet");
    QTest::addColumn<bool>("consoleSet");
    QTest::addColumn<quint32>("offset");

    // June 2010 lies before the 2014 limit, so this host clock counts as never set; the 2024 one
    // below counts as valid.
    const QDateTime unsetHost(QDate(2010, 6, 1), QTime(10, 0, 0));
    const QDateTime host(QDate(2024, 3, 5), QTime(12, 0, 0));
    // Host clock before 2014: a console clock from 2020 on sets it; an older one only counts for events.
    QTest::newRow("unset host, console 2023")
        << unsetHost << QDateTime(QDate(2023, 5, 6), QTime(7, 8, 9)) << false << true << false << 0u;
    // 2019 is just below the 2020 limit: the host clock is left alone, yet the console's time is
    // still taken over as consoleTime.
    QTest::newRow("unset host, console 2019")
        << unsetHost << QDateTime(QDate(2019, 5, 6), QTime(7, 8, 9)) << false << false << false << 0u;
    // The first second of 2020 already qualifies. With the host clock unset the console is the
    // source, so even a requested check sends it no correction and stays pending.
    QTest::newRow("unset host, check pending")
        << unsetHost << QDateTime(QDate(2020, 1, 1), QTime(0, 0, 0)) << true << true << false << 0u;
    // A requested check corrects a console more than 2 seconds off; every answer refreshes the offset.
    QTest::newRow("check, 2 s behind") << host << host.addSecs(-2) << true << false << false << 2u;
    // Three seconds is the first whole second beyond the tolerance of two, so the clock command is
    // queued and the offset becomes 3.
    QTest::newRow("check, 3 s behind") << host << host.addSecs(-3) << true << false << true << 3u;
    // The difference counts in both directions for the correction, but the offset only measures
    // how far the console is behind; when it is ahead the offset is 0.
    QTest::newRow("check, 3 s ahead") << host << host.addSecs(3) << true << false << true << 0u;
    // Without a requested check even a large error is only noted: 100 days give an offset of
    // 8640000 seconds and no command.
    QTest::newRow("no check, 100 days behind")
        << host << host.addDays(-100) << false << false << false << quint32(100 * 86400);
    QTest::newRow("no check, ahead") << host << host.addSecs(50) << false << false << false << 0u;
}

void TestConsoleAnswers::clockRules()
{
    QFETCH(QDateTime, host);
    QFETCH(QDateTime, console);
    QFETCH(bool, pending);
    QFETCH(bool, hostSet);
    QFETCH(bool, consoleSet);
    QFETCH(quint32, offset);

    AnswerConsole c(host);
    VadazPKU &pku = *c.pku;
    if (pending)
        pku.checkClock();
    // Empties the queue, so that the comparison below sees only what the clock answer itself
    // queues.
    c.takeQueue();
    const quint32 consoleTimeBefore = pku.consoleTime;

    c.data(pollAnswer(5, clockBytes(console)));

    QCOMPARE(c.clock.timesGiven(), hostSet ? QList<QDateTime>{console} : QList<QDateTime>{});
    const bool hostUnset = host.date().year() < 2014;
    // The console's time is adopted only while the host clock is unset; otherwise the earlier
    // value must survive.
    QCOMPARE(pku.consoleTime, hostUnset ? packDateTime(console) : consoleTimeBefore);
    QCOMPARE(commandTexts(c.takeQueue()), consoleSet ? QStringList{"0704 0 0"} : QStringList{});
    // Only sending a correction ends the requested check. A console within the tolerance leaves it
    // pending for a later answer.
    QCOMPARE(pku.clockCheckPending, pending && !consoleSet);
    QCOMPARE(pku.clockOffset, offset);
}

// --- Devices --------------------------------------------------------------------------------------

void TestConsoleAnswers::presenceMaps_data()
{
    // The known column lists the devices that still have a type after the answer. A newly present
    // address is not among them: it is only queued for the two requests and gets its type when its
    // description arrives.
    QTest::addColumn<QByteArray>("maps");
    QTest::addColumn<QList<int>>("known");
    QTest::addColumn<QStringList>("queued");

    // Devices 1 and 2 are known before each row.
    QTest::newRow("first map") << presence({1, 5}) << QList<int>{1} << QStringList{"0707 5 0", "0919 5 0"};
    // Byte 16 opens the second map, so bit 1 there again stands for address 1. Device 1 therefore
    // stays known although the first map is empty, while device 2 is dropped.
    QByteArray second(32, '\0');
    second[16] = char(0x02);
    QTest::newRow("second map") << second << QList<int>{1} << QStringList{};
    // A list of 20 bytes: the second map's missing bytes are 0.
    QTest::newRow("twenty bytes") << second.left(17) << QList<int>{1} << QStringList{};
    // Fifteen bytes do not fill even one map. The answer is ignored as a whole; reading it as all
    // zeros would remove both devices.
    QTest::newRow("too short for a list") << QByteArray(15, '\0') << QList<int>{1, 2} << QStringList{};
    // The lowest and highest address of a map. Devices 1 and 2 are missing from it and vanish,
    // while each new address gets its pair of requests in address order.
    QTest::newRow("addresses 0 and 127") << presence({0, 127}) << QList<int>{}
                                         << QStringList{"0707 0 0", "0919 0 0", "0707 127 0", "0919 127 0"};
}

void TestConsoleAnswers::presenceMaps()
{
    QFETCH(QByteArray, maps);
    QFETCH(QList<int>, known);
    QFETCH(QStringList, queued);

    AnswerConsole c;
    c.describe(1, 2, 300);
    c.describe(2, 4, 305);
    c.data(pollAnswer(6, maps));
    QList<int> present;
    // The keys of a QMap come sorted, so the result can be compared with the row's list directly.
    for (const quint8 address : c.pku->snapshot().deviceTypes.keys())
        present << address;
    QCOMPARE(present, known);
    QCOMPARE(commandTexts(c.takeQueue()), queued);
}

// A device that left the list takes its readers, relays, exits and zones with it, in this order,
// then its partitions are recomputed and the device list and the device are announced.
void TestConsoleAnswers::vanishedDevice()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    c.describe(1, 2, 300);
    c.describe(2, 4, 305);
    {
        // The writer is confined to this block, so it is gone before the answer is processed on
        // the same state.
        VadazState::Writer writer(pku);
        writer->rdState.insert(0x0201, 1);
        writer->rlState.insert(0x0201, 1);
        writer->exState.insert(0x0201, 15);
        writer->shState.insert(0x0201, 24);
        // Zones of device 1 next to those of device 2: removal has to go by the high byte of the
        // object number, so these two must survive.
        writer->shState.insert(0x0103, 24);
        writer->shState.insert(0x0101, 109);
        // The device word holds the tamper code in its high byte and the power code in its low
        // byte: 0x95C6 is 149 and 198.
        writer->deviceWord.insert(2, 0x95C6);
        writer->deviceState.insert(2, 149);
        writer->deviceAgreg.insert(2, 149);
        writer->partState.insert(2, 149);
    }
    pku.setRdOrigin(0x0201, 0x0102);
    pku.setRlOrigin(0x0201, 0x0102);
    pku.setShOrigin(0x0201, 0x0102);
    pku.setShOrigin(0x0101, 0x0102);
    // Device 1 gets a tamper code too, to show that only the entry of the vanished device is
    // removed.
    pku.tamperCodes = {{1, 152}, {2, 149}};
    pku.powerCodes = {{2, 198}};
    pku.codeFlags = {{2, 3}};
    SignalLog log(pku);

    // Only bit 1 is set, so device 2 has left the list while device 1 stays.
    c.data(pollAnswer(6, presence({1})));

    QCOMPARE(log.entries, QStringList({"Rd(0x201)", "Rl(0x201)", "Ex(0x201)", "Sh(0x201)", "Part(0x2)",
                                       "GPart(0x64)", "DeviceAgreg(2)", "DeviceList()", "DeviceState(2)"}));
    const VadazStateMaps state = pku.snapshot();
    QCOMPARE(state.deviceTypes.keys(), QList<quint8>{1});
    QVERIFY(!state.deviceWord.contains(2) && !state.deviceState.contains(2) &&
            !state.deviceVersions.contains(2));
    QCOMPARE(objectStates(state), QStringList({"sh 101=109", "sh 103=24"}));
    // The partition was seeded with 149; recomputed without device 2 it is 24.
    QCOMPARE(state.partState.value(2), quint8(24));
    QVERIFY(!pku.hasOrigin(OriginKind::Reader, 0x0201) && !pku.hasOrigin(OriginKind::Relay, 0x0201));
    // Device 1 keeps its zone origin, because origins are dropped by the device that owns the
    // zone.
    QVERIFY(!pku.hasOrigin(OriginKind::Zone, 0x0201) && pku.hasOrigin(OriginKind::Zone, 0x0101));
    QVERIFY(pku.codeFlags.isEmpty());

    // The saved codes no longer name the device.
    VadazPKU reloaded;
    // A second object reading the same state file shows that the removal was written out and not
    // just made in memory.
    reloaded.stateFile = pku.stateFile;
    QVERIFY(reloaded.loadState());
    QCOMPARE(reloaded.tamperCodes, (QMap<quint8, quint8>{{1, 152}}));
    QVERIFY(reloaded.powerCodes.isEmpty());
}

void TestConsoleAnswers::descriptions_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("version");

    // In a poll answer the address comes first in the data, then the type and the version with its
    // low byte first: 0x66, 0x00 is 102.
    QTest::newRow("poll 7") << pollAnswer(7, bytes({9, 26, 0x66, 0x00})) << 9 << 26 << 102;
    QTest::newRow("poll 7, one version byte") << pollAnswer(7, bytes({9, 26, 0x66})) << 9 << 26 << 0x66;
    // In a control answer the address is part of the answer's head, so the data starts with the
    // type; 0x2C, 0x01 is version 300.
    QTest::newRow("control 14") << controlAnswer(9, 14, bytes({26, 0x2C, 0x01})) << 9 << 26 << 300;
    QTest::newRow("control 0") << controlAnswer(9, 0, bytes({26, 0x2C, 0x01})) << 9 << 26 << 300;
    QTest::newRow("control 14 without version") << controlAnswer(9, 14, bytes({26})) << 9 << 26 << 0;
    // The payload is given raw, without the helper, to cut it off right after the address in its
    // third byte. Type and version then read as 0.
    QTest::newRow("control of three bytes") << bytes({10, 0, 9}) << 9 << 0 << 0;
    // Here the address byte is missing as well and reads as 0, so the description is stored for
    // address 0.
    QTest::newRow("control of two bytes") << bytes({10, 0}) << 0 << 0 << 0;
}

void TestConsoleAnswers::descriptions()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, address);
    QFETCH(int, type);
    QFETCH(int, version);

    AnswerConsole c;
    SignalLog log(*c.pku);
    c.data(payload);
    const VadazStateMaps state = c.pku->snapshot();
    // Comparing the whole maps also shows that no other address was entered.
    QCOMPARE(state.deviceTypes, (QMap<quint8, quint8>{{quint8(address), quint8(type)}}));
    QCOMPARE(state.deviceVersions, (QMap<quint8, quint16>{{quint8(address), quint16(version)}}));
    QCOMPARE(log.entries.first(), QStringLiteral("DeviceList()"));
}

// The access controller (device 2, type 4) as configured: its first zone pair, zone, readers, exits
// and relays (its actuator left out) are asked for, its saved tamper code and last door code restored,
// and its partition follows its presence.
void TestConsoleAnswers::registrationRequests()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    pku.tamperCodes = {{2, 149}};
    // Two saved exit codes: the one for exit 0x0201 must come back as its state, the one for
    // 0x0203 must not.
    pku.exitCodes = {{0x0201, 27}, {0x0203, 15}};
    SignalLog log(pku);

    // Type 4 with version 0x0131 = 305, the same device the other tests set up through describe.
    c.data(controlAnswer(2, 14, bytes({4, 0x31, 0x01})));

    QCOMPARE(commandTexts(c.takeQueue()),
             QStringList({"0919 2 5", "0919 2 6", "0919 2 1", "0947 2 0", "0947 2 1", "0947 2 2",
                          "0957 2 6 [01 02]", "0957 2 12 [01 01]"}));
    // Present: its partition and aggregate; then its saved tamper code; then the door, which the
    // tamper state outranks in both.
    QCOMPARE(log.entries,
             QStringList({"DeviceList()", "Part(0x2)", "GPart(0x64)", "DeviceAgreg(2)", "Part(0x2)",
                          "GPart(0x64)", "DeviceAgreg(2)", "DeviceState(2)", "Ex(0x201)"}));
    const VadazStateMaps state = pku.snapshot();
    // The saved tamper code fills the high byte, 149 << 8 = 0x9500. No power code was saved, so
    // the low byte is 0.
    QCOMPARE(state.deviceWord.value(2), quint16(149 << 8));
    QCOMPARE(state.exState.value(0x0201), quint8(27));
    QVERIFY(!state.exState.contains(0x0203));
}

void TestConsoleAnswers::registrationOfOtherTypes()
{
    // Device 1 (type 2) with a loop outside any partition and a keyboard: only partitioned loops when
    // the setting says so; a keyboard of a device that cannot report it is announced instead.
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    // Loop 4 is the one outside any partition, which is why it is missing from the first list of
    // requests and appears in the second.
    pku.devSh[1] = {1, 2, 3, 4};
    pku.devRd[1] = {0};
    pku.onlyShInPart = true;
    SignalLog log(pku);
    // Called directly rather than through an answer, so the type and version can be chosen freely
    // against the configuration.
    pku.registerDevice(1, 2, 300);
    QCOMPARE(commandTexts(c.takeQueue()),
             QStringList({"0919 1 21", "0919 1 22", "0919 1 1", "0919 1 2", "0919 1 3"}));
    // No reader request is queued for the keyboard, object 0x0100; its signal is sent instead.
    QVERIFY(log.entries.contains("Rd(0x100)"));

    // Reported as another type than configured: no zone pair, and the type's own rules.
    pku.onlyShInPart = false;
    // Device 1 is configured as type 2 but reports type 3. Requests 21 and 22 for the zone pair
    // disappear, all four loops are asked for now that the setting is off, and two relay requests
    // are added.
    pku.registerDevice(1, 3, 300);
    QCOMPARE(commandTexts(c.takeQueue()), QStringList({"0919 1 1", "0919 1 2", "0919 1 3", "0919 1 4",
                                                       "0957 1 12 [01 01]", "0957 1 12 [02 02]"}));

    // A power supply gets no device word from saved codes.
    pku.devType.insert(5, 33);
    // The same code gave the access controller a device word in the test above, so the missing
    // word here is due to the device type.
    pku.tamperCodes = {{5, 149}};
    pku.registerDevice(5, 33, 100);
    QVERIFY(!pku.snapshot().deviceWord.contains(5));
}

// --- States and values ------------------------------------------------------------------------------

void TestConsoleAnswers::zoneState_data()
{
    // The data is the zone number followed by its state codes. The last column tells whether an
    // entry waiting for this zone is still there afterwards.
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("state"); // -1: nothing stored
    QTest::addColumn<bool>("stillPending");

    QTest::newRow("armed") << bytes({1, 24}) << 24 << false;
    // 109 outranks 24. Together with the next row, which swaps the two, this shows that the
    // priority decides and not the position.
    QTest::newRow("more important first") << bytes({1, 109, 24}) << 109 << false;
    QTest::newRow("more important last") << bytes({1, 24, 109}) << 109 << false;
    // A later code replaces the chosen one only if it is strictly more important, so 26 stays
    // ahead of 14.
    QTest::newRow("equal priorities: the first") << bytes({1, 26, 14}) << 26 << false;
    // When no code can be used, nothing is stored and the wait goes on, since the zone has not
    // really answered.
    QTest::newRow("unknown codes") << bytes({1, TestCodes::unlisted, 0}) << -1 << true;
    QTest::newRow("no code") << bytes({1}) << -1 << true;
    // The state is stored as usual, but 23 is only a passing state, so the final answer is still
    // awaited.
    QTest::newRow("arming delay keeps the wait") << bytes({1, 23}) << 23 << true;
}

void TestConsoleAnswers::zoneState()
{
    QFETCH(QByteArray, data);
    QFETCH(int, state);
    QFETCH(bool, stillPending);

    AnswerConsole c;
    c.pku->pendingSh.insert(0x0101, 3);
    c.data(controlAnswer(1, 26, data));
    const VadazStateMaps s = c.pku->snapshot();
    // Presence is checked on its own because value() returns 0 for a missing key, which would look
    // like a stored 0.
    QCOMPARE(s.shState.contains(0x0101), state >= 0);
    if (state >= 0)
        QCOMPARE(int(s.shState.value(0x0101)), state);
    QCOMPARE(c.pku->pendingSh.contains(0x0101), stillPending);
}

void TestConsoleAnswers::deviceCodes_data()
{
    // Zone 0 addresses the device itself, so its codes are sorted into tamper and power and saved
    // per device. In flags, 1 marks a tamper code and 2 a power code received in this answer;
    // saved codes do not set them.
    QTest::addColumn<int>("device");
    QTest::addColumn<QByteArray>("data"); // after the function byte
    QTest::addColumn<int>("storedTamper");
    QTest::addColumn<int>("storedPower");
    QTest::addColumn<int>("tamper");
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("word"); // -1: no device word

    // 152 is 0x98 and 199 is 0xC7, which together make the word 0x98C7; both kinds were received,
    // so flags is 1 + 2 = 3.
    QTest::newRow("tamper and power") << 1 << bytes({0, 152, 199}) << 0 << 0 << 152 << 199 << 3 << 0x98C7;
    // Unlike zone states, where priority decides, the last code of each kind wins here: 152 after
    // 149, and 198 after 199.
    QTest::newRow("last of each kind")
        << 1 << bytes({0, 149, 198, 152, 199, 198}) << 0 << 0 << 152 << 198 << 3 << 0x98C6;
    // The power code missing from the answer is filled in from the saved one, giving 0x95C6, but
    // flags stays 1 because only the tamper code was received.
    QTest::newRow("tamper, saved power") << 1 << bytes({0, 149}) << 0 << 198 << 149 << 198 << 1 << 0x95C6;
    // 24 is neither a tamper nor a power code, and with nothing saved no device word is created at
    // all, not even a zero one.
    QTest::newRow("no codes, nothing saved") << 1 << bytes({0, 24}) << 0 << 0 << 0 << 0 << 0 << -1;
    QTest::newRow("no zone byte, saved tamper") << 1 << QByteArray() << 152 << 0 << 152 << 0 << 0 << 0x9800;
    // A power supply's power byte comes from its loops (here 198 already in its word).
    QTest::newRow("power supply") << 3 << bytes({0, 149, 199}) << 0 << 0 << 149 << 198 << 1 << 0x95C6;
}

void TestConsoleAnswers::deviceCodes()
{
    QFETCH(int, device);
    QFETCH(QByteArray, data);
    QFETCH(int, storedTamper);
    QFETCH(int, storedPower);
    QFETCH(int, tamper);
    QFETCH(int, power);
    QFETCH(int, flags);
    QFETCH(int, word);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    pku.devType.insert(3, 33);
    c.describe(1, 2, 300);
    c.describe(3, 33, 100);
    {
        VadazState::Writer writer(pku);
        // Only the low byte is filled (198 = 0x00C6), which is the power part that the power
        // supply row expects to be kept.
        writer->deviceWord.insert(3, 198);
    }
    // 0 in the table means nothing saved, so no entry is made rather than an entry with code 0.
    if (storedTamper)
        pku.tamperCodes.insert(quint8(device), quint8(storedTamper));
    if (storedPower)
        pku.powerCodes.insert(quint8(device), quint8(storedPower));

    c.data(controlAnswer(quint8(device), 26, data));

    // A missing entry reads as 0 through value(), which is how the table writes "none".
    QCOMPARE(int(pku.tamperCodes.value(quint8(device))), tamper);
    QCOMPARE(int(pku.powerCodes.value(quint8(device))), power);
    QCOMPARE(int(pku.codeFlags.value(quint8(device))), flags);
    const VadazStateMaps state = pku.snapshot();
    QCOMPARE(state.deviceWord.contains(quint8(device)), word >= 0);
    if (word >= 0)
        QCOMPARE(int(state.deviceWord.value(quint8(device))), word);

    // A change of the saved codes is saved at once.
    if (tamper != storedTamper || power != storedPower) {
        // Reloading is checked only when the codes changed, since otherwise nothing need have been
        // written to the file.
        VadazPKU reloaded;
        reloaded.stateFile = pku.stateFile;
        QVERIFY(reloaded.loadState());
        QCOMPARE(reloaded.tamperCodes, pku.tamperCodes);
        QCOMPARE(reloaded.powerCodes, pku.powerCodes);
    }
}

void TestConsoleAnswers::valueExitAndReaderAnswers()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    SignalLog log(pku);

    // A measured value asked for once goes to the history; a short answer reads as zone 0, value 0.
    pku.adcOnce = {0x0102, 0x0100};
    // Zone 2 of device 1 with value 77, which belongs to object 0x0102.
    c.data(controlAnswer(1, 28, bytes({2, 77})));
    c.data(controlAnswer(1, 28, {}));
    QCOMPARE(pku.adc.recordCount(0x0102), 1);
    QCOMPARE(pku.adc.value(0x0102, 0), quint8(77));
    QCOMPARE(pku.adc.recordCount(0x0100), 1);
    QCOMPARE(pku.adc.value(0x0100, 0), quint8(0));

    // Exit states answer the query sent under that command sequence.
    pku.exitQuerySeq = {{9, 2}, {10, 1}};
    // Sequence 11 is not in the list, so the answer stores nothing and leaves both open queries
    // alone.
    c.data(controlAnswer(2, 58, bytes({7, 27}), 11)); // no such query
    // Sequence 10 belongs to exit 1, but the first data byte is 6 instead of 7. The query is
    // removed without storing a state, which is why exit 0x0201 is missing below.
    c.data(controlAnswer(2, 58, bytes({6, 27}), 10)); // not an exit state: the query is done all the same
    // Sequence 9 leads to exit 2. The answer does not name the exit itself, so the state reaches
    // 0x0202 only through the query list.
    c.data(controlAnswer(2, 58, bytes({7, 27}), 9));
    QVERIFY(pku.exitQuerySeq.isEmpty());
    QCOMPARE(objectStates(pku.snapshot()), QStringList{"ex 202=27"});

    c.data(controlAnswer(2, 72, bytes({1, 5})));
    QCOMPARE(pku.snapshot().rdState, (QMap<quint16, quint8>{{0x0201, 5}}));
    // One signal each: the two exit answers that stored nothing must not announce anything either.
    QCOMPARE(log.only("Ex"), QStringList{"Ex(0x202)"});
    QCOMPARE(log.only("Rd"), QStringList{"Rd(0x201)"});
}

void TestConsoleAnswers::objectRecords_data()
{
    // Each record is unit, sub-type, data length and then the data. The class byte in front of the
    // records, added by the test, decides how the data is read.
    QTest::addColumn<int>("objectClass");
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QStringList>("results");

    // Four records: unit 1 takes the more important of 24 and 109, unit 2 (sub-type 0) and unit 4
    // (sub-type 4) are applied, and unit 3 with sub-type 2 is skipped. The reader must still step
    // over its data to find unit 4.
    QTest::newRow("zone states by sub-type")
        << 2 << bytes({1, 1, 2, 24, 109, 2, 0, 1, 24, 3, 2, 1, 149, 4, 4, 1, 17})
        << QStringList({"sh 101=109", "sh 102=24", "sh 104=17"});
    QTest::newRow("zone codes all unknown") << 2 << bytes({1, 1, 1, TestCodes::unlisted}) << QStringList{};
    // The length says three bytes but only one is left; the codes that did arrive are used.
    QTest::newRow("zone record cut short") << 2 << bytes({1, 1, 3, 24}) << QStringList{"sh 101=24"};
    // The value is the last data byte, so 5, 66 gives 66. The empty record of unit 2 gives no
    // value but does not stop the reading.
    QTest::newRow("values") << 4 << bytes({1, 1, 1, 77, 2, 0, 0, 3, 1, 2, 5, 66})
                            << QStringList({"ADC(0x101,77)", "ADC(0x103,66)"});
    // The last byte of a cut record is not there, so no value is taken; 77 must not be used in its
    // place.
    QTest::newRow("value record cut short") << 4 << bytes({1, 1, 3, 77}) << QStringList{};
    // An unlisted code sets the exit to 0, whereas the same code leaves a zone untouched.
    QTest::newRow("exits, no code applied too")
        << 6 << bytes({1, 1, 1, 27, 2, 4, 1, TestCodes::unlisted}) << QStringList({"ex 101=27", "ex 102=0"});
    // Of the eight bytes the last six, 3 to 8, are read low byte first: 0x080706050403 =
    // 8826258785283. The last argument of the signal is the class. The second record yields
    // nothing.
    QTest::newRow("counter from the last six bytes")
        << 7 << bytes({1, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 2, 1, 2})
        << QStringList{"ADCV(0x101,8826258785283,7)"};
    // Two bytes 0x10, 0x27 give 0x2710 = 10000. From six bytes only the last four count:
    // 0x06050403 = 100992003.
    QTest::newRow("intervals") << 8 << bytes({2, 1, 2, 0x10, 0x27, 3, 1, 6, 1, 2, 3, 4, 5, 6})
                               << QStringList({"ADCV(0x102,10000,8)", "ADCV(0x103,100992003,8)"});
    QTest::newRow("dust") << 10 << bytes({1, 1, 2, 9, 42}) << QStringList{"ADCV(0x101,42,10)"};
    // A relay record without data still sets the relay to 0, as for unit 2, and the next record is
    // read from the right place.
    QTest::newRow("relays") << 12 << bytes({1, 1, 1, 3, 2, 4, 0, 3, 1, 1, 5})
                            << QStringList({"rl 101=3", "rl 102=0", "rl 103=5"});
    // Records are read while the next one's start + 3 lies inside the answer.
    QTest::newRow("empty record at the end") << 12 << bytes({1, 1, 1, 3, 2, 4, 0}) << QStringList{"rl 101=3"};
    // The record starts at 0 and one byte lies at 0 + 3, so it is read; its length of 0 makes the
    // state 0. In the next row that byte is missing and the record is not read.
    QTest::newRow("relay answer of nine bytes") << 12 << bytes({1, 1, 0, 0}) << QStringList{"rl 101=0"};
    QTest::newRow("answer of eight bytes") << 12 << bytes({1, 1, 0}) << QStringList{};
    // The record is well formed, so only its class keeps it from being applied.
    QTest::newRow("class 3") << 3 << bytes({1, 1, 1, 24}) << QStringList{};
}

void TestConsoleAnswers::objectRecords()
{
    QFETCH(int, objectClass);
    QFETCH(QByteArray, records);
    QFETCH(QStringList, results);

    AnswerConsole c;
    // The three units are marked as watched, so that their values show up as signals the log can
    // compare.
    c.pku->adcWatched = {0x0101, 0x0102, 0x0103};
    SignalLog log(*c.pku);
    c.data(controlAnswer(1, 88, QByteArray(1, char(objectClass)) + records));
    // A row produces either states or measurement signals, so joining both lists also shows that
    // nothing appeared on the other side. The filter "ADC" lets the ADCV signals through as well.
    QCOMPARE(objectStates(c.pku->snapshot()) + log.only("ADC"), results);
}

// --- Measurement requests -------------------------------------------------------------------------

void TestConsoleAnswers::measurementRequests_data()
{
    // The object is device << 8 | unit, so 0x070901 is a request of kind 7 for unit 1 of device 9.
    // Kind 0 stands for plain measured values.
    QTest::addColumn<QList<int>>("requests"); // kind << 16 | object
    QTest::addColumn<bool>("due");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("left"); // what stays in the lists

    const auto values = [](int device, int first, int last) {
        QList<int> list;
        for (int unit = first; unit <= last; ++unit)
            list << (device << 8 | unit);
        return list;
    };
    // The list is taken by value, so the kind is added to a copy and the caller's list stays as it
    // was.
    const auto kind = [](int k, QList<int> list) {
        for (int &r : list)
            r |= k << 16;
        return list;
    };

    // An empty answer alone is not enough: while the requests are not due, nothing is sent and the
    // list is kept.
    QTest::newRow("not due") << values(1, 1, 2) << false << QStringList{} << QStringList{"adc 1: 01 02"};
    // One group read carries at most eight units, so twelve units need two requests, 1-8 and 9-12,
    // and the list is empty afterwards.
    QTest::newRow("group reads of eight")
        << values(1, 1, 12) << true
        << QStringList({"0957 1 4 [01 02 03 04 05 06 07 08]", "0957 1 4 [09 0a 0b 0c]"}) << QStringList{};
    // Device 2 is read one unit at a time. Five requests are sent per round, so units 6 and 7 wait
    // for the next one.
    QTest::newRow("five single reads")
        << values(2, 1, 7) << true
        << QStringList({"091b 2 1", "091b 2 2", "091b 2 3", "091b 2 4", "091b 2 5"})
        << QStringList{"adc 2: 06 07"};
    // Unit 0 means the device's own value. For this device the request is dropped rather than
    // kept, otherwise it would stay in the list forever.
    QTest::newRow("device without a value of its own")
        << values(14, 0, 1) << true << QStringList{"091b 14 1"} << QStringList{};
    // A counter request carries up to five units, fewer than the eight of a measured value read.
    QTest::newRow("counters, five at a time")
        << kind(7, values(9, 1, 7)) << true << QStringList{"0957 9 7 [01 02 03 04 05]"}
        << QStringList{"counter 9: 06 07"};
    // Unit 0 is sent without a unit list. For dust, in the next row, the same unit is dropped
    // without a request.
    QTest::newRow("counter of unit 0")
        << kind(7, values(9, 0, 0)) << true << QStringList{"0957 9 7"} << QStringList{};
    QTest::newRow("dust of unit 0") << kind(10, values(9, 0, 0)) << true << QStringList{} << QStringList{};
    // Device 2 has no group reads, and intervals have no single read to fall back on, so the
    // requests are discarded.
    QTest::newRow("intervals without group reads")
        << kind(8, values(2, 1, 2)) << true << QStringList{} << QStringList{};
    const QList<int> oneOfEachParam =
        kind(7, values(9, 1, 1)) + kind(8, values(9, 1, 1)) + kind(10, values(9, 1, 1));
    // The counter, interval and dust requests use up three of the five places, which leaves two
    // for device 2; its third unit waits.
    QTest::newRow("one count for all lists")
        << oneOfEachParam + values(2, 1, 3) << true
        << QStringList({"0957 9 7 [01]", "0957 9 8 [01]", "0957 9 10 [01]", "091b 2 1", "091b 2 2"})
        << QStringList{"adc 2: 03"};
    // A single read brings the count to five while a batch is open: the batch still goes, sixth.
    QTest::newRow("a sixth request") << oneOfEachParam + values(2, 1, 1) + QList<int>{0x0905, 0x0900, 0x0906}
                                     << true
                                     << QStringList({"0957 9 7 [01]", "0957 9 8 [01]", "0957 9 10 [01]",
                                                     "091b 2 1", "091b 9 0", "0957 9 4 [05]"})
                                     << QStringList{"adc 9: 06"};
}

// Enters the requests, lets a single empty answer trigger the sending, and compares both what was
// queued and what is left in the four lists. The devices described differ in how they can be read,
// which is what the rows rely on.
void TestConsoleAnswers::measurementRequests()
{
    QFETCH(QList<int>, requests);
    QFETCH(bool, due);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, left);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    // The lists' cursors start at device 1: counters, intervals and dust reach device 9 at once, device
    // 1 only in a later round; measured values go round 1-127.
    c.describe(1, 2, 300); // reads eight values at once
    c.describe(9, 2, 300);
    c.describe(2, 4, 305);   // single reads
    c.describe(14, 14, 399); // has no value of its own below version 400
    // The cast to quint16 keeps the object number and the shift gives the kind: 0x070901 splits
    // into 0x0901 and 7.
    for (const int r : requests)
        pku.requestParam(quint16(r), quint8(r >> 16));
    // Set after the requests have been entered, so that the row alone decides whether they are
    // due.
    pku.paramRequestsDue = due;

    c.answer(0x02);

    QCOMPARE(commandTexts(c.takeQueue()), queued);
    // False in either case: it never was set, or this round has used it up, even if requests are
    // left over.
    QVERIFY(!pku.paramRequestsDue);
    QStringList remaining;
    const auto add = [&remaining](const char *name, const QMap<quint8, QByteArray> &list) {
        for (auto it = list.begin(); it != list.end(); ++it)
            remaining << QStringLiteral("%1 %2: %3")
                             .arg(QLatin1String(name))
                             .arg(it.key())
                             .arg(QString::fromLatin1(it.value().toHex(' ')));
    };
    add("adc", pku.adcRequests);
    add("counter", pku.counterRequests);
    add("interval", pku.intervalRequests);
    add("dust", pku.dustRequests);
    // A device whose units have all been sent must leave its list entirely; an entry with no units
    // would show up here as a text without numbers.
    QCOMPARE(remaining, left);
}

// Gives the test a main function with an application object that needs no display. The .moc file
// has to be included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestConsoleAnswers)
#include "tst_consoleanswers.moc"
