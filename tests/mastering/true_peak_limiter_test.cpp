#include "mastering/true_peak_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/common_true_peak.h"
#include "dsp/exact_math.h"
#include "dsp/fine_true_peak.h"
#include "dsp/oversampling.h"
#include "support/independent_meters.h"
#include "support/music_mix.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

Audio scaled(Audio a, double gain) {
  for (double& v : a.L) v *= gain;
  for (double& v : a.R) v *= gain;
  return a;
}

TEST(TruePeakLimiter, BelowTheCeilingNothingChanges) {
  const Audio in = testing::musicMix(2.0);  // true peak near -4 dBTP
  const Limited out = truePeakLimiter(in, -1.1);
  EXPECT_EQ(out.audio.L, in.L);
  EXPECT_EQ(out.audio.R, in.R);
  EXPECT_EQ(out.audio.SR, in.SR);
  EXPECT_EQ(out.minGainDB, 0.0);
}

TEST(TruePeakLimiter, EveryTruePeakTimesItsGainStaysUnderTheCeiling) {
  const struct {
    double drive, ceilingDB;
    std::int64_t sr;
  } cases[] = {{4.0, -1.1, 44100}, {12.0, -0.9, 44100}, {6.0, -1.1, 48000}, {3.0, -3, 8000}};
  for (const auto& c : cases) {
    const Audio in = scaled(testing::musicMix(3.0, c.sr, 3), c.drive);
    const Signal gain = limiterGain(in, c.ceilingDB);
    const Signal peak = truePeakPerSample(in.L, in.R);
    const double ceiling = exact::exp10(c.ceilingDB / 20);
    ASSERT_EQ(gain.size(), in.L.size());
    double lowest = 1;
    for (std::size_t i = 0; i < gain.size(); ++i) {
      ASSERT_GT(gain[i], 0.0) << i;
      ASSERT_LE(gain[i], 1.0) << i;
      ASSERT_LE(peak[i] * gain[i], ceiling * (1 + 1e-11)) << c.drive << " " << i;
      lowest = std::min(lowest, gain[i]);
    }
    const Limited out = truePeakLimiter(in, c.ceilingDB);
    EXPECT_EQ(out.minGainDB, 20 * exact::log10(lowest + 1e-20));
    EXPECT_LT(out.minGainDB, -3.0);
    for (std::size_t i = 0; i < gain.size(); ++i) {
      ASSERT_EQ(out.audio.L[i], in.L[i] * gain[i]);
      ASSERT_EQ(out.audio.R[i], in.R[i] * gain[i]);
    }
    // Handing the buffers over gives the same result.
    const Limited moved = truePeakLimiter(Audio(in), c.ceilingDB);
    EXPECT_EQ(moved.audio.L, out.audio.L);
    EXPECT_EQ(moved.audio.R, out.audio.R);
    EXPECT_EQ(moved.minGainDB, out.minGainDB);
  }
}

TEST(TruePeakLimiter, HoldsCrestsBetweenTheSamplesOfHighTones) {
  // Steady top-octave sines well over the ceiling: their crests fall between the samples,
  // where the fourfold reading under-reads them by up to 2 dB. Judged by a long
  // band-limited reconstruction, the limited signal stays under the ceiling.
  const struct {
    double frequency;
    std::int64_t sr;
  } cases[] = {{15400, 44100}, {17600, 44100}, {19400, 44100}, {20000, 44100}, {21000, 48000}};
  for (const auto& c : cases) {
    Audio in = testing::stereoSine(c.frequency, 0.95, static_cast<std::size_t>(c.sr / 5), c.sr);
    in.R = testing::sine(c.frequency * 0.9, 0.3, in.L.size(), c.sr);
    const Limited out = truePeakLimiter(in, -1.1);
    EXPECT_LE(testing::reconstructedPeakDB(out.audio), -1.1 + 0.02) << c.frequency;
#ifdef QV7_HAVE_EBUR128
    EXPECT_LE(testing::ebur128TruePeakDB(out.audio), -1.1 + 0.02) << c.frequency;
#endif
  }
}

// The common meters' short interpolation reads a steady tone near 14.5 kHz (at 44.1 kHz)
// about 0.1 dB above what it is, from its passband's ripple; a limiter that held only the
// band-limited truth left such a tone over the ceiling by those meters. It holds every one
// of their readings near its ceiling, as it holds its own.
TEST(TruePeakLimiter, HoldsWhatTheCommonMetersRead) {
  const struct {
    double frequency;
    std::int64_t sr;
  } cases[] = {{14500, 44100}, {15800, 48000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    Audio in = testing::stereoSine(c.frequency, 0.95, static_cast<std::size_t>(c.sr / 5), c.sr);
    in.R = testing::sine(c.frequency * 0.97, 0.5, in.L.size(), c.sr);
    const double ceilingDB = -1.1;
    const double ceiling = exact::exp10(ceilingDB / 20);
    const Signal gain = limiterGain(in, ceilingDB);
    const Signal peak = truePeakPerSample(in.L, in.R);
    const CommonReader reader = commonReader(static_cast<double>(c.sr));
    for (std::size_t t = 0; t < in.L.size(); ++t) {
      if (!(peak[t] >= ceiling * kFineGate)) continue;
      ASSERT_LE(commonPeakAt(reader, in.L, in.R, t) * gain[t], ceiling * (1 + 1e-11)) << t;
    }
    const Limited out = truePeakLimiter(in, ceilingDB);
    EXPECT_LE(commonTruePeakDB(out.audio), ceilingDB + 0.01);
#ifdef QV7_HAVE_EBUR128
    EXPECT_LE(testing::ebur128TruePeakDB(out.audio), ceilingDB + 0.01);
#endif
  }
}

TEST(TruePeakLimiter, ReductionSpreadsOverTheLookaheadAndReleases) {
  // One loud click in quiet material at 44100 Hz: the lookahead is 220 samples, the mean
  // 221 samples, the blocks 32 samples.
  const std::size_t n = 44100, at = 20000;
  Audio in = testing::stereoSine(500, 0.1, n, 44100);
  in.L[at] = 2.0;
  const Signal gain = limiterGain(in, -1.0);
  const Signal peak = truePeakPerSample(in.L, in.R);
  const double needed = std::pow(10.0, -1.0 / 20) / peak[at];
  EXPECT_LE(gain[at], needed * (1 + 1e-12));
  EXPECT_GT(gain[at], needed * 0.999);  // no deeper than the click needs
  // Untouched well before the click (lookahead 220, block start, half the mean 110).
  for (std::size_t i = 0; i < at - 220 - 32 - 110; ++i) ASSERT_EQ(gain[i], 1.0) << i;
  EXPECT_LT(gain[at - 200], 1.0);
  // After the click it recovers with the 80 ms release: well on the way after 200 ms.
  EXPECT_LT(gain[at + 300], 1.0);
  EXPECT_GT(gain[at + 8820], 1 - (1 - needed) * 0.1);
}

TEST(TruePeakLimiter, EmptyInEmptyOut) {
  const Limited out = truePeakLimiter(Audio{{}, {}, 44100}, -1.1);
  EXPECT_TRUE(out.audio.L.empty());
  EXPECT_TRUE(out.audio.R.empty());
  EXPECT_EQ(out.minGainDB, 0.0);
}

TEST(TruePeakLimiter, VeryLowSampleRateKeepsTwoSamplesOfLookahead) {
  // At 300 Hz, 5 ms is 1.5 samples; two are used: the minimum spans 5 samples, the mean 3.
  // A click at index 35 pulls down samples 34 and 35, so the minimum reaches back to 32,
  // the first sample of the second block of 32, and no further: the first block keeps
  // gain 1, and the mean lets it start falling at sample 31.
  Audio in = testing::silence(64, 300);
  in.L[35] = 1.0;
  const Signal gain = limiterGain(in, -6);
  const Signal peak = truePeakPerSample(in.L, in.R);
  const double ceiling = std::pow(10.0, -6.0 / 20);
  for (std::size_t i = 0; i < 64; ++i) ASSERT_LE(peak[i] * gain[i], ceiling * (1 + 1e-11)) << i;
  for (std::size_t i = 0; i <= 30; ++i) ASSERT_EQ(gain[i], 1.0) << i;
  EXPECT_LT(gain[31], 1.0);
  EXPECT_LT(gain[35], 0.51);
}

}  // namespace
}  // namespace qv7
