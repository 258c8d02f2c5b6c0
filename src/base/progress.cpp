/*
 * Turns work counted by several threads into one rising fraction of a whole job. Copies and parts
 * share the listener, the cancel flag and the last figure shown; each part maps its own count onto
 * its slice of the job.
 */
#include "base/progress.h"

#include <algorithm>
#include <utility>

namespace qv7 {

Progress::Progress(Listener listener)
    : shared_(std::make_shared<Shared>()), done_(std::make_shared<std::atomic<double>>(0.0)) {
  shared_->listener = std::move(listener);
}

Progress Progress::part(double from, double to, double units) const {
  if (!shared_) return Progress{};
  Progress p;
  p.shared_ = shared_;
  // A fresh count, so the part starts from zero; a weighted copy instead keeps adding to the count
  // of its original.
  p.done_ = std::make_shared<std::atomic<double>>(0.0);
  const double span = to_ - from_;
  // Taking part(0.5, 1) of a slice from 0.2 to 0.6 gives 0.4 to 0.6.
  p.from_ = from_ + span * from;
  p.to_ = from_ + span * to;
  p.units_ = units;
  return p;
}

Progress Progress::weighted(double weight) const {
  Progress p = *this;
  p.weight_ = weight_ * weight;
  return p;
}

void Progress::advanceListening(double units) const {
  if (shared_->cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
  const double counted = units * weight_;
  const double done = done_->fetch_add(counted) + counted;
  const double share = units_ > 0 ? std::min(1.0, done / units_) : 1.0;
  report(from_ + (to_ - from_) * share);
}

void Progress::reachListening(double share) const {
  if (shared_->cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
  report(from_ + (to_ - from_) * std::clamp(share, 0.0, 1.0));
}

// Two threads may report at once, the later with the smaller figure: only a figure above
// the last one goes out, so the listener never sees one go backwards.
void Progress::report(double fraction) const {
  const std::lock_guard<std::mutex> lock(shared_->mu);
  if (!(fraction > shared_->last)) return;
  shared_->last = fraction;
  // Runs under the lock, so calls never overlap; a listener must not report on the same job, which
  // would lock the mutex twice.
  if (shared_->listener) shared_->listener(fraction);
}

void Progress::cancel() const {
  if (shared_) shared_->cancelled.store(true);
}

bool Progress::cancelled() const { return shared_ && shared_->cancelled.load(); }

}  // namespace qv7
