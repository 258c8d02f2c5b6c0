// One pass of the loudness search, which the engine runs as a stream (the gain formed
// inside the clipper's blocks, the limiter in place, the loudness measured as samples
// become final), against the straightforward composition over whole signals: scale, clip,
// limit, measure, bit for bit. Lengths sit around the limiter's chunk edges (65536) and the
// 32-sample gain blocks; 300 Hz gives the shortest lookahead (2 samples), where the gain is
// final soonest after the true peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "dsp/exact_math.h"
#include "dsp/oversampling.h"
#include "mastering/loudness_search.h"
#include "mastering/pipeline_steps.h"
#include "mastering/presets.h"
#include "mastering/soft_clip.h"
#include "mastering/true_peak_limiter.h"
#include "support/music_mix.h"
#include "support/reference_dsp.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::firstDifference;
using testing::sameBits;

// n frames of the mix's chorus (its last 40 %) at the given rate, repeated for long
// lengths.
Audio material(std::size_t n, std::int64_t sr) {
  const Audio mix = testing::musicMix(3.0, sr, 7);
  const std::size_t start = mix.L.size() * 6 / 10;
  const std::size_t span = mix.L.size() - start;
  Audio a{Signal(n), Signal(n), sr};
  for (std::size_t i = 0; i < n; ++i) {
    a.L[i] = mix.L[start + i % span];
    a.R[i] = mix.R[start + i % span];
  }
  return a;
}

struct Expected {
  Audio audio;
  double limiterDB;
  double lufs;
};

// The pass written out over whole signals, one step after the other.
Expected composed(const Audio& glued, double gainDB, const Preset& preset) {
  const double gain = exact::exp10(gainDB / 20);
  Audio d = glued;
  for (double& v : d.L) v = v * gain;
  for (double& v : d.R) v = v * gain;
  if (preset.Clip > 0) {
    const ClipCurve curve = clipCurve(clipThreshold(preset));
    const Taps& back = curveReturn(static_cast<double>(d.SR));
    d = Audio{reference::oversampled(d.L, curve, back), reference::oversampled(d.R, curve, back),
              d.SR};
  }
  reference::Limited q = reference::truePeakLimiter(d, preset.Ceiling - 0.1);
  const double lufs = reference::integratedLUFS(q.audio);
  return Expected{std::move(q.audio), q.minGainDB, lufs};
}

std::size_t secondsOf(double seconds, std::int64_t sr) {
  return static_cast<std::size_t>(seconds * static_cast<double>(sr));
}

TEST(SearchPass, EqualsTheComposedStepsBitForBit) {
  constexpr std::size_t kChunk = kBlock;
  const Preset clipping = *findPreset("club");    // clips, then limits
  const Preset limiting = *findPreset("stream");  // no clipper
  for (const std::int64_t sr : {44100, 48000, 96000, 300}) {
    Audio out;  // reused across cases, as the search reuses it across passes
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
          kChunk - 1, kChunk, kChunk + 1, 2 * kChunk + 17, secondsOf(4.0, sr)}) {
      const Audio glued = material(n, sr);
      for (const Preset* preset : {&clipping, &limiting}) {
        // +9 dB drives the mix (peaks near -3 dBFS) well into clipper and limiter.
        const double gainDB = 9.0;
        const std::string where =
            std::to_string(sr) + " Hz, " + std::to_string(n) + " frames, " + preset->Label;
        const SearchPass pass = searchPass(glued, gainDB, *preset, out);
        const Expected want = composed(glued, gainDB, *preset);
        EXPECT_EQ(out.SR, sr) << where;
        EXPECT_EQ(firstDifference(out.L, want.audio.L), -1) << where;
        EXPECT_EQ(firstDifference(out.R, want.audio.R), -1) << where;
        EXPECT_TRUE(sameBits(pass.limiterDB, want.limiterDB))
            << where << ": " << pass.limiterDB << " vs " << want.limiterDB;
        EXPECT_TRUE(sameBits(pass.lufs, want.lufs))
            << where << ": " << pass.lufs << " vs " << want.lufs;
        if (n >= secondsOf(0.5, sr)) {
          EXPECT_LT(pass.limiterDB, -1.0) << where << ": the limiter must have worked";
        }
      }
    }
  }
}

// The public limiter forms share the streamed gain; each must still give the whole-signal
// values, including the limiter-only branch's in-place form.
TEST(SearchPass, LimiterFormsEqualTheWholeSignalGain) {
  for (const std::int64_t sr : {44100, 300}) {
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{5}, kBlock - 1, kBlock + 1, 2 * kBlock + 17}) {
      Audio in = material(n, sr);
      for (double& v : in.L) v = v * 3;
      for (double& v : in.R) v = v * 3;
      const std::string where = std::to_string(sr) + " Hz, " + std::to_string(n) + " frames";
      const reference::Limited want = reference::truePeakLimiter(in, -1.1);
      EXPECT_EQ(firstDifference(limiterGain(in, -1.1), reference::limiterGain(in, -1.1)), -1)
          << where;
      const Limited copied = truePeakLimiter(in, -1.1);
      EXPECT_EQ(firstDifference(copied.audio.L, want.audio.L), -1) << where;
      EXPECT_EQ(firstDifference(copied.audio.R, want.audio.R), -1) << where;
      EXPECT_TRUE(sameBits(copied.minGainDB, want.minGainDB)) << where;
      Audio owned = in;
      const Limited inPlace = truePeakLimiter(std::move(owned), -1.1);
      EXPECT_EQ(firstDifference(inPlace.audio.L, want.audio.L), -1) << where;
      EXPECT_EQ(firstDifference(inPlace.audio.R, want.audio.R), -1) << where;
      EXPECT_TRUE(sameBits(inPlace.minGainDB, want.minGainDB)) << where;
    }
  }
}

// The loudness search's limiter-only branch limits the glued signal in its own buffers.
TEST(SearchPass, QuietLoudMaterialIsLimitedInPlace) {
  const Preset club = *findPreset("club");
  Audio shortLoud = material(10000, 44100);  // under one 400 ms block: nothing to measure
  for (double& v : shortLoud.L) v = v * 4;
  for (double& v : shortLoud.R) v = v * 4;
  const reference::Limited want = reference::truePeakLimiter(shortLoud, club.Ceiling - 0.1);
  const Searched got = loudnessSearch(shortLoud, club);
  EXPECT_TRUE(got.gainsDB.empty());
  EXPECT_EQ(firstDifference(got.audio.L, want.audio.L), -1);
  EXPECT_EQ(firstDifference(got.audio.R, want.audio.R), -1);
  EXPECT_TRUE(sameBits(got.limiterDB, want.minGainDB));
  EXPECT_LT(got.limiterDB, -3.0);
}

}  // namespace
}  // namespace qv7
