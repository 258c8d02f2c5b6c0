// Programme-dependent bus compression with a threshold taken from the material itself.
#pragma once

#include "audio.h"

namespace qv7 {

// Scales both channels of `audio` in place by the same gain and returns the largest gain
// reduction in dB (0 or more). amount <= 0, an empty signal or non-finite samples leave
// the audio untouched and give 0.
double glueCompressor(Audio& audio, double amount);

}  // namespace qv7
