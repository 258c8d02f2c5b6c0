// In-place moving average. The running sum adds the sample that enters the window and
// takes away the one that leaves it. The entering sample lies ahead of the output being
// written, so it is still the original; the leaving one lies up to half a window behind,
// already overwritten, so the originals of the last half + 1 positions wait in a ring
// (a power of two long, indexed by mask). The ends repeat the original first and last
// samples, kept aside before anything is written. No delay, like the copying form.
#include "dsp/uniform_filter_in_place.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace qv7 {

void uniformFilterInPlace(std::span<double> x, std::size_t size) {
  const std::size_t n = x.size();
  if (n == 0) return;
  const auto half = static_cast<std::ptrdiff_t>(size / 2);
  const auto sz = static_cast<std::ptrdiff_t>(size);
  const auto count = static_cast<std::ptrdiff_t>(n);
  const double first = x[0];
  const double last = x[n - 1];

  // Positions past the end read the original last sample; positions before the start
  // the original first one. In between, a position at or ahead of the write point is
  // still original.
  auto ahead = [&](std::ptrdiff_t p) {
    if (p >= count) return last;
    return x[static_cast<std::size_t>(p)];
  };

  double S = 0.0;
  for (std::ptrdiff_t p = -half; p <= sz - half - 1; ++p) {
    S = S + (p < 0 ? first : ahead(p));
  }

  // Only positions i - half .. i are ever read back, and never more than n of them.
  std::vector<double> ring(std::bit_ceil(std::min(static_cast<std::size_t>(half) + 1, n)));
  const std::size_t mask = ring.size() - 1;
  const double divisor = static_cast<double>(size);
  for (std::size_t i = 0; i < n; ++i) {
    ring[i & mask] = x[i];
    x[i] = S / divisor;
    const auto lo = static_cast<std::ptrdiff_t>(i) - half;
    const double leaving = lo < 0 ? first : ring[static_cast<std::size_t>(lo) & mask];
    S = (ahead(lo + sz) - leaving) + S;
  }
}

}  // namespace qv7
