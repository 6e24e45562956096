#pragma once

#include "VadazPKU.h"

#include <QObject>
#include <QPointer>

// A weak pointer to a client console object, for the views that show one: null once the registry
// deleted the console. (QPointer<VadazPKU> cannot be used: the console's QObject lies behind a virtual
// base.)
class WeakConsole
{
public:
    WeakConsole() = default;
    WeakConsole(VadazPKU *console) : target(console), guard(console) {}

    VadazPKU *get() const { return guard ? target : nullptr; }
    operator VadazPKU *() const { return get(); }
    VadazPKU *operator->() const { return get(); }

private:
    VadazPKU *target = nullptr;
    QPointer<QObject> guard;
};
