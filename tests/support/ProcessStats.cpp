#include "ProcessStats.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace ProcessStats {

namespace {

QString procPath(qint64 pid, const char *entry)
{
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    return QStringLiteral("/proc/%1/%2").arg(process, QLatin1String(entry));
}

// A "Name:   1234 kB" line of /proc/<pid>/status.
qint64 statusKiB(qint64 pid, const QByteArray &name)
{
    QFile status(procPath(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

qint64 residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS:");
}

qint64 peakResidentKiB()
{
    return statusKiB(0, "VmHWM:");
}

bool resetPeak()
{
    QFile refs(procPath(0, "clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

int openFiles(qint64 pid)
{
    const QDir fds(procPath(pid, "fd"));
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

} // namespace ProcessStats
