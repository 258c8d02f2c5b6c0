#include "app/progress_watch.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "app/file_mode.h"

namespace qv7 {
namespace {

using namespace std::chrono_literals;

constexpr auto kQuietStart = 1s;  // a short master shows no window at all
constexpr auto kRefresh = 100ms;  // how often the window is brought up to date

}  // namespace

ProgressWatch::ProgressWatch(std::string text)
    : text_(std::move(text)), progress_([this](double f) { figure_.store(f); }) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread the master runs without a window, as without a desktop.
  }
}

ProgressWatch::~ProgressWatch() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressWatch::setWaiting(bool waiting, int ahead) {
  ahead_.store(ahead);
  waiting_.store(waiting);
}

void ProgressWatch::endCancel() { cancelEnded_.store(true); }

// The window lives on this thread only: opened, fed and closed here.
void ProgressWatch::run() {
  std::unique_lock<std::mutex> lock(mu_);
  if (wake_.wait_for(lock, kQuietStart, [this] { return done_; })) return;
  lock.unlock();
  const bool waiting = waiting_.load();
  std::unique_ptr<ProgressWindow> window = openProgressWindow(
      std::string(kMessageBoxTitle), waiting ? waitingText(text_) : text_, ahead_.load());
  if (!window) return;
  bool saysWaiting = waiting;
  bool offersCancel = true;
  lock.lock();
  while (!done_) {
    lock.unlock();
    if (offersCancel && cancelEnded_.load()) {
      offersCancel = false;
      window->endCancel();
    }
    // A window the desktop would not show, or that went on its own, is no cancel: the
    // master goes on without one. Nor is a press that comes too late to stop anything.
    if (window->refused()) break;
    if (window->cancelled()) {
      if (!cancelEnded_.load()) progress_.cancel();
      break;
    }
    if (waiting_.load() != saysWaiting) {
      saysWaiting = !saysWaiting;
      window->setText(saysWaiting ? waitingText(text_) : text_);
    }
    window->show(figure_.load());
    lock.lock();
    wake_.wait_for(lock, kRefresh, [this] { return done_; });
  }
  if (lock.owns_lock()) lock.unlock();
  window.reset();
}

}  // namespace qv7
