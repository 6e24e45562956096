// The journal guard of the console bridge: a failing subject is written once per reason, its repeats
// are summed up once per interval, a subject quiet for a whole interval is forgotten, and the subjects
// beyond the followed number share one count.

#include "RepeatedLines.h"

#include <QSignalSpy>
#include <QTest>

class TestRepeatedLines : public QObject
{
    Q_OBJECT
private slots:
    void quietSubjectForgotten();
    void subjectsBeyondTheLimitShareOneCount();
    void alternatingReasonsSummedUp();
    void reasonsBeyondTheLimitShareOneCount();
};

void TestRepeatedLines::quietSubjectForgotten()
{
    RepeatedLines lines;
    QSignalSpy summaries(&lines, &RepeatedLines::signalLine);
    lines.setSummaryInterval(100);
    QVERIFY(lines.failure(QStringLiteral("10.0.0.1"), QStringLiteral("a"), QStringLiteral("head")));
    QVERIFY(!lines.failure(QStringLiteral("10.0.0.1"), QStringLiteral("a"), QStringLiteral("head")));
    QTRY_COMPARE_WITH_TIMEOUT(summaries.size(), 1, 5000);
    QCOMPARE(summaries.at(0).at(0).toString(), QStringLiteral("head, отклонено 1 раз за последний час"));
    // Forgotten once a whole interval passed without a failure: its next failure is written again.
    QTRY_VERIFY_WITH_TIMEOUT(!lines.isFailing(QStringLiteral("10.0.0.1")), 5000);
    QVERIFY(lines.failure(QStringLiteral("10.0.0.1"), QStringLiteral("a"), QStringLiteral("head")));
    QCOMPARE(summaries.size(), 1);
}

void TestRepeatedLines::subjectsBeyondTheLimitShareOneCount()
{
    RepeatedLines lines;
    QSignalSpy summaries(&lines, &RepeatedLines::signalLine);
    for (int i = 0; i < RepeatedLines::maxSubjects; ++i)
        QVERIFY(lines.failure(QString::number(i), QStringLiteral("a"), QStringLiteral("head %1").arg(i)));
    QVERIFY(!lines.failure(QStringLiteral("new 1"), QStringLiteral("a"), QStringLiteral("others")));
    QVERIFY(!lines.failure(QStringLiteral("new 2"), QStringLiteral("b"), QStringLiteral("others 2")));
    QVERIFY(!lines.isFailing(QStringLiteral("new 1")));
    lines.setSummaryInterval(50);
    QTRY_VERIFY_WITH_TIMEOUT(
        summaries.contains(QVariantList{QStringLiteral("others, отклонено 2 раз за последний час")}), 5000);
    QCOMPARE(summaries.size(), 1);
}

// A connector that alternates between reasons (a damaged answer, a wrong one, a damaged one, ...) has
// each reason written once; the repeats of each are summed up at the end of the interval.
void TestRepeatedLines::alternatingReasonsSummedUp()
{
    RepeatedLines lines;
    QSignalSpy summaries(&lines, &RepeatedLines::signalLine);
    lines.setSummaryInterval(300);
    const QString subject = QStringLiteral("10.0.0.1");
    int written = 0;
    for (int i = 0; i < 10; ++i) {
        const bool damaged = i % 2 == 0;
        written += lines.failure(subject, damaged ? QStringLiteral("damaged") : QStringLiteral("wrong"),
                                 damaged ? QStringLiteral("head damaged") : QStringLiteral("head wrong"));
    }
    QCOMPARE(written, 2);
    QCOMPARE(summaries.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(summaries.size(), 2, 5000);
    QCOMPARE(summaries.at(0).at(0).toString(),
             QStringLiteral("head damaged, отклонено 4 раз за последний час"));
    QCOMPARE(summaries.at(1).at(0).toString(),
             QStringLiteral("head wrong, отклонено 4 раз за последний час"));
    // Taken at last: nothing left to sum up, and the subject is forgotten.
    lines.success(subject);
    QCOMPARE(summaries.size(), 2);
    QVERIFY(!lines.isFailing(subject));
}

// A subject with ever new reasons (a connector naming another console each time) has its first
// reasons written; the failures for further reasons share one count.
void TestRepeatedLines::reasonsBeyondTheLimitShareOneCount()
{
    RepeatedLines lines;
    QSignalSpy summaries(&lines, &RepeatedLines::signalLine);
    const QString subject = QStringLiteral("10.0.0.2");
    for (int i = 0; i < RepeatedLines::maxReasons; ++i)
        QVERIFY(lines.failure(subject, QString::number(i), QStringLiteral("head %1").arg(i)));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!lines.failure(subject, QStringLiteral("new %1").arg(i), QStringLiteral("more %1").arg(i)));
    lines.success(subject);
    QCOMPARE(summaries.size(), 1);
    QCOMPARE(summaries.at(0).at(0).toString(), QStringLiteral("more 0, отклонено 3 раз за последний час"));
}

QTEST_GUILESS_MAIN(TestRepeatedLines)
#include "tst_repeatedlines.moc"
