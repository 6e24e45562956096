#pragma once

#include "InstanceGuard.h"

#include <QSet>
#include <QStringList>

// An instance guard for tests: the keys in runningElsewhere count as held by another instance, and every
// claim fails with failing where that is set; every key asked for is recorded.
class FakeInstanceGuard : public InstanceGuard
{
public:
    bool claim(const QString &key) override
    {
        release();
        asked.append(key);
        if (!failing.isEmpty() || runningElsewhere.contains(key))
            return false;
        held = key;
        return true;
    }
    void release() override { held.clear(); }
    bool holds() const override { return !held.isEmpty(); }
    QString failure() const override { return failing; }

    QSet<QString> runningElsewhere;
    QString failing;
    QStringList asked;
    QString held;
};
