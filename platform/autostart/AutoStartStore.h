#pragma once

#include <QString>

// The entries that start a program when the user logs in, one per name. The window programs reach them
// only through this interface; the process uses system() (an XdgAutoStartStore), tests a
// FakeAutoStartStore.
class AutoStartStore
{
public:
    AutoStartStore() = default;
    virtual ~AutoStartStore();
    AutoStartStore(const AutoStartStore &) = delete;
    AutoStartStore &operator=(const AutoStartStore &) = delete;

    // An entry of that name is there.
    virtual bool exists(const QString &name) const = 0;
    // Makes (or replaces) the entry that starts the program file at login; false when it could not be
    // written.
    virtual bool write(const QString &name, const QString &programPath) = 0;
    // Removes the entry; true when none is left (also when there was none).
    virtual bool remove(const QString &name) = 0;

    // The store of this process's user.
    static AutoStartStore &system();
};
