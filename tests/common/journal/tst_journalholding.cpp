// Held records: a record counts and reads as any other from the moment it is held, and is written to
// the columns when it is stored, in order, at the index it was given; a write that fails keeps it held
// there. And the sync that puts what the journals wrote on the disk.

#include "AppPaths.h"
#include "FileSizeLimit.h"
#include "JournalFixtures.h"
#include "VadazAlarms.h"
#include "VadazData.h"
#include "VadazEvents.h"
#include "VadazStatic.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace JournalFixtures;

namespace {

constexpr quint8 loopAlarm = 10;
constexpr quint8 armed = 24;

EventData makeEvent(quint8 code, quint8 unit, quint32 date = 0x12345678)
{
    EventData e;
    e.date = date;
    e.event = code;
    e.device = 1;
    e.unit = unit;
    e.other1 = quint16(100 + unit);
    e.other2 = quint16(200 + unit);
    return e;
}

// The calls a commit makes, in order, as "call file", and what they answer.
int syncCalls = 0;
int syncError = 0;
QStringList calls;
int recordingSync(DiskSync::Call call, int fd)
{
    ++syncCalls;
    calls << QStringLiteral("%1 %2").arg(QLatin1String(DiskSync::callName(call)), DiskSync::pathOf(fd));
    if (syncError == 0)
        return DiskSync::systemSync(call, fd);
    errno = syncError;
    return -1;
}

// A disk that loses what it did not confirm: while syncError is set the sync fails, and the last byte of
// lossFile reads as it did before it was written.
QString lossFile;
int losingSync(DiskSync::Call call, int fd)
{
    ++syncCalls;
    if (syncError == 0)
        return DiskSync::systemSync(call, fd);
    QByteArray bytes = readFile(lossFile);
    if (!bytes.isEmpty()) {
        bytes.back() = '\0';
        writeFile(lossFile, bytes);
    }
    errno = syncError;
    return -1;
}

} // namespace

class TestJournalHolding : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void heldRecordsReadAsStored();
    void failedWriteHoldsRecordAtItsIndex();
    void unstoreLastHoldsRecordAgain();
    void copiesRefusedWhileRecordsAreHeld();
    void clearAndCutDropHeldRecords();
    void syncFollowsWrites_data();
    void syncFollowsWrites();
    void failedSyncWritesRecordsAgain();
    void commitWithoutDescriptorsSaysSo_data();
    void commitWithoutDescriptorsSaysSo();
    void failedSyncHoldsCopiesAgain();
    void readsDoNotWaitForASync();
    void readsDoNotWaitForAWrite_data();
    void readsDoNotWaitForAWrite();

private:
    std::unique_ptr<QTemporaryDir> dir;
    VadazData config;
};

void TestJournalHolding::initTestCase()
{
    VadazStatic::nameTables.eventTexts = {{loopAlarm, QStringLiteral("Тревога ШС")},
                                          {armed, QStringLiteral("Взятие")}};
    VadazStatic::nameTables.eventAttributes = {{loopAlarm, EventClass::Alarm | EventClass::Loop}};
}

void TestJournalHolding::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

void TestJournalHolding::cleanup()
{
    DiskSync::setHook(nullptr);
    DiskSync::setScope(DiskSync::Scope::FileSystem);
    setColumnWriteCall(nullptr);
    syncCalls = 0;
    syncError = 0;
}

// Everything a client, a script or the bridge reads of a held record is what it reads once it is stored.
void TestJournalHolding::heldRecordsReadAsStored()
{
    VadazEvents journal;
    const QString prefix = journal.open(&config, false, 5);
    QSignalSpy updates(&journal, &VadazIEvents::signalUpdateEvents);
    QStringList names = {QStringLiteral("Иванов"), QString(), QStringLiteral("Петров")};
    for (int i = 0; i < 3; ++i) {
        EventData e = makeEvent(armed, quint8(i + 1));
        if (!names.at(i).isEmpty())
            e.flags = EventFlag::UserName;
        QCOMPARE(journal.holdEvent(e, QByteArray(), names[i], 7), i);
    }
    QCOMPARE(updates.count(), 3);
    QCOMPARE(journal.count(), 3);
    QCOMPARE(journal.heldCount(), 3);
    QCOMPARE(journal.heldGroup(), quint64(7));
    QCOMPARE(fileSize(prefix + QStringLiteral("Event.bin")), qint64(0));

    const auto reads = [&journal] {
        QStringList out;
        for (int i = 0; i < journal.count(); ++i) {
            out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                       .arg(journal.cdate(i) != 0)
                       .arg(journal.date(i))
                       .arg(journal.event(i))
                       .arg(journal.device(i))
                       .arg(journal.unit(i))
                       .arg(journal.other1(i))
                       .arg(journal.other2(i))
                       .arg(journal.userNumber(i))
                       .arg(journal.eventUser(i));
            out << QString::fromLatin1(journal.recordBytes(i).toHex());
            const EventRecord r = journal.recordAt(i);
            out << QString::fromLatin1(r.toBytes().toHex());
        }
        const int indexes[] = {2, 0, 1, 3};
        EventRecord records[4];
        out << QString::number(journal.readRecords(indexes, 4, records));
        for (const EventRecord &r : records)
            out << QString::fromLatin1(r.toBytes().toHex());
        quint16 users[4] = {};
        journal.readUserNumbers(indexes, 4, journal.count(), users);
        for (const quint16 u : users)
            out << QString::number(u);
        out << QString::fromLatin1(journal.recordImages(0, 4).toHex());
        out << QString::fromLatin1(journal.columnBytes(JournalColumn::Other1, 0, 4).toHex());
        return out;
    };
    const QStringList held = reads();
    QVERIFY(held.first().startsWith(QStringLiteral("1 305419896 24 1 1 101 201 1 Иванов")));
    QCOMPARE(held.at(3 * 3), QStringLiteral("3"));
    QCOMPARE(held.at(3 * 3 + 4), QString::fromLatin1(EventRecord().toBytes().toHex()));

    QVERIFY(journal.storeHeld());
    QCOMPARE(journal.heldCount(), 0);
    QCOMPARE(journal.heldGroup(), VadazEvent::noGroup);
    QCOMPARE(fileSize(prefix + QStringLiteral("Event.bin")), qint64(3));
    QCOMPARE(fileSize(prefix + QStringLiteral("CDate.bin")), qint64(12));
    QCOMPARE(fileSize(prefix + QStringLiteral("Paswd.bin")), qint64(6));
    QCOMPARE(reads(), held);
    // Storing announces nothing new: the records were there already.
    QCOMPARE(updates.count(), 3);

    VadazEvents reopened;
    reopened.open(&config, false, 5);
    QCOMPARE(reopened.count(), 3);
    QCOMPARE(reopened.recordImages(0, 3), journal.recordImages(0, 3));
}

// A write that fails keeps the record held at its index, the files as they were; the next attempt
// writes it there, after the records before it, and later records follow it.
void TestJournalHolding::failedWriteHoldsRecordAtItsIndex()
{
    VadazEvents journal;
    const QString prefix = journal.open(&config, false, 5);
    QCOMPARE(journal.append(makeEvent(armed, 1)), 0);
    QCOMPARE(journal.append(makeEvent(armed, 2)), 1);
    const QByteArray stored = journal.recordImages(0, 2);
    {
        FileSizeLimit noGrowth(0);
        QVERIFY(noGrowth.isActive());
        QTest::ignoreMessage(QtCriticalMsg,
                             QByteArray("[VadazEvents::addEvent]: write failed in " + prefix.toUtf8() +
                                        "Paswd.bin: " + QStringLiteral("файл слишком большой").toUtf8())
                                 .constData());
        QCOMPARE(journal.append(makeEvent(loopAlarm, 3)), 2);
        // Said once until writing works again.
        QCOMPARE(journal.append(makeEvent(armed, 4)), 3);
        QCOMPARE(journal.count(), 4);
        QCOMPARE(journal.heldCount(), 2);
        QCOMPARE(journal.event(2), loopAlarm);
        QCOMPARE(journal.unit(3), quint8(4));
        const JournalWriteFailure failure = journal.lastFailure();
        QCOMPARE(failure.file, prefix + QStringLiteral("Paswd.bin"));
        QCOMPARE(failure.error, EFBIG);
        QCOMPARE(failure.reason(), QStringLiteral("файл слишком большой"));
        QVERIFY(!journal.storeHeld());
        QCOMPARE(fileSize(prefix + QStringLiteral("Event.bin")), qint64(2));
        QCOMPARE(fileSize(prefix + QStringLiteral("CDate.bin")), qint64(8));
    }
    const QByteArray held = journal.recordImages(0, 4);
    QCOMPARE(held.left(stored.size()), stored);
    QVERIFY(journal.storeHeld());
    QCOMPARE(journal.heldCount(), 0);
    QCOMPARE(journal.append(makeEvent(armed, 5)), 4);
    QCOMPARE(journal.heldCount(), 0);

    VadazEvents reopened;
    reopened.open(&config, false, 5);
    QCOMPARE(reopened.count(), 5);
    QCOMPARE(reopened.recordImages(0, 4), held);
    QList<quint8> units;
    for (int i = 0; i < 5; ++i)
        units << reopened.unit(i);
    QCOMPARE(units, (QList<quint8>{1, 2, 3, 4, 5}));
}

// A stored record taken back is held again in front, reads as before, and is written again whole.
void TestJournalHolding::unstoreLastHoldsRecordAgain()
{
    VadazAlarms alarms;
    const QString prefix = alarms.open(&config, true, 5);
    alarms.append(makeEvent(loopAlarm, 1));
    alarms.append(makeEvent(loopAlarm, 2));
    QVERIFY(alarms.setReason(1, 0, 3, 2, 0)); // a treatment stays where it is
    const QByteArray images = alarms.recordImages(0, 2);
    QVERIFY(alarms.unstoreLast(9));
    QCOMPARE(alarms.count(), 2);
    QCOMPARE(alarms.heldCount(), 1);
    QCOMPARE(alarms.heldGroup(), quint64(9));
    QCOMPARE(fileSize(prefix + QStringLiteral("Event.bin")), qint64(1));
    QCOMPARE(fileSize(prefix + QStringLiteral("Other2.bin")), qint64(2));
    QCOMPARE(alarms.recordImages(0, 2), images);
    QVERIFY(alarms.storeHeld());
    QCOMPARE(fileSize(prefix + QStringLiteral("Event.bin")), qint64(2));
    VadazAlarms reopened;
    reopened.open(&config, true, 5);
    QCOMPARE(reopened.recordImages(0, 2), images);
}

// Record images from another journal are not mixed with records held for this one.
void TestJournalHolding::copiesRefusedWhileRecordsAreHeld()
{
    VadazEvents journal;
    journal.open(&config, false, 5);
    QString name;
    journal.holdEvent(makeEvent(armed, 1), QByteArray(), name, 1);
    const QByteArray image = journal.recordBytes(0);
    QVERIFY(!journal.writeRecord(1, image));
    QVERIFY(!journal.writeRecord(0, image));
    QCOMPARE(journal.count(), 1);
    QVERIFY(journal.storeHeld());
    QVERIFY(journal.writeRecord(1, image));
    QCOMPARE(journal.count(), 2);
}

void TestJournalHolding::clearAndCutDropHeldRecords()
{
    VadazEvents journal;
    journal.open(&config, false, 5);
    journal.append(makeEvent(armed, 1));
    QString name;
    journal.holdEvent(makeEvent(armed, 2), QByteArray(), name, 1);
    journal.holdEvent(makeEvent(armed, 3), QByteArray(), name, 2);
    QVERIFY(journal.cut(2));
    QCOMPARE(journal.count(), 2);
    QCOMPARE(journal.heldCount(), 1);
    QCOMPARE(journal.unit(1), quint8(2));
    QCOMPARE(journal.unit(2), quint8(0));
    journal.clear();
    QCOMPARE(journal.count(), 0);
    QCOMPARE(journal.heldCount(), 0);
    QCOMPARE(journal.append(makeEvent(armed, 4)), 0);
    QCOMPARE(journal.unit(0), quint8(4));
}

void TestJournalHolding::syncFollowsWrites_data()
{
    QTest::addColumn<int>("scope");
    QTest::newRow("file system") << int(DiskSync::Scope::FileSystem);
    QTest::newRow("each file") << int(DiskSync::Scope::EachFile);
}

// After records were written, the commit covers every file written since the last one, and nothing when
// nothing was written: one syncfs of their file system, or an fdatasync of each and an fsync of their
// folder. A failed commit is tried again by the next, and names what it went through.
void TestJournalHolding::syncFollowsWrites()
{
    QFETCH(int, scope);
    const bool eachFile = DiskSync::Scope(scope) == DiskSync::Scope::EachFile;
    DiskSync::setScope(DiskSync::Scope(scope));
    DiskSync::setHook(recordingSync);
    calls.clear();
    VadazEvents events;
    const QString prefix = events.open(&config, false, 5);
    VadazAlarms alarms;
    const QString alarmPrefix = alarms.open(&config, true, 5);
    const QString folder = QFileInfo(prefix).absolutePath();
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    QCOMPARE(syncCalls, 0);

    QString name;
    events.holdEvent(makeEvent(loopAlarm, 1), QByteArray(), name, 1);
    alarms.holdAlarm(makeEvent(loopAlarm, 1), 1);
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    QCOMPARE(syncCalls, 0); // held is not written
    QCOMPARE(events.syncedCount(), 0);
    QVERIFY(alarms.storeHeld() && events.storeHeld());
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    const auto written = [](const QString &call, const QString &journal, QStringList names) {
        QStringList files;
        for (const QString &n : names)
            files << QStringLiteral("%1 %2%3.bin").arg(call, journal, n);
        return files;
    };
    const QStringList columns = {
        QStringLiteral("CDate"),  QStringLiteral("Date"),   QStringLiteral("Flags"),
        QStringLiteral("Event"),  QStringLiteral("Device"), QStringLiteral("Unit"),
        QStringLiteral("Other1"), QStringLiteral("Other2"), QStringLiteral("TimeStamp")};
    const QString dataSync = QStringLiteral("fdatasync");
    // The journals' folder, and the one that holds its entry.
    const QStringList folderSyncs = {QStringLiteral("fsync ") + folder,
                                     QStringLiteral("fsync ") + QFileInfo(folder).absolutePath()};
    if (eachFile) {
        QStringList expected = written(dataSync, prefix, columns + QStringList{QStringLiteral("Paswd")}) +
                               written(dataSync, alarmPrefix, columns) + folderSyncs;
        QStringList made = calls;
        std::sort(expected.begin(), expected.end());
        std::sort(made.begin(), made.end());
        QCOMPARE(made, expected);
        QCOMPARE(calls.mid(calls.size() - 2), folderSyncs);
    } else {
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls.first().startsWith(QStringLiteral("syncfs ") + folder + QLatin1Char('/')),
                 qPrintable(calls.first()));
    }
    QCOMPARE(events.syncedCount(), 1);
    QCOMPARE(alarms.syncedCount(), 1);
    const int afterRecords = syncCalls;
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    QCOMPARE(syncCalls, afterRecords);

    // One more event: its journal's files, not the alarm journal's.
    calls.clear();
    events.append(makeEvent(armed, 2));
    syncError = EIO;
    JournalWriteFailure failure;
    QVERIFY(!VadazEvent::syncToDisk({&events, &alarms}, &failure));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(failure.file, eachFile ? prefix + QStringLiteral("CDate.bin") : folder);
    QCOMPARE(failure.error, EIO);
    QCOMPARE(failure.reason(), QStringLiteral("ошибка ввода-вывода"));
    QCOMPARE(events.syncedCount(), 1);
    syncError = 0;
    calls.clear();
    QVERIFY(events.storeHeld());
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    if (eachFile) {
        QStringList made = calls;
        QStringList expected =
            written(dataSync, prefix, columns + QStringList{QStringLiteral("Paswd")}) + folderSyncs;
        std::sort(made.begin(), made.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(made, expected);
    } else {
        QCOMPARE(calls.size(), 1);
        QVERIFY(calls.first().startsWith(QStringLiteral("syncfs ") + prefix));
    }
    QCOMPARE(events.syncedCount(), 2);
    calls.clear();
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    QVERIFY(calls.isEmpty());
}

// The system reports a write-out that failed once, and the next sync succeeds whether the pages reached
// the disk or not: the records a failed sync was to confirm are held again, at their indexes, and
// written anew before the next sync; records an earlier sync confirmed are not.
void TestJournalHolding::failedSyncWritesRecordsAgain()
{
    DiskSync::setHook(losingSync);
    VadazEvents events;
    const QString prefix = events.open(&config, false, 5);
    VadazAlarms alarms;
    alarms.open(&config, true, 5);
    events.append(makeEvent(armed, 1));
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    lossFile = prefix + QStringLiteral("Event.bin");

    QString name;
    alarms.holdAlarm(makeEvent(loopAlarm, 2), 1);
    events.holdEvent(makeEvent(loopAlarm, 2), QByteArray(), name, 1);
    QVERIFY(alarms.storeHeld() && events.storeHeld());
    const QByteArray eventImages = events.recordImages(0, 2);
    const QByteArray alarmImages = alarms.recordImages(0, 1);
    syncError = EIO;
    QVERIFY(!VadazEvent::syncToDisk({&events, &alarms}));
    QCOMPARE(readFile(lossFile), QByteArray(1, char(armed)).append('\0'));
    QCOMPARE(events.count(), 2);
    QCOMPARE(events.heldCount(), 1);
    QCOMPARE(alarms.count(), 1);
    QCOMPARE(alarms.heldCount(), 1);
    QCOMPARE(alarms.heldGroup(), quint64(1));
    QCOMPARE(events.recordImages(0, 2), eventImages);
    QCOMPARE(alarms.recordImages(0, 1), alarmImages);
    QCOMPARE(events.event(1), loopAlarm);

    syncError = 0;
    QVERIFY(alarms.storeHeld() && events.storeHeld());
    QCOMPARE(readFile(lossFile), QByteArray(1, char(armed)).append(char(loopAlarm)));
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));

    // Confirmed now: a later failure holds only what was written after it.
    events.append(makeEvent(armed, 3));
    syncError = EIO;
    QVERIFY(!VadazEvent::syncToDisk({&events, &alarms}));
    QCOMPARE(events.heldCount(), 1);
    QCOMPARE(alarms.heldCount(), 0);
    syncError = 0;
    QVERIFY(events.storeHeld());
    QVERIFY(VadazEvent::syncToDisk({&events, &alarms}));
    QCOMPARE(events.heldCount(), 0);
    VadazEvents reopened;
    reopened.open(&config, false, 5);
    QCOMPARE(reopened.count(), 3);
    QCOMPARE(reopened.recordImages(0, 3), events.recordImages(0, 3));
    QCOMPARE(reopened.unit(2), quint8(3));
}

// Record images copied from another journal are held again the same way, and no further copy is taken
// until they are written anew.
void TestJournalHolding::commitWithoutDescriptorsSaysSo_data()
{
    syncFollowsWrites_data();
}

// No descriptor is free when the commit comes (clients took them all): the commit fails and says that
// descriptors are lacking, not that one is bad, and works once one is free again.
void TestJournalHolding::commitWithoutDescriptorsSaysSo()
{
    QFETCH(int, scope);
    DiskSync::setScope(DiskSync::Scope(scope));
    VadazEvents events;
    events.open(&config, false, 5);
    QCOMPARE(events.append(makeEvent(armed, 1)), 0);
    rlimit before{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
    // A new descriptor takes the lowest number free: none is once the limit is there.
    const int lowestFree = ::dup(0);
    QVERIFY(lowestFree >= 0);
    ::close(lowestFree);
    const rlimit none{rlim_t(lowestFree), before.rlim_max};
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &none) == 0);
    JournalWriteFailure failure;
    const bool committed = VadazEvent::syncToDisk({&events}, &failure);
    ::setrlimit(RLIMIT_NOFILE, &before);
    QVERIFY(!committed);
    QCOMPARE(failure.error, EMFILE);
    QVERIFY2(failure.reason().contains(QStringLiteral("нет свободных дескрипторов")),
             qPrintable(failure.reason()));
    QVERIFY(events.storeHeld());
    QVERIFY(VadazEvent::syncToDisk({&events}));
    QCOMPARE(events.syncedCount(), 1);
}

void TestJournalHolding::failedSyncHoldsCopiesAgain()
{
    DiskSync::setHook(losingSync);
    VadazEvents source;
    source.open(&config, false, 6);
    for (quint8 unit = 1; unit <= 3; ++unit)
        source.append(makeEvent(armed, unit));
    VadazEvents copy;
    const QString prefix = copy.open(&config, false, 5);
    lossFile = prefix + QStringLiteral("Unit.bin");
    QVERIFY(copy.writeRecord(0, source.recordBytes(0)));
    QVERIFY(copy.writeRecord(1, source.recordBytes(1)));
    syncError = EIO;
    QVERIFY(!VadazEvent::syncToDisk({&copy}));
    QCOMPARE(copy.count(), 2);
    QCOMPARE(copy.heldCount(), 2);
    QCOMPARE(copy.recordBytes(1), source.recordBytes(1));
    QVERIFY(!copy.writeRecord(2, source.recordBytes(2)));

    syncError = 0;
    QVERIFY(copy.storeHeld());
    QVERIFY(VadazEvent::syncToDisk({&copy}));
    QVERIFY(copy.writeRecord(2, source.recordBytes(2)));
    QVERIFY(VadazEvent::syncToDisk({&copy}));
    QCOMPARE(readFile(lossFile), QByteArray("\x01\x02\x03"));
    VadazEvents reopened;
    reopened.open(&config, false, 5);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(reopened.recordBytes(i), source.recordBytes(i));
}

// A sync waiting for the disk holds no lock that readers need: records written and not yet confirmed
// read at once, with their texts and counts, and new ones are held and written meanwhile.
void TestJournalHolding::readsDoNotWaitForASync()
{
    DiskSync::setHook(StallGate::sync);
    VadazEvents events;
    events.open(&config, false, 5);
    VadazAlarms alarms;
    alarms.open(&config, true, 5);
    QString name;
    alarms.holdAlarm(makeEvent(loopAlarm, 1), 1);
    events.holdEvent(makeEvent(loopAlarm, 1), QByteArray(), name, 1);
    QVERIFY(alarms.storeHeld() && events.storeHeld());
    StallGate::close();
    std::atomic<bool> synced{false};
    const StallGate::Caller flusher([&] { synced = VadazEvent::syncToDisk({&events, &alarms}); });
    QTRY_COMPARE_WITH_TIMEOUT(StallGate::inside(), 1, 10000);

    QCOMPARE(alarms.count(), 1);
    QCOMPARE(alarms.recordAt(0).data.event, loopAlarm);
    QCOMPARE(EventRecord::fromBytes(alarms.recordImages(0, 1).left(EventRecord::size)).data.unit, quint8(1));
    QCOMPARE(EventRecord::fromBytes(events.recordBytes(0).left(EventRecord::size)).data.event, loopAlarm);
    QVERIFY(!events.eventText(0).isEmpty());
    alarms.holdAlarm(makeEvent(loopAlarm, 2), 2);
    QVERIFY(alarms.storeHeld());
    QCOMPARE(alarms.recordAt(1).data.unit, quint8(2));
    // All of that while the sync still waits.
    QCOMPARE(StallGate::inside(), 1);
    QCOMPARE(alarms.syncedCount(), 0);

    StallGate::open();
    QTRY_VERIFY_WITH_TIMEOUT(synced, 10000);
    QCOMPARE(alarms.syncedCount(), 1);
    QCOMPARE(events.syncedCount(), 1);
}

void TestJournalHolding::readsDoNotWaitForAWrite_data()
{
    QTest::addColumn<bool>("alarmWritten");
    QTest::newRow("alarm being written") << true;
    QTest::newRow("event being written") << false;
}

// A write the system holds up (a disk that other writers keep busy) holds no lock that readers take:
// what the journals hold, the record being written included, reads at once, with its texts, treatment
// and tables.
void TestJournalHolding::readsDoNotWaitForAWrite()
{
    QFETCH(bool, alarmWritten);
    VadazEvents events;
    events.open(&config, false, 5);
    VadazAlarms alarms;
    alarms.open(&config, true, 5);
    QString name = QStringLiteral("Иванов");
    EventData named = makeEvent(armed, 1);
    named.flags = EventFlag::UserName;
    events.holdEvent(named, QByteArray(), name, 1);
    alarms.holdAlarm(makeEvent(loopAlarm, 1), 1);
    QVERIFY(alarms.storeHeld() && events.storeHeld());
    QVERIFY(
        alarms.setReason(0, alarms.reasonIndex(QStringLiteral("Ложная")), alarms.operatorIndex(name), 1, 0));
    QVERIFY(alarms.markTreated(1, 0, 0));
    QString none;
    alarms.holdAlarm(makeEvent(loopAlarm, 2), 2);
    events.holdEvent(makeEvent(loopAlarm, 2), QByteArray(), none, 2);
    const QByteArray alarmImages = alarms.recordImages(0, 2);
    const QByteArray eventImages = events.recordImages(0, 2);
    const QByteArray reason = alarms.reasonBytes(0);

    setColumnWriteCall(StallGate::write);
    StallGate::close();
    std::atomic<bool> stored{false};
    const StallGate::Caller writer([&] { stored = alarmWritten ? alarms.storeHeld() : events.storeHeld(); });
    QTRY_COMPARE_WITH_TIMEOUT(StallGate::inside(), 1, 10000);

    QCOMPARE(alarms.count(), 2);
    QCOMPARE(events.count(), 2);
    QCOMPARE(alarms.recordImages(0, 2), alarmImages);
    QCOMPARE(events.recordImages(0, 2), eventImages);
    QCOMPARE(alarms.recordBytes(1), alarmImages.mid(VadazAlarms::imageSize));
    QCOMPARE(alarms.recordAt(1).data.unit, quint8(2));
    QCOMPARE(events.recordAt(1).data.unit, quint8(2));
    const int indexes[] = {1, 0};
    EventRecord records[2];
    QCOMPARE(alarms.readRecords(indexes, 2, records), 2);
    QCOMPARE(records[0].data.unit, quint8(2));
    QCOMPARE(alarms.columnBytes(JournalColumn::Unit, 0, 2), QByteArray::fromHex("0102"));
    QVERIFY(!alarms.eventText(1).isEmpty());
    QCOMPARE(events.eventUser(0), QStringLiteral("Иванов"));
    QCOMPARE(events.nameTable().value(1), QStringLiteral("Иванов"));
    QCOMPARE(alarms.reasonText(0), QStringLiteral("Ложная"));
    QCOMPARE(alarms.reasonOperator(0), QStringLiteral("Иванов"));
    QCOMPARE(alarms.reasonBytes(0), reason);
    QVERIFY(alarms.isTreated(1, 0));
    QVERIFY(!alarms.isTreated(1, 1));
    QVERIFY(alarms.treatedTime(1) > 0);
    QCOMPARE(alarms.treatedBitmap(1, 0, 1), QByteArray(1, '\x01'));
    QVERIFY(alarms.mayTreat(1, name, 1));
    QCOMPARE(alarms.textTable(VadazAlarms::Table::Reasons).value(1), QStringLiteral("Ложная"));
    QCOMPARE(alarms.pkuId(), quint16(5));
    // All of that while the write still waits.
    QCOMPARE(StallGate::inside(), 1);
    QVERIFY(!stored);

    StallGate::open();
    QTRY_VERIFY_WITH_TIMEOUT(stored, 10000);
    QCOMPARE(alarms.heldCount(), alarmWritten ? 0 : 1);
    QCOMPARE(events.heldCount(), alarmWritten ? 1 : 0);
    QCOMPARE(alarms.recordImages(0, 2), alarmImages);
    QCOMPARE(events.recordImages(0, 2), eventImages);
}

QTEST_GUILESS_MAIN(TestJournalHolding)
#include "tst_journalholding.moc"
