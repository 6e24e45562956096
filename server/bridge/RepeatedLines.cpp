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
        if (subjects.size() >= maxSubjects) {
            if (others.head.isEmpty())
                others.head = head;
            ++others.repeats;
            return false;
        }
        subjects.insert(subject, Subject{reason, head, 0, true});
        return true;
    }
    it->failedInPeriod = true;
    if (it->reason == reason) {
        ++it->repeats;
        return false;
    }
    // The repeats counted belong to the old reason.
    flush(*it);
    it->reason = reason;
    it->head = head;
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

void RepeatedLines::flush(Subject &subject)
{
    if (subject.repeats > 0)
        emit signalLine(summary(subject.head, subject.repeats));
    subject.repeats = 0;
}

void RepeatedLines::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timerId)
        return;
    for (auto it = subjects.begin(); it != subjects.end();) {
        flush(*it);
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
