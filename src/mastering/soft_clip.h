// Soft clipping of peaks above a threshold, at eight times the sample rate.
#pragma once

#include "base/audio.h"
#include "base/progress.h"
#include "dsp/exact_math_lanes.h"
#include "dsp/lanes.h"

namespace qv7 {

// The clipper curve for threshold t: identity up to |x| = t, then a tanh knee of width
// 0.25 t that joins with slope 1 and never exceeds 1.25 t. A template over the lane type
// (dsp/lanes.h): the oversampler runs it in vector lanes with the bits of the scalar form.
struct ClipCurve {
  double t = 1;
  double w = 0.25;

  template <class T>
  [[gnu::always_inline]] T operator()(const T& x) const {
    using lanes::bitsOf;
    using lanes::fromBits;
    const lanes::Int<T> sign = lanes::splatInt<T>(static_cast<long long>(1ULL << 63));
    const T a = fromBits<T>(bitsOf<T>(x) & ~sign);
    const auto inside = a <= t;
    if (lanes::all(inside)) return x;  // nothing to round off
    const T knee = t + w * exact::lanesQuickTanh((a - t) / w);
    const T y = fromBits<T>((bitsOf<T>(knee) & ~sign) | (bitsOf<T>(x) & sign));
    return inside ? x : y;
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
