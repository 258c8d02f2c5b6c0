// A file's or a message's bytes. A WAV on its way in or out is as large as its audio, so
// its memory comes from where the signals' does (signal_memory.h): huge pages, and the
// blocks a finished stage let go of.
#pragma once

#include <cstdint>
#include <vector>

#include "base/signal_memory.h"

namespace qv7 {

using Bytes = std::vector<std::uint8_t, SignalAllocator<std::uint8_t>>;

}  // namespace qv7
