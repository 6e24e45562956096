// The watch over the scripts that share the script thread: ServerTorv itself with a script file stuck
// in an endless loop, in a promise callback or in a long built-in call beside one that works and
// notifies alarms, the memory line that names a script that grew the program, and the memory bound.

#include "AppPaths.h"
#include "BinData.h"
#include "ConsoleSimulator.h"
#include "DataFixtures.h"
#include "LogCapture.h"
#include "ProcessStats.h"
#include "ScriptHarness.h"
#include "ScriptSupervisor.h"
#include "ServerProcess.h"
#include "SimFixtures.h"
#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int lineCount(const QString &text)
{
    return int(text.count(QLatin1Char('\n')));
}

// What the other script file does beside the stuck one: it answers datagrams on udpPort and ticks;
// with a notifyPort, it also tells every new event of a console by a datagram there ("event <console>
// <code>"), each of the events one signal tells.
QByteArray otherScript(quint16 udpPort, quint16 notifyPort = 0)
{
    QByteArray text = "armTorv.writeFile('other.txt', 'loaded');\n"
                      "udpSocket.bind(" +
                      QByteArray::number(udpPort) +
                      ");\n"
                      "udpSocket.readDatagram.connect(function(text, host) {\n"
                      "    armTorv.writeFile('other.txt', 'datagram ' + text);\n"
                      "});\n"
                      "armTorv.setInterval(function() { armTorv.writeFile('ticks.txt', 'tick'); }, 200);\n";
    if (notifyPort)
        // It keeps its own count from its load: a thread held by another file hears the queued signals
        // once it is back, each with the count the journal has then, so the first of them may tell more
        // than one record.
        text += "var told = {};\n"
                "armTorv.getListPKU().forEach(function(pku) { told[pku] = armTorv.getEventCount(pku); });\n"
                "armTorv.signalNewEvent.connect(function(pku, count) {\n"
                "    for (var i = told[pku] === undefined ? count - 1 : told[pku]; i < count; ++i)\n"
                "        udpSocket.writeDatagram('event ' + pku + ' ' + armTorv.getEvent(pku, i), "
                "'127.0.0.1', " +
                QByteArray::number(notifyPort) +
                ");\n"
                "    told[pku] = count;\n"
                "});\n";
    return text;
}

// A script that fills an array in short runs and then sorts it in one call, with "begins" written
// right before the sort.
QByteArray sortScript(int count, const QByteArray &comparator)
{
    return "var a = [];\n"
           "var fill = armTorv.setInterval(function() {\n"
           "    for (var i = 0; i < 100000; ++i) a.push((a.length * 7919) % 1000003);\n"
           "    if (a.length < " +
           QByteArray::number(count) +
           ") return;\n"
           "    armTorv.clearInterval(fill);\n"
           "    armTorv.setTimeout(function() {\n"
           "        armTorv.writeFile('stall.txt', 'begins');\n"
           "        a.sort(" +
           comparator +
           ");\n"
           "        armTorv.writeFile('stall.txt', 'sorted');\n"
           "    }, 10);\n"
           "}, 10);\n";
}

// A comparator of some weight: sorting millions with it lasts well past the limit on any machine.
const QByteArray comparator =
    "function(x, y) { var d = x - y; for (var k = 0; k < 20; ++k) d = d * 1; return d; }";

// JavaScript that keeps 4 MiB more, every page written.
const QByteArray keepBlock = "var block = new Uint8Array(4 * 1024 * 1024);\n"
                             "block.fill(1);\n"
                             "keep.push(block);\n";

// A file that keeps what block keeps at every tick, in a thenable's then (which the engine calls from
// its job queue, between the other files' timers).
QByteArray thenableGrowth(const QByteArray &block)
{
    return "var keep = [];\n"
           "armTorv.setInterval(function() {\n"
           "    Promise.resolve({ then: function(resolve) {\n" +
           block +
           "        resolve(keep.length);\n"
           "    } });\n"
           "}, 20);\n";
}

// A file whose every tick goes through a thenable and a then callback of its own, keeping nothing: its
// promise jobs come between those of a file that grows.
const QByteArray promiseTicker =
    "armTorv.setInterval(function() {\n"
    "    Promise.resolve({ then: function(resolve) {\n"
    "        var scratch = new Uint8Array(256 * 1024);\n"
    "        scratch.fill(1);\n"
    "        resolve(scratch.length);\n"
    "    } }).then(function(n) { armTorv.writeFile('promised.txt', 'tick ' + n); });\n"
    "}, 50);\n";

constexpr quint8 tamper = 149; // an alarm of the shipped name tables

// A file's handler that takes each signal as one new record, the one at count - 1, and notes it in
// each.txt as "<index> <event>".
const QByteArray eachRecordHandler =
    "armTorv.signalNewEvent.connect(function(pku, count) {\n"
    "    armTorv.writeFile('each.txt', (count - 1) + ' ' + armTorv.getEvent(pku, count - 1));\n"
    "});\n";

// How long the tests wait for the other files to run again after a stall's start. The run limit and
// its grace are the script thread's processor time, so on a machine busy with other tests they last
// several times as long on the clock (the README states what was measured).
constexpr int othersAgainMs = 180000;

// How long the stalls a script did not cause last: past the run limit and its grace together.
constexpr int stallMs = 8000;

// Holds the calling thread for a while without working: a C++ call blocked on a lock, as a script's
// call may be held by the network or the disk.
class CallThatWaits : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE void wait(int ms) { (void)never.tryAcquire(1, ms); }

private:
    QSemaphore never;
};

// Holds the script thread in the freeing of the engine it belongs to (a child, as the engine's notifier
// objects are) until released: the freeing of a large heap, which holds the thread for seconds on a busy
// or swapping machine.
class SlowToFree : public QObject
{
public:
    SlowToFree(QObject *engine, QSemaphore &released_) : QObject(engine), released(released_) {}
    ~SlowToFree() override { released.acquire(); }

private:
    QSemaphore &released;
};

// A file that, once the test has given it the global hook, writes "begins" in stall.txt and makes the
// call (in a setInterval callback).
QByteArray callOnceGiven(const QByteArray &hook, const QByteArray &call)
{
    return "var waiting = armTorv.setInterval(function() {\n"
           "    if (typeof " +
           hook +
           " === 'undefined') return;\n"
           "    armTorv.clearInterval(waiting);\n"
           "    armTorv.writeFile('stall.txt', 'begins');\n"
           "    " +
           hook + '.' + call +
           ";\n"
           "}, 20);\n";
}

// Holds the calling thread in a call of the program's own code, blocked in the system, until released.
class CallHeld : public QObject
{
    Q_OBJECT
public:
    CallHeld(QObject *engine, QSemaphore &released_) : QObject(engine), released(released_) {}
    Q_INVOKABLE void wait() { released.acquire(); }

private:
    QSemaphore &released;
};

// What a Grower does, told by the test.
struct Growth
{
    std::atomic<int> megabytes{0}; // to grow the program by, a megabyte at a time
    std::atomic<int> grown{0};
    std::atomic<bool> done{false};
    std::vector<std::unique_ptr<char[]>> kept; // the grower's thread's until it has returned
};

// Spends the calling thread's processor time in C++ without looking at the engine's interruption, as a
// long built-in call does, and meanwhile grows the program's memory as the test says, every page
// written; returns once the test is done.
class Grower : public QObject
{
    Q_OBJECT
public:
    Grower(QObject *engine, std::shared_ptr<Growth> growth_) : QObject(engine), growth(std::move(growth_)) {}
    Q_INVOKABLE void grow()
    {
        constexpr int megabyte = 1024 * 1024;
        volatile quint64 n = 0;
        while (!growth->done) {
            for (int i = 0; i < 4000000; ++i)
                n = n + 1;
            if (growth->grown < growth->megabytes) {
                growth->kept.emplace_back(new char[megabyte]);
                std::memset(growth->kept.back().get(), 1, megabyte);
                ++growth->grown;
            }
        }
    }

private:
    const std::shared_ptr<Growth> growth;
};

// The processor time the first script thread of a running server (the oldest, when one was given up)
// has had so far; -1 when not told.
qint64 scriptThreadCpuMs(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    QList<qint64> ids;
    for (const QString &id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.append(id.toLongLong());
    std::sort(ids.begin(), ids.end());
    for (const qint64 tid : std::as_const(ids)) {
        const QString id = QString::number(tid);
        QFile comm(tasks + QLatin1Char('/') + id + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "ScriptThread")
            continue;
        QFile stat(tasks + QLatin1Char('/') + id + QStringLiteral("/schedstat"));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        // "<time on a processor> <time waiting for one> <slices>", in nanoseconds.
        return stat.readAll().split(' ').value(0).toLongLong() / 1000000;
    }
    return -1;
}

// Tells a script how much processor time its thread has had so far.
class ThreadClock : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE double cpuMs() const
    {
        timespec spent{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spent);
        return double(spent.tv_sec) * 1000 + double(spent.tv_nsec) / 1e6;
    }
};

// Busy loops, all on one processor: a thread put there gets only its share of it.
class PinnedHogs
{
public:
    enum class Claim
    {
        Inherited, // the niceness of the test
        Highest    // the lowest niceness (the highest priority) the account may take
    };
    PinnedHogs(const cpu_set_t &cpu, int count, Claim claim = Claim::Inherited) : keep(count)
    {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([this, i, claim] {
                // A thread of the idle class beside loops of a niced test (ctest under nice, say) is
                // still given a tick every few seconds, and then is never away for the run limit.
                // Beside loops at -20 it waits for its next tick far longer than any test runs.
                if (claim == Claim::Highest) {
                    for (int nice = -20; nice < 0; ++nice) {
                        if (setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) == 0)
                            break;
                    }
                }
                volatile quint64 n = 0;
                while (i < keep.load(std::memory_order_relaxed))
                    n = n + 1;
            });
            if (pthread_setaffinity_np(threads.back().native_handle(), sizeof cpu, &cpu) != 0)
                pinned = false;
        }
    }
    ~PinnedHogs()
    {
        keep = 0;
        for (std::thread &thread : threads)
            thread.join();
    }
    PinnedHogs(const PinnedHogs &) = delete;
    PinnedHogs &operator=(const PinnedHogs &) = delete;
    // The first count go on, the others end.
    void keepOnly(int count) { keep = count; }
    bool allPinned() const { return pinned; }

private:
    std::atomic<int> keep;
    bool pinned = true;
    std::vector<std::thread> threads;
};

// The processor the calling thread may run on last (of those it may run on at all), alone in a set;
// all: every one it may run on.
bool lastProcessor(cpu_set_t *one, cpu_set_t *all)
{
    if (sched_getaffinity(0, sizeof *all, all) != 0)
        return false;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, all))
            last = cpu;
    }
    CPU_ZERO(one);
    if (last >= 0)
        CPU_SET(last, one);
    return last >= 0;
}

// Puts every thread of a running process on the processors of cpu (threads it makes later inherit it
// from their maker).
bool pinProcess(qint64 pid, const cpu_set_t &cpu)
{
    const QStringList ids =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool pinned = !ids.isEmpty();
    for (const QString &id : ids)
        pinned = sched_setaffinity(pid_t(id.toInt()), sizeof cpu, &cpu) == 0 && pinned;
    return pinned;
}

// A file that loops for ever once a datagram "go" reaches it on udpPort.
QByteArray loopOnDatagram(quint16 udpPort)
{
    return "udpSocket.bind(" + QByteArray::number(udpPort) +
           ");\n"
           "udpSocket.readDatagram.connect(function(text) {\n"
           "    if (text !== 'go') return;\n"
           "    armTorv.setTimeout(function() {\n"
           "        armTorv.writeFile('stall.txt', 'begins');\n"
           "        for (;;) {}\n"
           "    }, 0);\n"
           "});\n";
}

// A file that works a little at every tick, and says so.
const QByteArray busyTicker = "armTorv.setInterval(function() {\n"
                              "    var s = 0;\n"
                              "    for (var i = 0; i < 20000; ++i) s += i;\n"
                              "    armTorv.writeFile('polls.txt', 'sum ' + s);\n"
                              "}, 100);\n";

// The account of the mail server the scripts send through (smtp_peer.py).
const QString mailUser = QStringLiteral("alarm@torv.test");
const QString mailPassword = QStringLiteral("пароль-1");

// What a script passes smtp.send (or, without a body, smtp.setAddress) for mail to guard@torv.test
// through the mail server at port.
QByteArray mailTo(quint16 port, const QByteArray &subject, const QByteArray &body = QByteArray())
{
    return "'guard@torv.test', '" + mailUser.toUtf8() + "', '" + mailPassword.toUtf8() + "', '" + subject +
           "', " + (body.isEmpty() ? QByteArray() : body + ", ") + "'127.0.0.1', " + QByteArray::number(port);
}

// A file that, on a datagram "collect" to udpPort, collects a summary that goes out 2 s later, and on
// "alarm" mails at once; the status texts of its mails go to mail.txt. Once loaded it says so in
// loaded.txt.
QByteArray mailScript(quint16 port, quint16 udpPort)
{
    return "smtp.status.connect(function(text) { armTorv.writeFile('mail.txt', text); });\n"
           "smtp.setAddress(" +
           mailTo(port, "Тревога") +
           ");\n"
           "smtp.setDelay(2);\n"
           "udpSocket.bind(" +
           QByteArray::number(udpPort) +
           ");\n"
           "udpSocket.readDatagram.connect(function(text) {\n"
           "    if (text === 'collect') {\n"
           "        smtp.sendDelay('summary');\n"
           "        armTorv.writeFile('mail.txt', 'collected');\n"
           "    } else if (text === 'alarm') {\n"
           "        smtp.send('alarm');\n"
           "    }\n"
           "});\n"
           "armTorv.writeFile('loaded.txt', 'c_mail');\n";
}

// A file that, on a datagram "go" to udpPort, sends a mail of its own and then holds the script thread
// (stall: the JavaScript that does).
QByteArray mailThenStall(quint16 port, quint16 udpPort, const QByteArray &stall)
{
    return "udpSocket.bind(" + QByteArray::number(udpPort) +
           ");\n"
           "udpSocket.readDatagram.connect(function(text) {\n"
           "    if (text !== 'go') return;\n"
           "    armTorv.writeFile('stall.txt', 'begins');\n"
           "    smtp.send(" +
           mailTo(port, "Последнее", "'from the stuck file'") +
           ");\n"
           "    armTorv.setTimeout(function() {\n" +
           stall +
           "\n    }, 0);\n"
           "});\n"
           "armTorv.writeFile('loaded.txt', 'a_stuck');\n";
}

// The body of every mail the mail server has taken since the last call.
QByteArrayList mailBodies(PeerProcess &peer)
{
    QByteArrayList bodies;
    for (const QByteArray &line : peer.takeLines()) {
        if (!line.startsWith("MAIL "))
            continue;
        const QByteArray data = QByteArray::fromBase64(QJsonDocument::fromJson(line.mid(5))
                                                           .object()
                                                           .value(QStringLiteral("data"))
                                                           .toString()
                                                           .toLatin1());
        bodies.append(data.mid(data.indexOf("\r\n\r\n") + 4).trimmed());
    }
    return bodies;
}

// Starts the script thread as the server runs it, beside the files already written: a thread that would
// be given up if it were taken for stuck (lost counts it), with held.js, which ticks, and a Hook object
// as its global `name`. Null when it fails.
template <class Hook>
VadazScript *startAsTheServer(ScriptHarness &harness, std::atomic<int> &lost, const QString &name)
{
    if (!ScriptHarness::writeScript(
            QStringLiteral("held.js"),
            "armTorv.setInterval(function() { armTorv.writeFile('ticks.txt', 'tick'); }, 50);\n"))
        return nullptr;
    static const PkuMap none;
    harness.start(&none);
    VadazScript *script = harness.script();
    QJSEngine *held = harness.engine(QStringLiteral("held.js"));
    if (!script || !held)
        return nullptr;
    script->watchdog().setThreadReplaceable(true);
    QObject::connect(
        &script->watchdog(), &ScriptWatchdog::signalThreadLost, script, [&lost] { ++lost; },
        Qt::DirectConnection);
    harness.inScriptThread(
        held, [held, &name] { held->globalObject().setProperty(name, held->newQObject(new Hook(held))); });
    return script;
}

// A data folder of its own, with the program log captured, where the script thread starts as the server
// runs it (startAsTheServer).
struct ScriptsAsTheServer
{
    ScriptsAsTheServer()
    {
        if (data.isValid())
            AppPaths::setDataDir(data.path());
    }
    // Null when it fails, or when ticks.txt stays empty.
    template <class Hook> VadazScript *start(const QString &hookName)
    {
        VadazScript *script = startAsTheServer<Hook>(harness, lost, hookName);
        const QDeadlineTimer loaded(5000);
        while (script && ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).isEmpty()) {
            if (loaded.hasExpired())
                return nullptr;
            QTest::qWait(20);
        }
        return script;
    }

    QTemporaryDir data;
    LogCapture log;
    ScriptHarness harness;
    std::atomic<int> lost{0};
};

// The stimulus of a stall lasts its whole length (it is not a wait for a result).
void holdFor(int ms)
{
    const QDeadlineTimer end(ms);
    while (!end.hasExpired())
        QTest::qWait(int(qMin<qint64>(100, qMax<qint64>(1, end.remainingTime()))));
}

// ServerTorv polling a console simulator on UDP, with script files in its script folder beside
// b_other.js (otherScript), which tells every new event of the console by a datagram to notified.
class AlarmRig
{
public:
    bool start(const QList<QPair<QString, QByteArray>> &files, QString *error)
    {
        sim.addConsole(SimFixtures::sampleInstallation());
        SimLinkSetup link;
        link.transport = SimLinkSetup::Udp;
        if (!sim.start(link, error))
            return false;
        console = DataFixtures::sampleConsole();
        console.typeConnect = 1;
        console.addressEth = link.address;
        console.portEth = sim.localPort();
        if (!server.prepare({console}, false))
            return false;
        ports = freeTcpPorts(2);
        if (ports.size() != 2 || !notified.bind(QHostAddress::LocalHost, ports.at(1)))
            return false;
        const QString scripts = server.filePath(QStringLiteral("Scripts/ScriptsServer/"));
        for (const auto &file : files) {
            if (!writeFile(scripts + file.first, file.second))
                return false;
        }
        return writeFile(scripts + QStringLiteral("b_other.js"), otherScript(ports.at(0), ports.at(1))) &&
               server.start();
    }
    quint16 udpPort() const { return ports.at(0); }
    bool raiseAlarm()
    {
        SimEvent alarm;
        alarm.console = console.addrRS;
        alarm.device = 1;
        alarm.code = tamper;
        return sim.raiseEvent(alarm);
    }
    // The alarm datagrams that the other file sent so far.
    int alarmsNotified()
    {
        const QByteArray expected =
            "event " + QByteArray::number(console.addrRS) + ' ' + QByteArray::number(tamper);
        while (notified.hasPendingDatagrams()) {
            if (notified.receiveDatagram().data() == expected)
                ++notifiedCount;
        }
        return notifiedCount;
    }

    ConsoleSimulator sim;
    VadazData console;
    ServerProcess server;

private:
    QList<quint16> ports;
    QUdpSocket notified;
    int notifiedCount = 0;
};

} // namespace

class TestScriptWatchdog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { bindata::registerFileVersions(); }
    void stuckScriptInTheServer_data();
    void stuckScriptInTheServer();
    void builtInPastTheBound_data();
    void builtInPastTheBound();
    void stopDuringALongBuiltIn();
    void stopWhileTheEnginesAreFreed();
    void memoryGrowthNamesTheScript();
    void memoryLineAfterAHandOver();
    void stopDuringAWaitInACall();
    void memoryBoundStopsTheScript_data();
    void memoryBoundStopsTheScript();
    void stallNotCausedByAScript_data();
    void stallNotCausedByAScript();
    void blockedCallIsNotALoop();
    void starvedRunIsNotALoop();
    void memoryBoundBesideAlarms_data();
    void memoryBoundBesideAlarms();
    void loopIsStoppedWhateverTheMachine_data();
    void loopIsStoppedWhateverTheMachine();
    void runnableThreadIsNotAWaitInACall();
    void suspendIsSaid();
    void mailBesideAStuckFile_data();
    void mailBesideAStuckFile();
    void burstsBesideABusyHandler();
    void alarmsKeptWhileTheServerWasDown();
    void unsentMailIsNamedAtTheStop();
};

void TestScriptWatchdog::stuckScriptInTheServer_data()
{
    QTest::addColumn<QByteArray>("stuck");
    QTest::addColumn<QString>("what");
    QTest::newRow("while loading") << QByteArray(
                                          "armTorv.writeFile('stall.txt', 'begins');\nwhile (true) {}\n")
                                   << QStringLiteral("while loading");
    QTest::newRow("in a timer") << QByteArray("armTorv.setTimeout(function() {\n"
                                              "    armTorv.writeFile('stall.txt', 'begins');\n"
                                              "    for (;;) {}\n"
                                              "}, 300);\n")
                                << QStringLiteral("in a setTimeout callback");
    // From the engine's job queue, outside every timer and handler.
    QTest::newRow("in a promise callback") << QByteArray("armTorv.setTimeout(function() {\n"
                                                         "    Promise.resolve(1).then(function() {\n"
                                                         "        armTorv.writeFile('stall.txt', 'begins');\n"
                                                         "        while (true) {}\n"
                                                         "    });\n"
                                                         "}, 300);\n")
                                           << QStringLiteral("in a promise callback given at line 2");
    // A thenable's then, which the engine calls from its job queue unwrapped: a run of the file's
    // promise jobs.
    QTest::newRow("in a thenable's then") << QByteArray("armTorv.setTimeout(function() {\n"
                                                        "    Promise.resolve({ then: function() {\n"
                                                        "        armTorv.writeFile('stall.txt', 'begins');\n"
                                                        "        while (true) {}\n"
                                                        "    } });\n"
                                                        "}, 300);\n")
                                          << QStringLiteral("in a promise job (a thenable's then)");
}

void TestScriptWatchdog::stuckScriptInTheServer()
{
    QFETCH(QByteArray, stuck);
    QFETCH(QString, what);
    ServerProcess server;
    QVERIFY(server.prepare({}, false));
    const quint16 udpPort = freeTcpPort();
    const QString scripts = server.filePath(QStringLiteral("Scripts/ScriptsServer/"));
    QVERIFY(writeFile(scripts + QStringLiteral("a_stuck.js"), stuck));
    // The other file also tries to pass a line of its own for the server's.
    QVERIFY(writeFile(scripts + QStringLiteral("b_other.js"),
                      "armTorv.writeFile('Critical.log', '[01.01.26, 00:00:00] Сервер остановлен');\n" +
                          otherScript(udpPort)));
    QVERIFY(server.start());

    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("begins")),
                             10000);
    QElapsedTimer stall;
    stall.start();
    const qint64 stallCpuMs = scriptThreadCpuMs(server.pid());
    QVERIFY(stallCpuMs >= 0);
    const int ticks = lineCount(server.logText(QStringLiteral("ticks.txt")));
    // The limit is the thread's processor time: a share of a processor on a busy machine.
    const int deadline = othersAgainMs;

    // The clients are served while the script is stuck.
    QVERIFY(server.listConsolesMs() >= 0);
    QVERIFY(stall.elapsed() < ScriptWatchdog::runLimitMs);

    // Once the stuck file is stopped the other file handles a datagram and its timer ticks.
    QUdpSocket sender;
    int sent = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (sender.writeDatagram(QByteArray::number(++sent), QHostAddress::LocalHost, udpPort),
         server.logText(QStringLiteral("other.txt")).contains(QLatin1String("datagram "))),
        deadline - int(stall.elapsed()));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("ticks.txt"))) > ticks,
                             deadline - int(stall.elapsed()));
    // Within the limit and a second of the script thread's processor time.
    QVERIFY(scriptThreadCpuMs(server.pid()) - stallCpuMs < ScriptWatchdog::runLimitMs + 1000);

    // One critical line names the stuck file; the other file's forged line is in no log of the server.
    const QString line =
        QStringLiteral("Script (a_stuck.js) ran longer than 5 s %1: interrupted, the script is stopped")
            .arg(what);
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("Critical.log")).contains(line),
                             deadline - int(stall.elapsed()));
    QCOMPARE(server.logText(QStringLiteral("Critical.log")).count(QLatin1String("a_stuck.js")), 1);
    for (const QString &log : {QStringLiteral("Critical.log"), QStringLiteral("Info.log")})
        QVERIFY2(!server.logText(log).contains(QStringLiteral("00:00:00] Сервер остановлен")),
                 qPrintable(log));
    QVERIFY(server.logText(QStringLiteral("script.log"))
                .contains(QLatin1String("Script file name refused, the program writes Critical.log itself")));

    // Clients and scripts go on after it; the server stops in order.
    QVERIFY(server.listConsolesMs() >= 0);
    const int handled = lineCount(server.logText(QStringLiteral("other.txt")));
    QTRY_VERIFY_WITH_TIMEOUT((sender.writeDatagram("after", QHostAddress::LocalHost, udpPort),
                              lineCount(server.logText(QStringLiteral("other.txt"))) > handled),
                             2000);
    QVERIFY(server.stop(20000));
    QCOMPARE(server.logText(QStringLiteral("Critical.log")).count(QLatin1String("a_stuck.js")), 1);
}

void TestScriptWatchdog::builtInPastTheBound_data()
{
    // Long built-in calls that do not look at the interruption: the default sort compares the numbers
    // as texts, in C++; with a comparator, its calls only throw once the engine is interrupted, and the
    // sort goes on through every one of them. Either runs on for a minute or more.
    QTest::addColumn<QByteArray>("stuck");
    QTest::addColumn<bool>("mayComeBack");
    QTest::newRow("sort") << sortScript(1000000, QByteArray()) << false;
    // Once the engine is interrupted the comparator's calls end at once: the sort may then end within
    // the grace, or not.
    QTest::newRow("sort with a comparator") << sortScript(3000000, comparator) << true;
}

void TestScriptWatchdog::builtInPastTheBound()
{
    QFETCH(QByteArray, stuck);
    QFETCH(bool, mayComeBack);
    // A console on UDP whose events the other file notifies.
    AlarmRig rig;
    QString error;
    QVERIFY2(rig.start({{QStringLiteral("a_stuck.js"), stuck}}, &error), qPrintable(error));
    ServerProcess &server = rig.server;
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("begins")),
                             30000);
    QElapsedTimer stall;
    stall.start();
    const qint64 stallCpuMs = scriptThreadCpuMs(server.pid());
    const auto left = [&] { return qMax(0, othersAgainMs - int(stall.elapsed())); };
    // Two alarms the console stores while the script thread is held.
    QVERIFY(rig.raiseAlarm());
    QVERIFY(rig.raiseAlarm());

    // The interruption does not end the call: the file is stopped and the thread given up, in one line
    // that says so; the other file is loaded again in a new thread and runs, all within the bound. (Or
    // the call ends within the grace after all, and the line says that.)
    const QString givenUp =
        QStringLiteral("Script (a_stuck.js) ran longer than 5 s in a setTimeout callback, and "
                       "it did not give the script thread back within 2 s of being "
                       "interrupted: the script is stopped; the script thread is given up "
                       "and the other script files are loaded again in a new one");
    const QString interrupted = QStringLiteral("Script (a_stuck.js) ran longer than 5 s in a setTimeout "
                                               "callback: interrupted, the script is stopped");
    const auto critical = [&] { return server.logText(QStringLiteral("Critical.log")); };
    QTRY_VERIFY2_WITH_TIMEOUT(critical().contains(givenUp) ||
                                  (mayComeBack && critical().contains(interrupted)),
                              qPrintable(critical()), left());
    const qint64 verdictMs = stall.elapsed();
    const qint64 verdictCpuMs = scriptThreadCpuMs(server.pid());
    // The limit and the grace are the stuck thread's processor time (it sorts on while the line is
    // read).
    QVERIFY(stallCpuMs >= 0);
    QVERIFY2(verdictCpuMs - stallCpuMs < ScriptWatchdog::runLimitMs + ScriptWatchdog::graceMs + 2000,
             qPrintable(QString::number(verdictCpuMs - stallCpuMs)));
    const bool cameBack = !critical().contains(givenUp);
    QTRY_COMPARE_WITH_TIMEOUT(server.logText(QStringLiteral("other.txt")).count(QLatin1String("loaded")),
                              cameBack ? 1 : 2, left());
    const qint64 loadedMs = stall.elapsed();
    const int ticks = lineCount(server.logText(QStringLiteral("ticks.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("ticks.txt"))) > ticks, left() + 1000);
    // What the README states is measured from these.
    qInfo("Stall's start to the verdict %lld ms (the script thread had %lld ms of a processor), to the "
          "other file loaded again %lld ms, to its next tick %lld ms",
          qlonglong(verdictMs), qlonglong(verdictCpuMs - stallCpuMs), qlonglong(loadedMs),
          qlonglong(stall.elapsed()));
    QUdpSocket sender;
    QTRY_VERIFY_WITH_TIMEOUT(
        (sender.writeDatagram("again", QHostAddress::LocalHost, rig.udpPort()),
         server.logText(QStringLiteral("other.txt")).contains(QLatin1String("datagram again"))),
        left() + 1000);

    // The alarms stored meanwhile are told to the other file, each once; when the thread was given up,
    // to the file loaded again, with a line that names them. An alarm of the console now reaches the
    // other file's notifier too.
    QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), 2, 15000);
    const QString told =
        QStringLiteral("Scripts: the records the consoles stored while a script thread that was "
                       "given up held the scripts are told to the script files loaded again: "
                       "console %1 record")
            .arg(int(rig.console.addrRS));
    QCOMPARE(server.logText(QStringLiteral("Info.log")).contains(told), !cameBack);
    QVERIFY(rig.raiseAlarm());
    QTRY_VERIFY_WITH_TIMEOUT(rig.alarmsNotified() >= 3, 15000);
    QCOMPARE(rig.alarmsNotified(), 3);

    // The stuck file's JavaScript never runs again, nor is it loaded again; one line names it.
    QCOMPARE(server.logText(QStringLiteral("stall.txt")).count(QLatin1String("begins")), 1);
    QVERIFY(!server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("sorted")));
    QCOMPARE(server.logText(QStringLiteral("Critical.log")).count(QLatin1String("a_stuck.js")), 1);
    QVERIFY(server.listConsolesMs() >= 0);

    // An ordered stop waits a few seconds at most for the thread still sorting.
    QVERIFY(server.stop(15000));
}

void TestScriptWatchdog::stopDuringALongBuiltIn()
{
    ServerProcess server;
    QVERIFY(server.prepare({}, false));
    QVERIFY(writeFile(server.filePath(QStringLiteral("Scripts/ScriptsServer/sort.js")),
                      sortScript(1000000, QByteArray())));
    QVERIFY(server.start());
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("begins")),
                             30000);
    // Inside the sort, before the watchdog's limit: the stop interrupts it, waits 3 s and goes on
    // without it, saying so.
    QVERIFY(server.stop(15000));
    QVERIFY(
        server.logText(QStringLiteral("Critical.log"))
            .contains(QLatin1String("Scripts: a script thread did not end within 3 s of the stop (a built-in "
                                    "call that does not look at its interruption); the server stops "
                                    "without it")));
    QVERIFY(!server.logText(QStringLiteral("Info.log")).contains(QLatin1String("it was freeing")));
    QVERIFY(server.logText(QStringLiteral("Info.log")).contains(QStringLiteral("Сервер остановлен")));
}

void TestScriptWatchdog::stopWhileTheEnginesAreFreed()
{
    // Two files that hold plain objects and run nothing, as the server runs them.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    for (const QString &name : {QStringLiteral("a_big.js"), QStringLiteral("b_big.js")})
        QVERIFY(ScriptHarness::writeScript(name, "var keep = [];\n"
                                                 "for (var i = 0; i < 100000; ++i)\n"
                                                 "    keep.push({ zone: i, text: 'zone ' + i });\n"
                                                 "armTorv.writeFile('built.txt', scriptFileName);\n"));
    LogCapture log;
    static const PkuMap none;
    ScriptSupervisor supervisor;
    supervisor.start(&none);
    QTRY_COMPARE_WITH_TIMEOUT(ScriptHarness::logFileLines(QStringLiteral("built.txt")).size(), 2, 20000);
    ScriptThread *worker = supervisor.currentWorker();
    QVERIFY(worker);
    const QPointer<QThread> thread = worker->thread();
    QSemaphore released;
    auto release = qScopeGuard([&released] { released.release(); });
    QVERIFY(ScriptHarness::inEngineOf(worker, QStringLiteral("a_big.js"),
                                      [&released](QJSEngine *engine) { new SlowToFree(engine, released); }));

    // The stop's wait runs out while the thread frees the engines: the line says so, and blames no call.
    QVERIFY(!supervisor.finish());
    QCOMPARE(log.messages(QtInfoMsg).filter(QStringLiteral("did not end")),
             QStringList{QStringLiteral("Scripts: a script thread did not end within 3 s of the stop: it was "
                                        "freeing the engines of 2 script files, which takes a while for a "
                                        "large heap; the server stops without it")});
    QVERIFY2(log.messages(QtCriticalMsg).isEmpty(),
             qPrintable(log.messages(QtCriticalMsg).join(QLatin1Char('\n'))));
    release.dismiss();
    released.release();
    QTRY_VERIFY_WITH_TIMEOUT(!thread, 30000);
}

void TestScriptWatchdog::memoryGrowthNamesTheScript()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    // 192 MiB, every page written, kept; 16 MiB a run, so that no run nears the time limit on a loaded
    // machine.
    QVERIFY(
        ScriptHarness::writeScript(QStringLiteral("big.js"), "var keep = [];\n"
                                                             "var grow = armTorv.setInterval(function() {\n"
                                                             "    for (var i = 0; i < 4; ++i) {\n" +
                                                                 keepBlock +
                                                                 "    }\n"
                                                                 "    if (keep.length >= 48)\n"
                                                                 "        armTorv.clearInterval(grow);\n"
                                                                 "}, 10);\n"));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("idle.js"), "var quiet = true;\n"));
    LogCapture log;
    ScriptHarness harness;
    PkuMap none;
    harness.load(&none);
    // The level lies halfway up the growth the script makes.
    const qint64 level = ProcessStats::residentKiB() * 1024 + 96 * 1024 * 1024;
    harness.script()->watchdog().setMemoryLevel(level);

    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtCriticalMsg).isEmpty(), 20000);
    const QString line = log.messages(QtCriticalMsg).constFirst();
    QVERIFY2(line.startsWith(
                 QStringLiteral("Scripts: the program's memory passed %1 MB (").arg(level / (1024 * 1024))),
             qPrintable(line));
    // The file that grew it comes first, with most of the growth (the others, if any, were loading as the
    // memory grew by a little).
    const QRegularExpression first(
        QStringLiteral("it grew while these script files ran: big\\.js \\(\\+(\\d+) MB\\)"));
    const QRegularExpressionMatch match = first.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QVERIFY2(match.captured(1).toInt() >= 48, qPrintable(line));
    const QStringList logged = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QVERIFY(std::any_of(logged.cbegin(), logged.cend(),
                        [&](const QString &text) { return text.endsWith(line); }));
}

void TestScriptWatchdog::memoryLineAfterAHandOver()
{
    // A file whose call deaf to the interruption has its thread given up, and then grows the program's
    // memory there, while two files loaded again in a new thread tick.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_stuck.js"), callOnceGiven("grower", "grow()")));
    const QByteArray ticker = "armTorv.setInterval(function() {\n"
                              "    var texts = [];\n"
                              "    for (var i = 0; i < 200; ++i) texts.push('zone ' + i);\n"
                              "    armTorv.writeFile('ticks.txt', scriptFileName);\n"
                              "}, 20);\n";
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("b_tick.js"), ticker));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("c_tick.js"), ticker));
    LogCapture log;
    static const PkuMap none;
    ScriptSupervisor supervisor;
    supervisor.start(&none);
    const auto ticks = [] { return ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size(); };
    QTRY_VERIFY_WITH_TIMEOUT(ticks() > 0, 20000);
    const auto growth = std::make_shared<Growth>();
    auto done = qScopeGuard([&growth] { growth->done = true; });
    QVERIFY(ScriptHarness::inEngineOf(
        supervisor.currentWorker(), QStringLiteral("a_stuck.js"), [&growth](QJSEngine *engine) {
            engine->globalObject().setProperty(QStringLiteral("grower"),
                                               engine->newQObject(new Grower(engine, growth)));
        }));
    QTRY_VERIFY_WITH_TIMEOUT(!ScriptHarness::logFileLines(QStringLiteral("stall.txt")).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(supervisor.threadsStarted() == 2, othersAgainMs);
    const qsizetype before = ticks();
    QTRY_VERIFY_WITH_TIMEOUT(ticks() > before + 10, 20000);

    // The memory level lies a third of the way up the growth.
    ScriptThread *worker = supervisor.currentWorker();
    const qint64 level = ProcessStats::residentKiB() * 1024 + 48 * 1024 * 1024;
    QVERIFY(ScriptHarness::inEngineOf(worker, QStringLiteral("b_tick.js"), [worker, level](QJSEngine *) {
        worker->scriptObject()->watchdog().setMemoryLevel(level);
    }));
    growth->megabytes = 144;
    const auto said = [&log] {
        return log.messages(QtCriticalMsg).filter(QStringLiteral("Scripts: the program's memory passed"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(!said().isEmpty(), 60000);

    // The line names the file whose thread grew the memory, first and with most of the growth; the
    // others only with what they grew themselves (loading, a little at each tick), none that grew it by
    // less than the line shows.
    const QString line = said().constFirst();
    QVERIFY2(line.startsWith(
                 QStringLiteral("Scripts: the program's memory passed %1 MB (").arg(level / (1024 * 1024))),
             qPrintable(line));
    const QRegularExpressionMatch first =
        QRegularExpression(
            QStringLiteral("it grew while these script files ran: a_stuck\\.js \\(\\+(\\d+) MB\\)"))
            .match(line);
    QVERIFY2(first.hasMatch(), qPrintable(line));
    const int stuckGrew = first.captured(1).toInt();
    QVERIFY2(stuckGrew >= 32, qPrintable(line));
    QRegularExpressionMatchIterator named =
        QRegularExpression(QStringLiteral("[bc]_tick\\.js \\(\\+(\\d+) MB\\)")).globalMatch(line);
    while (named.hasNext()) {
        const int grew = named.next().captured(1).toInt();
        QVERIFY2(grew >= 1 && grew * 4 <= stuckGrew, qPrintable(line));
    }

    // The thread given up ends once its call returns.
    growth->done = true;
    QTRY_VERIFY_WITH_TIMEOUT(
        log.countContaining(QStringLiteral("a script thread that was given up has ended")) > 0,
        othersAgainMs);
    QVERIFY(supervisor.finish());
}

void TestScriptWatchdog::stopDuringAWaitInACall()
{
    // A file whose timer callback waits in a call of the program's own code as the server stops.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("held.js"),
                                       callOnceGiven("slowCall", "wait()") +
                                           "armTorv.writeFile('loaded.txt', 'held');\n"));
    LogCapture log;
    static const PkuMap none;
    ScriptSupervisor supervisor;
    supervisor.start(&none);
    QTRY_VERIFY_WITH_TIMEOUT(!ScriptHarness::logFileLines(QStringLiteral("loaded.txt")).isEmpty(), 20000);
    ScriptThread *worker = supervisor.currentWorker();
    QVERIFY(worker);
    const QPointer<QThread> thread = worker->thread();
    QSemaphore released;
    auto release = qScopeGuard([&released] { released.release(); });
    QVERIFY(ScriptHarness::inEngineOf(worker, QStringLiteral("held.js"), [&released](QJSEngine *engine) {
        engine->globalObject().setProperty(QStringLiteral("slowCall"),
                                           engine->newQObject(new CallHeld(engine, released)));
    }));
    QTRY_VERIFY_WITH_TIMEOUT(!ScriptHarness::logFileLines(QStringLiteral("stall.txt")).isEmpty(), 20000);

    // The stop's wait runs out while the thread waits in the call: the line says so, as the watchdog
    // names such a wait, and blames no built-in call.
    QVERIFY(!supervisor.finish());
    const QStringList lines = log.messages(QtCriticalMsg).filter(QStringLiteral("did not end"));
    QCOMPARE(lines.size(), 1);
    const QRegularExpression waits(QStringLiteral(
        "^Scripts: a script thread did not end within 3 s of the stop: it waits in a call of the program's "
        "own "
        "code in a setInterval callback of held\\.js( \\(waiting in the system at \\w+\\))?, not in "
        "JavaScript; the server stops without it$"));
    QVERIFY2(waits.match(lines.constFirst()).hasMatch(), qPrintable(lines.constFirst()));
    QVERIFY(log.messages(QtInfoMsg).filter(QStringLiteral("did not end")).isEmpty());
    release.dismiss();
    released.release();
    QTRY_VERIFY_WITH_TIMEOUT(!thread, 30000);
}

void TestScriptWatchdog::memoryBoundStopsTheScript_data()
{
    QTest::addColumn<QByteArray>("big");
    // 4 MiB kept at every tick, each in a short run.
    QTest::newRow("in timer callbacks") << QByteArray("var keep = [];\n"
                                                      "armTorv.setInterval(function() {\n" +
                                                      keepBlock + "}, 20);\n");
    // 4 MiB at every tick in a thenable's then, which the engine calls from its job queue unwrapped.
    QTest::newRow("in a thenable's then") << thenableGrowth(keepBlock);
}

void TestScriptWatchdog::memoryBoundStopsTheScript()
{
    QFETCH(QByteArray, big);
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    // The other file only ticks.
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("big.js"), big));
    QVERIFY(ScriptHarness::writeScript(
        QStringLiteral("ticker.js"),
        "armTorv.setInterval(function() { armTorv.writeFile('ticks.txt', 'tick'); }, "
        "50);\n"));
    LogCapture log;
    ScriptHarness harness;
    PkuMap none;
    const qint64 beforeKiB = ProcessStats::residentKiB();
    harness.load(&none);
    harness.script()->watchdog().setScriptMemoryLimit(qint64(64) << 20);

    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtCriticalMsg).isEmpty(), 20000);
    const QString line = log.messages(QtCriticalMsg).constFirst();
    const QRegularExpression stopped(
        QStringLiteral("^Script \\(big\\.js\\) grew the program's memory by (\\d+) MB "
                       "while it ran, past the bound of 64 MB: the script is stopped "
                       "and its memory given back$"));
    const QRegularExpressionMatch match = stopped.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QVERIFY2(match.captured(1).toInt() >= 64, qPrintable(line));
    const QStringList logged = ScriptHarness::logFileLines(QStringLiteral("script.log"));
    QVERIFY(std::any_of(logged.cbegin(), logged.cend(),
                        [&](const QString &text) { return text.endsWith(line); }));

    // The file's engine goes, and what it held with it (most of the 64 MB and more it grew the program
    // by); the other file goes on, and nothing else is stopped.
    QTRY_VERIFY(!harness.engine(QStringLiteral("big.js")));
    QVERIFY(harness.engine(QStringLiteral("ticker.js")));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessStats::residentKiB() < beforeKiB + 32 * 1024, 10000);
    const qsizetype ticks = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    QTRY_VERIFY(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > ticks);
    QCOMPARE(log.messages(QtCriticalMsg).size(), 1);
}

void TestScriptWatchdog::stallNotCausedByAScript_data()
{
    QTest::addColumn<bool>("pause");
    // The whole server stopped, as a frozen virtual machine or a debugger stops it.
    QTest::newRow("server paused") << true;
    // Every processor busy with work of other programs.
    QTest::newRow("processors busy") << false;
}

void TestScriptWatchdog::stallNotCausedByAScript()
{
    QFETCH(bool, pause);
    // Beside the file that ticks and notifies alarms, one that works a little at every tick.
    AlarmRig rig;
    QString error;
    QVERIFY2(rig.start({{QStringLiteral("a_busy.js"), "armTorv.setInterval(function() {\n"
                                                      "    var s = 0;\n"
                                                      "    for (var i = 0; i < 20000; ++i) s += i;\n"
                                                      "    armTorv.writeFile('polls.txt', 'sum ' + s);\n"
                                                      "}, 100);\n"}},
                       &error),
             qPrintable(error));
    ServerProcess &server = rig.server;
    QTRY_VERIFY_WITH_TIMEOUT(!server.logText(QStringLiteral("polls.txt")).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!server.logText(QStringLiteral("ticks.txt")).isEmpty(), 20000);
    QVERIFY(rig.raiseAlarm());
    QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), 1, 15000);

    // An alarm raised as the stall begins waits for the server (or the processors), and is told after.
    if (pause) {
        QVERIFY(::kill(pid_t(server.pid()), SIGSTOP) == 0);
        QVERIFY(rig.raiseAlarm());
        holdFor(stallMs);
        QVERIFY(::kill(pid_t(server.pid()), SIGCONT) == 0);
    } else {
        std::atomic<bool> spin{true};
        std::vector<std::thread> burners;
        for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i)
            burners.emplace_back([&spin] {
                volatile quint64 n = 0;
                while (spin.load(std::memory_order_relaxed))
                    n = n + 1;
            });
        QVERIFY(rig.raiseAlarm());
        holdFor(stallMs);
        spin = false;
        for (std::thread &burner : burners)
            burner.join();
    }
    QVERIFY(rig.raiseAlarm());
    QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), 3, 20000);

    // Nothing was stopped, nothing given up or loaded again, and every file goes on.
    const int ticks = lineCount(server.logText(QStringLiteral("ticks.txt")));
    const int polls = lineCount(server.logText(QStringLiteral("polls.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("ticks.txt"))) > ticks, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("polls.txt"))) > polls, 5000);
    QCOMPARE(server.logText(QStringLiteral("other.txt")).count(QLatin1String("loaded")), 1);
    // Nothing is blamed, and a pause of the program is no suspend of the machine.
    QVERIFY(!server.logText(QStringLiteral("script.log")).contains(QLatin1String("suspended")));
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    for (const QLatin1String said :
         {QLatin1String("stopped"), QLatin1String("given up"), QLatin1String("ran longer"),
          QLatin1String("loaded again"), QLatin1String("in a call")})
        QVERIFY2(!critical.contains(said), qPrintable(critical));
    QVERIFY(server.stop(15000));
}

void TestScriptWatchdog::blockedCallIsNotALoop()
{
    ScriptsAsTheServer scripts;
    QVERIFY(scripts.data.isValid());
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("alarm.js"),
                                       "armTorv.signalNewEvent.connect(function(pku, count) {\n"
                                       "    armTorv.writeFile('alarms.txt', 'alarm ' + pku + ' ' + count);\n"
                                       "});\n"));
    VadazScript *script = scripts.start<CallThatWaits>(QStringLiteral("slowCall"));
    QVERIFY(script);

    // A timer callback of the file blocks in the call for longer than the run limit and its grace;
    // alarms arrive meanwhile.
    QCOMPARE(scripts.harness.eval(QStringLiteral("held.js"),
                                  QStringLiteral("armTorv.setTimeout(function() {\n"
                                                 "    slowCall.wait(%1);\n"
                                                 "    armTorv.writeFile('held.txt', 'back');\n"
                                                 "}, 0); 1")
                                      .arg(stallMs)),
             QVariant(1));
    for (int count = 1; count <= 3; ++count)
        QMetaObject::invokeMethod(
            script, [script, count] { emit script->signalNewEvent(7, count); }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(!ScriptHarness::logFileLines(QStringLiteral("held.txt")).isEmpty(), 3 * stallMs);

    // Every alarm is told, both files go on, and one line names the wait without blaming a file.
    QTRY_COMPARE(ScriptHarness::logFileLines(QStringLiteral("alarms.txt")).size(), 3);
    const qsizetype ticks = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    QTRY_VERIFY(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > ticks);
    QVERIFY(scripts.harness.engine(QStringLiteral("held.js")));
    QVERIFY(scripts.harness.engine(QStringLiteral("alarm.js")));
    QCOMPARE(scripts.lost.load(), 0);
    QTRY_COMPARE(scripts.log.messages(QtCriticalMsg).size(), 1);
    const QString line = scripts.log.messages(QtCriticalMsg).constFirst();
    const QRegularExpression waited(QStringLiteral(
        "^Scripts: the script thread waited (\\d+\\.\\d) s in a call of the program's own code in a "
        "setTimeout callback of held\\.js( \\(waiting in the system at \\w+\\))?, not in JavaScript: "
        "nothing is stopped for it$"));
    const QRegularExpressionMatch match = waited.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QVERIFY2(match.captured(1).toDouble() >= ScriptWatchdog::runLimitMs / 1000.0, qPrintable(line));
    QVERIFY(scripts.harness.finish());
}

void TestScriptWatchdog::starvedRunIsNotALoop()
{
    ScriptsAsTheServer scripts;
    QVERIFY(scripts.data.isValid());
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("loop.js"), "var idle = true;\n"));
    VadazScript *script = scripts.start<ThreadClock>(QStringLiteral("threadClock"));
    QVERIFY(script);

    // The script thread shares one processor with a dozen busy loops of another program: ready to run
    // all the time, it is given a small share of it.
    cpu_set_t all, one;
    QVERIFY(lastProcessor(&one, &all));
    bool pinned = false;
    scripts.harness.inScriptThread(script, [&] { pinned = sched_setaffinity(0, sizeof one, &one) == 0; });
    QVERIFY(pinned);
    PinnedHogs hogs(one, 12);
    QVERIFY(hogs.allPinned());

    // A timer callback that keeps the thread for longer than the run limit and its grace on the clock,
    // while it gets far less of the processor than the limit: not a loop.
    QCOMPARE(
        scripts.harness.eval(QStringLiteral("held.js"),
                             QStringLiteral("armTorv.setTimeout(function() {\n"
                                            "    var t0 = Date.now(), c0 = threadClock.cpuMs();\n"
                                            "    while (Date.now() - t0 < %1) {}\n"
                                            "    armTorv.writeFile('held.txt', (Date.now() - t0) + ' ' +\n"
                                            "                      Math.round(threadClock.cpuMs() - c0));\n"
                                            "}, 0); 1")
                                 .arg(stallMs)),
        QVariant(1));
    QTRY_VERIFY_WITH_TIMEOUT(!ScriptHarness::logFileLines(QStringLiteral("held.txt")).isEmpty(),
                             10 * stallMs);
    const QStringList spent =
        ScriptHarness::logFileLines(QStringLiteral("held.txt")).constFirst().split(QLatin1Char(' '));
    QCOMPARE(spent.size(), 2);
    // The stall is what it should be: past the bound on the clock, well within it on the processor.
    QVERIFY2(spent.at(0).toInt() >= stallMs && spent.at(1).toInt() < ScriptWatchdog::runLimitMs - 1000,
             qPrintable(spent.join(QLatin1Char(' '))));
    QVERIFY(scripts.harness.engine(QStringLiteral("held.js")));
    const qsizetype ticks = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    QTRY_VERIFY_WITH_TIMEOUT(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > ticks, 10000);
    // One line says why the file's timers were late, and blames nothing.
    const QRegularExpression waited(QStringLiteral(
        "Scripts: the script thread waited (\\d+\\.\\d) s for a processor in a setTimeout callback of "
        "held\\.js \\(the machine is busy\\), not in JavaScript: nothing is stopped for it$"));
    QRegularExpressionMatch match;
    const auto said = [&] {
        const QStringList lines = ScriptHarness::logFileLines(QStringLiteral("script.log"));
        return std::any_of(lines.cbegin(), lines.cend(),
                           [&](const QString &text) { return (match = waited.match(text)).hasMatch(); });
    };
    QTRY_VERIFY(said());
    QVERIFY2(match.captured(1).toDouble() >= ScriptWatchdog::runLimitMs / 1000.0,
             qPrintable(match.captured()));
    QVERIFY(scripts.log.messages(QtCriticalMsg).isEmpty());

    // Beside it, on half of the same processor, a file that really loops is stopped and named.
    hogs.keepOnly(1);
    QCOMPARE(
        scripts.harness.eval(QStringLiteral("loop.js"), QStringLiteral("armTorv.setTimeout(function() {\n"
                                                                       "    for (;;) {}\n"
                                                                       "}, 0); 1")),
        QVariant(1));
    QTRY_COMPARE_WITH_TIMEOUT(scripts.log.messages(QtCriticalMsg).size(), 1, 60000);
    QCOMPARE(scripts.log.messages(QtCriticalMsg).constFirst(),
             QStringLiteral("Script (loop.js) ran longer than 5 s in a setTimeout callback: interrupted, the "
                            "script is stopped"));
    QTRY_VERIFY(!scripts.harness.engine(QStringLiteral("loop.js")));
    QVERIFY(scripts.harness.engine(QStringLiteral("held.js")));
    const qsizetype after = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    QTRY_VERIFY_WITH_TIMEOUT(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > after, 10000);
    QCOMPARE(scripts.lost.load(), 0);
    QCOMPARE(scripts.log.messages(QtCriticalMsg).size(), 1);
    scripts.harness.inScriptThread(script, [&] { sched_setaffinity(0, sizeof all, &all); });
    QVERIFY(scripts.harness.finish());
}

void TestScriptWatchdog::memoryBoundBesideAlarms_data()
{
    QTest::addColumn<QByteArray>("big");
    QTest::newRow("in timer callbacks") << QByteArray("var keep = [];\n"
                                                      "armTorv.setInterval(function() {\n" +
                                                      keepBlock + keepBlock + "}, 20);\n");
    QTest::newRow("in a thenable's then") << thenableGrowth(keepBlock + keepBlock);
}

void TestScriptWatchdog::memoryBoundBesideAlarms()
{
    QFETCH(QByteArray, big);
    // A file that keeps 8 MiB more at every tick reaches the server's memory bound while the other
    // ticks and notifies alarms, and a third ticks through promise jobs of its own; the big file's
    // engine is freed on the script thread.
    AlarmRig rig;
    QString error;
    QVERIFY2(rig.start({{QStringLiteral("a_big.js"), big}, {QStringLiteral("c_promises.js"), promiseTicker}},
                       &error),
             qPrintable(error));
    ServerProcess &server = rig.server;
    QTRY_VERIFY_WITH_TIMEOUT(!server.logText(QStringLiteral("ticks.txt")).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!server.logText(QStringLiteral("promised.txt")).isEmpty(), 20000);
    int raised = 0;
    QElapsedTimer sinceAlarm;
    sinceAlarm.start();
    const QRegularExpression stopped(
        QStringLiteral("Script \\(a_big\\.js\\) grew the program's memory by \\d+ MB while it ran, past "
                       "the bound of 256 MB: the script is stopped and its memory given back"));
    // Alarms keep coming until the file is stopped, and a while after.
    QTRY_VERIFY_WITH_TIMEOUT(
        (sinceAlarm.elapsed() >= 500 && rig.raiseAlarm() ? (sinceAlarm.restart(), ++raised) : 0,
         server.logText(QStringLiteral("Critical.log")).contains(stopped)),
        60000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.raiseAlarm() && ++raised);
    QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), raised, 30000);

    // Nothing else stopped, no thread given up, nothing loaded again; the other files tick on.
    const int ticks = lineCount(server.logText(QStringLiteral("ticks.txt")));
    const int promised = lineCount(server.logText(QStringLiteral("promised.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("ticks.txt"))) > ticks, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("promised.txt"))) > promised, 5000);
    QCOMPARE(server.logText(QStringLiteral("other.txt")).count(QLatin1String("loaded")), 1);
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    QCOMPARE(critical.count(QLatin1String("Script (")), 1);
    for (const QLatin1String said : {QLatin1String("given up"), QLatin1String("loaded again")})
        QVERIFY2(!critical.contains(said), qPrintable(critical));
    QVERIFY(server.stop(15000));
}

void TestScriptWatchdog::loopIsStoppedWhateverTheMachine_data()
{
    QTest::addColumn<bool>("pauses");
    // The whole server stopped for 1.5 s every 3 s (a debugger, a busy virtual machine host): every
    // look of the watchdog comes late.
    QTest::newRow("server paused 1.5 s every 3 s") << true;
    // Busy loops of another program on the one processor the server may use.
    QTest::newRow("beside busy loops on its processor") << false;
}

void TestScriptWatchdog::loopIsStoppedWhateverTheMachine()
{
    QFETCH(bool, pauses);
    ServerProcess server;
    QVERIFY(server.prepare({}, false));
    const QList<quint16> ports = freeTcpPorts(2);
    QCOMPARE(ports.size(), 2);
    const QString scripts = server.filePath(QStringLiteral("Scripts/ScriptsServer/"));
    QVERIFY(writeFile(scripts + QStringLiteral("a_loop.js"), loopOnDatagram(ports.at(0))));
    QVERIFY(writeFile(scripts + QStringLiteral("b_other.js"), otherScript(ports.at(1))));
    QVERIFY(writeFile(scripts + QStringLiteral("c_busy.js"), busyTicker));
    QVERIFY(server.start());
    QTRY_VERIFY_WITH_TIMEOUT(!server.logText(QStringLiteral("polls.txt")).isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!server.logText(QStringLiteral("ticks.txt")).isEmpty(), 20000);

    cpu_set_t one, all;
    QVERIFY(lastProcessor(&one, &all));
    std::unique_ptr<PinnedHogs> hogs;
    if (!pauses) {
        QVERIFY(pinProcess(server.pid(), one));
        hogs = std::make_unique<PinnedHogs>(one, 2);
        QVERIFY(hogs->allPinned());
    }
    const auto resumeAll = [&] {
        ::kill(pid_t(server.pid()), SIGCONT);
        hogs.reset();
        pinProcess(server.pid(), all);
    };
    const auto resume = qScopeGuard(resumeAll);

    // The loop begins.
    QUdpSocket sender;
    QTRY_VERIFY_WITH_TIMEOUT((sender.writeDatagram("go", QHostAddress::LocalHost, ports.at(0)),
                              server.logText(QStringLiteral("stall.txt")).contains(QLatin1String("begins"))),
                             20000);
    QElapsedTimer stall;
    stall.start();
    const qint64 stallCpuMs = scriptThreadCpuMs(server.pid());
    QVERIFY(stallCpuMs >= 0);

    // Paused or kept off the processor, it is stopped once the script thread has spent the run limit
    // in it, and the line says so.
    const QString stopped = QStringLiteral("Script (a_loop.js) ran longer than 5 s in a setTimeout callback: "
                                           "interrupted, the script is stopped");
    qint64 verdictMs = -1;
    qint64 verdictCpuMs = -1;
    const auto lookFor = [&](int ms) {
        const QDeadlineTimer end(ms);
        while (verdictMs < 0 && !end.hasExpired()) {
            if (server.logText(QStringLiteral("Critical.log")).contains(stopped)) {
                verdictMs = stall.elapsed();
                verdictCpuMs = scriptThreadCpuMs(server.pid());
            } else {
                QTest::qWait(50);
            }
        }
    };
    int pausesMade = 0;
    while (verdictMs < 0 && stall.elapsed() < othersAgainMs) {
        if (pauses) {
            QVERIFY(::kill(pid_t(server.pid()), SIGSTOP) == 0);
            holdFor(1500);
            QVERIFY(::kill(pid_t(server.pid()), SIGCONT) == 0);
            ++pausesMade;
        }
        lookFor(1500);
    }
    // What the README states is measured from these; the script log's lines of its own besides the
    // verdict (pauses, waits) are counted.
    const QStringList said = server.logText(QStringLiteral("script.log"))
                                 .split(QLatin1Char('\n'))
                                 .filter(QStringLiteral("] Scripts: "));
    qInfo("The loop %s %lld ms after it began on the clock, when the script thread had spent %lld ms of a "
          "processor on it (%d pauses of 1.5 s); other lines of the script log on the scripts: %lld",
          verdictMs >= 0 ? "was stopped" : "still ran",
          qlonglong(verdictMs >= 0 ? verdictMs : stall.elapsed()),
          qlonglong((verdictMs >= 0 ? verdictCpuMs : scriptThreadCpuMs(server.pid())) - stallCpuMs),
          pausesMade, qlonglong(said.size()));
    QVERIFY2(verdictMs >= 0, qPrintable(said.join(QLatin1Char('\n'))));
    // The loop's processor time was not handed back at any late look: the run limit, and what the
    // watchdog's next look and the reading of the clocks here add.
    QVERIFY2(verdictCpuMs - stallCpuMs < ScriptWatchdog::runLimitMs + 1500,
             qPrintable(QString::number(verdictCpuMs - stallCpuMs)));
    resumeAll();

    // Nothing innocent is stopped: the other files go on; one line names the loop, and none blames a
    // wait or a pause.
    const int ticks = lineCount(server.logText(QStringLiteral("ticks.txt")));
    const int polls = lineCount(server.logText(QStringLiteral("polls.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("ticks.txt"))) > ticks, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(server.logText(QStringLiteral("polls.txt"))) > polls, 10000);
    const QString critical = server.logText(QStringLiteral("Critical.log"));
    QCOMPARE(critical.count(QLatin1String("Script (")), 1);
    for (const QLatin1String said : {QLatin1String("given up"), QLatin1String("in a call")})
        QVERIFY2(!critical.contains(said), qPrintable(critical));
    const QString scriptLog = server.logText(QStringLiteral("script.log"));
    QVERIFY2(!scriptLog.contains(QLatin1String("suspended")), qPrintable(scriptLog));
    QVERIFY(server.stop(15000));
}

void TestScriptWatchdog::runnableThreadIsNotAWaitInACall()
{
    ScriptsAsTheServer scripts;
    QVERIFY(scripts.data.isValid());
    VadazScript *script = scripts.start<ThreadClock>(QStringLiteral("threadClock"));
    QVERIFY(script);

    // The script thread at the lowest priority there is, on one processor that busy loops keep: ready
    // to run all the while, it waits seconds at a time for its turn, which the system counts only once
    // it has had it.
    cpu_set_t one, all;
    QVERIFY(lastProcessor(&one, &all));
    bool lowered = false;
    scripts.harness.inScriptThread(script, [&] {
        sched_param none{};
        lowered =
            sched_setaffinity(0, sizeof one, &one) == 0 && sched_setscheduler(0, SCHED_IDLE, &none) == 0;
    });
    QVERIFY(lowered);
    {
        PinnedHogs hogs(one, 32, PinnedHogs::Claim::Highest);
        QVERIFY(hogs.allPinned());
        holdFor(2 * stallMs);
    }
    scripts.harness.inScriptThread(script, [&] {
        sched_param none{};
        sched_setscheduler(0, SCHED_OTHER, &none);
        sched_setaffinity(0, sizeof all, &all);
    });
    const qsizetype ticks = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    QTRY_VERIFY(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > ticks);

    // The waits are named for what they were once the thread is back, and blame no call.
    const auto waits = [] {
        return ScriptHarness::logFileLines(QStringLiteral("script.log"))
            .filter(QStringLiteral("Scripts: the script thread waited"));
    };
    QTRY_VERIFY2(!waits().isEmpty(), "the script thread never waited past the run limit");
    QVERIFY2(waits().filter(QStringLiteral("for a processor")).size() == waits().size(),
             qPrintable(waits().join(QLatin1Char('\n'))));
    QVERIFY2(scripts.log.messages(QtCriticalMsg).isEmpty(),
             qPrintable(scripts.log.messages(QtCriticalMsg).join(QLatin1Char('\n'))));
    QCOMPARE(scripts.lost.load(), 0);
    QVERIFY(scripts.harness.engine(QStringLiteral("held.js")));
    QVERIFY(scripts.harness.finish());
}

void TestScriptWatchdog::suspendIsSaid()
{
    // What the watchdog reads for the suspend clock, which it reads until the scripts end.
    std::atomic<qint64> suspended{0};
    std::atomic<int> looks{0};
    ScriptsAsTheServer scripts;
    QVERIFY(scripts.data.isValid());
    VadazScript *script = scripts.start<ThreadClock>(QStringLiteral("threadClock"));
    QVERIFY(script);
    // The boot-time clock moves 12.3 s past the monotonic one, as over a suspend of the machine.
    script->watchdog().setSuspendClock([&] {
        ++looks;
        return suspended.load();
    });
    QTRY_VERIFY(looks.load() >= 2);
    suspended = 12300;
    const QString line =
        QStringLiteral("Scripts: the machine was suspended for 12.3 s; the script runs count on "
                       "from where they were");
    QTRY_VERIFY(!ScriptHarness::logFileLines(QStringLiteral("script.log")).filter(line).isEmpty());
    // Said once; nothing is stopped for it.
    const qsizetype ticks = ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size();
    QTRY_VERIFY(ScriptHarness::logFileLines(QStringLiteral("ticks.txt")).size() > ticks + 5);
    QCOMPARE(ScriptHarness::logFileLines(QStringLiteral("script.log")).filter(line).size(), 1);
    QVERIFY(scripts.log.messages(QtCriticalMsg).isEmpty());
    QVERIFY(scripts.harness.engine(QStringLiteral("held.js")));
    script->watchdog().setSuspendClock({});
    QVERIFY(scripts.harness.finish());
}

void TestScriptWatchdog::mailBesideAStuckFile_data()
{
    QTest::addColumn<QByteArray>("stall");
    QTest::addColumn<QString>("verdict");
    // The file is stopped; its thread goes on.
    QTest::newRow("loop") << QByteArray("for (;;) {}")
                          << QStringLiteral(
                                 "Script (a_stuck.js) ran longer than 5 s in a setTimeout callback: "
                                 "interrupted, the script is stopped");
    // The file is stopped and its thread given up; the mail file is loaded again in a new one.
    QTest::newRow("call deaf to the interruption")
        << QByteArray("spinner.spin(10000);")
        << QStringLiteral(
               "Script (a_stuck.js) ran longer than 5 s in a setTimeout callback, and it did not give "
               "the script thread back within 2 s of being interrupted: the script is stopped; the "
               "script thread is given up and the other script files are loaded again in a new one");
}

void TestScriptWatchdog::mailBesideAStuckFile()
{
    QFETCH(QByteArray, stall);
    QFETCH(QString, verdict);
    // A real mail server with a certificate of the test's own authority, which the program trusts.
    QTemporaryDir certificates;
    QVERIFY(certificates.isValid());
    QString error;
    QVERIFY2(makeTestCertificates(certificates.path(), &error), qPrintable(error));
    const QSslConfiguration trustedBefore = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusted = trustedBefore;
    QVERIFY(trusted.addCaCertificates(certificates.filePath(QStringLiteral("ca.pem"))));
    QSslConfiguration::setDefaultConfiguration(trusted);
    const auto trustAsBefore =
        qScopeGuard([&trustedBefore] { QSslConfiguration::setDefaultConfiguration(trustedBefore); });
    PeerProcess peer;
    QVERIFY(peer.start(systemPython(),
                       {QStringLiteral(SMTP_PEER_SCRIPT), QStringLiteral("--cert"),
                        certificates.filePath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                        certificates.filePath(QStringLiteral("server.key")), QStringLiteral("--user"),
                        mailUser, QStringLiteral("--password"), mailPassword}));
    const QByteArray portLine = peer.waitForLine("PORT ");
    QVERIFY2(!portLine.isEmpty(), peer.errors().constData());
    const quint16 mailPort = quint16(portLine.mid(5).toUInt());

    // The scripts as the server runs them: a supervisor that gives up a thread that does not come back.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    AppPaths::setDataDir(data.path());
    const QList<quint16> ports = freeTcpPorts(2);
    QCOMPARE(ports.size(), 2);
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("a_stuck.js"),
                                       mailThenStall(mailPort, ports.at(0), stall)));
    QVERIFY(ScriptHarness::writeScript(QStringLiteral("c_mail.js"), mailScript(mailPort, ports.at(1))));
    LogCapture log;
    static const PkuMap none;
    ScriptSupervisor supervisor;
    supervisor.start(&none);
    const auto loaded = [] { return ScriptHarness::logFileLines(QStringLiteral("loaded.txt")); };
    QTRY_COMPARE_WITH_TIMEOUT(loaded().size(), 2, 20000);
    QVERIFY(supervisor.currentWorker());
    QVERIFY(ScriptHarness::giveSpinner(supervisor.currentWorker(), QStringLiteral("a_stuck.js")));

    // The mail file collects a summary; then the other file hands a mail over and holds the thread.
    QUdpSocket sender;
    QVERIFY(sender.writeDatagram("collect", QHostAddress::LocalHost, ports.at(1)) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        ScriptHarness::logFileLines(QStringLiteral("mail.txt")).contains(QStringLiteral("collected")), 10000);
    QVERIFY(sender.writeDatagram("go", QHostAddress::LocalHost, ports.at(0)) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!ScriptHarness::logFileLines(QStringLiteral("stall.txt")).isEmpty(), 10000);

    // Both mails reach the mail server while the thread is held, before the verdict.
    QByteArrayList bodies;
    const auto blamed = [&log] { return log.messages(QtCriticalMsg).filter(QStringLiteral("a_stuck.js")); };
    QTRY_VERIFY2_WITH_TIMEOUT(
        (bodies += mailBodies(peer), bodies.contains("from the stuck file") && bodies.contains("summary")),
        qPrintable(bodies.join(", ") + ' ' + log.messages(QtCriticalMsg).join(QLatin1Char('\n'))), 60000);
    QVERIFY2(blamed().isEmpty(), qPrintable(blamed().join(QLatin1Char('\n'))));

    // The verdict: the file is stopped (and its thread given up); a later alarm is mailed as ever, by
    // the mail file loaded again in a new thread when it was, and its status reaches it.
    QTRY_VERIFY2_WITH_TIMEOUT(!log.messages(QtCriticalMsg).filter(verdict).isEmpty(),
                              qPrintable(log.messages(QtCriticalMsg).join(QLatin1Char('\n'))), othersAgainMs);
    const bool givenUp = verdict.contains(QLatin1String("given up"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded().count(QStringLiteral("c_mail")), givenUp ? 2 : 1, 30000);
    QVERIFY(sender.writeDatagram("alarm", QHostAddress::LocalHost, ports.at(1)) > 0);
    QTRY_VERIFY_WITH_TIMEOUT((bodies += mailBodies(peer), bodies.contains("alarm")), 30000);
    QTRY_VERIFY(ScriptHarness::logFileLines(QStringLiteral("mail.txt"))
                    .contains(QStringLiteral("Отправлено: guard@torv.test")));

    // Each went out once: nothing more comes by the end of an orderly stop (after the given-up thread's
    // call has ended).
    if (givenUp)
        QTRY_VERIFY_WITH_TIMEOUT(
            log.countContaining(QStringLiteral("a script thread that was given up has ended")) > 0,
            othersAgainMs);
    QVERIFY(supervisor.finish());
    bodies += mailBodies(peer);
    std::sort(bodies.begin(), bodies.end());
    QCOMPARE(bodies, (QByteArrayList{"alarm", "from the stuck file", "summary"}));
    QCOMPARE(blamed().size(), 1);
}

void TestScriptWatchdog::unsentMailIsNamedAtTheStop()
{
    // A mail server that accepts and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    ServerProcess server;
    QVERIFY(server.prepare({}, false));
    QVERIFY(writeFile(server.filePath(QStringLiteral("Scripts/ScriptsServer/mail.js")),
                      "smtp.send(" + mailTo(silent.serverPort(), "Тревога", "'zone 3'") + ");\n"));
    QVERIFY(server.start());
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 20000);

    // The stop waits a few seconds for the mail, then names it.
    QElapsedTimer stop;
    stop.start();
    QVERIFY(server.stop(20000));
    qInfo("The stop took %lld ms", qlonglong(stop.elapsed()));
    const QString line =
        QStringLiteral("Mail to guard@torv.test (\"Тревога\") through 127.0.0.1:%1 of a script that "
                       "is gone was not sent: the server stopped before the mail server took it")
            .arg(silent.serverPort());
    QVERIFY2(server.logText(QStringLiteral("Critical.log")).contains(line),
             qPrintable(server.logText(QStringLiteral("Critical.log"))));
}

void TestScriptWatchdog::burstsBesideABusyHandler()
{
    // Beside a file whose handler is busy 300 ms with each record it is told (as a handler's mail
    // or HTTP work is), a file that notifies each signalNewEvent as the record count - 1.
    AlarmRig rig;
    QString error;
    QVERIFY2(rig.start({{QStringLiteral("a_busy.js"), "armTorv.signalNewEvent.connect(function() {\n"
                                                      "    var until = Date.now() + 300;\n"
                                                      "    while (Date.now() < until) {}\n"
                                                      "});\n"},
                        {QStringLiteral("a_each.js"), eachRecordHandler}},
                       &error),
             qPrintable(error));
    ServerProcess &server = rig.server;
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("other.txt")).contains(QLatin1String("loaded")),
                             20000);

    // Bursts of alarms stored together, as a partition armed with its zones or the events a console kept
    // while its link was down.
    int raised = 0;
    for (const int burst : {2, 5, 8}) {
        for (int n = 0; n < burst; ++n)
            QVERIFY(rig.raiseAlarm());
        raised += burst;
        // The file that reads on from the count it saw notifies them all.
        QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), raised, 30000);
    }
    // a_each.js hears each signal before b_other.js does: its lines are all there.
    const QStringList lines =
        server.logText(QStringLiteral("each.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QMap<int, int> toldTimes;
    int alarms = 0;
    for (const QString &line : lines) {
        ++toldTimes[line.section(QLatin1Char(' '), 0, 0).toInt()];
        alarms += line.section(QLatin1Char(' '), 1, 1).toInt() == tamper;
    }
    int untold = 0;
    int again = 0;
    if (!toldTimes.isEmpty()) {
        for (int index = toldTimes.firstKey(); index <= toldTimes.lastKey(); ++index) {
            untold += toldTimes.value(index) == 0;
            again += qMax(0, toldTimes.value(index) - 1);
        }
    }
    qInfo("Records told to the file that reads count - 1: %d lines; between the first and the last told, "
          "%d records untold and %d told more than once; %d of %d alarms notified",
          int(lines.size()), untold, again, alarms, raised);
    QCOMPARE(untold, 0);
    QCOMPARE(again, 0);
    QCOMPARE(alarms, raised);
    QVERIFY(server.stop(15000));
}

void TestScriptWatchdog::alarmsKeptWhileTheServerWasDown()
{
    // A file that takes a while to load, as files that set up their notifiers do, and after it a file
    // that notes getEventCount at its load ("load <count>") and each record it is told as count - 1
    // ("<index> <event>"); b_other.js reads on from the count it took at its load.
    AlarmRig rig;
    QString error;
    QVERIFY2(rig.start({{QStringLiteral("a_0slow.js"), "var until = Date.now() + 2500;\n"
                                                       "while (Date.now() < until) {}\n"},
                        {QStringLiteral("a_each.js"),
                         "armTorv.getListPKU().forEach(function(pku) {\n"
                         "    armTorv.writeFile('each.txt', 'load ' + armTorv.getEventCount(pku));\n"
                         "});\n" +
                             eachRecordHandler}},
                       &error),
             qPrintable(error));
    ServerProcess &server = rig.server;
    QTRY_VERIFY_WITH_TIMEOUT(server.logText(QStringLiteral("other.txt")).contains(QLatin1String("loaded")),
                             20000);
    QVERIFY(rig.raiseAlarm());
    QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), 1, 30000);

    // Alarms the console keeps while the server is down, and hands over once it polls again.
    QVERIFY(server.stop(15000));
    constexpr int kept = 3;
    for (int n = 0; n < kept; ++n)
        QVERIFY(rig.raiseAlarm());
    QVERIFY(server.start());
    QTRY_COMPARE_WITH_TIMEOUT(rig.alarmsNotified(), 1 + kept, 30000);

    // The second run's lines: each record stored since its load told once, from the count its load saw,
    // the alarms among them; what the journal held before is not told again.
    const QStringList lines =
        server.logText(QStringLiteral("each.txt")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype start = lines.lastIndexOf(QRegularExpression(QStringLiteral("load \\d+")));
    QVERIFY2(start > 0, qPrintable(lines.join(QLatin1Char('|'))));
    const int loadCount = lines.at(start).section(QLatin1Char(' '), 1, 1).toInt();
    QList<int> told;
    int alarms = 0;
    for (qsizetype i = start + 1; i < lines.size(); ++i) {
        told.append(lines.at(i).section(QLatin1Char(' '), 0, 0).toInt());
        alarms += lines.at(i).section(QLatin1Char(' '), 1, 1).toInt() == tamper;
    }
    qInfo("After the restart: getEventCount at the load %d, records told %s; %d of %d kept alarms told",
          loadCount, qPrintable(lines.mid(start + 1).join(QLatin1String(", "))), alarms, kept);
    // The first run told every record of its journal, which began empty ("load 0"): those are the
    // records that stay history.
    QCOMPARE(loadCount, int(start) - 1);
    QVERIFY(!told.isEmpty());
    QCOMPARE(told.first(), loadCount);
    for (qsizetype i = 1; i < told.size(); ++i)
        QCOMPARE(told.at(i), told.at(i - 1) + 1);
    QCOMPARE(alarms, kept);
    QVERIFY(server.stop(15000));
    QCOMPARE(rig.alarmsNotified(), 1 + kept);
}

QTEST_MAIN(TestScriptWatchdog)
#include "tst_scriptwatchdog.moc"
