// The engine's vector, blocked and two-thread DSP against the plain one-at-a-time forms,
// bit for bit, over lengths around the block edges and the tiny lengths where the filter
// windows reach past both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/two_threads.h"
#include "dsp/biquad.h"
#include "dsp/fine_true_peak.h"
#include "dsp/loudness.h"
#include "dsp/oversampling.h"
#include "dsp/running_filters.h"
#include "dsp/uniform_filter_in_place.h"
#include "support/music_mix.h"
#include "support/reference_dsp.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::firstDifference;
using testing::sameBits;

// Music-like material of n frames, cut from a mix long enough for the largest case.
Audio material(std::size_t n) {
  static const Audio mix = testing::musicMix(3.5);
  Audio a{Signal(n), Signal(n), mix.SR};
  for (std::size_t i = 0; i < n; ++i) {
    a.L[i] = mix.L[i % mix.L.size()];
    a.R[i] = mix.R[i % mix.R.size()];
  }
  return a;
}

std::vector<std::size_t> lengths() {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n <= 100; ++n) out.push_back(n);
  for (std::size_t n : {65535, 65536, 65537, 131071, 131073, 154350}) out.push_back(n);
  return out;
}

const auto kTanh = [](double v) { return std::tanh(2.5 * v); };

TEST(ReferenceMatch, UpsampleAndDownsample) {
  for (std::size_t n : lengths()) {
    SCOPED_TRACE(n);
    const Audio a = material(n);
    const Signal up = upsample4(a.L);
    EXPECT_EQ(firstDifference(up, reference::upsample4(a.L)), -1);
    EXPECT_EQ(firstDifference(downsample4(up), reference::downsample4(up)), -1);
    // High-rate lengths that are not whole groups of four.
    for (std::size_t cut = 1; cut < 4 && cut <= up.size(); ++cut) {
      const std::span<const double> part(up.data(), up.size() - cut);
      EXPECT_EQ(firstDifference(downsample4(part), reference::downsample4(part)), -1) << cut;
    }
  }
}

TEST(ReferenceMatch, OversampledCurves) {
  const auto clip = [](double v) { return v > 0.3 ? 0.3 + 0.25 * std::tanh(v - 0.3) : v; };
  for (std::size_t n : lengths()) {
    SCOPED_TRACE(n);
    const Audio a = material(n);
    EXPECT_EQ(firstDifference(oversampled(a.L, kTanh), reference::oversampled(a.L, kTanh)), -1);
    EXPECT_EQ(firstDifference(oversampled(a.R, clip), reference::oversampled(a.R, clip)), -1);
    EXPECT_EQ(firstDifference(oversampled(a.R, clip, guardedTaps),
                              reference::oversampled(a.R, clip, guardedTaps)),
              -1);
  }
}

TEST(ReferenceMatch, TruePeak) {
  for (std::size_t n : lengths()) {
    SCOPED_TRACE(n);
    const Audio a = material(n);
    EXPECT_EQ(firstDifference(truePeakPerSample(a.L, a.R), reference::truePeakPerSample(a.L, a.R)),
              -1);
    const double engine = truePeakDB(a), plain = reference::truePeakDB(a);
    EXPECT_TRUE(sameBits(engine, plain));
    const double fine = fineTruePeakDB(a), finePlain = reference::fineTruePeakDB(a);
    EXPECT_TRUE(sameBits(fine, finePlain)) << fine << " " << finePlain;
  }
}

// Infinities and NaNs stay where the plain forms put them: no lane reads a sample that
// its own sum would not.
TEST(ReferenceMatch, NonFiniteSamplesStayLocal) {
  Audio a = material(70000);
  a.L[30000] = std::numeric_limits<double>::infinity();
  a.L[65540] = std::numeric_limits<double>::quiet_NaN();
  a.R[12] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(firstDifference(upsample4(a.L), reference::upsample4(a.L)), -1);
  EXPECT_EQ(firstDifference(oversampled(a.L, kTanh), reference::oversampled(a.L, kTanh)), -1);
  EXPECT_EQ(firstDifference(truePeakPerSample(a.L, a.R), reference::truePeakPerSample(a.L, a.R)),
            -1);
}

TEST(ReferenceMatch, BiquadPasses) {
  const Biquad sections[] = {design("highpass", 18, 44100, 0, 0.7071067811865476),
                             design("lowshelf", 70, 44100, 0.5, 0.7),
                             design("highshelf", 11000, 44100, 0.4, 0.7)};
  for (std::size_t n : lengths()) {
    SCOPED_TRACE(n);
    const Audio a = material(n);
    for (const Biquad& q : sections) {
      const Signal plain = reference::filtfilt(q, a.L);
      EXPECT_EQ(firstDifference(filtfilt(q, a.L), plain), -1);
      Signal inPlace = a.L;
      filtfiltInPlace(q, inPlace);
      EXPECT_EQ(firstDifference(inPlace, plain), -1);

      const Signal causal = reference::lfilter({q.b0, q.b1, q.b2}, {1.0, q.a1, q.a2}, a.R);
      EXPECT_EQ(firstDifference(forwardPass(q, a.R), causal), -1);
      Signal causalInPlace = a.R;
      forwardPassInPlace(q, causalInPlace);
      EXPECT_EQ(firstDifference(causalInPlace, causal), -1);
    }
  }
}

TEST(ReferenceMatch, Loudness) {
  std::vector<std::size_t> ns = lengths();
  // Around the block length and hop at 44.1 kHz, and pieces of the streamed energy sum.
  for (std::size_t n : {17639, 17640, 17641, 22049, 22050, 16383, 16384, 16385, 32769})
    ns.push_back(n);
  for (std::size_t n : ns) {
    SCOPED_TRACE(n);
    const Audio a = material(n);
    EXPECT_EQ(firstDifference(kWeight(a.L, 44100), reference::kWeight(a.L, 44100)), -1);
    for (std::int64_t rate : {44100, 48000, 8000, 11}) {
      const Audio r{a.L, a.R, rate};
      const double engine = integratedLUFS(r), plain = reference::integratedLUFS(r);
      EXPECT_TRUE(sameBits(engine, plain)) << rate;
    }
  }
  // A shorter right channel reads as silence in both.
  Audio shortRight = material(40000);
  shortRight.R.resize(30000);
  const double engine = integratedLUFS(shortRight), plain = reference::integratedLUFS(shortRight);
  EXPECT_TRUE(sameBits(engine, plain));
}

// The meter fed piece by piece, cut at hops, block lengths, its own 16384-sample pieces
// and odd places, gives the whole-signal value; so does a length whose last block ends
// exactly on the last sample (its end energy is never followed by another sample).
TEST(ReferenceMatch, LoudnessMeterInPieces) {
  const std::size_t H = 4410, B = 17640;  // 44.1 kHz
  const std::vector<std::vector<std::size_t>> cuts = {
      {1, 1, 1, 7}, {H}, {B}, {16383}, {16384}, {16385}, {H - 1, B + 1, 3}, {65536}};
  for (std::size_t n : {B - 1, B, B + 3 * H, B + 3 * H + 1, std::size_t{100000}}) {
    const Audio a = material(n);
    const double plain = reference::integratedLUFS(a);
    for (const std::vector<std::size_t>& pattern : cuts) {
      LoudnessMeter meter(44100, n);
      std::size_t from = 0;
      for (std::size_t k = 0; from < n; ++k) {
        const std::size_t len = std::min(pattern[k % pattern.size()], n - from);
        meter.add(std::span<const double>(a.L).subspan(from, len),
                  std::span<const double>(a.R).subspan(from, len));
        from += len;
      }
      const double streamed = meter.integratedLUFS();
      EXPECT_TRUE(sameBits(streamed, plain))
          << n << " in pieces of " << pattern[0] << ": " << streamed << " vs " << plain;
    }
  }
}

// The running mean keeps the written order of its running sum, and the running minimum
// picks the window's smallest value, whatever the window's size against the length.
TEST(ReferenceMatch, RunningFilters) {
  for (std::size_t n : {0, 1, 2, 3, 7, 32, 33, 100, 1000}) {
    const Audio a = material(n);
    for (std::size_t size : {1, 2, 3, 4, 5, 8, 33, 221, 441, 2000}) {
      EXPECT_EQ(firstDifference(uniformFilter(a.L, size), reference::uniformFilter(a.L, size)), -1)
          << n << " " << size;
      EXPECT_EQ(firstDifference(minimumFilter(a.R, size), reference::minimumFilter(a.R, size)), -1)
          << n << " " << size;
    }
  }
}

// Windows far wider than the signal (a huge declared rate makes them so): the streamed
// filters keep only what the signal can fill, with the same values.
TEST(ReferenceMatch, RunningFiltersFarWiderThanTheSignal) {
  for (std::size_t n : {1, 2, 5, 100}) {
    const Audio a = material(n);
    for (std::size_t size : {100000, 100001, 262144}) {
      EXPECT_EQ(firstDifference(uniformFilter(a.L, size), reference::uniformFilter(a.L, size)), -1)
          << n << " " << size;
      EXPECT_EQ(firstDifference(minimumFilter(a.R, size), reference::minimumFilter(a.R, size)), -1)
          << n << " " << size;
      Signal inPlace = a.L;
      uniformFilterInPlace(inPlace, size);
      EXPECT_EQ(firstDifference(inPlace, reference::uniformFilter(a.L, size)), -1)
          << n << " " << size;
    }
  }
}

// Nested calls may run on further workers or inline; either way each piece runs once.
TEST(InParallel, RunsBothAndNests) {
  int a = 0, b = 0;
  std::atomic<int> inner{0};
  inParallel(
      [&] {
        a = 1;
        inParallel([&] { ++inner; }, [&] { ++inner; });
      },
      [&] {
        b = 2;
        inParallel([&] { ++inner; }, [&] { ++inner; });
      });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(inner.load(), 4);
  // Deeper than there are workers: the innermost calls run inline.
  std::atomic<int> leaves{0};
  std::function<void(int)> tree = [&](int depth) {
    if (depth == 0) {
      ++leaves;
      return;
    }
    inParallel([&] { tree(depth - 1); }, [&] { tree(depth - 1); });
  };
  tree(6);
  EXPECT_EQ(leaves.load(), 64);
}

TEST(InParallel, ExceptionsReachTheCallerAfterBothFinish) {
  std::atomic<int> finished{0};
  EXPECT_THROW(inParallel([] { throw std::runtime_error("a"); }, [&] { ++finished; }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 1);
  EXPECT_THROW(inParallel([&] { ++finished; }, [] { throw std::logic_error("b"); }),
               std::logic_error);
  EXPECT_EQ(finished.load(), 2);
  // The workers are free again afterwards.
  inParallel([&] { ++finished; }, [&] { ++finished; });
  EXPECT_EQ(finished.load(), 4);
}

}  // namespace
}  // namespace qv7
