// RIFF/WAVE decoding into Audio.
#pragma once

#include <cstdint>
#include <span>

#include "base/audio.h"
#include "base/progress.h"
#include "base/result.h"

namespace qv7 {

// Decodes a whole WAV file held in memory. Errors carry the user-facing Spanish message.
// Counts the decoded frames in `progress`.
Result<Audio> readWAV(std::span<const std::uint8_t> bytes, const Progress& progress = {});

// The bytes of each channel that readWAV will make of a file of `fileSize` bytes that
// begins with `head`, as far as the head tells (0 when it does not): lets memory for the
// decoded audio be made ready while the rest of the file is still being read.
std::uint64_t decodedChannelBytes(std::span<const std::uint8_t> head, std::uint64_t fileSize);

}  // namespace qv7
