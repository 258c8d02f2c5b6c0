// One worker thread waiting on a condition variable for a task pointer. A busy flag taken
// with compare-and-swap decides between handing work to the worker and running it inline;
// so nested or concurrent callers fall back to serial work instead of waiting for each
// other. The worker is never destroyed: it sleeps until the process ends.
#include "base/two_threads.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace qv7 {
namespace {

class Worker {
 public:
  Worker() {
    if (std::thread::hardware_concurrency() < 2) return;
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
      task_ = task;
      done_ = false;
      error_ = nullptr;
    }
    cv_.notify_all();
  }
  std::exception_ptr wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return done_; });
    return error_;
  }

 private:
  void loop() {
    for (;;) {
      const std::function<void()>* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return task_ != nullptr; });
        task = task_;
      }
      std::exception_ptr error;
      try {
        (*task)();
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(m_);
        task_ = nullptr;
        error_ = error;
        done_ = true;
      }
      cv_.notify_all();
    }
  }

  bool started_ = false;
  std::atomic<bool> busy_{false};
  std::mutex m_;
  std::condition_variable cv_;
  const std::function<void()>* task_ = nullptr;
  bool done_ = false;
  std::exception_ptr error_;
};

Worker& worker() {
  static Worker* const w = new Worker;  // lives until the process ends
  return *w;
}

}  // namespace

void inParallel(const std::function<void()>& a, const std::function<void()>& b) {
  Worker& w = worker();
  if (!w.tryTake()) {
    a();
    b();
    return;
  }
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
