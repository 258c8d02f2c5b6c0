#include "wav/uniform_draws.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace qv7 {
namespace {

// The batches must give exactly the library generator's sequence, drawn one at a time,
// whatever the batch sizes: within one renewal of the state, across it, and spanning many.
TEST(UniformDraws, TheSequenceOfTheLibraryGeneratorInAnyBatches) {
  std::mt19937_64 gen(9);
  auto one = [&] {
    for (;;) {
      const double u = static_cast<double>(gen() >> 1) / 9223372036854775808.0;  // 2^63
      if (u != 1.0) return u;
    }
  };
  UniformDraws draws;
  const std::size_t sizes[] = {1, 311, 1, 312, 313, 0, 624, 5, 100000, 131072, 7, 2000003};
  std::vector<double> batch;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    batch.assign(size, -1.0);
    draws.fill(batch.data(), size);
    for (std::size_t k = 0; k < size; ++k) {
      ASSERT_EQ(batch[k], one()) << "draw " << at + k << " (batch of " << size << ")";
    }
    at += size;
  }
}

TEST(UniformDraws, OtherSeedsToo) {
  for (std::uint64_t seed : {0ULL, 1ULL, 5489ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    std::mt19937_64 gen(seed);
    UniformDraws draws(seed);
    std::vector<double> batch(1000);
    draws.fill(batch.data(), batch.size());
    for (double u : batch) {
      ASSERT_EQ(u, static_cast<double>(gen() >> 1) / 9223372036854775808.0) << seed;
    }
  }
}

}  // namespace
}  // namespace qv7
