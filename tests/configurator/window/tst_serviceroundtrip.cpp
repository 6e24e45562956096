// The configurator's service buttons with the real ServerTorv of its program folder (a temporary copy,
// the service records in a temporary registry): install, start (the local channel connects and a
// logged-in workstation shows as a row), restart (a new server process, started only once the old one
// is gone), stop (the connections view emptied and greyed out) and uninstall; and a start whose server
// cannot open its operator port, which the service page names.

#include "AccessFiles.h"
#include "AppPaths.h"
#include "FakeFirewallRunner.h"
#include "MainWindow.h"
#include "NamedChild.h"
#include "ProcessStats.h"
#include "ScreenShots.h"
#include "ScriptedDialogs.h"
#include "ServiceControl.h"
#include "ServiceController.h"
#include "TestClient.h"
#include "TestFolders.h"
#include "TorvSetupEntry.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

const QString workstationPassword = QStringLiteral("пост-1");
constexpr int operationMs = 30000;

} // namespace

class TestServiceRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void roundTrip();
    void takenPortIsNamed();

private:
    template <typename T> T *child(const QString &name) const { return namedChild<T>(window.get(), name); }
    void click(const char *button) { child<QAbstractButton>(QLatin1String(button))->click(); }
    bool idle() const { return !window->serviceControl().isBusy(); }
    bool infoShown() const { return child<QGroupBox>(QStringLiteral("groupBoxInfo"))->isEnabled(); }
    QLabel *portsLabel() const { return child<QLabel>(QStringLiteral("labelServicePorts")); }
    QStringList tcpRows() const;
    // A workstation logs in over TCP; the client stays connected.
    bool logIn(TestClient &client);

    TestProgramFolder folder;
    QTemporaryDir registry;
    quint16 serverPort = 0;
    FakeFirewallRunner firewall;
    std::unique_ptr<MainWindow> window;
    ServiceController controller{MainWindow::serverServiceName};
};

void TestServiceRoundTrip::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TorvSetup"));
    setTorvSetupIdentity();
    qputenv("TORV_SERVICE_REGISTRY", registry.path().toUtf8());
    QVERIFY(!folder.installProgram(QStringLiteral("ServerTorv")).isEmpty());
    // Both ends take the channel's name from the folder's path as the server sees it.
    const QString programFolder = QFileInfo(folder.path()).canonicalFilePath();
    AppPaths::setDataDir(programFolder);
    QCOMPARE(prepareConfiguratorData(programFolder), QString());
    QVERIFY(folder.useFreeServerPorts());
    serverPort = quint16(QSettings(folder.filePath(QStringLiteral("Base/config.ini")), QSettings::IniFormat)
                             .value(QStringLiteral("Options/serverPort"))
                             .toUInt());
    QVERIFY(serverPort != 0);
    AccessFiles access;
    access.addWorkstation(1, 0, QStringLiteral("127.0.0.1"), QString(), workstationPassword);
    QVERIFY(access.write(programFolder));
}

void TestServiceRoundTrip::cleanup()
{
    window.reset();
    controller.uninstall();
    firewall.clear();
}

QStringList TestServiceRoundTrip::tcpRows() const
{
    QStringList rows;
    const auto *list = child<QListWidget>(QStringLiteral("listWidgetInfo1"));
    for (int row = 0; row < list->count(); ++row)
        rows << list->item(row)->text();
    return rows;
}

bool TestServiceRoundTrip::logIn(TestClient &client)
{
    return QTest::qWaitFor([&] { return client.connectTo(serverPort, QHostAddress::LocalHost, 500); },
                           10000) &&
           client.login(QString(), TestClient::secretOf(workstationPassword));
}

void TestServiceRoundTrip::roundTrip()
{
    ScriptedDialogs dialogs;
    window = std::make_unique<MainWindow>();
    window->serviceControl().setFirewallRunner(&firewall);
    QVERIFY(!infoShown());

    click("buttonServiceInstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(controller.isInstalled());
    QCOMPARE(firewall.commands().size(), 2);
    // The registry starts nothing at boot: the installation says so, in one warning.
    QTRY_COMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().kind, Dialogs::Warning);
    QVERIFY2(dialogs.asked().first().text.startsWith(QStringLiteral("Службу ServerTorv ничто не запустит")),
             qPrintable(dialogs.asked().first().text));
    dialogs.clear();

    // Nothing is pending: the service starts without a question and the channel connects.
    click("buttonServiceStart");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(controller.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(infoShown(), operationMs);
    TestClient first;
    QVERIFY(logIn(first));
    QTRY_COMPARE_WITH_TIMEOUT(tcpRows(), QStringList{QStringLiteral("IP: 127.0.0.1, ARMid: ")}, 10000);
    window->showNormal();
    window->resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvSetup"),
                     QStringLiteral("torvsetup-service-connections"));

    // Restart: a new process once the old one is gone; the channel returns with the new server.
    const qint64 old = controller.recordedPid();
    click("btnRestart");
    QVERIFY(!idle());
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(controller.isRunning());
    QVERIFY(controller.recordedPid() != old);
    QVERIFY(!ProcessStats::isAlive(old));
    QVERIFY(first.waitForDisconnected());
    TestClient second;
    QVERIFY(logIn(second));
    QTRY_VERIFY_WITH_TIMEOUT(infoShown(), operationMs);
    QTRY_COMPARE_WITH_TIMEOUT(tcpRows(), QStringList{QStringLiteral("IP: 127.0.0.1, ARMid: ")}, 10000);

    // Stop: the connections view is emptied and greyed out.
    click("buttonServiceStop");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(!controller.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!infoShown(), 10000);
    QVERIFY(tcpRows().isEmpty());
    QCOMPARE(child<QListWidget>(QStringLiteral("listWidgetInfo2"))->count(), 0);
    QCOMPARE(child<QTextEdit>(QStringLiteral("textEditInfo1"))->toPlainText(), QString());

    click("buttonServiceUninstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(!controller.isInstalled());
    QCOMPARE(firewall.commands().size(), 3);
    QCOMPARE(dialogs.count(), 0);
}

void TestServiceRoundTrip::takenPortIsNamed()
{
    // Another program holds the operator port: the server starts, runs and keeps trying, and the
    // service page says which port is taken, by which setting and why, with one box per start.
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4, serverPort));
    ScriptedDialogs dialogs;
    window = std::make_unique<MainWindow>();
    window->serviceControl().setFirewallRunner(&firewall);
    QVERIFY(portsLabel()->isHidden());
    click("buttonServiceInstall");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(controller.isInstalled());
    dialogs.clear();

    const QString line =
        QStringLiteral("Не удается создать сервер сетевых подключений клиентов операторов на порту "
                       "%1 (Options/serverPort): порт уже занят другой программой.")
            .arg(serverPort);
    const QString title = MainWindow::serviceNoteTitle();
    QString boxError;
    dialogs.whileShown([&boxError, &title](const Dialogs::Request &request) {
        if (request.title == title)
            boxError = ScreenShots::saveBox(request, QMessageBox::Warning, QStringLiteral("TorvSetup"),
                                            QStringLiteral("torvsetup-service-port-taken"));
    });
    click("buttonServiceStart");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QVERIFY(controller.isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(portsLabel()->text(), line, operationMs);
    QVERIFY(!portsLabel()->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.countTitled(title), 1, operationMs);
    dialogs.whileShown({});
    QVERIFY2(boxError.isEmpty(), qPrintable(boxError));
    QCOMPARE(dialogs.asked().constLast().kind, Dialogs::Warning);
    QCOMPARE(
        dialogs.asked().constLast().text,
        QStringLiteral("Сервер работает, но не может открыть порт:\n%1\n\nКлиенты на этом порту не "
                       "подключатся, пока он занят; сервер пробует открыть его каждую секунду. Освободите "
                       "порт или задайте другой и перезапустите службу.")
            .arg(line));
    window->showNormal();
    window->resize(1280, 800);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    TORV_SAVE_SCREEN(window.get(), QStringLiteral("TorvSetup"),
                     QStringLiteral("torvsetup-service-port-taken-page"));

    // Stopped, the server holds no port: the page forgets it. Started again, it is told again.
    click("buttonServiceStop");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QTRY_VERIFY_WITH_TIMEOUT(portsLabel()->isHidden(), operationMs);
    QCOMPARE(portsLabel()->text(), QString());
    click("buttonServiceStart");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.countTitled(title), 2, operationMs);
    QCOMPARE(portsLabel()->text(), line);

    // The port freed, the server takes it and the page says nothing more.
    occupant.close();
    QTRY_VERIFY_WITH_TIMEOUT(portsLabel()->isHidden(), operationMs);
    TestClient client;
    QVERIFY(logIn(client));
    QCOMPARE(dialogs.countTitled(title), 2);
    click("buttonServiceStop");
    QTRY_VERIFY_WITH_TIMEOUT(idle(), operationMs);
}

QTEST_MAIN(TestServiceRoundTrip)
#include "tst_serviceroundtrip.moc"
