/*
 * A flag under a mutex passes events one at a time; both sides wait on one condition variable, so
 * every change wakes all waiters.
 */
#include "service/quit_signal.h"

namespace qv7 {

void QuitSignal::put() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !full_; });
  full_ = true;
  changed_.notify_all();
}

void QuitSignal::take() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return full_; });
  full_ = false;
  changed_.notify_all();
}

QuitSignal& quitSignal() {
  static QuitSignal* signal = new QuitSignal;
  return *signal;
}

}  // namespace qv7
