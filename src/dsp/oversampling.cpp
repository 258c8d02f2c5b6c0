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
// Whole-channel work runs in blocks of 65536 input samples with 64 real neighbours on each
// side; each output depends only on inputs within 20 samples, so the blocks change nothing
// and only bound the high-rate memory.
#include "dsp/oversampling.h"

#include <cmath>

namespace qv7 {
namespace {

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

std::array<double, kTaps> buildInterpTaps() {
  constexpr double kBeta = 5.0;                          // Kaiser window shape
  constexpr double kQuarterPi = 0.7853981633974483;      // sinc zeros every four taps
  constexpr int kCentre = static_cast<int>(kTapCentre);  // 40
  const double i0Beta = besselI0(kBeta);
  std::array<double, kTaps> h{};
  double sum = 0.0;
  for (int n = 0; n < static_cast<int>(kTaps); ++n) {
    double s = 1.0;
    if (n != kCentre) {
      const double v = kQuarterPi * static_cast<double>(n - kCentre);
      s = std::sin(v) / v;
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

// Same windows as oversampled: [lo, hi) around the block that starts at i.
struct Window {
  std::size_t lo, hi, end;
};
Window blockWindow(std::size_t i, std::size_t n) {
  return Window{i > kBlockContext ? i - kBlockContext : 0, std::min(n, i + kBlock + kBlockContext),
                std::min(n, i + kBlock)};
}

}  // namespace

const std::array<double, kTaps> interpTaps = buildInterpTaps();

Signal upsample4(std::span<const double> x) {
  const std::size_t n = x.size();
  Signal y(4 * n);
  const double* h = interpTaps.data();
  for (std::size_t i = 0; i < 4 * n; ++i) {
    const std::size_t c = i + kTapCentre;
    const std::size_t jlo = c < kTaps - 1 ? 0 : (c - (kTaps - 1) + 3) / 4;
    const std::size_t jhi = std::min(c / 4, n - 1);
    double sum = 0.0;
    for (std::size_t j = jlo; j <= jhi; ++j) sum = sum + x[j] * h[c - 4 * j];
    y[i] = 4.0 * sum;
  }
  return y;
}

Signal downsample4(std::span<const double> y) {
  const std::size_t m = y.size();
  const std::size_t count = m / 4;
  Signal z(count);
  const double* h = interpTaps.data();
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

Signal truePeakPerSample(std::span<const double> L, std::span<const double> R) {
  const std::size_t n = L.size();
  // The channels of an Audio always match; should R ever be shorter, it reads as zeros
  // past its end rather than outside its memory.
  Signal padded;
  if (R.size() < n) {
    padded.assign(n, 0.0);
    std::copy(R.begin(), R.end(), padded.begin());
    R = padded;
  }
  Signal out(n);
  for (std::size_t i = 0; i < n; i += kBlock) {
    const Window w = blockWindow(i, n);
    const Signal uL = upsample4(L.subspan(w.lo, w.hi - w.lo));
    const Signal uR = upsample4(R.subspan(w.lo, w.hi - w.lo));
    for (std::size_t t = i; t < w.end; ++t) {
      const std::size_t b = 4 * (t - w.lo);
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

double truePeakDB(const Audio& audio) {
  const Signal perSample = truePeakPerSample(audio.L, audio.R);
  double peak = 0.0;
  for (double v : perSample) {
    if (v > peak) peak = v;
  }
  return 20.0 * std::log10(peak + 1e-20);
}

}  // namespace qv7
