// Soft clipper. Peaks above the threshold are rounded off by a tanh knee that starts with
// slope 1, so the curve has no corner; it runs on the eightfold-oversampled signal so its
// harmonics are band-limited again by the decimation instead of folding back (at high
// rates through the guarded filter, whose stop band starts at the Nyquist frequency).
// Because of that decimation the output at the base rate may stray slightly from the
// curve's values.
// No delay: the oversampler is delay-compensated.
#include "mastering/soft_clip.h"

#include <utility>

#include "base/two_threads.h"
#include "dsp/oversampling.h"

namespace qv7 {

ClipCurve clipCurve(double threshold) { return ClipCurve{threshold, 0.25 * threshold}; }

Audio softClip(const Audio& audio, double threshold) {
  const ClipCurve curve = clipCurve(threshold);
  const Taps& back = curveReturn(static_cast<double>(audio.SR));
  return Audio{oversampled(audio.L, curve, back), oversampled(audio.R, curve, back), audio.SR};
}

Audio softClip(Audio&& audio, double threshold) {
  const ClipCurve curve = clipCurve(threshold);
  const Taps& back = curveReturn(static_cast<double>(audio.SR));
  Audio out;
  out.SR = audio.SR;
  out.L = oversampled(audio.L, curve, back);
  Signal().swap(audio.L);
  out.R = oversampled(audio.R, curve, back);
  Signal().swap(audio.R);
  return out;
}

void softClipScaledInto(const Audio& audio, double gain, double threshold, Audio& out,
                        const Progress& progress) {
  const ClipCurve curve = clipCurve(threshold);
  out.SR = audio.SR;
  out.L.resize(audio.L.size());
  out.R.resize(audio.R.size());
  const Taps& back = curveReturn(static_cast<double>(audio.SR));
  // The channels side by side, each in its own halves where there are cores for them.
  inParallel([&] { oversampledScaled(audio.L, gain, curve, back, out.L.data(), progress); },
             [&] { oversampledScaled(audio.R, gain, curve, back, out.R.data(), progress); });
}

}  // namespace qv7
