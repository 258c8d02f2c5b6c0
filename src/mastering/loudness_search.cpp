// Loudness search. The limiter and the clipper take off loudness as they work, so the
// gain that meets the target is found by repeating: gain, clip, limit, measure, and
// correct the gain by the miss. Each pass starts from the same input so errors do not
// compound; the search stops within 0.2 LU, after 5 passes, or when the limiter already
// takes more than 12 dB (more gain would only crush the material further). Material too
// quiet to measure only goes through the limiter.
#include "mastering/loudness_search.h"

#include <cmath>
#include <utility>

#include "dsp/loudness.h"
#include "mastering/pipeline_steps.h"
#include "mastering/soft_clip.h"
#include "mastering/true_peak_limiter.h"

namespace qv7 {

Searched loudnessSearch(Audio glued, const Preset& preset) {
  const double limiterCeiling = preset.Ceiling - 0.1;
  const double measured = integratedLUFS(glued);
  Searched out;
  if (limiterOnly(measured)) {
    Limited q = truePeakLimiter(std::move(glued), limiterCeiling);
    out.audio = std::move(q.audio);
    out.limiterDB = q.minGainDB;
    return out;
  }
  double h = preset.LUFS - measured;
  for (int pass = 0; pass < kMaxSearchPasses; ++pass) {
    Signal().swap(out.audio.L);  // the previous pass's result is no longer needed
    Signal().swap(out.audio.R);
    out.gainsDB.push_back(h);
    Audio d{glued.L, glued.R, glued.SR};
    scale(d, std::pow(10.0, h / 20));
    if (preset.Clip > 0) d = softClip(std::move(d), clipThreshold(preset));
    Limited q = truePeakLimiter(std::move(d), limiterCeiling);
    out.audio = std::move(q.audio);
    out.limiterDB = q.minGainDB;
    const double e = preset.LUFS - integratedLUFS(out.audio);
    if (searchStops(e, out.limiterDB)) break;
    h = h + e;
  }
  return out;
}

}  // namespace qv7
