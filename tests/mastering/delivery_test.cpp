// What a delivered master promises, judged by meters that are not the engine's own
// (support/independent_meters.h): the ceiling by a long band-limited reconstruction and by
// libebur128, silence that stays silent, and no tone folded back into the audible band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "dsp/loudness.h"
#include "mastering/pipeline.h"
#include "mastering/presets.h"
#include "support/independent_meters.h"
#include "support/music_mix.h"

namespace qv7 {
namespace {

constexpr double kPi = std::numbers::pi;

Mastered mastered(const Audio& in, std::string_view key) {
  Result<Mastered> r = master(in, key);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : Mastered{};
}

// The mix with its treble raised (its own difference added) and high tones over it whose
// crests fall between the samples.
Audio brightMix(double seconds, std::int64_t rate) {
  Audio a = testing::musicMix(seconds, rate, 5);
  const Audio mix = a;
  const double sr = static_cast<double>(rate);
  for (std::size_t i = 1; i < a.L.size(); ++i) {
    const double t = static_cast<double>(i) / sr;
    const double swell = 0.5 + 0.5 * std::sin(2 * kPi * 1.5 * t);
    a.L[i] += (mix.L[i] - mix.L[i - 1]) + 0.1 * swell * std::sin(2 * kPi * 17600 * t);
    a.R[i] += (mix.R[i] - mix.R[i - 1]) + 0.08 * swell * std::sin(2 * kPi * 19400 * t + 1);
  }
  return a;
}

TEST(Delivery, TheCeilingHoldsByAnyMeter) {
  for (const std::int64_t rate : {44100, 48000, 96000}) {
    const Audio in = brightMix(4.0, rate);
    for (auto key : presetOrder) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::string(key));
      const Preset preset = *findPreset(key);
      const Mastered m = mastered(in, key);
      const double reconstructed = testing::reconstructedPeakDB(m.audio);
      EXPECT_LE(reconstructed, preset.Ceiling);
      // The report gives the figure an accurate meter reads.
      EXPECT_NEAR(m.report.TruePeak, reconstructed, 0.05);
      EXPECT_NEAR(m.report.TruePeakIn, testing::reconstructedPeakDB(in), 0.05);
#ifdef QV7_HAVE_EBUR128
      EXPECT_LE(testing::ebur128TruePeakDB(m.audio), preset.Ceiling);
#endif
      EXPECT_NEAR(m.report.LUFS, preset.LUFS, 0.3);
    }
  }
}

#ifdef QV7_HAVE_EBUR128
// Strong treble and a shimmer of tones between 14 and 19 kHz, at the input's full scale:
// the short interpolation of the common meters reads such masters up to 0.2 dB above the
// band-limited truth, so a master held only to the truth read over its ceiling there
// (this one by 0.07 dB with dynamic).
TEST(Delivery, CommonMetersReadTheCeilingHeldToo) {
  {
    const std::int64_t rate = 88200;
    Audio in = testing::musicMix(4.0, rate, 3);
    const Audio mix = in;
    const double sr = static_cast<double>(rate);
    double largest = 0;
    for (std::size_t i = 1; i < in.L.size(); ++i) {
      const double t = static_cast<double>(i) / sr;
      const double env = 0.5 + 0.5 * std::sin(2 * kPi * 2 * t);
      in.L[i] += 2 * (mix.L[i] - mix.L[i - 1]) + 0.08 * env * std::sin(2 * kPi * 16500 * t) +
                 0.05 * env * std::sin(2 * kPi * 19000 * t);
      in.R[i] += 2 * (mix.R[i] - mix.R[i - 1]) + 0.08 * env * std::sin(2 * kPi * 17800 * t + 1) +
                 0.05 * env * std::sin(2 * kPi * 14000 * t);
      largest = std::max({largest, std::fabs(in.L[i]), std::fabs(in.R[i])});
    }
    for (double& v : in.L) v *= 0.89 / largest;
    for (double& v : in.R) v *= 0.89 / largest;
    for (auto key : presetOrder) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::string(key));
      const Preset preset = *findPreset(key);
      const Mastered m = mastered(in, key);
      EXPECT_LE(testing::ebur128TruePeakDB(m.audio), preset.Ceiling);
      // The report still gives the accurate figure.
      EXPECT_NEAR(m.report.TruePeak, testing::reconstructedPeakDB(m.audio), 0.05);
      EXPECT_NEAR(m.report.LUFS, preset.LUFS, 0.3);
    }
  }
}
#endif

TEST(Delivery, SilenceAroundAndInsideTheMusicStaysSilent) {
  // Half a second of digital silence, a fade in, a 1.5 s silent gap, and silence at the end:
  // the asymmetric tape curve pushes an offset while the music plays, and none of it may
  // stay in the silent stretches. Their edges carry what is left of the offset as it dies
  // away, under -70 dBFS after 0.1 s; from half a second in, and at the file's ends, every
  // sample lies under one step of the 24-bit output (2^-23).
  const std::int64_t rate = 44100;
  Audio in = testing::musicMix(7.0, rate, 2);
  const std::size_t n = in.L.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    double g = std::clamp((t - 0.5) / 0.3, 0.0, 1.0);
    if ((t >= 3.0 && t < 5.0) || t >= 6.0) g = 0;
    in.L[i] *= g;
    in.R[i] *= g;
  }
  const double step = std::ldexp(1.0, -23);
  auto largest = [](const Audio& a, double from, double to) {
    double top = 0;
    for (auto i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>(to * 44100);
         ++i) {
      top = std::max({top, std::fabs(a.L[i]), std::fabs(a.R[i])});
    }
    return top;
  };
  for (auto key : presetOrder) {
    SCOPED_TRACE(std::string(key));
    const Mastered m = mastered(in, key);
    EXPECT_LT(largest(m.audio, 0, 0.05), step);
    EXPECT_LT(largest(m.audio, 3.5, 4.5), step);
    EXPECT_LT(largest(m.audio, 6.5, 7.0), step);
    EXPECT_LT(largest(m.audio, 3.1, 3.5), 3e-4);
  }
}

TEST(Delivery, MusicThatFadesInFromItsFirstSampleStartsWithoutAStep) {
  // No silence before the fade: the first samples carry only the faint start of the
  // offset's removal (under -60 dBFS), not a step of the whole file's offset.
  Audio in = testing::musicMix(4.0, 44100, 3);
  for (std::size_t i = 0; i < in.L.size(); ++i) {
    const double g = std::min(1.0, static_cast<double>(i) / (0.3 * 44100));
    in.L[i] *= g;
    in.R[i] *= g;
  }
  for (auto key : presetOrder) {
    const Mastered m = mastered(in, key);
    EXPECT_LT(std::max(std::fabs(m.audio.L[0]), std::fabs(m.audio.R[0])), 1e-3) << key;
  }
}

// The level below 10 Hz: three running means over 100 ms in a row (which pass 0 Hz fully,
// nothing at 10 Hz and its multiples, and the bass above 30 Hz 60 dB down or more), as an
// RMS over the signal, in dB.
double below10HzDB(const Signal& x, double sr) {
  const auto w = static_cast<std::size_t>(sr / 10);
  Signal y = x;
  for (int pass = 0; pass < 3; ++pass) {
    Signal z(y.size() >= w ? y.size() - w + 1 : 0);
    double sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      sum += y[i];
      if (i >= w) sum -= y[i - w];
      if (i + 1 >= w) z[i + 1 - w] = sum / static_cast<double>(w);
    }
    y = std::move(z);
  }
  double energy = 0;
  for (double v : y) energy += v * v;
  return 10 * std::log10(energy / static_cast<double>(y.size()) + 1e-30);
}

TEST(Delivery, NothingBelowTenHertzIsRaised) {
  // A quiet piece: the chain raises it by its loudness gain, and what lies below 10 Hz may
  // rise by that gain at most (with 3 dB to spare for the bands that shape the bass).
  Audio in = testing::musicMix(6.0, 44100, 4);
  for (double& v : in.L) v *= 0.03;
  for (double& v : in.R) v *= 0.03;
  for (auto key : presetOrder) {
    SCOPED_TRACE(std::string(key));
    const Mastered m = mastered(in, key);
    const double gain = integratedLUFS(m.audio) - integratedLUFS(in);
    for (int ch = 0; ch < 2; ++ch) {
      const Signal& x = ch == 0 ? in.L : in.R;
      const Signal& y = ch == 0 ? m.audio.L : m.audio.R;
      EXPECT_LE(below10HzDB(y, 44100), below10HzDB(x, 44100) + gain + 3.0) << ch;
    }
  }
}

Audio sineAt(double frequency, double dbfs, double seconds, std::int64_t rate) {
  const auto n = static_cast<std::size_t>(seconds * static_cast<double>(rate));
  const double sr = static_cast<double>(rate);
  const double amplitude = std::pow(10.0, dbfs / 20);
  Audio a{Signal(n), Signal(n), rate};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / sr;
    const double edge = std::min({1.0, t / 0.05, (seconds - t) / 0.05});
    a.L[i] = a.R[i] = amplitude * edge * std::sin(2 * kPi * frequency * t);
  }
  return a;
}

TEST(Delivery, ASteadyHighToneFoldsNothingBackAtAnyLevel) {
  // Either side of the level where the input measures 0 LUFS, and far above it.
  for (double dbfs : {-12.0, -4.5, -4.0, -1.0}) {
    const Audio in = sineAt(15000, dbfs, 1.5, 44100);
    for (auto key : {"club", "loud"}) {
      const Mastered m = mastered(in, key);
      EXPECT_LE(testing::strongestLineAwayDB(m.audio.L, 44100 / 2, 44100, 15000, 200), -80)
          << dbfs << " " << key;
    }
  }
}

// Full-scale bursts of a high tone, 10 ms with 1 ms raised-cosine edges, one every 2 s,
// starting at 0.5 s.
Audio burstsOf(double frequency, double seconds, std::int64_t rate) {
  const double sr = static_cast<double>(rate);
  const auto n = static_cast<std::size_t>(seconds * sr);
  Audio a{Signal(n), Signal(n), rate};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / sr;
    const double u = std::fmod(t, 2.0) - 0.5;
    double env = 0;
    if (u >= 0 && u < 0.010) env = std::min({1.0, u / 0.001, (0.010 - u) / 0.001});
    a.L[i] = a.R[i] = (0.5 - 0.5 * std::cos(kPi * env)) * std::sin(2 * kPi * frequency * t);
  }
  return a;
}

TEST(Delivery, FullScaleHighBurstsFoldNothingBack) {
  // The clipper and the tape curve flatten the bursts into near-squares, whose harmonics
  // past half the oversampled rate fold onto the audible band: at four times 44.1 kHz the
  // tenth and eleventh landed at 6.4 and 10.6 kHz, 25 dB under the tone. Below 3 kHz lies
  // the bursts' own offset pulse from the asymmetric curve (no alias), and within 3.5 kHz
  // of the tone the skirt of their edges, which the clipper and limiter make steeper. At
  // 96 kHz the tape curve's third harmonic (51 kHz) lay in the decimation filter's
  // transition band; it came back at 45 kHz and the clipper mixed it down to 11 kHz.
  for (const std::int64_t rate : {44100, 48000, 96000}) {
    const Audio in = burstsOf(17000, 4.0, rate);
    const double sr = static_cast<double>(rate);
    for (auto key : {"club", "stream", "loud"}) {
      const Mastered m = mastered(in, key);
      // The window centred on the second burst.
      const auto start = static_cast<std::size_t>(2.505 * sr) - 4096;
      EXPECT_LE(testing::strongestLineAwayDB(m.audio.L, start, sr, 17000, 3500, 3000), -60)
          << rate << " " << key;
    }
  }
}

}  // namespace
}  // namespace qv7
