// The bridge client of a network console: the order of its requests, and how the answers and pushes
// of the connector bring the network console's state, journals, text tables and measurement
// histories in step without losing or duplicating a record.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientMessage.h"
#include "FileSizeLimit.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "PkuBridge.h"
#include "VadazClientL.h"
#include "VadazPKUnet.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <climits>
#include <memory>
#include <unistd.h>

using namespace JournalFixtures;

namespace {

// Must differ from the number a Listener opens (5 by default): both consoles keep their files in
// the same data folder, and equal numbers would make the copy and its source one set of files.
constexpr quint8 remote = 9; // the connector's number of the console
constexpr quint16 adcKey = 0x0301;

// The fold writes the fields from left to right, and each argument's C++ type decides how it is
// streamed. That is why callers cast: qint8(remote) takes one byte, while a bare int would take
// four and shift all that follows.
template <typename... Fields> QByteArray message(quint8 command, const Fields &...fields)
{
    ClientMessage m(command);
    ((m << fields), ...);
    return m.bytes();
}

// A block of record images; kind 3 carries the object after the list.
QByteArray block(quint8 kind, qint32 first, const QList<QByteArray> &entries, qint16 object = 0)
{
    ClientMessage m(PkuBridge::Block);
    // The console number and the kind go out as signed bytes, followed by the index of the first
    // record and the list of images.
    m << qint8(remote) << qint8(kind) << first << entries;
    // The tail depends on the kind. An ADC block names its object, and an event block gives the
    // index after its last record, so first = 2 with 5 images ends in 7. An alarm block has
    // nothing after the list.
    if (kind == PkuBridge::AdcBlock)
        m << object;
    else if (kind == PkuBridge::EventBlock)
        m << qint32(first + entries.size());
    return m.bytes();
}

// Builds a measurement record as stored: the value in byte 0 and the date in bytes 1 to 4, low
// byte first. Value 3 with date 0x40000003 gives 03 03 00 00 40.
QByteArray adcRecord(quint8 value, quint32 date)
{
    QByteArray record(5, '\0');
    record[0] = char(value);
    qToLittleEndian<quint32>(date, record.data() + 1);
    return record;
}

// The connector's journals and histories, as another console's folders in the same data folder.
class Connector
{
public:
    // Opens files under the current data folder, so a Connector must be created inside a test,
    // after init() has set that folder.
    Connector() { console.open(remote); }
    QByteArray eventImage(int i) { return console.events.recordBytes(i); }
    // The range is half open: eventImages(2, 7) returns the five records 2 to 6, so its size plus
    // `from` is the index that follows.
    QList<QByteArray> eventImages(int from, int to)
    {
        QList<QByteArray> list;
        for (int i = from; i < to; ++i)
            list << eventImage(i);
        return list;
    }
    QByteArray alarmImage(int i) { return console.alarms.recordBytes(i); }
    VadazPKUnet console;
};

// The network console with its bridge client, and the requests the client sent.
class Listener
{
public:
    // The client gets the connector's number for use in messages, while the console's own files
    // and log lines use `number`. The two are kept apart on purpose, and several tests check which
    // one appears.
    explicit Listener(quint16 number = 5)
    {
        console.open(number);
        client.setRemoteConsole(remote);
        console.bridgeClient = &client;
    }
    // Returns the requests in the order they were sent and forgets them, so a test compares only
    // what was sent since the previous call. Code that waits for a request has to collect the
    // results itself.
    QList<QByteArray> take()
    {
        QList<QByteArray> requests;
        for (const QList<QVariant> &call : spy)
            requests << call.at(0).toByteArray();
        spy.clear();
        return requests;
    }
    // Hands one whole message directly to the client without a socket. Requests sent during the
    // call are already in the spy when it returns; those sent from a timer need a running event
    // loop.
    void answer(const QByteArray &bytes) { client.readyRead(bytes); }

    // The order of these three members matters: the client is built on the console's address and
    // the spy on the client's, and destruction runs in reverse.
    VadazPKUnet console;
    VadazClientL client{&console};
    QSignalSpy spy{&client, &VadazClientL::signalSendData};
};

// A disk that does not confirm what was written: the sync fails while it is set.
bool syncFails = false;
// Stands in for the system sync while installed as the hook. With the flag off it passes the call
// on, so a test can break and mend the disk by flipping syncFails without touching the hook.
int failingSync(DiskSync::Call call, int fd)
{
    if (!syncFails)
        return DiskSync::systemSync(call, fd);
    // The expected log line ends with the system's text for this error, so errno has to be set
    // along with the -1.
    errno = EIO;
    return -1;
}

// Works for the event and the alarm journal alike. Record i is made from i alone, so a journal
// filled here and one filled in a Connector can be compared index by index.
void appendEvents(VadazEvent &journal, int from, int to)
{
    for (int i = from; i < to; ++i)
        journal.append(sampleEvent(i));
}

} // namespace

class TestBridgeClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startSequence();
    void consoleByteMustMatch();
    void configurationHandedOver();
    void journalStamps();
    void recreatedAlarmJournalIsNotTreated();
    void replacedEventJournalIsNotNew();
    void journalCounts_data();
    void journalCounts();
    void eventBlocksNeverDuplicate();
    void blockNotStoredIsFetchedAgain();
    void blockWrittenAgainAfterFailedSync();
    void flappingStorageIsOneOutage();
    void copiedAlarmsNameTheSameTexts();
    void tableEntries();
    void measurementHistory_data();
    void measurementHistory();
    void measurementBlocks();
    void valuesAnnounced();
    void stateAnswers();

private:
    // Replaced for each test, so the journals of consoles 5 and 9 start out empty every time.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBridgeClient::initTestCase()
{
    // Runs once, ahead of the first test and so before any console opens its files.
    bindata::registerFileVersions();
}

void TestBridgeClient::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The data folder is a global setting and must be in place before a test creates its Listener
    // or Connector. The outage time set below is global too and would otherwise carry over from
    // flappingStorageIsOneOutage().
    AppPaths::setDataDir(dir->path());
    // An outage ends with the first block stored after it, unless a test says otherwise.
    VadazClientL::setOutageEndMs(0);
}

// A failed QCOMPARE leaves its test function at once, so the hook and the flag are put back here,
// where it happens whatever the outcome. The consoles are locals of the test and are gone before
// their folder is removed.
void TestBridgeClient::cleanup()
{
    DiskSync::setHook(nullptr);
    syncFails = false;
    dir.reset();
}

// Each step waits for the connector's answer: 0x05 is answered by the version in 0x06, then 0x88
// introduces this console, and only after 0x89 do the requests for state and journals follow.
void TestBridgeClient::startSequence()
{
    Listener l;
    // The qualifier selects the field of the VadazData part, whose stamp is the one sent in 0x88.
    l.console.VadazData::fileStamp = 1700000000123;
    const QMap<quint8, QString> workstations{{1, QStringLiteral("Пост 1")}, {3, QStringLiteral("Пост 3")}};
    const QMap<quint8, QString> operators{{2, QStringLiteral("Иванов")}};
    l.console.setLocalNames(workstations, operators);

    l.client.connected();
    // The whole list is compared, so the check also fails if anything else goes out before the
    // version is known.
    QCOMPARE(l.take(), QList<QByteArray>{message(0x05)});
    l.answer(message(0x06, qint16(0x020F)));
    QCOMPARE(l.client.remoteVersion(), quint16(0x020F));
    QCOMPARE(l.take(),
             QList<QByteArray>{message(0x88, qint8(remote), qint64(1700000000123), workstations, operators)});
    l.answer(message(0x89));
    QList<QByteArray> expected;
    // The order is part of what is checked: a request added, dropped or moved in the client must
    // be changed here as well.
    for (const quint8 command : {0x09, 0x15, 0x19, 0x1D, 0x25, 0x21, 0x3F, 0x43, 0x35})
        expected << message(command, qint8(remote));
    QCOMPARE(l.take(), expected);
}

void TestBridgeClient::consoleByteMustMatch()
{
    // The first byte after the command names the console. An answer for console 4 has to leave a
    // client bound to 9 unchanged, while the same content with 9 is taken in.
    Listener l;
    l.answer(message(0x1C, qint8(4), qint16(0x0101), qint8(24)));
    QVERIFY(l.console.snapshot().shState.isEmpty());
    l.answer(message(0x1C, qint8(remote), qint16(0x0101), qint8(24)));
    QCOMPARE(l.console.snapshot().shState.value(0x0101), quint8(24));

    // Consoles 128-255 arrive as negative bytes and still match.
    l.client.setRemoteConsole(200);
    // The byte is signed on the wire: 200 - 256 = -56. Comparing it with 200 without converting it
    // back to unsigned would drop every answer for such a console.
    l.answer(message(0x1C, qint8(-56), qint16(0x0102), qint8(25)));
    QCOMPARE(l.console.snapshot().shState.value(0x0102), quint8(25));
    // A torn answer changes nothing.
    l.answer(message(0x1C, qint8(-56), qint16(0x0103)));
    // The message ends before the state byte. contains() is needed because value() would return 0
    // both for a missing object and for one stored with state 0.
    QVERIFY(!l.console.snapshot().shState.contains(0x0103));
}

// Here the roles are reversed: the connector sends 0x0D and the client answers with 0x0E. Part 1
// gets no answer, while part 0 gets the console's configuration together with its passwords.
void TestBridgeClient::configurationHandedOver()
{
    Listener l;
    l.console.namePKU = QStringLiteral("Пульт склада");
    l.console.devType = {{1, 4}, {2, 7}};
    l.console.VadazData::fileStamp = 1700000000999;
    l.console.pwdName = {{12, QStringLiteral("Петров")}};
    l.console.pwdCodes = {{QByteArray(8, '\x11'), 12}};

    l.answer(message(0x0D, qint8(remote), qint8(1)));
    QVERIFY(l.take().isEmpty());
    l.answer(message(0x0D, qint8(remote), qint8(0)));
    const QList<QByteArray> requests = l.take();
    QCOMPARE(requests.size(), 1);
    ClientMessage in(requests.first());
    qint8 pku = 0;
    qint8 part = -1;
    qint64 stamp = 0;
    VadazData record;
    VadazPaswd passwords;
    in >> pku >> part >> stamp;
    // The two records are read through the message's own stream, in the order they were written:
    // first the configuration, then the passwords. Swapping them would misread both.
    in.stream() >> record >> passwords;
    // Taken together, these two checks show that the answer holds exactly the fields read above:
    // none is cut short and no bytes are left over.
    QVERIFY(in.isValid());
    QVERIFY(in.atEnd());
    QCOMPARE(in.command(), quint8(0x0E));
    QCOMPARE(pku, qint8(remote));
    QCOMPARE(part, qint8(0));
    QCOMPARE(stamp, qint64(1700000000999));
    QCOMPARE(record.namePKU, l.console.namePKU);
    QCOMPARE(record.devType, l.console.devType);
    QCOMPARE(passwords.pwdName, l.console.pwdName);
    QCOMPARE(passwords.pwdCodes, l.console.pwdCodes);
}

// Stamps in 0x0A come in a fixed order: creation of the event journal, creation of the alarm
// journal, user names, operators, reasons, measures, then three more that are zero here. Parts 1
// to 4 of request 0x0D stand for the four text tables in that same order.
void TestBridgeClient::journalStamps()
{
    Listener l;
    VadazEvents &events = l.console.events;
    appendEvents(events, 0, 4);
    // The stamp at index 0 is the journal's creation time, which tells a journal that has grown
    // from one that was made anew.
    const qint64 created = events.timeStampAt(0);
    const qint64 alarmsCreated = l.console.alarms.timeStampAt(0);
    qint64 operatorsStamp = 0;
    qint64 reasonsStamp = 0;
    qint64 measuresStamp = 0;
    l.console.alarms.textTable(VadazAlarms::Table::Operators, &operatorsStamp);
    l.console.alarms.textTable(VadazAlarms::Table::Reasons, &reasonsStamp);
    l.console.alarms.textTable(VadazAlarms::Table::Measures, &measuresStamp);

    // Everything in step: only the counts are asked for.
    l.answer(message(0x0A, qint8(remote), created, alarmsCreated, events.namesStamp(), operatorsStamp,
                     reasonsStamp, measuresStamp, qint64(0), qint64(0), qint64(0)));
    // The counts are asked for even when all stamps agree, since equal creation times say nothing
    // about how many records each side holds.
    QCOMPARE(l.take(), QList<QByteArray>{message(0x0F, qint8(remote))});
    QCOMPARE(events.count(), 4);

    // A recreated event journal is emptied and takes the connector's creation time; every table whose
    // stamp differs is fetched whole.
    l.answer(message(0x0A, qint8(remote), qint64(1600000000000), alarmsCreated, qint64(5), qint64(6),
                     qint64(7), qint64(8), qint64(0), qint64(0), qint64(0)));
    // The old records belong to a journal that no longer exists at the connector, so they are
    // dropped. Adopting its creation time keeps the next comparison from emptying the copy again.
    QCOMPARE(events.count(), 0);
    QCOMPARE(events.timeStampAt(0), qint64(1600000000000));
    QCOMPARE(l.take(), (QList<QByteArray>{
                           message(0x0D, qint8(remote), qint8(1)), message(0x0D, qint8(remote), qint8(2)),
                           message(0x0D, qint8(remote), qint8(3)), message(0x0D, qint8(remote), qint8(4)),
                           message(0x0F, qint8(remote))}));

    // A connector that sends only the first four stamps gets no request for the alarm texts.
    l.answer(
        message(0x0A, qint8(remote), qint64(1600000000000), alarmsCreated, events.namesStamp(), qint64(6)));
    // The names stamp is sent as it stands here, so part 1 is not requested. The operators' stamp
    // 6 still differs because no table has arrived since the last request, so part 2 is asked for
    // again.
    QCOMPARE(l.take(),
             (QList<QByteArray>{message(0x0D, qint8(remote), qint8(2)), message(0x0F, qint8(remote))}));
}

void TestBridgeClient::recreatedAlarmJournalIsNotTreated()
{
    Listener l;
    VadazAlarms &alarms = l.console.alarms;
    appendEvents(alarms, 0, 3);
    // The mark has to exist first, or the final check would hold even if the client left old marks
    // in place.
    QVERIFY(alarms.markTreated(4, 1, 0));
    QVERIFY(alarms.isTreated(4, 1));

    // Only the alarm journal's creation time differs; the event journal's own stamp is sent back
    // to it unchanged.
    l.answer(message(0x0A, qint8(remote), l.console.events.timeStampAt(0), qint64(1600000000000), qint64(0),
                     qint64(0)));
    QCOMPARE(alarms.count(), 0);
    // The connector's alarms arrive again at the same indexes: none of them is treated here.
    Connector c;
    appendEvents(c.console.alarms, 0, 3);
    l.answer(block(PkuBridge::AlarmBlock, 0, {c.alarmImage(0), c.alarmImage(1), c.alarmImage(2)}));
    QCOMPARE(alarms.count(), 3);
    // The mark must go together with the emptied journal, or a fresh alarm arriving in the same
    // place would show as already handled.
    QVERIFY(!alarms.isTreated(4, 1));
}

// The records of a journal that the connector's replaced, fetched again into the emptied copy, are not
// new to the scripts; those the connector stored while the link was down are.
void TestBridgeClient::replacedEventJournalIsNotNew()
{
    Listener l;
    VadazEvents &events = l.console.events;
    appendEvents(events, 0, 4);
    // Resets are compared as a difference from this value, so the test does not depend on what
    // opening the console has already counted.
    const quint64 resets = events.growth().resets;
    // With 4 records here and 6 at the connector, records 4 and 5 were stored while the link was
    // down. They count as new, so `replaced` stays 0.
    l.answer(message(0x10, qint8(remote), qint32(6), qint32(0)));
    QCOMPARE(events.growth().replaced, 0);

    // A recreated journal: emptied, and the connector's records up to its count are the copy's again.
    l.answer(message(0x0A, qint8(remote), qint64(1600000000000), l.console.alarms.timeStampAt(0), qint64(0),
                     qint64(0)));
    QCOMPARE(events.growth().resets, resets + 1);
    // The stamps do not say how many records the new journal has, so `replaced` can only be set by
    // the counts answer that follows.
    QCOMPARE(events.growth().replaced, 0);
    l.answer(message(0x10, qint8(remote), qint32(6), qint32(0)));
    QCOMPARE(events.growth().replaced, 6);
    Connector c;
    appendEvents(c.console.events, 0, 8);
    // Of the eight records that arrive, the first six are the ones the counts announced as
    // replaced; 6 and 7 are new to the scripts.
    l.answer(block(PkuBridge::EventBlock, 0, c.eventImages(0, 8)));
    QCOMPARE(events.growth().count, 8);
    QCOMPARE(events.growth().replaced, 6);

    // A connector's journal shorter than the copy: the same.
    l.answer(message(0x10, qint8(remote), qint32(3), qint32(0)));
    const VadazEvent::Growth growth = events.growth();
    QCOMPARE(growth.count, 0);
    QCOMPARE(growth.resets, resets + 2);
    QCOMPARE(growth.replaced, 3);
}

// Each row gives the counts on both sides, the exact requests expected in order, and the local
// counts right after the answer, before any block has arrived.
void TestBridgeClient::journalCounts_data()
{
    QTest::addColumn<int>("localEvents");
    QTest::addColumn<int>("localAlarms");
    QTest::addColumn<qint32>("remoteEvents");
    QTest::addColumn<qint32>("remoteAlarms");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<int>("eventsAfter");
    QTest::addColumn<int>("alarmsAfter");

    const qint8 c = remote;
    QTest::newRow("in step") << 3 << 2 << 3 << 2 << QList<QByteArray>() << 3 << 2;
    // Each journal is asked for from its local count on. The alarm request goes first and ends
    // there; the event request carries its start index twice.
    QTest::newRow("behind") << 3 << 0 << 5 << 4
                            << QList<QByteArray>{message(0x13, c, qint8(2), qint32(0)),
                                                 message(0x13, c, qint8(1), qint32(3), qint32(3))}
                            << 3 << 0;
    // Both journals are longer here than at the connector, 5 against 3 and 2 against 1, so both
    // are emptied and fetched from 0.
    QTest::newRow("longer here") << 5 << 2 << 3 << 1
                                 << QList<QByteArray>{message(0x13, c, qint8(2), qint32(0)),
                                                      message(0x13, c, qint8(1), qint32(0), qint32(0))}
                                 << 0 << 0;
    // A count of -1 must not pass for a journal shorter than the local one, which would throw away
    // three good records.
    QTest::newRow("negative count") << 3 << 2 << -1 << 2 << QList<QByteArray>() << 3 << 2;
}

void TestBridgeClient::journalCounts()
{
    QFETCH(int, localEvents);
    QFETCH(int, localAlarms);
    QFETCH(qint32, remoteEvents);
    QFETCH(qint32, remoteAlarms);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(int, eventsAfter);
    QFETCH(int, alarmsAfter);

    Listener l;
    appendEvents(l.console.events, 0, localEvents);
    appendEvents(l.console.alarms, 0, localAlarms);
    l.answer(message(0x10, qint8(remote), remoteEvents, remoteAlarms));
    QCOMPARE(l.take(), requests);
    // A request alone stores nothing, so in the "behind" row the counts are still 3 and 0.
    QCOMPARE(l.console.events.count(), eventsAfter);
    QCOMPARE(l.console.alarms.count(), alarmsAfter);
}

// A block is placed by its first index against the local count: records already held are skipped,
// the rest is appended, and a block that does not join up is refused as a whole.
void TestBridgeClient::eventBlocksNeverDuplicate()
{
    LogCapture log;
    Connector c;
    appendEvents(c.console.events, 0, 10);
    Listener l;
    VadazEvents &events = l.console.events;
    QSignalSpy updates(&events, &VadazIEvents::signalUpdateEvents);
    const auto images = [&c](int from, int to) { return c.eventImages(from, to); };

    l.answer(block(PkuBridge::EventBlock, 0, images(0, 4)));
    QCOMPARE(events.count(), 4);
    // Listeners are told once for the block, not once for each of its four records.
    QCOMPARE(updates.size(), 1);
    // The same block again, as a second request's answer: nothing is written twice.
    l.answer(block(PkuBridge::EventBlock, 0, images(0, 4)));
    QCOMPARE(events.count(), 4);
    // A block that overlaps what is held adds only what is new.
    l.answer(block(PkuBridge::EventBlock, 2, images(2, 7)));
    // With 4 records held, images 2 and 3 of this block are skipped and 4, 5 and 6 are added,
    // which makes 7.
    QCOMPARE(events.count(), 7);
    // A block that would leave a hole, or starts before the journal, is refused.
    l.answer(block(PkuBridge::EventBlock, 8, images(8, 10)));
    l.answer(block(PkuBridge::EventBlock, -1, images(0, 10)));
    QCOMPARE(events.count(), 7);
    // One line for each of the two refused blocks; the repeated and the overlapping block are
    // normal and log nothing.
    QCOMPARE(log.messages().size(), 2);
    l.answer(block(PkuBridge::EventBlock, 7, images(7, 10)));
    QCOMPARE(events.count(), 10);
    // The count alone would not reveal a record stored under the wrong index, so every image is
    // compared with the connector's.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(events.recordBytes(i), c.eventImage(i));
}

// A block that cannot be written is not counted: the rest of its delivery is dropped without a line
// each, the journal counts are asked for again until the records are stored, and the failure and the
// recovery are said once each.
void TestBridgeClient::blockNotStoredIsFetchedAgain()
{
    LogCapture log;
    Connector c;
    appendEvents(c.console.events, 0, 6);
    Listener l;
    VadazEvents &events = l.console.events;
    const QList<QByteArray> images = c.eventImages(0, 6);
    const QByteArray countsRequest = message(0x0F, qint8(remote));
    {
        // While this object lives no file can grow, so writing a record fails with "file too
        // large". The limit ends with the block, before the records are delivered again.
        FileSizeLimit noGrowth(0);
        // If the limit could not be set, the writes would succeed and the test would prove
        // nothing.
        QVERIFY(noGrowth.isActive());
        l.answer(block(PkuBridge::EventBlock, 0, images.mid(0, 3)));
        l.answer(block(PkuBridge::EventBlock, 3, images.mid(3, 3)));
        QCOMPARE(events.count(), 0);
        const QString file = VadazEvent::folderPath(5) + QStringLiteral("ePaswd.bin");
        // Two blocks were turned away but there are only two lines, both from the first: one from
        // the journal's write and one from the client, which opens the outage. The second block
        // adds none.
        QCOMPARE(
            log.messages(),
            (QStringList{QStringLiteral("[VadazEvent::writeRecord]: write failed in %1: файл слишком большой")
                             .arg(file),
                         QStringLiteral("[VadazClientL] Пульт 5: журнал не записывается: %1: файл слишком "
                                        "большой")
                             .arg(file)}));
        // No request goes out as the direct result of the failure. It comes later from the event
        // loop, so a full disk does not cause a fetch for each dropped block.
        QVERIFY(l.take().isEmpty());
        QList<QByteArray> sent;
        // The condition is evaluated repeatedly while events are processed, and take() empties the
        // spy each time. The results are therefore gathered in `sent`, where the request stays
        // visible once it has been seen.
        QTRY_VERIFY_WITH_TIMEOUT((sent += l.take(), sent.contains(countsRequest)), 10000);
    }
    // As nothing was counted, delivery starts from record 0 again. init() set the outage time to
    // 0, so this first stored block also ends the outage.
    l.answer(block(PkuBridge::EventBlock, 0, images));
    QCOMPARE(events.count(), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(events.recordBytes(i), images.at(i));
    QCOMPARE(log.messages(QtInfoMsg),
             QStringList{QStringLiteral("[VadazClientL] Пульт 5: журнал снова записывается")});
    // Without a type, messages() leaves out the info lines: the two failure lines are still the
    // only ones, and the recovery is counted separately above.
    QCOMPARE(log.messages().size(), 2);
}

// A disk that takes a block now and then (the last free space of a nearly full one) is one outage: its
// failure is said once, and its end once, when storing has worked for a while after the last failure.
void TestBridgeClient::flappingStorageIsOneOutage()
{
    LogCapture log;
    Connector c;
    appendEvents(c.console.events, 0, 8);
    Listener l;
    VadazEvents &events = l.console.events;
    const QList<QByteArray> images = c.eventImages(0, 8);
    // A minute is far longer than the loop below takes, so the successful blocks in between cannot
    // end the outage.
    VadazClientL::setOutageEndMs(60000);
    DiskSync::setHook(failingSync);
    // Each failed sync holds its record, and the next block writes it again before its own.
    for (int i = 0; i < 6; ++i) {
        // Syncs fail for i = 0, 2 and 4 and work for 1, 3 and 5. After a failure the record is
        // counted but held; the next block first settles it and then adds its own, so no index is
        // skipped.
        syncFails = i % 2 == 0;
        l.answer(block(PkuBridge::EventBlock, events.count(), images.mid(events.count(), 1)));
        QCOMPARE(events.heldCount(), syncFails ? 1 : 0);
    }
    QCOMPARE(events.count(), 6);
    // Three failed syncs, yet one line, and no recovery is reported between them.
    QCOMPARE(log.messages().size(), 1);
    QVERIFY(log.messages(QtInfoMsg).isEmpty());
    // Storing has worked long enough: the next stored block ends the outage, once.
    VadazClientL::setOutageEndMs(0);
    syncFails = false;
    // Record 6 ends the outage and logs the recovery; record 7 is stored afterwards without a
    // second line.
    for (int i = 0; i < 2; ++i)
        l.answer(block(PkuBridge::EventBlock, events.count(), images.mid(events.count(), 1)));
    QCOMPARE(events.count(), 8);
    QCOMPARE(events.heldCount(), 0);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(events.recordBytes(i), images.at(i));
    QCOMPARE(log.messages(QtInfoMsg),
             QStringList{QStringLiteral("[VadazClientL] Пульт 5: журнал снова записывается")});
    QCOMPARE(log.messages().size(), 1);
    DiskSync::setHook(nullptr);
}

// A block whose sync failed is held and written again, and synced, before the journal takes anything
// more (the retry does it when no block comes); the failure and the recovery are said once each.
void TestBridgeClient::blockWrittenAgainAfterFailedSync()
{
    LogCapture log;
    Connector c;
    appendEvents(c.console.events, 0, 6);
    Listener l;
    VadazEvents &events = l.console.events;
    const QList<QByteArray> images = c.eventImages(0, 6);
    DiskSync::setHook(failingSync);
    syncFails = true;
    l.answer(block(PkuBridge::EventBlock, 0, images.mid(0, 3)));
    QCOMPARE(events.count(), 3);
    QCOMPARE(events.heldCount(), 3);
    l.answer(block(PkuBridge::EventBlock, 3, images.mid(3, 3)));
    // The held records have to be confirmed first, and that fails again, so the second block is
    // turned away whole and the count stays at 3.
    QCOMPARE(events.count(), 3);
    // A sync failure is reported with the folder, not with a single file. absolutePath() drops
    // whatever follows the last slash of folderPath(5), to which file names are appended directly.
    QCOMPARE(
        log.messages(),
        QStringList{QStringLiteral("[VadazClientL] Пульт 5: журнал не записывается: %1: ошибка ввода-вывода")
                        .arg(QFileInfo(VadazEvent::folderPath(5)).absolutePath())});

    syncFails = false;
    // No block is delivered here: the client's own retry, run by the event loop during this wait,
    // writes and syncs the three held records.
    QTRY_COMPARE_WITH_TIMEOUT(events.heldCount(), 0, 10000);
    QCOMPARE(log.messages(QtInfoMsg),
             QStringList{QStringLiteral("[VadazClientL] Пульт 5: журнал снова записывается")});
    // The block refused earlier starts at 3, which is still the local count, so it now joins up
    // and is taken.
    l.answer(block(PkuBridge::EventBlock, 3, images.mid(3, 3)));
    QCOMPARE(events.count(), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(events.recordBytes(i), images.at(i));
    QCOMPARE(log.messages().size(), 1);
    QCOMPARE(log.messages(QtInfoMsg).size(), 1);
}

// Alarm records refer to operators, reasons and measures by number, and the texts live in separate
// tables. A copied record reads correctly only if the copy's tables give each number the same text
// as the connector's.
void TestBridgeClient::copiedAlarmsNameTheSameTexts()
{
    Connector c;
    VadazAlarms &source = c.console.alarms;
    appendEvents(source, 0, 2);
    const quint16 op = source.operatorIndex(QStringLiteral("Иванов, [АРМ]: Пост 1"));
    const quint16 reason = source.reasonIndex(QStringLiteral("Ложное срабатывание"));
    const quint16 measure = source.measureIndex(QStringLiteral("Вызван наряд"));
    QVERIFY(source.setReason(1, reason, op, 2, 0));
    QVERIFY(source.setMeasure(1, measure, op, 2, 0));
    qint64 operatorsStamp = 0;
    qint64 reasonsStamp = 0;
    qint64 measuresStamp = 0;
    const auto operators = source.textTable(VadazAlarms::Table::Operators, &operatorsStamp);
    const auto reasons = source.textTable(VadazAlarms::Table::Reasons, &reasonsStamp);
    const auto measures = source.textTable(VadazAlarms::Table::Measures, &measuresStamp);

    Listener l;
    // Another reason already holds that number here.
    QVERIFY(l.console.alarms.reasonIndex(QStringLiteral("Проверка"), reason) == reason);
    l.answer(message(0x0E, qint8(remote), qint8(2), operatorsStamp, operators));
    l.answer(message(0x0E, qint8(remote), qint8(3), reasonsStamp, reasons));
    l.answer(message(0x0E, qint8(remote), qint8(4), measuresStamp, measures));
    l.answer(block(PkuBridge::AlarmBlock, 0, {c.alarmImage(0), c.alarmImage(1)}));

    VadazAlarms &copy = l.console.alarms;
    QCOMPARE(copy.count(), 2);
    // The image is unchanged byte for byte: numbers are not translated on arrival, so the tables
    // alone must make them match.
    QCOMPARE(copy.recordBytes(1), c.alarmImage(1));
    QCOMPARE(copy.reasonText(1), QStringLiteral("Ложное срабатывание"));
    QCOMPARE(copy.measureText(1), QStringLiteral("Вызван наряд"));
    QCOMPARE(copy.reasonOperator(1), QStringLiteral("Иванов, [АРМ]: Пост 1"));
    qint64 stamp = 0;
    copy.textTable(VadazAlarms::Table::Reasons, &stamp);
    // The table takes over the connector's stamp along with its texts, so the next comparison of
    // stamps finds it in step.
    QCOMPARE(stamp, reasonsStamp);
}

// A single entry arrives in 0x0C with the table's stamp before and after the change. It is applied
// only if the first equals the local stamp; otherwise an earlier change was missed and one entry
// could not repair the table.
void TestBridgeClient::tableEntries()
{
    Listener l;
    VadazEvents &events = l.console.events;
    events.setUserNames({{1, QStringLiteral("Петров")}}, 1000);
    l.console.alarms.setTextTable(VadazAlarms::Table::Reasons, {{1, QStringLiteral("Проверка")}}, 2000);

    // The local table has the stamp before the change: one entry and the new stamp.
    l.answer(message(0x0C, qint8(remote), qint8(1), qint64(1000), qint64(1001), qint16(2),
                     QStringLiteral("Сидоров")));
    QCOMPARE(events.nameTable(),
             (QMap<quint16, QString>{{1, QStringLiteral("Петров")}, {2, QStringLiteral("Сидоров")}}));
    QCOMPARE(events.namesStamp(), qint64(1001));
    l.answer(message(0x0C, qint8(remote), qint8(3), qint64(2000), qint64(2002), qint16(2),
                     QStringLiteral("Учения")));
    qint64 stamp = 0;
    QCOMPARE(l.console.alarms.textTable(VadazAlarms::Table::Reasons, &stamp).value(2),
             QStringLiteral("Учения"));
    QCOMPARE(stamp, qint64(2002));
    QVERIFY(l.take().isEmpty());

    // Any other stamp: nothing changes and the whole table is asked for.
    l.answer(message(0x0C, qint8(remote), qint8(1), qint64(999), qint64(1005), qint16(3),
                     QStringLiteral("Лишний")));
    QCOMPARE(events.nameTable().size(), 2);
    QCOMPARE(events.namesStamp(), qint64(1001));
    l.answer(
        message(0x0C, qint8(remote), qint8(4), qint64(5), qint64(6), qint16(3), QStringLiteral("Лишний")));
    QCOMPARE(l.take(), (QList<QByteArray>{message(0x0D, qint8(remote), qint8(1)),
                                          message(0x0D, qint8(remote), qint8(4))}));

    // A whole table replaces what was there: entries 1 and 2 disappear and only 7 remains, under
    // the new stamp.
    l.answer(message(0x0E, qint8(remote), qint8(1), qint64(3000),
                     QMap<quint16, QString>{{7, QStringLiteral("Орлов")}}));
    QCOMPARE(events.nameTable(), (QMap<quint16, QString>{{7, QStringLiteral("Орлов")}}));
    QCOMPARE(events.namesStamp(), qint64(3000));
}

// In a push, `count` is the index of the pushed record; without a value it is the size of the
// history, sent as a negative number. So -6 means six records, and with 2 held the fetch starts at
// 2.
void TestBridgeClient::measurementHistory_data()
{
    QTest::addColumn<int>("local");
    QTest::addColumn<qint32>("count");
    QTest::addColumn<bool>("push");
    QTest::addColumn<int>("fetchFrom"); // -1: no request
    QTest::addColumn<int>("countAfter");

    QTest::newRow("push of the next record") << 3 << 3 << true << -1 << 4;
    // Index 3 is already held among the 4 local records, so the push is neither stored twice nor
    // taken as a sign of a shorter history.
    QTest::newRow("push of a record a block brought") << 4 << 3 << true << -1 << 4;
    QTest::newRow("push ahead") << 2 << 5 << true << 2 << 2;
    // A push at index 3 against 10 held records means that the connector's history was started
    // anew, so the copy is emptied and fetched from 0.
    QTest::newRow("push of a shorter history") << 10 << 3 << true << 0 << 0;
    QTest::newRow("size below") << 5 << -3 << false << 0 << 0;
    QTest::newRow("size above") << 2 << -6 << false << 2 << 2;
    QTest::newRow("size equal") << 4 << -4 << false << -1 << 4;
    QTest::newRow("nothing anywhere") << 0 << 0 << false << -1 << 0;
    // The negation of this value does not fit in 32 bits. It has to count as a size above the
    // local 3, giving a fetch from 3, and not wrap into a smaller size that would empty the
    // history.
    QTest::newRow("32-bit minimum") << 3 << qint32(INT_MIN) << false << 3 << 3;
}

void TestBridgeClient::measurementHistory()
{
    QFETCH(int, local);
    QFETCH(qint32, count);
    QFETCH(bool, push);
    QFETCH(int, fetchFrom);
    QFETCH(int, countAfter);

    Listener l;
    VadazADC &adc = l.console.adc;
    for (int i = 0; i < local; ++i)
        QVERIFY(adc.setValue(adcKey, 100 + i, 0x40000000u + quint32(i), quint32(i)));
    // The two forms share command 0x2A and differ only in the value and date that follow the
    // count.
    if (push)
        l.answer(message(0x2A, qint8(remote), qint16(adcKey), count, qint8(77), qint32(0x45000000)));
    else
        l.answer(message(0x2A, qint8(remote), qint16(adcKey), count));

    const QList<QByteArray> expected =
        fetchFrom < 0
            ? QList<QByteArray>()
            : QList<QByteArray>{message(0x13, qint8(remote), qint8(3), qint32(fetchFrom), qint16(adcKey))};
    QCOMPARE(l.take(), expected);
    QCOMPARE(adc.recordCount(adcKey), countAfter);
    // Applies only to the row where the push was appended: its record lands at index `local` and
    // must carry the pushed value and date, not those of the filling loop.
    if (push && fetchFrom < 0 && countAfter > local) {
        QCOMPARE(adc.value(adcKey, local), quint8(77));
        QCOMPARE(adc.date(adcKey, local), quint32(0x45000000));
    }
    // Hearing that an object has no records must not leave a history file behind for it.
    if (local == 0)
        QVERIFY(!adc.openFile(adcKey, false));
}

void TestBridgeClient::measurementBlocks()
{
    LogCapture log;
    Listener l;
    VadazADC &adc = l.console.adc;
    // The signal has two overloads. This two-argument one reports stored history, while
    // valuesAnnounced() listens to the one that carries a value.
    QSignalSpy updates(&adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC));
    const auto records = [](int from, int to) {
        QList<QByteArray> list;
        for (int i = from; i < to; ++i)
            list << adcRecord(quint8(i), 0x40000000u + quint32(i));
        return list;
    };

    l.answer(block(PkuBridge::AdcBlock, 0, records(0, 3), qint16(adcKey)));
    QCOMPARE(adc.recordCount(adcKey), 3);
    QCOMPARE(updates.size(), 1);
    // With 3 records held, 1 and 2 are skipped and 3 and 4 added, which makes 5. The next block
    // starts at 7, would leave 5 and 6 empty, and is refused with the one logged line.
    l.answer(block(PkuBridge::AdcBlock, 1, records(1, 5), qint16(adcKey)));
    l.answer(block(PkuBridge::AdcBlock, 7, records(7, 9), qint16(adcKey)));
    QCOMPARE(adc.recordCount(adcKey), 5);
    QCOMPARE(log.messages().size(), 1);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(adc.value(adcKey, i), quint8(i));
        QCOMPARE(adc.date(adcKey, i), 0x40000000u + quint32(i));
    }
    // A short record counts its missing bytes as 0.
    l.answer(block(PkuBridge::AdcBlock, 5, {QByteArray(1, '\x2A')}, qint16(adcKey)));
    QCOMPARE(adc.value(adcKey, 5), quint8(42));
    QCOMPARE(adc.date(adcKey, 5), quint32(0));
}

// Current values are only passed on as signals: 0x2C carries a one-byte value, 0x3C a QVariant
// with one more byte.
void TestBridgeClient::valuesAnnounced()
{
    Listener l;
    VadazADC &adc = l.console.adc;
    QSignalSpy values(&adc, qOverload<ushort, ushort, uchar>(&VadazADC::signalUpdateADC));
    QSignalSpy others(&adc, &VadazADC::signalUpdateADCV);
    l.answer(message(0x2C, qint8(remote), qint16(0x0105), qint8(117)));
    l.answer(message(0x3C, qint8(remote), qint16(0x0106), QVariant(qint32(1234)), qint8(7)));
    QCOMPARE(values.size(), 1);
    // The signal names the local console, 5, and not the connector's number 9 that came in the
    // message.
    QCOMPARE(values.first().at(0).value<ushort>(), ushort(5));
    QCOMPARE(values.first().at(1).value<ushort>(), ushort(0x0105));
    QCOMPARE(values.first().at(2).value<uchar>(), uchar(117));
    QCOMPARE(others.size(), 1);
    QCOMPARE(others.first().at(1).value<ushort>(), ushort(0x0106));
    QCOMPARE(others.first().at(2).value<QVariant>().toInt(), 1234);
    QCOMPARE(others.first().at(3).value<uchar>(), uchar(7));
    // Nothing of it is stored.
    QVERIFY(!adc.openFile(0x0105, false));
}

void TestBridgeClient::stateAnswers()
{
    Listener l;
    const qint8 c = remote;
    // The whole version word when there is one, else the short one.
    l.answer(message(0x16, c, quint8(0x36), QMap<quint8, quint8>{{1, 4}}, QMap<quint8, quint16>{{1, 120}},
                     qint16(0)));
    QCOMPARE(l.console.snapshot().pkuVersion, quint16(0x36));
    l.answer(message(0x16, c, quint8(0x36), QMap<quint8, quint8>{{1, 4}, {2, 5}},
                     QMap<quint8, quint16>{{1, 120}}, qint16(0x0136)));
    VadazStateMaps state = l.console.snapshot();
    QCOMPARE(state.pkuVersion, quint16(0x0136));
    QCOMPARE(state.deviceTypes, (QMap<quint8, quint8>{{1, 4}, {2, 5}}));

    // Most states come in two forms: a map of many objects and a message for one object. The
    // single ones are sent for a different object after the map, so the checks below show that
    // they add to it and keep its entries.
    l.answer(message(0x1A, c, QMap<quint8, quint16>{{1, 0x9500}}));
    l.answer(message(0x18, c, qint8(2), qint16(0x00C6)));
    // State 0 is a value like any other: object 0x0102 must appear in the map and not be treated
    // as absent.
    l.answer(message(0x1E, c, QMap<quint16, quint8>{{0x0101, 24}, {0x0102, 0}}));
    l.answer(message(0x22, c, QMap<quint16, quint8>{{0x0201, 1}}));
    l.answer(message(0x20, c, qint16(0x0202), qint8(2)));
    l.answer(message(0x26, c, QMap<quint16, quint8>{{0x0101, 3}}));
    l.answer(message(0x40, c, QMap<quint16, quint8>{{0x0201, 5}}));
    l.answer(message(0x3E, c, qint16(0x0202), qint8(6)));
    l.answer(message(0x44, c, QMap<QString, quint16>{{QStringLiteral("Иванов"), 0x0201}},
                     QMap<QString, quint16>{{QStringLiteral("Иванов"), 3}}));
    l.answer(message(0x42, c, qint16(0x0202), qint16(4), QStringLiteral("Петров")));
    // `state` is a copy from the moment it was taken, so it has to be fetched again to show the
    // answers since then.
    state = l.console.snapshot();
    QCOMPARE(state.deviceWord, (QMap<quint8, quint16>{{1, 0x9500}, {2, 0x00C6}}));
    QCOMPARE(state.shState, (QMap<quint16, quint8>{{0x0101, 24}, {0x0102, 0}}));
    QCOMPARE(state.rlState, (QMap<quint16, quint8>{{0x0201, 1}, {0x0202, 2}}));
    QCOMPARE(state.exState, (QMap<quint16, quint8>{{0x0101, 3}}));
    QCOMPARE(state.rdState, (QMap<quint16, quint8>{{0x0201, 5}, {0x0202, 6}}));
    QCOMPARE(state.personReader.value(QStringLiteral("Петров")), quint16(0x0202));
    QCOMPARE(state.personZone.value(QStringLiteral("Иванов")), quint16(3));

    // The link goes: the copy is emptied.
    l.client.disconnected();
    QVERIFY(l.console.snapshot().shState.isEmpty());
}

// The tests need an event loop for the timed retries, but no window system.
QTEST_GUILESS_MAIN(TestBridgeClient)
#include "tst_bridgeclient.moc"
