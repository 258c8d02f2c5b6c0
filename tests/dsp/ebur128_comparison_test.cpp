// Our loudness and true-peak figures against libebur128, an independent meter, on
// synthetic signals. Gated loudness follows the same recipe and must agree closely; true
// peak uses a different interpolator (and a lower oversampling factor at 96 kHz), so it
// agrees only to about a tenth of a decibel, and only for signals without strong content
// right below the Nyquist frequency: there the two short interpolators roll off
// differently. On full-band white noise ours reads 0.7 to 0.9 dB above libebur128's, and a
// long windowed-sinc interpolator reads higher still, so that case compares loudness only.
#include <gtest/gtest.h>

#ifdef QV7_HAVE_EBUR128
#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>

#include "dsp/loudness.h"
#include "dsp/oversampling.h"
#endif

namespace qv7 {
namespace {

#ifdef QV7_HAVE_EBUR128

struct Reference {
  double lufs, truePeakDB;
};

Reference measureWithLibebur128(const Audio& a) {
  ebur128_state* st =
      ebur128_init(2, static_cast<unsigned long>(a.SR), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (st == nullptr) return {NAN, NAN};
  std::vector<double> frames(2 * a.frames());
  for (std::size_t i = 0; i < a.frames(); ++i) {
    frames[2 * i] = a.L[i];
    frames[2 * i + 1] = a.R[i];
  }
  ebur128_add_frames_double(st, frames.data(), a.frames());
  Reference r{NAN, NAN};
  ebur128_loudness_global(st, &r.lufs);
  double pl = 0, pr = 0;
  ebur128_true_peak(st, 0, &pl);
  ebur128_true_peak(st, 1, &pr);
  r.truePeakDB = 20 * std::log10(std::max(pl, pr));
  ebur128_destroy(&st);
  return r;
}

double dbfs(double db) { return std::pow(10.0, db / 20); }

// A signal built sample by sample from a function of the time in seconds.
Signal build(std::int64_t sr, double seconds, const std::function<double(double)>& f) {
  Signal x(static_cast<std::size_t>(seconds * static_cast<double>(sr)));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = f(static_cast<double>(i) / static_cast<double>(sr));
  return x;
}

auto sineAt(double freq, double amplitude, double phase = 0) {
  return [=](double t) { return amplitude * std::sin(2 * std::numbers::pi * freq * t + phase); };
}

struct Case {
  std::string name;
  Audio audio;
  bool comparePeak = true;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (std::int64_t sr : {44100, 48000, 96000}) {
    for (double level : {-1.0, -14.0, -33.0}) {
      const Signal x = build(sr, 3, sineAt(997, dbfs(level)));
      out.push_back({"997 Hz at " + std::to_string(level) + " dBFS, " + std::to_string(sr) + " Hz",
                     Audio{x, x, sr}});
    }
    // Three tones across the K-weighting's shelf and high-pass, in different channels.
    out.push_back({"tones, " + std::to_string(sr) + " Hz",
                   Audio{build(sr, 3,
                               [](double t) {
                                 return sineAt(60, 0.3)(t) + sineAt(3000, 0.2)(t) +
                                        sineAt(9000, 0.1, 1)(t);
                               }),
                         build(sr, 3, sineAt(440, 0.4)), sr}});
  }
  {
    // Crests between the samples: a quarter-rate sine sampled at +-0.7071 of its peak.
    const Signal x = build(48000, 2, sineAt(12000, dbfs(-3), std::numbers::pi / 4));
    out.push_back({"12 kHz at 48 kHz, crests between samples", Audio{x, x, 48000}});
  }
  {
    const Signal x = build(48000, 3, sineAt(997, 0.5));
    out.push_back({"left only", Audio{x, Signal(x.size(), 0.0), 48000}});
  }
  {
    // A loud passage, then a long quiet one the relative gate leaves out.
    Signal x = build(44100, 4, sineAt(997, dbfs(-8)));
    const Signal quiet = build(44100, 20, sineAt(997, dbfs(-35)));
    x.insert(x.end(), quiet.begin(), quiet.end());
    out.push_back({"loud then long quiet", Audio{x, x, 44100}});
  }
  {
    // Bursts of white noise, 300 ms on and 700 ms off; then the same bursts through a
    // three-point average, which empties the band right below Nyquist.
    std::mt19937_64 rng(1770);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    Signal l(44100 * 8), r(44100 * 8);
    for (std::size_t i = 0; i < l.size(); ++i) {
      const bool on = (i % 44100) < 13230;
      l[i] = on ? u(rng) : 0.0;
      r[i] = on ? u(rng) : 0.0;
    }
    auto smooth = [](const Signal& x) {
      Signal y(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double before = i > 0 ? x[i - 1] : 0.0, after = i + 1 < x.size() ? x[i + 1] : 0.0;
        y[i] = 0.25 * before + 0.5 * x[i] + 0.25 * after;
      }
      return y;
    };
    out.push_back({"noise bursts, full band", Audio{l, r, 44100}, false});
    out.push_back({"noise bursts, smoothed", Audio{smooth(l), smooth(r), 44100}});
  }
  return out;
}

TEST(AgainstLibebur128, IntegratedLoudnessAndTruePeak) {
  double worstLU = 0, worstTP = 0;
  for (const Case& c : cases()) {
    const Reference ref = measureWithLibebur128(c.audio);
    const double lufs = integratedLUFS(c.audio);
    const double tp = truePeakDB(c.audio);
    EXPECT_NEAR(lufs, ref.lufs, 1e-3) << c.name;
    worstLU = std::max(worstLU, std::abs(lufs - ref.lufs));
    if (c.comparePeak) {
      EXPECT_NEAR(tp, ref.truePeakDB, 0.1) << c.name;
      worstTP = std::max(worstTP, std::abs(tp - ref.truePeakDB));
    } else {
      EXPECT_GT(tp, ref.truePeakDB) << c.name;  // the side the longer interpolators lie on
    }
    std::printf("  %-42s  LUFS %9.4f vs %9.4f (%.2e)   dBTP %8.4f vs %8.4f (%+.4f)\n",
                c.name.c_str(), lufs, ref.lufs, lufs - ref.lufs, tp, ref.truePeakDB,
                tp - ref.truePeakDB);
  }
  std::printf("  largest gaps: %.2e LU, %.4f dB true peak (where compared)\n", worstLU, worstTP);
}

#else
TEST(AgainstLibebur128, IntegratedLoudnessAndTruePeak) {
  GTEST_SKIP() << "libebur128 is not built for Windows; the Linux run compares with it";
}
#endif

}  // namespace
}  // namespace qv7
