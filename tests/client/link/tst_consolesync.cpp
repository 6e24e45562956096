#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "RigClient.h"
#include "TcpRelay.h"
#include "VadazCAlarms.h"
#include "VadazCEvents.h"
#include "VadazCPKU.h"
#include "VadazClient.h"
#include "VadazPKU.h"

#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <optional>

// The client's copies against ServerTorv polling console 200 on the simulator: a cold start fills the
// cache, a restart on it asks only for stamps and counts, the copies equal the server's journals (the
// workstation's relay group withholds zone 2.4: its events are left out, its alarms blanked), new
// events become rows of the merged index in storing order with one fetch each, a repeated block adds
// nothing, the workstation's treated alarms stay treated through a cold start, and a stopped server
// leaves its consoles without state.

namespace {

using namespace ConsoleRequest;

constexpr quint16 consoleKey = RigClient::consoleKey;

// [19, console 200, kind, first (, scan)] as the link writes it.
QByteArray blockRequest(quint8 kind, qint32 first, std::optional<qint32> scan = std::nullopt)
{
    ClientMessage out(JournalBlock);
    out << quint8(ClientRig::console) << kind << first;
    if (scan)
        out << *scan;
    return out.bytes();
}

QByteArray request(std::initializer_list<quint8> bytes)
{
    QByteArray out;
    for (const quint8 b : bytes)
        out.append(char(b));
    return out;
}

} // namespace

class TestConsoleSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void coldStartFillsTheCache();
    void restartAsksOnlyForStampsAndCounts();
    void newEventsBecomeRowsInStoringOrder();
    void repeatedEventBlockAddsNothing();
    void treatedMarksSurviveAColdStart();
    void treatedBeforeItsAlarm();
    void stoppedServerLeavesNoState();

private:
    bool copiesEqualTheServer(QString *why) { return client->copiesEqualTheServer(rig.serverDir(), why); }
    bool treatedAsTheServer(QString *why) { return client->treatedAsTheServer(rig.serverDir(), why); }
    QString serverPrefix(char kind) const { return RigClient::journalPrefix(rig.serverDir(), kind); }
    int serverEvents() const
    {
        return int(JournalFixtures::fileSize(serverPrefix('e') + QStringLiteral("Event.bin")));
    }

    ClientRig rig;
    QTemporaryDir clientDir;
    QTemporaryDir coldDir;
    std::unique_ptr<RigClient> client;
};

void TestConsoleSync::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(clientDir.isValid() && coldDir.isValid());
    RigClient::withholdZone4(rig);
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    // Events before the client first connects: alarms of zones 2.3 and 2.4.
    const int before = serverEvents();
    QVERIFY(rig.raiseZoneAlarm(3));
    QVERIFY(rig.raiseZoneAlarm(4));
    QTRY_VERIFY_WITH_TIMEOUT(serverEvents() >= before + 2, 15000);
}

// A client without a cache: the record, the name tables and both journals are fetched.
void TestConsoleSync::coldStartFillsTheCache()
{
    client = std::make_unique<RigClient>(rig, clientDir.path());
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished(), 10000);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    QVERIFY(client->requests().contains(request({DescriptionPart, ClientRig::console, 0})));
    // The record under its cache name, with the server's stamp.
    QByteArray payload;
    qint64 serverStamp = 0;
    qint64 cachedStamp = 0;
    QVERIFY(bindata::loadBinFile(rig.serverDir() + QStringLiteral("/Base/PKU200.bin"), bindata::ConsoleFile,
                                 payload, serverStamp) > 0);
    QVERIFY(bindata::loadBinFile(ClientCache::recordPath(consoleKey), bindata::ConsoleFile, payload,
                                 cachedStamp) > 0);
    QCOMPARE(cachedStamp, serverStamp);
    QCOMPARE(client->console()->fileStamp, serverStamp);
    QCOMPARE(client->console()->namePKU, QStringLiteral("Пульт 200"));
    // The blanked alarm of zone 2.4 is in the journal, not among the rows.
    QVERIFY(client->console()->alarms.count() > client->alarmsIndex().count());
}

// The same cache, a new run: per unchanged console its journal stamps as the login ends and their
// counts, then the other nine table requests of the console list; nothing fetched again.
void TestConsoleSync::restartAsksOnlyForStampsAndCounts()
{
    if (!client)
        QSKIP("needs the cold start");
    client.reset();
    client = std::make_unique<RigClient>(rig, clientDir.path());
    QVERIFY(client->console());
    QSignalSpy received(&client->link().connection(), &TcpClient::readyRead);
    QTRY_VERIFY_WITH_TIMEOUT(client->requests().contains(request({Counts, ClientRig::console})), 10000);
    // The counts' answer is handled, with nothing to ask.
    QTRY_VERIFY(std::any_of(received.cbegin(), received.cend(), [](const QList<QVariant> &a) {
        return quint8(a.first().toByteArray().at(0)) == Counts + 1;
    }));
    QList<QByteArray> expected;
    for (const quint8 c : {Stamps, Counts, DeviceTable, AllDevices, AllZones, AllExits, AllRelays, AllReaders,
                           Occupancy, ReadNotes, PollFinished})
        expected << request({c, ClientRig::console});
    // And the copy's newest alarm and event fetched again, to be compared with the server's: of alarms
    // the newest the workstation sees (the newest, of zone 2.4, is blank) and the blank after it; where the
    // server's last event is one the workstation does not see, the newest it sees are looked for among
    // the last 512 the server holds. Nothing else: the copy holds every record.
    VadazPKU *copy = client->console();
    const qint32 alarms = copy->alarms.count();
    const qint32 events = copy->events.count();
    const qint32 counter = qint32(copy->events.counter());
    QVERIFY(alarms > 1 && events > 0 && counter >= events);
    qint32 shown = alarms - 1;
    while (shown > 0 && RigClient::withheld(RigClient::journalImages(serverPrefix('a'), true).at(shown)))
        --shown;
    QVERIFY(shown < alarms - 1);
    QList<QByteArray> checks{blockRequest(AlarmBlock, shown),
                             blockRequest(EventBlock, events - 1, counter - 1)};
    const QList<QByteArray> scanned = RigClient::journalImages(serverPrefix('e'), false);
    QCOMPARE(scanned.size(), counter);
    if (RigClient::withheld(scanned.last()))
        checks << blockRequest(EventBlock, 0, qMax(0, counter - 512)); // numbered from 0
    const auto blocks = [this] {
        QList<QByteArray> out;
        for (const QByteArray &r : client->requests())
            if (quint8(r.at(0)) == JournalBlock)
                out << r;
        return out;
    };
    QTRY_COMPARE(blocks(), checks);
    QList<QByteArray> others = client->requests();
    others.removeIf([](const QByteArray &r) { return quint8(r.at(0)) == JournalBlock; });
    QCOMPARE(others, expected);
    QString why;
    QVERIFY2(copiesEqualTheServer(&why), qPrintable(why));
    QCOMPARE(client->eventsIndex().rebuilds(), 0);
}

// Events raised on the console while the client follows: each becomes a row of the merged index, the
// rows in the order the server stored the records.
void TestConsoleSync::newEventsBecomeRowsInStoringOrder()
{
    if (!client)
        QSKIP("needs the cold start");
    const int rowsBefore = client->eventsIndex().count();
    const int before = serverEvents();
    const int askedBefore = int(client->requests().size());
    LogCapture log;
    for (const quint8 zone : {1, 2, 4, 3})
        QVERIFY(rig.raiseZoneAlarm(zone));
    QTRY_VERIFY_WITH_TIMEOUT(serverEvents() >= before + 4, 15000);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    // Records asked for once: no block asked for again from a position already asked, none dropped.
    QSet<QByteArray> asked;
    for (const QByteArray &m : client->requests().mid(askedBefore)) {
        if (quint8(m.at(0)) != JournalBlock)
            continue;
        // The positions asked from: of the copy and, for events, of the server's journal.
        QVERIFY2(!asked.contains(m), m.toHex().constData());
        asked.insert(m);
    }
    QVERIFY(!asked.isEmpty());
    QCOMPARE(log.countContaining(QStringLiteral("отброшен")), 0);
    VadazCEvents &index = client->eventsIndex();
    QVERIFY(index.count() >= rowsBefore + 3);
    for (int r = 1; r < index.count(); ++r)
        QVERIFY2(index.cdate(r - 1) <= index.cdate(r), qPrintable(QString::number(r)));
    QList<quint8> units;
    for (int r = rowsBefore; r < index.count(); ++r) {
        if (index.event(r) == ClientRig::loopAlarm)
            units << index.unit(r);
    }
    QCOMPARE(units, (QList<quint8>{1, 2, 3}));
    QCOMPARE(index.rebuilds(), 0);
}

// The request for an event block sent again for a position the copy has passed: the server answers
// with the same records, and the copy adds none of them.
void TestConsoleSync::repeatedEventBlockAddsNothing()
{
    if (!client)
        QSKIP("needs the cold start");
    VadazPKU *console = client->console();
    const qint32 held = console->events.count();
    const qint32 counter = qint32(console->events.counter());
    QVERIFY(rig.raiseZoneAlarm(2));
    QTRY_VERIFY_WITH_TIMEOUT(console->events.count() > held, 15000);
    LogCapture log;
    for (int i = 0; i < 2; ++i) {
        ClientMessage again(JournalBlock);
        again << ClientRig::console << quint8(EventBlock) << held << counter;
        client->link().connection().send(again.bytes(), false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(QStringLiteral("блок 1 пульта 200 с позиции")), 2, 10000);
    QString why;
    QVERIFY2(copiesEqualTheServer(&why), qPrintable(why));
}

// Alarms this workstation treated, then a client that starts without a cache: its treated marks are
// the server's although the list comes before the alarms it marks, and they stay through a restart.
void TestConsoleSync::treatedMarksSurviveAColdStart()
{
    if (!client)
        QSKIP("needs the cold start");
    VadazLocalAlarms &alarms = client->console()->alarms;
    const qint32 last = alarms.count() - 1;
    QVERIFY(last > 0);
    for (const qint32 alarm : {qint32(0), last})
        client->link().markAlarmTreated(ClientRig::console, alarm);
    QTRY_VERIFY_WITH_TIMEOUT(alarms.isTreated(0, 0) && alarms.isTreated(0, last), 10000);
    QString why;
    QVERIFY2(treatedAsTheServer(&why), qPrintable(why));

    client.reset();
    client = std::make_unique<RigClient>(rig, coldDir.path());
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(treatedAsTheServer(&why), qPrintable(why), 10000);

    client.reset();
    client = std::make_unique<RigClient>(rig, coldDir.path());
    QTRY_VERIFY_WITH_TIMEOUT(client->requests().contains(request({Counts, ClientRig::console})), 10000);
    // Asked before the counts when it is not current.
    QVERIFY(!client->requests().contains(request({JournalBlock, ClientRig::console, TreatedBlock})));
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    QVERIFY2(treatedAsTheServer(&why), qPrintable(why));
}

// Another connection of the workstation marks an alarm treated while this client has not read what the
// server sent since the alarm came (stopped, or busy): the mark arrives before the alarm's block, and
// the alarm shows as treated once it comes, also after a restart.
void TestConsoleSync::treatedBeforeItsAlarm()
{
    if (!client)
        QSKIP("needs the cold start");
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    VadazClient other;
    rig.attach(other);
    other.connection().reConnect();
    QTRY_VERIFY_WITH_TIMEOUT(other.isEstablished(), 10000);

    const QString serverAlarms = serverPrefix('a') + QStringLiteral("Event.bin");
    const qint64 before = JournalFixtures::fileSize(serverAlarms);
    client->relay().holdServer(true);
    QVERIFY(rig.raiseZoneAlarm(1));
    QTRY_VERIFY_WITH_TIMEOUT(JournalFixtures::fileSize(serverAlarms) > before, 15000);
    const qint32 newest = qint32(JournalFixtures::fileSize(serverAlarms)) - 1;
    other.markAlarmTreated(ClientRig::console, newest);
    const auto treatedHeld = [this] {
        const QList<QByteArray> held = client->relay().heldMessages();
        return std::any_of(held.cbegin(), held.cend(),
                           [](const QByteArray &m) { return quint8(m.at(0)) == Treated; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(treatedHeld(), 10000);
    VadazLocalAlarms *alarms = &client->console()->alarms;
    QVERIFY(alarms->count() <= newest);
    client->relay().holdServer(false);
    QTRY_VERIFY_WITH_TIMEOUT(alarms->count() > newest, 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(treatedAsTheServer(&why), qPrintable(why), 10000);
    QVERIFY(alarms->isTreated(0, newest));

    client.reset();
    client = std::make_unique<RigClient>(rig, coldDir.path());
    QTRY_VERIFY_WITH_TIMEOUT(client->requests().contains(request({Counts, ClientRig::console})), 10000);
    QVERIFY(!client->requests().contains(request({JournalBlock, ClientRig::console, TreatedBlock})));
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    alarms = &client->console()->alarms;
    QVERIFY(alarms->isTreated(0, newest));
    QVERIFY2(treatedAsTheServer(&why), qPrintable(why));
}

// The server goes: its consoles keep their records and journals but no state.
void TestConsoleSync::stoppedServerLeavesNoState()
{
    if (!client)
        QSKIP("needs the cold start");
    VadazPKU *console = client->console();
    QTRY_VERIFY_WITH_TIMEOUT(!console->snapshot().shState.isEmpty(), 10000);
    QSignalSpy zones(&client->registry(), &VadazCPKU::signalUpdateSh);
    QSignalSpy rates(&client->link(), &VadazClient::signalUpdateRS);
    QVERIFY2(rig.stopServer(), qPrintable(rig.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(!client->link().isEstablished(), 10000);
    const VadazStateMaps live = console->snapshot();
    QVERIFY(live.shState.isEmpty() && live.deviceTypes.isEmpty() && live.partState.isEmpty());
    QCOMPARE(live.pkuVersion, quint16(0));
    QVERIFY(std::any_of(zones.cbegin(), zones.cend(), [](const QList<QVariant> &a) {
        return a.at(0).value<ushort>() == consoleKey && a.at(1).value<ushort>() == 0;
    }));
    QCOMPARE(rates.size(), 1);
    QCOMPARE(rates.first().at(0).value<ushort>(), consoleKey);
    QVERIFY(console->events.count() > 0);
    QCOMPARE(console->namePKU, QStringLiteral("Пульт 200"));
}

QTEST_GUILESS_MAIN(TestConsoleSync)
#include "tst_consolesync.moc"
