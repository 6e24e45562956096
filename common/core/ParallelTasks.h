#pragma once

#include <functional>
#include <vector>

// Runs independent pieces of work at once: on idle threads of the global thread pool and on the
// calling thread, which returns when every task has ended. A task that no pool thread takes is run
// by the caller, so a busy pool (or a machine of one core) only makes the run serial. Tasks must not
// share data that any of them changes.
void runInParallel(const std::vector<std::function<void()>> &tasks);
