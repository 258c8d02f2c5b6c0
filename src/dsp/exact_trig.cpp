// The engine's own sin, cos and tan (scalar only: filter design calls them a few times).
//
// Idea: reduce x exactly to r = x - j pi/2 with |r| <= pi/4 (plus a rounding's worth),
// held as a double-double, sum the Taylor series of sin r and cos r in double-double, and
// round once, so each result is within about 0.5 ulp. Reduction: |x| < 2^20 subtracts
// j pi/2 in five 33-bit pieces of pi/2 (each j * piece exact, 165 bits in all, enough for
// the closest any double below 2^20 comes to a multiple of pi/2); larger x multiply their
// 53-bit integer significand by the 256 bits of 2/pi that matter at their exponent, in
// 32-bit integer pieces (Payne and Hanek's method), which gives x 2/pi modulo 4 with 128
// fraction bits. Series: 12 terms each for |r| < 0.8, the first left out below 2^-80.
// Trade-off: slower than a libm by a large factor, which does not matter for a few calls
// per master; simple to check.
//
// Constants: 2/pi in 32-bit pieces, pi/2 in 33-bit pieces and as a double-double, printed
// with mpmath at 2000 bits; the series coefficients 1/n! are formed in double-double by
// division, once.
#include <bit>
#include <cstdint>

#include "dsp/double_double.h"
#include "dsp/exact_math.h"

namespace qv7::exact {
namespace {

struct DD {
  double hi = 0, lo = 0;
};

DD norm(double hi, double lo) {
  DD r;
  dd::fastTwoSum(hi, lo, r.hi, r.lo);
  return r;
}

DD add(const DD& a, const DD& b) {
  double s, e;
  dd::twoSum(a.hi, b.hi, s, e);
  return norm(s, e + (a.lo + b.lo));
}

DD mul(const DD& a, const DD& b) {
  double p, e;
  dd::twoProd(a.hi, b.hi, p, e);
  return norm(p, e + (a.hi * b.lo + a.lo * b.hi));
}

DD neg(const DD& a) { return DD{-a.hi, -a.lo}; }

DD div(const DD& a, const DD& b) {
  const double q1 = a.hi / b.hi;
  DD r = add(a, neg(mul(b, DD{q1, 0})));
  const double q2 = r.hi / b.hi;
  r = add(r, neg(mul(b, DD{q2, 0})));
  const double q3 = r.hi / b.hi;
  return add(norm(q1, q2), DD{q3, 0});
}

constexpr int kTerms = 12;

// 1/n! for n < 2 kTerms, as double-doubles.
struct InverseFactorials {
  DD v[2 * kTerms];
  InverseFactorials() {
    v[0] = DD{1, 0};
    for (int n = 1; n < 2 * kTerms; ++n) v[n] = div(v[n - 1], DD{static_cast<double>(n), 0});
  }
};
const InverseFactorials& inverseFactorials() {
  static const InverseFactorials f;
  return f;
}

// sin r and cos r for |r| < 0.8.
void sinCos(const DD& r, DD& s, DD& c) {
  const DD* f = inverseFactorials().v;
  const DD z = mul(r, r);
  DD S = (kTerms - 1) % 2 ? neg(f[2 * kTerms - 1]) : f[2 * kTerms - 1];
  DD C = (kTerms - 1) % 2 ? neg(f[2 * kTerms - 2]) : f[2 * kTerms - 2];
  for (int n = kTerms - 2; n >= 0; --n) {
    S = add(mul(S, z), n % 2 ? neg(f[2 * n + 1]) : f[2 * n + 1]);
    C = add(mul(C, z), n % 2 ? neg(f[2 * n]) : f[2 * n]);
  }
  s = mul(S, r);
  c = C;
}

constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kRound = 0x1.8p52;
// pi/2 in 33-bit pieces: j * piece is exact for j < 2^20.
constexpr double kPiOver2Pieces[5] = {0x1.921fb54400000p+0, 0x1.0b4611a600000p-34,
                                      0x1.3198a2e000000p-69, 0x1.b839a25200000p-104,
                                      0x1.2704453300000p-142};
constexpr DD kPiOver2{0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
// 2/pi = sum of kTwoOverPiBits[t] 2^(-32 (t + 1)).
constexpr std::uint32_t kTwoOverPiBits[42] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041, 0xfe5163ab,
    0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c, 0xfe1deb1c, 0xb129a73e,
    0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41, 0x3991d639, 0x835339f4, 0x9c845f8b,
    0xbdf9283b, 0x1ff897ff, 0xde05980f, 0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7,
    0x4f463f66, 0x9e5fea2d, 0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1,
    0x1f8d5d08, 0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d, 0xa9e39161, 0x5ee61b08};

// x (finite, >= 2^20) = (j + 4n) pi/2 + r.
void reduceLarge(double x, int& j, DD& r) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t M = (bits & 0x000fffffffffffffULL) | (1ULL << 52);
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1075;  // x = M 2^e, e >= -32
  // Piece t of 2/pi adds M piece 2^(e - 32t - 32): a multiple of 4 when e - 32t - 32 >= 2.
  const int t0 = e >= 34 ? (e - 34) / 32 + 1 : 0;
  const int s = e - 32 * t0 - 32;  // in [-64, 1]
  // A = sum over u < 8 of M piece(t0 + u) 2^(32 (7 - u)), in 32-bit limbs, so that
  // x 2/pi = A 2^(s - 224) + (pieces left out, below 2^-168).
  std::uint64_t a[12] = {};
  const std::uint64_t mh = M >> 32, ml = M & 0xffffffffULL;
  for (int u = 0; u < 8; ++u) {
    const std::uint64_t w = kTwoOverPiBits[t0 + u];
    const int pos = 7 - u;
    const std::uint64_t lo = ml * w, hi = mh * w;
    a[pos] += lo & 0xffffffffULL;
    a[pos + 1] += (lo >> 32) + (hi & 0xffffffffULL);
    a[pos + 2] += hi >> 32;
  }
  for (int i = 0; i < 11; ++i) {
    a[i + 1] += a[i] >> 32;
    a[i] &= 0xffffffffULL;
  }
  const auto bitsAt = [&](int pos, int count) {  // bits pos .. pos + count - 1 of A
    const std::uint64_t both = a[pos / 32] | (a[pos / 32 + 1] << 32);
    return (both >> (pos % 32)) & ((1ULL << count) - 1);
  };
  const int point = 224 - s;  // bit of A worth 1
  j = static_cast<int>(bitsAt(point, 2));
  double c1 = static_cast<double>(bitsAt(point - 32, 32));
  if (c1 >= 0x1p31) {  // fraction >= 1/2: the next multiple is nearer
    c1 = c1 - 0x1p32;
    j = (j + 1) & 3;
  }
  DD f;
  dd::twoSum(c1 * 0x1p-32, static_cast<double>(bitsAt(point - 64, 32)) * 0x1p-64, f.hi, f.lo);
  f = add(f, DD{static_cast<double>(bitsAt(point - 96, 32)) * 0x1p-96, 0});
  f = add(f, DD{static_cast<double>(bitsAt(point - 128, 32)) * 0x1p-128, 0});
  r = mul(f, kPiOver2);
}

// x (finite, >= 0) = (j + 4n) pi/2 + r.
void reduce(double x, int& j, DD& r) {
  if (x <= 0.785398163397448) {
    j = 0;
    r = DD{x, 0};
    return;
  }
  if (x >= 0x1p20) return reduceLarge(x, j, r);
  const double jd = (x * kTwoOverPi + kRound) - kRound;
  j = static_cast<int>(jd) & 3;
  r = DD{x - jd * kPiOver2Pieces[0], 0};  // exact (Sterbenz)
  for (int i = 1; i < 5; ++i) r = add(r, DD{-(jd * kPiOver2Pieces[i]), 0});
}

enum class Fn { sin, cos, tan };

double trig(double x, Fn fn) {
  if (!(x - x == 0)) return x - x;  // inf or NaN: NaN
  const double a = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(1ULL << 63));
  if (a < 0x1p-27) return fn == Fn::cos ? 1.0 : x;  // x^2/6, x^2/3, x^2/2 below 2^-54
  int j;
  DD r, s, c;
  reduce(a, j, r);
  sinCos(r, s, c);
  DD out;
  switch (fn) {
    case Fn::sin:
      out = j == 0 ? s : j == 1 ? c : j == 2 ? neg(s) : neg(c);
      break;
    case Fn::cos:
      out = j == 0 ? c : j == 1 ? neg(s) : j == 2 ? neg(c) : s;
      break;
    case Fn::tan:
      out = j % 2 == 0 ? div(s, c) : neg(div(c, s));
      break;
  }
  const double y = out.hi + out.lo;
  return fn != Fn::cos && x < 0 ? -y : y;
}

}  // namespace

double sin(double x) { return trig(x, Fn::sin); }
double cos(double x) { return trig(x, Fn::cos); }
double tan(double x) { return trig(x, Fn::tan); }

}  // namespace qv7::exact
