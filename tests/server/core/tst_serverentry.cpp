#include "ServerEntry.h"
#include "TestFolders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
};

Run runServer(const QString &program, const QStringList &args, const QString &registry)
{
    QProcess p;
    startProgram(p, program, args, registry);
    Run r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    return r;
}

QByteArray usage()
{
    return QByteArray(ServerIdentity::usageText) + '\n';
}

} // namespace

class TestServerEntry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void usageForOtherSwitches_data();
    void usageForOtherSwitches();
    void notInstalled();
    void infoOnFreshMachine();
    void installStartStopUninstall();
    void consoleRunEndsOnSignal_data();
    void consoleRunEndsOnSignal();

private:
    TestProgramFolder folder;
    QString program;
};

void TestServerEntry::initTestCase()
{
    program = folder.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!program.isEmpty());
}

void TestServerEntry::usageForOtherSwitches_data()
{
    QTest::addColumn<QString>("argument");
    QTest::newRow("--help") << "--help";
    QTest::newRow("empty") << "";
    QTest::newRow("-I") << "-I";
    QTest::newRow("--INFO") << "--INFO";
}

void TestServerEntry::usageForOtherSwitches()
{
    QFETCH(QString, argument);
    QTemporaryDir registry;
    const Run r = runServer(program, {argument}, registry.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, usage());
}

void TestServerEntry::notInstalled()
{
    QTemporaryDir registry;
    const Run r = runServer(program, {}, registry.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("Service is not installed.\n") + usage());
}

void TestServerEntry::infoOnFreshMachine()
{
    QTemporaryDir registry;
    const Run r = runServer(program, {QStringLiteral("--info")}, registry.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(
        r.out,
        QByteArray("Information about this service:\n\tInstalled: no\n\tRunning: no\n\tName: ServerTorv\n"
                   "\tDescription: \n\tFile path:\n\tAuto startup:no\n"));
}

void TestServerEntry::installStartStopUninstall()
{
    QTemporaryDir registry;
    const QString reg = registry.path();
    QCOMPARE(runServer(program, {QStringLiteral("--install")}, reg).exitCode, 0);

    Run info = runServer(program, {QStringLiteral("--info")}, reg);
    QCOMPARE(info.out, QStringLiteral("Information about this service:\n\tInstalled: yes\n\tRunning: no\n"
                                      "\tName: ServerTorv\n\tDescription: Service ARM Torv\n\tFile path:%1\n"
                                      "\tAuto startup:yes\n")
                           .arg(QFileInfo(program).canonicalFilePath())
                           .toLocal8Bit());

    QCOMPARE(runServer(program, {QStringLiteral("--start")}, reg).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(runServer(program, {QStringLiteral("--info")}, reg).out.contains("Running: yes"),
                             10000);
    // The service writes its logs in its own folder.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath(QStringLiteral("log/ServerTorv/Info.log"))),
                             10000);

    QCOMPARE(runServer(program, {QStringLiteral("--stop")}, reg).exitCode, 0);
    QVERIFY(runServer(program, {QStringLiteral("--info")}, reg).out.contains("Running: no"));

    QCOMPARE(runServer(program, {QStringLiteral("--uninstall")}, reg).exitCode, 0);
    QVERIFY(runServer(program, {QStringLiteral("--info")}, reg).out.contains("Installed: no"));
}

void TestServerEntry::consoleRunEndsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestServerEntry::consoleRunEndsOnSignal()
{
    QFETCH(int, signal);
    TestProgramFolder own;
    const QString exe = own.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!exe.isEmpty());
    QTemporaryDir registry;
    QProcess p;
    startProgram(p, exe, {QStringLiteral("-e")}, registry.path());
    QVERIFY(p.waitForStarted());
    const QString infoLog = own.filePath(QStringLiteral("log/ServerTorv/Info.log"));
    const auto logText = [&infoLog] {
        QFile log(infoLog);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("Сервер запущен")), 10000);
    ::kill(static_cast<pid_t>(p.processId()), signal);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = logText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().endsWith(QStringLiteral("Сервер остановлен")), qPrintable(lines.last()));
}

QTEST_GUILESS_MAIN(TestServerEntry)
#include "tst_serverentry.moc"
