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

QTEST_GUILESS_MAIN(TestRepeatedLines)
#include "tst_repeatedlines.moc"
