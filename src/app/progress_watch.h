// The progress window of file mode: it appears once a master has run for about a second,
// follows the figure, and turns "Cancelar" (or closing it) into a cancel of the master.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "base/progress.h"

namespace qv7 {

class ProgressWatch {
 public:
  // Watches a job with the window's `text` (file name and preset). Nothing is shown before
  // about a second has passed, and nothing at all without a desktop.
  explicit ProgressWatch(std::string text);
  // Closes the window (before any result box) and stops watching.
  ~ProgressWatch();
  ProgressWatch(const ProgressWatch&) = delete;
  ProgressWatch& operator=(const ProgressWatch&) = delete;

  // The progress to hand to the job: its figures go to the bar, and the window's cancel
  // cancels it.
  const Progress& progress() const { return progress_; }

  // While waiting is on, the window says so, with the file name and preset. `ahead` counts
  // the masters before this one, so that its window can stand clear of theirs.
  void setWaiting(bool waiting, int ahead = 0);

  // The job is past its last moment to stop: the window's cancel is offered no more, and a
  // late press of it changes nothing.
  void endCancel();

 private:
  void run();

  std::string text_;
  std::atomic<double> figure_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<int> ahead_{0};
  std::atomic<bool> cancelEnded_{false};
  Progress progress_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace qv7
