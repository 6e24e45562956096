#include "GsmSMS.h"
#include "LogCapture.h"
#include "ModemSimulator.h"
#include "SimPdu.h"
#include "TestFolders.h"
#include "TestScript.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>

namespace {

constexpr int pollMs = 200;
constexpr int submitTimeoutMs = 1500;
// How long a wait for something that must come may take on a loaded machine; nothing waits it out
// when things go well.
constexpr int waitMs = 30000;
// Late answers come a quarter of a poll period after the command: later than a quick read, yet with
// room left on a loaded machine before the period ends and the command is abandoned.
constexpr int latePollMs = 800;
constexpr int lateAnswerMs = latePollMs / 4;

// What the link asks after a command it gave up, before anything else.
const QList<QByteArray> syncQueries{"AT+CSQ", "AT+CREG?", "AT+COPS?"};

// A modem stalled this many poll periods: 25 s at the 2 s period of a real link, longer than every
// wait of the link's own (a sync query waits five periods).
constexpr int stallPeriods = 25 / 2;

const QList<QByteArray> initSequence{"ATE0",     "ATV1",        "AT+CMEE=2", "ATI",      "AT+CSQ",
                                     "AT+CREG?", "AT+COPS=3,1", "AT+COPS?",  "AT+CMGF=0"};

enum Fault
{
    NoFault,
    Delayed,
    Split,
    Merged,
    SlowPieces, // pieces further apart than a poll period: answers run across the poll ticks
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestGsmSms : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void idleUntilStartedWithAPort();
    void initialisesTheModem_data();
    void initialisesTheModem();
    void signalLevel_data();
    void signalLevel();
    void registrationAndOperator();
    void numericOperatorAskedAgainOncePerPoll();
    void changePortToTheSameNameKeepsTheLink();
    void sendsSms_data();
    void sendsSms();
    void longTextIsCutTo70Characters();
    void refusedSubmissionIsCreditedToItsOwnMessage_data();
    void refusedSubmissionIsCreditedToItsOwnMessage();
    void submitRefusedBeforePromptIsGivenUp();
    void slowSubmissionIsNotAbandonedByThePoll();
    void unansweredSubmissionFails();
    void invalidNumberNeverReachesTheModem();
    void receivesSms_data();
    void receivesSms();
    void concatenatedSmsArrivesOnceComplete();
    void undecodableMessageIsDeleted();
    void outstandingDeletionIsRetriedNotRedelivered();
    void lateAnswerEndsOnlyItsOwnCommand_data();
    void lateAnswerEndsOnlyItsOwnCommand();
    void ussd_data();
    void ussd();
    void silentModemAtStartIsProbed();
    void silenceAndRecovery();
    void stalledModemSendsWhatWasQueued();
    void portVanishesAndComesBack();
    void submissionLostWithThePortFails();
    void scriptsReachTheModem();

private:
    void startAndWaitReady();
    // The modem answers every command late (see lateAnswerMs), and the link polls at its pace.
    void answerLate();
    QList<QByteArray> commandsAfter(qsizetype from) const;

    QTemporaryDir *dir = nullptr;
    ModemSimulator *modem = nullptr;
    GsmSMS *gsm = nullptr;
};

void TestGsmSms::init()
{
    qRegisterMetaType<Fault>();
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    modem = new ModemSimulator;
    modem->setBaud(115200);
    QVERIFY(modem->plug(dir->filePath(QStringLiteral("modem"))));
    gsm = new GsmSMS;
    gsm->setPollInterval(pollMs);
    gsm->setSubmitTimeout(submitTimeoutMs);
}

void TestGsmSms::cleanup()
{
    delete gsm;
    delete modem;
    delete dir;
    gsm = nullptr;
    modem = nullptr;
    dir = nullptr;
}

void TestGsmSms::startAndWaitReady()
{
    QSignalSpy model(gsm, &GsmSMS::signalModel);
    gsm->changePort(modem->portName());
    gsm->start();
    QTRY_COMPARE_WITH_TIMEOUT(model.size(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(modem->countCommands("AT+CMGF=0") == 1, waitMs);
}

void TestGsmSms::answerLate()
{
    gsm->setPollInterval(latePollMs);
    modem->setAnswerDelay(lateAnswerMs);
}

QList<QByteArray> TestGsmSms::commandsAfter(qsizetype from) const
{
    return modem->commands().mid(from);
}

void TestGsmSms::idleUntilStartedWithAPort()
{
    gsm->start(); // no port name: nothing happens
    gsm->stop();
    gsm->changePort(modem->portName()); // not started: only stored
    QTest::qWait(3 * pollMs);
    QVERIFY(modem->commands().isEmpty());
    gsm->start();
    QTRY_VERIFY_WITH_TIMEOUT(modem->countCommands("AT+CMGF=0") == 1, waitMs);
}

void TestGsmSms::initialisesTheModem_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("well behaved") << NoFault;
    QTest::newRow("late answers") << Delayed;
    QTest::newRow("answers in pieces") << Split;
    QTest::newRow("unsolicited codes merged") << Merged;
}

void TestGsmSms::initialisesTheModem()
{
    QFETCH(Fault, fault);
    if (fault == Delayed)
        answerLate();
    if (fault == Split)
        modem->setSplit(3, 2);
    if (fault == Merged) {
        modem->setMerge(true);
        modem->storeMessage(SimPdu::deliver("+79160000001", QStringLiteral("x"), SimPdu::Coding::Gsm7,
                                            QDateTime::currentDateTime()));
    }
    QSignalSpy model(gsm, &GsmSMS::signalModel);
    QSignalSpy level(gsm, &GsmSMS::signalLevel);
    QSignalSpy operatorName(gsm, &GsmSMS::signalOperator);
    QSignalSpy error(gsm, &GsmSMS::signalError);
    startAndWaitReady();

    // A probe first, then the initialisation one command at a time, in order. A probe or command
    // answered after the poll tick (a loaded machine) brings more probes or a sync query, nothing else.
    const QList<QByteArray> commands = modem->commands();
    QCOMPARE(commands.first(), QByteArray("AT"));
    qsizetype next = 0;
    for (const QByteArray &line : commands.mid(1)) {
        if (next == initSequence.size())
            break;
        if (line == initSequence.at(next))
            ++next;
        else
            QVERIFY2(line == "AT" || syncQueries.contains(line), line.constData());
    }
    QCOMPARE(next, initSequence.size());
    QCOMPARE(model.size(), 1);
    QCOMPARE(model.first().at(0).toByteArray(), QByteArray("TORV"));
    QCOMPARE(model.first().at(1).toByteArray(), QByteArray("SIM-GSM1"));
    QCOMPARE(model.first().at(2).toByteArray(), QByteArray("350000000000017"));
    QTRY_COMPARE_WITH_TIMEOUT(level.size(), 1, waitMs);
    QCOMPARE(level.first().at(0).value<uchar>(), uchar(65)); // rssi 20
    QTRY_VERIFY_WITH_TIMEOUT(!operatorName.isEmpty() && operatorName.last().at(1).toString() == "TorvNet",
                             waitMs);
    QCOMPARE(operatorName.last().at(0).value<uchar>(), uchar(1));
    QVERIFY(error.isEmpty());

    // Polling goes on after the modem's last answer; an unchanged level is not told again.
    const qsizetype seen = modem->commands().size();
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter(seen).contains("AT+CMGL=4"), waitMs);
    QCOMPARE(level.size(), 1);
    QCOMPARE(model.size(), 1);
}

void TestGsmSms::signalLevel_data()
{
    QTest::addColumn<int>("rssi");
    QTest::addColumn<int>("level");
    QTest::newRow("99 is not detectable") << 99 << 0;
    QTest::newRow("31") << 31 << 100;
    QTest::newRow("15") << 15 << 50;
    QTest::newRow("0") << 0 << 3;
}

void TestGsmSms::signalLevel()
{
    QFETCH(int, rssi);
    QFETCH(int, level);
    startAndWaitReady();
    QSignalSpy spy(gsm, &GsmSMS::signalLevel);
    modem->setSignal(rssi);
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, waitMs);
    QCOMPARE(int(spy.first().at(0).value<uchar>()), level);
}

void TestGsmSms::registrationAndOperator()
{
    startAndWaitReady();
    QSignalSpy spy(gsm, &GsmSMS::signalOperator);
    modem->setRegistration(5); // roaming
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, waitMs);
    QCOMPARE(spy.first().at(0).value<uchar>(), uchar(5));
    QCOMPARE(spy.first().at(1).toString(), QStringLiteral("TorvNet"));
    modem->setRegistration(7); // beyond the known states: reported as 0
    QTRY_VERIFY_WITH_TIMEOUT(spy.last().at(0).value<uchar>() == 0, waitMs);
}

void TestGsmSms::numericOperatorAskedAgainOncePerPoll()
{
    modem->setNumericOperatorOnly(true);
    QSignalSpy spy(gsm, &GsmSMS::signalOperator);
    startAndWaitReady();
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(1).toString() == "25099", waitMs);
    const qsizetype seen = modem->commands().size();
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter(seen).count("AT+CMGL=4") >= 5, waitMs);
    // A modem that keeps answering numerically is asked again at most once per poll, not without end.
    const QList<QByteArray> later = commandsAfter(seen);
    QVERIFY(later.count("AT+COPS=3,1") <= later.count("AT+CMGL=4") + 1);
    QVERIFY(later.count("AT+COPS=3,1") >= 1);

    // A modem that answers with the name gets it through.
    modem->setNumericOperatorOnly(false);
    QTRY_VERIFY_WITH_TIMEOUT(spy.last().at(1).toString() == "TorvNet", waitMs);
}

void TestGsmSms::changePortToTheSameNameKeepsTheLink()
{
    startAndWaitReady();
    gsm->changePort(modem->portName());
    QTest::qWait(3 * pollMs);
    QCOMPARE(modem->countCommands("ATE0"), 1);
}

void TestGsmSms::sendsSms_data()
{
    initialisesTheModem_data();
}

void TestGsmSms::sendsSms()
{
    QFETCH(Fault, fault);
    startAndWaitReady();
    if (fault == Delayed)
        answerLate();
    if (fault == Split)
        modem->setSplit(2, 3);
    if (fault == Merged)
        modem->setMerge(true);
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    const QList<QByteArray> phones{"+79161234567", "79167654321", "+380501234567"};
    const QStringList texts{QStringLiteral("Тревога: зона 3"), QStringLiteral("Снята с охраны"),
                            QStringLiteral("Power restored")};
    for (int i = 0; i < phones.size(); ++i)
        gsm->sendMsg(phones[i], texts[i]);
    gsm->sendMsg("+79161234567", QString()); // an empty text is ignored
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 3, waitMs);
    for (int i = 0; i < phones.size(); ++i) {
        QCOMPARE(sent.at(i).at(0).toByteArray(), phones[i]);
        QVERIFY(sent.at(i).at(1).toBool());
        QCOMPARE(modem->sent().at(i).text, texts[i]);
        QCOMPARE(modem->sent().at(i).number,
                 QByteArray("+") + (phones[i].startsWith('+') ? phones[i].mid(1) : phones[i]));
    }
    QCOMPARE(modem->sent().size(), 3);
    QCOMPARE(modem->countCommands("AT+CMGS="), 3);
}

void TestGsmSms::longTextIsCutTo70Characters()
{
    startAndWaitReady();
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    const QString text = QString(70, QChar(0x0416)) + QStringLiteral("конец");
    gsm->sendMsg("+79161234567", text);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QCOMPARE(modem->sent().size(), 1);
    QCOMPARE(modem->sent().first().text, text.left(70));
}

void TestGsmSms::refusedSubmissionIsCreditedToItsOwnMessage_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("error");
    QTest::newRow("+CMS ERROR") << QByteArray("+CMS ERROR: 500") << QStringLiteral("500");
    QTest::newRow("plain ERROR") << QByteArray("ERROR") << QString();
}

void TestGsmSms::refusedSubmissionIsCreditedToItsOwnMessage()
{
    QFETCH(QByteArray, result);
    QFETCH(QString, error);
    startAndWaitReady();
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    QSignalSpy errors(gsm, &GsmSMS::signalError);
    modem->refuse("PDU", result);
    gsm->sendMsg("+79160000001", QStringLiteral("first"));
    gsm->sendMsg("+79160000002", QStringLiteral("second"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, waitMs);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("+79160000001"));
    QCOMPARE(sent.at(0).at(1).toBool(), false);
    QCOMPARE(sent.at(1).at(0).toByteArray(), QByteArray("+79160000002"));
    QCOMPARE(sent.at(1).at(1).toBool(), true);
    QCOMPARE(modem->sent().size(), 1);
    QCOMPARE(modem->sent().first().text, QStringLiteral("second"));
    // Not retried: one submission each.
    QTest::qWait(3 * pollMs);
    QCOMPARE(modem->countCommands("AT+CMGS="), 2);
    if (!error.isEmpty()) {
        QVERIFY(errors.size() >= 2);
        QCOMPARE(errors.at(0).at(0).toString(), error);
        QCOMPARE(errors.at(1).at(0).toString(), QString()); // the next good answer clears it
    }
}

void TestGsmSms::submitRefusedBeforePromptIsGivenUp()
{
    startAndWaitReady();
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    modem->refuse("AT+CMGS=", "+CMS ERROR: 302", 100);
    gsm->sendMsg("+79160000001", QStringLiteral("never"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QCOMPARE(sent.first().at(1).toBool(), false);
    QCOMPARE(modem->countCommands("AT+CMGS="), 3);
    QTest::qWait(3 * pollMs);
    QCOMPARE(modem->countCommands("AT+CMGS="), 3);

    // A refusal that passes is followed by a submission that goes through.
    modem->clearFaults();
    modem->refuse("AT+CMGS=", "+CMS ERROR: 302", 1);
    gsm->sendMsg("+79160000002", QStringLiteral("later"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, waitMs);
    QCOMPARE(sent.last().at(1).toBool(), true);
    QCOMPARE(modem->sent().size(), 1);
}

void TestGsmSms::slowSubmissionIsNotAbandonedByThePoll()
{
    startAndWaitReady();
    // Far longer than the network takes, so that only the poll could cut the submission short.
    gsm->setSubmitTimeout(waitMs);
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    modem->setSubmitDelay(5 * pollMs);
    gsm->sendMsg("+79160000001", QStringLiteral("slow network"));
    gsm->sendUSSD("*100#");
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QCOMPARE(sent.first().at(1).toBool(), true);
    QCOMPARE(modem->countCommands("AT+CMGS="), 1);
    QCOMPARE(modem->sent().size(), 1);
}

void TestGsmSms::unansweredSubmissionFails()
{
    startAndWaitReady();
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    modem->ignore("PDU");
    gsm->sendMsg("+79160000001", QStringLiteral("lost"));
    gsm->sendMsg("+79160000002", QStringLiteral("fine"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, submitTimeoutMs + waitMs);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("+79160000001"));
    QCOMPARE(sent.at(0).at(1).toBool(), false);
    QCOMPARE(sent.at(1).at(0).toByteArray(), QByteArray("+79160000002"));
    QCOMPARE(sent.at(1).at(1).toBool(), true);
}

void TestGsmSms::invalidNumberNeverReachesTheModem()
{
    startAndWaitReady();
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    gsm->sendMsg("+12345678901234567", QStringLiteral("too long"));
    gsm->sendMsg("+7916\"\r\nAT+CMGD=1", QStringLiteral("not digits"));
    QCOMPARE(sent.size(), 0); // told from the event loop, not inside the call
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, waitMs);
    QCOMPARE(sent.at(0).at(1).toBool(), false);
    QCOMPARE(sent.at(1).at(1).toBool(), false);
    QTest::qWait(2 * pollMs);
    QCOMPARE(modem->countCommands("AT+CMGS="), 0);
    QCOMPARE(modem->countCommands("AT+CMGD"), 0);
}

void TestGsmSms::receivesSms_data()
{
    initialisesTheModem_data();
    QTest::newRow("answers in slow pieces") << SlowPieces;
}

void TestGsmSms::receivesSms()
{
    QFETCH(Fault, fault);
    startAndWaitReady();
    if (fault == Delayed)
        answerLate();
    if (fault == Split)
        modem->setSplit(5, 2);
    if (fault == SlowPieces)
        modem->setSplit(16, pollMs + pollMs / 4);
    if (fault == Merged)
        modem->setMerge(true);
    QSignalSpy received(gsm, &GsmSMS::signalSMSreceived);
    const QDateTime when(QDate(2024, 5, 9), QTime(10, 15, 30), QTimeZone(3 * 3600));
    modem->storeMessage(
        SimPdu::deliver("+79161234567", QStringLiteral("Поставить на охрану"), SimPdu::Coding::Ucs2, when));
    modem->storeMessage(SimPdu::deliver("Bank", QStringLiteral("Code 1234"), SimPdu::Coding::Gsm7, when));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(modem->storedIndexes().isEmpty(), waitMs);
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("+79161234567"));
    QCOMPARE(received.at(0).at(1).toDateTime(), when);
    QCOMPARE(received.at(0).at(1).toDateTime().offsetFromUtc(), 3 * 3600);
    QCOMPARE(received.at(0).at(2).toString(), QStringLiteral("Поставить на охрану"));
    QCOMPARE(received.at(1).at(0).toByteArray(), QByteArray("Bank"));
    QCOMPARE(received.at(1).at(2).toString(), QStringLiteral("Code 1234"));
    QTest::qWait(3 * pollMs);
    QCOMPARE(received.size(), 2);
}

void TestGsmSms::concatenatedSmsArrivesOnceComplete()
{
    startAndWaitReady();
    QSignalSpy received(gsm, &GsmSMS::signalSMSreceived);
    const QDateTime when(QDate(2024, 5, 9), QTime(10, 15, 30), QTimeZone(3 * 3600));
    auto part = [&](const QByteArray &sender, const QString &text, quint8 sequence) {
        const SimPdu::Concat concat{0x1234, 3, sequence, true};
        return SimPdu::deliver(sender, text, SimPdu::Coding::Ucs2, when, &concat);
    };
    // Parts out of order, in separate listings, interleaved with another sender's message under the
    // same reference.
    modem->storeMessage(part("+79160000001", QStringLiteral("Тревога "), 1));
    modem->storeMessage(part("+79160000001", QStringLiteral("зона 3"), 3));
    modem->storeMessage(part("+79160000002", QStringLiteral("Другой "), 1));
    QTRY_VERIFY_WITH_TIMEOUT(modem->storedIndexes().isEmpty(), waitMs);
    QVERIFY(received.isEmpty());
    modem->storeMessage(part("+79160000002", QStringLiteral("отправитель"), 3));
    modem->storeMessage(part("+79160000001", QStringLiteral("в "), 2));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    QCOMPARE(received.first().at(0).toByteArray(), QByteArray("+79160000001"));
    QCOMPARE(received.first().at(2).toString(), QStringLiteral("Тревога в зона 3"));
    modem->storeMessage(part("+79160000002", QStringLiteral("- "), 2));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, waitMs);
    QCOMPARE(received.last().at(0).toByteArray(), QByteArray("+79160000002"));
    QCOMPARE(received.last().at(2).toString(), QStringLiteral("Другой - отправитель"));
}

void TestGsmSms::undecodableMessageIsDeleted()
{
    startAndWaitReady();
    QSignalSpy received(gsm, &GsmSMS::signalSMSreceived);
    const QDateTime when = QDateTime::currentDateTime();
    modem->storeMessage(
        SimPdu::deliver("+79160000001", QStringLiteral("data"), SimPdu::Coding::Gsm7, when, nullptr, 0x04));
    modem->storeMessage(SimPdu::deliver("+79160000001", QStringLiteral("class 1"), SimPdu::Coding::Gsm7, when,
                                        nullptr, 0x11));
    QTRY_VERIFY_WITH_TIMEOUT(modem->storedIndexes().isEmpty(), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    QCOMPARE(received.first().at(2).toString(), QStringLiteral("class 1"));
}

void TestGsmSms::outstandingDeletionIsRetriedNotRedelivered()
{
    startAndWaitReady();
    QSignalSpy received(gsm, &GsmSMS::signalSMSreceived);
    modem->ignore("AT+CMGD=", 1000);
    modem->storeMessage(SimPdu::deliver("+79160000001", QStringLiteral("once"), SimPdu::Coding::Gsm7,
                                        QDateTime::currentDateTime()));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    // Still stored: listed again at every poll, never delivered again.
    const qsizetype seen = modem->commands().size();
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter(seen).count("AT+CMGL=4") >= 3, waitMs);
    QCOMPARE(received.size(), 1);
    QCOMPARE(modem->storedIndexes().size(), 1);

    // Across a close of the link the deletion is kept and goes out again.
    gsm->stop();
    modem->clearFaults();
    gsm->start();
    QTRY_VERIFY_WITH_TIMEOUT(modem->storedIndexes().isEmpty(), waitMs);
    QCOMPARE(received.size(), 1);
}

void TestGsmSms::lateAnswerEndsOnlyItsOwnCommand_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("probe") << QByteArray("AT");
    QTest::newRow("echo off") << QByteArray("ATE0");
    QTest::newRow("identity") << QByteArray("ATI");
    QTest::newRow("listing") << QByteArray("AT+CMGL=4");
    QTest::newRow("deletion") << QByteArray("AT+CMGD=");
}

void TestGsmSms::lateAnswerEndsOnlyItsOwnCommand()
{
    QFETCH(QByteArray, command);
    // The command is answered three poll periods late, after the link gave it up, and every answer
    // after it waits behind it. An SMS is queued while it is in flight.
    modem->delay(command, 3 * pollMs);
    bool queued = false;
    connect(modem, &ModemSimulator::commandReceived, gsm, [&](const QByteArray &line) {
        if (!queued && line.startsWith(command)) {
            queued = true;
            gsm->sendMsg("+79161234567", QStringLiteral("Тревога"));
        }
    });
    const QDateTime when(QDate(2024, 5, 9), QTime(10, 15, 30), QTimeZone(3 * 3600));
    modem->storeMessage(SimPdu::deliver("+79160000001", QStringLiteral("first"), SimPdu::Coding::Gsm7, when));
    QSignalSpy model(gsm, &GsmSMS::signalModel);
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    QSignalSpy received(gsm, &GsmSMS::signalSMSreceived);
    gsm->changePort(modem->portName());
    gsm->start();

    // Each answer ends its own command: the identity is read, the SMS goes out once and is sent, the
    // message is delivered once and deleted.
    QTRY_COMPARE_WITH_TIMEOUT(model.size(), 1, waitMs);
    QCOMPARE(model.first().at(0).toByteArray(), QByteArray("TORV"));
    QCOMPARE(model.first().at(2).toByteArray(), QByteArray("350000000000017"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QVERIFY(sent.first().at(1).toBool());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(modem->storedIndexes().isEmpty(), waitMs);
    QCOMPARE(modem->countCommands("AT+CMGS="), 1);
    QCOMPARE(modem->sent().size(), 1);
    QCOMPARE(modem->sent().first().text, QStringLiteral("Тревога"));

    // The late command was followed (after more probes, for a probe) by a query whose answer tells
    // the late one apart, and by nothing else.
    const QList<QByteArray> commands = modem->commands();
    qsizetype next = std::find_if(commands.cbegin(), commands.cend(),
                                  [&](const QByteArray &line) { return line.startsWith(command); }) -
                     commands.cbegin() + 1;
    while (command == "AT" && commands.value(next) == "AT")
        ++next;
    QVERIFY2(syncQueries.contains(commands.value(next)), commands.value(next).constData());

    // The message's place is free again: a new message stored there is delivered, not taken for the
    // one whose deletion was late, and nothing is delivered twice.
    modem->storeMessage(
        SimPdu::deliver("+79160000002", QStringLiteral("second"), SimPdu::Coding::Gsm7, when));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, waitMs);
    QCOMPARE(received.last().at(2).toString(), QStringLiteral("second"));
    const qsizetype seen = modem->commands().size();
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter(seen).count("AT+CMGL=4") >= 2, waitMs);
    QCOMPARE(received.size(), 2);
    QCOMPARE(model.size(), 1);
}

void TestGsmSms::ussd_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("ucs2");
    QTest::addColumn<QString>("answer");
    QTest::newRow("7-bit") << NoFault << false << QStringLiteral("Balance 100.00");
    QTest::newRow("7-bit, 7 characters") << NoFault << false << QStringLiteral("Balance");
    QTest::newRow("UCS2") << NoFault << true << QStringLiteral("Баланс: 100р");
    QTest::newRow("merged with OK") << Merged << true << QStringLiteral("Баланс: 100р");
    QTest::newRow("in pieces") << Split << false << QStringLiteral("Balance 100.00");
    QTest::newRow("late") << Delayed << true << QStringLiteral("Баланс: 100р");
}

void TestGsmSms::ussd()
{
    QFETCH(Fault, fault);
    QFETCH(bool, ucs2);
    QFETCH(QString, answer);
    startAndWaitReady();
    if (fault == Delayed)
        answerLate();
    if (fault == Split)
        modem->setSplit(4, 2);
    if (fault == Merged)
        modem->setMerge(true);
    modem->setUssdAnswer(answer, ucs2);
    QSignalSpy spy(gsm, &GsmSMS::signalUSSDreceived);
    gsm->sendUSSD(QByteArray());
    gsm->sendUSSD("*100*1#");
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, waitMs);
    QCOMPARE(spy.first().at(0).toString(), answer);
    QCOMPARE(modem->ussdRequests(), QList<QByteArray>{"*100*1#"});
}

void TestGsmSms::silentModemAtStartIsProbed()
{
    modem->setSilent(true);
    QSignalSpy model(gsm, &GsmSMS::signalModel);
    QElapsedTimer clock;
    clock.start();
    gsm->changePort(modem->portName());
    gsm->start();
    QTRY_VERIFY_WITH_TIMEOUT(modem->commands().size() >= 2, waitMs);
    QTest::qWait(3 * pollMs);
    // Only probes, about one per poll period: never more than the periods that passed.
    const QList<QByteArray> probes = modem->commands();
    QVERIFY2(probes.size() <= clock.elapsed() / pollMs + 2, qPrintable(QString::number(probes.size())));
    QCOMPARE(probes.count("AT"), probes.size());
    QVERIFY(model.isEmpty());
    modem->setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(model.size(), 1, waitMs);
}

void TestGsmSms::silenceAndRecovery()
{
    startAndWaitReady();
    QSignalSpy level(gsm, &GsmSMS::signalLevel);
    QSignalSpy ussd(gsm, &GsmSMS::signalUSSDreceived);
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    modem->setSilent(true);
    gsm->sendMsg("+79160000001", QStringLiteral("during silence"));
    const qsizetype seen = modem->commands().size();
    QTest::qWait(10 * pollMs);
    // Unanswered commands are given up one per poll; the queue does not grow without bound.
    QVERIFY(commandsAfter(seen).size() <= 14);

    modem->setSilent(false);
    modem->setSignal(31);
    QTRY_VERIFY_WITH_TIMEOUT(!level.isEmpty() && level.last().at(0).value<uchar>() == 100, waitMs);
    gsm->sendUSSD("*100#");
    QTRY_COMPARE_WITH_TIMEOUT(ussd.size(), 1, waitMs);
    // The submission stayed queued or failed honestly; a new one goes through.
    gsm->sendMsg("+79160000002", QStringLiteral("after silence"));
    QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty() && sent.last().at(0).toByteArray() == "+79160000002",
                             submitTimeoutMs + waitMs);
    QVERIFY(sent.last().at(1).toBool());
}

void TestGsmSms::stalledModemSendsWhatWasQueued()
{
    // The modem program is stopped and continued as a whole (SIGSTOP, SIGCONT): meanwhile everything
    // the link writes waits in the terminal, and the modem answers all of it, in order, when it wakes.
    QProcess sim;
    sim.start(binPath(QStringLiteral("ModemSim")),
              {QStringLiteral("--link"), dir->filePath(QStringLiteral("sim"))});
    QVERIFY2(sim.waitForStarted(), qPrintable(sim.errorString()));
    QString port;
    QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine(); }, waitMs));
    port = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QVERIFY(!port.isEmpty());
    QByteArray received; // the commands the modem read, one "<< " line each
    connect(&sim, &QProcess::readyReadStandardOutput, this, [&] { received += sim.readAllStandardOutput(); });
    auto cleanupSim = qScopeGuard([&] {
        ::kill(pid_t(sim.processId()), SIGCONT);
        sim.kill();
        sim.waitForFinished();
    });

    QSignalSpy model(gsm, &GsmSMS::signalModel);
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    const QString name = dir->filePath(QStringLiteral("sim"));
    const QString silence = QStringLiteral("GSM modem %1: no answer for").arg(name);
    const QString answering = QStringLiteral("GSM modem %1: answering again").arg(name);
    LogCapture log;
    // As long as a real link gives a submission (a minute at a 2 s poll period): a prompt asked for just
    // before the stall is waited for through it.
    gsm->setSubmitTimeout(30 * pollMs);
    gsm->changePort(port);
    gsm->start();
    QTRY_COMPARE_WITH_TIMEOUT(model.size(), 1, waitMs);
    // A poll has ended: the link waits a poll period before the next, as a link does most of the time.
    // A simulator slow to answer on a loaded machine may have been taken for a stalled modem: the link
    // has heard it again before it is stopped, so every line from here on is the stall's.
    QTRY_VERIFY_WITH_TIMEOUT(received.contains("<< AT+CMGL=4") &&
                                 log.countContaining(silence) == log.countContaining(answering),
                             waitMs);
    log.clear();

    QVERIFY(::kill(pid_t(sim.processId()), SIGSTOP) == 0);
    QElapsedTimer stall;
    stall.start();
    // The alarms come once the link has found the modem silent through a poll period.
    QTRY_COMPARE_WITH_TIMEOUT(log.countContaining(silence), 1, waitMs);
    gsm->sendMsg("+79160000001", QStringLiteral("Тревога: зона 1"));
    gsm->sendMsg("+79160000002", QStringLiteral("Тревога: зона 2"));
    // The rest of the stall: nothing goes out meanwhile.
    QVERIFY(!QTest::qWaitFor([&] { return !sent.isEmpty(); },
                             int(qMax<qint64>(0, stallPeriods * pollMs - stall.elapsed()))));
    // From here on a poll period that no simulator starved of the processor on a loaded machine
    // outlasts: a silence judged after the stall would be the machine's, not the modem's. The link gets
    // in step and sends by the modem's answers alone.
    gsm->setPollInterval(waitMs);
    QVERIFY(::kill(pid_t(sim.processId()), SIGCONT) == 0);

    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, waitMs);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("+79160000001"));
    QVERIFY(sent.at(0).at(1).toBool());
    QCOMPARE(sent.at(1).at(0).toByteArray(), QByteArray("+79160000002"));
    QVERIFY(sent.at(1).at(1).toBool());
    // Each went out once, with its own prompt.
    QCOMPARE(received.count("<< AT+CMGS="), 2);
    QCOMPARE(received.count("SMS to "), 2);
    QVERIFY(received.contains("SMS to +79160000001: Тревога: зона 1\n"));
    QVERIFY(received.contains("SMS to +79160000002: Тревога: зона 2\n"));
    // The stall and its end, once each.
    QCOMPARE(log.countContaining(silence), 1);
    QCOMPARE(log.countContaining(answering), 1);
    QCOMPARE(log.countContaining(QStringLiteral("GSM modem")), 2);
}

void TestGsmSms::portVanishesAndComesBack()
{
    startAndWaitReady();
    QSignalSpy error(gsm, &GsmSMS::signalError);
    QSignalSpy model(gsm, &GsmSMS::signalModel);
    QSignalSpy level(gsm, &GsmSMS::signalLevel);
    QSignalSpy operatorName(gsm, &GsmSMS::signalOperator);
    modem->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!error.isEmpty(), waitMs);
    QVERIFY(!error.first().at(0).toString().isEmpty());
    QCOMPARE(model.size(), 1);
    QVERIFY(model.first().at(0).toByteArray().isEmpty());
    QCOMPARE(level.size(), 1);
    QCOMPARE(level.first().at(0).value<uchar>(), uchar(0));
    QCOMPARE(operatorName.last().at(0).value<uchar>(), uchar(0));
    QVERIFY(operatorName.last().at(1).toString().isEmpty());

    // Queued while the port is away, sent once it is back.
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    gsm->sendMsg("+79160000001", QStringLiteral("queued"));
    QTest::qWait(3 * pollMs);
    QVERIFY(modem->plug(dir->filePath(QStringLiteral("modem"))));
    QTRY_COMPARE_WITH_TIMEOUT(model.size(), 2, waitMs);
    QCOMPARE(model.last().at(0).toByteArray(), QByteArray("TORV"));
    QTRY_VERIFY_WITH_TIMEOUT(error.last().at(0).toString().isEmpty(), waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QVERIFY(sent.first().at(1).toBool());
}

void TestGsmSms::submissionLostWithThePortFails()
{
    startAndWaitReady();
    QSignalSpy sent(gsm, &GsmSMS::signalSMSsent);
    modem->setSubmitDelay(20 * pollMs);
    gsm->sendMsg("+79160000001", QStringLiteral("in flight"));
    QTRY_COMPARE_WITH_TIMEOUT(modem->sent().size(), 1, waitMs);
    modem->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QCOMPARE(sent.first().at(0).toByteArray(), QByteArray("+79160000001"));
    QCOMPARE(sent.first().at(1).toBool(), false);
}

void TestGsmSms::scriptsReachTheModem()
{
    TestScript script;
    script.publish(QStringLiteral("sms"), gsm);
    script.set(QStringLiteral("port"), modem->portName());
    modem->storeMessage(SimPdu::deliver("+79160000009", QStringLiteral("Снять с охраны"),
                                        SimPdu::Coding::Ucs2, QDateTime::currentDateTime()));
    const QString error = script.run(QStringLiteral(
        "sms.signalSMSsent.connect(function (phone, ok) { log.push('sent ' + ok); });\n"
        "sms.signalSMSreceived.connect(function (phone, when, text) { log.push('received ' + text); });\n"
        "sms.signalUSSDreceived.connect(function (text) { log.push('ussd ' + text); });\n"
        "sms.changePort(port);\n"
        "sms.start();\n"
        "sms.sendMsg('+79161234567', 'Тревога');\n"
        "sms.sendUSSD('*100#');\n"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(script.log().size(), 3, waitMs);
    QVERIFY(script.log().contains(QStringLiteral("sent true")));
    QVERIFY(script.log().contains(QStringLiteral("received Снять с охраны")));
    QVERIFY(script.log().contains(QStringLiteral("ussd Balance 100.00")));
    QCOMPARE(modem->sent().first().number, QByteArray("+79161234567"));
    QCOMPARE(modem->sent().first().text, QStringLiteral("Тревога"));
}

QTEST_GUILESS_MAIN(TestGsmSms)
#include "tst_gsmsms.moc"
