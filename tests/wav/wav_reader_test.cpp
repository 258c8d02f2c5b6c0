/*
 * Checks how WAV bytes become two channels of samples, and which message comes back when they are
 * refused. A table pairs each input with either an error or the exact channels and rate; one
 * parameterised test runs every entry through readWAV, and another reuses the accepted entries to
 * compare decodedChannelBytes with the decoded length. Several inputs are broken in two ways at
 * once, which fixes the order of the checks: container, format chunk size, presence of format and
 * data, then sample width. A final test reads back files written by the fixture.
 */
#include "wav/wav_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "support/wav_fixture.h"

namespace qv7 {
namespace {

using fixture::Chunk;
using fixture::fmtBody;
using fixture::fmtExtensibleBody;
using fixture::riffWAVE;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Sample bodies ------------------------------------------------------------------

Bytes s16(std::initializer_list<int> values) {
  Bytes b;
  // The cast wraps modulo 2^16, which gives the two's complement pattern: -2 is stored as 0xFFFE,
  // bytes FE FF.
  for (int v : values) fixture::put16(b, static_cast<std::uint16_t>(v));
  return b;
}

// Takes 64-bit values so that one list can hold both 0x80000000 and -1; the cast keeps the low 32
// bits of each.
Bytes s32(std::initializer_list<std::int64_t> values) {
  Bytes b;
  for (auto v : values) fixture::put32(b, static_cast<std::uint32_t>(v));
  return b;
}

Bytes f32(std::initializer_list<float> values) {
  Bytes b;
  // Copies the bit pattern rather than the value, so NaN, infinities and -0.0 reach the file as
  // they are.
  for (float v : values) fixture::put32(b, std::bit_cast<std::uint32_t>(v));
  return b;
}

Bytes f64(std::initializer_list<double> values) {
  Bytes b;
  for (double v : values) fixture::put64(b, std::bit_cast<std::uint64_t>(v));
  return b;
}

Bytes fmt16(std::uint16_t channels = 2, std::uint32_t rate = 44100) {
  return fmtBody(1, channels, rate, 16);
}

// ---- The table ------------------------------------------------------------------------

struct Case {
  // Becomes part of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  Bytes bytes;
  std::string error;  // empty: success expected with the values below
  // Expected samples after decoding, already scaled. Both channels must have the same length,
  // because the comparison loop runs over L and indexes R with it.
  Signal L = {};
  Signal R = {};
  std::int64_t SR = 44100;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures, instead of a
// raw dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Overwrites the first four bytes in place, so b must hold at least four and prefix must have four
// characters.
Bytes withPrefix(Bytes b, const char* prefix) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(prefix[i]);
  return b;
}

Bytes withByteAt(Bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

// The smallest accepted file: 12 bytes of RIFF header, 8 + 16 for the format chunk and 8 for an
// empty data chunk make 44.
Bytes minimal() { return riffWAVE({{"fmt ", fmt16()}, {"data", {}}}); }

// A "LIST" chunk of odd size: the next header starts 8 + 5 + 1 = 14 bytes after its start.
// The fmt chunk is reachable only across the pad byte.
Bytes oddListLayout() {
  // Laid out by hand so that the pad byte does not depend on riffWAVE. The format header lands at
  // offset 12 + 14 = 26; a walk that skipped only the declared 5 bytes would look for it at 25 and
  // miss it.
  Bytes b;
  fixture::putText(b, "RIFF");
  fixture::put32(b, 0);
  fixture::putText(b, "WAVE");
  fixture::putText(b, "LIST");
  fixture::put32(b, 5);
  for (std::uint8_t x : {'I', 'N', 'F', 'O', '!'}) b.push_back(x);
  b.push_back(0);  // pad
  EXPECT_EQ(b.size(), 12u + 14u);
  fixture::putText(b, "fmt ");
  fixture::put32(b, 16);
  Bytes fmt = fmt16();
  b.insert(b.end(), fmt.begin(), fmt.end());
  fixture::putText(b, "data");
  fixture::put32(b, 4);
  Bytes d = s16({16384, -16384});
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

std::vector<Case> cases() {
  std::vector<Case> c;
  // One step of 16-bit, 24-bit and 32-bit PCM. Decoding divides by 2^(bits - 1), so the 16-bit
  // code 16384 becomes 0.5.
  const double s15 = 0x1p-15;
  const double s23 = 0x1p-23;
  const double s31 = 0x1p-31;

  // Container.
  {
    Bytes b = minimal();
    EXPECT_EQ(b.size(), 44u);
    c.push_back({"Minimal44Bytes", b, "", {}, {}, 44100});
    // One byte less cuts the size field of the data header, and the file is then refused as no WAV
    // at all rather than as incomplete.
    b.pop_back();
    c.push_back({"Short43Bytes", b, "no es un archivo WAV"});
  }
  c.push_back({"Empty", {}, "no es un archivo WAV"});
  c.push_back({"RIFX", withPrefix(minimal(), "RIFX"), "no es un archivo WAV"});
  c.push_back({"RF64", withPrefix(minimal(), "RF64"), "no es un archivo WAV"});
  c.push_back({"LowerCaseRiff", withPrefix(minimal(), "riff"), "no es un archivo WAV"});
  c.push_back({"NotWave", withByteAt(minimal(), 8, 'A'), "no es un archivo WAV"});
  {
    // The RIFF size field is not trusted or needed.
    Bytes b = riffWAVE({{"fmt ", fmt16()}, {"data", s16({1, 2})}});
    for (int i = 4; i < 8; ++i) b[i] = 0;
    c.push_back({"RiffSizeIgnored", b, "", {1 * s15}, {2 * s15}});
  }
  // Not a WAV even though the rest would be fine: the container check comes first.
  c.push_back({"ContainerBeforeFormat",
               withPrefix(riffWAVE({{"fmt ", Bytes(14)}, {"data", {}}}), "RIFX"),
               "no es un archivo WAV"});

  // Chunk walk.
  c.push_back({"DataBeforeFmt",
               riffWAVE({{"data", s16({100, -100, 200, -200})}, {"fmt ", fmt16(2, 48000)}}),
               "",
               {100 * s15, 200 * s15},
               {-100 * s15, -200 * s15},
               48000});
  c.push_back({"LaterDataWins",
               riffWAVE({{"data", s16({1, 2})}, {"fmt ", fmt16()}, {"data", s16({3, 4, 5, 6})}}),
               "",
               {3 * s15, 5 * s15},
               {4 * s15, 6 * s15}});
  // The last data chunk counts even when it is empty: the frame in the earlier one is dropped and
  // the result is a success with no samples.
  c.push_back({"LaterEmptyDataWins",
               riffWAVE({{"fmt ", fmt16()}, {"data", s16({3, 4})}, {"data", {}}}), ""});
  // The second format replaces the first as a whole: rate, channels and width. Read as 24-bit
  // little-endian mono, 00 00 40 is 0x400000, and divided by 2^23 that is 0.5; 00 00 C0 is
  // negative and gives -0.5. The single channel fills both sides.
  c.push_back({"LaterFmtWins",
               riffWAVE({{"fmt ", fmt16(2, 44100)},
                         {"fmt ", fmtBody(1, 1, 22050, 24)},
                         {"data", {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}}}),
               "",
               {0.5, -0.5},
               {0.5, -0.5},
               22050});
  c.push_back({"OddListPadByte", oddListLayout(), "", {0.5}, {-0.5}});
  c.push_back({"OddUnknownChunkBetween",
               riffWAVE({{"fmt ", fmt16()}, {"junk", {9, 9, 9}}, {"data", s16({7, 8})}}),
               "",
               {7 * s15},
               {8 * s15}});
  c.push_back({"IdentifiersAreCaseSensitive", riffWAVE({{"fmt ", fmt16()}, {"DATA", s16({1, 2})}}),
               "WAV incompleto"});
  // The explicit length keeps the zero byte in the identifier; a plain literal would stop after
  // three characters and shift everything behind it.
  c.push_back({"FmtNeedsTrailingBlank",
               riffWAVE({{std::string("fmt\0", 4), fmt16()}, {"data", s16({1, 2})}}),
               "WAV incompleto"});
  // The declared size is cut to the 10 bytes present. That is two frames of 4 bytes, and the fifth
  // sample, half a frame, is dropped.
  c.push_back({"DataSizeLargest32Bit",
               riffWAVE({{"fmt ", fmt16()}, {"data", s16({1, 2, 3, 4, 5}), 0xFFFFFFFF}}),
               "",
               {1 * s15, 3 * s15},
               {2 * s15, 4 * s15}});
  c.push_back({"DataSizePastEnd",
               riffWAVE({{"fmt ", fmt16()}, {"data", s16({1, 2, 3, 4}), 1000}}),
               "",
               {1 * s15, 3 * s15},
               {2 * s15, 4 * s15}});
  // The walk advances by the declared size, so a cut chunk hides everything after it.
  c.push_back({"CutChunkEndsWalk",
               riffWAVE({{"data", s16({1, 2, 3, 4}), 0xFFFFFFFF}, {"fmt ", fmt16()}}),
               "WAV incompleto"});
  // Adding the 8 header bytes to 0xFFFFFFFE in 32 bits would wrap to 6 and send the walk back into
  // the file. The position has to run past the end instead, leaving the data chunk unseen.
  c.push_back({"CutUnknownChunkEndsWalk",
               riffWAVE({{"fmt ", fmt16()}, {"LIST", Bytes(8), 0xFFFFFFFE}, {"data", s16({1, 2})}}),
               "WAV incompleto"});
  {
    // Bytes after the last chunk that cannot hold a chunk header are ignored.
    Bytes b = riffWAVE({{"fmt ", fmt16()}, {"data", s16({1, 2})}});
    // Seven bytes, one short of a chunk header. Taken for a data chunk, they would replace the
    // real samples, since the last one wins.
    for (char x : {'d', 'a', 't', 'a', '\0', '\0', '\0'}) b.push_back(static_cast<std::uint8_t>(x));
    c.push_back({"TrailingPartialHeader", b, "", {1 * s15}, {2 * s15}});
  }

  // Format chunk size.
  c.push_back({"Fmt14Bytes", riffWAVE({{"fmt ", Bytes(14)}, {"data", s16({1, 2})}}),
               "cabecera WAV inválida"});
  // A short format chunk refuses the file even if a valid one follows, and the next case shows the
  // same when the valid one came first.
  c.push_back({"ShortFmtBeforeValidFmt",
               riffWAVE({{"fmt ", Bytes(14)}, {"fmt ", fmt16()}, {"data", s16({1, 2})}}),
               "cabecera WAV inválida"});
  c.push_back({"ShortFmtAfterValidFmt",
               riffWAVE({{"fmt ", fmt16()}, {"data", s16({1, 2})}, {"fmt ", Bytes(15)}}),
               "cabecera WAV inválida"});
  c.push_back({"ShortFmtBeatsMissingData", riffWAVE({{"fmt ", Bytes(0)}, {"LIST", Bytes(24)}}),
               "cabecera WAV inválida"});
  {
    // A fmt chunk declaring 16 bytes but cut to 14 by the end of the input.
    Bytes b = riffWAVE({{"data", s16({1, 2})}, {"LIST", Bytes(10)}, {"fmt ", fmt16()}});
    // The format chunk is last, so this cuts its body to 14 bytes while its header still declares
    // 16: the bytes present decide, not the declared size.
    b.resize(b.size() - 2);
    c.push_back({"FmtCutByEndOfInput", b, "cabecera WAV inválida"});
  }

  // Presence of format and data.
  c.push_back({"NoFmt", riffWAVE({{"data", s16({1, 2})}, {"LIST", Bytes(24)}}), "WAV incompleto"});
  // The LIST chunk is filler here and in the neighbouring cases: it keeps the input at 44 bytes or
  // more, so that the refusal comes from the missing chunk and not from the length check.
  c.push_back({"NoData", riffWAVE({{"fmt ", fmt16()}, {"LIST", Bytes(8)}}), "WAV incompleto"});
  c.push_back(
      {"ZeroChannels", riffWAVE({{"fmt ", fmt16(0)}, {"data", s16({1, 2})}}), "WAV incompleto"});
  c.push_back(
      {"ZeroRate", riffWAVE({{"fmt ", fmt16(2, 0)}, {"data", s16({1, 2})}}), "WAV incompleto"});
  c.push_back({"MissingDataBeatsBadWidth",
               riffWAVE({{"fmt ", fmtBody(1, 2, 8000, 4)}, {"LIST", {}}}), "WAV incompleto"});

  // Sample width.
  c.push_back({"Bits4", riffWAVE({{"fmt ", fmtBody(1, 2, 44100, 4)}, {"data", s16({1, 2})}}),
               "WAV inválido"});
  c.push_back({"Bits0", riffWAVE({{"fmt ", fmtBody(3, 1, 44100, 0)}, {"data", s16({1, 2})}}),
               "WAV inválido"});
  // The width is checked even with no sample to decode, unlike the encoding: 8-bit PCM with empty
  // data is accepted below.
  c.push_back({"Bits7EmptyData", riffWAVE({{"fmt ", fmtBody(1, 1, 44100, 7)}, {"data", {}}}),
               "WAV inválido"});

  // Encodings refused only when a sample must be decoded.
  c.push_back({"Pcm8", riffWAVE({{"fmt ", fmtBody(1, 2, 44100, 8)}, {"data", {128, 128}}}),
               "formato WAV no soportado (tag 1, 8 bit)"});
  c.push_back({"Pcm8EmptyData",
               riffWAVE({{"fmt ", fmtBody(1, 2, 8000, 8)}, {"data", {}}}),
               "",
               {},
               {},
               8000});
  // A frame takes 2 bytes here and only one is present, so there is nothing to decode and the
  // unsupported encoding raises no error.
  c.push_back({"Pcm8LessThanOneFrame",
               riffWAVE({{"fmt ", fmtBody(1, 2, 8000, 8)}, {"data", {128}}}),
               "",
               {},
               {},
               8000});
  // Four bytes hold at least one frame whether 20 bits count as 2 or 3 bytes, so a sample does
  // have to be decoded and the encoding is refused.
  c.push_back({"Pcm20", riffWAVE({{"fmt ", fmtBody(1, 1, 44100, 20)}, {"data", Bytes(4)}}),
               "formato WAV no soportado (tag 1, 20 bit)"});
  c.push_back({"Float16", riffWAVE({{"fmt ", fmtBody(3, 1, 44100, 16)}, {"data", Bytes(4)}}),
               "formato WAV no soportado (tag 3, 16 bit)"});
  c.push_back({"Adpcm", riffWAVE({{"fmt ", fmtBody(2, 1, 44100, 16)}, {"data", Bytes(4)}}),
               "formato WAV no soportado (tag 2, 16 bit)"});
  c.push_back({"Pcm64", riffWAVE({{"fmt ", fmtBody(1, 1, 44100, 64)}, {"data", Bytes(8)}}),
               "formato WAV no soportado (tag 1, 64 bit)"});

  // WAVE_FORMAT_EXTENSIBLE.
  const Bytes pcm24Pair = {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0};
  c.push_back({"ExtensiblePcm24",
               riffWAVE({{"fmt ", fmtExtensibleBody(1, 2, 96000, 24)}, {"data", pcm24Pair}}),
               "",
               {0.5},
               {-0.5},
               96000});
  c.push_back({"ExtensibleFloat32",
               riffWAVE({{"fmt ", fmtExtensibleBody(3, 1, 44100, 32)}, {"data", f32({0.25f})}}),
               "",
               {0.25},
               {0.25}});
  {
    Bytes fmt = fmtExtensibleBody(1, 2, 44100, 24);
    // The sub-format tag sits at offsets 24 and 25 of the body. With 24 bytes it is absent and
    // with 25 only half there, so the message reports the outer tag, 0xFFFE = 65534.
    fmt.resize(24);
    c.push_back({"Extensible24ByteFmt", riffWAVE({{"fmt ", fmt}, {"data", pcm24Pair}}),
                 "formato WAV no soportado (tag 65534, 24 bit)"});
    fmt = fmtExtensibleBody(1, 2, 44100, 24);
    fmt.resize(25);
    c.push_back({"Extensible25ByteFmt", riffWAVE({{"fmt ", fmt}, {"data", pcm24Pair}}),
                 "formato WAV no soportado (tag 65534, 24 bit)"});
    // Growing from 25 to 26 appends a zero, which is the high byte of sub-format 1, so the tag is
    // complete and reads as PCM. The rest of the GUID is not needed.
    fmt.resize(26);
    c.push_back(
        {"Extensible26ByteFmt", riffWAVE({{"fmt ", fmt}, {"data", pcm24Pair}}), "", {0.5}, {-0.5}});
  }
  {
    Bytes fmt = fmtExtensibleBody(1, 2, 44100, 24);
    fmt[0] = 1;  // a plain PCM tag with a sub-format behind it: the sub-format is not looked at
    fmt[1] = 0;
    fmt[24] = 3;
    c.push_back({"SubFormatOnlyForExtensible",
                 riffWAVE({{"fmt ", fmt}, {"data", pcm24Pair}}),
                 "",
                 {0.5},
                 {-0.5}});
  }
  // The message names the sub-format, 0x55 = 85, and not the outer 65534.
  c.push_back({"ExtensibleUnknownSubFormat",
               riffWAVE({{"fmt ", fmtExtensibleBody(0x55, 2, 44100, 16)}, {"data", Bytes(4)}}),
               "formato WAV no soportado (tag 85, 16 bit)"});

  // Channel layouts.
  c.push_back({"ThreeChannels",
               riffWAVE({{"fmt ", fmt16(3)}, {"data", s16({1, 2, 3, 4, 5, 6})}}),
               "",
               {1 * s15, 4 * s15},
               {2 * s15, 5 * s15}});
  c.push_back({"Mono",
               riffWAVE({{"fmt ", fmt16(1)}, {"data", s16({1, -2, 3})}}),
               "",
               {1 * s15, -2 * s15, 3 * s15},
               {1 * s15, -2 * s15, 3 * s15}});
  {
    // Seven bytes are one whole 4-byte frame and three left over. The third sample is complete,
    // but its frame is not, so it is dropped too.
    Bytes d = s16({10, 20, 30});
    d.pop_back();
    c.push_back(
        {"SevenByteData", riffWAVE({{"fmt ", fmt16()}, {"data", d}}), "", {10 * s15}, {20 * s15}});
  }
  {
    // Frames are width x channels apart whatever block align says.
    Bytes fmt = fmt16();
    // Low byte of block align, which was 2 channels x 2 bytes = 4.
    fmt[12] = 99;
    c.push_back({"BlockAlignIgnored",
                 riffWAVE({{"fmt ", fmt}, {"data", s16({1, 2, 3, 4})}}),
                 "",
                 {1 * s15, 3 * s15},
                 {2 * s15, 4 * s15}});
  }
  // The rate is an unsigned 32-bit field and must widen to 64 bits without a sign: read as a
  // signed value, 0xFFFFFFFF would be -1.
  c.push_back({"LargestRate",
               riffWAVE({{"fmt ", fmt16(2, 0xFFFFFFFF)}, {"data", s16({1, 2})}}),
               "",
               {1 * s15},
               {2 * s15},
               4294967295LL});

  // Sample values.
  c.push_back({"Pcm16Extremes",
               riffWAVE({{"fmt ", fmt16()}, {"data", s16({-32768, 32767, 0, -1})}}),
               "",
               {-1.0, 0.0},
               {1.0 - s15, -s15}});
  c.push_back(
      {"Pcm24Extremes",
       riffWAVE(
           {{"fmt ", fmtBody(1, 2, 44100, 24)},
            {"data", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF}}}),
       "",
       {-1.0, s23},
       {1.0 - s23, -s23}});
  c.push_back({"Pcm32Extremes",
               riffWAVE({{"fmt ", fmtBody(1, 2, 44100, 32)},
                         {"data", s32({0x80000000LL, 0x7FFFFFFF, 1, -1})}}),
               "",
               {-1.0, s31},
               {1.0 - s31, -s31}});
  // Float samples are neither clamped nor cleaned up: 1.5, infinities and NaN pass through. The
  // expected -0.1f is widened from float, since the double -0.1 has other bits.
  c.push_back({"Float32PassesThrough",
               riffWAVE({{"fmt ", fmtBody(3, 2, 44100, 32)},
                         {"data", f32({1.5f, -0.1f, std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN(), -0.0f})}}),
               "",
               {1.5, kInf, static_cast<double>(std::numeric_limits<float>::quiet_NaN())},
               {static_cast<double>(-0.1f), -kInf, -0.0}});
  c.push_back(
      {"Float64Unchanged",
       riffWAVE({{"fmt ", fmtBody(3, 2, 44100, 64)}, {"data", f64({0.1, -1e300, 5e-324, -kInf})}}),
       "",
       {0.1, 5e-324},
       {-1e300, -kInf}});
  return c;
}

// Comparing doubles directly would fail on equal NaNs and accept 0.0 for -0.0; their bit patterns
// do neither.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

class ReadWAV : public ::testing::TestWithParam<Case> {};

TEST_P(ReadWAV, DecodesOrRefuses) {
  const Case& c = GetParam();
  const Result<Audio> got = readWAV(c.bytes);
  if (!c.error.empty()) {
    ASSERT_FALSE(got.ok()) << "expected: " << c.error;
    EXPECT_EQ(got.error().message, c.error);
    EXPECT_EQ(got.error().cause, nullptr);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().message;
  const Audio& a = got.value();
  EXPECT_EQ(a.SR, c.SR);
  // These must stop the test on a mismatch, because the loop below indexes the decoded channels
  // with the expected length.
  ASSERT_EQ(a.L.size(), c.L.size());
  ASSERT_EQ(a.R.size(), c.R.size());
  // Bit-exact, so NaN, infinities and the sign of zero are checked too.
  for (std::size_t i = 0; i < c.L.size(); ++i) {
    EXPECT_EQ(bits(a.L[i]), bits(c.L[i])) << "L[" << i << "] = " << a.L[i] << ", want " << c.L[i];
    EXPECT_EQ(bits(a.R[i]), bits(c.R[i])) << "R[" << i << "] = " << a.R[i] << ", want " << c.R[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWAV, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// Memory for the decoded channels is made ready from the file's head alone: on every file
// the table decodes, the head (here the whole file) tells exactly what readWAV makes.
TEST(DecodedChannelBytes, AgreeWithWhatTheReaderMakes) {
  for (const Case& c : cases()) {
    if (!c.error.empty()) continue;
    // The figure is for one channel, so a mono file and a stereo file with the same number of
    // frames give the same result.
    EXPECT_EQ(decodedChannelBytes(c.bytes, c.bytes.size()), c.L.size() * sizeof(double)) << c.name;
  }
}

TEST(DecodedChannelBytes, ComeFromTheHeadAndTheFileSize) {
  // 24-bit stereo, one hour declared: the head ends just after the data chunk's header.
  const std::uint64_t frames = 3600ull * 48000;
  // The data chunk has a header but no body. Its declared size is 172,800,000 frames x 6 bytes =
  // 1,036,800,000, which still fits the 32-bit field.
  const Bytes head = riffWAVE(
      {{"fmt ", fmtBody(1, 2, 48000, 24)}, {"data", {}, static_cast<std::uint32_t>(frames * 6)}});
  EXPECT_EQ(decodedChannelBytes(head, head.size() + frames * 6), frames * sizeof(double));
  // A file cut short decodes what it has; a declared size past any file is no promise.
  EXPECT_EQ(decodedChannelBytes(head, head.size() + 600 + 5), 100 * sizeof(double));
  EXPECT_EQ(decodedChannelBytes(head, head.size()), 0u);

  const struct {
    const char* name;
    Bytes head;
  } unknown[] = {
      {"not RIFF", withPrefix(minimal(), "RIFX")},
      {"8-bit", riffWAVE({{"fmt ", fmtBody(1, 2, 44100, 8)}, {"data", s16({1, 2})}})},
      {"no format", riffWAVE({{"data", s16({1, 2})}})},
      {"no channels", riffWAVE({{"fmt ", fmtBody(1, 0, 44100, 16)}, {"data", s16({1, 2})}})},
      {"too short", Bytes{'R', 'I', 'F', 'F'}},
  };
  // The claimed file size of 1 GiB leaves ample room for samples, so the zero must come from the
  // head itself.
  for (const auto& u : unknown) EXPECT_EQ(decodedChannelBytes(u.head, 1u << 30), 0u) << u.name;
}

TEST(ReadWAVFixtures, SixteenBitAndFloatFilesReadBack) {
  Audio in;
  in.SR = 48000;
  for (int i = 0; i < 1000; ++i) {
    // Each value is a whole number of 2^-15 steps from -32768 to 32767, so both the 16-bit and the
    // float file hold it exactly and the channels can be compared with plain equality.
    in.L.push_back(std::ldexp(static_cast<double>((i * 37) % 65536 - 32768), -15));
    in.R.push_back(std::ldexp(static_cast<double>(32767 - (i * 91) % 65536), -15));
  }
  for (const Bytes& file : {fixture::makeWAV16(in), fixture::makeWAVFloat32(in)}) {
    const Result<Audio> out = readWAV(file);
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(out.value().SR, 48000);
    EXPECT_EQ(out.value().L, in.L);
    EXPECT_EQ(out.value().R, in.R);
  }
}

}  // namespace
}  // namespace qv7
