#include "mastering/pipeline.h"

#ifdef QV7_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "dsp/fine_true_peak.h"
#include "dsp/loudness.h"
#include "dsp/oversampling.h"
#include "mastering/pipeline_steps.h"
#include "mastering/presets.h"
#include "support/music_mix.h"
#include "support/test_signals.h"
#include "wav/wav_writer.h"

namespace qv7 {
namespace {

using testing::silence;

Mastered mastered(const Audio& in, std::string_view key) {
  Result<Mastered> r = master(in, key);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : Mastered{};
}

#ifdef QV7_HAVE_EBUR128
// Integrated loudness by libebur128, for a second opinion on our own meter (not built for
// Windows).
double ebur128LUFS(const Audio& a) {
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(a.SR), EBUR128_MODE_I);
  std::vector<double> frames(2 * a.L.size());
  for (std::size_t i = 0; i < a.L.size(); ++i) {
    frames[2 * i] = a.L[i];
    frames[2 * i + 1] = a.R[i];
  }
  ebur128_add_frames_double(st, frames.data(), a.L.size());
  double lufs = 0;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}
#endif

TEST(Master, EveryPresetMeetsItsTargetOnAMusicMix) {
  const Audio in = testing::musicMix(4.0);
  const Audio untouched = in;
  for (auto key : presetOrder) {
    const Preset preset = *findPreset(key);
    const Mastered m = mastered(in, key);
    SCOPED_TRACE(std::string(key));
    ASSERT_EQ(m.audio.L.size(), in.L.size());
    ASSERT_EQ(m.audio.R.size(), in.R.size());
    EXPECT_EQ(m.audio.SR, in.SR);

    const double lufs = integratedLUFS(m.audio);
    const double peak = fineTruePeakDB(m.audio);
    EXPECT_NEAR(lufs, preset.LUFS, 0.5);
#ifdef QV7_HAVE_EBUR128
    EXPECT_NEAR(ebur128LUFS(m.audio), lufs, 0.05);
#endif
    EXPECT_LE(peak, preset.Ceiling);

    const Report& r = m.report;
    EXPECT_EQ(r.Engine, "QV7 RENDER ENGINE 2.1.0");
    EXPECT_EQ(r.Preset, preset.Label);
    EXPECT_EQ(r.SampleRate, 44100);
    EXPECT_EQ(r.Seconds, 4.0);
    EXPECT_EQ(r.LUFSIn, roundReport(integratedLUFS(in)));
    EXPECT_EQ(r.TruePeakIn, roundReport(fineTruePeakDB(in)));
    EXPECT_EQ(r.LUFS, roundReport(lufs));
    EXPECT_EQ(r.TruePeak, roundReport(peak));
    EXPECT_GT(r.GlueMaxDB, 1.0);  // the mix has dynamics for the glue to work on
    EXPECT_LE(r.LimiterMaxDB, 0.0);
    EXPECT_GE(r.ProcessSeconds, 0.0);
    EXPECT_LT(r.ProcessSeconds, 600.0);
    EXPECT_EQ(in.L, untouched.L);  // the caller's buffers are only read
    EXPECT_EQ(in.R, untouched.R);
  }
}

TEST(Master, UnknownKeysFallBackToClub) {
  const Audio in = silence(4410, 44100);
  for (std::string_view key : {"Stream", "LOUD", "", "club ", "jazz"}) {
    EXPECT_EQ(mastered(in, key).report.Preset, "CLUB") << key;
  }
  EXPECT_EQ(mastered(in, "stream").report.Preset, "STREAMING");
  EXPECT_EQ(mastered(in, "dynamic").report.Preset, "DIN\u00c1MICO");
  EXPECT_EQ(mastered(in, "loud").report.Preset, "LOUD / DJ");
}

TEST(Master, SilenceReportsTheFloors) {
  const Mastered m = mastered(silence(441000, 44100), "club");
  EXPECT_EQ(m.report.Seconds, 10.0);
  EXPECT_EQ(m.report.LUFSIn, -70.0);
  EXPECT_EQ(m.report.LUFS, -70.0);
  EXPECT_EQ(m.report.TruePeakIn, -400.0);
  EXPECT_EQ(m.report.TruePeak, -400.0);
  EXPECT_EQ(m.report.LimiterMaxDB, 0.0);
  // Every level of silence sits at the same floor, so the glue settles on its knee value.
  EXPECT_EQ(m.report.GlueMaxDB, 2.18);
  for (std::size_t i = 0; i < m.audio.L.size(); ++i) {
    ASSERT_EQ(m.audio.L[i], 0.0);
    ASSERT_EQ(m.audio.R[i], 0.0);
  }
}

TEST(Master, ShorterThanOneLoudnessBlockSkipsTheSearch) {
  // 300 ms: nothing to measure, so no staging gain and no loudness search; the tone keeps
  // about the level that the unstaged analog stage leaves it, under the ceiling.
  const Audio in = testing::stereoSine(1000, 1.0, 13230, 44100);
  const Mastered m = mastered(in, "loud");
  EXPECT_EQ(m.report.LUFSIn, -70.0);
  EXPECT_EQ(m.report.LUFS, -70.0);
  EXPECT_NEAR(m.report.TruePeakIn, 0.0, 0.02);
  EXPECT_LE(m.report.LimiterMaxDB, 0.0);
  EXPECT_LE(truePeakDB(m.audio), -0.8);
  EXPECT_GT(truePeakDB(m.audio), -12.0);
  EXPECT_EQ(m.audio.L.size(), 13230u);
}

TEST(Master, EmptyInputGivesAnEmptyResult) {
  const Mastered m = mastered(Audio{{}, {}, 48000}, "club");
  EXPECT_TRUE(m.audio.L.empty());
  EXPECT_TRUE(m.audio.R.empty());
  EXPECT_EQ(m.audio.SR, 48000);
  EXPECT_EQ(m.report.SampleRate, 48000);
  EXPECT_EQ(m.report.Seconds, 0.0);
  EXPECT_EQ(m.report.LUFSIn, -70.0);
  EXPECT_EQ(m.report.LUFS, -70.0);
  EXPECT_EQ(m.report.TruePeakIn, -400.0);
  EXPECT_EQ(m.report.TruePeak, -400.0);
  EXPECT_EQ(m.report.GlueMaxDB, 0.0);
  EXPECT_EQ(m.report.LimiterMaxDB, 0.0);
}

TEST(Master, NonFiniteInputIsTheOneError) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    Audio in = testing::musicMix(1.0);
    in.R[30000] = bad;
    const Result<Mastered> r = master(in, "stream");
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message, "procesado no finito");
  }
}

TEST(Master, GivenAudioMastersBitForBitLikeACopy) {
  // The chain works in the buffers it is given; the result must not tell. Every preset
  // (each takes another branch of tone bands, clipper and search), a short input that
  // skips the search, and an empty one.
  struct Case {
    const char* name;
    Audio in;
  };
  const Case cases[] = {
      {"mix", testing::musicMix(3.0)},
      {"short", testing::stereoSine(1000, 0.5, 13230, 44100)},
      {"empty", Audio{{}, {}, 48000}},
  };
  for (const Case& c : cases) {
    for (auto key : presetOrder) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(key));
      const Result<Mastered> copied = master(c.in, key);
      Audio given = c.in;
      const Result<Mastered> taken = master(std::move(given), key);
      ASSERT_TRUE(copied.ok());
      ASSERT_TRUE(taken.ok());
      EXPECT_TRUE(given.L.empty());  // handed over, not copied
      EXPECT_TRUE(given.R.empty());
      const Mastered& a = copied.value();
      const Mastered& b = taken.value();
      // Equal down to the last bit (== would take -0 for 0).
      EXPECT_EQ(testing::firstDifference(a.audio.L, b.audio.L), -1);
      EXPECT_EQ(testing::firstDifference(a.audio.R, b.audio.R), -1);
      EXPECT_EQ(a.audio.SR, b.audio.SR);
      EXPECT_EQ(a.report.Preset, b.report.Preset);
      EXPECT_EQ(a.report.SampleRate, b.report.SampleRate);
      EXPECT_EQ(a.report.Seconds, b.report.Seconds);
      EXPECT_EQ(a.report.LUFSIn, b.report.LUFSIn);
      EXPECT_EQ(a.report.TruePeakIn, b.report.TruePeakIn);
      EXPECT_EQ(a.report.LUFS, b.report.LUFS);
      EXPECT_EQ(a.report.TruePeak, b.report.TruePeak);
      EXPECT_EQ(a.report.GlueMaxDB, b.report.GlueMaxDB);
      EXPECT_EQ(a.report.LimiterMaxDB, b.report.LimiterMaxDB);
    }
  }
}

TEST(Master, GivenAudioWithANaNIsTheSameError) {
  Audio in = testing::musicMix(1.0);
  in.L[20000] = std::numeric_limits<double>::quiet_NaN();
  const Result<Mastered> r = master(std::move(in), "club");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "procesado no finito");
}

TEST(Master, LowSampleRatesSkipTheAirBandAndStayFinite) {
  // The 11 kHz shelf lies at or above half these rates, where the section would blow up.
  for (std::int64_t sr : {16000, 11025, 20000, 22000}) {
    const Audio in = testing::musicMix(2.0, sr);
    for (auto key : presetOrder) {
      const Result<Mastered> r = master(in, key);
      ASSERT_TRUE(r.ok()) << sr << " " << key;
      const Mastered& m = r.value();
      EXPECT_EQ(m.audio.L.size(), in.L.size());
      EXPECT_NEAR(integratedLUFS(m.audio), findPreset(key)->LUFS, 0.5) << sr << " " << key;
      EXPECT_LE(truePeakDB(m.audio), findPreset(key)->Ceiling) << sr << " " << key;
    }
  }
}

// From the lowest rate at which loudness can be measured up to 8 kHz in 100 Hz steps, and
// the common low rates: the tilt of the analog stage and the bands leave themselves out as
// their frequencies reach half the rate, and every preset still lands on its target.
TEST(Master, EveryRateFromTheLowestMeetsTheTargets) {
  std::vector<std::int64_t> rates = {kMinMeasurableRate};
  for (std::int64_t sr = 3400; sr <= 8000; sr += 100) rates.push_back(sr);
  rates.insert(rates.end(), {6919, 6999, 7000, 7001, 11025, 16000, 22050});
  for (const std::int64_t sr : rates) {
    const Audio in = testing::musicMix(2.0, sr);
    for (auto key : presetOrder) {
      const Result<Mastered> r = master(in, key);
      ASSERT_TRUE(r.ok()) << sr << " " << key << ": " << r.error().message;
      const Mastered& m = r.value();
      ASSERT_EQ(m.audio.L.size(), in.L.size());
      for (std::size_t i = 0; i < m.audio.L.size(); ++i) {
        ASSERT_TRUE(std::isfinite(m.audio.L[i]) && std::isfinite(m.audio.R[i])) << sr << " " << key;
      }
      const Preset preset = *findPreset(key);
      EXPECT_NEAR(integratedLUFS(m.audio), preset.LUFS, 0.5) << sr << " " << key;
      EXPECT_LE(truePeakDB(m.audio), preset.Ceiling) << sr << " " << key;
      EXPECT_NEAR(m.report.LUFS, preset.LUFS, 0.5) << sr << " " << key;
    }
  }
}

// Below the lowest measurable rate nothing is worked on: the answer names the rate and
// the lowest one. Empty signals too, since the rate alone decides.
TEST(Master, RatesWhereLoudnessCannotBeMeasuredAreRefused) {
  for (const std::int64_t sr :
       {std::int64_t{100}, std::int64_t{300}, std::int64_t{2000}, kMinMeasurableRate - 1}) {
    for (const Audio& in : {testing::musicMix(1.0, sr), Audio{{}, {}, sr}}) {
      const Result<Mastered> r = master(in, "club");
      ASSERT_FALSE(r.ok()) << sr;
      EXPECT_EQ(r.error().message, "frecuencia de muestreo no admitida: " + std::to_string(sr) +
                                       " Hz (el m\u00ednimo es 3364 Hz)");
    }
  }
  EXPECT_TRUE(master(testing::musicMix(1.0, kMinMeasurableRate), "club").ok());
  for (const std::int64_t sr : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-5}}) {
    EXPECT_TRUE(unmasterable(sr, 10).has_value()) << sr;
  }
}

// A result longer than the 24-bit format can hold is refused up front, not after the work.
TEST(Master, InputsTooLongForTheOutputAreRefusedBeforeTheWork) {
  EXPECT_FALSE(unmasterable(44100, kMaxWAV24Frames).has_value());
  const Failure tooLong = unmasterable(44100, kMaxWAV24Frames + 1);
  ASSERT_TRUE(tooLong.has_value());
  EXPECT_EQ(tooLong->message, checkWAV24Size(kMaxWAV24Frames + 1)->message);
  EXPECT_TRUE(unmasterable(100, 10).has_value());
}

// The loudness weighting's shelf sits just under half the lowest rate, and just over half
// the rate below it.
TEST(Master, TheLowestRateIsTheFirstAboveTwiceTheWeightingShelf) {
  EXPECT_GT(std::tan(5284.078578647628 / static_cast<double>(kMinMeasurableRate)), 0.0);
  EXPECT_LT(std::tan(5284.078578647628 / static_cast<double>(kMinMeasurableRate - 1)), 0.0);
}

}  // namespace
}  // namespace qv7
