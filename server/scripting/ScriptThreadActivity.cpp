/*
 * Tells a thread that waits for the script thread's end whether it was working or blocked in the
 * meantime. The waiter takes a mark() as its wait begins and hands it to waitedInCallSince(),
 * which takes another and compares the two. The mutex guards the thread's statistics and the
 * current run, which are set and read from different threads.
 */
#include "ScriptThreadActivity.h"

#include "ThreadStats.h"

#include <QDeadlineTimer>

void ScriptThreadActivity::followThread(std::shared_ptr<ThreadStats> stats)
{
    QMutexLocker guard(&lock);
    thread = std::move(stats);
}

void ScriptThreadActivity::runIs(const QString &what, const QString &file)
{
    QMutexLocker guard(&lock);
    runWhat = what;
    runFile = file;
}

ScriptThreadActivity::Mark ScriptThreadActivity::mark() const
{
    QMutexLocker guard(&lock);
    Mark now;
    // atMs stays -1 when the times cannot be read, which makes the mark unusable for a comparison.
    if (thread && thread->times(&now.onCpuMs, &now.queuedMs))
        now.atMs = QDeadlineTimer::current().deadline();
    return now;
}

QString ScriptThreadActivity::waitedInCallSince(const Mark &since) const
{
    // Taken before the guard: mark() locks the same mutex, which is not recursive.
    const Mark now = mark();
    QMutexLocker guard(&lock);
    if (!thread || since.atMs < 0 || now.atMs < 0)
        return QString();
    // Away without working: neither on a processor nor waiting for one (a thread that is only ready to
    // run is told once it runs).
    const qint64 away = now.atMs - since.atMs;
    const qint64 blocked = away - (now.onCpuMs - since.onCpuMs) - (now.queuedMs - since.queuedMs);
    // At least half the time must be blocked: of 3000 ms away, 1000 on a processor and 300 queued
    // leave 1700 blocked, which is told; 1600 and 300 leave 1100, which is not.
    if (away <= 0 || 2 * blocked < away || thread->runnable())
        return QString();
    QString text = runText(runWhat, runFile);
    const QString where = thread->systemWait();
    if (!where.isEmpty())
        text += QStringLiteral(" (waiting in the system at %1)").arg(where);
    return text;
}

QString ScriptThreadActivity::runText(const QString &what, const QString &file)
{
    return what.isEmpty() ? QStringLiteral("outside every script run")
                          : QStringLiteral("%1 of %2").arg(what, file);
}
