/*
 * Runs a VadazServer on shortened timers and checks which duties reach its consoles, in what order
 * and how often. init builds two recording consoles and the map that names them, and each test
 * then starts a server with its own tick, hour and clock-jump lengths. The consoles append each
 * duty to one shared list, which the tests poll while the Qt event loop runs. A duty that a test
 * wants kept out gets an interval or limit far longer than the test.
 */
#include "AppPaths.h"
#include "QuietConsole.h"
#include "VadazServer.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// A console that only records the timer duties asked of it, in one list shared by all consoles.
class CountingConsole : public QuietConsole
{
public:
    CountingConsole(quint8 number, quint32 step, QStringList &calls)
        : number(number), step(step), calls(calls)
    {}

    quint32 takeExchangeCount() override
    {
        calls << QStringLiteral("take %1").arg(number);
        // Counting up before multiplying makes each result tell its turn: with step 1000 the first
        // call gives 1000 and the third 3000.
        return step * ++taken;
    }
    void ageRequests() override { calls << QStringLiteral("age %1").arg(number); }
    void hourlyClockCheck() override { calls << QStringLiteral("hourly %1").arg(number); }
    void checkClock() override { calls << QStringLiteral("clock %1").arg(number); }

private:
    quint8 number;
    quint32 step;
    quint32 taken = 0;
    QStringList &calls;
};

} // namespace

class TestServiceTimers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everySecondAgesAndCountsInConsoleOrder();
    void minuteSumsSixtySeconds();
    void clockJumpChecksEveryClock();
    void hourlyClockCheck();

private:
    void startServer(int tickMs, int hourMs, int clockJumpMs);
    int callCount(const QString &call) const { return int(calls.count(call)); }

    // Members are destroyed in reverse order: the server goes before the consoles and the map
    // whose address it was given, and the consoles before the list they refer to.
    std::unique_ptr<QTemporaryDir> dir;
    QStringList calls;
    std::unique_ptr<CountingConsole> first;
    std::unique_ptr<CountingConsole> second;
    QMap<quint8, VadazPKUnetS *> consoles;
    std::unique_ptr<VadazServer> server;
};

void TestServiceTimers::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    AppPaths::setDataDir(dir->path());
    calls.clear();
    // Console 200 is entered first; the duties still go in ascending console order.
    second = std::make_unique<CountingConsole>(200, 1000, calls);
    first = std::make_unique<CountingConsole>(1, 1, calls);
    consoles.clear();
    consoles.insert(200, second.get());
    consoles.insert(1, first.get());
}

void TestServiceTimers::cleanup()
{
    // The next init replaces the consoles, so the server using them must be gone first.
    server.reset();
}

void TestServiceTimers::startServer(int tickMs, int hourMs, int clockJumpMs)
{
    server = std::make_unique<VadazServer>();
    server->setListenAddress(QHostAddress(QHostAddress::LocalHost), 0);
    server->setTimerIntervals(tickMs, hourMs, clockJumpMs);
    server->setConsoles(&consoles);
    server->start();
}

void TestServiceTimers::everySecondAgesAndCountsInConsoleOrder()
{
    startServer(20, 3600000, 100000);
    // Eight calls are two full ticks: two consoles with two duties each.
    QTRY_VERIFY(calls.size() >= 8);
    QCOMPARE(calls.mid(0, 8), (QStringList{"age 1", "take 1", "age 200", "take 200", "age 1", "take 1",
                                           "age 200", "take 200"}));
    // The count of the last second is the last count taken.
    const quint32 ticks = quint32(callCount(QStringLiteral("take 1")));
    QCOMPARE(server->exchangesLastSecond(1), ticks);
    // Console 200 steps by 1000, so after 3 ticks its last count is 3000 where console 1 has 3.
    QCOMPARE(server->exchangesLastSecond(200), 1000 * ticks);
    // Console 7 is not in the map and reads as zero.
    QCOMPARE(server->exchangesLastSecond(7), quint32(0));
}

void TestServiceTimers::minuteSumsSixtySeconds()
{
    startServer(10, 3600000, 100000);
    QCOMPARE(server->exchangesLastMinute(1), quint32(0));
    // Sixty ticks of 10 ms need about 600 ms; the long timeout is for a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(server->exchangesLastMinute(1) != 0, 10000);
    // Minute k holds the counts 60k+1 .. 60k+60 of console 1 (each count is the tick number).
    const quint32 minute = server->exchangesLastMinute(1);
    // The first minute sums 1 to 60, which is 1830, and each later one is 60 * 60 = 3600 higher,
    // so 5430 passes too if the poll missed the first.
    QVERIFY(minute >= 1830);
    QCOMPARE((minute - 1830) % 3600, quint32(0));
    QCOMPARE(server->exchangesLastMinute(200) % 1000, quint32(0));
    QVERIFY(callCount(QStringLiteral("clock 1")) == 0);
}

void TestServiceTimers::clockJumpChecksEveryClock()
{
    startServer(20, 3600000, 300);
    // The wait exceeds the 300 ms limit in total, yet ticks 20 ms apart must not count as a jump.
    QTest::qWait(400);
    QCOMPARE(callCount(QStringLiteral("clock 1")), 0);

    // The thread stalls for longer than the limit: the next tick asks every console for its clock.
    QThread::msleep(600);
    QTRY_COMPARE(callCount(QStringLiteral("clock 1")), 1);
    QCOMPARE(callCount(QStringLiteral("clock 200")), 1);
    // Ordinary ticks after the stall must not repeat the check.
    QTest::qWait(200);
    QCOMPARE(callCount(QStringLiteral("clock 1")), 1);
}

void TestServiceTimers::hourlyClockCheck()
{
    startServer(3600000, 50, 100000);
    // Console 200 is served after console 1, so its second entry implies two for console 1.
    QTRY_VERIFY(callCount(QStringLiteral("hourly 200")) >= 2);
    QVERIFY(callCount(QStringLiteral("hourly 1")) >= 2);
    QCOMPARE(callCount(QStringLiteral("clock 1")), 0);
    QCOMPARE(callCount(QStringLiteral("take 1")), 0);
}

QTEST_GUILESS_MAIN(TestServiceTimers)
#include "tst_servicetimers.moc"
