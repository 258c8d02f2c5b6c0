#include "wav/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "wav/wav_reader.h"

namespace qv7 {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint32_t u32At(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

std::uint16_t u16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string idAt(const Bytes& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// The signed 24-bit code stored at `at`.
std::int32_t codeAt(const Bytes& b, std::size_t at) {
  const std::uint32_t u = (std::uint32_t{b[at]} << 8) | (std::uint32_t{b[at + 1]} << 16) |
                          (std::uint32_t{b[at + 2]} << 24);
  return static_cast<std::int32_t>(u) >> 8;
}

std::int32_t leftCode(const Bytes& b, std::size_t frame) { return codeAt(b, 44 + 6 * frame); }
std::int32_t rightCode(const Bytes& b, std::size_t frame) { return codeAt(b, 47 + 6 * frame); }

Audio constant(std::size_t frames, double left, double right, std::int64_t rate = 44100) {
  return Audio{Signal(frames, left), Signal(frames, right), rate};
}

Bytes write(const Audio& audio) {
  Result<Bytes> out = writeWAV24(audio);
  EXPECT_TRUE(out.ok()) << out.error().message;
  return out.ok() ? std::move(out).value() : Bytes{};
}

TEST(WriteWAV24, HeaderFields) {
  struct Case {
    std::int64_t rate;
    std::size_t frames;
    std::uint32_t byteRate;
  };
  for (const Case& c : {Case{44100, 3, 264600}, Case{48000, 1000, 288000}, Case{8000, 0, 48000}}) {
    SCOPED_TRACE(c.rate);
    const Bytes b = write(constant(c.frames, 0.1, -0.1, c.rate));
    ASSERT_EQ(b.size(), 44 + 6 * c.frames);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    EXPECT_EQ(u32At(b, 4), 36 + 6 * c.frames);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    EXPECT_EQ(idAt(b, 12), "fmt ");
    EXPECT_EQ(u32At(b, 16), 16u);
    EXPECT_EQ(u16At(b, 20), 1);
    EXPECT_EQ(u16At(b, 22), 2);
    EXPECT_EQ(u32At(b, 24), c.rate);
    EXPECT_EQ(u32At(b, 28), c.byteRate);
    EXPECT_EQ(u16At(b, 32), 6);
    EXPECT_EQ(u16At(b, 34), 24);
    EXPECT_EQ(idAt(b, 36), "data");
    EXPECT_EQ(u32At(b, 40), 6 * c.frames);
  }
}

TEST(WriteWAV24, EmptyAudioIsHeaderOnly) {
  const Bytes b = write(Audio{{}, {}, 44100});
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(u32At(b, 4), 36u);
  EXPECT_EQ(u32At(b, 40), 0u);
}

TEST(WriteWAV24, SameAudioSameBytes) {
  Audio a = constant(5000, 0.0, 0.0);
  for (std::size_t i = 0; i < a.frames(); ++i) {
    a.L[i] = std::sin(0.01 * static_cast<double>(i));
    a.R[i] = 0.5 * std::cos(0.013 * static_cast<double>(i));
  }
  const Bytes first = write(a);
  EXPECT_EQ(write(a), first);
}

// The draws follow positions, not values: clamped, NaN and ordinary samples all take two
// draws, so changing one sample changes nothing else in the file.
TEST(WriteWAV24, DitherDependsOnlyOnPosition) {
  const Audio base = constant(2000, 0.25, -0.25);
  const Bytes reference = write(base);
  for (double odd : {2.0, -kInf, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
    SCOPED_TRACE(odd);
    Audio changed = base;
    changed.L[10] = odd;
    const Bytes b = write(changed);
    ASSERT_EQ(b.size(), reference.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (i >= 44 + 6 * 10 && i < 47 + 6 * 10) continue;
      ASSERT_EQ(b[i], reference[i]) << "byte " << i;
    }
  }
}

// Every code, written one sample at a time from the generator as the format describes it,
// over enough frames that the writer's work crosses several of its internal steps and ends
// in a partial one.
TEST(WriteWAV24, EveryCodeMatchesASampleBySampleEncoding) {
  const std::size_t n = 3 * 32768 + 123;
  Audio a{Signal(n), Signal(n), 48000};
  for (std::size_t i = 0; i < n; ++i) {
    a.L[i] = 0.9 * std::sin(0.003 * static_cast<double>(i));
    a.R[i] = 1.2 * std::cos(0.0021 * static_cast<double>(i));  // clamps near its crests
  }
  const Bytes b = write(a);
  ASSERT_EQ(b.size(), 44 + 6 * n);

  std::mt19937_64 gen(9);
  auto uniform = [&] {
    for (;;) {
      const double u = static_cast<double>(gen() >> 1) / 9223372036854775808.0;  // 2^63
      if (u != 1.0) return u;
    }
  };
  auto expected = [&](double x) {
    const double u1 = uniform();
    const double u2 = uniform();
    const double r = std::round((x + (u1 - u2) / 8388608.0) * 8388607.0);
    return static_cast<std::int32_t>(std::clamp(r, -8388608.0, 8388607.0));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t left = expected(a.L[i]);
    const std::int32_t right = expected(a.R[i]);
    ASSERT_EQ(codeAt(b, 44 + 6 * i), left) << "frame " << i;
    ASSERT_EQ(codeAt(b, 47 + 6 * i), right) << "frame " << i;
  }
}

TEST(WriteWAV24, SilenceGivesOnlyMinusOneZeroOne) {
  const std::size_t n = 20000;
  const Bytes b = write(constant(n, 0.0, 0.0));
  std::size_t minus = 0, plus = 0;
  for (std::size_t i = 0; i < 2 * n; ++i) {
    const std::size_t at = 44 + 3 * i;
    const Bytes triple(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 3));
    if (triple == Bytes{0xFF, 0xFF, 0xFF}) {
      ++minus;
    } else if (triple == Bytes{0x01, 0x00, 0x00}) {
      ++plus;
    } else {
      ASSERT_EQ(triple, (Bytes{0x00, 0x00, 0x00})) << "sample " << i;
    }
  }
  // |u1 - u2| >= 1/2 has probability 1/4; each sign half of that.
  const double total = 2.0 * static_cast<double>(n);
  EXPECT_NEAR(static_cast<double>(minus + plus) / total, 0.25, 0.015);
  EXPECT_NEAR(static_cast<double>(minus) / total, 0.125, 0.01);
  EXPECT_NEAR(static_cast<double>(plus) / total, 0.125, 0.01);
}

TEST(WriteWAV24, ClampsToTheCodeRange) {
  struct Case {
    double x;
    std::set<std::int32_t> allowed;
  };
  const std::vector<Case> cases = {
      {1.0, {8388606, 8388607}}, {1.5, {8388607}},    {-1.5, {-8388608}},
      {kInf, {8388607}},         {-kInf, {-8388608}}, {-1.0, {-8388608, -8388607, -8388606}},
      {1e300, {8388607}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const std::size_t n = 4000;
    const Bytes b = write(constant(n, c.x, c.x));
    std::set<std::int32_t> seen;
    for (std::size_t k = 0; k < n; ++k) {
      seen.insert(leftCode(b, k));
      seen.insert(rightCode(b, k));
    }
    for (std::int32_t code : seen) EXPECT_TRUE(c.allowed.count(code)) << code;
    // Where more than one code is allowed, the dither reaches each of them.
    EXPECT_EQ(seen, c.allowed);
  }
}

// Triangular dither plus rounding leaves an error that is independent of the signal, has no
// bias and a power of a quarter step squared (rectangular dither would give 1/6, none 1/12).
TEST(WriteWAV24, DitherIsTriangularAndUnbiased) {
  const std::size_t n = 50000;
  Audio a = constant(n, 0.0, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    // A slow ramp through many fractional positions between codes.
    a.L[k] = 0.3 + static_cast<double>(k) * 1e-3 * 0x1p-23;
    a.R[k] = -0.7 + static_cast<double>(k) * 7.3e-3 * 0x1p-23;
  }
  const Bytes b = write(a);
  double sum = 0, sumSquares = 0, worst = 0;
  for (std::size_t k = 0; k < n; ++k) {
    for (const auto& [code, x] :
         {std::pair{leftCode(b, k), a.L[k]}, std::pair{rightCode(b, k), a.R[k]}}) {
      const double e = code - x * 8388607.0;
      sum += e;
      sumSquares += e * e;
      worst = std::max(worst, std::abs(e));
    }
  }
  const double mean = sum / (2.0 * n);
  const double power = sumSquares / (2.0 * n);
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(power, 0.25, 0.01);
  EXPECT_LT(worst, 1.5);  // the dither spans less than one step either way, rounding half more
}

TEST(WriteWAV24, FramesSitSixBytesApartLeftFirst) {
  Audio a = constant(64, 0.0, 0.0);
  for (std::size_t k = 0; k < a.frames(); ++k) {
    a.L[k] = static_cast<double>(1000 * (k + 1)) / 8388607.0;
    a.R[k] = -static_cast<double>(1000 * (k + 1) + 500) / 8388607.0;
  }
  const Bytes b = write(a);
  for (std::size_t k = 0; k < a.frames(); ++k) {
    const auto want = static_cast<std::int32_t>(1000 * (k + 1));
    EXPECT_NEAR(leftCode(b, k), want, 1) << k;
    EXPECT_NEAR(rightCode(b, k), -want - 500, 1) << k;
  }
}

TEST(WriteWAV24, ReadsBackThroughTheReader) {
  Audio a = constant(3000, 0.0, 0.0, 96000);
  for (std::size_t k = 0; k < a.frames(); ++k) {
    a.L[k] = 0.9 * std::sin(0.002 * static_cast<double>(k));
    a.R[k] = -0.5 * std::sin(0.003 * static_cast<double>(k));
  }
  const Result<Audio> back = readWAV(write(a));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back.value().SR, 96000);
  ASSERT_EQ(back.value().frames(), a.frames());
  ASSERT_EQ(back.value().R.size(), a.frames());
  // The writer scales by 2^23 - 1 and the reader by 2^-23, so a read-back value is x times
  // (2^23 - 1) / 2^23 up to dither and rounding, which stay under one and a half steps.
  const double ratio = 8388607.0 / 8388608.0;
  for (std::size_t k = 0; k < a.frames(); ++k) {
    EXPECT_NEAR(back.value().L[k], a.L[k] * ratio, 1.5 * 0x1p-23) << k;
    EXPECT_NEAR(back.value().R[k], a.R[k] * ratio, 1.5 * 0x1p-23) << k;
  }
}

TEST(WriteWAV24, SizeLimitOfTheFormat) {
  // 36 + 6n must fit 32 bits: 715827876 frames give 4294967292, one more 4294967298.
  EXPECT_EQ(36 + 6 * kMaxWAV24Frames, 4294967292u);
  EXPECT_FALSE(checkWAV24Size(0).has_value());
  EXPECT_FALSE(checkWAV24Size(kMaxWAV24Frames).has_value());
  for (std::uint64_t frames :
       {kMaxWAV24Frames + 1, std::uint64_t{1} << 32, std::numeric_limits<std::uint64_t>::max()}) {
    const Failure f = checkWAV24Size(frames);
    ASSERT_TRUE(f.has_value()) << frames;
    EXPECT_EQ(f->message,
              "WAV demasiado largo para el formato (más de 715827876 muestras por canal)");
    EXPECT_EQ(f->cause, nullptr);
  }
}

TEST(WriteWAV24, RefusesChannelsOfDifferentLength) {
  for (const Audio& a : {Audio{Signal(2), Signal(1), 44100}, Audio{Signal(0), Signal(3), 44100}}) {
    const Result<Bytes> out = writeWAV24(a);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, "audio inválido: los canales tienen distinta longitud");
  }
}

// A signal that moves every sample and clamps at its crests, so that every byte of a frame
// varies and a frame written twice, left out or out of place shows.
Audio moving(std::size_t n) {
  Audio a{Signal(n), Signal(n), 44100};
  for (std::size_t i = 0; i < n; ++i) {
    a.L[i] = 0.9 * std::sin(0.0037 * static_cast<double>(i));
    a.R[i] = 1.1 * std::cos(0.0013 * static_cast<double>(i));
  }
  return a;
}

struct Pieces {
  Bytes joined;
  std::vector<std::size_t> sizes;
  std::set<const std::uint8_t*> buffers;  // where the pieces were handed over from
};

Pieces inPieces(const Audio& audio, std::size_t pieceBytes, const Progress& progress = {}) {
  Pieces p;
  const Failure failed = writeWAV24InPieces(
      audio, pieceBytes,
      [&](std::span<const std::uint8_t> piece) {
        p.joined.insert(p.joined.end(), piece.begin(), piece.end());
        p.sizes.push_back(piece.size());
        p.buffers.insert(piece.data());
        return Failure{};
      },
      progress);
  EXPECT_FALSE(failed) << failed->message;
  return p;
}

// The pieces joined are the whole file's bytes, whatever the length (none, one frame, around
// the writer's internal step of 32768 frames and around a piece's end) and the piece size
// (under a frame, one frame, not a whole number of frames, the internal step, past the file).
// Each piece but the last is whole frames of the size asked for, the header riding with the
// first, and all come from one buffer.
TEST(WriteWAV24InPieces, GivesTheBytesOfTheWholeFile) {
  const std::size_t lengths[] = {0, 1, 2, 999, 1000, 1001, 32767, 32768, 32769, 65536, 70001};
  const std::size_t pieceSizes[] = {0, 5, 6, 11, 6000, 6003, 6 * 32768, 6 * 32768 + 1, 1 << 20};
  for (const std::size_t n : lengths) {
    const Audio a = moving(n);
    const Bytes whole = write(a);
    for (const std::size_t pieceBytes : pieceSizes) {
      SCOPED_TRACE("frames " + std::to_string(n) + ", piece " + std::to_string(pieceBytes));
      const Pieces p = inPieces(a, pieceBytes);
      ASSERT_TRUE(p.joined == whole);
      const std::size_t frames = std::max<std::size_t>(pieceBytes / 6, 1);
      ASSERT_EQ(p.sizes.size(), n == 0 ? 1 : (n + frames - 1) / frames);
      for (std::size_t k = 0; k + 1 < p.sizes.size(); ++k) {
        EXPECT_EQ(p.sizes[k], 6 * frames + (k == 0 ? 44 : 0)) << "piece " << k;
      }
      EXPECT_EQ(p.buffers.size(), 1u);
    }
  }
}

// A second call gives the same bytes again: the dither starts afresh with every file.
TEST(WriteWAV24InPieces, StartsTheDitherAfreshOnEveryCall) {
  const Audio a = moving(40000);
  const Pieces first = inPieces(a, 4096);
  const Pieces second = inPieces(a, 4096);
  EXPECT_TRUE(first.joined == second.joined);
  EXPECT_TRUE(first.joined == write(a));
}

// The first failure of the receiver ends the encoding and comes back as it was; no further
// piece is made.
TEST(WriteWAV24InPieces, StopsAtTheReceiversFirstFailure) {
  const Audio a = moving(100000);
  for (const std::size_t failAt : {0u, 1u, 7u}) {
    std::size_t calls = 0;
    const Failure failed = writeWAV24InPieces(a, 6 * 10000, [&](std::span<const std::uint8_t>) {
      return calls++ == failAt ? Failure(Error{"disco lleno", nullptr}) : Failure{};
    });
    ASSERT_TRUE(failed) << failAt;
    EXPECT_EQ(failed->message, "disco lleno");
    EXPECT_EQ(calls, failAt + 1);
  }
}

// The share of frames encoded moves through the file and ends at 1, and a cancel does not
// stop it: the result is already on its way into a file.
TEST(WriteWAV24InPieces, ShowsProgressAndNeverStopsForACancel) {
  const std::size_t n = 5 * 32768 + 17;
  const Audio a = moving(n);
  std::vector<double> figures;
  const Progress progress([&](double f) { figures.push_back(f); });
  progress.cancel();
  const Pieces p = inPieces(a, 1 << 16, progress);
  EXPECT_TRUE(p.joined == write(a));
  ASSERT_GE(figures.size(), 5u);
  EXPECT_EQ(figures.back(), 1.0);
}

TEST(WriteWAV24InPieces, RefusesWhatTheWholeFileRefuses) {
  const Audio uneven{Signal(3), Signal(2), 44100};
  bool handed = false;
  const Failure failed = writeWAV24InPieces(uneven, 1024, [&](std::span<const std::uint8_t>) {
    handed = true;
    return Failure{};
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "audio inválido: los canales tienen distinta longitud");
  EXPECT_FALSE(handed);
  EXPECT_EQ(wav24FileSize(0), 44u);
  EXPECT_EQ(wav24FileSize(kMaxWAV24Frames), 4294967300u);
}

}  // namespace
}  // namespace qv7
