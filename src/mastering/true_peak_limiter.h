// Offline true-peak limiter: holds the 4x-oversampled peak under a ceiling.
#pragma once

#include "audio.h"

namespace qv7 {

struct Limited {
  Audio audio;
  double minGainDB = 0;  // the deepest gain reduction, 0 or negative
};

// The smoothed gain, one factor in (0, 1] per sample, that keeps every sample's true peak
// under ceilingDB.
Signal limiterGain(const Audio& audio, double ceilingDB);

Limited truePeakLimiter(const Audio& audio, double ceilingDB);
// The same result, scaling the given buffers instead of allocating new ones.
Limited truePeakLimiter(Audio&& audio, double ceilingDB);

}  // namespace qv7
