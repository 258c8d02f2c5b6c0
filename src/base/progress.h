// How far one master has come, for whoever wants to show it, and the way to stop it.
//
// A Progress is a small value handed down the chain. Default-constructed, nobody listens and
// nothing can cancel: every call on it is one test of a null pointer, so a master without a
// listener does exactly the work it always did. With a listener, the stages report at their
// block or chunk boundaries; the listener sees a fraction of the whole job that never goes
// backwards and reaches 1 only when the caller says the job is complete.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace qv7 {

// Thrown at a block boundary once the job has been cancelled. The chain turns it into its
// error value ("cancelado"); it never leaves the engine's entry points.
struct Cancelled {};

inline constexpr const char* kCancelledMessage = "cancelado";

class Progress {
 public:
  using Listener = std::function<void(double)>;

  Progress() = default;
  // listener may be empty: then the Progress only carries the cancel flag.
  explicit Progress(Listener listener);

  bool active() const { return shared_ != nullptr; }

  // The share [from, to) of this one (fractions of it), in which `units` of work (samples,
  // usually) are counted by `advance`, from whatever threads share the work.
  Progress part(double from, double to, double units = 1) const;

  // This same part, counting `weight` units for each one handed to its `advance`. Steps
  // that follow each other within a part, but run side by side on several threads (one
  // channel each), count into one figure this way: with a part of their own each, the
  // channel that moved on to the next step would report past the work the other has
  // still to do, and the figure would stand still and then jump.
  Progress weighted(double weight) const;

  // `units` more of this part's work done, from any thread. Throws Cancelled once the job
  // has been cancelled.
  void advance(double units) const {
    if (shared_) advanceListening(units);
  }

  // This part is `share` (0 to 1) done. Throws Cancelled once the job has been cancelled.
  void reach(double share) const {
    if (shared_) reachListening(share);
  }

  // This part is `share` (0 to 1) done, for work past the last moment a job can stop (the
  // write of a result): shows the figure and never throws.
  void note(double share) const {
    if (shared_) report(from_ + (to_ - from_) * std::clamp(share, 0.0, 1.0));
  }

  // From any thread: the next block boundary stops the job.
  void cancel() const;
  bool cancelled() const;

 private:
  struct Shared {
    Listener listener;
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    double last = -1;  // the last fraction handed to the listener
  };

  void advanceListening(double units) const;
  void reachListening(double share) const;
  void report(double fraction) const;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<double>> done_;  // units counted by advance, this part
  double units_ = 1;                           // units in this part
  double weight_ = 1;                          // units counted per unit advanced
  double from_ = 0, to_ = 1;                   // of the whole job
};

// Samples between two progress reports of per-sample work.
inline constexpr std::size_t kProgressPiece = 65536;

// work(first, last) over [from, to) in pieces of kProgressPiece, each counted in `progress`
// once done.
template <class Work>
void inCountedPieces(std::size_t from, std::size_t to, const Progress& progress, Work&& work) {
  while (from < to) {
    const std::size_t end = std::min(to, from + kProgressPiece);
    work(from, end);
    progress.advance(static_cast<double>(end - from));
    from = end;
  }
}

}  // namespace qv7
