// A few worker threads, each waiting on a condition variable for a task pointer. A busy
// flag taken with compare-and-swap decides between handing work to a free worker and
// running it inline; so a caller never waits for another's work to end, and when every
// worker is busy the work simply runs serially. Nested calls (the two channels, and the two
// halves of each) find the other workers free on a machine with four cores or more. The
// workers are never destroyed: they sleep until the process ends.
#include "base/two_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/usable_cores.h"

namespace qv7 {
namespace {

class Worker {
 public:
  Worker() {
    try {
      std::thread(&Worker::loop, this).detach();
      started_ = true;
    } catch (const std::system_error&) {
      started_ = false;
    }
  }

  bool tryTake() {
    bool expected = false;
    return started_ && busy_.compare_exchange_strong(expected, true);
  }
  void release() { busy_.store(false); }

  // Only between tryTake and release.
  void start(const std::function<void()>* task) {
    {
      std::lock_guard<std::mutex> lock(m_);
      error_ = nullptr;
      done_.store(false);
      task_.store(task);
    }
    cv_.notify_all();
  }
  std::exception_ptr wait() {
    spinUntil([this] { return done_.load(); });
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return done_.load(); });
    return error_;
  }

 private:
  // A hand-over within a few microseconds of the last finds the other side still awake:
  // the chain hands over thousands of pieces, and a sleeping thread takes tens of
  // microseconds to wake. Past that the thread sleeps, so an idle core stays idle.
  template <class Ready>
  static void spinUntil(Ready&& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (!ready()) {
      for (int k = 0; k < 64; ++k) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      if (std::chrono::steady_clock::now() > until) return;
    }
  }

  void loop() {
    for (;;) {
      spinUntil([this] { return task_.load() != nullptr; });
      const std::function<void()>* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return task_.load() != nullptr; });
        task = task_.load();
      }
      std::exception_ptr error;
      try {
        (*task)();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(m_);
        task_.store(nullptr);
        error_ = error;
        done_.store(true);
      }
      cv_.notify_all();
    }
  }

  bool started_ = false;
  std::atomic<bool> busy_{false};
  std::mutex m_;
  std::condition_variable cv_;
  // Changed under m_, read without it while spinning.
  std::atomic<const std::function<void()>*> task_{nullptr};
  std::atomic<bool> done_{false};
  std::exception_ptr error_;
};

// One worker per core the process may use besides the caller's, at most three: the chain
// nests its pieces two levels deep, and more workers bought nothing measurable.
constexpr unsigned kMostWorkers = 3;

struct Workers {
  Workers() {
    const unsigned cores = usableCores();
    count = cores < 2 ? 0 : std::min(cores - 1, kMostWorkers);
    for (unsigned k = 0; k < count; ++k) all[k] = new Worker;  // lives until the process ends
  }
  // A worker that is now the caller's, or null when none is free.
  Worker* take() const {
    for (unsigned k = 0; k < count; ++k) {
      if (all[k]->tryTake()) return all[k];
    }
    return nullptr;
  }
  unsigned count = 0;
  std::array<Worker*, kMostWorkers> all{};
};

const Workers& workers() {
  static const Workers* const w = new Workers;
  return *w;
}

}  // namespace

void inParallel(const std::function<void()>& a, const std::function<void()>& b) {
  Worker* const taken = workers().take();
  if (taken == nullptr) {
    a();
    b();
    return;
  }
  Worker& w = *taken;
  w.start(&a);
  std::exception_ptr errorB;
  try {
    b();
  } catch (...) {
    errorB = std::current_exception();
  }
  const std::exception_ptr errorA = w.wait();
  w.release();
  if (errorA) std::rethrow_exception(errorA);
  if (errorB) std::rethrow_exception(errorB);
}

}  // namespace qv7
