#pragma once

#include "HostClock.h"

// The Linux system clock (CLOCK_REALTIME), set with clock_settime: the process needs the right to set
// the time (CAP_SYS_TIME), and without it the call is refused and logged.
class LinuxHostClock : public HostClock
{
public:
    QDateTime now() const override;
    bool setTime(const QDateTime &moment) override;
};
