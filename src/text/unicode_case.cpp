// One table for every platform: the platforms' own case mappings differ from Unicode's
// simple one and from each other (utf8proc turns "ß" into "ẞ"), and a preset's name must
// read the same wherever the program runs.
#include "text/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qv7 {
namespace {

struct UpperRun {
  char32_t first, last;
  std::uint8_t step;
  std::int32_t delta;
};

constexpr UpperRun kUpperRuns[] = {
#include "text/unicode_upper_table.inc"
};

}  // namespace

char32_t simpleUpperCase(char32_t cp) {
  // The last run that starts at or before `cp`; runs never interleave.
  const auto after = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                      [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (after == std::begin(kUpperRuns)) return cp;
  const UpperRun& run = *(after - 1);
  if (cp > run.last || (cp - run.first) % run.step != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

}  // namespace qv7
