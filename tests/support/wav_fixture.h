// Small builders for WAV bytes in tests: whole files from Audio, or any chunk layout by hand.
//
//   auto bytes = fixture::makeWAV16(audio);                      // stereo 16-bit PCM
//   auto odd = fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 44100, 16)},
//                                 {"LIST", {1, 2, 3, 4, 5}},      // padded to 6 bytes
//                                 {"data", {}, 0xFFFFFFFF}});      // size field overridden
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/audio.h"
#include "base/bytes.h"

namespace qv7::fixture {

// Little-endian appenders for building chunk bodies by hand.
void put16(Bytes& out, std::uint16_t v);
void put32(Bytes& out, std::uint32_t v);
void put64(Bytes& out, std::uint64_t v);
void putText(Bytes& out, const std::string& text);  // raw bytes, no terminator

// One chunk. The size field holds the body's length unless `declaredSize` says otherwise
// (to fake sizes that disagree with the bytes present).
struct Chunk {
  Chunk(std::string id, Bytes body, std::optional<std::uint32_t> declaredSize = std::nullopt)
      : id(std::move(id)), body(std::move(body)), declaredSize(declaredSize) {}
  std::string id;  // four characters, e.g. "fmt ", "data"
  Bytes body;
  std::optional<std::uint32_t> declaredSize;
};

// The 16-byte body of a plain "fmt " chunk; byte rate and block align follow from the rest.
Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

// The 40-byte body of a WAVE_FORMAT_EXTENSIBLE "fmt " chunk whose sub-format GUID starts
// with `subTag` (1 = PCM, 3 = float).
Bytes fmtExtensibleBody(std::uint16_t subTag, std::uint16_t channels, std::uint32_t rate,
                        std::uint16_t bits);

// "RIFF", size, "WAVE", then the chunks in order, each odd-sized body followed by a pad byte.
Bytes riffWAVE(const std::vector<Chunk>& chunks);

// A complete stereo WAV of `audio`: 16-bit PCM (x * 32768 rounded, clamped), or 32-bit float
// (x narrowed to float). Values that are multiples of 2^-15 within [-1, 1) survive 16-bit
// exactly; any float value survives 32-bit float exactly.
Bytes makeWAV16(const Audio& audio);
Bytes makeWAVFloat32(const Audio& audio);

// Writes bytes to a file, replacing it; throws std::runtime_error on failure.
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace qv7::fixture
