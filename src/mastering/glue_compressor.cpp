// Glue compressor. The detector hears the mono sum with the lowest bass removed (a causal
// 100 Hz high-pass, so kick drums do not pump the mix), averaged as power over 12 ms. Its
// threshold sits a few dB below the 85th percentile of the material's own short-term
// level, counting only levels within 40 dB of the loudest, so the action does not depend
// on how loud the material is overall. The static curve has an 8 dB soft knee. The gain
// reduction is smoothed on a grid of about 1 ms blocks (attack ~30 ms, release ~120 ms,
// ~400 ms while the reduction has stayed above 2 dB on average, so dense passages do not
// breathe) and interpolated back to the samples. The detector and the envelope see the
// whole signal, so the gain adds no delay; the high-pass's phase only shifts the detector.
// Besides the audio it scales, it holds one full-length array: the detector's level,
// averaged in place and then turned into the static reduction.
#include "mastering/glue_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "base/two_threads.h"
#include "dsp/biquad.h"
#include "dsp/exact_math.h"
#include "dsp/exact_math_lanes.h"
#include "dsp/lane_map.h"
#include "dsp/percentile_above.h"
#include "dsp/uniform_filter_in_place.h"

namespace qv7 {
namespace {

constexpr double kButterworthQ = 0.7071067811865476;
constexpr double kStatisticsRangeDB = 40;  // levels further below the loudest are ignored
constexpr double kPercentile = 85;
constexpr double kKneeHalfWidthDB = 4;  // the knee spans threshold -4 .. +4 dB

// The detector's mean power as a level in dB, in vector lanes (dsp/lanes.h).
struct PowerToDB {
  template <class T>
  [[gnu::always_inline]] T operator()(const T& power) const {
    const T floored = power < 0.0 ? lanes::splat<T>(0.0) : power;
    return 20 * exact::lanesLog10(lanes::sqrt(floored + 1e-20));
  }
};

// A reduction r in dB as the gain that applies it, in vector lanes.
struct ReductionToGain {
  template <class T>
  [[gnu::always_inline]] T operator()(const T& r) const {
    return exact::lanesExp10(-r / 20);
  }
};

// Short-term level in dB of the detector, one value per sample. The filters run along the
// signal; the sum, the square and the conversion to dB are per sample, so the two halves go
// to two threads.
Signal detectorLevels(const Audio& audio, const Progress& filtered, const Progress& converted) {
  const std::size_t n = audio.L.size();
  Signal level;
  growCounted(level, n, filtered);
  inHalves(n, [&](std::size_t begin, std::size_t end) {
    inCountedPieces(begin, end, filtered, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) level[i] = (audio.L[i] + audio.R[i]) * 0.5;
    });
  });
  const double sr = static_cast<double>(audio.SR);
  forwardPassInPlace(design("highpass", 100, sr, 0, kButterworthQ), level, filtered);
  inHalves(n, [&](std::size_t begin, std::size_t end) {
    inCountedPieces(begin, end, filtered, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) level[i] = level[i] * level[i];
    });
  });
  auto window = static_cast<long long>(std::trunc(sr * 0.012));  // 12 ms of power
  if (window <= 0) window = 1;
  uniformFilterInPlace(level, static_cast<std::size_t>(window), filtered);
  inHalves(n, [&](std::size_t from, std::size_t to) {
    inCountedPieces(from, to, converted, [&](std::size_t first, std::size_t last) {
      mapLanes(PowerToDB{}, level.data() + first, level.data() + first, last - first);
    });
  });
  return level;
}

// The largest of the levels, or nullopt when one of them is not finite.
std::optional<double> loudestLevel(const Signal& level, const Progress& progress) {
  const auto halves =
      inHalves(level.size(), [&](std::size_t begin, std::size_t end) -> std::optional<double> {
        double loudest = -400;
        bool finite = true;
        inCountedPieces(begin, end, progress, [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to && finite; ++i) {
            if (!std::isfinite(level[i])) finite = false;
            if (level[i] > loudest) loudest = level[i];
          }
        });
        if (!finite) return std::nullopt;
        return loudest;
      });
  if (!halves[0] || !halves[1]) return std::nullopt;
  return std::max(*halves[0], *halves[1]);
}

// Soft-knee static curve: gain reduction in dB for an overshoot o above the threshold.
double staticReduction(double o, double slope) {
  if (o <= -kKneeHalfWidthDB) return 0;
  if (o >= kKneeHalfWidthDB) return slope * o;
  return slope * ((o + 4) * (o + 4)) * 0.0625;
}

}  // namespace

double glueCompressor(Audio& audio, double amount, const Progress& progress) {
  if (amount <= 0) return 0;
  const std::size_t n = audio.L.size();
  if (n == 0) return 0;

  // The shares of the time each step takes (measured with the benchmarks); the per-sample
  // gain with its power function costs the most.
  const auto samples = static_cast<double>(n);
  Signal level = detectorLevels(audio, progress.part(0, 0.12, 5 * samples),
                                progress.part(0.12, 0.42, samples));
  // The statistics and the static curve: four passes over the levels.
  const Progress statistics = progress.part(0.42, 0.55, 4 * samples);
  const std::optional<double> loudest = loudestLevel(level, statistics);
  if (!loudest) return 0;  // left for the pipeline's finiteness test
  // The levels within range of the loudest are never gathered into a list of their own:
  // only the few the percentile keeps after thinning.
  const double threshold =
      percentileAbove(level, *loudest - kStatisticsRangeDB, kPercentile, statistics) -
      (3 * amount + 2);
  const double ratio = 1.6 + 1.6 * amount;
  const double slope = 1 - 1 / ratio;

  auto block = static_cast<std::size_t>(audio.SR / 1000);  // about 1 ms
  if (audio.SR / 1000 <= 0) block = 1;
  const std::size_t blocks = (n + block - 1) / block;

  // The static reduction of each sample and the largest in each block depend on nothing
  // else, so the two halves of the blocks go to two threads. The reduction replaces the
  // level, sample by sample.
  Signal& reduction = level;
  Signal envelope(blocks);
  inHalves(blocks, [&](std::size_t from, std::size_t to) {
    std::size_t counted = std::min(n, from * block);
    for (std::size_t k = from; k < to; ++k) {
      double x = 0;
      const std::size_t end = std::min(n, (k + 1) * block);
      for (std::size_t i = k * block; i < end; ++i) {
        reduction[i] = staticReduction(reduction[i] - threshold, slope);
        x = std::max(x, reduction[i]);
      }
      envelope[k] = x;
      if (end - counted >= kProgressPiece || k + 1 == to) {
        statistics.advance(static_cast<double>(end - counted));
        counted = end;
      }
    }
  });

  // The envelope follows the block peaks in order.
  const double attack = exact::exp(-1.0 / 30);
  const double release = exact::exp(-1.0 / 120);
  const double slowRelease = exact::exp(-1.0 / 400);
  double slow = 0;
  double env = 0;
  for (std::size_t k = 0; k < blocks; ++k) {
    const double x = envelope[k];
    slow = 0.999 * slow + 0.001 * x;
    if (x > env) {
      env = attack * env + (1 - attack) * x;
    } else {
      const double c = slow > 2 ? slowRelease : release;
      env = c * env + (1 - c) * x;
    }
    envelope[k] = env;
  }
  Signal().swap(reduction);
  progress.part(0, 0.55).reach(1);

  // Each sample's gain depends on the envelope alone, so the two halves of the signal go
  // to two threads. The reductions of a run of samples turn into gains in vector lanes.
  const double blockLength = static_cast<double>(block);
  auto gainRange = [&](std::size_t from, std::size_t to) {
    double largest = 0;
    constexpr std::size_t kRun = 1024;
    double gain[kRun];
    for (std::size_t start = from; start < to; start += kRun) {
      const std::size_t count = std::min(kRun, to - start);
      for (std::size_t j = 0; j < count; ++j) {
        const double pos = static_cast<double>(start + j) / blockLength;
        const auto k = static_cast<std::size_t>(pos);
        double r = 0;
        if (k < blocks - 1) {
          const double f = pos - static_cast<double>(k);
          r = (1 - f) * envelope[k] + f * envelope[k + 1];
        } else {
          r = envelope[blocks - 1];
        }
        largest = std::max(largest, r);
        gain[j] = r;
      }
      mapLanes(ReductionToGain{}, gain, gain, count);
      for (std::size_t j = 0; j < count; ++j) {
        audio.L[start + j] *= gain[j];
        audio.R[start + j] *= gain[j];
      }
    }
    return largest;
  };
  const Progress gained = progress.part(0.55, 1, samples);
  auto applyGain = [&](std::size_t begin, std::size_t end) {
    double largest = 0;
    inCountedPieces(begin, end, gained, [&](std::size_t from, std::size_t to) {
      largest = std::max(largest, gainRange(from, to));
    });
    return largest;
  };
  const auto largest = inHalves(n, applyGain);
  return std::max(largest[0], largest[1]);
}

}  // namespace qv7
