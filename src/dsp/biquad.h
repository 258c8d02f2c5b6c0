// Second-order sections (audio-EQ cookbook), causal and zero-phase filtering.
// The implementation file explains the recurrence and the reflection at the ends.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/audio.h"
#include "base/progress.h"

namespace qv7 {

// One normalised section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// kind is "peak", "highpass", "lowshelf" or "highshelf" (exact); anything else gives NaNs.
Biquad design(std::string_view kind, double frequency, double sampleRate, double gainDB, double q);

// The two delay values of a section in transposed direct form II; a signal filtered in
// pieces, each piece continuing from the state the previous one left, gives exactly the
// values of one pass over the whole.
struct SectionState {
  double z1 = 0, z2 = 0;
};

// One section over n samples from `in` to `out`, stepping `step` (1 or -1) through both,
// continuing from s; returns the state after the last sample. `in` and `out` may be the
// same buffer: each input sample is read before its output is written.
SectionState runSection(const Biquad& q, SectionState s, const double* in, double* out,
                        std::size_t n, std::ptrdiff_t step = 1);

// Two sections in series over n samples, forwards, in one loop: the same values as running
// `first` over the whole input and then `second` over its result, but the two recursions
// overlap in the processor (the second works on sample i while the first starts on i + 1).
// Both states continue from and are left in s1 and s2. `in` and `out` may be the same.
void runTwoSections(const Biquad& first, SectionState& s1, const Biquad& second, SectionState& s2,
                    const double* in, double* out, std::size_t n);

// Causal filtering from a zero state; a[0] is never read (taken as 1).
Signal lfilter(const std::array<double, 3>& b, const std::array<double, 3>& a,
               std::span<const double> x);

// One forward pass of a section from a zero state (lfilter with the section's numbers).
Signal forwardPass(const Biquad& q, std::span<const double> x);

// forwardPass over x itself; counts one unit of `progress` per sample.
void forwardPassInPlace(const Biquad& q, std::span<double> x, const Progress& progress = {});

// Zero-phase forward-backward filtering; fewer than 10 samples come back as a copy.
Signal filtfilt(const Biquad& q, std::span<const double> x);

// filtfilt over x itself (fewer than 10 samples stay as they are); needs no full-length
// buffer of its own. Counts two units of `progress` per sample, one each way.
void filtfiltInPlace(const Biquad& q, std::span<double> x, const Progress& progress = {});

}  // namespace qv7
