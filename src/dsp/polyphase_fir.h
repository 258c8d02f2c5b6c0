// The interpolation filter's two directions on a high-rate signal held by phase: phase p
// holds high-rate samples 4t + p. Up-sampling produces that layout directly and
// down-sampling reads it with unit strides, so both run in vector lanes across
// neighbouring outputs.
#pragma once

#include <array>
#include <cstddef>

namespace qv7 {

inline constexpr std::size_t kTaps = 81;       // interpolation filter length
inline constexpr std::size_t kTapCentre = 40;  // its delay in high-rate samples
using Taps = std::array<double, kTaps>;

// Built once before main runs; read-only afterwards. The interpolation filter, cut at the
// input's Nyquist frequency, and the curves' way back at high rates, whose stop band
// starts there (oversampling.cpp).
extern const Taps interpTaps;
extern const Taps guardedTaps;

// The high-rate signal of upsample4 by phase: phases[p][t] = upsample4(x)[4t + p] for
// t < n. Each phase needs room for n values.
void upsamplePhases(const double* x, std::size_t n, double* const phases[4]);

// For t in [first, last): peaks[t - first] becomes the largest of itself and |phases[p][t]|
// over the four phases of upsample4 over x[0 .. n), without holding the high-rate signal.
void upsamplePeaks(const double* x, std::size_t n, std::size_t first, std::size_t last,
                   double* peaks);

// downsample4 of the m-sample high-rate signal whose sample j is phases[j % 4][j / 4],
// outputs [from, to) only (to <= m / 4), written to z[from .. to); with `taps` in place of
// the interpolation filter's.
void downsamplePhases(const double* const phases[4], std::size_t m, std::size_t from,
                      std::size_t to, double* z, const Taps& taps = interpTaps);

// The phase layout in time order: y[4t + p] = phases[p][t], t < n.
void interleavePhases(const double* const phases[4], std::size_t n, double* y);

}  // namespace qv7
