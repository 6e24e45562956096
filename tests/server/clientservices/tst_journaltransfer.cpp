// Journal transfer over the protocol: record counts, events, alarms, measurement history, the reason
// and measure columns and the treated list in blocks of the protocol's sizes, the workstation's event
// relay filter, and requests with positions that do not exist.

#include "AccessTables.h"
#include "ConsoleRequests.h"
#include "EventRecord.h"
#include "EventRelayFilter.h"
#include "JournalFixtures.h"
#include "ServicesRig.h"
#include "VadazStatic.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <atomic>

namespace {

struct Block
{
    quint8 console = 0;
    quint8 kind = 0;
    qint32 first = -1;
    QList<QByteArray> entries;
    qint32 scan = -1; // kind 1
    quint16 key = 0;  // kind 3
    QByteArray bytes; // kind 6
    bool valid = false;
};

Block block(const QByteArray &payload)
{
    ClientMessage in(payload);
    Block b;
    in >> b.console >> b.kind >> b.first;
    if (b.kind == ConsoleRequest::TreatedBlock)
        in >> b.bytes;
    else
        in >> b.entries;
    if (b.kind == ConsoleRequest::EventBlock)
        in >> b.scan;
    if (b.kind == ConsoleRequest::HistoryBlock)
        in >> b.key;
    b.valid = in.command() == ConsoleRequest::JournalBlock + 1 && in.isValid() && in.atEnd();
    return b;
}

// [0x0B, console, kind, stamp]
qint64 tableDone(const QByteArray &payload, quint8 console, quint8 kind)
{
    ClientMessage in(payload);
    quint8 c = 0;
    quint8 k = 0;
    qint64 stamp = -1;
    in >> c >> k >> stamp;
    return in.isValid() && in.atEnd() && c == console && k == kind ? stamp : -1;
}

ClientMessage *blockRequest(quint8 console, quint8 kind, const QList<qint32> &numbers, int key = -1)
{
    auto *message = new ClientMessage(ConsoleRequest::JournalBlock);
    *message << console << kind;
    for (const qint32 n : numbers)
        *message << n;
    if (key >= 0)
        *message << quint16(key);
    return message;
}

void appendEvents(VadazEvents &events, int n)
{
    for (int i = events.count(); i < n; ++i)
        QCOMPARE(events.append(JournalFixtures::sampleEvent(i)), i);
}

// An event code whose class has all bits of `with` and none of `without`; 0 when there is none.
quint8 eventWithClass(quint8 with, quint8 without)
{
    for (int code = 1; code < 256; ++code) {
        const quint8 bits = VadazStatic::nameTables.eventAttributes.value(quint8(code), 0);
        if ((bits & with) == with && !(bits & without))
            return quint8(code);
    }
    return 0;
}

EventData record(quint8 code, quint8 device, quint8 unit, quint8 flags = 0)
{
    EventData e;
    e.date = 0x5A000000;
    e.event = code;
    e.device = device;
    e.unit = unit;
    e.flags = flags;
    return e;
}

} // namespace

class TestJournalTransfer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void counts();
    void eventBlocks();
    void eventsWithheldFromGroupOne();
    void relayGroupFilter();
    void viewOfTheWorkstation();
    void alarmBlocks();
    void history();
    void treatmentColumns();
    void treatedList();
    void refusedPositions_data();
    void refusedPositions();
    void heldAlarmServedWhileTheDiskWaits_data();
    void heldAlarmServedWhileTheDiskWaits();

private:
    std::unique_ptr<ServicesRig> rig;
};

void TestJournalTransfer::init()
{
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->start());
}

void TestJournalTransfer::cleanup()
{
    rig.reset();
    DiskSync::setHook(nullptr);
    setColumnWriteCall(nullptr);
}

void TestJournalTransfer::counts()
{
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    appendEvents(console.events, 3);
    QCOMPARE(console.alarms.append(JournalFixtures::sampleEvent(0)), 0);
    const auto client = rig->login(1);
    QVERIFY(client);
    ClientMessage request(ConsoleRequest::Counts);
    request << quint8(200);
    QCOMPARE(ServicesRig::ask(*client, request, 0x10).toHex(), QByteArray("10c80000000300000001"));
}

void TestJournalTransfer::eventBlocks()
{
    VadazEvents &events = rig->console(ServicesRig::consoleA).events;
    appendEvents(events, 1000);
    const auto client = rig->login(1);
    QVERIFY(client);

    const std::unique_ptr<ClientMessage> all(blockRequest(5, 1, {0, 0}));
    client->send(*all);
    const Block one = block(client->waitFor(0x14));
    const Block two = block(client->waitFor(0x14));
    QVERIFY(one.valid && two.valid);
    QCOMPARE(one.first, 0);
    QCOMPARE(one.entries.size(), 699);
    QCOMPARE(one.scan, 699);
    QCOMPARE(two.first, 699);
    QCOMPARE(two.entries.size(), 301);
    QCOMPARE(two.scan, 1000);
    QVERIFY(ServicesRig::quiet(*client));
    const QList<QByteArray> entries = one.entries + two.entries;
    for (int i = 0; i < 1000; ++i) {
        QCOMPARE(entries.at(i).size(), 18);
        QVERIFY2(JournalFixtures::isSampleRecord(entries.at(i), i), qPrintable(QString::number(i)));
        QCOMPARE(entries.at(i), events.recordBytes(i));
    }

    // From where the client stands: only what was appended since.
    appendEvents(events, 1003);
    const std::unique_ptr<ClientMessage> rest(blockRequest(5, 1, {1000, 1000}));
    const Block three = block(ServicesRig::ask(*client, *rest, 0x14));
    QCOMPARE(three.first, 1000);
    QCOMPARE(three.entries.size(), 3);
    QCOMPARE(three.scan, 1003);
    QVERIFY(ServicesRig::quiet(*client));
    const std::unique_ptr<ClientMessage> nothing(blockRequest(5, 1, {1003, 1003}));
    QVERIFY(ServicesRig::silent(*client, *nothing));
}

void TestJournalTransfer::eventsWithheldFromGroupOne()
{
    appendEvents(rig->console(ServicesRig::consoleB).events, 1000);
    const auto client = rig->login(3);
    QVERIFY(client);
    const std::unique_ptr<ClientMessage> all(blockRequest(200, 1, {0, 0}));
    const Block b = block(ServicesRig::ask(*client, *all, 0x14));
    QVERIFY(b.valid);
    QCOMPARE(b.first, 0);
    QVERIFY(b.entries.isEmpty());
    QCOMPARE(b.scan, 1000);
    QVERIFY(ServicesRig::quiet(*client));
}

void TestJournalTransfer::relayGroupFilter()
{
    const quint8 loop = eventWithClass(EventClass::Loop, EventClass::Relay);
    const quint8 relay = eventWithClass(EventClass::Relay, EventClass::Loop);
    const quint8 plain = eventWithClass(0, EventClass::Loop | EventClass::Relay);
    QVERIFY(loop && relay && plain);
    // Workstation 2 (group 5) is not to receive device 7 of console 5 nor zone 3 of device 8.
    const QList<EventData> records = {
        record(plain, 0, 0),                      // the console: sent
        record(plain, 7, 0),                      // device 7: withheld
        record(loop, 7, 3),                       // an element of device 7 has its own code: sent
        record(loop, 8, 3),                       // zone 3 of device 8: withheld
        record(loop, 8, 3, EventFlag::RelayUnit), // relay 3 of device 8: sent
        record(relay, 8, 3),                      // relay 3 of device 8: sent
        record(plain, 8, 3),                      // reader 3 of device 8: sent
        record(plain, 8, 0),                      // device 8: sent
    };
    VadazPKU &console = rig->console(ServicesRig::consoleA);
    for (const EventData &e : records) {
        QVERIFY(console.events.append(e) >= 0);
        QVERIFY(console.alarms.append(e) >= 0);
    }
    const auto client = rig->login(2);
    QVERIFY(client);

    const std::unique_ptr<ClientMessage> events(blockRequest(5, 1, {0, 0}));
    const Block e = block(ServicesRig::ask(*client, *events, 0x14));
    QCOMPARE(e.scan, 8);
    QList<QByteArray> expected;
    for (const int i : {0, 2, 4, 5, 6, 7})
        expected << console.events.recordBytes(i);
    QCOMPARE(e.entries, expected);

    // Alarms keep their positions: withheld ones are blank.
    const std::unique_ptr<ClientMessage> alarms(blockRequest(5, 2, {0}));
    const Block a = block(ServicesRig::ask(*client, *alarms, 0x14));
    QCOMPARE(a.entries.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const bool withheld = i == 1 || i == 3;
        QCOMPARE(a.entries.at(i), withheld ? QByteArray(34, '\0') : console.alarms.recordBytes(i));
    }
}

// The journal stamps end with what the workstation sees of the console: 0 for every record, a digest
// of the console's withheld codes (or of none at all) otherwise, the same for the same codes in any order
// and another one for other codes, so that a client's copy made under another view is found.
void TestJournalTransfer::viewOfTheWorkstation()
{
    const auto view = [this](quint8 workstation, quint8 console) {
        const auto client = rig->login(workstation);
        if (!client)
            return qint64(-1);
        ClientMessage request(ConsoleRequest::Stamps);
        request << console;
        ClientMessage reply(ServicesRig::ask(*client, request, ConsoleRequest::Stamps + 1));
        quint8 number = 0;
        qint64 digest = -1;
        reply >> number;
        // Past the nine stamps.
        reply.stream().skipRawData(9 * int(sizeof(qint64)));
        reply >> digest;
        return reply.isValid() && reply.atEnd() && number == console ? digest : qint64(-1);
    };
    QCOMPARE(view(1, ServicesRig::consoleA), qint64(0));
    const qint64 group5 = view(2, ServicesRig::consoleA);
    const qint64 none = view(3, ServicesRig::consoleB);
    QVERIFY(group5 != 0 && group5 != -1);
    QVERIFY(none != 0 && none != -1 && none != group5);

    AccessTables tables;
    tables.workstationRelayGroup = {{2, 5}, {3, 1}};
    tables.relayGroupCodes[5] = ServicesRig::relayGroup5;
    QCOMPARE(EventRelayFilter(tables, 2).viewDigest(ServicesRig::consoleA), group5);
    QCOMPARE(EventRelayFilter(tables, 3).viewDigest(ServicesRig::consoleB), none);
    // Codes of other consoles change nothing here; one more of this console does.
    tables.relayGroupCodes[5] << (quint32(ServicesRig::consoleB) << 16 | 9 << 8);
    QCOMPARE(EventRelayFilter(tables, 2).viewDigest(ServicesRig::consoleA), group5);
    QVERIFY(EventRelayFilter(tables, 2).viewDigest(ServicesRig::consoleB) != 0);
    tables.relayGroupCodes[5] << (quint32(ServicesRig::consoleA) << 16 | 9 << 8);
    QVERIFY(EventRelayFilter(tables, 2).viewDigest(ServicesRig::consoleA) != group5);
    // A group that withholds nothing of a console shows all of it.
    QCOMPARE(EventRelayFilter(tables, 2).viewDigest(ServicesRig::peerConsole), qint64(0));
}

void TestJournalTransfer::alarmBlocks()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    for (int i = 0; i < 500; ++i)
        QCOMPARE(alarms.append(JournalFixtures::sampleEvent(i)), i);
    QVERIFY(alarms.setReason(3, 0, 1, 5, 0));

    const auto client = rig->login(1);
    QVERIFY(client);
    const std::unique_ptr<ClientMessage> all(blockRequest(200, 2, {0}));
    client->send(*all);
    const Block one = block(client->waitFor(0x14));
    const Block two = block(client->waitFor(0x14));
    QCOMPARE(one.first, 0);
    QCOMPARE(one.entries.size(), 405);
    QCOMPARE(two.first, 405);
    QCOMPARE(two.entries.size(), 95);
    QVERIFY(ServicesRig::quiet(*client));
    QCOMPARE(one.entries.at(3), alarms.recordBytes(3));
    QCOMPARE(one.entries.at(3).size(), 34);
    QCOMPARE(quint8(one.entries.at(3).at(16)), quint8(VadazAlarms::ReasonEntered));

    // Group 1: every alarm blank, in its place.
    const auto blind = rig->login(3);
    QVERIFY(blind);
    const std::unique_ptr<ClientMessage> tail(blockRequest(200, 2, {490}));
    const Block b = block(ServicesRig::ask(*blind, *tail, 0x14));
    QCOMPARE(b.first, 490);
    QCOMPARE(b.entries, QList<QByteArray>(10, QByteArray(34, '\0')));
}

void TestJournalTransfer::history()
{
    VadazPKU &console = rig->console(ServicesRig::consoleA);
    const quint16 key = 0x0302;
    for (int i = 0; i < 5; ++i)
        QVERIFY(console.adc.setValue(key, 10 + i, 0x5A000000u + quint32(i), quint32(i)));
    const auto client = rig->login(1);
    QVERIFY(client);

    const std::unique_ptr<ClientMessage> fromEnd(blockRequest(5, 3, {5}, key));
    QVERIFY(ServicesRig::silent(*client, *fromEnd));
    QVERIFY(console.adc.setValue(key, 99, 0x5A0000FF, 5));
    const Block b = block(ServicesRig::ask(*client, *fromEnd, 0x14));
    QVERIFY(b.valid);
    QCOMPARE(b.first, 5);
    QCOMPARE(b.key, key);
    QCOMPARE(b.entries, QList<QByteArray>{QByteArray::fromHex("63ff00005a")});

    // 1707 entries to a block.
    for (int i = 6; i < 2000; ++i)
        QVERIFY(console.adc.setValue(key, i & 0xFF, 0x5A000000u + quint32(i), quint32(i)));
    const std::unique_ptr<ClientMessage> all(blockRequest(5, 3, {0}, key));
    client->send(*all);
    const Block one = block(client->waitFor(0x14));
    const Block two = block(client->waitFor(0x14));
    QCOMPARE(one.entries.size(), 1707);
    QCOMPARE(two.first, 1707);
    QCOMPARE(two.entries.size(), 293);
    QCOMPARE(one.entries.at(2), QByteArray::fromHex("0c0200005a"));

    // The history's size travels negated; a fresh value is asked for in any case.
    {
        const std::lock_guard<std::recursive_mutex> lock(console.mutex);
        console.commandQueue.clear();
    }
    ClientMessage size(ConsoleRequest::HistorySize);
    size << quint8(5) << quint8(3) << quint8(2);
    QCOMPARE(ServicesRig::ask(*client, size, 0x2A).toHex(), QByteArray("2a050302fffff830"));
    ClientMessage none(ConsoleRequest::HistorySize);
    none << quint8(5) << quint8(3) << quint8(7);
    QVERIFY(ServicesRig::silent(*client, none));
    const std::lock_guard<std::recursive_mutex> lock(console.mutex);
    QCOMPARE(console.commandQueue.size(), 2);
    QCOMPARE(console.commandQueue.at(0), PkuCommand(PkuCommand::ReadValue, 3, 2));
    QCOMPARE(console.commandQueue.at(1), PkuCommand(PkuCommand::ReadValue, 3, 7));
}

void TestJournalTransfer::treatmentColumns()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    const auto client = rig->login(1);
    QVERIFY(client);

    // An empty journal: only the end of the transfer, with the stamp of the last change (none yet).
    ClientMessage empty(ConsoleRequest::JournalBlock);
    empty << quint8(200) << quint8(4);
    QCOMPARE(tableDone(ServicesRig::ask(*client, empty, 0x0B), 200, 4), qint64(0));
    QVERIFY(ServicesRig::quiet(*client));

    for (int i = 0; i < 1200; ++i)
        QCOMPARE(alarms.append(JournalFixtures::sampleEvent(i)), i);
    QVERIFY(alarms.setMeasure(1100, 7, 2, 3, 1720000000000));
    ClientMessage measures(ConsoleRequest::JournalBlock);
    measures << quint8(200) << quint8(5);
    client->send(measures);
    const Block one = block(client->waitFor(0x14));
    const Block two = block(client->waitFor(0x14));
    QCOMPARE(one.kind, quint8(5));
    QCOMPARE(one.entries.size(), 1098);
    QCOMPARE(two.first, 1098);
    QCOMPARE(two.entries.size(), 102);
    QCOMPARE(two.entries.at(2), alarms.measureBytes(1100));
    QCOMPARE(two.entries.at(2).left(4), QByteArray::fromHex("0a030700"));
    QCOMPARE(tableDone(client->waitFor(0x0B), 200, 5), 1720000000000);
}

void TestJournalTransfer::treatedList()
{
    VadazAlarms &alarms = rig->console(ServicesRig::consoleB).alarms;
    QByteArray archive(8 + 40000, '\0');
    const qint64 stamp = 1720000000123;
    std::memcpy(archive.data(), &stamp, 8); // little-endian on this machine, as the file is
    for (int i = 8; i < archive.size(); ++i)
        archive[i] = char(i * 7);
    QVERIFY(JournalFixtures::writeFile(alarms.filePrefix() + QStringLiteral("Treated-001.bin"), archive));

    const auto client = rig->login(1);
    QVERIFY(client);
    ClientMessage request(ConsoleRequest::JournalBlock);
    request << quint8(200) << quint8(6);
    client->send(request);
    QByteArray list;
    for (const qint32 offset : {0, 15360, 30720}) {
        const Block b = block(client->waitFor(0x14));
        QVERIFY(b.valid);
        QCOMPARE(b.first, offset);
        QCOMPARE(b.bytes.size(), offset == 30720 ? 9280 : 15360);
        list += b.bytes;
    }
    QCOMPARE(list, archive.mid(8));
    QCOMPARE(tableDone(client->waitFor(0x0B), 200, 6), stamp);
    QVERIFY(ServicesRig::quiet(*client));
}

void TestJournalTransfer::refusedPositions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<qint32>>("numbers");
    QTest::addColumn<int>("key");

    QTest::newRow("events from a negative first") << 1 << QList<qint32>{-1, 0} << -1;
    QTest::newRow("events from a negative scan") << 1 << QList<qint32>{0, -699} << -1;
    QTest::newRow("events from the lowest scan") << 1 << QList<qint32>{0, qint32(0x80000000)} << -1;
    QTest::newRow("alarms from a negative first") << 2 << QList<qint32>{-5} << -1;
    QTest::newRow("history from a negative first") << 3 << QList<qint32>{-1} << 0x0302;
    QTest::newRow("kind 0") << 0 << QList<qint32>{0, 0} << -1;
    QTest::newRow("kind 7") << 7 << QList<qint32>{0, 0} << -1;
}

void TestJournalTransfer::refusedPositions()
{
    QFETCH(int, kind);
    QFETCH(QList<qint32>, numbers);
    QFETCH(int, key);
    VadazPKU &console = rig->console(ServicesRig::consoleA);
    appendEvents(console.events, 10);
    for (int i = 0; i < 10; ++i)
        QVERIFY(console.alarms.append(JournalFixtures::sampleEvent(i)) >= 0);
    QVERIFY(console.adc.setValue(0x0302, 1, 0x5A000000, 0));
    const auto client = rig->login(1);
    QVERIFY(client);
    const std::unique_ptr<ClientMessage> request(blockRequest(5, quint8(kind), numbers, key));
    QVERIFY(ServicesRig::silent(*client, *request));
}


void TestJournalTransfer::heldAlarmServedWhileTheDiskWaits_data()
{
    QTest::addColumn<bool>("syncHeldUp");
    QTest::newRow("write held up") << false;
    QTest::newRow("sync held up") << true;
}

// An alarm the server holds while the console's store of it waits on the disk (its write, or the sync
// after it, held up as by a disk that other writers keep busy): pushed to the operator client, and
// served at once to its fetch and to a web client's.
void TestJournalTransfer::heldAlarmServedWhileTheDiskWaits()
{
    QFETCH(bool, syncHeldUp);
    rig = std::make_unique<ServicesRig>();
    QVERIFY(rig->start(ServicesRig::accessFiles(), true));
    rig->connectPushes();
    VadazPKU &console = rig->console(ServicesRig::consoleB);
    QCOMPARE(console.alarms.append(JournalFixtures::sampleEvent(0)), 0);
    QCOMPARE(console.events.append(JournalFixtures::sampleEvent(0)), 0);
    const auto client = rig->login(1);
    QVERIFY(client);
    const auto web = rig->webLogin(1);
    QVERIFY(web);

    if (syncHeldUp)
        DiskSync::setHook(JournalFixtures::StallGate::sync);
    else
        setColumnWriteCall(JournalFixtures::StallGate::write);
    JournalFixtures::StallGate::close();
    // As a console's answer brings an alarm: held (and announced), then written and synced, the alarm
    // first, on another thread. (Only the journals' own locks are held there: the console object's lock,
    // which the polling thread holds while it writes, is not this test's matter.)
    QString noUser;
    QCOMPARE(console.alarms.holdAlarm(JournalFixtures::sampleEvent(1), 1), 1);
    QCOMPARE(console.events.holdEvent(JournalFixtures::sampleEvent(1), QByteArray(), noUser, 1), 1);
    std::atomic<bool> stored{false};
    const JournalFixtures::StallGate::Caller polling([&] {
        stored = console.alarms.storeHeld() && console.events.storeHeld() &&
                 VadazEvent::syncToDisk({&console.events, &console.alarms});
    });
    QTRY_COMPARE_WITH_TIMEOUT(JournalFixtures::StallGate::inside(), 1, 10000);

    const QByteArray both = QByteArray::fromHex("10c80000000200000002");
    QByteArray counts;
    for (int i = 0; i < 3 && counts != both; ++i)
        counts = client->waitFor(0x10);
    QCOMPARE(counts.toHex(), both.toHex());
    const std::unique_ptr<ClientMessage> alarmsFrom1(blockRequest(200, 2, {1}));
    const Block alarmBlock = block(ServicesRig::ask(*client, *alarmsFrom1, 0x14));
    QVERIFY(alarmBlock.valid);
    QCOMPARE(alarmBlock.entries.size(), 1);
    QVERIFY(JournalFixtures::isSampleRecord(alarmBlock.entries.at(0), 1));
    const std::unique_ptr<ClientMessage> eventsFrom1(blockRequest(200, 1, {1, 1}));
    const Block eventBlock = block(ServicesRig::ask(*client, *eventsFrom1, 0x14));
    QCOMPARE(eventBlock.entries.size(), 1);
    QVERIFY(JournalFixtures::isSampleRecord(eventBlock.entries.at(0), 1));
    const QJsonObject window =
        web->requestJson(QStringLiteral(R"({"funct":"getEvents","pku":200,"first":1,"count":1})"));
    QCOMPARE(window.value(QStringLiteral("count")).toInt(), 1);
    QCOMPARE(window.value(QStringLiteral("ret")).toArray().size(), 1);
    // All of that while the disk still holds the store up.
    QCOMPARE(JournalFixtures::StallGate::inside(), 1);
    QVERIFY(!stored);

    JournalFixtures::StallGate::open();
    QTRY_VERIFY_WITH_TIMEOUT(stored, 10000);
    QCOMPARE(console.alarms.heldCount(), 0);
    QCOMPARE(console.alarms.recordBytes(1), alarmBlock.entries.at(0));
}

QTEST_GUILESS_MAIN(TestJournalTransfer)
#include "tst_journaltransfer.moc"
