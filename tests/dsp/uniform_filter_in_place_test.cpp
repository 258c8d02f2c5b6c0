#include "dsp/uniform_filter_in_place.h"

#include <gtest/gtest.h>

#include <random>

#include "dsp/running_filters.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

// Values over several orders of magnitude, so the running sum's rounding shows in the
// last bits and any change of order would too.
Signal unevenSignal(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> e(-12, 6);
  Signal x(n);
  for (double& v : x) v = std::ldexp(u(rng), e(rng));
  return x;
}

TEST(UniformFilterInPlace, EqualsTheCopyingFormBitForBit) {
  // Sizes 1 and 2, odd and even, around the ring's power-of-two lengths, the glue's own
  // windows (529 and 576 at 44.1 and 48 kHz), and larger than the signal.
  const std::size_t lengths[] = {1, 2, 3, 7, 64, 1000, 5000};
  const std::size_t sizes[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 33, 529, 576, 2001, 12000};
  for (std::size_t n : lengths) {
    const Signal x = unevenSignal(n, static_cast<unsigned>(n));
    for (std::size_t size : sizes) {
      const Signal expected = uniformFilter(x, size);
      Signal y = x;
      uniformFilterInPlace(y, size);
      ASSERT_EQ(y.size(), n);
      EXPECT_EQ(testing::firstDifference(y, expected), -1) << "n " << n << " size " << size;
    }
  }
}

TEST(UniformFilterInPlace, EndsRepeatTheOriginalSamples) {
  // The ends must be the original first and last samples, not the averages already
  // written over them.
  Signal x = {1, 2, 4, 8, 16};
  uniformFilterInPlace(x, 4);  // positions i-2 .. i+1
  EXPECT_DOUBLE_EQ(x[0], (1 + 1 + 1 + 2) / 4.0);
  EXPECT_DOUBLE_EQ(x[2], (1 + 2 + 4 + 8) / 4.0);
  EXPECT_DOUBLE_EQ(x[4], (4 + 8 + 16 + 16) / 4.0);
  Signal y = {3, 9};
  uniformFilterInPlace(y, 9);  // a window past both ends
  EXPECT_DOUBLE_EQ(y[0], (5 * 3 + 4 * 9) / 9.0);
  EXPECT_DOUBLE_EQ(y[1], (4 * 3 + 5 * 9) / 9.0);
  Signal none;
  uniformFilterInPlace(none, 5);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qv7
