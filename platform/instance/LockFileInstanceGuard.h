#pragma once

#include "InstanceGuard.h"

#include <QLockFile>
#include <QString>

#include <memory>

// The instance guard over a lock file "<key>.lock" in a folder (the temporary folder, TemporaryFolder::
// path(), unless a test names another). The lock is the file's own lock, held by the process: when the
// process ends in any way, a crash included, the next claim finds the lock file stale (its process is
// gone) and takes it over, so a crashed instance never blocks the next start. Where no lock can be made
// (the folder is not there, or this account may not write it) or a stale one cannot be taken over
// (another account's, in a folder only a file's owner may remove from), the claim fails with the cause
// and its fix in failure(): the lock never goes to another folder, and nothing is said to run.
class LockFileInstanceGuard : public InstanceGuard
{
public:
    explicit LockFileInstanceGuard(const QString &folder = QString());
    ~LockFileInstanceGuard() override;

    bool claim(const QString &key) override;
    void release() override;
    bool holds() const override;
    QString failure() const override { return lastFailure; }

    QString lockFilePath(const QString &key) const;

private:
    // Why a lock file that is there and no live process holds cannot be taken over; empty when it can.
    QString leftoverLockText(const QString &path) const;
    // Why the lock file at path cannot be made: every cause in its folder with its fix, else the
    // system's answer (code).
    QString folderText(const QString &path, int code) const;

    QString folder;
    std::unique_ptr<QLockFile> lock;
    QString lastFailure;
};
