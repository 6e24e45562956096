#pragma once

#include <QString>
#include <QtGlobal>

// What the system tells of one thread of this program (on Linux, /proc/self/task/<id>): whether it runs
// or is ready to run, where it waits in the system, its time on a processor and its wait for one, and
// the pages it brought into memory. Made by the thread it tells of; any thread may read it. Once that
// thread has ended nothing is told (never what another thread that took its number does).
class ThreadStats
{
public:
    ThreadStats();
    ~ThreadStats();
    ThreadStats(const ThreadStats &) = delete;
    ThreadStats &operator=(const ThreadStats &) = delete;

    // Running or ready to run now, not blocked in the system.
    bool runnable() const;
    // Where it waits in the system ("futex_wait_queue"); empty when it does not, or is not told.
    QString systemWait() const;
    // Its time on a processor and its wait for one so far, in ms; false when not told. (The system adds
    // a wait for a processor only once the thread runs again.)
    bool times(qint64 *onCpuMs, qint64 *queuedMs) const;
    // The pages it brought into memory so far (its page faults); -1 when not told.
    qint64 pageFaults() const;

    // The calling thread's page faults so far, and those of the whole program (every thread, the ended
    // ones included); -1 when not told.
    static qint64 ownPageFaults();
    static qint64 programPageFaults();

private:
    int taskFolder = -1;
    int statFd = -1;
    int schedstatFd = -1;
};
