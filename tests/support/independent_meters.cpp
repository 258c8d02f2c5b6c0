/*
 * Finds the peak between samples by windowed-sinc interpolation, and the level of stray spectral
 * lines by evaluating a windowed DFT sum directly at each frequency. With QV7_HAVE_EBUR128
 * defined, libebur128 supplies a second true peak and a loudness, each call running the whole
 * measurement again. Stereo peaks are the larger of the two channels, with a tiny floor so that
 * silence reads -400 dB.
 */
#include "support/independent_meters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#ifdef QV7_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace qv7::testing {
namespace {

constexpr double kPi = std::numbers::pi;

double reconstructedPeak(const Signal& x) {
  constexpr int kHalf = 64, kPoints = 32;
  constexpr double kBeta = 10.0;
  std::vector<double> taps(static_cast<std::size_t>(kPoints * 2 * kHalf));
  for (int k = 0; k < kPoints; ++k) {
    const double d = static_cast<double>(k) / kPoints;
    for (int j = 0; j < 2 * kHalf; ++j) {
      // Row k weighs samples t-63 to t+64 for the point t + k/32. With k = 8, j = 63 is sample t
      // at u = -0.25 and j = 64 is sample t+1 at 0.75. The kernel is even, so the sign of u does
      // not matter.
      const double u = static_cast<double>(j - kHalf + 1) - d;  // point minus sample
      const double s = u == 0 ? 1.0 : std::sin(kPi * u) / (kPi * u);
      const double r = u / kHalf;
      taps[static_cast<std::size_t>(k * 2 * kHalf + j)] =
          s * std::cyl_bessel_i(0.0, kBeta * std::sqrt(std::max(0.0, 1 - r * r))) /
          std::cyl_bessel_i(0.0, kBeta);
    }
  }
  double top = 0;
  for (double v : x) top = std::max(top, std::fabs(v));
  const double gate = top * 0.5;
  const auto n = static_cast<long>(x.size());
  double peak = top;
  for (long t = 0; t < n; ++t) {
    const double next = t + 1 < n ? std::fabs(x[static_cast<std::size_t>(t + 1)]) : 0.0;
    // An interval is skipped only when both its ends are below half the largest sample.
    if (std::max(std::fabs(x[static_cast<std::size_t>(t)]), next) < gate) continue;
    for (int k = 1; k < kPoints; ++k) {
      double s = 0;
      for (int j = 0; j < 2 * kHalf; ++j) {
        const long i = t + j - kHalf + 1;
        if (i >= 0 && i < n) {
          s += x[static_cast<std::size_t>(i)] * taps[static_cast<std::size_t>(k * 2 * kHalf + j)];
        }
      }
      peak = std::max(peak, std::fabs(s));
    }
  }
  return peak;
}

}  // namespace

double reconstructedPeakDB(const Audio& audio) {
  const double peak = std::max(reconstructedPeak(audio.L), reconstructedPeak(audio.R));
  return 20 * std::log10(peak + 1e-20);
}

#ifdef QV7_HAVE_EBUR128
namespace {
struct Ebur128 {
  double lufs = 0, peak = 0;
};
Ebur128 ebur128Measure(const Audio& a) {
  ebur128_state* st =
      ebur128_init(2, static_cast<unsigned long>(a.SR), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // The library takes interleaved frames, L0 R0 L1 R1, and a count per channel. R must be at least
  // as long as L.
  std::vector<double> frames(2 * a.L.size());
  for (std::size_t i = 0; i < a.L.size(); ++i) {
    frames[2 * i] = a.L[i];
    frames[2 * i + 1] = a.R[i];
  }
  ebur128_add_frames_double(st, frames.data(), a.L.size());
  Ebur128 r;
  double pl = 0, pr = 0;
  ebur128_loudness_global(st, &r.lufs);
  ebur128_true_peak(st, 0, &pl);
  ebur128_true_peak(st, 1, &pr);
  r.peak = std::max(pl, pr);
  ebur128_destroy(&st);
  return r;
}
}  // namespace

double ebur128TruePeakDB(const Audio& audio) {
  return 20 * std::log10(ebur128Measure(audio).peak + 1e-20);
}
double ebur128Loudness(const Audio& audio) { return ebur128Measure(audio).lufs; }
#endif

double strongestLineAwayDB(const Signal& x, std::size_t start, double sampleRate, double f0,
                           double away, double from) {
  constexpr std::size_t N = 8192;
  std::vector<double> w(N);
  for (std::size_t i = 0; i < N; ++i) {
    const double p = 2 * kPi * static_cast<double>(i) / (N - 1);
    // The main lobe of this window reaches four bins either side, about 21.5 Hz at a rate of
    // 44100; a smaller `away` would count the skirt of f0 itself as a stray line.
    w[i] = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
  }
  auto power = [&](double f) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < N; ++i) {
      const std::size_t at = start + i;
      const double v = at < x.size() ? x[at] * w[i] : 0.0;
      const double phase = -2 * kPi * f * static_cast<double>(i) / sampleRate;
      re += v * std::cos(phase);
      im += v * std::sin(phase);
    }
    return re * re + im * im;
  };
  const double bin = sampleRate / N;
  double carrier = 0;
  // The highest reading within two bins is the reference, so a line slightly off f0 still serves.
  // The window must hold energy there, since carrier is the divisor below.
  for (double f = f0 - 2 * bin; f <= f0 + 2 * bin; f += bin / 4)
    carrier = std::max(carrier, power(f));
  double worst = 0;
  for (double f = from; f < std::min(20000.0, sampleRate / 2); f += bin / 4) {
    if (std::fabs(f - f0) <= away) continue;
    worst = std::max(worst, power(f));
  }
  // These are powers, hence 10 and not 20: a ratio of 1e-6 is -60 dB.
  return 10 * std::log10(worst / carrier + 1e-30);
}

}  // namespace qv7::testing
