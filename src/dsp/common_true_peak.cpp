// The true peak that the common loudness meters report. Theirs is a short interpolation:
// a 49-tap sinc under a Hann window, fourfold below 96 kHz and twofold below 192 kHz,
// neither scaled nor long enough to keep out the images of content near the Nyquist
// frequency. On masters with strong content above about 18 kHz it reads up to 0.2 dB over
// the band-limited truth, which the fine reading (fine_true_peak.cpp) gives. A master must
// pass those meters too, so the final trim keeps this reading under the ceiling as well;
// the report still gives the accurate figure.
//
// Phase p of the interpolated signal at input position n adds h[j] x[n - j / F] over the
// taps j = p (mod F), in ascending j, skipping the taps that are zero by construction (the
// sinc's zeros and the window's ends). Every position whose taps meet a sample is read,
// which reads a little more than a streaming meter (it stops at the last sample); no delay
// matters, as only the largest value is kept. Neighbouring positions run side by side in
// vector lanes (AVX-512, AVX2 or plain x86-64, picked at run time), each lane one
// position's own sum in tap order, so every path reads the same values; the channels run
// on two threads.
#include "dsp/common_true_peak.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/two_threads.h"
#include "dsp/exact_math.h"
#include "dsp/lanes.h"
#include "dsp/vector_isa.h"

namespace qv7 {

namespace {

constexpr std::size_t kCentre = (kCommonTaps - 1) / 2;  // 24
constexpr std::size_t kPiece = 4096;                    // positions per block

// The largest |sum| of one phase over positions [0, count) of a block, whose inputs are
// padded[reach - delay + k]: W positions per vector, each lane its own sum in tap order.
template <class V>
[[gnu::always_inline]] inline double phasePeakBody(const double* padded, const CommonTap* taps,
                                                   std::size_t ntaps, std::size_t reach,
                                                   std::size_t count) {
  constexpr std::size_t W = sizeof(V) / sizeof(double);
  V top = {};
  std::size_t k = 0;
  for (; k + W <= count; k += W) {
    V acc = {};
    for (std::size_t t = 0; t < ntaps; ++t) {
      acc = acc + lanes::load<V>(padded + (reach - taps[t].delay) + k) * taps[t].weight;
    }
    top = top > acc ? top : acc;
    top = top > -acc ? top : -acc;
  }
  double peak = 0;
  for (std::size_t i = 0; i < W; ++i) peak = std::max(peak, top[i]);
  for (; k < count; ++k) {
    double acc = 0.0;
    for (std::size_t t = 0; t < ntaps; ++t) {
      acc = acc + padded[(reach - taps[t].delay) + k] * taps[t].weight;
    }
    peak = std::max(peak, std::fabs(acc));
  }
  return peak;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) double phasePeakAVX512(const double* padded,
                                                          const CommonTap* taps, std::size_t ntaps,
                                                          std::size_t reach, std::size_t count) {
  return phasePeakBody<lanes::V8>(padded, taps, ntaps, reach, count);
}
__attribute__((target("avx2"))) double phasePeakAVX2(const double* padded, const CommonTap* taps,
                                                     std::size_t ntaps, std::size_t reach,
                                                     std::size_t count) {
  return phasePeakBody<lanes::V4>(padded, taps, ntaps, reach, count);
}
#endif
double phasePeakPlain(const double* padded, const CommonTap* taps, std::size_t ntaps,
                      std::size_t reach, std::size_t count) {
  return phasePeakBody<lanes::V4>(padded, taps, ntaps, reach, count);
}

double phasePeak(const double* padded, const std::vector<CommonTap>& taps, std::size_t reach,
                 std::size_t count) {
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return phasePeakAVX512(padded, taps.data(), taps.size(), reach, count);
    case Isa::avx2:
      return phasePeakAVX2(padded, taps.data(), taps.size(), reach, count);
    case Isa::plain:
      break;
  }
#endif
  return phasePeakPlain(padded, taps.data(), taps.size(), reach, count);
}

double channelPeak(const Signal& x, const std::vector<std::vector<CommonTap>>& phases,
                   std::size_t reach, const Progress& progress) {
  const std::size_t n = x.size();
  const std::size_t positions = n + reach;  // the last sample still meets the longest tap
  std::vector<double> padded(kPiece + reach);
  double peak = 0;
  for (std::size_t a = 0; a < positions; a += kPiece) {
    const std::size_t count = std::min(kPiece, positions - a);
    // padded[k] = x[a - reach + k], zeros outside the signal.
    for (std::size_t k = 0; k < count + reach; ++k) {
      const std::size_t i = a + k;
      padded[k] = i >= reach && i - reach < n ? x[i - reach] : 0.0;
    }
    for (const std::vector<CommonTap>& phase : phases) {
      peak = std::max(peak, phasePeak(padded.data(), phase, reach, count));
    }
    progress.advance(static_cast<double>(std::min(count, n > a ? n - a : 0)));
  }
  return peak;
}

}  // namespace

std::size_t commonFactor(double sampleRate) {
  if (sampleRate < 96000) return 4;
  if (sampleRate < 192000) return 2;
  return 1;
}

std::array<double, kCommonTaps> commonTaps(std::size_t factor) {
  constexpr double kPi = 3.141592653589793;
  std::array<double, kCommonTaps> h{};
  const double f = static_cast<double>(factor);
  for (std::size_t j = 0; j < kCommonTaps; ++j) {
    const double m = static_cast<double>(j) - static_cast<double>(kCentre);
    double c = 1.0;
    if (j != kCentre) c = exact::sin(m * kPi / f) / (m * kPi / f);
    h[j] = c * (0.5 * (1.0 - exact::cos(2.0 * kPi * static_cast<double>(j) / 48.0)));
  }
  return h;
}

CommonReader commonReader(double sampleRate) {
  CommonReader reader;
  reader.factor = commonFactor(sampleRate);
  const std::size_t factor = reader.factor;
  const std::array<double, kCommonTaps> h = commonTaps(factor);
  reader.phases.resize(factor);
  for (std::size_t j = 0; j < kCommonTaps; ++j) {
    const bool sincZero = j != kCentre && (j > kCentre ? j - kCentre : kCentre - j) % factor == 0;
    if (sincZero || j == 0 || j == kCommonTaps - 1) continue;
    reader.phases[j % factor].push_back(CommonTap{j / factor, h[j]});
  }
  return reader;
}

double commonPeakAt(const CommonReader& reader, std::span<const double> L,
                    std::span<const double> R, std::size_t t) {
  const std::size_t n = L.size();
  const std::size_t position = t + kCentre / reader.factor;
  double peak = 0;
  for (const std::vector<CommonTap>& phase : reader.phases) {
    // Each channel's sum in tap order, as the whole-signal reading adds it; a sample
    // outside the signal adds nothing.
    double l = 0.0, r = 0.0;
    for (const CommonTap& tap : phase) {
      if (tap.delay > position) continue;
      const std::size_t i = position - tap.delay;
      if (i >= n) continue;
      l = l + L[i] * tap.weight;
      if (i < R.size()) r = r + R[i] * tap.weight;
    }
    peak = std::max(peak, std::fabs(l));
    peak = std::max(peak, std::fabs(r));
  }
  return peak;
}

double commonTruePeakDB(const Audio& audio, const Progress& progress) {
  const CommonReader reader = commonReader(static_cast<double>(audio.SR));
  const std::size_t reach = (kCommonTaps - 1) / reader.factor;
  double left = 0, right = 0;
  inParallel([&] { left = channelPeak(audio.L, reader.phases, reach, progress); },
             [&] { right = channelPeak(audio.R, reader.phases, reach, progress); });
  const double peak = std::max(left, right);
  if (!(peak > 0)) return -400;
  return 20 * exact::log10(peak);
}

}  // namespace qv7
