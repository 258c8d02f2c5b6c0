// True peak read between the samples at sixteen points per sample with a long
// band-limited interpolator, where the fourfold reading says a sample may matter.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "base/audio.h"
#include "base/progress.h"

namespace qv7 {

inline constexpr std::size_t kFinePoints = 16;  // points per sample, the sample included
inline constexpr std::size_t kFineTaps = 96;    // input samples per interpolated point
inline constexpr std::size_t kFineBefore = 47;  // of them, before the sample (48 after)

// How far under the level that matters a sample's fourfold reading may lie and the sample
// still be read finely: the fourfold filter's droop and grid together miss less than this
// for content up to about 20.5 kHz at 44.1 kHz.
inline constexpr double kFineGateDB = 3.0;
inline constexpr double kFineGate = 0.7079457843841379;  // 10^(-3/20)

// fineTaps[j][k]: weight of input sample t - 47 + j in the point k/16 of a sample after t,
// for k = 1 .. 15 (row k = 0 unused: that point is the sample itself). Built once before
// main runs; read-only afterwards.
using FineTaps = std::array<std::array<double, kFinePoints>, kFineTaps>;
extern const FineTaps fineTaps;

// The largest |value| over both channels at sample t and at the fifteen points between it
// and the next sample. Samples outside [0, n) count as zero.
double finePeakAt(std::span<const double> L, std::span<const double> R, std::size_t t);

// finePeakAt(L, R, t) into fine[t - from] for each t in [from, to) whose fourfold reading
// coarse[t - from] reaches `gate`; the other entries are left as they are. The range's two
// halves run side by side.
void fineReadingsFrom(std::span<const double> L, std::span<const double> R, std::size_t from,
                      std::size_t to, const double* coarse, double gate, double* fine);

// The true peak of both channels in dBTP as that fine reading gives it: the fourfold
// reading finds the largest per-sample peak P, and every sample whose fourfold reading
// reaches P times kFineGate is read finely; the largest fine reading is the result. -400
// for silence or no samples. Counts two units of `progress` per sample.
double fineTruePeakDB(const Audio& audio, const Progress& progress = {});

// How many fine readings fineTruePeakDB keeps at most while the largest reading is not yet
// known; past it, the samples are read again once it is. The same result either way.
inline constexpr std::size_t kFineKept = 4096;
double fineTruePeakDB(const Audio& audio, const Progress& progress, std::size_t mostKept);

}  // namespace qv7
