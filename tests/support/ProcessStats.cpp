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

} // namespace

qint64 residentKiB(qint64 pid)
{
    QFile status(procPath(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

int openFiles(qint64 pid)
{
    const QDir fds(procPath(pid, "fd"));
    return int(fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

} // namespace ProcessStats
