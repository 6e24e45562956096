#pragma once

#include <QString>

// Lets a window program run once per program file: the first process to claim the program's key holds
// it until it gives it up or ends, and a second start of the same program sees it held. The programs
// reach it only through this interface; the process uses a LockFileInstanceGuard, tests may use a
// FakeInstanceGuard.
class InstanceGuard
{
public:
    InstanceGuard() = default;
    virtual ~InstanceGuard();
    InstanceGuard(const InstanceGuard &) = delete;
    InstanceGuard &operator=(const InstanceGuard &) = delete;

    // The key of a program: the lower-case hex SHA3-256 of the UTF-8 bytes of its upper-cased path, so
    // one program file spelt in another letter case has the same key.
    static QString programKey(const QString &programPath);

    // Claims the key for this process; false when another running instance holds it, or when that
    // cannot be known (failure() says why). A guard holds one key at a time: claiming a new one gives up
    // the old one first.
    virtual bool claim(const QString &key) = 0;
    // Gives the key up; nothing when none is held.
    virtual void release() = 0;
    virtual bool holds() const = 0;
    // Why the last claim could not be made either way (its lock cannot be made where it belongs), with
    // the fix; empty when it was made or another running instance holds the key.
    virtual QString failure() const = 0;
};
