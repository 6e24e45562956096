#pragma once

#include <QString>
#include <QStringList>

// Runs a command of the host's firewall tool in the background; its result is not read. The programs
// reach the firewall only through this interface; the process uses a LinuxFirewallRunner, tests a
// FakeFirewallRunner.
class FirewallRunner
{
public:
    FirewallRunner() = default;
    virtual ~FirewallRunner();
    FirewallRunner(const FirewallRunner &) = delete;
    FirewallRunner &operator=(const FirewallRunner &) = delete;

    virtual void run(const QString &program, const QStringList &arguments) = 0;

    // The firewall runner of this process (a LinuxFirewallRunner).
    static FirewallRunner &system();
};
