// Percentile over a selection. A first pass counts the selected values, which fixes the
// thinning step (every step-th selected value, step = count / 200000 + 1); a second
// pass keeps exactly those. The kept list is then sorted and interpolated as the plain
// percentile does, so the two agree bit for bit. Two reads of the signal instead of one
// full-length copy.
#include "dsp/percentile_above.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "dsp/running_filters.h"

namespace qv7 {

namespace {
constexpr std::size_t kPiece = 65536;  // samples between two progress reports
}

double percentileAbove(std::span<const double> x, double floor, double p,
                       const Progress& progress) {
  std::size_t count = 0;
  for (std::size_t from = 0; from < x.size(); from += kPiece) {
    const std::size_t to = std::min(x.size(), from + kPiece);
    for (std::size_t i = from; i < to; ++i) count += x[i] > floor ? 1 : 0;
    progress.advance(static_cast<double>(to - from));
  }
  const std::size_t step = count / kPercentileValues + 1;
  std::vector<double> s;
  s.reserve(count / step + 1);
  std::size_t untilKept = 0;  // selected values still to pass before the next one kept
  for (std::size_t from = 0; from < x.size(); from += kPiece) {
    const std::size_t to = std::min(x.size(), from + kPiece);
    for (std::size_t i = from; i < to; ++i) {
      const double v = x[i];
      if (!(v > floor)) continue;
      if (untilKept == 0) {
        s.push_back(v);
        untilKept = step;
      }
      --untilKept;
    }
    progress.advance(static_cast<double>(to - from));
  }
  return percentileOfKept(std::move(s), p);
}

}  // namespace qv7
