// The window programs' message handler: log lines as the server writes them, boxes where the program
// wants them and while they are allowed, the developer's tags of the log lines kept out of the boxes,
// boxes of other threads shown on the GUI thread, and a fatal message that ends the program with status
// 255 after its log line and its box.

#include "AppPaths.h"
#include "Logging.h"
#include "ScriptedDialogs.h"
#include "WindowMessages.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Returns the message texts of one program log, each with its stamp cut off up to the first "] ".
// Only that first bracket counts, so a developer's tag such as "[MainWindow] " further right stays
// in the result. A log that cannot be opened gives an empty list, which a check for an absent text
// accepts as well.
QStringList logLines(const QString &name)
{
    QFile file(logDirPath() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The file ends its last line with a newline, so the split leaves an empty piece at the
        // end. The cut is made on bytes before decoding; "] " is plain ASCII and cannot fall
        // inside a Cyrillic character.
        if (!line.isEmpty())
            lines << QString::fromUtf8(line.mid(line.indexOf("] ") + 2));
    }
    return lines;
}

} // namespace

class TestWindowMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void boxes_data();
    void boxes();
    void boxesSwitchedOff();
    void tagsStayInTheLog_data();
    void tagsStayInTheLog();
    void otherThreadsBoxOnTheGuiThread();
    void heldBoxes();
    void fatalEndsTheProgram();

private:
    // Holds the logs for the whole run. They are opened once for all tests, so a line written by
    // an earlier test can satisfy a later search for the same text.
    QTemporaryDir dir;
};

void TestWindowMessages::initTestCase()
{
    // The name appears in the box titles that boxes_data() expects. The data directory has to be
    // set before the logs are opened, so that they are created in the temporary folder.
    QCoreApplication::setApplicationName(QStringLiteral("TorvPass"));
    AppPaths::setDataDir(dir.path());
    openProgramLogs();
}

void TestWindowMessages::cleanupTestCase()
{
    // The logs are closed before the temporary directory removes itself with the test object; some
    // platforms do not delete files that are still open.
    closeProgramLogs();
}

void TestWindowMessages::init()
{
    // The flag is global and boxesSwitchedOff() clears it. A failed check leaves a test function
    // at once, so the flag is set again here rather than at the end of that test.
    showMessageBoxes = true;
}

void TestWindowMessages::boxes_data()
{
    QTest::addColumn<bool>("infoBoxes");
    // The message type and the box kind travel as int, which needs no metatype registration;
    // boxes() casts the type back.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("logFile");
    QTest::addColumn<QString>("title"); // empty: no box
    QTest::addColumn<int>("kind");
    QTest::newRow("information with information boxes") << true << int(QtInfoMsg) << "Info.log"
                                                        << "Информация TorvPass" << int(Dialogs::Information);
    // The same message as in the row before, with the switch off: the log line stays and just the
    // box goes.
    QTest::newRow("information without them") << false << int(QtInfoMsg) << "Info.log"
                                              << "" << 0;
    // The switch is off and the box is still expected, because it governs information messages and
    // not failures.
    QTest::newRow("critical") << false << int(QtCriticalMsg) << "Critical.log"
                              << "Ошибка в TorvPass" << int(Dialogs::Critical);
    // The empty file name equals neither log name, so boxes() checks that the text is absent from
    // both logs.
    QTest::newRow("warning") << true << int(QtWarningMsg) << ""
                             << "" << 0;
    // The programs' own warnings are logged, without a box.
    QTest::newRow("own warning") << true << int(QtWarningMsg) << "Info.log"
                                 << "" << 0;
    QTest::newRow("debug") << true << int(QtDebugMsg) << ""
                           << "" << 0;
}

void TestWindowMessages::boxes()
{
    QFETCH(bool, infoBoxes);
    QFETCH(int, type);
    QFETCH(QString, logFile);
    QFETCH(QString, title);
    QFETCH(int, kind);

    // Records the box requests and answers them, so that no box waits for a user. It has to exist
    // before the message is sent.
    ScriptedDialogs dialogs;
    installWindowMessageHandler(infoBoxes);
    // The row's tag and type number make the text unique, for example "critical (2)". The rows
    // write to the same logs, and a shared text would let one row pass on the line of another.
    const QString text =
        QStringLiteral("Ошибка при сохранении файла: %1 (%2)").arg(QTest::currentDataTag()).arg(type);
    // The two warning rows have the same type; their category alone decides whether the line is
    // logged.
    const bool own = QByteArray(QTest::currentDataTag()) == "own warning";
    const QMessageLogContext context(nullptr, 0, nullptr, own ? torvWarnings().categoryName() : "default");
    // The handler is called directly, so the row can choose the category and Qt's category rules
    // cannot drop a debug message before it arrives.
    windowMessageHandler(QtMsgType(type), context, text);

    // One comparison covers both directions: the text must be in the named log and must not be in
    // the other.
    for (const QString &name : {QStringLiteral("Info.log"), QStringLiteral("Critical.log")})
        QCOMPARE(logLines(name).contains(text), name == logFile);
    // Rows without a box end here, since first() below needs a recorded request.
    if (title.isEmpty()) {
        QCOMPARE(dialogs.count(), 0);
        return;
    }
    QCOMPARE(dialogs.count(), 1);
    const Dialogs::Request box = dialogs.asked().first();
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
    QCOMPARE(int(box.kind), kind);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestWindowMessages::boxesSwitchedOff()
{
    ScriptedDialogs dialogs;
    installWindowMessageHandler(true);
    // The flag is cleared after the handler is installed, so this also shows that it is read for
    // each message and not just at installation.
    showMessageBoxes = false;
    qCritical("%s", "Нет связи с базой данных");
    qInfo("%s", "Неверная контрольная сумма ключа.");
    QCOMPARE(dialogs.count(), 0);
    QVERIFY(logLines(QStringLiteral("Critical.log")).contains(QStringLiteral("Нет связи с базой данных")));
    QVERIFY(
        logLines(QStringLiteral("Info.log")).contains(QStringLiteral("Неверная контрольная сумма ключа.")));
    // No new installation is needed to get boxes back. The count of 1 also shows that the two
    // suppressed messages were dropped and not kept for later.
    showMessageBoxes = true;
    qCritical("%s", "Снова с окнами");
    QCOMPARE(dialogs.count(), 1);
}

void TestWindowMessages::tagsStayInTheLog_data()
{
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("shown");
    // Parentheses, a colon and a path inside the message must survive when the tag in front is
    // removed.
    const QString saved = QStringLiteral("Файл не сохранён (нет прав доступа): /srv/torv/Base/operators.bin");
    QTest::newRow("class") << QStringLiteral("[MainWindow] Служба не запущена") << "Служба не запущена";
    QTest::newRow("function") << QStringLiteral("[bindata::saveBinFile] ") + saved << saved;
    // A colon straight after the tag goes with it, or the box would begin with ": ".
    QTest::newRow("with a colon") << QStringLiteral("[VadazClient::readyRead]: Файл не заменён: plan.bin")
                                  << "Файл не заменён: plan.bin";
    // Leading tags are removed one after another, not just the first.
    QTest::newRow("two tags") << QStringLiteral("[MainWindow] [ServiceControl::start] Ошибка запуска")
                              << "Ошибка запуска";
    QTest::newRow("no tag") << QStringLiteral("Нет связи с базой данных") << "Нет связи с базой данных";
    // Brackets that are the message's own stay.
    QTest::newRow("a section") << QStringLiteral("[Приборы] не найден") << "[Приборы] не найден";
    QTest::newRow("an event code") << QStringLiteral("[04] Попытка IP: 10.0.0.5")
                                   << "[04] Попытка IP: 10.0.0.5";
    QTest::newRow("later in the text") << QStringLiteral("Раздел [Пароли] пуст") << "Раздел [Пароли] пуст";
    // Removing this tag would leave an empty box, so the text is shown as it is.
    QTest::newRow("nothing but a tag") << QStringLiteral("[SignalQuit]") << "[SignalQuit]";
}

void TestWindowMessages::tagsStayInTheLog()
{
    QFETCH(QString, logged);
    QFETCH(QString, shown);
    ScriptedDialogs dialogs;
    installWindowMessageHandler(false);
    // The text goes in through "%s", so a percent sign in it is not read as a format.
    qCritical("%s", qUtf8Printable(logged));
    QVERIFY(logLines(QStringLiteral("Critical.log")).contains(logged));
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.asked().first().text, shown);
    // The same stripping, asked of the function directly without the handler.
    QCOMPARE(messageBoxText(logged), shown);
}

void TestWindowMessages::otherThreadsBoxOnTheGuiThread()
{
    ScriptedDialogs dialogs;
    QThread *boxThread = nullptr;
    installWindowMessageHandler(false);
    // The answerer runs where the box is asked for, so the thread it notes is the one that would
    // show the box.
    Dialogs::setAnswerer([&boxThread](const Dialogs::Request &) {
        boxThread = QThread::currentThread();
        return Dialogs::Answer{QMessageBox::Ok, QString(), true, QString()};
    });
    QThread *worker = QThread::create([] { qCritical("%s", "Порт занят"); });
    worker->start();
    // wait() blocks the GUI thread without running its events. The worker must therefore finish
    // while its box is still pending; a handler that waited for the box's answer would run into
    // the 5 seconds.
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(logLines(QStringLiteral("Critical.log")).contains(QStringLiteral("Порт занят")));
    // The retrying comparison runs the event loop, which delivers the pending box. A plain
    // comparison would still find a null pointer.
    QTRY_COMPARE(boxThread, qApp->thread());
}

void TestWindowMessages::heldBoxes()
{
    // A window that tells a failure in its own box holds the boxes of the lines logged meanwhile: they
    // are logged as always and handed to it without their tags, innermost holder first.
    ScriptedDialogs dialogs;
    installWindowMessageHandler(true);
    {
        HeldMessageBoxes outer;
        qCritical("%s", "[bindata::loadBinFile] Файл не прочитан (нет прав доступа): /srv/PKU001.bin");
        {
            HeldMessageBoxes inner;
            qCritical("%s", "[loadVadazData] Данные файла повреждены или неполны: /srv/PKU002.bin");
            // take() hands over the held texts and empties the holder, as the next check confirms.
            // The line went to the inner holder alone: outer lists just the first file below.
            QCOMPARE(inner.take(),
                     QStringList{QStringLiteral("Данные файла повреждены или неполны: /srv/PKU002.bin")});
            QVERIFY(inner.texts().isEmpty());
        }
        // Information is not held: only failures have their box in the window's.
        qInfo("%s", "Сведения");
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.asked().first().kind, Dialogs::Information);
        QCOMPARE(outer.texts(),
                 QStringList{QStringLiteral("Файл не прочитан (нет прав доступа): /srv/PKU001.bin")});
        // Another thread's line is not the window's: it gets its own box.
        QThread *worker = QThread::create([] {
            // A holder made on the worker thread does not hold the line either: the box count
            // still rises from 1 to 2.
            HeldMessageBoxes elsewhere;
            qCritical("%s", "Порт занят");
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        QTRY_COMPARE(dialogs.count(), 2);
        QCOMPARE(outer.texts().size(), 1);
        // This call writes the log line but gives neither a box nor a held text, so outer keeps
        // its single entry.
        logCriticalWithoutBox(
            QStringLiteral("[MainWindow::saveKeys] Файл не сохранён (нет прав доступа): keys.csv"));
        QCOMPARE(outer.texts().size(), 1);
    }
    // The outer holder ended with a text nobody took, and that does not bring up a late box.
    QCOMPARE(dialogs.count(), 2);
    logCriticalWithoutBox(QStringLiteral("[MainWindow::saveKeys] Файл не сохранён: keys.csv"));
    QCOMPARE(dialogs.count(), 2);
    // The log keeps the complete lines with their tags, whether the box was held, taken or never
    // asked for.
    for (const QString &line :
         {QStringLiteral("[bindata::loadBinFile] Файл не прочитан (нет прав доступа): /srv/PKU001.bin"),
          QStringLiteral("[loadVadazData] Данные файла повреждены или неполны: /srv/PKU002.bin"),
          QStringLiteral("[MainWindow::saveKeys] Файл не сохранён (нет прав доступа): keys.csv"),
          QStringLiteral("[MainWindow::saveKeys] Файл не сохранён: keys.csv")})
        QVERIFY2(logLines(QStringLiteral("Critical.log")).contains(line), qPrintable(line));
    // Without a holder the box comes again.
    qCritical("%s", "Снова с окнами");
    // The three boxes are the information, the worker's failure and this last message.
    QCOMPARE(dialogs.count(), 3);
}

// A fatal message ends its process, so it is raised in a separate probe program and judged by exit
// status, standard error and log.
void TestWindowMessages::fatalEndsTheProgram()
{
    QTemporaryDir folder;
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With this set, the probe reports its box as a "Dialog: ..." line on standard error, where
    // the test can read it. The offscreen platform lets it run without a display.
    env.insert(QStringLiteral("TORV_HEADLESS_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(env);
    const QString message = QStringLiteral("Ошибка инициализации инфраструктуры VadazPKU");
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/torv_fatalprobe"),
                {folder.path(), message});
    QVERIFY(probe.waitForFinished(30000));
    // An abort would be reported as CrashExit, so this check and the code 255 together prove an
    // orderly exit.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 255);

    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("Fatal: ") + message), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("Dialog: critical \"Фатальная ошибка в torv_fatalprobe\": ") +
                             message),
             qPrintable(errors));
    // The first argument serves the probe as its data directory; its log folder below that carries
    // the program's name.
    QFile fatalLog(folder.filePath(QStringLiteral("log/torv_fatalprobe/Fatal.log")));
    QVERIFY(fatalLog.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(fatalLog.readAll()).contains(message));
}

QTEST_MAIN(TestWindowMessages)
#include "tst_windowmessages.moc"
