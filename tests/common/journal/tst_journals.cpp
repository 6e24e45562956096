/*
 * Drives the event journal, the alarm journal and the measurement history through their public
 * calls, then checks results against the column files on disk and a reopened object. Each test
 * runs in a fresh data folder; fixtures open journals for one console, and building a second
 * fixture on the same folder plays the part of a restart. The executable has a second role:
 * started with a special argument, it appends until killed, and the crash test inspects what
 * survived. Both roles must register the file versions before a journal opens.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "JournalFixtures.h"
#include "PackedDateTime.h"
#include "VadazADC.h"
#include "VadazAlarms.h"
#include "VadazData.h"
#include "VadazEvents.h"
#include "VadazPaswd.h"
#include "VadazStatic.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace JournalFixtures;

namespace {

constexpr quint16 console = 200; // consoles above 127 use the unsigned byte everywhere
constexpr quint8 zoneEvent = 13;
// High byte 12 and low byte 3 give the file stem D012-S003 that the history tests look for on
// disk.
constexpr quint16 adcKey = 0x0C03;

// The flags decide whether addEvent looks at the key, the name, both or neither. Every other field
// is fixed, so differences between stored events come from the flags, the event code and the user.
EventData userEvent(quint8 flags, quint8 event = 1)
{
    EventData e;
    e.flags = flags;
    e.event = event;
    e.device = 3;
    e.unit = 1;
    e.date = 0x12345678;
    return e;
}

// Eight bytes with n + 1 first and 0x11 last, so different small n give different keys. Read
// backwards in hex, key(0) is 1100000000000001, which is the name the journal makes up for a
// holder it does not know.
QByteArray key(int n)
{
    QByteArray code(8, '\0');
    code[0] = char(n + 1);
    code[7] = char(0x11);
    return code;
}

// What the crash child stores as event i: the sample record, with the key of user i % 5 + 1.
EventData keyedEvent(int i)
{
    // Without the KeyCode flag addEvent would store user 0 and leave the key unused, so the crash
    // test could not check user numbers.
    EventData e = sampleEvent(i);
    e.flags |= EventFlag::KeyCode;
    return e;
}

// The storing time cannot be predicted, so it is copied from the record into the expected value
// and only has to be nonzero. All other fields must equal those of keyedEvent(i).
bool isKeyedRecord(const QByteArray &image, int i)
{
    const EventRecord r = EventRecord::fromBytes(image);
    EventRecord expected;
    expected.cdate = r.cdate;
    expected.data = keyedEvent(i);
    return r.cdate != 0 && r == expected;
}

// Reads a table straight from disk, bypassing the journal, to prove what was really saved. An
// empty result can mean a failed load as well as an empty table; when the load fails, stamp is
// left untouched.
QMap<quint16, QString> loadTextTable(const QString &path, quint8 type, qint64 *stamp = nullptr)
{
    QByteArray payload;
    qint64 s = 0;
    QMap<quint16, QString> table;
    if (bindata::loadBinFile(path, type, payload, s) <= 0)
        return table;
    QDataStream in(payload);
    // The table is decoded only if startReading accepts the stream; otherwise the map stays empty
    // while the stamp is still passed on.
    if (bindata::startReading(in))
        in >> table;
    if (stamp)
        *stamp = s;
    return table;
}

// The journal receives pointers to config and passwords, so they are declared before it: members
// are destroyed in reverse order and the journal goes first. Keep that order when adding members.
struct EventJournal
{
    EventJournal()
    {
        journal.setPasswords(&passwords);
        prefix = journal.open(&config, false, console);
    }
    VadazData config;
    VadazPaswd passwords;
    VadazEvents journal;
    QString prefix;
};

// The true passed to open selects the alarm files, whose prefix ends in a where the event files
// end in e. Both kinds can therefore live side by side in one console folder.
struct AlarmJournal
{
    AlarmJournal() { prefix = journal.open(&config, true, console); }
    // The current count picks the sample, so alarm i holds sampleEvent(i) even after several calls
    // or a clear. Returns the index of the last alarm added, or -1 when n is 0.
    int addAlarms(int n)
    {
        int last = -1;
        for (int i = 0; i < n; ++i)
            last = journal.addAlarm(sampleEvent(journal.count()));
        return last;
    }
    VadazData config;
    VadazAlarms journal;
    QString prefix;
};

// The crash child: appends to one console's event journal, alarm journal and measurement history
// until it is killed, printing "e a k" after each round in which all three were stored.
int appendUntilKilled(const QString &dataDir)
{
    // The child never reaches initTestCase or init, so it must set the data folder and register
    // the file versions itself before opening anything.
    AppPaths::setDataDir(dataDir);
    bindata::registerFileVersions();
    VadazData config;
    VadazEvents events;
    VadazAlarms alarms;
    VadazADC adc;
    events.open(&config, false, console);
    alarms.open(&config, true, console);
    adc.open(console);
    const QByteArray ready("ready\n");
    // A raw write leaves nothing in a buffer of this process, so whatever was reported can still
    // be read by the parent after the kill.
    if (::write(1, ready.constData(), size_t(ready.size())) < 0)
        return 1;
    for (;;) {
        const int e = events.count();
        QString name;
        // The new event must land at the old count. Each return code names the step that failed,
        // and since the parent insists on a crash exit, any return from here fails the test.
        if (events.addEvent(keyedEvent(e), key(e % 5), name) != e)
            return 2;
        const int a = alarms.count();
        if (alarms.addAlarm(sampleEvent(a)) != a)
            return 3;
        // Alarms 0, 3, 6 and so on also get reason 1 by operator 1 at level 3, so kills can fall
        // inside a treatment too. The operator must not be 0, which setReason refuses.
        if (a % 3 == 0 && !alarms.setReason(a, 1, 1, 3, 0))
            return 4;
        // The value equals its index, which lets the parent recompute it; the history keeps the
        // low byte, so index 300 is stored as 44.
        const int k = adc.recordCount(adcKey);
        if (!adc.addValue(adcKey, k))
            return 5;
        // The spaces matter: the parent takes the first one as proof of a finished round, because
        // the ready line contains none.
        const QByteArray line =
            QByteArray::number(e) + ' ' + QByteArray::number(a) + ' ' + QByteArray::number(k) + '\n';
        // Reported only after all three stores returned, so the numbers are a lower bound: the
        // files may hold one more record than the last line says, never fewer.
        if (::write(1, line.constData(), size_t(line.size())) < 0)
            return 6;
    }
}

} // namespace

// Tests share no journal objects, only the registered file versions and the static event table, so
// each can run alone.
class TestJournals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void userNumbers();
    void userNumbersExhausted();
    void userTableSaveFailure();
    void eventImages();
    void eventClearAndReopen();

    void textTables();
    void textTableSaveFailure();
    void treatment();
    void stampsMoveOnEveryChange();
    void mayTreat_data();
    void mayTreat();
    void treatedArchives();
    void badAlarmIndexRefused();
    void alarmImagesAndSizes();
    void alarmClear();
    void alarmReopenCutsTreatment();

    void adcFiles();
    void adcWithoutHistory();
    void adcWritesAndReopen();

    void crashedAppendsLeaveWholeRecords();
    void concurrentAppendAndRead();

private:
    // Replacing the pointer in init deletes the previous folder with its files, so a test must
    // have closed its journals by the time it returns.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestJournals::initTestCase()
{
    bindata::registerFileVersions();
    // Marks event 13 as a zone event for the whole run. The tests rely on zoneText giving a text
    // for that code and an empty string for event 1.
    VadazStatic::nameTables.eventAttributes = {{zoneEvent, EventClass::Zone}};
}

// Qt Test calls this before every test function and before each data row, so files never carry
// over. The data folder has to be set before a fixture is built, because the fixture opens its
// journal in its constructor.
void TestJournals::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

// One journal is carried through all steps, so each expected number depends on the events before
// it: key(0) takes 1, then come a bare name with 2, key(1) with 3, an unreadable key with 4 and a
// last name with 5. Inserting a step shifts the later numbers.
void TestJournals::userNumbers()
{
    EventJournal j;
    QCOMPARE(j.prefix, AppPaths::dataDir() + QStringLiteral("/Events/P200/e"));
    QStringList order;
    // Both signals write into one list, so the comparisons check their order as well: a client
    // must hear of the new name before the event that uses it.
    connect(&j.journal, &VadazEvents::signalUpdateTableName, this,
            [&](ushort id, ushort n) { order << QStringLiteral("name %1 %2").arg(id).arg(n); });
    connect(&j.journal, &VadazIEvents::signalUpdateEvents, this,
            [&](ushort id) { order << QStringLiteral("events %1").arg(id); });

    // An unknown key without a name: number 1, named by its code read backwards.
    QString name;
    int i = j.journal.addEvent(userEvent(EventFlag::KeyCode), key(0), name);
    QCOMPARE(j.journal.userNumber(i), quint16(1));
    // The name argument works both ways: addEvent writes the name it settled on back into it. That
    // is why the steps below clear or set it before each call.
    QCOMPARE(name, QStringLiteral("1100000000000001"));
    QCOMPARE(j.journal.keyTable(), (QMap<QByteArray, quint16>{{key(0), 1}}));
    QCOMPARE(j.journal.nameTable().value(1), name);
    QCOMPARE(j.journal.eventUser(i), name);
    QCOMPARE(order, (QStringList{QStringLiteral("name 200 1"), QStringLiteral("events 200")}));

    // The same key again: the same number, nothing renamed.
    order.clear();
    name.clear();
    i = j.journal.addEvent(userEvent(EventFlag::KeyCode), key(0), name);
    QCOMPARE(j.journal.userNumber(i), quint16(1));
    // Only the event is announced, since neither table changed.
    QCOMPARE(order, QStringList{QStringLiteral("events 200")});

    // Once the password record knows the key, its holder's name renames number 1.
    j.passwords.pwdCodes.insert(key(0), 7);
    j.passwords.pwdName.insert(7, QStringLiteral("Иванов"));
    order.clear();
    name.clear();
    i = j.journal.addEvent(userEvent(EventFlag::KeyCode), key(0), name);
    QCOMPARE(name, QStringLiteral("Иванов"));
    QCOMPARE(j.journal.eventUser(i), QStringLiteral("Иванов"));
    // The record holds the number, not the text, so renaming number 1 also changes how the older
    // event 0 is shown.
    QCOMPARE(j.journal.eventUser(0), QStringLiteral("Иванов"));
    QCOMPARE(order, (QStringList{QStringLiteral("name 200 1"), QStringLiteral("events 200")}));

    // Names without a key: a known name keeps its number, a new one takes the smallest free number.
    name = QStringLiteral("Иванов");
    QCOMPARE(j.journal.userNumber(j.journal.addEvent(userEvent(EventFlag::UserName), {}, name)), quint16(1));
    name = QStringLiteral("Петров");
    QCOMPARE(j.journal.userNumber(j.journal.addEvent(userEvent(EventFlag::UserName), {}, name)), quint16(2));

    // Key and name together count as a key.
    name = QStringLiteral("Сидоров");
    i = j.journal.addEvent(userEvent(EventFlag::User), key(1), name);
    QCOMPARE(j.journal.userNumber(i), quint16(3));
    QCOMPARE(j.journal.keyTable().value(key(1)), quint16(3));
    QCOMPARE(j.journal.eventUser(i), QStringLiteral("Сидоров"));

    // A key code that carries no readable number gets a number but no name.
    QByteArray hidden = key(2);
    hidden[0] = char(0xF0);
    name.clear();
    i = j.journal.addEvent(userEvent(EventFlag::KeyCode), hidden, name);
    QCOMPARE(j.journal.userNumber(i), quint16(4));
    QVERIFY(!j.journal.nameTable().contains(4));
    // With a number but no name, the shown text falls back to a message that carries the number.
    QCOMPARE(j.journal.eventUser(i), QStringLiteral("Пароля (№4) нет в базе"));

    // No user flags: number 0 and no user text, even with a name at hand.
    name = QStringLiteral("Никто");
    i = j.journal.addEvent(userEvent(0), key(3), name);
    QCOMPARE(j.journal.userNumber(i), quint16(0));
    QCOMPARE(j.journal.eventUser(i), QString());

    // A name event whose name is empty names nobody and uses up no number.
    order.clear();
    name.clear();
    i = j.journal.addEvent(userEvent(EventFlag::UserName), {}, name);
    QCOMPARE(j.journal.userNumber(i), quint16(0));
    // The event itself is still announced; only the name signal is absent.
    QCOMPARE(order, QStringList{QStringLiteral("events 200")});
    name = QStringLiteral("Кузнецов");
    // The name table lacks 4, yet the result is 5, because number 4 belongs to the unreadable key.
    // Free numbers are searched with both tables in mind.
    QCOMPARE(j.journal.userNumber(j.journal.addEvent(userEvent(EventFlag::UserName), {}, name)), quint16(5));

    // Every record's user number is in the user column.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Paswd.bin")), qint64(2) * j.journal.count());
    // The saved file must match the table in memory without the journal being closed first, so
    // names are written as they change.
    QCOMPARE(loadTextTable(j.prefix + QStringLiteral("tName.bin"), bindata::UserNamesFile),
             j.journal.nameTable());
}

// Fills the name table with every number from 1 to 65534 and shows that the next unknown key is
// still recorded, but with user 0.
void TestJournals::userNumbersExhausted()
{
    EventJournal j;
    QMap<quint16, QString> full;
    for (int n = 1; n <= 65534; ++n)
        full.insert(quint16(n), QStringLiteral("u%1").arg(n));
    QSignalSpy names(&j.journal, &VadazEvents::signalUpdateTableName);
    j.journal.setUserNames(full, 4321);
    QCOMPARE(names.count(), 1);
    // A replaced table is announced once with number 0, meaning no single name, where a single
    // change carries the number of that name.
    QCOMPARE(names.at(0).at(1).toUInt(), 0u);
    QCOMPARE(j.journal.namesStamp(), qint64(4321));

    // The expectation must be set before the call that logs. It also works as a check, as the test
    // fails if the message never comes.
    QTest::ignoreMessage(QtCriticalMsg,
                         "[VadazEvents] Закончились свободные номера уникальных имен (>65534)");
    QString name;
    const int i = j.journal.addEvent(userEvent(EventFlag::KeyCode), key(0), name);
    QCOMPARE(i, 0);
    QCOMPARE(j.journal.count(), 1);
    QCOMPARE(j.journal.userNumber(i), quint16(0));
    QCOMPARE(j.journal.nameTable(), full);
    QCOMPARE(j.journal.namesStamp(), qint64(4321));
    // The key is remembered even though no number was left for it, mapped to 0.
    QCOMPARE(j.journal.keyTable(), (QMap<QByteArray, quint16>{{key(0), 0}}));
    QCOMPARE(names.count(), 1);
}

// A folder where a table file belongs makes every save of that table fail: the tables, their stamps and
// the clients stay as they were, and no number is handed out that the tables do not hold.
void TestJournals::userTableSaveFailure()
{
    // Held by pointer so that the journal can be closed in the middle of the test, before a second
    // one opens the same files.
    std::unique_ptr<EventJournal> j = std::make_unique<EventJournal>();
    QString name;
    QCOMPARE(j->journal.userNumber(j->journal.addEvent(userEvent(EventFlag::KeyCode), key(0), name)),
             quint16(1));
    const QMap<QByteArray, quint16> keys = j->journal.keyTable();
    const QMap<quint16, QString> names = j->journal.nameTable();
    const qint64 stamp = j->journal.namesStamp();
    const qint64 previous = j->journal.previousNamesStamp();
    // Created after the first event, so the name signal for user 1 is not counted and any later
    // one stands out.
    QSignalSpy announced(&j->journal, &VadazEvents::signalUpdateTableName);

    const QString namesPath = j->prefix + QStringLiteral("tName.bin");
    // The file has to go first, as a folder cannot be made under a name that a file already uses.
    QVERIFY(QFile::remove(namesPath));
    QVERIFY(QDir().mkpath(namesPath));
    const QRegularExpression saveFailed(QStringLiteral("saveBinFile"));
    QTest::ignoreMessage(QtCriticalMsg, saveFailed);
    QVERIFY(!j->journal.setUserName(1, QStringLiteral("Петров"), 0));
    // Each ignoreMessage covers one message, so it is repeated before every call that is expected
    // to fail.
    QTest::ignoreMessage(QtCriticalMsg, saveFailed);
    QVERIFY(!j->journal.setUserNames({{1, QStringLiteral("Петров")}}, 5000));
    // A new name gets no number: the event is stored without a user.
    QTest::ignoreMessage(QtCriticalMsg, saveFailed);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Имя не сохранено")));
    name = QStringLiteral("Сидоров");
    int i = j->journal.addEvent(userEvent(EventFlag::UserName), {}, name);
    QVERIFY(i >= 0);
    // Losing the user does not lose the event: it gets a valid index, and its user number is 0.
    QCOMPARE(j->journal.userNumber(i), quint16(0));
    QCOMPARE(j->journal.nameTable(), names);
    QCOMPARE(j->journal.namesStamp(), stamp);
    QCOMPARE(j->journal.previousNamesStamp(), previous);

    // The same with the key table: a new key is not given a number it could lose.
    const QString keysPath = j->prefix + QStringLiteral("tPaswd.bin");
    QVERIFY(QFile::remove(keysPath));
    QVERIFY(QDir().mkpath(keysPath));
    QTest::ignoreMessage(QtCriticalMsg, saveFailed);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Ключ не сохранен")));
    name.clear();
    // The names path is still a folder here, so neither table can be saved during this step.
    i = j->journal.addEvent(userEvent(EventFlag::KeyCode), key(1), name);
    QCOMPARE(j->journal.userNumber(i), quint16(0));
    QCOMPARE(j->journal.keyTable(), keys);
    QCOMPARE(announced.count(), 0);

    // Once the tables can be saved again, the next new user gets the number no table held, and after
    // a restart the same key still names the same user.
    QVERIFY(QDir(namesPath).removeRecursively());
    QVERIFY(QDir(keysPath).removeRecursively());
    name.clear();
    i = j->journal.addEvent(userEvent(EventFlag::KeyCode), key(1), name);
    // Number 2 and not 3 or 4: the failed attempts above used up nothing.
    QCOMPARE(j->journal.userNumber(i), quint16(2));
    QCOMPARE(announced.count(), 1);
    // Closes the first journal before the next fixture reads the same files, so the tables checked
    // below come from disk.
    j.reset();
    EventJournal again;
    QCOMPARE(again.journal.keyTable(), (QMap<QByteArray, quint16>{{key(0), 1}, {key(1), 2}}));
    // The made-up name is the key read backwards in hex, here 1100000000000002.
    QCOMPARE(again.journal.nameTable().value(2), QString::fromLatin1(reverseKeyCode(key(1)).toHex()));
}

// An image is the 16 byte record followed by the two byte user number, 18 bytes in all. The test
// copies one within the same journal, in the way a record from elsewhere would be written.
void TestJournals::eventImages()
{
    EventJournal j;
    QString name;
    j.journal.addEvent(userEvent(0), {}, name);
    const int i = j.journal.addEvent(userEvent(EventFlag::KeyCode, zoneEvent), key(0), name);
    const QByteArray image = j.journal.recordBytes(i);
    QCOMPARE(image.size(), VadazEvents::imageSize);
    QCOMPARE(j.journal.recordSize(), 16);
    // User 1 with its low byte first.
    QCOMPARE(image.right(2), QByteArray::fromHex("0100"));
    // Reading past the end gives a full-length image of zeros rather than a short or empty array.
    QCOMPARE(j.journal.recordBytes(i + 1), QByteArray(18, '\0'));

    // An image written elsewhere reproduces the record, user number included.
    QSignalSpy updates(&j.journal, &VadazIEvents::signalUpdateEvents);
    QVERIFY(j.journal.writeRecord(5, image));
    j.journal.flush();
    // The write and the flush together raise one signal.
    QCOMPARE(updates.count(), 1);
    // The journal held records 0 and 1, so writing at 5 also creates 2, 3 and 4 and brings the
    // count to 6.
    QCOMPARE(j.journal.count(), 6);
    QCOMPARE(j.journal.recordBytes(5), image);
    QCOMPARE(j.journal.eventUser(5), name);
    QCOMPARE(j.journal.zoneText(5), QStringLiteral("0"));
    QCOMPARE(j.journal.zoneText(0), QString());
    // Records in the gap read as empty records.
    QCOMPARE(j.journal.recordBytes(3), QByteArray(18, '\0'));

    // An image without the user bytes stores user 0, over whatever was there.
    QVERIFY(j.journal.writeRecord(5, image.left(16)));
    QCOMPARE(j.journal.userNumber(5), quint16(0));
    // The key flag is still in the record, so user 0 is shown as a missing key holder. An event
    // without user flags would show an empty text instead.
    QCOMPARE(j.journal.eventUser(5), QStringLiteral("Пароля (№0) нет в базе"));
    // Six records of two bytes: the user column grew over the gap and was completed for the short
    // image.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Paswd.bin")), qint64(12));
}

// Clearing removes the records but keeps names, keys and their stamps, since clients may still
// refer to those numbers. Reopening must then bring back the same state.
void TestJournals::eventClearAndReopen()
{
    qint64 stamp = 0;
    QMap<quint16, QString> names;
    {
        EventJournal j;
        QString name = QStringLiteral("Петров");
        j.journal.addEvent(userEvent(EventFlag::UserName), {}, name);
        name.clear();
        j.journal.addEvent(userEvent(EventFlag::KeyCode), key(0), name);
        QCOMPARE(j.journal.eventUser(1), QStringLiteral("1100000000000001"));
        stamp = j.journal.namesStamp();
        QVERIFY(stamp > 0);
        QVERIFY(j.journal.previousNamesStamp() < stamp || j.journal.previousNamesStamp() == stamp);
        names = j.journal.nameTable();

        QSignalSpy updates(&j.journal, &VadazIEvents::signalUpdateEvents);
        j.journal.clear();
        QCOMPARE(updates.count(), 1);
        QCOMPARE(j.journal.count(), 0);
        QCOMPARE(fileSize(j.prefix + QStringLiteral("Paswd.bin")), qint64(0));
        QCOMPARE(j.journal.nameTable(), names);
        // The bare name came first and took 1, so this key holds 2.
        QCOMPARE(j.journal.keyTable().value(key(0)), quint16(2));
        // Index 0 shows the next record stored there.
        j.journal.addEvent(userEvent(0, zoneEvent), {}, name);
        QCOMPARE(j.journal.eventUser(0), QString());
        QCOMPARE(j.journal.zoneText(0), QStringLiteral("0"));
    }
    EventJournal j;
    QCOMPARE(j.journal.count(), 1);
    QCOMPARE(j.journal.nameTable(), names);
    QCOMPARE(j.journal.keyTable().value(key(0)), quint16(2));
    QCOMPARE(j.journal.namesStamp(), stamp);
    // After reopening, both stamps are equal: the previous one does not survive a restart as a
    // separate value.
    QCOMPARE(j.journal.previousNamesStamp(), stamp);
}

void TestJournals::textTables()
{
    AlarmJournal j;
    QCOMPARE(j.prefix, AppPaths::dataDir() + QStringLiteral("/Events/P200/a"));
    const QString path = j.prefix + QStringLiteral("tReasons.bin");
    QVERIFY(!QFile::exists(path));

    // Argument 0 asks the journal to choose a number, while a nonzero one names the slot to fill.
    // The last argument is the stamp the table gets.
    const quint16 first = j.journal.reasonIndex(QStringLiteral("Ложная"), 0, 1000);
    QCOMPARE(first, quint16(1));
    // The stamp sits at offset 4 as eight bytes, low byte first: 1000 is 0x03E8, hence e8 03.
    QCOMPARE(readFile(path).mid(4, 8), QByteArray::fromHex("e803000000000000"));
    // The same text again: the same number, the file is not written again.
    QCOMPARE(j.journal.reasonIndex(QStringLiteral("Ложная"), 0, 2000), first);
    qint64 stamp = 0;
    QCOMPARE(loadTextTable(path, bindata::ReasonTextsFile, &stamp).value(1), QStringLiteral("Ложная"));
    // Still 1000 although the repeated call passed 2000: finding an existing text does not touch
    // the table.
    QCOMPARE(stamp, qint64(1000));

    // With 1, 2 and 4 in use a new text takes 3; an explicit number replaces its text.
    QCOMPARE(j.journal.reasonIndex(QStringLiteral("b"), 2, 0), quint16(2));
    QCOMPARE(j.journal.reasonIndex(QStringLiteral("d"), 4, 0), quint16(4));
    QCOMPARE(j.journal.reasonIndex(QStringLiteral("c"), 0, 0), quint16(3));
    QCOMPARE(j.journal.reasonIndex(QStringLiteral("B"), 2, 3000), quint16(2));
    QCOMPARE(loadTextTable(path, bindata::ReasonTextsFile, &stamp),
             (QMap<quint16, QString>{{1, QStringLiteral("Ложная")},
                                     {2, QStringLiteral("B")},
                                     {3, QStringLiteral("c")},
                                     {4, QStringLiteral("d")}}));
    QCOMPARE(stamp, qint64(3000));
    j.journal.textTable(VadazAlarms::Table::Reasons, &stamp);
    QCOMPARE(stamp, qint64(3000));

    // The operator table is written with version 0; the measure table with its registered version.
    QCOMPARE(j.journal.operatorIndex(QStringLiteral("Оператор")), quint16(1));
    QCOMPARE(readFile(j.prefix + QStringLiteral("tOperator.bin")).left(4), QByteArray::fromHex("a8d58400"));
    QCOMPARE(j.journal.measureIndex(QStringLiteral("Выезд")), quint16(1));
    QCOMPARE(readFile(j.prefix + QStringLiteral("tMeasures.bin")).left(4), QByteArray::fromHex("a8d58301"));

    QVERIFY(j.journal.setOperatorTable({{5, QStringLiteral("Пятый")}}, 77));
    // The new table replaces the old one whole, so operator 1 from the step above is gone.
    QCOMPARE(j.journal.textTable(VadazAlarms::Table::Operators, &stamp),
             (QMap<quint16, QString>{{5, QStringLiteral("Пятый")}}));
    QCOMPARE(stamp, qint64(77));

    // The tables come back on reopening, with their stamps.
    AlarmJournal again;
    // The first journal is still open here, so the tables must have reached the disk when they
    // changed, not on closing.
    QCOMPARE(again.journal.textTable(VadazAlarms::Table::Reasons, &stamp).size(), 4);
    QCOMPARE(stamp, qint64(3000));
    QCOMPARE(again.journal.textTable(VadazAlarms::Table::Operators).value(5), QStringLiteral("Пятый"));
}

void TestJournals::textTableSaveFailure()
{
    AlarmJournal j;
    QCOMPARE(j.journal.measureIndex(QStringLiteral("Выезд")), quint16(1));
    // A folder where the table file belongs: every save fails.
    const QString path = j.prefix + QStringLiteral("tMeasures.bin");
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("saveBinFile")));
    // 0 is the failure result, which works because real numbers start at 1.
    QCOMPARE(j.journal.measureIndex(QStringLiteral("Звонок")), quint16(0));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("saveBinFile")));
    // This asks for slot 1, which is in use, so the journal has to put the old text back after the
    // failed save.
    QCOMPARE(j.journal.measureIndex(QStringLiteral("Другое"), 1, 0), quint16(0));
    // The table is as it was: the failed entry is gone, the replaced one is back.
    QCOMPARE(j.journal.textTable(VadazAlarms::Table::Measures),
             (QMap<quint16, QString>{{1, QStringLiteral("Выезд")}}));

    // A replaced operator table that cannot be saved is not taken.
    QCOMPARE(j.journal.operatorIndex(QStringLiteral("А")), quint16(1));
    QVERIFY(QFile::remove(j.prefix + QStringLiteral("tOperator.bin")));
    QVERIFY(QDir().mkpath(j.prefix + QStringLiteral("tOperator.bin")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("saveBinFile")));
    QVERIFY(!j.journal.setOperatorTable({{1, QStringLiteral("Б")}}, 0));
    QCOMPARE(j.journal.textTable(VadazAlarms::Table::Operators).value(1), QStringLiteral("А"));
}

void TestJournals::treatment()
{
    AlarmJournal j;
    j.addAlarms(3);
    const quint16 op = j.journal.operatorIndex(QStringLiteral("Оператор А"));
    // A fixed time with whole seconds, so the packed date and the millisecond stamp can both be
    // compared exactly.
    const qint64 t = QDateTime(QDate(2024, 3, 5), QTime(7, 4, 9)).toMSecsSinceEpoch();

    // Operator 0 changes nothing.
    QVERIFY(!j.journal.setReason(1, 1, 0, 3, t));
    QVERIFY(!j.journal.isReasonEntered(1));

    // Reason 0 from a real operator: entered, but no reason set.
    QVERIFY(j.journal.setReason(1, 0, op, 3, t));
    QVERIFY(j.journal.isReasonEntered(1));
    QVERIFY(!j.journal.hasReason(1));
    QCOMPARE(j.journal.reasonText(1), QString());
    QCOMPARE(j.journal.reasonOperator(1), QStringLiteral("Оператор А"));
    QCOMPARE(j.journal.reasonDate(1), packDateTime(QDateTime::fromMSecsSinceEpoch(t)));
    // The argument picks a stamp, not an alarm: 1 is the latest reason change and 2 the latest
    // measure change. Here it happens to match the alarm index.
    QCOMPARE(j.journal.timeStampAt(1), t);

    // A reason and then a measure: Level is the measure's.
    const quint16 reason = j.journal.reasonIndex(QStringLiteral("Ложная"));
    const quint16 measure = j.journal.measureIndex(QStringLiteral("Выезд"));
    QVERIFY(j.journal.setReason(2, reason, op, 3, t));
    QVERIFY(j.journal.setMeasure(2, measure, op, 5, t + 1000));
    QVERIFY(j.journal.hasReason(2) && j.journal.hasMeasure(2));
    QCOMPARE(j.journal.reasonText(2), QStringLiteral("Ложная"));
    QCOMPARE(j.journal.measureText(2), QStringLiteral("Выезд"));
    QCOMPARE(j.journal.measureOperator(2), QStringLiteral("Оператор А"));
    QCOMPARE(j.journal.timeStampAt(2), t + 1000);
    const QByteArray image = j.journal.recordBytes(2);
    // Mark is 0F, with the entered and set bits of both reason and measure, and Level is 5,
    // overwriting the 3 stored with the reason.
    QCOMPARE(image.mid(16, 2), QByteArray::fromHex("0f05"));
    // The image layout from offset 16 is mark, level, reason at 18, measure at 20, reason date at
    // 22, measure date at 26, reason operator at 30 and measure operator at 32. Each part picked
    // here is 2 + 2 + 4 + 2 = 10 bytes, and both parts begin with the shared mark and level.
    QCOMPARE(j.journal.reasonBytes(2),
             image.mid(16, 2) + image.mid(18, 2) + image.mid(22, 4) + image.mid(30, 2));
    QCOMPARE(j.journal.measureBytes(2),
             image.mid(16, 2) + image.mid(20, 2) + image.mid(26, 4) + image.mid(32, 2));
    QCOMPARE(j.journal.reasonBytes(2).size(), 10);

    // An untreated alarm reads as such.
    QVERIFY(!j.journal.hasReason(0) && !j.journal.isMeasureEntered(0));
    QCOMPARE(j.journal.reasonOperator(0), QString());
    QCOMPARE(j.journal.measureDate(0), quint32(0));
    QCOMPARE(j.journal.eventIndex(2), 2);
}

// Clients follow reasons, measures and text tables by their stamps: two changes within one
// millisecond, or after the clock was set back, must still be two stamps.
void TestJournals::stampsMoveOnEveryChange()
{
    // An hour ahead, so the real clock cannot catch up during the test and each expected step of 1
    // must come from the previous stamp.
    const qint64 future = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
    {
        AlarmJournal j;
        j.addAlarms(2);
        const quint16 op = j.journal.operatorIndex(QStringLiteral("Оператор А"));
        QVERIFY(j.journal.setReason(0, 0, op, 3, future));
        QVERIFY(j.journal.setReason(1, 0, op, 3, future));
        // Alarm 0 took the stamp future, so the same time for alarm 1 is moved on by one
        // millisecond.
        QCOMPARE(j.journal.timeStampAt(1), future + 1);
        QVERIFY(j.journal.setReason(1, 0, op, 3, future - 5000));
        QCOMPARE(j.journal.timeStampAt(1), future + 2);
        // Only the stamp is pushed forward; the date shown for the reason stays the time that was
        // given, five seconds back.
        QCOMPARE(j.journal.reasonDate(1), packDateTime(QDateTime::fromMSecsSinceEpoch(future - 5000)));
        QVERIFY(j.journal.setMeasure(0, 0, op, 3, future));
        QVERIFY(j.journal.setMeasure(0, 0, op, 3, future));
        // Two measures on alarm 0 give future and future + 1. With just two alarms in the journal,
        // the argument 2 can only mean the measure stamp.
        QCOMPARE(j.journal.timeStampAt(2), future + 1);

        // A text saved now after one stamped in the future; a stamp given by the caller is kept.
        QCOMPARE(j.journal.reasonIndex(QStringLiteral("a"), 0, future), quint16(1));
        // Without a stamp the current time is used; it lies before the last one, so the table gets
        // future + 1.
        QCOMPARE(j.journal.reasonIndex(QStringLiteral("b")), quint16(2));
        qint64 stamp = 0;
        j.journal.textTable(VadazAlarms::Table::Reasons, &stamp);
        QCOMPARE(stamp, future + 1);
        QCOMPARE(j.journal.reasonIndex(QStringLiteral("c"), 0, 1000), quint16(3));
        j.journal.textTable(VadazAlarms::Table::Reasons, &stamp);
        QCOMPARE(stamp, qint64(1000));
    }
    EventJournal j;
    j.journal.setUserNames({{1, QStringLiteral("u1")}}, future);
    j.journal.setUserName(2, QStringLiteral("u2"), 0);
    // Time 0 stands for now, which is behind the stored stamp, so the new stamp is one above it
    // and the old one moves into the previous slot.
    QCOMPARE(j.journal.previousNamesStamp(), future);
    QCOMPARE(j.journal.namesStamp(), future + 1);
    j.journal.setUserName(3, QStringLiteral("u3"), 0);
    QCOMPARE(j.journal.previousNamesStamp(), future + 1);
    QCOMPARE(j.journal.namesStamp(), future + 2);
}

// The rows refer to the journal built by mayTreat: alarm 0 is untreated, alarm 1 has a reason and
// alarm 2 a measure, both by А at level 3. A higher level passes, an equal one only for the same
// operator, and a lower one is refused even to that operator.
void TestJournals::mayTreat_data()
{
    QTest::addColumn<int>("alarm");
    QTest::addColumn<QString>("operatorName");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("untreated, any level") << 0 << QStringLiteral("Б") << 1 << true;
    QTest::newRow("another operator, same level") << 1 << QStringLiteral("Б") << 3 << false;
    QTest::newRow("the same operator") << 1 << QStringLiteral("А") << 3 << true;
    QTest::newRow("higher level") << 1 << QStringLiteral("Б") << 4 << true;
    QTest::newRow("lower level") << 1 << QStringLiteral("А") << 2 << false;
    QTest::newRow("unknown operator") << 1 << QStringLiteral("В") << 3 << false;
    QTest::newRow("measure by the same operator") << 2 << QStringLiteral("А") << 3 << true;
    // Index 3 is one past the last of three alarms. Level 9 beats any stored level, so only the
    // range check can refuse it.
    QTest::newRow("outside the journal") << 3 << QStringLiteral("А") << 9 << false;
}

void TestJournals::mayTreat()
{
    QFETCH(int, alarm);
    QFETCH(QString, operatorName);
    QFETCH(int, level);
    AlarmJournal j;
    j.addAlarms(3);
    // Б has to be registered as well; otherwise its equal-level row would only repeat the unknown
    // operator case.
    const quint16 a = j.journal.operatorIndex(QStringLiteral("А"));
    j.journal.operatorIndex(QStringLiteral("Б"));
    QVERIFY(j.journal.setReason(1, 0, a, 3, 0));
    QVERIFY(j.journal.setMeasure(2, 1, a, 3, 0));
    QTEST(j.journal.mayTreat(alarm, operatorName, quint8(level)), "allowed");
}

void TestJournals::treatedArchives()
{
    AlarmJournal j;
    // The journal needs at least 18 alarms, because marking index 17 is refused beyond its end.
    j.addAlarms(20);
    // Differing byte values make the byte order visible in the file.
    const qint64 t = 0x0000010203040506LL;
    QVERIFY(j.journal.markTreated(5, 17, t));
    const QByteArray archive = readFile(j.prefix + QStringLiteral("Treated-005.bin"));
    // Eight bytes of stamp, then one bit per alarm: alarm 17 is bit 1 of mask byte 17 / 8 = 2, so
    // the file ends at offset 10 with the value 0x02.
    QCOMPARE(archive.size(), 11);
    QCOMPARE(archive.left(8), QByteArray::fromHex("0605040302010000"));
    QCOMPARE(quint8(archive.at(10)), quint8(0x02));
    QVERIFY(j.journal.isTreated(5, 17));
    QVERIFY(!j.journal.isTreated(5, 16));
    QVERIFY(!j.journal.isTreated(6, 17));
    // Asking about archive 6 is enough to create its file.
    QVERIFY(QFile::exists(j.prefix + QStringLiteral("Treated-006.bin")));
    bool ok = false;
    QCOMPARE(j.journal.treatedTime(5, &ok), t);
    QVERIFY(ok);
    QVERIFY(j.journal.markTreated(5, 3, 0));
    QVERIFY(j.journal.isTreated(5, 17) && j.journal.isTreated(5, 3));
    // Time 0 means now, which is later than t, so the archive stamp moves forward while both marks
    // stay set.
    QVERIFY(j.journal.treatedTime(5) > t);

    // An archive that cannot be opened fails the request; the journal carries on.
    QVERIFY(QDir().mkpath(j.prefix + QStringLiteral("Treated-007.bin")));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Treated-007")));
    QVERIFY(!j.journal.openTreatedFile(7));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Treated-007")));
    // The failed opening is not remembered as a success: each later request tries again and logs
    // again.
    QVERIFY(!j.journal.markTreated(7, 1, 0));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("Treated-007")));
    // The stamp alone cannot show the failure, as 0 is also the fallback value; ok tells the two
    // apart.
    QCOMPARE(j.journal.treatedTime(7, &ok), qint64(0));
    QVERIFY(!ok);
    QVERIFY(j.journal.openTreatedFile(8));
    QVERIFY(j.journal.isTreated(5, 17));
}

void TestJournals::badAlarmIndexRefused()
{
    AlarmJournal j;
    j.addAlarms(4);
    const quint16 op = j.journal.operatorIndex(QStringLiteral("А"));
    QVERIFY(j.journal.markTreated(1, 2, 5));
    const QByteArray archive = readFile(j.prefix + QStringLiteral("Treated-001.bin"));
    // Valid indexes are 0 to 3. Dividing -1 by 8 gives 0 and -8 gives -1, so without a range check
    // these would reach the first mask byte or the stamp before it; index 4 would still fit into a
    // mask byte that exists.
    for (const int index : {-1, -8, 4, 1000, INT_MAX}) {
        QVERIFY(!j.journal.markTreated(1, index, 99));
        QVERIFY(!j.journal.isTreated(1, index));
        QVERIFY(!j.journal.setReason(index, 1, op, 3, 0));
        QVERIFY(!j.journal.setMeasure(index, 1, op, 3, 0));
        QVERIFY(!j.journal.mayTreat(index, QStringLiteral("А"), 3));
        QCOMPARE(j.journal.reasonBytes(index), QByteArray(10, '\0'));
        QCOMPARE(j.journal.recordBytes(index), QByteArray(34, '\0'));
    }
    // The whole archive is compared, so a stamp moved to 99 by a refused call would show up as
    // well.
    QCOMPARE(readFile(j.prefix + QStringLiteral("Treated-001.bin")), archive);
    // The treatment columns grow only when an alarm is treated, so refused calls must leave them
    // empty.
    for (const char *column : {"Mark.bin", "Level.bin", "Reasons.bin", "Measures.bin", "DateR.bin",
                               "DateM.bin", "OperatorR.bin", "OperatorM.bin"})
        QCOMPARE(fileSize(j.prefix + QLatin1String(column)), qint64(0));
    QCOMPARE(j.journal.count(), 4);
}

void TestJournals::alarmImagesAndSizes()
{
    AlarmJournal j;
    QSignalSpy updates(&j.journal, &VadazIAlarms::signalUpdateEvents);
    j.addAlarms(3);
    QCOMPARE(updates.count(), 3);
    QCOMPARE(updates.at(0).at(0).toUInt(), uint(console));
    QCOMPARE(j.journal.recordSize(), 34);
    // One byte per record in the event column, four in the creation date column.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Event.bin")), qint64(3));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("CDate.bin")), qint64(12));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Mark.bin")), qint64(0));
    const quint16 op = j.journal.operatorIndex(QStringLiteral("А"));
    QVERIFY(j.journal.setReason(1, 0, op, 3, 0));
    // Treating alarm 1 extends the columns to cover alarms 0 and 1: two mark bytes and two
    // operators of two bytes. Alarm 2 has no treatment bytes yet and reads as zeros.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Mark.bin")), qint64(2));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("OperatorR.bin")), qint64(4));

    const QByteArray image = j.journal.recordBytes(1);
    QCOMPARE(image.size(), 34);
    QVERIFY(isSampleRecord(image, 1));
    // Reason 0 sets the entered bit 04 but no reason bit; the second byte is level 3.
    QCOMPARE(image.mid(16, 2), QByteArray::fromHex("0403"));
    QCOMPARE(image.mid(30, 2), QByteArray::fromHex("0100"));

    // An image written at the end reproduces the alarm with its treatment.
    QVERIFY(j.journal.writeRecord(3, image));
    QCOMPARE(j.journal.count(), 4);
    QCOMPARE(j.journal.recordBytes(3), image);
    QCOMPARE(j.journal.reasonOperator(3), QStringLiteral("А"));
    j.journal.flush();
    // Three signals from the added alarms, plus one for the written image and its flush together.
    QCOMPARE(updates.count(), 4);
    // A short image completes every column with zeros.
    QVERIFY(j.journal.writeRecord(4, image.left(20)));
    // Twenty bytes reach as far as the reason; the missing 14 are the measure, two dates and two
    // operators.
    QCOMPARE(j.journal.recordBytes(4), image.left(20) + QByteArray(14, '\0'));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("OperatorM.bin")), qint64(10));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Other2.bin")), qint64(10));
}

void TestJournals::alarmClear()
{
    {
        AlarmJournal j;
        j.addAlarms(20);
        j.journal.reasonIndex(QStringLiteral("Ложная"));
        QVERIFY(j.journal.markTreated(9, 17, 1000)); // archive left on disk for the next run
    }
    AlarmJournal j;
    QCOMPARE(j.journal.count(), 20);
    const quint16 op = j.journal.operatorIndex(QStringLiteral("А"));
    QVERIFY(j.journal.setReason(17, 1, op, 3, 0));
    QVERIFY(j.journal.markTreated(5, 17, 2000));
    // This stamp is expected to survive the clear, unlike the archive stamps, which must be
    // renewed.
    const qint64 created = j.journal.timeStamp();

    QSignalSpy updates(&j.journal, &VadazIAlarms::signalUpdateEvents);
    j.journal.clear();
    QCOMPARE(updates.count(), 1);
    QCOMPARE(j.journal.count(), 0);
    QCOMPARE(j.journal.recordBytes(17), QByteArray(34, '\0'));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Mark.bin")), qint64(0));
    QCOMPARE(j.journal.timeStamp(), created);
    QCOMPARE(j.journal.textTable(VadazAlarms::Table::Reasons).value(1), QStringLiteral("Ложная"));

    // A refilled journal shows none of its new alarms as treated, in open archives and in those only
    // on disk, and every archive carries a new stamp.
    j.addAlarms(20);
    // Index 17 is valid again after the refill, so a mark left over in an archive would be taken
    // for the new alarm.
    QVERIFY(!j.journal.isTreated(5, 17));
    QVERIFY(!j.journal.isTreated(9, 17));
    QVERIFY(!j.journal.hasReason(17));
    QVERIFY(j.journal.treatedTime(5) > 2000);
    QVERIFY(j.journal.treatedTime(9) > 1000);
    // Only the stamp remains; the mask has been cut off, and bits past the end count as not
    // treated.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Treated-009.bin")), qint64(8));
}

void TestJournals::alarmReopenCutsTreatment()
{
    QString prefix;
    {
        AlarmJournal j;
        j.addAlarms(3);
        const quint16 op = j.journal.operatorIndex(QStringLiteral("А"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(j.journal.setReason(i, 1, op, 3, 0));
        // Saved for use after the block: the journal must be closed before its files are resized.
        prefix = j.prefix;
    }
    // A clear cut off after the record columns: the treatment columns still hold three alarms.
    for (const char *column : {"CDate.bin", "Date.bin", "Flags.bin", "Event.bin", "Device.bin", "Unit.bin",
                               "Other1.bin", "Other2.bin"})
        QVERIFY(QFile::resize(prefix + QLatin1String(column), 0));
    AlarmJournal j;
    QCOMPARE(j.journal.count(), 0);
    QCOMPARE(fileSize(prefix + QStringLiteral("Mark.bin")), qint64(0));
    QCOMPARE(fileSize(prefix + QStringLiteral("OperatorR.bin")), qint64(0));
    // Without the cut on opening, this new alarm 0 would inherit the reason entered for the old
    // one.
    QCOMPARE(j.addAlarms(1), 0);
    QVERIFY(!j.journal.isReasonEntered(0));
    QCOMPARE(j.journal.recordBytes(0).mid(16), QByteArray(18, '\0'));
}

void TestJournals::adcFiles()
{
    QCOMPARE(VadazADC::folderPath(5), AppPaths::dataDir() + QStringLiteral("/ADC/P005"));
    // 261 is 256 + 5, so the high byte 1 adds the A001 part and the low byte gives P005. Numbers
    // below 256 have no such part.
    QCOMPARE(VadazADC::folderPath(261), AppPaths::dataDir() + QStringLiteral("/ADC/A001-P005"));
    VadazADC adc;
    QVERIFY(adc.open(console));
    // The signal is overloaded, so the two-argument form has to be picked explicitly.
    QSignalSpy spy(&adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC));
    const QString base = AppPaths::dataDir() + QStringLiteral("/ADC/P200/D012-S003");
    const quint32 before = currentPackedDateTime();
    QVERIFY(adc.addValue(adcKey, 0x1A5));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toUInt(), uint(console));
    QCOMPARE(spy.at(0).at(1).toUInt(), uint(adcKey));
    // Only the low byte of 0x1A5 is kept.
    QCOMPARE(readFile(base + QStringLiteral("A.bin")), QByteArray(1, char(0xA5)));
    QCOMPARE(fileSize(base + QStringLiteral("D.bin")), qint64(4));
    QVERIFY(adc.addValue(adcKey, 7));
    QVERIFY(adc.addValue(adcKey, 8));
    QCOMPARE(adc.recordCount(adcKey), 3);
    QCOMPARE(fileSize(base + QStringLiteral("A.bin")), qint64(3));
    QCOMPARE(fileSize(base + QStringLiteral("D.bin")), qint64(12));
    QCOMPARE(adc.value(adcKey, 0), quint8(0xA5));
    // Packed dates grow with time, so they can be compared as plain numbers.
    QVERIFY(adc.date(adcKey, 2) >= before && adc.date(adcKey, 2) <= currentPackedDateTime());
    // Starts at record 1 and asks for four: records 1 and 2 exist, the rest is filled with zeros.
    QCOMPARE(adc.valueBytes(adcKey, 1, 4), QByteArray::fromHex("07080000"));
    QCOMPARE(adc.dateBytes(adcKey, 2, 2).mid(4), QByteArray(4, '\0'));
    QCOMPARE(adc.value(adcKey, 3), quint8(0));
}

// Calls on an object without a history must fail or give zeros, and must not leave empty files
// behind.
void TestJournals::adcWithoutHistory()
{
    VadazADC adc;
    QVERIFY(adc.open(console));
    QSignalSpy spy(&adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC));
    QCOMPARE(adc.recordCount(0x0101), 0);
    // The second argument says whether missing files may be created. Key 0 is refused even when
    // they may.
    QVERIFY(!adc.openFile(0x0101, false));
    QVERIFY(!adc.flush(0x0101));
    QVERIFY(!adc.clearHistory(0x0101));
    QCOMPARE(adc.valueBytes(0x0101, 0, 2), QByteArray(2, '\0'));
    QVERIFY(!QFile::exists(AppPaths::dataDir() + QStringLiteral("/ADC/P200/D001-S001A.bin")));
    // Key 0 names no object.
    QVERIFY(!adc.openFile(0, true));
    QVERIFY(!adc.addValue(0, 1));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(QDir(AppPaths::dataDir() + QStringLiteral("/ADC/P200")).entryList(QDir::Files), QStringList());
}

void TestJournals::adcWritesAndReopen()
{
    const QString base = AppPaths::dataDir() + QStringLiteral("/ADC/P200/D012-S003");
    {
        VadazADC adc;
        QVERIFY(adc.open(console));
        QSignalSpy spy(&adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC));
        // A pushed record past the end lengthens the history.
        QVERIFY(adc.setValue(adcKey, 0x33, 0x11223344, 2));
        // Index 2 in an empty history makes three records, so 0 and 1 are filled in as well.
        QCOMPARE(adc.recordCount(adcKey), 3);
        QCOMPARE(adc.dateBytes(adcKey, 2, 1), QByteArray::fromHex("44332211"));
        QCOMPARE(spy.count(), 1);
        // A copied batch is announced once, by the flush.
        QVERIFY(adc.writeRecord(adcKey, 3, 0x44, 5));
        QVERIFY(adc.writeRecord(adcKey, 4, 0x55, 6));
        QCOMPARE(spy.count(), 1);
        QVERIFY(adc.flush(adcKey));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(adc.recordCount(adcKey), 5);
        // As a signed int this index would be negative, so it has to be refused before any
        // conversion.
        QVERIFY(!adc.setValue(adcKey, 1, 1, 0x80000000u));
        QVERIFY(!adc.writeRecord(adcKey, -1, 1, 1));
        QVERIFY(adc.clearHistory(adcKey));
        QCOMPARE(adc.recordCount(adcKey), 0);
        // The clear adds one signal; the two refused writes add none.
        QCOMPARE(spy.count(), 3);
        QVERIFY(adc.addValue(adcKey, 1));
        QVERIFY(adc.addValue(adcKey, 2));
    }
    // A value whose date was never written is not a record.
    QVERIFY(JournalFixtures::writeFile(base + QStringLiteral("A.bin"), QByteArray::fromHex("010203")));
    VadazADC adc;
    QVERIFY(adc.open(console));
    QCOMPARE(adc.recordCount(adcKey), 2);
    // The value file is cut to the two records that have dates. Otherwise the next value would
    // land at index 3 while its date went to index 2.
    QCOMPARE(fileSize(base + QStringLiteral("A.bin")), qint64(2));
    QVERIFY(adc.addValue(adcKey, 9));
    QCOMPARE(adc.valueBytes(adcKey, 0, 3), QByteArray::fromHex("010209"));
}

void TestJournals::crashedAppendsLeaveWholeRecords()
{
    // All rounds use the same folder, so each child continues from files that an earlier kill left
    // behind.
    const QString dataDir = dir->path();
    int events = 0;
    int alarms = 0;
    int values = 0;
    int cut = 0;
    for (int round = 0; round < 12; ++round) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--append-child"), dataDir});
        QVERIFY(child.waitForStarted(10000));
        // Kill only once the child has reported a stored round, so every round adds records however
        // slowly the machine runs; the random wait then picks the point of the kill.
        QByteArray out;
        // The ready line has no space, so the loop ends only when a report has begun to arrive.
        while (!out.contains(' ')) {
            QVERIFY(child.waitForReadyRead(10000));
            out += child.readAllStandardOutput();
        }
        QThread::usleep(QRandomGenerator::global()->bounded(2000, 40000));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // A child that stopped on a failed store returns a code and exits normally, which fails
        // here.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // Reports still in the pipe at the kill must be counted, or the expected totals would be
        // too low.
        out += child.readAllStandardOutput();
        const QList<QByteArray> lines = out.split('\n');
        // The last complete line names the last round that stored all three records.
        int e = events - 1, a = alarms - 1, k = values - 1;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> f = line.split(' ');
            // Skips the ready line and the empty piece after the last line break.
            if (f.size() == 3) {
                e = f[0].toInt();
                a = f[1].toInt();
                k = f[2].toInt();
            }
        }

        // Declared inside the loop so that the journals are closed before the next child opens the
        // same files. Opening them is also the step that repairs whatever the kill left uneven.
        VadazData config;
        VadazEvents ev;
        VadazAlarms al;
        VadazADC adc;
        const QString ep = ev.open(&config, false, console);
        const QString ap = al.open(&config, true, console);
        QVERIFY(adc.open(console));
        // Every record reported stored is there; at most the one after it got in whole.
        QVERIFY2(ev.count() == e + 1 || ev.count() == e + 2,
                 qPrintable(QStringLiteral("%1 %2").arg(ev.count()).arg(e)));
        QVERIFY(al.count() == a + 1 || al.count() == a + 2);
        QVERIFY(adc.recordCount(adcKey) == k + 1 || adc.recordCount(adcKey) == k + 2);
        // Records seen in earlier rounds must not disappear.
        QVERIFY(ev.count() >= events && al.count() >= alarms && adc.recordCount(adcKey) >= values);
        // Counts events and alarms that were stored but not yet reported; each bracket is 0 or 1
        // by the checks above.
        cut += (ev.count() - e - 1) + (al.count() - a - 1);
        // Begins one record before the earlier total, so the last record next to the previous kill
        // is checked again after more appends.
        for (int i = events > 0 ? events - 1 : 0; i < ev.count(); ++i) {
            QVERIFY2(isKeyedRecord(ev.recordBytes(i), i), qPrintable(QString::number(i)));
            // Keys 0 to 4 are first used in that order and get the numbers 1 to 5, so event 7
            // belongs to user 3.
            QCOMPARE(ev.userNumber(i), quint16(i % 5 + 1));
        }
        for (int i = alarms > 0 ? alarms - 1 : 0; i < al.count(); ++i) {
            const QByteArray image = al.recordBytes(i);
            QVERIFY(isSampleRecord(image, i));
            // A reason is either whole or not entered at all.
            QVERIFY(!al.isReasonEntered(i) || (al.hasReason(i) && al.reasonDate(i) != 0 &&
                                               image.mid(30, 2) == QByteArray::fromHex("0100")));
        }
        for (int i = values > 0 ? values - 1 : 0; i < adc.recordCount(adcKey); ++i) {
            QCOMPARE(adc.value(adcKey, i), quint8(i));
            QVERIFY(adc.date(adcKey, i) != 0);
        }
        events = ev.count();
        alarms = al.count();
        values = adc.recordCount(adcKey);
        const char *const names[] = {"CDate.bin",  "Date.bin", "Flags.bin",  "Event.bin",
                                     "Device.bin", "Unit.bin", "Other1.bin", "Other2.bin"};
        // Column widths in the order of the names above; together they make the 16 byte record.
        const int widths[] = {4, 4, 1, 1, 1, 1, 2, 2};
        for (int c = 0; c < 8; ++c) {
            QCOMPARE(fileSize(ep + QLatin1String(names[c])), qint64(events) * widths[c]);
            QCOMPARE(fileSize(ap + QLatin1String(names[c])), qint64(alarms) * widths[c]);
        }
        QVERIFY(fileSize(ep + QStringLiteral("Paswd.bin")) <= 2 * events);
        // Only an upper limit, since Mark reaches no further than the last treated alarm. A longer
        // column would hand an old treatment to the next alarm.
        QVERIFY(fileSize(ap + QStringLiteral("Mark.bin")) <= alarms);
        // A key is registered before its record is stored.
        const int keys = ev.keyTable().size();
        // A kill between the two steps leaves one key too many: with three events there may be
        // three or four keys, and never more than five.
        QVERIFY(keys == qMin(events, 5) || keys == qMin(events + 1, 5));
    }
    // Every kill waits for at least one reported round, so twelve rounds give at least twelve
    // events.
    QVERIFY(events >= 12);
    qInfo("%d events, %d alarms, %d values over 12 kills; %d records stored after the last report", events,
          alarms, values, cut);
}

void TestJournals::concurrentAppendAndRead()
{
    EventJournal events;
    AlarmJournal alarms;
    VadazADC adc;
    QVERIFY(adc.open(console));
    constexpr int total = 4000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < total; ++i) {
            events.journal.append(sampleEvent(i));
            alarms.journal.addAlarm(sampleEvent(i));
            adc.addValue(adcKey, i);
        }
        // Set after the last append, so the reader keeps running for as long as records are being
        // added.
        done = true;
    });
    // Bad reads are counted instead of checked in the loop: a failing QVERIFY returns from the
    // function, and destroying a thread that has not been joined ends the whole program.
    int torn = 0;
    int reads = 0;
    while (!done) {
        // The count is read first, and the newest record it covers is checked at once. A count
        // raised before all columns are written would show up here.
        const int n = events.journal.count();
        if (n > 0) {
            const int i = n - 1;
            const EventData e = sampleEvent(i);
            // Single fields first: they take no journal lock, so they race the append itself.
            torn += events.journal.other2(i) != e.other2 || events.journal.unit(i) != e.unit ||
                    events.journal.date(i) != e.date;
            torn += !isSampleRecord(events.journal.recordBytes(i), i);
            ++reads;
        }
        const int a = alarms.journal.count();
        if (a > 0)
            torn += !isSampleRecord(alarms.journal.recordBytes(a - 1), a - 1);
        const int k = adc.recordCount(adcKey);
        if (k > 0)
            torn += adc.value(adcKey, k - 1) != quint8(k - 1) || adc.date(adcKey, k - 1) == 0;
    }
    // The totals below are final only once the writer has ended.
    writer.join();
    QCOMPARE(torn, 0);
    // Guards against a pass in which the writer finished before anything was read.
    QVERIFY(reads > 0);
    QCOMPARE(events.journal.count(), total);
    QCOMPARE(adc.recordCount(adcKey), total);
}

// A hand-written main instead of the Qt Test macro, because the same executable also serves as the
// crash child.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before Qt Test sees the arguments, as it would not know this option. The application
    // object already exists by then in both roles.
    if (argc == 3 && qstrcmp(argv[1], "--append-child") == 0)
        return appendUntilKilled(QString::fromLocal8Bit(argv[2]));
    TestJournals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journals.moc"
