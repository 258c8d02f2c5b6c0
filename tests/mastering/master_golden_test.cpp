// The mastered bytes of a fixed mix, per preset, pinned by their hash. Speed work on the
// chain (vector lanes, threads, streaming) must not move a single bit of the output; any
// change in rounding anywhere in the chain shows up here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mastering/pipeline.h"
#include "support/music_mix.h"
#include "wav/wav_writer.h"

namespace qv7 {
namespace {

std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::string hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

std::uint64_t fnv1a(const Audio& audio) {
  Bytes bytes;
  for (const auto* channel : {&audio.L, &audio.R}) {
    for (const double v : *channel) {
      const auto bits = std::bit_cast<std::uint64_t>(v);
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
  }
  return fnv1a(bytes);
}

// 12 s of mix: several oversampling blocks and a partial last one.
TEST(MasterGolden, WrittenBytesOfEveryPresetAreUnchanged) {
  const Audio in = testing::musicMix(12.0);
#ifdef _WIN32
  // The mix is made with the C library's sin and exp, whose last bits differ between glibc
  // and Windows' runtimes: the hashes below hold for the glibc mix only. The Windows
  // program's bytes are compared with the Linux program's on one input by
  // tests/scenarios/test_windows_file_mode.py instead.
  if (hex(fnv1a(in)) != "8a1df24d3058b52b") {
    GTEST_SKIP() << "this C runtime makes a different test mix (" << hex(fnv1a(in))
                 << "); the Windows scenario checks compare the program's bytes with Linux's";
  }
#else
  ASSERT_EQ(hex(fnv1a(in)), "8a1df24d3058b52b") << "the test mix itself changed";
#endif
  struct Case {
    const char* key;
    const char* hash;
  };
  const Case cases[] = {
      {"club", "c1e7900d8739bba0"},
      {"stream", "f4b16850871c091b"},
      {"dynamic", "b12b2e64fe1a60f4"},
      {"loud", "edae009ba29d7a72"},
  };
  for (const Case& c : cases) {
    Result<Mastered> m = master(in, c.key);
    ASSERT_TRUE(m.ok()) << c.key;
    Result<Bytes> bytes = writeWAV24(m.value().audio);
    ASSERT_TRUE(bytes.ok()) << c.key;
    EXPECT_EQ(hex(fnv1a(bytes.value())), c.hash) << c.key;
  }
}

}  // namespace
}  // namespace qv7
