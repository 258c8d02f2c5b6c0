/*
 * Computes half-band and fourfold resampling, true peak, gated loudness and a look-ahead limiter
 * as plain loops over whole signals, with tap tables, filter coefficients and gate constants taken
 * from the dsp headers. The limiter draws most of it together: per-sample peaks from the fourfold
 * upsampler become gains, which pass through a sliding minimum, a block release and a moving
 * average before they multiply the audio. Loudness runs each channel through two recursive
 * sections and gates the block energies. No function keeps state between calls, and the order of
 * the additions matters because it decides the rounding.
 */
#include "support/reference_dsp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/common_true_peak.h"
#include "dsp/exact_math.h"
#include "dsp/fine_true_peak.h"
#include "dsp/halfband.h"
#include "dsp/loudness.h"
#include "dsp/oversampling.h"

namespace qv7::reference {
namespace {

// One second-order recursive section with two state values, a0 taken as 1. The states come in by
// value, so the caller sets the start but never sees the end. Each input is read before its output
// is written, which lets filtfilt pass the same buffer as `in` and `out`.
void runSection(double b0, double b1, double b2, double a1, double a2, double z1, double z2,
                const double* in, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = in[i];
    const double y = b0 * x + z1;
    z1 = (b1 * x - a1 * y) + z2;
    z2 = b2 * x - a2 * y;
    out[i] = y;
  }
}

}  // namespace

// The half-band taps at every offset -11 .. 11: h[0] = 1/2, odd offsets from the table,
// even ones 0.
namespace {
// Odd distances 1, 3, .. 11 map to table entries 0 .. 5, so the table holds one side only and the
// filter is symmetric.
double halfbandTap(long offset) {
  if (offset == 0) return 0.5;
  const long a = offset < 0 ? -offset : offset;
  if (a % 2 == 0 || a > 11) return 0.0;
  return halfbandTaps[static_cast<std::size_t>((a - 1) / 2)];
}
// The index is signed because callers reach before the start; the test must come before the cast
// to an unsigned index.
double sampleOr0(std::span<const double> s, long i) {
  return i >= 0 && i < static_cast<long>(s.size()) ? s[static_cast<std::size_t>(i)] : 0.0;
}
}  // namespace

// Zero-stuffed and filtered with twice the taps: an even sample keeps y (2 * 1/2), an odd
// one adds its pairs nearest first, each pair summed before it is weighed.
Signal halfbandUp(std::span<const double> y) {
  const long m = static_cast<long>(y.size());
  Signal u(2 * y.size());
  for (long i = 0; i < 2 * m; ++i) {
    if (i % 2 == 0) {
      u[static_cast<std::size_t>(i)] = y[static_cast<std::size_t>(i / 2)];
      continue;
    }
    double s = 0.0;
    for (long d = 1; d <= 11; d += 2) {
      // i and d are both odd, so the halves are exact even when negative: i = 1 with d = 3 reads
      // y[-1], taken as 0, and y[2].
      const double pair = sampleOr0(y, (i - d) / 2) + sampleOr0(y, (i + d) / 2);
      s = s + (2.0 * halfbandTap(d)) * pair;
    }
    u[static_cast<std::size_t>(i)] = s;
  }
  return u;
}

// Every other sample of u filtered with the taps: the centre first, then the pairs.
Signal halfbandDown(std::span<const double> u) {
  // An odd last sample of u yields no output of its own but is still read as a neighbour.
  const long m = static_cast<long>(u.size()) / 2;
  Signal y(static_cast<std::size_t>(m));
  for (long j = 0; j < m; ++j) {
    double s = halfbandTap(0) * u[static_cast<std::size_t>(2 * j)];
    // Only odd distances are visited, since the taps at even ones other than the centre are 0.
    for (long d = 1; d <= 11; d += 2)
      s = s + halfbandTap(d) * (sampleOr0(u, 2 * j - d) + sampleOr0(u, 2 * j + d));
    y[static_cast<std::size_t>(j)] = s;
  }
  return y;
}

// Direct form of inserting three zeros after each sample and filtering. Starting at i + kTapCentre
// takes out the filter's delay, so y[4 * j] lines up with x[j], and the factor 4 makes up for the
// level lost to the zeros.
Signal upsample4(std::span<const double> x) {
  const std::size_t n = x.size();
  Signal y(4 * n);
  const double* h = interpTaps.data();
  for (std::size_t i = 0; i < 4 * n; ++i) {
    const std::size_t c = i + kTapCentre;
    // The smallest j whose tap index c - 4j stays within the table, a division rounded up. If c is
    // 5 past the last tap, (5 + 3) / 4 = 2, because j = 1 would still be one past the end.
    const std::size_t jlo = c < kTaps - 1 ? 0 : (c - (kTaps - 1) + 3) / 4;
    const std::size_t jhi = std::min(c / 4, n - 1);
    double sum = 0.0;
    for (std::size_t j = jlo; j <= jhi; ++j) sum = sum + x[j] * h[c - 4 * j];
    y[i] = 4.0 * sum;
  }
  return y;
}

// Filters with the given taps, evaluating every fourth output only, with the delay taken out as in
// upsample4. Up to three samples left over at the end get no output, and fewer than four samples
// give an empty signal.
Signal downsample4(std::span<const double> y, const Taps& taps) {
  const std::size_t m = y.size();
  const std::size_t count = m / 4;
  Signal z(count);
  const double* h = taps.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t c = 4 * i + kTapCentre;
    const std::size_t jlo = c < kTaps - 1 ? 0 : c - (kTaps - 1);
    const std::size_t jhi = std::min(c, m - 1);
    double sum = 0.0;
    for (std::size_t j = jlo; j <= jhi; ++j) sum = sum + y[j] * h[c - j];
    z[i] = sum;
  }
  return z;
}

// Gives the largest of the four upsampled magnitudes of either channel at each sample of L. A
// shorter R counts as silent past its end, and a longer one is ignored there.
Signal truePeakPerSample(std::span<const double> L, std::span<const double> R) {
  const std::size_t n = L.size();
  Signal padded;
  if (R.size() < n) {
    padded.assign(n, 0.0);
    std::copy(R.begin(), R.end(), padded.begin());
    R = padded;
  }
  Signal out(n);
  for (std::size_t i = 0; i < n; i += kBlock) {
    // Each block is upsampled together with up to kBlockContext samples on both sides, so the
    // filter sees real neighbours at the block's edges; the results for the context are dropped.
    // The comparison keeps the unsigned subtraction from wrapping.
    const std::size_t lo = i > kBlockContext ? i - kBlockContext : 0;
    const std::size_t hi = std::min(n, i + kBlock + kBlockContext);
    const std::size_t end = std::min(n, i + kBlock);
    const Signal uL = reference::upsample4(L.subspan(lo, hi - lo));
    const Signal uR = reference::upsample4(R.subspan(lo, hi - lo));
    for (std::size_t t = i; t < end; ++t) {
      const std::size_t b = 4 * (t - lo);
      double peak = 0.0;
      for (std::size_t k = 0; k < 4; ++k) {
        const double l = std::fabs(uL[b + k]);
        if (l > peak) peak = l;
        const double r = std::fabs(uR[b + k]);
        if (r > peak) peak = r;
      }
      out[t] = peak;
    }
  }
  return out;
}

// The added 1e-20 keeps the logarithm finite: silence or an empty signal reads about -400 dB.
double truePeakDB(const Audio& audio) {
  const Signal perSample = reference::truePeakPerSample(audio.L, audio.R);
  double peak = 0.0;
  for (double v : perSample) {
    if (v > peak) peak = v;
  }
  return 20.0 * exact::log10(peak + 1e-20);
}

Signal lfilter(const std::array<double, 3>& b, const std::array<double, 3>& a,
               std::span<const double> x) {
  Signal y(x.size());
  runSection(b[0], b[1], b[2], a[1], a[2], 0.0, 0.0, x.data(), y.data(), x.size());
  return y;
}

// Filters forwards, then backwards, so the phase shifts cancel and the magnitude response applies
// twice. Both ends are first extended by 9 samples mirrored through the end point. That reads x[9]
// and x[n - 10], so inputs shorter than 10 samples come back unfiltered.
Signal filtfilt(const Biquad& q, std::span<const double> x) {
  constexpr std::size_t kReflect = 9;
  const std::size_t n = x.size();
  if (n < kReflect + 1) return Signal(x.begin(), x.end());
  const std::size_t N = n + 2 * kReflect;
  Signal e(N);
  for (std::size_t k = 0; k < kReflect; ++k) e[k] = 2.0 * x[0] - x[kReflect - k];
  std::copy(x.begin(), x.end(), e.begin() + kReflect);
  for (std::size_t k = 0; k < kReflect; ++k) e[n + kReflect + k] = 2.0 * x[n - 1] - x[n - 2 - k];
  // K is the section's gain for a constant input, and t1 and t2 are the states it settles to for a
  // constant 1. Scaled by the first sample, they start each pass without a step transient. The
  // coefficients must not make 1 + a1 + a2 zero.
  const double K = (q.b0 + q.b1 + q.b2) / (1.0 + q.a1 + q.a2);
  const double t2 = q.b2 - q.a2 * K;
  const double t1 = (q.b1 - K * q.a1) + t2;
  runSection(q.b0, q.b1, q.b2, q.a1, q.a2, t1 * e[0], t2 * e[0], e.data(), e.data(), N);
  std::reverse(e.begin(), e.end());
  const double r = e[0];
  runSection(q.b0, q.b1, q.b2, q.a1, q.a2, t1 * r, t2 * r, e.data(), e.data(), N);
  Signal y(n);
  // The data is still reversed here: input sample l sat at l + 9 of n + 18, which is n + 8 - l
  // from the other end.
  for (std::size_t l = 0; l < n; ++l) y[l] = e[n + 8 - l];
  return y;
}

Signal kWeight(std::span<const double> x, double fs) {
  const KWeighting k = kWeighting(fs);
  return reference::lfilter(k.passB, k.passA, reference::lfilter(k.shelfB, k.shelfA, x));
}

double integratedLUFS(const Audio& audio) {
  constexpr double kOffsetLU = 0.691;
  constexpr double kAbsoluteGate = -70.0;
  constexpr double kRelativeGate = 10.0;
  const double fs = static_cast<double>(audio.SR);
  const std::size_t n = audio.L.size();
  const double blockSamples = 0.4 * fs;
  const double hopSamples = 0.1 * fs;
  // Also turns away a zero or negative rate. At 48 kHz a block is 19200 samples and the hop 4800;
  // at very low rates the hop is held at 1 so that the block loop advances.
  if (!(blockSamples >= 1.0)) return kAbsoluteGate;
  const auto B = static_cast<std::size_t>(blockSamples);
  const std::size_t H = hopSamples >= 1.0 ? static_cast<std::size_t>(hopSamples) : 1;
  if (n < B) return kAbsoluteGate;
  const Signal yL = reference::kWeight(audio.L, fs);
  Signal rightPadded;
  std::span<const double> right = audio.R;
  if (right.size() < n) {
    rightPadded.assign(n, 0.0);
    std::copy(right.begin(), right.end(), rightPadded.begin());
    right = rightPadded;
  }
  const Signal yR = reference::kWeight(right.first(n), fs);
  std::vector<double> c(n + 1);
  c[0] = 0.0;
  // Running energy of both channels, so any block's energy is one subtraction. Blocks that would
  // run past the end are not measured.
  for (std::size_t i = 0; i < n; ++i) c[i + 1] = (yL[i] * yL[i] + c[i]) + yR[i] * yR[i];
  const double blockLength = static_cast<double>(B);
  std::vector<double> kept;
  for (std::size_t s = 0; s + B <= n; s += H) {
    const double z = (c[s + B] - c[s]) / blockLength;
    if (10.0 * exact::log10(z + 1e-20) - kOffsetLU > kAbsoluteGate) kept.push_back(z);
  }
  if (kept.empty()) return kAbsoluteGate;
  double sum = 0.0;
  for (double z : kept) sum = sum + z;
  const double m = sum / static_cast<double>(kept.size());
  // The gate sits 10 LU below the mean of the kept blocks, in effect at a tenth of their mean
  // energy. Energies 0.1, 0.1 and 0.001 average 0.067, so 0.001 falls below 0.0067 and the result
  // is 10 log10(0.1) - 0.691 = -10.691.
  const double threshold = 10.0 * exact::log10(m) - kOffsetLU - kRelativeGate;
  double sum2 = 0.0;
  std::size_t count2 = 0;
  for (double z : kept) {
    if (10.0 * exact::log10(z) - kOffsetLU > threshold) {
      sum2 = sum2 + z;
      ++count2;
    }
  }
  if (count2 == 0) return kAbsoluteGate;
  return 10.0 * exact::log10(sum2 / static_cast<double>(count2)) - kOffsetLU;
}

namespace {

// x[p], positions outside the signal taking the nearest end sample.
double extended(std::span<const double> x, std::ptrdiff_t p) {
  // x must not be empty, or the clamp would have its bounds reversed.
  const auto n = static_cast<std::ptrdiff_t>(x.size());
  return x[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(p, 0, n - 1))];
}

}  // namespace

// Moving average by a running sum. An even size reaches one sample further back than forward: size
// 4 covers i - 2 .. i + 1. The size must be at least 1.
Signal uniformFilter(std::span<const double> x, std::size_t size) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const auto sz = static_cast<std::ptrdiff_t>(size);
  const std::ptrdiff_t half = sz / 2;
  double S = 0.0;
  for (std::ptrdiff_t p = -half; p <= sz - half - 1; ++p) S = S + extended(x, p);
  Signal out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = S / static_cast<double>(size);
    const std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(i) - half;
    S = (extended(x, lo + sz) - extended(x, lo)) + S;
  }
  return out;
}

Signal minimumFilter(std::span<const double> x, std::size_t size) {
  const std::size_t n = x.size();
  const auto sz = static_cast<std::ptrdiff_t>(size);
  const std::ptrdiff_t half = sz / 2;
  Signal out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Positions i + half - size + 1 .. i + half, one window at a time.
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(i) + half;
    double low = extended(x, last);
    for (std::ptrdiff_t p = last - sz + 1; p < last; ++p) low = std::min(low, extended(x, p));
    out[i] = low;
  }
  return out;
}

// Point 0 is the sample itself, so the interpolated points start at k = 1. R is indexed by L's
// length and must be at least as long.
double finePeakAt(std::span<const double> L, std::span<const double> R, std::size_t t) {
  const auto n = static_cast<std::ptrdiff_t>(L.size());
  double peak = std::max(std::fabs(L[t]), std::fabs(R[t]));
  for (std::size_t k = 1; k < kFinePoints; ++k) {
    for (std::span<const double> x : {L, R}) {
      double sum = 0.0;
      for (std::size_t j = 0; j < kFineTaps; ++j) {
        const std::ptrdiff_t i =
            static_cast<std::ptrdiff_t>(t + j) - static_cast<std::ptrdiff_t>(kFineBefore);
        if (i >= 0 && i < n) sum = sum + x[static_cast<std::size_t>(i)] * fineTaps[j][k];
      }
      peak = std::max(peak, std::fabs(sum));
    }
  }
  return peak;
}

// Only samples whose coarse peak comes within kFineGate of the highest one get the costlier fine
// reading.
double fineTruePeakDB(const Audio& audio) {
  const Signal coarse = reference::truePeakPerSample(audio.L, audio.R);
  double top = 0.0;
  for (double v : coarse) top = std::max(top, v);
  if (top == 0.0) return 20.0 * exact::log10(1e-20);
  double peak = 0.0;
  for (std::size_t t = 0; t < coarse.size(); ++t) {
    if (coarse[t] >= top * kFineGate)
      peak = std::max(peak, reference::finePeakAt(audio.L, audio.R, t));
  }
  return 20.0 * exact::log10(peak + 1e-20);
}

// Returns one gain per sample, at most 1 before smoothing. The finer meters are consulted only
// where the coarse peak is near or over the ceiling, and they can only raise the peak.
Signal limiterGain(const Audio& audio, double ceilingDB) {
  const std::size_t n = audio.L.size();
  if (n == 0) return {};
  const double ceiling = exact::exp10(ceilingDB / 20);
  const Signal peaks = reference::truePeakPerSample(audio.L, audio.R);
  // The common meters' reading at a sample is a plain sum already (checked against their
  // whole-signal reading in its own test).
  const CommonReader common = commonReader(static_cast<double>(audio.SR));
  Signal g(n);
  for (std::size_t i = 0; i < n; ++i) {
    double p = peaks[i];
    if (p >= ceiling * kFineGate) {
      p = std::max(p, std::max(reference::finePeakAt(audio.L, audio.R, i),
                               commonPeakAt(common, audio.L, audio.R, i)));
    }
    g[i] = std::min(1.0, ceiling / std::max(p, 1e-12));
  }

  const double sr = static_cast<double>(audio.SR);
  const auto la = static_cast<std::size_t>(
      std::max<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(std::trunc(sr * 0.005))));
  // At 44.1 kHz la is 220, so each gain spreads 220 samples both ways. The final average spans
  // only 221 samples, so all it averages is already no higher than the gain needed at its centre;
  // a wider average would let peaks through.
  const Signal m = reference::minimumFilter(g, 2 * la + 1);

  // Block gain: falls at once, rises with the release, never above the block's minimum.
  const double r = std::exp(-32 / (sr * 0.08));
  Signal v(n);
  double prev = 1;
  for (std::size_t start = 0; start < n; start += 32) {
    const std::size_t end = std::min(n, start + 32);
    double bm = 1;
    for (std::size_t i = start; i < end; ++i) bm = std::min(bm, m[i]);
    // Rising from 0.5 towards 1 at 44.1 kHz, r is about 0.991 and the next block gets about
    // 0.5045.
    const double gain = prev > bm ? bm : std::min(bm, r * prev + (1 - r) * bm);
    for (std::size_t i = start; i < end; ++i) v[i] = gain;
    prev = gain;
  }
  return reference::uniformFilter(v, la + 1);
}

// Both channels get the same gain, which keeps the stereo balance, and no delay is added. An empty
// signal reports 0 dB as its lowest gain.
Limited truePeakLimiter(const Audio& audio, double ceilingDB) {
  const Signal s = reference::limiterGain(audio, ceilingDB);
  Limited out{audio, 0};
  double lowest = 1;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out.audio.L[i] = audio.L[i] * s[i];
    out.audio.R[i] = audio.R[i] * s[i];
    lowest = std::min(lowest, s[i]);
  }
  out.minGainDB = 20 * exact::log10(lowest + 1e-20);
  return out;
}

}  // namespace qv7::reference
