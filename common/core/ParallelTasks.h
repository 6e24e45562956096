#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

// Runs independent pieces of work at once, on threads of the global thread pool as they come free
// and on the calling thread, which returns when every task has ended. The caller runs whatever no pool
// thread has taken, so a busy pool (or a machine of one core) only makes the run serial, and a task
// may itself run tasks this way. Tasks must not share data that any of them changes.
void runInParallel(const std::vector<std::function<void()>> &tasks);

// Runs the task on a thread of the global thread pool.
void startInBackground(std::function<void()> task);

// Frees what the value holds on a thread of the global thread pool, so that the caller need not wait
// for a large structure to be torn down.
template <typename T> void discardInBackground(T &&value)
{
    auto box = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    startInBackground([box] { *box = std::decay_t<T>(); });
}
