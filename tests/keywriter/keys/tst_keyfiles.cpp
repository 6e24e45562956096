// The per-controller key files in a temporary program folder: names, byte layouts, qCompress framing,
// round trips, damaged and unwritable files, and the stores by address.

#include "AppPaths.h"
#include "ControllerKeyStores.h"
#include "DataKeys.h"
#include "KeyCode.h"
#include "KeyFiles.h"
#include "KeyLayouts.h"
#include "Logging.h"
#include "SkdMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>
#include <memory>

using KeyLayouts::Record;

namespace {

// A file that cannot be opened gives the same empty result as an empty file, so tests that need
// the difference ask QFile::exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the missing folders first, because opening a file for writing does not. The file is
// closed when the function returns, so a store can read the bytes at once.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A short code, a full code with a period, a blocked master key, an empty record.
QList<Record> sampleRecords()
{
    // The fields are code, type, level, start and end; {} is an invalid date and stands for no
    // period. The empty record is marked by type 0x80, and the tests count on these four records
    // in this order.
    return {{keyCodeBytes("1234"), 0x00, 1, {}, {}},
            {QByteArray::fromHex("a200000001b81c02"), 0x04, 12, QDate(2024, 1, 1), QDate(2025, 12, 31)},
            {QByteArray::fromHex("e500000001b81c01"), 0x23, 0, {}, {}},
            {QByteArray::fromHex("0000000000000000"), 0x80, 0, {}, {}}};
}

} // namespace

// Each test works in a folder of its own, so tests can use the same address without seeing each
// other's files or log entries.
class TestKeyFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileNames();
    void deviceFile();
    void programFile();
    void programFileFollowsEveryChange();
    void programReadIsLaidOutAsASaveWould_data();
    void programReadIsLaidOutAsASaveWould();
    void groupFile();
    void damagedProgramFileKeepsTheProgram_data();
    void damagedProgramFileKeepsTheProgram();
    void damagedDeviceFileLeavesItUnread();
    void damagedListIsNotStored();
    void listReadStraightAsByStream_data();
    void listReadStraightAsByStream();
    void unwritableFile();
    void missingFiles();
    void storesByAddress();
    void forgetDevice();
    void moveStore_data();
    void moveStore();

private:
    QString criticalLog() const;

    // Held by pointer so that init can make a new folder and cleanup can delete it while the test
    // object lives on.
    std::unique_ptr<QTemporaryDir> dir;
};

// The order matters: the logs are opened under the data folder and in a subfolder with the
// application's name, so both have to be set before openProgramLogs.
void TestKeyFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
    openProgramLogs();
}

void TestKeyFiles::cleanup()
{
    // The logs lie in the temporary folder, and on Windows an open file cannot normally be
    // deleted, so they are closed before the folder is removed.
    closeProgramLogs();
    dir.reset();
}

// A log that does not exist reads as empty text, so an empty result means that nothing critical
// was logged in this test.
QString TestKeyFiles::criticalLog() const
{
    return QString::fromUtf8(readAll(dir->filePath(QStringLiteral("log/TorvPass/Critical.log"))));
}

// The address is padded to three digits. The device list and the program share a file name and
// differ by folder; the program and the groups share a folder and differ by the first letter.
void TestKeyFiles::fileNames()
{
    QCOMPARE(deviceFileName(5), dir->filePath(QStringLiteral("Base/KEYS/DEV/kDev005.bin")));
    QCOMPARE(programFileName(5), dir->filePath(QStringLiteral("Base/KEYS/PROG/kDev005.bin")));
    QCOMPARE(groupFileName(127), dir->filePath(QStringLiteral("Base/KEYS/PROG/gDev127.bin")));
    QCOMPARE(groupFileName(0), dir->filePath(QStringLiteral("Base/KEYS/PROG/gDev000.bin")));
}

void TestKeyFiles::deviceFile()
{
    // The list is stored as it came: qCompress of the bytes at the default level, no header.
    const QByteArray list = KeyLayouts::keyList(sampleRecords());
    DataKeys keys(5);
    QVERIFY(keys.saveDevice(list));
    QVERIFY(keys.deviceLoaded());
    const QByteArray file = readAll(deviceFileName(5));
    QCOMPARE(file, qCompress(list, -1));
    QCOMPARE(KeyLayouts::inflateImage(file), list);
    // qCompress puts the uncompressed size in front as four bytes, high byte first, so the file
    // starts with the length of the list.
    QCOMPARE(file.left(4), KeyLayouts::u32(quint32(list.size())));

    // A second store of the same address starts empty, so what it shows below can only come from
    // the file.
    DataKeys again(5);
    QVERIFY(again.loadDeviceFile());
    QVERIFY(again.deviceLoaded());
    QCOMPARE(again.deviceKeys(),
             QList<QByteArray>({"1234", "a200000001b81c02", "e500000001b81c01", "0000000000000000"}));
    // deviceKeys also lists the empty record with its zero code, while deviceActiveKeys leaves it
    // out: four records, three keys.
    QCOMPARE(again.deviceActiveKeys().size(), 3);
    QCOMPARE(again.deviceTypes(), QList<quint8>({0x00, 0x04, 0x23, 0x80}));
    QCOMPARE(again.deviceLevels(), QList<quint8>({1, 12, 0, 0}));
    QCOMPARE(again.deviceStarts().at(1), QDate(2024, 1, 1));
    QVERIFY(!again.deviceStarts().at(0).isValid());
    QVERIFY(again.isBlockedInDevice("e500000001b81c01"));
    QVERIFY(again.saveDevice(KeyLayouts::keyList(sampleRecords())));
    QCOMPARE(readAll(deviceFileName(5)), file);
}

// A program is laid out over the controller's records: a key that is already there stays in its
// record, and a new key takes one that is no longer used.
void TestKeyFiles::programFile()
{
    DataKeys keys(7);
    // Takes the list into memory only; the layout below depends on it, since without a device list
    // the keys are saved in code order.
    QVERIFY(keys.loadDevice(KeyLayouts::keyList(sampleRecords())));
    keys.addKey("1234", 1);
    // The arguments after the code are level 3, type index 1, blocked, with a period, and the two
    // dates. Type index 1 and the blocked flag together give the type byte 0x23 expected below.
    QVERIFY(keys.setKey("a200000001b81c02", 3, 1, true, true, QDate(2024, 2, 1), QDate(2024, 2, 29)));
    // The key e500000001b81c01 is not in the program, which frees record 2 for this one. The empty
    // record 3 at the end is not written, so three records are expected.
    keys.addKey("77", 2);
    QVERIFY(keys.saveProgram());

    // Record order: the two kept keys in their records, the new one in the freed record 2.
    const QList<Record> expected = {
        {keyCodeBytes("1234"), 0x00, 1, {}, {}},
        {QByteArray::fromHex("a200000001b81c02"), 0x23, 3, QDate(2024, 2, 1), QDate(2024, 2, 29)},
        {keyCodeBytes("77"), 0x00, 2, {}, {}}};
    const QByteArray file = readAll(programFileName(7));
    QCOMPARE(KeyLayouts::inflateImage(file), KeyLayouts::keyList(expected));
    QCOMPARE(file, qCompress(KeyLayouts::keyList(expected), -1));
    QCOMPARE(keys.programList(), KeyLayouts::keyList(expected));

    DataKeys again(7);
    QVERIFY(again.loadProgram());
    QVERIFY(again.needsWrite()); // nothing read from the controller yet
    // The file does not tell the store what the controller holds. Only after this list is loaded
    // can the save below lay the keys over the same records and give the same file.
    QVERIFY(again.loadDevice(KeyLayouts::keyList(sampleRecords())));
    QCOMPARE(again.keyLevels(), keys.keyLevels());
    QCOMPARE(again.keyTypes(), keys.keyTypes());
    QCOMPARE(again.keyStarts(), keys.keyStarts());
    QCOMPARE(again.keyEnds(), keys.keyEnds());
    QCOMPARE(again.progCodes(), keys.progCodes());
    QVERIFY(again.saveProgram());
    QCOMPARE(readAll(programFileName(7)), file);
}

// No device list is loaded here, so the records follow the code order alone and a changed level
// changes only that key's record.
void TestKeyFiles::programFileFollowsEveryChange()
{
    DataKeys keys(7);
    keys.addKey("1234", 1);
    keys.addKey("77", 2);
    QVERIFY(keys.saveProgram());
    const QByteArray first = readAll(programFileName(7));
    const QByteArray firstList = keys.programList();

    // Read and saved unchanged: the same file. Changed: the change. Changed back: the first list.
    DataKeys again(7);
    // This store learns the program from the file, so the saves that follow also test what it
    // remembers of the bytes it read.
    QVERIFY(again.loadProgram());
    QVERIFY(again.saveProgram());
    QCOMPARE(readAll(programFileName(7)), first);
    QVERIFY(again.setLevel("1234", 5));
    QVERIFY(again.saveProgram());
    // New keys in code order: the shorter code first.
    const QList<Record> changed = {{keyCodeBytes("77"), 0x00, 2, {}, {}},
                                   {keyCodeBytes("1234"), 0x00, 5, {}, {}}};
    QCOMPARE(KeyLayouts::inflateImage(readAll(programFileName(7))), KeyLayouts::keyList(changed));
    QVERIFY(again.setLevel("1234", 1));
    QVERIFY(again.saveProgram());
    QCOMPARE(KeyLayouts::inflateImage(readAll(programFileName(7))), firstList);

    // A file replaced behind the program's back is written again whole.
    const QList<Record> other = {{keyCodeBytes("99"), 0x00, 3, {}, {}}};
    // The program in memory is unchanged since the last save. A save that compared only with its
    // own last write would skip this one and leave key 99 in the file.
    QVERIFY(writeAll(programFileName(7), qCompress(KeyLayouts::keyList(other))));
    QVERIFY(again.saveProgram());
    QCOMPARE(KeyLayouts::inflateImage(readAll(programFileName(7))), firstList);
}

// The three codes sort as a, c, b, since a2 < c3 < e5. The rows vary the order in the file against
// the controller's order, and whether the controller's list arrives before or after the program is
// loaded.
void TestKeyFiles::programReadIsLaidOutAsASaveWould_data()
{
    QTest::addColumn<QList<Record>>("file");
    QTest::addColumn<QList<Record>>("deviceBefore");
    QTest::addColumn<QList<Record>>("deviceAfter");
    const Record a{QByteArray::fromHex("a200000001b81c02"), 0x00, 1, {}, {}};
    const Record b{QByteArray::fromHex("e500000001b81c01"), 0x04, 2, QDate(2024, 1, 1), QDate(2025, 12, 31)};
    const Record c{QByteArray::fromHex("c300000001b81c03"), 0x00, 3, {}, {}};
    Record a2 = a;
    a2.level = 7;
    QTest::newRow("as a save wrote it") << QList<Record>{a, c, b} << QList<Record>{} << QList<Record>{};
    QTest::newRow("out of code order") << QList<Record>{b, a, c} << QList<Record>{} << QList<Record>{};
    QTest::newRow("in the controller's order")
        << QList<Record>{b, c, a} << QList<Record>{b, c, a} << QList<Record>{};
    // The controller's order wins over the order in the file: a, c, b has to be saved as b, a, c.
    QTest::newRow("not in the controller's order")
        << QList<Record>{a, c, b} << QList<Record>{b, a, c} << QList<Record>{};
    QTest::newRow("controller read after the load")
        << QList<Record>{a, c, b} << QList<Record>{} << QList<Record>{b, c, a};
    // The same code comes with level 1 and then with level 7. Reading the file has to end with the
    // same record as setting the key twice in that order.
    QTest::newRow("a key twice") << QList<Record>{a, a2, c} << QList<Record>{} << QList<Record>{};
}

void TestKeyFiles::programReadIsLaidOutAsASaveWould()
{
    // A program read back is saved as a store that never read the file lays the same keys out.
    QFETCH(QList<Record>, file);
    QFETCH(QList<Record>, deviceBefore);
    QFETCH(QList<Record>, deviceAfter);
    QVERIFY(writeAll(programFileName(7), qCompress(KeyLayouts::keyList(file))));
    DataKeys read(7);
    if (!deviceBefore.isEmpty())
        QVERIFY(read.loadDevice(KeyLayouts::keyList(deviceBefore)));
    QVERIFY(read.loadProgram());
    if (!deviceAfter.isEmpty())
        QVERIFY(read.loadDevice(KeyLayouts::keyList(deviceAfter)));
    QVERIFY(read.saveProgram());
    const QByteArray saved = readAll(programFileName(7));

    // The comparison store gets address 8, so its save does not overwrite the file under test.
    DataKeys fresh(8);
    // When both lists are given the later one counts, because loading a device list replaces the
    // earlier one.
    const QList<Record> device = deviceAfter.isEmpty() ? deviceBefore : deviceAfter;
    if (!device.isEmpty())
        QVERIFY(fresh.loadDevice(KeyLayouts::keyList(device)));
    // Sets the keys one by one in file order, splitting the type byte into its index and the
    // blocked flag, and taking a valid start date to mean that the key has a period.
    for (const Record &record : std::as_const(file)) {
        QVERIFY(fresh.setKey(keyCodeText(record.code), record.level, quint8(DataKeys::typeIndex(record.type)),
                             (record.type & DataKeys::typeBlocked) != 0, record.start.isValid(), record.start,
                             record.end));
    }
    QVERIFY(fresh.saveProgram());
    QCOMPARE(KeyLayouts::inflateImage(saved), KeyLayouts::inflateImage(readAll(programFileName(8))));
    QCOMPARE(read.programList(), fresh.programList());
    // And saved again unchanged, the same file.
    QVERIFY(read.saveProgram());
    QCOMPARE(readAll(programFileName(7)), saved);
}

void TestKeyFiles::groupFile()
{
    DataKeys keys(9);
    QVERIFY(keys.setGroup(QStringLiteral("Охрана"), 4, 0x03, QDate(2024, 1, 1), QDate(2024, 12, 31)));
    QVERIFY(keys.setGroup(QStringLiteral("Administration"), 99, 0x24, QDate(), QDate()));
    QVERIFY(keys.saveGroups());

    // The map is ordered by name, so Administration is written before Охрана whatever the order of
    // the setGroup calls, and the file can be compared byte for byte.
    const QMap<QString, KeyLayouts::Group> expected = {
        {QStringLiteral("Охрана"), {4, 0x03, QDate(2024, 1, 1), QDate(2024, 12, 31)}},
        {QStringLiteral("Administration"), {99, 0x24, QDate(), QDate()}}};
    const QByteArray file = readAll(groupFileName(9));
    const QByteArray stream = KeyLayouts::groupStream(expected);
    QCOMPARE(KeyLayouts::inflateImage(file), stream);
    QCOMPARE(file, qCompress(stream, -1));
    // An invalid date is the smallest 64-bit value.
    QVERIFY(stream.contains(QByteArray::fromHex("8000000000000000")));

    DataKeys again(9);
    QVERIFY(again.loadGroups());
    QCOMPARE(again.groupLevels(), keys.groupLevels());
    QCOMPARE(again.groupTypes(), keys.groupTypes());
    QCOMPARE(again.groupStarts(), keys.groupStarts());
    QCOMPARE(again.groupEnds(), keys.groupEnds());
    // Writing the groups that were just read must give the same bytes, which also shows that
    // invalid dates survive the way there and back.
    QVERIFY(again.saveGroups());
    QCOMPARE(readAll(groupFileName(9)), file);
}

// The first and last kinds fail when the file is inflated. The two in the middle inflate without
// error and have to be caught by the check of the list itself.
void TestKeyFiles::damagedProgramFileKeepsTheProgram_data()
{
    QTest::addColumn<QByteArray>("damage"); // "truncated image", "truncated list", "trailing", "not zlib"
    QTest::newRow("truncated file") << QByteArray("truncated image");
    QTest::newRow("list cut short") << QByteArray("truncated list");
    QTest::newRow("bytes after the list") << QByteArray("trailing");
    QTest::newRow("not compressed") << QByteArray("not zlib");
}

void TestKeyFiles::damagedProgramFileKeepsTheProgram()
{
    QFETCH(QByteArray, damage);
    DataKeys keys(3);
    keys.addKey("1234", 1);
    keys.addKey("a200000001b81c02", 2);
    QVERIFY(keys.saveProgram());
    const QByteArray list = keys.programList();
    QByteArray bad;
    if (damage == "truncated image")
        bad = readAll(programFileName(3)).chopped(5);
    else if (damage == "truncated list")
        bad = qCompress(list.chopped(3));
    else if (damage == "trailing")
        bad = qCompress(list + QByteArray("\0\0\0\0", 4));
    else
        bad = list;
    QVERIFY(writeAll(programFileName(3), bad));

    // Loaded into a store that holds a program: it keeps it, so a write cannot erase the controller.
    QVERIFY(!keys.loadProgram());
    // Loading must not clear the program before the file has been checked as a whole; both keys
    // are still there.
    QCOMPARE(keys.keyLevels().keys(), QList<QByteArray>({"1234", "a200000001b81c02"}));
    QCOMPARE(keys.programList(), list);
    QVERIFY(criticalLog().contains(loadErrorText.arg(programFileName(3))));
    // The file stays as it was for whoever looks at it.
    QCOMPARE(readAll(programFileName(3)), bad);
}

// One missing byte is enough to refuse the list. The device side then counts as not read, which is
// different from a controller without keys.
void TestKeyFiles::damagedDeviceFileLeavesItUnread()
{
    const QByteArray list = KeyLayouts::keyList(sampleRecords());
    QVERIFY(writeAll(deviceFileName(4), qCompress(list.chopped(1))));
    DataKeys keys(4);
    QVERIFY(!keys.loadDeviceFile());
    QVERIFY(!keys.deviceLoaded());
    QVERIFY(keys.deviceKeys().isEmpty());
    QVERIFY(criticalLog().contains(loadErrorText.arg(deviceFileName(4))));

    // The stream announces one group and ends there.
    QVERIFY(writeAll(groupFileName(4), qCompress(QByteArray("\0\0\0\1", 4))));
    QVERIFY(!keys.loadGroups());
    QVERIFY(criticalLog().contains(loadErrorText.arg(groupFileName(4))));
}

// The first save puts good data in memory and in the file, so the test can show that the refused
// list changes neither.
void TestKeyFiles::damagedListIsNotStored()
{
    // A list received from a link passes the same check before it replaces the device side or the file.
    const QByteArray list = KeyLayouts::keyList(sampleRecords());
    DataKeys keys(6);
    QVERIFY(keys.saveDevice(list));
    const QByteArray file = readAll(deviceFileName(6));
    // The list is cut after 30 bytes, long before its end, so the decoding fails and the four
    // records stay.
    QVERIFY(!keys.saveDevice(list.left(30)));
    QCOMPARE(keys.deviceKeys().size(), 4);
    QCOMPARE(readAll(deviceFileName(6)), file);
    QVERIFY(criticalLog().contains(QStringLiteral("Повреждённый список ключей прибора 6 не сохранён.")));
}

// The rows put good and damaged bytes before two ways of decoding the same list. They state no
// expected result, because the stream decoding is the measure for the other one.
void TestKeyFiles::listReadStraightAsByStream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto streamed = [](const std::function<void(QDataStream &)> &write) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        write(out);
        return bytes;
    };
    const QByteArray sample = KeyLayouts::keyList(sampleRecords());
    const QList<quint8> bytes{1, 2};
    const QList<QDate> dates{QDate(2024, 1, 1), QDate()};
    // The types, levels and dates have two entries each, so three codes give lists of unequal
    // length.
    const auto withCodes = [&](const QList<QByteArray> &codes) {
        return streamed([&](QDataStream &out) { out << codes << bytes << bytes << dates << dates; });
    };
    // Writes the first date list by hand as its count and two 64-bit day numbers, the form in
    // which QDataStream writes dates. That allows day numbers which no QDate can hold.
    const auto withDay = [&](qint64 day) {
        return streamed([&](QDataStream &out) {
            out << QList<QByteArray>{"a", "b"} << bytes << bytes << quint32(2) << day << qint64(0) << dates;
        });
    };
    QTest::newRow("as written") << sample;
    QTest::newRow("no records") << SkdMessage::DeviceKeyList().encode();
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("cut short") << sample.left(30);
    QTest::newRow("cut in the last date") << sample.chopped(1);
    QTest::newRow("a byte beyond") << sample + '\0';
    QTest::newRow("empty code") << withCodes({"a", QByteArray("")});
    // QDataStream writes a null array as length ffffffff and an empty one as length 0, so this row
    // and the one before it differ in their bytes.
    QTest::newRow("null code") << withCodes({"a", QByteArray()});
    QTest::newRow("lists of other lengths") << withCodes({"a", "b", "c"});
    QTest::newRow("day beyond any date") << withDay(qint64(1) << 60);
    // The smallest 64-bit value is how an invalid date is written, while day zero in the next row
    // is a real Julian day and must not be taken for a missing date.
    QTest::newRow("null day") << withDay(std::numeric_limits<qint64>::min());
    QTest::newRow("day zero") << withDay(0);
    // The count announces 4294967294 entries with nothing behind it. A reader that reserved memory
    // by the count before looking at the bytes would ask for far too much.
    QTest::newRow("count beyond the bytes") << streamed([](QDataStream &out) { out << quint32(0xfffffffe); });
    // One code claims a length of 4294967280 bytes while only eight follow: the length of the C
    // string and its four characters with the final zero.
    QTest::newRow("length beyond the bytes") << streamed([](QDataStream &out) {
        out << quint32(1) << quint32(0xfffffff0) << "abc";
    });
}

void TestKeyFiles::listReadStraightAsByStream()
{
    // Bytes read straight give what the stream gives, and count as exact only when encode gives them back.
    QFETCH(QByteArray, bytes);
    const std::optional<SkdMessage::DeviceKeyList> byStream = SkdMessage::DeviceKeyList::decode(bytes);
    // For bytes that do not decode the flag starts as true while false is expected, so a decode
    // that fails without writing it is noticed.
    bool exact = !byStream;
    const std::optional<SkdMessage::DeviceKeyList> read = SkdMessage::DeviceKeyList::decode(bytes, &exact);
    QCOMPARE(read.has_value(), byStream.has_value());
    // The && keeps encode from being called when there is no list; the expected value is then
    // false.
    QCOMPARE(exact, byStream && byStream->encode() == bytes);
    if (!read)
        return;
    QCOMPARE(read->codes, byStream->codes);
    // QByteArray treats null and empty as equal, so the comparison above would miss a mix-up that
    // encode would turn into different bytes.
    for (qsizetype i = 0; i < read->codes.size(); ++i)
        QCOMPARE(read->codes.at(i).isNull(), byStream->codes.at(i).isNull());
    QCOMPARE(read->types, byStream->types);
    QCOMPARE(read->levels, byStream->levels);
    QCOMPARE(read->startDates, byStream->startDates);
    QCOMPARE(read->endDates, byStream->endDates);
}

void TestKeyFiles::unwritableFile()
{
    // A folder where the file should be: the write fails, is logged with the file's name and reported.
    QVERIFY(QDir().mkpath(programFileName(8)));
    // A folder cannot be opened as a file for writing, which makes the save fail without depending
    // on access rights.
    QVERIFY(QDir().mkpath(deviceFileName(8)));
    DataKeys keys(8);
    keys.addKey("12", 1);
    QVERIFY(!keys.saveProgram());
    QVERIFY(criticalLog().contains(saveErrorText.arg(programFileName(8))));
    // The result is false as for a damaged list, but here the list itself is good: only the file
    // is missing, and the memory already holds the new list.
    QVERIFY(!keys.saveDevice(KeyLayouts::keyList(sampleRecords())));
    QVERIFY(criticalLog().contains(saveErrorText.arg(deviceFileName(8))));
    QVERIFY(keys.deviceLoaded()); // the device side in memory is the one received
}

// A file that does not exist counts as success: each load returns true, the program in memory
// keeps its key, and nothing is logged.
void TestKeyFiles::missingFiles()
{
    DataKeys keys(2);
    keys.addKey("12", 1);
    QVERIFY(keys.loadDeviceFile());
    QVERIFY(keys.loadProgram());
    QVERIFY(keys.loadGroups());
    QVERIFY(!keys.deviceLoaded());
    QCOMPARE(keys.keyLevels().size(), 1);
    QVERIFY(criticalLog().isEmpty());
}

// A store is made when its address is first asked for and is returned again after that. It has no
// QObject parent; ControllerKeyStores deletes it.
void TestKeyFiles::storesByAddress()
{
    ControllerKeyStores stores;
    QSignalSpy addresses(&stores, &ControllerKeyStores::signalKeyAddresses);
    DataKeys *five = stores.dataKeysFor(5);
    QVERIFY(five && five->address() == 5 && !five->deviceLoaded() && !five->needsWrite());
    QVERIFY(!five->parent());
    QCOMPARE(stores.dataKeysFor(5), five);
    stores.dataKeysFor(2);
    // Three calls give two signals, because asking for address 5 again creates nothing. The signal
    // carries the whole list of addresses in ascending order, not just the new one.
    QCOMPARE(addresses.size(), 2);
    QCOMPARE(addresses.last().first().value<QList<quint8>>(), QList<quint8>({2, 5}));
    QCOMPARE(stores.addresses(), QList<quint8>({2, 5}));
    // QPointer becomes null when the object is destroyed, which shows that clear deletes the
    // store. The plain pointer five must not be used after that.
    QPointer<DataKeys> watched(five);
    stores.clear();
    QVERIFY(watched.isNull());
    QVERIFY(stores.all().isEmpty());
}

// Forgetting drops the device side in memory and its file but keeps the program, so the controller
// has to be written again even though key 1234 was in the list it held.
void TestKeyFiles::forgetDevice()
{
    DataKeys keys(5);
    QVERIFY(keys.saveDevice(KeyLayouts::keyList(sampleRecords())));
    keys.addKey("1234", 1);
    QVERIFY(keys.forgetDevice());
    QVERIFY(!keys.deviceLoaded());
    QVERIFY(keys.deviceKeys().isEmpty());
    QVERIFY(!QFile::exists(deviceFileName(5)));
    QVERIFY(keys.needsWrite());
    // The table of the next write counts no record read: the controller's own count then differs.
    const auto table = SkdMessage::DeviceKeyTable::decode(keys.deviceKeyTable());
    // Has to come before the next line, which reads the decoded table without a further check.
    QVERIFY(table);
    QCOMPARE(int(table->countReadBefore), 0);
    QVERIFY(keys.forgetDevice()); // no file: nothing to remove
}

void TestKeyFiles::moveStore_data()
{
    QTest::addColumn<bool>("staleFiles"); // the new address has files of an earlier device
    QTest::newRow("nothing at the new address") << false;
    QTest::newRow("stale files at the new address") << true;
}

// The store object itself moves to the new address, so pointers to it stay valid, and its three
// files move with it.
void TestKeyFiles::moveStore()
{
    QFETCH(bool, staleFiles);
    ControllerKeyStores stores;
    DataKeys *five = stores.dataKeysFor(5);
    QVERIFY(five->saveDevice(KeyLayouts::keyList(sampleRecords())));
    five->addKey("77", 3);
    QVERIFY(five->saveProgram());
    QVERIFY(five->setGroup(QStringLiteral("Охрана"), 4, 0, {}, {}));
    QVERIFY(five->saveGroups());
    // The file contents are kept before the move, since the old names are gone after it.
    const QByteArray device = readAll(deviceFileName(5));
    const QByteArray program = readAll(programFileName(5));
    const QByteArray groups = readAll(groupFileName(5));
    if (staleFiles) {
        // This store is made outside ControllerKeyStores, so address 6 has files but still counts
        // as free there.
        DataKeys old(6);
        QVERIFY(old.saveDevice(KeyLayouts::keyList(sampleRecords().mid(0, 1))));
        old.addKey("99", 1);
        QVERIFY(old.saveProgram());
        QVERIFY(old.saveGroups());
    }
    // Created after the store for address 5, so the one signal counted below is that of the move.
    QSignalSpy addresses(&stores, &ControllerKeyStores::signalKeyAddresses);
    QVERIFY(stores.move(5, 6));
    QCOMPARE(stores.addresses(), QList<quint8>({6}));
    QCOMPARE(stores.value(6), five);
    QCOMPARE(five->address(), quint8(6));
    QCOMPARE(addresses.size(), 1);
    // The files went with the store, replacing the earlier device's.
    QCOMPARE(readAll(deviceFileName(6)), device);
    QCOMPARE(readAll(programFileName(6)), program);
    QCOMPARE(readAll(groupFileName(6)), groups);
    QVERIFY(!QFile::exists(deviceFileName(5)) && !QFile::exists(programFileName(5)) &&
            !QFile::exists(groupFileName(5)));
    // A new store reads the groups from address 6, which shows that the moved file can be loaded
    // under its new name.
    DataKeys reread(6);
    QVERIFY(reread.loadGroups());
    QCOMPARE(reread.groupLevels().keys(), QStringList({QStringLiteral("Охрана")}));

    // A store without a device file leaves the new address without one too.
    DataKeys *two = stores.dataKeysFor(2);
    two->addKey("12", 1);
    QVERIFY(two->saveProgram());
    // The result is true although nothing moved, so a caller who needs to know has to look at the
    // addresses.
    QVERIFY(stores.move(2, 6) && stores.value(6) == five); // taken: nothing moves
    // Leaves a device file at address 9 that belongs to no store there. If the move let it stay,
    // the moved store would later load another device's keys as its own.
    QVERIFY(DataKeys(9).saveDevice(KeyLayouts::keyList(sampleRecords())));
    QVERIFY(stores.move(2, 9));
    QVERIFY(!QFile::exists(deviceFileName(9)));
    QVERIFY(QFile::exists(programFileName(9)));

    QVERIFY(stores.remove(9));
    // The second call finds no store at address 9 and returns false.
    QVERIFY(!stores.remove(9));
    QCOMPARE(stores.addresses(), QList<quint8>({6}));
    QVERIFY(QFile::exists(programFileName(9))); // removing a device leaves its files
}

// Runs the tests with a QCoreApplication and no window system. The moc file has to be included
// below because the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TestKeyFiles)
#include "tst_keyfiles.moc"
