// Two pieces of independent work at once: one on a free worker thread of the process, one
// on the caller's. The workers (one per further core, up to three) are started on first use
// and kept for the life of the process, so no call pays for a new thread; calls nested in
// either piece find the other workers.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <type_traits>

namespace qv7 {

// Runs `a` and `b` and returns once both are done. They run one after the other (a first)
// on a one-core machine, when no worker could be started, or when every worker is already
// busy (deeply nested calls, or another thread's). An exception from either is thrown
// here after both have finished; when both throw, a's wins.
void inParallel(const std::function<void()>& a, const std::function<void()>& b);

// Runs work(0, n / 2) and work(n / 2, n) side by side, for per-sample work whose halves
// share nothing. When work returns a value, the two halves' values come back in order.
template <class Work>
auto inHalves(std::size_t n, Work work) {
  using Value = decltype(work(std::size_t{}, std::size_t{}));
  if constexpr (std::is_void_v<Value>) {
    inParallel([&] { work(0, n / 2); }, [&] { work(n / 2, n); });
  } else {
    std::array<Value, 2> values{};
    inParallel([&] { values[0] = work(0, n / 2); }, [&] { values[1] = work(n / 2, n); });
    return values;
  }
}

}  // namespace qv7
