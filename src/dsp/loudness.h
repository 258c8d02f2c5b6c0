// Integrated loudness (K-weighting, 400 ms blocks, absolute and relative gates), in LUFS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/audio.h"
#include "base/progress.h"
#include "dsp/biquad.h"

namespace qv7 {

// The two K-weighting sections for one sample rate, as lfilter coefficient lists.
struct KWeighting {
  std::array<double, 3> shelfB, shelfA;  // high-frequency shelf, about +4 dB
  std::array<double, 3> passB, passA;    // high-pass near 38 Hz
};
KWeighting kWeighting(double sampleRate);

// The lowest whole sample rate at which loudness can be measured: the K-weighting shelf
// (1681.97 Hz) must lie below half the rate, or its pre-warped design has no meaning.
inline constexpr std::int64_t kMinMeasurableRate = 3364;

// x through both sections in series, each from a zero state.
Signal kWeight(std::span<const double> x, double sampleRate);

// -70 when there is nothing to measure. Counts one unit of `progress` per sample.
double integratedLUFS(const Audio& audio, const Progress& progress = {});

// The same measurement over a signal of a known length that arrives in pieces, in order:
// the K-weighting states and the running energy are carried from piece to piece, so the
// result is that of integratedLUFS over the whole, bit for bit, however it was cut.
class LoudnessMeter {
 public:
  LoudnessMeter(double sampleRate, std::size_t length);

  // The next L.size() samples of both channels; R may be shorter (it reads as silence
  // past its end). Nothing past the announced length may be added.
  void add(std::span<const double> L, std::span<const double> R);

  // In LUFS, once the announced length has been added; -70 when there is nothing to
  // measure.
  double integratedLUFS() const;

 private:
  bool measures_ = false;  // false when the signal holds no whole block
  std::size_t length_ = 0, B_ = 0, H_ = 0, blocks_ = 0;
  std::size_t position_ = 0;                 // samples added so far
  std::size_t nextStart_ = 0, nextEnd_ = 0;  // blocks whose start / end sum is still to come
  std::vector<double> atStart_, atEnd_;      // running energy at each block's ends
  double c_ = 0.0;                           // running energy up to position_
  KWeighting k_;
  SectionState shelfL_, passL_, shelfR_, passR_;
  Signal yL_, yR_;  // one piece of each weighted channel
};

}  // namespace qv7
