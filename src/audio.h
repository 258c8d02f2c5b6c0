// The one signal type every stage passes around.
#pragma once

#include <cstdint>
#include <vector>

#include "signal_memory.h"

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

}  // namespace qv7
