// ClientTorv as a process in temporary program folders with the shipped Data/: it starts and stays up
// with its logs, runs once per program file (a second start ends with 0 after saying so, in UTF-8 also
// under a Russian locale; a copy elsewhere runs beside it; a killed first start does not block the
// next), ends in order on SIGTERM also while closing the window is refused, and ends a start whose
// name tables or cache folder fail with the fatal line in Fatal.log and status 255, before any window
// or setting.

#include "BinData.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "TestFolders.h"
#include "WindowProgramProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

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

} // namespace

class TestClientTorvStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsOncePerProgramFile();
    void killedInstanceDoesNotBlock();
    void systemStopDespiteCloseRefusal();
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
    QVERIFY2(runningWithLogs(running, folder.path(), program), running.readAllStandardError());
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
    QVERIFY2(runningWithLogs(beside, other.path(), program), beside.readAllStandardError());
    stopProgram(beside);
    QCOMPARE(beside.exitCode(), 0);

    stopProgram(running);
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    const QByteArray errors = running.readAllStandardError();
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
    QVERIFY2(runningWithLogs(next, folder.path(), program), next.readAllStandardError());
    QTest::qWait(300);
    QCOMPARE(next.state(), QProcess::Running);
    QVERIFY(!next.readAllStandardError().contains(refusal));
    stopProgram(next);
    QCOMPARE(next.exitCode(), 0);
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
    QVERIFY2(runningWithLogs(running, folder.path(), program), running.readAllStandardError());
    // The window has been built (it made the cache folders) when the stop comes.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder.filePath(QStringLiteral("Cache/Base/Note"))).isDir(), 20000);

    running.terminate();
    QVERIFY2(running.waitForFinished(20000), running.readAllStandardError());
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    const QByteArray errors = running.readAllStandardError();
    QVERIFY2(!errors.contains("Запрещено закрывать программу"), errors);
    const QSettings layout(folder.filePath(QStringLiteral("Base/CConfigGUI.ini")), QSettings::IniFormat);
    QVERIFY(layout.contains(QStringLiteral("tabDuty")));
    QVERIFY(layout.contains(QStringLiteral("OptionsPhoto/photoGeometry")));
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
