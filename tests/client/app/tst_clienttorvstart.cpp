// ClientTorv as a process in temporary program folders with the shipped Data/: it starts and stays up
// with its logs, runs once per program file (a second start ends with 0 after saying so, in UTF-8 also
// under a Russian locale; a copy elsewhere runs beside it; a killed first start does not block the
// next; a temporary folder that is not there is named, never taken for "runs already"), ends in order
// on SIGTERM also while closing the window is refused and at any moment of its start (a box of the start
// up included), starts without a box over a copy cut in half, and ends a start whose name tables or
// cache folder fail with the fatal line in Fatal.log and status 255, before any window or setting.

#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "ServerList.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazData.h"
#include "WindowProgramProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

const QString program = QStringLiteral("ClientTorv");
const QByteArray refusal = "Dialog: information \"ClientTorv\": Программа уже выполняется. -> Ok";

QProcessEnvironment russianLocale()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    return env;
}

// Boxes shown as the toolkit shows them: each holds the program until it is closed.
QProcessEnvironment realBoxes()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("TORV_HEADLESS_DIALOGS"), QStringLiteral("0"));
    return env;
}

// The first half of a file in its place.
bool cutInHalf(const QString &path)
{
    const QByteArray bytes = JournalFixtures::readFile(path);
    return bytes.size() > 1 && JournalFixtures::writeFile(path, bytes.left(bytes.size() / 2));
}

// Waits until the process has written the text to its standard error (kept in seen).
bool waitForError(QProcess &process, const QByteArray &text, QByteArray &seen, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text) && timer.elapsed() < timeoutMs && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        seen += process.readAllStandardError();
    }
    seen += process.readAllStandardError();
    return seen.contains(text);
}

} // namespace

class TestClientTorvStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsOncePerProgramFile();
    void killedInstanceDoesNotBlock();
    void missingTemporaryFolder();
    void systemStopDespiteCloseRefusal();
    void systemStopDuringStart_data();
    void systemStopDuringStart();
    void systemStopAtAnyMoment_data();
    void systemStopAtAnyMoment();
    void damagedCopyHoldsNoStart();
    void failedStep_data();
    void failedStep();
};

void TestClientTorvStart::initTestCase()
{
    bindata::registerFileVersions();
}

void TestClientTorvStart::startsOncePerProgramFile()
{
    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    TestProgramFolder other;
    const QString copy = other.installProgram(program);
    QVERIFY(!copy.isEmpty());

    QProcess running;
    startWindowProgram(running, path);
    QByteArray errors;
    QVERIFY2(runningWithLogs(running, folder.path(), program, &errors), errors.constData());
    for (const char *log : {"Info.log", "Critical.log", "Fatal.log"})
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("log/ClientTorv/") + QString::fromLatin1(log))));
    // The window's start made the cache folders.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder.filePath(QStringLiteral("Cache/Base/Note"))).isDir(), 20000);

    // A second start of the same program file says so and ends with 0: in UTF-8, whatever the locale.
    QProcess second;
    startWindowProgram(second, path, russianLocale());
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains(refusal));
    QCOMPARE(running.state(), QProcess::Running);

    // A copy in another folder runs beside it.
    QProcess beside;
    startWindowProgram(beside, copy);
    QByteArray besideErrors;
    QVERIFY2(runningWithLogs(beside, other.path(), program, &besideErrors), besideErrors.constData());
    stopProgram(beside);
    QCOMPARE(beside.exitCode(), 0);

    stopProgram(running);
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    errors += running.readAllStandardError();
    QVERIFY2(!errors.contains("Critical:") && !errors.contains("Fatal:"), errors);
    QCOMPARE(JournalFixtures::readFile(folder.filePath(QStringLiteral("log/ClientTorv/Fatal.log"))), QByteArray());
}

void TestClientTorvStart::killedInstanceDoesNotBlock()
{
    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    QProcess first;
    startWindowProgram(first, path);
    QVERIFY(runningWithLogs(first, folder.path(), program));
    first.kill();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    QProcess next;
    startWindowProgram(next, path);
    QByteArray errors;
    QVERIFY2(runningWithLogs(next, folder.path(), program, &errors), errors.constData());
    QTest::qWait(300);
    QCOMPARE(next.state(), QProcess::Running);
    errors += next.readAllStandardError();
    QVERIFY2(!errors.contains(refusal), errors.constData());
    stopProgram(next);
    QCOMPARE(next.exitCode(), 0);
}

// With TMPDIR naming a folder that is not there, two starts (one from "/") each end saying which folder
// is missing and how to mend it; none takes the working folder for the lock, nor says it runs already.
void TestClientTorvStart::missingTemporaryFolder()
{
    TestProgramFolder folder;
    QVERIFY(!folder.installProgram(QStringLiteral("ClientTorv")).isEmpty());
    const QString failure = startsTwiceWithoutTemporaryFolder(folder.path(), QStringLiteral("ClientTorv"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// "Запретить закрывать программу кнопкой [х]." guards the window's [x] only: a stop asked by the system
// (SIGTERM, as at a logout or a shutdown) ends the program in order, without the refusal, with its
// layout written.
void TestClientTorvStart::systemStopDespiteCloseRefusal()
{
    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Base"))));
    {
        QSettings options(folder.filePath(QStringLiteral("Base/CConfig.ini")), QSettings::IniFormat);
        options.setValue(QStringLiteral("Options/notClose"), true);
    }
    QProcess running;
    startWindowProgram(running, path);
    QByteArray errors;
    QVERIFY2(runningWithLogs(running, folder.path(), program, &errors), errors.constData());
    // The window has been built (it made the cache folders) when the stop comes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder.filePath(QStringLiteral("Cache/Base/Note"))).isDir(), 20000);

    running.terminate();
    const bool ended = running.waitForFinished(20000);
    errors += running.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    QVERIFY2(!errors.contains("Запрещено закрывать программу"), errors);
    const QSettings layout(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
    QVERIFY(layout.contains(QStringLiteral("tabDuty")));
    QVERIFY(layout.contains(QStringLiteral("OptionsPhoto/photoGeometry")));
}

void TestClientTorvStart::systemStopDuringStart_data()
{
    QTest::addColumn<bool>("box");
    // As soon as the program has its logs, before or while its window is built.
    QTest::newRow("early") << false;
    // While a box of the start (a server list that does not read) waits for a user who is not there.
    QTest::newRow("box of the start") << true;
}

// SIGTERM while the client starts ends it in order, with status 0 and its layout written, whatever holds
// the start then; no box is left waiting.
void TestClientTorvStart::systemStopDuringStart()
{
    QFETCH(bool, box);
    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    if (box) {
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("Base"))));
        const QByteArray damaged = bindata::encodeBinFile(bindata::ServerListFile, QByteArray("\x0b", 1));
        QVERIFY(JournalFixtures::writeFile(folder.filePath(QStringLiteral("Base/CConfig.bin")), damaged));
    }
    QProcess running;
    startWindowProgram(running, path, box ? realBoxes() : QProcessEnvironment());
    QByteArray errors;
    QVERIFY2(runningWithLogs(running, folder.path(), program, &errors), errors.constData());
    if (box)
        QVERIFY2(waitForError(running, "Critical: ", errors), errors);

    running.terminate();
    const bool ended = running.waitForFinished(20000);
    errors += running.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    const QSettings layout(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
    QVERIFY2(layout.contains(QStringLiteral("tabDuty")), errors);
    QVERIFY2(!errors.contains("Fatal:"), errors);
}

void TestClientTorvStart::systemStopAtAnyMoment_data()
{
    QTest::addColumn<int>("afterMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("0.01 s") << 10;
    QTest::newRow("0.05 s") << 50;
    QTest::newRow("0.1 s") << 100;
}

// SIGTERM a moment after the start, before or while the application, the logs and the window are made:
// the client ends in order all the same, status 0 and its layout written. Before the program's first
// instruction (the dynamic loader's work, tens of milliseconds on a loaded machine) no code of its own
// can take a signal, so the test starts it with the stop blocked, as a parent may: a stop sent before
// the program catches it waits for it, one sent after reaches its handler.
void TestClientTorvStart::systemStopAtAnyMoment()
{
    QFETCH(int, afterMs);
    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    QProcess running;
    running.setChildProcessModifier([] {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
    });
    QElapsedTimer clock;
    clock.start();
    startWindowProgram(running, path);
    QVERIFY2(running.waitForStarted(20000), qPrintable(running.errorString()));
    // Not a wait for a condition: the moment of the stop, counted from the start.
    while (clock.elapsed() < afterMs)
        QThread::usleep(500);
    running.terminate();
    const bool ended = running.waitForFinished(20000);
    const QByteArray errors = running.readAllStandardError();
    QVERIFY2(ended, errors.constData());
    QVERIFY2(running.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by signal %1 after %2 ms: %3")
                            .arg(running.exitCode())
                            .arg(afterMs)
                            .arg(QString::fromUtf8(errors))));
    QCOMPARE(running.exitCode(), 0);
    const QSettings layout(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
    QVERIFY2(layout.contains(QStringLiteral("tabDuty")), errors);
}

// A cached console whose record was cut in half: the client starts without a box, says in its log that
// the copy went and will be fetched again, and the damaged file is gone.
void TestClientTorvStart::damagedCopyHoldsNoStart()
{
    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    AppPaths::setDataDir(folder.path());
    ServerList servers;
    servers.names().insert(1, QStringLiteral("Основной"));
    servers.hosts().insert(1, QStringLiteral("127.0.0.1"));
    servers.ports().insert(1, freeTcpPort());
    QVERIFY(servers.save(ServerList::defaultPath()));
    QVERIFY(ClientCache::ensureCacheDirs());
    const QString record = ClientCache::recordPath(0x0105);
    QVERIFY(saveVadazData(DataFixtures::sampleConsole(), record, 0));
    QVERIFY(cutInHalf(record));

    QProcess running;
    startWindowProgram(running, path);
    QByteArray errors;
    QVERIFY2(runningWithLogs(running, folder.path(), program, &errors), errors.constData());
    const QByteArray said = "Info: [bindata::loadBinFile] Ошибка загрузки данных из: " +
                            QFileInfo(record).absoluteFilePath().toUtf8() +
                            "; копия удалена, она будет получена заново";
    QVERIFY2(waitForError(running, said, errors), errors);
    QVERIFY(!QFile::exists(record));
    const QByteArray info =
        JournalFixtures::readFile(folder.filePath(QStringLiteral("log/ClientTorv/Info.log")));
    QVERIFY2(info.contains(said.mid(int(qstrlen("Info: ")))), info);
    QCOMPARE(running.state(), QProcess::Running);

    stopProgram(running);
    errors += running.readAllStandardError();
    QCOMPARE(running.exitCode(), 0);
    QVERIFY2(!errors.contains("Dialog:") && !errors.contains("Critical:"), errors);
    QCOMPARE(JournalFixtures::readFile(folder.filePath(QStringLiteral("log/ClientTorv/Critical.log"))),
             QByteArray());
}

void TestClientTorvStart::failedStep_data()
{
    QTest::addColumn<QString>("file"); // under the program folder
    QTest::addColumn<int>("type");     // 0: the file is removed; -1: a plain file takes its place; else
    QTest::addColumn<int>("format");   // it is rewritten with that payload format
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("message");

    const QString tables = QStringLiteral("Ошибка инициализации инфраструктуры VadazStatic");
    const QString cache = QStringLiteral("Ошибка инициализации инфраструктуры VadazPKU");
    QTest::newRow("no Rele.bin") << QStringLiteral("Data/Rele.bin") << 0 << 0 << false << tables;
    QTest::newRow("no Rele.bin, Russian locale") << QStringLiteral("Data/Rele.bin") << 0 << 0 << true << tables;
    QTest::newRow("no Events.bin") << QStringLiteral("Data/Events.bin") << 0 << 0 << false << tables;
    QTest::newRow("Events.bin format 11") << QStringLiteral("Data/Events.bin") << 1 << 11 << false << tables;
    QTest::newRow("Events.bin format 13") << QStringLiteral("Data/Events.bin") << 1 << 13 << false << tables;
    QTest::newRow("Rele.bin format 11") << QStringLiteral("Data/Rele.bin") << 3 << 11 << false << tables;
    QTest::newRow("cache cannot be made") << QStringLiteral("Cache") << -1 << 0 << false << cache;
}

void TestClientTorvStart::failedStep()
{
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(int, format);
    QFETCH(bool, russian);
    QFETCH(QString, message);

    TestProgramFolder folder;
    const QString path = folder.installProgram(program);
    QVERIFY(!path.isEmpty());
    const QString target = folder.filePath(file);
    if (type == 0) {
        QVERIFY(QFile::remove(target));
    } else if (type > 0) {
        QVERIFY(DataFixtures::rewritePayloadFormat(target, quint8(type), char(format)));
    } else {
        QFile blocker(target);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    QProcess process;
    startWindowProgram(process, path, russian ? russianLocale() : QProcessEnvironment());
    QVERIFY(process.waitForFinished(30000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 255);
    QVERIFY2(errors.contains("Fatal: " + message.toUtf8()), errors);
    QVERIFY2(
        errors.contains("Dialog: critical \"Фатальная ошибка в ClientTorv\": " + message.toUtf8() + " -> Ok"),
        errors);
    const QList<QByteArray> fatal = JournalFixtures::readFile(folder.filePath(QStringLiteral("log/ClientTorv/Fatal.log"))).split('\n');
    QCOMPARE(fatal.size(), 2); // one line and its line end
    QVERIFY(fatal.first().endsWith("] " + message.toUtf8()));
    // Nothing after the failed step ran: no settings were written, no cache made for a table failure.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("Base/CConfig.ini"))));
    if (type >= 0)
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("Cache"))));
}

QTEST_GUILESS_MAIN(TestClientTorvStart)
#include "tst_clienttorvstart.moc"
