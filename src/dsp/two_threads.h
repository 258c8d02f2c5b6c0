// Two pieces of independent work at once: one on the process's worker thread, one on the
// caller's. The worker is started on first use and kept for the life of the process, so
// no call pays for a new thread.
#pragma once

#include <functional>

namespace qv7 {

// Runs `a` and `b` and returns once both are done. They run one after the other (a first)
// on a one-core machine, when the worker could not be started, or when the worker is
// already busy (a nested call, or another thread's). An exception from either is thrown
// here after both have finished; when both throw, a's wins.
void inParallel(const std::function<void()>& a, const std::function<void()>& b);

}  // namespace qv7
