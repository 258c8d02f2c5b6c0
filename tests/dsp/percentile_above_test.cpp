#include "dsp/percentile_above.h"

#include <gtest/gtest.h>

#include <random>

#include "dsp/running_filters.h"

namespace qv7 {
namespace {

double collectedPercentile(const Signal& x, double floor, double p) {
  Signal c;
  for (double v : x) {
    if (v > floor) c.push_back(v);
  }
  return percentile(c, p);
}

TEST(PercentileAbove, EqualsThePercentileOfTheCollectedValues) {
  // Selected counts on both sides of each thinning step (200000, 400000, 600000), where
  // the kept values change, with a floor that lets through about 3 in 4.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-100.0, 0.0);
  for (std::size_t n : {0u, 1u, 17u, 266665u, 266666u, 266667u, 533333u, 533334u, 800001u}) {
    Signal x(n);
    for (double& v : x) v = u(rng);
    for (double p : {0.0, 50.0, 85.0, 100.0}) {
      EXPECT_EQ(percentileAbove(x, -75.0, p), collectedPercentile(x, -75.0, p))
          << "n " << n << " p " << p;
    }
  }
}

TEST(PercentileAbove, ExactThinningBoundaries) {
  // Exactly 199999, 200000, 399999 and 400000 selected values, a rejected one after every
  // third: all kept, then every second.
  for (std::size_t selected : {199999u, 200000u, 399999u, 400000u}) {
    Signal x;
    for (std::size_t k = 0; k < selected; ++k) {
      x.push_back(static_cast<double>((k * 7919) % 100003));
      if (k % 3 == 2) x.push_back(-50.0);
    }
    EXPECT_EQ(percentileAbove(x, -10.0, 85), collectedPercentile(x, -10.0, 85)) << selected;
  }
}

TEST(PercentileAbove, StrictFloorAndNothingAbove) {
  const Signal x = {4, -1, 1, 3, 2};
  EXPECT_DOUBLE_EQ(percentileAbove(x, 0.0, 85), 3.55);  // of 4, 1, 3, 2
  EXPECT_DOUBLE_EQ(percentileAbove(x, 1.0, 85), 3.7);   // 1 itself is not above 1
  EXPECT_EQ(percentileAbove(x, 4.0, 85), 0.0);
  EXPECT_EQ(percentileAbove(Signal{}, -1.0, 85), 0.0);
}

}  // namespace
}  // namespace qv7
