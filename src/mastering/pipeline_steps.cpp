/*
 * Turns measured levels into gains and yes-or-no decisions, and applies gains in place. Nothing
 * here keeps state, and samples change in scale alone. trimToCeiling measures the fine true peak,
 * asks trimGain for a factor and passes it to scale.
 */
#include "mastering/pipeline_steps.h"

#include <cmath>
#include <cstddef>

#include "base/two_threads.h"
#include "dsp/exact_math.h"
#include "dsp/fine_true_peak.h"
#include "dsp/oversampling.h"

namespace qv7 {

bool bandApplies(double gainDB, double frequency, double sampleRate) {
  if (std::fabs(gainDB) < 0.001) return false;
  // At a rate of 22000 Hz the 11000 Hz shelf is skipped.
  return frequency < sampleRate / 2;
}

double stagingGain(double lufs) {
  if (lufs > -40) return exact::exp10((-16 - lufs) / 20);
  return 1;
}

bool limiterOnly(double lufs) { return lufs <= -69; }

bool searchStops(double errorLU, double limiterDB) {
  return std::fabs(errorLU) < kSearchToleranceLU || limiterDB < -12;
}

bool gainBoughtNothing(double gainStepDB, double stepLU) {
  // A 2 dB step must add at least 0.1 LU to count.
  return gainStepDB >= kFutileStepDB && stepLU < kFutileShare * gainStepDB;
}

double clipThreshold(const Preset& preset) {
  // The 0.8 cancels the knee's limit of 1.25 t, so the curve tops out Clip dB above the ceiling.
  return exact::exp10((preset.Clip + preset.Ceiling) / 20) * 0.8;
}

void scale(Audio& audio, double gain, const Progress& progress) {
  auto scaleChannel = [&](Signal& x) {
    inCountedPieces(0, x.size(), progress, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) x[i] = x[i] * gain;
    });
  };
  // The channels are independent: one per thread.
  inParallel([&] { scaleChannel(audio.L); }, [&] { scaleChannel(audio.R); });
}

double trimGain(double peakDB, double ceilingDB) {
  // Negated so that a NaN peak also yields 1.
  if (!(peakDB > ceilingDB)) return 1;
  // Land 0.02 dB under the ceiling rather than on it.
  return exact::exp10((ceilingDB - peakDB - 0.02) / 20);
}

double trimToCeiling(Audio& audio, double ceilingDB, const Progress& progress) {
  const double gain = trimGain(fineTruePeakDB(audio, progress), ceilingDB);
  if (gain != 1) scale(audio, gain);
  return gain;
}

double roundReport(double value) { return std::round(value * 100) / 100; }

}  // namespace qv7
