// Error-free transformations: a sum or a product of two doubles as the rounded result plus
// its exact rounding error, from + - * alone (Knuth's two-sum, Dekker's fast two-sum,
// Veltkamp's split and Dekker's product). A pair hi + lo carries about 106 bits, which is
// what lets the engine's own math round only once at its end. No fused multiply-add: the
// build keeps every product rounded on its own (-ffp-contract=off), which Dekker's
// product relies on. Templates over the lane type (double or a vector of doubles).
#pragma once

namespace qv7::dd {

// s + e == a + b exactly, s = fl(a + b).
template <class T>
[[gnu::always_inline]] inline void twoSum(const T& a0, const T& b0, T& s, T& e) {
  const T a = a0, b = b0;  // the outputs may be the inputs
  s = a + b;
  const T bb = s - a;
  e = (a - (s - bb)) + (b - bb);
}

// The same when |a| >= |b| (or a == 0).
template <class T>
[[gnu::always_inline]] inline void fastTwoSum(const T& a0, const T& b0, T& s, T& e) {
  const T a = a0, b = b0;
  s = a + b;
  e = b - (s - a);
}

// a == hi + lo with hi holding the upper 26 bits of a's 53 (exact unless |a| > 2^995).
template <class T>
[[gnu::always_inline]] inline void split(const T& a0, T& hi, T& lo) {
  const T a = a0;
  const T c = a * 134217729.0;  // 2^27 + 1
  hi = c - (c - a);
  lo = a - hi;
}

// p + e == a * b exactly, p = fl(a * b), unless the product underflows.
template <class T>
[[gnu::always_inline]] inline void twoProd(const T& a0, const T& b0, T& p, T& e) {
  const T a = a0, b = b0;
  p = a * b;
  T ah, al, bh, bl;
  split(a, ah, al);
  split(b, bh, bl);
  e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

}  // namespace qv7::dd
