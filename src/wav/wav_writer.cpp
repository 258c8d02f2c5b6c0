// Encoding Audio as a 24-bit stereo PCM WAV with triangular (TPDF) dither.
//
// Each sample gets the difference of two uniform draws, one quantisation step wide each, before
// it is scaled by 2^23 - 1 and rounded, which decorrelates the rounding error from the music
// at the price of a slightly higher noise floor. The generator is seeded afresh on every call,
// so the same Audio always gives the same bytes and every file carries the same dither at the
// same position. The header goes first and the frames straight behind it, either into one
// buffer of 44 + 6n bytes or into one smaller buffer filled and handed on again and again, so
// that a file can be on its way to the disk while the rest is still being encoded. Both are
// the same loop and give the same bytes.

#include "wav/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "base/two_threads.h"
#include "dsp/lane_map.h"
#include "wav/quantised_code.h"
#include "wav/uniform_draws.h"

namespace qv7 {
namespace {

constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kFrameSize = 6;          // two channels of three bytes
constexpr double kScale = 8388607.0;           // 2^23 - 1: +1.0 and -1.0 land on the same magnitude
constexpr double kStep = 0x1p-23;              // one quantisation step in full-scale units
constexpr std::size_t kDrawsPerFrame = 4;      // two per sample
constexpr std::size_t kChunkFrames = 1 << 15;  // frames quantised per step

Error failure(std::string message) { return Error{std::move(message), nullptr}; }

void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

void putId(std::uint8_t* p, const char (&id)[5]) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(id[i]);
}

// A code from QuantisedCode as three little-endian bytes.
void putCode(std::uint8_t* p, double code) {
  const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(code));
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
}

// The frame data of `audio` into `piece`, `pieceFrames` frames at a time, the header ahead of
// the first; each full piece, and the last one, goes to `hand`. `counted` hears the frames
// done after each chunk. Stops at the first failure of `hand`.
Failure encode(const Audio& audio, std::size_t pieceFrames, Bytes& piece, const PieceSink& hand,
               const std::function<void(std::size_t)>& counted) {
  const std::size_t n = audio.L.size();
  const auto dataSize = static_cast<std::uint32_t>(kFrameSize * n);
  const auto rate = static_cast<std::uint32_t>(audio.SR);
  pieceFrames = std::min(std::max<std::size_t>(pieceFrames, 1), n);
  piece.resize(kHeaderSize + kFrameSize * pieceFrames);
  std::uint8_t* h = piece.data();
  putId(h, "RIFF");
  put32(h + 4, 36 + dataSize);
  putId(h + 8, "WAVE");
  putId(h + 12, "fmt ");
  put32(h + 16, 16);
  put16(h + 20, 1);  // integer PCM
  put16(h + 22, 2);  // channels
  put32(h + 24, rate);
  put32(h + 28, rate * static_cast<std::uint32_t>(kFrameSize));  // byte rate
  put16(h + 32, kFrameSize);                                     // block align
  put16(h + 34, 24);                                             // bits per sample
  putId(h + 36, "data");
  put32(h + 40, dataSize);

  // The piece being filled: bytes in it so far, and where it is full. Later pieces start at
  // the buffer's front, where the header was.
  std::size_t filled = kHeaderSize;
  std::size_t full = piece.size();
  Failure failed;
  auto handOver = [&] {
    failed = hand(std::span<const std::uint8_t>(piece.data(), filled));
    filled = 0;
    full = kFrameSize * pieceFrames;
  };

  // Draw order: left u1, left u2, right u1, right u2, then the next frame. The draws are a
  // sequence, but drawing the next chunk's and quantising this chunk's are independent, so
  // they run side by side on two threads.
  UniformDraws uniform;
  const double* l = audio.L.data();
  const double* r = audio.R.data();
  std::vector<double> draws[2];
  auto drawFor = [&](std::size_t from, std::vector<double>& d) {
    d.resize(kDrawsPerFrame * (std::min(n, from + kChunkFrames) - from));
    uniform.fill(d.data(), d.size());
  };
  // u1 and u2 are a sample's two draws: y = (x + (u1 - u2) * step) * scale, then its code.
  std::vector<double> codeL(std::min(n, kChunkFrames)), codeR(std::min(n, kChunkFrames));
  auto quantise = [&](std::size_t from, const std::vector<double>& d) {
    const std::size_t count = d.size() / kDrawsPerFrame;
    for (std::size_t k = 0; k < count; ++k) {
      const double* u = d.data() + kDrawsPerFrame * k;
      codeL[k] = (l[from + k] + (u[0] - u[1]) * kStep) * kScale;
      codeR[k] = (r[from + k] + (u[2] - u[3]) * kStep) * kScale;
    }
    mapLanes(QuantisedCode{}, codeL.data(), codeL.data(), count);
    mapLanes(QuantisedCode{}, codeR.data(), codeR.data(), count);
    for (std::size_t k = 0; k < count && !failed;) {
      // The frames that still fit the piece in one run, which hands the piece on once full.
      const std::size_t run = std::min(count - k, (full - filled) / kFrameSize);
      std::uint8_t* frame = piece.data() + filled;
      for (const std::size_t end = k + run; k < end; ++k, frame += kFrameSize) {
        putCode(frame, codeL[k]);
        putCode(frame + 3, codeR[k]);
      }
      filled += kFrameSize * run;
      if (filled == full) handOver();
    }
  };
  if (n > 0) drawFor(0, draws[0]);
  for (std::size_t from = 0, k = 0; from < n; from += kChunkFrames, k ^= 1) {
    const std::size_t next = from + kChunkFrames;
    if (next >= n) {
      quantise(from, draws[k]);
      if (failed) return failed;
      counted(n - from);
      break;
    }
    inParallel([&] { drawFor(next, draws[k ^ 1]); }, [&] { quantise(from, draws[k]); });
    if (failed) return failed;
    counted(kChunkFrames);
  }
  // Without frames the header is all there is; a last piece that is not full is the rest.
  if (filled > 0) handOver();
  return failed;
}

// Empty when `audio` can be written: both channels alike, within the format's size.
Failure checkEncodable(const Audio& audio) {
  if (audio.R.size() != audio.L.size()) {
    return failure("audio inválido: los canales tienen distinta longitud");
  }
  return checkWAV24Size(audio.L.size());
}

}  // namespace

Failure checkWAV24Size(std::uint64_t frames) {
  if (frames <= kMaxWAV24Frames) return std::nullopt;
  return failure("WAV demasiado largo para el formato (más de " + std::to_string(kMaxWAV24Frames) +
                 " muestras por canal)");
}

std::uint64_t wav24FileSize(std::uint64_t frames) { return kHeaderSize + kFrameSize * frames; }

Result<Bytes> writeWAV24(const Audio& audio, const Progress& whole) {
  if (Failure refused = checkEncodable(audio)) return std::move(*refused);
  // One piece holds the whole file, so it is the result and handing it on is nothing.
  const Progress progress = whole.part(0, 1, static_cast<double>(audio.L.size()));
  Bytes out;
  encode(
      audio, audio.L.size(), out, [](std::span<const std::uint8_t>) { return Failure{}; },
      [&](std::size_t frames) { progress.advance(static_cast<double>(frames)); });
  return out;
}

Failure writeWAV24InPieces(const Audio& audio, std::size_t pieceBytes, const PieceSink& put,
                           const Progress& progress) {
  if (Failure refused = checkEncodable(audio)) return refused;
  const std::size_t n = audio.L.size();
  std::size_t done = 0;
  Bytes piece;
  return encode(audio, pieceBytes / kFrameSize, piece, put, [&](std::size_t frames) {
    done += frames;
    progress.note(static_cast<double>(done) / static_cast<double>(n));
  });
}

}  // namespace qv7
