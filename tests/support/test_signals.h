// Small synthetic signals for the DSP and mastering tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/audio.h"

namespace qv7::testing {

// A sine of `amplitude` at `frequency` Hz, `n` samples, starting at phase 0.
Signal sine(double frequency, double amplitude, std::size_t n, std::int64_t sampleRate);

// The same sine in both channels.
Audio stereoSine(double frequency, double amplitude, std::size_t n, std::int64_t sampleRate);

// n samples of zeros in both channels.
Audio silence(std::size_t n, std::int64_t sampleRate);

// Each channel the sum of its sines (amplitude, frequency in Hz), `seconds` long, each sine
// starting at phase 0: a small steady test mix.
struct Partial {
  double amplitude;
  double frequency;
};
Audio sineMix(double seconds, std::int64_t sampleRate, const std::vector<Partial>& left,
              const std::vector<Partial>& right);

// n samples uniformly distributed in [-1, 1), the same for the same seed.
Signal randomSignal(std::size_t n, unsigned seed);

// Largest |x[i]| for i in [from, to).
double peakBetween(const Signal& x, std::size_t from, std::size_t to);

// Largest |a[i] - b[i]| over the common length.
double maxDifference(const Signal& a, const Signal& b);

// Whether two numbers have the same bits (so -0.0 differs from 0.0 and a NaN matches the
// same NaN).
bool sameBits(double a, double b);

// Index of the first sample whose bits differ (so -0.0 differs from 0.0 and a NaN matches
// the same NaN), -1 when every bit matches, -2 when the lengths differ.
long long firstDifference(const Signal& a, const Signal& b);

}  // namespace qv7::testing
