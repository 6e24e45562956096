#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "ClientMessage.h"
#include "ClientRig.h"
#include "ConsoleRequests.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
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

// The client's copies against ServerTorv polling console 200 on the simulator: a cold start fills the
// cache, a restart on it asks only for stamps and counts, the copies equal the server's journals (the
// workstation's relay group withholds zone 2.4: its events are left out, its alarms blanked), new
// events become rows of the merged index in storing order with one fetch each, a repeated block adds
// nothing, the workstation's treated alarms stay treated through a cold start, and a stopped server
// leaves its consoles without state.

namespace {

using namespace ConsoleRequest;

constexpr quint16 consoleKey = quint16(ClientRig::serverIndex) << 8 | ClientRig::console;
constexpr quint8 relayGroup = 2;
// Zone 2.4 as the relay group names it: a loop of console 200.
constexpr quint32 withheldZone = quint32(ClientRig::console) << 16 | quint32(ClientRig::zoneDevice) << 8 | 4;

// The records of a server journal as its columns hold them, in the images blocks carry: events with
// their user number (18 bytes), alarms with their treatment (34 bytes).
QList<QByteArray> serverImages(const QString &prefix, bool alarms)
{
    struct Column
    {
        const char *name;
        int width;
    };
    static const Column base[] = {{"CDate.bin", 4},  {"Date.bin", 4}, {"Flags.bin", 1},  {"Event.bin", 1},
                                  {"Device.bin", 1}, {"Unit.bin", 1}, {"Other1.bin", 2}, {"Other2.bin", 2}};
    static const Column eventExtra[] = {{"Paswd.bin", 2}};
    static const Column alarmExtra[] = {{"Mark.bin", 1},      {"Level.bin", 1},    {"Reasons.bin", 2},
                                        {"Measures.bin", 2},  {"DateR.bin", 4},    {"DateM.bin", 4},
                                        {"OperatorR.bin", 2}, {"OperatorM.bin", 2}};
    QList<QByteArray> columns;
    qint64 count = -1;
    for (const Column &c : base) {
        columns << JournalFixtures::readFile(prefix + QLatin1String(c.name));
        const qint64 n = columns.last().size() / c.width;
        count = count < 0 ? n : qMin(count, n);
    }
    QList<int> widths;
    for (const Column &c : base)
        widths << c.width;
    const auto addExtra = [&](const Column &c) {
        columns << JournalFixtures::readFile(prefix + QLatin1String(c.name));
        widths << c.width;
    };
    if (alarms)
        std::for_each(std::begin(alarmExtra), std::end(alarmExtra), addExtra);
    else
        std::for_each(std::begin(eventExtra), std::end(eventExtra), addExtra);
    QList<QByteArray> images;
    for (qint64 i = 0; i < count; ++i) {
        QByteArray image;
        for (int c = 0; c < columns.size(); ++c) {
            QByteArray field = columns.at(c).mid(i * widths.at(c), widths.at(c));
            field.append(widths.at(c) - field.size(), '\0');
            image += field;
        }
        images << image;
    }
    return images;
}

bool withheld(const QByteArray &image)
{
    const EventRecord r = EventRecord::fromBytes(image);
    return r.data.device == ClientRig::zoneDevice && r.data.unit == 4;
}

// The operator client as the main window makes it: merged indexes, the registry loaded from the
// cache, one link, reached through a relay that sees its requests.
struct Client
{
    std::unique_ptr<VadazCEvents> eventsIndex;
    std::unique_ptr<VadazCAlarms> alarmsIndex;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<TcpRelay> relay;
    std::unique_ptr<VadazClient> link;

    Client(ClientRig &rig, const QString &folder)
    {
        AppPaths::setDataDir(folder);
        ClientCache::ensureCacheDirs();
        eventsIndex = std::make_unique<VadazCEvents>();
        alarmsIndex = std::make_unique<VadazCAlarms>();
        registry = std::make_unique<VadazCPKU>(eventsIndex.get(), alarmsIndex.get());
        if (QFile::exists(ClientCache::recordPath(consoleKey)))
            registry->loadPKU(consoleKey);
        relay = std::make_unique<TcpRelay>(QHostAddress(QHostAddress::LocalHost), rig.serverPort());
        link = std::make_unique<VadazClient>();
        rig.attach(*link);
        link->connection().setPeer(QHostAddress(QHostAddress::LocalHost), relay->port());
        link->setRegistry(registry.get());
        link->connection().reConnect();
    }
    ~Client()
    {
        // The link goes first: it holds the registry; the registry before the indexes.
        link.reset();
        registry.reset();
    }
    VadazPKU *console() const { return registry->console(consoleKey); }
    // Requests the client sent after its login (the console list and plan list requests left out).
    QList<QByteArray> requests() const
    {
        QList<QByteArray> out;
        for (const QByteArray &m : relay->clientMessages()) {
            const quint8 command = quint8(m.at(0));
            if (command != ClientMessage::Identify && command != ClientMessage::LoginAnswer &&
                command != ClientMessage::Version && command != ConsoleList &&
                command != ClientMessage::PlanList)
                out << m;
        }
        return out;
    }
};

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
    // The copies equal the server's journals: events but the withheld, alarms with the withheld
    // blanked; the merged indexes hold every event and every alarm not blanked.
    bool copiesEqualTheServer(QString *why);
    // The client's treated list holds the server's stamp and marks of this workstation, some marked.
    bool treatedAsTheServer(QString *why);
    QString serverPrefix(char kind) const
    {
        return rig.serverDir() + QStringLiteral("/Events/P200/") + QLatin1Char(kind);
    }
    int serverEvents() const
    {
        return int(JournalFixtures::fileSize(serverPrefix('e') + QStringLiteral("Event.bin")));
    }

    ClientRig rig;
    QTemporaryDir clientDir;
    QTemporaryDir coldDir;
    std::unique_ptr<Client> client;
};

void TestConsoleSync::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(clientDir.isValid() && coldDir.isValid());
    rig.access().workstationRelayGroup[ClientRig::workstationNumber] = relayGroup;
    rig.access().relayGroupCodes[relayGroup] = {withheldZone};
    rig.access().relayGroupNames[QStringLiteral("Без шлейфа 2.4")] = relayGroup;
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
    // Events before the client first connects: alarms of zones 2.3 and 2.4.
    const int before = serverEvents();
    QVERIFY(rig.raiseZoneAlarm(3));
    QVERIFY(rig.raiseZoneAlarm(4));
    QTRY_VERIFY_WITH_TIMEOUT(serverEvents() >= before + 2, 15000);
}

bool TestConsoleSync::copiesEqualTheServer(QString *why)
{
    VadazPKU *console = client->console();
    if (!console) {
        *why = QStringLiteral("no console");
        return false;
    }
    const QList<QByteArray> serverEvents = serverImages(serverPrefix('e'), false);
    QList<QByteArray> expected;
    for (const QByteArray &image : serverEvents) {
        if (!withheld(image))
            expected << image;
    }
    if (console->events.count() != expected.size() ||
        console->events.counter() != quint32(serverEvents.size())) {
        *why = QStringLiteral("events %1 of %2, counter %3 of %4")
                   .arg(console->events.count())
                   .arg(expected.size())
                   .arg(console->events.counter())
                   .arg(serverEvents.size());
        return false;
    }
    for (int i = 0; i < expected.size(); ++i) {
        if (console->events.recordBytes(i) != expected.at(i)) {
            *why = QStringLiteral("event %1 differs").arg(i);
            return false;
        }
    }
    const QList<QByteArray> serverAlarms = serverImages(serverPrefix('a'), true);
    if (console->alarms.count() != serverAlarms.size()) {
        *why = QStringLiteral("alarms %1 of %2").arg(console->alarms.count()).arg(serverAlarms.size());
        return false;
    }
    int shown = 0;
    for (int i = 0; i < serverAlarms.size(); ++i) {
        const QByteArray local = console->alarms.recordBytes(i);
        const QByteArray wanted =
            withheld(serverAlarms.at(i)) ? QByteArray(VadazAlarms::imageSize, '\0') : serverAlarms.at(i);
        if (local != wanted) {
            *why = QStringLiteral("alarm %1 differs").arg(i);
            return false;
        }
        shown += !withheld(serverAlarms.at(i));
    }
    if (client->eventsIndex->count() != expected.size() || client->alarmsIndex->count() != shown) {
        *why = QStringLiteral("index rows %1 and %2")
                   .arg(client->eventsIndex->count())
                   .arg(client->alarmsIndex->count());
        return false;
    }
    return true;
}

bool TestConsoleSync::treatedAsTheServer(QString *why)
{
    const QByteArray file = JournalFixtures::readFile(
        serverPrefix('a') +
        QStringLiteral("Treated-%1.bin").arg(ClientRig::workstationNumber, 3, 10, QLatin1Char('0')));
    if (file.size() < 8) {
        *why = QStringLiteral("no treated list on the server");
        return false;
    }
    VadazLocalAlarms &local = client->console()->alarms;
    const qint64 stamp = qFromLittleEndian<qint64>(file.constData());
    if (local.treatedStamp() != stamp) {
        *why = QStringLiteral("stamp %1 of %2").arg(local.treatedStamp()).arg(stamp);
        return false;
    }
    const QByteArray bits = file.mid(8);
    int marked = 0;
    for (int i = 0; i < local.count(); ++i) {
        const bool treated = i / 8 < bits.size() && (quint8(bits.at(i / 8)) >> (i % 8) & 1);
        if (local.isTreated(0, i) != treated) {
            *why = QStringLiteral("alarm %1: %2 on the server").arg(i).arg(treated);
            return false;
        }
        marked += treated;
    }
    if (marked == 0)
        *why = QStringLiteral("none marked");
    return marked > 0;
}

// A client without a cache: the record, the name tables and both journals are fetched.
void TestConsoleSync::coldStartFillsTheCache()
{
    client = std::make_unique<Client>(rig, clientDir.path());
    QTRY_VERIFY_WITH_TIMEOUT(client->link->isEstablished(), 10000);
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
    QVERIFY(client->console()->alarms.count() > client->alarmsIndex->count());
}

// The same cache, a new run: per unchanged console the ten table requests, then the counts; nothing
// fetched again.
void TestConsoleSync::restartAsksOnlyForStampsAndCounts()
{
    if (!client)
        QSKIP("needs the cold start");
    client.reset();
    client = std::make_unique<Client>(rig, clientDir.path());
    QVERIFY(client->console());
    QSignalSpy received(&client->link->connection(), &TcpClient::readyRead);
    QTRY_VERIFY_WITH_TIMEOUT(client->requests().contains(request({Counts, ClientRig::console})), 10000);
    // The counts' answer is handled, with nothing to ask.
    QTRY_VERIFY(std::any_of(received.cbegin(), received.cend(), [](const QList<QVariant> &a) {
        return quint8(a.first().toByteArray().at(0)) == Counts + 1;
    }));
    QList<QByteArray> expected;
    for (const quint8 c : {Stamps, DeviceTable, AllDevices, AllZones, AllExits, AllRelays, AllReaders,
                           Occupancy, ReadNotes, PollFinished})
        expected << request({c, ClientRig::console});
    expected << request({Counts, ClientRig::console});
    QCOMPARE(client->requests(), expected);
    QString why;
    QVERIFY2(copiesEqualTheServer(&why), qPrintable(why));
    QCOMPARE(client->eventsIndex->rebuilds(), 0);
}

// Events raised on the console while the client follows: each becomes a row of the merged index, the
// rows in the order the server stored the records.
void TestConsoleSync::newEventsBecomeRowsInStoringOrder()
{
    if (!client)
        QSKIP("needs the cold start");
    const int rowsBefore = client->eventsIndex->count();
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
    VadazCEvents &index = *client->eventsIndex;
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
        client->link->connection().send(again.bytes(), false);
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
        client->link->markAlarmTreated(ClientRig::console, alarm);
    QTRY_VERIFY_WITH_TIMEOUT(alarms.isTreated(0, 0) && alarms.isTreated(0, last), 10000);
    QString why;
    QVERIFY2(treatedAsTheServer(&why), qPrintable(why));

    client.reset();
    client = std::make_unique<Client>(rig, coldDir.path());
    QTRY_VERIFY2_WITH_TIMEOUT(copiesEqualTheServer(&why), qPrintable(why), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(treatedAsTheServer(&why), qPrintable(why), 10000);

    client.reset();
    client = std::make_unique<Client>(rig, coldDir.path());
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
    client->relay->holdServer(true);
    QVERIFY(rig.raiseZoneAlarm(1));
    QTRY_VERIFY_WITH_TIMEOUT(JournalFixtures::fileSize(serverAlarms) > before, 15000);
    const qint32 newest = qint32(JournalFixtures::fileSize(serverAlarms)) - 1;
    other.markAlarmTreated(ClientRig::console, newest);
    const auto treatedHeld = [this] {
        const QList<QByteArray> held = client->relay->heldMessages();
        return std::any_of(held.cbegin(), held.cend(),
                           [](const QByteArray &m) { return quint8(m.at(0)) == Treated; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(treatedHeld(), 10000);
    VadazLocalAlarms *alarms = &client->console()->alarms;
    QVERIFY(alarms->count() <= newest);
    client->relay->holdServer(false);
    QTRY_VERIFY_WITH_TIMEOUT(alarms->count() > newest, 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(treatedAsTheServer(&why), qPrintable(why), 10000);
    QVERIFY(alarms->isTreated(0, newest));

    client.reset();
    client = std::make_unique<Client>(rig, coldDir.path());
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
    QSignalSpy zones(client->registry.get(), &VadazCPKU::signalUpdateSh);
    QSignalSpy rates(client->link.get(), &VadazClient::signalUpdateRS);
    QVERIFY2(rig.stopServer(), qPrintable(rig.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(!client->link->isEstablished(), 10000);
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
