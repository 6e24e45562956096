#pragma once

#include <QString>
#include <QtGlobal>

// What the kernel says of a file that other processes use, to anyone who asks and whatever the file's
// mode: who holds a record lock on it, whether a process listens on a local socket file. An account
// that may not open another account's lock file, or connect to its socket, still learns whether that
// file is in use.
namespace KernelTables {

// The PID of a process holding a record lock (fcntl) on the file at path, from the kernel's lock table
// (/proc/locks): 0 when none does (or there is no such file), -1 when one does whose PID cannot be
// known. known is set false (and 0 returned) when the table or the file cannot be read.
qint64 lockHolder(const QString &path, bool *known = nullptr);
// The same, from the table's text, for the file of that device (its major and minor numbers) and inode.
qint64 lockHolder(const QByteArray &table, unsigned major, unsigned minor, quint64 inode);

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
