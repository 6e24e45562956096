#pragma once

#include "FirewallRunner.h"

// Linux firewalls (nftables, firewalld, ufw) open ports, not programs: a rule for one program does not
// apply here, so each command is only logged. The site opens the server's ports in its own firewall.
class LinuxFirewallRunner : public FirewallRunner
{
public:
    void run(const QString &program, const QStringList &arguments) override;
};
