#pragma once

#include <QList>
#include <QtGlobal>

// Figures of a running process from /proc, for benchmarks: pid 0 is this process.
namespace ProcessStats {

// Resident memory in KiB (VmRSS); 0 when it cannot be read.
qint64 residentKiB(qint64 pid = 0);
// The most resident memory in KiB since the start or the last resetPeak (VmHWM); 0 when unreadable.
qint64 peakResidentKiB(qint64 pid = 0);
// Starts the peak of this process anew at its current resident memory; false when the system refuses.
bool resetPeak();
// Open file descriptors; 0 when they cannot be listed.
int openFiles(qint64 pid = 0);
// The process exists and has not ended (a process that ended but was not reaped yet is gone).
bool isAlive(qint64 pid);
// The processor time (user and system, in ms) the process's threads of the name have taken so far (a
// thread's name as the system knows it: its first 15 bytes); -1 when no thread has the name.
qint64 threadCpuMs(qint64 pid, const QByteArray &name);
// The TCP ports (IPv4 and IPv6) the process listens on, ascending.
QList<quint16> listeningTcpPorts(qint64 pid = 0);

} // namespace ProcessStats
