// The configurator's service buttons on a host run by systemd, through a recorded systemctl that
// refuses as systemd does (a user without rights, a unit whose start job failed): the window's error
// box says what failed and what systemd answered.

#include "AppPaths.h"
#include "FakeFirewallRunner.h"
#include "FakeSystemctlRunner.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServiceControl.h"
#include "ServiceController.h"
#include "SystemdServiceBackEnd.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"
#include "WindowMessages.h"

#include <QAbstractButton>
#include <QTest>

#include <memory>

namespace {

constexpr int operationMs = 20000;
const QString accessDenied = QStringLiteral("Access denied. See system logs and 'systemctl status "
                                            "ServerTorv.service' for details.");

} // namespace

class TestServiceRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void refusalIsShown_data();
    void refusalIsShown();

private:
    TestProgramFolder folder;
    QTemporaryDir registry;
};

void TestServiceRefusal::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    // The window's own state view reads the host's service manager: a registry of the test's.
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QVERIFY(folder.copyShippedData());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
}

void TestServiceRefusal::cleanup()
{
    qInstallMessageHandler(nullptr);
}

void TestServiceRefusal::refusalIsShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("active");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("picture");
    QTest::newRow("start, no rights")
        << "buttonServiceStart" << QByteArray("inactive") << int(FakeSystemctlRunner::AccessDenied)
        << "Не удалось запустить службу ServerTorv. Ответ: Failed to start ServerTorv.service: " +
               accessDenied
        << "torvsetup-service-refused";
    QTest::newRow("start, unit failed")
        << "buttonServiceStart" << QByteArray("inactive") << int(FakeSystemctlRunner::StartFails)
        << "Не удалось запустить службу ServerTorv. Ответ: Job for ServerTorv.service failed because the "
           "control "
           "process exited with error code. See \"systemctl status ServerTorv.service\" and \"journalctl "
           "-xeu "
           "ServerTorv.service\" for details."
        << QString();
    QTest::newRow("stop, no rights")
        << "buttonServiceStop" << QByteArray("active") << int(FakeSystemctlRunner::AccessDenied)
        << "Служба ServerTorv не остановилась. Ответ: Failed to stop ServerTorv.service: " + accessDenied
        << QString();
    QTest::newRow("restart, no rights")
        << "btnRestart" << QByteArray("active") << int(FakeSystemctlRunner::AccessDenied)
        << "Служба ServerTorv не остановилась. Ответ: Failed to stop ServerTorv.service: " + accessDenied +
               " Служба не запущена заново."
        << QString();
    QTest::newRow("uninstall, no rights")
        << "buttonServiceUninstall" << QByteArray("active") << int(FakeSystemctlRunner::AccessDenied)
        << "Не удалось удалить службу ServerTorv. Ответ: Failed to stop ServerTorv.service: " + accessDenied
        << QString();
}

void TestServiceRefusal::refusalIsShown()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, active);
    QFETCH(int, refusal);
    QFETCH(QString, text);
    QFETCH(QString, picture);
    QTemporaryDir units;
    FakeSystemctlRunner systemctl(units.path());
    systemctl.setUnit(QStringLiteral("Service ARM Torv"), folder.filePath(QStringLiteral("ServerTorv")),
                      active, true, active == "active" ? 4321 : 0);
    systemctl.setRefusal(FakeSystemctlRunner::Refusal(refusal));
    SystemdServiceBackEnd systemd(systemctl, units.path(), false);
    FakeFirewallRunner firewall;

    ScriptedDialogs dialogs;
    installWindowMessageHandler(false);
    auto window = std::make_unique<MainWindow>();
    window->serviceControl().setFirewallRunner(&firewall);
    window->serviceControl().setServiceBackEnd(&systemd);
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QString boxError;
    if (!picture.isEmpty()) {
        dialogs.whileShown([&boxError, &picture](const Dialogs::Request &request) {
            boxError =
                ScreenShots::saveBox(request, QMessageBox::Critical, QStringLiteral("TorvSetup"), picture);
        });
    }
    namedChild<QAbstractButton>(window.get(), button)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->serviceControl().isBusy(), operationMs);
    QTRY_COMPARE(dialogs.countTitled(QStringLiteral("Ошибка в TorvSetup")), 1);
    dialogs.whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.asked().last().kind, Dialogs::Critical);
    QCOMPARE(dialogs.asked().last().text, text); // without the tag of the log line
    // systemd's state is as it was.
    QCOMPARE(ServiceController(QStringLiteral("ServerTorv"), &systemd).isRunning(), active == "active");
    window.reset();
}

QTEST_MAIN(TestServiceRefusal)
#include "tst_servicerefusal.moc"
