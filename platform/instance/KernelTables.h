#pragma once

#include <QString>
#include <QtGlobal>

// What the kernel says of a file that other processes use, to anyone who asks and whatever the file's
// mode: who holds a record lock on it, whether a process listens on a local socket file. An account
// that may not open another account's lock file, or connect to its socket, still learns whether that
// file is in use.
namespace KernelTables {

// How far an answer about a lock's holder goes.
enum class Sight
{
    Whole,   // certain: the holder named, or nobody
    Outside, // held by a process of another PID namespace (outside this container): no PID of it here
    Partial, // nobody in the table of this PID namespace, which leaves out the locks of processes outside
             // it (a container): one of those may hold the file
    Blind    // the table or the file cannot be read: nothing is known
};

// The PID of a process holding a record lock (fcntl) on the file at path, from the kernel's lock table
// (/proc/locks): 0 when none does (or there is no such file), -1 when one does whose PID cannot be
// known. sight says how far that goes.
qint64 lockHolder(const QString &path, Sight *sight = nullptr);
// The same, from the table's text, for the file of that device (its major and minor numbers) and inode;
// showsAll: the table is one that names every process's locks (lockTableShowsAll).
qint64 lockHolder(const QByteArray &table, unsigned major, unsigned minor, quint64 inode, bool showsAll,
                  Sight *sight = nullptr);
// Whether the lock table this process reads names the locks of every process: only in the host's own
// PID namespace. Read in another one (a container's /proc), it leaves out those of processes outside.
bool lockTableShowsAll();

// The PID namespace of this process (the inode number of its /proc/self/ns/pid), 0 when unknown. A PID
// means a process only within its namespace: a record of one names the namespace too.
quint64 pidNamespace();
// Whether every process of the host has a PID here: this process is in the host's own PID namespace.
// In another one (a container) processes outside it are out of its sight.
bool seesEveryProcess();
// The process that has the PID pid in the PID namespace namespaceInode (another one than this
// process's), as this process sees it: its PID here; 0 when none here is that one; -1 when one here
// may be but this account may not read its namespace. A namespace out of this process's sight (the
// host's, seen from a container) shows no process here.
qint64 processInNamespace(quint64 namespaceInode, qint64 pid);

enum class Listener
{
    Listening, // a process listens on the socket file
    None,      // the file is there and no process listens on it
    Unknown    // the file is gone or not a socket, or the kernel could not be asked
};

// Whether a process listens on the local (Unix) socket file at path: the kernel's table of listening
// local sockets (sock_diag) names the file each one is bound to.
Listener socketListener(const QString &path);

} // namespace KernelTables
