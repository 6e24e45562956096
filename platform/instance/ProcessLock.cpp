#include "ProcessLock.h"

#include "KernelTables.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file, for writing.
struct flock wholeFile(short type)
{
    struct flock range;
    std::memset(&range, 0, sizeof range);
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

// Who holds a conflicting lock on the open file: its PID, 0 when nobody does, -1 when somebody does
// whose PID is unknown here.
qint64 conflictingHolder(int fd, KernelTables::Sight *sight)
{
    *sight = KernelTables::Sight::Whole;
    struct flock query = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &query) != 0)
        return -1;
    if (query.l_type == F_UNLCK)
        return 0;
    if (query.l_pid > 0)
        return qint64(query.l_pid);
    // The kernel gives 0 for a holder in a PID namespace this process cannot see: whatever PID it wrote
    // in the file is one of its own namespace, which may name another process here.
    if (query.l_pid == 0)
        *sight = KernelTables::Sight::Outside;
    return -1;
}

// The lock file opened for writing, made when it is not there: readable by all (it holds a PID, and
// the holder of a lock is asked through a descriptor of its file), writable by its owner only, so that
// nobody else can take the lock. The mode is set whatever the umask; a file that is there keeps its own.
int openOrMake(const QByteArray &native)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int existing = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (existing >= 0 || errno != ENOENT)
            return existing;
        const int made = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (made >= 0) {
            if (::fchmod(made, 0644) != 0) {
                // A lock all the same; others then learn its holder from the kernel's lock table.
            }
            return made;
        }
        if (errno != EEXIST)
            return made;
        // Made by another process between the two opens: opened as it is.
    }
    errno = EAGAIN;
    return -1;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

ProcessLock::ProcessLock(const QString &path) : filePath(path) {}

ProcessLock::~ProcessLock()
{
    unlock();
}

ProcessLock::Result ProcessLock::lock(QString *error)
{
    if (fd >= 0)
        return Result::Locked;
    holder = 0;
    outOfSight = false;
    KernelTables::Sight sight = KernelTables::Sight::Whole;
    const int file = openOrMake(QFile::encodeName(filePath));
    if (file < 0) {
        const int code = errno;
        // A file this account may not write (another account's lock) still names its holder to a
        // reader: a running holder is said as such, whoever asks.
        const qint64 pid = code == EACCES ? heldBy(filePath, &sight) : 0;
        if (pid != 0) {
            holder = pid > 0 ? pid : 0;
            outOfSight = sight == KernelTables::Sight::Outside;
            return Result::HeldElsewhere;
        }
        if (error)
            *error = systemError(code);
        return Result::Failed;
    }
    struct flock range = wholeFile(F_WRLCK);
    if (::fcntl(file, F_SETLK, &range) != 0) {
        const int code = errno;
        if (code == EACCES || code == EAGAIN) {
            const qint64 pid = conflictingHolder(file, &sight);
            holder = pid > 0 ? pid : 0;
            outOfSight = sight == KernelTables::Sight::Outside;
            ::close(file);
            return Result::HeldElsewhere;
        }
        ::close(file);
        if (error)
            *error = systemError(code);
        return Result::Failed;
    }
    // The PID is a courtesy for whoever looks: the lock is what counts.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(file, 0) != 0 || ::pwrite(file, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        // Nothing to do about it: the lock is held all the same.
    }
    fd = file;
    return Result::Locked;
}

void ProcessLock::unlock()
{
    if (fd < 0)
        return;
    // Emptied first: a file left behind names nobody.
    if (::ftruncate(fd, 0) != 0) {
        // The lock goes with the descriptor all the same.
    }
    ::close(fd);
    fd = -1;
}

qint64 ProcessLock::heldBy(const QString &path, KernelTables::Sight *sight)
{
    KernelTables::Sight seen = KernelTables::Sight::Whole;
    qint64 pid = 0;
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file >= 0) {
        pid = conflictingHolder(file, &seen);
        ::close(file);
    } else if (errno == EACCES) {
        // A file this account may not read (made under a strict umask by another account): the kernel's
        // lock table names its holder all the same.
        pid = KernelTables::lockHolder(path, &seen);
    } else if (errno != ENOENT) {
        // Not looked at (a link in its place, no descriptor to spare): nothing is known of its holder.
        seen = KernelTables::Sight::Blind;
    }
    // Otherwise no file: nobody has ever held it, or it was removed with its holder gone.
    if (sight)
        *sight = seen;
    return pid;
}
