// Decoding RIFF/WAVE bytes into two channels of doubles.
//
// The reader walks the chunk list once, keeps the last "fmt " and "data" chunks it sees and
// decodes the samples where they lie in the input: no chunk body is copied. Inputs reach
// 1.2 GB, so every offset and size is 64-bit and a declared chunk size of 0xFFFFFFFF is
// harmless. Decoding picks the sample encoding once and then runs one tight loop over all
// frames (in two halves, on two threads); only the first two channels are read, a single
// channel feeds both sides.

#include "wav/wav_reader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "base/two_threads.h"

namespace qv7 {
namespace {

constexpr std::uint16_t kTagPCM = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32);
}

bool idIs(const std::uint8_t* p, const char (&id)[5]) {
  return p[0] == static_cast<std::uint8_t>(id[0]) && p[1] == static_cast<std::uint8_t>(id[1]) &&
         p[2] == static_cast<std::uint8_t>(id[2]) && p[3] == static_cast<std::uint8_t>(id[3]);
}

// Sample decoders: bytes (little-endian) to full-scale doubles.
struct PCM16 {
  double operator()(const std::uint8_t* p) const {
    return static_cast<std::int16_t>(le16(p)) * 0x1p-15;
  }
};
struct PCM24 {
  double operator()(const std::uint8_t* p) const {
    // Shift the three bytes to the top of a 32-bit word and back so bit 23 becomes the sign.
    const std::uint32_t u =
        (std::uint32_t{p[0]} << 8) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 24);
    return (static_cast<std::int32_t>(u) >> 8) * 0x1p-23;
  }
};
struct PCM32 {
  double operator()(const std::uint8_t* p) const {
    return static_cast<std::int32_t>(le32(p)) * 0x1p-31;
  }
};
struct Float32 {
  double operator()(const std::uint8_t* p) const {
    return static_cast<double>(std::bit_cast<float>(le32(p)));
  }
};
struct Float64 {
  double operator()(const std::uint8_t* p) const { return std::bit_cast<double>(le64(p)); }
};

struct Format {
  std::uint16_t tag = 0;  // effective tag: the sub-format's for WAVE_FORMAT_EXTENSIBLE
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
};

Error failure(std::string message) { return Error{std::move(message), nullptr}; }

Format parseFormat(const std::uint8_t* body, std::uint64_t bodySize) {
  Format fmt;
  fmt.tag = le16(body);
  fmt.channels = le16(body + 2);
  fmt.rate = le32(body + 4);
  fmt.bits = le16(body + 14);
  if (fmt.tag == kTagExtensible && bodySize >= 26) fmt.tag = le16(body + 24);
  return fmt;
}

// What a walk of the chunk list finds: the last "fmt " and "data" chunks. `bytes` may be
// the file's head only; a data chunk's body is cut at `fileSize`, the whole file's length.
struct Chunks {
  Format fmt;
  bool haveFormat = false;
  bool badFormat = false;  // a format chunk too short to hold one: the walk stops there
  std::uint64_t dataAt = 0, dataSize = 0;
  bool haveData = false;
};

Chunks walkChunks(std::span<const std::uint8_t> bytes, std::uint64_t fileSize) {
  const std::uint8_t* in = bytes.data();
  const std::uint64_t size = bytes.size();
  Chunks found;
  // Sizes are taken as declared: a chunk that runs past the end is cut there and ends the walk.
  for (std::uint64_t p = 12; p + 8 <= size;) {
    const std::uint8_t* head = in + p;
    const std::uint64_t declared = le32(head + 4);
    const std::uint64_t bodySize = std::min(declared, fileSize - (p + 8));
    if (idIs(head, "data")) {
      found.dataAt = p + 8;
      found.dataSize = bodySize;
      found.haveData = true;
    } else if (idIs(head, "fmt ")) {
      if (bodySize < 16) {
        found.badFormat = true;
        return found;
      }
      const std::uint64_t inHand = std::min(declared, size - (p + 8));
      if (inHand < 16) return found;  // a head that ends inside the format tells nothing
      found.fmt = parseFormat(head + 8, inHand);
      found.haveFormat = true;
    }
    p += 8 + declared + (declared & 1);
  }
  return found;
}

bool decodable(const Format& fmt) {
  return (fmt.tag == kTagPCM && (fmt.bits == 16 || fmt.bits == 24 || fmt.bits == 32)) ||
         (fmt.tag == kTagFloat && (fmt.bits == 32 || fmt.bits == 64));
}

// Every frame is decoded on its own, so the two halves go to two threads.
template <class Decode>
Audio decodeFrames(const std::uint8_t* data, std::size_t frames, std::size_t stride,
                   std::size_t width, bool mono, std::uint32_t rate, Decode decode,
                   const Progress& progress) {
  Audio out;
  out.SR = rate;
  // Fresh memory's first touch costs more than the decoding: the channels side by side.
  inParallel([&] { growCounted(out.L, frames, progress); },
             [&] { growCounted(out.R, frames, progress); });
  double* l = out.L.data();
  double* r = out.R.data();
  inHalves(frames, [&](std::size_t from, std::size_t to) {
    inCountedPieces(from, to, progress, [&](std::size_t first, std::size_t last) {
      if (mono) {
        for (std::size_t i = first; i < last; ++i) {
          const double v = decode(data + i * stride);
          l[i] = v;
          r[i] = v;
        }
      } else {
        for (std::size_t i = first; i < last; ++i) {
          const std::uint8_t* f = data + i * stride;
          l[i] = decode(f);
          r[i] = decode(f + width);
        }
      }
    });
  });
  return out;
}

}  // namespace

Result<Audio> readWAV(std::span<const std::uint8_t> bytes, const Progress& whole) {
  const std::uint8_t* in = bytes.data();
  const std::uint64_t size = bytes.size();
  if (size < 44 || !idIs(in, "RIFF") || !idIs(in + 8, "WAVE")) {
    return failure("no es un archivo WAV");
  }

  const Chunks chunks = walkChunks(bytes, size);
  if (chunks.badFormat) return failure("cabecera WAV inválida");
  const Format& fmt = chunks.fmt;
  if (!chunks.haveFormat || !chunks.haveData || fmt.channels == 0 || fmt.rate == 0) {
    return failure("WAV incompleto");
  }
  const std::uint8_t* data = in + chunks.dataAt;
  const std::uint64_t dataSize = chunks.dataSize;
  const std::size_t width = fmt.bits / 8;
  if (width == 0) return failure("WAV inválido");

  const std::size_t stride = width * fmt.channels;
  const std::size_t frames = static_cast<std::size_t>(dataSize / stride);
  const bool mono = fmt.channels == 1;
  // Taking the fresh channels counts as much as decoding into them.
  const Progress progress = whole.part(0, 1, 3 * static_cast<double>(frames));
  if (frames == 0) {
    // Nothing to decode, so the encoding is never looked at.
    Audio empty;
    empty.SR = fmt.rate;
    return empty;
  }
  if (fmt.tag == kTagPCM && fmt.bits == 16) {
    return decodeFrames(data, frames, stride, width, mono, fmt.rate, PCM16{}, progress);
  }
  if (fmt.tag == kTagPCM && fmt.bits == 24) {
    return decodeFrames(data, frames, stride, width, mono, fmt.rate, PCM24{}, progress);
  }
  if (fmt.tag == kTagPCM && fmt.bits == 32) {
    return decodeFrames(data, frames, stride, width, mono, fmt.rate, PCM32{}, progress);
  }
  if (fmt.tag == kTagFloat && fmt.bits == 32) {
    return decodeFrames(data, frames, stride, width, mono, fmt.rate, Float32{}, progress);
  }
  if (fmt.tag == kTagFloat && fmt.bits == 64) {
    return decodeFrames(data, frames, stride, width, mono, fmt.rate, Float64{}, progress);
  }
  return failure("formato WAV no soportado (tag " + std::to_string(fmt.tag) + ", " +
                 std::to_string(fmt.bits) + " bit)");
}

std::uint64_t decodedChannelBytes(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
  if (head.size() < 12 || !idIs(head.data(), "RIFF") || !idIs(head.data() + 8, "WAVE")) return 0;
  const Chunks chunks = walkChunks(head, fileSize);
  const Format& fmt = chunks.fmt;
  if (!chunks.haveFormat || !chunks.haveData || !decodable(fmt) || fmt.channels == 0) return 0;
  const std::uint64_t stride = std::uint64_t{fmt.bits} / 8 * fmt.channels;
  return chunks.dataSize / stride * sizeof(double);
}

}  // namespace qv7
