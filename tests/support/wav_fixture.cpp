/*
 * Assembles WAV files in memory, byte by byte, and writes them to disk. The put functions append
 * little-endian numbers, the fmt functions build format chunk bodies, and riffWAVE wraps chunks
 * into a file. Chunk lists can be passed to it directly, while the two make functions go through
 * stereoFile, which interleaves left and right.
 */
#include "support/wav_fixture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace qv7::fixture {

void put16(Bytes& out, std::uint16_t v) {
  // Low byte first: 0x1234 is stored as 34 12. The wider forms build on this order.
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put64(Bytes& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

void putText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Bytes per frame: two channels of 16 bits give 4, and at 48000 Hz a byte rate of 192000.
  const std::uint32_t align = static_cast<std::uint32_t>(channels) * (bits / 8);
  Bytes b;
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * align);
  put16(b, static_cast<std::uint16_t>(align));
  put16(b, bits);
  return b;
}

Bytes fmtExtensibleBody(std::uint16_t subTag, std::uint16_t channels, std::uint32_t rate,
                        std::uint16_t bits) {
  Bytes b = fmtBody(0xFFFE, channels, rate, bits);
  // Counts what follows it: 2 bytes of valid bits, 4 of mask and 16 of subformat.
  put16(b, 22);                         // extension size
  put16(b, bits);                       // valid bits
  put32(b, channels == 1 ? 0x4 : 0x3);  // channel mask: centre, or front left and right
  // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the tag, then 0000-0010-8000-00aa00389b71.
  put16(b, subTag);
  for (std::uint8_t x :
       {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}) {
    b.push_back(x);
  }
  return b;
}

Bytes riffWAVE(const std::vector<Chunk>& chunks) {
  Bytes out;
  putText(out, "RIFF");
  put32(out, 0);  // patched below
  putText(out, "WAVE");
  for (const Chunk& c : chunks) {
    if (c.id.size() != 4) throw std::invalid_argument("chunk id must have four characters");
    putText(out, c.id);
    // A declared size replaces the real one in the header only, so a chunk can claim more or less
    // than it holds.
    put32(out, c.declaredSize.value_or(static_cast<std::uint32_t>(c.body.size())));
    out.insert(out.end(), c.body.begin(), c.body.end());
    // Chunks start at even offsets; the padding byte is not counted in the chunk's own size.
    if (c.body.size() % 2 == 1) out.push_back(0);
  }
  // The RIFF size leaves out its own 8-byte header, so a file without chunks says 4.
  const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return out;
}

namespace {

Bytes stereoFile(const Audio& audio, std::uint16_t tag, std::uint16_t bits,
                 void (*putSample)(Bytes&, double)) {
  Bytes data;
  data.reserve(audio.frames() * 2 * (bits / 8));
  for (std::size_t i = 0; i < audio.frames(); ++i) {
    putSample(data, audio.L[i]);
    putSample(data, audio.R[i]);
  }
  return riffWAVE({{"fmt ", fmtBody(tag, 2, static_cast<std::uint32_t>(audio.SR), bits)},
                   {"data", std::move(data)}});
}

}  // namespace

Bytes makeWAV16(const Audio& audio) {
  return stereoFile(audio, 1, 16, [](Bytes& out, double x) {
    // 1.0 scales to 32768, one more than 16 bits can hold, and is clamped to 32767; -1.0 fits
    // exactly. NaN is replaced first because converting it to an integer is undefined.
    const double code =
        std::isnan(x) ? 0.0 : std::clamp(std::round(x * 32768.0), -32768.0, 32767.0);
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(code)));
  });
}

Bytes makeWAVFloat32(const Audio& audio) {
  return stereoFile(audio, 3, 32, [](Bytes& out, double x) {
    put32(out, std::bit_cast<std::uint32_t>(static_cast<float>(x)));
  });
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the check below also catches a write that fails only then.
  f.close();
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace qv7::fixture
