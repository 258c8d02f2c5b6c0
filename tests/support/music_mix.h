// A synthetic stereo mix that behaves like music for the mastering chain: drums, bass,
// chords, a lead, a noise bed, a quiet intro and a louder chorus. Deterministic for a
// given seed, so tests and benchmarks can compare runs.
#pragma once

#include <cstdint>

#include "base/audio.h"

namespace qv7::testing {

// `seconds` of mix at `sampleRate`; sample peaks stay below about -3 dBFS.
Audio musicMix(double seconds, std::int64_t sampleRate = 44100, std::uint64_t seed = 1);

}  // namespace qv7::testing
