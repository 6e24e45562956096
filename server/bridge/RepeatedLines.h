#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// Keeps a journal readable while a link fails over and over (a connector retrying every second with a
// wrong password): each reason a subject (a peer address, a peer link) fails for is written the first
// time; its repeats are only counted, and each reason's count goes out at most once per summary interval
// as "<head>, отклонено N раз за последний час", or at once when the subject works again. A subject that
// alternates between reasons is summed up the same way. A subject that has not failed for a whole
// interval is forgotten, so its next failure is written again.
//
// Lives in the thread of its owner; the summaries leave through signalLine.
class RepeatedLines : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultSummaryMs = 3600000;
    // Subjects followed at once; the failures of further ones share one count.
    static constexpr int maxSubjects = 1024;
    // Reasons followed per subject; the failures for further reasons share one count.
    static constexpr int maxReasons = 16;

    explicit RepeatedLines(QObject *parent = nullptr);

    // Restarts the summary period with the given length.
    void setSummaryInterval(int ms);

    // A failure of subject for reason; head is the start of its summary line. True when the caller
    // writes its full line (the first failure of the subject for this reason); false when it was counted.
    bool failure(const QString &subject, const QString &reason, const QString &head);
    // The subject works again: the repeats counted for it are summed up now and it is forgotten.
    void success(const QString &subject);
    // Sums up every count now, as the period's end would (an ordered stop: the repeats counted so far are
    // not lost). The subjects stay followed.
    void sumUp();
    // Whether the subject's last attempt failed (its lines are being held back).
    bool isFailing(const QString &subject) const { return subjects.contains(subject); }

    static QString summary(const QString &head, int count);

signals:
    void signalLine(const QString &text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Count
    {
        QString reason;
        QString head;
        int repeats = 0;
    };
    struct Subject
    {
        QList<Count> reasons; // in the order they first failed
        Count more;           // the reasons beyond maxReasons
        bool failedInPeriod = true;
    };

    void flush(Count &count);
    void flush(Subject &subject);

    QHash<QString, Subject> subjects;
    Count others; // the subjects beyond maxSubjects
    int timerId = 0;
};
