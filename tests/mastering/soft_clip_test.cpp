#include "mastering/soft_clip.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/oversampling.h"
#include "support/music_mix.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

TEST(ClipCurve, Examples) {
  const ClipCurve c = clipCurve(0.8);
  EXPECT_EQ(c.w, 0.2);
  const struct {
    double in, out;
  } cases[] = {
      {0.0, 0.0},
      {0.5, 0.5},
      {-0.5, -0.5},
      {0.8, 0.8},
      {-0.8, -0.8},  // the threshold itself is inclusive
      {1.0, 0.8 + 0.2 * std::tanh(1.0)},
      {-1.0, -(0.8 + 0.2 * std::tanh(1.0))},
      {1e9, 1.0},
      {-1e9, -1.0},  // levels off at 1.25 t
  };
  for (const auto& k : cases) EXPECT_DOUBLE_EQ(c(k.in), k.out) << k.in;
  EXPECT_NEAR(c(1.0), 0.9523, 5e-5);
  EXPECT_NEAR(c(-1.0), -0.9523, 5e-5);
}

TEST(ClipCurve, SmoothAndBounded) {
  for (double t : {0.8474, 0.9729, 0.1}) {
    const ClipCurve c = clipCurve(t);
    const double h = 1e-7;
    EXPECT_NEAR((c(t + h) - c(t)) / h, 1.0, 1e-5) << t;  // slope 1 as it leaves the line
    double last = c(t);
    for (double x = t; x < 20 * t; x += t / 64) {
      const double y = c(x);
      ASSERT_GE(y, last) << x;  // monotonic
      ASSERT_LE(y, 1.25 * t) << x;
      ASSERT_EQ(c(-x), -y) << x;  // odd
      last = y;
    }
  }
}

TEST(SoftClip, BelowThresholdOnlyTheResamplingActs) {
  const Audio in = testing::musicMix(1.0);  // peaks near -4 dBFS
  const Audio out = softClip(in, 0.8474);
  const auto identity = [](double v) { return v; };
  EXPECT_EQ(out.L, oversampled(in.L, identity));
  EXPECT_EQ(out.R, oversampled(in.R, identity));
  EXPECT_EQ(out.SR, in.SR);
}

TEST(SoftClip, RoundsOffLoudPeaks) {
  Audio in = testing::stereoSine(440, 1.6, 4410, 44100);
  in.R = testing::sine(1000, 0.5, 4410, 44100);
  const Audio copy = in;
  const Audio out = softClip(in, 0.8);
  EXPECT_EQ(in.L, copy.L);  // the input is not changed
  ASSERT_EQ(out.L.size(), 4410u);
  ASSERT_EQ(out.R.size(), 4410u);
  const double peak = testing::peakBetween(out.L, 0, out.L.size());
  EXPECT_GT(peak, 0.9);
  EXPECT_LT(peak, 1.0 * 1.02);  // 1.25 t, plus the decimation's small overshoot
  // The quiet channel is below the threshold and passes as the resampling leaves it.
  for (std::size_t i = 100; i < 4300; ++i) ASSERT_NEAR(out.R[i], in.R[i], 1e-3);

  // Handing the buffers over gives the same result.
  Audio given = copy;
  const Audio moved = softClip(std::move(given), 0.8);
  EXPECT_EQ(moved.L, out.L);
  EXPECT_EQ(moved.R, out.R);
  EXPECT_EQ(moved.SR, 44100);
}

TEST(SoftClip, EmptyInEmptyOut) {
  const Audio out = softClip(Audio{{}, {}, 48000}, 0.8);
  EXPECT_TRUE(out.L.empty());
  EXPECT_TRUE(out.R.empty());
  EXPECT_EQ(out.SR, 48000);
}

}  // namespace
}  // namespace qv7
