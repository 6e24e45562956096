// The script thread with consoles: loading the script folder, load errors, the console signals that
// reach the scripts, and the queries, controls and journal reads of a console, as scripts use them.

#include "AppPaths.h"
#include "BinData.h"
#include "DataFixtures.h"
#include "EventRecord.h"
#include "GsmSMS.h"
#include "LogCapture.h"
#include "Mqtt.h"
#include "PackedDateTime.h"
#include "ScriptHarness.h"
#include "ScriptSupervisor.h"
#include "Smtp.h"
#include "SmtpSender.h"
#include "UdpSocket.h"
#include "VadazPKU.h"
#include "VadazStatic.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJSEngine>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

// Runs script files against two sample consoles with Qt Test, and compares what the scripts leave
// behind: lines in files, queued console commands, datagrams, log messages and returned values.
// Before each test row a fresh data folder, both consoles and a harness are built, and afterwards
// they are taken down with the harness first. A test either loads its scripts with load() and
// compares results directly, or runs them in their own thread with start() and waits with the QTRY
// macros. Changes are made on the console objects in the test's thread and reach the scripts as
// signals. The name tables are static and loaded once for the whole run.
Q_DECLARE_METATYPE(PkuCommand)

namespace {

// Console 200: numbers above 127 must be used whole wherever they are keys.
constexpr quint8 console200 = 200;
// The second console is there to be told apart from the first: commands and records meant for
// console 200 must not turn up here. Its lower version also gives another type name in the
// queries.
constexpr quint8 console5 = 5;

// Event codes of the test's name tables and their classes.
constexpr quint8 zoneEvent = 40;   // other1 is a zone
// The rows and scripts below carry these codes as plain digits, such as "41 65535 -1 1 2" in the
// journal test and "state == 3" in the reacting script. Changing a constant therefore means
// changing those texts as well.
constexpr quint8 loopEvent = 41;   // the unit is a loop
constexpr quint8 relayEvent = 42;  // the unit is a relay
constexpr quint8 readerEvent = 43; // the unit is a reader
constexpr quint8 alarmState = 3;
constexpr quint8 armedState = 24;

// Builds the combined number that names a zone, relay or reader by its device: the device goes in
// the high byte, its own number in the low one. Zone 2 of device 1 is 1 * 256 + 2 = 258, and 513
// is number 1 of device 2. Expected texts in the tests hold these sums already worked out.
quint16 key(quint8 device, quint8 number)
{
    return quint16(device << 8 | number);
}

// Hands over the whole queue and leaves an empty one in a single step under the console's mutex,
// so a command that the script thread queues meanwhile lands either in the returned list or in the
// next one, never in neither. A second call shows just what was queued since.
QList<PkuCommand> takeQueue(VadazPKU &console)
{
    const std::lock_guard<std::recursive_mutex> lock(console.mutex);
    return std::exchange(console.commandQueue, {});
}

// Looks at the length without taking anything, so that it can be polled until the script thread
// has queued what a test expects; takeQueue would lose the commands of a poll that came too early.
int queueSize(VadazPKU &console)
{
    const std::lock_guard<std::recursive_mutex> lock(console.mutex);
    return int(console.commandQueue.size());
}

// Writes a command as one comparable line: the code as four hexadecimal digits, three decimal
// parameters, then the data bytes in hexadecimal. With empty data the line still ends in the space
// before them, which is why expected texts such as "0913 2 5 2 " have a trailing blank that must
// stay.
QString commandText(const PkuCommand &c)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(c.code, 4, 16, QLatin1Char('0'))
        .arg(c.param1)
        .arg(c.param2)
        .arg(c.param3)
        .arg(QString::fromLatin1(c.data.toHex()));
}

QStringList commandTexts(const QList<PkuCommand> &commands)
{
    QStringList texts;
    for (const PkuCommand &c : commands)
        texts.append(commandText(c));
    return texts;
}

} // namespace

// Qt Test runs these private slots in the order they are declared. initTestCase runs once, while
// init and cleanup surround each data row, so no row sees the consoles, journal or files of the
// one before. A slot named with _data fills the rows for the slot of the same name.
class TestScripting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsEveryScriptFileInOrder();
    void loadErrorsAreLoggedAndLoadingGoesOn();
    void processOnceAndReloadAfterStop();
    void noConsoleMapLoadsNothing();

    void scriptsReactInTheScriptThread();
    void finishInterruptsRunningScripts_data();
    void finishInterruptsRunningScripts();
    void stuckScriptIsStoppedAndTheOthersGoOn_data();
    void stuckScriptIsStoppedAndTheOthersGoOn();
    void watchedHandlersConnectAndDisconnectAsEver();
    void mailWithoutAnAddressIsSaid_data();
    void mailWithoutAnAddressIsSaid();

    void queries_data();
    void queries();
    void measurementRequests();
    void controls_data();
    void controls();
    void measurements();
    void journal();
    void journalPastTheEnd();
    void eachRecordToldOnce_data();
    void eachRecordToldOnce();
    void tellingAfterAJournalIsEmptied();
    void recordsHandedOverAtTheStartAreTold();

private:
    void loadScript(const QByteArray &text);
    // Holds the script thread, as a long run of a script does, until the returned object goes.
    std::shared_ptr<void> holdScriptThread();
    // The lines a script wrote to file with writeFile, those of console pku only.
    static QStringList linesOf(const char *file, quint8 pku);
    // Evaluates code in the engine of test.js, so loadScript must have run first in the same row.
    // The value of the last expression comes back, with the global variables and functions of that
    // script in reach.
    QVariant eval(const QString &code) { return harness->eval(QStringLiteral("test.js"), code); }

    // The folder that the server's paths point to during a row. It belongs to the fixture rather
    // than to a test, since scripts and logs are read back from it at any moment of the row.
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<VadazPKU> first;  // console 200
    std::unique_ptr<VadazPKU> second; // console 5
    // Holds plain pointers to the two consoles above and owns neither. The harness is given the
    // address of this map, so the map and the consoles have to outlive whatever the harness is
    // running.
    PkuMap consoles;
    std::unique_ptr<ScriptHarness> harness;
};

// Writes name tables to a temporary folder and loads them into the static data that all tests
// share. The event classes matter more than the texts: they decide whether a record's other1 is
// read as a zone and whether its unit counts as a loop, relay or reader. The folder deletes itself
// when this function returns, so the tables have to be loaded here.
void TestScripting::initTestCase()
{
    bindata::registerFileVersions();
    QTemporaryDir tablesDir;
    NameTables tables;
    tables.stateTexts = {{alarmState, QStringLiteral("Тревога")}, {armedState, QStringLiteral("Взят")}};
    tables.eventTexts = {{zoneEvent, QStringLiteral("Проход в зону")}};
    tables.eventAttributes = {{alarmState, 0x01},
                              {zoneEvent, EventClass::Zone},
                              {loopEvent, EventClass::Loop},
                              {relayEvent, EventClass::Relay},
                              {readerEvent, EventClass::Reader}};
    QVERIFY(DataFixtures::writeNameTables(tablesDir.path(), tables));
    QVERIFY(VadazStatic::loadNameTables(tablesDir.path()));
}

void TestScripting::init()
{
    // Assigning the new folder destroys the one from the row before, which removes its files. By
    // then cleanup has already taken down the harness and the consoles that worked in it.
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    AppPaths::setDataDir(dataDir->path());

    first = std::make_unique<VadazPKU>();
    // Only the VadazData part of the console is assigned; the cast keeps the rest of the object,
    // such as its mutex and queue, out of the copy. The steps after it keep an order: edit the
    // configuration, rebuild the indexes over it, then open the console under its number.
    static_cast<VadazData &>(*first) = DataFixtures::sampleConsole();
    first->devType.insert(3, 200); // a configured type with a name of its own
    first->rebuildIndexes();
    first->open(console200);
    second = std::make_unique<VadazPKU>();
    static_cast<VadazData &>(*second) = DataFixtures::sampleConsole();
    // The sample console has version 210; 199 here makes getPKUTypeStr answer with the other type
    // name, so the two consoles cover both sides of that choice.
    second->versionPKU = 199;
    second->rebuildIndexes();
    second->open(console5);
    consoles = {{console200, first.get()}, {console5, second.get()}};
    harness = std::make_unique<ScriptHarness>();
}

// The harness goes first because its scripts are connected to the consoles and it holds a pointer
// to the map. Freeing a console before it would leave scripts reaching into a destroyed object.
void TestScripting::cleanup()
{
    harness.reset();
    consoles.clear();
    first.reset();
    second.reset();
}

// Writes test.js, loads it and checks that it got an engine. A QVERIFY that fails in here leaves
// just this helper: the failure is recorded, but the calling test goes on with its next line, so
// an eval after it may find no engine.
void TestScripting::loadScript(const QByteArray &text)
{
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("test.js"), text));
    harness->load(&consoles);
    QVERIFY(harness->engine(QStringLiteral("test.js")));
}

// --- Loading

void TestScripting::loadsEveryScriptFileInOrder()
{
    // Each script that runs appends its own name to one shared file, so the lines in that file
    // show both which files ran and in what order.
    const QByteArray writer = "armTorv.writeFile('order.txt', scriptFileName);\n";
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b.js"), writer));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("A.js"), writer));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("C.JS"), writer));
    // A file of no bytes and one of blanks alone are different cases: empty.js gets no engine,
    // while blanks.js gets one although it has nothing to run. Together with A.js, b.js, C.JS and
    // utf16.js that makes the five engines counted below.
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("empty.js"), QByteArray()));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("blanks.js"), " \n\n\t\n"));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral(".hidden.js"), writer));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("notes.txt"), writer));
    // A folder whose name ends in .js must not be taken for a script, and the file inside it must
    // not run either. The hidden file and notes.txt above are the other two candidates that have
    // to be passed over.
    QVERIFY(QDir(ScriptThread::scriptFolder()).mkpath(QStringLiteral("sub.js")));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("sub.js/inner.js"), writer));
    // A byte-order mark chooses the encoding.
    QVERIFY(ScriptHarness::writeScript(
        QStringLiteral("utf16.js"),
        QByteArray("\xFF\xFE") +
            QByteArray::fromRawData(reinterpret_cast<const char *>(u"var text = 'Тревога';"), 42)));

    // The expected order A.js, b.js, C.JS ignores case in the names, and the extension is accepted
    // in capitals too.
    harness->load(&consoles);
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("order.txt")),
             QStringList({QStringLiteral("A.js"), QStringLiteral("b.js"), QStringLiteral("C.JS")}));

    VadazScript *script = harness->script();
    QStringList loaded;
    const QList<QJSEngine *> engines = script->engines();
    for (QJSEngine *engine : engines) {
        const QJSValue global = engine->globalObject();
        loaded.append(global.property(QStringLiteral("scriptFileName")).toString());
        // Every engine sees the same script object as armTorv, while the notifier objects checked
        // further down belong to the engine and are separate for each file.
        QCOMPARE(global.property(QStringLiteral("armTorv")).toQObject(), script);
        QCOMPARE(global.property(QStringLiteral("scriptPatch")).toString(),
                 QDir(ScriptThread::scriptFolder()).absolutePath());
        QCOMPARE(engine->parent(), static_cast<QObject *>(script));
        // Notifier objects of the file's own.
        const struct
        {
            const char *global;
            const QMetaObject *type;
        } notifiers[] = {{"mqtt", &Mqtt::staticMetaObject},
                         {"udpSocket", &UdpSocket::staticMetaObject},
                         {"smtp", &Smtp::staticMetaObject},
                         {"sms", &GsmSMS::staticMetaObject}};
        for (const auto &notifier : notifiers) {
            QObject *object = global.property(QString::fromLatin1(notifier.global)).toQObject();
            QVERIFY2(object, notifier.global);
            QCOMPARE(object->metaObject(), notifier.type);
            QCOMPARE(object->parent(), static_cast<QObject *>(engine));
        }
    }
    // The count is checked before the first two engines are indexed, as at(1) needs at least two
    // of them.
    QCOMPARE(engines.size(), 5);
    QVERIFY(engines.at(0)->globalObject().property(QStringLiteral("udpSocket")).toQObject() !=
            engines.at(1)->globalObject().property(QStringLiteral("udpSocket")).toQObject());
    // This sort tells capitals from small letters, so C.JS comes before b.js here. It serves to
    // compare the set of loaded files; the order in which they ran was checked above through
    // order.txt.
    loaded.sort();
    QCOMPARE(loaded, QStringList({QStringLiteral("A.js"), QStringLiteral("C.JS"), QStringLiteral("b.js"),
                                  QStringLiteral("blanks.js"), QStringLiteral("utf16.js")}));
    // The file is the mark FF FE followed by 21 characters of two bytes each, hence the length 42
    // given when it was written. Reading the word back whole shows that the bytes were decoded as
    // UTF-16.
    QCOMPARE(harness->eval(QStringLiteral("utf16.js"), QStringLiteral("text")).toString(),
             QStringLiteral("Тревога"));
    QVERIFY(ScriptHarness::logFileLines(QStringLiteral("script.log")).isEmpty());
}

void TestScripting::loadErrorsAreLoggedAndLoadingGoesOn()
{
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("bad.js"),
                                       "armTorv.signalUpdateSh.connect(function(pku, zone) { "
                                       "armTorv.writeFile('bad.txt', 'zone ' + zone); });\n"
                                       "var before = 1;\n"
                                       "notDefinedAnywhere();\n"
                                       "armTorv.writeFile('bad.txt', 'never');\n"));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("broken.js"), "var a = 1;\nvar b = ;\n"));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("good.js"), "armTorv.writeFile('good.txt', 'ran');\n"));
    harness->load(&consoles);

    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QCOMPARE(lines.size(), 2);
    const QString stamp = QStringLiteral("^\\[\\d\\d\\.\\d\\d\\.\\d\\d, \\d\\d:\\d\\d:\\d\\d\\] ");
    QVERIFY2(
        QRegularExpression(stamp + QStringLiteral("Script \\(bad\\.js\\) error at line 3: ReferenceError: "
                                                  "notDefinedAnywhere is not defined$"))
            .match(lines.at(0))
            .hasMatch(),
        qPrintable(lines.at(0)));
    QVERIFY2(
        QRegularExpression(stamp + QStringLiteral("Script \\(broken\\.js\\) error at line 2: SyntaxError: "))
            .match(lines.at(1))
            .hasMatch(),
        qPrintable(lines.at(1)));
    // good.js sorts after both failing files, so its line proves that neither kind of error ends
    // the loading.
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("good.txt")), QStringList(QStringLiteral("ran")));

    // What the failing file set up before its error stays active.
    first->setShState(key(1, 2), armedState);
    // The number is the combined key of device 1, zone 2: 256 + 2 = 258. The handler answers
    // although its file failed later on.
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("bad.txt")), QStringList(QStringLiteral("zone 258")));
}

void TestScripting::processOnceAndReloadAfterStop()
{
    loadScript("armTorv.writeFile('loads.txt', 'loaded');\n");
    VadazScript *script = harness->script();
    const QList<QJSEngine *> engines = script->engines();

    // A second process() while a script object exists changes nothing: same object, same engines,
    // and loads.txt still has one line. After stop() the object is gone, and the next process()
    // builds a new one and runs the files again, which gives the second line.
    harness->worker()->process();
    QCOMPARE(harness->script(), script);
    QCOMPARE(script->engines(), engines);
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("loads.txt")).size(), 1);

    harness->worker()->stop();
    QVERIFY(!harness->script());
    harness->worker()->process();
    QVERIFY(harness->script());
    QCOMPARE(harness->script()->engines().size(), 1);
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("loads.txt")).size(), 2);

    // The consoles are connected to the new script object only.
    QSignalSpy updates(harness->script(), &VadazScript::signalUpdateSh);
    first->setShState(key(1, 1), armedState);
    // One zone change gives exactly one signal from the new object. Two would mean that the reload
    // had connected the consoles twice.
    QCOMPARE(updates.size(), 1);
}

void TestScripting::noConsoleMapLoadsNothing()
{
    QVERIFY(
        ScriptHarness::writeScript(QStringLiteral("test.js"), "armTorv.writeFile('loads.txt', 'loaded');\n"));
    // Without a console map the script object is still created but no file is run, so callers can
    // rely on script() while having to expect an empty engine list.
    harness->load(nullptr);
    QVERIFY(harness->script());
    QVERIFY(harness->script()->engines().isEmpty());
    QVERIFY(ScriptHarness::logFileLines(QStringLiteral("loads.txt")).isEmpty());
}

// --- The script thread

void TestScripting::scriptsReactInTheScriptThread()
{
    // Port 0 lets the system pick a free port, and the number it chose is written into the script
    // text below. The socket is bound before the script starts, so a datagram cannot arrive before
    // there is a receiver.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QVERIFY(ScriptHarness::writeScript(
        QStringLiteral("react.js"),
        "var port = " + QByteArray::number(receiver.localPort()) +
            ";\n"
            "armTorv.signalUpdateSh.connect(function(pku, zone) {\n"
            "    var state = armTorv.getShState(pku, zone);\n"
            "    armTorv.writeFile('seen.txt', 'zone ' + pku + ' ' + zone + ' ' + state);\n"
            "    if (state == 3) {\n"
            "        udpSocket.writeDatagram(armTorv.translit(armTorv.getShDescription(pku, zone)) + ': ' +\n"
            "                                armTorv.convertStateToDescript(state), '127.0.0.1', port);\n"
            "        armTorv.controlSh_Arm(pku, 1, 3);\n"
            "        armTorv.controlRelay(pku, 1, 1, armTorv.RL_ON);\n"
            "    }\n"
            "});\n"
            "armTorv.signalNewEvent.connect(function(pku, count) {\n"
            "    var last = count - 1;\n"
            "    armTorv.writeFile('events.txt', [pku, count, armTorv.getEvent(pku, last),\n"
            "        armTorv.getEventDev(pku, last), armTorv.getEventUnit(pku, last),\n"
            "        armTorv.getEventZone(pku, last), armTorv.getEventDescr(pku, last)].join(' '));\n"
            "});\n"
            "var ticks = 0;\n"
            "var interval = armTorv.setInterval(function() { if (++ticks == 3) {\n"
            "    armTorv.clearInterval(interval); armTorv.writeFile('timer.txt', 'three ticks'); } }, "
            "20);\n"));
    // From here the scripts run beside the test. Their results are waited for with QTRY, which
    // keeps this thread's events running and asks again until the time is up.
    harness->start(&consoles);

    // The console changes state in this thread, as its polling thread does.
    first->setShState(key(1, 2), alarmState);
    QTRY_COMPARE(ScriptHarness::logFileLines(QStringLiteral("seen.txt")),
                 QStringList(QStringLiteral("zone 200 258 3")));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(receiver.receiveDatagram().data(), QStringLiteral("Okno: Тревога").toUtf8());
    // Waits for both commands before emptying the queue. The handler queues them one after the
    // other, so taking the queue at the first sign of a command could split the pair.
    QTRY_COMPARE(queueSize(*first), 2);
    // Arming gives code 0913 with device 1, zone 3 and a last value of 2. The relay command has
    // code 0915 and carries five zero bytes, since no times were passed.
    QCOMPARE(commandTexts(takeQueue(*first)),
             QStringList({QStringLiteral("0913 1 3 2 "), QStringLiteral("0915 1 1 1 0000000000")}));

    // This is the first record of an empty journal, so append returns index 0 and the signal
    // carries count 1; the handler reads at count - 1. Because event 40 has the zone class, other1
    // = 7 comes back from getEventZone.
    EventData event;
    event.date = packDateTime(QDateTime(QDate(2025, 3, 12), QTime(10, 20, 30)));
    event.event = zoneEvent;
    event.device = 2;
    event.unit = 1;
    event.other1 = 7;
    QCOMPARE(first->events.append(event), 0);
    // The line is pku, count, event, device, unit, zone and the description. simplified() brings
    // the expected text to single blanks with none at the ends, in case the description is empty
    // or spaced otherwise.
    QTRY_COMPARE(
        ScriptHarness::logFileLines(QStringLiteral("events.txt")),
        QStringList((QStringLiteral("200 1 40 2 1 7 ") + first->events.eventDescription(0)).simplified()));
    QTRY_COMPARE(ScriptHarness::logFileLines(QStringLiteral("timer.txt")),
                 QStringList(QStringLiteral("three ticks")));

    QVERIFY(harness->finish());
}

// Three places where a script can loop without end: the top level of a file, a timer callback and
// a signal handler. Shutting down has to break into each of them.
void TestScripting::finishInterruptsRunningScripts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("while loading") << QByteArray("while (true) {}\n");
    QTest::newRow("in a timer") << QByteArray("armTorv.setTimeout(function() { for (;;) {} }, 0);\n");
    QTest::newRow("in a handler") << QByteArray(
        "armTorv.signalUpdateSh.connect(function() { while (true) {} });\n");
}

void TestScripting::finishInterruptsRunningScripts()
{
    QFETCH(QByteArray, text);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("busy.js"), text));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("later.js"), "armTorv.writeFile('later.txt', 'x');\n"));
    // The false means that start does not wait for the loading, which in the first row never ends
    // by itself.
    harness->start(&consoles, false);
    // The pauses give the script time to get going: the first lets the file load and connect its
    // handler, and the zone change then drives the handler row into its loop before finish is
    // called. In the other two rows the change plays no part.
    QTest::qWait(100);
    first->setShState(key(1, 1), alarmState);
    QTest::qWait(100);

    // finish must return true within five seconds although the script would never give the thread
    // back by itself.
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(harness->finish());
    QVERIFY(elapsed.elapsed() < 5000);
    // Nothing is logged for a script that the shutdown interrupted.
    for (const QString &line : ScriptHarness::logFileLines(QStringLiteral("script.log")))
        QVERIFY2(!line.contains(QLatin1String("busy.js")), qPrintable(line));
}

void TestScripting::stuckScriptIsStoppedAndTheOthersGoOn_data()
{
    // The stuck file, loaded first; its handler is also connected first, so a stuck handler holds the
    // very emission that the other file's handler waits in.
    QTest::addColumn<QByteArray>("stuck");
    QTest::addColumn<QString>("what");
    // A handler and a timer set up before the stall. They write to stuck.txt, so once the file has
    // been stopped, any new line there would show that one of them survived. The timer runs every
    // 50 ms, twice as often as the other file's.
    const QByteArray alsoSetUp =
        "armTorv.signalUpdateSh.connect(function() { armTorv.writeFile('stuck.txt', 'handler'); });\n"
        "armTorv.setInterval(function() { armTorv.writeFile('stuck.txt', 'tick'); }, 50);\n";
    QTest::newRow("while loading") << QByteArray(alsoSetUp + "armTorv.writeFile('stall.txt', 'begins');\n"
                                                             "while (true) {}\n")
                                   << QStringLiteral("while loading");
    // Here the file loads to its end and the loop begins 100 ms later in a callback, so the
    // message has to name the kind of timer instead of the loading.
    QTest::newRow("in a timer") << QByteArray(alsoSetUp + "armTorv.setTimeout(function() {\n"
                                                          "    armTorv.writeFile('stall.txt', 'begins');\n"
                                                          "    for (;;) {}\n"
                                                          "}, 100);\n")
                                << QStringLiteral("in a setTimeout callback");
    QTest::newRow("in a handler") << QByteArray("var first = true;\n"
                                                "armTorv.signalUpdateSh.connect(function() {\n"
                                                "    if (!first) armTorv.writeFile('stuck.txt', 'handler');\n"
                                                "    first = false;\n"
                                                "    armTorv.writeFile('stall.txt', 'begins');\n"
                                                "    while (true) {}\n"
                                                "});\n")
                                  << QStringLiteral("in a signal handler connected at line 2");
}

void TestScripting::stuckScriptIsStoppedAndTheOthersGoOn()
{
    QFETCH(QByteArray, stuck);
    QFETCH(QString, what);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_stuck.js"), stuck));
    QVERIFY(ScriptHarness::writeScript(
        QStringLiteral("b_other.js"),
        "armTorv.signalUpdateSh.connect(function(pku, zone) { armTorv.writeFile('other.txt', 'zone ' + "
        "zone); });\n"
        "armTorv.setInterval(function() { armTorv.writeFile('ticks.txt', 'tick'); }, 100);\n"));
    // Created before the start, so that a critical message given while the files are loading is
    // caught as well.
    LogCapture log;
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    // A stall while loading holds up the start, which the test does not wait for.
    harness->start(&consoles, row != QLatin1String("while loading"));
    // Only the handler row needs a signal to run into its loop. The change is to zone 257, so that
    // the later 258 can be told apart from it in other.txt.
    if (row == QLatin1String("in a handler"))
        first->setShState(key(1, 1), alarmState);
    // The script writes this line just before it enters the loop, so the processor time read next
    // is a starting point close to the beginning of the stall. A negative reading would mean that
    // the time could not be measured.
    QTRY_VERIFY(!ScriptHarness::logFileLines(QStringLiteral("stall.txt")).isEmpty());
    const qint64 stallCpuMs = harness->threadCpuMs();
    QVERIFY(stallCpuMs >= 0);
    const int limitMs = ScriptWatchdog::runLimitMs;
    // The limit is the script thread's processor time; a machine busy with other tests gives it only a
    // share of a processor, and the clock runs on meanwhile.
    const int waitMs = 180000;

    // During the stall a zone changes: the other file's handler sees it, and its timer ticks, within the
    // limit and a second of the script thread's processor time; and the stuck file is named in one
    // critical line.
    const qsizetype ticks = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    // In the loading row b_other.js has not been loaded yet at this moment, because the files are
    // loaded one after the other and the first one is stuck. Its handler must still be given zone
    // 258 once the stall is over.
    first->setShState(key(1, 2), alarmState);
    QTRY_VERIFY_WITH_TIMEOUT(
        ScriptHarness::logFileLines(QStringLiteral("other.txt")).contains(QStringLiteral("zone 258")),
        waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > ticks, waitMs);
    // Compares processor time used by the script thread, not time on the clock. The extra 1000 ms
    // cover the interruption and the work of the other file up to its next tick.
    QVERIFY(harness->threadCpuMs() - stallCpuMs < limitMs + 1000);
    // The line is written once the thread is back, so that it says what happened.
    const QString line =
        QStringLiteral("Script (a_stuck.js) ran longer than 5 s %1: interrupted, the script is stopped")
            .arg(what);
    // The whole list is compared with one line, so a second critical message, about either file,
    // would fail here.
    QTRY_COMPARE(log.messages(QtCriticalMsg), QStringList(line));
    // The watchdog's thread says it first and then writes it to the script log: the file may lag.
    const auto lastScriptLogLine = [] {
        const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
        return lines.isEmpty() ? QString() : lines.constLast();
    };
    // The log puts a time stamp in front of each line, hence a comparison of the end alone.
    QTRY_VERIFY2(lastScriptLogLine().endsWith(line), qPrintable(lastScriptLogLine()));

    // The stuck file is stopped: its engine, timers and handlers are gone; the other goes on at once.
    VadazScript *script = harness->script();
    // One engine is left, that of b_other.js. The removal is waited for, since the message can be
    // out before the script thread has finished taking the file down.
    QTRY_COMPARE(script->engines().size(), 1);
    int timers = -1;
    // The timers belong to the script thread, so they are counted there. The variable is captured
    // by reference and read on the next line, which relies on the call having run by then; -1
    // would show that it had not. The one timer left is the 100 ms interval of b_other.js.
    harness->inScriptThread(script, [&] { timers = script->timerCount(); });
    QCOMPARE(timers, 1);
    // Taken after the engine has gone, so lines that the stuck file wrote earlier do not matter.
    // The zone change and the ticks that follow give its handler and its timer every occasion to
    // add one.
    const QStringList stuckLines = ScriptHarness::logFileLines(QStringLiteral("stuck.txt"));
    const qsizetype ticked = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    first->setShState(key(1, 3), alarmState);
    // Within one second now, on the clock: with the stuck file gone nothing holds the signal up
    // any more. 259 is device 1, zone 3.
    QTRY_VERIFY_WITH_TIMEOUT(
        ScriptHarness::logFileLines(QStringLiteral("other.txt")).contains(QStringLiteral("zone 259")), 1000);
    // Three ticks of the other file's timer: the stuck file's (every 50 ms) would have written.
    QTRY_VERIFY(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() >= ticked + 3);
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("stuck.txt")), stuckLines);
    QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
    QVERIFY(harness->finish());
}

void TestScripting::watchedHandlersConnectAndDisconnectAsEver()
{
    // Handlers are connected through the watchdog's wrappers: with a receiver as this, disconnected by
    // the function the script knows, also from inside themselves; a C++ slot keeps its own connection.
    loadScript("var seen = [];\n"
               "var receiver = { name: 'receiver' };\n"
               "function onZone(pku, zone) { seen.push(this.name + ' ' + zone); }\n"
               "function once(pku, zone) { seen.push('once ' + zone); armTorv.signalUpdateSh.disconnect(once); }\n"
               "armTorv.signalUpdateSh.connect(receiver, onZone);\n"
               "armTorv.signalUpdateSh.connect(once);\n"
               "armTorv.signalUpdateSh.connect(armTorv.writeLog);\n");
    // Zone 257 must reach all three connections: the method with its receiver's name, the function
    // that disconnects itself while it is being called, and writeLog, which leaves one line in
    // script.log. Disconnecting inside the call must not disturb the connection that follows it.
    first->setShState(key(1, 1), alarmState);
    QCOMPARE(eval(QStringLiteral("seen.join()")).toString(), QStringLiteral("receiver 257,once 257"));
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("script.log")).size(), 1);
    eval(QStringLiteral("armTorv.signalUpdateSh.disconnect(receiver, onZone);\n"
                        "armTorv.signalUpdateSh.disconnect(armTorv.writeLog);"));
    // By now all three are disconnected, so this second change must leave both the list and the
    // log as they were.
    first->setShState(key(1, 2), alarmState);
    QCOMPARE(eval(QStringLiteral("seen.join()")).toString(), QStringLiteral("receiver 257,once 257"));
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("script.log")).size(), 1);
}

// --- Queries, controls, measurements, journal

void TestScripting::mailWithoutAnAddressIsSaid_data()
{
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("call");
    QTest::newRow("send") << QByteArray("smtp.send('Тревога: Зона 3');") << QStringLiteral("smtp.send");
    QTest::newRow("sendTo") << QByteArray("smtp.sendTo('Тревога: Зона 3', '');")
                            << QStringLiteral("smtp.sendTo");
    QTest::newRow("sendDelay") << QByteArray("smtp.setDelay(0); smtp.sendDelay('Тревога: Зона 3');")
                               << QStringLiteral("smtp.sendDelay");
    QTest::newRow("sendDelayTo") << QByteArray("smtp.setDelay(0); smtp.sendDelayTo('Тревога: Зона 3', '');")
                                 << QStringLiteral("smtp.sendDelayTo");
}

void TestScripting::mailWithoutAnAddressIsSaid()
{
    // As the server runs them: the mails in a mail thread, the script file in the script thread.
    QFETCH(QByteArray, code);
    QFETCH(QString, call);
    SmtpSender::startMailThread();
    // Stops the mail thread however the test ends; a check that fails returns from the function at
    // once, and the thread would otherwise run on into the next row.
    const auto stopMails = qScopeGuard([] { SmtpSender::stopMailThread(5000); });
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("alarm.js"), code));
    harness->start(&consoles);
    const QString line =
        QStringLiteral("Mail (alarm.js): %1 has no address to mail to, the text is not sent "
                       "(\"Тревога: Зона 3\"); set the address first with smtp.setAddress(to, "
                       "from, password, subject, host, port)")
            .arg(call);
    QTRY_VERIFY_WITH_TIMEOUT(
        ScriptHarness::logFileLines(QStringLiteral("script.log")).join(QLatin1Char('\n')).contains(line),
        30000);
    // One mail that cannot be sent gives one line and no others.
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("script.log")).size(), 1);
    QVERIFY(harness->finish());
}

void TestScripting::queries_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("expected");
    // The expression is both the code to run and the name of the row, so a failure in the report
    // names the call. Expressions therefore have to differ from one another.
    const auto row = [](const char *expression, const QString &expected) {
        QTest::newRow(expression) << QString::fromLatin1(expression) << expected;
    };

    row("armTorv.getListPKU()", QStringLiteral("5,200"));
    row("armTorv.getListDevices(200)", QStringLiteral("1,2,3"));
    row("armTorv.getListParts(200)", QStringLiteral("1,2"));
    row("armTorv.getListGParts(200)", QStringLiteral("100"));
    // Lists of zones hold combined numbers: 259 is zone 3 of device 1 and 513 is zone 1 of device
    // 2. A partition that is not there gives an empty list, which is an empty string in this
    // comparison.
    row("armTorv.getListPartSh(200, 2)", QStringLiteral("259,513"));
    row("armTorv.getListPartSh(200, 9)", QString());
    row("armTorv.getListPartExit(200, 2)", QStringLiteral("513,514"));
    row("armTorv.getListPartDev(200, 1)", QStringLiteral("1"));
    row("armTorv.getListGPartParts(200, 100)", QStringLiteral("1,2"));
    row("armTorv.getListSh(200, 1)", QStringLiteral("1,2,3"));
    row("armTorv.getListExit(200, 2)", QStringLiteral("1,2"));
    row("armTorv.getListRelay(200, 1)", QStringLiteral("1,2"));
    row("armTorv.getListReader(200, 2)", QStringLiteral("0,1,2"));
    row("armTorv.getPKUVersion(200)", QStringLiteral("210"));
    row("armTorv.getPKUTypeStr(200)", QStringLiteral("В3000М"));
    row("armTorv.getPKUTypeStr(5)", QStringLiteral("В3000"));
    row("armTorv.getPKUDescription(200)", QStringLiteral("Пульт охраны корпуса А"));
    row("armTorv.getDeviceDescription(200, 0)", QStringLiteral("ПКУ 0/200"));
    row("armTorv.getDeviceDescription(5, 0)", QStringLiteral("ПКУ 0/5"));
    row("armTorv.getDeviceDescription(200, 2)", QStringLiteral("Контроллер двери"));
    row("armTorv.getDeviceDescription(200, 9)", QString());
    // Device 3 has the type 200 that init put in, and gets a name made from the number. A type
    // without a name and a device that does not exist both answer with the same word for unknown.
    row("armTorv.getDeviceTypeStr(200, 3)", QStringLiteral("Пользов. 200"));
    row("armTorv.getDeviceTypeStr(200, 1)", QStringLiteral("Неизвестный"));
    row("armTorv.getDeviceTypeStr(200, 9)", QStringLiteral("Неизвестный"));
    row("armTorv.getDeviceType(200, 2)", QStringLiteral("4"));
    // An unknown device on a known console gives type 255, whereas an unknown console gives 0, as
    // a row further down shows. Scripts can tell the two cases apart by this.
    row("armTorv.getDeviceType(200, 9)", QStringLiteral("255"));
    row("armTorv.getDeviceVersion(200, 1)", QStringLiteral("310"));
    row("armTorv.getDeviceVersion(200, 9)", QStringLiteral("0"));
    row("armTorv.getDevicePart(200, 2)", QStringLiteral("2"));
    row("armTorv.getDeviceTamperState(200, 1)", QStringLiteral("149"));
    row("armTorv.getDevicePowerState(200, 1)", QStringLiteral("24"));
    row("armTorv.getDevicePowerState(200, 2)", QStringLiteral("0"));
    // The same zone asked for in both forms: as 257 in one number and as device 1, zone 1 in two.
    // Both must reach the state that the test sets.
    row("armTorv.getShState(200, 257)", QStringLiteral("3"));
    row("armTorv.getShState(200, 1, 1)", QStringLiteral("3"));
    row("armTorv.getShState(200, 1, 2)", QStringLiteral("0"));
    row("armTorv.getShPart(200, 1, 3)", QStringLiteral("2"));
    row("armTorv.getShDescription(200, 258)", QStringLiteral("Окно"));
    row("armTorv.getShDescription(200, 2, 1)", QString());
    row("armTorv.getRelayState(200, 1, 1)", QStringLiteral("1"));
    row("armTorv.getExitState(200, 513)", QStringLiteral("24"));
    row("armTorv.getExitPart(200, 2, 2)", QStringLiteral("2"));
    row("armTorv.getRelayDescription(200, 2, 1)", QStringLiteral("Замок"));
    row("armTorv.getReaderState(200, 2, 1)", QStringLiteral("7"));
    row("armTorv.getReaderDescription(200, 513)", QStringLiteral("Вход"));
    row("armTorv.getPartState(200, 1)", QStringLiteral("3"));
    row("armTorv.getPartDescription(200, 2)", QStringLiteral("Офис"));
    // 100 is a group and not a partition, yet the same call finds its description.
    row("armTorv.getPartDescription(200, 100)", QStringLiteral("Первый этаж"));
    row("armTorv.getPartDescription(200, 7)", QString());

    // A console the server does not have.
    row("armTorv.getListDevices(9)", QString());
    row("armTorv.getListPartSh(9, 1)", QString());
    row("armTorv.getPKUVersion(9)", QStringLiteral("0"));
    row("armTorv.getPKUTypeStr(9)", QString());
    row("armTorv.getDeviceDescription(9, 0)", QString());
    row("armTorv.getDeviceType(9, 1)", QStringLiteral("0"));
    row("armTorv.getDeviceTypeStr(9, 1)", QString());
    row("armTorv.getShState(9, 257)", QStringLiteral("0"));
    row("armTorv.getPartDescription(9, 1)", QString());
}

void TestScripting::queries()
{
    QFETCH(QString, expression);
    QFETCH(QString, expected);
    // One word holds two states: 149 in the high byte comes back as the tamper state and 24 in the
    // low byte as the power state. Device 2 is left unset and answers 0.
    first->setDeviceState(1, quint16(149 << 8 | 24));
    first->setShState(key(1, 1), alarmState);
    first->setRlState(key(1, 1), 1);
    first->setExState(key(2, 1), armedState);
    first->setRdState(key(2, 1), 7);
    {
        // The inner block ends the writer's life before the script is loaded, so the partition's
        // state is written by the time anything reads it.
        VadazState::Writer state(*first);
        state->partState.insert(1, alarmState);
    }
    loadScript("var loaded = true;\n");
    // Turns each result into one text: a list is joined with commas, anything else goes through
    // String(). An empty list and an empty text look the same after this, so these rows do not
    // tell the two apart.
    const QVariant value =
        eval(QStringLiteral("var v = %1; Array.isArray(v) ? v.join(',') : String(v)").arg(expression));
    QCOMPARE(value.toString(), expected);
}

void TestScripting::measurementRequests()
{
    // The calls run while the file loads, and the requests are then read from the console's maps:
    // the device is the key, the requested numbers are the bytes. So 259 is stored as number 3
    // under device 1, the same as if it had been passed as 1, 3.
    loadScript("armTorv.requestShADC(200, 1, 2);\n"
               "armTorv.requestCount(200, 259);\n"
               "armTorv.requestInterval(200, 1, 1);\n"
               "armTorv.requestDust(200, 2, 1);\n"
               "armTorv.requestDust(200, 5);\n" // no device address: nothing
               "armTorv.requestShADC(9, 257);\n");
    // The request maps have a mutex of their own, separate from the one that guards the command
    // queue, and it is held for all four comparisons.
    const std::lock_guard<std::mutex> lock(first->paramMutex);
    QCOMPARE(first->adcRequests, (QMap<quint8, QByteArray>{{1, QByteArray("\x02")}}));
    QCOMPARE(first->counterRequests, (QMap<quint8, QByteArray>{{1, QByteArray("\x03")}}));
    QCOMPARE(first->intervalRequests, (QMap<quint8, QByteArray>{{1, QByteArray("\x01")}}));
    QCOMPARE(first->dustRequests, (QMap<quint8, QByteArray>{{2, QByteArray("\x01")}}));
}

void TestScripting::controls_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QStringList>("commands");

    // 517 is 2 * 256 + 5, so this row and the next one, which passes 2 and 5, must queue the same
    // command. The last number is 2 for arming and 0 for disarming.
    QTest::newRow("arm zone") << QStringLiteral("armTorv.controlSh_Arm(200, 517)")
                              << QStringList(QStringLiteral("0913 2 5 2 "));
    QTest::newRow("arm zone by device")
        << QStringLiteral("armTorv.controlSh_Arm(200, 2, 5)") << QStringList(QStringLiteral("0913 2 5 2 "));
    QTest::newRow("disarm zone") << QStringLiteral("armTorv.controlSh_DisArm(200, 1, 3)")
                                 << QStringList(QStringLiteral("0913 1 3 0 "));
    QTest::newRow("arm partition") << QStringLiteral("armTorv.controlPart_Arm(200, 1)")
                                   << QStringList(
                                          {QStringLiteral("0913 1 1 2 "), QStringLiteral("0913 1 2 2 ")});
    // Group 100 consists of partitions 1 and 2, and the command is sent for each of their zones: 1
    // and 2 of device 1 from the first, zone 3 of device 1 and zone 1 of device 2 from the second.
    // The lists must be written in sorted order, as the test sorts what it finds.
    QTest::newRow("disarm group") << QStringLiteral("armTorv.controlPart_DisArm(200, 100)")
                                  << QStringList(
                                         {QStringLiteral("0913 1 1 0 "), QStringLiteral("0913 1 2 0 "),
                                          QStringLiteral("0913 1 3 0 "), QStringLiteral("0913 2 1 0 ")});
    QTest::newRow("partition without zones")
        << QStringLiteral("armTorv.controlPart_Arm(200, 7)") << QStringList();
    QTest::newRow("relay on") << QStringLiteral("armTorv.controlRelay(200, 258, armTorv.RL_ON)")
                              << QStringList(QStringLiteral("0915 1 2 1 0000000000"));
    QTest::newRow("relay by device") << QStringLiteral(
                                            "armTorv.controlRelay(200, 1, 2, armTorv.RL_BLINK_ON_TIME)")
                                     << QStringList(QStringLiteral("0915 1 2 8 0000000000"));
    // The three times fill five bytes, the first one byte wide and the others two with the high
    // byte first: 15 is 0f, 300 is 012c and 1025 is 0401.
    QTest::newRow("relay with times")
        << QStringLiteral("armTorv.controlRelay(200, 258, armTorv.RL_ON_TIME, 15, 300, 1025)")
        << QStringList(QStringLiteral("0915 1 2 3 0f012c0401"));
    // The same layout at the upper ends: 255 fills the single byte and 65535 both bytes of the
    // second time, while 1 is padded to 0001.
    QTest::newRow("relay with times by device")
        << QStringLiteral("armTorv.controlRelay(200, 1, 2, armTorv.RL_OF_TIME, 255, 65535, 1)")
        << QStringList(QStringLiteral("0915 1 2 4 ffffff0001"));
    QTest::newRow("reader") << QStringLiteral("armTorv.controlReader(200, 513, armTorv.RD_UNLOCK)")
                            << QStringList(QStringLiteral("0923 2 1 7 "));
    QTest::newRow("reader by device") << QStringLiteral("armTorv.controlReader(200, 2, 2, armTorv.RD_OPEN)")
                                      << QStringList(QStringLiteral("0923 2 2 0 "));
    QTest::newRow("beep") << QStringLiteral("armTorv.sendDeviceBeep(200, 2, armTorv.BP_BEEP_BEEP)")
                          << QStringList(QStringLiteral("092b 2 11 5 "));
    // The five letters become five bytes, one each, as in code page 866 and not in UTF-8, where
    // they would take ten.
    QTest::newRow("text") << QStringLiteral("armTorv.sendDeviceText(200, 2, 'Дверь')")
                          << QStringList(QStringLiteral("092b 2 12 0 84a2a5e0ec"));
    // Both calls name a console that is not in the map. They must neither queue anything on the
    // two that are nor throw, since the 'done' after them has to be reached.
    QTest::newRow("unknown console") << QStringLiteral(
                                            "armTorv.controlSh_Arm(9, 517); armTorv.controlRelay(9, 258, 1)")
                                     << QStringList();
}

void TestScripting::controls()
{
    QFETCH(QString, call);
    QFETCH(QStringList, commands);
    loadScript("var loaded = true;\n");
    // The text after the calls comes back only if none of them threw, so a row that expects no
    // commands cannot pass because of a script error.
    QCOMPARE(eval(call + QStringLiteral("; 'done'")).toString(), QStringLiteral("done"));
    QStringList queued = commandTexts(takeQueue(*first));
    // Sorting makes the comparison independent of the order in which zones were queued; that order
    // is not tested here.
    queued.sort();
    QCOMPARE(queued, commands);
    QVERIFY(takeQueue(*second).isEmpty());
}

void TestScripting::measurements()
{
    // keep returns a handler that notes the kind of signal with its arguments. An argument that
    // the signal does not have is undefined and joins as an empty text, which explains the blank
    // at the end of the dust, interval and count entries.
    loadScript("var seen = [];\n"
               "function keep(kind) { return function(pku, zone, a, b) {\n"
               "    seen.push([kind, pku, zone, a, b].join(' ')); }; }\n"
               "armTorv.signalUpdateDust.connect(keep('dust'));\n"
               "armTorv.signalUpdateCount.connect(keep('count'));\n"
               "armTorv.signalUpdateInterval.connect(keep('interval'));\n"
               "armTorv.signalUpdateADC.connect(keep('adc'));\n");
    {
        VadazState::Writer state(*first);
        state->deviceTypes.insert(1, 2);
        state->deviceVersions.insert(1, 310);
    }
    // The last argument chooses the signal: 10 gives dust, 8 interval and 7 count. Dust is cut to
    // one byte, so 300 arrives as 300 - 256 = 44, while 70000 and 5000000000 pass whole. The kind
    // 3 and the text that is not a number reach no handler.
    emit first->adc.signalUpdateADCV(console200, key(1, 5), QVariant(300), 10);
    emit first->adc.signalUpdateADCV(console200, key(1, 5), QVariant(70000u), 8);
    emit first->adc.signalUpdateADCV(console200, key(1, 5), QVariant(5000000000ull), 7);
    emit first->adc.signalUpdateADCV(console200, key(1, 5), QVariant(12), 3);
    emit first->adc.signalUpdateADCV(console200, key(1, 5), QVariant(QStringLiteral("many")), 10);
    emit first->adc.signalUpdateADC(console200, key(1, 2), 17);
    // 2306 is 9 * 256 + 2. The signal still reaches the scripts with its raw value 17, but with an
    // empty text, as the device's type and version are not known.
    emit first->adc.signalUpdateADC(console200, key(9, 2), 17); // a device the console did not report

    const QString value = VadazStatic::adcValueText(2, 2, 17, 310);
    QVERIFY(!value.isEmpty());
    QCOMPARE(eval(QStringLiteral("seen.join('|')")).toString(),
             QStringLiteral("dust 200 261 44 |interval 200 261 70000 |count 200 261 5000000000 |"
                            "adc 200 258 17 %1|adc 200 2306 17 ")
                 .arg(value));
}

void TestScripting::journal()
{
    VadazEvents &events = first->events;
    EventData e;
    e.date = packDateTime(QDateTime(QDate(2025, 3, 12), QTime(10, 20, 30)));
    e.event = zoneEvent;
    // 130 * 256 + 1 is 33281, which does not fit a signed 16-bit number, so scripts see 33281 -
    // 65536 = -32255. The sign is part of what they are used to and must be kept.
    e.other1 = key(130, 1); // device 130: a negative zone number for scripts
    QCOMPARE(events.append(e), 0);
    e = EventData();
    e.event = loopEvent;
    e.flags = EventFlag::PartNumber;
    e.device = 1;
    e.unit = 2;
    e.other1 = 65535;
    QCOMPARE(events.append(e), 1);
    // The flags are replaced, not added to, so the record that follows is the same but without its
    // partition number: getEventPart gives 65535 for the first and 0 for this one. RelayUnit also
    // outweighs the loop class of the event, so the unit counts as a relay.
    e.flags = EventFlag::RelayUnit;
    QCOMPARE(events.append(e), 2);
    e = EventData();
    e.event = readerEvent;
    e.flags = EventFlag::KeyCode;
    QString holder, otherHolder;
    // Eight key bytes are shown in reverse order, 0102030405060708 as 0807060504030201. The three
    // bytes of the next record give no key text at all.
    QCOMPARE(events.addEvent(e, QByteArray::fromHex("0102030405060708"), holder), 3);
    QCOMPARE(events.addEvent(e, QByteArray::fromHex("f0aabb"), otherHolder), 4);

    loadScript(
        "function record(i) {\n"
        "    return [armTorv.getEvent(200, i), armTorv.getEventPart(200, i), armTorv.getEventZone(200, i),\n"
        "            armTorv.getEventDev(200, i), armTorv.getEventUnit(200, i), armTorv.isUnitSh(200, i),\n"
        "            armTorv.isUnitRl(200, i), armTorv.isUnitRd(200, i), armTorv.getEventKey(200, i)].join(' "
        "');\n"
        "}\n");
    QCOMPARE(eval(QStringLiteral("armTorv.getEventCount(200)")).toInt(), 5);
    QCOMPARE(eval(QStringLiteral("armTorv.getEventCount(5)")).toInt(), 0);
    QCOMPARE(eval(QStringLiteral("armTorv.getEventCount(9)")).toInt(), 0);
    // The fields are event, partition, zone, device, unit, the three unit kinds and the key.
    // Records 1 to 4 have no event of the zone class and therefore give -1 as the zone, even where
    // other1 is set.
    QCOMPARE(eval(QStringLiteral("record(0)")).toString(),
             QStringLiteral("40 0 -32255 0 0 false false false "));
    QCOMPARE(eval(QStringLiteral("record(1)")).toString(),
             QStringLiteral("41 65535 -1 1 2 true false false "));
    QCOMPARE(eval(QStringLiteral("record(2)")).toString(), QStringLiteral("41 0 -1 1 2 false true false "));
    QCOMPARE(eval(QStringLiteral("record(3)")).toString(),
             QStringLiteral("43 0 -1 0 0 false false true 0807060504030201"));
    QCOMPARE(eval(QStringLiteral("record(4)")).toString(), QStringLiteral("43 0 -1 0 0 false false true "));

    QCOMPARE(eval(QStringLiteral("armTorv.getEventDate(200, 0)")).toDateTime(),
             QDateTime(QDate(2025, 3, 12), QTime(10, 20, 30)));
    QCOMPARE(eval(QStringLiteral("armTorv.getEventUser(200, 3)")).toString(), events.eventUser(3));
    QVERIFY(!events.eventUser(3).isEmpty());
    QCOMPARE(eval(QStringLiteral("armTorv.getEventAddr(200, 1)")).toString(), events.eventAddress(1));
    QCOMPARE(eval(QStringLiteral("armTorv.getEventDescr(200, 1)")).toString(), events.eventDescription(1));

    // A console the server does not have: 0, not the -1 of a record without a zone.
    QCOMPARE(eval(QStringLiteral(
                      "[armTorv.getEventZone(9, 0), armTorv.getEventPart(9, 0), armTorv.getEventKey(9, 3),"
                      " armTorv.isUnitRd(9, 3), armTorv.getEventUser(9, 3)].join(' ')"))
                 .toString(),
             QStringLiteral("0 0  false "));
    QVERIFY(!eval(QStringLiteral("armTorv.getEventDate(9, 0)")).toDateTime().isValid());
}

void TestScripting::journalPastTheEnd()
{
    EventData e;
    e.event = zoneEvent;
    e.device = 3;
    e.other1 = 0x0102;
    QCOMPARE(first->events.append(e), 0);
    loadScript(
        "function record(i) {\n"
        "    return [armTorv.getEvent(200, i), armTorv.getEventZone(200, i), armTorv.getEventDev(200, i),\n"
        "            armTorv.getEventAddr(200, i), armTorv.getEventDescr(200, i),\n"
        "            armTorv.getEventUser(200, i), armTorv.getEventKey(200, i)].join('|');\n"
        "}\n");
    // Past the end and before the start: a record of zeros.
    QCOMPARE(eval(QStringLiteral("record(1)")).toString(), QStringLiteral("0|-1|0||||"));
    QCOMPARE(eval(QStringLiteral("record(-1)")).toString(), QStringLiteral("0|-1|0||||"));
    QVERIFY(!eval(QStringLiteral("armTorv.getEventDate(200, 1)")).toDateTime().isValid());

    // A record that lands there later is read as it is, not as the empty answer read before.
    e.device = 4;
    // 0x0203 is 515, the zone expected from the second reading. The index is the one just read as
    // empty, so an answer kept from that reading would show up here.
    e.other1 = 0x0203;
    QCOMPARE(first->events.append(e), 1);
    QCOMPARE(eval(QStringLiteral("record(1)")).toString(),
             QStringLiteral("40|515|4|%1|%2||")
                 .arg(first->events.eventAddress(1), first->events.eventDescription(1)));
}

// Posts a call to the script's thread that reports its arrival and then waits at the gate; signals
// sent meanwhile pile up behind it. The returned pointer's deleter opens the gate and owns a share
// of the semaphore, so both threads can finish with it in any order. The caller must be in another
// thread, or the wait for the arrival runs out and null is returned. The 60 seconds at the gate
// let the thread go on even if it is never opened.
std::shared_ptr<void> TestScripting::holdScriptThread()
{
    auto entered = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        harness->script(), [entered, gate] { entered->release(), gate->tryAcquire(1, 60000); },
        Qt::QueuedConnection);
    if (!entered->tryAcquire(1, 60000))
        return nullptr;
    return std::shared_ptr<void>(gate.get(), [gate](void *) { gate->release(); });
}

QStringList TestScripting::linesOf(const char *file, quint8 pku)
{
    // The blank belongs to the prefix: without it, a console 20 would also match the lines of
    // console 200.
    const QString prefix = QString::number(pku) + QLatin1Char(' ');
    QStringList lines = ScriptHarness::logFileLines(QLatin1String(file));
    lines.removeIf([&](const QString &line) { return !line.startsWith(prefix); });
    return lines;
}

namespace {

// A handler that takes each signal as one new record, the one at count - 1; and one that reads on from
// the last count it saw (from getEventCount at its load, which it notes in load.txt), starting again
// lower where the journal did.
const QByteArray eachRecordScript =
    "armTorv.signalNewEvent.connect(function(pku, count) {\n"
    "    armTorv.writeFile('each.txt', pku + ' ' + count + ' ' + armTorv.getEventDev(pku, count - 1));\n"
    "});\n";
// A count no higher than the last one seen means that the journal was emptied and filled again.
// With 4 seen and a count of 1, the start is set to 0 and the new first record is read; with equal
// counts the newest record is read again.
const QByteArray fromLastCountScript =
    "var seen = {};\n"
    "armTorv.getListPKU().forEach(function(pku) {\n"
    "    seen[pku] = armTorv.getEventCount(pku);\n"
    "    armTorv.writeFile('load.txt', pku + ' ' + seen[pku]);\n"
    "});\n"
    "armTorv.signalNewEvent.connect(function(pku, count) {\n"
    "    if (count <= seen[pku]) seen[pku] = count - 1;\n"
    "    for (var i = seen[pku]; i < count; ++i)\n"
    "        armTorv.writeFile('loop.txt', pku + ' ' + (i + 1) + ' ' + armTorv.getEventDev(pku, i));\n"
    "    seen[pku] = count;\n"
    "});\n";

// Stores a record of device dev in the console's journal; the line the handlers write for it.
QString storeRecord(VadazPKU &console, quint8 pku, int dev)
{
    EventData e;
    e.event = loopEvent;
    e.device = quint8(dev);
    const int index = console.events.append(e);
    return QStringLiteral("%1 %2 %3").arg(pku).arg(index + 1).arg(dev);
}

} // namespace

void TestScripting::eachRecordToldOnce_data()
{
    QTest::addColumn<int>("firstRecords");  // of console 200, stored while the script thread is held
    QTest::addColumn<int>("secondRecords"); // of console 5
    QTest::newRow("two") << 2 << 0;
    QTest::newRow("three") << 3 << 0;
    QTest::newRow("eight and three of two consoles") << 8 << 3;
}

void TestScripting::eachRecordToldOnce()
{
    QFETCH(int, firstRecords);
    QFETCH(int, secondRecords);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_each.js"), eachRecordScript));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b_loop.js"), fromLastCountScript));
    // start waits for the loading here, so both handlers are connected and the second file has
    // noted its counts before the first record is stored.
    harness->start(&consoles);

    // A record stored while the thread is free, then records stored while it is busy.
    QStringList first200{storeRecord(*first, console200, 1)};
    // Waiting for this line makes sure the first record has been told before the thread is held,
    // so that the ones stored next pile up on their own.
    QTRY_COMPARE(linesOf("each.txt", console200), first200);
    QStringList second5;
    {
        const std::shared_ptr<void> held = holdScriptThread();
        QVERIFY(held);
        // Stores the records of the two consoles in turn until the shorter row runs out: with 8
        // and 3, both get one in the first three rounds. Order is compared for each console by
        // itself, as the lines of the other are filtered out.
        for (int n = 0; n < qMax(firstRecords, secondRecords); ++n) {
            if (n < firstRecords)
                first200.append(storeRecord(*first, console200, 10 + n));
            if (n < secondRecords)
                second5.append(storeRecord(*second, console5, 30 + n));
        }
    }
    // Each is told once, in order, with its own count. A record stored after them is told after them, so
    // nothing told twice can still be on its way once it is.
    first200.append(storeRecord(*first, console200, 99));
    for (const char *file : {"each.txt", "loop.txt"}) {
        // Waits on the number of lines and then compares them, so a wrong line is reported with
        // both lists. Console 5 needs no wait of its own: its records were stored before the last
        // one of console 200, which has been told by then.
        QTRY_COMPARE(linesOf(file, console200).size(), first200.size());
        QCOMPARE(linesOf(file, console200), first200);
        QCOMPARE(linesOf(file, console5), second5);
    }
    QVERIFY(harness->finish());
}

void TestScripting::tellingAfterAJournalIsEmptied()
{
    // What the journal held before the scripts ran is not told.
    for (int dev = 1; dev <= 3; ++dev)
        storeRecord(*first, console200, dev);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_each.js"), eachRecordScript));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b_loop.js"), fromLastCountScript));
    harness->start(&consoles);
    // Three records are already there, so this one is number 4 and its line is "200 4 4". A signal
    // for any of the older ones would add lines and the lists would never match.
    QStringList told{storeRecord(*first, console200, 4)};
    // Both files have read the records told before the journal is emptied under them.
    const auto bothTold = [&told] {
        return linesOf("each.txt", console200) == told && linesOf("loop.txt", console200) == told;
    };
    const auto shown = [] {
        return linesOf("each.txt", console200).join(QLatin1String(", ")) + QLatin1String(" / ") +
               linesOf("loop.txt", console200).join(QLatin1String(", "));
    };
    QTRY_VERIFY2(bothTold(), qPrintable(shown()));

    // Emptied: the records stored since are told from the first, also where the thread finds the journal
    // past the count it told before.
    first->events.clear();
    told << storeRecord(*first, console200, 5);
    QTRY_VERIFY2(bothTold(), qPrintable(shown()));
    {
        const std::shared_ptr<void> held = holdScriptThread();
        QVERIFY(held);
        // The count told last is 1, and by the time the thread looks the journal holds three new
        // records. Comparing counts alone would pass over the first of them; the expected lines
        // are "200 1 6", "200 2 7" and "200 3 8".
        first->events.clear();
        for (int dev = 6; dev <= 8; ++dev)
            told << storeRecord(*first, console200, dev);
    }
    QTRY_VERIFY2(bothTold(), qPrintable(shown()));

    // Replaced with another journal of three records, fetched again as from a peer: they are not new, the
    // records stored after them are.
    {
        const std::shared_ptr<void> held = holdScriptThread();
        QVERIFY(held);
        first->events.clear();
        // Says that the first three records to come belong to the replaced journal. Devices 9 to
        // 11 are therefore left out of the expected list, while device 12, stored as number 4 with
        // the thread still held, is already a new one.
        first->events.setReplacedCount(3);
        for (int dev = 9; dev <= 11; ++dev)
            storeRecord(*first, console200, dev);
        told << storeRecord(*first, console200, 12);
    }
    told << storeRecord(*first, console200, 13);
    QTRY_VERIFY2(bothTold(), qPrintable(shown()));
    QVERIFY(harness->finish());
}

void TestScripting::recordsHandedOverAtTheStartAreTold()
{
    // Stored before the server polled the consoles: history.
    storeRecord(*first, console200, 1);
    storeRecord(*first, console200, 2);
    // Notes 2 records for console 200 and 0 for console 5; all that is stored after this line has
    // to be told. The braces of the next list run their calls from left to right, so device 3
    // becomes record 3 and device 4 record 4.
    const ToldEventCounts history = VadazScript::journalCounts(consoles);
    // Handed over by the consoles as the server starts, before the script thread takes its counts (the
    // alarms they kept while it was down).
    const QStringList told200{storeRecord(*first, console200, 3), storeRecord(*first, console200, 4)};
    const QStringList told5{storeRecord(*second, console5, 7)};
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_each.js"), eachRecordScript));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b_loop.js"), fromLastCountScript));
    // Stands in for the harness in this test because its start takes the noted counts. It is
    // finished before the test returns, as cleanup destroys the consoles that it uses.
    ScriptSupervisor supervisor;
    supervisor.start(&consoles, history);

    // Each told once, to a file that reads on from getEventCount at its load too.
    for (const char *file : {"each.txt", "loop.txt"}) {
        QTRY_COMPARE(linesOf(file, console200), told200);
        QCOMPARE(linesOf(file, console5), told5);
    }
    // At loading, getEventCount gives the noted 2 although the journal already holds 4 records. A
    // script that reads on from that count therefore gets records 3 and 4 once, and does not skip
    // them as already seen.
    QCOMPARE(linesOf("load.txt", console200), QStringList{QStringLiteral("200 2")});
    QCOMPARE(linesOf("load.txt", console5), QStringList{QStringLiteral("5 0")});
    // The message counts records from 0: "records 2-3" are the third and fourth of console 200,
    // and "record 0" is the only one of console 5.
    QTRY_VERIFY(
        ScriptHarness::logFileLines(QStringLiteral("script.log"))
            .join(QLatin1Char('\n'))
            .contains(QLatin1String("Scripts: the records the consoles handed over as the server started "
                                    "are told to the script files: console 5 record 0, console 200 "
                                    "records 2-3")));
    QVERIFY(supervisor.finish());
}

// Supplies main with the application object whose event loop the QTRY waits and the sockets depend
// on. The moc file is included because a class with Q_OBJECT is declared in this source file and
// not in a header.
QTEST_MAIN(TestScripting)
#include "tst_scripting.moc"
