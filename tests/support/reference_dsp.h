// The plain, one-sample-at-a-time forms of the DSP work that the engine runs in vector
// lanes, in blocks and on two threads. Tests compare the engine with these bit for bit:
// every sum here runs in the same order the engine must keep.
#pragma once

#include <algorithm>
#include <span>

#include "base/audio.h"
#include "dsp/biquad.h"
#include "dsp/oversampling.h"

namespace qv7::reference {

Signal upsample4(std::span<const double> x);
Signal downsample4(std::span<const double> y, const Taps& taps = interpTaps);

// The half-band doubling of a fourfold signal and its halving (zeros outside the signal).
Signal halfbandUp(std::span<const double> y);
Signal halfbandDown(std::span<const double> u);

// Upsample fourfold and double, f on every eightfold sample, halve and downsample through
// `back`, in blocks of kBlock input samples.
template <class F>
Signal oversampled(std::span<const double> x, F&& f, const Taps& back = interpTaps) {
  const std::size_t n = x.size();
  Signal out(n);
  for (std::size_t i = 0; i < n; i += kBlock) {
    const std::size_t lo = i > kBlockContext ? i - kBlockContext : 0;
    const std::size_t hi = std::min(n, i + kBlock + kBlockContext);
    Signal u = reference::halfbandUp(reference::upsample4(x.subspan(lo, hi - lo)));
    for (double& v : u) v = f(v);
    const Signal d = reference::downsample4(reference::halfbandDown(u), back);
    const std::size_t end = std::min(n, i + kBlock);
    std::copy(d.begin() + static_cast<std::ptrdiff_t>(i - lo),
              d.begin() + static_cast<std::ptrdiff_t>(end - lo),
              out.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

Signal truePeakPerSample(std::span<const double> L, std::span<const double> R);
double truePeakDB(const Audio& audio);

// The fine reading of sample t (its sixteen points, both channels), and the fine true peak
// of a whole signal: every sample whose fourfold reading reaches the largest one times
// kFineGate read finely.
double finePeakAt(std::span<const double> L, std::span<const double> R, std::size_t t);
double fineTruePeakDB(const Audio& audio);

Signal lfilter(const std::array<double, 3>& b, const std::array<double, 3>& a,
               std::span<const double> x);
Signal filtfilt(const Biquad& q, std::span<const double> x);
Signal kWeight(std::span<const double> x, double sampleRate);
double integratedLUFS(const Audio& audio);

// Running mean and running minimum of `size` values, ends extended by the end samples;
// for an even size the mean leans back one sample and the minimum forward one. The mean's
// running sum starts as the sum of its first window in order and then takes each step as
// S = (entering - leaving) + S.
Signal uniformFilter(std::span<const double> x, std::size_t size);
Signal minimumFilter(std::span<const double> x, std::size_t size);

// The limiter's gain over whole-signal arrays: per-sample true peak (with the fine reading
// and the common meters' reading where the fourfold one reaches the ceiling times
// kFineGate), required gain, a
// running minimum taken window by window, the 32-sample block gain and the running mean,
// each step finished over the whole signal before the next starts.
Signal limiterGain(const Audio& audio, double ceilingDB);

// audio times the limiter's gain, and the gain's minimum in dB.
struct Limited {
  Audio audio;
  double minGainDB = 0;
};
Limited truePeakLimiter(const Audio& audio, double ceilingDB);

}  // namespace qv7::reference
