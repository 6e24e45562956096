// Scripts' modem links in the modem thread (GsmSMSProxy): a script reaches the modem as through its own
// GsmSMS, and a script thread that is given up while it is stuck loses its port to the thread that
// replaces it, without losing the SMS it had queued.

#include "GsmSMSProxy.h"
#include "LogCapture.h"
#include "ModemSimulator.h"
#include "SimPdu.h"
#include "TestScript.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// How long a wait for something that must come may take on a loaded machine; nothing waits it out
// when things go well.
constexpr int waitMs = 30000;

// A script thread with a proxy of its own, that a test holds in a call as a long built-in would.
class ScriptThreadStandIn
{
public:
    ScriptThreadStandIn()
    {
        context.moveToThread(&thread);
        thread.start();
    }
    ~ScriptThreadStandIn()
    {
        held.release();
        inThread([this] { delete proxy; });
        thread.quit();
        thread.wait();
    }

    // Makes the proxy there, started on the modem's port, with the SMS queued while the modem says
    // nothing, so that none of them is out; then the thread enters a call that does not come back until
    // the stand-in goes, and is given up. The proxy's sent signals are counted. False when the link
    // never opened the port.
    bool giveUpWithQueued(ModemSimulator &modem, const QStringList &texts)
    {
        modem.setSilent(true);
        const QString port = modem.portName();
        inThread([this, port, texts] {
            proxy = new GsmSMSProxy;
            QObject::connect(proxy, &GsmSMSProxy::signalSMSsent, proxy, [this] { ++told; });
            proxy->changePort(port);
            proxy->start();
            for (const QString &text : texts)
                proxy->sendMsg("+79161234567", text);
        });
        if (!QTest::qWaitFor([&modem] { return !modem.commands().isEmpty(); }, waitMs))
            return false;
        QMetaObject::invokeMethod(&context, [this] { held.acquire(); }, Qt::QueuedConnection);
        GsmSMSProxy::releaseLinksOf(&thread);
        return true;
    }

    QThread thread;
    std::atomic<int> told{0};

private:
    void inThread(const std::function<void()> &f)
    {
        QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
    }

    QObject context;
    GsmSMSProxy *proxy = nullptr; // lives in thread
    QSemaphore held;
};

// Whether the port opens (and it is closed again): no link holds it.
bool portFree(const QString &name)
{
    QSerialPort port;
    port.setPortName(name);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.close();
    return true;
}

// Stops the modem thread from another thread, as the server's stop does, while this one (the modem
// simulator's) goes on answering; true when it ended.
bool stopModemThread(int waitMs)
{
    std::atomic<int> ended{-1};
    std::thread stopper([&ended, waitMs] { ended = GsmSMSProxy::stopModemThread(waitMs) ? 1 : 0; });
    // The stop itself is bounded: the wait ends with it.
    const bool inTime = QTest::qWaitFor([&ended] { return ended >= 0; }, waitMs + 60000);
    stopper.join();
    return inTime && ended == 1;
}

QStringList sentTexts(const ModemSimulator &modem)
{
    QStringList texts;
    for (const ModemSimulator::SentSms &sms : modem.sent())
        texts.append(sms.text);
    return texts;
}

} // namespace

class TestGsmSmsProxy : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void scriptsReachTheModemThroughTheModemThread();
    void newThreadTakesThePortAndTheQueue();
    void givenUpLinkSendsItsQueueThenLetsThePortGo();
    void smsHeldAtTheStop_data();
    void smsHeldAtTheStop();

private:
    QTemporaryDir *dir = nullptr;
    ModemSimulator *modem = nullptr;
};

void TestGsmSmsProxy::init()
{
    dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    modem = new ModemSimulator;
    modem->setBaud(115200);
    QVERIFY(modem->plug(dir->filePath(QStringLiteral("modem"))));
    GsmSMSProxy::startModemThread();
}

void TestGsmSmsProxy::cleanup()
{
    QVERIFY(stopModemThread(10000));
    delete modem;
    delete dir;
    modem = nullptr;
    dir = nullptr;
}

void TestGsmSmsProxy::scriptsReachTheModemThroughTheModemThread()
{
    // A script sees what it sees through a GsmSMS of its own: slots, signals and their arguments.
    GsmSMSApi *sms = GsmSMSProxy::newScriptModem(this);
    QCOMPARE(sms->metaObject(), &GsmSMSProxy::staticMetaObject);
    TestScript script;
    script.publish(QStringLiteral("sms"), sms);
    script.set(QStringLiteral("port"), modem->portName());
    modem->storeMessage(SimPdu::deliver("+79160000009", QStringLiteral("Снять с охраны"),
                                        SimPdu::Coding::Ucs2, QDateTime::currentDateTime()));
    const QString error = script.run(QStringLiteral(
        "sms.signalSMSsent.connect(function (phone, ok) { log.push('sent ' + phone + ' ' + ok); });\n"
        "sms.signalSMSreceived.connect(function (phone, when, text) { log.push('received ' + text); });\n"
        "sms.signalUSSDreceived.connect(function (text) { log.push('ussd ' + text); });\n"
        "sms.signalModel.connect(function (maker, model, imei) { log.push('model ' + model); });\n"
        "sms.changePort(port);\n"
        "sms.start();\n"
        "sms.sendMsg('+79161234567', 'Тревога');\n"
        "sms.sendMsg('12', '');\n"
        "sms.sendMsg('not a number', 'Тревога');\n"
        "sms.sendUSSD('*100#');\n"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(script.log().size(), 5, waitMs);
    QVERIFY2(script.log().contains(QStringLiteral("sent +79161234567 true")), qPrintable(script.log().join('|')));
    QVERIFY(script.log().contains(QStringLiteral("sent not a number false")));
    QVERIFY(script.log().contains(QStringLiteral("received Снять с охраны")));
    QVERIFY(script.log().contains(QStringLiteral("ussd Balance 100.00")));
    QCOMPARE(sentTexts(*modem), QStringList{QStringLiteral("Тревога")});

    const QStringList models = script.log().filter(QRegularExpression(QStringLiteral("^model .")));
    QCOMPARE(models.size(), 1);

    // (Each run of the test script starts its log again.)
    // Stopped by the script, the link says the modem is gone and lets the port go; started again, it
    // opens it again; gone with the script, it lets it go too.
    QVERIFY(script.run(QStringLiteral("sms.stop();")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(script.log().contains(QStringLiteral("model ")), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(portFree(modem->portName()), waitMs);
    QVERIFY(script.run(QStringLiteral("sms.start();")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(script.log().contains(models.constFirst()), waitMs);
    QVERIFY(!portFree(modem->portName()));
    delete sms;
    QTRY_VERIFY_WITH_TIMEOUT(portFree(modem->portName()), waitMs);
}

void TestGsmSmsProxy::newThreadTakesThePortAndTheQueue()
{
    ScriptThreadStandIn old;
    QVERIFY(old.giveUpWithQueued(*modem, {QStringLiteral("Тревога 1"), QStringLiteral("Тревога 2")}));

    // The script loaded again in the new thread opens the same port at once, and its SMS go out after
    // the old ones; it hears of its own only.
    GsmSMSProxy fresh;
    QSignalSpy sent(&fresh, &GsmSMSProxy::signalSMSsent);
    fresh.changePort(modem->portName());
    fresh.start();
    fresh.sendMsg("+79160000002", QStringLiteral("Тревога 3"));
    modem->clearFaults();
    QTRY_COMPARE_WITH_TIMEOUT(sentTexts(*modem).size(), 3, waitMs);
    QCOMPARE(sentTexts(*modem), QStringList({QStringLiteral("Тревога 1"), QStringLiteral("Тревога 2"),
                                             QStringLiteral("Тревога 3")}));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, waitMs);
    QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("+79160000002"));
    QCOMPARE(sent.at(0).at(1).toBool(), true);
    QCOMPARE(old.told.load(), 0);

    // Later SMS of the new thread go out as usual.
    fresh.sendMsg("+79160000002", QStringLiteral("Тревога 4"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 2, waitMs);
    QCOMPARE(sentTexts(*modem).last(), QStringLiteral("Тревога 4"));
    QCOMPARE(old.told.load(), 0);
}

void TestGsmSmsProxy::givenUpLinkSendsItsQueueThenLetsThePortGo()
{
    ScriptThreadStandIn old;
    QVERIFY(old.giveUpWithQueued(*modem, {QStringLiteral("Тревога 1"), QStringLiteral("Тревога 2")}));

    // No script opens the port again: the given-up link sends what it had queued and closes. A message
    // that arrives meanwhile is left on the modem for the next script that opens it.
    const int listings = modem->countCommands("AT+CMGL");
    modem->storeMessage(SimPdu::deliver("+79160000009", QStringLiteral("Снять с охраны"),
                                        SimPdu::Coding::Ucs2, QDateTime::currentDateTime()));
    modem->clearFaults();
    QTRY_COMPARE_WITH_TIMEOUT(sentTexts(*modem).size(), 2, waitMs);
    QCOMPARE(sentTexts(*modem), QStringList({QStringLiteral("Тревога 1"), QStringLiteral("Тревога 2")}));
    QTRY_VERIFY_WITH_TIMEOUT(portFree(modem->portName()), waitMs);
    QCOMPARE(modem->countCommands("AT+CMGL"), listings);
    QCOMPARE(modem->storedIndexes().size(), 1);
    QCOMPARE(old.told.load(), 0);
}

void TestGsmSmsProxy::smsHeldAtTheStop_data()
{
    // What became of each of three SMS queued right before the stop: "sent", "not sent" (named as such)
    // or "taken" (the modem took it and said nothing more: named as maybe not sent).
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("networkMs");
    QTest::addColumn<bool>("scriptGone");
    QTest::addColumn<QStringList>("outcomes");
    // The stop gives the links that long (the server gives them 3 s); it ends once they hold nothing, so
    // a modem that answers is given long enough for a loaded machine.
    QTest::addColumn<int>("stopWaitMs");
    const QStringList allSent{"sent", "sent", "sent"};
    const QStringList noneSent{"not sent", "not sent", "not sent"};
    QTest::newRow("modem answers, scripts gone") << false << 0 << true << allSent << waitMs;
    QTest::newRow("modem answers, a script thread left running") << false << 0 << false << allSent << waitMs;
    QTest::newRow("silent modem, scripts gone") << true << 0 << true << noneSent << 3000;
    QTest::newRow("silent modem, a script thread left running") << true << 0 << false << noneSent << 3000;
    QTest::newRow("slow network") << false << 60000 << true << QStringList{"taken", "not sent", "not sent"}
                                  << 3000;
}

void TestGsmSmsProxy::smsHeldAtTheStop()
{
    QFETCH(bool, silent);
    QFETCH(int, networkMs);
    QFETCH(bool, scriptGone);
    QFETCH(QStringList, outcomes);
    QFETCH(int, stopWaitMs);
    LogCapture log;
    auto *sms = new GsmSMSProxy;
    sms->changePort(modem->portName());
    sms->start();
    QTRY_VERIFY_WITH_TIMEOUT(modem->countCommands("AT+CMGF=0") >= 1, waitMs);
    modem->setSilent(silent);
    modem->setSubmitDelay(networkMs);
    const QString text =
        QStringLiteral("Тревога: зона %1, первый этаж, восточное крыло, склад готовой продукции");
    for (int n = 1; n <= 3; ++n)
        sms->sendMsg("+7916123456" + QByteArray::number(n), text.arg(n));
    if (scriptGone)
        delete sms;

    QVERIFY(stopModemThread(stopWaitMs));
    if (!scriptGone)
        delete sms;
    QStringList lines;
    for (int n = 1; n <= 3; ++n) {
        const QString outcome = outcomes.at(n - 1);
        if (outcome == QLatin1String("sent"))
            continue;
        lines.append(
            QStringLiteral("GSM modem %1: SMS to +7916123456%2 (\"%3…\") %4")
                .arg(modem->portName())
                .arg(n)
                .arg(text.arg(n).left(40),
                     outcome == QLatin1String("taken")
                         ? QStringLiteral("may not have been sent: the modem took it, and the server "
                                          "stopped before it said whether the message went out")
                         : QStringLiteral("was not sent: the server stopped before the modem took it")));
    }
    QCOMPARE(log.messages(QtCriticalMsg), lines);
    QCOMPARE(sentTexts(*modem).size(),
             int(outcomes.count(QStringLiteral("sent")) + outcomes.count(QStringLiteral("taken"))));
}

QTEST_GUILESS_MAIN(TestGsmSmsProxy)
#include "tst_gsmsmsproxy.moc"
