// Loudness search. The limiter and the clipper take off loudness as they work, so the
// gain that meets the target is found by repeating: gain, clip, limit, measure, and
// correct the gain by the miss. Each pass starts from the same input so errors do not
// compound; the search stops within 0.2 LU, after 5 passes, or when the limiter already
// takes more than 12 dB (more gain would only crush the material further). Material too
// quiet to measure only goes through the limiter.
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

#include "dsp/exact_math.h"
#include "dsp/loudness.h"
#include "mastering/pipeline_steps.h"
#include "mastering/soft_clip.h"
#include "mastering/true_peak_limiter.h"

namespace qv7 {

SearchPass searchPass(const Audio& glued, double gainDB, const Preset& preset, Audio& out) {
  const double gain = exact::exp10(gainDB / 20);
  if (preset.Clip > 0) {
    softClipScaledInto(glued, gain, clipThreshold(preset), out);
  } else {
    out.SR = glued.SR;
    out.L.resize(glued.L.size());
    out.R.resize(glued.R.size());
    for (std::size_t i = 0; i < glued.L.size(); ++i) out.L[i] = glued.L[i] * gain;
    for (std::size_t i = 0; i < glued.R.size(); ++i) out.R[i] = glued.R[i] * gain;
  }
  LoudnessMeter meter(static_cast<double>(out.SR), out.L.size());
  SearchPass pass;
  pass.limiterDB = limitInPlace(out, preset.Ceiling - 0.1, [&](std::size_t from, std::size_t to) {
    meter.add(std::span<const double>(out.L).subspan(from, to - from),
              std::span<const double>(out.R).subspan(from, to - from));
  });
  pass.lufs = meter.integratedLUFS();
  return pass;
}

Searched loudnessSearch(Audio glued, const Preset& preset) {
  const double measured = integratedLUFS(glued);
  Searched out;
  if (limiterOnly(measured)) {
    out.limiterDB = limitInPlace(glued, preset.Ceiling - 0.1);
    out.audio = std::move(glued);
    return out;
  }
  double h = preset.LUFS - measured;
  for (int pass = 0; pass < kMaxSearchPasses; ++pass) {
    out.gainsDB.push_back(h);
    // Each pass overwrites the previous one's result in the same buffers.
    const SearchPass result = searchPass(glued, h, preset, out.audio);
    out.limiterDB = result.limiterDB;
    const double e = preset.LUFS - result.lufs;
    if (searchStops(e, out.limiterDB)) break;
    h = h + e;
  }
  return out;
}

}  // namespace qv7
