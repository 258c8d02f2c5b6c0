// The engine's own exp, 10^y, log10 and tanh, written once for a double and for vectors of
// doubles (lanes.h), so that every lane gives the bits the scalar form gives.
//
// Idea: each function reduces its argument exactly, evaluates the reduced function as a
// double-double (a pair hi + lo, double_double.h) to about 2^-57 relative, and rounds
// once at the end. The result is therefore within 0.5 ulp plus a few hundredths of an ulp
// of the true value (measured against MPFR in tests/dsp/exact_math_test.cpp), on every
// compiler and platform, because only + - * /, and exact bit operations run, in the
// written order. Trade-off: a few dozen more operations than a table-driven libm, which
// the vector lanes more than pay back; no tables, so no gathers.
//
//   exp:   x = k ln2 + r, |r| <= ln2/2, with ln2 in three 32-bit pieces so k * piece is
//          exact; expm1(r) = r + r^2/2 + r^3 (1/3! + r/4! + ... + r^12/15!), the first two
//          terms exact in double-double; the last term left out is below 2^-63.
//   10^y:  exp of y ln10, with y ln10 formed as a double-double.
//   log10: x = 2^m f, f in [sqrt(1/2), sqrt(2)); log f = 2 atanh(s), s = (f-1)/(f+1)
//          as a double-double, |s| <= 0.1716, series 2s + 2s^3 (1/3 + s^2/5 + ... +
//          s^20/23); then (m ln2 + log f) / ln10 in double-double.
//   tanh:  E = expm1(2|x|) as a double-double, tanh = E / (E + 2) divided in double-double;
//          |x| < 2^-27 gives x and |x| > 19.1 gives 1 (both already the rounded values).
//
// Special values: exp(+-inf) = inf / 0, results past the range overflow to inf or round
// to subnormals and 0; log10(+-0) = -inf, log10(x < 0) = NaN, log10(inf) = inf; tanh keeps
// the sign of +-0 and gives +-1 for +-inf; NaN gives NaN everywhere. Subnormal results
// may round twice (at most 1 ulp); subnormal arguments are exact inputs like any other.
//
// Constants: the pieces of ln2, ln10, 1/ln10, 1/ln2 and sqrt(2) and the series
// coefficients are the given reals rounded to nearest (pieces: leading bits, the rest
// next), printed with mpmath at 400 bits.
#pragma once

#include <limits>

#include "dsp/double_double.h"
#include "dsp/lanes.h"

namespace qv7::exact {
namespace detail {

using lanes::fromBits;
using lanes::Int;
using lanes::splat;
using lanes::splatInt;

inline constexpr double kRound = 0x1.8p52;  // adding and subtracting it rounds to an integer
inline constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// ln2 = kLn2A + kLn2B + kLn2C + O(2^-97); each piece has 32 bits, so k * piece is exact
// for |k| < 2^21.
inline constexpr double kLn2A = 0x1.62e42fee00000p-1;
inline constexpr double kLn2B = 0x1.a39ef35600000p-33;
inline constexpr double kLn2C = 0x1.93c7673000000p-65;
inline constexpr double kLn10H = 0x1.26bb1bbb55516p+1;  // ln10 = H + L + O(2^-106)
inline constexpr double kLn10L = -0x1.f48ad494ea3e9p-53;
inline constexpr double kInvLn10H = 0x1.bcb7b1526e50ep-2;  // 1/ln10 = H + L + O(2^-110)
inline constexpr double kInvLn10L = 0x1.95355baaafad3p-57;
inline constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

// The nearest integer to an integral double k (|k| < 2^51), and back.
template <class T>
[[gnu::always_inline]] inline Int<T> toInt(const T& k) {
  return lanes::bitsOf<T>(k + kRound) - lanes::bitsOf<T>(splat<T>(kRound));
}
template <class T>
[[gnu::always_inline]] inline T toDouble(const Int<T>& i) {
  return fromBits<T>(i + lanes::bitsOf<T>(splat<T>(kRound))) - kRound;
}

// 1/3! + r/4! + ... + r^12/15! by Horner's rule from the highest term, rounded at each
// step: the tail of e^r shared by exp and the curves' tanh.
template <class T>
[[gnu::always_inline]] inline T factorialSeries(const T& r) {
  T p = splat<T>(0x1.ae7f3e733b81fp-41);  // 1/15!
  p = p * r + 0x1.93974a8c07c9dp-37;      // 1/14!
  p = p * r + 0x1.6124613a86d09p-33;      // 1/13!
  p = p * r + 0x1.1eed8eff8d898p-29;      // 1/12!
  p = p * r + 0x1.ae64567f544e4p-26;      // 1/11!
  p = p * r + 0x1.27e4fb7789f5cp-22;      // 1/10!
  p = p * r + 0x1.71de3a556c734p-19;      // 1/9!
  p = p * r + 0x1.a01a01a01a01ap-16;      // 1/8!
  p = p * r + 0x1.a01a01a01a01ap-13;      // 1/7!
  p = p * r + 0x1.6c16c16c16c17p-10;      // 1/6!
  p = p * r + 0x1.1111111111111p-7;       // 1/5!
  p = p * r + 0x1.5555555555555p-5;       // 1/4!
  return p * r + 0x1.5555555555555p-3;    // 1/3!
}

// 2^i for -1022 <= i <= 1023.
template <class T>
[[gnu::always_inline]] inline T pow2(const Int<T>& i) {
  return fromBits<T>((i + 1023) << 52);
}

// x = xh + xl (|x| < 2^10, |xl| <= ulp(xh)) as k ln2 + r, and expm1(r) = eh + el.
template <class T>
[[gnu::always_inline]] inline void expReduced(const T& xh, const T& xl, T& k, T& eh, T& el) {
  k = (xh * kInvLn2 + kRound) - kRound;
  const T a = xh - k * kLn2A;  // exact: a product of 43 bits, then Sterbenz
  T rh, rl;
  dd::twoSum(a, -(k * kLn2B), rh, rl);
  rl = rl + (xl - k * kLn2C);
  dd::fastTwoSum(rh, rl, rh, rl);
  // r^2 / 2 exactly, then r^3 (1/3! + r/4! + ... + r^12/15!) in plain doubles.
  T sh, sl;
  dd::twoProd(rh, rh, sh, sl);
  sh = sh * 0.5;
  sl = sl * 0.5;
  const T p = factorialSeries(rh);
  const T tail = ((sh + sh) * rh) * p;
  // r + r^2/2 + (the rest, each part far below the first two).
  T h, l;
  dd::fastTwoSum(rh, sh, h, l);
  l = l + (((sl + rh * rl) + rl) + tail);
  dd::fastTwoSum(h, l, eh, el);
}

// 2^k (1 + eh + el), rounded once (twice for a subnormal result).
template <class T>
[[gnu::always_inline]] inline T expFinish(const T& k, const T& eh, const T& el) {
  T s, t;
  dd::fastTwoSum(splat<T>(1.0), eh, s, t);
  t = t + el;
  const T y = s + t;
  // Two steps, so that 2^k itself need not be a double.
  const Int<T> ki = toInt(k);
  const Int<T> k1 = ki >> 1;
  return (y * pow2<T>(k1)) * pow2<T>(ki - k1);
}

}  // namespace detail

// e^x.
template <class T>
[[gnu::always_inline]] inline T lanesExp(const T& x) {
  using namespace detail;
  T xc = x > 710.0 ? splat<T>(710.0) : x;    // past the overflow threshold already
  xc = xc < -746.0 ? splat<T>(-746.0) : xc;  // below half the smallest subnormal already
  T k, eh, el;
  expReduced(xc, splat<T>(0.0), k, eh, el);
  const T y = expFinish(k, eh, el);
  return x != x ? x + x : y;
}

// 10^y.
template <class T>
[[gnu::always_inline]] inline T lanesExp10(const T& y) {
  using namespace detail;
  T yc = y > 310.0 ? splat<T>(310.0) : y;
  yc = yc < -330.0 ? splat<T>(-330.0) : yc;
  T xh, xl;
  dd::twoProd(yc, splat<T>(kLn10H), xh, xl);
  xl = xl + yc * kLn10L;
  dd::fastTwoSum(xh, xl, xh, xl);
  T k, eh, el;
  expReduced(xh, xl, k, eh, el);
  const T r = expFinish(k, eh, el);
  return y != y ? y + y : r;
}

// log10(x).
template <class T>
[[gnu::always_inline]] inline T lanesLog10(const T& x) {
  using namespace detail;
  using I = Int<T>;
  // Subnormals (and 0 and negatives, which are replaced below) are scaled into range.
  const auto tiny = x < 0x1p-1022;
  const T xs = tiny ? x * 0x1p54 : x;
  const I ix = lanes::bitsOf<T>(xs);
  I m = ((ix >> 52) & 0x7ff) - 1023;
  m = tiny ? m - 54 : m;
  T f = fromBits<T>((ix & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
  const auto high = f > kSqrt2;
  f = high ? f * 0.5 : f;
  m = high ? m + 1 : m;
  const T md = toDouble<T>(m);
  // s = (f - 1) / (f + 1) = sh + sl.
  const T num = f - 1.0;  // exact
  T u, ul;
  dd::twoSum(f, splat<T>(1.0), u, ul);
  const T sh = num / u;
  T p, pe;
  dd::twoProd(sh, u, p, pe);
  const T sl = (((num - p) - pe) - sh * ul) / u;
  const T z = sh * sh;
  T q = splat<T>(0x1.642c8590b2164p-5);  // 1/23
  q = q * z + 0x1.8618618618618p-5;      // 1/21
  q = q * z + 0x1.af286bca1af28p-5;      // 1/19
  q = q * z + 0x1.e1e1e1e1e1e1ep-5;      // 1/17
  q = q * z + 0x1.1111111111111p-4;      // 1/15
  q = q * z + 0x1.3b13b13b13b14p-4;      // 1/13
  q = q * z + 0x1.745d1745d1746p-4;      // 1/11
  q = q * z + 0x1.c71c71c71c71cp-4;      // 1/9
  q = q * z + 0x1.2492492492492p-3;      // 1/7
  q = q * z + 0x1.999999999999ap-3;      // 1/5
  q = q * z + 0x1.5555555555555p-2;      // 1/3
  const T tail = (sh * z) * q;
  // ln x = m ln2 + 2 sh + (2 sl + 2 tail), then times 1/ln10.
  T h, l;
  dd::twoSum(md * kLn2A, sh + sh, h, l);
  l = l + ((md * kLn2B + md * kLn2C) + ((sl + sl) + (tail + tail)));
  dd::fastTwoSum(h, l, h, l);
  T r, re;
  dd::twoProd(h, splat<T>(kInvLn10H), r, re);
  T out = r + ((re + h * kInvLn10L) + l * kInvLn10H);
  constexpr double inf = std::numeric_limits<double>::infinity();
  out = x == inf ? splat<T>(inf) : out;
  out = x == 0.0 ? splat<T>(-inf) : out;
  out = x < 0.0 ? splat<T>(std::numeric_limits<double>::quiet_NaN()) : out;
  return x != x ? x + x : out;
}

// tanh(x).
template <class T>
[[gnu::always_inline]] inline T lanesTanh(const T& x) {
  using namespace detail;
  using I = Int<T>;
  const I sign = lanes::bitsOf<T>(x) & splatInt<T>(static_cast<long long>(1ULL << 63));
  const T a = fromBits<T>(lanes::bitsOf<T>(x) ^ sign);
  // Past 19.1, tanh is within 2^-54 of 1 and rounds to 1; the clamp keeps 2^k exact.
  const T ac = a > 19.1 ? splat<T>(19.1) : a;
  T k, eh, el;
  expReduced(ac + ac, splat<T>(0.0), k, eh, el);
  // E = e^(2a) - 1 = (2^k - 1) + 2^k (eh + el).
  const T p2k = pow2<T>(toInt(k));
  T Eh, El;
  dd::twoSum(p2k - 1.0, p2k * eh, Eh, El);
  El = El + p2k * el;
  dd::fastTwoSum(Eh, El, Eh, El);
  // D = E + 2, then E / D: the quotient's first double, and the remainder over D.
  T Dh, Dl;
  dd::twoSum(splat<T>(2.0), Eh, Dh, Dl);
  Dl = Dl + El;
  dd::fastTwoSum(Dh, Dl, Dh, Dl);
  const T q1 = Eh / Dh;
  T p, pe;
  dd::twoProd(q1, Dh, p, pe);
  const T q = q1 + ((((Eh - p) - pe) + El) - q1 * Dl) / Dh;
  T t = a < 0x1p-27 ? a : q;  // tanh a = a (1 - a^2/3 ...) rounds to a
  t = a > 19.1 ? splat<T>(1.0) : t;
  const T r = fromBits<T>(lanes::bitsOf<T>(t) | sign);
  return x != x ? x + x : r;
}

// tanh(x) in plain double arithmetic, within 4 ulp: the curves run it on every sample at
// eight times the rate, where the double-double steps of lanesTanh cost two and a half
// times as much and buy accuracy far below what any sample keeps. e^(2a) - 1 from the same
// reduction and series as exp, rounded at each step, then (e^(2a) - 1) / (e^(2a) + 1).
template <class T>
[[gnu::always_inline]] inline T lanesQuickTanh(const T& x) {
  using namespace detail;
  const Int<T> sign = lanes::bitsOf<T>(x) & splatInt<T>(static_cast<long long>(1ULL << 63));
  const T a = fromBits<T>(lanes::bitsOf<T>(x) ^ sign);
  const T y = (a > 19.1 ? splat<T>(19.1) : a) * 2.0;
  const T k = (y * kInvLn2 + kRound) - kRound;
  const T r = ((y - k * kLn2A) - k * kLn2B) - k * kLn2C;
  // e^r - 1 = r + r^2 (1/2! + r/3! + ... + r^13/15!)
  const T p = factorialSeries(r) * r + 0.5;  // ... + r^13/15!, then 1/2!
  const T m = r + (r * r) * p;
  // E = e^(2a) - 1 = (2^k - 1) + 2^k m: no cancellation, as m > -0.3.
  const T p2k = pow2<T>(toInt(k));
  const T E = (p2k - 1.0) + p2k * m;
  T t = E / (E + 2.0);
  t = a < 0x1p-27 ? a : t;  // tanh a = a (1 - a^2/3 ...) rounds to a
  t = a > 19.1 ? splat<T>(1.0) : t;
  const T out = fromBits<T>(lanes::bitsOf<T>(t) | sign);
  return x != x ? x + x : out;
}

}  // namespace qv7::exact
