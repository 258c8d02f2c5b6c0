#include "dsp/running_filters.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::randomSignal;

double edge(const Signal& x, long p) {
  const long n = static_cast<long>(x.size());
  return x[static_cast<std::size_t>(std::clamp(p, 0L, n - 1))];
}

const std::size_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 16, 25, 40};

TEST(UniformFilter, MeansTheWindowWithRepeatedEdges) {
  for (std::size_t n : {1u, 2u, 10u, 33u}) {
    const Signal x = randomSignal(n, static_cast<unsigned>(n));
    for (std::size_t size : kSizes) {
      const Signal y = uniformFilter(x, size);
      ASSERT_EQ(y.size(), n);
      const long half = static_cast<long>(size / 2);
      for (std::size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (long p = static_cast<long>(i) - half;
             p < static_cast<long>(i) - half + static_cast<long>(size); ++p)
          sum += edge(x, p);
        EXPECT_NEAR(y[i], sum / static_cast<double>(size), 1e-12) << n << " " << size << " " << i;
      }
    }
  }
}

TEST(UniformFilter, EdgeRulesByHand) {
  const Signal x = {1, 2, 4, 8, 16};
  // Size 4 leans back: positions i-2 .. i+1.
  EXPECT_DOUBLE_EQ(uniformFilter(x, 4)[0], (1 + 1 + 1 + 2) / 4.0);
  EXPECT_DOUBLE_EQ(uniformFilter(x, 4)[2], (1 + 2 + 4 + 8) / 4.0);
  EXPECT_DOUBLE_EQ(uniformFilter(x, 4)[4], (4 + 8 + 16 + 16) / 4.0);
  // Size 3 is centred.
  EXPECT_DOUBLE_EQ(uniformFilter(x, 3)[0], (1 + 1 + 2) / 3.0);
  EXPECT_DOUBLE_EQ(uniformFilter(x, 3)[4], (8 + 16 + 16) / 3.0);
  EXPECT_TRUE(uniformFilter(Signal{}, 5).empty());
}

TEST(UniformFilter, ConstantsAndSizeOne) {
  for (std::size_t size : kSizes) {
    for (double y : uniformFilter(Signal(200, 0.3), size)) ASSERT_NEAR(y, 0.3, 1e-15);
  }
  const Signal x = randomSignal(500, 1);
  const Signal y = uniformFilter(x, 1);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-14);
}

TEST(UniformFilter, CarriesOneRunningSum) {
  // The sum is updated with the difference formed first and never recomputed, so a huge
  // first sample leaves its rounding behind: (1 - 1e16) + 1e16 is 0, not 1.
  Signal x(6, 1.0);
  x[0] = 1e16;
  const Signal y = uniformFilter(x, 1);
  EXPECT_EQ(y[0], 1e16);
  for (std::size_t i = 1; i < y.size(); ++i) EXPECT_EQ(y[i], 0.0) << i;
}

TEST(MinimumFilter, MinimumOfTheWindowWithRepeatedEdges) {
  for (std::size_t n : {1u, 2u, 10u, 33u, 300u}) {
    Signal x = randomSignal(n, static_cast<unsigned>(n + 50));
    for (std::size_t i = 0; i < n; i += 3) x[i] = 0.25;  // ties
    for (std::size_t size : kSizes) {
      const Signal y = minimumFilter(x, size);
      ASSERT_EQ(y.size(), n);
      const long half = static_cast<long>(size / 2);
      for (std::size_t o = 0; o < n; ++o) {
        double m = edge(x, static_cast<long>(o) + half);
        for (long p = static_cast<long>(o) + half - static_cast<long>(size) + 1;
             p <= static_cast<long>(o) + half; ++p)
          m = std::min(m, edge(x, p));
        EXPECT_EQ(y[o], m) << n << " " << size << " " << o;
      }
    }
  }
}

TEST(MinimumFilter, EdgeRulesByHand) {
  const Signal x = {5, 3, 9, 1, 7, 8, 6, 2, 4};
  const std::size_t n = x.size();
  // Size 2h+1 = 5: at 0 the minimum of x[0..2], at n-1 that of x[n-3..n-1].
  EXPECT_EQ(minimumFilter(x, 5)[0], 3);
  EXPECT_EQ(minimumFilter(x, 5)[n - 1], 2);
  // Size 4 leans forward: positions o-1 .. o+2.
  const Signal y4 = minimumFilter(x, 4);
  EXPECT_EQ(y4[0], 3);  // x0 x0 x1 x2
  EXPECT_EQ(y4[4], 1);  // x3 .. x6
  EXPECT_EQ(y4[5], 2);  // x4 .. x7
  EXPECT_EQ(y4[8], 2);  // x7 x8 x8 x8
  EXPECT_EQ(minimumFilter(x, 1), x);
  EXPECT_EQ(minimumFilter(x, 1000), Signal(n, 1.0));
  EXPECT_TRUE(minimumFilter(Signal{}, 3).empty());
}

TEST(Percentile, SmallExamples) {
  EXPECT_NEAR(percentile(Signal{4, 1, 3, 2}, 85), 3.55, 1e-12);
  EXPECT_EQ(percentile(Signal{}, 85), 0.0);
  for (double p : {0.0, 12.5, 85.0, 100.0}) EXPECT_EQ(percentile(Signal{-2.5}, p), -2.5) << p;
  const Signal x = randomSignal(1001, 4);
  EXPECT_EQ(percentile(x, 0), *std::min_element(x.begin(), x.end()));
  EXPECT_EQ(percentile(x, 100), *std::max_element(x.begin(), x.end()));
  EXPECT_EQ(percentile(Signal{1, 3}, 50), 2.0);
  // Out-of-range p is held to the ends instead of reading past the sorted list.
  EXPECT_EQ(percentile(Signal{4, 1, 3, 2}, 150), 4.0);
  EXPECT_EQ(percentile(Signal{4, 1, 3, 2}, -5), 1.0);
}

TEST(Percentile, ThinsLongInputsEvenly) {
  // x[i] = i, so the sampled list is 0, step, 2 step, ... and p picks out its length.
  struct Case {
    std::size_t n;
    double max, median;
  };
  const Case cases[] = {
      {199999, 199998, 99999},     // every value
      {200000, 199998, 99999},     // the 100000 at even indices
      {450000, 449997, 224998.5},  // the 150000 at indices divisible by 3
  };
  for (const auto& c : cases) {
    Signal x(c.n);
    for (std::size_t i = 0; i < c.n; ++i) x[i] = static_cast<double>(i);
    EXPECT_EQ(percentile(x, 100), c.max) << c.n;
    EXPECT_EQ(percentile(x, 0), 0.0) << c.n;
    EXPECT_NEAR(percentile(x, 50), c.median, 1e-6) << c.n;
  }
  // Odd indices are never looked at.
  Signal alt(200000);
  for (std::size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? 1.0 : 0.0;
  EXPECT_EQ(percentile(alt, 85), 0.0);
}

}  // namespace
}  // namespace qv7
