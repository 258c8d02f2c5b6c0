// Half-band doubling for the curves. The fourfold signal carries the music below a
// quarter of its own Nyquist frequency, so the filter that doubles it again needs a pass
// band to 1/16 of the new rate and a stop band from 7/16 only: 23 taps of a Kaiser-windowed
// half-band sinc (beta 12, 109 dB down) reach that, and half of them are zero. Run
// down again after a curve, it removes what the curve put between 7/16 and 1/2 of the
// eightfold rate, which would otherwise fold onto the audible band; the harmonics that a
// fourfold curve folds there (the tenth and eleventh of a 17 kHz tone at 44.1 kHz) are
// those. Both directions are linear-phase about the sample itself: no delay.
#include "dsp/halfband.h"

#include <algorithm>
#include <cmath>

#include "base/audio.h"
#include "dsp/exact_math.h"
#include "dsp/oversampling.h"
#include "dsp/vector_isa.h"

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

namespace {

// The inside of each loop, n outputs whose taps all lie inside: y points at the first
// output's own sample. Written plainly so the compiler runs neighbouring outputs in vector
// lanes, each keeping its own sum in the written order; compiled for each vector unit.
[[gnu::always_inline]] inline void middlesBody(const double* c, const double* __restrict y,
                                               double* __restrict odd, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const double* in = y + j;
    double s = 0.0;
    s = s + c[0] * (in[0] + in[1]);
    s = s + c[1] * (in[-1] + in[2]);
    s = s + c[2] * (in[-2] + in[3]);
    s = s + c[3] * (in[-3] + in[4]);
    s = s + c[4] * (in[-4] + in[5]);
    s = s + c[5] * (in[-5] + in[6]);
    odd[j] = s;
  }
}

[[gnu::always_inline]] inline void halveBody(const double* h, const double* __restrict even,
                                             const double* __restrict odd, double* __restrict y,
                                             std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const double* o = odd + j;
    double s = 0.5 * even[j];
    s = s + h[0] * (o[-1] + o[0]);
    s = s + h[1] * (o[-2] + o[1]);
    s = s + h[2] * (o[-3] + o[2]);
    s = s + h[3] * (o[-4] + o[3]);
    s = s + h[4] * (o[-5] + o[4]);
    s = s + h[5] * (o[-6] + o[5]);
    y[j] = s;
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void middlesAVX512(const double* c, const double* y, double* odd,
                                                      std::size_t n) {
  middlesBody(c, y, odd, n);
}
__attribute__((target("avx2"))) void middlesAVX2(const double* c, const double* y, double* odd,
                                                 std::size_t n) {
  middlesBody(c, y, odd, n);
}
__attribute__((target("avx512f"))) void halveAVX512(const double* h, const double* even,
                                                    const double* odd, double* y, std::size_t n) {
  halveBody(h, even, odd, y, n);
}
__attribute__((target("avx2"))) void halveAVX2(const double* h, const double* even,
                                               const double* odd, double* y, std::size_t n) {
  halveBody(h, even, odd, y, n);
}
#endif
void middlesPlain(const double* c, const double* y, double* odd, std::size_t n) {
  middlesBody(c, y, odd, n);
}
void halvePlain(const double* h, const double* even, const double* odd, double* y, std::size_t n) {
  halveBody(h, even, odd, y, n);
}

void middlesInside(const double* c, const double* y, double* odd, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return middlesAVX512(c, y, odd, n);
    case Isa::avx2:
      return middlesAVX2(c, y, odd, n);
    case Isa::plain:
      break;
  }
#endif
  middlesPlain(c, y, odd, n);
}

void halveInside(const double* h, const double* even, const double* odd, double* y, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return halveAVX512(h, even, odd, y, n);
    case Isa::avx2:
      return halveAVX2(h, even, odd, y, n);
    case Isa::plain:
      break;
  }
#endif
  halvePlain(h, even, odd, y, n);
}

}  // namespace

void halfbandMiddles(const double* y, std::size_t m, std::size_t from, std::size_t to,
                     double* odd) {
  constexpr std::size_t K = kHalfbandPairs;
  double c[K];
  for (std::size_t k = 0; k < K; ++k) c[k] = 2.0 * halfbandTaps[k];
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(m) ? y[i] : 0.0;
  };
  auto edge = [&](std::size_t j) {
    const auto jj = static_cast<std::ptrdiff_t>(j);
    double s = 0.0;
    for (std::size_t k = 0; k < K; ++k) {
      const auto kk = static_cast<std::ptrdiff_t>(k);
      s = s + c[k] * (at(jj - kk) + at(jj + 1 + kk));
    }
    odd[j - from] = s;
  };
  // Inside: j - 5 >= 0 and j + 6 < m.
  const std::size_t lo = std::clamp<std::size_t>(K - 1, from, to);
  const std::size_t hi = std::clamp<std::size_t>(m >= K ? m - K : 0, lo, to);
  for (std::size_t j = from; j < lo; ++j) edge(j);
  if (lo < hi) middlesInside(c, y + lo, odd + (lo - from), hi - lo);
  for (std::size_t j = hi; j < to; ++j) edge(j);
}

void halfbandHalve(const double* even, const double* odd, std::size_t base, std::size_t m,
                   std::size_t from, std::size_t to, double* y) {
  constexpr std::size_t K = kHalfbandPairs;
  const double* h = halfbandTaps.data();
  // Odd sample i of the whole signal (u[2i + 1]), 0 outside it.
  auto at = [&](std::ptrdiff_t i) {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(m) ? odd[i - static_cast<std::ptrdiff_t>(base)]
                                                        : 0.0;
  };
  auto edge = [&](std::size_t j) {
    const auto jj = static_cast<std::ptrdiff_t>(j);
    double s = 0.5 * even[j - base];
    for (std::size_t k = 0; k < K; ++k) {
      const auto kk = static_cast<std::ptrdiff_t>(k);
      s = s + h[k] * (at(jj - 1 - kk) + at(jj + kk));
    }
    y[j - from] = s;
  };
  // Inside: j - 6 >= 0 and j + 5 < m.
  const std::size_t lo = std::clamp<std::size_t>(K, from, to);
  const std::size_t hi = std::clamp<std::size_t>(m >= K - 1 ? m - (K - 1) : 0, lo, to);
  for (std::size_t j = from; j < lo; ++j) edge(j);
  if (lo < hi) halveInside(h, even + (lo - base), odd + (lo - base), y + (lo - from), hi - lo);
  for (std::size_t j = hi; j < to; ++j) edge(j);
}

void halfbandUp(const double* y, std::size_t m, double* u) {
  Signal odd(m);
  halfbandMiddles(y, m, 0, m, odd.data());
  for (std::size_t j = 0; j < m; ++j) {
    u[2 * j] = y[j];
    u[2 * j + 1] = odd[j];
  }
}

void halfbandDown(const double* u, std::size_t m, double* y) {
  Signal even(m), odd(m);
  for (std::size_t j = 0; j < m; ++j) {
    even[j] = u[2 * j];
    odd[j] = u[2 * j + 1];
  }
  halfbandHalve(even.data(), odd.data(), 0, m, 0, m, y);
}

}  // namespace qv7
