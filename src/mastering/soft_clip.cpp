// Soft clipper. Peaks above the threshold are rounded off by a tanh knee that starts with
// slope 1, so the curve has no corner; it runs on the eightfold-oversampled signal so its
// harmonics are band-limited again by the decimation instead of folding back. Because of
// that decimation the output at the base rate may stray slightly from the curve's values.
// No delay: the oversampler is delay-compensated.
#include "mastering/soft_clip.h"

#include <utility>

#include "dsp/oversampling.h"

namespace qv7 {

ClipCurve clipCurve(double threshold) { return ClipCurve{threshold, 0.25 * threshold}; }

Audio softClip(const Audio& audio, double threshold) {
  const ClipCurve curve = clipCurve(threshold);
  return Audio{oversampled(audio.L, curve), oversampled(audio.R, curve), audio.SR};
}

Audio softClip(Audio&& audio, double threshold) {
  const ClipCurve curve = clipCurve(threshold);
  Audio out;
  out.SR = audio.SR;
  out.L = oversampled(audio.L, curve);
  Signal().swap(audio.L);
  out.R = oversampled(audio.R, curve);
  Signal().swap(audio.R);
  return out;
}

void softClipScaledInto(const Audio& audio, double gain, double threshold, Audio& out,
                        const Progress& progress) {
  const ClipCurve curve = clipCurve(threshold);
  out.SR = audio.SR;
  out.L.resize(audio.L.size());
  out.R.resize(audio.R.size());
  oversampledScaled(audio.L, gain, curve, out.L.data(), progress);
  oversampledScaled(audio.R, gain, curve, out.R.data(), progress);
}

}  // namespace qv7
