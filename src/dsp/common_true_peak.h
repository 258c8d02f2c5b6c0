// True peak as the common loudness meters read it, for the final trim's second opinion.
#pragma once

#include <array>
#include <cstddef>

#include "base/audio.h"
#include "base/progress.h"

namespace qv7 {

inline constexpr std::size_t kCommonTaps = 49;

// The meters' interpolation factor at a rate: 4 below 96 kHz, 2 below 192 kHz, else 1
// (the samples themselves).
std::size_t commonFactor(double sampleRate);

// Their filter for `factor`: h[j] = sinc((j - 24) / factor) (1 - cos(2 pi j / 48)) / 2.
std::array<double, kCommonTaps> commonTaps(std::size_t factor);

// The largest |value| of both channels through that filter, every phase and every
// position where it meets a sample (zeros outside the signal), in dBTP; -400 for silence
// or no samples. Counts one unit of `progress` per sample of each channel.
double commonTruePeakDB(const Audio& audio, const Progress& progress = {});

}  // namespace qv7
