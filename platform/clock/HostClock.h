#pragma once

#include <QDateTime>

// The host's own clock: read it, and set it when a console knows the time better than an unset host.
// The server reaches the host clock only through this interface; the process uses system(), tests give
// their consoles a FakeHostClock.
class HostClock
{
public:
    HostClock() = default;
    virtual ~HostClock();
    HostClock(const HostClock &) = delete;
    HostClock &operator=(const HostClock &) = delete;

    // The current moment.
    virtual QDateTime now() const = 0;
    // Sets the clock to the moment (whole milliseconds). False, with a log line, when the moment is
    // invalid or the host refused.
    virtual bool setTime(const QDateTime &moment) = 0;

    // The host clock of this process (a LinuxHostClock).
    static HostClock &system();
};
