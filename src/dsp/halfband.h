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

// u[0 .. 2m) from y[0 .. m): u[2j] = y[j]; u[2j + 1] adds, for k = 0 .. 5 in that order
// from 0.0, 2 halfbandTaps[k] * (y[j - k] + y[j + 1 + k]), samples outside y counting as 0.
void halfbandUp(const double* y, std::size_t m, double* u);

// y[0 .. m) from u[0 .. 2m): y[j] = 0.5 u[2j] plus, for k = 0 .. 5 in that order,
// halfbandTaps[k] * (u[2j - 1 - 2k] + u[2j + 1 + 2k]), samples outside u counting as 0.
void halfbandDown(const double* u, std::size_t m, double* y);

}  // namespace qv7
