#pragma once

#include "InstanceGuard.h"

#include <QLockFile>
#include <QString>

#include <memory>

// The instance guard over a lock file "<key>.lock" in a folder (the system's temporary folder unless a
// test names another). The lock is the file's own lock, held by the process: when the process ends in
// any way, a crash included, the next claim finds the lock file stale (its process is gone) and takes
// it over, so a crashed instance never blocks the next start.
class LockFileInstanceGuard : public InstanceGuard
{
public:
    explicit LockFileInstanceGuard(const QString &folder = QString());
    ~LockFileInstanceGuard() override;

    bool claim(const QString &key) override;
    void release() override;
    bool holds() const override;

    QString lockFilePath(const QString &key) const;

private:
    QString folder;
    std::unique_ptr<QLockFile> lock;
};
