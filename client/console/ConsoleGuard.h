#pragma once

#include "VadazPKU.h"

#include <QPointer>

// A weak pointer to a client console object, for the views that show a console they do not own: null
// once the registry deleted the console. (QPointer<VadazPKU> cannot be: the console reaches QObject
// through a virtual base, so the guard watches its VadazState part.)
class ConsoleGuard
{
public:
    ConsoleGuard() = default;
    ConsoleGuard(VadazPKU *console) : state(console), object(console) {}
    ConsoleGuard &operator=(VadazPKU *console)
    {
        state = console;
        object = console;
        return *this;
    }

    VadazPKU *get() const { return state ? object : nullptr; }
    operator VadazPKU *() const { return get(); }
    VadazPKU *operator->() const { return get(); }
    VadazPKU &operator*() const { return *get(); }

private:
    QPointer<VadazState> state;
    VadazPKU *object = nullptr;
};
