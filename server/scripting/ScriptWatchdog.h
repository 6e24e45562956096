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

class LogFile;
class QJSEngine;
class QThread;

// Keeps one script file from holding the script thread that every file shares. The script thread
// brackets the JavaScript each file runs (its loading, its timers' callbacks, its signal handlers, its
// promise callbacks); a watch thread of its own interrupts a run that lasts longer than the run limit
// and asks for that file to be stopped (signalOverran): the other files go on.
//
// Interrupting only asks the engine to stop at its next JavaScript step: a long built-in call (a sort
// of a large array) does not look until it returns. So the line is written once the outcome is known:
// when the thread comes back within the grace period, "interrupted, the script is stopped"; when it
// does not, the file is stopped all the same and the thread is given up (signalThreadLost), for the
// owner to load the other files again in a new one. The script thread beats every tick; a thread that
// neither beats nor runs any watched JavaScript for the run limit (stuck outside every bracket) is
// given up as well.
//
// The watch thread also keeps the memory the program grew by while each file's JavaScript ran (the
// resident size before and after each run). A file past the memory bound is stopped like an overrun
// one, and its engine's memory goes with it. When the program's resident memory passes a level (1 GiB,
// then each doubling) one critical line names the files that grew it.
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
    static constexpr qint64 firstMemoryLevel = qint64(1) << 30;
    // How often the watch thread looks and the script thread beats.
    static constexpr int tickMs = 100;

    // Tests lower the next memory level and the bound of one file.
    void setMemoryLevel(qint64 bytes);
    void setScriptMemoryLimit(qint64 bytes);
    // With an owner that replaces a lost script thread (the lines then say so).
    void setThreadReplaceable(bool replaceable);

    // The engine of a script file, watched from now on. Its signal handlers and promise callbacks
    // become watched runs too: every handler its JavaScript connects to a signal, and every callback it
    // gives a promise's then (catch and the combinators go through then), is wrapped so that it tells
    // the watchdog when it starts and ends.
    void addEngine(QJSEngine *engine, const QString &fileName);
    // Forgets the engine and its runs; before the engine is deleted.
    void removeEngine(QJSEngine *engine);
    // Ends the watch thread; nothing is interrupted or written afterwards.
    void stop();
    // Any thread: nothing more is judged (the scripts are being stopped), the watch thread idles on.
    void halt();

    // Script thread: its event loop delivered something (the beat timer does this too). A thread that
    // works through a long queue of console signals without running any script is not stuck.
    void beat() { lastBeatMs = clock.elapsed(); }

    // Script thread: a run of the engine's JavaScript begins (what it is: "while loading", "in a
    // setTimeout callback") and ends. Runs nest.
    void runStarted(QJSEngine *engine, const QString &what);
    void runEnded(QJSEngine *engine);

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
    struct RunEntry
    {
        QJSEngine *engine = nullptr;
        QString what;
        qint64 startMs = 0;
        qint64 residentMark = 0; // the resident size its growth is counted from
    };
    // An engine the watch thread interrupted, until the script thread shows it is back.
    struct Interruption
    {
        QJSEngine *engine = nullptr;
        QString file;
        QString reason;  // "Script (a.js) ran longer than 5 s in a setTimeout callback"
        QString outcome; // what the line says when the thread comes back
        qint64 atMs = 0;
    };

    void watch();
    // With the mutex held.
    void judge(qint64 nowMs);
    void settleInterruptions(qint64 nowMs);
    void checkRuns(qint64 nowMs);
    void checkSilence(qint64 nowMs);
    void probeNext(qint64 nowMs);
    void checkScriptMemory(qint64 nowMs);
    void checkMemoryLevel(qint64 resident);
    void interrupt(QJSEngine *engine, const QString &reason, const QString &outcome, qint64 nowMs);
    void countGrowth(RunEntry &run, qint64 resident);
    bool hasRun(QJSEngine *engine) const;
    void report(const QString &line);
    QString fileOf(QJSEngine *engine) const;
    qint64 residentBytes() const;

    LogFile &log;
    QThread *watcher = nullptr;
    QElapsedTimer clock;
    int statmFd = -1;
    int beatTimer = 0;
    std::atomic<qint64> lastBeatMs{0}; // the script thread's event loop ran

    mutable QMutex mutex; // guards everything below against the watch thread
    QWaitCondition wake;
    bool stopping = false;
    bool lost = false; // the thread was given up: nothing more is judged
    bool replaceable = false;
    QStringList stoppedNow; // files stopped at this look, told once the mutex is released
    bool lostPending = false;
    QString lostFile;
    qint64 lastActivityMs = 0; // a run started or ended
    QHash<QJSEngine *, QString> files;
    QList<RunEntry> runs;      // innermost last
    QSet<QJSEngine *> overran; // interrupted by the watchdog
    QList<Interruption> interruptions;
    QList<QJSEngine *> toStop;       // interrupted, not yet told to the script thread
    QHash<QJSEngine *, qint64> held; // memory the program grew by while the engine ran
    QHash<QJSEngine *, qint64> lastRunMs;
    // Engines tried in turn while the thread is stuck outside every watched run.
    struct Probe
    {
        bool active = false;
        qint64 sinceMs = 0;
        qint64 triedAtMs = 0;
        QList<QJSEngine *> engines; // null: removed meanwhile
        qsizetype index = -1;
    } probe;
    qint64 scriptLimit = scriptMemoryLimit;
    qint64 memoryLevel = firstMemoryLevel;
    QHash<QString, qint64> growth; // by file, since the last level line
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

private:
    ScriptWatchdog &watchdog;
    QJSEngine *engine;
};
