#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

#include <time.h>

class LogFile;
class QJSEngine;
class QThread;
class ScriptThreadActivity;
class ThreadStats;

// The memory the program grew by while each script file's JavaScript ran, by file, kept for every
// script thread of one server: a file whose thread was given up inside a long call goes on growing it
// there, beside the files loaded again in a new thread. And the level whose passing is said (1 GiB,
// then each doubling).
class ScriptMemoryLedger
{
public:
    static constexpr qint64 firstLevel = qint64(1) << 30;

    // The first look: only what grows after it is the scripts' doing (the level is set past it).
    void startAt(qint64 resident);
    void setLevel(qint64 bytes);
    void grew(const QString &file, qint64 bytes);
    // Once resident has passed the level: the line that says so and names the files that grew the
    // memory while they ran (by 1 MB or more), and the next level is set past it; empty otherwise. The
    // line comes at the look after the one that saw the level passed, so that every script thread's
    // watchdog has charged its runs up to it.
    QString passed(qint64 resident);

private:
    QMutex mutex;
    bool started = false;
    bool passing = false; // a look saw the level passed
    qint64 level = firstLevel;
    QHash<QString, qint64> growth; // since the last line
};

// Keeps one script file from holding the script thread that every file shares. The script thread
// brackets the JavaScript each file runs (its loading, its timers' callbacks, its signal handlers, its
// promise callbacks); a watch thread of its own interrupts a run that lasts longer than the run limit
// and asks for that file to be stopped (signalOverran): the other files go on.
//
// A run lasts as long as the script thread works on it: its own CPU time, from the thread's CPU clock
// (read by the script thread as the run starts, and by the watch thread at every look), not the wall
// clock. A thread blocked in a call (a lock, the network, the disk), stopped, or ready to run but kept
// off the processors by other programs gains no CPU time and so is not looping; nor does a whole
// program paused (a frozen virtual machine, a debugger, SIGSTOP). A loop on a busy or paused machine
// gets only a share of a processor, and is stopped once that share has added up to the run limit: what
// it has spent is never handed back, however late the watch thread's own looks come.
// A thread that stays away past the run limit without working is named once it is back ("waited 8.0 s
// in a call of ..." when it was blocked, or "for a processor" when it was ready to run and other
// programs kept it off them), and nothing is stopped for it. What the script thread does between runs
// on the watchdog's say-so (freeing a stopped file's engine) is not counted at all (Unjudged). A
// suspended machine (the boot-time clock moving past the monotonic one) is said in the script log.
//
// Interrupting only asks the engine to stop at its next JavaScript step: a long built-in call (a sort
// of a large array) does not look until it returns. So the line is written once the outcome is known:
// when the thread comes back within the grace period, "interrupted, the script is stopped"; when it
// does not, the file is stopped all the same and the thread is given up (signalThreadLost), for the
// owner to load the other files again in a new one. The script thread beats every tick; a thread that
// neither beats nor runs any watched JavaScript for the run limit (stuck outside every bracket) is
// given up as well.
//
// The jobs an engine runs for its promises (a thenable's then, which no wrapper reaches) are watched
// runs of its file too: the engine posts each job as an event to a helper object of its own, which the
// script thread's event loop delivers; every such delivery is bracketed as a run of the engine that
// owns the helper (PromiseJobs, in the .cpp). Another file's timer may run between two of them: each
// counts toward its own file.
//
// The watch thread also keeps the memory the program grew by while each file's JavaScript ran (the
// resident size before and after each run, its promise jobs included). The program's memory is one for
// every thread, so a run is charged only with the share of its growth that its own thread brought in
// (its page faults among the program's), not with what another thread grew meanwhile (a script thread
// that was given up, the consoles' threads). A file past the memory bound is stopped like an overrun
// one, and its engine's memory goes with it. When the program's resident memory passes a level (1 GiB,
// then each doubling) one critical line names the files that grew it (ScriptMemoryLedger); a watchdog
// whose thread was given up goes on charging the run its thread is stuck in.
class ScriptWatchdog : public QObject
{
    Q_OBJECT
public:
    // Lives in the script thread; the watch thread starts at once.
    explicit ScriptWatchdog(LogFile &scriptLog, QObject *parent = nullptr);
    ~ScriptWatchdog() override;

    // How long one run may last (README: "Server scripts").
    static constexpr int runLimitMs = 5000;
    // How long an interrupted run has to give the thread back.
    static constexpr int graceMs = 2000;
    // How long each engine is tried when the thread is stuck outside every watched run.
    static constexpr int probeMs = 250;
    // The memory one file's JavaScript may grow the program by.
    static constexpr qint64 scriptMemoryLimit = qint64(256) << 20;
    // The first memory level; each further one is twice the last.
    static constexpr qint64 firstMemoryLevel = ScriptMemoryLedger::firstLevel;
    // How often the watch thread looks and the script thread beats.
    static constexpr int tickMs = 100;
    // A suspend of the machine this long is said in the script log (the CPU clock stood still meanwhile,
    // so it changes no count).
    static constexpr int suspendMs = 1000;
    // A thread away this long in a call is named again, still not stopped.
    static constexpr int longWaitMs = 60000;

    // Tests lower the next memory level and the bound of one file.
    void setMemoryLevel(qint64 bytes);
    // Before the scripts run: the ledger shared with the other script threads of the server (by
    // default, one of its own).
    void setMemoryLedger(std::shared_ptr<ScriptMemoryLedger> shared);
    // Before the scripts run: where the run the thread is in is told to whoever waits for its end.
    void setActivity(std::shared_ptr<ScriptThreadActivity> threadActivity);
    void setScriptMemoryLimit(qint64 bytes);
    // With an owner that replaces a lost script thread (the lines then say so).
    void setThreadReplaceable(bool replaceable);
    // Tests: how long the machine has been suspended since it booted, in ms (by default the boot-time
    // clock less the monotonic one).
    void setSuspendClock(std::function<qint64()> clock);

    // The engine of a script file, watched from now on. Its signal handlers and promise callbacks
    // become watched runs too: every handler its JavaScript connects to a signal, and every callback it
    // gives a promise's then (catch and the combinators go through then), is wrapped so that it tells
    // the watchdog when it starts and ends.
    // The engine's promise jobs are watched runs from its first job on (the install posts one).
    void addEngine(QJSEngine *engine, const QString &fileName);
    // Forgets the engine and its runs; before the engine is deleted.
    void removeEngine(QJSEngine *engine);
    // Ends the watch thread; nothing is interrupted or written afterwards.
    void stop();
    // Any thread: nothing more is judged (the scripts are being stopped), the watch thread idles on.
    void halt();

    // Script thread: its event loop delivered something (the beat timer does this too). A thread that
    // works through a long queue of console signals without running any script is not stuck.
    void beat();

    // Script thread: a run of the engine's JavaScript begins (what it is: "while loading", "in a
    // setTimeout callback") and ends. Runs nest.
    void runStarted(QJSEngine *engine, const QString &what);
    void runEnded(QJSEngine *engine);

    // Script thread: work the watchdog asked for between runs (a stopped file's engine freed and its
    // memory given back), not counted towards any run or the thread's silence, for the object's life.
    class Unjudged
    {
    public:
        explicit Unjudged(ScriptWatchdog &watchdog);
        ~Unjudged();
        Unjudged(const Unjudged &) = delete;
        Unjudged &operator=(const Unjudged &) = delete;

    private:
        ScriptWatchdog &watchdog;
    };

    // A run for the lifetime of the object.
    class Run
    {
    public:
        Run(ScriptWatchdog &watchdog, QJSEngine *engine, const QString &what);
        ~Run();
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;

    private:
        ScriptWatchdog &watchdog;
        QJSEngine *engine;
    };

signals:
    // Script thread, once it is back after the watch thread interrupted the engine: its script file is
    // to stop.
    void signalOverran(QJSEngine *engine);
    // Watch thread: the script file is stopped until the server restarts.
    void signalScriptStopped(const QString &fileName);
    // Watch thread: the script thread did not come back (in fileName; empty when no watched run was
    // going on) and is given up; nothing more is judged.
    void signalThreadLost(const QString &fileName);

protected:
    bool event(QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    // Where a run's memory growth is counted from: the program's resident size, and the page faults of
    // the script thread and of the whole program (-1: not told).
    struct MemoryMark
    {
        qint64 resident = -1;
        qint64 threadFaults = -1;
        qint64 programFaults = -1;
    };
    struct RunEntry
    {
        QJSEngine *engine = nullptr;
        QString what;
        bool job = false; // a promise job: named after the callback it runs, when there is one
        qint64 startMs = 0;
        qint64 startWorkMs = 0; // the thread's work as the run started
        MemoryMark memory;
    };
    // An engine the watch thread interrupted, until the script thread shows it is back.
    struct Interruption
    {
        QJSEngine *engine = nullptr;
        QString file;
        QString reason;  // "Script (a.js) ran longer than 5 s in a setTimeout callback"
        QString outcome; // what the line says when the thread comes back
        qint64 atMs = 0;
        qint64 atWorkMs = 0;
    };

    void watch();
    // With the mutex held. nowMs is the wall clock, workMs the script thread's judged work.
    void judge(qint64 nowMs);
    void noteSuspend();
    void followThread(qint64 nowMs, qint64 workMs);
    void settleInterruptions(qint64 workMs);
    void checkRuns(qint64 nowMs, qint64 workMs);
    void checkSilence(qint64 workMs);
    void probeNext(qint64 workMs);
    void checkScriptMemory(qint64 nowMs, qint64 workMs);
    void checkMemoryLevel(qint64 resident);
    // The run the thread is in, told to the activity; with the mutex held.
    void tellRun();
    void interrupt(QJSEngine *engine, const QString &reason, const QString &outcome, qint64 nowMs,
                   qint64 workMs);
    // The script thread's CPU time (the wall clock where the system has no clock of the thread's own);
    // -1 once the thread has ended.
    qint64 threadCpuMs() const;
    // With the mutex held: the judged work of the script thread at its CPU time cpuMs (what Unjudged
    // spans took left out).
    qint64 workAt(qint64 cpuMs) const;
    // How long the thread of stats has waited for a processor while ready to run; -1 when not told.
    static qint64 queuedMs(const ThreadStats *stats);
    // The mark now: the script thread's own faults read by itself (ownFaults), or by the watch thread.
    MemoryMark memoryNow(bool ownFaults) const;
    // Charges the run with its thread's share of what the program grew by since its mark.
    void countGrowth(RunEntry &run, const MemoryMark &now);
    void startRun(QJSEngine *engine, const QString &what, bool job);
    // Script thread: the promise job being delivered is the engine's first, posted by addEngine; from
    // now on each job posted to the same helper object is a run of the engine.
    void claimPromiseJobs(QJSEngine *engine);
    friend class ScriptHandlerGate;
    friend struct PromiseJobs;
    bool hasRun(QJSEngine *engine) const;
    // A verdict or a stall named: a Critical line and script.log.
    void report(const QString &line);
    // What is not a fault of the scripts' (a pause, a busy machine): a Warning line and script.log.
    void warn(const QString &line);
    QString fileOf(QJSEngine *engine) const;
    qint64 residentBytes() const;

    LogFile &log;
    QThread *watcher = nullptr;
    QElapsedTimer clock;
    int statmFd = -1;
    int beatTimer = 0;
    std::atomic<qint64> lastBeatMs{0}; // the script thread's event loop ran
    bool threadClock = false;
    clockid_t cpuClock{};
    const std::shared_ptr<ThreadStats> scriptThread; // made in the script thread
    std::unique_ptr<ThreadStats> watchThread;        // the watch thread's own, for the watch thread
    qint64 lastWatchQueuedMs = 0;

    mutable QMutex mutex; // guards everything below against the watch thread
    int unjudgedDepth = 0;
    quint64 unjudgedCount = 0; // Unjudged spans begun
    QWaitCondition wake;
    bool stopping = false;
    bool lost = false; // the thread was given up: nothing more is judged
    bool replaceable = false;
    QStringList stoppedNow; // files stopped at this look, told once the mutex is released
    bool lostPending = false;
    QString lostFile;
    qint64 lastActivityMs = 0; // a run started or ended
    qint64 lastLookMs = -1;
    qint64 cpuSeenMs = 0;
    qint64 queuedSeenMs = 0;
    qint64 unjudgedCpuMs = 0;    // CPU time of the Unjudged spans that ended, left out of the work
    qint64 unjudgedSinceMs = -1; // the CPU time the open Unjudged span began at; -1: none open
    quint64 unjudgedSeen = 0;
    std::function<qint64()> suspendClock;
    qint64 suspendedMs = -1;
    // The thread's last sign of life (a beat, a run's start or end) as the watch thread saw it.
    qint64 markSeen = -1;
    qint64 markAtMs = 0;
    qint64 markWorkMs = 0;
    qint64 markQueuedMs = 0;
    // The thread has stayed away past the run limit without working: named when it is back, by what
    // its wait turns out to have been (the system adds the wait for a processor to the thread's count
    // only once the thread runs again).
    struct Hold
    {
        bool noted = false;
        bool longSaid = false;
        QJSEngine *engine = nullptr; // whose run it was in; a run stopped meanwhile is not named
        QString during;              // "in a setTimeout callback of tick.js"
        QString system;              // where it waited in the system, when it was blocked there
    } hold;
    QHash<QJSEngine *, QString> files;
    QList<RunEntry> runs;      // innermost last
    QSet<QJSEngine *> overran; // interrupted by the watchdog
    QList<Interruption> interruptions;
    QList<QJSEngine *> toStop;       // interrupted, not yet told to the script thread
    QHash<QJSEngine *, qint64> held; // memory the program grew by while the engine ran
    std::shared_ptr<ScriptMemoryLedger> ledger;
    std::shared_ptr<ScriptThreadActivity> activity;
    QHash<QJSEngine *, qint64> lastRunMs;
    // Engines tried in turn while the thread is stuck outside every watched run.
    struct Probe
    {
        bool active = false;
        qint64 sinceWorkMs = 0;
        qint64 triedAtMs = 0;
        qint64 triedAtWorkMs = 0;
        QList<QJSEngine *> engines; // null: removed meanwhile
        qsizetype index = -1;
    } probe;
    qint64 scriptLimit = scriptMemoryLimit;
};

// What a script's JavaScript calls when one of its signal handlers or promise callbacks starts and ends
// (see addEngine).
class ScriptHandlerGate : public QObject
{
    Q_OBJECT
public:
    ScriptHandlerGate(ScriptWatchdog &watchdog, QJSEngine *engine);

public slots:
    void enter(int line);
    void enterPromise(int line);
    void leave();
    // Called from the engine's first promise job (see ScriptWatchdog::addEngine).
    void ownJobs();

private:
    ScriptWatchdog &watchdog;
    QJSEngine *engine;
};
