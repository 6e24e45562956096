/*
 * Drives ServiceController against a registry folder that holds nothing but what the running test
 * put there. A test writes a service record, and where needed a PID file, by hand, then asks a new
 * controller for the state or for a start or stop. The controller finds both through the
 * environment variable that init points at a fresh folder, so init must have run before a path is
 * asked for. Real short-lived processes, sleep and a shell script, play the service. The last test
 * leaves the registry aside and compares the kit's texts in its two languages.
 */
#include "ServiceController.h"
#include "ServiceRegistry.h"
#include "ServiceTexts.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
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
    void failedStartSaysWhy_data();
    void failedStartSaysWhy();
    void textsInBothLanguages();

private:
    void writeRecord(const QString &path);
    QTemporaryDir *registry = nullptr;
};

// Qt Test calls this before each test function and again before each data row, so a record or PID
// file left by one row is never seen by the next.
void TestServiceKit::init()
{
    // The first call deletes a null pointer, which does nothing; a later one removes the previous
    // folder with its files.
    delete registry;
    registry = new QTemporaryDir;
    qputenv(ServiceRegistry::folderVariable, registry->path().toLocal8Bit());
}

// Runs once after the last test; the folder made by the last init has no owner but this pointer,
// so it would otherwise stay on disk.
void TestServiceKit::cleanupTestCase()
{
    delete registry;
    registry = nullptr;
}

void TestServiceKit::writeRecord(const QString &path)
{
    // The settings object writes its file at the latest when it is destroyed at the end of this
    // function, so a controller made after the call finds the record complete.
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
    // With no record to read, the start type falls back to manual and the three requests below
    // answer false.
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
    // The number is taken while the process lives, since QProcess gives 0 once it has ended.
    QByteArray pid = QByteArray::number(sleeper.processId());
    QString executable = QStringLiteral("/bin/sleep");
    if (pidKind == QLatin1String("dead")) {
        sleeper.kill();
        // Waiting also reaps the child; a killed but unreaped process would still hold its PID.
        sleeper.waitForFinished();
    } else if (pidKind == QLatin1String("other")) {
        // The PID then belongs to a living sleep while the record names another program, so a live
        // number alone does not count as running.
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
    // Ends the sleep that the "other" and "garbage" rows leave alive; in the other rows it has
    // already ended.
    sleeper.kill();
    sleeper.waitForFinished();
}

// A service that ends during its start-up: the controller's start fails with what the service said on
// its error output (its first fatal line, else its last line), in the kit's language.
void TestServiceKit::failedStartSaysWhy_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QString>("error");
    // The expected text is compared whole: the first fatal line without its "Fatal: " mark, and
    // neither the line before it nor the second fatal one.
    QTest::newRow("fatal line")
        << QByteArray("Info: начало\nFatal: Ошибка инициализации инфраструктуры VadazPKU\nFatal: второе\n")
        << false << "the service Svc ended during its start-up: Ошибка инициализации инфраструктуры VadazPKU";
    QTest::newRow("fatal line, Russian")
        << QByteArray("Fatal: С папкой данных /x уже работает другой сервер\n") << true
        << "служба Svc завершилась во время запуска: С папкой данных /x уже работает другой сервер";
    // The text ends in an empty line, which is passed over: the last line with words in it is the
    // answer.
    QTest::newRow("no fatal line: the last one")
        << QByteArray("first\nThe service Svc could not start: its PID could not be recorded\n\n") << false
        << "the service Svc ended during its start-up: The service Svc could not start: its PID could not be "
           "recorded";
    QTest::newRow("nothing said") << QByteArray() << false
                                  << "the service Svc ended during its start-up without saying why";
    QTest::newRow("nothing said, Russian")
        << QByteArray() << true << "служба Svc завершилась во время запуска, не сообщив причину";
}

void TestServiceKit::failedStartSaysWhy()
{
    QFETCH(QByteArray, said);
    QFETCH(bool, russian);
    QFETCH(QString, error);
    QTemporaryDir folder;
    QFile text(folder.filePath(QStringLiteral("said.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write(said);
    text.close();
    // The service, the shell running a script: says its text on its error output and ends before
    // recording its PID.
    const QString script = folder.filePath(QStringLiteral("service.sh"));
    QFile program(script);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("cat '" + QFile::encodeName(text.fileName()) + "' >&2\nexit 255\n");
    program.close();
    writeRecord(QStringLiteral("/bin/sh"));

    ServiceTexts::setLanguage(russian ? ServiceTexts::Language::Russian : ServiceTexts::Language::English);
    ServiceController c(QStringLiteral("Svc"));
    const bool started = c.start({script});
    // The language is shared by the whole process, so it is set back before the checks, which
    // leave the function when they fail.
    ServiceTexts::setLanguage(ServiceTexts::Language::English);
    QVERIFY(!started);
    QCOMPARE(c.lastError(), error);
    QVERIFY(!QFile::exists(ServiceRegistry::pidPath(QStringLiteral("Svc"))));
}

// Every text of the kit is there in both languages, with the same places to fill.
void TestServiceKit::textsInBothLanguages()
{
    using ServiceTexts::Language;
    const QRegularExpression place(QStringLiteral("%[1-9]"));
    // Collects the places as a set, so a translation may change their order or repeat one: "%2 of
    // %1, %1" gives %1 and %2.
    const auto places = [&place](const QString &text) {
        QSet<QString> found;
        for (auto it = place.globalMatch(text); it.hasNext();)
            found.insert(it.next().captured());
        return found;
    };
    // Walks the ids from 0 up to this last one; a text with a higher id is checked only once the
    // bound is moved.
    for (int id = 0; id <= int(ServiceTexts::Text::FolderNotEnterable); ++id) {
        const auto text = ServiceTexts::Text(id);
        const QString english = ServiceTexts::text(text, Language::English);
        const QString russian = ServiceTexts::text(text, Language::Russian);
        QVERIFY2(!english.isEmpty() && !russian.isEmpty(), qPrintable(QString::number(id)));
        // Equal texts suggest a missing translation, except where the text is nothing but its
        // place.
        QVERIFY2(english != russian || english == QLatin1String("%1"), qPrintable(english));
        QCOMPARE(places(russian), places(english));
    }
}

QTEST_GUILESS_MAIN(TestServiceKit)
#include "tst_servicekit.moc"
