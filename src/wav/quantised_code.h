// A dithered, scaled sample as its 24-bit code, in vector lanes (dsp/lanes.h): the writer
// rounds whole runs of samples at once, and every lane gives the bits a plain double gives.
#pragma once

#include "dsp/lanes.h"

namespace qv7 {

inline constexpr double kMaxCode = 8388607.0;  // 24-bit two's complement range
inline constexpr double kMinCode = -8388608.0;

// y rounded to the nearest integer, halves away from zero (std::round's value), then held to the
// code range. The part towards zero comes from adding and taking away 2^52, which rounds to the
// nearest whole number, and one step back where that went up: exact below 2^52. The dither
// makes the fraction random, so every step up or down is a select, not a branch.
struct QuantisedCode {
  template <class T>
  [[gnu::always_inline]] T operator()(const T& y) const {
    const T zero = lanes::splat<T>(0.0), one = lanes::splat<T>(1.0);
    const T big = lanes::splat<T>(0x1p52);
    const T magnitude = y < zero ? -y : y;
    T whole = (magnitude + big) - big;
    whole = whole > magnitude ? whole - one : whole;
    const T t = y < zero ? -whole : whole;  // towards zero
    const T f = y - t;                      // exact
    T r = t + (f >= lanes::splat<T>(0.5) ? one : zero) - (f <= lanes::splat<T>(-0.5) ? one : zero);
    r = magnitude < big ? r : y;  // already whole, infinite or NaN
    r = r > lanes::splat<T>(kMaxCode) ? lanes::splat<T>(kMaxCode) : r;
    r = r < lanes::splat<T>(kMinCode) ? lanes::splat<T>(kMinCode) : r;
    // The chain never hands over NaN; silence is the harmless way to write one.
    return r == r ? r : zero;
  }
};

}  // namespace qv7
