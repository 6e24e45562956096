#include "ScriptWatchdog.h"

#include "Logging.h"
#include "ScriptThreadActivity.h"
#include "ThreadStats.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJSEngine>
#include <QScopeGuard>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

const QEvent::Type watchdogOverrunEvent = QEvent::Type(QEvent::registerEventType());

// The source name of the code below, so that the wrapper's own frames are told from the script's.
const QString handlerWatchSourceName = QStringLiteral("(handler-watch)");

// Run in each script engine before its file. Every function the file connects to a signal (connect is
// the one on Function.prototype for every signal) is connected through a wrapper that tells the gate
// when the handler starts and ends, and where it was connected; every callback given to a promise's
// then likewise. A callback that is interrupted never reaches its finally: the watchdog forgets that
// run with the engine. A method of a QObject (a C++ slot, the one kind of function without properties
// of its own) runs no script and keeps its own connection, which disconnecting it must find.
const QString handlerWatchSource = QStringLiteral(R"JS((function (gate) {
    var connect = Function.prototype.connect, disconnect = Function.prototype.disconnect;
    var then = Promise.prototype.then;
    function connectedAt() {
        var frames = String(new Error().stack).split('\n');
        for (var i = 0; i < frames.length; ++i) {
            if (frames[i].indexOf('(handler-watch)') < 0) {
                var line = /:(\d+)$/.exec(frames[i]);
                return line ? Number(line[1]) : 0;
            }
        }
        return 0;
    }
    // The engine's first promise job, posted now, before any of the file's: it tells the gate which
    // object the engine posts its jobs to.
    if (typeof then === 'function')
        then.call(Promise.resolve(), function () { gate.ownJobs(); });
    // Promise callbacks run from the engine's job queue, outside every other watched run.
    if (typeof then === 'function') {
        var reaction = function (callback, line) {
            if (typeof callback !== 'function')
                return callback;
            return function (value) {
                gate.enterPromise(line);
                try {
                    return callback(value);
                } finally {
                    gate.leave();
                }
            };
        };
        Promise.prototype.then = function (onFulfilled, onRejected) {
            var line = connectedAt();
            return then.call(this, reaction(onFulfilled, line), reaction(onRejected, line));
        };
    }
    if (typeof connect !== 'function' || typeof disconnect !== 'function')
        return;
    var wrappers = new WeakMap();
    function watched(handler) {
        return typeof handler === 'function' && Object.getOwnPropertyNames(handler).length > 0;
    }
    function through(original, make) {
        return function () {
            var args = Array.prototype.slice.call(arguments);
            var last = args.length - 1;
            if (last >= 0 && watched(args[last])) {
                var handler = args[last];
                var wrapper = wrappers.get(handler);
                if (!wrapper && make) {
                    var line = connectedAt();
                    wrapper = function () {
                        gate.enter(line);
                        try {
                            return handler.apply(this, arguments);
                        } finally {
                            gate.leave();
                        }
                    };
                    wrappers.set(handler, wrapper);
                }
                if (wrapper)
                    args[last] = wrapper;
            }
            return original.apply(this, args);
        };
    }
    Function.prototype.connect = through(connect, true);
    Function.prototype.disconnect = through(disconnect, false);
}))JS");

QString watchdogMegabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024));
}

QString watchdogSeconds(qint64 ms)
{
    return QString::number(double(ms) / 1000, 'f', 1);
}

// "in a signal handler connected at line 12"; without the place when the line is not known.
QString gateRunText(const QString &what, const QString &where, int line)
{
    return line > 0 ? QStringLiteral("%1 %2 at line %3").arg(what, where, QString::number(line)) : what;
}

} // namespace

// A QJSEngine runs the jobs of its promises (a thenable's then, a then callback) from its event loop: it
// posts each as an event to a helper object of its own (of the class below, made with the engine's first
// promise, no child of the QJSEngine, out of reach of any public call), and the job runs when the helper
// gets the event. Every event of the program passes the hook below before it is delivered; an event to
// such a helper is delivered from the hook itself, as a run of the engine that owns the helper, so that
// its time and what it grows the program by count toward that file. The owner is learnt from the
// engine's first job, which addEngine posts and which calls its gate (claimPromiseJobs): until then, and
// for engines no watchdog knows, jobs are delivered unwatched, as the hook found them.
struct PromiseJobs
{
    static constexpr const char *helperClass = "QV4::Promise::ReactionHandler";

    struct Owner
    {
        ScriptWatchdog *watchdog = nullptr;
        QJSEngine *engine = nullptr;
    };
    struct Table
    {
        QMutex mutex;
        QHash<const QObject *, Owner> owners; // helper object -> its engine
    };

    static bool deliver(void **data);
    static void forget(const std::function<bool(const Owner &)> &which);

    // Of the delivering thread: the helper whose job is being delivered, and the event the hook lets pass
    // (delivered again from inside the hook).
    static thread_local const QObject *helper;
    static thread_local const QEvent *passing;
};

thread_local const QObject *PromiseJobs::helper = nullptr;
thread_local const QEvent *PromiseJobs::passing = nullptr;

namespace {

Q_GLOBAL_STATIC(PromiseJobs::Table, promiseJobOwners)

// Qt's list of hooks must not change while another thread delivers events: it is set once, as the
// program starts and before it makes any thread.
[[maybe_unused]] const bool promiseJobsHooked =
    QInternal::registerCallback(QInternal::EventNotifyCallback, &PromiseJobs::deliver);

} // namespace

bool PromiseJobs::deliver(void **data)
{
    auto *receiver = static_cast<QObject *>(data[0]);
    auto *event = static_cast<QEvent *>(data[1]);
    // The engine's jobs are events of types it registered (QEvent::User and above): every other event
    // passes at once.
    if (!receiver || !event || event->type() < QEvent::User || event == passing ||
        std::strcmp(receiver->metaObject()->className(), helperClass) != 0)
        return false;
    Owner owner;
    if (Table *table = promiseJobOwners()) {
        QMutexLocker lock(&table->mutex);
        owner = table->owners.value(receiver);
    }
    const QObject *outerHelper = std::exchange(helper, receiver);
    const QEvent *outerPassing = std::exchange(passing, event);
    bool delivered = false;
    if (owner.watchdog) {
        owner.watchdog->startRun(owner.engine, QStringLiteral("in a promise job (a thenable's then)"), true);
        delivered = QCoreApplication::sendEvent(receiver, event);
        owner.watchdog->runEnded(owner.engine);
    } else {
        delivered = QCoreApplication::sendEvent(receiver, event);
    }
    helper = outerHelper;
    passing = outerPassing;
    *static_cast<bool *>(data[2]) = delivered;
    return true;
}

void PromiseJobs::forget(const std::function<bool(const Owner &)> &which)
{
    Table *table = promiseJobOwners();
    if (!table)
        return;
    QMutexLocker lock(&table->mutex);
    table->owners.removeIf([&which](const auto &entry) { return which(entry.value()); });
}

ScriptWatchdog::ScriptWatchdog(LogFile &scriptLog, QObject *parent)
    : QObject(parent), log(scriptLog), scriptThread(std::make_shared<ThreadStats>()),
      ledger(std::make_shared<ScriptMemoryLedger>())
{
#ifdef Q_OS_LINUX
    statmFd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    // Made in the script thread: its own clock, read by the watch thread.
    threadClock = pthread_getcpuclockid(pthread_self(), &cpuClock) == 0;
#endif
    suspendClock = [] {
#ifdef Q_OS_LINUX
        timespec boot{}, monotonic{};
        if (clock_gettime(CLOCK_BOOTTIME, &boot) != 0 || clock_gettime(CLOCK_MONOTONIC, &monotonic) != 0)
            return qint64(-1);
        return (qint64(boot.tv_sec) - qint64(monotonic.tv_sec)) * 1000 +
               (boot.tv_nsec - monotonic.tv_nsec) / 1000000;
#else
        return qint64(-1);
#endif
    };
    clock.start();
    beatTimer = startTimer(tickMs);
    watcher = QThread::create([this] { watch(); });
    watcher->setObjectName(QStringLiteral("ScriptWatchdog"));
    watcher->start();
}

ScriptWatchdog::~ScriptWatchdog()
{
    PromiseJobs::forget([this](const PromiseJobs::Owner &owner) { return owner.watchdog == this; });
    stop();
#ifdef Q_OS_LINUX
    if (statmFd >= 0)
        ::close(statmFd);
#endif
}

void ScriptWatchdog::stop()
{
    if (!watcher)
        return;
    {
        QMutexLocker lock(&mutex);
        stopping = true;
        wake.wakeAll();
    }
    watcher->wait();
    delete watcher;
    watcher = nullptr;
}

void ScriptWatchdog::setMemoryLevel(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    ledger->setLevel(bytes);
}

void ScriptWatchdog::setMemoryLedger(std::shared_ptr<ScriptMemoryLedger> shared)
{
    if (!shared)
        return;
    const qint64 resident = residentBytes();
    QMutexLocker lock(&mutex);
    ledger = std::move(shared);
    ledger->startAt(resident);
}

void ScriptWatchdog::setActivity(std::shared_ptr<ScriptThreadActivity> threadActivity)
{
    QMutexLocker lock(&mutex);
    activity = std::move(threadActivity);
    if (activity)
        activity->followThread(scriptThread);
    tellRun();
}

void ScriptWatchdog::setScriptMemoryLimit(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    scriptLimit = qMax<qint64>(1, bytes);
}

void ScriptWatchdog::setThreadReplaceable(bool yes)
{
    QMutexLocker lock(&mutex);
    replaceable = yes;
}

void ScriptWatchdog::setSuspendClock(std::function<qint64()> source)
{
    QMutexLocker lock(&mutex);
    suspendClock = std::move(source);
    suspendedMs = -1;
}

namespace {

// The second of the numbers in a file of /proc kept open (one read); -1 when it cannot be read.
qint64 secondNumberOf(int fd)
{
#ifdef Q_OS_LINUX
    char text[128];
    const ssize_t got = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    if (got <= 0)
        return -1;
    text[got] = 0;
    const char *second = std::strchr(text, ' ');
    return second ? qint64(std::strtoll(second + 1, nullptr, 10)) : -1;
#else
    Q_UNUSED(fd);
    return -1;
#endif
}

} // namespace

qint64 ScriptWatchdog::residentBytes() const
{
#ifdef Q_OS_LINUX
    // Read at every run's start and end: "<size> <resident> ...", in pages.
    const qint64 pages = secondNumberOf(statmFd);
    return pages < 0 ? -1 : pages * qint64(sysconf(_SC_PAGESIZE));
#else
    return -1;
#endif
}

qint64 ScriptWatchdog::threadCpuMs() const
{
    if (!threadClock)
        return clock.elapsed();
    timespec spent{};
    if (clock_gettime(cpuClock, &spent) != 0)
        return -1; // the thread has ended: it works no more
    return qint64(spent.tv_sec) * 1000 + spent.tv_nsec / 1000000;
}

qint64 ScriptWatchdog::workAt(qint64 cpuMs) const
{
    const qint64 open = unjudgedSinceMs >= 0 ? qMax<qint64>(0, cpuMs - unjudgedSinceMs) : 0;
    return cpuMs - unjudgedCpuMs - open;
}

qint64 ScriptWatchdog::queuedMs(const ThreadStats *stats)
{
    qint64 onCpu = 0, queued = 0;
    return stats && stats->times(&onCpu, &queued) ? queued : -1;
}

ScriptWatchdog::MemoryMark ScriptWatchdog::memoryNow(bool ownFaults) const
{
    MemoryMark mark;
    mark.resident = residentBytes();
    mark.threadFaults = ownFaults ? ThreadStats::ownPageFaults() : scriptThread->pageFaults();
    mark.programFaults = ThreadStats::programPageFaults();
    return mark;
}

void ScriptWatchdog::addEngine(QJSEngine *engine, const QString &fileName)
{
    {
        QMutexLocker lock(&mutex);
        files.insert(engine, fileName);
    }
    QJSValue install = engine->evaluate(handlerWatchSource, handlerWatchSourceName);
    install.call({engine->newQObject(new ScriptHandlerGate(*this, engine))});
}

void ScriptWatchdog::claimPromiseJobs(QJSEngine *engine)
{
    const QObject *helper = PromiseJobs::helper;
    PromiseJobs::Table *table = promiseJobOwners();
    if (!helper || !table)
        return;
    QMutexLocker lock(&table->mutex);
    // Only the engine's first job claims: the helper of a job already owned stays its engine's.
    if (!table->owners.contains(helper))
        table->owners.insert(helper, PromiseJobs::Owner{this, engine});
}

void ScriptWatchdog::removeEngine(QJSEngine *engine)
{
    // Its helper object goes with it; another engine's may later be made at the same address.
    PromiseJobs::forget([engine](const PromiseJobs::Owner &owner) { return owner.engine == engine; });
    QMutexLocker lock(&mutex);
    files.remove(engine);
    lastRunMs.remove(engine);
    if (probe.engines.contains(engine))
        probe.engines.replace(probe.engines.indexOf(engine), nullptr);
    overran.remove(engine);
    toStop.removeAll(engine);
    held.remove(engine);
    // An interruption of the engine settles at the next look: the engine's runs are gone.
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [engine](const RunEntry &run) { return run.engine == engine; }),
               runs.end());
    tellRun();
}

void ScriptWatchdog::tellRun()
{
    if (!activity)
        return;
    if (runs.isEmpty())
        activity->runIs(QString(), QString());
    else
        activity->runIs(runs.last().what, fileOf(runs.last().engine));
}

void ScriptWatchdog::countGrowth(RunEntry &run, const MemoryMark &now)
{
    const MemoryMark since = std::exchange(run.memory, now);
    if (now.resident < 0 || since.resident < 0)
        return;
    qint64 grown = now.resident - since.resident;
    // Memory is brought in page by page by the thread that first touches it: the run is charged with
    // its thread's share of the pages brought in meanwhile. (What goes back to the system, which no
    // count tells apart, stays the run's, so that a file that frees what it takes is not charged.)
    if (grown > 0 && now.threadFaults >= 0 && since.threadFaults >= 0 && now.programFaults >= 0 &&
        since.programFaults >= 0) {
        const qint64 own = qMax<qint64>(0, now.threadFaults - since.threadFaults);
        const qint64 all = now.programFaults - since.programFaults;
        grown = all > 0 ? qint64(double(grown) * double(qMin(own, all)) / double(all)) : 0;
    }
    held[run.engine] += grown;
    ledger->grew(fileOf(run.engine), grown);
}

void ScriptWatchdog::beat()
{
    lastBeatMs = clock.elapsed();
}

void ScriptWatchdog::runStarted(QJSEngine *engine, const QString &what)
{
    startRun(engine, what, false);
}

void ScriptWatchdog::startRun(QJSEngine *engine, const QString &what, bool job)
{
    const MemoryMark memory = memoryNow(true);
    const qint64 now = clock.elapsed();
    // The run's work counts from here, whenever the watch thread first looks at it.
    const qint64 cpu = threadCpuMs();
    QMutexLocker lock(&mutex);
    lastActivityMs = now;
    if (!files.contains(engine))
        return;
    lastRunMs[engine] = now;
    // What the outer run grew so far is its own.
    if (!runs.isEmpty())
        countGrowth(runs.last(), memory);
    runs.append(RunEntry{engine, what, job, now, workAt(cpu), memory});
    tellRun();
}

void ScriptWatchdog::runEnded(QJSEngine *engine)
{
    const MemoryMark memory = memoryNow(true);
    const qint64 now = clock.elapsed();
    QMutexLocker lock(&mutex);
    lastActivityMs = now;
    if (lastRunMs.contains(engine))
        lastRunMs[engine] = now;
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        if (runs.at(i).engine == engine) {
            countGrowth(runs[i], memory);
            runs.remove(i);
            if (!runs.isEmpty())
                runs.last().memory = memory;
            tellRun();
            return;
        }
    }
}

bool ScriptWatchdog::hasRun(QJSEngine *engine) const
{
    return std::any_of(runs.cbegin(), runs.cend(),
                       [engine](const RunEntry &run) { return run.engine == engine; });
}

ScriptWatchdog::Run::Run(ScriptWatchdog &watchdog_, QJSEngine *engine_, const QString &what)
    : watchdog(watchdog_), engine(engine_)
{
    watchdog.runStarted(engine, what);
}

ScriptWatchdog::Run::~Run()
{
    watchdog.runEnded(engine);
}

ScriptWatchdog::Unjudged::Unjudged(ScriptWatchdog &watchdog_) : watchdog(watchdog_)
{
    const qint64 cpu = watchdog.threadCpuMs();
    QMutexLocker lock(&watchdog.mutex);
    ++watchdog.unjudgedCount;
    if (watchdog.unjudgedDepth++ == 0)
        watchdog.unjudgedSinceMs = cpu;
}

ScriptWatchdog::Unjudged::~Unjudged()
{
    // Back from it: a sign of life like a run's end; what it took is nobody's work.
    const qint64 now = watchdog.clock.elapsed();
    const qint64 cpu = watchdog.threadCpuMs();
    QMutexLocker lock(&watchdog.mutex);
    if (--watchdog.unjudgedDepth == 0) {
        watchdog.unjudgedCpuMs += qMax<qint64>(0, cpu - watchdog.unjudgedSinceMs);
        watchdog.unjudgedSinceMs = -1;
    }
    watchdog.lastActivityMs = now;
}

bool ScriptWatchdog::event(QEvent *event)
{
    if (event->type() != watchdogOverrunEvent)
        return QObject::event(event);
    QList<QJSEngine *> engines;
    {
        QMutexLocker lock(&mutex);
        engines.swap(toStop);
    }
    for (QJSEngine *engine : std::as_const(engines))
        emit signalOverran(engine);
    return true;
}

void ScriptWatchdog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != beatTimer) {
        QObject::timerEvent(event);
        return;
    }
    // The event loop runs: whatever was interrupted has given the thread back.
    beat();
}

QString ScriptWatchdog::fileOf(QJSEngine *engine) const
{
    return files.value(engine);
}

void ScriptWatchdog::report(const QString &line)
{
    qCritical("%s", qUtf8Printable(line));
    log.write(line, true);
}

void ScriptWatchdog::warn(const QString &line)
{
    qWarning("%s", qUtf8Printable(line));
    log.write(line, true);
}

void ScriptWatchdog::watch()
{
    // The watch thread's own wait for a processor tells a late look on a busy machine from a pause.
    watchThread = std::make_unique<ThreadStats>();
    const auto forgetWatchThread = qScopeGuard([this] { watchThread.reset(); });
    QMutexLocker lock(&mutex);
    // Only what grows after the start is the scripts' doing.
    ledger->startAt(residentBytes());
    while (!stopping) {
        wake.wait(&mutex, QDeadlineTimer(tickMs));
        if (stopping)
            continue;
        if (lost) {
            // Nothing more is judged; what the thread grows in the run it is stuck in is still its
            // file's.
            lastLookMs = -1;
            if (!runs.isEmpty())
                countGrowth(runs.last(), memoryNow(false));
            continue;
        }
        judge(clock.elapsed());
        // Told without the mutex: a receiver may be called at once.
        const QStringList stopped = std::exchange(stoppedNow, {});
        const bool lostNow = std::exchange(lostPending, false);
        if (stopped.isEmpty() && !lostNow)
            continue;
        lock.unlock();
        for (const QString &file : stopped)
            emit signalScriptStopped(file);
        if (lostNow)
            emit signalThreadLost(lostFile);
        lock.relock();
    }
}

void ScriptWatchdog::judge(qint64 nowMs)
{
    const MemoryMark memory = memoryNow(false);
    if (!runs.isEmpty())
        countGrowth(runs.last(), memory);
    // The script thread's work is its own CPU time: a thread blocked in a call, stopped, or ready to
    // run but kept off the processors by other programs is not looping. (Its wait for a processor only
    // names a long stall; a loop on a busy machine is stopped once it has had its 5 s all the same.)
    const qint64 onCpu = threadCpuMs(), queued = queuedMs(scriptThread.get());
    if (onCpu >= 0)
        cpuSeenMs = onCpu;
    if (queued >= 0)
        queuedSeenMs = queued;
    const qint64 workMs = workAt(cpuSeenMs);
    const qint64 watchWaited = queuedMs(watchThread.get());
    const qint64 watchQueued = watchWaited < 0 ? lastWatchQueuedMs : watchWaited;
    // What the watch thread waited for a processor since its last look.
    const qint64 watchQueuedMs = qMax<qint64>(0, watchQueued - std::exchange(lastWatchQueuedMs, watchQueued));
    // Work the watchdog asked for (a stopped file's engine freed) is nobody's run.
    const quint64 begun = unjudgedCount;
    const bool unjudged = unjudgedDepth > 0 || begun != unjudgedSeen;
    unjudgedSeen = begun;
    const qint64 gapMs = lastLookMs < 0 ? 0 : nowMs - lastLookMs;
    const bool first = lastLookMs < 0;
    lastLookMs = nowMs;
    noteSuspend();
    if (first) {
        markAtMs = nowMs;
        markWorkMs = workMs;
        markQueuedMs = queuedSeenMs;
        hold = Hold();
    } else if (gapMs > 2 * tickMs) {
        // This look came late. What of it the watch thread waited for a processor (a busy machine) the
        // script thread was away; the rest the program did not run (paused): not time the thread was
        // away. Its work counts on as it is: a stopped thread does none.
        markAtMs += qMax<qint64>(0, gapMs - tickMs - watchQueuedMs);
    } else if (unjudged) {
        // Not away while it does what it was asked.
        markAtMs = nowMs;
        markWorkMs = workMs;
        markQueuedMs = queuedSeenMs;
    }
    followThread(nowMs, workMs);
    settleInterruptions(workMs);
    if (lost)
        return;
    checkRuns(nowMs, workMs);
    checkScriptMemory(nowMs, workMs);
    checkSilence(workMs);
    checkMemoryLevel(memory.resident);
}

void ScriptWatchdog::noteSuspend()
{
    // The monotonic clock (and with it every count here) stands still while the machine is suspended;
    // the boot-time clock does not.
    const qint64 suspended = suspendClock ? suspendClock() : -1;
    if (suspended < 0)
        return;
    if (suspendedMs >= 0 && suspended - suspendedMs >= suspendMs) {
        warn(
            QStringLiteral("Scripts: the machine was suspended for %1 s; the script runs count on from where "
                           "they were")
                .arg(watchdogSeconds(suspended - suspendedMs)));
    }
    suspendedMs = suspended;
}

void ScriptWatchdog::followThread(qint64 nowMs, qint64 workMs)
{
    const qint64 mark = qMax(lastActivityMs, lastBeatMs.load());
    // Away since its last sign of life: working, waiting for a processor, or else blocked. (The wait
    // for a processor is added to the thread's count only once it runs again: until then a thread that
    // is only ready to run looks blocked.)
    const qint64 away = nowMs - markAtMs;
    const qint64 queued = queuedSeenMs - markQueuedMs;
    const qint64 blocked = qMax<qint64>(0, away - (workMs - markWorkMs) - queued);
    if (mark != markSeen) {
        // Back: a thread that stayed away without working is named, by what it did meanwhile, and
        // nothing is stopped for it.
        if (hold.noted && blocked >= runLimitMs) {
            report(QStringLiteral("Scripts: the script thread waited %1 s in a call of the program's own "
                                  "code %2%3, not in JavaScript: nothing is stopped for it")
                       .arg(watchdogSeconds(blocked), hold.during, hold.system));
        } else if (hold.noted &&
                   (!hold.engine || (files.contains(hold.engine) && !overran.contains(hold.engine)))) {
            // Not a fault of the server's: said once, so that a late alarm on a busy machine is explained.
            warn(QStringLiteral("Scripts: the script thread waited %1 s for a processor %2 (the machine is "
                                "busy), not in JavaScript: nothing is stopped for it")
                     .arg(watchdogSeconds(queued), hold.during));
        }
        markSeen = mark;
        markAtMs = nowMs;
        markWorkMs = workMs;
        markQueuedMs = queuedSeenMs;
        hold = Hold();
        return;
    }
    if (!hold.noted) {
        // Not working for the run limit, whether blocked or kept from the processors.
        if (blocked + queued < runLimitMs)
            return;
        hold.noted = true;
        hold.engine = runs.isEmpty() ? nullptr : runs.last().engine;
        hold.during = runs.isEmpty()
                          ? ScriptThreadActivity::runText(QString(), QString())
                          : ScriptThreadActivity::runText(runs.last().what, fileOf(runs.last().engine));
    }
    if (hold.system.isEmpty() && blocked >= runLimitMs && !scriptThread->runnable()) {
        const QString where = scriptThread->systemWait();
        if (!where.isEmpty())
            hold.system = QStringLiteral(" (waiting in the system at %1)").arg(where);
    }
    if (!hold.longSaid && blocked >= longWaitMs && !scriptThread->runnable()) {
        hold.longSaid = true;
        report(QStringLiteral("Scripts: the script thread has waited %1 s so far in a call of the program's "
                              "own code %2%3, not in JavaScript: nothing is stopped for it")
                   .arg(watchdogSeconds(blocked), hold.during, hold.system));
    }
}

void ScriptWatchdog::interrupt(QJSEngine *engine, const QString &reason, const QString &outcome, qint64 nowMs,
                               qint64 workMs)
{
    engine->setInterrupted(true);
    overran.insert(engine);
    toStop.append(engine);
    interruptions.append(Interruption{engine, fileOf(engine), reason, outcome, nowMs, workMs});
    // Ahead of whatever the stall has queued up for the scripts.
    QCoreApplication::postEvent(this, new QEvent(watchdogOverrunEvent), Qt::HighEventPriority);
}

void ScriptWatchdog::settleInterruptions(qint64 workMs)
{
    for (qsizetype i = 0; i < interruptions.size();) {
        const Interruption &it = interruptions.at(i);
        // Back: its runs ended (or went with the engine), or the event loop ran since.
        if (!hasRun(it.engine) || lastBeatMs.load() > it.atMs) {
            report(QStringLiteral("%1: %2").arg(it.reason, it.outcome));
            stoppedNow.append(it.file);
            interruptions.remove(i);
            continue;
        }
        if (workMs - it.atWorkMs < graceMs) {
            ++i;
            continue;
        }
        // Inside a built-in call that does not look at the interruption (a long sort): the thread is
        // not coming back in time.
        QString line = QStringLiteral("%1, and it did not give the script thread back within %2 s of being "
                                      "interrupted: the script is stopped")
                           .arg(it.reason, QString::number(graceMs / 1000));
        stoppedNow.append(it.file);
        if (replaceable) {
            line += QStringLiteral("; the script thread is given up and the other script files are loaded "
                                   "again in a new one");
            lost = true;
            lostPending = true;
            lostFile = it.file;
        }
        report(line);
        interruptions.remove(i);
        if (lost)
            return;
    }
}

void ScriptWatchdog::checkRuns(qint64 nowMs, qint64 workMs)
{
    // The innermost run is the one the script thread is in; an outer run that has lasted too long is
    // caught even while it keeps calling short inner ones. Runs of an engine already interrupted (by
    // this watchdog, or by the shutdown) end with the engine.
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const RunEntry &run = runs.at(i);
        if (overran.contains(run.engine) || run.engine->isInterrupted())
            continue;
        if (workMs - run.startWorkMs < runLimitMs)
            continue;
        // A promise job that runs a callback of the file is named after the callback.
        QString what = run.what;
        for (qsizetype inner = runs.size() - 1; run.job && inner > i; --inner) {
            if (runs.at(inner).engine == run.engine) {
                what = runs.at(inner).what;
                break;
            }
        }
        interrupt(run.engine,
                  QStringLiteral("Script (%1) ran longer than %2 s %3")
                      .arg(fileOf(run.engine), QString::number(runLimitMs / 1000), what),
                  QStringLiteral("interrupted, the script is stopped"), nowMs, workMs);
        return;
    }
}

void ScriptWatchdog::checkScriptMemory(qint64 nowMs, qint64 workMs)
{
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        QJSEngine *engine = it.key();
        if (it.value() <= scriptLimit || overran.contains(engine) || engine->isInterrupted())
            continue;
        interrupt(
            engine,
            QStringLiteral("Script (%1) grew the program's memory by %2 MB while it ran, past the bound "
                           "of %3 MB")
                .arg(fileOf(engine), watchdogMegabytes(it.value()), watchdogMegabytes(scriptLimit)),
            QStringLiteral("the script is stopped and its memory given back"), nowMs, workMs);
        return;
    }
}

void ScriptWatchdog::checkSilence(qint64 workMs)
{
    // Only an owner that can replace the thread has anything to do about it.
    if (!replaceable || !interruptions.isEmpty())
        return;
    if (probe.active) {
        probeNext(workMs);
        return;
    }
    for (const RunEntry &run : std::as_const(runs)) {
        if (!overran.contains(run.engine) && !run.engine->isInterrupted())
            return; // a watched run: checkRuns looks after it
    }
    // Working all that while, not waiting in a call (followThread names that).
    if (workMs - markWorkMs < runLimitMs)
        return;
    // JavaScript outside every watched callback (a promise job delivered before its engine's first
    // told whose it is) stops at the interruption of its engine: the engines are tried one at a time, the
    // ones that ran last first, for a moment each, and put back as they were when the thread stays away.
    QList<QPair<qint64, QJSEngine *>> recent;
    for (auto it = lastRunMs.cbegin(); it != lastRunMs.cend(); ++it) {
        if (!overran.contains(it.key()) && !it.key()->isInterrupted())
            recent.append({it.value(), it.key()});
    }
    std::sort(recent.begin(), recent.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    probe = Probe();
    probe.active = true;
    probe.sinceWorkMs = workMs;
    for (const auto &entry : std::as_const(recent))
        probe.engines.append(entry.second);
    probe.index = -1;
    probeNext(workMs);
}

void ScriptWatchdog::probeNext(qint64 workMs)
{
    if (probe.index >= 0) {
        QJSEngine *tried = probe.engines.at(probe.index);
        // Back while this engine was interrupted: it held the thread.
        if (lastBeatMs.load() > probe.triedAtMs) {
            probe.active = false;
            if (!tried)
                return; // stopped meanwhile by the script thread, which is back
            overran.insert(tried);
            toStop.append(tried);
            QCoreApplication::postEvent(this, new QEvent(watchdogOverrunEvent), Qt::HighEventPriority);
            report(QStringLiteral(
                       "Script (%1) ran longer than %2 s outside every watched callback: interrupted, "
                       "the script is stopped")
                       .arg(fileOf(tried), QString::number(runLimitMs / 1000)));
            stoppedNow.append(fileOf(tried));
            return;
        }
        if (workMs - probe.triedAtWorkMs < probeMs)
            return;
        if (tried)
            tried->setInterrupted(false);
    }
    ++probe.index;
    if (probe.index < probe.engines.size() && workMs - probe.sinceWorkMs < graceMs) {
        if (QJSEngine *next = probe.engines.at(probe.index))
            next->setInterrupted(true);
        probe.triedAtMs = clock.elapsed();
        probe.triedAtWorkMs = workMs;
        return;
    }
    probe.active = false;
    report(
        QStringLiteral("Scripts: the script thread ran nothing watched and did not come back for %1 s "
                       "(JavaScript outside every watched callback that no interruption ends, or a notifier "
                       "object): it is given up and every script file is loaded again in a new one")
            .arg(QString::number((workMs - markWorkMs) / 1000)));
    lost = true;
    lostPending = true;
    lostFile.clear();
}

void ScriptWatchdog::halt()
{
    QMutexLocker lock(&mutex);
    lost = true;
}

void ScriptWatchdog::checkMemoryLevel(qint64 resident)
{
    const QString line = ledger->passed(resident);
    if (!line.isEmpty())
        report(line);
}

void ScriptMemoryLedger::startAt(qint64 resident)
{
    QMutexLocker lock(&mutex);
    if (std::exchange(started, true) || resident < 0)
        return;
    while (resident >= level)
        level *= 2;
}

void ScriptMemoryLedger::setLevel(qint64 bytes)
{
    QMutexLocker lock(&mutex);
    started = true;
    passing = false;
    level = qMax<qint64>(1, bytes);
}

void ScriptMemoryLedger::grew(const QString &file, qint64 bytes)
{
    if (file.isEmpty() || bytes == 0)
        return;
    QMutexLocker lock(&mutex);
    growth[file] += bytes;
}

QString ScriptMemoryLedger::passed(qint64 resident)
{
    QMutexLocker lock(&mutex);
    if (resident < 0 || (resident < level && !passing))
        return QString();
    if (!std::exchange(passing, true))
        return QString();
    passing = false;
    // A file whose runs grew it by less than the line shows (+0 MB) is not named.
    QList<QPair<qint64, QString>> culprits;
    for (auto it = growth.cbegin(); it != growth.cend(); ++it) {
        if (it.value() >= qint64(1) << 20)
            culprits.append({it.value(), it.key()});
    }
    std::sort(culprits.begin(), culprits.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList named;
    for (const auto &culprit : std::as_const(culprits))
        named.append(QStringLiteral("%1 (+%2 MB)").arg(culprit.second, watchdogMegabytes(culprit.first)));
    const QString who = named.isEmpty()
                            ? QStringLiteral("no script file grew it by 1 MB or more while it ran")
                            : QStringLiteral("it grew while these script files ran: %1")
                                  .arg(named.join(QStringLiteral(", ")));
    const QString line = QStringLiteral("Scripts: the program's memory passed %1 MB (%2 MB now); %3")
                             .arg(watchdogMegabytes(level), watchdogMegabytes(resident), who);
    growth.clear();
    do {
        level *= 2;
    } while (resident >= level);
    return line;
}

ScriptHandlerGate::ScriptHandlerGate(ScriptWatchdog &watchdog_, QJSEngine *engine_)
    : QObject(engine_), watchdog(watchdog_), engine(engine_)
{}

void ScriptHandlerGate::enter(int line)
{
    watchdog.runStarted(
        engine, gateRunText(QStringLiteral("in a signal handler"), QStringLiteral("connected"), line));
}

void ScriptHandlerGate::enterPromise(int line)
{
    watchdog.runStarted(engine,
                        gateRunText(QStringLiteral("in a promise callback"), QStringLiteral("given"), line));
}

void ScriptHandlerGate::leave()
{
    watchdog.runEnded(engine);
}

void ScriptHandlerGate::ownJobs()
{
    watchdog.claimPromiseJobs(engine);
}
