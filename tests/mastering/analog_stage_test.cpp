#include "mastering/analog_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::sine;

TEST(TapeShaper, CurveAtDrive045) {
  const TapeShaper f = tapeShaper(0.45);
  EXPECT_DOUBLE_EQ(f.k, 2.17);
  EXPECT_DOUBLE_EQ(f.bias, 0.036);
  EXPECT_EQ(f(0.0), 0.0);  // exactly: the same tanh gives t0 and the curve
  EXPECT_NEAR(f(0.5), 0.3450, 5e-5);
  EXPECT_NEAR(f(-0.5), -0.3906, 5e-5);
  EXPECT_NEAR(f(1e6), 0.4275, 5e-5);
  EXPECT_NEAR(f(-1e6), -0.4998, 5e-5);
  // Unity slope at 0: small signals pass at their own level.
  const double h = 1e-6;
  EXPECT_NEAR((f(h) - f(-h)) / (2 * h), 1.0, 1e-9);
}

TEST(TapeShaper, ZeroStaysZeroAtEveryPresetDrive) {
  for (double drive : {0.2, 0.3, 0.45, 0.6, 1.0, 3.7}) {
    EXPECT_EQ(tapeShaper(drive)(0.0), 0.0) << drive;
  }
}

TEST(AnalogStage, NoDriveLeavesTheBuffersAlone) {
  for (double drive : {0.0, -0.3}) {
    Audio a{sine(440, 0.5, 1000, 44100), sine(660, 0.4, 1000, 44100), 44100};
    const Audio before = a;
    const double* left = a.L.data();
    analogStage(a, drive);
    EXPECT_EQ(a.L.data(), left);
    EXPECT_EQ(a.L, before.L);
    EXPECT_EQ(a.R, before.R);
    EXPECT_EQ(a.SR, 44100);
  }
}

TEST(AnalogStage, DeEmphasisUndoesPreEmphasis) {
  for (double sr : {44100.0, 48000.0, 96000.0, 16000.0}) {
    const Signal x = sine(3000, 0.7, 5000, static_cast<std::int64_t>(sr));
    const Biquad pre = preEmphasis(sr);
    const Signal tilted = forwardPass(pre, x);
    EXPECT_GT(testing::maxDifference(tilted, x), 0.1) << sr;  // the shelf really acts at 3 kHz
    const Signal back = forwardPass(deEmphasis(pre), tilted);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(back[i], x[i], 1e-12) << sr << " " << i;
  }
}

TEST(AnalogStage, OutputIsCentredAndSameLength) {
  // Loud sines meet the asymmetric curve, which shifts them off centre; they come out
  // saturated and centred again.
  Audio a{sine(100, 0.8, 88200, 44100), sine(1500, 0.6, 88200, 44100), 44100};
  analogStage(a, 0.45);
  ASSERT_EQ(a.L.size(), 88200u);
  ASSERT_EQ(a.R.size(), 88200u);
  for (const Signal* ch : {&a.L, &a.R}) {
    // The second in the middle, away from the sines' switching on and off.
    double sum = 0, top = 0;
    for (std::size_t i = 22050; i < 66150; ++i) {
      sum += (*ch)[i];
      top = std::max(top, (*ch)[i]);
    }
    EXPECT_NEAR(sum / 44100, 0.0, 1e-6);
    EXPECT_GT(top, 0.2);
    EXPECT_LT(top, 0.8 * 0.7);  // saturated well below the input's crest
  }
}

TEST(AnalogStage, QuietBandLimitedSignalPassesAlmostUnchanged) {
  // -80 dBFS of 200 Hz and 5 kHz: far below the curve's bend. What changes is the
  // oversampler's own filter, under a thousandth of the level; the offset removal leaves
  // both tones alone.
  const std::size_t n = 88200;
  Signal x = sine(200, 5e-5, n, 44100);
  const Signal hi = sine(5000, 5e-5, n, 44100);
  for (std::size_t i = 0; i < n; ++i) x[i] += hi[i];
  Audio a{x, x, 44100};
  analogStage(a, 0.6);
  // Away from the ends, where the high-pass answers the tones' switching on and off.
  for (std::size_t i = 22050; i < n - 22050; ++i) {
    ASSERT_NEAR(a.L[i], x[i], 1e-3 * 1e-4) << i;
  }
  EXPECT_EQ(a.L, a.R);
}

TEST(AnalogStage, TheOffsetFollowsTheLevel) {
  // A loud passage, a second of silence, a quiet passage, silence to the end. The curve
  // pushes an offset only while the loud passage plays; the silence after it (half a second
  // in from its edges) and the end stay at zero, and the quiet passage stays centred.
  const std::int64_t rate = 44100;
  const std::size_t n = 4 * 44100;
  const Signal loud = sine(150, 0.9, n, rate);
  const Signal quiet = sine(150, 0.01, n, rate);
  Signal x(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < 44100) x[i] = loud[i];
    if (i >= 2 * 44100 && i < 3 * 44100) x[i] = quiet[i];
  }
  Audio a{x, x, rate};
  analogStage(a, 0.6);
  double silent = 0;
  for (std::size_t i = 44100 + 22050; i < 2 * 44100 - 22050; ++i)
    silent = std::max(silent, std::fabs(a.L[i]));
  for (std::size_t i = 3 * 44100 + 22050; i < n; ++i) silent = std::max(silent, std::fabs(a.L[i]));
  EXPECT_LT(silent, 1e-9);
  double sum = 0;
  for (std::size_t i = 2 * 44100 + 4410; i < 3 * 44100 - 4410; ++i) sum += a.L[i];
  EXPECT_LT(std::fabs(sum / (44100 - 8820)), 1e-7);
}

TEST(AnalogStage, EmptyChannelsStayEmpty) {
  Audio a{{}, {}, 44100};
  analogStage(a, 0.45);
  EXPECT_TRUE(a.L.empty());
  EXPECT_TRUE(a.R.empty());
}

TEST(AnalogStage, SilenceStaysSilent) {
  Audio a = testing::silence(3000, 48000);
  analogStage(a, 0.6);
  for (std::size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(a.L[i], 0.0);
    ASSERT_EQ(a.R[i], 0.0);
  }
}

}  // namespace
}  // namespace qv7
