#include "BinData.h"
#include "DataFixtures.h"
#include "FakeSystemctlRunner.h"
#include "JournalFixtures.h"
#include "LocalServerName.h"
#include "RegistryServiceBackEnd.h"
#include "ServerEntry.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"
#include "SystemdNotify.h"
#include "SystemdServiceBackEnd.h"
#include "TestFolders.h"
#include "TorvService.h"
#include "VadazData.h"
#include "VadazPaswd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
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

// The server in a program folder of its own, its listeners on free ports; its path, empty when it could
// not be laid out.
QString installServer(TestProgramFolder &folder)
{
    const QString exe = folder.installProgram(QStringLiteral("ServerTorv"));
    return !exe.isEmpty() && folder.useFreeServerPorts() ? exe : QString();
}

// Why the server cannot be run as root and then as the account "nobody" here; empty when it can.
QString whyNoRunAsNobody()
{
    if (::geteuid() != 0)
        return QStringLiteral("runs the server as root and then as another account, which only root may do");
    const passwd *nobody = ::getpwnam("nobody");
    if (!nobody)
        return QStringLiteral("the host has no account \"nobody\" to install the service under");
    if (!::getgrgid(nobody->pw_gid))
        return QStringLiteral("the primary group of \"nobody\" has no name to install the service under");
    return QString();
}

// The name of the primary group of "nobody", where whyNoRunAsNobody() found none missing.
QString nobodysGroup()
{
    return QString::fromLocal8Bit(::getgrgid(::getpwnam("nobody")->pw_gid)->gr_name);
}

// What "-i account" of the server at executable hands to the service manager.
ServiceRecord accountRecord(const QString &executable, const QString &account)
{
    TorvService service(0, nullptr);
    ServiceRecord record;
    record.name = QStringLiteral("ServerTorv");
    record.description = QStringLiteral("Service ARM Torv");
    record.executable = executable;
    record.account = account;
    record.writableFolders = service.writableFolders(executable);
    record.writtenPaths = service.writtenPaths(executable);
    record.readPaths = service.readPaths(executable);
    record.replacedPaths = service.replacedPaths(executable);
    record.replacedPathLimit = service.replacedPathLimit();
    return record;
}

// TMPDIR set for this process (and the programs it starts) until the guard ends.
auto temporaryFolderSet(const QString &folder)
{
    const QByteArray old = qgetenv("TMPDIR");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(folder));
    return qScopeGuard([old, had] {
        if (had)
            qputenv("TMPDIR", old);
        else
            qunsetenv("TMPDIR");
    });
}

// Whether a client reaches a server listening on the local socket at path and hears its channels.
bool channelAnswers(const QString &path)
{
    QLocalSocket client;
    client.connectToServer(path);
    if (!client.waitForConnected(1000))
        return false;
    const bool heard = client.bytesAvailable() > 0 || client.waitForReadyRead(1000);
    client.abort();
    return heard;
}

// Why this test cannot mount a file system where only it and the programs it starts see it; empty when
// it can: its main thread, which starts the programs, gets a mount namespace of its own (root only).
QString whyNoPrivateMounts()
{
    static QString why = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return QStringLiteral("cannot make a mount namespace of its own: %1").arg(std::strerror(errno));
        // What is mounted from here on stays in this namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot keep its mounts private: %1").arg(std::strerror(errno));
        return QString();
    }();
    return why;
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
    void installFromAPathWithAnyLetters();
    void refusedServiceRunLeavesNoPid();
    void registryStartWithoutAWritableRegistry();
    void readyOnceStartedUp_data();
    void readyOnceStartedUp();
    void accountAfterARootRun();
    void socketLeftByAKilledRootRun_data();
    void socketLeftByAKilledRootRun();
    void temporaryFolderWithoutSocket_data();
    void temporaryFolderWithoutSocket();
    void containerLeavesTheHostsServiceAlone_data();
    void containerLeavesTheHostsServiceAlone();
    void hostControlsAContainersService();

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
        << "the service ServerTorv ended during its start-up: Ошибка инициализации инфраструктуры VadazPKU";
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
    if (given.contains(QLatin1String("fails"))) {
        systemctl.setRefusal(FakeSystemctlRunner::StartFails);
        systemctl.setJournal("Info: Сервер ...\nFatal: Ошибка инициализации инфраструктуры VadazPKU\n");
    }

    const ProgramRun r = runCommand(args, backEnd);
    if (registryBefore.isNull())
        qunsetenv(ServiceRegistry::folderVariable);
    else
        qputenv(ServiceRegistry::folderVariable, registryBefore);
    // Every refusal ends with 1, "-i" and the others alike.
    QCOMPARE(r.exitCode, done ? commandDone : commandFailed);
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

// "--install" runs this very executable with "-i", wherever it stands: a path with Cyrillic letters and
// blanks is installed as it is.
void TestServerEntry::installFromAPathWithAnyLetters()
{
    TestProgramFolder own;
    const QString installed = own.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!installed.isEmpty());
    const QString folder = own.filePath(QStringLiteral("папка сервера"));
    QVERIFY(QDir().mkpath(folder));
    const QString exe = folder + QStringLiteral("/ServerTorv");
    QVERIFY(QFile::copy(installed, exe));
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(installed)));
    QTemporaryDir registry;

    const ProgramRun install = runProgram(exe, {QStringLiteral("--install")}, registry.path());
    QVERIFY2(install.exitCode == 0, install.err.constData());
    const QString canonical = QFileInfo(exe).canonicalFilePath();
    QVERIFY2(QString::fromUtf8(install.out).contains(canonical), install.out.constData());
    const ProgramRun info = runProgram(exe, {QStringLiteral("--info")}, registry.path());
    QVERIFY2(
        QString::fromUtf8(info.out).contains(QStringLiteral("\tFile path:") + canonical + QLatin1Char('\n')),
        info.out.constData());
    QCOMPARE(runProgram(exe, {QStringLiteral("--uninstall")}, registry.path()).exitCode, 0);
}

// The installed service run by hand (no argument) records its PID before its start-up; a start-up that
// cannot go on ends the process at once, and the record goes with it, so no dead PID stays recorded.
void TestServerEntry::refusedServiceRunLeavesNoPid()
{
    TestProgramFolder own;
    const QString exe = installWithoutBase(own);
    QVERIFY(!exe.isEmpty());
    QTemporaryDir registry;
    QCOMPARE(runProgram(exe, {QStringLiteral("--install")}, registry.path()).exitCode, 0);
    const ProgramRun run = runProgram(exe, {}, registry.path());
    QCOMPARE(run.exitCode, 255);
    QVERIFY2(run.err.contains("Fatal: Ошибка инициализации инфраструктуры VadazPKU"), run.err.constData());
    QVERIFY(!QFile::exists(registry.filePath(QStringLiteral("ServerTorv.pid"))));
    QVERIFY(runProgram(exe, {QStringLiteral("--info")}, registry.path()).out.contains("Running: no"));
}

// A registry's start needs to write its folder (the service's start-up words, its PID): one that cannot
// is refused with the file, its folder and the reason, before anything is run.
void TestServerEntry::registryStartWithoutAWritableRegistry()
{
    TestProgramFolder own;
    const QString exe = own.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!exe.isEmpty());
    QTemporaryDir registry;
    QCOMPARE(runProgram(exe, {QStringLiteral("--install")}, registry.path()).exitCode, 0);
    // root writes any folder: the start is then asked by another account, which may read the registry
    // and run the program but not write there.
    const bool root = ::geteuid() == 0;
    const passwd *nobody = ::getpwnam("nobody");
    if (root && !nobody)
        QSKIP("the host has no account \"nobody\" to start the service as");
    QVERIFY(::chmod(QFile::encodeName(own.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(registry.path()).constData(), 0555) == 0);
    QProcess start;
    if (root)
        runAsAccount(start, nobody->pw_uid, nobody->pw_gid);
    startProgram(start, exe, {QStringLiteral("--start")}, registry.path());
    QVERIFY(start.waitForFinished(30000));
    QVERIFY(::chmod(QFile::encodeName(registry.path()).constData(), 0700) == 0);
    const QString said = QString::fromLocal8Bit(start.readAllStandardError());
    QCOMPARE(start.exitCode(), 1);
    QVERIFY2(
        said.contains(
            QStringLiteral("cannot write %1/ServerTorv.start.log: Permission denied").arg(registry.path())),
        qPrintable(said));
    QVERIFY(!QFile::exists(own.filePath(QStringLiteral("log"))));
    QVERIFY(!QFile::exists(registry.filePath(QStringLiteral("ServerTorv.pid"))));
}

void TestServerEntry::readyOnceStartedUp_data()
{
    QTest::addColumn<bool>("startsUp");
    QTest::newRow("start-up done") << true;
    QTest::newRow("start-up cannot go on") << false;
}

// Under systemd (Type=notify) the service says "READY=1" on the socket systemd names once its start-up
// is over (its "Сервер запущен" is logged), and "STOPPING=1" when its ordered stop begins; a start-up
// that cannot go on says nothing, so systemd's start fails.
void TestServerEntry::readyOnceStartedUp()
{
    QFETCH(bool, startsUp);
    TestProgramFolder own;
    const QString exe = startsUp ? own.installProgram(QStringLiteral("ServerTorv")) : installWithoutBase(own);
    QVERIFY(!exe.isEmpty());
    QVERIFY(own.useFreeServerPorts() || !startsUp);
    QTemporaryDir sockets;
    const QByteArray path = QFile::encodeName(sockets.filePath(QStringLiteral("notify")));
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QVERIFY(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
    QStringList words;
    const auto receive = [&] {
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(listener, buffer, sizeof buffer, 0)) > 0)
            words << QString::fromUtf8(buffer, int(n));
        return words;
    };

    QTemporaryDir registry;
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TORV_SERVICE_REGISTRY"), registry.path());
    environment.insert(QLatin1String(SystemdNotify::socketVariable), QString::fromLocal8Bit(path));
    server.setProcessEnvironment(environment);
    server.start(exe, {QStringLiteral("-e")});
    QVERIFY(server.waitForStarted());
    const QString infoLog = own.filePath(QStringLiteral("log/ServerTorv/Info.log"));
    if (!startsUp) {
        QVERIFY(server.waitForFinished(20000));
        QCOMPARE(server.exitCode(), 255);
        QCOMPARE(receive(), QStringList());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(receive(), QStringList{QStringLiteral("READY=1")}, 20000);
    // Said after the start-up, not at the program's start.
    QVERIFY(JournalFixtures::readFile(infoLog).contains("Сервер запущен"));
    ::kill(pid_t(server.processId()), SIGTERM);
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 0);
    QCOMPARE(receive(), (QStringList{QStringLiteral("READY=1"), QStringLiteral("STOPPING=1")}));
}

// After a run as root (the quick start), the lock, logs and journals are root's, and the console's
// secret files root's group: "-i" under an account refuses, naming them and how to hand them over.
// Handed over as it says, the installation goes through, and the server runs as that account.
void TestServerEntry::accountAfterARootRun()
{
    const QString why = whyNoRunAsNobody();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const passwd *nobody = ::getpwnam("nobody");
    const QString account = QStringLiteral("nobody");
    const QString group = nobodysGroup();
    bindata::registerFileVersions();

    TestProgramFolder own;
    const QString exe = installServer(own);
    QVERIFY(!exe.isEmpty());
    VadazData console;
    console.typeConnect = 8; // kept, never polled: its journals are made all the same
    console.namePKU = QStringLiteral("Пульт 1");
    QVERIFY(!DataFixtures::writeConsole(own.path(), 1, console).isEmpty());
    QVERIFY(!DataFixtures::writePasswords(own.path(), 1, VadazPaswd()).isEmpty());
    const QString infoLog = own.filePath(QStringLiteral("log/ServerTorv/Info.log"));
    const auto starts = [&] { return JournalFixtures::readFile(infoLog).count("Сервер запущен"); };

    QTemporaryDir registry;
    QProcess asRoot;
    startProgram(asRoot, exe, {QStringLiteral("-e")}, registry.path());
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 1, 20000);
    ::kill(pid_t(asRoot.processId()), SIGTERM);
    QVERIFY(asRoot.waitForFinished(20000));
    QCOMPARE(asRoot.exitCode(), 0);

    // The data folder itself is the account's, as the installation asks.
    QVERIFY(::chown(QFile::encodeName(own.path()).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    const QString executable = QFileInfo(exe).canonicalFilePath();
    const QString data = QFileInfo(executable).path();
    const ServiceRecord record = accountRecord(executable, account);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    QString error;
    QVERIFY(!systemd.install(record, &error));
    // The first paths are named, the rest counted; every tree that holds one is in the command.
    QVERIFY2(error.contains(
                 QStringLiteral("hand them to it (chown -R nobody:%1 %2/ServerTorv.lock %2/log/ServerTorv "
                                "%2/Events")
                     .arg(group, data)),
             qPrintable(error));
    QVERIFY2(
        error.contains(QStringLiteral("give them to its group (chgrp -R %1 %2/Base; chmod -R g+rX %2/Base)")
                           .arg(group, data)),
        qPrintable(error));
    // The log folder, there already, is named with what is in it, not once more on its own.
    QVERIFY2(!error.contains(QStringLiteral("cannot write %1/log/ServerTorv: ").arg(data)),
             qPrintable(error));
    for (const QString &named :
         {QStringLiteral("cannot write what the service writes: "),
          data + QStringLiteral("/ServerTorv.lock (root:root, 0644)"),
          data + QStringLiteral("/log/ServerTorv (root:root, 0755)"), QStringLiteral(" more; "),
          QStringLiteral("cannot read what the service reads: "),
          data + QStringLiteral("/Base/PKU001.bin (root:root, 0640)"),
          data + QStringLiteral("/Base/PWD001.bin (root:root, 0640)")})
        QVERIFY2(error.contains(named), qPrintable(named + QStringLiteral(" not in: ") + error));
    QVERIFY(!QFile::exists(units.filePath(QStringLiteral("ServerTorv.service"))));

    // What the refusal says to do, done as it says.
    const QRegularExpression advice(QStringLiteral("\\((chown -R [^)]*)\\)|\\((chgrp -R [^)]*)\\)"));
    QStringList commands;
    for (auto match = advice.globalMatch(error); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        commands << (found.captured(1).isEmpty() ? found.captured(2) : found.captured(1));
    }
    QCOMPARE(commands.size(), 2);
    for (const QString &command : commands)
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}), 0);
    error.clear();
    QVERIFY2(systemd.install(record, &error), qPrintable(error));
    QVERIFY(JournalFixtures::readFile(units.filePath(QStringLiteral("ServerTorv.service")))
                .contains("\nUser=" + account.toLocal8Bit() + "\nGroup=" + group.toLocal8Bit() + "\n"));

    // And the account runs the server on the folder: its lock, its logs, its console.
    QProcess asAccount;
    runAsAccount(asAccount, nobody->pw_uid, nobody->pw_gid);
    startProgram(asAccount, exe, {QStringLiteral("-e")}, registry.path());
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, 20000);
    QVERIFY2(!JournalFixtures::readFile(own.filePath(QStringLiteral("log/ServerTorv/Critical.log")))
                  .contains("Пульт 1 пропущен"),
             "the console was left out");
    ::kill(pid_t(asAccount.processId()), SIGTERM);
    QVERIFY(asAccount.waitForFinished(20000));
    QCOMPARE(asAccount.exitCode(), 0);
}

void TestServerEntry::socketLeftByAKilledRootRun_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("refused");  // the socket left behind may not be removed by the account
    QTest::addColumn<bool>("writable"); // the account may make its own socket in the folder
    // The temporary folder lets only a file's owner remove it; another folder lets anyone who may write it.
    QTest::newRow("sticky temporary folder") << 01777 << true << true;
    QTest::newRow("folder without the sticky bit") << 0777 << false << true;
    // A temporary folder of root's (TMPDIR), as a registry service or a server run by hand may get.
    QTest::newRow("folder only root may write") << 0755 << true << false;
}

// A server run as root and killed with SIGKILL leaves its local socket, root's, in the temporary folder.
// The service then run as an account removes it and opens its channel where it may; where it may not,
// "-i" names the socket, its owner and the command that removes it, and so does the server's critical
// log, which then opens its channel once the socket is gone. Where the account may not make its own
// socket in that folder either, both say so and name the folder; the channel opens once the account
// may write there.
void TestServerEntry::socketLeftByAKilledRootRun()
{
    QFETCH(int, folderMode);
    QFETCH(bool, refused);
    QFETCH(bool, writable);
    const QString why = whyNoRunAsNobody();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const passwd *nobody = ::getpwnam("nobody");
    const QString group = nobodysGroup();

    TestProgramFolder own;
    const QString exe = installServer(own);
    QVERIFY(!exe.isEmpty());
    const QString infoLog = own.filePath(QStringLiteral("log/ServerTorv/Info.log"));
    const QString criticalLog = own.filePath(QStringLiteral("log/ServerTorv/Critical.log"));
    const auto starts = [&] { return JournalFixtures::readFile(infoLog).count("Сервер запущен"); };
    const auto critical = [&] { return QString::fromUtf8(JournalFixtures::readFile(criticalLog)); };
    // The programs' temporary folder, this test's own: short, as a socket's path must be.
    QTemporaryDir temporary;
    QVERIFY(::chmod(QFile::encodeName(temporary.path()).constData(), 0755) == 0);
    const QString tmp = temporary.filePath(QStringLiteral("t"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(::chmod(QFile::encodeName(tmp).constData(), mode_t(folderMode)) == 0);
    QTemporaryDir registry;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const auto restoreTmp = qScopeGuard([&] {
        if (hadTmp)
            qputenv("TMPDIR", oldTmp);
        else
            qunsetenv("TMPDIR");
    });
    const QString executable = QFileInfo(exe).canonicalFilePath();
    const QString socket = localSocketPath(localServerName(QFileInfo(executable).path()));
    QVERIFY(socket.startsWith(tmp + QLatin1Char('/')));
    const auto ownerOf = [](const QString &path) {
        struct stat file;
        return ::lstat(QFile::encodeName(path).constData(), &file) == 0 ? qint64(file.st_uid) : qint64(-1);
    };

    QProcess asRoot;
    startProgram(asRoot, exe, {QStringLiteral("-e")}, registry.path());
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(ownerOf(socket), qint64(0), 20000);
    ::kill(pid_t(asRoot.processId()), SIGKILL);
    QVERIFY(asRoot.waitForFinished(20000));
    QCOMPARE(ownerOf(socket), qint64(0));
    // The rest of the folder handed over as "-i" says for it: only the socket is left.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-R"), QStringLiteral("nobody:%1").arg(group), own.path()}),
             0);

    const ServiceRecord record = accountRecord(executable, QStringLiteral("nobody"));
    QCOMPARE(record.replacedPaths, QStringList{socket});
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    const QString leftoverRefusal =
        QStringLiteral("cannot remove what a server of this folder left behind and the service makes anew at "
                       "its start: %1 (root:")
            .arg(socket);
    const QString folderRefusal =
        QStringLiteral("the account nobody:%1 cannot write %2: the folder %2 is not writable for it, and the "
                       "service makes its local socket there at each start: let the account write %2, or "
                       "install the service with a temporary folder it may write (TMPDIR=/tmp)")
            .arg(group, tmp);
    QString error;
    QCOMPARE(systemd.install(record, &error), !refused && writable);
    QCOMPARE(error.contains(leftoverRefusal), refused);
    QCOMPARE(error.contains(QStringLiteral("(rm -f %1)").arg(socket)), refused);
    QVERIFY2(error.contains(folderRefusal) == !writable, qPrintable(error));
    // Nothing else stands in the way.
    QVERIFY2(!error.contains(QStringLiteral("cannot write what")) &&
                 !error.contains(QStringLiteral("cannot read")),
             qPrintable(error));

    QProcess asAccount;
    runAsAccount(asAccount, nobody->pw_uid, nobody->pw_gid);
    startProgram(asAccount, exe, {QStringLiteral("-e")}, registry.path());
    const auto stopAccount = qScopeGuard([&] {
        if (asAccount.state() != QProcess::NotRunning) {
            asAccount.kill();
            asAccount.waitForFinished();
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(starts(), 2, 20000);
    const QString leftover =
        writable ? QStringLiteral("сокет %1 остался от сервера, который уже не работает, и учётная "
                                  "запись nobody не может его удалить (Operation not permitted); он "
                                  "принадлежит учётной записи root: удалите его от её имени (rm -f "
                                  "%1), сервер откроет канал сам")
                       .arg(socket)
                 : QStringLiteral("сокет %1 остался от сервера, который уже не работает, и учётная запись "
                                  "nobody не может его удалить (Permission denied); он принадлежит учётной "
                                  "записи root, а создать свой сокет в папке %2 учётная запись nobody тоже "
                                  "не может: удалите его от её имени (rm -f %1) и дайте учётной записи "
                                  "nobody право записи в %2, и сервер откроет канал сам, или перезапустите "
                                  "сервер с временной папкой, в которую она может писать (например, "
                                  "TMPDIR=/tmp)")
                       .arg(socket, tmp);
    const QString noFolder =
        QStringLiteral(
            "[CanalLocalServer] Не удается создать сервер локальных подключений: учётная запись "
            "nobody не может создать сокет локального канала в папке %1 (Permission denied): дайте "
            "учётной записи nobody право записи в %1, и сервер откроет канал сам, или "
            "перезапустите сервер с временной папкой, в которую она может писать (например, "
            "TMPDIR=/tmp)")
            .arg(tmp);
    if (refused) {
        QTRY_VERIFY_WITH_TIMEOUT(critical().contains(leftover), 20000);
        QCOMPARE(ownerOf(socket), qint64(0));
        // Done as it says.
        QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral("-c"), QStringLiteral("rm -f ") + socket}),
                 0);
    }
    if (!writable) {
        // The socket is gone, and the channel still cannot be made: said, and "-i" still refuses.
        QTRY_VERIFY_WITH_TIMEOUT(critical().contains(noFolder), 20000);
        QCOMPARE(ownerOf(socket), qint64(-1));
        error.clear();
        QVERIFY(!systemd.install(record, &error));
        QVERIFY2(error.contains(folderRefusal) && !error.contains(QStringLiteral("rm -f")),
                 qPrintable(error));
        QVERIFY(!QFile::exists(units.filePath(QStringLiteral("ServerTorv.service"))));
        // Done as it says: a temporary folder every account may write, as /tmp.
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        error.clear();
        QVERIFY2(systemd.install(record, &error), qPrintable(error));
    }
    // The account's server listens on its own socket, and a client of its folder reaches it.
    QTRY_COMPARE_WITH_TIMEOUT(ownerOf(socket), qint64(nobody->pw_uid), 20000);
    QLocalSocket client;
    client.connectToServer(socket);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() > 0, 10000);
    client.abort();
    // Said once each, however often the server tried meanwhile, and nothing else about its channel.
    QCOMPARE(critical().count(leftover), refused ? 1 : 0);
    QCOMPARE(critical().count(noFolder), writable ? 0 : 1);
    QCOMPARE(critical().count(QStringLiteral("[CanalLocalServer]")), int(refused) + int(!writable));

    ::kill(pid_t(asAccount.processId()), SIGTERM);
    QVERIFY(asAccount.waitForFinished(20000));
    QCOMPARE(asAccount.exitCode(), 0);
    QCOMPARE(ownerOf(socket), qint64(-1));
}

void TestServerEntry::temporaryFolderWithoutSocket_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("too long for a socket's address") << "long";
    QTest::newRow("too long, and not there") << "long, missing";
    QTest::newRow("not there") << "missing";
    QTest::newRow("writable, inside a folder the account may not enter") << "closed";
    QTest::newRow("not writable, inside a folder the account may not enter") << "closed, unwritable";
    QTest::newRow("on a read-only mount") << "read-only";
    QTest::newRow("not writable, on a read-only mount") << "read-only, unwritable";
}

// A temporary folder where the service account can make no socket, whatever it may write: the server
// run as that account says so once in "Critical.log", naming the folder as it was given, with the fix
// for every cause at once (what it cannot see behind a folder it may not enter included), and "-i"
// under the account refuses it the same way. Done as they say, the channel opens and "-i" goes through.
void TestServerEntry::temporaryFolderWithoutSocket()
{
    QFETCH(QString, cause);
    const QString why = whyNoRunAsNobody();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    if (cause.startsWith(QLatin1String("read-only")) && !whyNoPrivateMounts().isEmpty())
        QSKIP(qPrintable(whyNoPrivateMounts()));
    const passwd *nobody = ::getpwnam("nobody");
    const QString group = nobodysGroup();

    TestProgramFolder own;
    const QString exe = installServer(own);
    QVERIFY(!exe.isEmpty());
    QCOMPARE(QProcess::execute(QStringLiteral("chown"),
                               {QStringLiteral("-R"), QStringLiteral("nobody:%1").arg(group), own.path()}),
             0);
    const QString executable = QFileInfo(exe).canonicalFilePath();
    const QString name = localServerName(QFileInfo(executable).path());
    const int limit = localSocketPathLimit();
    const QString criticalLog = own.filePath(QStringLiteral("log/ServerTorv/Critical.log"));
    const auto critical = [&] { return QString::fromUtf8(JournalFixtures::readFile(criticalLog)); };
    QTemporaryDir temporary;
    QVERIFY(::chmod(QFile::encodeName(temporary.path()).constData(), 0755) == 0);
    const QString base = QFileInfo(temporary.path()).canonicalFilePath();
    const auto made = [](const QString &path, mode_t mode) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };

    // The folder given, the server's line, "-i"'s refusal, and the fix done as they say it.
    QString tmp;
    QString line;
    QString refusal;
    std::function<bool()> mend;
    const QString prefix =
        QStringLiteral("[CanalLocalServer] Не удается создать сервер локальных подключений: ");
    const QString restart =
        QStringLiteral(", и сервер откроет канал сам, или перезапустите сервер с %1 (например, TMPDIR=/tmp)");
    QString shortTmp;
    std::function<void()> unmount = [] {};
    const auto unmountAtEnd = qScopeGuard([&] { unmount(); });
    if (cause.startsWith(QLatin1String("long"))) {
        // One byte too many: the socket's path is one longer than a socket's address takes. Not there
        // either, it still wants another folder, whatever is made.
        const int folderBytes = limit - int(name.size());
        if (QFile::encodeName(base).size() + 3 > folderBytes)
            QSKIP(
                "the test's own temporary folder is too long to make a folder of the size the socket allows");
        tmp = base + QLatin1Char('/') + QString(folderBytes - base.size() - 1, QLatin1Char('t'));
        shortTmp = tmp.chopped(1);
        QVERIFY(made(shortTmp, 01777));
        if (!cause.endsWith(QLatin1String("missing")))
            QVERIFY(made(tmp, 01777));
        const QString socket = tmp + QLatin1Char('/') + name;
        line =
            QStringLiteral("временная папка %1 слишком длинная для сокета локального канала: путь сокета %2 "
                           "занимает %3 байт, а путь локального сокета не длиннее %4; перезапустите сервер с "
                           "временной папкой не длиннее %5 байт (например, TMPDIR=/tmp)")
                .arg(tmp, socket)
                .arg(limit + 1)
                .arg(limit)
                .arg(folderBytes - 1);
        refusal =
            QStringLiteral("the temporary folder %1 is too long for the service's local socket: its path "
                           "%2 takes %3 bytes, and a local socket's at most %4; install the service with a "
                           "temporary folder of at most %5 bytes (TMPDIR=/tmp)")
                .arg(tmp, socket)
                .arg(limit + 1)
                .arg(limit)
                .arg(folderBytes - 1);
    } else if (cause == QLatin1String("missing")) {
        // Named as given, in the words a shell takes whole.
        tmp = base + QStringLiteral("/нет");
        const QString word = QLatin1Char('\'') + tmp + QLatin1Char('\'');
        const QString make = QStringLiteral("mkdir -p %1 && chown nobody %1").arg(word);
        line =
            QStringLiteral("временная папка %1 не существует (No such file or directory), и сокет локального "
                           "канала создать негде: создайте её (%2)")
                .arg(tmp, make) +
            restart.arg(QStringLiteral("существующей временной папкой"));
        refusal =
            QStringLiteral("the temporary folder %1 does not exist, and the service makes its local socket "
                           "there at each start: create it (mkdir -p %2 && chown nobody:%3 %2), or install "
                           "the service with a temporary folder that exists (TMPDIR=/tmp)")
                .arg(tmp, word, group);
        mend = [make] { return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), make}) == 0; };
    } else if (cause.startsWith(QLatin1String("closed"))) {
        // The server cannot see behind the folder it may not enter, so it asks for all it needs; "-i",
        // judging as root, sees whether the folder lets it write.
        const bool unwritable = cause.endsWith(QLatin1String("unwritable"));
        const QString closed = base + QStringLiteral("/closed");
        tmp = closed + QStringLiteral("/t");
        QVERIFY(made(tmp, unwritable ? 0755 : 01777) && made(closed, 0700));
        line = QStringLiteral(
                   "учётная запись nobody не может создать сокет локального канала в папке %1: она не "
                   "может войти в папку %2 (Permission denied), а что за ней, ей не видно: дайте учётной "
                   "записи nobody право входа в %2 и право записи в %1")
                   .arg(tmp, closed) +
               restart.arg(QStringLiteral("временной папкой, в которую она может писать"));
        refusal =
            unwritable
                ? QStringLiteral("the service makes its local socket in %2 at each start, and the account "
                                 "nobody:%1 cannot enter %3, and the account nobody:%1 cannot write it: let "
                                 "the account enter %3 and let the account write %2, or install the service "
                                 "with a temporary folder it may write (TMPDIR=/tmp)")
                      .arg(group, tmp, closed)
                : QStringLiteral(
                      "the account nobody:%1 cannot write %2: the folder %3 cannot be entered by it, and "
                      "the service makes its local socket in %2 at each start: let the account enter "
                      "%3, or install the service with a temporary folder it may write (TMPDIR=/tmp)")
                      .arg(group, tmp, closed);
        mend = [closed, tmp] {
            return ::chmod(QFile::encodeName(closed).constData(), 0711) == 0 &&
                   ::chmod(QFile::encodeName(tmp).constData(), 01777) == 0;
        };
    } else {
        // Mounted read-only with root's 0755, the folder would not let the account write once writable.
        const bool unwritable = cause.endsWith(QLatin1String("unwritable"));
        tmp = base + QStringLiteral("/ro");
        QVERIFY(made(tmp, 0755));
        const QByteArray point = QFile::encodeName(tmp);
        QVERIFY2(::mount("tmpfs", point.constData(), "tmpfs", MS_RDONLY,
                         unwritable ? "mode=755" : "mode=1777") == 0,
                 std::strerror(errno));
        unmount = [point] { ::umount2(point.constData(), MNT_DETACH); };
        line = unwritable
                   ? QStringLiteral(
                         "учётная запись nobody не может создать сокет локального канала в папке %1 "
                         "(Read-only file system): файловая система этой папки смонтирована только для "
                         "чтения, а права папки не дают учётной записи nobody писать в неё: смонтируйте "
                         "её для записи и дайте учётной записи nobody право записи в %1")
                             .arg(tmp) +
                         restart.arg(QStringLiteral("временной папкой, в которую она может писать"))
                   : QStringLiteral(
                         "учётная запись nobody не может создать сокет локального канала в папке %1 "
                         "(Read-only file system): файловая система этой папки смонтирована только для "
                         "чтения: смонтируйте её для записи")
                             .arg(tmp) +
                         restart.arg(
                             QStringLiteral("временной папкой на файловой системе, доступной для записи"));
        refusal = unwritable
                      ? QStringLiteral(
                            "the service makes its local socket in %1 at each start, and its file system is "
                            "mounted read-only, and the account nobody:%2 cannot write it: mount it writable "
                            "and let the account write %1, or install the service with a temporary folder it "
                            "may write (TMPDIR=/tmp)")
                            .arg(tmp, group)
                      : QStringLiteral(
                            "the temporary folder %1 is on a file system mounted read-only, and the service "
                            "makes its local socket there at each start: mount it writable, or install the "
                            "service with a temporary folder on a writable file system (TMPDIR=/tmp)")
                            .arg(tmp);
        mend = [point] {
            return ::mount("tmpfs", point.constData(), "tmpfs", MS_REMOUNT, "mode=1777") == 0 &&
                   ::chmod(point.constData(), 01777) == 0;
        };
    }
    auto tmpGuard = temporaryFolderSet(tmp);
    const QString socket = tmp + QLatin1Char('/') + name;
    QCOMPARE(localSocketPath(name), socket);

    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    QString error;
    QVERIFY(!systemd.install(accountRecord(executable, QStringLiteral("nobody")), &error));
    QVERIFY2(error == refusal, qPrintable(error));

    QTemporaryDir registry;
    QProcess asAccount;
    const auto stopAccount = qScopeGuard([&] {
        if (asAccount.state() != QProcess::NotRunning) {
            asAccount.kill();
            asAccount.waitForFinished();
        }
    });
    runAsAccount(asAccount, nobody->pw_uid, nobody->pw_gid);
    startProgram(asAccount, exe, {QStringLiteral("-e")}, registry.path());
    QTRY_VERIFY_WITH_TIMEOUT(critical().contains(prefix + line), 20000);
    // Nowhere else: not in "/" for a folder that is not there.
    QVERIFY(!QFile::exists(QLatin1Char('/') + name));

    if (mend) {
        QVERIFY(mend());
        error.clear();
        QVERIFY2(systemd.install(accountRecord(executable, QStringLiteral("nobody")), &error),
                 qPrintable(error));
    } else {
        // Run again with a folder as long as it says.
        ::kill(pid_t(asAccount.processId()), SIGTERM);
        QVERIFY(asAccount.waitForFinished(20000));
        qputenv("TMPDIR", QFile::encodeName(shortTmp));
        error.clear();
        QVERIFY2(systemd.install(accountRecord(executable, QStringLiteral("nobody")), &error),
                 qPrintable(error));
        startProgram(asAccount, exe, {QStringLiteral("-e")}, registry.path());
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(shortTmp + QLatin1Char('/') + name), 20000);
    }
    if (mend)
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(socket), 20000);
    // Said once, however often the server tried meanwhile, and nothing else about its channel.
    QCOMPARE(critical().count(QStringLiteral("[CanalLocalServer]")), 1);
    ::kill(pid_t(asAccount.processId()), SIGTERM);
    QVERIFY(asAccount.waitForFinished(20000));
    QCOMPARE(asAccount.exitCode(), 0);
}

void TestServerEntry::containerLeavesTheHostsServiceAlone_data()
{
    QTest::addColumn<QStringList>("command"); // run in the container
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    const QString outOfSight = QStringLiteral(
        "the service ServerTorv is recorded as running outside this container (its process, in another PID "
        "namespace, cannot be seen from here): start, stop or remove it from there");
    QTest::newRow("the service run") << QStringList() << 1
                                     << QStringLiteral(
                                            "The service ServerTorv could not start: it is recorded as "
                                            "running outside this container (its process, in another PID "
                                            "namespace, cannot be seen from here)");
    QTest::newRow("--start") << QStringList{QStringLiteral("--start")} << 1 << outOfSight;
    QTest::newRow("--stop") << QStringList{QStringLiteral("--stop")} << 1 << outOfSight;
    QTest::newRow("--uninstall") << QStringList{QStringLiteral("--uninstall")} << 1 << outOfSight;
    QTest::newRow("--info") << QStringList{QStringLiteral("--info")} << 0
                            << QStringLiteral("\tRunning: yes\n");
}

// A container (a PID namespace of its own) sharing the user registry with the host, where the service
// runs: the host's process is out of its sight, so what it asks of the service is refused and the
// host's PID record kept. The host still sees its service running and stops it.
void TestServerEntry::containerLeavesTheHostsServiceAlone()
{
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QString, said);
    TestProgramFolder own;
    const QString exe = installServer(own);
    QVERIFY(!exe.isEmpty());
    QString why;
    const QStringList inContainer = inPidNamespace(exe, command, 0, 0, &why);
    if (inContainer.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir registry;
    const QString reg = registry.path();
    QCOMPARE(runProgram(exe, {QStringLiteral("--install")}, reg).exitCode, 0);
    const ProgramRun start = runProgram(exe, {QStringLiteral("--start")}, reg);
    QVERIFY2(start.exitCode == 0, start.err.constData());
    const auto stopAtEnd = qScopeGuard([&] { runProgram(exe, {QStringLiteral("--stop")}, reg); });
    const QString pidFile = registry.filePath(QStringLiteral("ServerTorv.pid"));
    const QByteArray record = JournalFixtures::readFile(pidFile);
    QVERIFY2(record.contains("started"), record.constData());

    QProcess inside;
    startProgram(inside, inContainer.first(), inContainer.mid(1), reg);
    QVERIFY(inside.waitForFinished(30000));
    QCOMPARE(JournalFixtures::readFile(pidFile), record);
    const ProgramRun info = runProgram(exe, {QStringLiteral("--info")}, reg);
    QVERIFY2(info.out.contains("\tInstalled: yes\n\tRunning: yes\n"), info.out.constData());
    // And the container was told why.
    const QString answer =
        QString::fromLocal8Bit(inside.readAllStandardOutput() + inside.readAllStandardError());
    QVERIFY2(answer.contains(said), qPrintable(answer));
    QCOMPARE(inside.exitCode(), status);
    const ProgramRun stop = runProgram(exe, {QStringLiteral("--stop")}, reg);
    QVERIFY2(stop.exitCode == 0, stop.err.constData());
    QVERIFY(runProgram(exe, {QStringLiteral("--info")}, reg).out.contains("\tRunning: no\n"));
    QCOMPARE(runProgram(exe, {QStringLiteral("--uninstall")}, reg).exitCode, 0);
}

// The service run in a container sharing the host's registry records a PID of the container's: the host,
// which sees every process, finds that one under its own PID, says it runs and stops it.
void TestServerEntry::hostControlsAContainersService()
{
    TestProgramFolder own;
    const QString exe = installServer(own);
    QVERIFY(!exe.isEmpty());
    QString why;
    const QStringList inContainer = inPidNamespace(exe, {}, 0, 0, &why);
    if (inContainer.isEmpty())
        QSKIP(qPrintable(why));
    QTemporaryDir registry;
    const QString reg = registry.path();
    QCOMPARE(runProgram(exe, {QStringLiteral("--install")}, reg).exitCode, 0);

    QProcess service;
    const auto stopService = qScopeGuard([&] {
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished();
        }
    });
    startProgram(service, inContainer.first(), inContainer.mid(1), reg);
    const QString pidFile = registry.filePath(QStringLiteral("ServerTorv.pid"));
    QTRY_VERIFY_WITH_TIMEOUT(JournalFixtures::readFile(pidFile).contains("started"), 30000);
    // The first process of its namespace.
    QVERIFY(JournalFixtures::readFile(pidFile).startsWith("1\n"));

    const ProgramRun info = runProgram(exe, {QStringLiteral("--info")}, reg);
    QVERIFY2(info.out.contains("\tRunning: yes\n"), info.out.constData());
    const ProgramRun stop = runProgram(exe, {QStringLiteral("--stop")}, reg);
    QVERIFY2(stop.exitCode == 0, stop.err.constData());
    QVERIFY(service.waitForFinished(20000));
    QCOMPARE(service.exitCode(), 0);
    QVERIFY(!QFile::exists(pidFile));
    QVERIFY(runProgram(exe, {QStringLiteral("--info")}, reg).out.contains("\tRunning: no\n"));
    QCOMPARE(runProgram(exe, {QStringLiteral("--uninstall")}, reg).exitCode, 0);
}

QTEST_GUILESS_MAIN(TestServerEntry)
#include "tst_serverentry.moc"
