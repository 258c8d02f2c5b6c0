// Fourfold oversampling with one 81-tap linear-phase interpolation filter, and true peak.
//
// The filter is a Kaiser-windowed sinc (beta 5) cut at the input's Nyquist frequency,
// with zeros every four taps. Up-sampling inserts three zeros after each sample, so only
// the taps that meet real samples are visited (about 20 per output); down-sampling
// low-passes with the same taps and keeps every fourth sample. Both read 40 high-rate
// samples late, which cancels that delay: sample t of the input sits on high-rate sample
// 4t. The taps are normalised over all 81 values, not per phase, so a constant reads
// about 0.0055 dB high at the input sample positions.
//
// The curves' way back at high rates uses the guarded filter: the same design with the
// sinc cut at 0.84 of the Nyquist frequency, so that its stop band (53 dB down) starts at
// the Nyquist frequency instead of straddling it. At 96 kHz the tape curve's third
// harmonic of a 17 kHz tone (51 kHz) would otherwise come back at 45 kHz only 14 dB down
// and mix with the tone in the clipper. Its passband is flat within 0.025 dB to 0.34 of
// the rate: 21.7 kHz at 64 kHz.
//
// Whole-channel work runs in blocks of 65536 input samples with 64 real neighbours on each
// side; each output depends only on inputs within 20 samples, so the blocks change nothing
// and only bound the high-rate memory. They also split the work between two threads. The
// filter itself runs in polyphase form (polyphase_fir.cpp).
#include "dsp/oversampling.h"

#include <cmath>

#include "base/two_threads.h"
#include "dsp/exact_math.h"

namespace qv7 {

// Modified Bessel function of order zero: its power series, cut after 40 terms.
double besselI0(double z) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 40; ++k) {
    const double q = z / (2.0 * k);
    term = term * (q * q);
    sum = sum + term;
  }
  return sum;
}

namespace {

// cut: the sinc's cut-off as a share of the input's Nyquist frequency.
Taps buildTaps(double cut) {
  constexpr double kBeta = 5.0;                          // Kaiser window shape
  constexpr double kQuarterPi = 0.7853981633974483;      // sinc zeros every four taps
  constexpr int kCentre = static_cast<int>(kTapCentre);  // 40
  const double i0Beta = besselI0(kBeta);
  Taps h{};
  double sum = 0.0;
  for (int n = 0; n < static_cast<int>(kTaps); ++n) {
    double s = 1.0;
    if (n != kCentre) {
      const double v = (kQuarterPi * cut) * static_cast<double>(n - kCentre);
      s = exact::sin(v) / v;
    }
    const double r = 2.0 * n / 80.0 - 1.0;
    const double x = kBeta * std::sqrt(1.0 - r * r);
    const double w = besselI0(x) / i0Beta;
    h[static_cast<std::size_t>(n)] = w * (s * 0.25);
    sum = sum + h[static_cast<std::size_t>(n)];
  }
  for (double& v : h) v = v / sum;
  return h;
}

}  // namespace

const Taps interpTaps = buildTaps(1.0);
const Taps guardedTaps = buildTaps(0.84);

const Taps& curveReturn(double sampleRate) {
  return sampleRate >= kGuardedFromHz ? guardedTaps : interpTaps;
}

Signal upsample4(std::span<const double> x) {
  const std::size_t n = x.size();
  Signal phased(4 * n);
  double* const phases[4] = {phased.data(), phased.data() + n, phased.data() + 2 * n,
                             phased.data() + 3 * n};
  upsamplePhases(x.data(), n, phases);
  Signal y(4 * n);
  interleavePhases(phases, n, y.data());
  return y;
}

Signal downsample4(std::span<const double> y) {
  const std::size_t m = y.size();
  const std::size_t len = (m + 3) / 4;  // the longest phase
  Signal phased(4 * len);
  double* const phases[4] = {phased.data(), phased.data() + len, phased.data() + 2 * len,
                             phased.data() + 3 * len};
  for (std::size_t j = 0; j < m; ++j) phases[j & 3][j >> 2] = y[j];
  Signal z(m / 4);
  downsamplePhases(phases, m, 0, m / 4, z.data());
  return z;
}

void splitIntoBlockRanges(std::size_t n,
                          const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  if (blocks < 2) {
    work(0, n);
    return;
  }
  const std::size_t middle = blocks / 2 * kBlock;
  inParallel([&] { work(0, middle); }, [&] { work(middle, n); });
}

void truePeakRange(std::span<const double> L, std::span<const double> R, std::size_t from,
                   std::size_t to, double* peaks, TruePeakScratch& scratch,
                   bool channelsInParallel) {
  const std::size_t n = L.size();
  const std::size_t lo = from > kBlockContext ? from - kBlockContext : 0;
  const std::size_t hi = std::min(n, to + kBlockContext);
  const std::size_t len = hi - lo;
  const std::size_t count = to - from;
  // Each channel's four points per sample are folded into the largest as they are made,
  // a few at a time, so the high-rate signal is never held.
  std::fill(peaks, peaks + count, 0.0);
  if (channelsInParallel) {
    if (scratch.right.size() < count) scratch.right.resize(std::max(count, std::min(n, kBlock)));
    double* right = scratch.right.data();
    std::fill(right, right + count, 0.0);
    inParallel([&] { upsamplePeaks(L.data() + lo, len, from - lo, to - lo, peaks); },
               [&] { upsamplePeaks(R.data() + lo, len, from - lo, to - lo, right); });
    for (std::size_t t = 0; t < count; ++t) {
      if (right[t] > peaks[t]) peaks[t] = right[t];
    }
  } else {
    upsamplePeaks(L.data() + lo, len, from - lo, to - lo, peaks);
    upsamplePeaks(R.data() + lo, len, from - lo, to - lo, peaks);
  }
}

namespace {

// The true peak of each sample in [0, n), handed to sink(t, count, peaks) block by block;
// blocks in the two halves of the signal run on two threads, so the sink must only touch
// what belongs to its own range.
void truePeakBlocks(std::span<const double> L, std::span<const double> R,
                    const std::function<void(std::size_t, std::size_t, const double*)>& sink) {
  const std::size_t n = L.size();
  // The channels of an Audio always match; should R ever be shorter, it reads as zeros
  // past its end rather than outside its memory.
  Signal padded;
  if (R.size() < n) {
    padded.assign(n, 0.0);
    std::copy(R.begin(), R.end(), padded.begin());
    R = padded;
  }
  splitIntoBlockRanges(n, [&](std::size_t begin, std::size_t end) {
    TruePeakScratch scratch;
    Signal peaks(std::min(n, kBlock));
    for (std::size_t i = begin; i < end; i += kBlock) {
      const std::size_t last = std::min(n, i + kBlock);
      truePeakRange(L, R, i, last, peaks.data(), scratch, false);
      sink(i, last - i, peaks.data());
    }
  });
}

}  // namespace

Signal truePeakPerSample(std::span<const double> L, std::span<const double> R) {
  Signal out(L.size());
  truePeakBlocks(L, R, [&](std::size_t t, std::size_t count, const double* peaks) {
    std::copy(peaks, peaks + count, out.begin() + static_cast<std::ptrdiff_t>(t));
  });
  return out;
}

// The largest per-sample peak without holding them all: each half keeps its own largest.
// Taking the larger of two maxima gives the maximum of the whole, whatever the order.
double truePeakDB(const Audio& audio, const Progress& progress) {
  const std::size_t middle = (audio.L.size() + kBlock - 1) / kBlock / 2 * kBlock;
  double lower = 0.0, upper = 0.0;
  truePeakBlocks(audio.L, audio.R, [&](std::size_t t, std::size_t count, const double* peaks) {
    double& peak = t < middle ? lower : upper;
    for (std::size_t k = 0; k < count; ++k) {
      if (peaks[k] > peak) peak = peaks[k];
    }
    progress.advance(static_cast<double>(count));
  });
  const double peak = upper > lower ? upper : lower;
  return 20.0 * exact::log10(peak + 1e-20);
}

}  // namespace qv7
