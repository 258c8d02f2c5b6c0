// 24-bit stereo PCM WAV encoding with triangular dither.
#pragma once

#include <cstdint>
#include <vector>

#include "audio.h"
#include "result.h"

namespace qv7 {

// The complete file: 44-byte header and 6 bytes per frame. Fails only when the frame
// count does not fit the format's 32-bit size fields.
Result<std::vector<std::uint8_t>> writeWAV24(const Audio& audio);

}  // namespace qv7
