/*
 * Builds plan uids from a replaceable clock and looks for one that is not taken yet.
 */
#include "PlanUids.h"

namespace {

// How many milliseconds past the clock's moment a free uid is looked for.
constexpr int searchedMilliseconds = 1000;

} // namespace

PlanUids::PlanUids() : clock([] { return QDateTime::currentDateTime(); }) {}

void PlanUids::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

QString PlanUids::uidAt(const QDateTime &moment)
{
    const QDate date = moment.date();
    const QTime time = moment.time();
    // For 2024-03-05 14:07:09.250 the packed value is 60CAE1C9 and the milliseconds are 0FA,
    // giving "S60CAE1C90FA".
    const quint32 packed = quint32(date.year() % 100) << 26 | quint32(date.month()) << 22 |
                           quint32(date.day()) << 17 | quint32(time.hour()) << 12 |
                           quint32(time.minute()) << 6 | quint32(time.second());
    return QStringLiteral("S%1%2")
        .arg(packed, 8, 16, QLatin1Char('0'))
        .arg(time.msec(), 3, 16, QLatin1Char('0'))
        .toUpper();
}

QString PlanUids::next(const Taken &taken) const
{
    // The clock is read once, so the search steps through consecutive milliseconds from a fixed
    // moment. Without a taken check the first uid is accepted.
    const QDateTime start = clock();
    for (int ms = 0; ms < searchedMilliseconds; ++ms) {
        const QString uid = uidAt(start.addMSecs(ms));
        if (!taken || !taken(uid))
            return uid;
    }
    return QString();
}
