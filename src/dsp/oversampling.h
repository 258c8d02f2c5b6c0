// Fourfold oversampling with the 81-tap interpolation filter, and true peak.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "audio.h"

namespace qv7 {

inline constexpr std::size_t kTaps = 81;          // interpolation filter length
inline constexpr std::size_t kTapCentre = 40;     // its delay in high-rate samples
inline constexpr std::size_t kBlock = 65536;      // input samples per oversampled block
inline constexpr std::size_t kBlockContext = 64;  // real neighbours kept on each side

// Built once before main runs; read-only afterwards.
extern const std::array<double, kTaps> interpTaps;

Signal upsample4(std::span<const double> x);    // 4n samples
Signal downsample4(std::span<const double> y);  // floor(m / 4) samples

// x at four times the rate, f applied to every high-rate sample in ascending order,
// back at the input rate. Blocked so the high-rate buffer stays bounded; the blocks do
// not change any value.
template <class F>
Signal oversampled(std::span<const double> x, F&& f) {
  const std::size_t n = x.size();
  Signal out(n);
  for (std::size_t i = 0; i < n; i += kBlock) {
    const std::size_t lo = i > kBlockContext ? i - kBlockContext : 0;
    const std::size_t hi = std::min(n, i + kBlock + kBlockContext);
    Signal u = upsample4(x.subspan(lo, hi - lo));
    for (double& v : u) v = f(v);
    const Signal d = downsample4(u);
    const std::size_t end = std::min(n, i + kBlock);
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(i - lo),
              d.begin() + static_cast<std::ptrdiff_t>(end - lo),
              out.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

// Largest |value| over both channels at each sample and the three points after it.
Signal truePeakPerSample(std::span<const double> L, std::span<const double> R);

// True peak of both channels in dBTP; -400 for silence or no samples.
double truePeakDB(const Audio& audio);

}  // namespace qv7
