#include "mastering/loudness_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/loudness.h"
#include "mastering/pipeline_steps.h"
#include "mastering/soft_clip.h"
#include "mastering/true_peak_limiter.h"
#include "support/music_mix.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

// The pass the search is supposed to run for a gain of h dB, from the untouched input.
Limited onePass(const Audio& glued, const Preset& preset, double h) {
  Audio d = glued;
  scale(d, std::pow(10.0, h / 20));
  if (preset.Clip > 0) d = softClip(d, clipThreshold(preset));
  return truePeakLimiter(d, preset.Ceiling - 0.1);
}

TEST(LoudnessSearch, QuietMaterialOnlyMeetsTheLimiter) {
  const Preset club = *findPreset("club");
  // About -75 LUFS: under the -69 LUFS line, no gain and no clipper.
  const Audio quiet = testing::stereoSine(1000, 0.00025, 44100, 44100);
  ASSERT_LE(integratedLUFS(quiet), -69);
  const Searched out = loudnessSearch(quiet, club);
  EXPECT_TRUE(out.gainsDB.empty());
  EXPECT_EQ(out.audio.L, quiet.L);  // under the ceiling, the limiter lets it through
  EXPECT_EQ(out.limiterDB, 0.0);

  // Loud but shorter than one 400 ms block: nothing to measure, still only limited.
  const Audio shortLoud = testing::stereoSine(1000, 1.5, 10000, 44100);
  const Searched limited = loudnessSearch(shortLoud, club);
  EXPECT_TRUE(limited.gainsDB.empty());
  const Limited expected = truePeakLimiter(shortLoud, club.Ceiling - 0.1);
  EXPECT_EQ(limited.audio.L, expected.audio.L);
  EXPECT_EQ(limited.limiterDB, expected.minGainDB);
  EXPECT_LT(limited.limiterDB, -3);
}

TEST(LoudnessSearch, StopsAfterOnePassOnTarget) {
  // A steady tone needs no limiting at -14 LUFS: the first pass lands on the target.
  const Preset stream = *findPreset("stream");
  const Audio tone = testing::stereoSine(997, 0.03, 2 * 44100, 44100);
  const Searched out = loudnessSearch(tone, stream);
  ASSERT_EQ(out.gainsDB.size(), 1u);
  EXPECT_DOUBLE_EQ(out.gainsDB[0], -14 - integratedLUFS(tone));
  EXPECT_NEAR(integratedLUFS(out.audio), -14, 0.01);
  EXPECT_EQ(out.limiterDB, 0.0);
}

TEST(LoudnessSearch, StopsWhenTheLimiterTakesMoreThanTwelveDecibels) {
  // Sparse loud clicks over a faint tone: reaching -14 LUFS would need far more limiting
  // than 12 dB, so the search gives up after the first pass, short of the target.
  const Preset stream = *findPreset("stream");
  Audio clicks = testing::stereoSine(1000, 0.001, 3 * 44100, 44100);
  for (std::size_t i = 2000; i < clicks.L.size(); i += 4410) clicks.L[i] = clicks.R[i] = 0.9;
  const Searched out = loudnessSearch(clicks, stream);
  ASSERT_EQ(out.gainsDB.size(), 1u);
  EXPECT_LT(out.limiterDB, -12);
  EXPECT_GE(std::fabs(stream.LUFS - integratedLUFS(out.audio)), 0.2);
}

// Full-scale 17 kHz bursts of 10 ms (1 ms raised-cosine edges), one every 2 s: once the
// clipper has flattened them, more gain adds almost no loudness.
Audio highBursts(double seconds, double sampleRate) {
  const auto n = static_cast<std::size_t>(seconds * sampleRate);
  Audio a{Signal(n), Signal(n), static_cast<std::int64_t>(sampleRate)};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double u = std::fmod(t, 2.0) - 0.5;
    double env = 0;
    if (u >= 0 && u < 0.010) env = std::min({1.0, u / 0.001, (0.010 - u) / 0.001});
    env = 0.5 - 0.5 * std::cos(std::numbers::pi * env);
    a.L[i] = a.R[i] = env * std::sin(2 * std::numbers::pi * 17000 * t);
  }
  return a;
}

TEST(LoudnessSearch, GainThatBuysNoLoudnessIsTakenBack) {
  for (const char* key : {"club", "loud"}) {
    const Preset preset = *findPreset(key);
    const Audio bursts = highBursts(4.0, 44100);
    const Searched out = loudnessSearch(bursts, preset);
    // The second pass raised the gain and gained next to nothing, so the first is made
    // again and kept.
    ASSERT_EQ(out.gainsDB.size(), 3u) << key;
    EXPECT_GE(out.gainsDB[1] - out.gainsDB[0], kFutileStepDB) << key;
    EXPECT_EQ(out.gainsDB[2], out.gainsDB[0]) << key;
    const Limited first = onePass(bursts, preset, out.gainsDB[0]);
    const Limited second = onePass(bursts, preset, out.gainsDB[1]);
    EXPECT_TRUE(gainBoughtNothing(out.gainsDB[1] - out.gainsDB[0],
                                  integratedLUFS(second.audio) - integratedLUFS(first.audio)))
        << key;
    EXPECT_EQ(out.audio.L, first.audio.L) << key;
    EXPECT_EQ(out.audio.R, first.audio.R) << key;
    EXPECT_EQ(out.limiterDB, first.minGainDB) << key;
    EXPECT_GT(out.limiterDB, second.minGainDB) << key;
  }
}

TEST(LoudnessSearch, GainBoughtNothingOnlyForALargeStepThatAddedAlmostNothing) {
  struct Case {
    double stepDB, stepLU;
    bool nothing;
  };
  const Case cases[] = {{5.5, 0.17, true},  {5.5, 0.30, false}, {1.0, 0.04, true},
                        {0.9, 0.00, false}, {2.0, -0.5, true},  {-3.0, -3.0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(gainBoughtNothing(c.stepDB, c.stepLU), c.nothing) << c.stepDB << " " << c.stepLU;
}

TEST(LoudnessSearch, EveryPassStartsFromTheInput) {
  for (const char* key : {"club", "dynamic"}) {
    const Preset preset = *findPreset(key);
    Audio mix = testing::musicMix(2.0);
    scale(mix, 2.0);  // dense enough that clipper and limiter cost loudness
    const Searched out = loudnessSearch(mix, preset);
    ASSERT_GE(out.gainsDB.size(), 2u) << key;
    ASSERT_LE(out.gainsDB.size(), static_cast<std::size_t>(kMaxSearchPasses)) << key;
    EXPECT_DOUBLE_EQ(out.gainsDB[0], preset.LUFS - integratedLUFS(mix)) << key;
    // Each correction is the previous pass's miss, measured on that pass's own result.
    for (std::size_t k = 0; k + 1 < out.gainsDB.size(); ++k) {
      const Limited pass = onePass(mix, preset, out.gainsDB[k]);
      const double miss = preset.LUFS - integratedLUFS(pass.audio);
      EXPECT_FALSE(searchStops(miss, pass.minGainDB)) << key << " pass " << k;
      EXPECT_EQ(out.gainsDB[k + 1], out.gainsDB[k] + miss) << key << " pass " << k;
    }
    const Limited last = onePass(mix, preset, out.gainsDB.back());
    EXPECT_EQ(out.audio.L, last.audio.L) << key;
    EXPECT_EQ(out.audio.R, last.audio.R) << key;
    EXPECT_EQ(out.limiterDB, last.minGainDB) << key;
  }
}

}  // namespace
}  // namespace qv7
