// True peak as the common loudness meters read it, for the final trim's second opinion.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "base/audio.h"
#include "base/progress.h"

namespace qv7 {

inline constexpr std::size_t kCommonTaps = 49;

// The meters' interpolation factor at a rate: 4 below 96 kHz, 2 below 192 kHz, else 1
// (the samples themselves).
std::size_t commonFactor(double sampleRate);

// Their filter for `factor`: h[j] = sinc((j - 24) / factor) (1 - cos(2 pi j / 48)) / 2.
std::array<double, kCommonTaps> commonTaps(std::size_t factor);

// Its taps that are not zero by construction (the sinc's zeros and the window's ends), by
// phase: phase p holds the taps j = p (mod F) in ascending j.
struct CommonTap {
  std::size_t delay;  // j / F: input samples back from the position
  double weight;      // h[j]
};
struct CommonReader {
  std::size_t factor = 4;
  std::vector<std::vector<CommonTap>> phases;
};
CommonReader commonReader(double sampleRate);

// What those meters read in [t, t + 1) of both channels: the largest |value| of every
// phase at position t + 24 / F (zeros outside the signal), so that the limiter can hold it
// where it holds the fine reading.
double commonPeakAt(const CommonReader& reader, std::span<const double> L,
                    std::span<const double> R, std::size_t t);

// The largest |value| of both channels through that filter, every phase and every
// position where it meets a sample (zeros outside the signal), in dBTP; -400 for silence
// or no samples. Counts one unit of `progress` per sample of each channel.
double commonTruePeakDB(const Audio& audio, const Progress& progress = {});

}  // namespace qv7
