// The widest vector unit the processor and the operating system offer, picked once.
#pragma once

namespace qv7 {

enum class Isa { plain, avx2, avx512 };

// AVX-512, AVX2 or the baseline x86-64 (plain). QV7_ISA=avx2 or QV7_ISA=plain narrows
// it, so the paths can be compared on one machine.
Isa widestIsa();

}  // namespace qv7
