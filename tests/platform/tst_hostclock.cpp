#include "HostClock.h"
#include "LinuxHostClock.h"

#include <QRegularExpression>
#include <QTest>

// The Linux host clock reads the system time and refuses moments it cannot set without touching the
// clock. Setting a valid moment is left to the console tests, which use the fake: a test must never
// move the machine's clock.
class TestHostClock : public QObject
{
    Q_OBJECT
private slots:
    void readsTheSystemTime();
    void refusesMomentsItCannotSet_data();
    void refusesMomentsItCannotSet();
};

void TestHostClock::readsTheSystemTime()
{
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = HostClock::system().now();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(now.isValid());
    QVERIFY(before.msecsTo(now) >= -1);
    QVERIFY(now.msecsTo(after) >= -1);
}

void TestHostClock::refusesMomentsItCannotSet_data()
{
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("invalid") << QDateTime();
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 0), Qt::UTC);
}

void TestHostClock::refusesMomentsItCannotSet()
{
    QFETCH(QDateTime, moment);
    const QDateTime before = QDateTime::currentDateTime();
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^\\[HostClock::setTime\\] "));
    LinuxHostClock clock;
    QVERIFY(!clock.setTime(moment));
    QVERIFY(qAbs(before.secsTo(clock.now())) < 5);
}

QTEST_GUILESS_MAIN(TestHostClock)
#include "tst_hostclock.moc"
