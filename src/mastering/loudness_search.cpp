// Loudness search. The limiter and the clipper take off loudness as they work, so the
// gain that meets the target is found by repeating: gain, clip, limit, measure, and
// correct the gain by the miss. Each pass starts from the same input so errors do not
// compound; the search stops within 0.2 LU, after 5 passes, or when the limiter already
// takes more than 12 dB (more gain would only crush the material further). A pass whose
// extra gain bought next to no loudness is crushing only: the pass before it is made
// again and kept. Material too quiet to measure only goes through the limiter.
//
// A pass holds nothing full-length besides the glued input and its own result: the gain
// is applied inside the clipper's block buffers (or straight into the result when the
// preset does not clip), the limiter works on the result in place, and the loudness is
// measured as the limited samples become final.
#include "mastering/loudness_search.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "base/two_threads.h"
#include "dsp/exact_math.h"
#include "dsp/loudness.h"
#include "mastering/pipeline_steps.h"
#include "mastering/soft_clip.h"
#include "mastering/true_peak_limiter.h"

namespace qv7 {

namespace {

// Of a pass, the clipper's share of the time (measured with the benchmarks); the limiter
// and the loudness measured on its way take the rest.
constexpr double kClipShare = 0.3;

}  // namespace

SearchPass searchPass(const Audio& glued, double gainDB, const Preset& preset, Audio& out,
                      const Progress& progress) {
  const double gain = exact::exp10(gainDB / 20);
  const std::size_t n = glued.L.size();
  const double samples = static_cast<double>(n);
  const bool clips = preset.Clip > 0;
  // The first pass takes the result's buffers fresh; later ones overwrite them.
  const double growing = out.L.size() == n ? 0 : 2 * samples;
  const Progress first = progress.part(0, kClipShare, growing + 2 * samples);
  out.SR = glued.SR;
  inParallel([&] { growCounted(out.L, n, first); },
             [&] { growCounted(out.R, glued.R.size(), first); });
  if (clips) {
    softClipScaledInto(glued, gain, clipThreshold(preset), out, first);
  } else {
    for (std::size_t i = 0; i < n; ++i) out.L[i] = glued.L[i] * gain;
    for (std::size_t i = 0; i < glued.R.size(); ++i) out.R[i] = glued.R[i] * gain;
    first.advance(2 * samples);
  }
  LoudnessMeter meter(static_cast<double>(out.SR), out.L.size());
  SearchPass pass;
  const Progress limited = progress.part(kClipShare, 1, samples);
  pass.limiterDB = limitInPlace(out, preset.Ceiling - 0.1, [&](std::size_t from, std::size_t to) {
    meter.add(std::span<const double>(out.L).subspan(from, to - from),
              std::span<const double>(out.R).subspan(from, to - from));
    limited.advance(static_cast<double>(to - from));
  });
  pass.lufs = meter.integratedLUFS();
  return pass;
}

Searched loudnessSearch(Audio glued, const Preset& preset, const Progress& progress) {
  // The first measurement takes about a sixth of what a pass takes.
  constexpr double kMeasureShare = 0.03;
  const double samples = static_cast<double>(glued.L.size());
  const double measured = integratedLUFS(glued, progress.part(0, kMeasureShare, samples));
  Searched out;
  const Progress passes = progress.part(kMeasureShare, 1);
  if (limiterOnly(measured)) {
    const Progress limited = passes.part(0, 1, samples);
    out.limiterDB = limitInPlace(
        glued, preset.Ceiling - 0.1,
        [&](std::size_t from, std::size_t to) { limited.advance(static_cast<double>(to - from)); });
    out.audio = std::move(glued);
    return out;
  }
  double h = preset.LUFS - measured;
  double previousGain = 0, previousLufs = 0;
  bool again = false;  // this pass repeats the one before the last
  for (int pass = 0; pass < kMaxSearchPasses; ++pass) {
    out.gainsDB.push_back(h);
    // Each pass overwrites the previous one's result in the same buffers.
    const SearchPass result =
        searchPass(glued, h, preset, out.audio,
                   passes.part(static_cast<double>(pass) / kMaxSearchPasses,
                               static_cast<double>(pass + 1) / kMaxSearchPasses));
    out.limiterDB = result.limiterDB;
    out.lufs = result.lufs;
    if (again) break;
    const double e = preset.LUFS - result.lufs;
    if (std::fabs(e) < kSearchToleranceLU) break;
    // Gain that bought no loudness only crushed the material: the pass before was as loud
    // as it gets, so it is made again (the last pass's buffers hold this one) and kept.
    if (pass > 0 && pass + 1 < kMaxSearchPasses &&
        gainBoughtNothing(h - previousGain, result.lufs - previousLufs)) {
      h = previousGain;
      again = true;
      continue;
    }
    if (searchStops(e, out.limiterDB)) break;
    previousGain = h;
    previousLufs = result.lufs;
    h = h + e;
  }
  progress.reach(1);
  return out;
}

}  // namespace qv7
