// Integrated loudness: K-weighting, 400 ms blocks every 100 ms, absolute and relative gates.
//
// The K-weighting sections are derived for the actual sample rate from their analog
// prototypes (bilinear transform with pre-warping), so every rate gets the same curve
// rather than the 48 kHz table. Block energies come from one running sum of both
// channels' squared samples, so each block costs two reads whatever its length; the sum's
// rounding is the price. No delay matters here: the result is one number.
#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/two_threads.h"
#include "dsp/biquad.h"
#include "dsp/exact_math.h"

namespace qv7 {
namespace {

constexpr double kOffsetLU = 0.691;      // BS.1770: loudness = -0.691 + 10 log10(energy)
constexpr double kAbsoluteGate = -70.0;  // LUFS; also the answer for nothing to measure
constexpr double kRelativeGate = 10.0;   // LU below the mean of the blocks kept so far
constexpr std::size_t kPiece = 16384;    // samples weighted per channel at a time

}  // namespace

// Bilinear transform with pre-warping of the two analog prototypes.
KWeighting kWeighting(double fs) {
  KWeighting k;
  // Shelf prototype: f0 = 1681.974450955533 Hz, G = 3.999843853973347 dB,
  // Q = 0.7071752369554196. pi * f0 and G / 20 are held as the doubles below.
  const double shelfQ = 0.7071752369554196;
  double K = exact::tan(5284.078578647628 / fs);
  const double Vh = exact::exp10(0.19999219269866736);
  const double Vb = exact::exp10(0.19999219269866736 * 0.4996667741545416);  // Vh^0.49966...
  double d = (1.0 + K / shelfQ) + K * K;
  k.shelfB = {((Vb * K / shelfQ) + Vh + K * K) / d, 2.0 * (K * K - Vh) / d,
              ((Vh - Vb * K / shelfQ) + K * K) / d};
  k.shelfA = {1.0, 2.0 * (K * K - 1.0) / d, ((1.0 - K / shelfQ) + K * K) / d};

  // High-pass prototype: f0 = 38.13547087602444 Hz, Q = 0.5003270373238773. Its
  // numerator is not normalised.
  const double passQ = 0.5003270373238773;
  K = exact::tan(119.8061151453059 / fs);
  d = (1.0 + K / passQ) + K * K;
  k.passB = {1.0, -2.0, 1.0};
  k.passA = {1.0, 2.0 * (K * K - 1.0) / d, ((1.0 - K / passQ) + K * K) / d};
  return k;
}

Signal kWeight(std::span<const double> x, double fs) {
  const KWeighting k = kWeighting(fs);
  return lfilter(k.passB, k.passA, lfilter(k.shelfB, k.shelfA, x));
}

double integratedLUFS(const Audio& audio, const Progress& progress) {
  LoudnessMeter meter(static_cast<double>(audio.SR), audio.L.size());
  if (!progress.active()) {
    meter.add(audio.L, audio.R);
    return meter.integratedLUFS();
  }
  // Fed in pieces the meter gives the same figure, and the progress moves on the way.
  const std::span<const double> L(audio.L), R(audio.R);
  constexpr std::size_t counted = 4 * kPiece;
  for (std::size_t from = 0; from < L.size(); from += counted) {
    const std::size_t count = std::min(counted, L.size() - from);
    meter.add(L.subspan(from, count), from < R.size()
                                          ? R.subspan(from, std::min(count, R.size() - from))
                                          : std::span<const double>{});
    progress.advance(static_cast<double>(count));
  }
  return meter.integratedLUFS();
}

LoudnessMeter::LoudnessMeter(double fs, std::size_t length) : length_(length) {
  // 400 ms blocks every 100 ms, truncated to whole samples. Below 10 Hz the hop would be
  // zero samples and the walk would never end, so it is at least one sample. Below 2.5 Hz
  // a block holds no whole sample: there is nothing to measure.
  const double blockSamples = 0.4 * fs;
  const double hopSamples = 0.1 * fs;
  if (!(blockSamples >= 1.0)) return;
  B_ = static_cast<std::size_t>(blockSamples);
  H_ = hopSamples >= 1.0 ? static_cast<std::size_t>(hopSamples) : 1;
  if (length < B_) return;
  measures_ = true;
  blocks_ = (length - B_) / H_ + 1;
  atStart_.resize(blocks_);
  atEnd_.resize(blocks_);
  k_ = kWeighting(fs);
  const std::size_t piece = std::min(length, kPiece);
  yL_.resize(piece);
  yR_.resize(piece);
}

// K-weighting and the running energy c go through the signal in pieces with the filters'
// states carried over, so no full-length copy is made; the values are those of
// whole-signal passes. c[i+1] = (yL[i]^2 + c[i]) + yR[i]^2 is needed only where blocks
// start and end.
void LoudnessMeter::add(std::span<const double> L, std::span<const double> R) {
  if (!measures_) return;
  const Biquad shelf{k_.shelfB[0], k_.shelfB[1], k_.shelfB[2], k_.shelfA[1], k_.shelfA[2]};
  const Biquad pass{k_.passB[0], k_.passB[1], k_.passB[2], k_.passA[1], k_.passA[2]};
  for (std::size_t from = 0; from < L.size(); from += kPiece) {
    const std::size_t len = std::min(kPiece, L.size() - from);
    // One channel per thread.
    inParallel(
        [&] { runTwoSections(shelf, shelfL_, pass, passL_, L.data() + from, yL_.data(), len); },
        [&] {
          const std::size_t have = R.size() > from ? std::min(len, R.size() - from) : 0;
          if (have > 0) std::copy(R.data() + from, R.data() + from + have, yR_.data());
          std::fill(yR_.data() + have, yR_.data() + len, 0.0);
          runTwoSections(shelf, shelfR_, pass, passR_, yR_.data(), yR_.data(), len);
        });
    // Between two block ends the sum runs without looking at the blocks.
    double c = c_;
    const double* yl = yL_.data();
    const double* yr = yR_.data();
    const std::size_t last = position_ + len;
    for (std::size_t i = position_; i < last;) {  // c is c[i] here
      if (nextStart_ < blocks_ && nextStart_ * H_ == i) atStart_[nextStart_++] = c;
      if (nextEnd_ < blocks_ && nextEnd_ * H_ + B_ == i) atEnd_[nextEnd_++] = c;
      std::size_t stop = last;
      if (nextStart_ < blocks_) stop = std::min(stop, nextStart_ * H_);
      if (nextEnd_ < blocks_) stop = std::min(stop, nextEnd_ * H_ + B_);
      for (std::size_t k = i - position_; i < stop; ++i, ++k) {
        c = (yl[k] * yl[k] + c) + yr[k] * yr[k];
      }
    }
    c_ = c;
    position_ += len;
  }
}

double LoudnessMeter::integratedLUFS() const {
  if (!measures_) return kAbsoluteGate;
  const double blockLength = static_cast<double>(B_);
  std::vector<double> kept;
  for (std::size_t j = 0; j < blocks_; ++j) {
    // The last block may end on c[n], which no later sample records.
    const double end = j < nextEnd_ ? atEnd_[j] : c_;
    const double z = (end - atStart_[j]) / blockLength;
    if (10.0 * exact::log10(z + 1e-20) - kOffsetLU > kAbsoluteGate) kept.push_back(z);
  }
  if (kept.empty()) return kAbsoluteGate;

  double sum = 0.0;
  for (double z : kept) sum = sum + z;
  const double m = sum / static_cast<double>(kept.size());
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

}  // namespace qv7
