// Integrated loudness: K-weighting, 400 ms blocks every 100 ms, absolute and relative gates.
//
// The K-weighting sections are derived for the actual sample rate from their analog
// prototypes (bilinear transform with pre-warping), so every rate gets the same curve
// rather than the 48 kHz table. Block energies come from one running sum of both
// channels' squared samples, so each block costs two reads whatever its length; the sum's
// rounding is the price. No delay matters here: the result is one number.
#include "dsp/loudness.h"

#include <cmath>
#include <vector>

#include "dsp/biquad.h"

namespace qv7 {
namespace {

constexpr double kOffsetLU = 0.691;      // BS.1770: loudness = -0.691 + 10 log10(energy)
constexpr double kAbsoluteGate = -70.0;  // LUFS; also the answer for nothing to measure
constexpr double kRelativeGate = 10.0;   // LU below the mean of the blocks kept so far

}  // namespace

// Bilinear transform with pre-warping of the two analog prototypes.
KWeighting kWeighting(double fs) {
  KWeighting k;
  // Shelf prototype: f0 = 1681.974450955533 Hz, G = 3.999843853973347 dB,
  // Q = 0.7071752369554196. pi * f0 and G / 20 are held as the doubles below.
  const double shelfQ = 0.7071752369554196;
  double K = std::tan(5284.078578647628 / fs);
  const double Vh = std::pow(10.0, 0.19999219269866736);
  const double Vb = std::pow(Vh, 0.4996667741545416);
  double d = (1.0 + K / shelfQ) + K * K;
  k.shelfB = {((Vb * K / shelfQ) + Vh + K * K) / d, 2.0 * (K * K - Vh) / d,
              ((Vh - Vb * K / shelfQ) + K * K) / d};
  k.shelfA = {1.0, 2.0 * (K * K - 1.0) / d, ((1.0 - K / shelfQ) + K * K) / d};

  // High-pass prototype: f0 = 38.13547087602444 Hz, Q = 0.5003270373238773. Its
  // numerator is not normalised.
  const double passQ = 0.5003270373238773;
  K = std::tan(119.8061151453059 / fs);
  d = (1.0 + K / passQ) + K * K;
  k.passB = {1.0, -2.0, 1.0};
  k.passA = {1.0, 2.0 * (K * K - 1.0) / d, ((1.0 - K / passQ) + K * K) / d};
  return k;
}

Signal kWeight(std::span<const double> x, double fs) {
  const KWeighting k = kWeighting(fs);
  return lfilter(k.passB, k.passA, lfilter(k.shelfB, k.shelfA, x));
}

double integratedLUFS(const Audio& audio) {
  const double fs = static_cast<double>(audio.SR);
  const std::size_t n = audio.L.size();

  // 400 ms blocks every 100 ms, truncated to whole samples. Below 10 Hz the hop would be
  // zero samples and the walk would never end, so it is at least one sample. Below 2.5 Hz
  // a block holds no whole sample: there is nothing to measure.
  const double blockSamples = 0.4 * fs;
  const double hopSamples = 0.1 * fs;
  if (!(blockSamples >= 1.0)) return kAbsoluteGate;
  const auto B = static_cast<std::size_t>(blockSamples);
  const std::size_t H = hopSamples >= 1.0 ? static_cast<std::size_t>(hopSamples) : 1;
  if (n < B) return kAbsoluteGate;

  const Signal yL = kWeight(audio.L, fs);
  // The channels of an Audio always match; a shorter R reads as silence past its end.
  Signal rightPadded;
  std::span<const double> right = audio.R;
  if (right.size() < n) {
    rightPadded.assign(n, 0.0);
    std::copy(right.begin(), right.end(), rightPadded.begin());
    right = rightPadded;
  }
  const Signal yR = kWeight(right.first(n), fs);

  std::vector<double> c(n + 1);
  c[0] = 0.0;
  for (std::size_t i = 0; i < n; ++i) c[i + 1] = (yL[i] * yL[i] + c[i]) + yR[i] * yR[i];

  const double blockLength = static_cast<double>(B);
  std::vector<double> kept;
  for (std::size_t s = 0; s + B <= n; s += H) {
    const double z = (c[s + B] - c[s]) / blockLength;
    if (10.0 * std::log10(z + 1e-20) - kOffsetLU > kAbsoluteGate) kept.push_back(z);
  }
  if (kept.empty()) return kAbsoluteGate;

  double sum = 0.0;
  for (double z : kept) sum = sum + z;
  const double m = sum / static_cast<double>(kept.size());
  const double threshold = 10.0 * std::log10(m) - kOffsetLU - kRelativeGate;

  double sum2 = 0.0;
  std::size_t count2 = 0;
  for (double z : kept) {
    if (10.0 * std::log10(z) - kOffsetLU > threshold) {
      sum2 = sum2 + z;
      ++count2;
    }
  }
  if (count2 == 0) return kAbsoluteGate;
  return 10.0 * std::log10(sum2 / static_cast<double>(count2)) - kOffsetLU;
}

}  // namespace qv7
