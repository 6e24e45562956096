#include "ServiceController.h"
#include "ServiceRegistry.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// The controller's view of a service record and its PID file; the full install/start/stop road runs
// against the real server in tst_serverentry.
class TestServiceKit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();
    void freshRegistryKnowsNothing();
    void runningFollowsThePid_data();
    void runningFollowsThePid();

private:
    void writeRecord(const QString &path);
    QTemporaryDir *registry = nullptr;
};

void TestServiceKit::init()
{
    delete registry;
    registry = new QTemporaryDir;
    qputenv(ServiceRegistry::folderVariable, registry->path().toLocal8Bit());
}

void TestServiceKit::cleanupTestCase()
{
    delete registry;
    registry = nullptr;
}

void TestServiceKit::writeRecord(const QString &path)
{
    QSettings record(ServiceRegistry::recordPath(QStringLiteral("Svc")), QSettings::IniFormat);
    record.setValue(QStringLiteral("Service/Description"), QStringLiteral("Test service"));
    record.setValue(QStringLiteral("Service/Path"), path);
    record.setValue(QStringLiteral("Service/StartType"), QStringLiteral("auto"));
}

void TestServiceKit::freshRegistryKnowsNothing()
{
    ServiceController c(QStringLiteral("Svc"));
    QVERIFY(!c.isInstalled());
    QVERIFY(!c.isRunning());
    QVERIFY(c.serviceDescription().isEmpty());
    QVERIFY(c.serviceFilePath().isEmpty());
    QCOMPARE(c.startupType(), ServiceController::ManualStartup);
    QVERIFY(!c.stop());
    QVERIFY(!c.start());
    QVERIFY(!c.uninstall());
}

void TestServiceKit::runningFollowsThePid_data()
{
    QTest::addColumn<QString>("pidKind");
    QTest::addColumn<bool>("running");
    QTest::newRow("live, recorded executable") << "live" << true;
    QTest::newRow("dead process") << "dead" << false;
    QTest::newRow("live, another executable") << "other" << false;
    QTest::newRow("garbage") << "garbage" << false;
}

void TestServiceKit::runningFollowsThePid()
{
    QFETCH(QString, pidKind);
    QFETCH(bool, running);

    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    QVERIFY(sleeper.waitForStarted());
    QByteArray pid = QByteArray::number(sleeper.processId());
    QString executable = QStringLiteral("/bin/sleep");
    if (pidKind == QLatin1String("dead")) {
        sleeper.kill();
        sleeper.waitForFinished();
    } else if (pidKind == QLatin1String("other")) {
        executable = QStringLiteral("/bin/true");
    } else if (pidKind == QLatin1String("garbage")) {
        pid = "not a pid";
    }
    writeRecord(executable);
    QFile pidFile(ServiceRegistry::pidPath(QStringLiteral("Svc")));
    QVERIFY(pidFile.open(QIODevice::WriteOnly));
    pidFile.write(pid + '\n');
    pidFile.close();

    ServiceController c(QStringLiteral("Svc"));
    QVERIFY(c.isInstalled());
    QCOMPARE(c.serviceDescription(), QStringLiteral("Test service"));
    // Asked to start automatically, yet nothing starts a registry's service at boot.
    QCOMPARE(c.startupType(), ServiceController::ManualStartup);
    QCOMPARE(c.isRunning(), running);
    if (running) {
        QVERIFY(c.stop()); // SIGTERM ends sleep
        QVERIFY(sleeper.waitForFinished(5000));
        QVERIFY(!c.isRunning());
    }
    sleeper.kill();
    sleeper.waitForFinished();
}

QTEST_GUILESS_MAIN(TestServiceKit)
#include "tst_servicekit.moc"
