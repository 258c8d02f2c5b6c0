// Fine true peak. The fourfold reading (oversampling.cpp) looks at four points per sample
// only, so a crest that falls between them is missed by up to 1 - cos(pi f / 4 fs): 0.44 dB
// at 17.6 kHz and 44.1 kHz, more with the fourfold filter's own droop near the top. Here a
// sample t is read at t + k/16 (k = 0 .. 15) by 96-tap windowed-sinc interpolators: sinc cut
// exactly at the Nyquist frequency (so point 0 is the sample itself and needs no sum),
// Kaiser window with beta 6 over +-48 samples, each point's taps scaled to sum to 1 (a
// constant reads as itself). The passband is flat to about 0.48 of the rate (21 kHz at
// 44.1 kHz); the grid of sixteen points loses at most 1 - cos(pi f / 16 fs), 0.03 dB at
// 20 kHz and 44.1 kHz. No delay: each point lies where its offset says.
//
// Reading every sample this way costs several times the fourfold reading, and only samples
// near the largest peak (or near a limiter's ceiling) can decide it: the fourfold reading
// picks them (within kFineGateDB), and only those are read finely. The whole signal is read
// fourfold once: a sample is read finely as soon as it comes within the gate of the largest
// reading so far, and the few readings that can still decide are kept until the largest of
// all is known (rising material reads a few more samples finely; a bound on what is kept
// falls back to a second pass). The sixteen points of a
// sample run side by side in vector lanes, each its own sum in ascending tap order, so the
// values are the same on every processor path.
#include "dsp/fine_true_peak.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "base/two_threads.h"
#include "dsp/exact_math.h"
#include "dsp/oversampling.h"
#include "dsp/vector_isa.h"

namespace qv7 {
namespace {

FineTaps buildFineTaps() {
  constexpr double kBeta = 6.0;  // Kaiser window shape, about 63 dB
  constexpr double kPi = 3.141592653589793;
  constexpr double kHalfWidth = 48.0;  // the window spans +-48 samples
  const double i0Beta = besselI0(kBeta);
  FineTaps h{};
  for (std::size_t k = 1; k < kFinePoints; ++k) {
    const double offset = static_cast<double>(k) / static_cast<double>(kFinePoints);
    double sum = 0.0;
    for (std::size_t j = 0; j < kFineTaps; ++j) {
      // Distance from the point to input sample t - 47 + j, in samples.
      const double u = (static_cast<double>(j) - static_cast<double>(kFineBefore)) - offset;
      const double v = kPi * u;
      const double s = exact::sin(v) / v;
      const double r = u / kHalfWidth;
      const double w = besselI0(kBeta * std::sqrt(1.0 - r * r)) / i0Beta;
      h[j][k] = s * w;
      sum = sum + h[j][k];
    }
    for (std::size_t j = 0; j < kFineTaps; ++j) h[j][k] = h[j][k] / sum;
  }
  return h;
}

typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

// The points of both channels around t, from the kFineTaps samples at l and r (t - before
// onwards): W points side by side in the lanes of one vector, each its own sum in ascending
// tap order (multiply, then add, from 0.0), exactly as one point at a time would add it.
template <typename V>
[[gnu::always_inline]] inline double pointsPeak(const double* l, const double* r) {
  constexpr std::size_t W = sizeof(V) / sizeof(double);
  constexpr std::size_t N = kFinePoints / W;
  V al[N] = {}, ar[N] = {};
  for (std::size_t j = 0; j < kFineTaps; ++j) {
    const double* row = fineTaps[j].data();
    const double vl = l[j], vr = r[j];
#pragma GCC unroll 4
    for (std::size_t q = 0; q < N; ++q) {
      V h;
      __builtin_memcpy(&h, row + q * W, sizeof h);
      al[q] = al[q] + h * vl;
      ar[q] = ar[q] + h * vr;
    }
  }
  double out[2][kFinePoints];
  for (std::size_t q = 0; q < N; ++q) {
    __builtin_memcpy(out[0] + q * W, &al[q], sizeof(V));
    __builtin_memcpy(out[1] + q * W, &ar[q], sizeof(V));
  }
  double peak = std::fabs(l[kFineBefore]);
  if (std::fabs(r[kFineBefore]) > peak) peak = std::fabs(r[kFineBefore]);
  for (std::size_t k = 1; k < kFinePoints; ++k) {
    if (std::fabs(out[0][k]) > peak) peak = std::fabs(out[0][k]);
    if (std::fabs(out[1][k]) > peak) peak = std::fabs(out[1][k]);
  }
  return peak;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) double pointsPeakAVX512(const double* l, const double* r) {
  return pointsPeak<V8>(l, r);
}
__attribute__((target("avx2"))) double pointsPeakAVX2(const double* l, const double* r) {
  return pointsPeak<V4>(l, r);
}
#endif

double pointsPeakPlain(const double* l, const double* r) { return pointsPeak<V4>(l, r); }

double bothChannelsPeak(const double* l, const double* r) {
#if defined(__x86_64__) || defined(__i386__)
  switch (widestIsa()) {
    case Isa::avx512:
      return pointsPeakAVX512(l, r);
    case Isa::avx2:
      return pointsPeakAVX2(l, r);
    case Isa::plain:
      break;
  }
#endif
  return pointsPeakPlain(l, r);
}

// The fine readings that may still decide the result, as (fourfold reading, fine reading)
// pairs: the result is the largest fine reading among the samples whose fourfold reading
// reaches the final gate, which is known only at the end. A pair is kept unless another
// has both a fourfold reading at least as high and a fine reading at least as high (it
// would decide in its place under any gate), nor below the gate already reached. So the
// pairs kept, ordered by fourfold reading from high to low, have rising fine readings, and
// there are few of them on any material met so far; a bound (kFineKept) keeps the worst case
// in hand.
class Frontier {
 public:
  explicit Frontier(std::size_t most) : most_(most) {}
  void add(double coarse, double fine) {
    // First the pair with the next higher (or equal) fourfold reading: the highest fine
    // reading among those at or above this one.
    auto at = std::lower_bound(pairs_.begin(), pairs_.end(), coarse,
                               [](const Pair& p, double c) { return p.coarse >= c; });
    if (at != pairs_.begin() && std::prev(at)->fine >= fine) return;
    auto to = at;
    while (to != pairs_.end() && to->fine <= fine) ++to;
    at = pairs_.erase(at, to);
    pairs_.insert(at, Pair{coarse, fine});
    if (pairs_.size() > most_) overflowed_ = true;
  }
  void forgetBelow(double gate) {
    while (!pairs_.empty() && !(pairs_.back().coarse >= gate)) pairs_.pop_back();
  }
  // The largest fine reading among the pairs whose fourfold reading reaches the gate
  // (0 for none): looked over one by one, so a fine reading that is not a number is never
  // taken, as in a plain maximum.
  double largestFrom(double gate) const {
    double peak = 0.0;
    for (const Pair& p : pairs_) {
      if (p.coarse >= gate && p.fine > peak) peak = p.fine;
    }
    return peak;
  }
  bool overflowed() const { return overflowed_; }

 private:
  struct Pair {
    double coarse, fine;
  };
  std::size_t most_;
  std::vector<Pair> pairs_;
  bool overflowed_ = false;
};

}  // namespace

const FineTaps fineTaps = buildFineTaps();

double finePeakAt(std::span<const double> L, std::span<const double> R, std::size_t t) {
  const std::size_t n = L.size();
  if (t >= kFineBefore && t + (kFineTaps - kFineBefore) <= n && R.size() >= n) {
    return bothChannelsPeak(L.data() + (t - kFineBefore), R.data() + (t - kFineBefore));
  }
  // Near the ends: the window with zeros for what lies outside the signal.
  double wl[kFineTaps] = {}, wr[kFineTaps] = {};
  for (std::size_t j = 0; j < kFineTaps; ++j) {
    if (t + j < kFineBefore) continue;
    const std::size_t i = t + j - kFineBefore;
    if (i < n) wl[j] = L[i];
    if (i < R.size() && i < n) wr[j] = R[i];
  }
  return bothChannelsPeak(wl, wr);
}

void fineReadingsFrom(std::span<const double> L, std::span<const double> R, std::size_t from,
                      std::size_t to, const double* coarse, double gate, double* fine) {
  inHalves(to - from, [&](std::size_t a, std::size_t b) {
    for (std::size_t k = a; k < b; ++k) {
      if (coarse[k] >= gate) fine[k] = finePeakAt(L, R, from + k);
    }
  });
}

double fineTruePeakDB(const Audio& audio, const Progress& progress) {
  return fineTruePeakDB(audio, progress, kFineKept);
}

double fineTruePeakDB(const Audio& audio, const Progress& progress, std::size_t mostKept) {
  const std::size_t n = audio.L.size();
  Signal padded;
  std::span<const double> R = audio.R;
  if (R.size() < n) {
    padded.assign(n, 0.0);
    std::copy(R.begin(), R.end(), padded.begin());
    R = padded;
  }
  const std::span<const double> L = audio.L;
  const std::size_t middle = (n + kBlock - 1) / kBlock / 2 * kBlock;

  // One fourfold pass. Each half reads finely every sample within the gate of its own
  // largest reading so far (a block's largest counted before its samples are judged),
  // which is never above the gate of the whole; its readings go to its frontier.
  Frontier halves[2] = {Frontier(mostKept), Frontier(mostKept)};
  double largest[2] = {0.0, 0.0};
  splitIntoBlockRanges(n, [&](std::size_t begin, std::size_t end) {
    const int half = begin < middle ? 0 : 1;
    Frontier& frontier = halves[half];
    double& peak = largest[half];
    TruePeakScratch scratch;
    Signal peaks(std::min(n, kBlock)), fine(std::min(n, kBlock));
    for (std::size_t i = begin; i < end; i += kBlock) {
      const std::size_t last = std::min(n, i + kBlock);
      truePeakRange(L, R, i, last, peaks.data(), scratch, true);
      for (std::size_t k = 0; k < last - i; ++k) {
        if (peaks[k] > peak) peak = peaks[k];
      }
      const double gate = peak * kFineGate;
      frontier.forgetBelow(gate);
      // Read side by side, then kept in order, so the frontier sees what a plain loop shows it.
      if (!frontier.overflowed()) fineReadingsFrom(L, R, i, last, peaks.data(), gate, fine.data());
      for (std::size_t t = i; t < last && !frontier.overflowed(); ++t) {
        if (!(peaks[t - i] >= gate)) continue;
        frontier.add(peaks[t - i], fine[t - i]);
      }
      progress.advance(2.0 * static_cast<double>(last - i));
    }
  });
  const double coarse = largest[1] > largest[0] ? largest[1] : largest[0];
  if (!(coarse > 0.0)) return 20.0 * exact::log10(coarse + 1e-20);
  const double gate = coarse * kFineGate;
  if (!halves[0].overflowed() && !halves[1].overflowed()) {
    const double lower = halves[0].largestFrom(gate), upper = halves[1].largestFrom(gate);
    const double peak = upper > lower ? upper : lower;
    return 20.0 * exact::log10(peak + 1e-20);
  }

  // Material whose frontier outgrew its bound: every block read again against the gate of
  // the whole, as its definition says.
  double lower = 0.0, upper = 0.0;
  splitIntoBlockRanges(n, [&](std::size_t begin, std::size_t end) {
    TruePeakScratch scratch;
    Signal peaks(std::min(n, kBlock)), fine(std::min(n, kBlock));
    double& peak = begin < middle ? lower : upper;
    for (std::size_t i = begin; i < end; i += kBlock) {
      const std::size_t last = std::min(n, i + kBlock);
      truePeakRange(L, R, i, last, peaks.data(), scratch, true);
      fineReadingsFrom(L, R, i, last, peaks.data(), gate, fine.data());
      for (std::size_t t = i; t < last; ++t) {
        if (!(peaks[t - i] >= gate)) continue;
        if (fine[t - i] > peak) peak = fine[t - i];
      }
    }
  });
  const double peak = upper > lower ? upper : lower;
  return 20.0 * exact::log10(peak + 1e-20);
}

}  // namespace qv7
