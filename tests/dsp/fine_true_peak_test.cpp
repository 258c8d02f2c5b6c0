#include "dsp/fine_true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "dsp/oversampling.h"
#include "support/independent_meters.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

// A tone of known crest: a cosine at `frequency` under a 40 ms Hann swell, both centred
// `offset` of a sample after sample n/2, so the crest falls between the samples and its
// value is the amplitude. The swell is smooth enough that the tone stays within a few
// hundred hertz of its frequency.
Audio swell(double frequency, double amplitude, double offset, std::int64_t rate) {
  const auto n = static_cast<std::size_t>(rate / 10);
  const double sr = static_cast<double>(rate);
  const double centre = static_cast<double>(n / 2) + offset;
  Audio a{Signal(n), Signal(n), rate};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = (static_cast<double>(i) - centre) / sr;
    if (std::fabs(t) >= 0.02) continue;
    const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * t / 0.02);
    a.L[i] = amplitude * hann * std::cos(2 * std::numbers::pi * frequency * t);
    a.R[i] = 0.5 * a.L[i];
  }
  return a;
}

TEST(FineTruePeak, ReadsTheCrestOfHighSinesThatTheSamplesMiss) {
  // Up to 20 kHz at 44.1 kHz, the reading lies within 0.05 dB of the crest, wherever the
  // crest falls between two samples.
  const struct {
    std::int64_t rate;
    double frequency;
  } cases[] = {{44100, 997},   {44100, 11025}, {44100, 15400}, {44100, 17600}, {44100, 19400},
               {44100, 20000}, {48000, 19000}, {48000, 21000}, {96000, 30000}, {88200, 40000}};
  for (const auto& c : cases) {
    for (double offset : {0.5, 0.37, 0.1}) {
      const Audio a = swell(c.frequency, 0.7, offset, c.rate);
      const double crest = 20 * std::log10(0.7);
      EXPECT_NEAR(fineTruePeakDB(a), crest, 0.05) << c.rate << " " << c.frequency;
      EXPECT_NEAR(fineTruePeakDB(a), testing::reconstructedPeakDB(a), 0.05)
          << c.rate << " " << c.frequency;
    }
  }
  // The fault the fine reading mends. At 0.4 of the rate (17.64 kHz at 44.1 kHz) crests and
  // troughs come every 1.25 samples, so all of them fall an eighth of a sample from the
  // fourfold reading's points when the first does: it under-reads by 0.44 dB. The fine
  // reading's points miss them by 1/32 of a sample at most, 0.03 dB.
  for (std::int64_t rate : {44100, 48000}) {
    const double f = 0.4 * static_cast<double>(rate);
    const double crest = 20 * std::log10(0.7);
    EXPECT_LT(truePeakDB(swell(f, 0.7, 0.125, rate)), crest - 0.3) << rate;
    EXPECT_NEAR(fineTruePeakDB(swell(f, 0.7, 0.125, rate)), crest, 0.01) << rate;
    EXPECT_NEAR(fineTruePeakDB(swell(f, 0.7, 0.125 + 1.0 / 32, rate)), crest, 0.05) << rate;
  }
}

TEST(FineTruePeak, PointZeroIsTheSampleAndEachPointsTapsSumToOne) {
  for (std::size_t k = 1; k < kFinePoints; ++k) {
    double sum = 0;
    for (std::size_t j = 0; j < kFineTaps; ++j) sum += fineTaps[j][k];
    EXPECT_NEAR(sum, 1.0, 1e-15) << k;
  }
  // A lone sample reads as itself: its neighbours' points never exceed it.
  Signal x(100, 0.0);
  x[50] = -0.25;
  EXPECT_EQ(finePeakAt(x, Signal(100, 0.0), 50), 0.25);
  // Point k/16 and point (16 - k)/16 are mirror images.
  for (std::size_t k = 1; k < kFinePoints; ++k) {
    for (std::size_t j = 0; j < kFineTaps; ++j) {
      EXPECT_NEAR(fineTaps[j][k], fineTaps[kFineTaps - 1 - j][kFinePoints - k], 1e-14) << j << k;
    }
  }
}

TEST(FineTruePeak, SilenceEmptyAndEnds) {
  EXPECT_EQ(fineTruePeakDB(testing::silence(1000, 44100)), -400);
  EXPECT_EQ(fineTruePeakDB(Audio{{}, {}, 44100}), -400);
  // A constant from the first sample to the last: the signal steps up from the zeros
  // before it, and the band-limited step overshoots (Gibbs) by about 9 %.
  const Audio step{Signal(300, 0.5), Signal(300, 0.5), 44100};
  EXPECT_NEAR(fineTruePeakDB(step), testing::reconstructedPeakDB(step), 0.05);
  EXPECT_GT(fineTruePeakDB(step), 20 * std::log10(0.5) + 0.5);
  // A single sample at either end reads as itself.
  Audio ends = testing::silence(64, 44100);
  ends.L[0] = 0.25;
  ends.R[63] = -0.5;
  EXPECT_DOUBLE_EQ(fineTruePeakDB(ends), 20 * std::log10(0.5));
}

// The reading as defined, one step after another: the largest fourfold reading P, then
// the largest fine reading of every sample whose fourfold reading reaches P times the gate.
double definedFinePeakDB(const Audio& a) {
  const Signal coarse = truePeakPerSample(a.L, a.R);
  double top = 0.0;
  for (double v : coarse) top = std::max(top, v);
  double want = 0.0;
  for (std::size_t t = 0; t < coarse.size(); ++t) {
    if (coarse[t] >= top * kFineGate) want = std::max(want, finePeakAt(a.L, a.R, t));
  }
  return 20 * std::log10(want + 1e-20);
}

TEST(FineTruePeak, OnePassReadsWhatTheDefinitionReads) {
  // Three blocks and a partial one; the two halves run on two threads, each judging its
  // samples against its own largest reading so far.
  const std::size_t n = 3 * kBlock + 777;
  const Signal l = testing::randomSignal(n, 3), r = testing::randomSignal(n, 4);
  struct Case {
    const char* name;
    double (*level)(std::size_t i, std::size_t n);
  };
  const Case cases[] = {
      // The largest in the second half, the rest far under it.
      {"one peak", [](std::size_t, std::size_t) { return 0.3; }},
      // Rising from start to end in each half: every block has a new largest reading, so
      // samples are read finely that the final gate leaves out.
      {"rising", [](std::size_t i, std::size_t n) { return 0.05 + 0.9 * double(i) / double(n); }},
      // Falling: the largest comes first.
      {"falling", [](std::size_t i, std::size_t n) { return 0.95 - 0.9 * double(i) / double(n); }},
      // Level all along: nearly every sample within the gate.
      {"level", [](std::size_t, std::size_t) { return 0.9; }},
      {"hidden crest", [](std::size_t, std::size_t) { return 1.0; }},
  };
  for (const Case& c : cases) {
    Audio a{l, r, 44100};
    for (std::size_t i = 0; i < n; ++i) {
      a.L[i] *= c.level(i, n);
      a.R[i] *= c.level(i, n);
    }
    if (std::string(c.name) == "one peak") a.R[2 * kBlock + 5] = 0.95;
    if (std::string(c.name) == "hidden crest") {
      // In the first half, a sign flip in a run at the Nyquist frequency: the fine reading
      // finds a crest between the two samples of equal sign 3 dB above the fourfold
      // reading (0.954 against 0.672). In the second half a 1 kHz tone at 0.952 sets the
      // gate (0.674) above that fourfold reading, so by definition the flip is not read,
      // although the first half, knowing only its own largest reading, reads it.
      for (std::size_t i = 0; i < n; ++i) {
        a.L[i] = 0.0;
        a.R[i] = 0.0;
        if (i < 2 * kBlock) continue;
        // Faded in and out over 2000 samples, so its ends do not overshoot.
        const double fade =
            std::min({1.0, double(i - 2 * kBlock) / 2000, double(n - 1 - i) / 2000});
        a.R[i] = 0.952 * fade * fade * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100);
      }
      for (std::size_t i = 5000 - 100; i < 5000 + 100; ++i) {
        a.L[i] = (i % 2 == 0) == (i < 5000) ? 0.3 : -0.3;
      }
      ASSERT_GT(finePeakAt(a.L, a.R, 4999), 0.953);
    }
    const double want = definedFinePeakDB(a);
    if (std::string(c.name) == "hidden crest") {
      ASSERT_LT(want, 20 * std::log10(0.953));
    }
    // The usual bound, and bounds so small that the kept readings outgrow them and the
    // samples are read again.
    for (const std::size_t kept : {kFineKept, std::size_t{1}, std::size_t{0}}) {
      EXPECT_EQ(fineTruePeakDB(a, {}, kept), want) << c.name << " " << kept;
    }
    EXPECT_EQ(fineTruePeakDB(a), want) << c.name;
  }
}

}  // namespace
}  // namespace qv7
