// The state of the server's service on the consoles page, following the real ServerTorv of the
// program folder as its own command line installs, starts, stops and removes it, with the service
// records kept in a temporary registry.

#include "AppPaths.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ScreenShots.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QStyle>
#include <QTest>

#include <memory>

namespace {

// Runs the real server program through install, start, stop and uninstall, and checks after each
// command that the window's two status icons match, with the description text checked around
// install and uninstall. Commands go out through a child process, while the window is asked to
// read the service state again before its labels are compared. Both sides meet only in the
// temporary registry, so its path must be set before the window is created. The steps form one
// test because each starts from the state the last one left.
QImage standardPicture(QStyle::StandardPixmap which)
{
    return QApplication::style()->standardIcon(which).pixmap(16, 16).toImage();
}

} // namespace

class TestConfiguratorService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void followsInstallStartStop();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    // The server's own command line, as a user runs it.
    bool runServer(const QString &command);
    // Asks the window for the service's state again, as its service buttons do.
    void refresh() { QMetaObject::invokeMethod(window.get(), "serviceInfo"); }
    bool shows(const char *label, QStyle::StandardPixmap which) const;

    TestProgramFolder folder;
    QTemporaryDir registry;
    QString server;
    std::unique_ptr<MainWindow> window;
};

void TestConfiguratorService::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    // The window runs in this process and finds the registry through the environment; runServer
    // passes the same path to the server, so the two must stay equal.
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    server = folder.installProgram(QStringLiteral("ServerTorv"));
    QVERIFY(!server.isEmpty());
    AppPaths::setDataDir(folder.path());
    QCOMPARE(prepareConfiguratorData(folder.path()), QString());
    QVERIFY(folder.useFreeServerPorts());
}

void TestConfiguratorService::cleanupTestCase()
{
    window.reset();
    // The result is ignored: after a full pass the service is already gone, and this call matters
    // when a failed check ended the test early.
    runServer(QStringLiteral("--uninstall"));
}

bool TestConfiguratorService::runServer(const QString &command)
{
    QProcess process;
    startProgram(process, server, {command}, registry.path());
    if (!process.waitForFinished(30000)) {
        // After 30 seconds the command counts as failed; the second wait lets the killed process
        // end before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool TestConfiguratorService::shows(const char *label, QStyle::StandardPixmap which) const
{
    // Compares pixels, so a label matches only if its pixmap equals the style's icon drawn at 16 x
    // 16.
    return child<QLabel>(QString::fromLatin1(label))->pixmap().toImage() == standardPicture(which);
}

void TestConfiguratorService::followsInstallStartStop()
{
    window = std::make_unique<MainWindow>();
    // Not installed: crosses and no description.
    QCOMPARE(child<QLabel>(QStringLiteral("labelServiceName"))->text(), QStringLiteral("ServerTorv"));
    QCOMPARE(child<QLabel>(QStringLiteral("labelServiceDescript"))->text(), QString());
    QVERIFY(shows("labelServiceIsInstalled", QStyle::SP_DialogCancelButton));
    QVERIFY(shows("labelServiceIsRunning", QStyle::SP_DialogCancelButton));

    QVERIFY(runServer(QStringLiteral("--install")));
    refresh();
    QVERIFY(shows("labelServiceIsInstalled", QStyle::SP_DialogApplyButton));
    QCOMPARE(child<QLabel>(QStringLiteral("labelServiceDescript"))->text(), QStringLiteral("Service ARM Torv"));
    QVERIFY(shows("labelServiceIsRunning", QStyle::SP_DialogCancelButton));

    QVERIFY(runServer(QStringLiteral("--start")));
    // The comma expression refreshes before every poll, for up to 10 seconds; without it the
    // retries would look at an unchanged label. The extra parentheses keep the macro from
    // splitting it into two arguments.
    QTRY_VERIFY_WITH_TIMEOUT((refresh(), shows("labelServiceIsRunning", QStyle::SP_DialogApplyButton)), 10000);
    QVERIFY(shows("labelServiceIsInstalled", QStyle::SP_DialogApplyButton));
    window->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    TORV_SAVE_SCREEN(child<QWidget>(QStringLiteral("groupBoxService")), QStringLiteral("TorvSetup"),
                     QStringLiteral("torvsetup-service-running"));

    QVERIFY(runServer(QStringLiteral("--stop")));
    // One refresh without polling: the stopped state must be readable as soon as the command has
    // returned.
    refresh();
    QVERIFY(shows("labelServiceIsRunning", QStyle::SP_DialogCancelButton));
    QVERIFY(shows("labelServiceIsInstalled", QStyle::SP_DialogApplyButton));

    QVERIFY(runServer(QStringLiteral("--uninstall")));
    refresh();
    QVERIFY(shows("labelServiceIsInstalled", QStyle::SP_DialogCancelButton));
    QCOMPARE(child<QLabel>(QStringLiteral("labelServiceDescript"))->text(), QString());
}

QTEST_MAIN(TestConfiguratorService)
#include "tst_configuratorservice.moc"
