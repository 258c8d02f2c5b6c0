// The loudness search: gain, soft clipper and true-peak limiter, repeated until the
// result meets the preset's loudness target.
#pragma once

#include <vector>

#include "audio.h"
#include "mastering/presets.h"

namespace qv7 {

struct Searched {
  Audio audio;                  // the limiter's output of the last pass
  double limiterDB = 0;         // that pass's minimum limiter gain, dB
  std::vector<double> gainsDB;  // the gain each pass applied; none for quiet material
};

inline constexpr int kMaxSearchPasses = 5;

// Takes the glued signal; every pass starts again from it.
Searched loudnessSearch(Audio glued, const Preset& preset);

}  // namespace qv7
