// Where bytes go a piece at a time: a WAV being encoded, a file being written. Large
// results pass through one piece-sized buffer instead of a second copy of the whole.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"

namespace qv7 {

// Takes the next piece of the bytes; a failure (to write it, say) stops the producer and
// comes back from it.
using PieceSink = std::function<Failure(std::span<const std::uint8_t>)>;

}  // namespace qv7
