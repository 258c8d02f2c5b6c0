// The processor's vector unit, asked once. The vector code is compiled for AVX-512, AVX2
// (without FMA: a fused multiply-add would round once instead of twice) and the baseline
// x86-64, so the program runs on any x86-64 processor.
#include "dsp/vector_isa.h"

#include <cstdlib>
#include <string_view>

namespace qv7 {

Isa widestIsa() {
#if defined(__x86_64__) || defined(__i386__)
  static const Isa isa = [] {
    __builtin_cpu_init();
    const char* want = std::getenv("QV7_ISA");
    const std::string_view limit = want ? want : "";
    if (limit != "avx2" && limit != "plain" && __builtin_cpu_supports("avx512f")) {
      return Isa::avx512;
    }
    if (limit != "plain" && __builtin_cpu_supports("avx2")) return Isa::avx2;
    return Isa::plain;
  }();
  return isa;
#else
  return Isa::plain;
#endif
}

}  // namespace qv7
