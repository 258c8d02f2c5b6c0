#include "dsp/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/biquad.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::sine;

Audio stereo(Signal l, Signal r, std::int64_t sr) { return Audio{std::move(l), std::move(r), sr}; }

// Loudness of one block [s, s + len) summed directly from the K-weighted channels.
double blockEnergy(const Signal& yL, const Signal& yR, std::size_t s, std::size_t len) {
  double sum = 0;
  for (std::size_t i = s; i < s + len; ++i) sum += yL[i] * yL[i] + yR[i] * yR[i];
  return sum / static_cast<double>(len);
}

TEST(KWeighting, TabulatedCoefficientsAt48k) {
  const KWeighting k = kWeighting(48000);
  const double shelfB[3] = {1.53512486, -2.69169619, 1.19839281};
  const double shelfA[3] = {1.0, -1.69065929, 0.73248077};
  const double passA[3] = {1.0, -1.99004745, 0.99007225};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(k.shelfB[i], shelfB[i], 5e-9) << i;
    EXPECT_NEAR(k.shelfA[i], shelfA[i], 5e-9) << i;
    EXPECT_NEAR(k.passA[i], passA[i], 5e-9) << i;
  }
  EXPECT_EQ(k.passB, (std::array<double, 3>{1.0, -2.0, 1.0}));
}

TEST(KWeighting, SameCurveAtEveryRate) {
  // Derived from the analog prototypes per rate: 44.1 and 96 kHz follow the 48 kHz curve
  // up to the bilinear transform's warping (about 0.02 dB), where coefficients fixed at
  // 48 kHz would move the shelf and the high-pass by whole octaves.
  auto gainDB = [](double f, std::int64_t sr) {
    const std::size_t n = static_cast<std::size_t>(sr);  // one second
    const Signal y = kWeight(sine(f, 1.0, n, sr), static_cast<double>(sr));
    double e = 0;
    for (std::size_t i = n / 2; i < n; ++i) e += y[i] * y[i];
    return 10 * std::log10(e / static_cast<double>(n - n / 2) * 2);
  };
  for (double f : {100.0, 1000.0, 10000.0}) {
    const double at48 = gainDB(f, 48000);
    EXPECT_NEAR(gainDB(f, 44100), at48, 0.05) << f;
    EXPECT_NEAR(gainDB(f, 96000), at48, 0.05) << f;
  }
}

TEST(KWeighting, IsBothSectionsThroughLfilter) {
  const Signal x = sine(440, 0.5, 3000, 44100);
  const KWeighting k = kWeighting(44100);
  EXPECT_EQ(kWeight(x, 44100), lfilter(k.passB, k.passA, lfilter(k.shelfB, k.shelfA, x)));
}

TEST(IntegratedLUFS, ReferenceSines) {
  struct Case {
    const char* what;
    double amplitudeL, amplitudeR;
    std::int64_t sr;
    double lufs, tolerance;
  };
  const Case cases[] = {
      {"full scale, both channels", 1.0, 1.0, 48000, 0.0, 1e-3},
      {"left only", 1.0, 0.0, 48000, -3.0103, 1e-3},
      {"one tenth, both channels", 0.1, 0.1, 48000, -20.0, 1e-3},
      {"full scale at 44.1 kHz", 1.0, 1.0, 44100, 0.0, 5e-3},
  };
  for (const auto& c : cases) {
    const std::size_t n = static_cast<std::size_t>(c.sr) * 5;
    const double got = integratedLUFS(
        stereo(sine(997, c.amplitudeL, n, c.sr), sine(997, c.amplitudeR, n, c.sr), c.sr));
    EXPECT_NEAR(got, c.lufs, c.tolerance) << c.what;
  }
}

TEST(IntegratedLUFS, NothingToMeasure) {
  EXPECT_EQ(integratedLUFS(stereo({}, {}, 48000)), -70.0);
  EXPECT_EQ(integratedLUFS(stereo(Signal(48000, 0.0), Signal(48000, 0.0), 48000)), -70.0);
  // One sample short of a block: no block at all, however loud.
  const Signal loud = sine(997, 1.0, 19199, 48000);
  EXPECT_EQ(integratedLUFS(stereo(loud, loud, 48000)), -70.0);
}

TEST(IntegratedLUFS, OneBlockExactlyAtTheBlockLength) {
  for (std::int64_t sr : {44100, 48000}) {
    const std::size_t B = sr == 44100 ? 17640 : 19200;
    const Signal l = sine(997, 0.5, B, sr), r = sine(1500, 0.25, B, sr);
    const Signal yL = kWeight(l, static_cast<double>(sr)), yR = kWeight(r, static_cast<double>(sr));
    const double want = 10 * std::log10(blockEnergy(yL, yR, 0, B)) - 0.691;
    EXPECT_NEAR(integratedLUFS(stereo(l, r, sr)), want, 1e-9) << sr;
  }
}

TEST(IntegratedLUFS, HopIsTruncatedAt11025) {
  // B = 4410, H = 1102: a signal of B + 1102 samples holds two blocks (one with 1103).
  const std::int64_t sr = 11025;
  const std::size_t n = 4410 + 1102;
  Signal l = sine(997, 0.5, n, sr);
  std::fill(l.begin(), l.begin() + 1102, 0.0);  // the blocks differ in level
  const Signal yL = kWeight(l, 11025), yR = kWeight(l, 11025);
  const double e0 = blockEnergy(yL, yR, 0, 4410), e1 = blockEnergy(yL, yR, 1102, 4410);
  const double twoBlocks = 10 * std::log10((e0 + e1) / 2) - 0.691;
  const double got = integratedLUFS(stereo(l, l, sr));
  EXPECT_NEAR(got, twoBlocks, 1e-9);
  EXPECT_GT(std::abs(got - (10 * std::log10(e0) - 0.691)), 0.1);
}

TEST(IntegratedLUFS, AbsoluteGate) {
  const std::int64_t sr = 48000;
  // A 997 Hz sine reads its amplitude in dBFS as LUFS (both channels).
  const double under = std::pow(10.0, -70.02 / 20), over = std::pow(10.0, -69.97 / 20);
  const Signal quiet = sine(997, under, 3 * 48000, sr);
  EXPECT_EQ(integratedLUFS(stereo(quiet, quiet, sr)), -70.0);
  const Signal block = sine(997, over, 19200, sr);
  const double got = integratedLUFS(stereo(block, block, sr));
  EXPECT_GT(got, -70.0);
  EXPECT_NEAR(got, -69.97, 0.01);
}

TEST(IntegratedLUFS, RelativeGateDropsTheQuietTail) {
  const std::int64_t sr = 48000;
  Signal x = sine(997, std::pow(10.0, -10.0 / 20), 5 * 48000, sr);
  const double loudAlone = integratedLUFS(stereo(x, x, sr));
  const Signal tail = sine(997, std::pow(10.0, -40.0 / 20), 60 * 48000, sr);
  x.insert(x.end(), tail.begin(), tail.end());
  const double got = integratedLUFS(stereo(x, x, sr));
  // Only the three blocks across the change join the loud ones; ungated, the quiet minute
  // would pull the figure down to about -21.4.
  EXPECT_NEAR(loudAlone, -10.0, 1e-3);
  EXPECT_LT(got, loudAlone);
  EXPECT_NEAR(got, loudAlone, 0.2);
}

TEST(IntegratedLUFS, VeryLowRatesEnd) {
  // Below 10 Hz the hop is raised to one sample; below 2.5 Hz no block holds a sample.
  const Signal x = sine(1, 0.5, 400, 8);
  for (std::int64_t sr : {9, 5, 3}) {
    const double got = integratedLUFS(stereo(x, x, sr));
    EXPECT_TRUE(std::isfinite(got)) << sr;
    EXPECT_GE(got, -70.0) << sr;
  }
  for (std::int64_t sr : {2, 1, 0, -44100})
    EXPECT_EQ(integratedLUFS(stereo(x, x, sr)), -70.0) << sr;
}

TEST(IntegratedLUFS, ShorterRightChannelReadsAsSilence) {
  const Signal l = sine(997, 0.5, 48000, 48000);
  Signal padded(48000, 0.0);
  const Signal r = sine(500, 0.5, 30000, 48000);
  std::copy(r.begin(), r.end(), padded.begin());
  EXPECT_EQ(integratedLUFS(stereo(l, r, 48000)), integratedLUFS(stereo(l, padded, 48000)));
}

}  // namespace
}  // namespace qv7
