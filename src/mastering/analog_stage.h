// Tape-style saturation: treble pre-emphasis, an asymmetric tanh curve at eight times the
// rate, the exact inverse de-emphasis and a zero-phase high-pass that takes out the
// offset the curve leaves.
#pragma once

#include "base/audio.h"
#include "base/progress.h"
#include "dsp/biquad.h"
#include "dsp/exact_math_lanes.h"

namespace qv7 {

// The saturation curve f(x) = (tanh((x + bias) k) - t0) / norm: unity slope and no offset
// at 0, levelling off earlier above than below (even harmonics). A template over the lane
// type (dsp/lanes.h), so the oversampler runs it in vector lanes with the bits of the
// scalar form.
struct TapeShaper {
  double k = 1;     // 2.6 drive + 1
  double bias = 0;  // 0.08 drive
  double t0 = 0;    // tanh(bias k): makes f(0) exactly 0
  double norm = 1;  // (1 - t0^2) k: makes the slope at 0 exactly 1

  template <class T>
  [[gnu::always_inline]] T operator()(const T& x) const {
    return (exact::lanesQuickTanh((x + bias) * k) - t0) / norm;
  }
};

TapeShaper tapeShaper(double drive);

// The treble tilt before the curve (high shelf, 3500 Hz, +4 dB, Q 0.6) and its exact
// inverse 1/H(z) after it.
inline constexpr double kEmphasisHz = 3500;
Biquad preEmphasis(double sampleRate);
Biquad deEmphasis(const Biquad& pre);

// The tilt and its inverse are applied only while their frequency lies below half the
// rate; above it the stage saturates the untilted signal.
bool emphasisApplies(double sampleRate);

// The removal of the curve's offset after the de-emphasis: a second-order Butterworth
// high-pass (Q 1/sqrt 2) at 8 Hz, run forwards and then backwards over the whole channel,
// each pass starting settled on the mean of the kEdgeSeconds at its end.
inline constexpr double kDcHz = 8;
inline constexpr double kEdgeSeconds = 0.05;
Biquad dcRemoval(double sampleRate);

// Replaces both channels of `audio` (owned by the caller's chain) with saturated ones of
// the same length; drive <= 0 leaves them untouched. Reports through `progress` block by
// block.
void analogStage(Audio& audio, double drive, const Progress& progress = {});

}  // namespace qv7
