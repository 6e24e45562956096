/*
 * Decides which failure lines are written in full and which are merely counted. failure() keeps
 * one hash entry per subject with a counter per reason; success(), sumUp() and the timer empty
 * those counters through flush(), which emits the summaries. There is no lock, so calls have to
 * come from the object's own thread.
 */
#include "RepeatedLines.h"

#include <QTimerEvent>

RepeatedLines::RepeatedLines(QObject *parent) : QObject(parent)
{
    timerId = startTimer(defaultSummaryMs, Qt::CoarseTimer);
}

void RepeatedLines::setSummaryInterval(int ms)
{
    if (timerId != 0)
        killTimer(timerId);
    timerId = startTimer(qMax(1, ms), Qt::CoarseTimer);
}

QString RepeatedLines::summary(const QString &head, int count)
{
    return QStringLiteral("%1, отклонено %2 раз за последний час").arg(head).arg(count);
}

bool RepeatedLines::failure(const QString &subject, const QString &reason, const QString &head)
{
    auto it = subjects.find(subject);
    if (it == subjects.end()) {
        // A subject past the limit gets no entry, so isFailing() stays false for it and its
        // failures land in others, under the first head seen.
        if (subjects.size() >= maxSubjects) {
            if (others.head.isEmpty())
                others.head = head;
            ++others.repeats;
            return false;
        }
        Subject fresh;
        // The caller writes this first failure, so counting starts at 0: five failures in a row
        // give one full line and a count of 4.
        fresh.reasons.append(Count{reason, head, 0});
        subjects.insert(subject, fresh);
        return true;
    }
    it->failedInPeriod = true;
    for (Count &count : it->reasons) {
        if (count.reason == reason) {
            ++count.repeats;
            return false;
        }
    }
    if (it->reasons.size() >= maxReasons) {
        if (it->more.head.isEmpty())
            it->more.head = head;
        ++it->more.repeats;
        return false;
    }
    it->reasons.append(Count{reason, head, 0});
    return true;
}

void RepeatedLines::success(const QString &subject)
{
    auto it = subjects.find(subject);
    if (it == subjects.end())
        return;
    flush(*it);
    subjects.erase(it);
}

void RepeatedLines::flush(Count &count)
{
    if (count.repeats > 0)
        emit signalLine(summary(count.head, count.repeats));
    count.repeats = 0;
}

void RepeatedLines::flush(Subject &subject)
{
    for (Count &count : subject.reasons)
        flush(count);
    flush(subject.more);
    subject.more.head.clear();
}

void RepeatedLines::sumUp()
{
    for (Subject &subject : subjects)
        flush(subject);
    flush(others);
    others.head.clear();
}

void RepeatedLines::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timerId)
        return;
    for (auto it = subjects.begin(); it != subjects.end();) {
        flush(*it);
        // A new subject starts with the flag set, so it outlives its first tick; without another
        // failure the second tick erases it.
        if (!it->failedInPeriod) {
            it = subjects.erase(it);
            continue;
        }
        it->failedInPeriod = false;
        ++it;
    }
    flush(others);
    others.head.clear();
}
