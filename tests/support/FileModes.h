#pragma once

#include <QString>
#include <QtGlobal>

#include <sys/types.h>

// File modes as the host gives them: the permission bits of a file and the umask of the process, set
// for a scope, so a test can say what a plain write would have made.
namespace FileModes {

// The permission bits (st_mode & 0777) of the file; -1 when it cannot be read.
int of(const QString &path);
// Gives the file these permission bits (chmod); false when it cannot.
bool set(const QString &path, int mode);
// The owner and group of the file; -1 when it cannot be read.
qint64 ownerOf(const QString &path);
qint64 groupOf(const QString &path);
// Gives the file this owner (-1: unchanged) and group (chown); false when it cannot.
bool setOwnership(const QString &path, qint64 owner, qint64 group);

// Sets the process's umask and puts the old one back when it goes.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t old;
};

} // namespace FileModes
