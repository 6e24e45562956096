#pragma once

#include "AutoStartStore.h"

#include <QMap>
#include <QString>

// An autostart store for tests: its entries are kept in memory by name with their program paths; it can
// be told to refuse writes.
class FakeAutoStartStore : public AutoStartStore
{
public:
    bool exists(const QString &name) const override { return entries.contains(name); }
    bool write(const QString &name, const QString &programPath) override
    {
        if (refusing)
            return false;
        entries.insert(name, programPath);
        return true;
    }
    bool remove(const QString &name) override
    {
        entries.remove(name);
        return true;
    }

    QMap<QString, QString> entries;
    bool refusing = false;
};
