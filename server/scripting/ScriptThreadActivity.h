#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

class ThreadStats;

// What a script thread does besides running scripts, for whoever waits for it to end: freeing the
// engines of script files, which for a large heap may take seconds and is no call stuck in a script;
// and the run it is in, as its watchdog knows it, to tell a wait in a call of the program's own code
// from a long built-in call. Shared by the thread's objects and the waiter, as it is read when the
// worker may be gone.
class ScriptThreadActivity
{
public:
    // The thread's processor time, its wait for one and the clock, as a wait for its end begins.
    struct Mark
    {
        qint64 atMs = -1;
        qint64 onCpuMs = -1;
        qint64 queuedMs = -1;
    };

    // The script thread's watchdog, as the scripts begin: what the system tells of the thread; and
    // whenever it changes, the run the thread is in ("in a setTimeout callback", of tick.js; empty
    // between runs).
    void followThread(std::shared_ptr<ThreadStats> stats);
    void runIs(const QString &what, const QString &file);

    // Any thread: the mark now, and, when the thread has not ended since, what it did: "in a setTimeout
    // callback of tick.js (waiting in the system at futex_wait_queue)" when it waited in the system
    // most of the while, and waits there still; empty when it worked (a long built-in call), or when
    // nothing is told.
    Mark mark() const;
    QString waitedInCallSince(const Mark &since) const;
    // "in a setTimeout callback of tick.js"; "outside every script run" without a run.
    static QString runText(const QString &what, const QString &file);

    // Any thread: the script files whose engines the thread frees now, or freed as its scripts ended
    // (until they run again); 0 while it runs scripts.
    int freeingFiles() const
    {
        const int now = freeing.load();
        return now > 0 ? now : endingFiles.load();
    }

    // Script thread: the scripts end, and the engines of files script files are freed; they run
    // again.
    void ending(int files) { endingFiles = files; }
    void running() { endingFiles = 0; }

    // Script thread: the engines of files script files (a stopped file's) are freed for the object's
    // life, while the thread goes on. Nothing is noted without an activity.
    class Freeing
    {
    public:
        Freeing(std::shared_ptr<ScriptThreadActivity> activity_, int files_)
            : activity(std::move(activity_)), files(files_)
        {
            if (activity)
                activity->freeing += files;
        }
        ~Freeing()
        {
            if (activity)
                activity->freeing -= files;
        }
        Freeing(const Freeing &) = delete;
        Freeing &operator=(const Freeing &) = delete;

    private:
        std::shared_ptr<ScriptThreadActivity> activity;
        int files;
    };

private:
    std::atomic<int> freeing{0};
    std::atomic<int> endingFiles{0};
    mutable QMutex lock; // guards what follows
    std::shared_ptr<ThreadStats> thread;
    QString runWhat;
    QString runFile;
};
