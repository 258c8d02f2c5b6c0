// Integrated loudness (K-weighting, 400 ms blocks, absolute and relative gates), in LUFS.
#pragma once

#include <array>
#include <span>

#include "audio.h"

namespace qv7 {

// The two K-weighting sections for one sample rate, as lfilter coefficient lists.
struct KWeighting {
  std::array<double, 3> shelfB, shelfA;  // high-frequency shelf, about +4 dB
  std::array<double, 3> passB, passA;    // high-pass near 38 Hz
};
KWeighting kWeighting(double sampleRate);

// x through both sections in series, each from a zero state.
Signal kWeight(std::span<const double> x, double sampleRate);

// -70 when there is nothing to measure.
double integratedLUFS(const Audio& audio);

}  // namespace qv7
