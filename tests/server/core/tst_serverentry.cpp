#include "FakeSystemctlRunner.h"
#include "ServerEntry.h"
#include "ServiceController.h"
#include "SystemdServiceBackEnd.h"
#include "TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    void infoOnSystemdHost_data();
    void infoOnSystemdHost();
    void consoleRunEndsOnSignal_data();
    void consoleRunEndsOnSignal();
    void unrecordedPidStopsTheService();
    void fatalStartEndsWith255();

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

// On a host run by systemd, "--info" tells what systemctl answers: "Auto startup" is what is-enabled
// says, whatever was asked at installation.
void TestServerEntry::infoOnSystemdHost_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QByteArray>("active");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("info");
    const QByteArray head("Information about this service:\n\tInstalled: ");
    QTest::newRow("running, enabled")
        << true << QByteArray("active") << true
        << head + "yes\n\tRunning: yes\n\tName: ServerTorv\n\tDescription: Service ARM Torv\n"
                  "\tFile path:/opt/Torv Server/ServerTorv\n\tAuto startup:yes\n";
    QTest::newRow("stopped, disabled")
        << true << QByteArray("inactive") << false
        << head + "yes\n\tRunning: no\n\tName: ServerTorv\n\tDescription: Service ARM Torv\n"
                  "\tFile path:/opt/Torv Server/ServerTorv\n\tAuto startup:no\n";
    QTest::newRow("failed, enabled")
        << true << QByteArray("failed") << true
        << head + "yes\n\tRunning: no\n\tName: ServerTorv\n\tDescription: Service ARM Torv\n"
                  "\tFile path:/opt/Torv Server/ServerTorv\n\tAuto startup:yes\n";
    QTest::newRow("not installed")
        << false << QByteArray("inactive") << false
        << head + "no\n\tRunning: no\n\tName: ServerTorv\n\tDescription: \n\tFile path:\n\tAuto startup:no\n";
}

void TestServerEntry::infoOnSystemdHost()
{
    QFETCH(bool, loaded);
    QFETCH(QByteArray, active);
    QFETCH(bool, enabled);
    QFETCH(QByteArray, info);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    if (loaded)
        systemctl.setUnit(QStringLiteral("Service ARM Torv"), QStringLiteral("/opt/Torv Server/ServerTorv"),
                          active, enabled, active == "active" ? 321 : 0);
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    QCOMPARE(serviceInfoText(ServiceController(QStringLiteral("ServerTorv"), &systemd)).toLocal8Bit(), info);
    // Only questions were asked.
    for (const QStringList &command : systemctl.commands())
        QVERIFY2(QStringList({"show", "is-active", "is-enabled"}).contains(command.first()),
                 qPrintable(command.join(QLatin1Char(' '))));
}

void TestServerEntry::consoleRunEndsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("asService");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("service, SIGTERM") << int(SIGTERM) << true;
}

// Run in the console or as the service (as systemd runs it), the server logs to its folder and says
// the same start and stop lines on stderr (systemd's journal).
void TestServerEntry::consoleRunEndsOnSignal()
{
    QFETCH(int, signal);
    QFETCH(bool, asService);
    TestProgramFolder own;
    const QString exe = own.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!exe.isEmpty());
    QTemporaryDir registry;
    if (asService)
        QCOMPARE(runServer(exe, {QStringLiteral("--install")}, registry.path()).exitCode, 0);
    QProcess p;
    startProgram(p, exe, asService ? QStringList() : QStringList{QStringLiteral("-e")}, registry.path());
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
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("Info: Сервер запущен")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Info: Сервер остановлен")), qPrintable(said));
}

// A service that cannot record its PID (a folder stands where the PID file belongs) could be neither
// seen nor stopped: it says so and does not start, and the controller stops what it launched.
void TestServerEntry::unrecordedPidStopsTheService()
{
    QTemporaryDir registry;
    const QString reg = registry.path();
    QCOMPARE(runServer(program, {QStringLiteral("--install")}, reg).exitCode, 0);
    QVERIFY(QDir().mkpath(reg + QStringLiteral("/ServerTorv.pid")));
    const QString infoLog = folder.filePath(QStringLiteral("log/ServerTorv/Info.log"));
    const qint64 logBefore = QFileInfo(infoLog).size();

    QProcess service;
    startProgram(service, program, {}, reg);
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QVERIFY(service.exitCode() != 0);
    QVERIFY2(service.readAllStandardError().contains("its PID could not be recorded"), "no word on stderr");
    QCOMPARE(QFileInfo(infoLog).size(), logBefore);

    QCOMPARE(runServer(program, {QStringLiteral("--start")}, reg).exitCode, 0);
    QVERIFY(runServer(program, {QStringLiteral("--info")}, reg).out.contains("Running: no"));
    QVERIFY(QDir(reg + QStringLiteral("/ServerTorv.pid")).removeRecursively());
    QCOMPARE(runServer(program, {QStringLiteral("--uninstall")}, reg).exitCode, 0);
}

// A start-up that cannot go on (here the "Base" folder cannot be made) writes its fatal line and ends
// with status 255, not with an abort.
void TestServerEntry::fatalStartEndsWith255()
{
    TestProgramFolder own;
    const QString exe = own.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!exe.isEmpty());
    QDir(own.filePath(QStringLiteral("Base"))).removeRecursively();
    QFile blocker(own.filePath(QStringLiteral("Base")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTemporaryDir registry;
    QProcess p;
    startProgram(p, exe, {QStringLiteral("-e")}, registry.path());
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 255);
    QFile fatal(own.filePath(QStringLiteral("log/ServerTorv/Fatal.log")));
    QVERIFY(fatal.open(QIODevice::ReadOnly));
    QVERIFY(fatal.readAll().contains("Ошибка инициализации инфраструктуры VadazPKU"));
    QVERIFY(QString::fromLocal8Bit(p.readAllStandardError())
                .contains(QStringLiteral("Fatal: Ошибка инициализации инфраструктуры VadazPKU")));
}

QTEST_GUILESS_MAIN(TestServerEntry)
#include "tst_serverentry.moc"
