#include "ProcessStats.h"

#include "SystemSockets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace ProcessStats {

namespace {

QString procPath(qint64 pid, const char *entry)
{
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    return QStringLiteral("/proc/%1/%2").arg(process, QLatin1String(entry));
}

qint64 statusKiB(qint64 pid, const QByteArray &field)
{
    QFile status(procPath(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

qint64 residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS:");
}

qint64 peakResidentKiB(qint64 pid)
{
    return statusKiB(pid, "VmHWM:");
}

bool resetPeak()
{
    // "5" resets the peak resident set size (Linux 4.0 and later).
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

int openFiles(qint64 pid)
{
    const QDir fds(procPath(pid, "fd"));
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

qint64 threadCpuMs(qint64 pid, const QByteArray &name)
{
    const QDir tasks(procPath(pid, "task"));
    const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    qint64 ticks = -1;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "tid (name) state ..." where the name may hold blanks and parentheses: it ends at the last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open || line.mid(open + 1, close - open - 1) != name.left(15))
            continue;
        // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 12)
            ticks = qMax<qint64>(ticks, 0) + fields.at(11).toLongLong() + fields.at(12).toLongLong();
    }
    return ticks < 0 || ticksPerSecond <= 0 ? -1 : ticks * 1000 / ticksPerSecond;
}

QList<quint16> listeningTcpPorts(qint64 pid)
{
    // The process's sockets by inode ("socket:[inode]" links in its fd folder), then the listening rows
    // of the system's TCP tables that name one of them.
    QSet<QByteArray> inodes;
    const QDir fds(procPath(pid, "fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString name = QFileInfo(fd.symLinkTarget()).fileName();
        if (name.startsWith(QLatin1String("socket:[")))
            inodes.insert(name.mid(8, name.size() - 9).toLatin1());
    }
    QList<quint16> ports;
    for (const SystemSockets::Row &row : SystemSockets::tcpTable()) {
        if (row.state == SystemSockets::Listen && inodes.contains(row.inode) && !ports.contains(row.localPort))
            ports.append(row.localPort);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

bool isAlive(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(procPath(pid, "stat"));
    // A zombie reaped between the two looks has no stat file left: ask again whether the PID exists.
    if (!stat.open(QIODevice::ReadOnly))
        return ::kill(pid_t(pid), 0) == 0;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) != "Z";
}

} // namespace ProcessStats
