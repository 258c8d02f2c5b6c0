// RIFF/WAVE decoding into Audio.
#pragma once

#include <cstdint>
#include <span>

#include "audio.h"
#include "progress.h"
#include "result.h"

namespace qv7 {

// Decodes a whole WAV file held in memory. Errors carry the user-facing Spanish message.
// Counts the decoded frames in `progress`.
Result<Audio> readWAV(std::span<const std::uint8_t> bytes, const Progress& progress = {});

}  // namespace qv7
