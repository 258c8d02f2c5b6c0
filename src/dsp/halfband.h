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

// Samples [2 from, 2 to) of u, the doubling of y[0 .. m), written to u[0 .. 2 (to - from)):
// u[2j] = y[j]; u[2j + 1] adds, for k = 0 .. 5 in that order from 0.0,
// 2 halfbandTaps[k] * (y[j - k] + y[j + 1 + k]), samples outside y counting as 0.
void halfbandUp(const double* y, std::size_t m, std::size_t from, std::size_t to, double* u);

// Samples [from, to) of y, the halving of a signal u of 2m samples, written to
// y[0 .. to - from): y[j] = 0.5 u[2j] plus, for k = 0 .. 5 in that order,
// halfbandTaps[k] * (u[2j - 1 - 2k] + u[2j + 1 + 2k]), samples outside [0, 2m) counting as
// 0. `part` holds u's samples [base, base + count), which must cover every sample those
// outputs read inside [0, 2m).
void halfbandDown(const double* part, std::size_t base, std::size_t count, std::size_t m,
                  std::size_t from, std::size_t to, double* y);

// The whole of each: u[0 .. 2m) from y[0 .. m), and y[0 .. m) from u[0 .. 2m).
inline void halfbandUp(const double* y, std::size_t m, double* u) { halfbandUp(y, m, 0, m, u); }
inline void halfbandDown(const double* u, std::size_t m, double* y) {
  halfbandDown(u, 0, 2 * m, m, 0, m, y);
}

}  // namespace qv7
