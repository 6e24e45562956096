#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ConsoleRequests.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "RawServerLink.h"
#include "TcpFrame.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazLocalAlarms.h"
#include "VadazPKU.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The synchronisation of the consoles' copies against a raw peer playing the server: what each stamp,
// count and block makes the link do and ask, the order of the requests, and the blocks and messages it
// refuses (repeated, late, misplaced or damaged).

namespace {

using namespace ConsoleRequest;

constexpr quint8 server = RawServerLink::serverIndex;
constexpr qint64 recordStamp = 1700000000777;

quint16 keyOf(quint8 console)
{
    return quint16(quint16(server) << 8 | console);
}

template <typename... Fields> QByteArray message(quint8 command, quint8 console, const Fields &...fields)
{
    return RawServerLink::consoleMessage(command, console, fields...);
}

QByteArray request(std::initializer_list<quint8> bytes)
{
    QByteArray out;
    for (const quint8 b : bytes)
        out.append(char(b));
    return out;
}

// [19, console, kind, ...] as the link writes it.
template <typename... Fields> QByteArray blockRequest(quint8 console, quint8 kind, const Fields &...fields)
{
    return RawServerLink::consoleMessage(JournalBlock, console, kind, fields...);
}

QList<QByteArray> tableRequests(quint8 n, bool bridged = false)
{
    QList<QByteArray> out;
    for (const quint8 c : {Stamps, DeviceTable, AllDevices, AllZones, AllExits, AllRelays, AllReaders,
                           Occupancy, ReadNotes, PollFinished})
        out << request({c, n});
    if (bridged)
        out << request({InfoItem, n, 1});
    return out;
}

EventRecord sample(int i, quint32 cdate)
{
    EventRecord r;
    r.cdate = cdate;
    r.data = JournalFixtures::sampleEvent(i);
    r.data.event = 24;
    return r;
}

// An event image as blocks carry it: the record and its user number.
QByteArray eventImage(int i)
{
    return sample(i, 0x60000000u + quint32(i)).toBytes() + QByteArray::fromHex("0000");
}

QByteArray alarmImage(int i)
{
    return sample(i, 0x60000000u + quint32(i)).toBytes() + QByteArray(18, '\0');
}

// A client with its registry and merged indexes, linked to a raw peer.
struct RawSync
{
    QTemporaryDir dir;
    std::unique_ptr<VadazCEvents> eventsIndex;
    std::unique_ptr<VadazCAlarms> alarmsIndex;
    std::unique_ptr<VadazCPKU> registry;
    RawServerLink link;

    RawSync()
    {
        AppPaths::setDataDir(dir.path());
        ClientCache::ensureCacheDirs();
        eventsIndex = std::make_unique<VadazCEvents>();
        alarmsIndex = std::make_unique<VadazCAlarms>();
        registry = std::make_unique<VadazCPKU>(eventsIndex.get(), alarmsIndex.get());
        link.client.setRegistry(registry.get());
    }

    // A console loaded from a cached record of this type and stamp, listed by the link's server.
    VadazPKU *cached(quint8 n, quint8 typeConnect = 1, qint64 stamp = recordStamp)
    {
        VadazData record = DataFixtures::sampleConsole();
        record.typeConnect = typeConnect;
        if (!saveVadazData(record, ClientCache::recordPath(keyOf(n)), stamp))
            return nullptr;
        registry->loadPKU(keyOf(n));
        VadazPKU *console = registry->console(keyOf(n));
        console->setServerLink(&link.client);
        return console;
    }

    // Console 5 from its cached record, its alarm journal holding alarms 0 to n - 1; null when they could
    // not be written.
    VadazPKU *cachedWithAlarms(int n)
    {
        VadazPKU *console = cached(5);
        for (int i = 0; console && i < n; ++i) {
            if (!console->alarms.writeRecord(i, alarmImage(i)))
                return nullptr;
        }
        return console;
    }

    // Message 10 with the copy's own nine stamps.
    static QByteArray ownStamps(VadazPKU *console)
    {
        VadazLocalAlarms &al = console->alarms;
        qint64 operators = 0;
        qint64 reasons = 0;
        qint64 measures = 0;
        al.textTable(VadazAlarms::Table::Operators, &operators);
        al.textTable(VadazAlarms::Table::Reasons, &reasons);
        al.textTable(VadazAlarms::Table::Measures, &measures);
        return message(Stamps + 1, console->consoleNumber(), console->events.timeStamp(), al.timeStamp(),
                       console->events.namesStamp(), operators, reasons, measures,
                       al.timeStampAt(VadazAlarms::reasonStampRecord),
                       al.timeStampAt(VadazAlarms::measureStampRecord), al.treatedStamp());
    }

    // The server's stamps compared on this connection, equal to the copy's (a login that finds the copy
    // current): the copy's journals store records from then on. True when only the counts were asked.
    bool stampsCompared(VadazPKU *console)
    {
        return console && requestsAfter(ownStamps(console)) ==
                              QList<QByteArray>{request({Counts, console->consoleNumber()})};
    }

    // What the link asks after handling the payload: every request it sent, up to a marker request
    // sent after the payload was handled.
    QList<QByteArray> requestsAfter(const QByteArray &payload)
    {
        const int before = int(link.peer.messages().size());
        if (!link.deliver(payload))
            return {QByteArray("not delivered")};
        const QByteArray marker(1, char(ClientMessage::ServerTime));
        link.client.sendCommand(ClientMessage::ServerTime);
        QList<QByteArray> sent;
        if (!QTest::qWaitFor([&] {
                sent = link.sentFrom(before);
                return !sent.isEmpty() && sent.last() == marker;
            }))
            return {QByteArray("no marker")};
        sent.removeLast();
        return sent;
    }
};

} // namespace

class TestSynchronisation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void consoleListInOrderRemovesTheUnlisted();
    void currentRecordAsksForTheTables_data();
    void currentRecordAsksForTheTables();
    void newRecordSavedThenTheTables();
    void damagedRecordNotSaved();
    void equalStampsAskOnlyForCounts();
    void changedStampsEmptyAndAsk();
    void treatmentStampWithoutAlarms();
    void countsBehindTheCopyClearIt();
    void recordsWaitForTheStamps();
    void repeatedEventBlockAddsNothing();
    void burstOfCountsGivesOneFetch();
    void treatedBitsAheadOfTheAlarms();
    void blocksOnlyWhereTheCopyStands_data();
    void blocksOnlyWhereTheCopyStands();
    void damagedListDropped();
    void historyPushesAndAnswers();
    void nameEntriesFollowTheirStamps();
    void treatmentUpdatesFollowTheirStamps();
    void treatedMarkOfAnAlarmStillToCome();
    void commandsWaitForTheCheck_data();
    void eventCopyChecked_data();
    void eventCopyChecked();
    void historyOfAnotherJournal();
    void commandsWaitForTheCheck();
    void treatmentOfAnAlarmTheCopyDoesNotHold_data();
    void treatmentOfAnAlarmTheCopyDoesNotHold();
    void checkFromTheNewestAlarmShown_data();
    void checkFromTheNewestAlarmShown();
    void pushesBeforeTheComparisonWaitForIt();
    void refetchKeepsTheOtherGroup_data();
    void refetchKeepsTheOtherGroup();
    void disconnectForgetsTheListedConsolesStates();
};

void TestSynchronisation::initTestCase()
{
    bindata::registerFileVersions();
}

// Listed 3 and 1: handled as 1, then 3; console 2, cached but no longer listed, goes with its files.
void TestSynchronisation::consoleListInOrderRemovesTheUnlisted()
{
    RawSync s;
    QVERIFY(s.link.connect());
    QVERIFY(s.cached(2));
    const QString journals = VadazEvent::folderPath(keyOf(2));
    QVERIFY(QDir(journals).exists());
    QSignalSpy rates(&s.link.client, &VadazClient::signalUpdateRS);
    ClientMessage list(ConsoleList + 1);
    list << QMap<quint8, qint64>{{3, 11}, {1, 12}};
    QCOMPARE(s.requestsAfter(list.bytes()),
             (QList<QByteArray>{request({DescriptionPart, 1, 0}), request({DescriptionPart, 3, 0})}));
    QCOMPARE(s.link.client.consoles(), QByteArray::fromHex("0103"));
    QVERIFY(!s.registry->console(keyOf(2)));
    QVERIFY(!QFile::exists(ClientCache::recordPath(keyOf(2))));
    QVERIFY(!QDir(journals).exists());
    QCOMPARE(s.registry->console(keyOf(1))->link(), static_cast<VadazClientA *>(&s.link.client));
    QCOMPARE(rates.size(), 2);
    QCOMPARE(rates.at(0).at(0).value<ushort>(), keyOf(1));
    QCOMPARE(rates.at(1).at(0).value<ushort>(), keyOf(3));
    QCOMPARE(rates.at(1).at(1).value<uint>(), 0u);
}

void TestSynchronisation::currentRecordAsksForTheTables_data()
{
    QTest::addColumn<quint8>("typeConnect");
    QTest::newRow("polled console") << quint8(1);
    QTest::newRow("console of a peer server") << quint8(7);
}

// A record whose stamp is the server's: the ten table requests in their order, and the info item of a
// console reached through another server.
void TestSynchronisation::currentRecordAsksForTheTables()
{
    QFETCH(quint8, typeConnect);
    RawSync s;
    QVERIFY(s.link.connect());
    QVERIFY(s.cached(5, typeConnect));
    ClientMessage list(ConsoleList + 1);
    list << QMap<quint8, qint64>{{5, recordStamp}};
    QCOMPARE(s.requestsAfter(list.bytes()), tableRequests(5, typeConnect == 7));
}

void TestSynchronisation::newRecordSavedThenTheTables()
{
    RawSync s;
    QVERIFY(s.link.connect());
    QSignalSpy loaded(s.registry.get(), &VadazCPKU::signalUpdateCPKU);
    ClientMessage list(ConsoleList + 1);
    list << QMap<quint8, qint64>{{5, recordStamp}};
    QCOMPARE(s.requestsAfter(list.bytes()), QList<QByteArray>{request({DescriptionPart, 5, 0})});
    ClientMessage part(DescriptionReply);
    part << quint8(5) << quint8(RecordPart) << recordStamp;
    part.stream() << DataFixtures::sampleConsole();
    QCOMPARE(s.requestsAfter(part.bytes()), tableRequests(5));
    VadazPKU *console = s.registry->console(keyOf(5));
    QCOMPARE(console->namePKU, DataFixtures::sampleConsole().namePKU);
    QCOMPARE(console->fileStamp, recordStamp);
    QCOMPARE(loaded.size(), 1);
    // The next login finds it current.
    QCOMPARE(s.requestsAfter(list.bytes()), tableRequests(5));
}

// A record that does not read whole is not saved: its stamp would pass for the server's.
void TestSynchronisation::damagedRecordNotSaved()
{
    RawSync s;
    QVERIFY(s.link.connect());
    ClientMessage list(ConsoleList + 1);
    list << QMap<quint8, qint64>{{5, recordStamp}};
    QCOMPARE(s.requestsAfter(list.bytes()), QList<QByteArray>{request({DescriptionPart, 5, 0})});
    ClientMessage part(DescriptionReply);
    part << quint8(5) << quint8(RecordPart) << recordStamp;
    part.stream() << DataFixtures::sampleConsole();
    LogCapture log;
    QVERIFY(s.requestsAfter(part.bytes().chopped(7)).isEmpty());
    QVERIFY(!QFile::exists(ClientCache::recordPath(keyOf(5))));
    QCOMPARE(s.registry->console(keyOf(5))->fileStamp, qint64(0));
    QCOMPARE(log.countContaining(QStringLiteral("сообщение 14 пульта 5 повреждено")), 1);
    // With bytes after the record: not the record the stamp names either.
    QVERIFY(s.requestsAfter(part.bytes() + QByteArray(3, 'x')).isEmpty());
    QVERIFY(!QFile::exists(ClientCache::recordPath(keyOf(5))));
}

// Nine stamps equal to the copy's: only the counts are asked for.
void TestSynchronisation::equalStampsAskOnlyForCounts()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(c->alarms.writeRecord(0, alarmImage(0)));
    QVERIFY(c->events.setUserNames({{1, QStringLiteral("Петров")}}, 1001));
    QVERIFY(c->alarms.setTextTable(VadazAlarms::Table::Reasons, {{1, QStringLiteral("Ложная")}}, 1003));
    QVERIFY(c->alarms.setTimeStampAt(VadazAlarms::reasonStampRecord, 1005));
    QVERIFY(c->alarms.setTreatedStamp(1007, true));
    QVERIFY(s.stampsCompared(c));
    QCOMPARE(c->alarms.count(), 1);
}

// Stamps that differ: the journals are emptied (and stamped as the server's), the parts and the
// treatment fetched again.
void TestSynchronisation::changedStampsEmptyAndAsk()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(c->events.writeRecord(0, eventImage(0)));
    QVERIFY(c->events.setCounter(4));
    QVERIFY(c->alarms.writeRecord(0, alarmImage(0)));
    QVERIFY(c->alarms.writeReasonRecord(0, QByteArray::fromHex("0501 0100 01000000 0100")));
    QVERIFY(c->alarms.writeTreatedBytes(0, QByteArray::fromHex("01")));
    const QList<QByteArray> asked =
        s.requestsAfter(message(Stamps + 1, quint8(5), qint64(2001), qint64(2002), qint64(2003), qint64(2004),
                                qint64(2005), qint64(2006), qint64(2007), qint64(2008), qint64(2009)));
    QCOMPARE(c->events.count(), 0);
    QCOMPARE(c->events.counter(), quint32(0));
    QCOMPARE(c->events.timeStamp(), qint64(2001));
    QCOMPARE(c->alarms.timeStamp(), qint64(2002));
    // The alarm journal was emptied first: no alarm, so the treatment stamps are only stored.
    QCOMPARE(asked, (QList<QByteArray>{request({DescriptionPart, 5, 1}), request({DescriptionPart, 5, 2}),
                                       request({DescriptionPart, 5, 3}), request({DescriptionPart, 5, 4}),
                                       request({JournalBlock, 5, TreatedBlock}), request({Counts, 5})}));
    QCOMPARE(c->alarms.timeStampAt(VadazAlarms::reasonStampRecord), qint64(2007));
    QCOMPARE(c->alarms.treatedStamp(), qint64(0));
}

// A reason or measure stamp change: with alarms the column is emptied and fetched; without, stored.
void TestSynchronisation::treatmentStampWithoutAlarms()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    VadazLocalAlarms &al = c->alarms;
    qint64 stamps[4] = {};
    c->events.nameTable(stamps[0], stamps[1]);
    const auto stampsMessage = [&](qint64 reason) {
        qint64 operators = 0, reasons = 0, measures = 0;
        al.textTable(VadazAlarms::Table::Operators, &operators);
        al.textTable(VadazAlarms::Table::Reasons, &reasons);
        al.textTable(VadazAlarms::Table::Measures, &measures);
        return message(Stamps + 1, quint8(5), c->events.timeStamp(), al.timeStamp(), stamps[0], operators,
                       reasons, measures, reason, al.timeStampAt(VadazAlarms::measureStampRecord),
                       al.treatedStamp());
    };
    QCOMPARE(s.requestsAfter(stampsMessage(3001)), QList<QByteArray>{request({Counts, 5})});
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), qint64(3001));

    QVERIFY(al.writeRecord(0, alarmImage(0)));
    QVERIFY(al.writeReasonRecord(0, QByteArray::fromHex("0501 0100 01000000 0100")));
    QCOMPARE(s.requestsAfter(stampsMessage(3002)),
             (QList<QByteArray>{request({JournalBlock, 5, ReasonBlock}), request({Counts, 5})}));
    QVERIFY(!al.isReasonEntered(0));
    // The new stamp comes with the end of the blocks.
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), qint64(3001));
    QSignalSpy treated(&s.link.client, &VadazClient::signalSetAlamsReasonMeasure);
    QVERIFY(s.link.deliver(message(TableDone, quint8(5), quint8(ReasonBlock), qint64(3002))));
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), qint64(3002));
    QCOMPARE(treated.size(), 1);
}

// The server holds fewer events than the copy has counted: the copy is emptied and asks from 0.
void TestSynchronisation::countsBehindTheCopyClearIt()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(s.stampsCompared(c));
    for (int i = 0; i < 3; ++i)
        QVERIFY(c->events.writeRecord(i, eventImage(i)));
    QVERIFY(c->events.setCounter(3));
    for (int i = 0; i < 2; ++i)
        QVERIFY(c->alarms.writeRecord(i, alarmImage(i)));
    // The alarms the copy holds are as many as the server's: the newest is asked for again, to be compared.
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(1), qint32(2))),
             (QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(1)),
                                blockRequest(5, EventBlock, qint32(0), qint32(0))}));
    QCOMPARE(c->events.count(), 0);
    QCOMPARE(c->alarms.count(), 2);
    QVERIFY(s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(1),
                                    QList<QByteArray>{alarmImage(1)}))
                .isEmpty());
    QCOMPARE(c->alarms.count(), 2);
    // Behind the server: asks from where the copy stands.
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(5))),
             QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(2))});
    QVERIFY(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(2))).isEmpty());
}

// A new copy's stamps are its own until the server's are compared on the connection: counts pushed
// before ask for nothing and blocks store nothing (they would be thrown away with the copy, whose stamps
// then differ, and fetched again). The comparison asks for the counts, which fetch each journal once;
// the next connection compares again.
void TestSynchronisation::recordsWaitForTheStamps()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    const QByteArray counts = message(Counts + 1, quint8(5), qint32(2), qint32(1));
    QVERIFY(s.requestsAfter(counts).isEmpty());
    LogCapture log;
    QVERIFY(s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(0),
                                    QList<QByteArray>{alarmImage(0)}))
                .isEmpty());
    QVERIFY(s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(EventBlock), qint32(0),
                                    QList<QByteArray>{eventImage(0)}, qint32(1)))
                .isEmpty());
    QCOMPARE(c->events.count(), 0);
    QCOMPARE(c->alarms.count(), 0);
    QCOMPARE(log.countContaining(QStringLiteral("до сверки меток журналов отброшен")), 2);
    // The server's stamps, not the copy's: the copy takes them, and asks for the counts.
    const QList<QByteArray> asked =
        s.requestsAfter(message(Stamps + 1, quint8(5), qint64(2001), qint64(2002), qint64(0), qint64(0),
                                qint64(0), qint64(0), qint64(0), qint64(0), qint64(0)));
    QVERIFY(!asked.isEmpty() && asked.last() == request({Counts, 5}));
    QCOMPARE(c->events.timeStamp(), qint64(2001));
    QCOMPARE(c->alarms.timeStamp(), qint64(2002));
    QCOMPARE(s.requestsAfter(counts), (QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(0)),
                                                         blockRequest(5, EventBlock, qint32(0), qint32(0))}));
    QVERIFY(s.link.deliver(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(0),
                                   QList<QByteArray>{alarmImage(0)})));
    QCOMPARE(c->alarms.count(), 1);
    // A new connection: counts wait for its comparison again.
    s.link.peer.socket(0)->close();
    QTRY_VERIFY(!s.link.client.connection().isConnected());
    s.link.client.connection().reConnect();
    QVERIFY(s.link.peer.waitForConnections(2));
    QVERIFY(s.link.logIn());
    QVERIFY(s.requestsAfter(message(Counts + 1, quint8(5), qint32(2), qint32(2))).isEmpty());
    QVERIFY(s.stampsCompared(c));
    // The copy's newest alarm is asked for again with the one it lacks, to be compared first.
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(2), qint32(2))),
             (QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(0)),
                                blockRequest(5, EventBlock, qint32(0), qint32(0))}));
}

// Two counts pushed before the block came: the block arrives twice; the second finds the copy past
// its start and adds nothing. The counter is stored with the records it covers.
void TestSynchronisation::repeatedEventBlockAddsNothing()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(s.stampsCompared(c));
    s.eventsIndex->reorder();
    const QByteArray block = message(JournalBlock + 1, quint8(5), quint8(EventBlock), qint32(0),
                                     QList<QByteArray>{eventImage(0), eventImage(1)}, qint32(5));
    QVERIFY(s.link.deliver(block));
    QCOMPARE(c->events.count(), 2);
    QCOMPARE(c->events.counter(), quint32(5));
    QCOMPARE(c->events.recordBytes(1), eventImage(1));
    QCOMPARE(s.eventsIndex->count(), 2);
    LogCapture log;
    QVERIFY(s.link.deliver(block));
    QCOMPARE(c->events.count(), 2);
    QCOMPARE(s.eventsIndex->count(), 2);
    QCOMPARE(log.countContaining(QStringLiteral("блок 1 пульта 5 с позиции 0 отброшен")), 1);
    // The next block goes on where the copy stands.
    QVERIFY(s.link.deliver(message(JournalBlock + 1, quint8(5), quint8(EventBlock), qint32(2),
                                   QList<QByteArray>{eventImage(2)}, qint32(7))));
    QCOMPARE(c->events.count(), 3);
    QCOMPARE(c->events.counter(), quint32(7));
    QCOMPARE(s.eventsIndex->count(), 3);
}

// Counts pushed while a fetch is on its way ask nothing of their own; what they announced beyond its
// answer is asked for once, after it.
void TestSynchronisation::burstOfCountsGivesOneFetch()
{
    RawSync s;
    QVERIFY(s.link.connect());
    QVERIFY(s.stampsCompared(s.cached(5)));
    const auto counts = [](qint32 events, qint32 alarms) {
        return message(Counts + 1, quint8(5), events, alarms);
    };
    const auto events = [](qint32 first, int n, qint32 counter) {
        QList<QByteArray> list;
        for (int i = 0; i < n; ++i)
            list << eventImage(first + i);
        return message(JournalBlock + 1, quint8(5), quint8(EventBlock), first, list, counter);
    };
    const auto alarms = [](qint32 first, int n) {
        QList<QByteArray> list;
        for (int i = 0; i < n; ++i)
            list << alarmImage(first + i);
        return message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), first, list);
    };
    QCOMPARE(s.requestsAfter(counts(1, 1)),
             (QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(0)),
                                blockRequest(5, EventBlock, qint32(0), qint32(0))}));
    QVERIFY(s.requestsAfter(counts(2, 1)).isEmpty());
    QVERIFY(s.requestsAfter(counts(3, 2)).isEmpty());
    // The answers hold what the server had when the fetches came: one follow-up each.
    QCOMPARE(s.requestsAfter(events(0, 1, 1)),
             QList<QByteArray>{blockRequest(5, EventBlock, qint32(1), qint32(1))});
    QCOMPARE(s.requestsAfter(alarms(0, 1)), QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(1))});
    QVERIFY(s.requestsAfter(counts(3, 2)).isEmpty());
    // Answers that hold all that was announced end the fetches.
    QVERIFY(s.requestsAfter(events(1, 2, 3)).isEmpty());
    QVERIFY(s.requestsAfter(alarms(1, 1)).isEmpty());
    QVERIFY(s.requestsAfter(counts(3, 2)).isEmpty());
    // The next event is fetched at once.
    QCOMPARE(s.requestsAfter(counts(4, 2)),
             QList<QByteArray>{blockRequest(5, EventBlock, qint32(3), qint32(3))});
}

// The treated list may come before the alarms it marks (a copy that starts empty asks for it first): it
// is kept whole, so the alarms show as treated once they come.
void TestSynchronisation::treatedBitsAheadOfTheAlarms()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(s.stampsCompared(c));
    VadazLocalAlarms &al = c->alarms;
    QVERIFY(al.clearTreated());
    QVERIFY(s.link.deliver(
        message(JournalBlock + 1, quint8(5), quint8(TreatedBlock), qint32(0), QByteArray::fromHex("0501"))));
    QVERIFY(s.link.deliver(
        message(JournalBlock + 1, quint8(5), quint8(TreatedBlock), qint32(2), QByteArray::fromHex("80"))));
    QVERIFY(s.link.deliver(message(TableDone, quint8(5), quint8(TreatedBlock), qint64(7001))));
    QList<QByteArray> list;
    for (int i = 0; i < 24; ++i)
        list << alarmImage(i);
    QVERIFY(s.link.deliver(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(0), list)));
    QCOMPARE(al.count(), 24);
    QList<int> treated;
    for (int i = 0; i < 24; ++i) {
        if (al.isTreated(0, i))
            treated << i;
    }
    QCOMPARE(treated, (QList<int>{0, 2, 8, 23}));
    QCOMPARE(al.treatedStamp(), qint64(7001));
}

void TestSynchronisation::blocksOnlyWhereTheCopyStands_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("applied");
    const auto alarms = [](qint32 first, int n) {
        QList<QByteArray> list;
        for (int i = 0; i < n; ++i)
            list << alarmImage(first + i);
        return message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), first, list);
    };
    // The copy holds 2 events, 2 alarms and 3 measurements of zone 0x0201.
    QTest::newRow("events after a gap") << message(JournalBlock + 1, quint8(5), quint8(EventBlock), qint32(3),
                                                   QList<QByteArray>{eventImage(3)}, qint32(9))
                                        << false;
    QTest::newRow("events already held") << message(JournalBlock + 1, quint8(5), quint8(EventBlock),
                                                    qint32(1), QList<QByteArray>{eventImage(1)}, qint32(9))
                                         << false;
    QTest::newRow("alarms at the end") << alarms(2, 1) << true;
    QTest::newRow("alarms again from 1") << alarms(1, 2) << true;
    QTest::newRow("alarms after a gap") << alarms(3, 1) << false;
    QTest::newRow("alarms from a negative index") << alarms(-1, 1) << false;
    QTest::newRow("history after a gap")
        << message(JournalBlock + 1, quint8(5), quint8(HistoryBlock), qint32(4),
                   QList<QByteArray>{QByteArray::fromHex("0901000060")}, quint16(0x0201))
        << false;
    QTest::newRow("history at the end")
        << message(JournalBlock + 1, quint8(5), quint8(HistoryBlock), qint32(3),
                   QList<QByteArray>{QByteArray::fromHex("0901000060")}, quint16(0x0201))
        << true;
    QTest::newRow("reasons past the alarms")
        << message(JournalBlock + 1, quint8(5), quint8(ReasonBlock), qint32(3),
                   QList<QByteArray>{QByteArray::fromHex("0501 0100 01000000 0100")})
        << false;
    QTest::newRow("treated bits after a gap")
        << message(JournalBlock + 1, quint8(5), quint8(TreatedBlock), qint32(2), QByteArray::fromHex("ff"))
        << false;
    QTest::newRow("records of the wrong size") << message(JournalBlock + 1, quint8(5), quint8(AlarmBlock),
                                                          qint32(2), QList<QByteArray>{eventImage(2)})
                                               << false;
}

// Blocks apply only at the position the copy stands (events) or from at most there (the others):
// anything else would leave a gap of empty records or a duplicate for ever.
void TestSynchronisation::blocksOnlyWhereTheCopyStands()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, applied);
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(c->events.writeRecord(i, eventImage(i)));
        QVERIFY(c->alarms.writeRecord(i, alarmImage(i)));
    }
    for (int i = 0; i < 3; ++i)
        QVERIFY(c->adc.setValue(0x0201, i, 0x60000000u, quint32(i)));
    QVERIFY(s.stampsCompared(c));
    const QByteArray before = c->events.recordBytes(1) + c->alarms.recordBytes(1) +
                              c->adc.valueBytes(0x0201, 0, 3) + c->alarms.treatedBitmap(0, 0, 1);
    QSignalSpy alarms(&c->alarms, &VadazIAlarms::signalUpdateEvents);
    QSignalSpy history(&c->adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC));
    LogCapture log;
    QVERIFY(s.link.deliver(block));
    const int sizes = c->events.count() * 100 + c->alarms.count() * 10 + c->adc.recordCount(0x0201);
    const bool changed = alarms.size() + history.size() > 0;
    QCOMPARE(changed, applied);
    if (!applied) {
        QCOMPARE(sizes, 223);
        QCOMPARE(log.messages(QtInfoMsg).size() + log.messages(QtWarningMsg).size(), 1);
        QCOMPARE(c->events.recordBytes(1) + c->alarms.recordBytes(1) + c->adc.valueBytes(0x0201, 0, 3) +
                     c->alarms.treatedBitmap(0, 0, 1),
                 before);
    }
}

// A list whose count the message cannot hold is dropped whole (Qt's reader would first reserve room
// for it); nothing stored changes.
void TestSynchronisation::damagedListDropped()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(s.stampsCompared(c));
    ClientMessage m(JournalBlock + 1);
    m << quint8(5) << quint8(AlarmBlock) << qint32(0) << quint32(0x7FFFFFFF) << alarmImage(0);
    LogCapture log;
    QVERIFY(s.link.deliver(m.bytes()));
    QCOMPARE(c->alarms.count(), 0);
    QCOMPARE(log.countContaining(QStringLiteral("сообщение 20 пульта 5 повреждено")), 1);
    // The same list whole is taken.
    QVERIFY(s.link.deliver(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(0),
                                   QList<QByteArray>{alarmImage(0)})));
    QCOMPARE(c->alarms.count(), 1);
}

// Message 42: a pushed record that is the copy's next is appended; the copy's own record (it came with a
// block) is ignored; another record where the copy holds one means the server's history began again:
// the copy is emptied and fetched, as it is when the answer's negative count is below the copy's.
void TestSynchronisation::historyPushesAndAnswers()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    const quint16 zone = 0x0203;
    const auto fill = [&] {
        for (int i = 0; i < 7; ++i)
            QVERIFY(c->adc.setValue(zone, 10 + i, 0x60000000u + quint32(i), quint32(i)));
    };
    fill();
    const auto push = [&](qint32 index, quint8 value = 0x44, quint32 date = 0x61000000) {
        return message(HistorySize + 1, quint8(5), zone, index, value, date);
    };
    QVERIFY(s.requestsAfter(push(5, 15, 0x60000005)).isEmpty());
    QCOMPARE(c->adc.recordCount(zone), 7);
    QCOMPARE(c->adc.value(zone, 5), quint8(15));
    // The first push at the copy's end on the connection: the copy's newest record is asked for again
    // (to be compared) with the one pushed.
    QCOMPARE(s.requestsAfter(push(7)), QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(6), zone)});
    QCOMPARE(c->adc.recordCount(zone), 7);
    QVERIFY(s.link.deliver(message(
        JournalBlock + 1, quint8(5), quint8(HistoryBlock), qint32(6),
        QList<QByteArray>{QByteArray::fromHex("10 06000060"), QByteArray::fromHex("44 00000061")}, zone)));
    QCOMPARE(c->adc.recordCount(zone), 8);
    QCOMPARE(c->adc.value(zone, 7), quint8(0x44));
    // A push past the copy's end: the missing records are asked for, once while the answer is awaited.
    QCOMPARE(s.requestsAfter(push(10)), QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(8), zone)});
    QVERIFY(s.requestsAfter(push(11)).isEmpty());
    // The answer to [41]: the server holds 9, the copy 8; then 5: the copy is emptied.
    QCOMPARE(s.requestsAfter(message(HistorySize + 1, quint8(5), zone, qint32(-9))),
             QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(8), zone)});
    QCOMPARE(s.requestsAfter(message(HistorySize + 1, quint8(5), zone, qint32(-5))),
             QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(0), zone)});
    QCOMPARE(c->adc.recordCount(zone), 0);
    fill();
    QCOMPARE(s.requestsAfter(push(5, 15, 0x61000005)),
             QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(0), zone)});
    QCOMPARE(c->adc.recordCount(zone), 0);
}

// An entry of a name table applies only to the copy at its base stamp; any other asks for the table, once:
// entries that come while it is on its way are in it.
void TestSynchronisation::nameEntriesFollowTheirStamps()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(c->events.setUserNames({{1, QStringLiteral("Петров")}}, 4001));
    QVERIFY(c->alarms.setTextTable(VadazAlarms::Table::Reasons, {{1, QStringLiteral("Ложная")}}, 4002));
    QVERIFY(s.stampsCompared(c));
    QCOMPARE(s.requestsAfter(message(TextAdded, quint8(5), quint8(UserNames), qint64(4000), qint64(4010),
                                     quint16(2), QStringLiteral("Сидоров"))),
             QList<QByteArray>{request({DescriptionPart, 5, UserNames})});
    QVERIFY(s.requestsAfter(message(TextAdded, quint8(5), quint8(UserNames), qint64(4010), qint64(4020),
                                    quint16(3), QStringLiteral("Кузнецов")))
                .isEmpty());
    QCOMPARE(c->events.nameTable().size(), 1);
    ClientMessage users(DescriptionReply);
    users << quint8(5) << quint8(UserNames) << qint64(4001)
          << QMap<quint16, QString>{{1, QStringLiteral("Петров")}};
    QVERIFY(s.link.deliver(users.bytes()));
    QSignalSpy names(&c->events, &VadazEvents::signalUpdateTableName);
    QVERIFY(s.requestsAfter(message(TextAdded, quint8(5), quint8(UserNames), qint64(4001), qint64(4011),
                                    quint16(2), QStringLiteral("Сидоров")))
                .isEmpty());
    QCOMPARE(c->events.nameTable().value(2), QStringLiteral("Сидоров"));
    QCOMPARE(c->events.namesStamp(), qint64(4011));
    QCOMPARE(names.size(), 1);
    QVERIFY(s.requestsAfter(message(TextAdded, quint8(5), quint8(ReasonTexts), qint64(4002), qint64(4012),
                                    quint16(7), QStringLiteral("Проверка")))
                .isEmpty());
    qint64 stamp = 0;
    QCOMPARE(c->alarms.textTable(VadazAlarms::Table::Reasons, &stamp).value(7), QStringLiteral("Проверка"));
    QCOMPARE(stamp, qint64(4012));
    QCOMPARE(s.requestsAfter(message(TextAdded, quint8(5), quint8(OperatorNames), qint64(1), qint64(2),
                                     quint16(1), QStringLiteral("Смирнова"))),
             QList<QByteArray>{request({DescriptionPart, 5, OperatorNames})});
    // Whole tables replace the copy's with their stamps.
    ClientMessage part(DescriptionReply);
    part << quint8(5) << quint8(OperatorNames) << qint64(4020)
         << QMap<quint16, QString>{{3, QStringLiteral("Смирнова")}};
    QVERIFY(s.link.deliver(part.bytes()));
    QCOMPARE(c->alarms.textTable(VadazAlarms::Table::Operators, &stamp).value(3), QStringLiteral("Смирнова"));
    QCOMPARE(stamp, qint64(4020));
}

// An operator's reason or treated mark applies to the copy at the base stamp and moves it to the new
// one; a copy at another stamp empties the column and fetches it.
void TestSynchronisation::treatmentUpdatesFollowTheirStamps()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(3);
    QVERIFY(c);
    VadazLocalAlarms &al = c->alarms;
    QVERIFY(al.setTimeStampAt(VadazAlarms::reasonStampRecord, 5000));
    QVERIFY(al.setTreatedStamp(6000, true));
    QVERIFY(s.stampsCompared(c));
    QSignalSpy reasons(&s.link.client, &VadazClient::signalSetAlamsReasonMeasure);
    QSignalSpy treated(&s.link.client, &VadazClient::signalSetAlamsTreated);

    QVERIFY(s.requestsAfter(message(ReasonSet, quint8(5), qint64(5000), qint64(1700000005000), qint32(1),
                                    quint16(2), quint16(3), quint8(1)))
                .isEmpty());
    QVERIFY(al.hasReason(1) && al.isReasonEntered(1));
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), qint64(1700000005000));
    QCOMPARE(reasons.size(), 1);
    // Operator 0: nothing applied, the stamp stays, the views are told all the same.
    QVERIFY(s.requestsAfter(message(ReasonSet, quint8(5), qint64(1700000005000), qint64(1700000006000),
                                    qint32(2), quint16(2), quint16(0), quint8(1)))
                .isEmpty());
    QVERIFY(!al.isReasonEntered(2));
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), qint64(1700000005000));
    QCOMPARE(reasons.size(), 2);
    // A copy at another stamp: the column fetched once, the reasons set while it is on its way in it.
    QCOMPARE(s.requestsAfter(message(ReasonSet, quint8(5), qint64(42), qint64(43), qint32(0), quint16(2),
                                     quint16(3), quint8(1))),
             QList<QByteArray>{request({JournalBlock, 5, ReasonBlock})});
    QVERIFY(!al.isReasonEntered(1));
    QVERIFY(s.requestsAfter(message(ReasonSet, quint8(5), qint64(43), qint64(44), qint32(2), quint16(2),
                                    quint16(3), quint8(1)))
                .isEmpty());
    QVERIFY(!al.isReasonEntered(2));
    QCOMPARE(reasons.size(), 2);
    QVERIFY(s.link.deliver(message(TableDone, quint8(5), quint8(ReasonBlock), qint64(44))));
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), qint64(44));
    QVERIFY(s.requestsAfter(message(ReasonSet, quint8(5), qint64(44), qint64(45), qint32(2), quint16(2),
                                    quint16(3), quint8(1)))
                .isEmpty());
    QVERIFY(al.isReasonEntered(2));

    QVERIFY(s.requestsAfter(message(Treated, quint8(5), qint64(6000), qint64(6001), qint32(2))).isEmpty());
    QVERIFY(al.isTreated(0, 2));
    QCOMPARE(al.treatedStamp(), qint64(6001));
    QCOMPARE(treated.size(), 1);
    QCOMPARE(s.requestsAfter(message(Treated, quint8(5), qint64(6000), qint64(6002), qint32(1))),
             QList<QByteArray>{request({JournalBlock, 5, TreatedBlock})});
    QVERIFY(!al.isTreated(0, 2));
}

// A treated mark for an alarm the copy does not hold yet: one whose block is on its way keeps its mark
// until it comes, and the stamp moves with it; for one the server has not announced the list is
// fetched again, and the stamp stays until it has come.
void TestSynchronisation::treatedMarkOfAnAlarmStillToCome()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(3);
    QVERIFY(c);
    VadazLocalAlarms &al = c->alarms;
    QVERIFY(al.markTreated(0, 1, 6000));
    QVERIFY(s.stampsCompared(c));
    QSignalSpy treated(&s.link.client, &VadazClient::signalSetAlamsTreated);
    // Alarms 3 to 11 announced, their block asked for with the copy's newest, to be compared.
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(12))),
             QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(2))});
    QVERIFY(s.requestsAfter(message(Treated, quint8(5), qint64(6000), qint64(6001), qint32(10))).isEmpty());
    QCOMPARE(al.treatedStamp(), qint64(6001));
    QCOMPARE(treated.size(), 1);
    QList<QByteArray> list;
    for (int i = 2; i < 12; ++i)
        list << alarmImage(i);
    QVERIFY(s.link.deliver(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(2), list)));
    QCOMPARE(al.count(), 12);
    QList<int> marked;
    for (int i = 0; i < al.count(); ++i) {
        if (al.isTreated(0, i))
            marked << i;
    }
    QCOMPARE(marked, (QList<int>{1, 10}));

    // Past what the server announced, or no alarm at all (the list's fetch done in between; a mark that
    // comes while it is on its way is in it).
    for (const qint32 alarm : {qint32(12), qint32(-1)}) {
        QCOMPARE(s.requestsAfter(message(Treated, quint8(5), qint64(6001), qint64(6002), alarm)),
                 QList<QByteArray>{request({JournalBlock, 5, TreatedBlock})});
        QCOMPARE(al.treatedStamp(), qint64(6001));
        QVERIFY(al.isTreated(0, 1) && al.isTreated(0, 10));
        QVERIFY(
            s.requestsAfter(message(Treated, quint8(5), qint64(6001), qint64(6003), qint32(2))).isEmpty());
        QVERIFY(!al.isTreated(0, 2));
        QVERIFY(s.link.deliver(message(TableDone, quint8(5), quint8(TreatedBlock), qint64(6001))));
    }
    QCOMPARE(treated.size(), 3);
}

void TestSynchronisation::commandsWaitForTheCheck_data()
{
    QTest::addColumn<QByteArray>("theirs");        // the server's alarm where the copy's newest is
    QTest::addColumn<QList<QByteArray>>("refill"); // the server's alarms, when the copy is filled again
    QTest::addColumn<qint32>("sentTo");            // the alarm the reason goes to; -1: refused
    QTest::newRow("the copy's newest alarm is the server's") << alarmImage(2) << QList<QByteArray>{} << 1;
    QTest::newRow("the server holds another alarm there, the chosen one in place")
        << alarmImage(7) << QList<QByteArray>{alarmImage(0), alarmImage(1), alarmImage(7), alarmImage(3)}
        << 1;
    QTest::newRow("the chosen alarm at another place")
        << alarmImage(7) << QList<QByteArray>{alarmImage(0), alarmImage(7), alarmImage(1), alarmImage(3)}
        << 2;
    QTest::newRow("the chosen alarm no longer on the server")
        << alarmImage(7) << QList<QByteArray>{alarmImage(0), alarmImage(7), alarmImage(8), alarmImage(3)}
        << -1;
}

// The copy's newest alarm is fetched again at the connection's first counts and compared whole; until
// then a treatment naming an alarm by its place waits. The same alarm: the treatment goes out, the
// records after it are stored. Another one: the copy is emptied and fetched from 0 with its treated list,
// and the treatment goes out on the alarm it was given for, where the server's journal holds it, or the
// operator is told that the server holds it no more; later ones go out at once.
void TestSynchronisation::commandsWaitForTheCheck()
{
    QFETCH(QByteArray, theirs);
    QFETCH(QList<QByteArray>, refill);
    QFETCH(qint32, sentTo);
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(3);
    QVERIFY(c);
    QVERIFY(s.stampsCompared(c));
    QSignalSpy told(&s.link.client, &VadazClient::signalCommandRefused);
    const auto reasonRequest = [](qint32 alarm) {
        ClientMessage m(SetReason);
        m << quint8(5) << alarm << QStringLiteral("Взлом двери");
        return m.bytes();
    };
    s.link.client.setAlarmReason(5, 1, QStringLiteral("Взлом двери"));
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(4))),
             QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(2))});
    // Pushed counts meanwhile wait for the check.
    QVERIFY(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(4))).isEmpty());
    const QList<QByteArray> asked =
        s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(2),
                                QList<QByteArray>{theirs, alarmImage(3)}));
    if (refill.isEmpty()) {
        QCOMPARE(asked, QList<QByteArray>{reasonRequest(1)});
        QCOMPARE(c->alarms.count(), 4);
        QCOMPARE(c->alarms.recordBytes(3), alarmImage(3));
        return;
    }
    QCOMPARE(asked, (QList<QByteArray>{request({JournalBlock, 5, TreatedBlock}),
                                       blockRequest(5, AlarmBlock, qint32(0))}));
    QCOMPARE(c->alarms.count(), 0);
    const QList<QByteArray> afterRefill =
        s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(0), refill));
    QCOMPARE(c->alarms.count(), 4);
    QCOMPARE(c->alarms.recordBytes(2), refill.at(2));
    if (sentTo >= 0) {
        QCOMPARE(afterRefill, QList<QByteArray>{reasonRequest(sentTo)});
        QVERIFY(told.isEmpty());
    } else {
        QVERIFY(afterRefill.isEmpty());
        QTRY_COMPARE(told.size(), 1);
        const QString text = told.constFirst().at(1).toString();
        QVERIFY2(text.contains(QStringLiteral("выбранной тревоги больше нет")) &&
                     text.contains(QStringLiteral("причина «Взлом двери»")),
                 qPrintable(text));
    }
    // Once the copy is the server's, a treatment goes out at once on the alarm there.
    s.link.client.setAlarmReason(5, 3, QStringLiteral("Взлом двери"));
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(4))),
             QList<QByteArray>{reasonRequest(3)});
}

void TestSynchronisation::treatmentOfAnAlarmTheCopyDoesNotHold_data()
{
    QTest::addColumn<bool>("chosen"); // the window gives the alarm's record as its row showed it
    QTest::newRow("the row read blank") << false;
    QTest::newRow("the alarm chosen before the copy was emptied") << true;
}

// A treatment naming a place the copy holds no alarm at (it is being filled again): without the alarm's
// record it is refused at once, naming the alarm by its place as its row showed it; with the record the
// window showed, it waits and goes out on that alarm once the copy holds it, wherever that is.
void TestSynchronisation::treatmentOfAnAlarmTheCopyDoesNotHold()
{
    QFETCH(bool, chosen);
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(3);
    QVERIFY(c);
    QVERIFY(s.stampsCompared(c));
    QSignalSpy told(&s.link.client, &VadazClient::signalCommandRefused);
    const QByteArray record = chosen ? alarmImage(4).left(EventRecord::size) : QByteArray();
    s.link.client.setAlarmReason(5, 7, QStringLiteral("Взлом двери"), record);
    if (!chosen) {
        QTRY_COMPARE(told.size(), 1);
        const QString text = told.constFirst().at(1).toString();
        QVERIFY2(text.contains(QStringLiteral("заполняется заново")) &&
                     text.contains(QStringLiteral("причина «Взлом двери» тревоги №7 пульта 5")),
                 qPrintable(text));
        return;
    }
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(6))),
             QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(2))});
    ClientMessage sent(SetReason);
    sent << quint8(5) << qint32(4) << QStringLiteral("Взлом двери");
    QCOMPARE(s.requestsAfter(
                 message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(2),
                         QList<QByteArray>{alarmImage(2), alarmImage(3), alarmImage(4), alarmImage(5)})),
             QList<QByteArray>{sent.bytes()});
    QVERIFY(told.isEmpty());
}

// The copy's newest alarm is withheld from the workstation (blank): the check compares from the newest
// it sees, the blanks after it with it, so a server that shows an alarm where the copy holds a blank
// holds another journal.
void TestSynchronisation::checkFromTheNewestAlarmShown_data()
{
    QTest::addColumn<QByteArray>("theirs"); // the server's alarm where the copy holds a blank
    QTest::addColumn<bool>("same");
    const QByteArray blank(VadazAlarms::imageSize, '\0');
    QTest::newRow("blank there too") << blank << true;
    QTest::newRow("an alarm the workstation sees there") << alarmImage(9) << false;
}

void TestSynchronisation::checkFromTheNewestAlarmShown()
{
    QFETCH(QByteArray, theirs);
    QFETCH(bool, same);
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(3);
    QVERIFY(c);
    const QByteArray blank(VadazAlarms::imageSize, '\0');
    QVERIFY(c->alarms.writeRecord(3, blank) && c->alarms.writeRecord(4, blank));
    QVERIFY(s.stampsCompared(c));
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), qint32(0), qint32(6))),
             QList<QByteArray>{blockRequest(5, AlarmBlock, qint32(2))});
    const QList<QByteArray> asked =
        s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(AlarmBlock), qint32(2),
                                QList<QByteArray>{alarmImage(2), blank, theirs, alarmImage(5)}));
    if (same) {
        QVERIFY(asked.isEmpty());
        QCOMPARE(c->alarms.count(), 6);
        QCOMPARE(c->alarms.recordBytes(5), alarmImage(5));
        return;
    }
    QCOMPARE(asked, (QList<QByteArray>{request({JournalBlock, 5, TreatedBlock}),
                                       blockRequest(5, AlarmBlock, qint32(0))}));
    QCOMPARE(c->alarms.count(), 0);
}

void TestSynchronisation::eventCopyChecked_data()
{
    QTest::addColumn<quint32>("counter");     // the copy's, which holds events 0 to 2
    QTest::addColumn<qint32>("serverEvents"); // the server's counter
    QTest::addColumn<QList<QByteArray>>("checkAnswer");
    QTest::addColumn<QList<QByteArray>>("lookBackAnswer"); // none: no look back
    QTest::addColumn<QList<QByteArray>>("lookBackMore");   // the look back's second block, if any
    QTest::addColumn<QList<QByteArray>>("askedAfter");
    QTest::addColumn<QList<QByteArray>>("copyAfter"); // the copy's events at the end (none: emptied)
    const QList<QByteArray> copy{eventImage(0), eventImage(1), eventImage(2)};
    QTest::newRow("the copy's newest is the server's")
        << 3u << 4 << QList<QByteArray>{eventImage(2), eventImage(3)} << QList<QByteArray>{}
        << QList<QByteArray>{} << QList<QByteArray>{} << (copy + QList<QByteArray>{eventImage(3)});
    // The server's events 3 and 4 are not for the workstation: the last it scanned is not the copy's.
    // What the look back brings after the copy's newest is the copy's next events.
    QTest::newRow("the newest found further back")
        << 5u << 6 << QList<QByteArray>{eventImage(5)} << (copy + QList<QByteArray>{eventImage(5)})
        << QList<QByteArray>{} << QList<QByteArray>{} << (copy + QList<QByteArray>{eventImage(5)});
    // A journal restored beneath the copy: the events it lost were all withheld from the workstation,
    // and the server stored others, some shown, at the places the copy had scanned past.
    QTest::newRow("events stored where the copy had scanned past")
        << 5u << 6 << QList<QByteArray>{eventImage(5)}
        << (copy + QList<QByteArray>{eventImage(3), eventImage(4), eventImage(5)}) << QList<QByteArray>{}
        << QList<QByteArray>{} << (copy + QList<QByteArray>{eventImage(3), eventImage(4), eventImage(5)});
    QTest::newRow("the same, the look back's answer in two blocks")
        << 5u << 6 << QList<QByteArray>{eventImage(5)} << (copy + QList<QByteArray>{eventImage(3)})
        << QList<QByteArray>{eventImage(4), eventImage(5)} << QList<QByteArray>{}
        << (copy + QList<QByteArray>{eventImage(3), eventImage(4), eventImage(5)});
    QTest::newRow("another journal") << 3u << 4 << QList<QByteArray>{eventImage(12), eventImage(13)}
                                     << QList<QByteArray>{eventImage(0), eventImage(1), eventImage(12),
                                                          eventImage(13)}
                                     << QList<QByteArray>{}
                                     << QList<QByteArray>{blockRequest(5, EventBlock, qint32(0), qint32(0))}
                                     << QList<QByteArray>{};
    // Nothing the workstation sees among the server's last ones, all stored after the copy's newest.
    QTest::newRow("only younger events further back")
        << 5u << 6 << QList<QByteArray>{eventImage(20)} << QList<QByteArray>{eventImage(20)}
        << QList<QByteArray>{} << QList<QByteArray>{} << (copy + QList<QByteArray>{eventImage(20)});
}

// The copy's newest event is fetched again at the connection's first counts, from the last event the
// server scanned for it: the same, the records after it are stored. Otherwise the server's last 512 are
// looked at: the copy's newest events among them (or nothing the workstation sees, all younger), and the
// copy goes on with what the server shows after them, in that answer; events older than its newest and not
// its own empty the copy.
void TestSynchronisation::eventCopyChecked()
{
    QFETCH(quint32, counter);
    QFETCH(qint32, serverEvents);
    QFETCH(QList<QByteArray>, checkAnswer);
    QFETCH(QList<QByteArray>, lookBackAnswer);
    QFETCH(QList<QByteArray>, lookBackMore);
    QFETCH(QList<QByteArray>, askedAfter);
    QFETCH(QList<QByteArray>, copyAfter);
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    QVERIFY(s.stampsCompared(c));
    QVERIFY(c->events.storeBlock(0, {eventImage(0), eventImage(1), eventImage(2)}, counter));
    QCOMPARE(s.requestsAfter(message(Counts + 1, quint8(5), serverEvents, qint32(0))),
             QList<QByteArray>{blockRequest(5, EventBlock, qint32(2), qint32(counter - 1))});
    QList<QByteArray> asked = s.requestsAfter(
        message(JournalBlock + 1, quint8(5), quint8(EventBlock), qint32(2), checkAnswer, serverEvents));
    if (!lookBackAnswer.isEmpty()) {
        QCOMPARE(asked, QList<QByteArray>{blockRequest(5, EventBlock, qint32(0), qint32(0))});
        // The look back's answer is numbered from 0; its first block ends where the second begins.
        const qint32 firstEnds = lookBackMore.isEmpty() ? serverEvents : serverEvents - 1;
        asked = s.requestsAfter(
            message(JournalBlock + 1, quint8(5), quint8(EventBlock), qint32(0), lookBackAnswer, firstEnds));
        if (!lookBackMore.isEmpty())
            asked += s.requestsAfter(message(JournalBlock + 1, quint8(5), quint8(EventBlock),
                                             qint32(lookBackAnswer.size()), lookBackMore, serverEvents));
    }
    QCOMPARE(asked, askedAfter);
    QCOMPARE(c->events.count(), copyAfter.size());
    for (int i = 0; i < copyAfter.size(); ++i)
        QCOMPARE(c->events.recordBytes(i), copyAfter.at(i));
    if (!copyAfter.isEmpty())
        QCOMPARE(c->events.counter(), quint32(serverEvents));
}

// A measurement history the server began again holds another record where the copy's newest is: the
// first push on the connection fetches that record again, which empties the copy and fetches it whole.
void TestSynchronisation::historyOfAnotherJournal()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cached(5);
    const quint16 zone = 0x0203;
    for (int i = 0; i < 3; ++i)
        QVERIFY(c->adc.setValue(zone, 10 + i, 0x60000000u + quint32(i), quint32(i)));
    QCOMPARE(s.requestsAfter(
                 message(HistorySize + 1, quint8(5), zone, qint32(3), quint8(0x44), quint32(0x61000000))),
             QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(2), zone)});
    QCOMPARE(
        s.requestsAfter(message(
            JournalBlock + 1, quint8(5), quint8(HistoryBlock), qint32(2),
            QList<QByteArray>{QByteArray::fromHex("21 02000061"), QByteArray::fromHex("44 00000061")}, zone)),
        QList<QByteArray>{blockRequest(5, HistoryBlock, qint32(0), zone)});
    QCOMPARE(c->adc.recordCount(zone), 0);
    // Checked on this connection: a later push is not checked again; it waits for the fetch on its way.
    QCOMPARE(s.requestsAfter(
                 message(HistorySize + 1, quint8(5), zone, qint32(5), quint8(0x45), quint32(0x61000001))),
             QList<QByteArray>{});
}

// Changes to the side tables pushed before the console's stamps are compared on the connection ask for
// nothing and change nothing, however many come: the comparison, which the server answers after them,
// fetches each table that differs once.
void TestSynchronisation::pushesBeforeTheComparisonWaitForIt()
{
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(3);
    QVERIFY(c);
    VadazLocalAlarms &al = c->alarms;
    QSignalSpy reasons(&s.link.client, &VadazClient::signalSetAlamsReasonMeasure);
    QSignalSpy treated(&s.link.client, &VadazClient::signalSetAlamsTreated);
    for (int i = 0; i < 3; ++i) {
        const qint64 base = 7000 + 100 * i;
        for (const QByteArray &push :
             {message(TextAdded, quint8(5), quint8(UserNames), base, base + 1, quint16(1),
                      QStringLiteral("Петров")),
              message(TextAdded, quint8(5), quint8(OperatorNames), base, base + 2, quint16(1),
                      QStringLiteral("Смирнова, [АРМ]: Пост 1")),
              message(TextAdded, quint8(5), quint8(ReasonTexts), base, base + 3, quint16(1),
                      QStringLiteral("Ложная")),
              message(ReasonSet, quint8(5), base, base + 4, qint32(i), quint16(1), quint16(1), quint8(1)),
              message(MeasuresSet, quint8(5), base, base + 5, qint32(i), quint16(1), quint16(1), quint8(1)),
              message(Treated, quint8(5), base, base + 6, qint32(i))})
            QCOMPARE(s.requestsAfter(push), QList<QByteArray>());
        QVERIFY(!al.isReasonEntered(i) && !al.isMeasureEntered(i) && !al.isTreated(0, i));
    }
    QVERIFY(c->events.nameTable().isEmpty());
    QCOMPARE(reasons.size(), 0);
    QCOMPARE(treated.size(), 0);

    qint64 measureTexts = 0;
    al.textTable(VadazAlarms::Table::Measures, &measureTexts);
    QCOMPARE(s.requestsAfter(message(Stamps + 1, quint8(5), c->events.timeStamp(), al.timeStamp(),
                                     qint64(7201), qint64(7202), qint64(7203), measureTexts, qint64(7204),
                                     qint64(7205), qint64(7206))),
             (QList<QByteArray>{
                 request({DescriptionPart, 5, UserNames}), request({DescriptionPart, 5, OperatorNames}),
                 request({DescriptionPart, 5, ReasonTexts}), request({JournalBlock, 5, ReasonBlock}),
                 request({JournalBlock, 5, MeasureBlock}), request({JournalBlock, 5, TreatedBlock}),
                 request({Counts, 5})}));
    QCOMPARE(al.count(), 3);
}

void TestSynchronisation::refetchKeepsTheOtherGroup_data()
{
    QTest::addColumn<bool>("measures");
    QTest::addColumn<bool>("atLogin");
    QTest::newRow("reasons, stamp at login") << false << true;
    QTest::newRow("measures, stamp at login") << true << true;
    QTest::newRow("reasons, an update at another stamp") << false << false;
    QTest::newRow("measures, an update at another stamp") << true << false;
}

// The reasons (measures) fetched again: while their blocks are on the way the alarms' measures
// (reasons) still read, and the blocks bring both back as the server holds them.
void TestSynchronisation::refetchKeepsTheOtherGroup()
{
    QFETCH(bool, measures);
    QFETCH(bool, atLogin);
    RawSync s;
    QVERIFY(s.link.connect());
    VadazPKU *c = s.cachedWithAlarms(2);
    QVERIFY(c);
    VadazLocalAlarms &al = c->alarms;
    QVERIFY(al.setTextTable(VadazAlarms::Table::Operators, {{3, QStringLiteral("Смирнова, [АРМ]: Пост 1")}},
                            1002));
    QVERIFY(al.setTextTable(VadazAlarms::Table::Reasons, {{1, QStringLiteral("Ложная")}}, 1003));
    QVERIFY(al.setTextTable(VadazAlarms::Table::Measures, {{2, QStringLiteral("Выезд группы")}}, 1004));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(al.setReason(i, 1, 3, 5, 1700000001000));
        QVERIFY(al.setMeasure(i, 2, 3, 5, 1700000002000));
    }
    // What the server would send for them, read before the fetch empties them.
    QList<QByteArray> serverRecords;
    for (int i = 0; i < 2; ++i)
        serverRecords << (measures ? al.measureBytes(i) : al.reasonBytes(i));
    const qint64 reasonStamp = al.timeStampAt(VadazAlarms::reasonStampRecord);
    const qint64 measureStamp = al.timeStampAt(VadazAlarms::measureStampRecord);
    const quint8 kind = measures ? MeasureBlock : ReasonBlock;

    QByteArray trigger;
    if (atLogin) {
        qint64 names = 0;
        qint64 previous = 0;
        c->events.nameTable(names, previous);
        trigger = message(Stamps + 1, quint8(5), c->events.timeStamp(), al.timeStamp(), names, qint64(1002),
                          qint64(1003), qint64(1004), measures ? reasonStamp : reasonStamp + 1,
                          measures ? measureStamp + 1 : measureStamp, al.treatedStamp());
    } else {
        QVERIFY(s.stampsCompared(c));
        trigger = message(measures ? MeasuresSet : ReasonSet, quint8(5), qint64(42), qint64(43), qint32(1),
                          quint16(1), quint16(3), quint8(5));
    }
    QVERIFY(s.requestsAfter(trigger).contains(request({JournalBlock, 5, kind})));

    VadazIAlarms &journal = al;
    const auto reads = [&](bool measure, int i) {
        return measure ? journal.hasMeasure(i) && journal.isMeasureEntered(i) &&
                             journal.measureText(i) == QStringLiteral("Выезд группы") &&
                             journal.measureOperator(i) == QStringLiteral("Смирнова, [АРМ]: Пост 1") &&
                             journal.measureDate(i) != 0
                       : journal.hasReason(i) && journal.isReasonEntered(i) &&
                             journal.reasonText(i) == QStringLiteral("Ложная") &&
                             journal.reasonOperator(i) == QStringLiteral("Смирнова, [АРМ]: Пост 1") &&
                             journal.reasonDate(i) != 0;
    };
    for (int i = 0; i < 2; ++i) {
        QVERIFY2(!(measures ? journal.isMeasureEntered(i) : journal.isReasonEntered(i)), "emptied");
        QVERIFY2(reads(!measures, i), qPrintable(QStringLiteral("alarm %1, the other group").arg(i)));
        QVERIFY(al.mayTreat(i, QStringLiteral("Смирнова, [АРМ]: Пост 1"), 5));
        QVERIFY(!al.mayTreat(i, QStringLiteral("Петров, [АРМ]: Пост 2"), 4));
    }

    QVERIFY(s.link.deliver(message(JournalBlock + 1, quint8(5), kind, qint32(0), serverRecords)));
    QVERIFY(s.link.deliver(message(TableDone, quint8(5), kind, qint64(1700000009000))));
    for (int i = 0; i < 2; ++i)
        QVERIFY2(reads(false, i) && reads(true, i), qPrintable(QString::number(i)));
}

// A dropped link: the consoles its server listed lose their live state until the next login.
void TestSynchronisation::disconnectForgetsTheListedConsolesStates()
{
    RawSync s;
    QVERIFY(s.link.establish());
    VadazPKU *listed = s.cached(5);
    // A console of another server.
    VadazPKU *other = s.registry->getPKU(0x0406);
    ClientMessage list(ConsoleList + 1);
    list << QMap<quint8, qint64>{{5, recordStamp}};
    QVERIFY(s.link.deliver(list.bytes()));
    listed->setShState(0x0101, 24);
    other->setShState(0x0101, 24);
    QSignalSpy zones(s.registry.get(), &VadazCPKU::signalUpdateSh);
    QSignalSpy rates(&s.link.client, &VadazClient::signalUpdateRS);
    s.link.peer.socket(0)->close();
    QTRY_VERIFY(!s.link.client.isEstablished());
    QVERIFY(listed->snapshot().shState.isEmpty());
    QCOMPARE(zones.size(), 1);
    QCOMPARE(zones.first().at(0).value<ushort>(), keyOf(5));
    QCOMPARE(rates.size(), 1);
    QCOMPARE(rates.first().at(0).value<ushort>(), keyOf(5));
}

QTEST_GUILESS_MAIN(TestSynchronisation)
#include "tst_synchronisation.moc"
