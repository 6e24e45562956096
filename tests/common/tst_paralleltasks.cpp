#include "ParallelTasks.h"

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

class TestParallelTasks : public QObject
{
    Q_OBJECT
private slots:
    void everyTaskRunsOnce_data();
    void everyTaskRunsOnce();
    void busyPoolLeavesTheWorkToTheCaller();
    void tasksRunTasks();
    void discardedInTheBackground();
};

void TestParallelTasks::everyTaskRunsOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("fewer than the threads") << 2;
    QTest::newRow("many more than the threads") << 200;
}

void TestParallelTasks::everyTaskRunsOnce()
{
    QFETCH(int, count);
    std::vector<std::atomic<int>> runs(size_t(count) + 1);
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back([&runs, i] { ++runs[size_t(i)]; });
    runInParallel(tasks);
    // Every task has ended by the return: nothing is still running that could change a count.
    for (int i = 0; i < count; ++i)
        QCOMPARE(runs[size_t(i)].load(), 1);
    QCOMPARE(runs[size_t(count)].load(), 0);
}

void TestParallelTasks::busyPoolLeavesTheWorkToTheCaller()
{
    // Every pool thread is held until the tasks have run: the caller alone runs them all.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore release;
    std::atomic<int> holding{0};
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            ++holding;
            release.acquire();
        });
    }
    QTRY_COMPARE(holding.load(), threads);
    QSet<QThread *> where;
    QMutex lock;
    std::vector<std::function<void()>> tasks(8, [&] {
        QMutexLocker locked(&lock);
        where.insert(QThread::currentThread());
    });
    runInParallel(tasks);
    release.release(threads);
    QVERIFY(pool->waitForDone(30000));
    QCOMPARE(where, QSet<QThread *>{QThread::currentThread()});
}

void TestParallelTasks::tasksRunTasks()
{
    // Every pool thread may be running an outer task that waits on its own inner ones: none may wait
    // on a thread that never comes free.
    std::atomic<int> inner{0};
    const int outerCount = QThreadPool::globalInstance()->maxThreadCount() * 2;
    std::vector<std::function<void()>> outer(size_t(outerCount), [&inner] {
        runInParallel(std::vector<std::function<void()>>(16, [&inner] { ++inner; }));
    });
    runInParallel(outer);
    QCOMPARE(inner.load(), outerCount * 16);
}

void TestParallelTasks::discardedInTheBackground()
{
    // The list's elements are destroyed, once, on a pool thread.
    struct Tracked
    {
        std::shared_ptr<std::atomic<int>> destroyed;
        std::shared_ptr<std::atomic<QThread *>> where;
        ~Tracked()
        {
            if (destroyed) {
                ++*destroyed;
                *where = QThread::currentThread();
            }
        }
    };
    const auto destroyed = std::make_shared<std::atomic<int>>(0);
    const auto where = std::make_shared<std::atomic<QThread *>>(nullptr);
    {
        std::vector<std::unique_ptr<Tracked>> list;
        for (int i = 0; i < 3; ++i)
            list.push_back(std::make_unique<Tracked>(Tracked{destroyed, where}));
        // The temporaries that made them counted too.
        QCOMPARE(destroyed->exchange(0), 3);
        discardInBackground(std::move(list));
    }
    QTRY_COMPARE(destroyed->load(), 3);
    QVERIFY(where->load() != QThread::currentThread());
}

QTEST_GUILESS_MAIN(TestParallelTasks)
#include "tst_paralleltasks.moc"
