// Fuzz target for the WAV reader: any bytes either decode or fail with one of the reader's
// messages, never crash, and a decoded result is self-consistent. The consistency check walks
// the chunks a second time, in the plainest possible way, to know how many frames the last
// "data" chunk holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "wav/wav_reader.h"

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

struct Expected {
  std::uint64_t dataSize = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t rate = 0;
};

Expected walk(const std::uint8_t* in, std::size_t size) {
  Expected e;
  std::uint64_t p = 12;
  while (p + 8 <= size) {
    const std::uint64_t declared = le32(in + p + 4);
    const std::uint64_t left = size - (p + 8);
    const std::uint64_t body = declared < left ? declared : left;
    if (std::memcmp(in + p, "data", 4) == 0) e.dataSize = body;
    if (std::memcmp(in + p, "fmt ", 4) == 0 && body >= 16) {
      e.channels = le16(in + p + 8 + 2);
      e.rate = le32(in + p + 8 + 4);
      e.bits = le16(in + p + 8 + 14);
    }
    p += 8 + declared + (declared % 2);
  }
  return e;
}

bool knownMessage(const std::string& m) {
  return m == "no es un archivo WAV" || m == "cabecera WAV inválida" || m == "WAV incompleto" ||
         m == "WAV inválido" || m.rfind("formato WAV no soportado (tag ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto result = qv7::readWAV(std::span<const std::uint8_t>(data, size));
  if (!result) {
    if (!knownMessage(result.error().message)) std::abort();
    return 0;
  }
  const qv7::Audio& audio = result.value();
  if (audio.L.size() != audio.R.size()) std::abort();
  const Expected e = walk(data, size);
  if (audio.SR != e.rate || e.rate == 0) std::abort();
  const std::uint64_t stride = std::uint64_t{e.bits / 8u} * e.channels;
  if (stride == 0 || audio.L.size() != e.dataSize / stride) std::abort();
  // One channel feeds both sides, bit for bit (NaN payloads included).
  if (e.channels == 1 && !audio.L.empty() &&
      std::memcmp(audio.L.data(), audio.R.data(), audio.L.size() * sizeof(double)) != 0) {
    std::abort();
  }
  return 0;
}
