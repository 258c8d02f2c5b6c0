// Integrated loudness (K-weighting, 400 ms blocks, absolute and relative gates), in LUFS.
#pragma once

#include <span>

#include "audio.h"

namespace qv7 {

Signal kWeight(std::span<const double> x, double sampleRate);

// -70 when there is nothing to measure.
double integratedLUFS(const Audio& audio);

}  // namespace qv7
