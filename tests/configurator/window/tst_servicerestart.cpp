// The service buttons of the configurator over a service on the service kit that takes its time to
// stop, installed under the server's name from the configurator's program folder, with the service
// records in a temporary registry and the firewall commands recorded: install adds both rules, restart
// waits for the old process to end before it starts a new one (and starts nothing when the stop does
// not end), a missing service is installed by restart with the same rules, uninstall deletes them,
// and start offers to save what is
// pending, the key list included, starting nothing while anything stays unsaved.

#include "AppPaths.h"
#include "FakeFirewallRunner.h"
#include "FileErrorText.h"
#include "FirewallRules.h"
#include "KeyHolderFile.h"
#include "LogCapture.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ProcessStats.h"
#include "ScriptedDialogs.h"
#include "ServiceControl.h"
#include "ServiceController.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString serviceName = QStringLiteral("ServerTorv");
constexpr int operationMs = 20000;

} // namespace

class TestServiceRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void installAddsRulesUninstallDeletesThem_data();
    void installAddsRulesUninstallDeletesThem();
    void failedInstallAddsNoRules();
    void restartWaitsForTheOldProcess();
    void stopThatDoesNotEndStartsNothing();
    void restartInstallsAMissingService();
    void startOffersToSave_data();
    void startOffersToSave();
    void startAfterAFailedSaveStartsNothing();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void click(const char *button) { child<QAbstractButton>(QLatin1String(button))->click(); }
    bool idle() const { return !window->serviceControl().isBusy(); }
    QList<QAbstractButton *> serviceButtons() const;
    // The "start"/"stopped" lines of the service's processes, in order.
    QStringList serviceLog() const;
    QString line(const char *what, qint64 pid) const
    {
        return QStringLiteral("%1 %2").arg(QLatin1String(what)).arg(pid);
    }
    // Installs and starts the service through the window; its PID once it has started.
    qint64 installAndStart();

    TestProgramFolder folder;
    QTemporaryDir registry;
    QString server;
    FakeFirewallRunner firewall;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
    ServiceController controller{serviceName};
};

void TestServiceRestart::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    qputenv("TORV_TEST_STOP_DELAY_MS", "1500");
    server = folder.filePath(serviceName);
    QVERIFY(QFile::copy(binPath(QStringLiteral("torv_slowstopservice")), server));
    QVERIFY(QFile::setPermissions(server, QFile::permissions(server) | QFile::ExeOwner));
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
}

void TestServiceRestart::init()
{
    dialogs = std::make_unique<ScriptedDialogs>();
    window = std::make_unique<MainWindow>();
    window->serviceControl().setFirewallRunner(&firewall);
    firewall.clear();
}

void TestServiceRestart::cleanup()
{
    window.reset();
    dialogs.reset();
    qunsetenv("TORV_SERVICE_STOP_TIMEOUT_MS");
    controller.uninstall();
    QFile::remove(folder.filePath(QStringLiteral("service.log")));
    QDir(folder.filePath(QStringLiteral("Base/KEYS"))).removeRecursively();
}

QList<QAbstractButton *> TestServiceRestart::serviceButtons() const
{
    QList<QAbstractButton *> buttons;
    for (const char *name : {"buttonServiceInstall", "buttonServiceUninstall", "buttonServiceStart",
                             "buttonServiceStop", "btnRestart"})
        buttons << child<QAbstractButton>(QLatin1String(name));
    return buttons;
}

QStringList TestServiceRestart::serviceLog() const
{
    QFile log(folder.filePath(QStringLiteral("service.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 TestServiceRestart::installAndStart()
{
    click("buttonServiceInstall");
    if (!QTest::qWaitFor([this] { return idle(); }, operationMs) || !controller.isInstalled())
        return 0;
    click("buttonServiceStart");
    if (!QTest::qWaitFor([this] { return idle(); }, operationMs))
        return 0;
    if (!controller.isRunning())
        return 0;
    // Running is not yet ready: the service handles SIGTERM once it has written its "start" line.
    const qint64 pid = controller.recordedPid();
    return QTest::qWaitFor([&] { return serviceLog().contains(line("start", pid)); }, operationMs) ? pid : 0;
}

void TestServiceRestart::installAddsRulesUninstallDeletesThem_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Установить службу") << QStringLiteral("buttonServiceInstall");
    QTest::newRow("Перезапустить службу, не установленную") << QStringLiteral("btnRestart");
}

// Every way the window installs the service adds the rules, once it is installed.
void TestServiceRestart::installAddsRulesUninstallDeletesThem()
{
    QFETCH(QString, button);
    QVERIFY(!controller.isInstalled());
    child<QAbstractButton>(button)->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(controller.isInstalled());
    QCOMPARE(controller.serviceFilePath(), QFileInfo(server).canonicalFilePath());
    const QString maker = QStringLiteral("https://torv.invalid");
    QCOMPARE(firewall.commands().size(), 2);
    QCOMPARE(firewall.commands().at(0).program, QStringLiteral("netsh"));
    QCOMPARE(firewall.commands().at(0).arguments,
             FirewallRules::addRule(serviceName, maker, server, FirewallRules::Direction::In));
    QCOMPARE(firewall.commands().at(1).arguments,
             FirewallRules::addRule(serviceName, maker, server, FirewallRules::Direction::Out));
    QVERIFY(firewall.commands().at(1).arguments.contains(QStringLiteral("program=\"%1\"").arg(server)));

    click("buttonServiceUninstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(!controller.isInstalled());
    QCOMPARE(firewall.commands().size(), 3);
    QCOMPARE(firewall.commands().at(2).arguments,
             (QStringList{"advfirewall", "firewall", "delete", "rule", "name=\"ServerTorv\""}));
}

void TestServiceRestart::failedInstallAddsNoRules()
{
    // The program cannot be run: the installation fails, says so, and no firewall rule is added for a
    // service that is not there.
    const QFile::Permissions permissions = QFile::permissions(server);
    QVERIFY(QFile::setPermissions(
        server, permissions & ~(QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)));
    LogCapture log;
    click("buttonServiceInstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(QFile::setPermissions(server, permissions));
    QVERIFY(!controller.isInstalled());
    QVERIFY(firewall.commands().isEmpty());
    QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
    QVERIFY2(log.messages(QtCriticalMsg)
                 .constFirst()
                 .startsWith(QStringLiteral("Не удалось установить службу ServerTorv (")),
             qPrintable(log.messages(QtCriticalMsg).constFirst()));
}

void TestServiceRestart::restartWaitsForTheOldProcess()
{
    const qint64 old = installAndStart();
    QVERIFY(old > 0);
    firewall.clear();

    // The stop takes 1.5 s: the window goes on, its service buttons off, the old process still there.
    click("btnRestart");
    QVERIFY(!idle());
    for (const QAbstractButton *button : serviceButtons())
        QVERIFY2(!button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(ProcessStats::isAlive(old));
    QCOMPARE(dialogs->count(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    for (const QAbstractButton *button : serviceButtons())
        QVERIFY2(button->isEnabled(), qPrintable(button->objectName()));
    QVERIFY(controller.isRunning());
    const qint64 fresh = controller.recordedPid();
    QVERIFY(fresh != old);
    QVERIFY(!ProcessStats::isAlive(old));
    // The new process started only once the old one had finished stopping (it notes its start once it
    // runs, a moment after it was launched).
    QTRY_COMPARE_WITH_TIMEOUT(serviceLog(),
                              (QStringList{line("start", old), line("stopped", old), line("start", fresh)}),
                              operationMs);
    QVERIFY(firewall.commands().isEmpty());
}

void TestServiceRestart::stopThatDoesNotEndStartsNothing()
{
    const qint64 old = installAndStart();
    QVERIFY(old > 0);
    // The kit gives up waiting long before the service has stopped.
    qputenv("TORV_SERVICE_STOP_TIMEOUT_MS", "200");
    QSignalSpy failed(&window->serviceControl(), &ServiceControl::failed);
    QTest::ignoreMessage(QtCriticalMsg, "Служба ServerTorv не остановилась. Служба не запущена заново.");
    click("btnRestart");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QCOMPARE(failed.size(), 1);

    // The old process ends by itself; nothing was started after it.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessStats::isAlive(old), operationMs);
    QVERIFY(!controller.isRunning());
    QCOMPARE(serviceLog(), (QStringList{line("start", old), line("stopped", old)}));
}

void TestServiceRestart::restartInstallsAMissingService()
{
    QVERIFY(!controller.isInstalled());
    click("btnRestart");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(controller.isInstalled());
    QVERIFY(controller.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(serviceLog(), QStringList{line("start", controller.recordedPid())},
                              operationMs);
    // Installed by a restart, with the rules an installation adds.
    const QString maker = QStringLiteral("https://torv.invalid");
    QCOMPARE(firewall.commands().size(), 2);
    QCOMPARE(firewall.commands().at(0).arguments,
             FirewallRules::addRule(serviceName, maker, server, FirewallRules::Direction::In));
    QCOMPARE(firewall.commands().at(1).arguments,
             FirewallRules::addRule(serviceName, maker, server, FirewallRules::Direction::Out));
}

void TestServiceRestart::startOffersToSave_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("save");
    // The server reads the key list at start too: an edited key list alone is offered for saving.
    QTest::newRow("key list, cancel") << "btnAddKey" << false;
    QTest::newRow("key list, save") << "btnAddKey" << true;
    QTest::newRow("console, cancel") << "btnAddPKU" << false;
    QTest::newRow("console, save") << "btnAddPKU" << true;
}

void TestServiceRestart::startOffersToSave()
{
    QFETCH(QString, edit);
    QFETCH(bool, save);
    click("buttonServiceInstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    child<QPushButton>(edit)->click();
    QVERIFY(window->hasPendingChanges());

    dialogs->answerNext(save ? QMessageBox::Save : QMessageBox::Cancel);
    click("buttonServiceStart");
    QCOMPARE(dialogs->count(), 1);
    const Dialogs::Request question = dialogs->asked().first();
    QCOMPARE(question.kind, Dialogs::Warning);
    QCOMPARE(question.title, QStringLiteral("Конфигуратор"));
    QCOMPARE(question.text, QStringLiteral("Сохранить изменения?"));
    QCOMPARE(question.buttons, QMessageBox::Save | QMessageBox::Cancel);
    QCOMPARE(question.defaultButton, QMessageBox::Save);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QCOMPARE(controller.isRunning(), save);
    QCOMPARE(window->hasPendingChanges(), !save);
    if (save && edit == QLatin1String("btnAddKey")) {
        KeyHolders saved;
        QCOMPARE(KeyHolderFile::load(KeyHolderFile::filePath(), &saved), KeyHolderFile::Load::Loaded);
        QCOMPARE(saved.names.value("0000000000000000"), QStringLiteral("Ф.И.О."));
    }
    if (save && edit == QLatin1String("btnAddPKU"))
        QVERIFY(QFile::exists(folder.filePath(QStringLiteral("Base/PKU001.bin"))));
    QFile::remove(folder.filePath(QStringLiteral("Base/PKU001.bin")));
    QFile::remove(folder.filePath(QStringLiteral("Base/PWD001.bin")));
}

void TestServiceRestart::startAfterAFailedSaveStartsNothing()
{
    click("buttonServiceInstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    // A folder stands where the key list belongs.
    QVERIFY(QDir().mkpath(KeyHolderFile::filePath() + QStringLiteral("/kept")));
    click("btnAddKey");

    dialogs->answerNext(QMessageBox::Save);
    click("buttonServiceStart");
    QVERIFY(idle());
    QVERIFY(!controller.isRunning());
    // The writer's own box, then the files still unsaved named; the key list stays pending.
    QCOMPARE(dialogs->count(), 3);
    QCOMPARE(dialogs->asked().at(1).kind, Dialogs::Critical);
    QCOMPARE(dialogs->asked().at(1).title, QStringLiteral("Ошибка!"));
    QCOMPARE(dialogs->asked().at(1).text,
             QStringLiteral("Ошибка при сохранении файла:\n%1\nПричина: %2.")
                 .arg(KeyHolderFile::filePath(), fileErrorText(QCoreApplication::translate(
                                                     "QSaveFile", "Filename refers to a directory"))));
    QCOMPARE(dialogs->asked().at(2).kind, Dialogs::Warning);
    QCOMPARE(dialogs->asked().at(2).text,
             QStringLiteral("Не удалось сохранить:\n%1").arg(KeyHolderFile::filePath()));
    QVERIFY(window->hasPendingChanges());
    QCOMPARE(window->pendingFiles(), QStringList{KeyHolderFile::filePath()});
}

QTEST_MAIN(TestServiceRestart)
#include "tst_servicerestart.moc"
