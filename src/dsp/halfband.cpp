// Half-band doubling for the curves. The fourfold signal carries the music below a
// quarter of its own Nyquist frequency, so the filter that doubles it again needs a pass
// band to 1/16 of the new rate and a stop band from 7/16 only: 23 taps of a Kaiser-windowed
// half-band sinc (beta 12, 109 dB down) reach that, and half of them are zero. Run
// down again after a curve, it removes what the curve put between 7/16 and 1/2 of the
// eightfold rate, which would otherwise fold onto the audible band; the harmonics that a
// fourfold curve folds there (the tenth and eleventh of a 17 kHz tone at 44.1 kHz) are
// those. Both directions are linear-phase about the sample itself: no delay.
#include "dsp/halfband.h"

#include <cmath>

#include "dsp/exact_math.h"
#include "dsp/oversampling.h"

namespace qv7 {
namespace {

std::array<double, kHalfbandPairs> buildHalfbandTaps() {
  constexpr double kBeta = 12.0;                  // Kaiser shape: 109 dB down from 7/16
  constexpr double kHalfPi = 1.5707963267948966;  // sinc zeros at even offsets
  constexpr double kEdge = 11.0;                  // the outermost tap's offset
  const double i0Beta = besselI0(kBeta);
  std::array<double, kHalfbandPairs> h{};
  double sum = 0.0;
  for (std::size_t k = 0; k < kHalfbandPairs; ++k) {
    const double n = static_cast<double>(2 * k + 1);
    const double v = kHalfPi * n;
    const double s = 0.5 * (exact::sin(v) / v);
    const double r = n / kEdge;
    const double w = besselI0(kBeta * std::sqrt(1.0 - r * r)) / i0Beta;
    h[k] = s * w;
    sum = sum + h[k];
  }
  // Scaled so the pairs' taps add to exactly a half around the centre's half.
  for (double& v : h) v = v * (0.25 / sum);
  return h;
}

}  // namespace

const std::array<double, kHalfbandPairs> halfbandTaps = buildHalfbandTaps();

void halfbandUp(const double* y, std::size_t m, std::size_t from, std::size_t to, double* u) {
  double c[kHalfbandPairs];
  for (std::size_t k = 0; k < kHalfbandPairs; ++k) c[k] = 2.0 * halfbandTaps[k];
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(m) ? y[i] : 0.0;
  };
  constexpr std::size_t K = kHalfbandPairs;
  for (std::size_t j = from; j < to; ++j) {
    double s = 0.0;
    if (j >= K - 1 && j + K < m) {
      for (std::size_t k = 0; k < K; ++k) s = s + c[k] * (y[j - k] + y[j + 1 + k]);
    } else {
      const auto jj = static_cast<std::ptrdiff_t>(j);
      for (std::size_t k = 0; k < K; ++k) {
        const auto kk = static_cast<std::ptrdiff_t>(k);
        s = s + c[k] * (at(jj - kk) + at(jj + 1 + kk));
      }
    }
    u[2 * (j - from)] = y[j];
    u[2 * (j - from) + 1] = s;
  }
}

void halfbandDown(const double* part, std::size_t base, std::size_t count, std::size_t m,
                  std::size_t from, std::size_t to, double* y) {
  const auto whole = static_cast<std::ptrdiff_t>(2 * m);
  const auto b = static_cast<std::ptrdiff_t>(base);
  // Sample i of u: from the part, or 0 outside the signal.
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < whole ? part[i - b] : 0.0; };
  constexpr std::size_t K = kHalfbandPairs;
  for (std::size_t j = from; j < to; ++j) {
    const std::size_t c = 2 * j;
    double s = 0.5 * part[c - base];
    if (c >= base + 2 * K - 1 && c + 2 * K - 1 < base + count) {
      const double* p = part + (c - base);
      for (std::size_t k = 0; k < K; ++k)
        s = s + halfbandTaps[k] * (p[-1 - static_cast<std::ptrdiff_t>(2 * k)] + p[1 + 2 * k]);
    } else {
      const auto cc = static_cast<std::ptrdiff_t>(c);
      for (std::size_t k = 0; k < K; ++k) {
        const auto kk = static_cast<std::ptrdiff_t>(2 * k);
        s = s + halfbandTaps[k] * (at(cc - 1 - kk) + at(cc + 1 + kk));
      }
    }
    y[j - from] = s;
  }
}

}  // namespace qv7
