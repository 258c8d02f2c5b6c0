// The mastering chain's one entry point and its measurement report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio.h"
#include "result.h"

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

// Masters `audio` (never written to) with the preset under `presetKey`, or "club" when
// the table has no such key. The one error is "procesado no finito".
Result<Mastered> master(const Audio& audio, std::string_view presetKey);

}  // namespace qv7
