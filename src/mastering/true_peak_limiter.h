// Offline true-peak limiter: holds the 4x-oversampled peak under a ceiling.
#pragma once

#include <cstddef>
#include <functional>

#include "base/audio.h"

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

// Limits audio in place (equal-length channels) and returns the minimum gain in dB. Beyond
// the signal itself it holds nothing full-length. Samples take their final values in
// ascending order; after each range [from, to) is final, limited(from, to) is called, so
// a caller can measure the result on the way. The calls come one after another, in order,
// though not always on the calling thread: most run beside the limiter's own work.
double limitInPlace(Audio& audio, double ceilingDB,
                    const std::function<void(std::size_t, std::size_t)>& limited = nullptr);

}  // namespace qv7
