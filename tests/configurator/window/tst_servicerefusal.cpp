// The configurator's service buttons on a host run by systemd, through a recorded systemctl that
// refuses as systemd does (a user without rights, a unit whose start job failed): the window's error
// box says what failed and what systemd answered. And with a server already running on the program
// folder (started in a console), the start of the service is refused with the reason in Russian: the
// registry's start gives the server's own fatal line, systemd's is not even asked. Every text is the
// user's as it stands, with no source tag.

#include "AppPaths.h"
#include "FakeFirewallRunner.h"
#include "FakeSystemctlRunner.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ProcessLock.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServiceControl.h"
#include "ServiceController.h"
#include "SystemdServiceBackEnd.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "WindowMessages.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Upper limit in milliseconds for a service operation, for the console server taking its lock and
// for its exit. The waits return as soon as their condition holds, so the full 20 seconds pass
// only in a failing run.
constexpr int operationMs = 20000;
// The common tail of the refusals for lack of rights. The rows put "Failed to start" or "Failed to
// stop ServerTorv.service: " before it, and the whole text is compared character for character, so
// a changed space or quote here fails four rows.
const QString accessDenied = QStringLiteral("Access denied. See system logs and 'systemctl status "
                                            "ServerTorv.service' for details.");

} // namespace

// Each row builds its own fake runners, dialogs and window, while the program folder and the
// registry last for the whole class. A row that starts a server or installs the service therefore
// has to undo it before it ends, or the next row meets it.
class TestServiceRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void refusalIsShown_data();
    void refusalIsShown();
    void serverAlreadyOnTheFolder_data();
    void serverAlreadyOnTheFolder();

private:
    TestProgramFolder folder;
    QTemporaryDir registry;
};

// Prepares once what every row shares: the application's identity, the registry variable and the
// program folder. The variable has to be in the environment before the first window is made.
void TestServiceRefusal::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    // The window's own state view reads the host's service manager: a registry of the test's.
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QVERIFY(!folder.installProgram(QStringLiteral("ServerTorv")).isEmpty());
    // A real server is started from this folder later, so its ports must not collide with those in
    // use on the host.
    QVERIFY(folder.useFreeServerPorts());
    AppPaths::setDataDir(folder.path());
    // The result is an error text, empty on success; comparing it with an empty string prints the
    // reason when preparation fails.
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
}

void TestServiceRefusal::cleanup()
{
    // Runs after every row, also one that a failed check left early, and gives Qt its default
    // handler back, so that no message reaches the window handler once the row's window is gone.
    qInstallMessageHandler(nullptr);
}

// Each row gives the button's object name, the unit's state before the click, the refusal as an
// int, the exact text of the box, and a picture name, where empty means that none is saved.
void TestServiceRefusal::refusalIsShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("active");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("picture");
    QTest::newRow("start, no rights")
        << "buttonServiceStart" << QByteArray("inactive") << int(FakeSystemctlRunner::AccessDenied)
        << "Не удалось запустить службу ServerTorv. Причина: ответ systemctl: Failed to start "
           "ServerTorv.service: " +
               accessDenied
        << "torvsetup-service-refused";
    QTest::newRow("start, unit failed")
        << "buttonServiceStart" << QByteArray("inactive") << int(FakeSystemctlRunner::StartFails)
        << "Не удалось запустить службу ServerTorv. Причина: ответ systemctl: Job for ServerTorv.service "
           "failed "
           "because the control process exited with error code. See \"systemctl status ServerTorv.service\" "
           "and \"journalctl "
           "-xeu "
           "ServerTorv.service\" for details."
        << QString();
    QTest::newRow("stop, no rights") << "buttonServiceStop" << QByteArray("active")
                                     << int(FakeSystemctlRunner::AccessDenied)
                                     << "Служба ServerTorv не остановилась. Причина: ответ systemctl: Failed "
                                        "to stop ServerTorv.service: " +
                                            accessDenied
                                     << QString();
    // A restart stops first, so the refusal met is that of the stop; the closing sentence adds
    // that the service was not started again.
    QTest::newRow("restart, no rights")
        << "btnRestart" << QByteArray("active") << int(FakeSystemctlRunner::AccessDenied)
        << "Служба ServerTorv не остановилась. Причина: ответ systemctl: Failed to stop "
           "ServerTorv.service: " +
               accessDenied + " Служба не запущена заново."
        << QString();
    // Removal also begins with a stop: the box speaks of the failed removal, yet the quoted answer
    // is "Failed to stop".
    QTest::newRow("uninstall, no rights")
        << "buttonServiceUninstall" << QByteArray("active") << int(FakeSystemctlRunner::AccessDenied)
        << "Не удалось удалить службу ServerTorv. Причина: ответ systemctl: Failed to stop "
           "ServerTorv.service: " +
               accessDenied
        << QString();
}

// Clicks one button against a systemctl set to refuse, waits for the error box, then checks its
// text and that neither the firewall nor the unit has changed.
void TestServiceRefusal::refusalIsShown()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, active);
    QFETCH(int, refusal);
    QFETCH(QString, text);
    QFETCH(QString, picture);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    // An active unit needs a main process, here the made-up PID 4321; an inactive one has 0.
    systemctl.setUnit(QStringLiteral("Service ARM Torv"), folder.filePath(QStringLiteral("ServerTorv")),
                      active, true, active == "active" ? 4321 : 0);
    systemctl.setRefusal(FakeSystemctlRunner::Refusal(refusal));
    SystemdServiceBackEnd systemd(systemctl, units.path(), false);
    FakeFirewallRunner firewall;

    ScriptedDialogs dialogs;
    installWindowMessageHandler(false);
    auto window = std::make_unique<MainWindow>();
    // The window gets plain pointers to the fakes. They are declared before it and so outlive it,
    // and they are set before the click that uses them.
    window->serviceControl().setFirewallRunner(&firewall);
    window->serviceControl().setServiceBackEnd(&systemd);
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QString boxError;
    if (!picture.isEmpty()) {
        // The picture can only be taken while the box is open, hence the callback; it leaves an
        // empty string if saving succeeded.
        dialogs.whileShown([&boxError, &picture](const Dialogs::Request &request) {
            boxError =
                ScreenShots::saveBox(request, QMessageBox::Critical, QStringLiteral("TorvSetup"), picture);
        });
    }
    namedChild<QAbstractButton>(window.get(), button)->click();
    // The operation may outlast the click, so the event loop is run until it is over. The box is
    // awaited separately, and exactly one is expected.
    QTRY_VERIFY_WITH_TIMEOUT(!window->serviceControl().isBusy(), operationMs);
    QTRY_COMPARE(dialogs.countTitled(QStringLiteral("Ошибка в TorvSetup")), 1);
    dialogs.whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.asked().last().kind, Dialogs::Critical);
    QCOMPARE(dialogs.asked().last().text, text);
    // The firewall follows only what the service manager did: a refused removal keeps the rules.
    QVERIFY(firewall.commands().isEmpty());
    // systemd's state is as it was.
    QCOMPARE(ServiceController(QStringLiteral("ServerTorv"), &systemd).isRunning(), active == "active");
    window.reset();
}

void TestServiceRefusal::serverAlreadyOnTheFolder_data()
{
    QTest::addColumn<QString>("manager");
    QTest::newRow("registry") << "registry";
    QTest::newRow("systemd") << "systemd";
}

// Runs a real server on the folder, then tries to start the service from the window. The two rows
// differ in who refuses: under systemd the start is turned down beforehand, under the registry the
// second server starts and ends with its fatal line.
void TestServiceRefusal::serverAlreadyOnTheFolder()
{
    QFETCH(QString, manager);
    const bool systemd = manager == QLatin1String("systemd");
    const QString program = folder.filePath(QStringLiteral("ServerTorv"));
    // The messages name the folder by its canonical path, which differs from the plain one where
    // the temporary directory lies behind a symbolic link.
    const QString dataFolder = QFileInfo(folder.path()).canonicalFilePath();

    // The server of the folder, run in a console as the quick start teaches.
    QProcess console;
    startProgram(console, program, {QStringLiteral("-e")}, registry.path());
    QVERIFY(console.waitForStarted());
    // A started process does not hold the lock yet. Without this wait the click could come first
    // and the service's server could take the folder.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessLock::heldBy(folder.filePath(QStringLiteral("ServerTorv.lock"))),
                              console.processId(), operationMs);

    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    // To the service manager the unit is stopped, with PID 0, so only the console process can be
    // the reason for the refusal.
    systemctl.setUnit(QStringLiteral("Service ARM Torv"), program, "inactive", true, 0);
    SystemdServiceBackEnd systemdManager(systemctl, units.path(), true);
    FakeFirewallRunner firewall;
    ScriptedDialogs dialogs;
    installWindowMessageHandler(false);
    auto window = std::make_unique<MainWindow>();
    window->serviceControl().setFirewallRunner(&firewall);
    if (systemd)
        window->serviceControl().setServiceBackEnd(&systemdManager);
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    if (!systemd) {
        // The installation on a host without systemd: the server's warning that nothing will start the
        // service at boot, in Russian.
        QString boxError;
        dialogs.whileShown([&boxError](const Dialogs::Request &request) {
            boxError = ScreenShots::saveBox(request, QMessageBox::Warning, QStringLiteral("TorvSetup"),
                                            QStringLiteral("torvsetup-service-no-boot-start"));
        });
        namedChild<QAbstractButton>(window.get(), QStringLiteral("buttonServiceInstall"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->serviceControl().isBusy(), operationMs);
        QTRY_COMPARE(dialogs.count(), 1);
        QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
        const Dialogs::Request note = dialogs.asked().first();
        QCOMPARE(note.kind, Dialogs::Warning);
        QCOMPARE(note.title, MainWindow::serviceNoteTitle());
        QVERIFY2(note.text.startsWith(
                     QStringLiteral("Службу ServerTorv ничто не запустит при загрузке системы: ")),
                 qPrintable(note.text));
        QVERIFY2(note.text.contains(registry.path()), qPrintable(note.text));
        QVERIFY2(note.text.endsWith(QStringLiteral("Запускайте её вручную после каждой загрузки.")),
                 qPrintable(note.text));
        // Drops the installation's warning, so that the checks below see only the boxes of the
        // start.
        dialogs.clear();
    }

    QString boxError;
    dialogs.whileShown([&boxError, systemd](const Dialogs::Request &request) {
        if (!systemd)
            boxError = ScreenShots::saveBox(request, QMessageBox::Critical, QStringLiteral("TorvSetup"),
                                            QStringLiteral("torvsetup-service-folder-in-use"));
    });
    namedChild<QAbstractButton>(window.get(), QStringLiteral("buttonServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->serviceControl().isBusy(), operationMs);
    QTRY_COMPARE(dialogs.countTitled(QStringLiteral("Ошибка в TorvSetup")), 1);
    dialogs.whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    const QString pid = QString::number(console.processId());
    // Both texts carry the console server's PID; the registry's also quotes its command line, so
    // PID 1234 gives "(PID 1234: <program> -e)". Passing the values in one arg() call keeps a
    // percent sign in a path from being taken for a placeholder.
    const QString expected =
        systemd ? QStringLiteral(
                      "Не удалось запустить службу ServerTorv. Причина: служба ServerTorv не запущена: "
                      "с папкой %1 уже работает другой экземпляр её программы (PID %2)")
                      .arg(dataFolder, pid)
                : QStringLiteral(
                      "Не удалось запустить службу ServerTorv. Причина: служба ServerTorv завершилась "
                      "во время запуска: С папкой данных %1 уже работает другой сервер (PID %2: %3 -e): "
                      "второй сервер на той же папке не запускается")
                      .arg(dataFolder, pid, program);
    QCOMPARE(dialogs.asked().last().text, expected);
    for (const Dialogs::Request &box : dialogs.asked())
        QVERIFY2(!box.text.contains(QLatin1Char('[')), qPrintable(box.text));
    // systemd was not asked to start a server that would only refuse; the registry's start left no
    // record of one.
    for (const QStringList &command : systemctl.commands())
        QVERIFY2(!command.contains(QStringLiteral("start")), qPrintable(command.join(QLatin1Char(' '))));
    // The controller has to look at the manager the window used; a null back end leaves it to its
    // default one.
    QVERIFY(
        !ServiceController(QStringLiteral("ServerTorv"), systemd ? &systemdManager : nullptr).isRunning());
    window.reset();

    ::kill(pid_t(console.processId()), SIGTERM);
    // The server must end by itself on SIGTERM with code 0, which also frees the folder's lock for
    // the next row.
    QVERIFY(console.waitForFinished(operationMs));
    QCOMPARE(console.exitCode(), 0);
    if (!systemd)
        QVERIFY(ServiceController(QStringLiteral("ServerTorv")).uninstall());
}

QTEST_MAIN(TestServiceRefusal)
#include "tst_servicerefusal.moc"
