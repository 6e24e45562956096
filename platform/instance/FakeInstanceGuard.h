#pragma once

#include "InstanceGuard.h"

#include <QSet>
#include <QStringList>

// An instance guard for tests: the keys in runningElsewhere count as held by another instance; every
// key asked for is recorded.
class FakeInstanceGuard : public InstanceGuard
{
public:
    bool claim(const QString &key) override
    {
        release();
        asked.append(key);
        if (runningElsewhere.contains(key))
            return false;
        held = key;
        return true;
    }
    void release() override { held.clear(); }
    bool holds() const override { return !held.isEmpty(); }

    QSet<QString> runningElsewhere;
    QStringList asked;
    QString held;
};
