// Lane types for code written once for a plain double and for vectors of doubles.
//
// The engine's own math (exact_math_lanes.h) and the curves built on it are templates over
// the lane type T: double, V4 (four lanes) or V8 (eight). Every lane does exactly what the
// plain double does, operation for operation, so a vector result equals the scalar one to
// the bit. Comparisons give a bool for a double and a lane mask for a vector; `c ? a : b`
// picks per lane in both, which is how the code branches.
#pragma once

#include <cstdint>

namespace qv7::lanes {

typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));
typedef long long I4 __attribute__((vector_size(32)));
typedef long long I8 __attribute__((vector_size(64)));

template <class T>
struct IntOf;
template <>
struct IntOf<double> {
  using type = long long;
};
template <>
struct IntOf<V4> {
  using type = I4;
};
template <>
struct IntOf<V8> {
  using type = I8;
};
// The integer lanes of the same width as T's.
template <class T>
using Int = typename IntOf<T>::type;

// The bits of each lane, and back.
template <class T>
[[gnu::always_inline]] inline Int<T> bitsOf(const T& x) {
  Int<T> i;
  __builtin_memcpy(&i, &x, sizeof i);
  return i;
}
template <class T>
[[gnu::always_inline]] inline T fromBits(const Int<T>& i) {
  T x;
  __builtin_memcpy(&x, &i, sizeof x);
  return x;
}

// c in every lane.
template <class T>
[[gnu::always_inline]] inline T splat(double c) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return c;
  } else {
    return T{} + c;
  }
}
template <class T>
[[gnu::always_inline]] inline Int<T> splatInt(long long c) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return c;
  } else {
    return Int<T>{} + c;
  }
}

// Unaligned loads and stores. Vectors go by reference: passing them by value would tie
// the baseline build to the AVX calling convention.
template <class T>
[[gnu::always_inline]] inline T load(const double* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
[[gnu::always_inline]] inline void store(double* p, const T& v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Whether every lane of a comparison's result is true.
template <class M>
[[gnu::always_inline]] inline bool all(const M& m) {
  if constexpr (sizeof(M) == 1) {
    return m;
  } else {
    long long acc = -1;
    for (unsigned i = 0; i < sizeof(M) / sizeof(long long); ++i) acc &= m[i];
    return acc != 0;
  }
}

// The correctly rounded square root of each lane.
template <class T>
[[gnu::always_inline]] inline T sqrt(const T& x) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return __builtin_sqrt(x);
  } else {
    T r;
    for (unsigned i = 0; i < sizeof(T) / sizeof(double); ++i) r[i] = __builtin_sqrt(x[i]);
    return r;
  }
}

}  // namespace qv7::lanes
