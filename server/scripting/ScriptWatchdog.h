#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QWaitCondition>

class LogFile;
class QJSEngine;
class QThread;

// Keeps one script file from holding the script thread that every file shares. The script thread
// brackets the JavaScript each file runs (its loading, its timers' callbacks, its signal handlers); a
// watch thread of its own interrupts a run that lasts longer than the run limit, writes one critical
// line (and one in the script log) naming the file and what it was doing, and asks for that file to
// be stopped (signalOverran): the other files go on.
//
// The watch thread also samples the program's resident memory: when it passes a level (1 GiB, then
// each doubling) one critical line names the script files that ran while it grew.
class ScriptWatchdog : public QObject
{
    Q_OBJECT
public:
    // Lives in the script thread; the watch thread starts at once.
    explicit ScriptWatchdog(LogFile &scriptLog, QObject *parent = nullptr);
    ~ScriptWatchdog() override;

    // How long one run may last (README: "Server scripts").
    static constexpr int runLimitMs = 5000;
    // The first memory level; each further one is twice the last.
    static constexpr qint64 firstMemoryLevel = qint64(1) << 30;
    // How often the watch thread looks.
    static constexpr int tickMs = 100;

    // Tests lower the next memory level.
    void setMemoryLevel(qint64 bytes);

    // The engine of a script file, watched from now on. Its signal handlers become watched runs too:
    // every handler its JavaScript connects to a signal is wrapped so that it tells the watchdog when
    // it starts and ends (the wrapper is what is connected; disconnecting the handler finds it).
    void addEngine(QJSEngine *engine, const QString &fileName);
    // Forgets the engine and its runs; before the engine is deleted.
    void removeEngine(QJSEngine *engine);
    // Ends the watch thread; nothing is interrupted afterwards.
    void stop();

    // Script thread: a run of the engine's JavaScript begins (what it is: "while loading", "in a
    // setTimeout callback"; line, when known, where a handler was connected) and ends. Runs nest.
    void runStarted(QJSEngine *engine, const QString &what, int line = 0);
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
    // Script thread, soon after the watch thread interrupted the engine: its script file is to stop.
    void signalOverran(QJSEngine *engine);

protected:
    bool event(QEvent *event) override;

private:
    struct RunEntry
    {
        QJSEngine *engine = nullptr;
        QString what;
        int line = 0;
        qint64 startMs = 0;
    };

    void watch();
    // With the mutex held.
    void checkRuns(qint64 nowMs);
    void checkMemory();
    QString fileOf(QJSEngine *engine) const;

    LogFile &log;
    QThread *watcher = nullptr;
    QElapsedTimer clock;

    mutable QMutex mutex; // guards everything below against the watch thread
    QWaitCondition wake;
    bool stopping = false;
    QHash<QJSEngine *, QString> files;
    QList<RunEntry> runs;      // innermost last
    QSet<QJSEngine *> overran; // interrupted by the watchdog
    QList<QJSEngine *> toStop; // interrupted, not yet told to the script thread
    qint64 memoryLevel = firstMemoryLevel;
    qint64 lastResident = -1;
    QSet<QJSEngine *> ranSinceSample;
    QHash<QString, qint64> growth; // bytes the memory grew while a file ran, since the last report
};

// What a script's JavaScript calls when one of its signal handlers starts and ends (see addEngine).
class ScriptHandlerGate : public QObject
{
    Q_OBJECT
public:
    ScriptHandlerGate(ScriptWatchdog &watchdog, QJSEngine *engine);

public slots:
    void enter(int line);
    void leave();

private:
    ScriptWatchdog &watchdog;
    QJSEngine *engine;
};
