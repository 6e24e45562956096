#include "ThreadStats.h"

#include <QByteArrayList>


#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// The text of a small file of /proc kept open, read whole; empty when it cannot be read.
QByteArray readOpen(int fd)
{
    char text[512];
    const ssize_t got = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    return got > 0 ? QByteArray(text, int(got)) : QByteArray();
}

// "<tid> (<name>) <state> <ppid> ...": the fields after the name, from the state on.
QByteArrayList fieldsAfterName(const QByteArray &stat)
{
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 ? QByteArrayList() : stat.mid(end + 2).split(' ');
}

#endif

// The page faults of the calling thread, or of the whole program; -1 when not told.
qint64 faultsOf(bool thread)
{
#ifdef Q_OS_LINUX
    rusage usage{};
    if (::getrusage(thread ? RUSAGE_THREAD : RUSAGE_SELF, &usage) != 0)
        return -1;
    return qint64(usage.ru_minflt) + qint64(usage.ru_majflt);
#else
    Q_UNUSED(thread);
    return -1;
#endif
}

} // namespace

ThreadStats::ThreadStats()
{
#ifdef Q_OS_LINUX
    const QByteArray folder = "/proc/self/task/" + QByteArray::number(qint64(::syscall(SYS_gettid)));
    // Files opened in the folder of a task that has ended are not found, whatever took its number.
    taskFolder = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFolder >= 0) {
        statFd = ::openat(taskFolder, "stat", O_RDONLY | O_CLOEXEC);
        schedstatFd = ::openat(taskFolder, "schedstat", O_RDONLY | O_CLOEXEC);
    }
#endif
}

ThreadStats::~ThreadStats()
{
#ifdef Q_OS_LINUX
    for (const int fd : {statFd, schedstatFd, taskFolder}) {
        if (fd >= 0)
            ::close(fd);
    }
#endif
}

bool ThreadStats::runnable() const
{
#ifdef Q_OS_LINUX
    // R is running or ready to run.
    return fieldsAfterName(readOpen(statFd)).value(0) == "R";
#else
    return false;
#endif
}

QString ThreadStats::systemWait() const
{
#ifdef Q_OS_LINUX
    const int fd = taskFolder >= 0 ? ::openat(taskFolder, "wchan", O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return QString();
    const QByteArray name = readOpen(fd).trimmed();
    ::close(fd);
    // "0": running, or the system does not tell.
    return name == "0" ? QString() : QString::fromLatin1(name);
#else
    return QString();
#endif
}

bool ThreadStats::times(qint64 *onCpuMs, qint64 *queuedMs) const
{
#ifdef Q_OS_LINUX
    // "<time on a processor> <time waiting for one> <slices>", in nanoseconds.
    const QByteArrayList numbers = readOpen(schedstatFd).trimmed().split(' ');
    if (numbers.size() < 2)
        return false;
    bool cpuRead = false, queuedRead = false;
    const qint64 cpu = numbers.at(0).toLongLong(&cpuRead);
    const qint64 queued = numbers.at(1).toLongLong(&queuedRead);
    if (!cpuRead || !queuedRead)
        return false;
    *onCpuMs = cpu / 1000000;
    *queuedMs = queued / 1000000;
    return true;
#else
    Q_UNUSED(onCpuMs);
    Q_UNUSED(queuedMs);
    return false;
#endif
}

qint64 ThreadStats::pageFaults() const
{
#ifdef Q_OS_LINUX
    // From the state on: state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt.
    const QByteArrayList fields = fieldsAfterName(readOpen(statFd));
    if (fields.size() < 10)
        return -1;
    return fields.at(7).toLongLong() + fields.at(9).toLongLong();
#else
    return -1;
#endif
}

qint64 ThreadStats::ownPageFaults()
{
    return faultsOf(true);
}

qint64 ThreadStats::programPageFaults()
{
    return faultsOf(false);
}
