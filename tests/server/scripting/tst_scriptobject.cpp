// The script object on its own: its constants, timers, schedules, HTTP requests and utilities, as
// scripts loaded from the script folder use them.

#include "AppPaths.h"
#include "DataFixtures.h"
#include "Logging.h"
#include "ProgramLogs.h"
#include "ScriptHarness.h"
#include "TestFolders.h"
#include "TestPeers.h"
#include "VadazStatic.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The constants as the scripts know them: name, declared type and value, in property order.
const struct
{
    // Serves three purposes: the property name the meta-object must report, the data tag of the
    // row, and the name the script reads on armTorv.
    const char *name;
    // The type name without its scope. The test cuts everything up to the last "::" from the
    // declared type before it compares, so an enum nested in a class is listed here by its bare
    // name.
    const char *type;
    // Values repeat between groups: 1 belongs to DT_SIGMA_20, EG_FIRES, RD_NORMAL, RL_ON and
    // BP_BEEP alike. A row is therefore identified by its name and position, not by its value.
    int value;
} constantRows[] = {
    {"DT_SIGMA_20", "uchar", 1},
    {"DT_SIGMA_20P", "uchar", 2},
    {"DT_V3000_SP1", "uchar", 3},
    {"DT_V3000_4", "uchar", 4},
    {"DT_V3000_K", "uchar", 7},
    {"DT_V3000_IT", "uchar", 8},
    {"DT_V3000_KDL", "uchar", 9},
    {"DT_V3000_BI", "uchar", 10},
    {"DT_SIGMA_20_02", "uchar", 11},
    {"DT_V3000_KS", "uchar", 13},
    {"DT_V3000_ASPT", "uchar", 14},
    {"DT_V3000_KPB", "uchar", 15},
    {"DT_V3000_2", "uchar", 16},
    {"DT_UO_LYRA", "uchar", 19},
    {"DT_GORN", "uchar", 20},
    {"RD_GORN_DISPATCHER", "uchar", 21},
    {"DT_V3000_PT", "uchar", 22},
    {"DT_UO_4V", "uchar", 24},
    {"DT_RUCHEY_3N", "uchar", 25},
    {"DT_SIGMA_20M", "uchar", 26},
    {"DT_V3000_BI_01", "uchar", 28},
    {"DT_GORN_01", "uchar", 30},
    {"DT_V3000_ADEM", "uchar", 31},
    {"DT_BRP_12RS", "uchar", 33},
    {"DT_SIGMA_10", "uchar", 34},
    {"DT_V3000_PP", "uchar", 36},
    {"DT_BRP_12_2A_RS", "uchar", 38},
    {"DT_BRP_24_2A_RS", "uchar", 39},
    {"DT_V3000_KDL_2I", "uchar", 41},
    {"DT_V3000_PGE", "uchar", 43},
    {"DT_V3000_BKI", "uchar", 44},
    {"DT_RUCHEY_BKI", "uchar", 45},
    {"DT_GORN_200", "uchar", 46},
    {"DT_V3000_PERIMETER", "uchar", 47},
    {"DT_BIP_12", "uchar", 48},
    {"DT_BIP_24", "uchar", 49},
    {"DT_BRP_48", "uchar", 53},
    {"DT_BRP_12_56", "uchar", 54},
    {"DT_BRP_24_56", "uchar", 55},
    {"DT_GORN_02", "uchar", 59},
    {"DT_V3000_KDL_MODBUS", "uchar", 61},
    {"DT_GORN_03", "uchar", 66},
    {"DT_GORN_300", "uchar", 67},
    {"RD_V3000_PGE_01", "uchar", 76},
    {"RD_PKV_BRP_12_56", "uchar", 79},
    {"RD_PKV_BRP_24_56", "uchar", 80},
    {"RD_V3000_KDL_2I_01", "uchar", 81},
    {"RD_SCHKP_RS", "uchar", 82},
    {"EG_FIRES", "uchar", 1},
    {"EG_ALARMS", "uchar", 2},
    {"EG_FAULT", "uchar", 3},
    {"EG_PARM", "uchar", 4},
    {"EG_SARM", "uchar", 5},
    {"EG_SERVICE", "uchar", 6},
    {"EG_TECHNO", "uchar", 7},
    {"EG_ACCESS", "uchar", 8},
    {"EG_RELAY", "uchar", 9},
    {"RD_OPEN", "controlRD", 0},
    {"RD_NORMAL", "controlRD", 1},
    {"RD_UNLOCK_RD", "controlRD", 2},
    {"RD_UNLOCK_BTN", "controlRD", 3},
    {"RD_LOCK", "controlRD", 4},
    {"RD_LOCK_RD", "controlRD", 5},
    {"RD_LOCK_BTN", "controlRD", 6},
    {"RD_UNLOCK", "controlRD", 7},
    {"RL_RESET", "controlRL", 0},
    {"RL_ON", "controlRL", 1},
    {"RL_OFF", "controlRL", 2},
    {"RL_ON_TIME", "controlRL", 3},
    {"RL_OF_TIME", "controlRL", 4},
    {"RL_BLINK_OFF", "controlRL", 5},
    {"RL_BLINK_ON", "controlRL", 6},
    {"RL_BLINK_OFF_TIME", "controlRL", 7},
    {"RL_BLINK_ON_TIME", "controlRL", 8},
    {"BP_BEEP_OFF", "controlBP", 0},
    {"BP_BEEP", "controlBP", 1},
    {"BP_BEEP2", "controlBP", 2},
    {"BP_BEEP3", "controlBP", 3},
    {"BP_BEEP_BEEP", "controlBP", 5},
};

// A script that keeps what its timers did in the global array `fired`.
const QByteArray timerScript = "var fired = [];\n"
                               "function mark(what) { return function() { fired.push(what); }; }\n";

} // namespace

// Each test gets a fresh data folder and harness, writes its script through loadScript and then
// inspects the script's global variables with eval. Timers and network answers arrive through the
// event loop, so the tests poll with QTRY macros or wait a fixed time when nothing is supposed to
// happen. Refusals are checked through script.log, which starts empty because the data folder is
// new.
class TestScriptObject : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls the private slots by name: this one runs once before all tests, init and
    // cleanup run around each test function and each data row, and a slot ending in _data supplies
    // the rows for the slot of the same name. Renaming one of a pair leaves the other without its
    // partner.
    void initTestCase();
    void init();
    void cleanup();

    void constants_data();
    void constants();
    void constantsAreReadOnly();
    void deviceTypeTests();

    void timeoutRunsOnce();
    void refusedTimers_data();
    void refusedTimers();
    void textCallbackDoesNothing();
    void negativeDelayRunsAtOnce();
    void timerIdsAreNeverReused();
    void clearOnlyItsOwnKind();
    void throwingIntervalKeepsFiring();
    void stopScriptsCancelsEveryTimer();

    void scheduleFiresOnceAtItsTime();
    void scheduleDelay_data();
    void scheduleDelay();
    void scheduleFiredEarlyWaitsForItsTime();

    void httpGet();
    void httpGetUnreachable();
    void httpsChecksCertificates();
    void httpGetSchemes_data();
    void httpGetSchemes();
    void refusedRedirectsAreLogged_data();
    void refusedRedirectsAreLogged();
    void unparsableUrlIsLoggedAsGiven();
    void oversizedAnswerDropped();

    void writeLog();
    void writeFileAndFileExists();
    void fileNamesStayInTheLogFolder_data();
    void fileNamesStayInTheLogFolder();
    void programLogsAreNotScriptFiles_data();
    void programLogsAreNotScriptFiles();
    void writeFileThroughLinksAndLookAlikes_data();
    void writeFileThroughLinksAndLookAlikes();
    void writeFileToWhatIsNoPlainFile_data();
    void writeFileToWhatIsNoPlainFile();
    void converters();
    void runProgram();
    void operatingSystemAndWords();
    void translit();

private:
    // Writes one script file and loads the folder in this thread.
    void loadScript(const QByteArray &text, const QString &name = QStringLiteral("test.js"));
    // Runs code in the engine of the named script, so globals that the file declared with var,
    // such as fired or answers, can be read and changed here. The result comes back as a QVariant,
    // which the caller turns into the type it expects.
    QVariant eval(const QString &code, const QString &name = QStringLiteral("test.js"))
    {
        return harness->eval(name, code);
    }

    // Declared before the harness and replaced only in init, so the folder still exists while
    // cleanup takes the harness down.
    std::unique_ptr<QTemporaryDir> dataDir;
    std::unique_ptr<ScriptHarness> harness;
    // Stays empty; these tests need no consoles, but load takes a pointer to a map.
    PkuMap noConsoles;
    // The process-wide TLS default as it was before any test. Some tests add an authority to the
    // default, and cleanup puts this copy back so that the trust does not carry over to the next
    // test.
    QSslConfiguration defaultTls;
};

void TestScriptObject::initTestCase()
{
    defaultTls = QSslConfiguration::defaultConfiguration();
}

void TestScriptObject::init()
{
    // Assigning the new folder destroys the previous test's QTemporaryDir, which removes that
    // folder and its logs from the disk.
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(dataDir->isValid());
    // Set before the harness is built, so that neither its construction nor a later load can meet
    // the path of the previous test.
    AppPaths::setDataDir(dataDir->path());
    harness = std::make_unique<ScriptHarness>();
}

void TestScriptObject::cleanup()
{
    // The harness goes first, while its data folder is still there; the folder itself is only
    // removed by the next init or with the test object.
    harness.reset();
    QSslConfiguration::setDefaultConfiguration(defaultTls);
}

void TestScriptObject::loadScript(const QByteArray &text, const QString &name)
{
    // The file must be in the script folder before load, which picks up the whole folder: a script
    // written earlier by the test, like other.js in timerIdsAreNeverReused, is loaded along with
    // this one. The top-level code has run when this function returns, so its globals can be read
    // at once.
    QVERIFY(ScriptHarness::writeScript(name, text));
    harness->load(&noConsoles);
    // An engine under the file's name shows that the script was found and loaded; eval addresses
    // it by the same name.
    QVERIFY(harness->engine(name));
}

// --- Constants

void TestScriptObject::constants_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("value");
    int index = 0;
    // The running index ties each row to a position among the properties, so moving a row of the
    // table without moving the property makes the test fail.
    for (const auto &row : constantRows)
        QTest::newRow(row.name) << index++ << QString::fromLatin1(row.type) << row.value;
}

void TestScriptObject::constants()
{
    QFETCH(int, index);
    QFETCH(QString, type);
    QFETCH(int, value);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    // The meta-object declares the constant in table order, read-only, with its type.
    const QMetaObject &meta = ScriptConstants::staticMetaObject;
    // The offset leaves out the properties inherited from the base class. Comparing the count with
    // the table makes the check work both ways: a constant added to the class without a row here
    // fails as surely as a row without a constant.
    QCOMPARE(meta.propertyCount() - meta.propertyOffset(), int(std::size(constantRows)));
    const QMetaProperty property = meta.property(meta.propertyOffset() + index);
    QCOMPARE(QString::fromLatin1(property.name()), name);
    QVERIFY(property.isReadable());
    QVERIFY(!property.isWritable());
    QVERIFY(property.isConstant());
    // Section -1 takes what follows the last "::", so a scoped enum name is reduced to
    // "controlRD", while "uchar" has no scope and stays whole.
    QCOMPARE(QString::fromLatin1(property.metaType().name()).section(QLatin1String("::"), -1), type);

    // A script reads it as a number.
    loadScript("var loaded = true;\n");
    // The enum-typed constants must reach the script as plain numbers too, not as objects or
    // strings, because scripts compare and pass them as numbers.
    QCOMPARE(eval(QStringLiteral("typeof armTorv.%1").arg(name)).toString(), QStringLiteral("number"));
    QCOMPARE(eval(QStringLiteral("armTorv.%1").arg(name)).toInt(), value);
}

void TestScriptObject::constantsAreReadOnly()
{
    // Whether the assignment throws or is silently ignored is left open: the catch takes the first
    // case, and only the value read afterwards counts. One constant is declared as uchar and the
    // other as an enum, so both kinds are covered.
    loadScript("try { armTorv.DT_SIGMA_20 = 7; } catch (e) {}\n"
               "try { armTorv.RL_ON = 7; } catch (e) {}\n");
    QCOMPARE(eval(QStringLiteral("armTorv.DT_SIGMA_20")).toInt(), 1);
    QCOMPARE(eval(QStringLiteral("armTorv.RL_ON")).toInt(), 1);
}

void TestScriptObject::deviceTypeTests()
{
    // Runs through every value a byte can hold, so the two lists are complete: a type number
    // wrongly accepted shows up just like one that is missing.
    loadScript("var rip = [], skd = [];\n"
               "for (var t = 0; t < 256; ++t) {\n"
               "    if (armTorv.isTypeRip(t)) rip.push(t);\n"
               "    if (armTorv.isTypeSKD(t)) skd.push(t);\n"
               "}\n");
    // In the constants table these are the DT_BRP and DT_BIP types and the two RD_PKV_BRP ones, 79
    // and 80.
    QCOMPARE(eval(QStringLiteral("rip.join(',')")).toString(),
             QStringLiteral("33,38,39,48,49,53,54,55,79,80"));
    // These are the numbers of DT_V3000_4 and DT_V3000_2.
    QCOMPARE(eval(QStringLiteral("skd.join(',')")).toString(), QStringLiteral("4,16"));
}

// --- Timers

void TestScriptObject::timeoutRunsOnce()
{
    // The callback clears its own id while it runs. That must do no harm, although the timeout has
    // already ended by then.
    loadScript(timerScript + "var id = armTorv.setTimeout(function() {\n"
                             "    fired.push('once');\n"
                             "    armTorv.clearTimeout(id);\n" // its own id is already gone
                             "}, 0);\n");
    // A started timer has a positive id; -1 is the answer to a refused call.
    QVERIFY(eval(QStringLiteral("id")).toInt() > 0);
    // Even a delay of 0 goes through the event loop: the callback does not run inside setTimeout,
    // so nothing has fired before the first wait.
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), 0);
    QTRY_COMPARE(eval(QStringLiteral("fired.join()")).toString(), QStringLiteral("once"));
    // Gives a timer that wrongly repeats the time to fire again; with a delay of 0 it would do so
    // many times in 50 ms.
    QTest::qWait(50);
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), 1);
}

void TestScriptObject::refusedTimers_data()
{
    // The call is kept as script text and evaluated in the test. In the last row the callback is a
    // proper function, so only the date can be the cause of the refusal.
    QTest::addColumn<QString>("call");
    QTest::newRow("timeout of a number") << QStringLiteral("armTorv.setTimeout(42, 100)");
    QTest::newRow("interval of an object") << QStringLiteral("armTorv.setInterval({}, 10)");
    QTest::newRow("schedule of a number") << QStringLiteral("armTorv.setSheduler(42, new Date())");
    QTest::newRow("schedule of an invalid date")
        << QStringLiteral("armTorv.setSheduler(mark('x'), new Date('no date'))");
}

void TestScriptObject::refusedTimers()
{
    QFETCH(QString, call);
    loadScript(timerScript);
    QCOMPARE(eval(call).toInt(), -1);
    // Longer than the 100 ms of the timeout row, so a timer started in spite of the -1 would come
    // due within the wait.
    QTest::qWait(150);
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), 0);
}

void TestScriptObject::textCallbackDoesNothing()
{
    // Text is treated differently from a number or an object: the timer starts and gets a valid
    // id, but the text is not evaluated when it comes due. Other tests here use such a text
    // callback when they need an id without any effect.
    loadScript(timerScript + "var id = armTorv.setTimeout('fired.push(1)', 0);\n"
                             "var interval = armTorv.setInterval('fired.push(2)', 10);\n");
    QVERIFY(eval(QStringLiteral("id")).toInt() > 0);
    QVERIFY(eval(QStringLiteral("interval")).toInt() > 0);
    // Enough for the timeout and for about ten ticks of the interval; had either text been run as
    // code, a number would stand in fired.
    QTest::qWait(100);
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), 0);
}

void TestScriptObject::negativeDelayRunsAtOnce()
{
    loadScript(timerScript + "var id = armTorv.setTimeout(mark('negative'), -500);\n");
    QVERIFY(eval(QStringLiteral("id")).toInt() > 0);
    // The limit lies below 500 ms on purpose: a delay that merely lost its sign would come too
    // late and fail here.
    QTRY_COMPARE_WITH_TIMEOUT(eval(QStringLiteral("fired.join()")).toString(), QStringLiteral("negative"),
                              400);
}

void TestScriptObject::timerIdsAreNeverReused()
{
    // Written before loadScript, whose load then starts both scripts, each with its own engine and
    // its own fired array.
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("other.js"), timerScript));
    loadScript(timerScript + "var first = armTorv.setTimeout(mark('first'), 0);\n");
    QTRY_COMPARE(eval(QStringLiteral("fired.join()")).toString(), QStringLiteral("first"));

    // Another script starts a timer after the first one ended, then this one clears its old id.
    const int second = harness
                           ->eval(QStringLiteral("other.js"),
                                  QStringLiteral("second = armTorv.setTimeout(mark('second'), 20)"))
                           .toInt();
    // Ids are unique across scripts, not just within one. If the second timer were given the
    // number of the ended one, the clearTimeout below would stop a timer that belongs to another
    // script.
    QVERIFY(second > 0);
    QVERIFY(second != eval(QStringLiteral("first")).toInt());
    // No event loop runs between starting the second timer and this call, so that timer is
    // certainly still pending when the stale id is cleared. It must fire all the same.
    eval(QStringLiteral("armTorv.clearTimeout(first)"));
    QTRY_COMPARE(harness->eval(QStringLiteral("other.js"), QStringLiteral("fired.join()")).toString(),
                 QStringLiteral("second"));
}

void TestScriptObject::clearOnlyItsOwnKind()
{
    // Each clear call gets the id of a timer of another kind and must leave it alone. The schedule
    // is set for the present moment, which is too near to count as today, so it waits for tomorrow
    // and stays pending during the whole test.
    loadScript(timerScript + "var timeout = armTorv.setTimeout(mark('timeout'), 30);\n"
                             "var interval = armTorv.setInterval(mark('interval'), 10);\n"
                             "var schedule = armTorv.setSheduler(mark('schedule'), new Date());\n"
                             "armTorv.clearInterval(timeout);\n"
                             "armTorv.clearSheduler(timeout);\n"
                             "armTorv.clearTimeout(interval);\n"
                             "armTorv.clearInterval(schedule);\n");
    QTRY_VERIFY(eval(QStringLiteral("fired.indexOf('timeout') >= 0")).toBool());
    QTRY_VERIFY(
        eval(QStringLiteral("fired.filter(function(f) { return f == 'interval'; }).length >= 3")).toBool());
    // A positive remaining time proves that the schedule outlived the clearInterval above; the
    // timeout and the interval prove it by firing.
    QVERIFY(harness->script()->msecsToSchedule(eval(QStringLiteral("schedule")).toInt()) > 0);
    eval(QStringLiteral("armTorv.clearInterval(interval); armTorv.clearSheduler(schedule)"));
    // For an id that is no longer scheduled the answer is -1, which shows that the matching clear
    // function does work.
    QCOMPARE(harness->script()->msecsToSchedule(eval(QStringLiteral("schedule")).toInt()), -1);
    // The interval runs every 10 ms, so about five more ticks would fall into the wait below if
    // clearInterval had not stopped it.
    const int count = eval(QStringLiteral("fired.length")).toInt();
    QTest::qWait(50);
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), count);
}

void TestScriptObject::throwingIntervalKeepsFiring()
{
    // The counter goes up before the throw, so every call is counted even though none of them ends
    // normally. Three ticks show that an error does not end the interval.
    loadScript("var ticks = 0;\n"
               "armTorv.setInterval(function() { ++ticks; throw new Error('tick'); }, 10);\n");
    QTRY_VERIFY(eval(QStringLiteral("ticks")).toInt() >= 3);
    // Errors of callbacks are not logged.
    QVERIFY(ScriptHarness::logFileLines(QStringLiteral("script.log")).isEmpty());
}

void TestScriptObject::stopScriptsCancelsEveryTimer()
{
    // The callbacks leave their trace in a file rather than in a variable, because after
    // stopScripts there is no engine left in which a variable could be read.
    const QByteArray text =
        "armTorv.setTimeout(function() { armTorv.writeFile('ran.txt', scriptFileName); }, 100);\n"
        "armTorv.setInterval(function() { armTorv.writeFile('ran.txt', 'tick'); }, 100);\n";
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("one.js"), text));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("two.js"), text));
    harness->load(&noConsoles);
    QCOMPARE(harness->script()->engines().size(), 2);
    // A text callback gives an id without an effect. One is taken from each engine to show that
    // both scripts have live timers and that their ids differ.
    const int one =
        harness->eval(QStringLiteral("one.js"), QStringLiteral("armTorv.setTimeout('x', 100)")).toInt();
    const int two =
        harness->eval(QStringLiteral("two.js"), QStringLiteral("armTorv.setTimeout('x', 100)")).toInt();
    QVERIFY(one > 0 && two > 0 && one != two);

    harness->script()->stopScripts();
    QVERIFY(harness->script()->engines().isEmpty());
    // Two and a half times the 100 ms of the timers, so both the timeouts and at least two ticks
    // of the intervals would have written the file by now.
    QTest::qWait(250);
    QVERIFY(!QFile::exists(QDir(logDirPath()).filePath(QStringLiteral("ran.txt"))));
}

// --- Schedules

void TestScriptObject::scheduleFiresOnceAtItsTime()
{
    // Two seconds ahead is far enough to count as today; a moment only 0.5 s ahead would be put
    // off to tomorrow, as the rows of scheduleDelay show. The callback stores how many
    // milliseconds it ran after its time, so a negative number means it was early.
    loadScript(timerScript +
               "var at = new Date(Date.now() + 2000);\n"
               "var id = armTorv.setSheduler(function() { fired.push(Date.now() - at.getTime()); }, at);\n");
    QVERIFY(eval(QStringLiteral("id")).toInt() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(eval(QStringLiteral("fired.length")).toInt(), 1, 4000);
    // Never before its time of day.
    QVERIFY(eval(QStringLiteral("fired[0]")).toInt() >= -5);
    // A schedule that started itself again straight after firing would show up here as a second
    // entry.
    QTest::qWait(300);
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), 1);
}

void TestScriptObject::scheduleDelay_data()
{
    // The wanted moment is the fixed noon plus offsetMs plus days. Only its time of day counts:
    // two hours ahead on a date seven days later still gives two hours, and an hour ago, even with
    // a date 365 days back, gives 24 hours less one, that is 23 hours.
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<int>("days");
    QTest::addColumn<qint64>("expectedMs");
    const qint64 day = VadazScript::msecsPerDay;
    const qint64 hour = 3600 * 1000;
    // These two rows enclose the limit between tomorrow and today: 500 ms ahead is too near and
    // waits a whole day more, while 1200 ms ahead is still kept for today.
    QTest::newRow("0.5 s ahead: tomorrow") << qint64(500) << 0 << day + 500;
    QTest::newRow("1.2 s ahead: today") << qint64(1200) << 0 << qint64(1200);
    QTest::newRow("two hours ahead, next week's date") << 2 * hour << 7 << 2 * hour;
    QTest::newRow("an hour ago: tomorrow") << -hour << 0 << day - hour;
    QTest::newRow("an hour ago, last year's date") << -hour << -365 << day - hour;
}

void TestScriptObject::scheduleDelay()
{
    QFETCH(qint64, offsetMs);
    QFETCH(int, days);
    QFETCH(qint64, expectedMs);
    // Noon of a fixed day: the offsets of the table stay within the day.
    const QDateTime now(QDate(2025, 3, 12), QTime(12, 0, 0));
    loadScript(timerScript);
    // With the clock fixed, setSheduler and msecsToSchedule see the same moment, and the remaining
    // time can be compared exactly, without any tolerance.
    harness->script()->setClock([now] { return now; });
    const QDateTime at = now.addMSecs(offsetMs).addDays(days);
    // Called directly from C++ instead of through a script. The text callback is enough to be
    // accepted, and the test reads the delay without waiting for the schedule to fire.
    const int id = harness->script()->setSheduler(QJSValue(QStringLiteral("text")), at);
    QVERIFY(id > 0);
    QCOMPARE(harness->script()->msecsToSchedule(id), expectedMs);
}

void TestScriptObject::scheduleFiredEarlyWaitsForItsTime()
{
    loadScript(timerScript);
    qint64 shift = 0;
    // The clock holds a reference to shift, so changing the variable later moves the time the
    // script object sees, while its real timers run on undisturbed.
    harness->script()->setClock([&shift] { return QDateTime::currentDateTime().addMSecs(shift); });
    QElapsedTimer elapsed;
    elapsed.start();
    // The timer is armed for 1500 ms while the clock is still right.
    QVERIFY(eval(QStringLiteral("armTorv.setSheduler(mark('due'), new Date(Date.now() + 1500))")).toInt() >
            0);
    // The clock goes back by a second: when the timer fires, the schedule's moment is still ahead.
    shift = -1000;
    // Waits until 2000 ms after the start. The timer ran out at about 1500 ms, but the shifted
    // clock then showed 500 ms still to go, so the callback must not have run yet.
    QTest::qWait(2000 - int(elapsed.elapsed()));
    QCOMPARE(eval(QStringLiteral("fired.length")).toInt(), 0);
    // The shifted clock reaches the moment at about 2500 ms of real time. The remaining half
    // second must be waited out as it is; treating it like a new schedule 0.5 s ahead would put it
    // off to the next day.
    QTRY_COMPARE_WITH_TIMEOUT(eval(QStringLiteral("fired.join()")).toString(), QStringLiteral("due"), 2000);
    // 100 ms below the expected 2500 ms, to allow for coarse timers, yet well above the 1500 ms at
    // which the first timer ran out.
    QVERIFY(elapsed.elapsed() >= 2400);
}

// --- HTTP

namespace {

// The end of the python3 HTTP servers below: TLS when given a certificate ("cert" and "key"), then
// "ready" and serving.
const QString pythonServerTail =
    QStringLiteral("if cert:\n"
                   "    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                   "    context.load_cert_chain(cert, key)\n"
                   "    server.socket = context.wrap_socket(server.socket, server_side=True)\n"
                   "print('ready', flush=True)\n"
                   "server.serve_forever()\n");

// A python3 HTTP server for the files of a folder; with a certificate and key it speaks HTTPS.
bool startHttpServer(PeerProcess &server, quint16 port, const QString &folder, const QString &cert = {},
                     const QString &key = {})
{
    // Python receives the port, folder, certificate and key as arguments after the code. Without a
    // certificate the last two are empty strings, which Python takes as false, so the tail leaves
    // the socket as plain HTTP. The server listens on the local host only.
    const QString code =
        QStringLiteral("import functools, http.server, ssl, sys\n"
                       "port, folder, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]\n"
                       "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)\n"
                       "server = http.server.HTTPServer(('127.0.0.1', port), handler)\n") +
        pythonServerTail;
    // The server prints "ready" only once its socket is bound and, for HTTPS, wrapped in TLS; the
    // flush in the tail is needed because output to a pipe is buffered. After that line the port
    // itself is tried too, so a request made after a true result finds the server listening. On
    // false the callers show what Python wrote to its error output.
    return server.start(systemPython(),
                        {QStringLiteral("-c"), code, QString::number(port), folder, cert, key}) &&
           !server.waitForLine("ready").isEmpty() && waitForTcpPort(port);
}

// Replaces whatever the file held before. True only if the file opened and took every byte, so a
// test does not go on with half a fixture.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A test authority and a server certificate in dir, the authority trusted by default from now on (the
// test's cleanup puts the default back).
bool makeTrustedCertificates(const QTemporaryDir &dir, QString *error)
{
    // Leaves ca.pem, server.pem and server.key in the folder, the names under which the tests pick
    // them up afterwards.
    if (!makeTestCertificates(dir.path(), error))
        return false;
    // Works on a copy of the current default, so the authorities trusted so far remain and the
    // test's own is added to them.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    if (!trusted.addCaCertificates(dir.filePath(QStringLiteral("ca.pem")))) {
        *error = QStringLiteral("the test authority was not read");
        return false;
    }
    QSslConfiguration::setDefaultConfiguration(trusted);
    return true;
}

// A python3 HTTP server that redirects "/to?<URL>" to that URL and answers "/final" with "final"; with
// a certificate and key it speaks HTTPS.
bool startRedirectServer(PeerProcess &server, quint16 port, const QString &cert = {}, const QString &key = {})
{
    // Every path except "/to" gets the "final" answer. The redirect carries a page of its own with
    // the text "moved", so a test can tell whether that page was handed to a script. The target
    // arrives percent-encoded in the query and is decoded before it goes into the Location header.
    const QString code =
        QStringLiteral("import http.server, ssl, sys, urllib.parse\n"
                       "port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]\n"
                       "class Handler(http.server.BaseHTTPRequestHandler):\n"
                       "    def do_GET(self):\n"
                       "        path, _, query = self.path.partition('?')\n"
                       "        if path == '/to':\n"
                       "            self.send_response(302)\n"
                       "            self.send_header('Location', urllib.parse.unquote(query))\n"
                       "            body = b'moved'\n"
                       "        else:\n"
                       "            self.send_response(200)\n"
                       "            body = b'final'\n"
                       "        self.send_header('Content-Length', str(len(body)))\n"
                       "        self.end_headers()\n"
                       "        self.wfile.write(body)\n"
                       "    def log_message(self, *args):\n"
                       "        pass\n"
                       "server = http.server.HTTPServer(('127.0.0.1', port), Handler)\n") +
        pythonServerTail;
    return server.start(systemPython(), {QStringLiteral("-c"), code, QString::number(port), cert, key}) &&
           !server.waitForLine("ready").isEmpty() && waitForTcpPort(port);
}

// Collects every answer as text in the global array answers. The signal hands over raw bytes, and
// each byte becomes one character, which is enough for the ASCII bodies the test servers send.
// Since it connects when the script is loaded, it must be loaded before the request is made.
const QByteArray answerScript =
    "var answers = [];\n"
    "armTorv.signalAnswerGET.connect(function(data) {\n"
    "    var bytes = new Uint8Array(data), text = '';\n"
    "    for (var i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);\n"
    "    answers.push(text);\n"
    "});\n";

} // namespace

void TestScriptObject::httpGet()
{
    QTemporaryDir site;
    QVERIFY(writeFile(site.filePath(QStringLiteral("state.txt")), "zone 5 armed"));
    const quint16 port = freeTcpPort();
    PeerProcess server;
    // A failed start is reported with the error output of Python, which is where a missing module
    // or an occupied port would be named.
    QVERIFY2(startHttpServer(server, port, site.path()), server.errors().constData());

    loadScript(answerScript);
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/state.txt')").arg(port));
    QTRY_COMPARE(eval(QStringLiteral("answers.join('|')")).toString(), QStringLiteral("zone 5 armed"));

    // An error page is an answer like any other.
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/missing.txt')").arg(port));
    QTRY_COMPARE(eval(QStringLiteral("answers.length")).toInt(), 2);
    // The page Python sends for a missing file names its status code, so finding 404 in the text
    // shows that the body of the error answer reached the script.
    QVERIFY(eval(QStringLiteral("answers[1]")).toString().contains(QLatin1String("404")));
}

void TestScriptObject::httpGetUnreachable()
{
    loadScript(answerScript);
    // Watches the signal itself, so an emission is counted even if the script's own handler could
    // do nothing with it.
    QSignalSpy answers(harness->script(), &VadazScript::signalAnswerGET);
    // Nothing listens on a port that was only just found free, so the connection is refused; the
    // second text fails earlier, as it is no URL with a scheme at all.
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/state.txt')").arg(freeTcpPort()));
    eval(QStringLiteral("armTorv.networkRequestGET('not a url at all')"));
    // There is no event to wait for when nothing may happen, hence a fixed time; a refused local
    // connection reports back well within it.
    QTest::qWait(300);
    QCOMPARE(answers.size(), 0);
}

void TestScriptObject::httpsChecksCertificates()
{
    QTemporaryDir site;
    QVERIFY(writeFile(site.filePath(QStringLiteral("state.txt")), "secure"));
    QString error;
    // Makes the certificates without trusting their authority. That is why makeTrustedCertificates
    // is not used here: the first half of the test needs the default as it was.
    QVERIFY2(makeTestCertificates(site.path(), &error), qPrintable(error));
    const quint16 port = freeTcpPort();
    PeerProcess server;
    QVERIFY2(startHttpServer(server, port, site.path(), site.filePath(QStringLiteral("server.pem")),
                             site.filePath(QStringLiteral("server.key"))),
             server.errors().constData());
    // The query carries a word that must not turn up in the log; the same request is used before
    // and after the authority is trusted.
    const QString get =
        QStringLiteral("armTorv.networkRequestGET('https://127.0.0.1:%1/state.txt?key=secret')").arg(port);

    // A certificate from an authority nobody trusts: no answer, and the script log says why.
    loadScript(answerScript);
    eval(get);
    QTRY_VERIFY(!ScriptHarness::logFileLines(QStringLiteral("script.log")).isEmpty());
    const QString line = ScriptHarness::logFileLines(QStringLiteral("script.log")).constFirst();
    // The line names the address only up to the path. Without the query, a key a script passes in
    // its URL does not end up in the log file.
    QVERIFY2(line.contains(QStringLiteral("HTTP GET https://127.0.0.1:%1/state.txt: ").arg(port)),
             qPrintable(line));
    QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
    // The log line is there already; the extra wait would let an answer in that was wrongly
    // delivered along with it.
    QTest::qWait(200);
    QCOMPARE(eval(QStringLiteral("answers.length")).toInt(), 0);

    // Once the authority is trusted (as an installer adds it to the system's store), the answer comes.
    QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    QVERIFY(trusted.addCaCertificates(site.filePath(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(trusted);
    // A new harness, so that nothing set up under the old default is carried into the second
    // request. The script has to be loaded again, as its engine went with the old harness.
    harness = std::make_unique<ScriptHarness>();
    loadScript(answerScript);
    eval(get);
    QTRY_COMPARE(eval(QStringLiteral("answers.join('|')")).toString(), QStringLiteral("secure"));
}

void TestScriptObject::httpGetSchemes_data()
{
    // %1: the HTTP server's port, %2: the HTTPS server's, %3: a folder with a file "secret.txt".
    QTest::addColumn<QString>("url");
    // Also decides how the test judges the row: an empty text expects one line in the script log
    // and no answer, any other expects the answer and an empty log.
    QTest::addColumn<QString>("answer"); // empty: refused
    QTest::newRow("http") << QStringLiteral("http://127.0.0.1:%1/state.txt")
                          << QStringLiteral("zone 5 armed");
    QTest::newRow("https") << QStringLiteral("https://127.0.0.1:%2/state.txt") << QStringLiteral("secure");
    QTest::newRow("upper-case http") << QStringLiteral("HTTP://127.0.0.1:%1/state.txt")
                                     << QStringLiteral("zone 5 armed");
    // The folder's path begins with a slash, so together with the two of the scheme it makes a
    // proper file URL with three.
    QTest::newRow("file") << QStringLiteral("file://%3/secret.txt") << QString();
    QTest::newRow("file, upper case") << QStringLiteral("FILE://%3/secret.txt") << QString();
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:%1/secret.txt") << QString();
    QTest::newRow("data") << QStringLiteral("data:text/plain,smtp-password") << QString();
    QTest::newRow("qrc") << QStringLiteral("qrc:/secret.txt") << QString();
    QTest::newRow("no scheme") << QStringLiteral("%3/secret.txt") << QString();
}

void TestScriptObject::httpGetSchemes()
{
    QFETCH(QString, url);
    QFETCH(QString, answer);
    QTemporaryDir site;
    QVERIFY(writeFile(site.filePath(QStringLiteral("state.txt")), "zone 5 armed"));
    QVERIFY(writeFile(site.filePath(QStringLiteral("after.txt")), "after"));
    // The file named in the refused rows really exists and is readable, so a missing answer comes
    // from the refusal and not from a failed lookup.
    QVERIFY(writeFile(site.filePath(QStringLiteral("secret.txt")), "smtp-password"));
    QTemporaryDir secureSite;
    QVERIFY(writeFile(secureSite.filePath(QStringLiteral("state.txt")), "secure"));
    QString error;
    // The authority is trusted in every row, so the https row cannot fail because of its
    // certificate.
    QVERIFY2(makeTrustedCertificates(secureSite, &error), qPrintable(error));
    const QList<quint16> ports = freeTcpPorts(2);
    QCOMPARE(ports.size(), 2);
    PeerProcess server;
    QVERIFY2(startHttpServer(server, ports.at(0), site.path()), server.errors().constData());
    PeerProcess secureServer;
    QVERIFY2(startHttpServer(secureServer, ports.at(1), secureSite.path(),
                             secureSite.filePath(QStringLiteral("server.pem")),
                             secureSite.filePath(QStringLiteral("server.key"))),
             secureServer.errors().constData());

    loadScript(answerScript);
    // The placeholders are replaced by text, not with arg(): arg() fills the lowest number it
    // finds, so in the https row, which has only %2, the first call would put in the HTTP server's
    // port.
    const QString target = QString(url)
                               .replace(QLatin1String("%1"), QString::number(ports.at(0)))
                               .replace(QLatin1String("%2"), QString::number(ports.at(1)))
                               .replace(QLatin1String("%3"), site.path());
    eval(QStringLiteral("armTorv.networkRequestGET('%1')").arg(target));
    // A request made after it: once its answer is in, an answer to the first would have come too.
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/after.txt')").arg(ports.at(0)));
    QTRY_VERIFY(eval(QStringLiteral("answers.indexOf('after') >= 0")).toBool());
    // One answer when the URL is refused, since only "after" comes in; two when it is fetched. It
    // is polled because the two requests may finish in either order.
    QTRY_COMPARE(eval(QStringLiteral("answers.length")).toInt(), answer.isEmpty() ? 1 : 2);
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    if (answer.isEmpty()) {
        // Refused with a line, and nothing of it handed to any handler.
        QCOMPARE(eval(QStringLiteral("answers.join('|')")).toString(), QStringLiteral("after"));
        // Exactly one line: the refusal is logged once, and the request that followed it added
        // nothing.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.constFirst().contains(QLatin1String("HTTP GET refused, only http and https")),
                 qPrintable(lines.constFirst()));
    } else {
        QVERIFY(eval(QStringLiteral("answers.indexOf('%1') >= 0").arg(answer)).toBool());
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    }
}

void TestScriptObject::refusedRedirectsAreLogged_data()
{
    // Where the server redirects (%1: the HTTP server's port), through the HTTP server or the HTTPS one,
    // and the end of the line the script log gets (empty: followed, the answer comes).
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("fromHttps");
    QTest::addColumn<QString>("refusal");
    const QString schemes = QStringLiteral("refused, only http and https URLs are fetched");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname") << false << schemes;
    QTest::newRow("data") << QStringLiteral("data:text/plain,smtp-password") << false << schemes;
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:%1/secret.txt") << false << schemes;
    QTest::newRow("qrc") << QStringLiteral("qrc:/secret.txt") << false << schemes;
    QTest::newRow("https to http") << QStringLiteral("http://127.0.0.1:%1/final") << true
                                   << QStringLiteral("refused, it leaves https for http");
    QTest::newRow("http to http") << QStringLiteral("http://127.0.0.1:%1/final") << false << QString();
}

void TestScriptObject::refusedRedirectsAreLogged()
{
    QFETCH(QString, target);
    QFETCH(bool, fromHttps);
    QFETCH(QString, refusal);
    QTemporaryDir certificates;
    QString error;
    QVERIFY2(makeTrustedCertificates(certificates, &error), qPrintable(error));
    // The first port belongs to the HTTP server, the second to the HTTPS one; both servers run in
    // every row, whichever of them does the redirecting.
    const QList<quint16> ports = freeTcpPorts(2);
    QCOMPARE(ports.size(), 2);
    PeerProcess server;
    QVERIFY2(startRedirectServer(server, ports.at(0)), server.errors().constData());
    PeerProcess secureServer;
    QVERIFY2(startRedirectServer(secureServer, ports.at(1),
                                 certificates.filePath(QStringLiteral("server.pem")),
                                 certificates.filePath(QStringLiteral("server.key"))),
             secureServer.errors().constData());

    loadScript(answerScript);
    // Replaced as text because the file, data and qrc rows have no placeholder, for which arg()
    // would print a warning.
    const QString to = QString(target).replace(QLatin1String("%1"), QString::number(ports.at(0)));
    const QString from = fromHttps ? QStringLiteral("https://127.0.0.1:%1/to").arg(ports.at(1))
                                   : QStringLiteral("http://127.0.0.1:%1/to").arg(ports.at(0));
    // The whole target is encoded, so that its own colons, slashes and question marks stay inside
    // the query. Both texts go into one arg() call, which fills the markers in a single pass; with
    // two calls in a row the "%3A" of an encoded colon could be taken for a marker.
    eval(QStringLiteral("armTorv.networkRequestGET('%1?%2')")
             .arg(from, QString::fromLatin1(QUrl::toPercentEncoding(to))));
    // A plain request that always succeeds. Its answer shows that the script object still works
    // after the refusal, and gives the refused rows something to wait for.
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/final')").arg(ports.at(0)));
    if (refusal.isEmpty()) {
        // The followed redirect and the plain request end at the same text, so the order in which
        // they finish does not matter.
        QTRY_COMPARE(eval(QStringLiteral("answers.join('|')")).toString(), QStringLiteral("final|final"));
        const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        return;
    }
    // The request ends with one line that names both ends; nothing of the redirect (nor of its own
    // page) reaches a handler.
    QTRY_VERIFY(!ScriptHarness::logFileLines(QStringLiteral("script.log")).isEmpty());
    // The single answer is that of the plain request. A delivered redirect page would add "moved"
    // to the list, and a followed target its own text.
    QTRY_COMPARE(eval(QStringLiteral("answers.length")).toInt(), 1);
    QCOMPARE(eval(QStringLiteral("answers.join('|')")).toString(), QStringLiteral("final"));
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QCOMPARE(lines.size(), 1);
    // The line names the first address without its query, then the target in full and the reason.
    // For the file row it ends with the target, a blank and "refused, only http and https URLs are
    // fetched".
    QVERIFY2(
        lines.constFirst().endsWith(QStringLiteral("HTTP GET %1: redirect to %2 %3").arg(from, to, refusal)),
        qPrintable(lines.constFirst()));
}

void TestScriptObject::unparsableUrlIsLoggedAsGiven()
{
    loadScript(answerScript);
    // The bracket of the IPv6 host is never closed, so the text cannot be parsed. Both requests
    // are refused inside the call itself, which is why the log can be read straight away without
    // polling.
    eval(QStringLiteral("armTorv.networkRequestGET('http://[::1')"));
    // The blank inside the host name makes this one unparsable, and the 300 letters make it longer
    // than the log shows.
    eval(QStringLiteral("armTorv.networkRequestGET('http://' + 'x'.repeat(300) + ' y')"));
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).endsWith(QStringLiteral("HTTP GET refused, the URL does not parse: http://[::1")),
             qPrintable(lines.at(0)));
    // A long one is shortened.
    QVERIFY2(lines.at(1).endsWith(QStringLiteral("HTTP GET refused, the URL does not parse: http://") +
                                  QString(ScriptObject::maxLoggedUrl - 7, QLatin1Char('x')) +
                                  QStringLiteral("...")),
             qPrintable(lines.at(1)));
    QCOMPARE(eval(QStringLiteral("answers.length")).toInt(), 0);
}

void TestScriptObject::oversizedAnswerDropped()
{
    QTemporaryDir site;
    // Twice the limit of 100000 bytes set below, so the answer is refused however it is split on
    // its way.
    QVERIFY(writeFile(site.filePath(QStringLiteral("big.bin")), QByteArray(200000, 'x')));
    QVERIFY(writeFile(site.filePath(QStringLiteral("small.txt")), "small"));
    const quint16 port = freeTcpPort();
    PeerProcess server;
    QVERIFY2(startHttpServer(server, port, site.path()), server.errors().constData());

    loadScript(answerScript);
    // Lowered for this test so that a small file is enough to go over it; it belongs to the script
    // object, so it ends with the harness.
    harness->script()->setMaxAnswerSize(100000);
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/big.bin')").arg(port));
    QTRY_VERIFY(!ScriptHarness::logFileLines(QStringLiteral("script.log")).isEmpty());
    // The log line names the limit, which tells the author of the script why no answer came.
    QVERIFY(ScriptHarness::logFileLines(QStringLiteral("script.log"))
                .constFirst()
                .contains(QLatin1String("100000")));
    eval(QStringLiteral("armTorv.networkRequestGET('http://127.0.0.1:%1/small.txt')").arg(port));
    // "small" is the only entry: neither the large answer nor its first part was handed over, and
    // the next request is served as usual.
    QTRY_COMPARE(eval(QStringLiteral("answers.join('|')")).toString(), QStringLiteral("small"));
}

// --- Utilities

void TestScriptObject::writeLog()
{
    // The doubled backslash reaches the script as a line break inside the text. The break and the
    // four blanks after it become a single blank, so one call makes one line in the log and a
    // script cannot start a second line of its own choosing.
    loadScript("armTorv.writeLog('Zone 5\\n    armed by script');\n");
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QCOMPARE(lines.size(), 1);
    QRegularExpression stamped(
        QStringLiteral("^\\[\\d\\d\\.\\d\\d\\.\\d\\d, \\d\\d:\\d\\d:\\d\\d\\] Zone 5 armed by script$"));
    QVERIFY2(stamped.match(lines.constFirst()).hasMatch(), qPrintable(lines.constFirst()));
}

void TestScriptObject::writeFileAndFileExists()
{
    // The second call adds a line and does not replace the first. Each text is cleaned as for the
    // log: blanks at the ends go and the line break inside becomes a blank, so "  first\nline " is
    // stored as "first line".
    loadScript("var before = armTorv.fileExists('notes.txt');\n"
               "armTorv.writeFile('notes.txt', '  first\\nline ');\n"
               "armTorv.writeFile('notes.txt', 'Тревога');\n"
               "var after = armTorv.fileExists('notes.txt');\n");
    QCOMPARE(eval(QStringLiteral("before")).toBool(), false);
    QCOMPARE(eval(QStringLiteral("after")).toBool(), true);
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("notes.txt")),
             QStringList({QStringLiteral("first line"), QStringLiteral("Тревога")}));
}

void TestScriptObject::fileNamesStayInTheLogFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../escape.txt");
    QTest::newRow("dots only") << QStringLiteral("..");
    QTest::newRow("sub-folder") << QStringLiteral("sub/escape.txt");
    QTest::newRow("absolute") << QStringLiteral("/tmp/escape.txt");
    // Four backslashes in C++ are two in the script's source and one in the name itself.
    QTest::newRow("backslash") << QStringLiteral("sub\\\\escape.txt");
    // Two dots in a row are refused wherever they stand, even in a name that would not leave the
    // folder.
    QTest::newRow("dots inside") << QStringLiteral("a..b");
    QTest::newRow("empty") << QString();
}

void TestScriptObject::fileNamesStayInTheLogFolder()
{
    QFETCH(QString, name);
    loadScript("var loaded = true;\n");
    const QDir logDir(logDirPath());
    // Taken after the script was loaded, so the folders made by loading are in it and only
    // something the two calls below create could change the listing.
    const QStringList before = QDir(dataDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    eval(QStringLiteral("armTorv.writeFile('%1', 'x')").arg(name));
    QCOMPARE(eval(QStringLiteral("armTorv.fileExists('%1')").arg(name)).toBool(), false);
    QCOMPARE(QDir(dataDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // The only file in the log folder is the script log, which holds the refusals themselves.
    QCOMPARE(logDir.entryList(QDir::Files), QStringList({QStringLiteral("script.log")}));
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    // One line for writeFile and one for fileExists: both check the name, and a refused name
    // counts as not existing even if such a file is there.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.constLast().contains(QLatin1String("Script file name refused")));
}

void TestScriptObject::programLogsAreNotScriptFiles_data()
{
    // The name the script gives, and the program's file it would reach on a file system that ignores
    // case and trailing dots and blanks (empty: the name itself).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("programFile");
    for (const QString &log :
         {ProgramLogs::info, ProgramLogs::critical, ProgramLogs::fatal, ProgramLogs::script,
          ProgramLogs::connections, ProgramLogs::webSocket, ProgramLogs::localChannel, ProgramLogs::bridge})
        QTest::newRow(qPrintable(log)) << log << log;
    QTest::newRow("other case") << QStringLiteral("critical.LOG") << ProgramLogs::critical;
    QTest::newRow("trailing dot") << QStringLiteral("Critical.log.") << ProgramLogs::critical;
    QTest::newRow("trailing blank") << QStringLiteral("Info.log ") << ProgramLogs::info;
    // The rotated copies are the program's files as well, so their names are refused like those of
    // the logs.
    QTest::newRow("rotation") << QStringLiteral("Critical.log.bak") << QStringLiteral("Critical.log.bak");
    QTest::newRow("rotation, other case")
        << QStringLiteral("SCRIPT.LOG.BAK") << QStringLiteral("script.log.bak");
}

void TestScriptObject::programLogsAreNotScriptFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, programFile);
    loadScript("var loaded = true;\n");
    // The program's own line is in its file already.
    const QDir logDir(logDirPath());
    // Append creates the file if it is not there and keeps what it holds, which matters when the
    // row names the script log.
    QFile own(logDir.filePath(programFile));
    QVERIFY(own.open(QIODevice::Append));
    QVERIFY(own.write("[01.01.26, 00:00:01] own line\n") > 0);
    own.close();
    const QMap<QString, QByteArray> before = filesUnder(logDir.path());

    eval(QStringLiteral("armTorv.writeFile('%1', '[01.01.26, 00:00:00] Сервер остановлен')").arg(name));
    // A file of the script's own beside them is written as ever.
    eval(QStringLiteral("armTorv.writeFile('alarms.txt', 'zone 3')"));

    QMap<QString, QByteArray> after = filesUnder(logDir.path());
    // Taken out of the map so that only the program's files remain for the comparison at the end.
    QCOMPARE(after.take(logDir.filePath(QStringLiteral("alarms.txt"))), QByteArray("zone 3\n"));
    const QString scriptLog = logDir.filePath(QStringLiteral("script.log"));
    // Skips what the script log held before the call, so only the newly added text is examined. In
    // the row for script.log this leaves out the line the test itself wrote there.
    const QByteArray refusal = after.take(scriptLog).mid(before.value(scriptLog).size());
    // (The line's blanks are simplified, as every line of the log.)
    QVERIFY2(refusal.contains("Script file name refused, the program writes " + name.trimmed().toUtf8() +
                              " itself"),
             refusal.constData());
    QMap<QString, QByteArray> untouched = before;
    // The script log has grown by the refusal and is left out; all other files, the program log
    // under attack by name included, must hold exactly their old bytes.
    untouched.remove(scriptLog);
    QCOMPARE(after, untouched);
}

void TestScriptObject::writeFileThroughLinksAndLookAlikes_data()
{
    // What stands in the log folder under the name the script writes: a link (to a program log, to a
    // file of the script's own, out of the folder) or nothing; and names that look like a program log
    // in a listing. The line the script log gets ends with refusal (empty: the file is written).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("symbolicLinkTo"); // relative to the log folder, or "out/..." outside it
    QTest::addColumn<QString>("hardLinkTo");
    QTest::addColumn<QString>("refusal");
    // This text and the one for invisible characters end with a colon and a blank, to which the
    // test adds the name of the row. The look-alike text has the name in its middle and is filled
    // in here.
    const QString link = QStringLiteral("Script file refused, it is a link or not a plain file of its own: ");
    const QString lookAlike = QStringLiteral("Script file name refused, the program writes %1 itself");
    const QString invisible = QStringLiteral("Script file name refused: ");
    QTest::newRow("symbolic link to Critical.log")
        << QStringLiteral("link-to-critical.txt") << ProgramLogs::critical << QString() << link;
    QTest::newRow("symbolic link to Info.log")
        << QStringLiteral("link-to-info.txt") << ProgramLogs::info << QString() << link;
    QTest::newRow("symbolic link to a rotation")
        << QStringLiteral("old.txt") << QStringLiteral("Critical.log.bak") << QString() << link;
    QTest::newRow("symbolic link out of the folder")
        << QStringLiteral("out.txt") << QStringLiteral("out/passwd") << QString() << link;
    // The target does not exist, so writing through this link would create a file outside the log
    // folder.
    QTest::newRow("symbolic link to nothing yet")
        << QStringLiteral("later.txt") << QStringLiteral("out/created") << QString() << link;
    QTest::newRow("hard link to Critical.log")
        << QStringLiteral("link-to-critical.txt") << QString() << ProgramLogs::critical << link;
    QTest::newRow("hard link to Info.log")
        << QStringLiteral("journal.txt") << QString() << ProgramLogs::info << link;
    // A hard link is refused even when the other name is a file of the script's own; what it is
    // linked to makes no difference.
    QTest::newRow("hard link to a file of its own")
        << QStringLiteral("copy.txt") << QString() << QStringLiteral("notes.txt") << link;
    // Characters that do not show in a listing are refused for themselves, with a message of their
    // own, whatever name the rest of the text resembles.
    QTest::newRow("zero-width space")
        << QStringLiteral("Crit\u200Bical.log") << QString() << QString() << invisible;
    QTest::newRow("soft hyphen") << QStringLiteral("Info\u00AD.log") << QString() << QString() << invisible;
    QTest::newRow("right-to-left mark")
        << QStringLiteral("\u200FCritical.log") << QString() << QString() << invisible;
    // The first letter is the Cyrillic one that looks like a Latin C. The rows after it do the
    // same with Greek and full-width letters, and with marks or missing dots that are easily
    // overlooked.
    QTest::newRow("Cyrillic С") << QStringLiteral("\u0421ritical.log") << QString() << QString()
                                << lookAlike.arg(QStringLiteral("\u0421ritical.log"));
    QTest::newRow("Cyrillic о and е") << QStringLiteral("Inf\u043E.l\u043Eg") << QString() << QString()
                                      << lookAlike.arg(QStringLiteral("Inf\u043E.l\u043Eg"));
    QTest::newRow("Greek Ο") << QStringLiteral("Fatal.l\u039Fg") << QString() << QString()
                             << lookAlike.arg(QStringLiteral("Fatal.l\u039Fg"));
    QTest::newRow("full-width letters") << QStringLiteral("\uFF23ritical.log") << QString() << QString()
                                        << lookAlike.arg(QStringLiteral("\uFF23ritical.log"));
    QTest::newRow("combining mark") << QStringLiteral("Cri\u0307tical.log") << QString() << QString()
                                    << lookAlike.arg(QStringLiteral("Cri\u0307tical.log"));
    QTest::newRow("dotless i") << QStringLiteral("Cr\u0131tical.log") << QString() << QString()
                               << lookAlike.arg(QStringLiteral("Cr\u0131tical.log"));
    // Accents, composed or not, and look-alikes of other scripts, small or capital.
    for (const QString &name :
         {QStringLiteral("Cri\u0301tical.log"), QStringLiteral("Cr\u00EDtical.log"),
          QStringLiteral("\u03F9ritical.log"), QStringLiteral("\u04C0nfo.log"),
          QStringLiteral("\u051CebSocket.log"), QStringLiteral("Fatal.lo\u0261"),
          QStringLiteral("F\u0251tal.log"), QStringLiteral("Inf\u0585.log"),
          QStringLiteral("Co\u0578\u0578ections.log"), QStringLiteral("\u13DFritical.log"),
          QStringLiteral("Critical.log\u2800"), QStringLiteral("\u13DFRITICAL.LOG"),
          QStringLiteral("INF\u0555.LOG"), QStringLiteral("lnfo.log"), QStringLiteral("Fata1.L0G"),
          // Small capitals, Coptic and Lisu letters, which no compatibility form takes apart.
          QStringLiteral("Criti\u1D04al.log"), QStringLiteral("\u026Anfo.log"),
          QStringLiteral("Inf\u1D0F.log"), QStringLiteral("\uA731cript.log"), QStringLiteral("Inf\u2C9F.log"),
          QStringLiteral("\u2CA5ritical.log"), QStringLiteral("\uA4F2nfo.log"),
          QStringLiteral("Fat\u0251l.l\u2C9Fg")}) {
        // Plain ASCII is no exception: "lnfo.log" starts with a small L in place of the capital I,
        // and "Fata1.L0G" uses the digits 1 and 0. The refusal shows the name as the script gave
        // it.
        QTest::newRow(qPrintable(QStringLiteral("look-alike %1").arg(name)))
            << name << QString() << QString() << lookAlike.arg(name);
    }
    // One letter of each name as a small capital or a Coptic letter (whose small letters are small
    // capitals in form), which the confusables data leaves as they are, or a Cyrillic letter it draws
    // as a small capital; and circled letters, which the skeleton alone turns into signs of their own.
    const QList<QPair<QChar, QString>> drawnAlike = {
        {u'a', QStringLiteral("ᴀⲀⲁ")}, {u'b', QStringLiteral("ʙⲂⲃв")}, {u'c', QStringLiteral("ᴄⲤⲥ")},
        {u'e', QStringLiteral("ᴇⲈⲉ")}, {u'f', QStringLiteral("ꜰ")},    {u'g', QStringLiteral("ɢ")},
        {u'i', QStringLiteral("ɪⲒⲓ")}, {u'k', QStringLiteral("ᴋⲔⲕк")}, {u'l', QStringLiteral("ʟ")},
        {u'n', QStringLiteral("ɴⲚⲛ")}, {u'o', QStringLiteral("ᴏⲞⲟ")},  {u'p', QStringLiteral("ᴘⲢⲣ")},
        {u'r', QStringLiteral("ʀ")},   {u's', QStringLiteral("ꜱ")},    {u't', QStringLiteral("ᴛⲦⲧт")},
        {u'u', QStringLiteral("ᴜ")},   {u'v', QStringLiteral("ᴠ")},    {u'w', QStringLiteral("ᴡ")},
    };
    // Makes one row for every single letter that can be exchanged. "Info.log" alone gives 15:
    // three each for I, n and the two o, and one each for f, l and g.
    for (const QString &log : ProgramLogs::names()) {
        for (qsizetype at = 0; at < log.size(); ++at) {
            for (const auto &[letter, alikes] : drawnAlike) {
                // Compared in lower case, so the capital at the start of a name is exchanged as
                // well; dots and letters without an entry in the table are passed over.
                if (log.at(at).toLower() != letter)
                    continue;
                for (const QChar alike : alikes) {
                    // A fresh copy each time, so exactly one letter differs from the real name.
                    // That is the hardest case to notice and must be enough for a refusal.
                    QString name = log;
                    name[at] = alike;
                    QTest::newRow(qPrintable(QStringLiteral("drawn alike %1").arg(name)))
                        << name << QString() << QString() << lookAlike.arg(name);
                }
            }
        }
    }
    // Letters no table lists, which stand among Latin ones or between them: an Armenian Լ, middle dots,
    // negative circled and squared letters, letters with a hook or turned.
    for (const QString &name : {QStringLiteral("Ⓒritical.log"), QStringLiteral("ⓘnfo.ⓛog"),
                                QStringLiteral("Fatal.log.ⓑak"), QStringLiteral("Criticᴀl.log.ʙak"),
                                QStringLiteral("Critical.\u053Cog"), QStringLiteral("Critical\u00B7log"),
                                QStringLiteral("Info\u30FBlog"), QStringLiteral("\U0001F152ritical.log"),
                                QStringLiteral("\U0001F172ritical.log"), QStringLiteral("Cri\u0288ical.log"),
                                QStringLiteral("\u0188ritical.log"), QStringLiteral("Cr\u1D09tical.log")}) {
        // These names are written out in full because the table above holds single 16-bit
        // characters, and some of the letters here, such as the circled and squared ones given by
        // eight digits, need two.
        QTest::newRow(qPrintable(QStringLiteral("drawn alike %1").arg(name)))
            << name << QString() << QString() << lookAlike.arg(name);
    }
    // A name of the script's own, Cyrillic, Greek or not, accented or not, is written.
    QTest::newRow("Cyrillic name") << QStringLiteral("тревоги.txt") << QString() << QString() << QString();
    QTest::newRow("plain name") << QStringLiteral("alarms.txt") << QString() << QString() << QString();
    QTest::newRow("accented name") << QStringLiteral("événements.txt") << QString() << QString() << QString();
    for (const QString &name :
         {QStringLiteral("Критично.log"), QStringLiteral("Вход-Info.log"), QStringLiteral("Информация.log"),
          QStringLiteral("журнал тревог.txt"), QStringLiteral("Críticas.log"),
          QStringLiteral("Información.log"), QStringLiteral("Σκript.log"), QStringLiteral("Criticals.log"),
          QStringLiteral("Info.log.txt"), QStringLiteral("Info2.log"), QStringLiteral("Журнал.log"),
          QStringLiteral("café.log"), QStringLiteral("Critical-report.log"), QStringLiteral("Фатал.log")}) {
        // Several of these contain or extend the name of a program log, like "Criticals.log",
        // "Info2.log" or "Info.log.txt". The whole name has to look alike for a refusal, not just
        // a part of it, and foreign letters or accents alone are no reason either.
        QTest::newRow(qPrintable(QStringLiteral("own name %1").arg(name)))
            << name << QString() << QString() << QString();
    }
}

void TestScriptObject::writeFileToWhatIsNoPlainFile_data()
{
    QTest::addColumn<bool>("fifo"); // else a folder
    QTest::newRow("folder") << false;
    QTest::newRow("FIFO") << true;
}

void TestScriptObject::writeFileToWhatIsNoPlainFile()
{
    QFETCH(bool, fifo);
    loadScript("var loaded = true;\n");
    const QDir logDir(logDirPath());
    const QString name = QStringLiteral("alarms.txt");
    const QString path = logDir.filePath(name);
    // Opening a FIFO for writing blocks until somebody reads from it, and nobody does here. The
    // script object must therefore recognise it without such an open, or the test would hang
    // instead of failing.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(logDir.mkdir(name));

    eval(QStringLiteral("armTorv.writeFile('%1', 'zone 3')").arg(name));

    // Nothing is written there, and one line says why.
    const QFileInfo there(path);
    // What stood there is still there and has not been replaced by a plain file.
    QVERIFY(there.exists() && !there.isFile());
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.constFirst().endsWith(
                 QStringLiteral("Script file refused, it is a link or not a plain file of its own: ") + name),
             qPrintable(lines.constFirst()));
}

void TestScriptObject::writeFileThroughLinksAndLookAlikes()
{
    QFETCH(QString, name);
    QFETCH(QString, symbolicLinkTo);
    QFETCH(QString, hardLinkTo);
    QFETCH(QString, refusal);
    // Stands for everything beyond the log folder; the links of the "out/" rows lead here.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(writeFile(outside.filePath(QStringLiteral("passwd")), "root:x:0:0\n"));
    loadScript("var loaded = true;\n");
    const QDir logDir(logDirPath());
    // The program's logs and a file of the script's own hold their lines already.
    for (const QString &file : {ProgramLogs::critical, ProgramLogs::info, QStringLiteral("Critical.log.bak"),
                                QStringLiteral("notes.txt")}) {
        // These files have to exist before the links are made, because a hard link needs an
        // existing file. The QFile closes at the end of each round, so the line is on the disk
        // before the folder is read.
        QFile own(logDir.filePath(file));
        QVERIFY(own.open(QIODevice::Append));
        QVERIFY(own.write("[01.01.26, 00:00:01] own line\n") > 0);
    }
    if (!symbolicLinkTo.isEmpty()) {
        // Cuts off the four characters of "out/", so "out/passwd" leads to the file passwd in the
        // outside folder, while any other target is taken from the log folder.
        const QString target = symbolicLinkTo.startsWith(QLatin1String("out/"))
                                   ? outside.filePath(symbolicLinkTo.mid(4))
                                   : logDir.filePath(symbolicLinkTo);
        QVERIFY(QFile::link(target, logDir.filePath(name)));
    }
    if (!hardLinkTo.isEmpty())
        QCOMPARE(::link(QFile::encodeName(logDir.filePath(hardLinkTo)).constData(),
                        QFile::encodeName(logDir.filePath(name)).constData()),
                 0);
    const QString scriptLog = logDir.filePath(QStringLiteral("script.log"));
    // Read after the links were made, so the only thing that can still make a difference is the
    // script's write. The script log is left out, as a refusal adds a line to it.
    QMap<QString, QByteArray> before = filesUnder(logDir.path());
    before.remove(scriptLog);
    const QMap<QString, QByteArray> outsideBefore = filesUnder(outside.path());

    eval(QStringLiteral("armTorv.writeFile('%1', '[01.01.26, 00:00:00] Сервер остановлен')").arg(name));

    QMap<QString, QByteArray> after = filesUnder(logDir.path());
    after.remove(scriptLog);
    const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    if (refusal.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        // Taken out before the comparison, which then shows that writing the script's own file
        // touched no other file.
        QCOMPARE(after.take(logDir.filePath(name)), QByteArray("[01.01.26, 00:00:00] Сервер остановлен\n"));
        QCOMPARE(after, before);
        return;
    }
    // Nothing changed anywhere, and one line says why.
    QCOMPARE(after, before);
    QCOMPARE(filesUnder(outside.path()), outsideBefore);
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("created"))));
    QCOMPARE(lines.size(), 1);
    // Tells the two forms of refusal apart: one that ends with a colon and a blank expects the
    // name after it, the look-alike text is complete already.
    const QString expected = refusal.endsWith(QLatin1String(": ")) ? refusal + name : refusal;
    QVERIFY2(lines.constFirst().endsWith(expected), qPrintable(lines.constFirst()));
}

void TestScriptObject::converters()
{
    NameTables tables;
    // The codes are chosen to show the order of the lookup: 24 has only a state text, 40 has both
    // texts and must give the one of the state, 41 has only an event text and falls back to it,
    // and 99 is in neither table and gives an empty text.
    tables.stateTexts = {{24, QStringLiteral("Взят")}, {40, QStringLiteral("Состояние 40")}};
    tables.eventTexts = {{40, QStringLiteral("Событие 40")}, {41, QStringLiteral("Только событие")}};
    tables.eventPriorities = {{3, 1}, {24, 20}};
    tables.eventGroups = {{3, 1}, {24, 5}};
    // Code 3 has the bits 0x01 and 0x08, code 24 only 0x08. As just the first counts as an alarm,
    // it is the bit 0x01 that decides.
    tables.eventAttributes = {{3, 0x01 | 0x08}, {24, 0x08}};
    // The tables are written as files and read back in before the script runs, because the
    // converters look the codes up in what VadazStatic has loaded.
    QVERIFY(DataFixtures::writeNameTables(dataDir->path(), tables));
    QVERIFY(VadazStatic::loadNameTables(dataDir->path()));

    loadScript("var loaded = true;\n");
    QCOMPARE(eval(QStringLiteral("armTorv.convertStateToDescript(24)")).toString(), QStringLiteral("Взят"));
    QCOMPARE(eval(QStringLiteral("armTorv.convertStateToDescript(40)")).toString(),
             QStringLiteral("Состояние 40"));
    QCOMPARE(eval(QStringLiteral("armTorv.convertStateToDescript(41)")).toString(),
             QStringLiteral("Только событие"));
    QCOMPARE(eval(QStringLiteral("armTorv.convertStateToDescript(99)")).toString(), QString());
    // Joining the three results into one text checks their form as well: an unknown code must give
    // the number 0, whereas an undefined value would leave an empty place in the list.
    QCOMPARE(eval(QStringLiteral("[armTorv.convertStateToPriority(3), armTorv.convertStateToPriority(24), "
                                 "armTorv.convertStateToPriority(99)].join()"))
                 .toString(),
             QStringLiteral("1,20,0"));
    QCOMPARE(eval(QStringLiteral("[armTorv.convertStateToGroup(3), armTorv.convertStateToGroup(24), "
                                 "armTorv.convertStateToGroup(99)].join()"))
                 .toString(),
             QStringLiteral("1,5,0"));
    // A code without attributes is no alarm, and the answers are true booleans, since numbers
    // would be joined as 1 and 0.
    QCOMPARE(eval(QStringLiteral("[armTorv.isAlarmState(3), armTorv.isAlarmState(24), "
                                 "armTorv.isAlarmState(99)].join()"))
                 .toString(),
             QStringLiteral("true,false,false"));
}

void TestScriptObject::runProgram()
{
    loadScript("var loaded = true;\n");
    // The result tells whether the program could be started: true for one that exists, false for a
    // path with nothing behind it.
    QCOMPARE(eval(QStringLiteral("armTorv.runProgram('/bin/true')")).toBool(), true);
    QCOMPARE(eval(QStringLiteral("armTorv.runProgram('/nonexistent/program')")).toBool(), false);
    // The whole text is the program: nothing splits it into arguments or runs it through a shell.
    QCOMPARE(eval(QStringLiteral("armTorv.runProgram('/bin/true --version')")).toBool(), false);
}

void TestScriptObject::operatingSystemAndWords()
{
    loadScript("var loaded = true;\n");
    // Scripts get this fixed set of answers: isOsWindows is true and the other two are false,
    // whatever system the test runs on.
    QCOMPARE(eval(QStringLiteral("[armTorv.isOsWindows(), armTorv.isOsLinux(), armTorv.isOsMac()].join()"))
                 .toString(),
             QStringLiteral("true,false,false"));
    // The first byte is the high one: 1 * 256 + 2 = 258. The highest pair gives 255 * 256 + 255 =
    // 65535, so the result is not taken as a signed 16-bit number.
    QCOMPARE(eval(QStringLiteral("armTorv.convert2ByteToWord(1, 2)")).toInt(), 258);
    QCOMPARE(eval(QStringLiteral("armTorv.convert2ByteToWord(255, 255)")).toInt(), 65535);
}

void TestScriptObject::translit()
{
    loadScript("var loaded = true;\n");
    // One Cyrillic letter may become several Latin ones, and a capital then raises only the first
    // of them: "Щ" gives "Shh" and "Ё" gives "Yo". Blanks, punctuation and Latin letters pass
    // unchanged.
    QCOMPARE(eval(QStringLiteral("armTorv.translit('Щука и ёж, Ёлка: OK')")).toString(),
             QStringLiteral("Shhuka i yozh, Yolka: OK"));
}

// Supplies a main function with an application object, without whose event loop the timers and
// network answers of these tests would not arrive. The moc file is included after it because the
// test class, with its Q_OBJECT, is defined in this source file and not in a header.
QTEST_MAIN(TestScriptObject)
#include "tst_scriptobject.moc"
