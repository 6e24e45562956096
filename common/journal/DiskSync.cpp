/*
 * Passes each sync call through a replaceable hook to the matching system call, and holds the
 * commit scope for the whole process. Both settings are atomic, so one thread may change them
 * while others read them.
 */
#include "DiskSync.h"

#include <QFile>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace DiskSync {

namespace {

std::atomic<Hook> hook{&systemSync};
std::atomic<Scope> commitScope{Scope::FileSystem};

} // namespace

const char *callName(Call call)
{
    switch (call) {
    case Call::FileData:
        return "fdatasync";
    case Call::File:
        return "fsync";
    case Call::FileSystem:
        return "syncfs";
    }
    return "?";
}

void setHook(Hook h)
{
    hook.store(h ? h : &systemSync);
}

int sync(Call call, int fd)
{
    return hook.load()(call, fd);
}

int systemSync(Call call, int fd)
{
    switch (call) {
    case Call::FileData:
        return ::fdatasync(fd);
    case Call::File:
        return ::fsync(fd);
    case Call::FileSystem:
        return ::syncfs(fd);
    }
    // Reached only with a value outside the enum; errno gives the caller a reason for the -1.
    errno = EINVAL;
    return -1;
}

void setScope(Scope s)
{
    commitScope.store(s);
}

Scope scope()
{
    return commitScope.load();
}

QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

} // namespace DiskSync
