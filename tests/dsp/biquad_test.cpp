/*
 * Tests second-order filter sections from two sides: the coefficients that design returns, and the
 * passes that run them over a signal. Coefficients are judged by exact identities and by their
 * frequency response in decibels. The passes are compared with a plain difference equation and
 * with a separate forward-backward run built here, which shares no state handling with the code
 * under test. Random inputs are seeded by fixed numbers.
 */
#include "dsp/biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "support/test_signals.h"

namespace qv7 {
namespace {

// |H(e^jw)| in dB at frequency f for sample rate fs.
double responseDB(const Biquad& q, double f, double fs) {
  // z1 stands for one sample of delay: it is 1 at 0 Hz and -1 at fs / 2, so the 0 Hz response is
  // simply the sum of the b values over 1 + a1 + a2.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> h = (q.b0 + q.b1 * z1 + q.b2 * z2) / (1.0 + q.a1 * z1 + q.a2 * z2);
  return 20.0 * std::log10(std::abs(h));
}

using testing::randomSignal;

// Direct form I with the past inputs and outputs of a pass set to the steady state of a
// constant equal to the pass's first sample: an independent route to the zero-phase result.
Signal directFormPass(const Biquad& q, const Signal& x) {
  // K is the gain at 0 Hz. With past inputs at x[0] and past outputs at K * x[0], a constant input
  // yields K * x[0] from the first sample on, with no start-up transient. The signal must not be
  // empty.
  const double K = (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
  double x1 = x[0], x2 = x[0], y1 = K * x[0], y2 = K * x[0];
  Signal y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    y[i] = q.b0 * x[i] + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
    // The older value moves first; the other order would lose it.
    x2 = x1;
    x1 = x[i];
    y2 = y1;
    y1 = y[i];
  }
  return y;
}

// Needs at least 10 samples, since the extension reads as far as x[9] and x[n - 10]. The second
// pass runs over the reversed output of the first, so the phase shifts of the two cancel while
// their gains multiply.
Signal referenceFiltfilt(const Biquad& q, const Signal& x) {
  const std::size_t n = x.size();
  Signal e;
  // Reflects the signal through its first sample, which keeps level and slope continuous: with
  // x[0] = 1 and x[1] = 3, the value just before x[0] is 2 - 3 = -1.
  for (std::size_t k = 0; k < 9; ++k) e.push_back(2 * x[0] - x[9 - k]);
  e.insert(e.end(), x.begin(), x.end());
  for (std::size_t k = 0; k < 9; ++k) e.push_back(2 * x[n - 1] - x[n - 2 - k]);
  Signal f = directFormPass(q, e);
  std::reverse(f.begin(), f.end());
  Signal g = directFormPass(q, f);
  std::reverse(g.begin(), g.end());
  return Signal(g.begin() + 9, g.begin() + 9 + static_cast<std::ptrdiff_t>(n));
}

struct DesignCase {
  const char* kind;
  double freq, fs, q;
};

// Only kinds that respond to gain belong here; highpass at 0 dB is still a filter, not the
// identity.
const DesignCase kShapes[] = {
    {"peak", 1000, 48000, 0.7},       {"peak", 60, 44100, 2.0},
    {"peak", 12000, 96000, 0.5},      {"lowshelf", 120, 44100, 0.7},
    {"lowshelf", 300, 48000, 1.1},    {"highshelf", 8000, 44100, 0.7},
    {"highshelf", 12000, 48000, 0.5},
};

TEST(BiquadDesign, ZeroGainShapesAreTheIdentity) {
  for (const auto& c : kShapes) {
    const Biquad q = design(c.kind, c.freq, c.fs, 0.0, c.q);
    // With b0 = 1 and the other b values equal to the a values, numerator and denominator cancel
    // at every frequency. The comparison is exact, so a rounding difference between the two fails.
    EXPECT_EQ(q.b0, 1.0) << c.kind << " " << c.freq;
    EXPECT_EQ(q.b1, q.a1) << c.kind << " " << c.freq;
    EXPECT_EQ(q.b2, q.a2) << c.kind << " " << c.freq;
  }
}

TEST(BiquadDesign, HighpassIgnoresGainAndIsSymmetric) {
  for (double freq : {18.0, 120.0, 1000.0, 20000.0}) {
    for (double gain : {-12.0, 0.0, 3.5, 24.0}) {
      const Biquad q = design("highpass", freq, 44100, gain, 0.7071);
      EXPECT_EQ(q.b0, q.b2) << freq << " " << gain;
      // Together with b0 = b2 this makes the numerator b0 * (1 - z1)^2, which is zero at 0 Hz.
      EXPECT_EQ(q.b0, -q.b1 / 2) << freq << " " << gain;
      const Biquad flat = design("highpass", freq, 44100, 0.0, 0.7071);
      EXPECT_EQ(q.b0, flat.b0);
      EXPECT_EQ(q.a1, flat.a1);
      EXPECT_EQ(q.a2, flat.a2);
    }
  }
}

TEST(BiquadDesign, ResponsesMeetTheirDesignPoints) {
  struct Point {
    const char* kind;
    double freq, fs, gain, q, at, expectDB;
  };
  // Gains and expected values are in dB. At the highpass corner a q of 0.7071 gives 20 *
  // log10(0.7071) = -3.01, and a 4 dB shelf reads 2 dB at its own frequency.
  const Point points[] = {
      {"peak", 1000, 48000, 6.0, 1.0, 1000, 6.0},                       // full gain at the centre
      {"peak", 250, 44100, -4.5, 0.8, 250, -4.5},                       //
      {"peak", 1000, 48000, 6.0, 1.0, 0.0, 0.0},                        // flat far below
      {"highpass", 1000, 48000, 0, 0.7071067811865476, 1000, -3.0103},  // Butterworth corner
      {"highpass", 18, 44100, 0, 0.7071067811865476, 22050, 0.0},       // flat at Nyquist
      {"lowshelf", 120, 44100, 4.0, 0.7071067811865476, 0.0, 4.0},      // full gain at 0 Hz
      {"lowshelf", 120, 44100, 4.0, 0.7071067811865476, 120, 2.0},      // half at f0
      {"lowshelf", 120, 44100, 4.0, 0.7071067811865476, 22050, 0.0},
      {"highshelf", 8000, 48000, -3.0, 0.7071067811865476, 24000, -3.0},  // full at Nyquist
      {"highshelf", 8000, 48000, -3.0, 0.7071067811865476, 8000, -1.5},
      {"highshelf", 8000, 48000, -3.0, 0.7071067811865476, 0.0, 0.0},
  };
  for (const auto& p : points) {
    const Biquad q = design(p.kind, p.freq, p.fs, p.gain, p.q);
    EXPECT_NEAR(responseDB(q, p.at, p.fs), p.expectDB, 1e-3)
        << p.kind << " " << p.freq << " at " << p.at;
  }
}

TEST(BiquadDesign, OtherKindsGiveNaN) {
  // Kinds match by exact spelling: another case or a stray space yields NaN in all five
  // coefficients, not a default shape.
  for (const char* kind : {"Peak", "HIGHPASS", "lowShelf", "", "lowpass", "peak ", " highshelf"}) {
    const Biquad q = design(kind, 1000, 48000, 3.0, 0.7);
    EXPECT_TRUE(std::isnan(q.b0) && std::isnan(q.b1) && std::isnan(q.b2) && std::isnan(q.a1) &&
                std::isnan(q.a2))
        << "'" << kind << "'";
  }
}

TEST(Lfilter, MatchesTheDifferenceEquationAndIgnoresA0) {
  const std::array<double, 3> b = {0.2, -0.3, 0.15};
  const Signal x = randomSignal(300, 7);
  // The other coefficients are not divided by a0, so even 0 must give exactly the output of a0 =
  // 1.
  for (double a0 : {1.0, 2.0, 0.0, -5.0}) {
    const std::array<double, 3> a = {a0, -1.1, 0.4};
    const Signal y = lfilter(b, a, x);
    ASSERT_EQ(y.size(), x.size());
    const Signal one = lfilter(b, {1.0, -1.1, 0.4}, x);
    EXPECT_EQ(y, one) << "a0 = " << a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double want = b[0] * x[i] + b[1] * x1 + b[2] * x2 - (-1.1) * y1 - 0.4 * y2;
      EXPECT_NEAR(y[i], want, 1e-12) << i;
      // The recursion feeds on its own result, not on y[i], so an error in lfilter cannot leak
      // into the expected values.
      x2 = x1, x1 = x[i], y2 = y1, y1 = want;
    }
  }
  EXPECT_TRUE(lfilter(b, {1, 0, 0}, Signal{}).empty());
}

TEST(Lfilter, ForwardPassIsLfilterWithTheSectionsNumbers) {
  const Biquad q = design("peak", 440, 44100, 5.0, 1.2);
  const Signal x = randomSignal(500, 3);
  EXPECT_EQ(forwardPass(q, x), lfilter({q.b0, q.b1, q.b2}, {1.0, q.a1, q.a2}, x));
}

TEST(Filtfilt, ShortInputsComeBackUnchanged) {
  const Biquad q = design("highpass", 1000, 48000, 0, 0.7);
  EXPECT_TRUE(filtfilt(q, Signal{}).empty());
  // Nine samples are too few for the nine-sample reflection at each end, which also needs the end
  // sample itself; ten is the first length that gets filtered.
  for (std::size_t n = 1; n <= 9; ++n) {
    const Signal x = randomSignal(n, static_cast<unsigned>(n));
    EXPECT_EQ(filtfilt(q, x), x) << n;
  }
  const Signal ten = randomSignal(10, 10);
  EXPECT_NE(filtfilt(q, ten), ten);
}

TEST(Filtfilt, MatchesAnIndependentForwardBackwardRun) {
  const Biquad sections[] = {
      design("highpass", 2000, 48000, 0, 0.7071), design("peak", 3000, 44100, -6, 0.9),
      design("lowshelf", 500, 22050, 5, 0.6), design("highshelf", 6000, 48000, 4, 0.7)};
  // At 10 samples the reflection at each end reaches the sample at the other end; the longer
  // lengths leave room between them.
  for (std::size_t n : {10u, 11u, 19u, 64u, 1000u}) {
    const Signal x = randomSignal(n, static_cast<unsigned>(100 + n));
    for (const Biquad& q : sections) {
      const Signal got = filtfilt(q, x);
      const Signal want = referenceFiltfilt(q, x);
      ASSERT_EQ(got.size(), n);
      for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-11) << n << " " << i;
    }
  }
}

TEST(Filtfilt, ConstantsPassWithSquaredDcGainAndNoTransient) {
  const Biquad sections[] = {
      design("peak", 50, 44100, 6, 0.7),        design("lowshelf", 120, 48000, 4, 0.7071),
      design("lowshelf", 80, 44100, -8, 1.5),   design("highshelf", 9000, 44100, 3, 0.7071),
      design("highpass", 18, 44100, 0, 0.7071), design("highpass", 120, 48000, 0, 0.5)};
  for (const Biquad& q : sections) {
    const double K = (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
    for (std::size_t n : {10u, 5000u}) {
      for (double c : {0.8, -0.25}) {
        const Signal y = filtfilt(q, Signal(n, c));
        ASSERT_EQ(y.size(), n);
        // Reflecting a constant c gives 2c - c = c, so both passes see a steady input and each
        // multiplies by K. For the 4 dB low shelf K is about 1.585, and 0.8 becomes 0.8 * 2.512 =
        // 2.01. The high-passes have K near 0.
        for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(y[i], K * K * c, 1e-11) << n << " " << i;
      }
    }
  }
}

TEST(Filtfilt, HasZeroPhaseAndTwiceTheGain) {
  const double fs = 48000, f = 1000;
  const Biquad q = design("peak", f, fs, 3.0, 1.0);
  Signal x(4800);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2 * std::numbers::pi * f * i / fs);
  const Signal y = filtfilt(q, x);
  // Two passes of 3 dB make 6 dB, a factor of about 1.995.
  const double gain = std::pow(10.0, 6.0 / 20.0);
  // Compared with x at the same index, so any delay would show. A thousand samples at each end are
  // left out because the sine does not start or stop in a steady state there.
  for (std::size_t i = 1000; i < 3800; ++i) ASSERT_NEAR(y[i], gain * x[i], 1e-6) << i;
}

TEST(Filtfilt, LeavesItsInputAlone) {
  const Signal x = randomSignal(100, 9);
  // Taken before the calls, as a reference that a write into x's own samples would not touch.
  const Signal copy = x;
  (void)filtfilt(design("peak", 1000, 48000, 6, 1), x);
  (void)lfilter({1, 2, 3}, {1, 0.1, 0.2}, x);
  EXPECT_EQ(x, copy);
}

}  // namespace
}  // namespace qv7
