// Fourfold oversampling with the 81-tap interpolation filter, eightfold for curves with
// the half-band doubling after it, and true peak.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <span>

#include "base/audio.h"
#include "base/progress.h"
#include "dsp/halfband.h"
#include "dsp/lane_map.h"
#include "dsp/polyphase_fir.h"

namespace qv7 {

inline constexpr std::size_t kBlock = 65536;      // input samples per oversampled block
inline constexpr std::size_t kBlockContext = 64;  // real neighbours kept on each side
// The curves step through each thread's blocks in halves: at eight times the rate a half
// block's room is what a whole block's used to be.
inline constexpr std::size_t kCurveBlock = kBlock / 2;

// The way back from the curves' high rate at `sampleRate`: the interpolation filter, or at
// kGuardedFromHz and above the guarded one, so that what the curves make above the
// Nyquist frequency is not folded back below it. Below that rate the guarded filter's
// passband would not reach 20 kHz.
inline constexpr double kGuardedFromHz = 64000;
const Taps& curveReturn(double sampleRate);

Signal upsample4(std::span<const double> x);    // 4n samples
Signal downsample4(std::span<const double> y);  // floor(m / 4) samples

// Calls work(begin, end) for ranges of input positions that start on block boundaries
// (multiples of kBlock) and together cover [0, n): two halves on two threads when there
// are at least two blocks, else [0, n) on the caller's thread.
void splitIntoBlockRanges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& work);

// The eightfold signal exists kCurveChunk fourfold samples at a time, with the half-band
// filter's reach on each side.
inline constexpr std::size_t kCurveChunk = 4096;
inline constexpr std::size_t kHalfbandReach = kHalfbandPairs;  // fourfold samples

// Room for one block of the oversampled curve over len input samples.
constexpr std::size_t curveRoom(std::size_t len) {
  return 8 * len + 3 * (kCurveChunk + 2 * kHalfbandReach);
}

// One block of the oversampled curve: the len input samples at `in` (input positions lo
// onwards) at four times the rate, doubled again by the half-band filter, f applied at
// eight times the rate, halved and quartered back (through `way`), and the outputs for
// input positions [lo + first, lo + last) written to out[first .. last). `high` has room
// for curveRoom(len) values.
template <class F>
void curveBlock(const double* in, std::size_t len, F&& f, const Taps& way, double* high,
                std::size_t first, std::size_t last, double* out) {
  constexpr std::size_t piece = kCurveChunk + 2 * kHalfbandReach;
  double* const phases[4] = {high, high + len, high + 2 * len, high + 3 * len};
  double* const four = high + 4 * len;  // the fourfold signal in time order
  // A piece of it at eight times the rate, as its two phases, and the piece halved again.
  double* const even = high + 8 * len;
  double* const odd = even + piece;
  double* const back = odd + piece;
  const std::size_t m = 4 * len;
  upsamplePhases(in, len, phases);
  interleavePhases(phases, len, four);
  for (std::size_t a = 0; a < m; a += kCurveChunk) {
    const std::size_t b = std::min(m, a + kCurveChunk);
    const std::size_t from = a > kHalfbandReach ? a - kHalfbandReach : 0;
    const std::size_t to = std::min(m, b + kHalfbandReach);
    halfbandMiddles(four, m, from, to, odd);
    mapLanes(f, four + from, even, to - from);
    mapLanes(f, odd, odd, to - from);
    halfbandHalve(even, odd, from, m, a, b, back);
    for (std::size_t j = a; j < b; ++j) phases[j & 3][j >> 2] = back[j - a];
  }
  downsamplePhases(phases, m, first, last, out, way);
}

// The blocked work of `oversampled`, writing out[0 .. n). The input of each block comes
// from window(lo, hi, room), which returns a pointer to input samples lo .. hi - 1: into
// the signal itself, or into `room` (a buffer of the block's own) after forming them
// there. So a signal that exists only as a formula of another, such as a scaled copy, is
// formed a block at a time and never as a whole. Counts one unit of `progress` per sample.
template <class Window, class F>
void oversampledInto(std::size_t n, Window&& window, F&& f, const Taps& back, double* out,
                     const Progress& progress = {}) {
  splitIntoBlockRanges(n, [&](std::size_t begin, std::size_t end) {
    Signal buffer(curveRoom(std::min(n, kCurveBlock + 2 * kBlockContext)));
    Signal room;
    for (std::size_t i = begin; i < end; i += kCurveBlock) {
      const std::size_t lo = i > kBlockContext ? i - kBlockContext : 0;
      const std::size_t hi = std::min(n, i + kCurveBlock + kBlockContext);
      const std::size_t last = std::min(n, i + kCurveBlock);
      curveBlock(window(lo, hi, room), hi - lo, f, back, buffer.data(), i - lo, last - lo,
                 out + lo);
      progress.advance(static_cast<double>(last - i));
    }
  });
}

// x at eight times the rate, f applied to every high-rate sample, back at the input rate
// through `back` (curveReturn of the rate). f must depend on its argument alone: it is
// applied phase by phase, and on two threads at once. Blocked so the high-rate buffer
// stays bounded; the blocks do not change any value.
template <class F>
Signal oversampled(std::span<const double> x, F&& f, const Taps& back = interpTaps,
                   const Progress& progress = {}) {
  Signal out(x.size());
  oversampledInto(
      x.size(), [&](std::size_t lo, std::size_t, Signal&) { return x.data() + lo; }, f, back,
      out.data(), progress);
  return out;
}

// oversampled(x, f) written over x itself, the same values, with no second full-length
// buffer. A block reads its input and neighbours from a copy taken before anything they
// cover is overwritten: each block's result goes back into x only once the next block has
// taken its copy, and the samples around the seam between the two threads' halves are
// copied before either starts. Counts one unit of `progress` per sample.
template <class F>
void oversampledInPlace(std::span<double> x, F&& f, const Taps& back,
                        const Progress& progress = {}) {
  const std::size_t n = x.size();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  const std::size_t seam = blocks < 2 ? n : blocks / 2 * kBlock;  // as splitIntoBlockRanges
  const std::size_t seamLo = seam > kBlockContext ? seam - kBlockContext : 0;
  const std::size_t seamHi = std::min(n, seam + kBlockContext);
  const Signal seamCopy(x.begin() + static_cast<std::ptrdiff_t>(seamLo),
                        x.begin() + static_cast<std::ptrdiff_t>(seamHi));
  splitIntoBlockRanges(n, [&](std::size_t begin, std::size_t end) {
    const std::size_t longest = std::min(n, kCurveBlock + 2 * kBlockContext);
    Signal buffer(curveRoom(longest)), room(longest), result(longest);
    std::size_t pendingAt = 0, pendingFrom = 0, pendingTo = 0;  // x[at ..] = result[from, to)
    auto flush = [&] {
      std::copy(result.begin() + static_cast<std::ptrdiff_t>(pendingFrom),
                result.begin() + static_cast<std::ptrdiff_t>(pendingTo),
                x.begin() + static_cast<std::ptrdiff_t>(pendingAt));
      pendingTo = pendingFrom;
    };
    for (std::size_t i = begin; i < end; i += kCurveBlock) {
      const std::size_t lo = i > kBlockContext ? i - kBlockContext : 0;
      const std::size_t hi = std::min(n, i + kCurveBlock + kBlockContext);
      const std::size_t len = hi - lo;
      // The seam's samples come from its copy; the other thread may be writing them.
      for (std::size_t j = lo; j < hi;) {
        const bool inSeam = j >= seamLo && j < seamHi;
        const std::size_t stop =
            inSeam ? std::min(hi, seamHi) : (j < seamLo ? std::min(hi, seamLo) : hi);
        const double* from = inSeam ? seamCopy.data() + (j - seamLo) : x.data() + j;
        std::copy(from, from + (stop - j), room.data() + (j - lo));
        j = stop;
      }
      flush();
      const std::size_t last = std::min(n, i + kCurveBlock);
      curveBlock(room.data(), len, f, back, buffer.data(), i - lo, last - lo, result.data());
      pendingAt = i;
      pendingFrom = i - lo;
      pendingTo = last - lo;
      progress.advance(static_cast<double>(last - i));
    }
    flush();
  });
}

// oversampled(x[i] * gain, f, back) into out (x.size() values), without a scaled copy of x.
template <class F>
void oversampledScaled(std::span<const double> x, double gain, F&& f, const Taps& back, double* out,
                       const Progress& progress = {}) {
  oversampledInto(
      x.size(),
      [&](std::size_t lo, std::size_t hi, Signal& room) {
        room.resize(hi - lo);
        for (std::size_t j = lo; j < hi; ++j) room[j - lo] = x[j] * gain;
        return static_cast<const double*>(room.data());
      },
      f, back, out, progress);
}

// Room for one channel's true peaks over up to kBlock samples, while the other channel's
// are taken on another thread.
struct TruePeakScratch {
  Signal right;
  Signal fine;  // for the fine readings of a range, where its user takes them
};

// The true peaks of samples [from, to) (at most kBlock of them, equal-length channels)
// into peaks[0 .. to - from), exactly the values of truePeakPerSample. Reads L and R
// within kBlockContext samples of the range only. With channelsInParallel the two
// channels are upsampled on two threads.
void truePeakRange(std::span<const double> L, std::span<const double> R, std::size_t from,
                   std::size_t to, double* peaks, TruePeakScratch& scratch,
                   bool channelsInParallel);

// Largest |value| over both channels at each sample and the three points after it.
Signal truePeakPerSample(std::span<const double> L, std::span<const double> R);

// True peak of both channels in dBTP; -400 for silence or no samples. Counts one unit of
// `progress` per sample.
double truePeakDB(const Audio& audio, const Progress& progress = {});

// The modified Bessel function of order zero (its power series cut after 40 terms), for the
// Kaiser windows of the interpolation filters.
double besselI0(double z);

}  // namespace qv7
