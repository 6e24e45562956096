#include "FileModes.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace FileModes {

int of(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 0777);
}

bool set(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

qint64 ownerOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.st_uid);
}

qint64 groupOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.st_gid);
}

bool setOwnership(const QString &path, qint64 owner, qint64 group)
{
    return ::chown(QFile::encodeName(path).constData(), uid_t(owner), gid_t(group)) == 0;
}

ScopedUmask::ScopedUmask(mode_t mask) : old(::umask(mask)) {}

ScopedUmask::~ScopedUmask()
{
    ::umask(old);
}

} // namespace FileModes
