/*
 * Checks how the server program starts with good and with damaged name tables, and what versions
 * DeviceTables gives for some device types. The start-up tests install the program into a
 * temporary folder, run it as a separate process and judge it by its exit status, its stderr and
 * the files in its log folder. Any damage is done between the installation and the start. The
 * version lookups run in the test process itself.
 */
#include "BinData.h"
#include "DataFixtures.h"
#include "DeviceTables.h"
#include "TestFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A file that cannot be opened reads as empty. A check that a log contains a text thus fails when
// the log is missing, while a check that it does not contain one passes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestStaticTables : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startUpWithoutNameTablesEnds_data();
    void startUpWithoutNameTablesEnds();
    void startUpWithShippedTablesRuns();
    void versionLookups();
};

void TestStaticTables::initTestCase()
{
    // Needed in this process because some rows write damaged tables with the fixture writer.
    bindata::registerFileVersions();
}

void TestStaticTables::startUpWithoutNameTablesEnds_data()
{
    QTest::addColumn<QString>("file");
    // The word selects the branch in the test; "format" is handled by the final else, so a new
    // kind of damage needs a branch of its own.
    QTest::addColumn<QString>("damage");
    QTest::newRow("no event names") << "Data/Events.bin"
                                    << "remove";
    QTest::newRow("no relay names") << "Data/Rele.bin"
                                    << "remove";
    QTest::newRow("event names cut short") << "Data/Events.bin"
                                           << "truncate";
    QTest::newRow("relay names of another type") << "Data/Rele.bin"
                                                 << "type";
    QTest::newRow("event names of another format") << "Data/Events.bin"
                                                   << "format";
}

// The start-up reads the name tables before anything else of the server runs; without them it ends
// with a fatal message that names the file, in the program log and on stderr.
void TestStaticTables::startUpWithoutNameTablesEnds()
{
    QFETCH(QString, file);
    QFETCH(QString, damage);
    TestProgramFolder folder;
    const QString exe = folder.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!exe.isEmpty());
    const QString path = folder.filePath(file);
    QVERIFY(QFile::exists(path));
    if (damage == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (damage == QLatin1String("truncate")) {
        QVERIFY(QFile::resize(path, QFileInfo(path).size() - 10));
    } else if (damage == QLatin1String("type")) {
        // The file is well formed and holds real relay names, but it is marked as event names, so
        // only the check of the file type can refuse it.
        QVERIFY(DataFixtures::writeDataFile(path, bindata::EventNamesFile, NameTables().relePayload()));
    } else {
        QByteArray payload = NameTables().eventsPayload();
        // Only the first byte of the payload changes before it is wrapped again with the right
        // type, so the container reads well and the refusal has to come from the payload's reader.
        payload[0] = 11;
        QVERIFY(DataFixtures::writeDataFile(path, bindata::EventNamesFile, payload));
    }

    QTemporaryDir registry;
    QProcess p;
    startProgram(p, exe, {QStringLiteral("-e")}, registry.path());
    if (!p.waitForFinished(20000)) {
        // The process is killed and waited for first, because QFAIL returns from the function and
        // would destroy a QProcess that is still running.
        p.kill();
        p.waitForFinished();
        QFAIL("the server did not end");
    }
    // It ends, with status 255, not with an abort and a core dump.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 255);
    // The canonical path resolves symbolic links in the temporary folder's path, so that the
    // expected text matches the path the server reports.
    const QByteArray fatal =
        "Ошибка инициализации инфраструктуры VadazStatic: файл " +
        (QFileInfo(folder.path()).canonicalFilePath() + QLatin1Char('/') + file).toUtf8() + " не прочитан";
    const QByteArray said = p.readAllStandardError();
    QVERIFY2(said.contains("Fatal: " + fatal), said.constData());
    const QString logDir = folder.filePath(QStringLiteral("log/ServerTorv/"));
    QVERIFY(readAll(logDir + QLatin1String("Fatal.log")).contains(fatal));
    QVERIFY(!readAll(logDir + QLatin1String("Info.log")).contains("Сервер запущен"));
    if (damage != QLatin1String("format")) // the container says first what was wrong with the file
        QVERIFY(readAll(logDir + QLatin1String("Critical.log")).contains(file.toUtf8()));
}

void TestStaticTables::startUpWithShippedTablesRuns()
{
    TestProgramFolder folder;
    const QString exe = folder.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!exe.isEmpty());
    QTemporaryDir registry;
    QProcess p;
    startProgram(p, exe, {QStringLiteral("-e")}, registry.path());
    QVERIFY(p.waitForStarted());
    const QString infoLog = folder.filePath(QStringLiteral("log/ServerTorv/Info.log"));
    // SIGTERM is sent only after this line is in the log, so that it meets a server that is fully
    // up and not one still starting.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(infoLog).contains("Сервер запущен"), 10000);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(10000));
    // Exit code 0 shows that the signal led to an orderly end. The fatal log may exist, provided
    // it is empty.
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("log/ServerTorv/Fatal.log"))) ||
            readAll(folder.filePath(QStringLiteral("log/ServerTorv/Fatal.log"))).isEmpty());
}

// The results act as thresholds: 0 is met by every version, and 65535, the largest quint16, stands
// for a version that is never reached.
void TestStaticTables::versionLookups()
{
    QCOMPARE(DeviceTables::ownValueVersion(14), quint16(400));
    QCOMPARE(DeviceTables::ownValueVersion(2), quint16(0)); // always has its own value
    QCOMPARE(DeviceTables::exitReadVersion(34), quint16(100));
    QCOMPARE(DeviceTables::exitReadVersion(2), quint16(65535)); // never reached
    QCOMPARE(DeviceTables::exitGroupReadVersion(81), quint16(100));
    QCOMPARE(DeviceTables::exitGroupReadVersion(14), quint16(65535));
    QCOMPARE(DeviceTables::relayGroupReadVersion(16), quint16(115));
    QCOMPARE(DeviceTables::relayGroupReadVersion(2), quint16(65535));
    QCOMPARE(DeviceTables::extendedReadVersion(2), quint16(203));
    QCOMPARE(DeviceTables::extendedReadVersion(4), quint16(65535));
}

QTEST_GUILESS_MAIN(TestStaticTables)
#include "tst_statictables.moc"
