#include "dsp/oversampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::randomSignal;

// Largest value in the half-open range [from, to). The search starts at 0, so an empty range gives
// 0, which suits peak readings since they are absolute values.
double maxOf(const Signal& x, std::size_t from, std::size_t to) {
  double m = 0;
  for (std::size_t i = from; i < to; ++i) m = std::max(m, x[i]);
  return m;
}

TEST(InterpTaps, KnownValues) {
  struct Tap {
    std::size_t n;
    double value, tolerance;
  };
  const Tap taps[] = {{40, 0.2501591, 5e-8},  {39, 0.2249081, 5e-8}, {41, 0.2249081, 5e-8},
                      {38, 0.1583690, 5e-8},  {37, 0.0741357, 5e-8}, {1, -0.00028265, 5e-9},
                      {79, -0.00028265, 5e-9}};
  for (const auto& t : taps) EXPECT_NEAR(interpTaps[t.n], t.value, t.tolerance) << t.n;
  double sum = 0;
  for (double h : interpTaps) sum += h;
  EXPECT_NEAR(sum, 1.0, 1e-15);
  for (std::size_t n = 0; n <= 80; ++n) EXPECT_NEAR(interpTaps[n], interpTaps[80 - n], 1e-17) << n;
  // Taps a multiple of four from the centre are zero except the centre itself. An upsampled point
  // that falls on an input sample therefore depends on that sample alone.
  for (std::size_t n = 0; n <= 80; n += 4) {
    if (n != 40) {
      EXPECT_NEAR(interpTaps[n], 0.0, 1e-16) << n;
    }
  }
}

// Each output phase uses every fourth tap, so a constant input comes out multiplied by that
// phase's sum. The four gains average to one, as the taps do, but differ slightly: phase 0 is 4 *
// 0.2501591 = 1.000637.
TEST(InterpTaps, PhaseGains) {
  const double expected[4] = {1.000637, 0.999881, 0.999602, 0.999881};
  for (int p = 0; p < 4; ++p) {
    double sum = 0;
    for (int k = -10; k <= 10; ++k) {
      const int idx = 40 + 4 * k + p;
      // For phases 1 to 3 the last step, k = 10, gives 81 to 83, past the last tap.
      if (idx >= 0 && idx <= 80) sum += interpTaps[static_cast<std::size_t>(idx)];
    }
    EXPECT_NEAR(4 * sum, expected[p], 1e-6) << "phase " << p;
  }
}

// The response of an 81-tap filter at the fourfold rate, at f (a share of the input's
// rate), in dB: the taps are symmetric about tap 40, so a sum of cosines.
double responseDB(const Taps& h, double f) {
  double sum = 0;
  for (std::size_t n = 0; n < kTaps; ++n) {
    const double k = static_cast<double>(n) - 40.0;
    sum += h[n] * std::cos(2 * std::numbers::pi * f / 4 * k);
  }
  return 20 * std::log10(std::fabs(sum));
}

// The curves' way back at high rates must stop what lies past the Nyquist frequency
// (there the interpolation filter is only 6 dB down) and pass the audible band untouched.
TEST(GuardedTaps, StopBandStartsAtTheNyquistFrequency) {
  EXPECT_NEAR(responseDB(interpTaps, 0.5), -6.0, 0.1);
  double flat = 0, leak = -400;
  for (double f = 0; f <= 0.34; f += 0.001)
    flat = std::max(flat, std::fabs(responseDB(guardedTaps, f)));
  for (double f = 0.5; f <= 2.0; f += 0.0005) leak = std::max(leak, responseDB(guardedTaps, f));
  EXPECT_LT(flat, 0.025);
  EXPECT_LT(leak, -52.0);
  // Linear phase and unit gain at 0, as the interpolation filter.
  double sum = 0;
  for (std::size_t n = 0; n < kTaps; ++n) {
    EXPECT_NEAR(guardedTaps[n], guardedTaps[80 - n], 1e-17) << n;
    sum += guardedTaps[n];
  }
  EXPECT_NEAR(sum, 1.0, 1e-15);
  // Only where its passband reaches 20 kHz.
  for (double rate : {8000.0, 44100.0, 48000.0, 63999.0})
    EXPECT_EQ(&curveReturn(rate), &interpTaps);
  for (double rate : {64000.0, 88200.0, 96000.0, 192000.0, 768000.0}) {
    EXPECT_EQ(&curveReturn(rate), &guardedTaps);
    EXPECT_GE(0.34 * rate, 20000.0);
  }
}

TEST(Upsample4, ImpulseResponseIsTheScaledTaps) {
  const std::size_t n = 30;
  // Impulses at and beside both ends lose part of their response: with j = 0, output 0 takes tap
  // 40 and the taps before it have no place.
  for (std::size_t j : {0u, 1u, 12u, 28u, 29u}) {
    Signal x(n, 0.0);
    x[j] = 1.0;
    const Signal y = upsample4(x);
    ASSERT_EQ(y.size(), 4 * n);
    for (long i = 0; i < static_cast<long>(y.size()); ++i) {
      const long m = i - 4 * static_cast<long>(j);
      const double want =
          (m >= -40 && m <= 40) ? 4 * interpTaps[static_cast<std::size_t>(40 + m)] : 0.0;
      EXPECT_EQ(y[static_cast<std::size_t>(i)], want) << j << " " << i;
    }
    EXPECT_NEAR(y[4 * j], 1.000637, 1e-6);
  }
}

TEST(Resampling, Lengths) {
  EXPECT_TRUE(upsample4(Signal{}).empty());
  EXPECT_EQ(upsample4(Signal(7, 0.1)).size(), 28u);
  for (std::size_t m = 0; m < 4; ++m) EXPECT_TRUE(downsample4(Signal(m, 1.0)).empty()) << m;
  for (std::size_t k : {1u, 2u, 25u}) {
    EXPECT_EQ(downsample4(Signal(4 * k + 3, 1.0)).size(), k);
    EXPECT_EQ(downsample4(Signal(4 * k, 1.0)).size(), k);
  }
}

TEST(Resampling, DownsampleReadsTheTapsCentredOnEveryFourth) {
  // One high-rate impulse at 4t + q contributes h[40 - q + 4(i - t)] to output i.
  const std::size_t m = 200;
  for (std::size_t at : {0u, 3u, 101u, 199u}) {
    Signal y(m, 0.0);
    y[at] = 1.0;
    const Signal z = downsample4(y);
    for (std::size_t i = 0; i < z.size(); ++i) {
      // Signed, because the impulse may lie beyond the window. For at = 101, output 15 gives -1
      // and reads zero, while output 16 gives 3 and reads tap 3.
      const long k = static_cast<long>(4 * i + 40) - static_cast<long>(at);
      const double want = (k >= 0 && k <= 80) ? interpTaps[static_cast<std::size_t>(k)] : 0.0;
      EXPECT_EQ(z[i], want) << at << " " << i;
    }
  }
}

TEST(Resampling, SlowSineSurvivesTheRoundTrip) {
  Signal x(2000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2 * std::numbers::pi * 0.01 * i);
  const Signal back = downsample4(upsample4(x));
  ASSERT_EQ(back.size(), x.size());
  // Each filter reaches 10 input samples to either side, so outputs near the ends mix in the zeros
  // beyond the signal and are left out.
  for (std::size_t i = 50; i < x.size() - 50; ++i) ASSERT_NEAR(back[i], x[i], 3e-4) << i;
}

TEST(Oversampled, BlocksGiveTheUnblockedResult) {
  auto shape = [](double u) { return std::tanh(3 * u) - 0.1 * u * u; };
  for (std::size_t n : {1u, 100u, 65536u, 65537u, 131072u + 100u}) {
    const Signal x = randomSignal(n, static_cast<unsigned>(n));
    const Signal four = upsample4(x);
    // The curve runs at eight times the rate: n samples become 4n, then 8n for shaping, and return
    // the same way.
    Signal u(2 * four.size()), back(four.size());
    halfbandUp(four.data(), four.size(), u.data());
    for (double& v : u) v = shape(v);
    halfbandDown(u.data(), four.size(), back.data());
    const Signal whole = downsample4(back);
    const Signal blocked = oversampled(x, shape);
    ASSERT_EQ(blocked.size(), n);
    std::size_t differing = 0;
    // Exact comparison, counted so that a mismatch gives one failure per length instead of one per
    // sample.
    for (std::size_t i = 0; i < n; ++i) differing += blocked[i] != whole[i];
    EXPECT_EQ(differing, 0u) << n;
  }
  EXPECT_TRUE(oversampled(Signal{}, shape).empty());
}

// Written over its own input, block by block on two threads, the result must be that of
// the separate output: every block still reads the original samples around it, at the seam
// between the threads' halves and at each block edge.
TEST(Oversampled, InPlaceGivesTheSameValues) {
  auto shape = [](double u) { return std::tanh(3 * u) - 0.1 * u * u; };
  for (std::size_t n : {0u, 1u, 63u, 100u, 65536u, 65537u, 65536u + 63u, 131072u, 131072u + 100u,
                        3 * 65536u + 64u, 5 * 65536u - 3u}) {
    const Signal x = randomSignal(n, static_cast<unsigned>(n) + 7);
    const Signal separate = oversampled(x, shape);
    Signal inPlace = x;
    oversampledInPlace(inPlace, shape, interpTaps);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < n; ++i) differing += inPlace[i] != separate[i];
    EXPECT_EQ(differing, 0u) << n;
    Signal guarded = x;
    oversampledInPlace(guarded, shape, guardedTaps);
    EXPECT_EQ(guarded, oversampled(x, shape, guardedTaps)) << n;
  }
}

TEST(TruePeakPerSample, BlocksGiveTheUnblockedResult) {
  for (std::size_t n : {1u, 65537u, 131072u + 100u}) {
    const Signal L = randomSignal(n, 1), R = randomSignal(n, 2);
    const Signal uL = upsample4(L), uR = upsample4(R);
    const Signal got = truePeakPerSample(L, R);
    ASSERT_EQ(got.size(), n);
    std::size_t differing = 0;
    for (std::size_t t = 0; t < n; ++t) {
      double m = 0;
      // Reading t covers the points at t, t + 1/4, t + 1/2 and t + 3/4, so a crest between two
      // samples belongs to the earlier one.
      for (std::size_t k = 0; k < 4; ++k)
        m = std::max({m, std::abs(uL[4 * t + k]), std::abs(uR[4 * t + k])});
      differing += got[t] != m;
    }
    EXPECT_EQ(differing, 0u) << n;
  }
}

TEST(TruePeak, Silence) {
  const Signal tp = truePeakPerSample(Signal(1000, 0.0), Signal(1000, 0.0));
  EXPECT_EQ(maxOf(tp, 0, tp.size()), 0.0);
  // -400 dB is the level of 1e-20, a finite figure where the logarithm of zero would be minus
  // infinity.
  EXPECT_EQ(truePeakDB(Audio{Signal(1000, 0.0), Signal(1000, 0.0), 44100}), -400.0);
  EXPECT_EQ(truePeakDB(Audio{{}, {}, 44100}), -400.0);
}

TEST(TruePeak, ReferenceSignals) {
  const std::size_t n = 4000;
  // Constant 0.5: the phase-0 gain lifts it slightly in the interior.
  {
    const Signal tp = truePeakPerSample(Signal(n, 0.5), Signal(n, 0.5));
    // 0.5 * 1.000637 = 0.50032, or -6.0151 dB.
    for (std::size_t t = 100; t < n - 100; ++t) ASSERT_NEAR(20 * std::log10(tp[t]), -6.0151, 1e-4);
  }
  // Quarter-rate sine sampled at +-0.7071: the crests fall between the samples.
  {
    Signal x(n);
    for (std::size_t t = 0; t < n; ++t)
      x[t] = std::sin(std::numbers::pi / 2 * t + std::numbers::pi / 4);
    const Signal tp = truePeakPerSample(x, Signal(n, 0.0));
    EXPECT_NEAR(maxOf(tp, 100, n - 100), 1.0017, 1e-4);
    EXPECT_NEAR(20 * std::log10(maxOf(tp, 100, n - 100)), 0.015, 1e-3);
  }
  // A constant 1.0 from the very first sample overshoots half a sample in.
  {
    const Signal ones(n, 1.0);
    // Point 2 lacks the samples before the start, whose taps sum to a negative amount; without
    // them it rises from 0.9996 to 1.133.
    EXPECT_NEAR(upsample4(ones)[2], 1.133, 1e-3);
    const Signal tp = truePeakPerSample(ones, ones);
    EXPECT_NEAR(tp[0], 1.133, 1e-3);
    EXPECT_NEAR(truePeakDB(Audio{ones, ones, 48000}), 20 * std::log10(1.133), 0.01);
  }
  // Only the right channel carries the peak.
  {
    Signal r(n, 0.0);
    r[2000] = -0.5;
    const Signal tp = truePeakPerSample(Signal(n, 0.0), r);
    // The crest sits on the sample, so the centre tap alone sets the reading: about 0.5003,
    // positive though the sample is negative.
    EXPECT_EQ(tp[2000], 4 * interpTaps[40] * 0.5);
  }
}

TEST(TruePeak, ShorterRightChannelReadsAsSilence) {
  const Signal L(100, 0.0);
  const Signal R(50, 0.5);
  Signal padded(100, 0.0);
  std::fill(padded.begin(), padded.begin() + 50, 0.5);
  // The left channel is silent, so the readings come from the right one. Comparing whole vectors
  // also requires one reading per left sample, 100 and not 50.
  EXPECT_EQ(truePeakPerSample(L, R), truePeakPerSample(L, padded));
}

}  // namespace
}  // namespace qv7
