/*
 * Reads and sets the real-time clock by converting between Qt's milliseconds since 1970 and the
 * seconds and nanoseconds the system calls take.
 */
#include "LinuxHostClock.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <ctime>

QDateTime LinuxHostClock::now() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

bool LinuxHostClock::setTime(const QDateTime &moment)
{
    if (!moment.isValid() || moment.toMSecsSinceEpoch() < 0) {
        qCritical("[HostClock::setTime] Недопустимое время: %s",
                  qUtf8Printable(moment.toString(Qt::ISODateWithMs)));
        return false;
    }
    const qint64 ms = moment.toMSecsSinceEpoch();
    timespec ts{};
    // 1700000000123 ms gives 1700000000 s and 123000000 ns; the check above keeps out negative
    // values, whose remainder could make tv_nsec negative.
    ts.tv_sec = time_t(ms / 1000);
    ts.tv_nsec = long(ms % 1000) * 1000000;
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        // Saved at once, since building the log text may change errno.
        const int error = errno;
        qCritical("[HostClock::setTime] Системное время не установлено (%s): %s",
                  qUtf8Printable(moment.toUTC().toString(Qt::ISODate)), std::strerror(error));
        return false;
    }
    qInfo("[HostClock::setTime] Системное время установлено: %s",
          qUtf8Printable(moment.toUTC().toString(Qt::ISODate)));
    return true;
}
