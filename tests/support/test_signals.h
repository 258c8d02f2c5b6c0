// Small synthetic signals for the DSP and mastering tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio.h"

namespace qv7::testing {

// A sine of `amplitude` at `frequency` Hz, `n` samples, starting at phase 0.
Signal sine(double frequency, double amplitude, std::size_t n, std::int64_t sampleRate);

// The same sine in both channels.
Audio stereoSine(double frequency, double amplitude, std::size_t n, std::int64_t sampleRate);

// n samples of zeros in both channels.
Audio silence(std::size_t n, std::int64_t sampleRate);

// Largest |x[i]| for i in [from, to).
double peakBetween(const Signal& x, std::size_t from, std::size_t to);

}  // namespace qv7::testing
