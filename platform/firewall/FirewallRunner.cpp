/*
 * Hands out one runner for the process, built on first use.
 */
#include "FirewallRunner.h"

#include "LinuxFirewallRunner.h"

FirewallRunner::~FirewallRunner() = default;

FirewallRunner &FirewallRunner::system()
{
    static LinuxFirewallRunner runner;
    return runner;
}
