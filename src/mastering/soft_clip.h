// Soft clipping of peaks above a threshold, at four times the sample rate.
#pragma once

#include <cmath>

#include "audio.h"
#include "progress.h"

namespace qv7 {

// The clipper curve for threshold t: identity up to |x| = t, then a tanh knee of width
// 0.25 t that joins with slope 1 and never exceeds 1.25 t.
struct ClipCurve {
  double t = 1;
  double w = 0.25;

  double operator()(double x) const {
    const double a = std::fabs(x);
    if (a <= t) return x;
    return std::copysign(t + w * std::tanh((a - t) / w), x);
  }
};

ClipCurve clipCurve(double threshold);

// threshold is a linear amplitude > 0. Returns new channels of the input's length.
Audio softClip(const Audio& audio, double threshold);
// The same, reusing nothing of the input but releasing each channel once it is clipped.
Audio softClip(Audio&& audio, double threshold);

// softClip of audio scaled by gain, written into out's channels (sized to the input's
// length, their memory reused when it suffices). The scaled signal exists only a block at
// a time, so no full-length copy is made. Counts one unit of `progress` per sample of each
// channel.
void softClipScaledInto(const Audio& audio, double gain, double threshold, Audio& out,
                        const Progress& progress = {});

}  // namespace qv7
