/*
 * Hands out one clock for the process, built on first use.
 */
#include "HostClock.h"

#include "LinuxHostClock.h"

HostClock::~HostClock() = default;

HostClock &HostClock::system()
{
    static LinuxHostClock clock;
    return clock;
}
