#pragma once

#include "KernelTables.h"

#include <QString>
#include <QtGlobal>

// A lock on a file that one process holds for as long as it keeps the lock (normally its whole life):
// the kernel's record lock on the file (fcntl), so it is gone the moment its process ends in any way,
// a kill -9 included, and the next process takes it at once; the file itself may stay behind. Its
// holder writes its PID into the file, and the kernel names the holder to anyone who asks. The file is
// made readable by all whatever the umask; one made before under a stricter mode is looked up in the
// kernel's lock table. A holder in another PID namespace (a server outside this container) has no PID
// here: it is said to be out of sight, never taken for a process of this namespace.
//
// Record locks belong to a process, not to an object: a process that takes a lock it holds already
// succeeds, and closing any descriptor of the file in the holding process gives the lock up. So only
// the holder's own ProcessLock opens the file in that process.
class ProcessLock
{
public:
    enum class Result
    {
        Locked,        // this process holds the lock
        HeldElsewhere, // another live process holds it
        Failed         // the file cannot be made or locked (error says why)
    };

    explicit ProcessLock(const QString &path);
    // Gives the lock up.
    ~ProcessLock();
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;

    QString path() const { return filePath; }

    // Takes the lock without waiting. HeldElsewhere names the holder in holderPid() where it can be
    // known, also when this process may not open the file for writing (another account's file, whose
    // holder a reader can still be told); Failed gives the reason in error.
    Result lock(QString *error = nullptr);
    void unlock();
    bool isLocked() const { return fd >= 0; }
    // The other process that held the lock at the last refused lock(); 0 when it could not be known.
    qint64 holderPid() const { return holder; }
    // That process is one of another PID namespace (outside this container), which has no PID here.
    bool holderOutOfSight() const { return outOfSight; }

    // Whether a live process holds the lock on the file at path, without taking it: the holder's PID, 0
    // when nobody holds it, -1 when someone does whose PID cannot be known (a holder out of sight among
    // them). A file this account may not read is looked up in the kernel's lock table. sight says how
    // far the answer goes: only Whole with 0 means that nobody holds it. For other processes than the
    // holder: in the holder it would see no lock, and give its own up (see above).
    static qint64 heldBy(const QString &path, KernelTables::Sight *sight = nullptr);

private:
    QString filePath;
    int fd = -1;
    qint64 holder = 0;
    bool outOfSight = false;
};
