#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// Keeps a journal readable while a link fails over and over (a connector retrying every second with a
// wrong password): the first failure of a subject (a peer address, a peer link) is written, and so is
// each change of its reason; a repeat of the same reason is only counted, and the count goes out at
// most once per summary interval as "<head>, отклонено N раз за последний час". A subject that has not
// failed for a whole interval is forgotten, so its next failure is written again.
//
// Lives in the thread of its owner; the summaries leave through signalLine.
class RepeatedLines : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultSummaryMs = 3600000;
    // Subjects followed at once; the failures of further ones share one count.
    static constexpr int maxSubjects = 1024;

    explicit RepeatedLines(QObject *parent = nullptr);

    // Restarts the summary period with the given length.
    void setSummaryInterval(int ms);

    // A failure of subject for reason; head is the start of its summary line. True when the caller
    // writes its full line (the subject's first failure, or a new reason); false when it was counted.
    bool failure(const QString &subject, const QString &reason, const QString &head);
    // The subject works again: the repeats counted for it are summed up now and it is forgotten.
    void success(const QString &subject);
    // Whether the subject's last attempt failed (its lines are being held back).
    bool isFailing(const QString &subject) const { return subjects.contains(subject); }

    static QString summary(const QString &head, int count);

signals:
    void signalLine(const QString &text);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct Subject
    {
        QString reason;
        QString head;
        int repeats = 0;
        bool failedInPeriod = true;
    };

    void flush(Subject &subject);

    QHash<QString, Subject> subjects;
    Subject others; // the subjects beyond maxSubjects
    int timerId = 0;
};
