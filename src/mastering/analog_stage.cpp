// Analog stage. Each channel is tilted up in the treble (high shelf, 3500 Hz, +4 dB,
// Q 0.6, one causal pass), saturated at eight times the rate so the curve's harmonics do
// not fold back, tilted back by the exact inverse section, and freed of the offset that
// the asymmetric curve creates. The pre-emphasis makes the curve bite harder on the
// treble. That offset follows the level (loud passages push it, silence has none), so one
// mean for the whole file would leave the opposite offset in every quiet stretch: instead
// a zero-phase second-order Butterworth high-pass at 8 Hz (forwards, then backwards, each
// pass starting settled on the mean of the 50 ms at its end, so a file that starts or ends
// in silence keeps silence there) takes out everything below the music. In a silent gap
// what is left of the offset dies away within about a third of a second. The subsonic filter before
// the stage has already cleared that region (18 Hz), so the music loses 0.17 dB at 18 Hz and
// nothing above. The shelf and its inverse are minimum-phase and cancel and the high-pass is
// zero-phase, so the stage adds no delay; the oversampler is delay-compensated.
#include "mastering/analog_stage.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/two_threads.h"
#include "dsp/exact_math.h"
#include "dsp/oversampling.h"

namespace qv7 {
namespace {

// The mean of x[from .. from + count), summed in index order.
double meanOf(const Signal& x, std::size_t from, std::size_t count) {
  double sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum = sum + x[i];
  return sum / static_cast<double>(count);
}

// The high-pass run forwards and then backwards over x, each pass starting as if the
// signal had stood at its level near that end forever: the mean of the kEdgeSeconds next
// to the end (for the backward pass, of the forward result). So music that starts from
// silence starts from a zero state and stays at zero there, and music that starts at full
// level, offset and all, starts settled, with no step to ring. Two units of progress per
// sample.
void removeOffset(const Biquad& hp, Signal& x, double sampleRate, const Progress& progress) {
  const std::size_t n = x.size();
  if (n == 0) return;
  const auto edge = static_cast<std::size_t>(sampleRate * kEdgeSeconds);
  const std::size_t w = std::max<std::size_t>(1, std::min(n, edge));
  // The state a constant input c settles the section into is (t1 c, t2 c); the section
  // blocks DC, so its output there is 0. At absurd rates the section's DC gain rounds to
  // 0 / 0; it is 0 all the same.
  const double settle = 1.0 + hp.a1 + hp.a2;
  const double K = settle != 0 ? (hp.b0 + hp.b1 + hp.b2) / settle : 0.0;
  const double t2 = hp.b2 - hp.a2 * K;
  const double t1 = (hp.b1 - K * hp.a1) + t2;
  const double first = meanOf(x, 0, w);
  runSection(hp, SectionState{t1 * first, t2 * first}, x.data(), x.data(), n, 1);
  progress.advance(static_cast<double>(n));
  const double last = meanOf(x, n - w, w);
  runSection(hp, SectionState{t1 * last, t2 * last}, x.data() + n - 1, x.data() + n - 1, n, -1);
  progress.advance(static_cast<double>(n));
}

// The four steps of both channels count into one part of the progress, each weighted by
// its share of the time.
struct ChannelProgress {
  Progress pre, curve, de, dc;
};

// Without `pre` and `de` (rates too low for the tilt) their parts are passed over at once.
void processChannel(Signal& channel, const Biquad* pre, const Biquad* de, const Biquad& dc,
                    double sampleRate, const TapeShaper& shaper, const ChannelProgress& progress) {
  if (pre) forwardPassInPlace(*pre, channel, progress.pre);
  oversampledInPlace(channel, shaper, curveReturn(sampleRate), progress.curve);
  if (de) forwardPassInPlace(*de, channel, progress.de);
  removeOffset(dc, channel, sampleRate, progress.dc);
}

}  // namespace

Biquad preEmphasis(double sampleRate) {
  return design("highshelf", kEmphasisHz, sampleRate, 4, 0.6);
}

bool emphasisApplies(double sampleRate) { return kEmphasisHz < sampleRate / 2; }

// Numerator and denominator swap places, normalised by the old b0.
Biquad dcRemoval(double sampleRate) {
  return design("highpass", kDcHz, sampleRate, 0, 0.7071067811865476);
}

Biquad deEmphasis(const Biquad& pre) {
  return Biquad{1 / pre.b0, pre.a1 / pre.b0, pre.a2 / pre.b0, pre.b1 / pre.b0, pre.b2 / pre.b0};
}

TapeShaper tapeShaper(double drive) {
  TapeShaper s;
  s.k = 2.6 * drive + 1;
  s.bias = 0.08 * drive;
  // The same tanh as the curve itself, so that f(0) cancels to exactly 0.
  s.t0 = exact::quickTanh(s.bias * s.k);
  s.norm = (1 - s.t0 * s.t0) * s.k;
  return s;
}

void analogStage(Audio& audio, double drive, const Progress& progress) {
  if (drive <= 0) return;
  const double sr = static_cast<double>(audio.SR);
  const Biquad pre = preEmphasis(sr);
  const Biquad de = deEmphasis(pre);
  const Biquad dc = dcRemoval(sr);
  // At rates whose half lies at or below the shelf's frequency the section is no shelf
  // at all (and its inverse blows up): the tilt and its undoing are left out together.
  const bool tilt = emphasisApplies(sr);
  const TapeShaper shaper = tapeShaper(drive);
  // The curve at eight times the rate costs most of the time (measured with the benchmarks).
  const double samples = static_cast<double>(audio.L.size() + audio.R.size());
  const Progress stage = progress.part(0, 1, samples);
  // The zero-phase high-pass counts two units per sample.
  const ChannelProgress parts{stage.weighted(0.07), stage.weighted(0.79), stage.weighted(0.07),
                              stage.weighted(0.035)};
  // The channels share nothing, so each runs its serial shelf recursions on a thread of
  // its own (the oversampler then keeps to that thread). Each is saturated in its own
  // buffer: the stage holds nothing full-length besides the audio.
  const Biquad* p = tilt ? &pre : nullptr;
  const Biquad* d = tilt ? &de : nullptr;
  inParallel([&] { processChannel(audio.L, p, d, dc, sr, shaper, parts); },
             [&] { processChannel(audio.R, p, d, dc, sr, shaper, parts); });
}

}  // namespace qv7
