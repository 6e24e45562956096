/*
 * Checks the program's logs and the journals on real files in a temporary folder. For each test
 * init() points the data folder at a new directory and opens the program logs, and cleanup()
 * closes them before that directory is deleted. The tests log through Qt's message macros,
 * writeLogLine() or a LogFile of their own, then read the files and their .bak backups back as raw
 * bytes. Standard error is redirected to a file where the handler's output is compared or would
 * clutter the run, and a file size limit of zero plays the full disk.
 */
#include "AppPaths.h"
#include "FileSizeLimit.h"
#include "Logging.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so a comparison with an empty array also passes
// when the file does not exist.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> lines(const QString &path)
{
    QList<QByteArray> out = readAll(path).split('\n');
    // Text ending in a line break splits into one empty piece too many: "a\nb\n" gives "a", "b"
    // and "". Only that last piece goes, so blank lines within the file still count, and an empty
    // file gives no lines.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// Captures what the process writes to stderr while it lives.
class StderrCapture
{
public:
    // Redirects descriptor 2 itself, so text written past the stdio stream is caught as well.
    explicit StderrCapture(const QString &path)
    {
        // Text buffered earlier belongs to the old target and has to leave before the switch.
        fflush(stderr);
        // The copy keeps the original target open; the destructor needs it to put descriptor 2
        // back.
        saved = dup(2);
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture()
    {
        // What is still buffered must reach the file before descriptor 2 is restored, or it would
        // come out on the real stderr and be missing from the capture.
        fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
    }

private:
    int saved = -1;
};

// Groups 1 to 6 are day, month, two-digit year, hour, minute and second; group 7 is the text after
// the stamp.
const QRegularExpression
    datedLine(QStringLiteral(R"(^\[(\d\d)\.(\d\d)\.(\d\d), (\d\d):(\d\d):(\d\d)\] (.*)$)"));

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void handlerRoutesByType();
    void linesKeptWhileDiskFull();
    void outageLinesNeverDropped();
    void logLineCarriesDateAndTime();
    void programLogRotatesPastOneMebibyte();
    void journalSimplifiesText();
    void journalKeepsSpacingWhenAsked();
    void journalRotatesOnlyPastItsLimit_data();
    void journalRotatesOnlyPastItsLimit();
    void journalCreatesItsFolder();
    void closedJournalDropsLines();
    void concurrentWritersLoseNoLine_data();
    void concurrentWritersLoseNoLine();

private:
    // Owned by the fixture: made in init() and deleted in cleanup(), which Qt Test runs around
    // each test and each data row.
    QTemporaryDir *dir = nullptr;
};

void TestLogging::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    // Has to come before the logs are opened, so that they are created inside the temporary
    // directory.
    AppPaths::setDataDir(dir->path());
    openProgramLogs();
}

void TestLogging::cleanup()
{
    // The logs are closed first because deleting the QTemporaryDir removes the folder and the
    // files in it.
    closeProgramLogs();
    delete dir;
    dir = nullptr;
}

void TestLogging::handlerRoutesByType()
{
    const QString errPath = dir->filePath(QStringLiteral("stderr.txt"));
    {
        // The inner block ends the capture, and with it flushes stderr, before the file is read.
        StderrCapture capture(errPath);
        qInfo("information %d", 1);
        qCritical("critical %d", 2);
        // A warning of the program's own category goes to Info.log; its "Warning: " prefix appears
        // on stderr alone.
        qCWarning(torvWarnings, "own warning %d", 3);
        // The toolkit's warnings, in its categories or the default one, stay out of the log.
        qWarning("warning");
        qCWarning(QLoggingCategory("qt.widgets"), "toolkit warning");
        qDebug("debug");
    }
    // The whole output is compared, so this also shows that the last three messages never reach
    // stderr.
    QCOMPARE(readAll(errPath),
             QByteArray("Info: information 1\nCritical: critical 2\nWarning: own warning 3\n"));

    const QList<QByteArray> info = lines(logDirPath() + QStringLiteral("/Info.log"));
    QCOMPARE(info.size(), 2);
    QVERIFY(info.first().endsWith("] information 1"));
    QVERIFY(info.last().endsWith("] own warning 3"));
    const QList<QByteArray> critical = lines(logDirPath() + QStringLiteral("/Critical.log"));
    QCOMPARE(critical.size(), 1);
    QVERIFY(critical.first().endsWith("] critical 2"));
    QVERIFY(readAll(logDirPath() + QStringLiteral("/Fatal.log")).isEmpty());
}

// A line the log's disk cannot take (full) is kept, in order, and written once the disk takes lines
// again, with the next line of any of the program's logs.
void TestLogging::linesKeptWhileDiskFull()
{
    const QString critical = logDirPath() + QStringLiteral("/Critical.log");
    const QString info = logDirPath() + QStringLiteral("/Info.log");
    {
        StderrCapture capture(dir->filePath(QStringLiteral("stderr.txt")));
        // Declared after the capture and so destroyed before it: the limit is lifted first, then
        // stderr is restored.
        FileSizeLimit full(0);
        QVERIFY(full.isActive());
        qCritical("console %d: journal cannot be written", 1);
        qInfo("information while full");
        qCritical("console %d: journal cannot be written", 2);
        QVERIFY(readAll(critical).isEmpty());
        QVERIFY(readAll(info).isEmpty());
        // Each log counts its own kept lines: two critical ones here, one for information.
        QCOMPARE(criticalLog.keptCount(), 2);
        QCOMPARE(infoLog.keptCount(), 1);
    }
    // One information line is enough to write out both logs: Critical.log gets its two lines
    // though nothing critical follows.
    qInfo("room again");
    const QList<QByteArray> criticalLines = lines(critical);
    QCOMPARE(criticalLines.size(), 2);
    QVERIFY(criticalLines.at(0).endsWith("] console 1: journal cannot be written"));
    QVERIFY(criticalLines.at(1).endsWith("] console 2: journal cannot be written"));
    const QList<QByteArray> infoLines = lines(info);
    QCOMPARE(infoLines.size(), 2);
    QVERIFY(infoLines.at(0).endsWith("] information while full"));
    // The kept line comes before the one that set off the writing, so the file stays in time
    // order.
    QVERIFY(infoLines.at(1).endsWith("] room again"));
    QCOMPARE(criticalLog.keptCount(), 0);
    QCOMPARE(infoLog.keptCount(), 0);
}

// A full disk that lasts: past the lines a log keeps, the oldest ordinary lines go, never the lines
// that say an outage began; once the disk takes lines, all that was kept is written in order, and one
// line counts what went.
void TestLogging::outageLinesNeverDropped()
{
    const QString critical = logDirPath() + QStringLiteral("/Critical.log");
    // The number of ordinary lines logged beyond the limit, and so the number that must be dropped
    // and later counted.
    constexpr int extra = 100;
    {
        StderrCapture capture(dir->filePath(QStringLiteral("stderr.txt")));
        FileSizeLimit full(0);
        QVERIFY(full.isActive());
        qCCritical(torvOutages, "console 1: journal cannot be written");
        for (int i = 0; i < LogTarget::maxKept + extra; ++i) {
            qCritical("refused connection %d", i);
            if (i == LogTarget::maxKept / 2)
                qCCritical(torvOutages, "console 2: saved codes cannot be written");
        }
        QVERIFY(readAll(critical).isEmpty());
        // The two outage lines come on top of maxKept ordinary ones: they take no room from them.
        QCOMPARE(criticalLog.keptCount(), LogTarget::maxKept + 2);
    }
    qInfo("room again");
    const QList<QByteArray> got = lines(critical);
    // The maxKept ordinary lines, two outage lines and the line with the count. "room again" went
    // to Info.log.
    QCOMPARE(got.size(), LogTarget::maxKept + 3);
    QVERIFY(got.at(0).endsWith("] console 1: journal cannot be written"));
    // The oldest ordinary lines went; the rest follow in order, the second outage among them.
    QVERIFY2(got.at(1).endsWith(QStringLiteral("] refused connection %1").arg(extra).toUtf8()), got.at(1));
    // Index 0 holds the first outage, so ordinary line i stands at i - extra + 1, and the second
    // outage follows line maxKept / 2. Were maxKept 1000, that would be 500 - 100 + 2 = 402. This
    // holds only while maxKept / 2 is at least extra; otherwise the line before the outage would
    // be dropped too.
    const int second = LogTarget::maxKept / 2 - extra + 2;
    QVERIFY2(got.at(second).endsWith("] console 2: saved codes cannot be written"), got.at(second));
    // The newest ordinary line is last but one, as the count closes the file.
    QVERIFY(got.at(got.size() - 2)
                .endsWith(
                    QStringLiteral("] refused connection %1").arg(LogTarget::maxKept + extra - 1).toUtf8()));
    const QRegularExpressionMatch m = datedLine.match(QString::fromUtf8(got.last()));
    QVERIFY(m.hasMatch());
    // The Russian text says how many log lines were skipped while the disk took no records: %1 is
    // the limit for each kind of line, %2 the number dropped.
    QCOMPARE(m.captured(7), QStringLiteral("Строк журнала пропущено, пока диск не принимал записи (хранилось "
                                           "не больше %1 строк каждого вида): %2")
                                .arg(LogTarget::maxKept)
                                .arg(extra));
    QCOMPARE(criticalLog.keptCount(), 0);
    // Said once: the next line is just the next line.
    qCritical("after");
    QCOMPARE(lines(critical).size(), LogTarget::maxKept + 4);
}

void TestLogging::logLineCarriesDateAndTime()
{
    const QDateTime before = QDateTime::currentDateTime();
    writeLogLine(infoLog, QStringLiteral("Текст строки"));
    const QDateTime after = QDateTime::currentDateTime();

    const QList<QByteArray> info = lines(logDirPath() + QStringLiteral("/Info.log"));
    QCOMPARE(info.size(), 1);
    const QRegularExpressionMatch m = datedLine.match(QString::fromUtf8(info.first()));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(7), QStringLiteral("Текст строки"));
    // The stamp holds only two digits of the year, so the century is added here.
    const QDateTime stamp(QDate(2000 + m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt()),
                          QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
    // The stamp has whole seconds while before has milliseconds: a line written at 12:00:05.700 is
    // stamped 12:00:05, earlier than before. The second of allowance covers that.
    QVERIFY(stamp >= before.addSecs(-1) && stamp <= after);
}

void TestLogging::programLogRotatesPastOneMebibyte()
{
    const QString path = logDirPath() + QStringLiteral("/Critical.log");
    {
        // A backup already in place must be replaced by the rotation, neither added to nor left
        // standing.
        QFile old(path + QStringLiteral(".bak"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older backup\n");
    }
    const QString text(1000, QLatin1Char('x'));
    int written = 0;
    // The old backup is only 13 bytes, so the loop runs until a rotation puts a full log there.
    // Each line takes 1022 bytes (a 21-byte stamp with its blank, 1000 letters, a line break),
    // which makes 1027 lines.
    while (QFile(path + QStringLiteral(".bak")).size() < 1048576) {
        writeLogLine(criticalLog, text);
        // Without this cap a rotation that never came would loop forever.
        QVERIFY(++written < 2000);
    }
    // The line that passed the limit is the last one in the backup; the log starts anew.
    QCOMPARE(QFile(path).size(), 0);
    const QByteArray bak = readAll(path + QStringLiteral(".bak"));
    QVERIFY(!bak.contains("older backup"));
    // One line break for each line written: the rotation lost none and split none.
    QCOMPARE(bak.count('\n'), written);
    QVERIFY(bak.size() >= LogTarget::rotateAt);

    writeLogLine(criticalLog, QStringLiteral("after"));
    QCOMPARE(lines(path).size(), 1);
}

void TestLogging::journalSimplifiesText()
{
    LogFile journal(0x100000);
    QVERIFY(journal.open(QStringLiteral("Connections.log")));
    // Runs of blanks and line breaks shrink to one blank and the ends are trimmed. The second
    // argument says whether the line gets a date stamp.
    journal.write(QStringLiteral("a  b\n c"), false);
    journal.write(QStringLiteral("  dated\ttext "), true);
    const QList<QByteArray> got = lines(logDirPath() + QStringLiteral("/Connections.log"));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(0), QByteArray("a b c"));
    const QRegularExpressionMatch m = datedLine.match(QString::fromUtf8(got.at(1)));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(7), QStringLiteral("dated text"));
}

// A journal whose texts are aligned by blanks keeps them; a line break still cannot split a line.
void TestLogging::journalKeepsSpacingWhenAsked()
{
    LogFile journal(0x100000);
    journal.setKeepSpacing(true);
    QVERIFY(journal.open(QStringLiteral("virtualPKU.log")));
    journal.write(QStringLiteral(" [04] Попытка     IP: 1\n\r\tx "), false);
    const QList<QByteArray> got = lines(logDirPath() + QStringLiteral("/virtualPKU.log"));
    QCOMPARE(got.size(), 1);
    // The five blanks inside stay and the outer ones go. The line feed, the carriage return and
    // the tab each turn into one blank, hence three before the x.
    QCOMPARE(QString::fromUtf8(got.at(0)), QStringLiteral("[04] Попытка     IP: 1   x"));
}

void TestLogging::journalRotatesOnlyPastItsLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("small") << 100;
    QTest::newRow("journal") << 0x100000;
}

void TestLogging::journalRotatesOnlyPastItsLimit()
{
    QFETCH(int, limit);
    LogFile journal(limit);
    QVERIFY(journal.open(QStringLiteral("j.log")));
    const QString path = logDirPath() + QStringLiteral("/j.log");

    // Fill to exactly the limit: no rotation.
    const QString filler(limit - 1, QLatin1Char('y'));
    journal.write(filler, false);
    QCOMPARE(QFile(path).size(), qint64(limit));
    QVERIFY(!QFile::exists(path + QStringLiteral(".bak")));

    // One byte more passes it.
    journal.write(QStringLiteral("z"), false);
    // The letter and its line break add two bytes. The line that passes the limit goes into the
    // backup with the rest, and the log is empty at once, not only at the next write.
    QCOMPARE(QFile(path + QStringLiteral(".bak")).size(), qint64(limit + 2));
    QCOMPARE(QFile(path).size(), 0);
    journal.write(QStringLiteral("next"), false);
    QCOMPARE(readAll(path), QByteArray("next\n"));
}

void TestLogging::journalCreatesItsFolder()
{
    LogFile journal;
    QVERIFY(journal.open(QStringLiteral("deep/er/script.txt")));
    journal.write(QStringLiteral("line"), false);
    QCOMPARE(readAll(logDirPath() + QStringLiteral("/deep/er/script.txt")), QByteArray("line\n"));
}

// Lines written before open() or after close() are not held for later: only "one" reaches the
// file.
void TestLogging::closedJournalDropsLines()
{
    LogFile journal;
    journal.write(QStringLiteral("never opened"), false);
    QVERIFY(journal.open(QStringLiteral("c.log")));
    journal.write(QStringLiteral("one"), false);
    journal.close();
    journal.write(QStringLiteral("dropped"), false);
    QCOMPARE(readAll(logDirPath() + QStringLiteral("/c.log")), QByteArray("one\n"));
}

void TestLogging::concurrentWritersLoseNoLine_data()
{
    QTest::addColumn<bool>("programLog");
    QTest::newRow("journal") << false;
    QTest::newRow("program log") << true;
}

void TestLogging::concurrentWritersLoseNoLine()
{
    QFETCH(bool, programLog);
    constexpr int threads = 8;
    // Enough lines for exactly one rotation, so every line is in the file or its backup.
    const int perThread = programLog ? 1800 : 500;
    const QString pad(60, QLatin1Char('p'));
    LogFile journal(250000);
    QVERIFY(journal.open(QStringLiteral("concurrent.log")));
    const QString path = programLog ? logDirPath() + QStringLiteral("/Info.log")
                                    : logDirPath() + QStringLiteral("/concurrent.log");

    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop variable is gone before the threads start; the rest is
        // shared by reference.
        workers.append(QThread::create([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const QString text = QStringLiteral("T%1 N%2 %3").arg(t).arg(i).arg(pad);
                if (programLog)
                    writeLogLine(infoLog, text);
                else
                    journal.write(text, true);
            }
        }));
    }
    for (QThread *w : workers)
        w->start();
    // The files are read only after every writer has ended.
    for (QThread *w : workers) {
        QVERIFY(w->wait(60000));
        delete w;
    }

    QList<QByteArray> all = lines(path + QStringLiteral(".bak"));
    QVERIFY2(!all.isEmpty(), "expected one rotation");
    all += lines(path);
    QCOMPARE(all.size(), threads * perThread);
    // Two writers mixed within one line would break this shape. One digit is enough for the
    // thread, as there are eight.
    const QRegularExpression shape(QStringLiteral(R"(^\[[^\]]+\] T(\d) N(\d+) p{60}$)"));
    QSet<QString> seen;
    for (const QByteArray &line : all) {
        const QRegularExpressionMatch m = shape.match(QString::fromUtf8(line));
        QVERIFY2(m.hasMatch(), line.constData());
        seen.insert(m.captured(1) + QLatin1Char(':') + m.captured(2));
    }
    // The line count alone would miss one line lost and another doubled; as many distinct thread
    // and number pairs rule that out.
    QCOMPARE(seen.size(), threads * perThread);
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
