// TorvSetup as a process in temporary program folders with the shipped Data/: it starts and stays up
// with its logs, runs once per program file (a second start ends with 0 after saying so; a killed first
// start does not block the next; a temporary folder that is not there is named, never taken for "runs
// already"), ends every failed start-up step with its fatal line in Fatal.log and status 255, and ends
// with 255 and nothing written when the configurator password is not given.

#include "AccessFiles.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "TestFolders.h"
#include "WindowProgramProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

const QByteArray refusal = "Dialog: information \"TorvSetup\": Программа уже выполняется. -> Ok";

} // namespace

class TestTorvSetupStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsOncePerProgramFile();
    void killedInstanceDoesNotBlock();
    void missingTemporaryFolder();
    void failedStep_data();
    void failedStep();
    void loginCancelled();
};

void TestTorvSetupStart::initTestCase()
{
    bindata::registerFileVersions();
}

void TestTorvSetupStart::startsOncePerProgramFile()
{
    TestProgramFolder folder;
    const QString program = folder.installProgram(QStringLiteral("TorvSetup"));
    QVERIFY(!program.isEmpty());
    TestProgramFolder other;
    const QString copy = other.installProgram(QStringLiteral("TorvSetup"));
    QVERIFY(!copy.isEmpty());

    QProcess running;
    startWindowProgram(running, program);
    QByteArray errors;
    QVERIFY2(runningWithLogs(running, folder.path(), QStringLiteral("TorvSetup"), &errors),
             errors.constData());
    for (const char *log : {"Info.log", "Critical.log", "Fatal.log"})
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("log/TorvSetup/") + QString::fromLatin1(log))));
    // The data folders come after the instance key.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(folder.filePath(QStringLiteral("Base/Note"))).isDir(), 20000);

    // A second start of the same program file says so and ends with 0.
    QProcess second;
    startWindowProgram(second, program);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains(refusal));
    QCOMPARE(running.state(), QProcess::Running);

    // A copy in another folder runs beside it.
    QProcess beside;
    startWindowProgram(beside, copy);
    QByteArray besideErrors;
    QVERIFY2(runningWithLogs(beside, other.path(), QStringLiteral("TorvSetup"), &besideErrors),
             besideErrors.constData());
    stopProgram(beside);
    QCOMPARE(beside.exitCode(), 0);

    stopProgram(running);
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    errors += running.readAllStandardError();
    QVERIFY2(!errors.contains("Critical:") && !errors.contains("Fatal:"), errors);
    QCOMPARE(JournalFixtures::readFile(folder.filePath(QStringLiteral("log/TorvSetup/Fatal.log"))), QByteArray());
}

void TestTorvSetupStart::killedInstanceDoesNotBlock()
{
    TestProgramFolder folder;
    const QString program = folder.installProgram(QStringLiteral("TorvSetup"));
    QVERIFY(!program.isEmpty());
    QProcess first;
    startWindowProgram(first, program);
    QVERIFY(runningWithLogs(first, folder.path(), QStringLiteral("TorvSetup")));
    first.kill();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    QProcess next;
    startWindowProgram(next, program);
    QByteArray errors;
    QVERIFY2(runningWithLogs(next, folder.path(), QStringLiteral("TorvSetup"), &errors), errors.constData());
    QTest::qWait(300);
    QCOMPARE(next.state(), QProcess::Running);
    errors += next.readAllStandardError();
    QVERIFY2(!errors.contains(refusal), errors.constData());
    stopProgram(next);
}

// With TMPDIR naming a folder that is not there, two starts (one from "/") each end saying which folder
// is missing and how to mend it; none takes the working folder for the lock, nor says it runs already.
void TestTorvSetupStart::missingTemporaryFolder()
{
    TestProgramFolder folder;
    QVERIFY(!folder.installProgram(QStringLiteral("TorvSetup")).isEmpty());
    const QString failure = startsTwiceWithoutTemporaryFolder(folder.path(), QStringLiteral("TorvSetup"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}
void TestTorvSetupStart::failedStep_data()
{
    QTest::addColumn<QString>("file"); // under the program folder
    QTest::addColumn<int>("type");     // 0: the file is removed; else it is rewritten with format
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("message");

    const QString tables = QStringLiteral("Ошибка инициализации инфраструктуры VadazStatic");
    const QString pultcfg = QStringLiteral("Ошибка инициализации инфраструктуры pultcfg.");
    QTest::newRow("no Events.bin") << QStringLiteral("Data/Events.bin") << 0 << 0 << tables;
    QTest::newRow("no Rele.bin") << QStringLiteral("Data/Rele.bin") << 0 << 0 << tables;
    QTest::newRow("no Eventsp.bin") << QStringLiteral("Data/Eventsp.bin") << 0 << 0 << pultcfg;
    QTest::newRow("Events.bin format 11") << QStringLiteral("Data/Events.bin") << 1 << 11 << tables;
    QTest::newRow("Rele.bin format 13") << QStringLiteral("Data/Rele.bin") << 3 << 13 << tables;
    QTest::newRow("Eventsp.bin format 11") << QStringLiteral("Data/Eventsp.bin") << 2 << 11 << pultcfg;
    QTest::newRow("Base cannot be made") << QStringLiteral("Base") << -1 << 0
                                         << QStringLiteral("Ошибка инициализации инфраструктуры VadazPKU");
}

void TestTorvSetupStart::failedStep()
{
    QFETCH(QString, file);
    QFETCH(int, type);
    QFETCH(int, format);
    QFETCH(QString, message);

    TestProgramFolder folder;
    const QString program = folder.installProgram(QStringLiteral("TorvSetup"));
    QVERIFY(!program.isEmpty());
    const QString path = folder.filePath(file);
    if (type == 0) {
        QVERIFY(QFile::remove(path));
    } else if (type > 0) {
        QVERIFY(DataFixtures::rewritePayloadFormat(path, quint8(type), char(format)));
    } else {
        // A plain file where the data folder belongs.
        QFile blocker(path);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    QProcess process;
    startWindowProgram(process, program);
    QVERIFY(process.waitForFinished(30000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 255);
    QVERIFY2(errors.contains("Fatal: " + message.toUtf8()), errors);
    QVERIFY2(
        errors.contains("Dialog: critical \"Фатальная ошибка в TorvSetup\": " + message.toUtf8() + " -> Ok"),
        errors);
    const QList<QByteArray> fatal =
        JournalFixtures::readFile(folder.filePath(QStringLiteral("log/TorvSetup/Fatal.log"))).split('\n');
    QCOMPARE(fatal.size(), 2); // one line and its line end
    QVERIFY(fatal.first().endsWith("] " + message.toUtf8()));
}

void TestTorvSetupStart::loginCancelled()
{
    TestProgramFolder folder;
    const QString program = folder.installProgram(QStringLiteral("TorvSetup"));
    QVERIFY(!program.isEmpty());
    AccessFiles access;
    access.addOperator(1, QStringLiteral("Петров"), QStringLiteral("смена-1"), 1);
    access.configuratorSecret =
        QCryptographicHash::hash(QByteArrayLiteral("Конфиг-2024"), QCryptographicHash::Sha1);
    QVERIFY(access.write(folder.path()));
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("Base/Note")));
    const QMap<QString, QByteArray> before = filesUnder(folder.filePath(QStringLiteral("Base")));

    // Without a user the prompt is cancelled: the program ends with 255 and writes nothing.
    QProcess process;
    startWindowProgram(process, program);
    QVERIFY(process.waitForFinished(30000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 255);
    QVERIFY2(errors.contains("Dialog: password \"АРМ \"Торв\"\": Введите пароль: -> cancelled"), errors);
    QCOMPARE(filesUnder(folder.filePath(QStringLiteral("Base"))), before);
    QCOMPARE(JournalFixtures::readFile(folder.filePath(QStringLiteral("log/TorvSetup/Fatal.log"))), QByteArray());
}

QTEST_GUILESS_MAIN(TestTorvSetupStart)
#include "tst_torvsetupstart.moc"
