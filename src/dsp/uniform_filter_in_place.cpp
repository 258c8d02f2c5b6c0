// In-place moving average. The streamed mean gives out each average only once the last
// sample of its window has gone in, and that sample lies at or after the average's own
// position; so every average lands on a position whose original has already been read.
// The samples that must leave the running sum later wait in the stream's own small ring.
// No delay, like the copying form.
#include "dsp/uniform_filter_in_place.h"

#include "dsp/running_filters.h"

namespace qv7 {

void uniformFilterInPlace(std::span<double> x, std::size_t size, const Progress& progress) {
  RunningMean mean(size, x.size());
  std::size_t written = 0;
  auto store = [&](double v) { x[written++] = v; };
  inCountedPieces(0, x.size(), progress, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) mean.push(x[i], store);
  });
  mean.finish(store);
}

}  // namespace qv7
