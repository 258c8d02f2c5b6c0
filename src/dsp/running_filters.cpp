// Moving average, running minimum and a thinned percentile for the dynamics stages.
//
// Both filters repeat the end samples beyond the edges, so their output has the input's
// length and no delay. The average carries one running sum along the signal (rounding
// accumulates with it, in exchange for constant work per sample); the minimum keeps a
// queue of candidate positions whose values rise from front to back, so each position is
// handled twice at most whatever the window. Both run as streams (the header's classes),
// so a caller can feed them piece by piece without holding whole-length arrays; the
// whole-signal functions simply feed everything at once. The percentile sorts at most
// 200000 evenly spaced values, which keeps its cost fixed for long recordings.
#include "dsp/running_filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace qv7 {

RunningMinimum::RunningMinimum(std::size_t size, std::size_t longest)
    : size_(static_cast<std::ptrdiff_t>(size)),
      half_(static_cast<std::ptrdiff_t>(size / 2)),
      ring_(std::bit_ceil(std::min(size, longest < SIZE_MAX - 2 ? longest + 2 : longest) + 1)),
      mask_(ring_.size() - 1),
      p_(-half_) {}

RunningMean::RunningMean(std::size_t size, std::size_t longest)
    : size_(static_cast<std::ptrdiff_t>(size)),
      half_(static_cast<std::ptrdiff_t>(size / 2)),
      divisor_(static_cast<double>(size)),
      ring_(std::bit_ceil(std::min(size, longest) + 1)),
      mask_(ring_.size() - 1),
      p_(-half_) {}

Signal uniformFilter(std::span<const double> x, std::size_t size) {
  Signal out;
  out.reserve(x.size());
  RunningMean mean(size, x.size());
  auto keep = [&](double v) { out.push_back(v); };
  for (double v : x) mean.push(v, keep);
  mean.finish(keep);
  return out;
}

Signal minimumFilter(std::span<const double> x, std::size_t size) {
  Signal out;
  out.reserve(x.size());
  RunningMinimum minimum(size, x.size());
  auto keep = [&](double v) { out.push_back(v); };
  for (double v : x) minimum.push(v, keep);
  minimum.finish(keep);
  return out;
}

double percentile(std::span<const double> x, double p) {
  const std::size_t n = x.size();
  const std::size_t step = n / kPercentileValues + 1;
  std::vector<double> s;
  s.reserve(n / step + 1);
  for (std::size_t i = 0; i < n; i += step) s.push_back(x[i]);
  return percentileOfKept(std::move(s), p);
}

double percentileOfKept(std::vector<double> s, double p) {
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
