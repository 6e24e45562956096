#pragma once

#include "HostClock.h"

#include <QList>

// A host clock for tests: reads a moment the test controls and records every moment it is set to
// (setting it also moves its own reading there, as the real clock does). It can be told to refuse.
class FakeHostClock : public HostClock
{
public:
    explicit FakeHostClock(const QDateTime &start = QDateTime::currentDateTime()) : current(start) {}

    QDateTime now() const override { return current; }
    bool setTime(const QDateTime &moment) override
    {
        if (!moment.isValid())
            return false;
        given.append(moment);
        if (refusing)
            return false;
        current = moment;
        return true;
    }

    void setNow(const QDateTime &moment) { current = moment; }
    void advance(qint64 seconds) { current = current.addSecs(seconds); }
    void setRefusing(bool refuse) { refusing = refuse; }
    // Every valid moment setTime was given, in order.
    QList<QDateTime> timesGiven() const { return given; }

private:
    QDateTime current;
    QList<QDateTime> given;
    bool refusing = false;
};
