// SMS of the server's scripts across a hand-over of the script thread: ServerTorv polling a console
// simulator, with a file that runs a long built-in past the bound and a file that sends an SMS through
// the modem simulator for every alarm. The given-up thread keeps no modem port: the alarm file loaded
// again opens it at once, and every alarm after the hand-over gets its SMS.

#include "BinData.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "JournalFixtures.h"
#include "ModemSimulator.h"
#include "ScriptWatchdog.h"
#include "ServerProcess.h"
#include "SimFixtures.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr quint8 tamper = 149; // an alarm of the shipped name tables
const QString alarmText = QStringLiteral("Тревога 149");

// The stated bound (README, "Server scripts"): an alarm after the hand-over is told by SMS within it.
constexpr int boundMs = 10000;
// How long a wait for something that must come may take on a loaded machine (loading, polling).
constexpr int waitMs = 30000;
// How long the hand-over may take on a loaded machine: the run limit and its grace are the script
// thread's processor time, of which a busy machine gives it a share.
constexpr int handOverWaitMs = 180000;

// Fills an array in short runs (short even on a machine busy with other work); at the first alarm after that, sorts it in one call that lasts far past
// the run limit (the default sort compares the numbers as texts, in C++, and ignores the interruption).
const QByteArray stuckScript = "var a = [];\n"
                               "var fill = armTorv.setInterval(function() {\n"
                               "    for (var i = 0; i < 20000; ++i) a.push((a.length * 7919) % 1000003);\n"
                               "    if (a.length < 1000000) return;\n"
                               "    armTorv.clearInterval(fill);\n"
                               "    armTorv.writeFile('filled.txt', 'filled');\n"
                               "}, 10);\n"
                               "armTorv.signalNewEvent.connect(function() {\n"
                               "    if (a.length < 1000000 || armTorv.fileExists('stall.txt')) return;\n"
                               "    armTorv.setTimeout(function() {\n"
                               "        armTorv.writeFile('stall.txt', 'begins');\n"
                               "        a.sort();\n"
                               "        armTorv.writeFile('stall.txt', 'sorted');\n"
                               "    }, 300);\n"
                               "});\n";

// An SMS for every new event of a console (the alarms the test raises, and what else the console
// reports).
QByteArray alarmScript(const QString &modemPort)
{
    return "armTorv.writeFile('alarm.txt', 'loaded');\n"
           "sms.changePort('" +
           modemPort.toUtf8() +
           "');\n"
           "sms.start();\n"
           "var told = {};\n"
           "armTorv.signalNewEvent.connect(function(pku, count) {\n"
           "    for (var i = told[pku] === undefined ? count - 1 : told[pku]; i < count; ++i)\n"
           "        sms.sendMsg('+79161234567', 'Тревога ' + armTorv.getEvent(pku, i));\n"
           "    told[pku] = count;\n"
           "});\n";
}

// The modem simulator on a port in a folder of the test's own.
struct PluggedModem
{
    bool plug()
    {
        modem.setBaud(115200);
        return dir.isValid() && modem.plug(dir.filePath(QStringLiteral("modem")));
    }
    QTemporaryDir dir;
    ModemSimulator modem;
};

int lineCount(const QString &text, const QString &line)
{
    return int(text.split(QLatin1Char('\n')).filter(line).size());
}

} // namespace

class TestScriptSms : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { bindata::registerFileVersions(); }
    void alarmsAfterAHandOverGoOutBySms();
    void smsQueuedAtTheStopAreNamed();
};

void TestScriptSms::alarmsAfterAHandOverGoOutBySms()
{
    PluggedModem plugged;
    QVERIFY(plugged.plug());
    ModemSimulator &modem = plugged.modem;
    const auto smsSent = [&modem] {
        int count = 0;
        for (const ModemSimulator::SentSms &sms : modem.sent())
            count += sms.text == alarmText ? 1 : 0;
        return count;
    };

    ConsoleSimulator sim;
    sim.addConsole(SimFixtures::sampleInstallation());
    SimLinkSetup link;
    link.transport = SimLinkSetup::Udp;
    QString error;
    QVERIFY2(sim.start(link, &error), qPrintable(error));
    VadazData console = DataFixtures::sampleConsole();
    console.typeConnect = 1;
    console.addressEth = link.address;
    console.portEth = sim.localPort();
    const auto raiseAlarm = [&] {
        SimEvent alarm;
        alarm.console = console.addrRS;
        alarm.device = 1;
        alarm.code = tamper;
        return sim.raiseEvent(alarm);
    };

    ServerProcess server;
    QVERIFY(server.prepare({console}, false));
    const QString scripts = server.filePath(QStringLiteral("Scripts/ScriptsServer/"));
    QVERIFY(JournalFixtures::writeFile(scripts + QStringLiteral("a_stuck.js"), stuckScript));
    QVERIFY(JournalFixtures::writeFile(scripts + QStringLiteral("b_alarm.js"), alarmScript(modem.portName())));
    QVERIFY(server.start());
    const auto loaded = [&] { return lineCount(server.logText(QStringLiteral("alarm.txt")), "loaded"); };
    QTRY_COMPARE_WITH_TIMEOUT(loaded(), 1, waitMs);
    const auto logs = [&server] {
        return server.logText(QStringLiteral("Critical.log")) + server.logText(QStringLiteral("script.log"));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!server.logText(QStringLiteral("filled.txt")).isEmpty(), qPrintable(logs()), waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(modem.countCommands("AT+CMGF=0") >= 1, waitMs);

    // The first alarm is told by SMS, and sets the other file on its long sort.
    QVERIFY(raiseAlarm());
    QTRY_COMPARE_WITH_TIMEOUT(smsSent(), 1, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("begins")),
                             waitMs);
    QElapsedTimer stall;
    stall.start();

    // The thread is given up and the alarm file loaded again in a new one (how soon is the watchdog's
    // test's business).
    const QString givenUp =
        QStringLiteral("Script (a_stuck.js) ran longer than %1 s in a setTimeout callback, and it did not give "
                       "the script thread back within 2 s of being interrupted: the script is stopped; the "
                       "script thread is given up and the other script files are loaded again in a new one")
            .arg(ScriptWatchdog::runLimitMs / 1000);
    QTRY_VERIFY2_WITH_TIMEOUT(server.logText(QStringLiteral("Critical.log")).contains(givenUp),
                              qPrintable(logs()), handOverWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(loaded(), 2, waitMs);
    qInfo("The alarm file loaded again %lld ms after the stall began", qlonglong(stall.elapsed()));

    // Every alarm after the hand-over gets its SMS within the bound, each once.
    qint64 slowestMs = 0;
    for (int alarm = 2; alarm <= 4; ++alarm) {
        QElapsedTimer told;
        told.start();
        QVERIFY(raiseAlarm());
        QTRY_COMPARE_WITH_TIMEOUT(smsSent(), alarm, boundMs);
        slowestMs = qMax(slowestMs, told.elapsed());
    }
    qInfo("Alarm to SMS after the hand-over: %lld ms at most", qlonglong(slowestMs));
    QCOMPARE(smsSent(), 4);
    QVERIFY(!server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("sorted")));

    // An ordered stop waits a few seconds at most for the thread still sorting.
    QVERIFY(server.stop(15000));
    QCOMPARE(smsSent(), 4);
}

void TestScriptSms::smsQueuedAtTheStopAreNamed()
{
    PluggedModem plugged;
    QVERIFY(plugged.plug());
    ModemSimulator &modem = plugged.modem;
    // Three alarms' SMS, sent when the test says so (the file send.txt in the log folder).
    ServerProcess server;
    QVERIFY(server.prepare({}, false));
    QVERIFY(JournalFixtures::writeFile(server.filePath(QStringLiteral("Scripts/ScriptsServer/sms.js")),
                                       "sms.changePort('" + modem.portName().toUtf8() +
                                           "');\n"
                                           "sms.start();\n"
                                           "var timer = armTorv.setInterval(function() {\n"
                                           "    if (!armTorv.fileExists('send.txt')) return;\n"
                                           "    armTorv.clearInterval(timer);\n"
                                           "    for (var n = 1; n <= 3; ++n)\n"
                                           "        sms.sendMsg('+79161234567', 'Тревога ' + n);\n"
                                           "}, 50);\n"));
    QVERIFY(server.start());
    QTRY_VERIFY_WITH_TIMEOUT(modem.countCommands("AT+CMGF=0") >= 1, waitMs);

    // The modem says nothing from now on; the first SMS reaches it and waits there.
    modem.setSilent(true);
    QVERIFY(JournalFixtures::writeFile(server.filePath(QStringLiteral("log/ServerTorv/send.txt")), "send"));
    QTRY_VERIFY_WITH_TIMEOUT(modem.countCommands("AT+CMGS=") >= 1, waitMs);
    QElapsedTimer stop;
    stop.start();
    QVERIFY(server.stop(30000));
    qInfo("The stop took %lld ms", qlonglong(stop.elapsed()));
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    for (int n = 1; n <= 3; ++n) {
        const QString line =
            QStringLiteral("GSM modem %1: SMS to +79161234567 (\"Тревога %2\") was not sent: the "
                           "server stopped before the modem took it")
                .arg(modem.portName())
                .arg(n);
        QVERIFY2(critical.contains(line), qPrintable(critical));
    }
    QVERIFY(modem.sent().isEmpty());
}

QTEST_MAIN(TestScriptSms)
#include "tst_scriptsms.moc"
