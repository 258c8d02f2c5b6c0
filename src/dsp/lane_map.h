// A per-sample curve over an array, in the widest vector lanes the processor offers.
//
// A curve that is a template over the lane type (lanes.h) runs a vector at a time in
// AVX-512, AVX2 or plain x86-64 code, picked at run time (vector_isa.h), and as a single
// double for the last few values; since every lane computes what the double computes,
// the result does not depend on the path or on where the array starts. A curve that takes
// only a double runs one value at a time.
#pragma once

#include <cstddef>
#include <type_traits>

#include "dsp/lanes.h"
#include "dsp/vector_isa.h"

namespace qv7 {
namespace lanemap {

template <class V, class F>
[[gnu::always_inline]] inline void body(const F& f, const double* in, double* out, std::size_t n) {
  constexpr std::size_t W = sizeof(V) / sizeof(double);
  std::size_t i = 0;
  for (; i + W <= n; i += W) {
    const V v = lanes::load<V>(in + i);
    lanes::store(out + i, f(v));
  }
  for (; i < n; ++i) out[i] = f(in[i]);
}

// Flattened: the curve and the math in it are inlined into each form, so they are
// compiled for its vector unit and no vector crosses a call (the calling conventions for
// vectors differ between the units).
#if defined(__x86_64__) || defined(__i386__)
template <class F>
__attribute__((target("avx512f"), flatten)) void avx512(const F& f, const double* in, double* out,
                                                        std::size_t n) {
  body<lanes::V8>(f, in, out, n);
}
template <class F>
__attribute__((target("avx2"), flatten)) void avx2(const F& f, const double* in, double* out,
                                                   std::size_t n) {
  body<lanes::V4>(f, in, out, n);
}
#endif
template <class F>
__attribute__((flatten)) void plain(const F& f, const double* in, double* out, std::size_t n) {
  body<lanes::V4>(f, in, out, n);
}

}  // namespace lanemap

// out[i] = f(in[i]) for i < n; out may be in.
template <class F>
void mapLanes(const F& f, const double* in, double* out, std::size_t n) {
  if constexpr (std::is_invocable_v<const F&, const lanes::V4&>) {
#if defined(__x86_64__) || defined(__i386__)
    switch (widestIsa()) {
      case Isa::avx512:
        return lanemap::avx512(f, in, out, n);
      case Isa::avx2:
        return lanemap::avx2(f, in, out, n);
      case Isa::plain:
        break;
    }
#endif
    lanemap::plain(f, in, out, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = f(in[i]);
  }
}

}  // namespace qv7
