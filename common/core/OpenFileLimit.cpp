/*
 * Reads the soft limit of open files and raises it to the hard one, then compares the result with
 * what the consoles need and logs the outcome.
 */
#include "OpenFileLimit.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/resource.h>

namespace OpenFileLimit {

namespace {

// Without the cap, Linux's RLIM_INFINITY would turn into -1 in the cast, which callers of
// current() read as a failure.
qint64 asCount(rlim_t value)
{
    if (value == RLIM_INFINITY || value > rlim_t(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

} // namespace

qint64 current()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return asCount(limit.rlim_cur);
}

qint64 raiseFor(int consoles)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        qCritical("[OpenFileLimit] Предел открытых файлов не прочитан: %s", std::strerror(errno));
        return -1;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            qCritical("[OpenFileLimit] Предел открытых файлов не повышен: %s", std::strerror(errno));
            // Undoes the refused value, so that soft below is the limit still in force.
            limit.rlim_cur = before;
        }
    }
    const qint64 soft = asCount(limit.rlim_cur);
    // For 40 consoles this is 128 + 30 * 40 = 1328, so a limit of 1024 gives the critical line.
    const qint64 need = needed(consoles);
    if (soft < need)
        qCritical("[OpenFileLimit] Предел открытых файлов %lld меньше нужного пультам (%d): %lld",
                  static_cast<long long>(soft), consoles, static_cast<long long>(need));
    else
        qInfo("[OpenFileLimit] Предел открытых файлов: %lld", static_cast<long long>(soft));
    return soft;
}

} // namespace OpenFileLimit
