#pragma once

#include <functional>
#include <vector>

// Runs independent pieces of work at once, on threads of the global thread pool as they come free
// and on the calling thread, which returns when every task has ended. The caller runs whatever no pool
// thread has taken, so a busy pool (or a machine of one core) only makes the run serial, and a task
// may itself run tasks this way. Tasks must not share data that any of them changes.
void runInParallel(const std::vector<std::function<void()>> &tasks);
