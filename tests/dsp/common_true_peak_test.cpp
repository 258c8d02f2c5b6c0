// The common meters' reading that the final trim also holds under the ceiling. Its filter
// is checked from its definition, and its figure against libebur128 (one such meter) on
// material with strong content near the Nyquist frequency, where the short interpolation
// reads above the band-limited truth.
#include "dsp/common_true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "dsp/exact_math.h"
#include "support/independent_meters.h"
#include "support/music_mix.h"

namespace qv7 {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(CommonTruePeak, FactorsAndTaps) {
  struct Case {
    double rate;
    std::size_t factor;
  };
  for (const Case c : {Case{44100, 4}, Case{95999, 4}, Case{96000, 2}, Case{191999, 2},
                       Case{192000, 1}, Case{384000, 1}}) {
    EXPECT_EQ(commonFactor(c.rate), c.factor) << c.rate;
  }
  for (const std::size_t factor : {1u, 2u, 4u}) {
    const auto h = commonTaps(factor);
    EXPECT_DOUBLE_EQ(h[24], 1.0);
    EXPECT_EQ(h[0], 0.0);
    EXPECT_NEAR(h[48], 0.0, 1e-16);
    for (std::size_t j = 0; j < 49; ++j) EXPECT_NEAR(h[j], h[48 - j], 1e-15) << j;
    // The sinc's zeros every `factor` taps from the centre.
    for (std::size_t j = 24 % factor; j < 49; j += factor) {
      if (j != 24) {
        EXPECT_NEAR(h[j], 0.0, 1e-15) << factor << " " << j;
      }
    }
  }
  // Values from the formula: sinc(1/4) under the window at tap 25.
  const double x = kPi / 4;
  EXPECT_NEAR(commonTaps(4)[25], std::sin(x) / x * 0.5 * (1 - std::cos(2 * kPi * 25 / 48)), 1e-15);
}

TEST(CommonTruePeak, SilenceAndSamplePeaks) {
  EXPECT_EQ(commonTruePeakDB(Audio{Signal(1000), Signal(1000), 44100}), -400);
  EXPECT_EQ(commonTruePeakDB(Audio{{}, {}, 44100}), -400);
  // At 192 kHz the meters read the samples themselves.
  Audio a{Signal(100), Signal(100), 192000};
  a.R[37] = -0.5;
  EXPECT_NEAR(commonTruePeakDB(a), 20 * std::log10(0.5), 1e-12);
}

// The limiter's reading sample by sample gives the whole-signal reading exactly, wherever
// the signal starts and ends in silence (the whole reading also looks before the first and
// after the last sample, where the limiter has no gain to give).
TEST(CommonTruePeak, SampleBySampleReadingsMakeTheWhole) {
  for (const std::int64_t rate : {44100, 96000, 192000}) {
    SCOPED_TRACE(std::to_string(rate));
    Audio a = testing::musicMix(0.5, rate, 5);
    const double sr = static_cast<double>(rate);
    const std::size_t quiet = 64;
    for (std::size_t i = 0; i < a.L.size(); ++i) {
      const double t = static_cast<double>(i) / sr;
      const bool edge = i < quiet || i + quiet >= a.L.size();
      a.L[i] = edge ? 0.0 : a.L[i] + 0.3 * std::sin(2 * kPi * 19000 * t);
      a.R[i] = edge ? 0.0 : a.R[i];
    }
    const CommonReader reader = commonReader(sr);
    EXPECT_EQ(reader.factor, commonFactor(sr));
    double largest = 0;
    for (std::size_t t = 0; t < a.L.size(); ++t) {
      largest = std::max(largest, commonPeakAt(reader, a.L, a.R, t));
    }
    EXPECT_EQ(20 * exact::log10(largest), commonTruePeakDB(a));
    // Past the ends only zeros are read.
    EXPECT_EQ(commonPeakAt(reader, a.L, a.R, a.L.size() + 100), 0.0);
  }
}

#ifdef QV7_HAVE_EBUR128
// Material as the trim meets it: a limited mix whose treble is raised, with high tones.
Audio brightAt(std::int64_t rate) {
  Audio a = testing::musicMix(3.0, rate, 3);
  const Audio mix = a;
  const double sr = static_cast<double>(rate);
  for (std::size_t i = 1; i < a.L.size(); ++i) {
    const double t = static_cast<double>(i) / sr;
    a.L[i] += 2 * (mix.L[i] - mix.L[i - 1]) + 0.1 * std::sin(2 * kPi * 19000 * t);
    a.R[i] += 2 * (mix.R[i] - mix.R[i - 1]) + 0.1 * std::sin(2 * kPi * 20500 * t + 1);
  }
  return a;
}

TEST(CommonTruePeak, ReadsWhatLibebur128Reads) {
  for (const std::int64_t rate : {44100, 48000, 88200, 96000, 192000}) {
    SCOPED_TRACE(std::to_string(rate));
    const Audio a = brightAt(rate);
    const double ours = commonTruePeakDB(a);
    const double theirs = testing::ebur128TruePeakDB(a);
    // It reads every position a streaming meter reads (and a few past the end), with
    // samples in doubles rather than floats.
    EXPECT_GE(ours, theirs - 0.001);
    EXPECT_NEAR(ours, theirs, 0.01);
  }
}
#endif

}  // namespace
}  // namespace qv7
