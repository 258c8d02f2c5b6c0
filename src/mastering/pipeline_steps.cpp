#include "mastering/pipeline_steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/exact_math.h"
#include "dsp/oversampling.h"

namespace qv7 {

bool bandApplies(double gainDB, double frequency, double sampleRate) {
  if (std::fabs(gainDB) < 0.001) return false;
  return frequency < sampleRate / 2;
}

double stagingGain(double lufs) {
  if (lufs > -40 && lufs < 0) return exact::exp10((-16 - lufs) / 20);
  return 1;
}

bool limiterOnly(double lufs) { return lufs <= -69; }

bool searchStops(double errorLU, double limiterDB) {
  return std::fabs(errorLU) < 0.2 || limiterDB < -12;
}

double clipThreshold(const Preset& preset) {
  return exact::exp10((preset.Clip + preset.Ceiling) / 20) * 0.8;
}

void scale(Audio& audio, double gain, const Progress& progress) {
  constexpr std::size_t kPiece = 65536;  // samples between two progress reports
  for (Signal* channel : {&audio.L, &audio.R}) {
    for (std::size_t from = 0; from < channel->size(); from += kPiece) {
      const std::size_t to = std::min(channel->size(), from + kPiece);
      for (std::size_t i = from; i < to; ++i) (*channel)[i] = (*channel)[i] * gain;
      progress.advance(static_cast<double>(to - from));
    }
  }
}

double trimGain(double peakDB, double ceilingDB) {
  if (!(peakDB > ceilingDB)) return 1;
  // Land 0.02 dB under the ceiling rather than on it.
  return exact::exp10((ceilingDB - peakDB - 0.02) / 20);
}

double trimToCeiling(Audio& audio, double ceilingDB, const Progress& progress) {
  const double gain = trimGain(truePeakDB(audio, progress), ceilingDB);
  if (gain != 1) scale(audio, gain);
  return gain;
}

double roundReport(double value) { return std::round(value * 100) / 100; }

}  // namespace qv7
