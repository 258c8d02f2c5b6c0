// The loudness search: gain, soft clipper and true-peak limiter, repeated until the
// result meets the preset's loudness target.
#pragma once

#include <optional>
#include <vector>

#include "base/audio.h"
#include "base/progress.h"
#include "mastering/presets.h"

namespace qv7 {

struct Searched {
  Audio audio;                  // the limiter's output of the last pass
  double limiterDB = 0;         // that pass's minimum limiter gain, dB
  std::vector<double> gainsDB;  // the gain each pass applied; none for quiet material
  std::optional<double> lufs;   // the loudness of `audio`, as its last pass measured it
};

inline constexpr int kMaxSearchPasses = 5;

// Takes the glued signal; every pass starts again from it. The progress keeps an equal share
// for each of the most passes there can be, and a search that stops early moves on to the end
// of its share at once.
Searched loudnessSearch(Audio glued, const Preset& preset, const Progress& progress = {});

struct SearchPass {
  double limiterDB = 0;  // the limiter's minimum gain, dB
  double lufs = 0;       // the loudness of the result
};

// One pass at a gain of gainDB: the glued signal scaled, clipped when the preset clips,
// and limited, written into out (its buffers reused when they suffice) and measured on
// the way. Nothing else full-length is allocated.
SearchPass searchPass(const Audio& glued, double gainDB, const Preset& preset, Audio& out,
                      const Progress& progress = {});

}  // namespace qv7
