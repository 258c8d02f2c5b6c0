// Bounded waits for a state that another process or connection reaches in its own time:
// the service reads a request on its own thread, a program starts or ends, a file appears.
// Asking again until a deadline makes a test as fast as the machine allows and as patient
// as a slow or loaded one needs, where a fixed sleep is either too short or wasted time.
//
//   ASSERT_TRUE(test::eventually([] { return isBusy(); }));
#pragma once

#include <chrono>
#include <thread>

namespace qv7::test {

// True as soon as `condition()` holds; false when it still does not after `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace qv7::test
