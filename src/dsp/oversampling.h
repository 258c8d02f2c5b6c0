// Fourfold oversampling with the 81-tap interpolation filter, and true peak.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <span>

#include "audio.h"
#include "dsp/polyphase_fir.h"

namespace qv7 {

inline constexpr std::size_t kTaps = 81;          // interpolation filter length
inline constexpr std::size_t kTapCentre = 40;     // its delay in high-rate samples
inline constexpr std::size_t kBlock = 65536;      // input samples per oversampled block
inline constexpr std::size_t kBlockContext = 64;  // real neighbours kept on each side

// Built once before main runs; read-only afterwards.
extern const std::array<double, kTaps> interpTaps;

Signal upsample4(std::span<const double> x);    // 4n samples
Signal downsample4(std::span<const double> y);  // floor(m / 4) samples

// Calls work(begin, end) for ranges of input positions that start on block boundaries
// (multiples of kBlock) and together cover [0, n): two halves on two threads when there
// are at least two blocks, else [0, n) on the caller's thread.
void splitIntoBlockRanges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& work);

// x at four times the rate, f applied to every high-rate sample, back at the input rate.
// f must depend on its argument alone: it is applied phase by phase, and on two threads
// at once. Blocked so the high-rate buffer stays bounded; the blocks do not change any
// value.
template <class F>
Signal oversampled(std::span<const double> x, F&& f) {
  const std::size_t n = x.size();
  Signal out(n);
  splitIntoBlockRanges(n, [&](std::size_t begin, std::size_t end) {
    Signal buffer(4 * std::min(n, kBlock + 2 * kBlockContext));
    for (std::size_t i = begin; i < end; i += kBlock) {
      const std::size_t lo = i > kBlockContext ? i - kBlockContext : 0;
      const std::size_t hi = std::min(n, i + kBlock + kBlockContext);
      const std::size_t len = hi - lo;
      double* const phases[4] = {buffer.data(), buffer.data() + len, buffer.data() + 2 * len,
                                 buffer.data() + 3 * len};
      upsamplePhases(x.data() + lo, len, phases);
      for (std::size_t k = 0; k < 4 * len; ++k) buffer[k] = f(buffer[k]);
      downsamplePhases(phases, 4 * len, i - lo, std::min(n, i + kBlock) - lo, out.data() + lo);
    }
  });
  return out;
}

// Largest |value| over both channels at each sample and the three points after it.
Signal truePeakPerSample(std::span<const double> L, std::span<const double> R);

// True peak of both channels in dBTP; -400 for silence or no samples.
double truePeakDB(const Audio& audio);

}  // namespace qv7
