// Percentile over a selection. A first pass counts the selected values, which fixes the
// thinning step (every step-th selected value, step = count / 200000 + 1); a second
// pass keeps exactly those. The kept list is then sorted and interpolated as the plain
// percentile does, so the two agree bit for bit. Two reads of the signal instead of one
// full-length copy.
#include "dsp/percentile_above.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "dsp/running_filters.h"

namespace qv7 {

double percentileAbove(std::span<const double> x, double floor, double p,
                       const Progress& progress) {
  std::size_t count = 0;
  inCountedPieces(0, x.size(), progress, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) count += x[i] > floor ? 1 : 0;
  });
  const std::size_t step = count / kPercentileValues + 1;
  std::vector<double> s;
  s.reserve(count / step + 1);
  std::size_t untilKept = 0;  // selected values still to pass before the next one kept
  inCountedPieces(0, x.size(), progress, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const double v = x[i];
      if (!(v > floor)) continue;
      if (untilKept == 0) {
        s.push_back(v);
        untilKept = step;
      }
      --untilKept;
    }
  });
  return percentileOfKept(std::move(s), p);
}

}  // namespace qv7
