/*
 * Compares whole outputs of an event export with texts built a second, simpler way from the same
 * journal. initTestCase() prepares name tables and two console records once; init() then gives
 * each test, and each data row of a test, a new folder and an index with nothing registered. Tests
 * that need rows call openConsoles(), which fills one journal per console through fill() and
 * merges both in the index. The tests of saving go through real files, and look at the content and
 * mode left on disk.
 */
#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "CsvFields.h"
#include "DataFixtures.h"
#include "EventExport.h"
#include "FileModes.h"
#include "TestFolders.h"
#include "VadazCEvents.h"
#include "VadazData.h"
#include "VadazLocalEvents.h"
#include "VadazStatic.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <memory>

#include <sys/resource.h>

// The CSV file and the clipboard text of selected event rows, read in blocks, against the texts the
// journal gives row by row: quoting, both encodings, characters Windows-1251 lacks, rows past a block,
// in any order, outside the index or of a console gone, an empty index, and a failed write.

namespace {

constexpr quint16 firstKey = 0x0101;
constexpr quint16 secondKey = 0x0102;
constexpr int perConsole = 3000; // the two make more rows than one block

// What the export wrote before it read in blocks: each text by row, each line encoded on its own.
QByteArray csvByRow(VadazIEvents &journal, const QList<int> &rows, bool utf8)
{
    const QChar separator = utf8 ? QLatin1Char(',') : QLatin1Char(';');
    QTextCodec *codec = QTextCodec::codecForName(utf8 ? "UTF-8" : "Windows-1251");
    // The header goes through the same codec as the rows, and arg() puts the separator in place of
    // every %1.
    QByteArray bytes = codec->fromUnicode(
        QStringLiteral("Дата%1Время%1Событие%1Раздел%1Описание%1Адрес%1Хозорган\r\n").arg(separator));
    const QString quote = QStringLiteral("\"");
    // Closes one field and opens the next, so the loop adds just the line's first and last quote.
    // A user Иванов "Старший"; смена 2 must come out as "Иванов ""Старший""; смена 2", its
    // semicolon harmless inside the quotes.
    const QString between = quote + separator + quote;
    for (const int row : rows) {
        bytes += codec->fromUnicode(
            quote + quoteCsvField(journal.dateText(row)) + between + quoteCsvField(journal.timeText(row)) +
            between + quoteCsvField(journal.eventText(row)) + between + quoteCsvField(journal.partText(row)) +
            between + quoteCsvField(journal.eventDescription(row)) + between +
            quoteCsvField(journal.eventAddress(row)) + between + quoteCsvField(journal.eventUser(row)) +
            QStringLiteral("\"\r\n"));
    }
    return bytes;
}

// Unlike the CSV, this text has no header and no quoting, and it has the zone between part and
// description. With storedTime two more columns follow the user.
QString clipboardByRow(VadazIEvents &journal, const QList<int> &rows, bool storedTime)
{
    QString text;
    const QChar tab = QLatin1Char('\t');
    for (const int row : rows) {
        text += journal.dateText(row) + tab + journal.timeText(row) + tab + journal.eventText(row) + tab +
                journal.partText(row) + tab + journal.zoneText(row) + tab + journal.eventDescription(row) +
                tab + journal.eventAddress(row) + tab + journal.eventUser(row);
        if (storedTime)
            text += tab + journal.cdateText(row) + tab + journal.ctimeText(row);
        text += QStringLiteral("\r\n");
    }
    return text;
}

// The number keeps the two console names apart. The quotes and the semicolon need CSV quoting; ☃
// and 😀 have no place in Windows-1251, and 😀 takes two UTF-16 units.
VadazData consoleRecord(int number)
{
    VadazData r = DataFixtures::sampleConsole();
    r.namePKU = QStringLiteral("Пульт \"%1\"; корпус, ☃").arg(number);
    r.partName.insert(1, QStringLiteral("Склад \"Север\""));
    r.devDescr.insert(3, QStringLiteral("Прибор 😀 три"));
    r.rebuildIndexes();
    return r;
}

enum class Source
{
    Merged,
    // The second journal is released after the merge, and the index is not reordered afterwards.
    MergedOneReleased,
    OneConsole,
    EmptyIndex
};

// Which row numbers are asked for; Mixed also holds repeated rows and rows out of range.
enum class Order
{
    Ascending,
    Mixed,
    None
};

} // namespace

// QFETCH and addColumn need these enums as metatypes. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace and after the enums.
Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(Order)

class TestEventExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sameAsRowByRow_data();
    void sameAsRowByRow();
    void failedWriteKeepsFile();
    void fileModes();

private:
    // Fills console journal with records of every kind, user numbers 0-4 (4 has no name).
    void fill(VadazEvents &journal, int console);
    // Both consoles filled, in the merged index.
    void openConsoles();

    TestProgramFolder folder;
    std::unique_ptr<QTemporaryDir> dir;
    // The journals are opened with the addresses of these records, so the records must outlive
    // them.
    VadazData records[2];
    std::unique_ptr<VadazLocalEvents> consoles[2];
    std::unique_ptr<VadazCEvents> index;
};

void TestEventExport::initTestCase()
{
    QVERIFY(folder.copyShippedData());
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
    QVERIFY(VadazStatic::loadNameTables(folder.path()));
    records[0] = consoleRecord(1);
    records[1] = consoleRecord(2);
}

void TestEventExport::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(ClientCache::ensureCacheDirs());
    index = std::make_unique<VadazCEvents>();
}

void TestEventExport::cleanup()
{
    // The index was given raw pointers to the journals, so it goes before them.
    index.reset();
    consoles[0].reset();
    consoles[1].reset();
}

void TestEventExport::fill(VadazEvents &journal, int console)
{
    QVERIFY(journal.setUserNames({{1, QStringLiteral("Иванов \"Старший\"; смена 2")},
                                  {2, QStringLiteral("Snow ☃ man, Müller")},
                                  {3, QStringLiteral("Смайл 😀\r\nвторая строка")}},
                                 0));
    for (int i = 0; i < perConsole; ++i) {
        EventRecord r;
        // Interleaved storing times, so the merged rows alternate between the consoles.
        r.cdate = 0x68000000u + quint32(i) * 2 + quint32(console);
        // The event's time differs from its storing time except in record 0 of console 0, so a
        // mix-up of the two shows in the texts.
        r.data.date = 0x68000000u + quint32(i) * 61;
        // Both factors are odd, so the casts, which keep the value modulo 256, run through all 256
        // flags and all 256 event codes within the 3000 records.
        r.data.flags = quint8(i * 37);
        r.data.event = quint8(i * 7);
        r.data.device = quint8(i % 5);
        r.data.unit = quint8(i % 4);
        // Gives 100, 1, 2, 100, 1, 2 and so on.
        r.data.other1 = quint16(i % 3 == 0 ? 100 : i % 3);
        r.data.other2 = quint16(i % 6);
        QByteArray image = r.toBytes() + QByteArray(2, '\0');
        // The user number takes the two bytes after the event record, low byte first. Numbers 0
        // and 4 are not in the name table above.
        qToLittleEndian<quint16>(quint16(i % 5), image.data() + EventRecord::size);
        QVERIFY(journal.writeRecord(i, image));
    }
    journal.flush();
}

void TestEventExport::openConsoles()
{
    for (int c = 0; c < 2; ++c) {
        consoles[c] = std::make_unique<VadazLocalEvents>();
        consoles[c]->open(&records[c], false, c == 0 ? firstKey : secondKey);
        fill(*consoles[c], c);
        index->registerJournal(c == 0 ? firstKey : secondKey, consoles[c].get());
    }
    index->reorder();
    QCOMPARE(index->count(), 2 * perConsole);
}

void TestEventExport::sameAsRowByRow_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<Order>("order");
    QTest::newRow("merged, every row") << Source::Merged << Order::Ascending;
    QTest::newRow("merged, mixed rows and rows outside") << Source::Merged << Order::Mixed;
    QTest::newRow("merged, a console gone") << Source::MergedOneReleased << Order::Ascending;
    QTest::newRow("one console's journal") << Source::OneConsole << Order::Mixed;
    QTest::newRow("empty index") << Source::EmptyIndex << Order::Mixed;
    QTest::newRow("no rows") << Source::Merged << Order::None;
}

void TestEventExport::sameAsRowByRow()
{
    QFETCH(Source, source);
    QFETCH(Order, order);
    VadazIEvents *journal = index.get();
    if (source != Source::EmptyIndex) {
        openConsoles();
        // A failed QVERIFY in a helper returns from that helper alone, so the caller has to stop
        // by itself.
        if (QTest::currentTestFailed())
            return;
        if (source == Source::MergedOneReleased)
            index->releaseJournal(secondKey);
        if (source == Source::OneConsole)
            journal = consoles[0].get();
    }
    // An empty index is still asked for rows. With 2 here, Mixed gives 0, 1, -1, 2, 7, 7, 7, 1, 0,
    // none of which exists.
    const int count = source == Source::EmptyIndex ? 2 : journal->count();
    QList<int> rows;
    if (order != Order::None) {
        for (int row = 0; row < count; ++row)
            rows << row;
    }
    if (order == Order::Mixed) {
        // For 6000 rows this gives 2999 down to 0, then 3000 to 5999; the next line adds -1, 6000,
        // 6005, 7, 7, 3000 and 0.
        std::reverse(rows.begin(), rows.begin() + rows.size() / 2);
        rows << -1 << count << count + 5 << 7 << 7 << count / 2 << 0;
    }

    for (const bool utf8 : {false, true}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(EventExport::writeCsv(buffer, *journal, rows, utf8));
        QCOMPARE(bytes, csvByRow(*journal, rows, utf8));
        // The comparison above would also hold if both sides lacked the user names, so two of them
        // are looked for in the bytes. Windows-1251 has no ü, hence UTF-8 alone.
        if (utf8 && order != Order::None && source != Source::EmptyIndex) {
            QVERIFY(bytes.contains("\"\"Старший\"\"; смена 2\""));
            QVERIFY(bytes.contains("Müller"));
        }
    }
    for (const bool storedTime : {false, true})
        QCOMPARE(EventExport::clipboardText(*journal, rows, storedTime),
                 clipboardByRow(*journal, rows, storedTime));
}

void TestEventExport::failedWriteKeepsFile()
{
    openConsoles();
    if (QTest::currentTestFailed())
        return;
    QList<int> rows;
    for (int row = 0; row < index->count(); ++row)
        rows << row;
    const QString path = dir->filePath(QStringLiteral("export.csv"));
    {
        // The inner block closes this file before the export replaces it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        QCOMPARE(old.write("the old file\n"), qint64(13));
    }
    // Files of this process may grow to 64 KB only: the export of 6,000 rows does not fit.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Quotes, separators and line end alone take 22 bytes a row, 132,000 for 6,000 rows, well over
    // the 65,536 allowed. The hard limit stays, so the soft one can be raised again without
    // privileges.
    small.rlim_cur = 64 * 1024;
    // By default this signal ends the process; ignored, it lets the write fail with an error.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const EventExport::Save result = EventExport::saveCsv(path, *index, rows, true, &error);
    // The limit and the signal are put back before the result is checked, since a failed QCOMPARE
    // returns at once and would leave them to later tests.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    QCOMPARE(result, EventExport::Save::NotWritten);
    QVERIFY(!error.isEmpty());
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the old file\n"));
    // The pattern would also match a temporary file named after the target, so none may be left
    // behind.
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("export.csv*")}, QDir::Files),
             QStringList{QStringLiteral("export.csv")});

    // Without the limit the same export replaces the file.
    QCOMPARE(EventExport::saveCsv(path, *index, rows, true, &error), EventExport::Save::Saved);
    // An open handle can go on reading the replaced file, so the path is opened anew.
    old.close();
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), csvByRow(*index, rows, true));
    // A folder that does not exist: not opened.
    QCOMPARE(
        EventExport::saveCsv(dir->filePath(QStringLiteral("no/such/export.csv")), *index, rows, true, &error),
        EventExport::Save::NotOpened);
}

void TestEventExport::fileModes()
{
    // The table is the operator's file: new, it gets what a plain write would give it (0666 less the
    // umask); replacing one, it keeps the mode that one had.
    openConsoles();
    if (QTest::currentTestFailed())
        return;
    const QList<int> rows{0, 1, 2};
    const QString path = dir->filePath(QStringLiteral("modes.csv"));
    QString error;
    for (const int mask : {022, 027}) {
        const FileModes::ScopedUmask scoped{mode_t(mask)};
        // Without this the second pass would replace the file of the first and keep its 0604.
        QFile::remove(path);
        QCOMPARE(EventExport::saveCsv(path, *index, rows, false, &error), EventExport::Save::Saved);
        // 0666 less 022 is 644, less 027 is 640; as octal text, a failure is readable.
        QCOMPARE(QString::number(FileModes::of(path), 8), QString::number(0666 & ~mask, 8));
        // Neither umask yields 0604, so finding it after the next save shows that the mode was
        // kept.
        QVERIFY(FileModes::set(path, 0604));
        QCOMPARE(EventExport::saveCsv(path, *index, rows, true, &error), EventExport::Save::Saved);
        QCOMPARE(QString::number(FileModes::of(path), 8), QStringLiteral("604"));
    }
}

QTEST_GUILESS_MAIN(TestEventExport)
#include "tst_eventexport.moc"
