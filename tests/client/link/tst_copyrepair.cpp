#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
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
#include "VadazData.h"
#include "VadazLocalAlarms.h"
#include "VadazPKU.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

// The client's copy of console 200 against ServerTorv, after a kill between two of the copy's writes:
// the next start ends with the server's copy, nothing doubled, shifted or lost. A client killed again and
// again while it catches up with a long journal; and the states such kills leave, made by hand: events
// stored past the counter that covers them, half an event or alarm, a measurement without its date, a
// reason or a treated mark stored without its stamp. The workstation's relay group withholds zone 2.4, so
// the server's event counter runs ahead of the copy's record count.

namespace {

// The server's journals before the client first connects: long enough for a catch-up of many blocks.
constexpr int startEvents = 40000;
constexpr int startAlarms = 3000;
constexpr int startHistory = 5000;
constexpr quint16 historyObject = quint16(quint16(ClientRig::zoneDevice) << 8 | 1);

// Stamps of the server's alarm journal: its creation, its last reason and measure changes, and the
// workstation's treated list.
constexpr qint64 createdStamp = 1700000000000;
constexpr qint64 reasonStamp = 1700000001000;
constexpr qint64 measureStamp = 1700000002000;
constexpr qint64 treatedStamp = 1700000003000;

// The server's answer with the console's record, which a new copy waits for before it compares stamps.
bool isConsoleRecord(const QByteArray &m)
{
    return m.size() >= 3 && quint8(m.at(0)) == ConsoleRequest::DescriptionReply &&
           quint8(m.at(1)) == ClientRig::console && quint8(m.at(2)) == ConsoleRequest::RecordPart;
}

// Loop alarms of zones 2.1 to 2.4 in turn; every fourth is withheld from the workstation.
EventRecord startRecord(int i)
{
    EventRecord r;
    r.cdate = 0x30000000u + quint32(i);
    r.data.date = r.cdate;
    r.data.event = ClientRig::loopAlarm;
    r.data.device = ClientRig::zoneDevice;
    r.data.unit = quint8(1 + i % 4);
    r.data.other1 = quint16(i & 0xFFFF);
    r.data.other2 = quint16(i >> 16);
    return r;
}

QByteArray littleEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int b = 0; b < width; ++b)
        out[b] = char(value >> (8 * b));
    return out;
}

// What the server knows beyond the records, spread over the whole journals so that a copy cut in half
// loses some of it: every event's key holder, the reasons and measures of every third alarm (not the
// first ten, which the tests treat themselves) and the workstation's marks on every seventh.
bool writeBeyondTheRecords(const QString &eventPrefix, const QString &alarmPrefix)
{
    QByteArray users;
    for (int i = 0; i < startEvents; ++i)
        users += littleEndian(quint64(1 + i % 5), 2);
    QByteArray columns[8];
    const int widths[8] = {1, 1, 2, 2, 4, 4, 2, 2};
    const char *const names[8] = {"Mark.bin",  "Level.bin", "Reasons.bin",   "Measures.bin",
                                  "DateR.bin", "DateM.bin", "OperatorR.bin", "OperatorM.bin"};
    QByteArray bitmap((startAlarms + 7) / 8, '\0');
    for (int i = 0; i < startAlarms; ++i) {
        // Never an alarm withheld from the workstation (zone 2.4), whose copy is blank.
        const bool treated = i >= 10 && i % 3 == 1 && i % 4 != 3;
        const quint64 values[8] = {treated ? 0x0Fu : 0u,
                                   treated ? 1u : 0u,
                                   treated ? quint64(1 + i % 4) : 0u,
                                   treated ? quint64(1 + i % 3) : 0u,
                                   treated ? 0x30000000u + quint64(i) : 0u,
                                   treated ? 0x30000100u + quint64(i) : 0u,
                                   treated ? 1u : 0u,
                                   treated ? 1u : 0u};
        for (int c = 0; c < 8; ++c)
            columns[c] += littleEndian(values[c], widths[c]);
        if (i >= 10 && i % 7 == 3 && i % 4 != 3)
            bitmap[i / 8] = char(quint8(bitmap.at(i / 8)) | 1 << (i % 8));
    }
    bool ok = JournalFixtures::writeFile(eventPrefix + QStringLiteral("Paswd.bin"), users);
    for (int c = 0; c < 8; ++c)
        ok = ok && JournalFixtures::writeFile(alarmPrefix + QLatin1String(names[c]), columns[c]);
    const QString treated =
        alarmPrefix + QStringLiteral("Treated-%1.bin").arg(ClientRig::workstationNumber, 3, 10, QLatin1Char('0'));
    return ok &&
           JournalFixtures::writeFile(alarmPrefix + QStringLiteral("TimeStamp.bin"),
                                      littleEndian(createdStamp, 8) + littleEndian(reasonStamp, 8) +
                                          littleEndian(measureStamp, 8)) &&
           JournalFixtures::writeFile(treated, littleEndian(treatedStamp, 8) + bitmap);
}

bool writeHistory(const QString &programFolder, int n)
{
    const QString base = QStringLiteral("%1/ADC/P%2/D002-S001").arg(programFolder).arg(ClientRig::console);
    QByteArray values;
    QByteArray dates(qsizetype(n) * 4, '\0');
    for (int i = 0; i < n; ++i) {
        values.append(char(i % 251));
        qToLittleEndian<quint32>(0x30000000u + quint32(i), dates.data() + 4 * i);
    }
    return JournalFixtures::writeFile(base + QStringLiteral("A.bin"), values) &&
           JournalFixtures::writeFile(base + QStringLiteral("D.bin"), dates);
}

// Asks for the measurement history once the link is up: the copy follows it from then on.
void followHistory(RigClient &client)
{
    auto *ask = new QTimer(&client.registry());
    ask->setInterval(20);
    QObject::connect(ask, &QTimer::timeout, ask, [&client, ask] {
        if (!client.link().isEstablished() || !client.console())
            return;
        client.link().requestAdcHistorySize(ClientRig::console, historyObject);
        ask->deleteLater();
    });
    ask->start();
}

// The child: a client on the cache folder that says how many events its copy holds each time a block
// is stored, until it is killed.
int followUntilKilled(const QString &folder, quint16 port)
{
    bindata::registerFileVersions();
    RigClient client(folder, port);
    followHistory(client);
    QObject::connect(&client.registry(), &VadazCPKU::signalUpdateEvents, [&client](ushort) {
        if (VadazPKU *console = client.console()) {
            std::printf("%d\n", console->events.count());
            std::fflush(stdout);
        }
    });
    return QCoreApplication::exec();
}

// Waits for a line of the child that satisfies done; false when the child ended or the time ran out.
bool waitForLine(QProcess &child, const std::function<bool(const QByteArray &)> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (child.canReadLine()) {
            if (done(child.readLine().trimmed()))
                return true;
        }
        if (child.state() != QProcess::Running)
            return false;
        child.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 1)));
    }
    return false;
}

} // namespace

class TestCopyRepair : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedDuringCatchUp();
    void stateLeftByAKill_data();
    void stateLeftByAKill();
    void columnCutInHalf_data();
    void columnCutInHalf();
    void newCopyFetchesEachJournalOnce();
    void newCopyFetchesEachTableOnce();
    void coldCatchUpKilled();

private:
    enum class Damage
    {
        EventsPastTheirCounter,
        HalfAnEvent,
        HalfAnAlarm,
        ValueWithoutItsDate,
        ReasonWithoutItsStamp,
        TreatedWithoutItsStamp
    };

    QString serverPrefix(char kind) const { return RigClient::journalPrefix(rig.serverDir(), kind); }
    QString copyPrefix(char kind) const
    {
        return copyDir.filePath(QStringLiteral("Cache/Events/A%1-P%2/")
                                    .arg(ClientRig::serverIndex, 3, 10, QLatin1Char('0'))
                                    .arg(ClientRig::console)) +
               QLatin1Char(kind);
    }
    // The copy as a start makes it, following the history, equal to the server's.
    void startCopy();
    bool copyIsTheServers(QString *why);
    // Server records the copy does not hold yet: new events the workstation receives, or new alarms.
    QList<QByteArray> newServerEvents();
    QList<QByteArray> newServerAlarms();
    // The copy's events past those its counter covers, after a kill.
    int eventsPastTheCounter();
    // A second link with the dispatcher logged in, for what the client does not see while it is stopped.
    std::unique_ptr<VadazClient> otherLink();

    ClientRig rig;
    QTemporaryDir copyDir;
    std::unique_ptr<RigClient> client;
};

void TestCopyRepair::initTestCase()
{
    bindata::registerFileVersions();
    QVERIFY(copyDir.isValid());
    RigClient::withholdZone4(rig);
    QVERIFY2(rig.prepare(), qPrintable(rig.errorText()));
    QVERIFY(QDir().mkpath(QFileInfo(serverPrefix('e')).path()));
    QVERIFY(JournalFixtures::writeColumns(serverPrefix('e'), startEvents, startRecord));
    QVERIFY(JournalFixtures::writeColumns(serverPrefix('a'), startAlarms, startRecord));
    QVERIFY(writeBeyondTheRecords(serverPrefix('e'), serverPrefix('a')));
    QVERIFY(writeHistory(rig.serverDir(), startHistory));
    QVERIFY2(rig.startServer(), qPrintable(rig.errorText()));
    QVERIFY(rig.waitForConsoleLink());
}

void TestCopyRepair::startCopy()
{
    client = std::make_unique<RigClient>(rig, copyDir.path());
    followHistory(*client);
    // Logged in, the stamps compared and the counts asked for: the copy is judged from then on.
    const QByteArray counts = QByteArray(1, char(ConsoleRequest::Counts)) + char(ClientRig::console);
    QTRY_VERIFY_WITH_TIMEOUT(client->link().isEstablished() && client->requests().contains(counts), 20000);
    // Waited for by the clock: a look at the long journals takes a while.
    QString why;
    QVERIFY2(QTest::qWaitFor([&] { return copyIsTheServers(&why); }, 60000), qPrintable(why));
}

bool TestCopyRepair::copyIsTheServers(QString *why)
{
    if (!client->copiesEqualTheServer(rig.serverDir(), why) ||
        !client->historyAsTheServer(rig.serverDir(), historyObject, why))
        return false;
    const bool marked = JournalFixtures::fileSize(serverPrefix('a') + QStringLiteral("Treated-001.bin")) > 8;
    return !marked || client->treatedAsTheServer(rig.serverDir(), why);
}

QList<QByteArray> TestCopyRepair::newServerEvents()
{
    QList<QByteArray> forwarded;
    for (const QByteArray &image : RigClient::journalImages(serverPrefix('e'), false)) {
        if (!RigClient::withheld(image))
            forwarded << image;
    }
    return forwarded.mid(JournalFixtures::fileSize(copyPrefix('e') + QStringLiteral("Event.bin")));
}

QList<QByteArray> TestCopyRepair::newServerAlarms()
{
    QList<QByteArray> alarms;
    for (const QByteArray &image : RigClient::journalImages(serverPrefix('a'), true))
        alarms << (RigClient::withheld(image) ? QByteArray(VadazAlarms::imageSize, '\0') : image);
    return alarms.mid(JournalFixtures::fileSize(copyPrefix('a') + QStringLiteral("Event.bin")));
}

int TestCopyRepair::eventsPastTheCounter()
{
    const QByteArray info = JournalFixtures::readFile(copyPrefix('e') + QStringLiteral("Info.bin"));
    const qint64 counter = info.size() >= 4 ? qFromLittleEndian<quint32>(info.constData()) : 0;
    int covered = 0;
    const QList<QByteArray> server = RigClient::journalImages(serverPrefix('e'), false);
    for (qint64 i = 0; i < counter && i < server.size(); ++i)
        covered += !RigClient::withheld(server.at(i));
    // The whole records: the record's last column is written last.
    const qint64 held = JournalFixtures::fileSize(copyPrefix('e') + QStringLiteral("Other2.bin")) / 2;
    return int(qMax<qint64>(held - covered, 0));
}

std::unique_ptr<VadazClient> TestCopyRepair::otherLink()
{
    auto link = std::make_unique<VadazClient>();
    rig.attach(*link);
    link->authorizeOperator(ClientRig::operatorDigest(ClientRig::dispatcher()));
    link->connection().reConnect();
    if (!QTest::qWaitFor([&] { return link->isEstablished() && !link->operatorName().isEmpty(); }, 10000))
        return nullptr;
    return link;
}

// A client killed (SIGKILL) again and again while it fetches the server's long journals, each time a
// moment after it stored a block: the next start ends with the server's copy.
void TestCopyRepair::killedDuringCatchUp()
{
    const int forwarded = int(startEvents - startEvents / 4);
    int duringCatchUp = 0;
    int leftPast = 0;
    int held = 0;
    for (int kill = 0; kill < 8; ++kill) {
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--follow-until-killed"), copyDir.path(), QString::number(rig.serverPort())});
        QVERIFY(child.waitForStarted(10000));
        // Killed once it stored events in this run, at a random moment of the blocks that follow.
        QVERIFY2(waitForLine(
                     child, [held](const QByteArray &line) { return line.toInt() > held; }, 60000),
                 "the child stored no events");
        QThread::usleep(QRandomGenerator::global()->bounded(0, 15000));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        held = int(JournalFixtures::fileSize(copyPrefix('e') + QStringLiteral("Event.bin")));
        if (held >= forwarded)
            break;
        ++duringCatchUp;
        leftPast += eventsPastTheCounter() > 0;
    }
    qInfo("%d kills during the catch-up, %d left events past their counter", duringCatchUp, leftPast);
    QVERIFY2(duringCatchUp >= 3, "the catch-up ended before the kills");
    startCopy();
    if (QTest::currentTestFailed())
        return;
    // And again: a start on the mended copy keeps it the server's.
    client.reset();
    startCopy();
    if (QTest::currentTestFailed())
        return;
    // A treated mark, which the copies of the next tests keep.
    client->link().markAlarmTreated(ClientRig::console, 1);
    QString why;
    QTRY_VERIFY2_WITH_TIMEOUT(client->treatedAsTheServer(rig.serverDir(), &why), qPrintable(why), 10000);
}

void TestCopyRepair::stateLeftByAKill_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("events stored past their counter") << int(Damage::EventsPastTheirCounter);
    QTest::newRow("half an event") << int(Damage::HalfAnEvent);
    QTest::newRow("half an alarm") << int(Damage::HalfAnAlarm);
    QTest::newRow("a measurement without its date") << int(Damage::ValueWithoutItsDate);
    QTest::newRow("a reason without its stamp") << int(Damage::ReasonWithoutItsStamp);
    QTest::newRow("a treated mark without its stamp") << int(Damage::TreatedWithoutItsStamp);
}

// The copy stopped where a kill between two writes would leave it, while the server went on; a start
// makes it the server's again, and so does the start after.
void TestCopyRepair::stateLeftByAKill()
{
    QFETCH(int, row);
    const Damage damage = Damage(row);
    if (!client)
        startCopy();
    client.reset();
    QString why;
    switch (damage) {
    case Damage::EventsPastTheirCounter:
    case Damage::HalfAnEvent: {
        // New events on the server, one of them withheld: the copy stores those it receives.
        const qint64 before = JournalFixtures::fileSize(serverPrefix('e') + QStringLiteral("Event.bin"));
        for (const quint8 zone : {4, 1, 2})
            QVERIFY(rig.raiseZoneAlarm(zone));
        QTRY_VERIFY_WITH_TIMEOUT(
            newServerEvents().size() >= 2 &&
                JournalFixtures::fileSize(serverPrefix('e') + QStringLiteral("Event.bin")) >= before + 3,
            15000);
        const QList<QByteArray> events = newServerEvents();
        if (damage == Damage::EventsPastTheirCounter)
            QVERIFY(RigClient::appendToColumns(copyPrefix('e'), events, false));
        else
            QVERIFY(RigClient::appendToColumns(copyPrefix('e'), events.mid(0, 1), false,
                                               {QStringLiteral("Paswd.bin"), QStringLiteral("CDate.bin"),
                                                QStringLiteral("Date.bin"), QStringLiteral("Flags.bin")}));
        break;
    }
    case Damage::HalfAnAlarm: {
        QVERIFY(rig.raiseZoneAlarm(3));
        QTRY_VERIFY_WITH_TIMEOUT(!newServerAlarms().isEmpty(), 15000);
        // The treatment goes first, then the record's columns in order: cut off after the third.
        QVERIFY(RigClient::appendToColumns(
            copyPrefix('a'), newServerAlarms().mid(0, 1), true,
            {QStringLiteral("Mark.bin"), QStringLiteral("Level.bin"), QStringLiteral("Reasons.bin"),
             QStringLiteral("Measures.bin"), QStringLiteral("DateR.bin"), QStringLiteral("DateM.bin"),
             QStringLiteral("OperatorR.bin"), QStringLiteral("OperatorM.bin"), QStringLiteral("CDate.bin"),
             QStringLiteral("Date.bin"), QStringLiteral("Flags.bin")}));
        break;
    }
    case Damage::ValueWithoutItsDate: {
        const QString values = copyDir.filePath(QStringLiteral("Cache/ADC/A001-P200/D002-S001A.bin"));
        QVERIFY(
            JournalFixtures::writeFile(values, JournalFixtures::readFile(values) + QByteArray(1, '\x55')));
        break;
    }
    case Damage::ReasonWithoutItsStamp:
    case Damage::TreatedWithoutItsStamp: {
        // Another connection of the workstation treats alarm 2; the copy got the change, not its stamp.
        const std::unique_ptr<VadazClient> other = otherLink();
        QVERIFY(other);
        constexpr qint32 alarm = 2;
        const QString mark = serverPrefix('a') + QStringLiteral("Mark.bin");
        const QString treated = serverPrefix('a') + QStringLiteral("Treated-001.bin");
        const QByteArray treatedBefore = JournalFixtures::readFile(treated);
        if (damage == Damage::ReasonWithoutItsStamp) {
            other->setAlarmReason(ClientRig::console, alarm, QStringLiteral("Ложная тревога"));
            const auto entered = [&] {
                const QByteArray marks = JournalFixtures::readFile(mark);
                return marks.size() > alarm && (quint8(marks.at(alarm)) & VadazAlarms::ReasonEntered);
            };
            QTRY_VERIFY_WITH_TIMEOUT(entered(), 10000);
        } else {
            other->markAlarmTreated(ClientRig::console, alarm);
            QTRY_VERIFY_WITH_TIMEOUT(JournalFixtures::readFile(treated) != treatedBefore, 10000);
        }
        AppPaths::setDataDir(copyDir.path());
        VadazData config;
        VadazLocalAlarms copy;
        copy.open(&config, true, RigClient::consoleKey);
        if (damage == Damage::ReasonWithoutItsStamp) {
            QByteArray reason;
            for (const auto &[name, width] :
                 {std::pair{"Mark.bin", 1}, std::pair{"Level.bin", 1}, std::pair{"Reasons.bin", 2},
                  std::pair{"DateR.bin", 4}, std::pair{"OperatorR.bin", 2}})
                reason += JournalFixtures::readFile(serverPrefix('a') + QLatin1String(name))
                              .mid(alarm * width, width);
            QVERIFY(copy.writeReasonRecord(alarm, reason));
        } else {
            QVERIFY(copy.markTreatedAhead(alarm, copy.treatedStamp()));
        }
        break;
    }
    }
    startCopy();
    if (QTest::currentTestFailed())
        return;
    client.reset();
    startCopy();
}

void TestCopyRepair::columnCutInHalf_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<char>("journal");
    QTest::newRow("key holders of the events") << QStringLiteral("Paswd.bin") << 'e';
    QTest::newRow("reasons") << QStringLiteral("Reasons.bin") << 'a';
    QTest::newRow("measure operators") << QStringLiteral("OperatorM.bin") << 'a';
    QTest::newRow("marks") << QStringLiteral("Mark.bin") << 'a';
    QTest::newRow("treated list") << QStringLiteral("Treated-000.bin") << 'a';
}

// A column of the copy beside its records (or the treated list) cut in half while the client is
// stopped, as a failing disk would: the start says so, drops it and fetches it again, and ends with the
// server's copy.
void TestCopyRepair::columnCutInHalf()
{
    QFETCH(QString, file);
    QFETCH(char, journal);
    if (!client)
        startCopy();
    client.reset();
    const QString path = copyPrefix(journal) + file;
    QFile column(path);
    QVERIFY(column.size() > 16);
    QVERIFY(column.resize(column.size() / 2 / 8 * 8));
    std::optional<LogCapture> log;
    log.emplace();
    startCopy();
    const int said = log->countContaining(QStringLiteral("P%1/%2%3; копия удалена, она будет получена заново")
                                              .arg(ClientRig::console)
                                              .arg(QString(QLatin1Char(journal)), file));
    log.reset();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(said, 1);
    client.reset();
    startCopy();
}

// A new copy while the server's answer with the console's record is slow and the console's journals
// grow meanwhile (the server pushes their counts to the link): the copy stores no record before it has
// compared the server's journal stamps, whose fetch waits for the record, and fetches each journal once.
void TestCopyRepair::newCopyFetchesEachJournalOnce()
{
    client.reset();
    QTemporaryDir fresh;
    QVERIFY(fresh.isValid());
    RigClient cold(rig, fresh.path());
    cold.relay().holdServerMessages(isConsoleRecord);
    QTRY_VERIFY_WITH_TIMEOUT(!cold.relay().heldMessages().isEmpty(), 20000);
    QVERIFY(cold.console());

    // The console's journals grow: their counts reach the link.
    const auto countsPassed = [&] {
        int n = 0;
        for (const QByteArray &m : cold.relay().serverMessages())
            n += m.size() >= 2 && quint8(m.at(0)) == ConsoleRequest::Counts + 1 &&
                 quint8(m.at(1)) == ClientRig::console;
        return n;
    };
    QVERIFY(rig.raiseZoneAlarm(1));
    QTRY_VERIFY_WITH_TIMEOUT(countsPassed() > 0, 15000);
    // The link has taken what came before the answer to a request sent now: its fetch of a history.
    cold.link().requestAdcHistorySize(ClientRig::console, historyObject);
    const auto blockRequests = [&](quint8 kind, bool fromStart) {
        int n = 0;
        for (const QByteArray &m : cold.relay().clientMessages()) {
            if (m.size() < 7 || quint8(m.at(0)) != ConsoleRequest::JournalBlock ||
                quint8(m.at(1)) != ClientRig::console || quint8(m.at(2)) != kind)
                continue;
            n += !fromStart || qFromBigEndian<qint32>(m.constData() + 3) == 0;
        }
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(blockRequests(ConsoleRequest::HistoryBlock, false) > 0, 15000);
    QCOMPARE(blockRequests(ConsoleRequest::EventBlock, false), 0);
    QCOMPARE(blockRequests(ConsoleRequest::AlarmBlock, false), 0);
    QCOMPARE(cold.console()->events.count(), 0);
    QCOMPARE(cold.console()->alarms.count(), 0);

    cold.relay().holdServerMessages({});
    QString why;
    QVERIFY2(QTest::qWaitFor([&] { return cold.copiesEqualTheServer(rig.serverDir(), &why); }, 60000),
             qPrintable(why));
    // Each journal fetched from its start once: nothing stored was thrown away.
    QCOMPARE(blockRequests(ConsoleRequest::EventBlock, true), 1);
    QCOMPARE(blockRequests(ConsoleRequest::AlarmBlock, true), 1);
}

// A new copy while another operator of the workstation treats alarms, before the copy has compared the
// server's stamps (the answer with the console's record, which the comparison waits for, is slow): the
// reasons, measures, texts and treated marks pushed meanwhile fetch nothing, and the comparison fetches
// each side table once (into a copy without alarms the reason and measure columns come with the alarms).
void TestCopyRepair::newCopyFetchesEachTableOnce()
{
    client.reset();
    const std::unique_ptr<VadazClient> other = otherLink();
    QVERIFY(other);
    // Alarms 4 to 6 (no earlier test treats them, none is withheld), each with texts new to the server.
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    constexpr int treated = 3;
    const auto treat = [&](qint32 alarm) {
        other->setAlarmReason(ClientRig::console, alarm, QStringLiteral("Причина %1-%2").arg(run).arg(alarm));
        other->setAlarmMeasures(ClientRig::console, alarm, QStringLiteral("Меры %1-%2").arg(run).arg(alarm));
        other->markAlarmTreated(ClientRig::console, alarm);
    };
    // The server's tables are not empty, also where this test runs alone.
    const QString marks = serverPrefix('a') + QStringLiteral("Mark.bin");
    treat(4);
    QTRY_VERIFY_WITH_TIMEOUT(JournalFixtures::readFile(marks).size() > 4 &&
                                 quint8(JournalFixtures::readFile(marks).at(4)) & VadazAlarms::MeasureEntered,
                             10000);

    QTemporaryDir fresh;
    QVERIFY(fresh.isValid());
    RigClient cold(rig, fresh.path());
    cold.relay().holdServerMessages(isConsoleRecord);
    QTRY_VERIFY_WITH_TIMEOUT(!cold.relay().heldMessages().isEmpty(), 20000);

    for (qint32 alarm = 4; alarm < 4 + treated; ++alarm)
        treat(alarm);
    const auto passed = [&](quint8 command) {
        int n = 0;
        for (const QByteArray &m : cold.relay().serverMessages())
            n += m.size() >= 2 && quint8(m.at(0)) == command && quint8(m.at(1)) == ClientRig::console;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(passed(ConsoleRequest::ReasonSet) == treated &&
                                 passed(ConsoleRequest::MeasuresSet) == treated &&
                                 passed(ConsoleRequest::Treated) == treated &&
                                 passed(ConsoleRequest::TextAdded) >= 2 * (treated - 1),
                             15000);
    QVERIFY(cold.console());
    QCOMPARE(cold.console()->alarms.count(), 0);

    cold.relay().holdServerMessages({});
    QString why;
    QVERIFY2(QTest::qWaitFor([&] { return cold.copiesEqualTheServer(rig.serverDir(), &why); }, 60000),
             qPrintable(why));
    QTRY_VERIFY2_WITH_TIMEOUT(cold.treatedAsTheServer(rig.serverDir(), &why), qPrintable(why), 10000);
    const auto asked = [&](quint8 command, quint8 sub) {
        const QByteArray request = QByteArray(1, char(command)) + char(ClientRig::console) + char(sub);
        return int(cold.relay().clientMessages().count(request));
    };
    qInfo("table requests: operators %d, reason texts %d, measure texts %d, reasons %d, measures %d, treated "
          "%d",
          asked(ConsoleRequest::DescriptionPart, ConsoleRequest::OperatorNames),
          asked(ConsoleRequest::DescriptionPart, ConsoleRequest::ReasonTexts),
          asked(ConsoleRequest::DescriptionPart, ConsoleRequest::MeasureTexts),
          asked(ConsoleRequest::JournalBlock, ConsoleRequest::ReasonBlock),
          asked(ConsoleRequest::JournalBlock, ConsoleRequest::MeasureBlock),
          asked(ConsoleRequest::JournalBlock, ConsoleRequest::TreatedBlock));
    QCOMPARE(asked(ConsoleRequest::DescriptionPart, ConsoleRequest::OperatorNames), 1);
    QCOMPARE(asked(ConsoleRequest::DescriptionPart, ConsoleRequest::ReasonTexts), 1);
    QCOMPARE(asked(ConsoleRequest::DescriptionPart, ConsoleRequest::MeasureTexts), 1);
    QCOMPARE(asked(ConsoleRequest::JournalBlock, ConsoleRequest::TreatedBlock), 1);
    QCOMPARE(asked(ConsoleRequest::JournalBlock, ConsoleRequest::ReasonBlock), 0);
    QCOMPARE(asked(ConsoleRequest::JournalBlock, ConsoleRequest::MeasureBlock), 0);
    // The copy holds the treatments as the server does.
    VadazLocalAlarms &alarms = cold.console()->alarms;
    for (qint32 alarm = 4; alarm < 4 + treated; ++alarm) {
        QCOMPARE(alarms.reasonText(alarm), QStringLiteral("Причина %1-%2").arg(run).arg(alarm));
        QCOMPARE(alarms.measureText(alarm), QStringLiteral("Меры %1-%2").arg(run).arg(alarm));
        QVERIFY(alarms.isTreated(0, alarm));
    }
}

// Cold catch-ups, each in a new folder, killed a moment after the first block was stored: what the kill
// left is, as the next start opens it, a beginning of the server's journals with merged indexes that
// list every record held and nothing else; and that start ends with the server's copy.
void TestCopyRepair::coldCatchUpKilled()
{
    client.reset();
    for (int kill = 0; kill < 3; ++kill) {
        QTemporaryDir fresh;
        QVERIFY(fresh.isValid());
        QProcess child;
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--follow-until-killed"), fresh.path(), QString::number(rig.serverPort())});
        QVERIFY(child.waitForStarted(10000));
        // The events the copy holds as the child stores each block: they never fall (nothing stored is
        // thrown away to be fetched again).
        int most = 0;
        bool fell = false;
        const auto stored = [&](const QByteArray &line) {
            const int held = line.toInt();
            fell = fell || held < most;
            most = qMax(most, held);
            return held > 0;
        };
        QVERIFY2(waitForLine(child, stored, 60000), "the child stored no events");
        QThread::usleep(QRandomGenerator::global()->bounded(0, 20000));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        while (child.canReadLine())
            stored(child.readLine().trimmed());
        QVERIFY2(!fell, "a new copy threw stored events away");

        QString why;
        {
            RigClient opened(fresh.path());
            QTRY_VERIFY(!opened.eventsIndex().isRebuildPending() && !opened.alarmsIndex().isRebuildPending());
            QVERIFY2(opened.copiesAreTheServersSoFar(rig.serverDir(), &why),
                     qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(why)));
        }
        RigClient next(fresh.path(), rig.serverPort());
        QVERIFY2(QTest::qWaitFor([&] { return next.copiesEqualTheServer(rig.serverDir(), &why); }, 60000),
                 qPrintable(QStringLiteral("kill %1: %2").arg(kill).arg(why)));
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--follow-until-killed") == 0)
        return followUntilKilled(QString::fromLocal8Bit(argv[2]), quint16(QByteArray(argv[3]).toUInt()));
    TestCopyRepair test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_copyrepair.moc"
