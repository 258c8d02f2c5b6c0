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

void halfbandUp(const double* y, std::size_t m, double* u) {
  double c[kHalfbandPairs];
  for (std::size_t k = 0; k < kHalfbandPairs; ++k) c[k] = 2.0 * halfbandTaps[k];
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(m) ? y[i] : 0.0;
  };
  constexpr std::size_t K = kHalfbandPairs;
  for (std::size_t j = 0; j < m; ++j) {
    u[2 * j] = y[j];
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
    u[2 * j + 1] = s;
  }
}

void halfbandDown(const double* u, std::size_t m, double* y) {
  const std::size_t len = 2 * m;
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(len) ? u[i] : 0.0;
  };
  constexpr std::size_t K = kHalfbandPairs;
  for (std::size_t j = 0; j < m; ++j) {
    double s = 0.5 * u[2 * j];
    if (2 * j >= 2 * K - 1 && 2 * j + 2 * K - 1 < len) {
      for (std::size_t k = 0; k < K; ++k)
        s = s + halfbandTaps[k] * (u[2 * j - 1 - 2 * k] + u[2 * j + 1 + 2 * k]);
    } else {
      const auto jj = static_cast<std::ptrdiff_t>(2 * j);
      for (std::size_t k = 0; k < K; ++k) {
        const auto kk = static_cast<std::ptrdiff_t>(2 * k);
        s = s + halfbandTaps[k] * (at(jj - 1 - kk) + at(jj + 1 + kk));
      }
    }
    y[j] = s;
  }
}

}  // namespace qv7
