// Analog stage. Each channel is tilted up in the treble (high shelf, 3500 Hz, +4 dB,
// Q 0.6, one causal pass), saturated at four times the rate so the curve's harmonics do
// not fold back, tilted back by the exact inverse section, and freed of the DC offset
// that the asymmetric curve creates. The pre-emphasis makes the curve bite harder on the
// treble. The shelf and its inverse are minimum-phase and cancel, so the stage adds no
// delay; the oversampler is delay-compensated.
#include "mastering/analog_stage.h"

#include <cstddef>
#include <utility>

#include "dsp/exact_math.h"
#include "dsp/oversampling.h"
#include "dsp/two_threads.h"

namespace qv7 {
namespace {

void removeMean(Signal& x) {
  if (x.empty()) return;
  double sum = 0;
  for (double v : x) sum += v;
  const double mean = sum / static_cast<double>(x.size());
  for (double& v : x) v -= mean;
}

// The three steps of both channels count into one part of the progress, each weighted by
// its share of the time.
struct ChannelProgress {
  Progress pre, curve, de;
};

// Without `pre` and `de` (rates too low for the tilt) their parts are passed over at once.
void processChannel(Signal& channel, const Biquad* pre, const Biquad* de, const TapeShaper& shaper,
                    const ChannelProgress& progress) {
  if (pre) forwardPassInPlace(*pre, channel, progress.pre);
  oversampledInPlace(channel, shaper, progress.curve);
  if (de) forwardPassInPlace(*de, channel, progress.de);
  removeMean(channel);
}

}  // namespace

Biquad preEmphasis(double sampleRate) {
  return design("highshelf", kEmphasisHz, sampleRate, 4, 0.6);
}

bool emphasisApplies(double sampleRate) { return kEmphasisHz < sampleRate / 2; }

// Numerator and denominator swap places, normalised by the old b0.
Biquad deEmphasis(const Biquad& pre) {
  return Biquad{1 / pre.b0, pre.a1 / pre.b0, pre.a2 / pre.b0, pre.b1 / pre.b0, pre.b2 / pre.b0};
}

TapeShaper tapeShaper(double drive) {
  TapeShaper s;
  s.k = 2.6 * drive + 1;
  s.bias = 0.08 * drive;
  // The same tanh as the curve itself, so that f(0) cancels to exactly 0.
  s.t0 = exact::tanh(s.bias * s.k);
  s.norm = (1 - s.t0 * s.t0) * s.k;
  return s;
}

void analogStage(Audio& audio, double drive, const Progress& progress) {
  if (drive <= 0) return;
  const double sr = static_cast<double>(audio.SR);
  const Biquad pre = preEmphasis(sr);
  const Biquad de = deEmphasis(pre);
  // At rates whose half lies at or below the shelf's frequency the section is no shelf
  // at all (and its inverse blows up): the tilt and its undoing are left out together.
  const bool tilt = emphasisApplies(sr);
  const TapeShaper shaper = tapeShaper(drive);
  // The curve at four times the rate costs most of the time (measured with the benchmarks).
  const double samples = static_cast<double>(audio.L.size() + audio.R.size());
  const Progress stage = progress.part(0, 1, samples);
  const ChannelProgress parts{stage.weighted(0.08), stage.weighted(0.84), stage.weighted(0.08)};
  // The channels share nothing, so each runs its serial shelf recursions on a thread of
  // its own (the oversampler then keeps to that thread). Each is saturated in its own
  // buffer: the stage holds nothing full-length besides the audio.
  const Biquad* p = tilt ? &pre : nullptr;
  const Biquad* d = tilt ? &de : nullptr;
  inParallel([&] { processChannel(audio.L, p, d, shaper, parts); },
             [&] { processChannel(audio.R, p, d, shaper, parts); });
}

}  // namespace qv7
