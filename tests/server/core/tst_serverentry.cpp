#include "FakeSystemctlRunner.h"
#include "RegistryServiceBackEnd.h"
#include "ServerEntry.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"
#include "SystemdServiceBackEnd.h"
#include "TestFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The server in a program folder where a file stands in the way of its "Base" folder, so its start-up
// cannot go on; its path, empty when it could not be laid out.
QString installWithoutBase(TestProgramFolder &folder)
{
    const QString exe = folder.installProgram(QStringLiteral("ServerTorv"));
    QDir(folder.filePath(QStringLiteral("Base"))).removeRecursively();
    QFile blocker(folder.filePath(QStringLiteral("Base")));
    return !exe.isEmpty() && blocker.open(QIODevice::WriteOnly) ? exe : QString();
}

// The folder of this executable, as "-i" run in this process installs it.
QString ownFolder()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
}

QByteArray readBack(std::FILE *file)
{
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, qsizetype(n));
    std::fclose(file);
    return bytes;
}

// The command line answered in this process with the service manager given: its status and texts.
ProgramRun runCommand(const QStringList &args, ServiceBackEnd &backEnd)
{
    std::vector<QByteArray> words{QByteArray("ServerTorv")};
    for (const QString &arg : args)
        words.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    ProgramRun r;
    r.exitCode = serverCommand(int(words.size()), argv.data(), backEnd, out, err);
    r.out = readBack(out);
    r.err = readBack(err);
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
    void commandStatuses_data();
    void commandStatuses();
    void installStartStopUninstall();
    void refusedInstallEndsNonZero();
    void startThatDiesAtOnce_data();
    void startThatDiesAtOnce();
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

// Only "--help" asks for the usage text; any other switch (comparisons are exact) is an unknown option,
// which gets the usage text too and fails.
void TestServerEntry::usageForOtherSwitches_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("status");
    QTest::newRow("--help") << "--help" << 0;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("-I") << "-I" << 1;
    QTest::newRow("--INFO") << "--INFO" << 1;
}

void TestServerEntry::usageForOtherSwitches()
{
    QFETCH(QString, argument);
    QFETCH(int, status);
    QTemporaryDir registry;
    const ProgramRun r = runProgram(program, {argument}, registry.path());
    QCOMPARE(r.exitCode, status);
    QCOMPARE(r.out, usage());
    QCOMPARE(r.err.isEmpty(), status == 0);
}

// Every service command ends with status 0 only when it did what it names; a refusal (of the service
// manager, of the account, of the host) and an unknown option end with a non-zero status and say why.
// The systemd rows go through a recorded systemctl, the registry rows through a registry folder of the
// test's own.
void TestServerEntry::commandStatuses_data()
{
    QTest::addColumn<QString>("manager");   // "systemd" or "registry"
    QTest::addColumn<QStringList>("given"); // what the service manager holds or does
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("said"); // a text of the answer, on stdout when done, else on stderr

    const QStringList none;
    const QStringList installed{QStringLiteral("installed")};
    const QStringList running{QStringLiteral("installed"), QStringLiteral("running")};
    const auto refused = [](QStringList given) { return given << QStringLiteral("refuse"); };
    QTest::newRow("--help") << "registry" << none << QStringList{"--help"} << true << "\t--help\t\t: Print";
    QTest::newRow("--info") << "registry" << none << QStringList{"--info"} << true << "Installed: no";
    QTest::newRow("--bogus") << "registry" << none << QStringList{"--bogus"} << false
                             << "Unknown option \"--bogus\"";
    QTest::newRow("-x") << "systemd" << none << QStringList{"-x"} << false << "Unknown option \"-x\"";

    QTest::newRow("systemd -i") << "systemd" << none << QStringList{"-i"} << true
                                << "The service ServerTorv has been installed under: ";
    QTest::newRow("systemd -i, not root") << "systemd" << QStringList{"user"} << QStringList{"-i"} << false
                                          << "a systemd unit is installed by root";
    QTest::newRow("systemd -i, refused") << "systemd" << refused(none) << QStringList{"-i"} << false
                                         << "Failed to reload daemon: Access denied";
    QTest::newRow("systemd -i, unknown account")
        << "systemd" << none << QStringList{"-i", "no-such-torv-user"} << false
        << "the host has no user no-such-torv-user";
    QTest::newRow("systemd -i, account that cannot write the folder")
        << "systemd" << none << QStringList{"-i", "daemon"} << false << "cannot write " + ownFolder();
    QTest::newRow("systemd --start") << "systemd" << installed << QStringList{"--start"} << true << "";
    QTest::newRow("systemd --start, refused") << "systemd" << refused(installed) << QStringList{"--start"}
                                              << false << "Failed to start ServerTorv.service: Access denied";
    QTest::newRow("systemd --start, unit failed")
        << "systemd" << (installed + QStringList{"fails"}) << QStringList{"--start"} << false
        << "Job for ServerTorv.service failed";
    QTest::newRow("systemd --start, not installed")
        << "systemd" << none << QStringList{"--start"} << false << "Unit ServerTorv.service not found";
    QTest::newRow("systemd --stop") << "systemd" << running << QStringList{"--stop"} << true << "";
    QTest::newRow("systemd --stop, refused") << "systemd" << refused(running) << QStringList{"--stop"}
                                             << false << "Failed to stop ServerTorv.service: Access denied";
    QTest::newRow("systemd --uninstall") << "systemd" << running << QStringList{"--uninstall"} << true << "";
    QTest::newRow("systemd --uninstall, refused")
        << "systemd" << refused(running) << QStringList{"--uninstall"} << false << "Access denied";
    QTest::newRow("systemd --uninstall, not installed") << "systemd" << none << QStringList{"--uninstall"}
                                                        << false << "the service ServerTorv is not installed";

    QTest::newRow("registry -i")
        << "registry" << none << QStringList{"-i"} << true
        << "Nothing will start the service ServerTorv at boot: its record is kept in "
           "the registry ";
    QTest::newRow("registry -i, unknown account")
        << "registry" << none << QStringList{"-i", "no-such-torv-user"} << false
        << "The service ServerTorv could not be installed: the host has no user no-such-torv-user";
    QTest::newRow("registry -i, an account")
        << "registry" << none << QStringList{"-i", "daemon"} << false
        << "The service ServerTorv could not be installed: the registry cannot run the service ServerTorv "
           "under the account daemon";
    QTest::newRow("registry -i, registry not writable")
        << "registry" << QStringList{"blocked"} << QStringList{"-i"} << false
        << "The service ServerTorv could not be installed: cannot create ";
    QTest::newRow("registry --start, not installed")
        << "registry" << none << QStringList{"--start"} << false << "the service ServerTorv is not installed";
    QTest::newRow("registry --stop, not running")
        << "registry" << installed << QStringList{"--stop"} << false << "the service ServerTorv does not run";
    QTest::newRow("registry --uninstall, not installed")
        << "registry" << none << QStringList{"--uninstall"} << false
        << "the service ServerTorv is not installed";
}

void TestServerEntry::commandStatuses()
{
    QFETCH(QString, manager);
    QFETCH(QStringList, given);
    QFETCH(QStringList, args);
    QFETCH(bool, done);
    QFETCH(QString, said);
    // "-i" installs this executable: its folder is the data folder the account must write.
    if (manager == QLatin1String("systemd") && args.contains(QLatin1String("daemon")) &&
        QFileInfo(ownFolder()).permissions().testFlag(QFile::WriteOther))
        QSKIP("the test's folder is writable by every account");

    QTemporaryDir folder;
    const QByteArray registryBefore = qgetenv(ServiceRegistry::folderVariable);
    const QString registry = given.contains(QLatin1String("blocked"))
                                 ? folder.filePath(QStringLiteral("not a folder/registry"))
                                 : folder.filePath(QStringLiteral("registry"));
    if (given.contains(QLatin1String("blocked"))) {
        QFile blocker(folder.filePath(QStringLiteral("not a folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    qputenv(ServiceRegistry::folderVariable, registry.toLocal8Bit());
    FakeSystemctlRunner systemctl(folder.path());
    SystemdServiceBackEnd systemd(systemctl, folder.path(), !given.contains(QLatin1String("user")));
    RegistryServiceBackEnd registryManager;
    ServiceBackEnd &backEnd =
        manager == QLatin1String("systemd") ? static_cast<ServiceBackEnd &>(systemd) : registryManager;
    if (given.contains(QLatin1String("installed"))) {
        ServiceRecord record;
        record.name = QStringLiteral("ServerTorv");
        record.description = QStringLiteral("Service ARM Torv");
        record.executable = QStringLiteral("/bin/sleep");
        QString error;
        QVERIFY2(backEnd.install(record, &error), qPrintable(error));
    }
    if (given.contains(QLatin1String("running"))) {
        QString error;
        QVERIFY2(backEnd.start(QStringLiteral("ServerTorv"), {}, &error), qPrintable(error));
    }
    if (given.contains(QLatin1String("refuse")))
        systemctl.setRefusal(FakeSystemctlRunner::AccessDenied);
    if (given.contains(QLatin1String("fails")))
        systemctl.setRefusal(FakeSystemctlRunner::StartFails);

    const ProgramRun r = runCommand(args, backEnd);
    if (registryBefore.isNull())
        qunsetenv(ServiceRegistry::folderVariable);
    else
        qputenv(ServiceRegistry::folderVariable, registryBefore);
    QVERIFY2(done ? r.exitCode == 0 : r.exitCode != 0, qPrintable(QString::number(r.exitCode)));
    const QString text = QString::fromLocal8Bit(done ? r.out : r.err);
    QVERIFY2(text.contains(said), qPrintable(text));
    // A failure is said on stderr, and only a failure.
    QCOMPARE(r.err.isEmpty(), done);
    // A refused installation leaves nothing installed.
    if (args.first() == QLatin1String("-i") && !done && !given.contains(QLatin1String("installed")))
        QVERIFY(!backEnd.isInstalled(QStringLiteral("ServerTorv")));
}

void TestServerEntry::notInstalled()
{
    QTemporaryDir registry;
    const ProgramRun r = runProgram(program, {}, registry.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("Service is not installed.\n") + usage());
}

void TestServerEntry::infoOnFreshMachine()
{
    QTemporaryDir registry;
    const ProgramRun r = runProgram(program, {QStringLiteral("--info")}, registry.path());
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
    const ProgramRun install = runProgram(program, {QStringLiteral("--install")}, reg);
    QCOMPARE(install.exitCode, 0);
    // The registry starts nothing at boot, and the installer is told so.
    QVERIFY2(install.out.contains("Nothing will start the service ServerTorv at boot"),
             install.out.constData());

    ProgramRun info = runProgram(program, {QStringLiteral("--info")}, reg);
    QCOMPARE(info.out, QStringLiteral("Information about this service:\n\tInstalled: yes\n\tRunning: no\n"
                                      "\tName: ServerTorv\n\tDescription: Service ARM Torv\n\tFile path:%1\n"
                                      "\tAuto startup:no\n")
                           .arg(QFileInfo(program).canonicalFilePath())
                           .toLocal8Bit());

    QCOMPARE(runProgram(program, {QStringLiteral("--start")}, reg).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        runProgram(program, {QStringLiteral("--info")}, reg).out.contains("Running: yes"), 10000);
    // The service writes its logs in its own folder.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder.filePath(QStringLiteral("log/ServerTorv/Info.log"))),
                             10000);

    QCOMPARE(runProgram(program, {QStringLiteral("--stop")}, reg).exitCode, 0);
    QVERIFY(runProgram(program, {QStringLiteral("--info")}, reg).out.contains("Running: no"));

    QCOMPARE(runProgram(program, {QStringLiteral("--uninstall")}, reg).exitCode, 0);
    QVERIFY(runProgram(program, {QStringLiteral("--info")}, reg).out.contains("Installed: no"));
}

// "--install" ends as its installation run ended: a registry that cannot be written is a failure.
void TestServerEntry::refusedInstallEndsNonZero()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const ProgramRun r =
        runProgram(program, {QStringLiteral("--install")}, blocker.fileName() + QStringLiteral("/registry"));
    QVERIFY(r.exitCode != 0);
    QVERIFY2(r.err.contains("The service ServerTorv could not be installed: cannot create "),
             r.err.constData());
}

void TestServerEntry::startThatDiesAtOnce_data()
{
    QTest::addColumn<bool>("logFolder");
    QTest::newRow("its log folder made") << true;
    QTest::newRow("no log folder") << false;
}

// A start whose server ends during its start-up (here its "Base" folder cannot be made) fails, says why
// in its answer (the server's fatal line: it was said on the server's error output, so also where no
// log folder could be made) and leaves no PID file behind.
void TestServerEntry::startThatDiesAtOnce()
{
    QFETCH(bool, logFolder);
    TestProgramFolder own;
    const QString exe = installWithoutBase(own);
    QVERIFY(!exe.isEmpty());
    if (!logFolder) {
        QFile blocker(own.filePath(QStringLiteral("log")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QTemporaryDir registry;
    const QString reg = registry.path();
    QCOMPARE(runProgram(exe, {QStringLiteral("--install")}, reg).exitCode, 0);

    const ProgramRun start = runProgram(exe, {QStringLiteral("--start")}, reg);
    QCOMPARE(start.exitCode, 1);
    QVERIFY2(start.err.contains("the service ServerTorv ended during its start-up: Ошибка инициализации "
                                "инфраструктуры VadazPKU"),
             start.err.constData());
    QCOMPARE(QFileInfo(own.filePath(QStringLiteral("log/ServerTorv/Fatal.log"))).exists(), logFolder);
    QVERIFY(!QFile::exists(reg + QStringLiteral("/ServerTorv.pid")));
    QVERIFY(runProgram(exe, {QStringLiteral("--info")}, reg).out.contains("Running: no"));
    // Nothing runs to be stopped.
    QCOMPARE(runProgram(exe, {QStringLiteral("--stop")}, reg).exitCode, 1);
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
        QCOMPARE(runProgram(exe, {QStringLiteral("--install")}, registry.path()).exitCode, 0);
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
// seen nor stopped: it says so and does not start, and the controller's start fails.
void TestServerEntry::unrecordedPidStopsTheService()
{
    QTemporaryDir registry;
    const QString reg = registry.path();
    QCOMPARE(runProgram(program, {QStringLiteral("--install")}, reg).exitCode, 0);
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

    const ProgramRun start = runProgram(program, {QStringLiteral("--start")}, reg);
    QCOMPARE(start.exitCode, 1);
    QVERIFY2(start.err.contains("ended during its start-up: The service ServerTorv could not start: its PID "
                                "could not be recorded"),
             start.err.constData());
    QVERIFY(runProgram(program, {QStringLiteral("--info")}, reg).out.contains("Running: no"));
    QVERIFY(QDir(reg + QStringLiteral("/ServerTorv.pid")).removeRecursively());
    QCOMPARE(runProgram(program, {QStringLiteral("--uninstall")}, reg).exitCode, 0);
}

// A start-up that cannot go on (here the "Base" folder cannot be made) writes its fatal line and ends
// with status 255, not with an abort.
void TestServerEntry::fatalStartEndsWith255()
{
    TestProgramFolder own;
    const QString exe = installWithoutBase(own);
    QVERIFY(!exe.isEmpty());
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
