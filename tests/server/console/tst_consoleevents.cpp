// Console events: decoding by length, flags, command origins, date fixes, the alarm and event journals,
// access keys and passages, the effects on device and door codes, the link and the clock, and the state
// requests that follow an event.

#include "ConsoleAnswerFixture.h"
#include "ConsoleCrc.h"
#include "FileSizeLimit.h"
#include "JournalFixtures.h"
#include "LogCapture.h"
#include "PackedDateTime.h"
#include "VadazEvent.h"
#include "VadazStatic.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

// A key code as it travels (its checksum byte last, so the checksum over all eight bytes is 0), and
// the text the server shows for it: the bytes from the last to the first, in hexadecimal.
QByteArray wireKey(int seed = 1, bool validChecksum = true)
{
    QByteArray key = bytes({0x01, seed, 0x22, 0x33, 0x44, 0x55, 0x00});
    key.append(char(crc8(key.constData(), 7) ^ (validChecksum ? 0 : 1)));
    return key;
}

QString keyText(const QByteArray &wire)
{
    QByteArray reversed = wire;
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex());
}

const QDateTime now = AnswerConsole::defaultNow(); // 2024-03-05 12:00:00
const QDateTime minuteAgo = now.addSecs(-60);

} // namespace

class TestConsoleEvents : public QObject
{
    Q_OBJECT

private slots:
    void repeatedAnswerCountsOnceUntilLinkReset();
    void answerWaitsForTheDisk();
    void alarmTakenBackWhenItsEventCannotBeWritten();
    void waitingAnswerOutlivesLinkReset();
    void failedSyncWithholdsTheAcknowledgement();
    void repeatAfterRestart_data();
    void repeatAfterRestart();
    void partlyStoredAnswerAfterRestart_data();
    void partlyStoredAnswerAfterRestart();
    void decoding_data();
    void decoding();
    void shortEventIgnored();
    void origins_data();
    void origins();
    void clockEventAddress_data();
    void clockEventAddress();
    void relayUnitOfLoopEvent();

    void dateFixes_data();
    void dateFixes();
    void followUps_data();
    void followUps();

    void alarmsBeforeEvents();
    void keysAndPassages_data();
    void keysAndPassages();

    void deviceCodes_data();
    void deviceCodes();
    void doorCodes();
    void unsavedCodesHoldTheAcknowledgement();
    void consoleRestart_data();
    void consoleRestart();
    void clockEvents();
};

// --- Decoding ------------------------------------------------------------------------------------------

void TestConsoleEvents::decoding_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<int>("other1");
    QTest::addColumn<int>("other2");
    QTest::addColumn<int>("flags");

    // Event 24 (armed): its class says other1 may carry the partition.
    QTest::newRow("10 bytes") << QByteArray() << 0 << 0 << 0x00;
    QTest::newRow("11 bytes") << bytes({7}) << 0 << 7 << 0x00;
    QTest::newRow("12 bytes") << word(2) << 2 << 0 << 0x01;
    QTest::newRow("13 bytes") << bytes({7}) + word(3) << 3 << 7 << 0x01;
    QTest::newRow("14 bytes") << word(0x1234) + word(5) << 5 << 0x1234 << 0x01;
    QTest::newRow("15 bytes") << bytes({1, 2, 3, 4, 5}) << 0 << 0 << 0x00;
    QTest::newRow("20 bytes") << wireKey() + word(6) << 6 << 0 << 0x11;
    QTest::newRow("21 bytes") << bytes({9}) + wireKey() + word(7) << 7 << 9 << 0x11;
    QTest::newRow("20 bytes, bad key checksum") << wireKey(1, false) + word(6) << 6 << 0 << 0x01;
    QTest::newRow("partition 9999") << word(9999) << 9999 << 0 << 0x01;
    QTest::newRow("other1 above 9999") << word(10000) << 10000 << 0 << 0x00;
    QTest::newRow("22 bytes") << QByteArray(12, char(1)) << 0 << 0 << 0x00;
}

// A data answer the console repeats (its acknowledgement was lost) is journalled once; after the link
// was reset, the same answer once acknowledged is a new one and is processed (one never acknowledged is
// still the same answer: the console cannot have moved past it).
void TestConsoleEvents::repeatedAnswerCountsOnceUntilLinkReset()
{
    AnswerConsole c;
    const QByteArray event = eventAnswer(1, 24, 2, {}, clockBytes(minuteAgo));
    const auto journalled = [&c]() {
        int n = 0;
        for (const EventRecord &r : c.eventRecords())
            n += r.data.event == 24 ? 1 : 0;
        return n;
    };
    c.answer(0x04, event, 5);
    c.answer(0x04, event, 5);
    QCOMPARE(journalled(), 1);
    QVERIFY(c.pku->answered);
    c.pku->resetState();
    c.answer(0x04, event, 5);
    QCOMPARE(journalled(), 1);
    // Its records are on the disk: the acknowledgement goes out.
    QVERIFY(c.pku->answerOnDisk());

    c.pku->resetState();
    c.answer(0x04, event, 5);
    QCOMPARE(journalled(), 2);
    c.answer(0x04, event, 5);
    QCOMPARE(journalled(), 2);
}

// --- Storing --------------------------------------------------------------------------------------------

namespace {

// The Critical line said once when the journal cannot be written, naming the file and the reason.
void expectStoringFailure(const QString &file)
{
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("^Пульт 200 \\(.*\\): журнал не записывается: %1: "
                                                           "файл слишком большой")
                                                .arg(QRegularExpression::escape(file))));
}

void expectStoringWorks(int waited)
{
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Пульт 200 \\(.*\\): журнал снова "
                                                                      "записывается, ответов пульта ждало "
                                                                      "записи: %1$")
                                                           .arg(waited)));
}

// A disk that does not confirm what was written, and loses it: while syncFails is set the commit fails,
// and the last record of the event journal's "Event.bin" reads as it did before it was written.
std::atomic<bool> syncFails{false};
int unconfirmedSync(DiskSync::Call call, int fd)
{
    const QString file = VadazEvent::folderPath(AnswerConsole::number) + QStringLiteral("eEvent.bin");
    if (!syncFails || call != DiskSync::Call::FileSystem)
        return DiskSync::systemSync(call, fd);
    QByteArray bytes = JournalFixtures::readFile(file);
    if (!bytes.isEmpty()) {
        bytes.back() = '\0';
        JournalFixtures::writeFile(file, bytes);
    }
    errno = EIO;
    return -1;
}

qint64 recordsOnDisk(const QString &journal)
{
    return JournalFixtures::fileSize(VadazEvent::folderPath(AnswerConsole::number) + journal +
                                     QStringLiteral("Event.bin"));
}

} // namespace

// While the journals cannot be written an event answer is not on the disk: it is not taken again when
// the console repeats it (under its sequence or another), it is seen at once all the same, and it is
// stored once when writing works again.
void TestConsoleEvents::answerWaitsForTheDisk()
{
    AnswerConsole c;
    c.answer(0x02); // the link comes up, and its event is stored
    const QByteArray alarm = eventAnswer(1, TestCodes::loopAlarm, 2, word(1), clockBytes(minuteAgo));
    const int events = c.pku->events.count();
    const int alarms = c.pku->alarms.count();
    QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(events));
    // What clients and scripts follow: one announcement of each journal for the answer, whatever comes.
    SignalLog log(*c.pku);
    const auto announced = [&log] {
        return qMakePair(int(log.only(QStringLiteral("Events")).size()),
                         int(log.only(QStringLiteral("Alarms")).size()));
    };
    {
        FileSizeLimit noGrowth(0);
        QVERIFY(noGrowth.isActive());
        expectStoringFailure(VadazEvent::folderPath(AnswerConsole::number) + QStringLiteral("aCDate.bin"));
        c.answer(0x04, alarm, 7);
        QCOMPARE(announced(), qMakePair(1, 1));
        QVERIFY(!c.pku->answerOnDisk());
        for (const quint8 sequence : {7, 7, 8}) {
            c.answer(0x04, alarm, sequence);
            QVERIFY(!c.pku->answerOnDisk());
        }
        QCOMPARE(c.pku->events.count(), events + 1);
        QCOMPARE(c.pku->alarms.count(), alarms + 1);
        QCOMPARE(c.pku->alarms.event(alarms), TestCodes::loopAlarm);
        QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(events));
        QCOMPARE(recordsOnDisk(QStringLiteral("a")), qint64(alarms));
        QCOMPARE(c.pku->answersWaiting(), quint32(1));
        QCOMPARE(announced(), qMakePair(1, 1));
    }
    expectStoringWorks(1);
    QTRY_VERIFY(c.pku->answerOnDisk());
    QCOMPARE(announced(), qMakePair(1, 1));
    QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(events + 1));
    QCOMPARE(recordsOnDisk(QStringLiteral("a")), qint64(alarms + 1));
    QCOMPARE(c.pku->answersWaiting(), quint32(0));
    // The acknowledgement may have been lost: the repeat is acknowledged again, and taken once.
    c.answer(0x04, alarm, 8);
    QVERIFY(c.pku->answerOnDisk());
    QCOMPARE(c.pku->events.count(), events + 1);
}

// An alarm whose event cannot be written is taken back from the disk, so that a process ended then leaves
// neither, and the answer, handed over again after a restart, is stored once.
void TestConsoleEvents::alarmTakenBackWhenItsEventCannotBeWritten()
{
    AnswerConsole c;
    c.answer(0x02);
    // The event journal's files are past the limit below, the alarm journal's are not.
    constexpr int limit = 1024;
    while (c.pku->events.count() <= limit)
        c.pku->events.append(EventData());
    const int events = c.pku->events.count();
    const int alarms = c.pku->alarms.count();
    {
        FileSizeLimit shortFiles(limit);
        QVERIFY(shortFiles.isActive());
        expectStoringFailure(VadazEvent::folderPath(AnswerConsole::number) + QStringLiteral("ePaswd.bin"));
        c.data(eventAnswer(1, TestCodes::loopAlarm, 2, word(1), clockBytes(minuteAgo)));
        QVERIFY(!c.pku->answerOnDisk());
        QCOMPARE(recordsOnDisk(QStringLiteral("a")), qint64(alarms));
        QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(events));
        QCOMPARE(c.pku->alarms.count(), alarms + 1);
        QCOMPARE(c.pku->alarms.event(alarms), TestCodes::loopAlarm);
    }
    expectStoringWorks(1);
    QTRY_VERIFY(c.pku->answerOnDisk());
    QCOMPARE(recordsOnDisk(QStringLiteral("a")), qint64(alarms + 1));
    QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(events + 1));
    QCOMPARE(c.eventRecords().last().data.event, TestCodes::loopAlarm);
    QCOMPARE(c.alarmRecords().last().data.event, TestCodes::loopAlarm);
}

// A console cannot move past an answer it never saw acknowledged: while the answer's records wait, the
// same answer after a link reset is the same answer, not news.
void TestConsoleEvents::waitingAnswerOutlivesLinkReset()
{
    AnswerConsole c;
    c.answer(0x02);
    const QByteArray event = eventAnswer(1, 24, 2, {}, clockBytes(minuteAgo));
    const int events = c.pku->events.count();
    {
        FileSizeLimit noGrowth(0);
        expectStoringFailure(VadazEvent::folderPath(AnswerConsole::number) + QStringLiteral("ePaswd.bin"));
        c.answer(0x04, event, 5);
        c.pku->resetState();
        c.answer(0x04, event, 5);
        c.answer(0x04, event, 1);
        QVERIFY(!c.pku->answerOnDisk());
    }
    expectStoringWorks(1);
    QTRY_VERIFY(c.pku->answerOnDisk());
    QList<quint8> stored;
    for (const EventRecord &r : c.eventRecords().mid(events))
        stored << r.data.event;
    // The event once, then the link's return that the reset made.
    QCOMPARE(stored, (QList<quint8>{24, VadazPKU::linkRestoredEvent}));
    QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(events + 2));
}

// Records written but not confirmed on the disk do not make the answer acknowledged: they are written
// again before the sync is tried again (a sync after a failed one proves nothing), and the failure and
// the recovery are said once each.
void TestConsoleEvents::failedSyncWithholdsTheAcknowledgement()
{
    DiskSync::setHook(unconfirmedSync);
    AnswerConsole c;
    c.answer(0x02);
    syncFails = true;
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(
            QStringLiteral("^Пульт 200 \\(.*\\): журнал не записывается: "
                           "%1: ошибка ввода-вывода")
                .arg(QRegularExpression::escape(
                    QFileInfo(VadazEvent::folderPath(AnswerConsole::number)).absolutePath()))));
    c.answer(0x04, eventAnswer(1, 24, 2, {}, clockBytes(minuteAgo)), 3);
    QVERIFY(!c.pku->answerOnDisk());
    QCOMPARE(c.eventRecords().last().data.event, quint8(24));
    const QString eventFile = VadazEvent::folderPath(AnswerConsole::number) + QStringLiteral("eEvent.bin");
    QCOMPARE(JournalFixtures::readFile(eventFile).back(), '\0');
    syncFails = false;
    expectStoringWorks(1);
    QTRY_VERIFY(c.pku->answerOnDisk());
    QCOMPARE(JournalFixtures::readFile(eventFile).back(), char(24));
    QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(c.pku->events.count()));
    DiskSync::setHook(nullptr);
}

void TestConsoleEvents::repeatAfterRestart_data()
{
    QTest::addColumn<bool>("recordsStored");
    QTest::addColumn<quint8>("repeatSequence");
    QTest::addColumn<int>("stored");

    // The process ended after the answer's records were written, before its acknowledgement left: the
    // console hands the same answer over again, under the same sequence.
    QTest::newRow("stored, repeated") << true << quint8(9) << 1;
    // The same contents under another sequence are a new event of the console.
    QTest::newRow("stored, a new answer alike") << true << quint8(10) << 2;
    // The process ended after the mark, before the records: the repeat is stored, once.
    QTest::newRow("mark only, repeated") << false << quint8(9) << 1;
}

// What identifies the last answer stored survives the process: a repeat after a restart is acknowledged
// once its records are on the disk, and not stored a second time.
void TestConsoleEvents::repeatAfterRestart()
{
    QFETCH(bool, recordsStored);
    QFETCH(quint8, repeatSequence);
    QFETCH(int, stored);

    const QByteArray alarm = eventAnswer(1, TestCodes::loopAlarm, 2, word(1), clockBytes(minuteAgo));
    AnswerConsole c;
    c.answer(0x02);
    const int events = c.pku->events.count();
    const int alarms = c.pku->alarms.count();
    c.answer(0x04, alarm, 9);
    QVERIFY(c.pku->answerOnDisk());
    QVERIFY(QFile::exists(VadazPKU::answerMarkPath(AnswerConsole::number)));
    if (!recordsStored) {
        // As a process ended between the mark and the records leaves the journals.
        QVERIFY(c.pku->events.cut(events));
        QVERIFY(c.pku->alarms.cut(alarms));
    }

    c.restart();
    QCOMPARE(c.pku->events.count(), recordsStored ? events + 1 : events);
    c.answer(0x04, alarm, repeatSequence);
    QVERIFY(c.pku->answerOnDisk());
    const auto count = [](const QList<EventRecord> &records) {
        return int(std::count_if(records.begin(), records.end(),
                                 [](const EventRecord &r) { return r.data.event == TestCodes::loopAlarm; }));
    };
    QCOMPARE(count(c.eventRecords()), stored);
    QCOMPARE(count(c.alarmRecords()), stored);
    // The repeat's repeat within the run is taken once as before.
    c.answer(0x04, alarm, repeatSequence);
    QVERIFY(c.pku->answerOnDisk());
    QCOMPARE(count(c.eventRecords()), stored);

    // A second restart: the mark names the answer processed last, whichever way it was taken.
    c.restart();
    c.answer(0x04, alarm, repeatSequence);
    QVERIFY(c.pku->answerOnDisk());
    QCOMPARE(count(c.eventRecords()), stored);
}

void TestConsoleEvents::partlyStoredAnswerAfterRestart_data()
{
    // Records of the answer (an alarm, then its event) taken off each journal, as the process ended.
    QTest::addColumn<int>("eventsCut");
    QTest::addColumn<int>("alarmsCut");
    // The mark fits the journals: false when a journal lost a record from before the answer.
    QTest::addColumn<bool>("fits");

    QTest::newRow("all written") << 0 << 0 << true;
    QTest::newRow("alarm only") << 1 << 0 << true;
    QTest::newRow("event only") << 0 << 1 << true;
    QTest::newRow("nothing written") << 1 << 1 << true;
    QTest::newRow("alarm journal shorter than before") << 1 << 2 << false;
}

// A process ended between an answer's alarm and its event: at the console's repeat after the restart each
// journal is given only what it lacks of the answer, so that every journal holds the answer once, and the
// repeat is acknowledged once that is on the disk. A mark the journals do not fit is said, and the repeat
// stored as a new answer.
void TestConsoleEvents::partlyStoredAnswerAfterRestart()
{
    QFETCH(int, eventsCut);
    QFETCH(int, alarmsCut);
    QFETCH(bool, fits);

    const QByteArray earlier = eventAnswer(1, TestCodes::loopAlarm, 5, word(1), clockBytes(minuteAgo));
    const QByteArray alarm = eventAnswer(1, TestCodes::loopAlarm, 2, word(1), clockBytes(minuteAgo));
    AnswerConsole c;
    c.answer(0x02);
    c.answer(0x04, earlier, 8);
    QVERIFY(c.pku->answerOnDisk());
    c.answer(0x04, alarm, 9);
    QVERIFY(c.pku->answerOnDisk());
    const int events = c.pku->events.count();
    const int alarms = c.pku->alarms.count();
    QVERIFY(c.pku->events.cut(events - eventsCut));
    QVERIFY(c.pku->alarms.cut(alarms - alarmsCut));

    c.restart();
    QCOMPARE(c.pku->events.openedCount(), events - eventsCut);
    QCOMPARE(c.pku->alarms.openedCount(), alarms - alarmsCut);
    if (!fits) {
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^Пульт 200 \\(.*\\): .*tAnswer\\.bin не совпадает "
                                              "с журналами \\(событий %1, тревог %2; по отметке "
                                              "%3 и %4\\), ответ пульта записан заново$")
                                   .arg(events - eventsCut)
                                   .arg(alarms - alarmsCut)
                                   .arg(events)
                                   .arg(alarms)));
    }
    c.answer(0x04, alarm, 9);
    QVERIFY(c.pku->answerOnDisk());
    const auto count = [](const QList<EventRecord> &records, quint8 unit) {
        return int(std::count_if(records.begin(), records.end(), [unit](const EventRecord &r) {
            return r.data.event == TestCodes::loopAlarm && r.data.unit == unit;
        }));
    };
    QCOMPARE(count(c.eventRecords(), 2), 1);
    QCOMPARE(count(c.alarmRecords(), 2), 1);
    QCOMPARE(c.pku->events.count(), events);
    // The alarm from before the answer that the journal lost stays lost; nothing else moves.
    QCOMPARE(c.pku->alarms.count(), fits ? alarms : alarms - 1);
    QCOMPARE(count(c.alarmRecords(), 5), fits ? 1 : 0);
    QCOMPARE(recordsOnDisk(QStringLiteral("e")), qint64(c.pku->events.count()));
    QCOMPARE(recordsOnDisk(QStringLiteral("a")), qint64(c.pku->alarms.count()));

    // The mark now names the answer as this run stored it: a further restart and repeat add nothing.
    c.restart();
    c.answer(0x04, alarm, 9);
    QVERIFY(c.pku->answerOnDisk());
    QCOMPARE(count(c.eventRecords(), 2), 1);
    QCOMPARE(count(c.alarmRecords(), 2), 1);
}

void TestConsoleEvents::decoding()
{
    QFETCH(QByteArray, extra);
    QFETCH(int, other1);
    QFETCH(int, other2);
    QFETCH(int, flags);

    AnswerConsole c;
    c.data(eventAnswer(1, 24, 2, extra, clockBytes(minuteAgo)));
    const QList<EventRecord> records = c.eventRecords();
    QCOMPARE(records.size(), 1);
    const EventData &e = records.at(0).data;
    QCOMPARE(e.device, quint8(1));
    QCOMPARE(e.event, quint8(24));
    QCOMPARE(e.unit, quint8(2));
    QCOMPARE(int(e.other1), other1);
    QCOMPARE(int(e.other2), other2);
    QCOMPARE(int(e.flags), flags);
    QCOMPARE(e.date, packDateTime(minuteAgo));
    QCOMPARE(c.pku->lastEventDate, packDateTime(minuteAgo));
}

void TestConsoleEvents::shortEventIgnored()
{
    AnswerConsole c;
    c.data(eventAnswer(1, 24, 2, {}, clockBytes(minuteAgo).left(5)));
    QCOMPARE(c.pku->events.count(), 0);
    QCOMPARE(c.pku->lastEventDate, 0u);
}

void TestConsoleEvents::origins_data()
{
    QTest::addColumn<int>("kind"); // OriginKind
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("stale"); // the command was given longer ago than an origin lives

    const int zone = int(OriginKind::Zone);
    const int relay = int(OriginKind::Relay);
    const int reader = int(OriginKind::Reader);
    QTest::newRow("armed zone") << zone << 24 << word(1) << true << false << false;
    QTest::newRow("disarmed zone") << zone << 109 << word(1) << true << false << false;
    QTest::newRow("arming delay keeps the origin") << zone << 23 << word(1) << true << true << false;
    QTest::newRow("zone alarm: no command of the operator")
        << zone << int(TestCodes::loopAlarm) << word(1) << false << true << false;
    QTest::newRow("zone event of 10 bytes") << zone << 24 << QByteArray() << false << true << false;
    QTest::newRow("relay of 11 bytes")
        << relay << int(TestCodes::relayOn) << bytes({1}) << true << false << false;
    QTest::newRow("relay of 13 bytes")
        << relay << int(TestCodes::relayOn) << bytes({1}) + word(0) << true << false << false;
    QTest::newRow("reader of 14 bytes") << reader << 26 << word(0) + word(0) << true << false << false;
    QTest::newRow("stale origin") << zone << 24 << word(1) << false << false << true;
    QTest::newRow("reader of 12 bytes") << reader << 26 << word(0) << false << true << false;
}

void TestConsoleEvents::origins()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QByteArray, extra);
    QFETCH(bool, named);
    QFETCH(bool, kept);
    QFETCH(bool, stale);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    if (stale)
        pku.setOriginMaxAge(0);
    pku.setLocalNames({{200, QStringLiteral("Пост 200")}}, {{2, QStringLiteral("Петров")}});
    const CommandOrigin origin(quint16(200 << 8 | 2)); // workstation 200 (above 127), operator 2
    switch (OriginKind(kind)) {
    case OriginKind::Zone:
        pku.setShOrigin(0x0101, origin);
        break;
    case OriginKind::Relay:
        pku.setRlOrigin(0x0101, origin);
        break;
    case OriginKind::Reader:
        pku.setRdOrigin(0x0101, origin);
        break;
    }

    c.data(eventAnswer(1, quint8(code), 1, extra, clockBytes(minuteAgo)));

    QCOMPARE(bool(c.eventRecords().at(0).data.flags & 0x08), named);
    QCOMPARE(pku.events.eventUser(0), named ? QStringLiteral("Петров, [АРМ]: Пост 200") : QString());
    QCOMPARE(pku.hasOrigin(OriginKind(kind), 0x0101), kept);
}

void TestConsoleEvents::clockEventAddress_data()
{
    QTest::addColumn<quint8>("hourFlags");
    QTest::addColumn<int>("flags");

    // The clock events of 12 bytes name the device alone; with a date flag as well, other1 may still
    // carry a partition.
    QTest::newRow("no date flags") << quint8(0) << 0x20;
    QTest::newRow("time unknown") << quint8(0x40) << 0x61;
}

void TestConsoleEvents::clockEventAddress()
{
    QFETCH(quint8, hourFlags);
    QFETCH(int, flags);

    AnswerConsole c;
    // Let event 254 carry a partition in other1, as a name table may say.
    const quint8 shippedClass = VadazStatic::nameTables.eventAttributes.value(254);
    VadazStatic::nameTables.eventAttributes.insert(254, 0x02);
    c.data(eventAnswer(0, 254, 0, word(5), clockBytes(minuteAgo, hourFlags)));
    VadazStatic::nameTables.eventAttributes.insert(254, shippedClass);

    const EventRecord record = c.eventRecords().at(0);
    QCOMPARE(int(record.data.flags), flags);
    QCOMPARE(record.data.other1, quint16(5));
}

// A loop event about a unit that the device lists as a relay, not as a loop, is marked a relay's.
void TestConsoleEvents::relayUnitOfLoopEvent()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    pku.devRl[1] = {1, 2, 5};
    c.describe(1, 2, 300);
    pku.pendingRl.insert(0x0105, 1);
    pku.pendingSh.insert(0x0105, 1);
    c.data(eventAnswer(1, TestCodes::loopAlarm, 5, {}, clockBytes(minuteAgo)));
    c.data(eventAnswer(1, TestCodes::loopAlarm, 2, {}, clockBytes(minuteAgo)));
    const QList<EventRecord> records = c.eventRecords();
    QCOMPARE(records.at(0).data.flags, quint8(0x02));
    QCOMPARE(records.at(1).data.flags, quint8(0x00));
    // Handled as a relay's event: the relay's wait ends, the loop's does not.
    QVERIFY(!pku.pendingRl.contains(0x0105));
    QVERIFY(pku.pendingSh.contains(0x0105));
}

// --- Dates --------------------------------------------------------------------------------------------

void TestConsoleEvents::dateFixes_data()
{
    QTest::addColumn<quint8>("kind");
    QTest::addColumn<QByteArray>("when");
    QTest::addColumn<quint32>("clockOffset");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QDateTime>("date");

    const quint32 days100 = 100 * 86400;
    const quint32 days400 = 400 * 86400;
    // Kind 4 marks what is unknown by zero bytes; the server's date and time replace it whatever the
    // clock offset.
    QTest::newRow("kind 4, year and minute 0")
        << quint8(4) << bytes({11, 0, 30, 0, 0, 0}) << days400 << 0xC0 << now;
    QTest::newRow("kind 4, year 0") << quint8(4) << bytes({11, 15, 30, 0, 0, 0}) << days400 << 0x80
                                    << QDateTime(now.date(), QTime(11, 15, 30));
    QTest::newRow("kind 4, complete") << quint8(4) << clockBytes(minuteAgo) << days400 << 0x00 << minuteAgo;
    // A time of day later than now with an unknown date happened yesterday.
    QTest::newRow("kind 4, year 0, later time") << quint8(4) << bytes({13, 15, 30, 0, 0, 0}) << 0u << 0x80
                                                << QDateTime(now.date().addDays(-1), QTime(13, 15, 30));
    // Kind 2 flags it; a console clock more than a year behind shifts its own date instead.
    const QDateTime consoleDate(QDate(2023, 1, 30), QTime(10, 0, 0));
    QTest::newRow("kind 2, date flag, offset 100 days")
        << quint8(2) << clockBytes(consoleDate, 0x80) << days100 << 0x80
        << QDateTime(now.date(), QTime(10, 0, 0));
    QTest::newRow("kind 2, date flag, offset 400 days")
        << quint8(2) << clockBytes(consoleDate, 0x80) << days400 << 0x80 << consoleDate.addSecs(days400);
    QTest::newRow("kind 2, shift into the future")
        << quint8(2) << clockBytes(now.addDays(-2), 0x80) << days400 << 0x80
        << QDateTime(now.date(), now.addDays(-2).time());
    QTest::newRow("kind 2, time flag")
        << quint8(2) << clockBytes(QDateTime(now.date(), QTime(3, 4, 5)), 0x40) << 0u << 0x40 << now;
    QTest::newRow("kind 2, no flags")
        << quint8(2) << clockBytes(consoleDate) << days400 << 0x00 << consoleDate;
}

void TestConsoleEvents::dateFixes()
{
    QFETCH(quint8, kind);
    QFETCH(QByteArray, when);
    QFETCH(quint32, clockOffset);
    QFETCH(int, flags);
    QFETCH(QDateTime, date);

    AnswerConsole c;
    c.pku->clockOffset = clockOffset;
    c.data(eventAnswer(1, 24, 1, {}, when, kind));
    const EventData e = c.eventRecords().at(0).data;
    QCOMPARE(int(e.flags & 0xC0), flags);
    QCOMPARE(unpackDateTime(e.date), date);
    QVERIFY(!c.pku->dateFixPending);
}

// Events dated before the console clock was set are journalled but ask for nothing; an undated event
// counts by the date the server gives it.
void TestConsoleEvents::followUps_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QStringList>("stillPending");

    const QByteArray recent = clockBytes(minuteAgo);
    const QByteArray old = clockBytes(now.addSecs(-7200));
    const QByteArray undated = bytes({11, 30, 0, 0, 0, 0}); // kind 2: flag added below
    QByteArray undatedFlagged = undated;
    undatedFlagged[0] = char(11 | 0x80);

    QTest::newRow("zone event") << eventAnswer(1, 24, 1, word(1), recent) << QStringList{"0919 1 1"}
                                << QStringList({"rd 201", "rl 201"});
    QTest::newRow("old zone event") << eventAnswer(1, 24, 1, word(1), old) << QStringList{}
                                    << QStringList({"rd 201", "rl 201", "sh 101"});
    QTest::newRow("undated zone event") << eventAnswer(1, 24, 1, word(1), undatedFlagged)
                                        << QStringList{"0919 1 1"} << QStringList({"rd 201", "rl 201"});
    QTest::newRow("arming delay") << eventAnswer(1, 23, 1, word(1), recent) << QStringList{"0919 1 1"}
                                  << QStringList({"rd 201", "rl 201", "sh 101"});
    QTest::newRow("zone the device does not list")
        << eventAnswer(1, 24, 9, {}, recent) << QStringList{} << QStringList({"rd 201", "rl 201", "sh 101"});
    QTest::newRow("unknown device") << eventAnswer(7, 24, 1, {}, recent) << QStringList{}
                                    << QStringList({"rd 201", "rl 201", "sh 101"});
    QTest::newRow("reader of an access controller")
        << eventAnswer(2, 26, 1, {}, recent) << QStringList{"0947 2 1"} << QStringList({"rl 201", "sh 101"});
    QTest::newRow("relay") << eventAnswer(2, TestCodes::relayOn, 1, {}, recent)
                           << QStringList({"0957 2 6 [01]", "0957 2 12 [01 01]"})
                           << QStringList({"rd 201", "sh 101"});
    QTest::newRow("actuator") << eventAnswer(2, TestCodes::relayOn, 2, {}, recent)
                              << QStringList{"0957 2 6 [02]"} << QStringList({"rd 201", "rl 201", "sh 101"});
    QTest::newRow("device connected") << eventAnswer(7, 217, 0, {}, recent) << QStringList{"0706 0 0"}
                                      << QStringList({"rd 201", "rl 201", "sh 101"});
    QTest::newRow("old device connected")
        << eventAnswer(7, 217, 0, {}, old) << QStringList{} << QStringList({"rd 201", "rl 201", "sh 101"});
}

void TestConsoleEvents::followUps()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, queued);
    QFETCH(QStringList, stillPending);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    c.describe(1, 2, 300);
    c.describe(2, 4, 305);
    pku.consoleTime = packDateTime(now.addSecs(-3600)); // the console clock was set an hour ago
    pku.pendingSh.insert(0x0101, 1);
    pku.pendingRd.insert(0x0201, 1);
    pku.pendingRl.insert(0x0201, 1);

    c.data(payload);

    QCOMPARE(c.pku->events.count(), 1);
    QCOMPARE(commandTexts(c.takeQueue()), queued);
    QStringList pending;
    for (const quint16 key : pku.pendingRd.keys())
        pending << QStringLiteral("rd %1").arg(key, 0, 16);
    for (const quint16 key : pku.pendingRl.keys())
        pending << QStringLiteral("rl %1").arg(key, 0, 16);
    for (const quint16 key : pku.pendingSh.keys())
        pending << QStringLiteral("sh %1").arg(key, 0, 16);
    QCOMPARE(pending, stillPending);
}

// --- Journals, keys and passages ---------------------------------------------------------------------

void TestConsoleEvents::alarmsBeforeEvents()
{
    AnswerConsole c;
    SignalLog log(*c.pku);
    c.data(eventAnswer(1, TestCodes::fire, 3, word(2), clockBytes(minuteAgo)));
    c.data(eventAnswer(1, 24, 1, word(1), clockBytes(minuteAgo)));
    c.data(eventAnswer(2, 33, 1, {}, clockBytes(minuteAgo)));

    QCOMPARE(log.only("Alarms") + log.only("Events"),
             QStringList({"Alarms()", "Alarms()", "Events()", "Events()", "Events()"}));
    QCOMPARE(log.entries.mid(0, 2), QStringList({"Alarms()", "Events()"}));
    const QList<EventRecord> alarms = c.alarmRecords();
    const QList<EventRecord> events = c.eventRecords();
    QCOMPARE(alarms.size(), 2);
    QCOMPARE(events.size(), 3);
    QCOMPARE(alarms.at(0).data.event, TestCodes::fire);
    QCOMPARE(alarms.at(0).data.flags, quint8(0x01));
    QCOMPARE(alarms.at(0).data.other1, quint16(2));
    QCOMPARE(alarms.at(1).data.event, quint8(33));
    QCOMPARE(QByteArray::fromRawData(reinterpret_cast<const char *>(&alarms.at(0).data), sizeof(EventData)),
             QByteArray::fromRawData(reinterpret_cast<const char *>(&events.at(0).data), sizeof(EventData)));
}

void TestConsoleEvents::keysAndPassages_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("key"); // empty: a 14-byte event without a key
    QTest::addColumn<bool>("holderKnown");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("announced");

    const QByteArray key = wireKey(7);
    const QString text = keyText(key);
    const QString holder = QStringLiteral("Иванов И. И.");
    QTest::newRow("granted, known holder")
        << 26 << key << true << QStringLiteral("%1 (%2)").arg(holder, text)
        << QStringList{QStringLiteral("Key(0x201,%1,%2)").arg(text, holder)};
    QTest::newRow("granted, unknown holder")
        << 26 << key << false << text << QStringList{QStringLiteral("Key(0x201,%1,)").arg(text)};
    QTest::newRow("unregistered key")
        << 28 << key << false << text << QStringList{QStringLiteral("Key(0x201,%1,)").arg(text)};
    QTest::newRow("passage, known holder") << 32 << key << true << QStringLiteral("%1 (%2)").arg(holder, text)
                                           << QStringList{QStringLiteral("Zone(0x201,0x5,%1)").arg(holder)};
    QTest::newRow("passage, unknown holder")
        << 32 << key << false << text << QStringList{QStringLiteral("Zone(0x201,0x5,%1)").arg(text)};
    QTest::newRow("passage without a key") << 32 << QByteArray() << false << QString() << QStringList{};
    // A code whose first byte is F0 carries no key number to show.
    QByteArray unreadable = bytes({0xF0, 1, 2, 3, 4, 5, 6});
    unreadable.append(char(crc8(unreadable.constData(), 7)));
    QTest::newRow("unreadable key") << 26 << unreadable << false << QStringLiteral("Пароля (№1) нет в базе")
                                    << QStringList{};
}

void TestConsoleEvents::keysAndPassages()
{
    QFETCH(int, code);
    QFETCH(QByteArray, key);
    QFETCH(bool, holderKnown);
    QFETCH(QString, user);
    QFETCH(QStringList, announced);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    if (holderKnown)
        pku.setKeyHolders({{keyText(key).toLatin1(), QStringLiteral("Иванов И. И.")}});
    SignalLog log(pku);

    const QByteArray extra = key.isEmpty() ? word(0) + word(5) : key + word(5);
    c.data(eventAnswer(2, quint8(code), 1, extra, clockBytes(minuteAgo)));

    QCOMPARE(pku.events.eventUser(0), user);
    QCOMPARE(bool(c.eventRecords().at(0).data.flags & 0x10), !key.isEmpty());
    QCOMPARE(log.only("Key") + log.only("Zone"), announced);
    const VadazStateMaps state = pku.snapshot();
    if (code == 32 && !announced.isEmpty()) {
        const QString person = holderKnown ? QStringLiteral("Иванов И. И.") : keyText(key);
        QCOMPARE(state.personReader, (QMap<QString, quint16>{{person, 0x0201}}));
        QCOMPARE(state.personZone, (QMap<QString, quint16>{{person, 5}}));
    } else {
        QVERIFY(state.personReader.isEmpty() && state.personZone.isEmpty());
    }
}

// --- Effects ---------------------------------------------------------------------------------------------

void TestConsoleEvents::deviceCodes_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("flagsBefore"); // codeFlags of the device
    QTest::addColumn<int>("tamper");      // stored codes afterwards, 0: none
    QTest::addColumn<int>("power");
    QTest::addColumn<int>("word"); // -1: no device word

    // Device 1 is known with the word 0x98C6 (closed, main power fault); saved: tamper 152, power 198.
    QTest::newRow("tamper opened") << 1 << 0 << 149 << 0 << 149 << 198 << 0x95C6;
    QTest::newRow("tamper of a unit") << 1 << 3 << 149 << 0 << 152 << 198 << 0x98C6;
    QTest::newRow("tamper from a state answer") << 1 << 0 << 149 << 1 << 152 << 198 << 0x98C6;
    QTest::newRow("tamper, power from a state answer") << 1 << 0 << 149 << 2 << 149 << 198 << 0x95C6;
    QTest::newRow("reserve power fault") << 1 << 0 << 199 << 0 << 152 << 199 << 0x98C7;
    QTest::newRow("power from a state answer") << 1 << 0 << 199 << 2 << 152 << 198 << 0x98C6;
    QTest::newRow("power restored") << 1 << 0 << 251 << 0 << 152 << 0 << 0x9800;
    QTest::newRow("unknown device") << 7 << 0 << 149 << 0 << 149 << 0 << -1;
    // Power supplies and the extinguishing controller follow their own loops.
    QTest::newRow("power supply, tamper") << 3 << 0 << 149 << 0 << 0 << 0 << -1;
    QTest::newRow("extinguishing controller, tamper") << 14 << 0 << 149 << 0 << 149 << 0 << 0x9500;
    QTest::newRow("extinguishing controller, power") << 14 << 0 << 198 << 0 << 0 << 0 << -1;
}

void TestConsoleEvents::deviceCodes()
{
    QFETCH(int, device);
    QFETCH(int, unit);
    QFETCH(int, code);
    QFETCH(int, flagsBefore);
    QFETCH(int, tamper);
    QFETCH(int, power);
    QFETCH(int, word);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    pku.devType.insert(3, 33);
    pku.devType.insert(14, 14);
    c.describe(1, 2, 300);
    c.describe(3, 33, 100);
    c.describe(14, 14, 400);
    pku.tamperCodes = {{1, 152}};
    pku.powerCodes = {{1, 198}};
    pku.setDeviceState(1, 0x98C6);
    pku.saveState();
    if (flagsBefore)
        pku.codeFlags.insert(quint8(device), quint8(flagsBefore));

    c.data(eventAnswer(quint8(device), quint8(code), quint8(unit), {}, clockBytes(minuteAgo)));

    QCOMPARE(int(pku.tamperCodes.value(quint8(device))), tamper);
    QCOMPARE(int(pku.powerCodes.value(quint8(device))), power);
    const VadazStateMaps state = pku.snapshot();
    QCOMPARE(state.deviceWord.contains(quint8(device)), word >= 0);
    if (word >= 0)
        QCOMPARE(int(state.deviceWord.value(quint8(device))), word);

    VadazPKU reloaded;
    reloaded.stateFile = pku.stateFile;
    reloaded.loadState();
    QCOMPARE(reloaded.tamperCodes.value(quint8(device)), pku.tamperCodes.value(quint8(device)));
    QCOMPARE(reloaded.powerCodes.value(quint8(device)), pku.powerCodes.value(quint8(device)));
}

// Device codes that cannot be saved are said once, and once when a save works again, whatever the events
// between; the answers that changed them are not acknowledged meanwhile.
void TestConsoleEvents::unsavedCodesHoldTheAcknowledgement()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    c.describe(2, 4, 305);
    // A folder where the file belongs: every save fails.
    QVERIFY(QDir().mkpath(pku.stateFile));
    LogCapture log;
    const QString failed = QStringLiteral("сохранённые коды устройств не записаны");
    for (const int code : {15, 27, 31}) {
        c.data(eventAnswer(2, quint8(code), 1, {}, clockBytes(minuteAgo)));
        QVERIFY(!pku.answerOnDisk());
    }
    QCOMPARE(log.countContaining(failed), 1);
    QVERIFY(log.messages(QtInfoMsg).filter(QStringLiteral("коды устройств снова")).isEmpty());

    QVERIFY(QDir(pku.stateFile).removeRecursively());
    QTRY_VERIFY(pku.answerOnDisk());
    QCOMPARE(log.countContaining(failed), 1);
    QCOMPARE(log.messages(QtInfoMsg).filter(QStringLiteral("коды устройств снова записываются")).size(), 1);
    VadazPKU reloaded;
    reloaded.stateFile = pku.stateFile;
    QVERIFY(reloaded.loadState());
    QCOMPARE(reloaded.exitCodes, (QMap<quint16, quint8>{{0x0201, 31}}));
}

void TestConsoleEvents::doorCodes()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    c.describe(2, 4, 305);
    for (const int code : {15, 27, 31, 33})
        c.data(eventAnswer(2, quint8(code), 1, {}, clockBytes(minuteAgo)));
    c.data(eventAnswer(5, 27, 2, {}, clockBytes(minuteAgo))); // a device not yet known
    QCOMPARE(pku.exitCodes, (QMap<quint16, quint8>{{0x0201, 33}, {0x0502, 27}}));
    QCOMPARE(pku.snapshot().exState, (QMap<quint16, quint8>{{0x0201, 33}}));
    VadazPKU reloaded;
    reloaded.stateFile = pku.stateFile;
    QVERIFY(reloaded.loadState());
    QCOMPARE(reloaded.exitCodes, pku.exitCodes);
}

void TestConsoleEvents::consoleRestart_data()
{
    QTest::addColumn<quint32>("unanswered");
    QTest::addColumn<bool>("reset");

    QTest::newRow("after a clean answer") << 0u << false;
    QTest::newRow("after two misses") << 2u << true;
    QTest::newRow("at the limit") << 20u << false;
}

// A console that restarted while requests went unanswered has lost its link for a while.
void TestConsoleEvents::consoleRestart()
{
    QFETCH(quint32, unanswered);
    QFETCH(bool, reset);

    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    c.describe(1, 2, 300);
    pku.unansweredCount = unanswered;
    c.data(eventAnswer(0, 253, 0, {}, clockBytes(minuteAgo)));

    QList<quint8> journalled;
    for (const EventRecord &r : c.eventRecords())
        journalled << r.data.event;
    QCOMPARE(journalled, reset ? QList<quint8>({253, 250}) : QList<quint8>{253});
    QCOMPARE(pku.alarms.count(), reset ? 1 : 0);
    QCOMPARE(pku.snapshot().deviceTypes.isEmpty(), reset);
    QCOMPARE(commandTexts(c.takeQueue()),
             reset ? QStringList({"0705 0 0", "0704 0 0", "0703 0 0", "0701 0 0", "0706 0 0"})
                   : QStringList{});
    // The next answer journals the link as restored.
    QCOMPARE(pku.linkLost, reset);
}

void TestConsoleEvents::clockEvents()
{
    AnswerConsole c;
    VadazPKU &pku = *c.pku;
    for (const quint8 code : {254, 255}) {
        pku.clockCheckPending = false;
        c.data(eventAnswer(0, code, 0, {}, clockBytes(minuteAgo)));
        QVERIFY(pku.clockCheckPending);
        QCOMPARE(commandTexts(c.takeQueue()), QStringList{"0705 0 0"});
    }
    // The clock answer that follows finds the console 3 seconds off and sets it.
    c.data(pollAnswer(5, clockBytes(now.addSecs(-3))));
    QCOMPARE(commandTexts(c.takeQueue()), QStringList{"0704 0 0"});
    QVERIFY(!pku.clockCheckPending);
}

QTEST_GUILESS_MAIN(TestConsoleEvents)
#include "tst_consoleevents.moc"
