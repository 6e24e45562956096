#include "ParallelTasks.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

void runInParallel(const std::vector<std::function<void()>> &tasks)
{
    const int count = int(tasks.size());
    if (count == 0)
        return;
    std::atomic<int> next{0};
    const auto work = [&tasks, &next, count] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            tasks[size_t(i)]();
    };
    if (count == 1) {
        work();
        return;
    }
    // Helpers that find no task left end at once; each one started is awaited before the tasks (and
    // what they refer to) go out of scope.
    QSemaphore ended;
    int started = 0;
    QThreadPool *pool = QThreadPool::globalInstance();
    for (int i = 1; i < count; ++i) {
        const bool taken = pool->tryStart([&work, &ended] {
            work();
            ended.release();
        });
        if (!taken)
            break;
        ++started;
    }
    work();
    ended.acquire(started);
}
