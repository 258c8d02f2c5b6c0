#include "mastering/glue_compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/music_mix.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::silence;

TEST(GlueCompressor, NoAmountLeavesAudioUntouched) {
  for (double amount : {0.0, -0.5}) {
    Audio a = testing::musicMix(1.0);
    const Audio before = a;
    EXPECT_EQ(glueCompressor(a, amount), 0.0);
    EXPECT_EQ(a.L, before.L);
    EXPECT_EQ(a.R, before.R);
  }
}

TEST(GlueCompressor, SettledReductionOnASteadySignal) {
  // With the same level everywhere, every level is the percentile and the overshoot is
  // 3 amount + 2 dB: in the knee below amount 2/3, on the ratio slope above. Ten seconds
  // give the 30 ms attack ample time to settle.
  const struct {
    double amount, settled;
  } cases[] = {
      {0.5, (1 - 1 / 2.4) * 7.5 * 7.5 / 16},      // about 2.05 dB
      {0.55, (1 - 1 / 2.48) * 7.65 * 7.65 / 16},  // about 2.18 dB
      {1.0, (1 - 1 / 3.2) * 5},                   // 3.44 dB above the knee
  };
  for (const auto& c : cases) {
    Audio quiet = silence(441000, 44100);
    EXPECT_NEAR(glueCompressor(quiet, c.amount), c.settled, 1e-9) << c.amount;
    for (std::size_t i = 0; i < quiet.L.size(); ++i) {
      ASSERT_EQ(quiet.L[i], 0.0);  // zeros stay zeros
      ASSERT_EQ(quiet.R[i], 0.0);
    }
  }
  EXPECT_NEAR(cases[0].settled, 2.05, 0.005);
  EXPECT_NEAR(cases[1].settled, 2.18, 0.005);

  // A long steady sine comes close; its gain at the end is the settled reduction.
  Audio tone = testing::stereoSine(1000, 0.3, 441000, 44100);
  const Signal in = tone.L;
  EXPECT_NEAR(glueCompressor(tone, 0.5), cases[0].settled, 0.01);
  const std::size_t mid = 400000;
  EXPECT_NEAR(20 * std::log10(tone.L[mid] / in[mid]), -cases[0].settled, 0.01);
}

TEST(GlueCompressor, ReductionBuildsUpWithTheAttack) {
  // On silence every block asks for the same reduction x; after k blocks the envelope
  // holds x (1 - exp(-k/30)). 30 blocks of 44 samples: about 63 % of the settled value.
  Audio a = silence(30 * 44, 44100);
  const double settled = (1 - 1 / 2.4) * 7.5 * 7.5 / 16;
  EXPECT_NEAR(glueCompressor(a, 0.5), settled * (1 - std::exp(-1.0)), 1e-9);
}

TEST(GlueCompressor, GainDoesNotDependOnInputLevel) {
  Audio loud = testing::musicMix(4.0);
  Audio soft = loud;
  for (double& v : soft.L) v *= 0.05;
  for (double& v : soft.R) v *= 0.05;
  const Audio loudIn = loud, softIn = soft;
  const double loudMax = glueCompressor(loud, 0.55);
  const double softMax = glueCompressor(soft, 0.55);
  EXPECT_GT(loudMax, 1.0);
  EXPECT_NEAR(softMax, loudMax, 1e-9);
  // The gain at each sample, read back where the signal is clear of rounding.
  for (std::size_t i = 0; i < loudIn.L.size(); ++i) {
    if (std::fabs(loudIn.L[i]) < 1e-3) continue;
    ASSERT_NEAR(loud.L[i] / loudIn.L[i], soft.L[i] / softIn.L[i], 1e-9) << i;
  }
}

TEST(GlueCompressor, SameGainOnBothChannels) {
  Audio mono = testing::musicMix(2.0);
  mono.R = mono.L;
  glueCompressor(mono, 0.65);
  EXPECT_EQ(mono.L, mono.R);

  Audio stereo = testing::musicMix(2.0);
  const Audio in = stereo;
  glueCompressor(stereo, 0.4);
  for (std::size_t i = 0; i < in.L.size(); ++i) {
    if (std::fabs(in.L[i]) > 1e-3 && std::fabs(in.R[i]) > 1e-3) {
      ASSERT_NEAR(stereo.L[i] / in.L[i], stereo.R[i] / in.R[i], 1e-12) << i;
    }
  }
}

// A 1 kHz tone whose level swings by 6 dB twice a second, then a long quiet stretch.
Audio loudThenQuiet(double quietDB) {
  const std::int64_t sr = 44100;
  const std::size_t loudN = 2 * 44100, quietN = 6 * 44100;
  Audio a = testing::stereoSine(1000, 0.3, loudN + quietN, sr);
  const double quiet = std::pow(10.0, quietDB / 20);
  for (std::size_t i = 0; i < a.L.size(); ++i) {
    double g = 1 + 0.5 * std::sin(2 * M_PI * 2 * static_cast<double>(i) / 44100);
    if (i >= loudN) g *= quiet;
    a.L[i] *= g;
    a.R[i] *= g;
  }
  return a;
}

TEST(GlueCompressor, PassagesFortyDecibelsDownStayOutOfTheStatistics) {
  const std::size_t compare = 2 * 44100 - 4410;  // away from where the two differ
  // The gain applied to each of the first `compare` samples.
  const auto gains = [&](Audio a) {
    const Audio in = a;
    glueCompressor(a, 0.55);
    Signal g(compare);
    for (std::size_t i = 0; i < compare; ++i)
      g[i] = std::fabs(in.L[i]) < 1e-6 ? 1.0 : a.L[i] / in.L[i];
    return g;
  };
  Audio alone = loudThenQuiet(0);
  alone.L.resize(2 * 44100);
  alone.R.resize(2 * 44100);
  const Signal aloneGains = gains(alone);
  // 50 dB down: ignored, though three times as long as the loud part. Only the few levels
  // of the fade between the two (the 12 ms average) enter and shift the percentile a hair.
  EXPECT_LT(testing::maxDifference(gains(loudThenQuiet(-50)), aloneGains), 0.001);
  // 30 dB down: it counts, lowers the threshold and deepens the reduction by dBs.
  EXPECT_GT(testing::maxDifference(gains(loudThenQuiet(-30)), aloneGains), 0.1);
}

TEST(GlueCompressor, NothingToMeasure) {
  Audio empty{{}, {}, 44100};
  EXPECT_EQ(glueCompressor(empty, 0.5), 0.0);
  EXPECT_TRUE(empty.L.empty());

  Audio broken = testing::musicMix(1.0);
  broken.R[12345] = std::numeric_limits<double>::quiet_NaN();
  const Audio before = broken;
  EXPECT_EQ(glueCompressor(broken, 0.5), 0.0);
  EXPECT_EQ(broken.L, before.L);  // untouched; the NaN is left for the caller to find
  EXPECT_TRUE(std::isnan(broken.R[12345]));

  Audio infinite = testing::musicMix(1.0);
  infinite.L[3] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(glueCompressor(infinite, 0.5), 0.0);
}

TEST(GlueCompressor, LowSampleRateUsesOneSampleBlocksAtLeast) {
  // Below 1000 Hz the block length would be 0; below 84 Hz the window too. Both fall back
  // to one sample and the stage still settles on the same reduction.
  for (std::int64_t sr : {500, 50}) {
    Audio a = silence(static_cast<std::size_t>(sr) * 2000 / 1000 * 10, sr);
    const double settled = (1 - 1 / 2.4) * 7.5 * 7.5 / 16;
    EXPECT_NEAR(glueCompressor(a, 0.5), settled, 1e-6) << sr;
  }
}

}  // namespace
}  // namespace qv7
