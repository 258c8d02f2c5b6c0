// The progress of a master as its listener sees it, the cancel, and that neither changes a
// single byte of the result.
#include "base/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mastering/pipeline.h"
#include "mastering/presets.h"
#include "support/music_mix.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

// No rise may be larger than this share of the work, but for one: the loudness search that
// stops before its last possible pass moves to its end at once.
constexpr double kLargestRise = 0.06;

struct Seen {
  std::vector<double> figures;
  std::thread::id thread;
};

// 12 s of mix: every stage crosses several blocks.
const Audio& mix() {
  static const Audio audio = testing::musicMix(12.0);
  return audio;
}

const Audio& quiet() {
  static const Audio audio = testing::silence(12 * 44100, 44100);
  return audio;
}

bool sameBytes(const Signal& a, const Signal& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(MasterProgress, RisesFromZeroToOneWithoutLargeJumpsAndChangesNoByte) {
  for (const auto* input : {&mix(), &quiet()}) {
    for (std::string_view key : presetOrder) {
      SCOPED_TRACE(std::string(key) + (input == &mix() ? " on the mix" : " on silence"));
      std::vector<double> figures;
      const Progress progress([&](double f) { figures.push_back(f); });
      Result<Mastered> followed = master(*input, key, progress);
      Result<Mastered> plain = master(*input, key);
      ASSERT_TRUE(followed.ok() && plain.ok());

      ASSERT_GE(figures.size(), 50u);
      EXPECT_GE(figures.front(), 0.0);
      EXPECT_LT(figures.front(), kLargestRise);
      EXPECT_EQ(figures.back(), 1.0);
      int largeRises = 0;
      for (std::size_t k = 1; k < figures.size(); ++k) {
        ASSERT_GT(figures[k], figures[k - 1]) << "at report " << k;
        if (figures[k] - figures[k - 1] > kLargestRise) ++largeRises;
      }
      EXPECT_LE(largeRises, 1);
      // Only the last report says the work is done.
      EXPECT_LT(figures[figures.size() - 2], 1.0);

      EXPECT_TRUE(sameBytes(followed.value().audio.L, plain.value().audio.L));
      EXPECT_TRUE(sameBytes(followed.value().audio.R, plain.value().audio.R));
      EXPECT_EQ(followed.value().report.LUFS, plain.value().report.LUFS);
      EXPECT_EQ(followed.value().report.LimiterMaxDB, plain.value().report.LimiterMaxDB);
    }
  }
}

// A cancel from the listener at several points of the work, and one from the start: each
// ends the master with the error value at the next block boundary, with no report after the
// one that cancelled (the sanitizer build checks that everything allocated is freed). The
// last point lies after the final trim, whose measurement the report reuses when nothing
// was trimmed, so the figure next reaches 1 only as the result is complete.
TEST(MasterProgress, CancelStopsAtTheNextBoundaryWithTheErrorValue) {
  for (double at : {0.0, 0.05, 0.3, 0.55, 0.7, 0.98}) {
    for (std::string_view key : {"club", "stream"}) {
      SCOPED_TRACE(std::string(key) + " cancelled at " + std::to_string(at));
      std::vector<double> figures;
      Progress progress;
      progress = Progress([&](double f) {
        figures.push_back(f);
        if (f >= at) progress.cancel();
      });
      const Result<Mastered> r = master(mix(), key, progress);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "cancelado");
      ASSERT_FALSE(figures.empty());
      EXPECT_GE(figures.back(), at);
      EXPECT_LT(figures.back(), 1.0);
      EXPECT_EQ(figures.size(), 1u + (std::find_if(figures.begin(), figures.end(),
                                                   [&](double f) { return f >= at; }) -
                                      figures.begin()));
    }
  }
  // Cancelled before it began: nothing runs past the first boundary.
  Progress early([](double) {});
  early.cancel();
  const Result<Mastered> r = master(mix(), "loud", early);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "cancelado");
}

TEST(Progress, PartsMapIntoTheWholeAndNeverGoBack) {
  std::vector<double> figures;
  const Progress whole([&](double f) { figures.push_back(f); });
  const Progress second = whole.part(0.5, 1, 4);
  const Progress quarter = second.part(0, 0.5, 10);
  quarter.advance(5);  // half of the first half of the second half
  EXPECT_EQ(figures.back(), 0.625);
  whole.part(0, 0.5).reach(1);  // behind: not reported
  EXPECT_EQ(figures.size(), 1u);
  second.advance(2);
  EXPECT_EQ(figures.back(), 0.75);
  second.advance(100);  // more than announced stays at the part's end
  EXPECT_EQ(figures.back(), 1.0);

  const Progress none;  // nobody listens: nothing to report, nothing to cancel
  none.part(0, 1, 3).advance(1);
  none.weighted(2).advance(1);
  none.cancel();
  EXPECT_FALSE(none.cancelled());
  EXPECT_FALSE(none.active());
}

// Two steps of a stage, run channel by channel on two threads: the figure is the share of
// all the work done, however far one channel runs ahead of the other.
TEST(Progress, WeightedStepsCountTheWorkOfBothChannelsWhicheverRunsAhead) {
  std::vector<double> figures;
  const Progress whole([&](double f) { figures.push_back(f); });
  const Progress stage = whole.part(0, 1, 20);  // two channels of 10 samples
  const Progress first = stage.weighted(0.25), second = stage.weighted(0.75);
  first.advance(10);  // one channel through both steps
  EXPECT_DOUBLE_EQ(figures.back(), 0.125);
  second.advance(10);
  EXPECT_DOUBLE_EQ(figures.back(), 0.5);
  first.advance(10);  // then the other
  EXPECT_DOUBLE_EQ(figures.back(), 0.625);
  second.advance(6);
  EXPECT_DOUBLE_EQ(figures.back(), 0.85);
  second.advance(4);
  EXPECT_DOUBLE_EQ(figures.back(), 1.0);
  EXPECT_EQ(figures.size(), 5u);
}

}  // namespace
}  // namespace qv7
