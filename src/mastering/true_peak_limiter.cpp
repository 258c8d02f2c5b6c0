// True-peak limiter. It sees the whole signal at once, so it needs no delay: for every
// sample the gain that brings its true peak to the ceiling is spread by a running minimum
// over +-5 ms, held per 32-sample block with an instant fall and an 80 ms release, and
// smoothed by a running mean over 5 ms. The true peak is the 4x-oversampled reading over
// both channels; where that reading comes within 3 dB of the ceiling, the larger of it and
// the sixteen-point fine reading (fine_true_peak.cpp), which sees the crests that fall
// between the fourfold points, and the common meters' reading of that sample
// (common_true_peak.cpp), which on bright material reads up to 0.2 dB above the truth and
// would otherwise leave the final trim to take loudness back. Every value in the mean comes from
// within the lookahead of the sample, and every block gain is at most the running minimum of its
// samples, so no sample gets more gain than it needs. That bounds each sample's true peak times its
// own gain; as the gain varies, the true peak of the product may still stray slightly above, which
// the pipeline's final trim takes care of.
//
// The gain is computed as a stream, chunk by chunk: the true peaks of one chunk go
// through the running minimum, the block gain and the running mean, which hand out the
// final gains about 1.5 lookaheads plus a block behind. So nothing full-length is held
// besides the signal, which can be limited in place: a gain is applied only once the
// true peaks still to come no longer read that sample (the fourfold reading reads 64
// samples of context before its chunk, the fine one 47). Taking the next chunk's true
// peaks and following this chunk's gains are independent, so they run side by side on two
// threads; where there are more cores, each chunk's true peaks take its channels, and its
// fine readings its two halves, side by side too.
#include "mastering/true_peak_limiter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <utility>

#include "base/two_threads.h"
#include "dsp/common_true_peak.h"
#include "dsp/exact_math.h"
#include "dsp/fine_true_peak.h"
#include "dsp/oversampling.h"
#include "dsp/running_filters.h"

namespace qv7 {
namespace {

constexpr std::size_t kGainBlock = 32;
constexpr double kSmallestPeak = 1e-12;  // keeps the division finite on silence
constexpr std::size_t kChunk = kBlock;   // true peaks per step; a multiple of kGainBlock
static_assert(kChunk % kGainBlock == 0);
// True peaks per piece of work within a chunk: small enough that the threads come out even,
// large enough that the 64 samples of context each side and the hand-overs cost little.
constexpr std::size_t kPeakPiece = 16384;

// The smoothed gain of every sample, handed to sink(from, gains, count) for consecutive
// ranges in ascending order. When the sink is called, the samples before from + count
// will not be read again, so the sink may change them. Each range the sink had is then
// handed to after(from, to), in the same order, one step later and on the other thread
// (beside the next chunk's true peaks), so work on the sink's results takes no time of
// its own.
void streamGain(const Audio& audio, double ceilingDB,
                const std::function<void(std::size_t, const double*, std::size_t)>& sink,
                const std::function<void(std::size_t, std::size_t)>& after) {
  const std::size_t n = audio.L.size();
  const double ceiling = exact::exp10(ceilingDB / 20);
  const double fineFrom = ceiling * kFineGate;
  const CommonReader common = commonReader(static_cast<double>(audio.SR));
  const double sr = static_cast<double>(audio.SR);
  auto lookahead = static_cast<long long>(std::trunc(sr * 0.005));  // 5 ms
  if (lookahead < 2) lookahead = 2;
  const auto la = static_cast<std::size_t>(lookahead);
  const double release = exact::exp(-32 / (sr * 0.08));  // 80 ms, once per block

  // At absurd rates the windows outgrow the signal; they are sized by what it can fill.
  RunningMinimum held(2 * la + 1, n);
  RunningMean smooth(la + 1, n);
  Signal ready;  // smoothed gains not yet handed out, for samples readyFrom onwards
  std::size_t readyFrom = 0;
  auto keep = [&](double s) { ready.push_back(s); };

  // Block gain: falls at once, rises with the release, never above the block's minimum.
  double prev = 1, bm = 1;
  std::size_t inBlock = 0;
  auto endBlock = [&] {
    double v = bm;
    if (!(prev > bm)) v = std::min(bm, release * prev + (1 - release) * bm);
    for (std::size_t k = 0; k < inBlock; ++k) smooth.push(v, keep);
    prev = v;
    bm = 1;
    inBlock = 0;
  };
  auto toBlock = [&](double m) {
    bm = std::min(bm, m);
    if (++inBlock == kGainBlock) endBlock();
  };

  // The last range the sink had, for `after`.
  struct Range {
    std::size_t from = 0, to = 0;
  };
  Range handed;
  auto afterwards = [&](Range r) {
    if (after && r.to > r.from) after(r.from, r.to);
  };

  // One chunk's gains: through the running minimum, the block gain and the running mean,
  // then the finished gains that the next chunk's true peaks no longer read go to the sink.
  auto follow = [&](std::size_t a, std::size_t b, const double* required) {
    handed = Range{};
    for (std::size_t t = a; t < b; ++t) held.push(required[t - a], toBlock);
    if (b == n) {
      held.finish(toBlock);
      if (inBlock > 0) endBlock();
      smooth.finish(keep);
    }
    // The next chunk's true peaks read from b - kBlockContext on.
    const std::size_t safe = b == n ? n : b - kBlockContext;
    const std::size_t upto = std::min(readyFrom + ready.size(), safe);
    if (upto > readyFrom) {
      const std::size_t count = upto - readyFrom;
      sink(readyFrom, ready.data(), count);
      handed = Range{readyFrom, upto};
      ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(count));
      readyFrom = upto;
    }
  };

  // The true peaks of [from, to), turned into the gain each sample requires.
  auto requiredGains = [&](std::size_t from, std::size_t to, double* out,
                           TruePeakScratch& scratch) {
    truePeakRange(audio.L, audio.R, from, to, out, scratch, true);
    // Near the ceiling the fourfold reading may miss a crest between its points, and the
    // common meters may read one higher than it is: both readings are held there too.
    if (scratch.fine.size() < to - from) scratch.fine.resize(std::min(n, kChunk));
    double* fine = scratch.fine.data();
    inHalves(to - from, [&](std::size_t a, std::size_t b) {
      for (std::size_t k = a; k < b; ++k) {
        if (!(out[k] >= fineFrom)) continue;
        fine[k] = std::max(finePeakAt(audio.L, audio.R, from + k),
                           commonPeakAt(common, audio.L, audio.R, from + k));
      }
    });
    for (std::size_t t = 0; t < to - from; ++t) {
      double peak = out[t];
      if (peak >= fineFrom) peak = std::max(peak, fine[t]);
      out[t] = std::min(1.0, ceiling / std::max(peak, kSmallestPeak));
    }
  };

  // Two stages on two threads: while one chunk's gains are followed (and the sink changes
  // samples before b - kBlockContext), the next chunk's true peaks are taken, which read
  // from b - kBlockContext on; so the two never touch the same samples. The true peaks are
  // taken a piece at a time by whichever thread is free: the one that measures the finished
  // range and the one that follows, once they have, and a third where there is a core for
  // it; so they come out even on any machine. Which thread takes a piece changes no value.
  if (n == 0) return;
  TruePeakScratch scratch[3];
  Signal required[2] = {Signal(std::min(n, kChunk)), Signal(std::min(n, kChunk))};
  // Takes pieces of [b, c) from `next` until none is left, their required gains into
  // into[from - b].
  auto takePieces = [&](std::atomic<std::size_t>& next, std::size_t b, std::size_t c, double* into,
                        TruePeakScratch& mine) {
    for (;;) {
      const std::size_t from = next.fetch_add(kPeakPiece);
      if (from >= c) return;
      requiredGains(from, std::min(c, from + kPeakPiece), into + (from - b), mine);
    }
  };
  {
    const std::size_t c = std::min(n, kChunk);
    std::atomic<std::size_t> next{0};
    inParallel([&] { takePieces(next, 0, c, required[0].data(), scratch[0]); },
               [&] { takePieces(next, 0, c, required[0].data(), scratch[1]); });
  }
  for (std::size_t a = 0, k = 0; a < n; a += kChunk, k ^= 1) {
    const std::size_t b = std::min(n, a + kChunk);
    const Range before = handed;
    if (b == n) {
      afterwards(before);
      follow(a, b, required[k].data());
      afterwards(handed);
      break;
    }
    const std::size_t c = std::min(n, b + kChunk);
    double* const into = required[k ^ 1].data();
    std::atomic<std::size_t> next{b};
    inParallel(
        [&] {
          afterwards(before);
          takePieces(next, b, c, into, scratch[0]);
        },
        [&] {
          inParallel(
              [&] {
                follow(a, b, required[k].data());
                takePieces(next, b, c, into, scratch[1]);
              },
              [&] { takePieces(next, b, c, into, scratch[2]); });
        });
  }
}

}  // namespace

Signal limiterGain(const Audio& audio, double ceilingDB) {
  Signal gain(audio.L.size());
  streamGain(
      audio, ceilingDB,
      [&](std::size_t from, const double* s, std::size_t count) {
        std::copy(s, s + count, gain.begin() + static_cast<std::ptrdiff_t>(from));
      },
      nullptr);
  return gain;
}

double limitInPlace(Audio& audio, double ceilingDB,
                    const std::function<void(std::size_t, std::size_t)>& limited) {
  double lowest = 1;
  streamGain(
      audio, ceilingDB,
      [&](std::size_t from, const double* s, std::size_t count) {
        double* L = audio.L.data() + from;
        double* R = audio.R.data() + from;
        for (std::size_t k = 0; k < count; ++k) {
          L[k] = L[k] * s[k];
          R[k] = R[k] * s[k];
          lowest = std::min(lowest, s[k]);
        }
      },
      limited);
  return 20 * exact::log10(lowest + 1e-20);
}

Limited truePeakLimiter(const Audio& audio, double ceilingDB) {
  Audio out = audio;
  const double minGainDB = limitInPlace(out, ceilingDB);
  return Limited{std::move(out), minGainDB};
}

Limited truePeakLimiter(Audio&& audio, double ceilingDB) {
  const double minGainDB = limitInPlace(audio, ceilingDB);
  return Limited{std::move(audio), minGainDB};
}

}  // namespace qv7
