#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "JournalFixtures.h"
#include "VadazCEvents.h"
#include "VadazData.h"
#include "VadazLocalEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <map>
#include <memory>

// The merged event index survives a kill at any moment: a child process stores blocks of records (each
// with its counter) and merges and rebuilds over ten consoles until it is killed; the next start either
// finds rows and counts that agree, or takes the index for none and rebuilds it, also where a journal
// cut off the records its counter did not cover. Either way every record of every console ends in
// exactly one row, in its console's order. Index files cut by hand are found the same way.

namespace {

constexpr int consoleCount = 10;
constexpr int startRecords = 3000;
constexpr quint16 firstKey = 0x0101;

quint16 keyOf(int console)
{
    return quint16(firstKey + console);
}

// Storing times that interleave the consoles: record i of console c at 7 * i + c.
EventRecord recordOf(int console, int i)
{
    EventRecord r;
    r.cdate = quint32(7 * i + console);
    r.data = JournalFixtures::sampleEvent(i);
    return r;
}

void useFolder(const QString &dataDir)
{
    AppPaths::setDataDir(dataDir);
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
}

struct Journals
{
    VadazData config;
    std::map<quint16, std::unique_ptr<VadazLocalEvents>> byKey;

    Journals()
    {
        for (int c = 0; c < consoleCount; ++c) {
            auto journal = std::make_unique<VadazLocalEvents>();
            journal->open(&config, false, keyOf(c));
            byKey.emplace(keyOf(c), std::move(journal));
        }
    }
    void registerWith(VadazCEvents &index)
    {
        for (auto &j : byKey)
            index.registerJournal(j.first, j.second.get());
    }
    qint64 total() const
    {
        qint64 n = 0;
        for (const auto &j : byKey)
            n += j.second->count();
        return n;
    }
};

// Rebuilds and merges until killed, saying after each step how far it got.
int mergeUntilKilled(const QString &dataDir)
{
    useFolder(dataDir);
    Journals journals;
    VadazCEvents index;
    journals.registerWith(index);
    for (int round = 0;; ++round) {
        if (round % 3 == 0) {
            index.reorder();
        } else {
            // A block of 1000 records for three consoles, each with its counter, as the server's blocks
            // come; the last flush merges them.
            for (int c = round % consoleCount, n = 0; n < 3; ++n, c = (c + 1) % consoleCount) {
                VadazLocalEvents &journal = *journals.byKey.at(keyOf(c));
                const int first = journal.count();
                for (int i = 0; i < 1000; ++i)
                    journal.writeRecord(first + i, recordOf(c, first + i).toBytes());
                journal.setCounter(quint32(first + 1000));
            }
            journals.byKey.at(keyOf(round % consoleCount))->flush();
        }
        std::printf("%d\n", round);
        std::fflush(stdout);
    }
}

// Every row names a record of its console, each console's records in order from 0 and each once,
// and the counts cover exactly the rows.
QString checkRows(VadazCEvents &index)
{
    QMap<quint16, qint32> next;
    for (int r = 0; r < index.count(); ++r) {
        const quint16 key = index.consoleKeyAt(r);
        const int local = index.localIndexAt(r);
        if (local != next.value(key, 0))
            return QStringLiteral("row %1: %2/%3, expected record %4")
                .arg(r)
                .arg(key)
                .arg(local)
                .arg(next.value(key));
        next[key] = local + 1;
    }
    for (auto it = index.counts().cbegin(); it != index.counts().cend(); ++it) {
        if (next.value(it.key(), 0) != it.value())
            return QStringLiteral("console %1: %2 rows, count %3")
                .arg(it.key())
                .arg(next.value(it.key()))
                .arg(it.value());
    }
    return QString();
}

} // namespace

class TestMergedCrash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedWhileMergingAndRebuilding();
    void filesCutByHand_data();
    void filesCutByHand();

private:
    // Opens the index as a start does and brings it to every record of every console.
    void restartAndSettle(int *rebuilt = nullptr);

    QTemporaryDir dir;
};

void TestMergedCrash::initTestCase()
{
    QVERIFY(dir.isValid());
    useFolder(dir.path());
    for (int c = 0; c < consoleCount; ++c) {
        const QString folder = VadazEvent::folderPath(keyOf(c));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(JournalFixtures::writeColumns(folder + QLatin1Char('e'), startRecords,
                                              [c](int i) { return recordOf(c, i); }));
        QVERIFY(JournalFixtures::writeEventCounter(folder + QLatin1Char('e'), startRecords, startRecords));
    }
}

void TestMergedCrash::restartAndSettle(int *rebuilt)
{
    Journals journals;
    VadazCEvents index;
    journals.registerWith(index);
    if (rebuilt)
        *rebuilt = index.isRebuildPending();
    QTRY_VERIFY_WITH_TIMEOUT(!index.isRebuildPending(), 10000);
    QCOMPARE(index.count(), journals.total());
    const QString fault = checkRows(index);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestMergedCrash::killedWhileMergingAndRebuilding()
{
    restartAndSettle();
    int rebuilds = 0;
    for (int kill = 0; kill < 10; ++kill) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--merge-child"), dir.path()});
        QVERIFY(child.waitForStarted(10000));
        // Killed once the child has run a step, at a random point of a later one.
        QVERIFY(child.waitForReadyRead(20000));
        QThread::usleep(QRandomGenerator::global()->bounded(1000, 60000));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        int rebuilt = 0;
        restartAndSettle(&rebuilt);
        rebuilds += rebuilt;
        if (QTest::currentTestFailed())
            return;
    }
    qInfo("10 kills, %d found the index inconsistent and rebuilt it", rebuilds);
}

void TestMergedCrash::filesCutByHand_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("cut");
    QTest::newRow("console keys, a byte") << "NumPKU.bin" << 1;
    QTest::newRow("console keys, a row") << "NumPKU.bin" << 2;
    QTest::newRow("record indexes, three bytes") << "NumData.bin" << 3;
    QTest::newRow("record indexes, half") << "NumData.bin" << -1;
}

void TestMergedCrash::filesCutByHand()
{
    QFETCH(QString, file);
    QFETCH(int, cut);
    restartAndSettle();
    const QString path = AppPaths::dataPath(ClientCache::eventsFolder()) + QLatin1Char('/') + file;
    const QByteArray bytes = JournalFixtures::readFile(path);
    QVERIFY(JournalFixtures::writeFile(path, bytes.left(cut < 0 ? bytes.size() / 2 : bytes.size() - cut)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[VadazCEvents\\] Индекс")));
    int rebuilt = 0;
    restartAndSettle(&rebuilt);
    QCOMPARE(rebuilt, 1);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--merge-child") == 0)
        return mergeUntilKilled(QString::fromLocal8Bit(argv[2]));
    TestMergedCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mergedcrash.moc"
