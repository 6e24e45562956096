// The whole road of a console's answers: the server's polling thread against the console simulator.
// Events raised in the simulated installation come back as journal records, alarms and state signals,
// each once; measured values reach the measurement history.

#include "ConsoleAnswerFixture.h"
#include "ConsoleCrc.h"
#include "ConsoleSimulator.h"
#include "SimConsole.h"
#include "SimFixtures.h"
#include "VadazCOM.h"

#include <QHostAddress>
#include <QTest>
#include <QTimer>

namespace {

const QString consoleAddress = QStringLiteral("127.0.0.2");
constexpr quint8 consoleLineAddress = 3; // the sample configuration's address on the line
constexpr int settleMs = 400;            // long enough for a repeated answer to show up

// An access key as the server shows it: checksum byte first, so the wire (last byte first) carries a
// valid key code.
QByteArray shownKey()
{
    QByteArray wire = bytes({0x01, 0x7A, 0x22, 0x33, 0x44, 0x55, 0x00});
    wire.append(char(crc8(wire.constData(), 7)));
    std::reverse(wire.begin(), wire.end());
    return wire;
}

SimEvent simEvent(quint8 device, quint8 unit, quint8 code)
{
    SimEvent e;
    e.console = consoleLineAddress;
    e.device = device;
    e.unit = unit;
    e.code = code;
    return e;
}

} // namespace

class TestConsoleRoad : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eventsComeBackOnce();
    void measuredValues();

private:
    // Records of one event code in the event and in the alarm journal.
    int journalled(quint8 code);
    int alarmed(quint8 code);
    // Waits until the log holds entry, then a little longer, and gives how often it is there (0 when it
    // never came).
    int settledCount(const QString &entry);

    std::unique_ptr<AnswerConsole> console;
    std::unique_ptr<SignalLog> log;
    std::unique_ptr<ConsoleSimulator> sim;
    std::unique_ptr<VadazCOM> poller;
};

void TestConsoleRoad::init()
{
    console = std::make_unique<AnswerConsole>(QDateTime::currentDateTime());
    VadazPKU &pku = *console->pku;
    // The real time: the simulated console's clock and the event dates follow the host's.
    pku.setTimeSource({});
    pku.typeConnect = VadazCOM::UdpPlain;
    pku.addressEth = consoleAddress;
    pku.unansweredCount = pku.nonResponseLimit;
    pku.linkLost = true;
    pku.setKeyHolders({{shownKey().toHex(), QStringLiteral("Иванов И. И.")}});
    log = std::make_unique<SignalLog>(pku);

    sim = std::make_unique<ConsoleSimulator>();
    sim->addConsole(SimFixtures::sampleInstallation());
    SimLinkSetup link;
    link.transport = SimLinkSetup::UdpPlain;
    link.address = consoleAddress;
    QString error;
    QVERIFY2(sim->start(link, &error), qPrintable(error));

    VadazCOM::Timings quick;
    quick.answerTimeoutMs = 150;
    quick.slowPollMs = 300;
    quick.retryPauseMs = 100;
    poller = std::make_unique<VadazCOM>();
    poller->setTimings(quick);
    poller->setPKUHash({{QHostAddress(consoleAddress), {&pku}}}, sim->localPort());
    poller->startPolling();

    // Polled through: both devices described, their states read, nothing more to report.
    QTRY_VERIFY_WITH_TIMEOUT(pku.isPollFinished(), 15000);
    QTRY_COMPARE(pku.snapshot().deviceTypes, (QMap<quint8, quint8>{{1, 2}, {2, 4}}));
    QCOMPARE(pku.snapshot().shState.value(0x0101), quint8(24));
    QCOMPARE(journalled(251), 1); // the link came up
    // The console object's signals reach this thread queued. Those of the start are all in the log once
    // the poll's end and the loop's state are: the poll's end was sent after every answer before it, and
    // the loop's state changes once. Cleared earlier, a late one would count as the alarm's.
    QTRY_VERIFY(log->entries.contains("PollFinished()") && log->entries.contains("Sh(0x101)"));
    log->clear();
}

void TestConsoleRoad::cleanup()
{
    if (poller) {
        poller->Stop();
        QVERIFY(poller->wait(5000));
    }
    poller.reset();
    sim.reset();
    log.reset();
    console.reset();
}

int TestConsoleRoad::journalled(quint8 code)
{
    int n = 0;
    for (const EventRecord &r : console->eventRecords())
        n += r.data.event == code ? 1 : 0;
    return n;
}

int TestConsoleRoad::alarmed(quint8 code)
{
    int n = 0;
    for (const EventRecord &r : console->alarmRecords())
        n += r.data.event == code ? 1 : 0;
    return n;
}

int TestConsoleRoad::settledCount(const QString &entry)
{
    if (!QTest::qWaitFor([&] { return log->entries.contains(entry); }, 5000))
        return 0;
    QTest::qWait(settleMs);
    return int(log->entries.count(entry));
}

void TestConsoleRoad::eventsComeBackOnce()
{
    VadazPKU &pku = *console->pku;

    // A loop alarm: the alarm journal first, then the event journal, and the loop's new state (asked
    // for because of the event) changes the loop, its partition and its group once.
    SimScheduledEvent alarm;
    alarm.name = QStringLiteral("loop alarm");
    alarm.event = simEvent(1, 1, TestCodes::loopAlarm);
    alarm.event.target = SimEvent::Zone;
    alarm.event.state = TestCodes::loopAlarm;
    alarm.atMs = 100;
    sim->scheduleEvent(alarm);
    QCOMPARE(settledCount("Sh(0x101)"), 1);
    QCOMPARE(journalled(TestCodes::loopAlarm), 1);
    QCOMPARE(alarmed(TestCodes::loopAlarm), 1);
    QCOMPARE(log->entries.count("Part(0x1)"), 1);
    QCOMPARE(log->entries.count("GPart(0x64)"), 1);
    QCOMPARE(pku.snapshot().partState.value(1), TestCodes::loopAlarm);
    EventRecord record = console->alarmRecords().last();
    QCOMPARE(record.data.flags, quint8(0x01)); // other1 carries partition 1
    QCOMPARE(record.data.other1, quint16(1));

    // A fire in loop 3 (partition 2).
    log->clear();
    SimEvent fire = simEvent(1, 3, TestCodes::fire);
    fire.target = SimEvent::Zone;
    fire.state = TestCodes::fire;
    QVERIFY(sim->raiseEvent(fire));
    QCOMPARE(settledCount("Sh(0x103)"), 1);
    QCOMPARE(journalled(TestCodes::fire), 1);
    QCOMPARE(alarmed(TestCodes::fire), 1);
    QCOMPARE(pku.snapshot().partState.value(2), TestCodes::fire);
    QCOMPARE(pku.snapshot().partState.value(100), TestCodes::fire);

    // The loop device's cover opened: an alarm, its tamper code saved and its state word changed.
    log->clear();
    QVERIFY(sim->raiseEvent(simEvent(1, 0, 149)));
    QCOMPARE(settledCount("DeviceState(1)"), 1);
    QCOMPARE(journalled(149), 1);
    QCOMPARE(alarmed(149), 1);
    QCOMPARE(pku.tamperCodes.value(1), quint8(149));
    QCOMPARE(pku.snapshot().deviceWord.value(1), quint16(149 << 8));

    // Its main power failed.
    log->clear();
    QVERIFY(sim->raiseEvent(simEvent(1, 0, 198)));
    QCOMPARE(settledCount("DeviceState(1)"), 1);
    QCOMPARE(journalled(198), 1);
    QCOMPARE(pku.powerCodes.value(1), quint8(198));
    QCOMPARE(pku.snapshot().deviceWord.value(1), quint16(149 << 8 | 198));

    // A key at reader 1 of the access controller, then the passage through it into access zone 5.
    log->clear();
    const QString keyText = QString::fromLatin1(shownKey().toHex());
    SimEvent granted = simEvent(2, 1, 26);
    granted.key = shownKey();
    QVERIFY(sim->raiseEvent(granted));
    QCOMPARE(settledCount(QStringLiteral("Key(0x201,%1,Иванов И. И.)").arg(keyText)), 1);
    SimEvent passage = simEvent(2, 1, 32);
    passage.key = shownKey();
    passage.other1 = 5;
    QVERIFY(sim->raiseEvent(passage));
    QCOMPARE(settledCount(QStringLiteral("Zone(0x201,0x5,Иванов И. И.)")), 1);
    QCOMPARE(journalled(26), 1);
    QCOMPARE(journalled(32), 1);
    QCOMPARE(pku.snapshot().personReader.value(QStringLiteral("Иванов И. И.")), quint16(0x0201));
    const int passageIndex = pku.events.count() - 1;
    QCOMPARE(pku.events.eventUser(passageIndex), QStringLiteral("Иванов И. И. (%1)").arg(keyText));
    QCOMPARE(pku.events.other1(passageIndex), quint16(5));
}

void TestConsoleRoad::measuredValues()
{
    VadazPKU &pku = *console->pku;

    // An operator's request: the value goes to the history once.
    pku.queryADC(0x0101);
    QTRY_COMPARE(pku.adc.recordCount(0x0101), 1);
    QTest::qWait(settleMs);
    QCOMPARE(pku.adc.recordCount(0x0101), 1);
    QCOMPARE(pku.adc.value(0x0101, 0), quint8(61));

    // Watched values and parameters are asked for when the console has nothing else to report, after
    // an ageing pass of the client services' timer (here every 50 ms).
    QTimer ageing;
    connect(&ageing, &QTimer::timeout, this, [&pku] { pku.ageRequests(); });
    ageing.start(50);
    pku.requestParam(0x0102, VadazPKUnetS::AdcValue);
    QCOMPARE(settledCount("ADC(0x102,62)"), 1);
    QCOMPARE(pku.adc.recordCount(0x0102), 1);

    // A counter is announced, not recorded.
    pku.requestParam(0x0103, VadazPKUnetS::CounterValue);
    QCOMPARE(settledCount("ADCV(0x103,370370367036,7)"), 1);
    QCOMPARE(pku.adc.recordCount(0x0103), 0);
}

QTEST_GUILESS_MAIN(TestConsoleRoad)
#include "tst_consoleroad.moc"
