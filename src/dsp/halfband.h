// The second doubling of the curves' oversampling: a half-band filter taking the fourfold
// signal to eight times the rate and back.
#pragma once

#include <array>
#include <cstddef>

namespace qv7 {

inline constexpr std::size_t kHalfbandPairs = 6;  // symmetric pairs of non-zero taps

// Tap k of the pair at offsets ±(2k + 1), k = 0 .. 5; the centre tap is 1/2 and every
// other even offset is 0. The six sum to 1/4, so the filter passes a constant unchanged.
// Built once before main runs; read-only afterwards.
extern const std::array<double, kHalfbandPairs> halfbandTaps;

// The doubled signal u of y[0 .. m) is kept as its two phases: its even samples are y
// itself (u[2j] = y[j]), and its odd ones u[2j + 1] are the "middles". Middles [from, to)
// into odd[0 .. to - from): each adds, for k = 0 .. 5 in that order from 0.0,
// 2 halfbandTaps[k] * (y[j - k] + y[j + 1 + k]), samples outside y counting as 0.
void halfbandMiddles(const double* y, std::size_t m, std::size_t from, std::size_t to, double* odd);

// Samples [from, to) of the halving of a 2m-sample signal u given by its phases, written to
// y[0 .. to - from): y[j] = 0.5 u[2j] plus, for k = 0 .. 5 in that order,
// halfbandTaps[k] * (u[2j - 1 - 2k] + u[2j + 1 + 2k]), samples outside [0, 2m) counting as
// 0. even[i] and odd[i] hold u[2 (base + i)] and u[2 (base + i) + 1], and must cover every
// sample those outputs read inside the signal.
void halfbandHalve(const double* even, const double* odd, std::size_t base, std::size_t m,
                   std::size_t from, std::size_t to, double* y);

// The whole of each, interleaved: u[0 .. 2m) from y[0 .. m), and y[0 .. m) from u[0 .. 2m).
void halfbandUp(const double* y, std::size_t m, double* u);
void halfbandDown(const double* u, std::size_t m, double* y);

}  // namespace qv7
