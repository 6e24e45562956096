/*
 * Saves, loads and damages binary container files in a temporary folder, checking bytes, return
 * values and log lines. A container is a 12-byte header (two magic bytes, type, version,
 * little-endian 64-bit stamp) followed by a body in qCompress's form. The version registry and the
 * copy folder are process-wide, so init() refills the one and cleanup() resets the other. An
 * expected log line has to be announced with ignoreMessage before the call that writes it. One
 * test forks a child process to make a write fail, which ties the program to POSIX.
 */
#include "BinData.h"
#include "BoundedInflate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// An unreadable file and an empty one both give an empty array, so a comparison says something
// only when the expected bytes are not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QFile creates the file but not its folder; callers make missing folders with mkpath first.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The same seed gives the same bytes in every run, so a failure can be repeated. Random bytes
// hardly compress, which keeps the saved body about as large as the payload.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &b : out)
        b = char(random.bounded(256));
    return out;
}

// A header followed by a body whose declared size is set by hand.
QByteArray withDeclaredSize(const QByteArray &image, quint32 declared)
{
    QByteArray out = image;
    // qCompress puts the unpacked length, four bytes big-endian, before the zlib stream, so it
    // lies directly behind the header. The stream itself stays intact and disagrees only with the
    // declared size. data() detaches the copy, leaving the caller's image unchanged.
    qToBigEndian<quint32>(declared, out.data() + bindata::headerSize);
    return out;
}

// Matches a whole log line whose middle is the system's own reason, which may differ between
// machines. Prefix and path are escaped, since brackets and dots would otherwise act as pattern
// characters.
QRegularExpression exactLine(const QString &prefix, const QString &fileName)
{
    return QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix) + QStringLiteral(".+: ") +
                              QRegularExpression::escape(fileName) + QLatin1Char('$'));
}

} // namespace

class TestBinData : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs init() and cleanup() around each data row, not just around each test function,
    // so every row starts with an empty folder and a full registry.
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void stampZeroIsNow();
    void headerBytes_data();
    void headerBytes();
    void refused_data();
    void refused();
    void missingFileAndFolder();
    void registryDecidesVersion();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void payloadConvention();
    void bodyAsQCompressWritesIt_data();
    void bodyAsQCompressWritesIt();

private:
    // Owned by the fixture: created in init(), deleted and set to null in cleanup().
    QTemporaryDir *dir = nullptr;
};

void TestBinData::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    // Cleared first so that entries left from an earlier test cannot survive;
    // registryDecidesVersion empties and refills the registry itself.
    binFileVersions.clear();
    bindata::registerFileVersions();
}

void TestBinData::cleanup()
{
    // refused() points the copy folder into the temporary folder, so the setting must not outlive
    // that folder. This also runs when a check failed halfway through the test.
    bindata::setCopyFolder(QString());
    delete dir;
    dir = nullptr;
}

void TestBinData::roundTrip_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("one byte") << QByteArray(1, char(12));
    QTest::newRow("text") << QByteArray("Пульт 1, зона 3. ").repeated(600);
    QTest::newRow("random 300 KB") << randomBytes(300 * 1024, 7);
}

void TestBinData::roundTrip()
{
    QFETCH(QByteArray, payload);
    const QString path = dir->filePath(QStringLiteral("PKU001.bin"));

    const int size = bindata::saveBinFile(path, bindata::ConsoleFile, payload, 1234);
    // The result counts the whole file, header included, and loadBinFile below returns the same
    // number. Zero is left to mean failure.
    QCOMPARE(size, bindata::headerSize + int(qCompress(payload).size()));
    QCOMPARE(QFileInfo(path).size(), qint64(size));

    QByteArray loaded;
    qint64 stamp = 0;
    QCOMPARE(bindata::loadBinFile(path, bindata::ConsoleFile, loaded, stamp), size);
    QCOMPARE(stamp, qint64(1234));
    QCOMPARE(loaded, payload);
}

void TestBinData::stampZeroIsNow()
{
    const QString path = dir->filePath(QStringLiteral("tState.bin"));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    // A stamp of 0 asks for the current time. The clock is read before and after the save, and the
    // bounds are inclusive because all three readings may fall in the same millisecond.
    QVERIFY(bindata::saveBinFile(path, bindata::ConsoleStateFile, "x", 0) > 0);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(path, bindata::ConsoleStateFile, payload, stamp) > 0);
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(QString::number(stamp)));
}

void TestBinData::headerBytes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("head");
    QTest::newRow("console file") << int(bindata::ConsoleFile) << QByteArray::fromHex("A8 D5 80 01");
    // A type without a registry entry is written with version 0, and headerBytes() shows that it
    // loads again while it stays unregistered.
    QTest::newRow("alarm operators, not registered")
        << int(bindata::AlarmOperatorsFile) << QByteArray::fromHex("A8 D5 84 00");
    QTest::newRow("notes") << int(bindata::NotesFile) << QByteArray::fromHex("A8 D5 8F 01");
    QTest::newRow("event names") << int(bindata::EventNamesFile) << QByteArray::fromHex("A8 D5 01 01");
}

void TestBinData::headerBytes()
{
    QFETCH(int, type);
    QFETCH(QByteArray, head);
    const QString path = dir->filePath(QStringLiteral("file.bin"));
    // The escape ends at the blank, which is no hexadecimal digit, so the first byte is 0x0c.
    const QByteArray payload("\x0c payload");

    // The eight bytes of this stamp all differ, so the file shows their order: the lowest, 08,
    // comes first.
    QVERIFY(bindata::saveBinFile(path, quint8(type), payload, 0x0102030405060708) > 0);
    const QByteArray bytes = readFile(path);
    QCOMPARE(bytes.left(4).toHex(' '), head.toHex(' '));
    QCOMPARE(bytes.mid(4, 8).toHex(' '), QByteArray("08 07 06 05 04 03 02 01"));
    QCOMPARE(bytes.mid(12), qCompress(payload));

    QByteArray loaded;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(path, quint8(type), loaded, stamp) > 0);
    QCOMPARE(loaded, payload);
}

void TestBinData::refused_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    // Tells how far loading got. A wrong magic, type or version leaves the caller's payload alone;
    // once these have passed, a failure empties it. The stamp changes as soon as its eight bytes
    // have been read, even if the body then fails.
    QTest::addColumn<bool>("payloadEmptied");
    QTest::addColumn<qint64>("stampAfter");

    const qint64 untouched = 77; // the caller's stamp before the call
    const QByteArray good = bindata::encodeBinFile(bindata::ConsoleFile, randomBytes(5000, 3), 1234);
    // Each call changes one byte in a fresh copy, so rows do not affect each other. Offset 1 is in
    // the magic, offset 3 is the version.
    auto edited = [&good](int at, char value) {
        QByteArray out = good;
        out[at] = value;
        return out;
    };
    const QString badFile = QStringLiteral("Неверный файл");
    const QString badType = QStringLiteral("Неверный тип файла");
    const QString badVersion = QStringLiteral("Неверная версия файла");
    const QString badData = QStringLiteral("Ошибка загрузки данных из");

    QTest::newRow("console file read as password file")
        << good << int(bindata::PasswordFile) << badType << false << untouched;
    // Console files are registered with version 1, so both 2 and 0 are refused: the version must
    // match exactly, and older is no better than newer.
    QTest::newRow("newer version") << edited(3, 2) << int(bindata::ConsoleFile) << badVersion << false
                                   << untouched;
    QTest::newRow("version 0 of a registered type")
        << edited(3, 0) << int(bindata::ConsoleFile) << badVersion << false << untouched;
    QTest::newRow("wrong magic") << edited(1, char(0xD6)) << int(bindata::ConsoleFile) << badFile << false
                                 << untouched;
    QTest::newRow("empty file") << QByteArray() << int(bindata::ConsoleFile) << badFile << false << untouched;
    QTest::newRow("one byte") << good.left(1) << int(bindata::ConsoleFile) << badFile << false << untouched;
    // The magic passes here, and the missing type byte is reported as a wrong type, not as a wrong
    // file.
    QTest::newRow("just the magic") << good.left(2) << int(bindata::ConsoleFile) << badType << false
                                    << untouched;
    // Nine bytes hold magic, type, version and only five of the stamp's eight bytes, so the
    // payload is emptied but the caller's stamp stays at 77.
    QTest::newRow("stamp cut off") << good.left(9) << int(bindata::ConsoleFile) << badData << true
                                   << untouched;
    // The stamp is complete and is handed over as 1234; only the body is missing.
    QTest::newRow("header only") << good.left(12) << int(bindata::ConsoleFile) << badData << true
                                 << qint64(1234);
    // XOR with 0x55 changes the byte whatever its value; writing a fixed value might leave it as
    // it was.
    QTest::newRow("damaged body") << edited(int(good.size()) / 2, char(good.at(good.size() / 2) ^ 0x55))
                                  << int(bindata::ConsoleFile) << badData << true << qint64(1234);
    QTest::newRow("body cut short") << good.left(good.size() - 10) << int(bindata::ConsoleFile) << badData
                                    << true << qint64(1234);
    // Declares 4,294,967,280 bytes for a stream that unpacks to 5000.
    QTest::newRow("declares 4 GB") << withDeclaredSize(good, 0xFFFFFFF0u) << int(bindata::ConsoleFile)
                                   << badData << true << qint64(1234);
    QTest::newRow("declares one byte past the limit")
        << withDeclaredSize(good, quint32(bindata::maxPayloadSize + 1)) << int(bindata::ConsoleFile)
        << badData << true << qint64(1234);
    // The stream unpacks to 5000 bytes, one more than declared. It must be refused, not cut to
    // 4999.
    QTest::newRow("holds more than it declares")
        << withDeclaredSize(good, 4999) << int(bindata::ConsoleFile) << badData << true << qint64(1234);
}

void TestBinData::refused()
{
    QFETCH(QByteArray, image);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(bool, payloadEmptied);
    QFETCH(qint64, stampAfter);

    const QString path = dir->filePath(QStringLiteral("PKU007.bin"));
    QVERIFY(writeFile(path, image));
    // decodeBinFile logs under loadBinFile's name too, so one text serves both passes.
    const QByteArray expected = QStringLiteral("[bindata::loadBinFile] %1: %2").arg(message, path).toUtf8();

    // From the file and from the same bytes in memory.
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray payload("caller's payload");
        // Must equal "untouched" in refused_data(), since rows where the stamp stays compare
        // against that value.
        qint64 stamp = 77;
        // Covers one message only and is needed again in each pass; the test fails if the message
        // does not come.
        QTest::ignoreMessage(QtCriticalMsg, expected.constData());
        const int result = pass == 0 ? bindata::loadBinFile(path, quint8(type), payload, stamp)
                                     : bindata::decodeBinFile(image, path, quint8(type), payload, stamp);
        QCOMPARE(result, 0);
        QCOMPARE(payload, payloadEmptied ? QByteArray() : QByteArray("caller's payload"));
        QCOMPARE(stamp, stampAfter);
    }
    // A file of the program's own stays for whoever looks into it.
    QVERIFY(QFile::exists(path));

    // A copy of what a server holds: removed, so it is fetched again, and said without a critical line.
    // The same bytes in memory, even named after a copy, are no file to remove.
    bindata::setCopyFolder(dir->filePath(QStringLiteral("Cache")));
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Cache/Base")));
    // Lies one level below the copy folder, so files in subfolders count as copies too.
    const QString copy = dir->filePath(QStringLiteral("Cache/Base/PKU007.bin"));
    QVERIFY(writeFile(copy, image));
    QByteArray payload("caller's payload");
    qint64 stamp = 77;
    QTest::ignoreMessage(
        QtCriticalMsg,
        QStringLiteral("[bindata::loadBinFile] %1: %2").arg(message, copy).toUtf8().constData());
    QCOMPARE(bindata::decodeBinFile(image, copy, quint8(type), payload, stamp), 0);
    QVERIFY(QFile::exists(copy));
    // The decoding above may have emptied the payload and set the stamp, so both start again from
    // known values.
    payload = "caller's payload";
    stamp = 77;
    // The line drops to information level and says that the copy was deleted and will be fetched
    // again. A critical line would not match this expectation.
    QTest::ignoreMessage(QtInfoMsg, QStringLiteral("[bindata::loadBinFile] %1: %2; копия удалена, она будет "
                                                   "получена заново")
                                        .arg(message, copy)
                                        .toUtf8()
                                        .constData());
    QCOMPARE(bindata::loadBinFile(copy, quint8(type), payload, stamp), 0);
    QCOMPARE(payload, payloadEmptied ? QByteArray() : QByteArray("caller's payload"));
    QCOMPARE(stamp, stampAfter);
    QVERIFY(!QFile::exists(copy));
    // Beside the copy folder, not in it.
    const QString beside = dir->filePath(QStringLiteral("Cache2/PKU007.bin"));
    // "Cache2" begins with "Cache", so comparing bare path prefixes would take this file for a
    // copy and delete it.
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Cache2")));
    QVERIFY(writeFile(beside, image));
    QTest::ignoreMessage(
        QtCriticalMsg,
        QStringLiteral("[bindata::loadBinFile] %1: %2").arg(message, beside).toUtf8().constData());
    QCOMPARE(bindata::loadBinFile(beside, quint8(type), payload, stamp), 0);
    QVERIFY(QFile::exists(beside));
}

void TestBinData::missingFileAndFolder()
{
    const QString missing = dir->filePath(QStringLiteral("Base/PKU001.bin"));
    QByteArray payload("kept");
    qint64 stamp = 5;
    // The line ends in the path, and the reason before it comes from the system, hence a pattern
    // in place of a fixed text.
    QTest::ignoreMessage(QtCriticalMsg, exactLine(QStringLiteral("[bindata::loadBinFile] "), missing));
    QCOMPARE(bindata::loadBinFile(missing, bindata::ConsoleFile, payload, stamp), 0);
    // A file that cannot be opened leaves both of the caller's values as they were.
    QCOMPARE(payload, QByteArray("kept"));
    QCOMPARE(stamp, qint64(5));

    // Saving never creates the folder.
    QTest::ignoreMessage(QtCriticalMsg, exactLine(QStringLiteral("[bindata::saveBinFile] "), missing));
    QCOMPARE(bindata::saveBinFile(missing, bindata::ConsoleFile, "x", 1), 0);
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("Base"))));
}

void TestBinData::registryDecidesVersion()
{
    // A file written before the registry is filled carries version 0 and is refused once it is.
    const QString path = dir->filePath(QStringLiteral("PWD001.bin"));
    binFileVersions.clear();
    QVERIFY(bindata::saveBinFile(path, bindata::PasswordFile, "x", 1) > 0);
    // Offset 3 is the version byte.
    QCOMPARE(readFile(path).at(3), char(0));

    bindata::registerFileVersions();
    QByteArray payload;
    qint64 stamp = 0;
    QTest::ignoreMessage(
        QtCriticalMsg,
        qUtf8Printable(QStringLiteral("[bindata::loadBinFile] Неверная версия файла: %1").arg(path)));
    QCOMPARE(bindata::loadBinFile(path, bindata::PasswordFile, payload, stamp), 0);

    // Pins the size of the registry: registering another file type means changing this number as
    // well.
    QCOMPARE(binFileVersions.size(), 18);
    QVERIFY(!binFileVersions.contains(bindata::AlarmOperatorsFile));
}

namespace {
// For the forked child, which inherits QtTest's handler and output; what the save logs there would
// otherwise mix into the parent's report.
void discardMessages(QtMsgType, const QMessageLogContext &, const QString &) {}
} // namespace

void TestBinData::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("maxBytes");
    // The write fails part of the way through; or only the flush of the last buffered bytes at the end.
    QTest::newRow("large file, 64 KiB limit") << 1024 * 1024 << 64 * 1024;
    QTest::newRow("small file, no byte allowed") << 100 << 0;
}

void TestBinData::failedSaveKeepsOldFile()
{
    QFETCH(int, size);
    QFETCH(int, maxBytes);
    const QString path = dir->filePath(QStringLiteral("PKU001.bin"));
    QVERIFY(bindata::saveBinFile(path, bindata::ConsoleFile, "old contents", 1111) > 0);
    const QByteArray oldBytes = readFile(path);
    // Random bytes keep 1 MiB from shrinking below the 64 KiB limit; a compressible payload might
    // fit, and the save would succeed.
    const QByteArray big = randomBytes(size, 11);

    // A child process whose files may not grow past the limit.
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        qInstallMessageHandler(discardMessages);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error that saveBinFile can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // Read first so that the hard limit keeps its value; only the soft limit is lowered.
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(maxBytes);
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = bindata::saveBinFile(path, bindata::ConsoleFile, big, 2222);
        // Leaves at once, without destructors or exit handlers. Returning would carry on the test
        // run in the child, and cleanup() there would delete the folder the parent still uses.
        // Exit code 0 means that the save failed as expected.
        _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    // False if a signal ended the child, in which case the exit status below would mean nothing.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0); // the save reported failure

    QCOMPARE(readFile(path), oldBytes);
    // Only the old file may remain. Hidden entries are listed too, so a leftover temporary file
    // with a leading dot would show.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("PKU001.bin")});
    QByteArray payload;
    qint64 stamp = 0;
    QVERIFY(bindata::loadBinFile(path, bindata::ConsoleFile, payload, stamp) > 0);
    QCOMPARE(payload, QByteArray("old contents"));

    // Without the limit the same save goes through and replaces the file.
    QVERIFY(bindata::saveBinFile(path, bindata::ConsoleFile, big, 2222) > 0);
    QVERIFY(bindata::loadBinFile(path, bindata::ConsoleFile, payload, stamp) > 0);
    QCOMPARE(payload, big);
}

void TestBinData::payloadConvention()
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly | QIODevice::Truncate);
        bindata::startPayload(out);
        out << QStringLiteral("Пульт") << qint32(5);
    }
    // startPayload writes the byte 0c. QDataStream then writes the string's length in bytes,
    // big-endian: five characters of two bytes each make 10, or 00 00 00 0a.
    QCOMPARE(payload.left(5).toHex(' '), QByteArray("0c 00 00 00 0a"));

    QDataStream in(payload);
    QVERIFY(bindata::startReading(in));
    QString name;
    qint32 number = 0;
    in >> name >> number;
    QCOMPARE(name, QStringLiteral("Пульт"));
    QCOMPARE(number, 5);

    // With 11 in place of 12 in the first byte, startReading must refuse the payload.
    payload[0] = 11;
    QDataStream other(payload);
    QVERIFY(!bindata::startReading(other));
}

void TestBinData::bodyAsQCompressWritesIt_data()
{
    QTest::addColumn<QByteArray>("payload");
    QByteArray varied(200000, Qt::Uninitialized);
    // The first term repeats every 251 bytes and the second changes every 512, so the pattern
    // drifts along the array. At the last index the product is 1,583,792,081, which still fits an
    // int; a much longer array would overflow it.
    for (int i = 0; i < varied.size(); ++i)
        varied[i] = char((i * 7919) % 251 ^ (i >> 9));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("\x0c", 1);
    QTest::newRow("saved codes") << QByteArray::fromHex(
        "0c 00000002 0195 c898 00000001 01c6 00000001 010107");
    QTest::newRow("repetitive") << QByteArray(100000, 'a');
    QTest::newRow("varied, 200 KB") << varied;
}

// The container's body is byte for byte what qCompress writes, whatever the thread and however many
// bodies that thread made before (its stream is used again).
void TestBinData::bodyAsQCompressWritesIt()
{
    QFETCH(QByteArray, payload);
    const QByteArray expected = qCompress(payload, -1);
    QCOMPARE(bindata::compressBody(payload), expected);
    // Puts a different body between two runs of the same payload, so anything the reused stream
    // kept from one body would show in the next comparison.
    QCOMPARE(bindata::compressBody(QByteArray(300, 'z')), qCompress(QByteArray(300, 'z'), -1));
    QCOMPARE(bindata::compressBody(payload), expected);
    QByteArray onOther;
    // A new thread has made no bodies yet, so this compares a first use with the repeated use
    // above. join() must come before onOther is read, because the thread writes it.
    std::thread other([&] { onOther = bindata::compressBody(payload); });
    other.join();
    QCOMPARE(onOther, expected);
    if (payload.isEmpty())
        return;
    QByteArray back;
    // Unpacks what qCompress wrote, with the largest permitted payload as its bound. The empty
    // payload has already returned and is compared only in packed form.
    QCOMPARE(bindata::boundedUncompress(expected, bindata::maxPayloadSize, back), bindata::InflateResult::Ok);
    QCOMPARE(back, payload);
}

QTEST_GUILESS_MAIN(TestBinData)
#include "tst_bindata.moc"
