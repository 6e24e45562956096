#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// Makes the uid of a new plan from the local date and time it is added: "S", eight hexadecimal digits
// of the packed date and time to the second, three of the milliseconds. The clock can be replaced, so
// that a test adds plans at a time of its choosing.
class PlanUids
{
public:
    using Clock = std::function<QDateTime()>;
    // Whether a uid is already used (by a plan in memory or by a folder on disk).
    using Taken = std::function<bool(const QString &)>;

    PlanUids();

    void setClock(Clock clock);

    // The uid of a moment: (year % 100) << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 |
    // second in eight digits, then the milliseconds in three, all upper case.
    static QString uidAt(const QDateTime &moment);

    // The uid of the clock's moment; when it is taken, that of the next millisecond that is free, so
    // that two plans added within one millisecond never share a folder. Empty when no free uid was
    // found within a second.
    QString next(const Taken &taken) const;

private:
    Clock clock;
};
