#pragma once

#include "FirewallRunner.h"

#include <QList>

// A firewall runner for tests: records every command it is given, in order, and runs nothing.
class FakeFirewallRunner : public FirewallRunner
{
public:
    struct Command
    {
        QString program;
        QStringList arguments;
    };

    void run(const QString &program, const QStringList &arguments) override
    {
        given.append({program, arguments});
    }

    QList<Command> commands() const { return given; }
    void clear() { given.clear(); }

private:
    QList<Command> given;
};
