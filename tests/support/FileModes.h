#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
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

// Folders this thread cannot write while it lives, as a folder is for an installer without rights to
// it: their write bits are taken away, and where the thread runs as root, which writes anywhere, its
// power to pass over file permissions (CAP_DAC_OVERRIDE) is dropped from its effective set. Modes and
// power come back when it goes. Only the constructing thread is held back (a window's saves run there).
class ScopedReadOnlyFolders
{
public:
    explicit ScopedReadOnlyFolders(const QStringList &folders);
    ~ScopedReadOnlyFolders();
    ScopedReadOnlyFolders(const ScopedReadOnlyFolders &) = delete;
    ScopedReadOnlyFolders &operator=(const ScopedReadOnlyFolders &) = delete;

    // Whether every folder is read-only to this thread now.
    bool isValid() const { return valid; }

private:
    QList<QPair<QString, int>> modes;
    bool powerDropped = false;
    bool valid = false;
};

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
