// The mastered bytes of a fixed mix, per preset, pinned by their hash. Speed work on the
// chain (vector lanes, threads, streaming) must not move a single bit of the output; any
// change in rounding anywhere in the chain shows up here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mastering/pipeline.h"
#include "support/music_mix.h"
#include "wav/wav_writer.h"

namespace qv7 {
namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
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

// 12 s of mix: several oversampling blocks and a partial last one.
TEST(MasterGolden, WrittenBytesOfEveryPresetAreUnchanged) {
  const Audio in = testing::musicMix(12.0);
  struct Case {
    const char* key;
    const char* hash;
  };
  const Case cases[] = {
      {"club", "fd4895095037d19d"},
      {"stream", "f651a8e44547d5e3"},
      {"dynamic", "95d4370fa79d4bd0"},
      {"loud", "19a3669443f94067"},
  };
  for (const Case& c : cases) {
    Result<Mastered> m = master(in, c.key);
    ASSERT_TRUE(m.ok()) << c.key;
    Result<std::vector<std::uint8_t>> bytes = writeWAV24(m.value().audio);
    ASSERT_TRUE(bytes.ok()) << c.key;
    EXPECT_EQ(hex(fnv1a(bytes.value())), c.hash) << c.key;
  }
}

}  // namespace
}  // namespace qv7
