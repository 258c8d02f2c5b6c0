#include "base/signal_memory.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "base/audio.h"

namespace qv7 {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kFrames = 8 * kMiB / sizeof(double);  // an 8 MiB signal

TEST(SignalMemory, ABlockLetGoOfServesTheNextSignalOfItsSizeAndReadsAsZeros) {
  Signal holder(kFrames);  // keeps a block in use, as a chain's other channel does
  const double* reusedAt = nullptr;
  {
    Signal first(kFrames, 0.75);
    reusedAt = first.data();
  }
  EXPECT_EQ(signal_memory::keptBytes(), 8 * kMiB);
  Signal second(kFrames - 1000);  // a little shorter still fits
  EXPECT_EQ(second.data(), reusedAt);
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
  for (std::size_t i = 0; i < second.size(); i += 4096) ASSERT_EQ(second[i], 0.0) << i;
#ifndef _WIN32
  // Huge pages need blocks on 2 MiB boundaries (Windows gives ordinary pages).
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second.data()) % (2 * kMiB), 0u);
#endif
}

#ifndef _WIN32
// A kept block may serve a smaller signal (a WAV's bytes after its samples); when that one is
// let go of, nothing of the block may stay mapped, however much larger it was.
TEST(SignalMemory, ALargerKeptBlockServingASmallerOneIsGivenBackWhole) {
  const std::uint8_t* start = nullptr;
  {
    Signal holder(kFrames);
    const double* keptAt = nullptr;
    {
      Signal large(2 * kFrames);  // 16 MiB
      keptAt = large.data();
    }
    Signal smaller(3 * kFrames / 2);  // 12 MiB: the kept block serves it
    ASSERT_EQ(smaller.data(), keptAt);
    start = reinterpret_cast<const std::uint8_t*>(smaller.data());
  }
  ASSERT_EQ(signal_memory::blocksInUse(), 0u);
  ASSERT_EQ(signal_memory::keptBytes(), 0u);
  unsigned char resident[512];
  for (std::size_t at = 0; at < 16 * kMiB; at += 2 * kMiB) {
    // mincore fails with ENOMEM on memory that is not mapped.
    EXPECT_NE(mincore(const_cast<std::uint8_t*>(start) + at, 4096, resident), 0)
        << "still mapped at " << at / kMiB << " MiB";
  }
}
#endif

// What is kept never adds to what is held: a request that no kept block serves gives kept
// blocks back before a new one is mapped, and nothing stays kept once no block is in use.
TEST(SignalMemory, KeptBlocksNeverRaiseWhatIsHeld) {
  {
    Signal holder(kFrames);
    { Signal a(2 * kFrames), b(2 * kFrames); }
    EXPECT_EQ(signal_memory::keptBytes(), 32 * kMiB);
    Signal small(kFrames / 2);  // 4 MiB: far smaller than either kept block
    EXPECT_LE(signal_memory::keptBytes(), 16 * kMiB);
    Signal big(4 * kFrames);  // 32 MiB: larger than any kept block
    EXPECT_EQ(signal_memory::keptBytes(), 0u);
    EXPECT_EQ(signal_memory::blocksInUse(), 3u);
  }
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
  EXPECT_EQ(signal_memory::blocksInUse(), 0u);

  Signal holder(kFrames);
  { Signal a(kFrames); }
  EXPECT_EQ(signal_memory::keptBytes(), 8 * kMiB);
  signal_memory::giveBackKept();
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
}

// As many blocks as are ever kept, let go of while one is still in use, and then that
// one: everything goes back, however full the keeping was.
TEST(SignalMemory, AFullKeepingIsGivenBackWithTheLastBlockInUse) {
  auto holder = std::make_unique<Signal>(kFrames / 2);
  {
    std::vector<Signal> many;
    for (int k = 0; k < 20; ++k) many.emplace_back(kFrames / 2);
  }
  EXPECT_GT(signal_memory::keptBytes(), 0u);
  holder.reset();
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
  EXPECT_EQ(signal_memory::blocksInUse(), 0u);
}

TEST(SignalMemory, SmallSignalsAndCopiesBehaveAsVectors) {
  Signal small{1.0, 2.0, 3.0};
  Signal large(kFrames, 0.5);
  Signal copy = large;
  EXPECT_NE(copy.data(), large.data());
  EXPECT_EQ(copy, large);
  large.resize(2 * kFrames);  // grows into a new block, old values kept, new ones zero
  EXPECT_EQ(large[kFrames - 1], 0.5);
  EXPECT_EQ(large[2 * kFrames - 1], 0.0);
  EXPECT_EQ(small[2], 3.0);
  EXPECT_EQ(signal_memory::blocksInUse(), 2u);
}

// Prepared blocks wait for the requests they were made for: a smaller request neither takes
// nor gives back one, the two requests of their size take them (zeros, whatever the
// toucher had done by then), and nothing stays once no block is in use.
TEST(SignalMemory, PreparedBlocksServeTheRequestsTheyWereMadeFor) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "nothing is prepared on one core";
  {
    Signal holder(kFrames);
    { Signal big(4 * kFrames); }  // 32 MiB kept, which no 8 MiB request takes
    signal_memory::prepare(8 * kMiB, 2);
    EXPECT_EQ(signal_memory::keptBytes(), 16 * kMiB) << "the 32 MiB block goes first";
    signal_memory::prepare(8 * kMiB, 2);
    EXPECT_EQ(signal_memory::keptBytes(), 16 * kMiB) << "two are there already";

    Signal small(kFrames / 2);
    EXPECT_EQ(signal_memory::keptBytes(), 16 * kMiB);
    Signal a(kFrames), b(kFrames);
    EXPECT_EQ(signal_memory::keptBytes(), 0u);
    for (std::size_t i = 0; i < kFrames; i += 512) {
      ASSERT_EQ(a[i], 0.0) << i;
      ASSERT_EQ(b[i], 0.0) << i;
    }
    signal_memory::prepare(8 * kMiB, 1);
    EXPECT_EQ(signal_memory::keptBytes(), 8 * kMiB);
  }
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
  EXPECT_EQ(signal_memory::blocksInUse(), 0u);
}

// Blocks taken and let go of while the toucher works on others: each arrives as zeros and
// keeps what is written into it.
TEST(SignalMemory, TakingWhileTouchingGivesZerosAndKeepsWrites) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "nothing is prepared on one core";
  for (int round = 0; round < 8; ++round) {
    Signal holder(kFrames);
    signal_memory::prepare(32 * kMiB, 3);
    std::vector<Signal> taken;
    for (int k = 0; k < 3; ++k) {
      taken.emplace_back(4 * kFrames);
      Signal& s = taken.back();
      for (std::size_t i = 0; i < s.size(); i += 509) {
        ASSERT_EQ(s[i], 0.0) << round << " " << k << " " << i;
        s[i] = static_cast<double>(i + 1);
      }
    }
    for (const Signal& s : taken) {
      for (std::size_t i = 0; i < s.size(); i += 509) ASSERT_EQ(s[i], static_cast<double>(i + 1));
    }
  }
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
}

// Nothing is prepared for what the pool does not hold, however large the figure.
TEST(SignalMemory, SmallOrAbsurdRequestsPrepareNothing) {
  Signal holder(kFrames);
  signal_memory::prepare(kMiB, 2);
  signal_memory::prepare(std::numeric_limits<std::size_t>::max() - 10, 2);
  signal_memory::prepare(std::size_t{1} << 62, 2);  // no system maps that: nothing kept
  EXPECT_EQ(signal_memory::keptBytes(), 0u);
}

}  // namespace
}  // namespace qv7
