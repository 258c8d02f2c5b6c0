// The mastering chain's one entry point and its measurement report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/audio.h"
#include "base/progress.h"
#include "base/result.h"

namespace qv7 {

// Every float is rounded to two decimals, halves away from zero.
struct Report {
  std::string Engine;       // "engine"
  std::string Preset;       // "preset": label of the preset actually used
  std::int64_t SampleRate;  // "sampleRate"
  double Seconds;           // "seconds"
  double LUFSIn;            // "lufsIn"
  double TruePeakIn;        // "truePeakIn"
  double LUFS;              // "lufs"
  double TruePeak;          // "truePeak"
  double GlueMaxDB;         // "glueMaxDb"
  double LimiterMaxDB;      // "limiterMaxDb"
  double ProcessSeconds;    // "processSeconds"
};

struct Mastered {
  Audio audio;
  Report report;
};

// Why audio of this rate and length cannot be mastered at all, decided before any work:
// a rate below kMinMeasurableRate, or more frames than a 24-bit WAV can hold (the result
// has the input's length). Empty when it can.
Failure unmasterable(std::int64_t sampleRate, std::uint64_t frames);

// Masters `audio` with the preset under `presetKey`, or "club" when the table has no
// such key. Besides the refusals of `unmasterable`, the errors are "procesado no finito"
// and, once `progress` has been cancelled, "cancelado" at the next block boundary
// (everything allocated on the way is freed). `progress` reaches 1 when the result is
// complete.
//
// The caller gives the audio up: after measuring it, the chain filters those very buffers
// in place, so a long recording is never held twice. `audio` is left empty.
Result<Mastered> master(Audio&& audio, std::string_view presetKey, const Progress& progress = {});

// The same master of a copy; `audio` is never written to.
Result<Mastered> master(const Audio& audio, std::string_view presetKey,
                        const Progress& progress = {});

}  // namespace qv7
