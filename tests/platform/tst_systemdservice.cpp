// The service kit's systemd back end: the unit it writes (checked by systemd's own verifier where it is
// installed), the accounts it runs under, and every request through a recorded systemctl that answers
// as systemd does. Nothing here talks to the host's systemd.

#include "AccountAccess.h"
#include "FakeSystemctlRunner.h"
#include "ServiceBackEnd.h"
#include "ServiceController.h"
#include "ServiceRegistry.h"
#include "SystemdServiceBackEnd.h"
#include "SystemdUnit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString name = QStringLiteral("ServerTorv");
// Serves both as the file name looked for in the units folder and as the last word of the
// systemctl commands, so it must stay the name above with ".service" added.
const QString unit = QStringLiteral("ServerTorv.service");
// The commands are compared word for word and in order, so a change to the options the back end
// passes must be made here and in asked too.
const QStringList reload{QStringLiteral("--no-ask-password"), QStringLiteral("daemon-reload")};

// Gives the full argument list of a request that changes the unit, for instance
// "--no-ask-password", "stop", "ServerTorv.service" for the verb "stop".
QStringList asked(const char *verb)
{
    return {QStringLiteral("--no-ask-password"), QLatin1String(verb), unit};
}

// The common starting record: no account, which gives a unit run as root, and no folders or paths
// to check. Each test changes only the fields it is about. The file limit 7778 comes back as
// LimitNOFILE=7778 in the unit, and the clock flag adds a line only when an account is named.
ServiceRecord serverRecord(const QString &executable)
{
    ServiceRecord record;
    record.name = name;
    record.description = QStringLiteral("Service ARM Torv");
    record.executable = executable;
    record.autoStart = true;
    record.openFileLimit = 7778;
    record.setsHostClock = true;
    return record;
}

// Gives an empty string when the file cannot be opened, so a unit that was never written fails the
// caller's search for a line in it.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Each test that needs a back end builds its own chain: a temporary units folder, the fake
// systemctl on it, the back end on the fake, then the controller on the back end. The back end is
// handed the fake, and the controller a pointer to the back end, so they are declared in this
// order and destroyed in the reverse one. No state passes from one row to the next except the
// process's own environment and umask, which the tests that change them put back.
class TestSystemdService : public QObject
{
    Q_OBJECT
private slots:
    // A slot ending in _data fills the table for the slot of the same name without that ending; Qt
    // Test calls it for the rows and does not count it as a test.
    void backEndChoice_data();
    void backEndChoice();
    void unitText_data();
    void unitText();
    void refusedUnits_data();
    void refusedUnits();
    void accounts_data();
    void accounts();
    void unitPassesSystemdAnalyze_data();
    void unitPassesSystemdAnalyze();
    void installReloadsAndFollowsTheStartType_data();
    void installReloadsAndFollowsTheStartType();
    void installWithoutRootChangesNothing();
    void accountMustWriteItsFolders_data();
    void accountMustWriteItsFolders();
    void stateIsWhatSystemctlSays_data();
    void stateIsWhatSystemctlSays();
    void requestsAndRefusals_data();
    void requestsAndRefusals();
    void uninstallStopsDisablesRemovesReloads();
    void accountMustUseWhatIsThere_data();
    void accountMustUseWhatIsThere();
    void accountMustMakeItsSocket_data();
    void accountMustMakeItsSocket();
    void startThatEndsDuringStartUp_data();
    void startThatEndsDuringStartUp();
};

void TestSystemdService::backEndChoice_data()
{
    // Systemd is chosen only when its run folder is there and no registry folder is named: of the
    // four combinations one gives true. Naming a registry wins even on a host where systemd runs.
    QTest::addColumn<bool>("runFolder");
    QTest::addColumn<bool>("registryNamed");
    QTest::addColumn<bool>("systemd");
    QTest::newRow("systemd runs") << true << false << true;
    QTest::newRow("systemd runs, registry named") << true << true << false;
    QTest::newRow("no systemd") << false << false << false;
    QTest::newRow("no systemd, registry named") << false << true << false;
}

void TestSystemdService::backEndChoice()
{
    QFETCH(bool, runFolder);
    QFETCH(bool, registryNamed);
    QFETCH(bool, systemd);
    QTemporaryDir run;
    // The folder passed in takes the place of the one systemd makes on a running host, so the
    // answer does not depend on how the test machine was started.
    const QString folder = run.filePath(QStringLiteral("systemd/system"));
    if (runFolder)
        QVERIFY(QDir().mkpath(folder));
    // A null value means that the variable was not set, which differs from set but empty; the
    // restoring step below uses this to unset it again rather than leave an empty one.
    const QByteArray before = qgetenv(ServiceRegistry::folderVariable);
    if (registryNamed)
        qputenv(ServiceRegistry::folderVariable, run.path().toLocal8Bit());
    else
        qunsetenv(ServiceRegistry::folderVariable);
    // The answer is kept in a variable so that the environment can be restored before it is
    // compared; a failing comparison returns at once and would leave the changed variable to the
    // tests after it.
    const bool chosen = ServiceBackEnd::systemdChosen(folder);
    if (before.isNull())
        qunsetenv(ServiceRegistry::folderVariable);
    else
        qputenv(ServiceRegistry::folderVariable, before);
    QCOMPARE(chosen, systemd);
}

void TestSystemdService::unitText_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<bool>("clock");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Lines that do not depend on the row's values. They are matched as whole lines, so a changed
    // timeout fails here even though the setting is still present.
    const QStringList always{"[Unit]",
                             "Description=Service ARM Torv",
                             "[Service]",
                             "Type=notify",
                             "Restart=on-failure",
                             "TimeoutStartSec=120",
                             "KillSignal=SIGTERM",
                             "TimeoutStopSec=90",
                             "[Install]",
                             "WantedBy=multi-user.target"};
    // With no account the unit names neither user nor group, and the clock flag adds no
    // capability, since root may set the clock already.
    QTest::newRow("default, as root")
        << "/opt/torv/ServerTorv" << QString() << QString() << qint64(7778) << true
        << always + QStringList{"ExecStart=\"/opt/torv/ServerTorv\"", "WorkingDirectory=/opt/torv",
                                "LimitNOFILE=7778"}
        << QStringList{"User=", "Group=", "AmbientCapabilities="};
    // An account other than root may not set the host's clock, so the unit hands it CAP_SYS_TIME
    // alone.
    QTest::newRow("account, sets the clock")
        << "/opt/torv/ServerTorv"
        << "torv"
        << "torvusers" << qint64(7778) << true
        << always + QStringList{"User=torv", "Group=torvusers", "AmbientCapabilities=CAP_SYS_TIME"}
        << QStringList{};
    // The same account without the clock flag gets no capability line: the capability needs both
    // the account and the flag.
    QTest::newRow("account, no clock")
        << "/opt/torv/ServerTorv"
        << "torv"
        << "torv" << qint64(7778) << false << QStringList{"User=torv", "Group=torv"}
        << QStringList{"AmbientCapabilities="};
    // The program's path is put in quotation marks, because systemd splits ExecStart at blanks;
    // WorkingDirectory takes the rest of the line as one path and stands without them.
    QTest::newRow("blanks in the path")
        << "/opt/Torv Server/bin 2/ServerTorv" << QString() << QString() << qint64(7778) << true
        << QStringList{"ExecStart=\"/opt/Torv Server/bin 2/ServerTorv\"",
                       "WorkingDirectory=/opt/Torv Server/bin 2"}
        << QStringList{};
    // Systemd reads a percent sign as the start of a specifier, so "100%" has to be written
    // "100%%" in both settings. The Cyrillic letters pass unchanged.
    QTest::newRow("percent sign and Cyrillic")
        << "/srv/Пульты 100%/ServerTorv" << QString() << QString() << qint64(7778) << true
        << QStringList{"ExecStart=\"/srv/Пульты 100%%/ServerTorv\"", "WorkingDirectory=/srv/Пульты 100%%"}
        << QStringList{};
    // A limit of 0 means that none was asked for: the line is left out, not written as
    // LimitNOFILE=0.
    QTest::newRow("no file limit asked")
        << "/opt/torv/ServerTorv" << QString() << QString() << qint64(0) << false
        << QStringList{"Restart=on-failure"} << QStringList{"LimitNOFILE="};
}

void TestSystemdService::unitText()
{
    QFETCH(QString, executable);
    QFETCH(QString, user);
    QFETCH(QString, group);
    QFETCH(qint64, files);
    QFETCH(bool, clock);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    ServiceRecord record = serverRecord(executable);
    record.openFileLimit = files;
    record.setsHostClock = clock;
    QString error;
    // Empty user and group are passed on as they are and stand for a service run as root.
    const QString text = SystemdUnit::text(record, user, group, &error);
    QVERIFY2(!text.isEmpty(), qPrintable(error));
    // Wanted settings must equal a whole line, while unwanted ones are looked for at the start of
    // each line: "User=" rules out a user line with any value.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : present)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" missing in:\n") + text));
    for (const QString &start : absent) {
        for (const QString &line : lines)
            QVERIFY2(!line.startsWith(start), qPrintable(line));
    }
    // The service's own settings come before its [Install] section.
    QVERIFY(text.indexOf(QStringLiteral("ExecStart=")) > text.indexOf(QStringLiteral("[Service]")));
    // With the check above this places the settings between the two headers. Systemd assigns a
    // setting to the section whose header came last, so ExecStart under [Install] would not be the
    // service's.
    QVERIFY(text.indexOf(QStringLiteral("TimeoutStopSec=")) < text.indexOf(QStringLiteral("[Install]")));
}

// Each row has a value that the unit text cannot carry as it stands. The writer refuses it with a
// reason rather than altering it, so the installed unit never names another path than the one
// asked for.
void TestSystemdService::refusedUnits_data()
{
    QTest::addColumn<QString>("serviceName");
    QTest::addColumn<QString>("executable");
    QTest::newRow("relative path") << name << "torv/ServerTorv";
    QTest::newRow("double quote") << name << "/opt/a\"b/ServerTorv";
    QTest::newRow("single quote") << name << "/opt/it's/ServerTorv";
    QTest::newRow("backslash") << name << "/opt/a\\b/ServerTorv";
    // Written as it is, the path would end the ExecStart line early and its rest would become a
    // setting of its own.
    QTest::newRow("line break") << name << "/opt/a\nExecStartPre=/bin/sh/ServerTorv";
    // The program's folder here is "/opt/torv " with the blank at its end, which would close the
    // WorkingDirectory line. Blanks inside a path are accepted, as the rows of unitText show.
    QTest::newRow("folder ends in a blank") << name << "/opt/torv /ServerTorv";
    QTest::newRow("name with a blank") << "Server Torv"
                                       << "/opt/torv/ServerTorv";
    // The service name becomes part of the unit's file name, so "../ServerTorv" would lead out of
    // the units folder.
    QTest::newRow("name with a slash") << "../ServerTorv"
                                       << "/opt/torv/ServerTorv";
}

void TestSystemdService::refusedUnits()
{
    QFETCH(QString, serviceName);
    QFETCH(QString, executable);
    ServiceRecord record = serverRecord(executable);
    record.name = serviceName;
    QString error;
    // An empty text is the only sign of refusal in the result, which is why callers test it for
    // emptiness and then read the error.
    QCOMPARE(SystemdUnit::text(record, QString(), QString(), &error), QString());
    QVERIFY(!error.isEmpty());
}

void TestSystemdService::accounts_data()
{
    // An empty user column marks an account that must be refused; the test derives the expected
    // result and the presence of an error from it.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("group");
    // Accounts every Debian host has.
    QTest::newRow("user, primary group") << "daemon"
                                         << "daemon"
                                         << "daemon";
    // Root is resolved like any other name here; that it needs no checks of its folders is tested
    // further down.
    QTest::newRow("root") << "root"
                          << "root"
                          << "root";
    // A group after the colon takes the place of the user's primary group, whether or not the user
    // belongs to it by default.
    QTest::newRow("user and group") << "daemon:adm"
                                    << "daemon"
                                    << "adm";
    QTest::newRow("unknown user") << "no-such-torv-user" << QString() << QString();
    QTest::newRow("unknown group") << "daemon:no-such-torv-group" << QString() << QString();
    QTest::newRow("blank") << "dae mon" << QString() << QString();
    QTest::newRow("line break") << "daemon\nExecStartPre=/bin/sh" << QString() << QString();
    // One colon is the limit: a third part is refused, not dropped.
    QTest::newRow("three parts") << "daemon:adm:x" << QString() << QString();
    // A colon with nothing after it is refused too; it does not fall back to the primary group as
    // a name without a colon does.
    QTest::newRow("empty group") << "daemon:" << QString() << QString();
}

void TestSystemdService::accounts()
{
    QFETCH(QString, account);
    QFETCH(QString, user);
    QFETCH(QString, group);
    QString gotUser;
    QString gotGroup;
    QString error;
    // Success, filled names and an empty error go together. On refusal both names must still be
    // empty, so a caller cannot go on with half an account, such as a known user with an unknown
    // group.
    QCOMPARE(AccountAccess::resolve(account, &gotUser, &gotGroup, &error), !user.isEmpty());
    QCOMPARE(gotUser, user);
    QCOMPARE(gotGroup, group);
    QCOMPARE(error.isEmpty(), !user.isEmpty());
}

void TestSystemdService::unitPassesSystemdAnalyze_data()
{
    QTest::addColumn<QString>("account");
    QTest::newRow("default") << QString();
    QTest::newRow("with an account") << "daemon";
}

void TestSystemdService::unitPassesSystemdAnalyze()
{
    QFETCH(QString, account);
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed (Debian package systemd; tools/install-deps.sh installs it)");
    // A program folder with blanks and a percent sign, the executable really there (verify checks it).
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Torv Server 100%"));
    QVERIFY(QDir().mkpath(folder));
    const QString executable = folder + QStringLiteral("/ServerTorv");
    // The copy keeps the executable permission of /bin/true, without which the verifier would
    // complain about the program and not about the unit's text.
    QVERIFY(QFile::copy(QStringLiteral("/bin/true"), executable));
    ServiceRecord record = serverRecord(executable);
    record.account = account;
    QString user;
    QString group;
    QString error;
    // The default row skips this and leaves both names empty, so the two rows cover a unit without
    // and with User and Group lines.
    if (!account.isEmpty())
        QVERIFY2(AccountAccess::resolve(account, &user, &group, &error), qPrintable(error));
    const QString text = SystemdUnit::text(record, user, group, &error);
    QVERIFY2(!text.isEmpty(), qPrintable(error));
    // The file must bear the unit's real name: the verifier takes the unit type from the ending,
    // and the last check searches its output for that name.
    const QString unitPath = dir.filePath(unit);
    QFile file(unitPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // Closing writes out what is still buffered; the verifier, a separate process, would otherwise
    // read an incomplete file.
    file.close();

    QProcess verify;
    verify.start(analyze, {QStringLiteral("verify"), unitPath});
    QVERIFY(verify.waitForFinished(60000));
    // Both streams are joined, so a remark counts wherever it was printed. The exit code alone is
    // not enough, as a warning about the unit may come with code 0.
    const QByteArray said = verify.readAllStandardOutput() + verify.readAllStandardError();
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 0, said.constData());
    // Nothing to say about our unit (other units of the host are not ours to judge).
    QVERIFY2(!said.contains(unit.toUtf8()), said.constData());
}

void TestSystemdService::installReloadsAndFollowsTheStartType_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::addColumn<QString>("enabling");
    QTest::newRow("auto") << true << "enable";
    QTest::newRow("manual") << false << "disable";
}

void TestSystemdService::installReloadsAndFollowsTheStartType()
{
    QFETCH(bool, autoStart);
    QFETCH(QString, enabling);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    // The last argument says whether the back end may act as root. Passing it in lets the test
    // take the root road under an ordinary account, since the units folder is a temporary one.
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    ServiceRecord record = serverRecord(QStringLiteral("/opt/Torv Server/ServerTorv"));
    record.autoStart = autoStart;
    QString error;
    QVERIFY2(systemd.install(record, &error), qPrintable(error));

    const QString text = readAll(units.filePath(unit));
    QVERIFY(text.contains(QStringLiteral("\nExecStart=\"/opt/Torv Server/ServerTorv\"\n")));
    // The whole list is compared, so an extra command fails too. The reload comes first because
    // systemd has to know the new file before the unit is enabled. A manual start asks for
    // "disable" rather than nothing, which also undoes the enabling of an earlier installation.
    QCOMPARE(systemctl.commands(),
             (QList<QStringList>{reload, {QStringLiteral("--no-ask-password"), enabling, unit}}));
    // The controller is given the same back end, so what it reports has gone the full way round:
    // from the record into the unit and back through the fake systemctl.
    const ServiceController controller(name, &systemd);
    QVERIFY(controller.isInstalled());
    QVERIFY(!controller.isRunning());
    QCOMPARE(controller.serviceDescription(), QStringLiteral("Service ARM Torv"));
    QCOMPARE(controller.serviceFilePath(), QStringLiteral("/opt/Torv Server/ServerTorv"));
    QCOMPARE(controller.startupType(),
             autoStart ? ServiceController::AutoStartup : ServiceController::ManualStartup);
}

void TestSystemdService::installWithoutRootChangesNothing()
{
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    // False here means not root, whoever runs the test.
    SystemdServiceBackEnd systemd(systemctl, units.path(), false);
    QString error;
    QVERIFY(!systemd.install(serverRecord(QStringLiteral("/opt/torv/ServerTorv")), &error));
    QVERIFY2(error.contains(QStringLiteral("run as root, or use the user registry: TORV_SERVICE_REGISTRY=")),
             qPrintable(error));
    // An empty units folder and an empty command list together show that the refusal comes before
    // the first lasting step, so nothing has to be undone.
    QVERIFY(QDir(units.path()).isEmpty());
    QVERIFY(systemctl.commands().isEmpty());
}

// A service under an account that cannot write its data folder or its log folder would end at once and
// be restarted for ever: such an installation is refused before anything changes, and says why.
void TestSystemdService::accountMustWriteItsFolders_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("dataMode");    // permissions of the data folder
    QTest::addColumn<int>("logMode");     // of its log folder; 0: not made yet
    QTest::addColumn<QString>("refused"); // the folder named in the refusal; empty: installed
    // The account is neither the owner nor, as a rule, in the group of these folders, so the last
    // digit decides: 7 lets it write, 5 only read and enter, 0 nothing.
    const int everyone = 0777;
    const int ownerOnly = 0700;
    const int othersRead = 0755;
    // "daemon" is an account every Debian host has; the folders belong to the test's own user.
    QTest::newRow("data folder only its owner writes") << "daemon" << ownerOnly << 0 << "data";
    QTest::newRow("data folder others only read") << "daemon" << othersRead << 0 << "data";
    // The data folder passes and the log folder inside it fails, so each folder of the record has
    // to be checked for itself and the one that fails is named.
    QTest::newRow("log folder others only read") << "daemon" << everyone << othersRead << "log";
    QTest::newRow("both writable") << "daemon" << everyone << everyone << "";
    // A missing log folder is no obstacle here, since the account may make it in the data folder
    // that it can write.
    QTest::newRow("log folder still to be made") << "daemon" << everyone << 0 << "";
    // Root is not held back by permission bits, so the modes that are refused for daemon above are
    // accepted.
    QTest::newRow("root writes anywhere") << "root" << ownerOnly << othersRead << "";
}

void TestSystemdService::accountMustWriteItsFolders()
{
    QFETCH(QString, account);
    QFETCH(int, dataMode);
    QFETCH(int, logMode);
    QFETCH(QString, refused);
    QTemporaryDir units;
    QTemporaryDir site;
    // Everyone may pass through the site to the folders under test.
    QVERIFY(::chmod(QFile::encodeName(site.path()).constData(), 0755) == 0);
    const QString data = site.filePath(QStringLiteral("Torv Server"));
    const QString log = data + QStringLiteral("/log/ServerTorv");
    QVERIFY(QDir().mkpath(data));
    if (logMode != 0) {
        QVERIFY(QDir().mkpath(log));
        // The folder between data and log is opened for reading and entering, so that the row's
        // mode on the last folder alone decides.
        QVERIFY(::chmod(QFile::encodeName(data + QStringLiteral("/log")).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(log).constData(), mode_t(logMode)) == 0);
    }
    // chmod sets the mode exactly, while a mode given at creation would be cut down by the
    // process's umask and 0777 could come out as 0755.
    QVERIFY(::chmod(QFile::encodeName(data).constData(), mode_t(dataMode)) == 0);

    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    ServiceRecord record = serverRecord(data + QStringLiteral("/ServerTorv"));
    record.account = account;
    record.writableFolders = {data, log};
    QString error;
    const bool installed = systemd.install(record, &error);
    QCOMPARE(installed, refused.isEmpty());
    if (installed) {
        QVERIFY(readAll(units.filePath(unit)).contains(QStringLiteral("\nUser=%1\n").arg(account)));
        return;
    }
    // The message names the folder that failed, but the advice names the data folder in both
    // cases: for a log folder with mode 0755 the text says that log cannot be written and asks to
    // let the account write data.
    const QString folder = refused == QLatin1String("data") ? data : log;
    QVERIFY2(error.contains(QStringLiteral("cannot write %1: ").arg(folder)), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("let the account write %1 ").arg(data)), qPrintable(error));
    // Neither a unit file nor a systemctl command: the folders are judged before the installation
    // begins.
    QVERIFY(!QFile::exists(units.filePath(unit)));
    QVERIFY(systemctl.commands().isEmpty());
}

void TestSystemdService::stateIsWhatSystemctlSays_data()
{
    QTest::addColumn<QByteArray>("active");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("running");
    QTest::newRow("active, enabled") << QByteArray("active") << true << true;
    // A unit on its way up or down counts as running, since its process may be alive; only the
    // inactive and failed states below do not.
    QTest::newRow("starting") << QByteArray("activating") << false << true;
    QTest::newRow("stopping") << QByteArray("deactivating") << true << true;
    QTest::newRow("inactive, disabled") << QByteArray("inactive") << false << false;
    // Being enabled and running are independent: a failed unit still starts at the next boot, so
    // its start type stays automatic.
    QTest::newRow("failed, enabled") << QByteArray("failed") << true << false;
}

void TestSystemdService::stateIsWhatSystemctlSays()
{
    QFETCH(QByteArray, active);
    QFETCH(bool, enabled);
    QFETCH(bool, running);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    // Made before the unit exists and used again after it appears. The controller therefore has to
    // ask anew on each call; a remembered answer would fail the second half of the test.
    const ServiceController controller(name, &systemd);
    QVERIFY(!controller.isInstalled());
    QCOMPARE(controller.serviceDescription(), QString());
    QCOMPARE(controller.serviceFilePath(), QString());
    QCOMPARE(controller.startupType(), ServiceController::ManualStartup);

    // A main PID is given only for the rows that count as running; 0 is systemd's way of saying
    // that there is none, and the controller passes it on.
    systemctl.setUnit(QStringLiteral("Service ARM Torv"), QStringLiteral("/opt/Torv Server/ServerTorv"),
                      active, enabled, running ? 1234 : 0);
    QVERIFY(controller.isInstalled());
    QCOMPARE(controller.isRunning(), running);
    QCOMPARE(controller.startupType(),
             enabled ? ServiceController::AutoStartup : ServiceController::ManualStartup);
    QCOMPARE(controller.recordedPid(), running ? 1234 : 0);
    QCOMPARE(controller.serviceFilePath(), QStringLiteral("/opt/Torv Server/ServerTorv"));
    // Questions go out without "--no-ask-password", unlike requests that change something; the
    // uninstall test relies on this difference to tell the two apart.
    QVERIFY(systemctl.commands().contains({QStringLiteral("is-enabled"), unit}));
    QVERIFY(systemctl.commands().contains({QStringLiteral("is-active"), unit}));
}

void TestSystemdService::requestsAndRefusals_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("loaded");
    // The fake's refusal is carried as an int, because a plain int column needs no metatype
    // declaration; the test turns it back into the enumeration.
    QTest::addColumn<int>("refusal");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("answer");
    QTest::newRow("start") << "start" << true << int(FakeSystemctlRunner::NoRefusal) << true << QString();
    QTest::newRow("start, no rights")
        << "start" << true << int(FakeSystemctlRunner::AccessDenied) << false
        << "Failed to start ServerTorv.service: Access denied. See system logs and 'systemctl status "
           "ServerTorv.service' for details.";
    // No journal is set in this test, so a start that fails has only systemctl's own answer to
    // report. The rows of startThatEndsDuringStartUp cover the answer taken from the journal.
    QTest::newRow("start, unit failed")
        << "start" << true << int(FakeSystemctlRunner::StartFails) << false
        << "Job for ServerTorv.service failed because the control process exited with error code. See "
           "\"systemctl status ServerTorv.service\" and \"journalctl -xeu ServerTorv.service\" for details.";
    QTest::newRow("start, not installed")
        << "start" << false << int(FakeSystemctlRunner::NoRefusal) << false
        << "Failed to start ServerTorv.service: Unit ServerTorv.service not found.";
    QTest::newRow("stop") << "stop" << true << int(FakeSystemctlRunner::NoRefusal) << true << QString();
    QTest::newRow("stop, no rights")
        << "stop" << true << int(FakeSystemctlRunner::AccessDenied) << false
        << "Failed to stop ServerTorv.service: Access denied. See system logs and "
           "'systemctl status ServerTorv.service' for details.";
    // Uninstalling begins with a stop, so the error is about stopping although the request was to
    // uninstall, and the later steps are not reached.
    QTest::newRow("uninstall, no rights")
        << "uninstall" << true << int(FakeSystemctlRunner::AccessDenied) << false
        << "Failed to stop ServerTorv.service: Access denied. See system logs "
           "and 'systemctl status ServerTorv.service' for details.";
}

void TestSystemdService::requestsAndRefusals()
{
    QFETCH(QString, request);
    QFETCH(bool, loaded);
    QFETCH(int, refusal);
    QFETCH(bool, done);
    QFETCH(QString, answer);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    // A start begins from an inactive unit, a stop or uninstall from an active one, so that a
    // request which succeeds has to change the state. Without a loaded unit the request still goes
    // to systemctl and its "not found" comes back.
    if (loaded)
        systemctl.setUnit(QStringLiteral("Service ARM Torv"), QStringLiteral("/opt/torv/ServerTorv"),
                          request == QLatin1String("start") ? "inactive" : "active", true, 77);
    systemctl.setRefusal(FakeSystemctlRunner::Refusal(refusal));
    ServiceController controller(name, &systemd);
    const bool result = request == QLatin1String("start")  ? controller.start()
                        : request == QLatin1String("stop") ? controller.stop()
                                                           : controller.uninstall();
    QCOMPARE(result, done);
    // The whole answer is compared: systemctl's sentence reaches the user unchanged, and it is
    // empty after a success.
    QCOMPARE(controller.lastError(), answer);
    // A start that was done leaves the service running, a stop or uninstall that was done leaves
    // it stopped. For a refused stop, done is false, so the service must still be running.
    QCOMPARE(controller.isRunning(), request == QLatin1String("start") ? done : !done);
    QVERIFY(systemctl.commands().contains(
        asked(request == QLatin1String("uninstall") ? "stop" : qPrintable(request))));
}

void TestSystemdService::uninstallStopsDisablesRemovesReloads()
{
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    QString error;
    QVERIFY2(systemd.install(serverRecord(QStringLiteral("/opt/torv/ServerTorv")), &error),
             qPrintable(error));
    ServiceController controller(name, &systemd);
    QVERIFY(controller.start());
    QVERIFY(controller.isRunning());
    // Drops the commands of the installation and the start, which would otherwise stand before the
    // three compared below.
    systemctl.clear();

    QVERIFY2(controller.uninstall(), qPrintable(controller.lastError()));
    QVERIFY(!QFile::exists(units.filePath(unit)));
    QList<QStringList> changes;
    for (const QStringList &command : systemctl.commands()) {
        // Keeps only the requests that change something; the questions about the state carry no
        // such option, and their number and order are left free.
        if (command.first() == QLatin1String("--no-ask-password"))
            changes << command;
    }
    // The stop comes before the unit's definition is taken away, and the reload comes last, as
    // systemd goes on using the definition it has loaded until it is told to read the folder
    // again.
    QCOMPARE(changes, (QList<QStringList>{asked("stop"), asked("disable"), reload}));
    QVERIFY(!controller.isInstalled());
    QCOMPARE(controller.startupType(), ServiceController::ManualStartup);
    // A second uninstall finds nothing and answers false; it does not count as done.
    QVERIFY(!controller.uninstall());
}

// What a server run as root leaves (its lock, logs and journals root's), and secret files saved before
// their folder was given to the service's group, stop a service under an account at once or leave it
// without consoles and logins: the installation is refused, naming what the account cannot write or
// read (up to eight paths, the rest counted) and how to hand it over.
void TestSystemdService::accountMustUseWhatIsThere_data()
{
    QTest::addColumn<QStringList>("files");       // "path mode [owner]": files made, with their folders
    QTest::addColumn<QStringList>("cannotWrite"); // "path mode" named as not writable
    QTest::addColumn<QStringList>("cannotRead");  // as not readable
    QTest::addColumn<int>("more");                // of those, how many are counted, not named
    // The test's own account owns what it makes unless an owner is given (which only root may give).
    QTest::newRow("nothing there yet") << QStringList() << QStringList() << QStringList() << 0;
    // Mode 0644 lets the account read but not write, so all that lies under the written paths is
    // named, folders included. Base/config.ini has the same mode but is only read by the service,
    // so it is not among the expected ones.
    QTest::newRow("after a run by another account")
        << QStringList{"ServerTorv.lock 0644", "Events/P001/eEvent.bin 0644", "log/ServerTorv/Info.log 0644",
                       "Base/config.ini 0644"}
        << QStringList{"ServerTorv.lock 0644",        "Events 0755",         "Events/P001 0755",
                       "Events/P001/eEvent.bin 0644", "log/ServerTorv 0755", "log/ServerTorv/Info.log 0644"}
        << QStringList() << 0;
    // Mode 0640 gives nothing to accounts outside the owner and group, so the two secrets are
    // named as unreadable, while the 0644 files next to them are not.
    QTest::newRow("secrets saved before the folder changed group")
        << QStringList{"Base/PKU001.bin 0640", "Base/PWD001.bin 0640", "Base/config.ini 0644",
                       "Data/Events.bin 0644"}
        << QStringList() << QStringList{"Base/PKU001.bin 0640", "Base/PWD001.bin 0640"} << 0;
    // Base/Note is itself a written path and also lies in Base, which is read, so it is expected
    // in both lists. The file in it is expected only among those that cannot be written: for
    // reading, the closed folder already says it.
    QTest::newRow("a folder it cannot enter")
        << QStringList{"Base/Note/Note001.bin 0644"}
        << QStringList{"Base/Note 0700", "Base/Note/Note001.bin 0644"} << QStringList{"Base/Note 0700"} << 0;
    QStringList many;
    // Gives PKU001 to PKU011, the number padded with zeros to three digits.
    for (int i = 1; i <= 11; ++i)
        many << QStringLiteral("Base/PKU%1.bin 0600").arg(i, 3, 10, QLatin1Char('0'));
    // Of eleven unreadable files eight are named and 11 - 8 = 3 are counted.
    QTest::newRow("many, counted") << many << QStringList() << many << 3;
    // A secret owned by root is still accepted with mode 0640, because its group is daemon and the
    // group may read.
    QTest::newRow("handed over, and secrets of its group")
        << QStringList{"ServerTorv.lock 0644 daemon", "Events/P001/eEvent.bin 0644 daemon",
                       "Base/PKU001.bin 0640 root:daemon"}
        << QStringList() << QStringList() << 0;
}

void TestSystemdService::accountMustUseWhatIsThere()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, cannotWrite);
    QFETCH(QStringList, cannotRead);
    QFETCH(int, more);
    const passwd *daemonAccount = ::getpwnam("daemon");
    // Only the null check uses this pointer: getpwnam may return the same storage each time, so
    // the calls further down can overwrite the entry.
    QVERIFY(daemonAccount);
    const bool root = ::geteuid() == 0;
    // Folders made here are 0755, as an installation's are.
    const mode_t umaskBefore = ::umask(022);
    // The umask belongs to the whole process. The guard puts it back on each way out, also when a
    // check fails or a row is skipped, since both return from the middle of the function.
    const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
    QTemporaryDir units;
    QTemporaryDir site;
    // A QTemporaryDir is private to its owner. Without this the account could not reach the data
    // folder at all, and the rows expected to install would be refused.
    QVERIFY(::chmod(QFile::encodeName(site.path()).constData(), 0755) == 0);
    const QString data = site.filePath(QStringLiteral("torv"));
    QVERIFY(QDir().mkpath(data));
    // The data folder itself is the account's to write: only what is in it is judged here.
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
    const QDir dir(data);
    for (const QString &entry : files) {
        const QStringList words = entry.split(QLatin1Char(' '));
        const QString path = dir.filePath(words.at(0));
        // Makes the folders on the way as well, so "Events/P001/eEvent.bin" brings Events and P001
        // with it; they get mode 0777 less the umask 022, that is 0755.
        QVERIFY(dir.mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The mode is read as an octal number and set with chmod, so the umask does not change it.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(words.at(1).toInt(nullptr, 8))) == 0);
        if (words.size() > 2) {
            if (!root)
                QSKIP("gives files to another account, which only root may do");
            const QStringList owner = words.at(2).split(QLatin1Char(':'));
            const passwd *user = ::getpwnam(owner.at(0).toLocal8Bit().constData());
            // Without a colon the group takes the user's name: "daemon" gives daemon:daemon, while
            // "root:daemon" gives the user root and the group daemon.
            const struct group *group = ::getgrnam(owner.value(1, owner.at(0)).toLocal8Bit().constData());
            QVERIFY(user && group);
            // The file and the folders it is in, as a "chown -R" of its tree.
            QString at = path;
            // Climbs from the file up to the data folder, which is left out: for
            // Events/P001/eEvent.bin the file, P001 and Events change hands. It ends because the
            // path was built from data, so one of its parents is that same string.
            while (at != data) {
                QVERIFY(::chown(QFile::encodeName(at).constData(), user->pw_uid, group->gr_gid) == 0);
                at = QFileInfo(at).path();
            }
        }
    }
    // Sets the listed modes on folders only; files already have theirs from the loop above. This
    // is what closes Base/Note with 0700, which it could not get when it was made with the umask.
    for (const QString &entry : cannotWrite + cannotRead) {
        const QStringList words = entry.split(QLatin1Char(' '));
        if (QFileInfo(dir.filePath(words.at(0))).isDir())
            QVERIFY(::chmod(QFile::encodeName(dir.filePath(words.at(0))).constData(),
                            mode_t(words.at(1).toInt(nullptr, 8))) == 0);
    }

    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    ServiceRecord record = serverRecord(data + QStringLiteral("/ServerTorv"));
    record.account = QStringLiteral("daemon");
    record.writableFolders = {data};
    // Some of these are missing in each row, ADC in all of them, and the first row has none: a
    // path that is not there yet is no ground for refusal by itself.
    record.writtenPaths = {dir.filePath(QStringLiteral("ServerTorv.lock")),
                           dir.filePath(QStringLiteral("log/ServerTorv")),
                           dir.filePath(QStringLiteral("Events")), dir.filePath(QStringLiteral("ADC")),
                           dir.filePath(QStringLiteral("Base/Note"))};
    // Base is read as a whole while Base/Note inside it is also written, so the two sets of paths
    // overlap.
    record.readPaths = {dir.filePath(QStringLiteral("Data")), dir.filePath(QStringLiteral("Base"))};
    QString error;
    const bool installed = systemd.install(record, &error);
    QCOMPARE(installed, cannotWrite.isEmpty() && cannotRead.isEmpty());
    if (installed) {
        QVERIFY(readAll(units.filePath(unit)).contains(QStringLiteral("\nUser=daemon\n")));
        return;
    }
    QVERIFY(!QFile::exists(units.filePath(unit)));
    QVERIFY(systemctl.commands().isEmpty());
    // The expected messages show the owner of the files, and in the refused rows that is the
    // account running the test. Its name is copied into a string below before anything can
    // overwrite the entry.
    const passwd *self = ::getpwuid(::geteuid());
    const struct group *selfGroup = ::getgrgid(::getegid());
    const QString owner = QStringLiteral("%1:%2").arg(QString::fromLocal8Bit(self->pw_name),
                                                      QString::fromLocal8Bit(selfGroup->gr_name));
    // Builds the form in which the message names a path: the full path, then owner, group and mode
    // in brackets, as in "ServerTorv.lock (owner:group, 0644)" with the folder in front.
    const auto named = [&](const QString &entry) {
        const QStringList words = entry.split(QLatin1Char(' '));
        return QStringLiteral("%1 (%2, %3)").arg(dir.filePath(words.at(0)), owner, words.at(1));
    };
    // Every path named is one of those expected; all are named but the counted ones.
    const qsizetype expected = cannotWrite.size() + cannotRead.size();
    qsizetype found = 0;
    for (const QString &entry : cannotWrite + cannotRead)
        found += error.contains(named(entry)) ? 1 : 0;
    // For the row with many files this is 11 - 3 = 8; which eight are named is left open.
    QCOMPARE(found, expected - more);
    // Counts the named paths by their bracket with the owner. The sum above sees only expected
    // paths, so this is the check that fails when one too many is named.
    QCOMPARE(error.count(QStringLiteral(" (") + owner), int(expected - more));
    // Each of the two sentences has to be there exactly when its list is not empty, so a problem
    // with reading alone does not also claim one with writing.
    QCOMPARE(
        error.contains(QStringLiteral("the account daemon:daemon cannot write what the service writes: ")),
        !cannotWrite.isEmpty());
    QCOMPARE(error.contains(QStringLiteral("the account daemon:daemon cannot read what the service reads: ")),
             !cannotRead.isEmpty());
    // The advice differs by need: what is written has to belong to the account, while for what is
    // read it is enough to give it to the account's group.
    if (!cannotWrite.isEmpty())
        QVERIFY2(error.contains(QStringLiteral("hand them to it (chown -R daemon:daemon ")),
                 qPrintable(error));
    if (!cannotRead.isEmpty())
        QVERIFY2(error.contains(QStringLiteral("give them to its group (chgrp -R daemon ")),
                 qPrintable(error));
    // With nothing left out the phrase must be missing altogether, not read " and 0 more".
    QCOMPARE(error.contains(QStringLiteral(" and %1 more").arg(more)), more > 0);
}

void TestSystemdService::accountMustMakeItsSocket_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("folderMode"); // of the temporary folder the socket is made in
    QTest::addColumn<bool>("leftover");  // a killed server's socket is there, the test's user's
    QTest::addColumn<bool>("cannotRemove");
    QTest::addColumn<bool>("cannotMake");
    QTest::addColumn<bool>("closedAbove"); // the temporary folder is inside one the account may not enter
    // The folders belong to the test's own user; "daemon" is an account every Debian host has.
    QTest::newRow("a temporary folder as /tmp") << "daemon" << 01777 << false << false << false << false;
    // Making a file needs write permission on its folder, and 0755 gives that to the owner alone.
    QTest::newRow("a temporary folder only its owner writes")
        << "daemon" << 0755 << false << false << true << false;
    // Removing a file needs the same permission on the folder as making one, so here both are
    // refused.
    QTest::newRow("the same, with a socket left in it") << "daemon" << 0755 << true << true << true << false;
    // The leading 1 in 01777 is the sticky bit: everyone may make files in the folder, but one
    // that belongs to another user cannot be removed. Making is therefore allowed and only the
    // removal refused.
    QTest::newRow("a socket left in a temporary folder as /tmp")
        << "daemon" << 01777 << true << true << false << false;
    QTest::newRow("root makes its socket anywhere") << "root" << 0755 << true << false << false << false;
    // The folder itself would do, but the way to it is closed. The cannotMake column speaks only
    // of the folder's own permissions and stays false; closedAbove is what makes the installation
    // fail.
    QTest::newRow("a temporary folder as /tmp inside one it may not enter")
        << "daemon" << 01777 << false << false << false << true;
    QTest::newRow("one only its owner writes inside one it may not enter")
        << "daemon" << 0755 << false << false << true << true;
}

// The service makes its local socket anew at each start, in its temporary folder: an account that may
// not write that folder, or enter a folder on the way, is refused, the folder named with all that lets
// it, also once no socket is left there to remove.
void TestSystemdService::accountMustMakeItsSocket()
{
    QFETCH(QString, account);
    QFETCH(int, folderMode);
    QFETCH(bool, leftover);
    QFETCH(bool, cannotRemove);
    QFETCH(bool, cannotMake);
    QFETCH(bool, closedAbove);
    QTemporaryDir units;
    QTemporaryDir site;
    QVERIFY(::chmod(QFile::encodeName(site.path()).constData(), 0755) == 0);
    const QString data = site.filePath(QStringLiteral("torv"));
    const QString closed = site.filePath(QStringLiteral("closed"));
    const QString tmp = closedAbove ? closed + QStringLiteral("/tmp") : site.filePath(QStringLiteral("tmp"));
    // Making tmp also makes the folder above it when the row asks for one, so the mode of that
    // folder can be set right after.
    QVERIFY(QDir().mkpath(data) && QDir().mkpath(tmp));
    if (closedAbove)
        QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(data).constData(), 0777) == 0);
    // An ordinary file takes the socket's place in these rows; what is tested is whether the
    // account may remove and make the name, which the folder's permissions decide.
    const QString socket = tmp + QStringLiteral("/db0123db");
    if (leftover) {
        QFile file(socket);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The mode is set with chmod because creating the folder would not give it the sticky bit or
    // the write permission for others.
    QVERIFY(::chmod(QFile::encodeName(tmp).constData(), mode_t(folderMode)) == 0);

    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    ServiceRecord record = serverRecord(data + QStringLiteral("/ServerTorv"));
    record.account = account;
    record.writableFolders = {data};
    // A second file made there, not left behind.
    record.replacedPaths = {socket, tmp + QStringLiteral("/db4567db")};
    QString error;
    // Any one of the three obstacles is enough to refuse, and the unit file must then be missing
    // as well.
    QCOMPARE(systemd.install(record, &error), !cannotRemove && !cannotMake && !closedAbove);
    QCOMPARE(QFile::exists(units.filePath(unit)), !cannotRemove && !cannotMake && !closedAbove);
    // The command to remove the leftover is offered exactly when the account cannot remove it
    // itself, and it names the file, not the folder.
    QVERIFY2(error.contains(QStringLiteral("(rm -f %1)").arg(socket)) == cannotRemove, qPrintable(error));
    // Three wordings: the folder is not writable, the folder is not writable and lies behind one
    // that cannot be entered, or only the way to it is closed. The second has to give both
    // remedies, since opening the upper folder alone would lead to the next refusal. In rows
    // without either obstacle the first wording is built too, but must not appear.
    const QString folderRefusal =
        !closedAbove
            ? QStringLiteral(
                  "the account daemon:daemon cannot write %1: the folder %1 is not writable for it, "
                  "and the service makes its local socket there at each start: let the account write "
                  "%1, or install the service with a temporary folder it may write (TMPDIR=/tmp)")
                  .arg(tmp)
        : cannotMake
            ? QStringLiteral(
                  "the service makes its local socket in %1 at each start, and the account "
                  "daemon:daemon cannot enter %2, and the account daemon:daemon cannot write it: let "
                  "the account enter %2 and let the account write %1, or install the service with a "
                  "temporary folder it may write (TMPDIR=/tmp)")
                  .arg(tmp, closed)
            : QStringLiteral(
                  "the account daemon:daemon cannot write %1: the folder %2 cannot be entered by it, "
                  "and the service makes its local socket in %1 at each start: let the account enter "
                  "%2, or install the service with a temporary folder it may write (TMPDIR=/tmp)")
                  .arg(tmp, closed);
    QVERIFY2(error.contains(folderRefusal) == (cannotMake || closedAbove), qPrintable(error));
    // Said once, however many files it makes there.
    QCOMPARE(error.count(QStringLiteral("its local socket")), cannotMake || closedAbove ? 1 : 0);
}

// A start whose program ends during its start-up (the unit waits for its word that it is ready) fails
// with the program's own reason from the journal, and the unit is stopped rather than left restarting
// to the same end; a start refused before the program ran answers with systemctl's refusal alone.
void TestSystemdService::startThatEndsDuringStartUp_data()
{
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QByteArray>("journal"); // what the program said
    QTest::addColumn<QString>("answer");
    const QByteArray fatal =
        "Fatal: Ошибка инициализации инфраструктуры: папка данных /opt/torv не "
        "заблокирована для этого сервера, файл /opt/torv/ServerTorv.lock: Permission denied\n";
    // The fatal line stands between two others and loses its "Fatal: " mark in the answer.
    QTest::newRow("fatal line")
        << int(FakeSystemctlRunner::StartFails)
        << QByteArray("Info: a line before\n" + fatal + "Info: after\n")
        << "the service ServerTorv ended during its start-up: Ошибка инициализации инфраструктуры: папка "
           "данных "
           "/opt/torv не заблокирована для этого сервера, файл /opt/torv/ServerTorv.lock: Permission denied";
    // Without a fatal line the last one is taken whole, so its "Critical: " stays.
    QTest::newRow("no fatal line: its last")
        << int(FakeSystemctlRunner::StartFails) << QByteArray("Critical: one\nCritical: two\n")
        << "the service ServerTorv ended during its start-up: Critical: two";
    QTest::newRow("journal empty: systemctl's answer")
        << int(FakeSystemctlRunner::StartFails) << QByteArray()
        << "Job for ServerTorv.service failed because the control process exited with error code.";
    // The journal holds a fatal line here on purpose: since the program did not run, that line is
    // from an earlier time and must not be given as the reason.
    QTest::newRow("no rights") << int(FakeSystemctlRunner::AccessDenied) << QByteArray(fatal)
                               << "Failed to start ServerTorv.service: Access denied.";
}

void TestSystemdService::startThatEndsDuringStartUp()
{
    QFETCH(int, refusal);
    QFETCH(QByteArray, journal);
    QFETCH(QString, answer);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    SystemdServiceBackEnd systemd(systemctl, units.path(), true);
    // The unit is loaded, enabled and stopped, so the start passes the check for a known unit and
    // the chosen refusal decides the outcome.
    systemctl.setUnit(QStringLiteral("Service ARM Torv"), QStringLiteral("/opt/torv/ServerTorv"), "inactive",
                      true, 0);
    systemctl.setJournal(journal);
    systemctl.setRefusal(FakeSystemctlRunner::Refusal(refusal));
    ServiceController controller(name, &systemd);
    QVERIFY(!controller.start());
    // Only the beginning is compared, because systemctl's answers go on with advice on where to
    // look further.
    QVERIFY2(controller.lastError().startsWith(answer), qPrintable(controller.lastError()));
    // StartFails is the refusal in which the program was started and ended; with AccessDenied it
    // never ran, so neither a stop nor a look into the journal may follow.
    const bool ran = refusal == FakeSystemctlRunner::StartFails;
    QCOMPARE(systemctl.commands().contains(asked("stop")), ran);
    // Not left restarting.
    QCOMPARE(systemctl.activeState(), QByteArray("inactive"));
    QCOMPARE(systemctl.journalCommands().isEmpty(), !ran);
    if (ran) {
        // Only what the program said, since this start.
        const QStringList query = systemctl.journalCommands().first();
        // Restricts the search to records of this unit, so another service's fatal line is not
        // taken for this one's.
        QVERIFY(query.contains(QStringLiteral("_SYSTEMD_UNIT=ServerTorv.service")));
        // Keeps to what the program wrote on its output streams and leaves out systemd's own
        // messages about the unit.
        QVERIFY(query.contains(QStringLiteral("_TRANSPORT=stdout")));
        // The "@" introduces a time in seconds since 1970, which differs from run to run, so only
        // the start of the word is checked. Without a lower limit the fatal line of an earlier
        // start could be reported for this one.
        QVERIFY(std::any_of(query.cbegin(), query.cend(),
                            [](const QString &word) { return word.startsWith(QLatin1String("--since=@")); }));
    }
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSystemdService)
#include "tst_systemdservice.moc"
