/*
 * Pins the small decisions and formulas of the mastering chain at their edges, apart from any full
 * render. The threshold tests put values on both sides of a limit and on it, since a changed
 * comparison sign would show only there. The gain formulas are recomputed with std::pow, and the
 * trim is measured again on the audio it has changed in place.
 */
#include "mastering/pipeline_steps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/fine_true_peak.h"
#include "dsp/oversampling.h"
#include "support/independent_meters.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

TEST(PipelineSteps, ToneBandsInOrder) {
  ASSERT_EQ(kToneBands.size(), 3u);
  // The gain is a pointer to a Preset member, so one table serves every preset, each supplying its
  // own decibels.
  EXPECT_EQ(kToneBands[0].kind, "lowshelf");
  EXPECT_EQ(kToneBands[0].frequency, 70);
  EXPECT_EQ(kToneBands[0].gain, &Preset::Low);
  EXPECT_EQ(kToneBands[0].q, 0.7);
  EXPECT_EQ(kToneBands[1].kind, "peak");
  EXPECT_EQ(kToneBands[1].frequency, 320);
  EXPECT_EQ(kToneBands[1].gain, &Preset::LowMid);
  EXPECT_EQ(kToneBands[1].q, 0.9);
  EXPECT_EQ(kToneBands[2].kind, "highshelf");
  EXPECT_EQ(kToneBands[2].frequency, 11000);
  EXPECT_EQ(kToneBands[2].gain, &Preset::Air);
  EXPECT_EQ(kToneBands[2].q, 0.7);
}

// A band needs a gain of at least 0.001 dB either way and a frequency strictly below half the
// rate: 320 Hz is out at 640 Hz, but in at 641 Hz, where half is 320.5.
TEST(PipelineSteps, WhichBandsApply) {
  const struct {
    double gain, frequency, sampleRate;
    bool applies;
  } cases[] = {
      {0.0009, 70, 44100, false}, {-0.0009, 70, 44100, false}, {0.001, 70, 44100, true},
      {-0.001, 320, 44100, true}, {0, 11000, 44100, false},    {1, 11000, 22050, true},
      {1, 11000, 22000, false},  // exactly half the rate
      {1, 11000, 20000, false},   {1, 11000, 16000, false},    {1.2, 11000, 11025, false},
      {-1, 320, 640, false},      {-1, 320, 641, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bandApplies(c.gain, c.frequency, c.sampleRate), c.applies)
        << c.gain << " dB at " << c.frequency << " Hz, rate " << c.sampleRate;
  }
}

TEST(PipelineSteps, StagingGain) {
  // The limit of -40 is itself left alone; just above it, -39.99 is raised by the full 23.99 dB to
  // reach -16. The 1.0 at -16 comes from the formula instead, as a 0 dB gain.
  EXPECT_EQ(stagingGain(-40), 1.0);
  EXPECT_EQ(stagingGain(-70), 1.0);
  EXPECT_EQ(stagingGain(-16), 1.0);
  // Loud material is brought down as well, with no step where the measurement reaches 0.
  EXPECT_DOUBLE_EQ(stagingGain(0), std::pow(10.0, -16.0 / 20));
  EXPECT_DOUBLE_EQ(stagingGain(3), std::pow(10.0, -19.0 / 20));
  EXPECT_NEAR(stagingGain(0.001) / stagingGain(-0.001), 1.0, 1e-3);
  EXPECT_DOUBLE_EQ(stagingGain(-22), std::pow(10.0, 6.0 / 20));
  EXPECT_DOUBLE_EQ(stagingGain(-39.99), std::pow(10.0, 23.99 / 20));
  EXPECT_DOUBLE_EQ(stagingGain(-0.01), std::pow(10.0, -15.99 / 20));
}

TEST(PipelineSteps, QuietMaterialOnlyMeetsTheLimiter) {
  EXPECT_TRUE(limiterOnly(-69));
  EXPECT_TRUE(limiterOnly(-70));
  EXPECT_FALSE(limiterOnly(-68.99));
  EXPECT_FALSE(limiterOnly(-9));
}

TEST(PipelineSteps, WhenTheSearchStops) {
  // The error counts by its size, with 0.2 still going on; the limiter figure stops the search
  // only below -12, whatever the error.
  const struct {
    double error, limiter;
    bool stops;
  } cases[] = {
      {0.19, 0, true},  {-0.19, -3, true}, {0.2, 0, false},
      {-0.2, 0, false}, {1.5, -12, false}, {1.5, -12.01, true},  // limited too hard to go on
      {-3, -20, true},  {0, -30, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchStops(c.error, c.limiter), c.stops) << c.error << " " << c.limiter;
  }
}

TEST(PipelineSteps, ClipThresholds) {
  EXPECT_NEAR(clipThreshold(*findPreset("club")), 0.8474, 5e-5);
  EXPECT_NEAR(clipThreshold(*findPreset("loud")), 0.9729, 5e-5);
}

TEST(PipelineSteps, TrimBringsTheTruePeakUnderTheCeiling) {
  // Crests between samples; the 19.4 kHz ones the fourfold reading misses by over 1 dB.
  for (double ceiling : {-1.0, -0.8})
    for (double frequency : {11025.0, 19400.0}) {
      Audio a = testing::stereoSine(frequency, 0.99, 1000, 44100);
      // The right channel peaks about 6 dB under the left, so the left one sets the gain.
      a.R = testing::sine(300, 0.5, 1000, 44100);
      const double before = fineTruePeakDB(a);
      const double gain = trimToCeiling(a, ceiling);
      // The trim aims 0.02 dB below the ceiling: a reading of 0 dB against -1 would give -1.02 dB,
      // a factor of about 0.889.
      EXPECT_DOUBLE_EQ(gain, std::pow(10.0, (ceiling - before - 0.02) / 20));
      EXPECT_NEAR(fineTruePeakDB(a), ceiling - 0.02, 1e-9);
      // A second meter is held to the ceiling itself, so the 0.02 dB margin is the room it has to
      // read higher than the first.
      EXPECT_LE(testing::reconstructedPeakDB(a), ceiling);
    }
}

TEST(PipelineSteps, TrimLeavesMaterialAtOrBelowTheCeilingAlone) {
  Audio a = testing::stereoSine(1000, 0.5, 1000, 44100);
  const Audio before = a;
  EXPECT_EQ(trimToCeiling(a, -1), 1.0);
  EXPECT_EQ(a.L, before.L);
  // Exactly at the ceiling is not above it.
  const double at = fineTruePeakDB(a);
  EXPECT_EQ(trimToCeiling(a, at), 1.0);
  EXPECT_EQ(a.L, before.L);
  Audio empty{{}, {}, 44100};
  EXPECT_EQ(trimToCeiling(empty, -1), 1.0);
}

// Two decimals, with ties going away from zero; 0.125 is exact in binary, so it is a real tie,
// which rounding to even would turn into 0.12.
TEST(PipelineSteps, ReportRounding) {
  const struct {
    double in, out;
  } cases[] = {
      {-0.125, -0.13}, {0.125, 0.13}, {-70, -70},     {-400, -400}, {2.344, 2.34},
      {2.346, 2.35},   {0, 0},        {-9.004, -9.0}, {10, 10},     {-0.004, -0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(roundReport(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv7
