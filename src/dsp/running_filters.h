// Moving average, running minimum and thinned percentile for the dynamics stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/audio.h"

namespace qv7 {

// Edges repeat the first and last sample; for an even size the mean leans back one
// sample and the minimum leans forward one.
Signal uniformFilter(std::span<const double> x, std::size_t size);
Signal minimumFilter(std::span<const double> x, std::size_t size);

// The same two filters over a signal that arrives piece by piece: push() takes the next
// sample, finish() marks the end, and out(value) receives the results in order as soon as
// their window is complete (half a window behind the input, plus the whole window for the
// mean's first value). The results are those of the whole-signal forms, bit for bit.

class RunningMinimum {
 public:
  // `longest`: the most samples that will be pushed. Only the queue's capacity depends on
  // it (a window wider than the signal holds no more candidates than the signal has), so
  // a huge window over a short signal costs no memory.
  explicit RunningMinimum(std::size_t size, std::size_t longest = SIZE_MAX);

  template <class Out>
  void push(double x, Out&& out) {
    if (pushed_ == 0) {
      for (std::ptrdiff_t k = 0; k < half_; ++k) step(x, out);  // the first sample repeated
    }
    ++pushed_;
    last_ = x;
    step(x, out);
  }
  template <class Out>
  void finish(Out&& out) {
    if (pushed_ == 0) return;
    for (std::ptrdiff_t k = 0; k < half_; ++k) step(last_, out);  // the last sample repeated
  }

 private:
  // The queue holds candidate positions whose values rise from front to back; it never
  // holds more than size + 1 entries, nor (equal values pushing each other out) more than
  // one position from each repeated edge besides the signal's own, so a ring of a
  // power-of-two capacity is enough.
  struct Entry {
    std::ptrdiff_t pos;
    double value;
  };
  Entry& at(std::size_t k) { return ring_[(head_ + k) & mask_]; }

  template <class Out>
  void step(double w, Out&& out) {
    while (count_ > 0 && at(count_ - 1).value >= w) --count_;
    at(count_) = Entry{p_, w};
    ++count_;
    if (at(0).pos <= p_ - size_) {
      head_ = (head_ + 1) & mask_;
      --count_;
    }
    if (p_ - half_ >= 0) out(at(0).value);
    ++p_;
  }

  std::ptrdiff_t size_, half_;
  std::vector<Entry> ring_;
  std::size_t mask_, head_ = 0, count_ = 0;
  std::ptrdiff_t p_;  // position of the next value in the extended signal
  std::size_t pushed_ = 0;
  double last_ = 0;
};

class RunningMean {
 public:
  // `longest`: the most samples that will be pushed; as for the minimum, it bounds only
  // the memory, never the results.
  explicit RunningMean(std::size_t size, std::size_t longest = SIZE_MAX);

  template <class Out>
  void push(double x, Out&& out) {
    if (pushed_ == 0) {
      first_ = x;
      for (std::ptrdiff_t k = 0; k < half_; ++k) step(x, out);  // the first sample repeated
    }
    ++pushed_;
    last_ = x;
    step(x, out);
  }
  // One result per pushed sample in all.
  template <class Out>
  void finish(Out&& out) {
    while (emitted_ < pushed_) step(last_, out);  // the last sample repeated
  }

 private:
  // Value p of the extended signal (positions from -half). The first size values form the
  // initial sum in order; each later one enters as S = (x[lo + size] - x[lo]) + S, the
  // value leaving being the one size positions back. That one never lies past the signal's
  // end, and before its start it is the first sample, so the ring keeps only the signal's
  // own positions.
  template <class Out>
  void step(double w, Out&& out) {
    if (p_ >= 0 && static_cast<std::size_t>(p_) < pushed_) {
      ring_[static_cast<std::size_t>(p_) & mask_] = w;
    }
    if (p_ < size_ - half_ - 1) {
      sum_ = sum_ + w;
    } else if (p_ == size_ - half_ - 1) {
      sum_ = sum_ + w;
      emit(out);
    } else {
      const std::ptrdiff_t from = p_ - size_;
      const double leaving = from < 0 ? first_ : ring_[static_cast<std::size_t>(from) & mask_];
      sum_ = (w - leaving) + sum_;
      emit(out);
    }
    ++p_;
  }
  template <class Out>
  void emit(Out&& out) {
    if (emitted_ < pushed_) {
      ++emitted_;
      out(sum_ / divisor_);
    }
  }

  std::ptrdiff_t size_, half_;
  double divisor_;
  std::vector<double> ring_;
  std::size_t mask_;
  std::ptrdiff_t p_;
  double sum_ = 0.0;
  std::size_t pushed_ = 0, emitted_ = 0;
  double first_ = 0, last_ = 0;
};

// p in [0, 100]; 0 for no values.
double percentile(std::span<const double> x, double p);

// The most values a percentile sorts: longer inputs are thinned to every step-th value,
// step = count / kPercentileValues + 1.
inline constexpr std::size_t kPercentileValues = 200000;

// The percentile of values already thinned: sorts them and interpolates between the two
// nearest ranks. 0 for no values.
double percentileOfKept(std::vector<double> kept, double p);

}  // namespace qv7
