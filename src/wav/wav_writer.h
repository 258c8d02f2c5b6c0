// 24-bit stereo PCM WAV encoding with triangular dither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/audio.h"
#include "base/bytes.h"
#include "base/piece_sink.h"
#include "base/progress.h"
#include "base/result.h"

namespace qv7 {

// The most frames a 24-bit stereo file can hold: its RIFF size field, 36 + 6n, is 32 bits.
inline constexpr std::uint64_t kMaxWAV24Frames = 715827876;

// Empty when a file of `frames` frames fits the format's size fields; otherwise the error
// that writeWAV24 returns for it.
Failure checkWAV24Size(std::uint64_t frames);

// The length of the file writeWAV24 gives for `frames` frames: 44 + 6 * frames.
std::uint64_t wav24FileSize(std::uint64_t frames);

// The complete file: 44-byte header and 6 bytes per frame. Fails only when the frame
// count does not fit the format's 32-bit size fields (or L and R differ in length).
// Counts the encoded frames in `progress`.
Result<Bytes> writeWAV24(const Audio& audio, const Progress& progress = {});

// The same bytes as writeWAV24, handed to `put` in order a piece at a time: the header with
// the first piece, then whole frames, about `pieceBytes` a piece (at least one frame). The
// pieces are built in one buffer, used again for each, valid only during the call to `put`.
// Fails as writeWAV24 does, or with the first failure of `put`, where it stops. Shows the
// share of the frames encoded in `progress` without ever stopping for a cancel, for a
// result that is already on its way out.
Failure writeWAV24InPieces(const Audio& audio, std::size_t pieceBytes, const PieceSink& put,
                           const Progress& progress = {});

}  // namespace qv7
