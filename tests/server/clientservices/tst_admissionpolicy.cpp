#include "AdmissionPolicy.h"
#include "WebServer.h"

#include <QTest>

// The count of what a real client does now and then only (a TLS key update): more than ten within any
// minute in a row is too many, wherever the minute begins.
class TestAdmissionPolicy : public QObject
{
    Q_OBJECT
private slots:
    void keyUpdatesWithinAnyMinute_data();
    void keyUpdatesWithinAnyMinute();
};

void TestAdmissionPolicy::keyUpdatesWithinAnyMinute_data()
{
    QTest::addColumn<QList<qint64>>("arrivalsMs");
    QTest::addColumn<int>("tooManyAt"); // the arrival that is one too many; -1: none is
    const auto every = [](qint64 firstMs, qint64 stepMs, int count) {
        QList<qint64> times;
        for (int i = 0; i < count; ++i)
            times << firstMs + i * stepMs;
        return times;
    };
    QTest::newRow("10 within 59 s") << every(0, 6500, 10) << -1;
    QTest::newRow("11 within a minute less a moment") << every(0, 5999, 11) << 10;
    QTest::newRow("11 within a minute and a moment") << every(0, 6001, 11) << -1;
    QTest::newRow("one every 6 s for ten minutes") << every(0, 6000, 100) << -1;
    // A minute counted from the first key update would hold ten of them, and the next minute nine.
    QTest::newRow("one at 0 s, then 18 within 56 s (10-66 s)")
        << (QList<qint64>{0} + every(10000, 6000, 9) + every(60000, 750, 9)) << 11;
    QTest::newRow("a burst of 11 after an hour of one a minute")
        << (every(0, 60000, 60) + every(3600000, 10, 11)) << 70;
}

void TestAdmissionPolicy::keyUpdatesWithinAnyMinute()
{
    QFETCH(QList<qint64>, arrivalsMs);
    QFETCH(int, tooManyAt);
    AdmissionPolicy::RateLimit keyUpdates(WebServer::maxKeyUpdatesPerMinute, 60000);
    int first = -1;
    for (qsizetype i = 0; i < arrivalsMs.size(); ++i) {
        if (keyUpdates.exceededBy(arrivalsMs.at(i)) && first < 0)
            first = int(i);
    }
    QCOMPARE(first, tooManyAt);
}

QTEST_GUILESS_MAIN(TestAdmissionPolicy)
#include "tst_admissionpolicy.moc"
