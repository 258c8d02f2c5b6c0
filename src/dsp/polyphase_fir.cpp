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
#include <cmath>

#include "dsp/oversampling.h"
#include "dsp/vector_isa.h"

namespace qv7 {
namespace {

typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

// Unaligned loads and stores. Vectors go by reference: passing them by value would tie
// the baseline build to the AVX calling convention.
template <typename V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <typename V>
[[gnu::always_inline]] inline void store(double* p, const V& v) {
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
double downsampleAt(const double* const P[4], std::size_t m, std::size_t i, const double* h) {
  const std::size_t c = 4 * i + kTapCentre;
  const std::size_t jlo = c < kTaps - 1 ? 0 : c - (kTaps - 1);
  const std::size_t jhi = std::min(c, m - 1);
  double sum = 0.0;
  for (std::size_t j = jlo; j <= jhi; ++j) sum = sum + P[j & 3][j >> 2] * h[c - j];
  return sum;
}

// Positions t0 .. t0 + 2W - 1 (W lanes in V), all with their whole window inside x:
// phase 0 adds x[t-10 .. t+10] with taps 80, 76, .. 0; phase p > 0 adds x[t-9 .. t+10]
// with taps 76+p, .. p. Eight accumulators keep the adds of one tap independent.
// The outputs go to P[p][at .. at + 2W): at = t0 in the whole phases, or 0 in a small
// buffer of the block's own.
template <typename V>
[[gnu::always_inline]] inline void upsampleBlock(const double* x, std::size_t t0,
                                                 double* const P[4], std::size_t at) {
  constexpr std::size_t W = sizeof(V) / sizeof(double);
  const double* h = interpTaps.data();
  const double* base = x + t0 - 10;
  V a0 = {}, b0 = {}, a1 = {}, b1 = {}, a2 = {}, b2 = {}, a3 = {}, b3 = {};
  V xa, xb;
  {
    load(xa, base);
    load(xb, base + W);
    a0 = a0 + xa * h[80];
    b0 = b0 + xb * h[80];
  }
#pragma GCC unroll 20
  for (std::size_t k = 1; k <= 20; ++k) {
    load(xa, base + k);
    load(xb, base + k + W);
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
  store(P[0] + at, a0);
  store(P[0] + at + W, b0);
  store(P[1] + at, a1);
  store(P[1] + at + W, b1);
  store(P[2] + at, a2);
  store(P[2] + at + W, b2);
  store(P[3] + at, a3);
  store(P[3] + at + W, b3);
}

// Outputs i0 .. i0 + N*W - 1 (N vectors of W lanes), all with their 81 high-rate samples
// inside the signal: term 4q + r reads phase r at i - 10 + q with tap 80 - 4q - r. Each
// add waits on the one before it in its own sum, so N sums run side by side to keep the
// adder busy; with N = 4 the loop is bound by multiplies and adds, not by their latency.
template <typename V, std::size_t N>
[[gnu::always_inline]] inline void downsampleBlock(const double* const P[4], std::size_t i0,
                                                   double* z, const double* h) {
  constexpr std::size_t W = sizeof(V) / sizeof(double);
  V acc[N] = {};
  V u;
#pragma GCC unroll 20
  for (std::size_t q = 0; q < 20; ++q) {
#pragma GCC unroll 4
    for (std::size_t r = 0; r < 4; ++r) {
      const double* p = P[r] + i0 - 10 + q;
      const double tap = h[80 - 4 * q - r];
#pragma GCC unroll 8
      for (std::size_t k = 0; k < N; ++k) {
        load(u, p + k * W);
        acc[k] = acc[k] + u * tap;
      }
    }
  }
  const double* p = P[0] + i0 + 10;
#pragma GCC unroll 8
  for (std::size_t k = 0; k < N; ++k) {
    load(u, p + k * W);
    acc[k] = acc[k] + u * h[0];
    store(z + i0 + k * W, acc[k]);
  }
}

template <typename V>
[[gnu::always_inline]] inline void upsampleBody(const double* x, std::size_t n,
                                                double* const P[4]) {
  // Positions 10 .. n-11 see their whole window.
  std::size_t t = 0;
  const std::size_t interiorEnd = n >= 21 ? n - 10 : 0;
  for (; t < n && (t < 10 || t >= interiorEnd); ++t) {
    for (std::size_t p = 0; p < 4; ++p) P[p][t] = upsampleAt(x, n, 4 * t + p);
  }
  constexpr std::size_t wide = 2 * sizeof(V) / sizeof(double);
  for (; t + wide <= interiorEnd; t += wide) upsampleBlock<V>(x, t, P, t);
  for (; t + 8 <= interiorEnd; t += 8) upsampleBlock<V4>(x, t, P, t);
  for (; t < n; ++t) {
    for (std::size_t p = 0; p < 4; ++p) P[p][t] = upsampleAt(x, n, 4 * t + p);
  }
}

// The largest |value| of the four phases at positions [first, last) of upsample4 over
// x[0 .. n), folded into peaks[0 .. last - first) (each kept unless a value exceeds it).
// The phases are the very values upsampleBody writes, taken from a block-sized buffer
// instead of the whole high-rate signal; the largest of a set is the same in any order.
template <typename V>
[[gnu::always_inline]] inline void upsamplePeaksBody(const double* x, std::size_t n,
                                                     std::size_t first, std::size_t last,
                                                     double* peaks) {
  auto fold = [&](std::size_t t, double v) {
    const double a = std::fabs(v);
    if (a > peaks[t - first]) peaks[t - first] = a;
  };
  auto one = [&](std::size_t t) {
    for (std::size_t p = 0; p < 4; ++p) fold(t, upsampleAt(x, n, 4 * t + p));
  };
  constexpr std::size_t wide = 2 * sizeof(V) / sizeof(double);
  double room[4][wide];
  double* const local[4] = {room[0], room[1], room[2], room[3]};
  auto block = [&](std::size_t t, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      double m = peaks[t - first + k];
      for (std::size_t p = 0; p < 4; ++p) {
        const double a = std::fabs(room[p][k]);
        m = a > m ? a : m;
      }
      peaks[t - first + k] = m;
    }
  };
  const std::size_t interiorEnd = n >= 21 ? n - 10 : 0;
  std::size_t t = first;
  for (; t < last && (t < 10 || t >= interiorEnd); ++t) one(t);
  const std::size_t end = std::min(last, interiorEnd);
  for (; t + wide <= end; t += wide) {
    upsampleBlock<V>(x, t, local, 0);
    block(t, wide);
  }
  for (; t + 8 <= end; t += 8) {
    upsampleBlock<V4>(x, t, local, 0);
    block(t, 8);
  }
  for (; t < last; ++t) one(t);
}

template <typename V, std::size_t N>
[[gnu::always_inline]] inline void downsampleBody(const double* const P[4], std::size_t m,
                                                  std::size_t from, std::size_t to, double* z,
                                                  const double* h) {
  // Outputs 10 .. (m - 41) / 4 see all 81 samples.
  const std::size_t interiorEnd = m >= 81 ? (m - 41) / 4 + 1 : 0;
  std::size_t i = from;
  for (; i < to && (i < 10 || i >= interiorEnd); ++i) z[i] = downsampleAt(P, m, i, h);
  constexpr std::size_t wide = N * sizeof(V) / sizeof(double);
  for (; i + wide <= std::min(to, interiorEnd); i += wide) downsampleBlock<V, N>(P, i, z, h);
  for (; i + 4 <= std::min(to, interiorEnd); i += 4) downsampleBlock<V4, 1>(P, i, z, h);
  for (; i < to; ++i) z[i] = downsampleAt(P, m, i, h);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void upsampleAVX512(const double* x, std::size_t n,
                                                       double* const P[4]) {
  upsampleBody<V8>(x, n, P);
}
__attribute__((target("avx512f"))) void upsamplePeaksAVX512(const double* x, std::size_t n,
                                                            std::size_t first, std::size_t last,
                                                            double* peaks) {
  upsamplePeaksBody<V8>(x, n, first, last, peaks);
}
__attribute__((target("avx512f"))) void downsampleAVX512(const double* const P[4], std::size_t m,
                                                         std::size_t from, std::size_t to,
                                                         double* z, const double* h) {
  downsampleBody<V8, 4>(P, m, from, to, z, h);
}
__attribute__((target("avx2"))) void upsampleAVX2(const double* x, std::size_t n,
                                                  double* const P[4]) {
  upsampleBody<V4>(x, n, P);
}
__attribute__((target("avx2"))) void upsamplePeaksAVX2(const double* x, std::size_t n,
                                                       std::size_t first, std::size_t last,
                                                       double* peaks) {
  upsamplePeaksBody<V4>(x, n, first, last, peaks);
}
__attribute__((target("avx2"))) void downsampleAVX2(const double* const P[4], std::size_t m,
                                                    std::size_t from, std::size_t to, double* z,
                                                    const double* h) {
  downsampleBody<V4, 4>(P, m, from, to, z, h);
}
#endif

void upsamplePlain(const double* x, std::size_t n, double* const P[4]) {
  upsampleBody<V4>(x, n, P);
}
void upsamplePeaksPlain(const double* x, std::size_t n, std::size_t first, std::size_t last,
                        double* peaks) {
  upsamplePeaksBody<V4>(x, n, first, last, peaks);
}
void downsamplePlain(const double* const P[4], std::size_t m, std::size_t from, std::size_t to,
                     double* z, const double* h) {
  downsampleBody<V4, 4>(P, m, from, to, z, h);
}

}  // namespace

void upsamplePhases(const double* x, std::size_t n, double* const phases[4]) {
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return upsampleAVX512(x, n, phases);
    case Isa::avx2:
      return upsampleAVX2(x, n, phases);
    case Isa::plain:
      break;
  }
#endif
  upsamplePlain(x, n, phases);
}

void upsamplePeaks(const double* x, std::size_t n, std::size_t first, std::size_t last,
                   double* peaks) {
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return upsamplePeaksAVX512(x, n, first, last, peaks);
    case Isa::avx2:
      return upsamplePeaksAVX2(x, n, first, last, peaks);
    case Isa::plain:
      break;
  }
#endif
  upsamplePeaksPlain(x, n, first, last, peaks);
}

void downsamplePhases(const double* const phases[4], std::size_t m, std::size_t from,
                      std::size_t to, double* z, const Taps& taps) {
  const double* h = taps.data();
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return downsampleAVX512(phases, m, from, to, z, h);
    case Isa::avx2:
      return downsampleAVX2(phases, m, from, to, z, h);
    case Isa::plain:
      break;
  }
#endif
  downsamplePlain(phases, m, from, to, z, h);
}

void interleavePhases(const double* const phases[4], std::size_t n, double* y) {
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t p = 0; p < 4; ++p) y[4 * t + p] = phases[p][t];
  }
}

}  // namespace qv7
