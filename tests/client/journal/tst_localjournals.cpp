#include "AppPaths.h"
#include "BinData.h"
#include "ClientCache.h"
#include "JournalFixtures.h"
#include "VadazADC.h"
#include "VadazData.h"
#include "VadazLocalAlarms.h"
#include "VadazLocalEvents.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The operator client's copies of a console's journals and measurement history: where they live, the
// event counter, the reason, measure and treated writes of the synchronisation, and the name tables.

namespace {

QString cachePath(const QString &relative)
{
    return AppPaths::dataPath(relative);
}

EventRecord alarmRecord(int i)
{
    EventRecord r;
    r.cdate = 0x60000000u + quint32(i);
    r.data = JournalFixtures::sampleEvent(i);
    return r;
}

} // namespace

class TestLocalJournals : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void journalFolders_data();
    void journalFolders();
    void newJournalHasEmptyTables();
    void nameTableOfAnotherFormatIgnored();
    void nameTableNotSavedIsNotTaken();
    void counterKeptAcrossOpens();
    void counterAndItsRecordsAtOpen_data();
    void counterAndItsRecordsAtOpen();
    void blockStoredWithItsCounter();
    void newsAfterAnEmptying();
    void treatmentRecordsAsSent();
    void clearingReasonsLeavesMeasures();
    void treatedListAndStamp();
    void columnCutAtOpen_data();
    void columnCutAtOpen();
    void serverJournalKeepsShortColumns();
    void newAlarmsOfARefilledCopy_data();
    void newAlarmsOfARefilledCopy();
    void historyRecordsAndFlush();

private:
    std::unique_ptr<QTemporaryDir> dir;
    VadazData config;
};

void TestLocalJournals::initTestCase()
{
    bindata::registerFileVersions();
    ClientCache::useCacheFolders();
}

void TestLocalJournals::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
}

void TestLocalJournals::journalFolders_data()
{
    QTest::addColumn<quint16>("key");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("history");
    QTest::newRow("0x0007") << quint16(0x0007) << "Cache/Events/P007/"
                            << "Cache/ADC/P007/D001-S002";
    QTest::newRow("0x0205") << quint16(0x0205) << "Cache/Events/A002-P005/"
                            << "Cache/ADC/A002-P005/D001-S002";
}

void TestLocalJournals::journalFolders()
{
    QFETCH(quint16, key);
    QFETCH(QString, folder);
    QFETCH(QString, history);
    VadazLocalEvents events;
    VadazLocalAlarms alarms;
    VadazADC adc;
    QCOMPARE(events.open(&config, false, key), cachePath(folder) + QLatin1Char('e'));
    QCOMPARE(alarms.open(&config, true, key), cachePath(folder) + QLatin1Char('a'));
    QVERIFY(adc.open(key));
    for (const char *name : {"eCDate.bin", "eOther2.bin", "eTimeStamp.bin", "eInfo.bin", "ePaswd.bin",
                             "aCDate.bin", "aMark.bin", "aOperatorM.bin"})
        QVERIFY2(QFile::exists(cachePath(folder) + QLatin1String(name)), name);
    QVERIFY(adc.writeRecord(0x0102, 0, 7, 0x5A000000u));
    QVERIFY(QFile::exists(cachePath(history) + QStringLiteral("A.bin")));
    QVERIFY(QFile::exists(cachePath(history) + QStringLiteral("D.bin")));
}

// No key or name table yet: both empty, the counter and user columns created empty.
void TestLocalJournals::newJournalHasEmptyTables()
{
    VadazLocalEvents events;
    const QString prefix = events.open(&config, false, 0x0007);
    QVERIFY(events.keyTable().isEmpty());
    QVERIFY(events.nameTable().isEmpty());
    QCOMPARE(JournalFixtures::fileSize(prefix + QStringLiteral("Info.bin")), qint64(0));
    QCOMPARE(JournalFixtures::fileSize(prefix + QStringLiteral("Paswd.bin")), qint64(0));
    QCOMPARE(events.counter(), quint32(0));
    QVERIFY(!QFile::exists(prefix + QStringLiteral("tName.bin")));
}

void TestLocalJournals::nameTableOfAnotherFormatIgnored()
{
    const QString folder = cachePath(QStringLiteral("Cache/Events/P007/"));
    QVERIFY(QDir().mkpath(folder));
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint8(11) << QMap<quint16, QString>{{1, QStringLiteral("Петров")}};
    QFile::remove(folder + QStringLiteral("etName.bin"));
    QVERIFY(JournalFixtures::writeFile(folder + QStringLiteral("etName.bin"),
                                       bindata::encodeBinFile(bindata::UserNamesFile, payload, 1234)));
    VadazLocalEvents events;
    events.open(&config, false, 0x0007);
    QVERIFY(events.nameTable().isEmpty());
    QCOMPARE(events.namesStamp(), qint64(0));

    // A table in the format is taken with its stamp.
    QVERIFY(events.setUserNames({{1, QStringLiteral("Петров")}}, 5678));
    VadazLocalEvents again;
    again.open(&config, false, 0x0007);
    QCOMPARE(again.nameTable().value(1), QStringLiteral("Петров"));
    QCOMPARE(again.namesStamp(), qint64(5678));
}

// A name table that cannot be written is not taken: its stamp would tell the synchronisation the copy
// is current.
void TestLocalJournals::nameTableNotSavedIsNotTaken()
{
    VadazLocalEvents events;
    const QString prefix = events.open(&config, false, 0x0007);
    QVERIFY(events.setUserNames({{1, QStringLiteral("Петров")}}, 1000));
    QSignalSpy names(&events, &VadazEvents::signalUpdateTableName);
    QVERIFY(QFile::remove(prefix + QStringLiteral("tName.bin")));
    QVERIFY(QDir().mkdir(prefix + QStringLiteral("tName.bin"))); // a folder in the file's place
    const QRegularExpression refused(QStringLiteral("^\\[bindata::saveBinFile\\] .*etName\\.bin$"));
    QTest::ignoreMessage(QtCriticalMsg, refused);
    QTest::ignoreMessage(QtCriticalMsg, refused);
    QVERIFY(!events.setUserNames({{2, QStringLiteral("Сидоров")}}, 2000));
    QVERIFY(!events.setUserName(3, QStringLiteral("Иванов"), 3000));
    QCOMPARE(events.nameTable(), (QMap<quint16, QString>{{1, QStringLiteral("Петров")}}));
    QCOMPARE(events.namesStamp(), qint64(1000));
    QCOMPARE(names.size(), 0);
}

void TestLocalJournals::counterKeptAcrossOpens()
{
    {
        VadazLocalEvents events;
        const QString prefix = events.open(&config, false, 0x0105);
        QVERIFY(events.setCounter(123456));
        // The counter, then the records it goes with.
        QCOMPARE(JournalFixtures::readFile(prefix + QStringLiteral("Info.bin")),
                 QByteArray::fromHex("40e20100 00000000"));
    }
    VadazLocalEvents events;
    events.open(&config, false, 0x0105);
    QCOMPARE(events.counter(), quint32(123456));
}

// What a kill, a power loss or an earlier version left in "eInfo.bin" beside the records: the records
// the counter does not cover are cut (they are fetched again), a counter that covers records the copy
// lost empties it, and a counter of an earlier version (alone) is taken with the records it may cover.
void TestLocalJournals::counterAndItsRecordsAtOpen_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<int>("records");
    QTest::addColumn<quint32>("counter");
    QTest::addColumn<QByteArray>("infoAfter");
    QTest::newRow("as stored") << 5 << QByteArray::fromHex("09000000 05000000") << 5 << 9u
                               << QByteArray::fromHex("09000000 05000000");
    QTest::newRow("records past the counter") << 7 << QByteArray::fromHex("09000000 05000000") << 5 << 9u
                                              << QByteArray::fromHex("09000000 05000000");
    // An emptied copy awaits the server's counter (all bits set), which tells the events it held already.
    QTest::newRow("records the counter covers lost")
        << 3 << QByteArray::fromHex("09000000 05000000") << 0 << 0u
        << QByteArray::fromHex("00000000 00000000 ffffffff");
    QTest::newRow("more records than the counter passed")
        << 5 << QByteArray::fromHex("04000000 05000000") << 0 << 0u
        << QByteArray::fromHex("00000000 00000000 ffffffff");
    QTest::newRow("earlier version") << 5 << QByteArray::fromHex("09000000") << 5 << 9u
                                     << QByteArray::fromHex("09000000 05000000");
    QTest::newRow("earlier version, records past the counter")
        << 12 << QByteArray::fromHex("09000000") << 0 << 0u
        << QByteArray::fromHex("00000000 00000000 ffffffff");
    QTest::newRow("records without a counter")
        << 3 << QByteArray() << 0 << 0u << QByteArray::fromHex("00000000 00000000 ffffffff");
    QTest::newRow("new journal") << 0 << QByteArray() << 0 << 0u << QByteArray();
}

void TestLocalJournals::counterAndItsRecordsAtOpen()
{
    QFETCH(int, held);
    QFETCH(QByteArray, info);
    QFETCH(int, records);
    QFETCH(quint32, counter);
    QFETCH(QByteArray, infoAfter);
    const QString prefix = cachePath(QStringLiteral("Cache/Events/A001-P005/e"));
    QVERIFY(QDir().mkpath(QFileInfo(prefix).path()));
    QVERIFY(JournalFixtures::writeColumns(prefix, held, alarmRecord));
    QVERIFY(JournalFixtures::writeFile(prefix + QStringLiteral("Paswd.bin"), QByteArray(2 * held, '\x01')));
    QVERIFY(JournalFixtures::writeFile(prefix + QStringLiteral("Info.bin"), info));
    {
        // A copy emptied says so.
        if (held > 0 && records == 0)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[VadazLocalEvents\\]")));
        VadazLocalEvents events;
        QCOMPARE(events.open(&config, false, 0x0105), prefix);
        QCOMPARE(events.count(), records);
        QCOMPARE(events.counter(), counter);
        QCOMPARE(JournalFixtures::readFile(prefix + QStringLiteral("Info.bin")), infoAfter);
        // The columns hold the records counted, no more.
        QCOMPARE(JournalFixtures::fileSize(prefix + QStringLiteral("CDate.bin")), qint64(4 * records));
        QCOMPARE(JournalFixtures::fileSize(prefix + QStringLiteral("Paswd.bin")), qint64(2 * records));
        for (int i = 0; i < records; ++i)
            QCOMPARE(events.recordBytes(i), alarmRecord(i).toBytes() + QByteArray::fromHex("0101"));
    }
    // A second open finds the copy as the first left it.
    VadazLocalEvents again;
    again.open(&config, false, 0x0105);
    QCOMPARE(again.count(), records);
    QCOMPARE(again.counter(), counter);
}

// A block of the server's records goes in after the records held, the counter with it, and is announced.
void TestLocalJournals::blockStoredWithItsCounter()
{
    VadazLocalEvents events;
    const QString prefix = events.open(&config, false, 0x0105);
    QSignalSpy announced(&events, &VadazIEvents::signalUpdateEvents);
    QList<QByteArray> block;
    for (int i = 0; i < 3; ++i)
        block << alarmRecord(i).toBytes() + QByteArray::fromHex("0000");
    QVERIFY(events.storeBlock(0, block, 7));
    QCOMPARE(events.count(), 3);
    QCOMPARE(events.counter(), 7u);
    QCOMPARE(JournalFixtures::readFile(prefix + QStringLiteral("Info.bin")),
             QByteArray::fromHex("07000000 03000000"));
    QCOMPARE(announced.size(), 1);
    QVERIFY(events.storeBlock(3, block.mid(0, 1), 9));
    QCOMPARE(events.count(), 4);
    QCOMPARE(JournalFixtures::readFile(prefix + QStringLiteral("Info.bin")),
             QByteArray::fromHex("09000000 04000000"));
    // Emptied, the counter goes with the records; the server's counter is awaited.
    events.clear();
    QCOMPARE(events.counter(), 0u);
    QCOMPARE(JournalFixtures::readFile(prefix + QStringLiteral("Info.bin")),
             QByteArray::fromHex("00000000 00000000 ffffffff"));
}

// Events stored after the open are news; an emptied copy filled again takes the events the server held
// when it was emptied (up to its counter heard first after) for old ones, also across a restart in
// between; of a block that scans past that counter, at most its last ones are news.
void TestLocalJournals::newsAfterAnEmptying()
{
    QList<QByteArray> block;
    for (int i = 0; i < 4; ++i)
        block << alarmRecord(i).toBytes() + QByteArray::fromHex("0000");
    {
        VadazLocalEvents events;
        events.open(&config, false, 0x0105);
        QVERIFY(events.storeBlock(0, block.mid(0, 2), 2));
        QVERIFY(events.isNews(0) && events.isNews(1));
        QVERIFY(events.storeBlock(2, block.mid(2, 1), 3));
        QVERIFY(events.isNews(2));
    }
    {
        // What the copy holds at the open came before.
        VadazLocalEvents events;
        events.open(&config, false, 0x0105);
        QVERIFY(!events.isNews(2));
        events.clear();
    }
    VadazLocalEvents events;
    events.open(&config, false, 0x0105);
    events.noteServerCount(6);
    events.noteServerCount(9); // the first count after the emptying holds
    QVERIFY(events.storeBlock(0, block.mid(0, 3), 4));
    QVERIFY(!events.isNews(0) && !events.isNews(2));
    // Scanned from 4 to 8 with the server's counter 6 at the emptying: of the block's records only the
    // last two can be news.
    QVERIFY(events.storeBlock(3, block.mid(0, 4), 8));
    QCOMPARE(events.count(), 7);
    QVERIFY(!events.isNews(4));
    QVERIFY(events.isNews(5) && events.isNews(6));
    QVERIFY(events.storeBlock(7, block.mid(0, 1), 9));
    QVERIFY(events.isNews(7));
}

// A reason (measure) record of the server: Mark, Level, number, date, operator, little-endian; the
// Mark is taken as sent, not combined with the stored bits.
void TestLocalJournals::treatmentRecordsAsSent()
{
    VadazLocalAlarms alarms;
    alarms.open(&config, true, 0x0105);
    alarms.operatorIndex(QStringLiteral("Смирнова"), 3, 10);
    alarms.reasonIndex(QStringLiteral("Ложная тревога"), 7, 10);
    alarms.measureIndex(QStringLiteral("Выезд группы"), 2, 10);
    for (int i = 0; i < 3; ++i)
        QVERIFY(alarms.writeRecord(i, alarmRecord(i).toBytes()));
    const quint32 date = 0x61234567;
    QByteArray reason = QByteArray::fromHex("0502 0700") + QByteArray(4, '\0') + QByteArray::fromHex("0300");
    qToLittleEndian<quint32>(date, reason.data() + 4);
    QVERIFY(alarms.writeReasonRecord(1, reason));
    QCOMPARE(alarms.reasonBytes(1), reason);
    QVERIFY(alarms.hasReason(1) && alarms.isReasonEntered(1) && !alarms.hasMeasure(1));
    QCOMPARE(alarms.reasonText(1), QStringLiteral("Ложная тревога"));
    QCOMPARE(alarms.reasonOperator(1), QStringLiteral("Смирнова"));
    QCOMPARE(alarms.reasonDate(1), date);

    const QByteArray measure = QByteArray::fromHex("0a03 0200 00000000 0300");
    QVERIFY(alarms.writeMeasureRecord(1, measure));
    QCOMPARE(alarms.measureBytes(1), measure);
    // The Mark as the server sent it: bits 1 and 3, the reason's bits gone.
    QVERIFY(!alarms.hasReason(1) && alarms.hasMeasure(1));
    QCOMPARE(alarms.measureText(1), QStringLiteral("Выезд группы"));
    // An alarm the copy does not hold gets nothing.
    QVERIFY(!alarms.writeReasonRecord(3, reason));
    QVERIFY(!alarms.writeReasonRecord(-1, reason));
}

void TestLocalJournals::clearingReasonsLeavesMeasures()
{
    VadazLocalAlarms alarms;
    const QString prefix = alarms.open(&config, true, 0x0105);
    for (int i = 0; i < 2; ++i)
        QVERIFY(alarms.writeRecord(i, alarmRecord(i).toBytes()));
    QVERIFY(alarms.writeReasonRecord(0, QByteArray::fromHex("0501 0700 01000000 0300")));
    QVERIFY(alarms.writeMeasureRecord(1, QByteArray::fromHex("0a01 0200 01000000 0300")));
    alarms.clearReasons();
    for (const char *name : {"Reasons.bin", "DateR.bin", "OperatorR.bin"})
        QCOMPARE(JournalFixtures::fileSize(prefix + QLatin1String(name)), qint64(0));
    QCOMPARE(JournalFixtures::fileSize(prefix + QStringLiteral("Measures.bin")), qint64(4));
    QCOMPARE(alarms.count(), 2);
    QVERIFY(!alarms.isReasonEntered(0) && !alarms.hasReason(0));
    // Mark and Level are shared: the measure's bits and the level stay.
    QCOMPARE(alarms.reasonBytes(0).left(2), QByteArray::fromHex("0001"));
    QCOMPARE(alarms.measureBytes(1), QByteArray::fromHex("0a01 0200 01000000 0300"));
    QVERIFY(alarms.isMeasureEntered(1) && alarms.hasMeasure(1));
}

void TestLocalJournals::treatedListAndStamp()
{
    VadazLocalAlarms alarms;
    const QString prefix = alarms.open(&config, true, 0x0105);
    for (int i = 0; i < 12; ++i)
        QVERIFY(alarms.writeRecord(i, alarmRecord(i).toBytes()));
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(alarms.setTreatedStamp(0));
    const qint64 stamp = alarms.treatedStamp();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentMSecsSinceEpoch());
    // The server's stamp is copied as it is, 0 included.
    QVERIFY(alarms.setTreatedStamp(0, true));
    QCOMPARE(alarms.treatedStamp(), qint64(0));
    QVERIFY(alarms.setTreatedStamp(1700000000555, true));

    // A piece of the bitmap from byte 1: alarms 8 and 10.
    QVERIFY(alarms.writeTreatedBytes(1, QByteArray::fromHex("05")));
    QVERIFY(alarms.isTreated(0, 8) && alarms.isTreated(0, 10) && !alarms.isTreated(0, 9) &&
            !alarms.isTreated(0, 0));
    const QString file = prefix + QStringLiteral("Treated-000.bin");
    QCOMPARE(JournalFixtures::fileSize(file), qint64(10));
    QCOMPARE(alarms.treatedStamp(), qint64(1700000000555));
    QVERIFY(alarms.clearTreated());
    QCOMPARE(JournalFixtures::fileSize(file), qint64(0));
    QCOMPARE(alarms.treatedStamp(), qint64(0));
    QVERIFY(!alarms.isTreated(0, 8));
}

namespace {

// An alarm image as the server sends it: the record, then reason and measure entered by operator 1 at
// level 2.
QByteArray treatedAlarmImage(int i)
{
    return alarmRecord(i).toBytes() + QByteArray::fromHex("0f02 0300 0400 11000000 22000000 0100 0100");
}

} // namespace

void TestLocalJournals::columnCutAtOpen_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("events");
    QTest::addColumn<bool>("reasons");
    QTest::addColumn<bool>("measures");
    QTest::addColumn<bool>("treated");
    QTest::newRow("user numbers") << "ePaswd.bin" << true << false << false << false;
    QTest::newRow("reasons") << "aReasons.bin" << false << true << false << false;
    QTest::newRow("measure dates") << "aDateM.bin" << false << false << true << false;
    QTest::newRow("levels") << "aLevel.bin" << false << true << true << false;
    QTest::newRow("treated list") << "aTreated-000.bin" << false << false << false << true;
}

// A column beside the records (or the treated list) cut short while the copy was closed: the open says
// so, empties what the column covered together with its stamp, so that the next login fetches it again,
// and leaves the columns whole; the records and the other columns stay.
void TestLocalJournals::columnCutAtOpen()
{
    QFETCH(QString, file);
    QFETCH(bool, events);
    QFETCH(bool, reasons);
    QFETCH(bool, measures);
    QFETCH(bool, treated);
    constexpr quint16 key = 0x0105;
    constexpr int n = 400;
    constexpr qint64 reasonStamp = 1001;
    constexpr qint64 measureStamp = 1002;
    constexpr qint64 treatedStamp = 1003;
    QString folder;
    {
        VadazLocalEvents ev;
        VadazLocalAlarms al;
        folder = ev.open(&config, false, key).chopped(1);
        al.open(&config, true, key);
        QList<QByteArray> images;
        for (int i = 0; i < n; ++i) {
            images << alarmRecord(i).toBytes() + QByteArray(1, char(1 + i % 3)) + QByteArray(1, '\0');
            QVERIFY(al.writeRecord(i, treatedAlarmImage(i)));
        }
        QVERIFY(ev.storeBlock(0, images, quint32(n)));
        QVERIFY(al.setTimeStampAt(VadazAlarms::reasonStampRecord, reasonStamp));
        QVERIFY(al.setTimeStampAt(VadazAlarms::measureStampRecord, measureStamp));
        QVERIFY(al.markTreatedAhead(3, 0));
        QVERIFY(al.setTreatedStamp(treatedStamp, true));
    }
    const QString path = folder + file;
    QFile cut(path);
    QVERIFY(cut.resize(cut.size() / 2));
    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression(QStringLiteral(": %1; копия удалена, она будет получена заново$")
                                                .arg(QRegularExpression::escape(path))));
    VadazLocalEvents ev;
    VadazLocalAlarms al;
    ev.open(&config, false, key);
    al.open(&config, true, key);

    QCOMPARE(ev.count(), events ? 0 : n);
    QCOMPARE(ev.counter(), events ? 0u : quint32(n));
    if (!events)
        QCOMPARE(ev.userNumber(n - 1), quint16(1 + (n - 1) % 3));
    QCOMPARE(al.count(), n);
    QCOMPARE(al.timeStampAt(VadazAlarms::reasonStampRecord), reasons ? 0 : reasonStamp);
    QCOMPARE(al.timeStampAt(VadazAlarms::measureStampRecord), measures ? 0 : measureStamp);
    QCOMPARE(al.hasReason(n - 1), !reasons);
    QCOMPARE(al.hasMeasure(n - 1), !measures);
    const QByteArray image = treatedAlarmImage(n - 1);
    const QByteArray reason = image.mid(18, 2) + image.mid(22, 4) + image.mid(30, 2);
    QCOMPARE(al.reasonBytes(n - 1).mid(2), reasons ? QByteArray(8, '\0') : reason);
    QCOMPARE(al.treatedStamp(), treated ? 0 : treatedStamp);
    QCOMPARE(al.isTreated(0, 3), !treated);
    // Whole again: the next open finds nothing cut.
    for (const char *name : {"aMark.bin", "aLevel.bin", "aReasons.bin", "aDateR.bin", "aOperatorR.bin",
                             "aMeasures.bin", "aDateM.bin", "aOperatorM.bin"}) {
        const qint64 width = JournalFixtures::fileSize(folder + QLatin1String(name)) / n;
        QVERIFY2(width >= 1 && JournalFixtures::fileSize(folder + QLatin1String(name)) == width * n, name);
    }
}

// The server's own journal fills its treatment columns only as operators treat: a short column reads as
// "not treated yet" and keeps its stamp.
void TestLocalJournals::serverJournalKeepsShortColumns()
{
    QString prefix;
    {
        VadazAlarms al;
        prefix = al.open(&config, true, 0x0106);
        for (int i = 0; i < 4; ++i)
            QVERIFY(al.append(JournalFixtures::sampleEvent(i)) == i);
        QVERIFY(al.setReason(1, 3, 1, 2, 1700000000000));
    }
    VadazAlarms al;
    al.open(&config, true, 0x0106);
    QCOMPARE(al.count(), 4);
    QVERIFY(al.hasReason(1) && !al.hasReason(3));
    QVERIFY(al.timeStampAt(VadazAlarms::reasonStampRecord) >= 1700000000000);
    QCOMPARE(JournalFixtures::fileSize(prefix + QStringLiteral("Reasons.bin")), qint64(4));
}

namespace {

// An alarm stored by the server at packed time 0x60000000 + t; t = 0 is a blank alarm (withheld from
// the workstation).
QByteArray alarmStoredAt(int t)
{
    if (t == 0)
        return QByteArray(VadazAlarms::imageSize, '\0');
    EventRecord r = alarmRecord(t);
    r.data.event = 3;
    r.cdate = 0x60000000u + quint32(t);
    return r.toBytes();
}

} // namespace

void TestLocalJournals::newAlarmsOfARefilledCopy_data()
{
    // The copy holds held (storing times) and is flushed; then it is emptied or not, closed and opened
    // again at the step reopen says (0 never, 1 before the server's count came, 2 after it), hears the
    // server's count (-1: none), and takes the alarms of fill (from index 0 when emptied, else after
    // held): newest is the alarm announced, -1 for none.
    QTest::addColumn<QList<int>>("held");
    QTest::addColumn<bool>("emptied");
    QTest::addColumn<int>("reopen");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("fill");
    QTest::addColumn<int>("newest");
    const QList<int> five{10, 11, 12, 13, 14};
    QTest::newRow("not emptied: alarms after the open") << five << false << 1 << 7 << QList<int>{15, 16} << 6;
    QTest::newRow("not emptied: an older one after the open")
        << five << false << 1 << 6 << QList<int>{9} << 5;
    QTest::newRow("the server's alarms again") << five << true << 0 << 5 << five << -1;
    QTest::newRow("fewer of them (a backup)") << five << true << 0 << 3 << QList<int>{10, 11, 12} << -1;
    QTest::newRow("older ones (another folder)") << five << true << 0 << 2 << QList<int>{3, 4} << -1;
    QTest::newRow("one past the server's count") << five << true << 0 << 3 << QList<int>{10, 11, 12, 13} << 3;
    QTest::newRow("past the count, stored earlier") << five << true << 0 << 2 << QList<int>{3, 4, 2} << 2;
    QTest::newRow("stored after the newest held") << five << true << 0 << 3 << QList<int>{10, 15, 11} << 1;
    QTest::newRow("in the newest held second") << five << true << 0 << 3 << QList<int>{12, 14, 14} << -1;
    QTest::newRow("blank past the count") << five << true << 0 << 2 << QList<int>{10, 11, 0} << -1;
    QTest::newRow("a copy that never held one: all new")
        << QList<int>{} << true << 0 << 3 << QList<int>{1, 2, 3} << 2;
    QTest::newRow("before its count, a restart") << five << true << 1 << 3 << QList<int>{10, 11, 12} << -1;
    QTest::newRow("after its count, a restart") << five << true << 2 << 3 << QList<int>{10, 11, 12} << -1;
    QTest::newRow("a restart, stored after the newest held")
        << five << true << 1 << 2 << QList<int>{10, 20} << 1;
}

// A copy emptied (the server's journal is another one) is filled again with the server's alarms: only an
// alarm the server journalled after the copy heard its count, or stored later than the newest alarm the
// copy ever held, is new, through a restart of the client too. Alarms fetched into a copy not emptied,
// or into one that never held an alarm, are all new.
void TestLocalJournals::newAlarmsOfARefilledCopy()
{
    QFETCH(QList<int>, held);
    QFETCH(bool, emptied);
    QFETCH(int, reopen);
    QFETCH(int, count);
    QFETCH(QList<int>, fill);
    QFETCH(int, newest);
    std::unique_ptr<VadazLocalAlarms> alarms;
    int announced = 0;
    // The client started: the copy opened, its news counted.
    const auto start = [&alarms, &announced, this] {
        alarms = std::make_unique<VadazLocalAlarms>();
        alarms->open(&config, true, 0x0105);
        connect(alarms.get(), &VadazLocalAlarms::signalNewAlarms, this, [&announced] { ++announced; });
    };
    start();
    for (int i = 0; i < held.size(); ++i)
        QVERIFY(alarms->writeRecord(i, alarmStoredAt(held.at(i))));
    alarms->flush();
    if (emptied)
        alarms->clear();
    if (reopen == 1)
        start();
    if (count >= 0)
        alarms->noteServerCount(count);
    const int first = emptied ? 0 : int(held.size());
    announced = 0;
    for (int i = 0; i < fill.size(); ++i) {
        // A restart in the middle of the filling.
        if (reopen == 2 && i == fill.size() / 2) {
            alarms->flush();
            start();
        }
        QVERIFY(alarms->writeRecord(first + i, alarmStoredAt(fill.at(i))));
    }
    QCOMPARE(alarms->newestNewAlarm(), newest);
    alarms->flush();
    QCOMPARE(announced, newest >= 0 ? 1 : 0);
    QCOMPARE(alarms->newestNewAlarm(), -1);
}

// The history writes of the synchronisation: a record at an index (the gap reads as zeros), a flush
// that announces, and nothing for an object without files.
void TestLocalJournals::historyRecordsAndFlush()
{
    VadazADC adc;
    QVERIFY(adc.open(0x0007));
    QSignalSpy history(&adc, qOverload<ushort, ushort>(&VadazADC::signalUpdateADC));
    QVERIFY(adc.writeRecord(0x0102, 5, 0x33, 0x61000001));
    const QString base = cachePath(QStringLiteral("Cache/ADC/P007/D001-S002"));
    QCOMPARE(JournalFixtures::fileSize(base + QStringLiteral("A.bin")), qint64(6));
    QCOMPARE(JournalFixtures::fileSize(base + QStringLiteral("D.bin")), qint64(24));
    QCOMPARE(adc.valueBytes(0x0102, 0, 6), QByteArray::fromHex("000000000033"));
    QCOMPARE(history.size(), 0);
    QVERIFY(adc.flush(0x0102));
    QCOMPARE(history.size(), 1);
    QCOMPARE(history.first().at(1).value<ushort>(), ushort(0x0102));

    QVERIFY(!adc.flush(0x0304));
    QCOMPARE(history.size(), 1);
    QVERIFY(!QFile::exists(cachePath(QStringLiteral("Cache/ADC/P007/D003-S004A.bin"))));

    // A single value at the next index is stored and announced at once.
    QVERIFY(adc.setValue(0x0102, 0x44, 0x61000002, 6));
    QCOMPARE(adc.recordCount(0x0102), 7);
    QCOMPARE(history.size(), 2);
}

QTEST_GUILESS_MAIN(TestLocalJournals)
#include "tst_localjournals.moc"
