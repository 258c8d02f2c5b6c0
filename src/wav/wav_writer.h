// 24-bit stereo PCM WAV encoding with triangular dither.
#pragma once

#include <cstdint>
#include <vector>

#include "audio.h"
#include "bytes.h"
#include "progress.h"
#include "result.h"

namespace qv7 {

// The most frames a 24-bit stereo file can hold: its RIFF size field, 36 + 6n, is 32 bits.
inline constexpr std::uint64_t maxWAV24Frames = 715827876;

// Empty when a file of `frames` frames fits the format's size fields; otherwise the error
// that writeWAV24 returns for it.
Failure checkWAV24Size(std::uint64_t frames);

// The complete file: 44-byte header and 6 bytes per frame. Fails only when the frame
// count does not fit the format's 32-bit size fields (or L and R differ in length).
// Counts the encoded frames in `progress`.
Result<Bytes> writeWAV24(const Audio& audio, const Progress& progress = {});

}  // namespace qv7
