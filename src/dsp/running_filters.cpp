// Moving average, running minimum and a thinned percentile for the dynamics stages.
//
// Both filters repeat the end samples beyond the edges, so their output has the input's
// length and no delay. The average carries one running sum along the signal (rounding
// accumulates with it, in exchange for constant work per sample); the minimum keeps a
// queue of candidate positions whose values rise from front to back, so each position is
// handled twice at most whatever the window. The percentile sorts at most 200000 evenly
// spaced values, which keeps its cost fixed for long recordings.
#include "dsp/running_filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qv7 {
namespace {

// x[p] with positions outside the signal taking the nearest end sample; n > 0.
inline double edgeValue(std::span<const double> x, std::ptrdiff_t p) {
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  if (p < 0) return x[0];
  if (p >= n) return x[static_cast<std::size_t>(n - 1)];
  return x[static_cast<std::size_t>(p)];
}

constexpr std::size_t kPercentileValues = 200000;  // most values the percentile sorts

}  // namespace

Signal uniformFilter(std::span<const double> x, std::size_t size) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const auto half = static_cast<std::ptrdiff_t>(size / 2);
  const auto sz = static_cast<std::ptrdiff_t>(size);

  double S = 0.0;
  for (std::ptrdiff_t p = -half; p <= sz - half - 1; ++p) S = S + edgeValue(x, p);

  const double divisor = static_cast<double>(size);
  Signal out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = S / divisor;
    const auto lo = static_cast<std::ptrdiff_t>(i) - half;
    S = (edgeValue(x, lo + sz) - edgeValue(x, lo)) + S;
  }
  return out;
}

Signal minimumFilter(std::span<const double> x, std::size_t size) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const auto half = static_cast<std::ptrdiff_t>(size / 2);
  const auto sz = static_cast<std::ptrdiff_t>(size);
  const auto last = static_cast<std::ptrdiff_t>(n) + half;  // one past the final position

  // The queue holds positions from the last `size` steps plus the newest, so at most
  // size + 1 entries: a ring of a power-of-two capacity (index by mask) is enough.
  struct Entry {
    std::ptrdiff_t pos;
    double value;
  };
  const std::size_t most = std::min(size + 1, n + 2 * static_cast<std::size_t>(half) + 1);
  std::vector<Entry> ring(std::bit_ceil(most));
  const std::size_t mask = ring.size() - 1;
  std::size_t head = 0, count = 0;
  auto at = [&](std::size_t k) -> Entry& { return ring[(head + k) & mask]; };

  Signal out(n);
  for (std::ptrdiff_t p = -half; p < last; ++p) {
    const double w = edgeValue(x, p);
    while (count > 0 && at(count - 1).value >= w) --count;
    at(count) = Entry{p, w};
    ++count;
    if (at(0).pos <= p - sz) {
      head = (head + 1) & mask;
      --count;
    }
    const std::ptrdiff_t o = p - half;
    if (o >= 0 && o < static_cast<std::ptrdiff_t>(n))
      out[static_cast<std::size_t>(o)] = at(0).value;
  }
  return out;
}

double percentile(std::span<const double> x, double p) {
  const std::size_t n = x.size();
  const std::size_t step = n / kPercentileValues + 1;
  std::vector<double> s;
  s.reserve(n / step + 1);
  for (std::size_t i = 0; i < n; i += step) s.push_back(x[i]);
  std::sort(s.begin(), s.end());
  const std::size_t m = s.size();
  if (m == 0) return 0.0;

  // Outside [0, 100] (or NaN) the index would leave the list; hold p to the ends instead.
  if (!(p >= 0.0)) p = 0.0;
  if (!(p <= 100.0)) p = 100.0;

  const double pos = (p / 100.0) * static_cast<double>(m - 1);
  const auto k = static_cast<std::size_t>(std::floor(pos));
  if (k + 1 < m) return (pos - static_cast<double>(k)) * (s[k + 1] - s[k]) + s[k];
  return s[k];
}

}  // namespace qv7
