// Percentile over a selection. A first pass counts the selected values, which fixes the
// thinning step (every step-th selected value, step = count / 200000 + 1); a second
// pass keeps exactly those. The kept list is then sorted and interpolated as the plain
// percentile does, so the two agree bit for bit. Two reads of the signal instead of one
// full-length copy.
#include "dsp/percentile_above.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qv7 {
namespace {

constexpr std::size_t kPercentileValues = 200000;  // most values the percentile sorts

}  // namespace

double percentileAbove(std::span<const double> x, double floor, double p) {
  std::size_t count = 0;
  for (double v : x) count += v > floor ? 1 : 0;
  const std::size_t step = count / kPercentileValues + 1;
  std::vector<double> s;
  s.reserve(count / step + 1);
  std::size_t index = 0;  // position among the selected values
  for (double v : x) {
    if (!(v > floor)) continue;
    if (index % step == 0) s.push_back(v);
    ++index;
  }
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
