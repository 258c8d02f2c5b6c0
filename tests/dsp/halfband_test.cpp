#include "dsp/halfband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/oversampling.h"

namespace qv7 {
namespace {

constexpr double kPi = std::numbers::pi;

// The filter's response at f (a fraction of the eightfold rate), from its taps: the centre's
// half plus each symmetric pair as a cosine.
double responseDB(double f) {
  double h = 0.5;
  for (std::size_t k = 0; k < kHalfbandPairs; ++k)
    h += 2 * halfbandTaps[k] * std::cos(2 * kPi * f * static_cast<double>(2 * k + 1));
  return 20 * std::log10(std::fabs(h) + 1e-30);
}

TEST(Halfband, PassesTheMusicAndStopsWhatWouldFoldOntoIt) {
  // The fourfold signal's music lies below 1/16 of the new rate; what a curve puts above
  // 7/16 would fold onto it.
  for (double f = 0; f <= 1.0 / 16; f += 1.0 / 4096) EXPECT_NEAR(responseDB(f), 0, 1e-3) << f;
  for (double f = 7.0 / 16; f <= 0.5; f += 1.0 / 4096) EXPECT_LE(responseDB(f), -105) << f;
  EXPECT_NEAR(responseDB(0.25), -6.0206, 1e-3);  // a half-band's midpoint
}

TEST(Halfband, UpAndDownKeepASlowToneAndRemoveAHighOne) {
  constexpr std::size_t m = 4000;
  Signal y(m), u(2 * m), back(m);
  for (std::size_t j = 0; j < m; ++j) y[j] = std::sin(2 * kPi * 0.03 * static_cast<double>(j));
  halfbandUp(y.data(), m, u.data());
  for (std::size_t j = 0; j < m; ++j) EXPECT_EQ(u[2 * j], y[j]);  // the old samples stay
  halfbandDown(u.data(), m, back.data());
  for (std::size_t j = 20; j + 20 < m; ++j) ASSERT_NEAR(back[j], y[j], 1e-5) << j;

  // A tone at 0.46 of the eightfold rate, as a curve's harmonic would stand there.
  for (std::size_t i = 0; i < 2 * m; ++i) u[i] = std::cos(2 * kPi * 0.46 * static_cast<double>(i));
  halfbandDown(u.data(), m, back.data());
  for (std::size_t j = 20; j + 20 < m; ++j) ASSERT_LE(std::fabs(back[j]), 6e-6) << j;

  // A constant is kept exactly where the taps lie inside, as the taps sum to one.
  Signal one(m, 1.0), up(2 * m);
  halfbandUp(one.data(), m, up.data());
  for (std::size_t i = 20; i + 20 < 2 * m; ++i) ASSERT_NEAR(up[i], 1.0, 1e-15) << i;
}

}  // namespace
}  // namespace qv7
