#include "LockFileInstanceGuard.h"

#include <QDir>

LockFileInstanceGuard::LockFileInstanceGuard(const QString &lockFolder)
    : folder(lockFolder.isEmpty() ? QDir::tempPath() : lockFolder)
{}

LockFileInstanceGuard::~LockFileInstanceGuard()
{
    release();
}

QString LockFileInstanceGuard::lockFilePath(const QString &key) const
{
    return QDir(folder).filePath(key + QStringLiteral(".lock"));
}

bool LockFileInstanceGuard::claim(const QString &key)
{
    release();
    auto file = std::make_unique<QLockFile>(lockFilePath(key));
    // Only a lock whose process is gone is stale: a live instance holds its lock however long it runs.
    file->setStaleLockTime(0);
    if (!file->tryLock(0))
        return false;
    lock = std::move(file);
    return true;
}

void LockFileInstanceGuard::release()
{
    if (lock)
        lock->unlock();
    lock.reset();
}

bool LockFileInstanceGuard::holds() const
{
    return lock && lock->isLocked();
}
