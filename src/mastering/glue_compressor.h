// Programme-dependent bus compression with a threshold taken from the material itself.
#pragma once

#include "base/audio.h"
#include "base/progress.h"

namespace qv7 {

// Scales both channels of `audio` in place by the same gain and returns the largest gain
// reduction in dB (0 or more). amount <= 0, an empty signal or non-finite samples leave
// the audio untouched and give 0. Reports through `progress` piece by piece.
double glueCompressor(Audio& audio, double amount, const Progress& progress = {});

}  // namespace qv7
