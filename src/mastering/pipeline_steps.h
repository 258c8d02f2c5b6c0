// The pipeline's small decisions and finishing steps, kept apart so each can be checked on
// its own.
#pragma once

#include <array>
#include <string_view>

#include "base/audio.h"
#include "base/progress.h"
#include "mastering/presets.h"

namespace qv7 {

// One tone-shaping band; its net gain in dB comes from a preset field.
struct ToneBand {
  std::string_view kind;
  double frequency;
  double Preset::*gain;
  double q;
};

inline constexpr std::array<ToneBand, 3> kToneBands = {{
    {"lowshelf", 70, &Preset::Low, 0.7},
    {"peak", 320, &Preset::LowMid, 0.9},
    {"highshelf", 11000, &Preset::Air, 0.7},
}};

// A band is applied when its gain is at least 0.001 dB either way and its frequency lies
// below half the sample rate (a section at or above it is unstable).
bool bandApplies(double gainDB, double frequency, double sampleRate);

// The gain that brings material measuring `lufs` to -16 LUFS before the analog stage, or 1
// when it measures -40 LUFS or less. Material at 0 LUFS and above is brought down too: left
// at its level, it would drive the curve far harder and fold its harmonics back.
double stagingGain(double lufs);

// Too quiet for the loudness search: only the limiter runs.
bool limiterOnly(double lufs);

// Whether the loudness search ends after a pass that missed the target by errorLU and
// limited down to limiterDB.
inline constexpr double kSearchToleranceLU = 0.2;
bool searchStops(double errorLU, double limiterDB);

// Whether raising the gain by gainStepDB over the pass before, for a loudness change of
// stepLU, bought nothing: a step of at least kFutileStepDB that added less than
// kFutileShare of itself. Then the target lies beyond what the clipper and the limiter can
// give, and more gain only drives them harder.
inline constexpr double kFutileStepDB = 1;
inline constexpr double kFutileShare = 0.05;
bool gainBoughtNothing(double gainStepDB, double stepLU);

// Linear threshold of the soft clipper for a preset with Clip > 0.
double clipThreshold(const Preset& preset);

// Multiplies every sample of both channels by `gain`, counting one unit of `progress` per
// sample of each.
void scale(Audio& audio, double gain, const Progress& progress = {});

// The gain that brings a true peak of peakDB down to 0.02 dB under ceilingDB when it lies
// above it, else 1.
double trimGain(double peakDB, double ceilingDB);

// When the true peak of `audio` lies above ceilingDB, scales it down to 0.02 dB under the
// ceiling. Returns the factor applied (1 when nothing changed). The true peak counts one
// unit of `progress` per sample.
double trimToCeiling(Audio& audio, double ceilingDB, const Progress& progress = {});

// Two decimals, halves away from zero.
double roundReport(double value);

}  // namespace qv7
