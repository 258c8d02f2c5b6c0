// The one signal type every stage passes around.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/progress.h"
#include "base/signal_memory.h"

namespace qv7 {

// One channel of 64-bit samples, full scale 1.0.
using Signal = std::vector<double, SignalAllocator<double>>;

// A stereo signal. L and R always have the same length.
struct Audio {
  Signal L;
  Signal R;
  std::int64_t SR = 0;  // sample rate in Hz; a WAV header holds up to 2^32 - 1

  std::size_t frames() const { return L.size(); }
};

// Resizes `signal` to n samples (new ones zero) a piece at a time, counting each piece's
// samples in `progress`: the first touch of fresh memory takes seconds on an hour of
// audio, and this way the figure moves meanwhile.
inline void growCounted(Signal& signal, std::size_t n, const Progress& progress) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  if (signal.size() >= n) {
    signal.resize(n);
    return;
  }
  signal.reserve(n);
  while (signal.size() < n) {
    const std::size_t from = signal.size();
    signal.resize(std::min(n, from + kPiece));
    progress.advance(static_cast<double>(signal.size() - from));
  }
}

}  // namespace qv7
