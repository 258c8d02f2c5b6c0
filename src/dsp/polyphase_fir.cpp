// Polyphase forms of the 81-tap interpolation filter, computed several outputs at a time.
//
// Every output keeps its own sum in the same ascending order as the one-at-a-time form
// (multiply, then add, from a start of 0.0); a vector lane is simply one output's sum, so
// the results are identical to the bit. Up-sampling: the four phases of eight neighbouring
// input positions share each loaded run of input, 81 products per four positions.
// Down-sampling: output i adds high-rate samples 4i - 40 .. 4i + 40, which in the phase
// layout are unit-stride runs, so eight neighbouring outputs (two vectors) load them
// directly. Outputs whose taps reach past either end of the signal take the plain path.
//
// The vector code is compiled twice, for AVX2 (without FMA: a fused multiply-add would
// round once instead of twice) and for the baseline x86-64, picked once at run time so
// the program runs on any x86-64 processor.
#include "dsp/polyphase_fir.h"

#include <algorithm>

#include "dsp/oversampling.h"

namespace qv7 {
namespace {

typedef double V4 __attribute__((vector_size(32)));

// Unaligned loads and stores. Vectors go by reference: passing them by value would tie
// the baseline build to the AVX calling convention.
[[gnu::always_inline]] inline void load(V4& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
[[gnu::always_inline]] inline void store(double* p, const V4& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// High-rate sample i of upsample4 over x[0 .. n), one at a time.
double upsampleAt(const double* x, std::size_t n, std::size_t i) {
  const double* h = interpTaps.data();
  const std::size_t c = i + kTapCentre;
  const std::size_t jlo = c < kTaps - 1 ? 0 : (c - (kTaps - 1) + 3) / 4;
  const std::size_t jhi = std::min(c / 4, n - 1);
  double sum = 0.0;
  for (std::size_t j = jlo; j <= jhi; ++j) sum = sum + x[j] * h[c - 4 * j];
  return 4.0 * sum;
}

// Output i of downsample4, one at a time.
double downsampleAt(const double* const P[4], std::size_t m, std::size_t i) {
  const double* h = interpTaps.data();
  const std::size_t c = 4 * i + kTapCentre;
  const std::size_t jlo = c < kTaps - 1 ? 0 : c - (kTaps - 1);
  const std::size_t jhi = std::min(c, m - 1);
  double sum = 0.0;
  for (std::size_t j = jlo; j <= jhi; ++j) sum = sum + P[j & 3][j >> 2] * h[c - j];
  return sum;
}

// Positions t0 .. t0+7, all with their whole window inside x: phase 0 adds
// x[t-10 .. t+10] with taps 80, 76, .. 0; phase p > 0 adds x[t-9 .. t+10] with taps
// 76+p, .. p.
[[gnu::always_inline]] inline void upsampleEight(const double* x, std::size_t t0,
                                                 double* const P[4]) {
  const double* h = interpTaps.data();
  const double* base = x + t0 - 10;
  V4 a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {};
  V4 xa, xb;
  {
    load(xa, base);
    load(xb, base + 4);
    a0 = a0 + xa * h[80];
    b0 = b0 + xb * h[80];
  }
#pragma GCC unroll 20
  for (std::size_t k = 1; k <= 20; ++k) {
    load(xa, base + k);
    load(xb, base + k + 4);
    const std::size_t tap = 80 - 4 * k;
    a0 = a0 + xa * h[tap];
    b0 = b0 + xb * h[tap];
    a1 = a1 + xa * h[tap + 1];
    b1 = b1 + xb * h[tap + 1];
    a2 = a2 + xa * h[tap + 2];
    b2 = b2 + xb * h[tap + 2];
    a3 = a3 + xa * h[tap + 3];
    b3 = b3 + xb * h[tap + 3];
  }
  a0 = 4.0 * a0;
  b0 = 4.0 * b0;
  a1 = 4.0 * a1;
  b1 = 4.0 * b1;
  a2 = 4.0 * a2;
  b2 = 4.0 * b2;
  a3 = 4.0 * a3;
  b3 = 4.0 * b3;
  store(P[0] + t0, a0);
  store(P[0] + t0 + 4, b0);
  store(P[1] + t0, a1);
  store(P[1] + t0 + 4, b1);
  store(P[2] + t0, a2);
  store(P[2] + t0 + 4, b2);
  store(P[3] + t0, a3);
  store(P[3] + t0 + 4, b3);
}

// Outputs i0 .. i0+7, all with their 81 high-rate samples inside the signal: term
// 4q + r reads phase r at i - 10 + q with tap 80 - 4q - r.
[[gnu::always_inline]] inline void downsampleEight(const double* const P[4], std::size_t i0,
                                                   double* z) {
  const double* h = interpTaps.data();
  V4 a = {}, b = {}, u, v;
#pragma GCC unroll 20
  for (std::size_t q = 0; q < 20; ++q) {
    for (std::size_t r = 0; r < 4; ++r) {
      const double* p = P[r] + i0 - 10 + q;
      const double tap = h[80 - 4 * q - r];
      load(u, p);
      load(v, p + 4);
      a = a + u * tap;
      b = b + v * tap;
    }
  }
  const double* p = P[0] + i0 + 10;
  load(u, p);
  load(v, p + 4);
  a = a + u * h[0];
  b = b + v * h[0];
  store(z + i0, a);
  store(z + i0 + 4, b);
}

[[gnu::always_inline]] inline void upsampleBody(const double* x, std::size_t n,
                                                double* const P[4]) {
  // Positions 10 .. n-11 see their whole window.
  std::size_t t = 0;
  const std::size_t interiorEnd = n >= 21 ? n - 10 : 0;
  for (; t < n && (t < 10 || t >= interiorEnd); ++t) {
    for (std::size_t p = 0; p < 4; ++p) P[p][t] = upsampleAt(x, n, 4 * t + p);
  }
  for (; t + 8 <= interiorEnd; t += 8) upsampleEight(x, t, P);
  for (; t < n; ++t) {
    for (std::size_t p = 0; p < 4; ++p) P[p][t] = upsampleAt(x, n, 4 * t + p);
  }
}

[[gnu::always_inline]] inline void downsampleBody(const double* const P[4], std::size_t m,
                                                  std::size_t from, std::size_t to, double* z) {
  // Outputs 10 .. (m - 41) / 4 see all 81 samples.
  const std::size_t interiorEnd = m >= 81 ? (m - 41) / 4 + 1 : 0;
  std::size_t i = from;
  for (; i < to && (i < 10 || i >= interiorEnd); ++i) z[i] = downsampleAt(P, m, i);
  for (; i + 8 <= std::min(to, interiorEnd); i += 8) downsampleEight(P, i, z);
  for (; i < to; ++i) z[i] = downsampleAt(P, m, i);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void upsampleAVX2(const double* x, std::size_t n,
                                                  double* const P[4]) {
  upsampleBody(x, n, P);
}
__attribute__((target("avx2"))) void downsampleAVX2(const double* const P[4], std::size_t m,
                                                    std::size_t from, std::size_t to, double* z) {
  downsampleBody(P, m, from, to, z);
}
#endif

void upsamplePlain(const double* x, std::size_t n, double* const P[4]) { upsampleBody(x, n, P); }
void downsamplePlain(const double* const P[4], std::size_t m, std::size_t from, std::size_t to,
                     double* z) {
  downsampleBody(P, m, from, to, z);
}

bool hasAVX2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace

void upsamplePhases(const double* x, std::size_t n, double* const phases[4]) {
#if defined(__x86_64__) || defined(__i386__)
  if (hasAVX2()) return upsampleAVX2(x, n, phases);
#endif
  upsamplePlain(x, n, phases);
}

void downsamplePhases(const double* const phases[4], std::size_t m, std::size_t from,
                      std::size_t to, double* z) {
#if defined(__x86_64__) || defined(__i386__)
  if (hasAVX2()) return downsampleAVX2(phases, m, from, to, z);
#endif
  downsamplePlain(phases, m, from, to, z);
}

}  // namespace qv7
