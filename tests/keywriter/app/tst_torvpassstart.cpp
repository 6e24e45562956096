// TorvPass as a process in temporary program folders: it starts with its logs, runs once per program
// file (also spelt in another letter case), refuses a second start with status 255 before making a
// window, runs beside a copy in another folder, and after it ends the next start runs again; with a
// temporary folder that is not there each start ends naming it, and no lock goes elsewhere.

#include "StoredPassword.h"
#include "TestFolders.h"
#include "WindowProgramProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray refusal = "Dialog: information \"TorvPass\": Программа уже выполняется. -> Ok";

// Copies the built program into <folder>/<name>/TorvPass.
QString installAt(const QString &folder, const QString &name)
{
    const QString programFolder = folder + QLatin1Char('/') + name;
    QDir().mkpath(programFolder);
    const QString target = programFolder + QStringLiteral("/TorvPass");
    if (!QFile::copy(binPath(QStringLiteral("TorvPass")), target))
        return QString();
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeUser);
    return target;
}

} // namespace

class TestTorvPassStart : public QObject
{
    Q_OBJECT

private slots:
    void startsOnceInItsFolder();
    void sameFolderInOtherCase();
    void missingTemporaryFolder();
};

void TestTorvPassStart::startsOnceInItsFolder()
{
    QTemporaryDir root;
    const QString first = installAt(root.path(), QStringLiteral("site"));
    const QString copy = installAt(root.path(), QStringLiteral("site-copy"));
    QVERIFY(!first.isEmpty() && !copy.isEmpty());

    // Stored passwords are read at start and never reach a log line.
    QDir().mkpath(root.filePath(QStringLiteral("site/Base")));
    {
        QSettings stored(root.filePath(QStringLiteral("site/Base/TorvPassGUI.ini")), QSettings::IniFormat);
        stored.setValue(QStringLiteral("Options/pwd"), encodeStoredPassword("Канал-пароль-17"));
        stored.setValue(QStringLiteral("SQL/password"), encodeStoredPassword("Sql-пароль-42"));
    }

    QProcess running;
    startWindowProgram(running, first);
    QVERIFY2(runningWithLogs(running, root.filePath(QStringLiteral("site")), QStringLiteral("TorvPass")),
             running.readAllStandardError());
    for (const char *log : {"Info.log", "Critical.log", "Fatal.log"})
        QVERIFY(
            QFile::exists(root.filePath(QStringLiteral("site/log/TorvPass/") + QString::fromLatin1(log))));

    // A second start of the same program file says so and ends with -1, making no window.
    QProcess second;
    startWindowProgram(second, first);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 255);
    QVERIFY(second.readAllStandardError().contains(refusal));
    QCOMPARE(running.state(), QProcess::Running);

    // A copy in another folder runs beside it.
    QProcess beside;
    startWindowProgram(beside, copy);
    QVERIFY2(runningWithLogs(beside, root.filePath(QStringLiteral("site-copy")), QStringLiteral("TorvPass")),
             beside.readAllStandardError());
    QTest::qWait(300);
    QCOMPARE(beside.state(), QProcess::Running);
    stopProgram(beside);

    // Once the first has ended, the program starts again.
    stopProgram(running);
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    const QByteArray errors = running.readAllStandardError();
    QVERIFY(!errors.contains("Critical:"));
    QByteArray logs = errors;
    for (const char *log : {"Info.log", "Critical.log", "Fatal.log"}) {
        QFile file(root.filePath(QStringLiteral("site/log/TorvPass/") + QString::fromLatin1(log)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        logs += file.readAll();
    }
    for (const char *secret : {"Канал-пароль-17", "Sql-пароль-42"})
        QVERIFY(!logs.contains(QByteArray(secret)));
    // Closing wrote the settings, readable by their owner only.
    QCOMPARE(QFile::permissions(root.filePath(QStringLiteral("site/Base/TorvPassGUI.ini"))) &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
    QProcess again;
    startWindowProgram(again, first);
    QVERIFY(runningWithLogs(again, root.filePath(QStringLiteral("site")), QStringLiteral("TorvPass")));
    QTest::qWait(300);
    QCOMPARE(again.state(), QProcess::Running);
    stopProgram(again);
}

void TestTorvPassStart::sameFolderInOtherCase()
{
    // The key is made from the upper-cased path: the same folder spelt in another letter case (one
    // folder on the file systems where the programs are shipped) counts as the same program file.
    QTemporaryDir root;
    const QString lower = installAt(root.path(), QStringLiteral("propusk"));
    const QString upper = installAt(root.path(), QStringLiteral("PROPUSK"));
    QVERIFY(!lower.isEmpty() && !upper.isEmpty());

    QProcess running;
    startWindowProgram(running, lower);
    QVERIFY(runningWithLogs(running, root.filePath(QStringLiteral("propusk")), QStringLiteral("TorvPass")));
    QProcess second;
    startWindowProgram(second, upper);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 255);
    QVERIFY(second.readAllStandardError().contains(refusal));
    stopProgram(running);
}

// With TMPDIR naming a folder that is not there, two starts (one from "/") each end saying which folder
// is missing and how to mend it; none takes the working folder for the lock, nor says it runs already.
void TestTorvPassStart::missingTemporaryFolder()
{
    TestProgramFolder folder;
    QVERIFY(!folder.installProgram(QStringLiteral("TorvPass")).isEmpty());
    const QString failure = startsTwiceWithoutTemporaryFolder(folder.path(), QStringLiteral("TorvPass"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TestTorvPassStart)
#include "tst_torvpassstart.moc"
