/*
 * Small JavaScript files are written into a temporary data folder and run through one VadazScript;
 * the tests then read the scripts' global variables with eval, or look at the journal, signal
 * spies and loopback sockets. The folder, the registry and the script object are built anew before
 * each test and destroyed after it, so nothing held in them passes from one test to the next.
 * Handlers reached by a direct emit have finished when the emit returns and are read at once.
 * Timers and network traffic need the event loop, so their results are awaited with the QTRY
 * macros.
 */
#include "AppPaths.h"
#include "ClientCache.h"
#include "DataFixtures.h"
#include "LogCapture.h"
#include "Logging.h"
#include "ScriptFiles.h"
#include "ScriptedDialogs.h"
#include "VadazCPKU.h"
#include "VadazPKU.h"
#include "VadazScript.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

// The operator client's script object: running and re-running script files, stopping them, what a
// script sees of the console registry, its message boxes, sound, speech and key signals, and its
// notifier objects reaching loopback peers. The controls against ServerTorv: tst_clientscriptlive.

namespace {

// Script code and the journal show such keys in decimal: 0x0105 is 261.
constexpr quint16 consoleKey = 0x0105; // server 1, console 5

// Device in the high byte, number in the low one: key(1, 2) is 0x0102, or 258.
quint16 key(quint8 device, quint8 number)
{
    return quint16(quint16(device) << 8 | number);
}

// A UDP port nobody has bound at this moment.
quint16 freeUdpPort()
{
    // Port 0 lets the system choose. The probe's destructor releases the port on return, which is
    // what allows a script to bind it afterwards.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

} // namespace

class TestClientScript : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void errorLineAndTimersBeforeTheThrow();
    void unreadableOrEmptyFileRunsNothing();
    void stopScriptsSilencesEveryTimer();
    void rerunBindsTheSameUdpPort();
    void rerunWhileItsMessageBoxIsOpen();
    void twoPathTextsRunSideBySide();
    void runFolder();
    void globals();

    void constants_data();
    void constants();
    void consoleKeysAcrossServers();
    void queriesOfARegistryConsole();
    void absentConsoleAndObjects();
    void controlsOfAnAbsentConsoleSendNothing();
    void relayedSignals();
    void measuredValues();
    void registryReplacedOnRestart();

    void messageBoxes();
    void soundSpeechAndKeys();
    void writeFileStaysInTheLogFolder();
    void udpDatagramReachesALoopbackPeer();
    void httpGetReachesALoopbackPeer();

private:
    // Writes a script file under the program folder and returns its path.
    QString writeScript(const QString &name, const QByteArray &text);
    QVariant eval(const QString &path, const QString &code);
    QString logFile(const QString &name) const;

    // The script object is handed a bare pointer to the registry, and both work with files under
    // dir, so the three are created in this order and released in the opposite one.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VadazCPKU> registry;
    std::unique_ptr<VadazScript> script;
};

// QTest calls this before each test function and before each data row. The data folder is
// redirected first, so that what is created afterwards works in the temporary folder; a failed
// check here keeps the test itself from running.
void TestClientScript::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    QVERIFY(ClientCache::ensureCacheDirs());
    registry = std::make_unique<VadazCPKU>();
    script = std::make_unique<VadazScript>();
    script->setConsoles(registry.get());
}

void TestClientScript::cleanup()
{
    // The order is the reverse of init: the script object goes before the registry it points to,
    // and the folder last, because its destructor deletes the files.
    script.reset();
    registry.reset();
    dir.reset();
}

// The name may contain subfolders, which are created on the way: "ScriptsClientAutoRun/a.js" lands
// in Scripts/ScriptsClientAutoRun. As the path is also the key of the engine, tests keep the
// returned text and pass it on unchanged.
QString TestClientScript::writeScript(const QString &name, const QByteArray &text)
{
    return ScriptFiles::write(dir->filePath(QStringLiteral("Scripts/") + name), text);
}

QVariant TestClientScript::eval(const QString &path, const QString &code)
{
    return ScriptFiles::eval(*script, path, code);
}

QString TestClientScript::logFile(const QString &name) const
{
    return QDir(logDirPath()).filePath(name);
}

// --- Running and stopping

// The error of the top-level code is logged with the file's name and the line of the throw; what the
// script set up before it keeps running.
void TestClientScript::errorLineAndTimersBeforeTheThrow()
{
    const QString path = writeScript(QStringLiteral("x.js"), "var ticks = 0;\n"
                                                             "armTorv.setInterval(function() { ++ticks; }, 10);\n"
                                                             "armTorv.signalUpdateSh.connect(function() {\n"
                                                             "    ++ticks;\n"
                                                             "});\n"
                                                             "throw new Error('boom');\n");
    script->runScript(path);
    // An uncaught error does not remove the engine; its variables can still be read.
    QVERIFY(script->engine(path));
    const QStringList lines = journalTexts(QStringLiteral("script.log"));
    QCOMPARE(lines, QStringList{QStringLiteral("Script (x.js) error at line 6: Error: boom")});
    // Only the interval can raise ticks here, since nothing emits a zone signal. Asking for three
    // ticks shows a repeating timer that outlived the throw, not a single late call.
    QTRY_VERIFY(eval(path, QStringLiteral("ticks")).toInt() >= 3);
}

void TestClientScript::unreadableOrEmptyFileRunsNothing()
{
    // An empty file and a missing one are handled alike: no engine is kept and nothing is written
    // to the journal.
    const QString empty = writeScript(QStringLiteral("empty.js"), QByteArray());
    script->runScript(empty);
    script->runScript(dir->filePath(QStringLiteral("Scripts/missing.js")));
    QVERIFY(script->runningScripts().isEmpty());
    QVERIFY(journalTexts(QStringLiteral("script.log")).isEmpty());

    // A running script whose file became empty is stopped all the same.
    const QString path = writeScript(QStringLiteral("gone.js"), "armTorv.setInterval(function() {}, 10);\n");
    script->runScript(path);
    QCOMPARE(script->timerCount(), 1);
    // Writing nothing succeeds, 0 bytes out of 0, and opening for writing truncates the file. The
    // equal path therefore proves that the file is now empty, as a failed write would return an
    // empty path.
    QVERIFY(writeScript(QStringLiteral("gone.js"), QByteArray()) == path);
    script->runScript(path);
    // No new engine takes the place of the old one, and its interval goes with it.
    QVERIFY(!script->engine(path));
    QCOMPARE(script->timerCount(), 0);
}

void TestClientScript::stopScriptsSilencesEveryTimer()
{
    // Each copy sets three timers: a timeout, an interval and a call scheduled for a date 1.5 s
    // ahead. All of them write the same file, so any one that fires leaves a trace.
    const QByteArray text = "armTorv.setTimeout(function() { armTorv.writeFile('ran.txt', scriptFileName); }, 50);\n"
                            "armTorv.setInterval(function() { armTorv.writeFile('ran.txt', 'tick'); }, 30);\n"
                            "armTorv.setSheduler(function() { armTorv.writeFile('ran.txt', 'due'); },\n"
                            "                    new Date(Date.now() + 1500));\n";
    script->runScript(writeScript(QStringLiteral("one.js"), text));
    script->runScript(writeScript(QStringLiteral("two.js"), text));
    QCOMPARE(script->runningScripts().size(), 2);
    // Two scripts with three timers each; the scheduled date is counted like the others.
    QCOMPARE(script->timerCount(), 6);

    script->stopScripts();
    QVERIFY(script->runningScripts().isEmpty());
    QCOMPARE(script->timerCount(), 0);
    // 200 ms is well past the 50 ms timeout and several rounds of the 30 ms interval. The
    // scheduled call would not be due yet, so for that one the proof is the timer count of 0
    // above.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(logFile(QStringLiteral("ran.txt"))));
}

// The first run keeps its port and its interval until it is stopped: the second run binds the same
// port, and only its own interval ticks.
void TestClientScript::rerunBindsTheSameUdpPort()
{
    // Chosen before the script is written, because the number is put into the script's text and
    // the sender below needs it as well.
    const quint16 port = freeUdpPort();
    const QString path = writeScript(
        QStringLiteral("listen.js"),
        QStringLiteral("var heard = [], ticks = 0;\n"
                       "udpSocket.bind(%1);\n"
                       "udpSocket.readDatagram.connect(function(text, host) { heard.push(text); });\n"
                       "armTorv.setInterval(function() { ++ticks; }, 10);\n")
            .arg(port)
            .toUtf8());
    script->runScript(path);
    // A QPointer becomes null when its object is deleted, so it can tell the end of the first
    // engine without keeping it alive.
    QPointer<QJSEngine> first = script->engine(path);
    QTRY_VERIFY(eval(path, QStringLiteral("ticks")).toInt() > 0);

    script->runScript(path);
    // Checked with no event processing in between: when none of its JavaScript is running, the old
    // engine is already deleted by the time runScript returns. That also frees its socket, which
    // the second bind depends on.
    QVERIFY(!first);
    QVERIFY(script->engine(path));
    // Two would mean that the interval of the first run was still counted.
    QCOMPARE(script->timerCount(), 1);
    QUdpSocket sender;
    // Every try sends the 5 bytes again, but the script can hear a datagram only once events are
    // processed between tries. The check therefore succeeds on a later try than the one whose
    // datagram it sees.
    QTRY_VERIFY(sender.writeDatagram("again", QHostAddress::LocalHost, port) == 5 &&
                eval(path, QStringLiteral("heard.join()")).toString() == QLatin1String("again"));
    // The second engine started again from ticks = 0, so a value above 0 comes from its own
    // interval.
    QTRY_VERIFY(eval(path, QStringLiteral("ticks")).toInt() > 0);
}

// The operator re-runs a script while a message box of that script is open: the old engine is out of
// service at once but deleted only after its JavaScript has returned from the box.
void TestClientScript::rerunWhileItsMessageBoxIsOpen()
{
    // The question is asked from a 0 ms timer, not from the top-level code, so runScript returns
    // first and the box opens later, inside the event loop.
    const QString path = writeScript(QStringLiteral("ask.js"),
                                     "var answer = null, after = 0;\n"
                                     "armTorv.setTimeout(function() {\n"
                                     "    answer = armTorv.messageQuestion('Вопрос', 'Снять охрану?');\n"
                                     "    after = 1;\n"
                                     "}, 0);\n"
                                     "armTorv.setInterval(function() {}, 10);\n");
    QPointer<QJSEngine> old;
    bool aliveInTheBox = false;
    // Called when the old script asks its question. It runs the same file again while the old
    // engine's JavaScript is still on the call stack, then answers Yes to the old box.
    Dialogs::setAnswerer([&](const Dialogs::Request &) {
        Dialogs::setAnswerer(Dialogs::Answerer()); // the second run asks nothing
        script->runScript(path);
        // Read while the box is still open. Deleting the engine at this point would leave the
        // waiting JavaScript nothing to return to.
        aliveInTheBox = !old.isNull();
        Dialogs::Answer yes;
        yes.button = QMessageBox::Yes;
        return yes;
    });
    script->runScript(path);
    // Set in time for the answerer, since the 0 ms timeout cannot fire before the event loop turns
    // in the QTRY_VERIFY below.
    old = script->engine(path);
    // This wait drives the whole sequence: the timer fires, the box opens, the second run starts,
    // the box returns, and only then is the old engine deleted.
    QTRY_VERIFY(old.isNull());
    Dialogs::setAnswerer(Dialogs::Answerer());
    QVERIFY(aliveInTheBox);
    // The new run asks again, and its box is declined.
    QVERIFY(script->engine(path));
    // Before its timer has fired the new engine would give ",0", because null joins as an empty
    // string. The false is its own declined box, as the Yes went to the old engine, and after = 1
    // shows that its handler ran to the end.
    QCOMPARE(eval(path, QStringLiteral("[answer, after].join()")).toString(), QStringLiteral("false,1"));
    // What remains is the interval of the new run; its timeout has fired and no longer counts.
    QTRY_COMPARE(script->timerCount(), 1);
}

void TestClientScript::twoPathTextsRunSideBySide()
{
    const QString path = writeScript(QStringLiteral("twice.js"), "var loaded = true;\n");
    // Names the same file by a detour. Engines are kept by the path text as given, not by the file
    // it resolves to, so a re-run replaces a script only if the text is identical.
    const QString other = dir->path() + QStringLiteral("/Scripts/../Scripts/twice.js");
    script->runScript(path);
    script->runScript(other);
    QCOMPARE(script->runningScripts().size(), 2);
    QVERIFY(script->engine(path) != script->engine(other));
}

void TestClientScript::runFolder()
{
    script->runFolder(VadazScript::autoRunFolder()); // missing: nothing, no error
    QVERIFY(script->runningScripts().isEmpty());
    QVERIFY(journalTexts(QStringLiteral("script.log")).isEmpty());

    // b.js is written before a.js, so the expected order a, b cannot simply be the order of
    // creation. The folder under Scripts has to be the one autoRunFolder() names.
    writeScript(QStringLiteral("ScriptsClientAutoRun/b.js"), "var name = 'b';\n");
    writeScript(QStringLiteral("ScriptsClientAutoRun/a.js"), "var name = 'a';\n");
    writeScript(QStringLiteral("ScriptsClientAutoRun/notes.txt"), "not a script\n");
    // Names are appended directly, so autoRunFolder() has to end with a separator. A folder whose
    // name looks like a script must be passed over, just as notes.txt is.
    QDir().mkpath(VadazScript::autoRunFolder() + QStringLiteral("folder.js"));
    script->runFolder(VadazScript::autoRunFolder());
    QCOMPARE(script->runningScripts(),
             QStringList({VadazScript::autoRunFolder() + QStringLiteral("a.js"),
                          VadazScript::autoRunFolder() + QStringLiteral("b.js")}));
}

void TestClientScript::globals()
{
    // The folder name is not Latin, so scriptPatch also shows that such a path reaches the script
    // undamaged.
    const QString path = writeScript(QStringLiteral("ScriptsClientMenu/Охрана/Open.js"), "var loaded = true;\n");
    script->runScript(path);
    QCOMPARE(eval(path, QStringLiteral("scriptFileName")).toString(), QStringLiteral("Open.js"));
    // The absolute folder without a trailing separator; a script that builds file names from it
    // has to add its own.
    QCOMPARE(eval(path, QStringLiteral("scriptPatch")).toString(), QFileInfo(path).absolutePath());
    // If one of the three objects were missing, typeof on its member would throw, and eval would
    // return the error's text, so the failed comparison names the object.
    QCOMPARE(eval(path, QStringLiteral("[typeof udpSocket.bind, typeof smtp.send, typeof sms.start].join()"))
                 .toString(),
             QStringLiteral("function,function,function"));
    // What the program calls is out of the scripts' reach: a script cannot run or stop scripts.
    QCOMPARE(eval(path, QStringLiteral("[typeof armTorv.runScript, typeof armTorv.stopScripts, "
                                       "typeof armTorv.clearBadTimers, typeof armTorv.slotUpdateADC, "
                                       "typeof armTorv.setConsoles].join()"))
                 .toString(),
             QStringLiteral("undefined,undefined,undefined,undefined,undefined"));
    // Every engine sees the same script object.
    const QString other = writeScript(QStringLiteral("other.js"), "armTorv.shared = 1;\n");
    script->runScript(other);
    // toQObject gives the C++ object behind the JavaScript wrapper, so this compares with the
    // script object itself. State kept in that object is therefore common to all running scripts.
    QVERIFY(script->engine(path)->globalObject().property(QStringLiteral("armTorv")).toQObject() ==
            script.get());
}

// --- Constants and the console registry

void TestClientScript::constants_data()
{
    // One constant is taken from each of five name prefixes. Each row runs as a test of its own,
    // so a changed number is reported under the constant's name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::newRow("BP_BEEP_BEEP") << QStringLiteral("BP_BEEP_BEEP") << 5;
    QTest::newRow("RL_BLINK_ON_TIME") << QStringLiteral("RL_BLINK_ON_TIME") << 8;
    QTest::newRow("DT_V3000_2") << QStringLiteral("DT_V3000_2") << 16;
    QTest::newRow("RD_SCHKP_RS") << QStringLiteral("RD_SCHKP_RS") << 82;
    QTest::newRow("EG_RELAY") << QStringLiteral("EG_RELAY") << 9;
}

void TestClientScript::constants()
{
    QFETCH(QString, name);
    QFETCH(int, value);
    // The script tries to set BP_BEEP_BEEP to 4, and its row still expects 5: the constants must
    // be read-only. The catch allows for the write either throwing or being ignored.
    const QString path = writeScript(QStringLiteral("c.js"), "try { armTorv.BP_BEEP_BEEP = 4; } catch (e) {}\n");
    script->runScript(path);
    QCOMPARE(eval(path, QStringLiteral("armTorv.") + name).toInt(), value);
}

void TestClientScript::consoleKeysAcrossServers()
{
    // The larger key is created first: 0x0201 is 513 and 0x0101 is 257. Scripts get the list in
    // ascending order, and console 1 of server 1 stays apart from console 1 of server 2 because
    // the server is part of the key.
    registry->getPKU(0x0201);
    registry->getPKU(0x0101);
    const QString path = writeScript(QStringLiteral("keys.js"), "var keys = armTorv.getListPKU();\n");
    script->runScript(path);
    QCOMPARE(eval(path, QStringLiteral("keys.join()")).toString(), QStringLiteral("257,513"));
}

void TestClientScript::queriesOfARegistryConsole()
{
    // The sample goes through the cache file and back, so the queries run against a console loaded
    // from disk. A second sample, held in record, supplies the expected texts.
    QVERIFY(saveVadazData(DataFixtures::sampleConsole(), ClientCache::recordPath(consoleKey), 1));
    registry->loadPKU(consoleKey);
    VadazPKU *console = registry->console(consoleKey);
    QVERIFY(console);
    const VadazData record = DataFixtures::sampleConsole();
    // Device 1, zone 2, packed as 258.
    const quint16 zone = key(1, 2);
    console->setShState(zone, 24);
    const QString path = writeScript(QStringLiteral("q.js"), "var loaded = true;\n");
    script->runScript(path);
    // Results are compared as text, hence the join() on lists. A script error arrives as text too
    // and shows up in the comparison.
    auto query = [&](const QString &code) { return eval(path, code).toString(); };

    QCOMPARE(query(QStringLiteral("armTorv.getListDevices(%1).join()").arg(consoleKey)),
             QStringLiteral("1,2"));
    // The form with three arguments takes device and number apart, 258 >> 8 = 1 and 258 & 0xFF =
    // 2; the one with two arguments below takes the packed 258. Both must reach the same zone.
    QCOMPARE(query(QStringLiteral("armTorv.getShState(%1, %2, %3)").arg(consoleKey).arg(zone >> 8).arg(zone & 0xFF)),
             QStringLiteral("24"));
    QCOMPARE(query(QStringLiteral("armTorv.getShState(%1, %2)").arg(consoleKey).arg(zone)), QStringLiteral("24"));
    QCOMPARE(query(QStringLiteral("armTorv.getShDescription(%1, %2)").arg(consoleKey).arg(zone)),
             record.shDescr.value(zone));
    QCOMPARE(query(QStringLiteral("armTorv.getPKUDescription(%1)").arg(consoleKey)), record.namePKU);
    // Device 0 is the console itself, described by the server and console numbers from its key, 1
    // and 5.
    QCOMPARE(query(QStringLiteral("armTorv.getDeviceDescription(%1, 0)").arg(consoleKey)),
             QStringLiteral("ПКУ 1/5"));
    QCOMPARE(query(QStringLiteral("armTorv.getListParts(%1).join()").arg(consoleKey)), QStringLiteral("1,2"));
    QCOMPARE(query(QStringLiteral("armTorv.getPartDescription(%1, 1)").arg(consoleKey)), record.partName.value(1));
    // The same packing as key(1, 2): 1 * 256 + 2 = 258.
    QCOMPARE(query(QStringLiteral("armTorv.convert2ByteToWord(1, 2)")), QStringLiteral("258"));

    // The version the console reported wins over the configured one.
    QCOMPARE(query(QStringLiteral("armTorv.getPKUVersion(%1)").arg(consoleKey)),
             QString::number(record.versionPKU));
    // Up to here the console had reported no version, so the configured number was the answer;
    // from now on it is 260.
    console->setDeviceList(260, {}, {});
    QCOMPARE(query(QStringLiteral("armTorv.getPKUVersion(%1)").arg(consoleKey)), QStringLiteral("260"));
    // The expected name is worked out from the configured version, with the boundary at 200,
    // although the console has reported 260 by now.
    QCOMPARE(query(QStringLiteral("armTorv.getPKUTypeStr(%1)").arg(consoleKey)),
             record.versionPKU < 200 ? QStringLiteral("В3000") : QStringLiteral("В3000М"));
}

void TestClientScript::absentConsoleAndObjects()
{
    // Two kinds of absence are told apart. This console exists but has no devices, so device 9
    // gives type 255 and the text for unknown; console 0x0301 is not in the registry at all and
    // gives 0 and an empty text.
    registry->getPKU(consoleKey);
    const QString path = writeScript(QStringLiteral("q.js"), "var loaded = true;\n");
    script->runScript(path);
    auto query = [&](const QString &code) { return eval(path, code).toString(); };
    QCOMPARE(query(QStringLiteral("armTorv.getDeviceType(%1, 9)").arg(consoleKey)), QStringLiteral("255"));
    QCOMPARE(query(QStringLiteral("armTorv.getDeviceType(%1, 9)").arg(0x0301)), QStringLiteral("0"));
    QCOMPARE(query(QStringLiteral("armTorv.getDeviceTypeStr(%1, 9)").arg(consoleKey)),
             QStringLiteral("Неизвестный"));
    QCOMPARE(query(QStringLiteral("armTorv.getDeviceTypeStr(%1, 9)").arg(0x0301)), QString());
    // An empty list, not undefined: reading length of undefined would throw, and a script looping
    // over the result would stop there.
    QCOMPARE(query(QStringLiteral("armTorv.getListDevices(%1).length").arg(0x0301)), QStringLiteral("0"));
    QCOMPARE(query(QStringLiteral("armTorv.getPKUVersion(%1)").arg(0x0301)), QStringLiteral("0"));
    QCOMPARE(query(QStringLiteral("armTorv.getShState(%1, 2, 1)").arg(consoleKey)), QStringLiteral("0"));
}

void TestClientScript::controlsOfAnAbsentConsoleSendNothing()
{
    // 769 is 0x0301, which this registry does not hold. A call that threw would end the script
    // before done is set and leave an error in the journal, so the two checks below cover all six
    // controls.
    const QString path = writeScript(QStringLiteral("c.js"),
                                     "armTorv.controlPart_Arm(769, 1);\n"
                                     "armTorv.controlSh_DisArm(769, 2, 1);\n"
                                     "armTorv.controlRelay(769, 2, 1, armTorv.RL_ON, 0, 200, 10);\n"
                                     "armTorv.controlReader(769, 5, 1, armTorv.RD_OPEN);\n"
                                     "armTorv.sendDeviceBeep(769, 2, armTorv.BP_BEEP_BEEP);\n"
                                     "armTorv.requestDust(769, 2, 1);\n"
                                     "var done = true;\n");
    script->runScript(path);
    QCOMPARE(eval(path, QStringLiteral("done")).toBool(), true);
    QVERIFY(journalTexts(QStringLiteral("script.log")).isEmpty());
}

// The registry's signals reach every script that connected to them, under the script object's names.
void TestClientScript::relayedSignals()
{
    // note() builds a handler that records its own label with both arguments, so a signal relayed
    // under the wrong name shows as a wrong word at a known place.
    const QString path = writeScript(
        QStringLiteral("s.js"),
        "var seen = [];\n"
        "function note(name) { return function(k, n) { seen.push(name + ':' + k + ':' + n); }; }\n"
        "armTorv.signalPollFinished.connect(function(k) { seen.push('poll:' + k); });\n"
        "armTorv.signalUpdateDeviceState.connect(note('device'));\n"
        "armTorv.signalUpdateSh.connect(note('zone'));\n"
        "armTorv.signalUpdateExit.connect(note('exit'));\n"
        "armTorv.signalUpdateRelay.connect(note('relay'));\n"
        "armTorv.signalUpdateReader.connect(note('reader'));\n"
        "armTorv.signalUpdatePart.connect(note('part'));\n"
        "armTorv.signalUpdateGPart.connect(note('group'));\n");
    script->runScript(path);
    // The handlers run inside each emit, so seen fills in the order of these lines and is complete
    // without waiting. The packed keys come out in decimal: 0x0201 is 513, 0x0203 is 515, 0x0501
    // is 1281 and 0x0502 is 1282.
    emit registry->signalPollFinished(513);
    emit registry->signalUpdateDeviceState(513, 2);
    emit registry->signalUpdateSh(513, 0x0201);
    // The registry's short Ex, Rl and Rd reach scripts as signalUpdateExit, signalUpdateRelay and
    // signalUpdateReader.
    emit registry->signalUpdateEx(513, 0x0502);
    emit registry->signalUpdateRl(513, 0x0203);
    emit registry->signalUpdateRd(513, 0x0501);
    emit registry->signalUpdatePart(513, 7);
    emit registry->signalUpdateGPart(513, 100);
    QCOMPARE(eval(path, QStringLiteral("seen.join(' ')")).toString(),
             QStringLiteral("poll:513 device:513:2 zone:513:513 exit:513:1282 relay:513:515 reader:513:1281 "
                            "part:513:7 group:513:100"));
}

void TestClientScript::measuredValues()
{
    // A single registry signal, signalUpdateADCV, is split into three script signals by its last
    // argument: 10 goes to dust, 7 to count and 8 to interval.
    const QString path = writeScript(
        QStringLiteral("v.js"),
        "var seen = [];\n"
        "armTorv.signalUpdateDust.connect(function(k, z, v) { seen.push('dust ' + v); });\n"
        "armTorv.signalUpdateCount.connect(function(k, z, v) { seen.push('count ' + v); });\n"
        "armTorv.signalUpdateInterval.connect(function(k, z, v) { seen.push('interval ' + v); });\n"
        "armTorv.signalUpdateADC.connect(function(k, z, v, text) { seen.push('adc ' + v); });\n");
    script->runScript(path);
    // Dust is passed on as one byte, so 300 arrives as 300 - 256 = 44.
    emit registry->signalUpdateADCV(513, 0x0201, QVariant(300), 10);
    // Too large for 32 bits, yet it must arrive whole. JavaScript numbers hold integers exactly up
    // to 2^53, so no digit is lost.
    emit registry->signalUpdateADCV(513, 0x0201, QVariant(qulonglong(123456789012)), 7);
    emit registry->signalUpdateADCV(513, 0x0201, QVariant(4000u), 8);
    // A value that is not a number is dropped; it does not turn into an interval of 0.
    emit registry->signalUpdateADCV(513, 0x0201, QVariant(QStringLiteral("no number")), 8);
    // 3 matches none of the three kinds, so no script signal follows.
    emit registry->signalUpdateADCV(513, 0x0201, QVariant(5), 3);
    emit registry->signalUpdateADC(513, 0x0201, uchar(77));
    QCOMPARE(eval(path, QStringLiteral("seen.join(', ')")).toString(),
             QStringLiteral("dust 44, count 123456789012, interval 4000, adc 77"));
}

// A client restart replaces the registry: the script object follows the new one only.
void TestClientScript::registryReplacedOnRestart()
{
    // The spy listens to the script object's own signal, not to a registry, so it counts only what
    // is passed on to scripts.
    QSignalSpy zones(script.get(), &ScriptObject::signalUpdateSh);
    auto second = std::make_unique<VadazCPKU>();
    second->getPKU(0x0307);
    script->setConsoles(second.get());
    // The old registry is still alive and emits as before. One signal out of two shows that
    // setConsoles cut the old connections and did not just add new ones.
    emit registry->signalUpdateSh(0x0105, 1);
    emit second->signalUpdateSh(0x0307, 2);
    QCOMPARE(zones.size(), 1);
    const QString path = writeScript(QStringLiteral("k.js"), "var keys = armTorv.getListPKU();\n");
    script->runScript(path);
    // 0x0307 is 775; key 0x0105 was only ever named in a signal and is in neither registry.
    QCOMPARE(eval(path, QStringLiteral("keys.join()")).toString(), QStringLiteral("775"));
    // The registry is destroyed while the script object still refers to it. Queries must then give
    // an empty list and not touch the deleted object.
    second.reset();
    QCOMPARE(eval(path, QStringLiteral("armTorv.getListPKU().length")).toInt(), 0);
}

// --- Message boxes, sound, speech, keys

void TestClientScript::messageBoxes()
{
    // Answers are used up in the order the boxes open: Ok for the three notices, Yes for the first
    // question. None is left for the second question, which then counts as declined.
    ScriptedDialogs dialogs;
    for (int box = 0; box < 3; ++box)
        dialogs.answerNext(QMessageBox::Ok);
    dialogs.answerNext(QMessageBox::Yes);
    const QString path = writeScript(QStringLiteral("m.js"),
                                     "armTorv.messageWarning('Внимание', 'Зона 2.1');\n"
                                     "armTorv.messageCritical('Ошибка', 'Нет связи');\n"
                                     "armTorv.messageInformation('Сведения', 'Готово');\n"
                                     "var yes = armTorv.messageQuestion('Вопрос', 'Взять?');\n"
                                     "var declined = armTorv.messageQuestion('Вопрос', 'Снять?');\n");
    script->runScript(path);
    // Each box holds the script until it is answered, so both results are set when runScript
    // returns.
    QCOMPARE(eval(path, QStringLiteral("[yes, declined].join()")).toString(), QStringLiteral("true,false"));
    const QList<Dialogs::Request> asked = dialogs.asked();
    QCOMPARE(asked.size(), 5);
    QCOMPARE(asked.at(0).kind, Dialogs::Warning);
    QCOMPARE(asked.at(0).title, QStringLiteral("Внимание"));
    QCOMPARE(asked.at(0).text, QStringLiteral("Зона 2.1"));
    // The conversion gives both sides the same type, which QCOMPARE requires; Yes | No further
    // down has it already.
    QCOMPARE(asked.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(asked.at(1).kind, Dialogs::Critical);
    QCOMPARE(asked.at(2).kind, Dialogs::Information);
    QCOMPARE(asked.at(3).kind, Dialogs::Question);
    QCOMPARE(asked.at(3).buttons, QMessageBox::Yes | QMessageBox::No);
    // The question names no default button.
    QCOMPARE(asked.at(3).defaultButton, QMessageBox::NoButton);
}

void TestClientScript::soundSpeechAndKeys()
{
    // The spies have to exist before runScript, because the script plays and speaks in its
    // top-level code.
    QSignalSpy sounds(script.get(), &VadazScript::signalPlayWav);
    QSignalSpy texts(script.get(), &VadazScript::signalTextToSpech);
    const QString path = writeScript(QStringLiteral("k.js"),
                                     "var keys = [];\n"
                                     "armTorv.signalKeyPress.connect(function(k, m) { keys.push('+' + k + '/' + m); });\n"
                                     "armTorv.signalKeyRelease.connect(function(k, m) { keys.push('-' + k); });\n"
                                     "armTorv.playWav('alarm.wav');\n"
                                     "armTorv.textToSpech('Тревога в зоне 5');\n");
    script->runScript(path);
    QCOMPARE(sounds.size(), 1);
    QCOMPARE(sounds.constFirst().constFirst().toString(), QStringLiteral("alarm.wav"));
    QCOMPARE(texts.constFirst().constFirst().toString(), QStringLiteral("Тревога в зоне 5"));
    // The press handler records key and modifiers, the release handler only the key. In the
    // expected text %1 occurs twice, and the first arg() call fills both places.
    emit script->signalKeyPress(Qt::Key_F5, int(Qt::ControlModifier));
    emit script->signalKeyRelease(Qt::Key_F5, 0);
    QCOMPARE(eval(path, QStringLiteral("keys.join()")).toString(),
             QStringLiteral("+%1/%2,-%1").arg(int(Qt::Key_F5)).arg(int(Qt::ControlModifier)));
}

void TestClientScript::writeFileStaysInTheLogFolder()
{
    // "../x" would land beside the log folder. The refusal costs a journal line but throws
    // nothing, so the script goes on to write notes.txt and to find it with fileExists.
    const QString path = writeScript(QStringLiteral("w.js"), "armTorv.writeFile('../x', 'escape');\n"
                                                             "armTorv.writeFile('notes.txt', 'kept');\n"
                                                             "var exists = armTorv.fileExists('notes.txt');\n");
    script->runScript(path);
    QVERIFY(!QFile::exists(QDir(logDirPath()).filePath(QStringLiteral("../x"))));
    QCOMPARE(eval(path, QStringLiteral("exists")).toBool(), true);
    // Exactly one line: the refusal is recorded, the accepted write is not.
    QCOMPARE(journalTexts(QStringLiteral("script.log")), QStringList{QStringLiteral("Script file name refused: ../x")});
}

void TestClientScript::udpDatagramReachesALoopbackPeer()
{
    // Bound before the script is written, since the script needs the port and a datagram sent to
    // an unbound port would be lost.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    const QString path = writeScript(
        QStringLiteral("u.js"),
        QStringLiteral("udpSocket.writeDatagram('Зона 5 взята', '127.0.0.1', %1);\n").arg(peer.localPort()).toUtf8());
    script->runScript(path);
    QTRY_VERIFY(peer.hasPendingDatagrams());
    // The text is not ASCII, so the comparison also fixes the encoding on the wire as UTF-8.
    QCOMPARE(QString::fromUtf8(peer.receiveDatagram().data()), QStringLiteral("Зона 5 взята"));
}

void TestClientScript::httpGetReachesALoopbackPeer()
{
    // The server lives in the test's own thread, so its lambdas, like the script's request, make
    // progress only while QTRY_COMPARE processes events.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QByteArray request;
    connect(&peer, &QTcpServer::newConnection, &peer, [&peer, &request] {
        QTcpSocket *socket = peer.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket, &request] {
            // A request may arrive in several pieces. They are collected until the blank line that
            // ends the headers, and only then is the answer sent.
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            // Content-Length has to match the body: "zone 5 1" is 8 bytes.
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nzone 5 1");
            socket->disconnectFromHost();
        });
    });
    // The handler gets the body as raw bytes, not as a string, and rebuilds the text one character
    // per byte, which is enough for the ASCII answer used here.
    const QString path = writeScript(QStringLiteral("h.js"),
                                     "var answers = [];\n"
                                     "armTorv.signalAnswerGET.connect(function(data) {\n"
                                     "    var bytes = new Uint8Array(data), text = '';\n"
                                     "    for (var i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);\n"
                                     "    answers.push(text);\n"
                                     "});\n");
    script->runScript(path);
    // Requested only now, when the handler is already connected. The call returns before the
    // answer is there, so its result is not used.
    eval(path, QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/state?zone=5')").arg(peer.serverPort()));
    QTRY_COMPARE(eval(path, QStringLiteral("answers.join()")).toString(), QStringLiteral("zone 5 1"));
    // Read after the answer has arrived, when the whole request has been collected. The query
    // string must reach the peer unchanged.
    QVERIFY(request.startsWith("GET /state?zone=5 HTTP/1.1\r\n"));
}

// A Q_OBJECT class declared in a .cpp needs moc's output included after it; without that include
// the program does not link.
QTEST_MAIN(TestClientScript)
#include "tst_clientscript.moc"
