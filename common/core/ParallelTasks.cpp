#include "ParallelTasks.h"

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <memory>

void runInParallel(const std::vector<std::function<void()>> &tasks)
{
    const int count = int(tasks.size());
    std::atomic<int> next{0};
    const auto work = [&tasks, &next, count] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            tasks[size_t(i)]();
    };
    QThreadPool *pool = QThreadPool::globalInstance();
    const int helperCount = qMin(count, pool->maxThreadCount()) - 1;
    if (helperCount <= 0) {
        work();
        return;
    }
    // Helpers wait in the pool's queue until a thread is free; those still waiting when the caller
    // has run out of tasks are taken back unstarted, so that nobody waits on a busy pool (a task that
    // runs its own tasks in parallel from a pool thread included). Each one started is awaited before
    // the tasks, and what they refer to, go out of scope.
    QSemaphore ended;
    std::vector<std::unique_ptr<QRunnable>> helpers;
    for (int i = 0; i < helperCount; ++i) {
        helpers.emplace_back(QRunnable::create([&work, &ended] {
            work();
            ended.release();
        }));
        helpers.back()->setAutoDelete(false);
        pool->start(helpers.back().get());
    }
    work();
    int started = 0;
    for (const std::unique_ptr<QRunnable> &helper : helpers)
        started += pool->tryTake(helper.get()) ? 0 : 1;
    ended.acquire(started);
}

void startInBackground(std::function<void()> task)
{
    QThreadPool::globalInstance()->start(std::move(task));
}
