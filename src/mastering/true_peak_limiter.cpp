// True-peak limiter. It sees the whole signal at once, so it needs no delay: for every
// sample the gain that brings its true peak (4x oversampled, both channels) to the
// ceiling is spread by a running minimum over +-5 ms, held per 32-sample block with an
// instant fall and an 80 ms release, and smoothed by a running mean over 5 ms. Every
// value in that mean comes from within the lookahead of the sample, and every block gain
// is at most the running minimum of its samples, so no sample gets more gain than it
// needs. That bounds each sample's true peak times its own gain; as the gain varies, the
// true peak of the product may still stray slightly above, which the pipeline's final
// trim takes care of.
#include "mastering/true_peak_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "dsp/oversampling.h"
#include "dsp/running_filters.h"

namespace qv7 {
namespace {

constexpr std::size_t kGainBlock = 32;
constexpr double kSmallestPeak = 1e-12;  // keeps the division finite on silence

double minGainDB(const Signal& gain) {
  double lowest = 1;
  for (double g : gain) lowest = std::min(lowest, g);
  return 20 * std::log10(lowest + 1e-20);
}

Limited apply(Audio audio, const Signal& gain) {
  for (std::size_t i = 0; i < gain.size(); ++i) {
    audio.L[i] = audio.L[i] * gain[i];
    audio.R[i] = audio.R[i] * gain[i];
  }
  return Limited{std::move(audio), minGainDB(gain)};
}

}  // namespace

Signal limiterGain(const Audio& audio, double ceilingDB) {
  const double ceiling = std::pow(10.0, ceilingDB / 20);
  // Required gain per sample, written over the true peaks.
  Signal gain = truePeakPerSample(audio.L, audio.R);
  for (double& g : gain) g = std::min(1.0, ceiling / std::max(g, kSmallestPeak));

  const double sr = static_cast<double>(audio.SR);
  auto lookahead = static_cast<long long>(std::trunc(sr * 0.005));  // 5 ms
  if (lookahead < 2) lookahead = 2;
  const auto la = static_cast<std::size_t>(lookahead);

  Signal held = minimumFilter(gain, 2 * la + 1);
  Signal().swap(gain);

  // Block gain: falls at once, rises with the release, never above the block's minimum.
  const double release = std::exp(-32 / (sr * 0.08));  // 80 ms, once per block
  const std::size_t n = held.size();
  double prev = 1;
  for (std::size_t start = 0; start < n; start += kGainBlock) {
    const std::size_t end = std::min(n, start + kGainBlock);
    double bm = 1;
    for (std::size_t i = start; i < end; ++i) bm = std::min(bm, held[i]);
    double v = bm;
    if (!(prev > bm)) v = std::min(bm, release * prev + (1 - release) * bm);
    for (std::size_t i = start; i < end; ++i) held[i] = v;
    prev = v;
  }
  return uniformFilter(held, la + 1);
}

Limited truePeakLimiter(const Audio& audio, double ceilingDB) {
  const Signal gain = limiterGain(audio, ceilingDB);
  return apply(audio, gain);
}

Limited truePeakLimiter(Audio&& audio, double ceilingDB) {
  const Signal gain = limiterGain(audio, ceilingDB);
  return apply(std::move(audio), gain);
}

}  // namespace qv7
