/*
 * Tests the event journal from its column files up to the texts shown for a record. The lowest
 * tests drive one FileBase column and the RecordCache alone; the rest open a VadazEvent journal
 * through the Journal helper and compare its answers with the files on disk. initTestCase() fills
 * the shared name tables once, and init() gives each test function and data row an empty data
 * folder, which must be set before a journal is opened. The program has its own main() because one
 * test starts it again as a child process.
 */
#include "AppPaths.h"
#include "FileBase.h"
#include "JournalFixtures.h"
#include "PackedDateTime.h"
#include "RecordCache.h"
#include "VadazData.h"
#include "VadazEvent.h"
#include "VadazStatic.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace JournalFixtures;

namespace {

// The order is that of the bytes in a record image, and baseWidths runs parallel to it:
// 4+4+1+1+1+1+2+2 gives the 16 bytes of one record.
const char *const baseColumns[] = {"CDate.bin",  "Date.bin", "Flags.bin",  "Event.bin",
                                   "Device.bin", "Unit.bin", "Other1.bin", "Other2.bin"};
const int baseWidths[] = {4, 4, 1, 1, 1, 1, 2, 2};

// Event codes of the test's name tables.
constexpr quint8 loopAlarm = 10;  // alarm on a loop
constexpr quint8 relayEvent = 11; // relay switched
constexpr quint8 readerEvent = 12;
constexpr quint8 zoneEvent = 13;
// Absent from every name table, so it has class 0 and its text falls back to the code number.
constexpr quint8 unknownEvent = 200;

// The arguments start with the event code, while in a record image the flags byte comes before it.
EventData makeEvent(quint8 event, quint8 device, quint8 unit, quint8 flags = 0, quint16 other1 = 0,
                    quint16 other2 = 0, quint32 date = 0)
{
    EventData e;
    e.event = event;
    e.device = device;
    e.unit = unit;
    e.flags = flags;
    e.other1 = other1;
    e.other2 = other2;
    e.date = date;
    return e;
}

// A journal over a console configuration, opened in the test's data folder.
struct Journal
{
    // The journal keeps working with the config passed here, so tests may fill config after
    // opening. Members are destroyed in reverse order, so the journal goes before the
    // configuration it points to. The returned prefix ends in the file letter, and a column's file
    // name is appended to it directly.
    explicit Journal(quint16 id = 5, bool alarms = false) { prefix = journal.open(&config, alarms, id); }
    VadazData config;
    VadazEvent journal;
    QString prefix;
};

// Runs the same checks for each value width, on a column file that does not exist yet. Indexes
// count records, while size() counts bytes.
template <typename T> void checkColumn(const QString &path)
{
    constexpr int w = FileBase<T>::width;
    FileBase<T> column;
    QVERIFY(column.openFile(path, false));
    // Takes the top w bytes of the constant and sets two low bits: for w = 4 the shift is 32 and
    // the value is 0x77665555. It is never 0, so it cannot be mistaken for a missing record.
    const T value = T(0x7766554433221100LL >> (8 * (8 - w)) | 0x11);

    // A negative index is refused without growing the file, and reading one gives 0.
    QVERIFY(!column.write(value, -1));
    QCOMPARE(column.size(), qint64(0));
    QCOMPARE(column.read(-1), T(0));

    // A record past the end leaves zero records before it.
    QVERIFY(column.write(value, 3));
    // Writing index 3 makes four records, so a 4-byte column is 16 bytes long.
    QCOMPARE(column.size(), qint64(4 * w));
    QCOMPARE(readFile(path).size(), 4 * w);
    QCOMPARE(column.read(3), value);
    QCOMPARE(column.read(1), T(0));
    // Reading past the end gives 0, or a full record of zero bytes in raw form, and is not an
    // error.
    QCOMPARE(column.read(9), T(0));
    QCOMPARE(column.readRaw(9), QByteArray(w, '\0'));
    // The file is little-endian whatever the byte order of the machine.
    QByteArray little(w, '\0');
    qToLittleEndian<T>(value, little.data());
    QCOMPARE(column.readRaw(3), little);
    QCOMPARE(readFile(path).right(w), little);
    // readBytes() takes a byte offset and a length. For w = 4 it asks for bytes 12 to 23 of a
    // 16-byte file: four come from record 3, the other eight are filled with zeros.
    QCOMPARE(column.readBytes(3 * w, 3 * w), little + QByteArray(2 * w, '\0'));

    // The cache never outlives a raw write over its record.
    QCOMPARE(column.read(2), T(0));
    // Record 2 was read as 0 just before, so a stale cached value would show in the next read.
    QCOMPARE(column.writeRaw(2, little), qint64(w));
    QCOMPARE(column.read(2), value);
    QCOMPARE(column.records(), qint64(4));
    // Records -1, 0 and 1: the one before the start counts as zeros and still takes its place in
    // the result.
    QCOMPARE(column.readRecords(-1, 3, 3), QByteArray(2 * w, '\0') + QByteArray(w, '\0'));
    // The last argument is a limit on the record index. Records 2, 3 and 4 are asked for with
    // limit 3, so record 3 comes back as zeros although the file holds a value there.
    QCOMPARE(column.readRecords(2, 3, 3), little + QByteArray(2 * w, '\0'));

    // truncate() takes a number of records. Record 2 has just been read, so the cut must also drop
    // what is held in memory.
    QVERIFY(column.truncate(1));
    QCOMPARE(column.size(), qint64(w));
    QCOMPARE(column.read(2), T(0));
    QCOMPARE(readFile(path).size(), w);
}

} // namespace

// QTest calls init() before each data row too, so rows that use the same file name never see each
// other's files.
class TestJournalFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void columnFile_data();
    void columnFile();
    void columnOpenFailureEndsProgram();
    void recordImage();
    void recordCacheIsFifo();
    void columnReadAhead();

    void folderPath_data();
    void folderPath();
    void openCreatesFolderAndStamp();
    void fileSizesAfterAppends_data();
    void fileSizesAfterAppends();
    void reopenKeepsCountAndCreationTime();
    void openDropsTornRecords_data();
    void openDropsTornRecords();
    void readsOutsideJournal();
    void writeRecordImages();
    void clearKeepsCreationTime();
    void flagAndClassTests();
    void blockReads_data();
    void blockReads();

    void recordTexts_data();
    void recordTexts();
    void customEvents();
    void descriptions_data();
    void descriptions();
    void textCacheHoldsHundredRecords();
    void textCachesFollowWrites();

private:
    // Journals and columns are locals of the tests, so their files are closed before init()
    // replaces this folder and deletes the old one.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestJournalFiles::initTestCase()
{
    // The tables are static and shared by all tests of the program. They are only filled here, so
    // a test that changed them would affect those after it.
    VadazStatic::nameTables.eventTexts = {{loopAlarm, QStringLiteral("Тревога ШС")},
                                          {relayEvent, QStringLiteral("Реле включено")},
                                          {readerEvent, QStringLiteral("Доступ")},
                                          {zoneEvent, QStringLiteral("Зона")}};
    VadazStatic::nameTables.eventGroups = {{loopAlarm, 2}, {relayEvent, 9}, {readerEvent, 8}};
    // zoneEvent carries two class bits, which lets a test check that classes combine.
    VadazStatic::nameTables.eventAttributes = {{loopAlarm, EventClass::Alarm | EventClass::Loop},
                                               {relayEvent, EventClass::Relay},
                                               {readerEvent, EventClass::Reader},
                                               {zoneEvent, EventClass::Zone | EventClass::Alarm}};
    // The name of program 5, expected in the description of a relay event whose other2 is 5.
    VadazStatic::nameTables.releTexts = {{5, QStringLiteral("Прог")}};
}

void TestJournalFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

void TestJournalFiles::columnFile_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("quint8") << 1;
    QTest::newRow("quint16") << 2;
    QTest::newRow("quint32") << 4;
    QTest::newRow("qint64") << 8;
}

void TestJournalFiles::columnFile()
{
    QFETCH(int, width);
    const QString path = dir->filePath(QStringLiteral("column.bin"));
    // The width is known only at run time, while the column type is a template argument, so each
    // width selects its own instantiation.
    switch (width) {
    case 1:
        checkColumn<quint8>(path);
        break;
    case 2:
        checkColumn<quint16>(path);
        break;
    case 4:
        checkColumn<quint32>(path);
        break;
    default:
        checkColumn<qint64>(path);
        break;
    }
}

void TestJournalFiles::columnOpenFailureEndsProgram()
{
    // A folder in place of the column file cannot be opened read-write, whoever runs the test.
    const QString path = dir->filePath(QStringLiteral("eCDate.bin"));
    // The folder gets the very name that the child will try to open as a file.
    QVERIFY(QDir().mkpath(path));
    QProcess child;
    // A failed open ends the whole process, so it is tried in a second copy of this program;
    // main() recognises the option and opens the column.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-column"), path});
    QVERIFY(child.waitForFinished(10000));
    // The child has to end abnormally. Had the open succeeded, it would return 0 and the status
    // would be NormalExit.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    // The message must name both the method and the path, as it is all that remains after the
    // program has ended.
    QVERIFY2(err.contains(QStringLiteral("[FileBase::openFile]: ")) && err.contains(path), qPrintable(err));
}

void TestJournalFiles::recordImage()
{
    EventRecord r;
    r.cdate = 0x01020304;
    r.data = makeEvent(0x55, 0x0C, 0x04, 0xC1, 0x1234, 0xABCD, 0x11223344);
    const QByteArray image = r.toBytes();
    // Each number is stored low byte first, so 0x01020304 becomes 04 03 02 01. The third group is
    // flags, event, device and unit, one byte each.
    QCOMPARE(image.toHex(), QByteArray("04030201"
                                       "44332211"
                                       "c1550c04"
                                       "3412cdab"));
    QCOMPARE(EventRecord::fromBytes(image), r);
    // Missing bytes count as 0.
    const EventRecord cut = EventRecord::fromBytes(image.left(9));
    // Nine bytes cover the two 4-byte moments and the flags, so the event and all that follows it
    // are missing.
    QCOMPARE(cut.data.flags, quint8(0xC1));
    QCOMPARE(cut.data.event, quint8(0));
    QCOMPARE(cut.data.other2, quint16(0));
}

void TestJournalFiles::recordCacheIsFifo()
{
    RecordCache<QString> cache;
    for (int i = 0; i < RecordCache<QString>::limit; ++i)
        cache.insert(i, QString::number(i));
    QCOMPARE(cache.size(), 100);
    QVERIFY(cache.contains(0));
    // Reading does not renew: the 101st entry pushes out the first inserted.
    QCOMPARE(cache.value(0), QStringLiteral("0"));
    // Key 100 is the 101st entry. Key 0 leaves although it was read a moment ago, because only the
    // order of insertion counts.
    cache.insert(100, QStringLiteral("100"));
    QCOMPARE(cache.size(), 100);
    QVERIFY(!cache.contains(0));
    QVERIFY(cache.contains(1));
    QVERIFY(cache.contains(100));
    // Replacing an entry keeps its place in the order.
    cache.insert(1, QStringLiteral("one"));
    // With key 0 gone, key 1 is the oldest. It was replaced just above but kept its place, so it
    // is the one that key 101 pushes out.
    cache.insert(101, QStringLiteral("101"));
    QVERIFY(!cache.contains(1));
    cache.remove(50);
    // The cache was full with 100 entries, and removing key 50 leaves 99.
    QCOMPARE(cache.size(), 99);
    cache.clear();
    QCOMPARE(cache.size(), 0);
}

void TestJournalFiles::columnReadAhead()
{
    const QString path = dir->filePath(QStringLiteral("column.bin"));
    constexpr int n = 5000; // more than two read-ahead windows of a 2-byte column
    // Every index gets a different value: the largest, 4999 * 7 + 1 = 34994, still fits 16 bits. A
    // read that is off by one record therefore cannot pass.
    const auto valueOf = [](qint64 i) { return quint16(i * 7 + 1); };
    {
        // The file is written without FileBase, so the column starts with nothing in memory. The
        // block closes the file before the column opens it.
        QByteArray bytes(n * 2, '\0');
        for (int i = 0; i < n; ++i)
            qToLittleEndian<quint16>(valueOf(i), bytes.data() + 2 * i);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }
    FileBase<quint16> column;
    QVERIFY(column.openFile(path, false));
    // A forward walk, by ones and with gaps, reads what the file holds across window boundaries.
    for (qint64 i = 0; i < n; i += (i % 3 == 0 ? 1 : 5))
        QCOMPARE(column.read(i), valueOf(i));
    // Index n is the first past the end.
    QCOMPARE(column.read(n), quint16(0));

    // Writes over records the window holds are read back, raw or whole, as is a cut.
    QCOMPARE(column.read(100), valueOf(100));
    QCOMPARE(column.read(101), valueOf(101)); // fills the window from 101
    QVERIFY(column.write(0xBEEF, 300));
    // Two records in one buffer: the raw write starts at record 301, also covers 302, and returns
    // the number of bytes, not of records.
    QByteArray two(4, '\0');
    qToLittleEndian<quint16>(0x1234, two.data());
    qToLittleEndian<quint16>(0x5678, two.data() + 2);
    QCOMPARE(column.writeRaw(301, two), qint64(4));
    // The neighbours on both sides, 299 and 303, must keep the values from the file.
    QCOMPARE(column.read(299), valueOf(299));
    QCOMPARE(column.read(300), quint16(0xBEEF));
    QCOMPARE(column.read(301), quint16(0x1234));
    QCOMPARE(column.read(302), quint16(0x5678));
    QCOMPARE(column.read(303), valueOf(303));
    // Keeps records 0 to 304, so 304 is the last real one and 305 already reads as 0, even if the
    // window still covered it.
    QVERIFY(column.truncate(305));
    QCOMPARE(column.read(304), valueOf(304));
    QCOMPARE(column.read(305), quint16(0));
    QCOMPARE(column.read(306), quint16(0));

    // Gathered: close indexes in one read, scattered ones each alone, outside ones as 0; the same
    // values either way.
    const QList<int> close{10, 12, 11, 40, 10, -1, 304, 305, 1000};
    // Both lists mix the order and hold an index outside the column; the first also repeats index
    // 10 and asks for 305, the first record after the cut.
    const QList<int> scattered{0, 304, 3, -5, 290};
    for (const QList<int> &indexes : {close, scattered}) {
        // Filled with 0xFFFF, a value no record here has, so an index that gather() skipped would
        // be noticed.
        std::vector<quint16> values(size_t(indexes.size()), 0xFFFF);
        // The third argument is the limit: indexes from 305 up give 0, as negative ones do. Each
        // result goes to the position of its index in the list.
        column.gather(indexes.constData(), int(indexes.size()), 305, values.data());
        for (int k = 0; k < indexes.size(); ++k) {
            const int i = indexes.at(k);
            // The records overwritten above have their own values; the others follow the formula.
            const quint16 expected = i < 0 || i >= 305 ? 0
                                     : i == 300        ? 0xBEEF
                                     : i == 301        ? 0x1234
                                     : i == 302        ? 0x5678
                                                       : valueOf(i);
            QCOMPARE(values[size_t(k)], expected);
        }
    }
    // Below the limit only.
    const int indexes[] = {1, 2};
    // With limit 2, index 1 is read and index 2 gives 0 although the file has that record. The 7
    // put in beforehand shows that the 0 is really written.
    quint16 values[2] = {7, 7};
    column.gather(indexes, 2, 2, values);
    QCOMPARE(values[0], valueOf(1));
    QCOMPARE(values[1], quint16(0));
}

void TestJournalFiles::blockReads_data()
{
    QTest::addColumn<int>("records");
    QTest::newRow("empty journal") << 0;
    QTest::newRow("one record") << 1;
    QTest::newRow("past a read-ahead window") << 5000;
}

void TestJournalFiles::blockReads()
{
    QFETCH(int, records);
    Journal j;
    // Each field follows i by its own formula, so a value from a wrong record or column shows up.
    // The codes run from 10 to 14, and 14 has no name. append() returns the index of the new
    // record.
    for (int i = 0; i < records; ++i)
        QCOMPARE(j.journal.append(makeEvent(quint8(loopAlarm + i % 5), quint8(i % 7), quint8(i % 3),
                                            quint8(i * 37), quint16(i), quint16(i * 3), quint32(i) << 7)),
                 i);
    // Images of a range: the images of its records one by one, zero outside the journal.
    const QList<QPair<int, int>> ranges{{0, records}, {-3, 10},  {records - 4, 9},
                                        {records, 2}, {4095, 3}, {2, 1}};
    // Some ranges begin before the journal or run past its end. For 5000 records, {4996, 9} covers
    // four real records and then five of zeros. With an empty journal every range consists of
    // zeros.
    for (const auto &[first, n] : ranges) {
        QByteArray expected;
        for (int i = first; i < first + n; ++i)
            expected += j.journal.recordBytes(i);
        QCOMPARE(j.journal.recordImages(first, n), expected);
    }
    // A count of 0 gives no bytes, even at a valid index.
    QCOMPARE(j.journal.recordImages(0, 0), QByteArray());

    // Records gathered: recordAt of each, in the order asked, close together or not.
    QList<int> indexes;
    // Runs from the last record down in threes, so the indexes arrive in falling order.
    for (int i = records - 1; i >= 0; i -= 3)
        indexes << i;
    // Adds indexes outside the journal and some that may already be in the list. In the empty
    // journal all five are outside.
    indexes << -1 << records << 0 << records / 2 << records + 7;
    std::vector<EventRecord> read(size_t(indexes.size()));
    // The result is the number of records in the journal, not the number asked for or found inside
    // it.
    QCOMPARE(j.journal.readRecords(indexes.constData(), int(indexes.size()), read.data()), records);
    for (int k = 0; k < indexes.size(); ++k) {
        const EventRecord at = j.journal.recordAt(indexes.at(k));
        QCOMPARE(read[size_t(k)], at);
        QCOMPARE(at.toBytes(), j.journal.recordBytes(indexes.at(k)));
        // The texts of the record read are the texts by index.
        const int i = indexes.at(k);
        // For an index outside the journal the text is empty, so only real records are compared
        // from here on.
        if (i < 0 || i >= records)
            continue;
        QString date;
        // The append functions add to the string they are given, so each text starts from a new,
        // empty string.
        VadazEvent::appendDateText(date, at);
        QCOMPARE(date, j.journal.dateText(i));
        QString time;
        VadazEvent::appendTimeText(time, at);
        QCOMPARE(time, j.journal.timeText(i));
        // Event text and description depend on the name tables or the configuration and go through
        // the journal object. Address and partition text come from the record alone and need no
        // open journal.
        QCOMPARE(j.journal.eventTextOf(at), j.journal.eventText(i));
        QCOMPARE(j.journal.descriptionOf(at), j.journal.eventDescription(i));
        QCOMPARE(VadazEvent::addressOf(at), j.journal.eventAddress(i));
        QCOMPARE(VadazEvent::partTextOf(at), j.journal.partText(i));
    }
}

void TestJournalFiles::folderPath_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("folder");
    // The high byte of the id goes after A and the low byte after P, with three digits each. 261
    // is 1 * 256 + 5 and gives A001-P005; for ids up to 255 the A part is left out.
    QTest::newRow("5") << 5 << QStringLiteral("/Events/P005/");
    QTest::newRow("255") << 255 << QStringLiteral("/Events/P255/");
    QTest::newRow("256") << 256 << QStringLiteral("/Events/A001-P000/");
    QTest::newRow("261") << 261 << QStringLiteral("/Events/A001-P005/");
    QTest::newRow("65535") << 65535 << QStringLiteral("/Events/A255-P255/");
}

void TestJournalFiles::folderPath()
{
    QFETCH(int, id);
    QFETCH(QString, folder);
    QCOMPARE(VadazEvent::folderPath(quint16(id)), AppPaths::dataDir() + folder);
}

void TestJournalFiles::openCreatesFolderAndStamp()
{
    // Taken before the journal opens, so the creation time must lie between this moment and the
    // one read after it.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    Journal j(261);
    QCOMPARE(j.prefix, AppPaths::dataDir() + QStringLiteral("/Events/A001-P005/e"));
    QCOMPARE(fileSize(j.prefix + QStringLiteral("CDate.bin")), qint64(0));
    // The creation time is a single 8-byte number of milliseconds, written on opening even when
    // there are no events.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("TimeStamp.bin")), qint64(8));
    QVERIFY(j.journal.timeStamp() >= before);
    QVERIFY(j.journal.timeStamp() <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(j.journal.pkuId(), quint16(261));
    QCOMPARE(j.journal.count(), 0);

    // An alarm journal of the same id shares the folder. Only the letter before the column names
    // differs, so both can be open at once.
    Journal alarms(261, true);
    QCOMPARE(alarms.prefix, AppPaths::dataDir() + QStringLiteral("/Events/A001-P005/a"));
    QCOMPARE(fileSize(alarms.prefix + QStringLiteral("Other2.bin")), qint64(0));
}

void TestJournalFiles::fileSizesAfterAppends_data()
{
    QTest::addColumn<int>("appends");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
    QTest::newRow("two hundred") << 200;
}

void TestJournalFiles::fileSizesAfterAppends()
{
    QFETCH(int, appends);
    Journal j;
    for (int i = 0; i < appends; ++i)
        QCOMPARE(j.journal.append(sampleEvent(i)), i);
    QCOMPARE(j.journal.count(), appends);
    // Every column holds the same number of records, so the sizes differ only by width: 200
    // appends give 800 bytes in CDate.bin and 200 in Flags.bin.
    for (int c = 0; c < 8; ++c)
        QCOMPARE(fileSize(j.prefix + QLatin1String(baseColumns[c])), qint64(appends) * baseWidths[c]);
    QCOMPARE(fileSize(j.prefix + QStringLiteral("TimeStamp.bin")), qint64(8));
    for (int i = 0; i < appends; ++i)
        QVERIFY2(isSampleRecord(j.journal.recordBytes(i), i), qPrintable(QString::number(i)));
    // The checks below look at record 1, which exists only after two appends. Record 0 would not
    // show a wrong offset within a column file.
    if (appends >= 2) {
        // The image is the columns' bytes side by side.
        const QByteArray image = j.journal.recordBytes(1);
        QCOMPARE(image.size(), 16);
        // The date takes bytes 4 to 7 of the image. In its own file, record 1 also starts at byte
        // 4, since each date has 4 bytes.
        QCOMPARE(image.mid(4, 4), readFile(j.prefix + QStringLiteral("Date.bin")).mid(4, 4));
        // other1 starts at byte 12 of the image, but record 1 of a 2-byte column starts at byte 2
        // of its file.
        QCOMPARE(image.mid(12, 2), readFile(j.prefix + QStringLiteral("Other1.bin")).mid(2, 2));
        // columnBytes() takes a first record and a number of records: two records of 2 bytes give
        // 4 bytes.
        QCOMPARE(j.journal.columnBytes(JournalColumn::Other1, 0, 2),
                 readFile(j.prefix + QStringLiteral("Other1.bin")).left(4));
        // append() stamps the record with the current moment itself. It may not lie after now, nor
        // more than 120 packed units before it.
        const quint32 now = currentPackedDateTime();
        QVERIFY(j.journal.cdate(1) <= now && j.journal.cdate(1) + 120 >= now);
    }
}

void TestJournalFiles::reopenKeepsCountAndCreationTime()
{
    qint64 created = 0;
    {
        Journal j;
        for (int i = 0; i < 4; ++i)
            j.journal.append(sampleEvent(i));
        created = j.journal.timeStamp();
    }
    // Lets the clock move on, so a creation time written anew on the second opening would differ
    // from the first.
    QTest::qWait(5);
    Journal j;
    QCOMPARE(j.journal.count(), 4);
    QCOMPARE(j.journal.timeStamp(), created);
    QVERIFY(isSampleRecord(j.journal.recordBytes(3), 3));
    // Numbering goes on after the records found on disk.
    QCOMPARE(j.journal.append(sampleEvent(4)), 4);
}

void TestJournalFiles::openDropsTornRecords_data()
{
    // Bytes cut off the end of each base column after six whole records, and the records left.
    QTest::addColumn<QList<int>>("cut");
    // The expected count is that of the column with the fewest whole records.
    QTest::addColumn<int>("expected");
    QTest::newRow("whole") << QList<int>{0, 0, 0, 0, 0, 0, 0, 0} << 6;
    QTest::newRow("only the first column written") << QList<int>{0, 4, 1, 1, 1, 1, 2, 2} << 5;
    QTest::newRow("all but the last column") << QList<int>{0, 0, 0, 0, 0, 0, 0, 2} << 5;
    // 22 of the 24 date bytes are left. They hold five whole dates and half of a sixth, which does
    // not count.
    QTest::newRow("half a date") << QList<int>{0, 2, 0, 0, 0, 0, 0, 0} << 5;
    QTest::newRow("event column ahead") << QList<int>{4, 4, 1, 0, 1, 1, 2, 2} << 5;
    // Date keeps 12 of 24 bytes, three records; Event keeps four; Other1 keeps 6 of 12 bytes,
    // again three. The smallest number, 3, decides for all columns.
    QTest::newRow("columns far apart") << QList<int>{0, 12, 0, 2, 0, 0, 6, 0} << 3;
    QTest::newRow("all cut") << QList<int>{24, 24, 6, 6, 6, 6, 12, 12} << 0;
}

void TestJournalFiles::openDropsTornRecords()
{
    QFETCH(QList<int>, cut);
    QFETCH(int, expected);
    QString prefix;
    {
        Journal j;
        for (int i = 0; i < 6; ++i)
            j.journal.append(sampleEvent(i));
        prefix = j.prefix;
    }
    for (int c = 0; c < 8; ++c) {
        QFile f(prefix + QLatin1String(baseColumns[c]));
        // The journal of the block above is closed by now, so the files are cut with nobody
        // holding them open.
        QVERIFY(f.resize(6 * baseWidths[c] - cut[c]));
    }
    // Opening repairs the files: every column is cut back to the common number of whole records,
    // including those that were longer.
    Journal j;
    QCOMPARE(j.journal.count(), expected);
    for (int c = 0; c < 8; ++c)
        QCOMPARE(fileSize(prefix + QLatin1String(baseColumns[c])), qint64(expected) * baseWidths[c]);
    for (int i = 0; i < expected; ++i)
        QVERIFY(isSampleRecord(j.journal.recordBytes(i), i));
    // The next append lands right after the last whole record.
    QCOMPARE(j.journal.append(sampleEvent(expected)), expected);
    // Bytes left over in any column would shift this record against the others, and its image
    // would no longer match.
    QVERIFY(isSampleRecord(j.journal.recordBytes(expected), expected));
}

void TestJournalFiles::readsOutsideJournal()
{
    Journal j;
    for (int i = 0; i < 3; ++i)
        j.journal.append(makeEvent(loopAlarm, 12, 4, 0xFF, 7, 9, 1));
    // One before the start, the first past the end, one far past it, and the largest int, whose
    // byte offset does not fit 32 bits.
    for (const int i : {-1, 3, 1000, INT_MAX}) {
        QCOMPARE(j.journal.recordBytes(i), QByteArray(16, '\0'));
        QCOMPARE(j.journal.event(i), quint8(0));
        QCOMPARE(j.journal.date(i), quint32(0));
        QCOMPARE(j.journal.other2(i), quint16(0));
        // The real records have all flag bits set and an alarm code, so an index mapped onto one
        // of them would answer true here.
        QVERIFY(!j.journal.hasPart(i));
        QVERIFY(!j.journal.isAlarmEvent(i));
        QCOMPARE(j.journal.eventText(i), QString());
        // 255 stands for no custom event.
        QCOMPARE(j.journal.customEventIndex(i), quint8(255));
    }
    // Record 2 is the last one, so the two bytes after it are zeros.
    QCOMPARE(j.journal.columnBytes(JournalColumn::Event, 2, 3),
             QByteArray(1, char(loopAlarm)) + QByteArray(2, '\0'));
}

void TestJournalFiles::writeRecordImages()
{
    Journal j;
    for (int i = 0; i < 3; ++i)
        j.journal.append(sampleEvent(i));
    // A negative index writes nothing.
    QVERIFY(!j.journal.writeRecord(-1, j.journal.recordBytes(0)));
    // One byte per record, so the three records appended are all there is after the refused write.
    QCOMPARE(fileSize(j.prefix + QStringLiteral("Event.bin")), qint64(3));

    // A whole image at the end adds a record.
    QVERIFY(j.journal.writeRecord(3, j.journal.recordBytes(1)));
    QCOMPARE(j.journal.count(), 4);
    QCOMPARE(j.journal.recordBytes(3), j.journal.recordBytes(1));

    // A short image is completed with zero bytes: every column keeps the same length.
    const QByteArray image = j.journal.recordBytes(2);
    // Ten bytes reach through the event code. Device, unit and both extra numbers are missing and
    // become 0.
    QVERIFY(j.journal.writeRecord(4, image.left(10)));
    QCOMPARE(j.journal.count(), 5);
    QCOMPARE(j.journal.recordBytes(4), image.left(10) + QByteArray(6, '\0'));
    QCOMPARE(j.journal.device(4), quint8(0));
    for (int c = 0; c < 8; ++c)
        QCOMPARE(fileSize(j.prefix + QLatin1String(baseColumns[c])), qint64(5) * baseWidths[c]);
    j.journal.flush();
}

void TestJournalFiles::clearKeepsCreationTime()
{
    Journal j;
    for (int i = 0; i < 5; ++i)
        j.journal.append(sampleEvent(i));
    const qint64 created = j.journal.timeStamp();
    // Reading the text also puts it into the cache for record 0. If clear() left the cache alone,
    // the new record 0 would show this old text at the end of the test.
    QCOMPARE(j.journal.eventText(0), QStringLiteral("Неизвестное событие (0)"));
    j.journal.clear();
    QCOMPARE(j.journal.count(), 0);
    for (int c = 0; c < 8; ++c)
        QCOMPARE(fileSize(j.prefix + QLatin1String(baseColumns[c])), qint64(0));
    // Only the event columns are emptied; the creation time belongs to the journal and stays.
    QCOMPARE(j.journal.timeStamp(), created);
    QCOMPARE(j.journal.append(makeEvent(loopAlarm, 1, 2)), 0);
    QCOMPARE(j.journal.event(0), loopAlarm);
    QCOMPARE(j.journal.eventText(0), QStringLiteral("Тревога ШС"));
}

void TestJournalFiles::flagAndClassTests()
{
    Journal j;
    // 0xC0 joins the two bits that mark the date (0x80) and the time (0x40) as the server's.
    j.journal.append(makeEvent(unknownEvent, 1, 1, 0xC0));
    // The code belongs to a loop but the flag says relay, and the flag decides: the unit counts as
    // a relay and not as a loop, while the alarm class remains.
    j.journal.append(makeEvent(loopAlarm, 1, 1, EventFlag::RelayUnit));
    j.journal.append(makeEvent(loopAlarm, 1, 1, EventFlag::PartNumber | EventFlag::UserName, 42));
    // Carries 42 like the record before it but lacks the PartNumber flag, so partNumber() must
    // give 0 and not the raw number.
    j.journal.append(makeEvent(zoneEvent, 1, 1, EventFlag::KeyCode | EventFlag::DeviceOnly, 42));
    QVERIFY(j.journal.isServerDate(0) && j.journal.isServerTime(0));
    QVERIFY(!j.journal.isServerDate(1));
    QVERIFY(!j.journal.isLoopUnit(1));
    QVERIFY(j.journal.isRelayUnit(1));
    QVERIFY(j.journal.isAlarmEvent(1));
    QVERIFY(j.journal.isLoopUnit(2));
    QVERIFY(!j.journal.isRelayUnit(2));
    QVERIFY(j.journal.hasPart(2) && j.journal.hasUserName(2) && j.journal.hasUser(2) &&
            !j.journal.hasKeyCode(2));
    QCOMPARE(j.journal.partNumber(2), quint16(42));
    QCOMPARE(j.journal.partNumber(3), quint16(0));
    QVERIFY(j.journal.hasZone(3) && j.journal.hasKeyCode(3) && j.journal.hasUser(3) &&
            j.journal.isDeviceOnly(3));
    QCOMPARE(j.journal.eventClass(3), quint8(EventClass::Zone | EventClass::Alarm));
    QCOMPARE(j.journal.eventClass(0), quint8(0));
    // The device is the high byte and the unit the low one: device 1, unit 1 gives 0x0101.
    QCOMPARE(j.journal.deviceUnit(3), quint16(0x0101));
}

void TestJournalFiles::recordTexts_data()
{
    // The single-digit day, hour, minute and second show that the texts are padded with a zero.
    const quint32 when = packDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 4, 9)));
    QTest::addColumn<quint8>("event");
    QTest::addColumn<quint8>("device");
    QTest::addColumn<quint8>("unit");
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<quint32>("date");
    QTest::addColumn<QString>("eventText");
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("timeText");
    QTest::addColumn<QString>("partText");
    QTest::addColumn<QString>("address");
    // Without a class the address has no prefix, only device and unit.
    QTest::newRow("unknown code") << unknownEvent << quint8(12) << quint8(4) << quint8(0) << when
                                  << QStringLiteral("Неизвестное событие (200)")
                                  << QStringLiteral("05 мар 2024") << QStringLiteral("07:04:09") << QString()
                                  << QStringLiteral("12/4");
    // Bit 0x80 puts the asterisk before the date only; the next row does the same for the time
    // with 0x40.
    QTest::newRow("server date") << loopAlarm << quint8(12) << quint8(4) << quint8(0x80) << when
                                 << QStringLiteral("Тревога ШС") << QStringLiteral("*05 мар 2024")
                                 << QStringLiteral("07:04:09") << QString() << QStringLiteral("ШС 12/4");
    QTest::newRow("server time") << loopAlarm << quint8(12) << quint8(4) << quint8(0x40) << when
                                 << QStringLiteral("Тревога ШС") << QStringLiteral("05 мар 2024")
                                 << QStringLiteral("*07:04:09") << QString() << QStringLiteral("ШС 12/4");
    // Bit 0x01 says that other1 holds a partition. The test stores 3 there for every row, and only
    // this row may show it.
    QTest::newRow("partition") << relayEvent << quint8(12) << quint8(1) << quint8(0x01) << when
                               << QStringLiteral("Реле включено") << QStringLiteral("05 мар 2024")
                               << QStringLiteral("07:04:09") << QStringLiteral("3")
                               << QStringLiteral("Рл 12/1");
    // A date of 0 is no real day: the day is 00, the month name stays empty between its two
    // spaces, and the year is 2000.
    QTest::newRow("reader") << readerEvent << quint8(2) << quint8(1) << quint8(0) << quint32(0)
                            << QStringLiteral("Доступ") << QStringLiteral("00  2000")
                            << QStringLiteral("00:00:00") << QString() << QStringLiteral("Сч 2/1");
    // Bit 0x02 turns the loop prefix into the relay prefix, although the event is a loop alarm.
    QTest::newRow("relay flag on a loop event")
        << loopAlarm << quint8(12) << quint8(4) << quint8(0x02) << when << QStringLiteral("Тревога ШС")
        << QStringLiteral("05 мар 2024") << QStringLiteral("07:04:09") << QString()
        << QStringLiteral("Рл 12/4");
    // Bit 0x20 drops the unit from the address, even though the record has one.
    QTest::newRow("device only") << loopAlarm << quint8(12) << quint8(4) << quint8(0x20) << when
                                 << QStringLiteral("Тревога ШС") << QStringLiteral("05 мар 2024")
                                 << QStringLiteral("07:04:09") << QString() << QStringLiteral("Пр 12");
    // Device 0 is the console itself, which has a fixed text instead of numbers.
    QTest::newRow("console") << unknownEvent << quint8(0) << quint8(0) << quint8(0xC0) << when
                             << QStringLiteral("Неизвестное событие (200)") << QStringLiteral("*05 мар 2024")
                             << QStringLiteral("*07:04:09") << QString() << QStringLiteral("ПКУ");
}

void TestJournalFiles::recordTexts()
{
    QFETCH(quint8, event);
    QFETCH(quint8, device);
    QFETCH(quint8, unit);
    QFETCH(quint8, flags);
    QFETCH(quint32, date);
    Journal j;
    const int i = j.journal.append(makeEvent(event, device, unit, flags, 3, 0, date));
    QTEST(j.journal.eventText(i), "eventText");
    QTEST(j.journal.dateText(i), "dateText");
    QTEST(j.journal.timeText(i), "timeText");
    QTEST(j.journal.partText(i), "partText");
    QTEST(j.journal.eventAddress(i), "address");
    // The stored moment is the server's: never marked, always the date of today.
    QCOMPARE(j.journal.cdateText(i), packedDateText(j.journal.cdate(i)));
    QCOMPARE(j.journal.ctimeText(i), packedTimeText(j.journal.cdate(i)));
    QVERIFY(!j.journal.cdateText(i).startsWith(QLatin1Char('*')));
}

void TestJournalFiles::customEvents()
{
    Journal j;
    // Loops and readers are keyed by device * 256 + unit, so 0x0C04 is loop 4 of device 12; whole
    // devices are keyed by their number. The value is a scenario number.
    j.config.shCustomEvents = {{0x0C04, 3}};
    j.config.devCustomEvents = {{12, 4}};
    j.config.rdCustomEvents = {{0x0201, 5}};
    // Maps an entry number to a scenario in the high byte and the event code it replaces in the
    // low byte: entry 13 is 0x030A, scenario 3 with code 10.
    j.config.customEventBase = {{13, quint16((3 << 8) | loopAlarm)},
                                {14, quint16((4 << 8) | loopAlarm)},
                                {21, quint16((5 << 8) | readerEvent)}};
    // Entry 14 is left without text and attributes on purpose, to show the fallback.
    j.config.customEventText = {{13, QStringLiteral("Своё")}, {21, QStringLiteral("Проход")}};
    j.config.customEventAttr = {{13, 0x0C}};

    const int custom = j.journal.append(makeEvent(loopAlarm, 12, 4));
    const int plain = j.journal.append(makeEvent(loopAlarm, 12, 5));
    const int device = j.journal.append(makeEvent(loopAlarm, 12, 0));
    const int reader = j.journal.append(makeEvent(readerEvent, 2, 1));
    const int relay = j.journal.append(makeEvent(relayEvent, 12, 4));

    // Loop 12/4 has scenario 3; with code 10 that makes 0x030A, which is entry 13.
    QCOMPARE(j.journal.customEventIndex(custom), quint8(13));
    QCOMPARE(j.journal.eventText(custom), QStringLiteral("*Своё"));
    // The group comes from the attribute shifted right by two, plus one: 0x0C gives 3 + 1 = 4.
    QCOMPARE(j.journal.eventGroup(custom), quint8((0x0C >> 2) + 1));

    // Loop 12/5 has no scenario of its own. The scenario of device 12 is not used for its loops,
    // so the ordinary text and group apply.
    QCOMPARE(j.journal.customEventIndex(plain), quint8(255));
    QCOMPARE(j.journal.eventText(plain), QStringLiteral("Тревога ШС"));
    QCOMPARE(j.journal.eventGroup(plain), quint8(2));

    // A device's own event takes the device's scenario; an entry without text or attributes gives "*"
    // and group 1.
    QCOMPARE(j.journal.customEventIndex(device), quint8(14));
    QCOMPARE(j.journal.eventText(device), QStringLiteral("*"));
    // A missing attribute counts as 0, and (0 >> 2) + 1 is 1.
    QCOMPARE(j.journal.eventGroup(device), quint8(1));

    // Reader 2/1 is key 0x0201 with scenario 5; together with code 12 it leads to entry 21.
    QCOMPARE(j.journal.customEventIndex(reader), quint8(21));
    QCOMPARE(j.journal.eventText(reader), QStringLiteral("*Проход"));

    // The address equals that of the first record, yet the loop's scenario changes nothing for a
    // relay event, and its group comes from the name table.
    QCOMPARE(j.journal.customEventIndex(relay), quint8(255));
    QCOMPARE(j.journal.eventGroup(relay), quint8(9));
}

void TestJournalFiles::descriptions_data()
{
    QTest::addColumn<quint8>("event");
    QTest::addColumn<quint8>("device");
    QTest::addColumn<quint8>("unit");
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<quint16>("other1");
    QTest::addColumn<quint16>("other2");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<QString>("description");
    // The partition name comes first, then the loop in round brackets; relays use angle brackets
    // and readers square ones.
    QTest::newRow("loop in a partition") << loopAlarm << quint8(12) << quint8(4) << quint8(1) << quint16(3)
                                         << quint16(0) << quint16(210) << QStringLiteral("P (L)");
    // other2 is the program number: its name from the relay table is followed by the number in
    // brackets.
    QTest::newRow("relay with a program") << relayEvent << quint8(12) << quint8(1) << quint8(1) << quint16(3)
                                          << quint16(5) << quint16(210) << QStringLiteral("P <R> Прог (5)");
    // The relay has a description, R, but outside a partition the device's description stands in
    // the angle brackets. other2 is 0, so no program follows.
    QTest::newRow("relay outside a partition")
        << relayEvent << quint8(12) << quint8(1) << quint8(0) << quint16(0) << quint16(0) << quint16(210)
        << QStringLiteral("<D12>");
    // The partition name keeps its trailing space even when nothing comes after it.
    QTest::newRow("device in a partition") << loopAlarm << quint8(12) << quint8(0) << quint8(1) << quint16(3)
                                           << quint16(0) << quint16(210) << QStringLiteral("P ");
    // other1 is 3 here as well, but without the partition flag it is ignored and the device is
    // named.
    QTest::newRow("device") << loopAlarm << quint8(12) << quint8(0) << quint8(0) << quint16(3) << quint16(0)
                            << quint16(210) << QStringLiteral("D12");
    // Loop 12/5 is not in the configuration, so the description falls back to the device, without
    // brackets.
    QTest::newRow("loop without a name") << loopAlarm << quint8(12) << quint8(5) << quint8(0) << quint16(0)
                                         << quint16(0) << quint16(210) << QStringLiteral("D12");
    QTest::newRow("reader") << readerEvent << quint8(2) << quint8(1) << quint8(0) << quint16(0) << quint16(0)
                            << quint16(210) << QStringLiteral("[RD]");
    // Number 100 is found among the partition groups, not among the partitions.
    QTest::newRow("partition group") << unknownEvent << quint8(0) << quint8(0) << quint8(1) << quint16(100)
                                     << quint16(0) << quint16(150) << QStringLiteral("G ");
    // The firmware version is stored times 100, and it selects the model name put before the
    // console's own name: 150 gives the older one, 200 the newer.
    QTest::newRow("console, old firmware")
        << unknownEvent << quint8(0) << quint8(0) << quint8(0) << quint16(0) << quint16(0) << quint16(150)
        << QStringLiteral("Пульт В3000: Пульт A");
    QTest::newRow("console, firmware 2.00")
        << unknownEvent << quint8(0) << quint8(0) << quint8(0) << quint16(0) << quint16(0) << quint16(200)
        << QStringLiteral("Пульт В3000М: Пульт A");
}

void TestJournalFiles::descriptions()
{
    QFETCH(quint8, event);
    QFETCH(quint8, device);
    QFETCH(quint8, unit);
    QFETCH(quint8, flags);
    QFETCH(quint16, other1);
    QFETCH(quint16, other2);
    QFETCH(quint16, version);
    Journal j;
    // Filled after the journal was opened but before any description is asked for, so no text from
    // the empty configuration can be in the cache.
    j.config.namePKU = QStringLiteral("Пульт A");
    j.config.versionPKU = version;
    j.config.partName = {{3, QStringLiteral("P")}};
    j.config.gpartName = {{100, QStringLiteral("G")}};
    j.config.devDescr = {{12, QStringLiteral("D12")}};
    j.config.shDescr = {{0x0C04, QStringLiteral("L")}};
    j.config.rlDescr = {{0x0C01, QStringLiteral("R")}};
    j.config.rdDescr = {{0x0201, QStringLiteral("RD")}};
    const int i = j.journal.append(makeEvent(event, device, unit, flags, other1, other2));
    QTEST(j.journal.eventDescription(i), "description");
    // Gives the bare name, without the model put before it in a console event.
    QCOMPARE(j.journal.pkuDescription(), QStringLiteral("Пульт A"));
}

void TestJournalFiles::textCacheHoldsHundredRecords()
{
    Journal j;
    j.config.devDescr = {{12, QStringLiteral("old")}};
    for (int i = 0; i < 102; ++i)
        j.journal.append(makeEvent(loopAlarm, 12, 0));
    // Asks for 101 different records, one more than the cache holds, so record 0 is pushed out by
    // record 100.
    for (int i = 0; i <= 100; ++i)
        QCOMPARE(j.journal.eventDescription(i), QStringLiteral("old"));
    // Changing the configuration does not touch the cache; texts already made stay until they are
    // pushed out or the journal is told of the change.
    j.config.devDescr = {{12, QStringLiteral("new")}};
    // The 101st record pushed the first one out; the others are still served from the cache.
    QCOMPARE(j.journal.eventDescription(0), QStringLiteral("new"));
    // Reading record 0 again pushed out record 1, the oldest at that point, so record 100 is still
    // held with its old text.
    QCOMPARE(j.journal.eventDescription(100), QStringLiteral("old"));
    // A replaced configuration record empties the caches.
    j.journal.configReplaced();
    QCOMPARE(j.journal.eventDescription(100), QStringLiteral("new"));
}

void TestJournalFiles::textCachesFollowWrites()
{
    Journal j;
    j.journal.append(makeEvent(loopAlarm, 12, 4));
    // These three reads fill the caches, so the checks after the rewrite would catch anything kept
    // from the old record.
    QCOMPARE(j.journal.eventText(0), QStringLiteral("Тревога ШС"));
    QCOMPARE(j.journal.eventAddress(0), QStringLiteral("ШС 12/4"));
    QVERIFY(j.journal.isAlarmEvent(0));

    // A record rewritten in place is never served from the caches of its old content.
    EventRecord r;
    r.cdate = 1;
    r.data = makeEvent(readerEvent, 2, 1);
    // The image replaces all fields of record 0 at once, so text, address and class have to change
    // together.
    QVERIFY(j.journal.writeRecord(0, r.toBytes()));
    QCOMPARE(j.journal.eventText(0), QStringLiteral("Доступ"));
    QCOMPARE(j.journal.eventAddress(0), QStringLiteral("Сч 2/1"));
    QVERIFY(!j.journal.isAlarmEvent(0));

    // A text asked for past the end is not kept: the record that lands there shows its own.
    QCOMPARE(j.journal.eventText(1), QString());
    // The empty answers for index 1 must not be remembered, because the append below creates
    // exactly that record.
    QCOMPARE(j.journal.eventAddress(1), QString());
    j.journal.append(makeEvent(relayEvent, 12, 1));
    QCOMPARE(j.journal.eventText(1), QStringLiteral("Реле включено"));
    QCOMPARE(j.journal.eventAddress(1), QStringLiteral("Рл 12/1"));
}

// Replaces QTEST_MAIN so that the child mode is checked before any test starts.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--open-column") == 0) {
        FileBase<quint8> column;
        // Given a folder, this call does not return. Returning 0 tells the parent that the open
        // went through, and its test then fails.
        column.openFile(QString::fromLocal8Bit(argv[2]), true);
        return 0;
    }
    TestJournalFiles test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journalfiles.moc"
