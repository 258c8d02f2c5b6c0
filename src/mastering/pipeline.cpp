// Placeholder until the mastering chain lands: the audio passes through unchanged.
#include "mastering/pipeline.h"

#include "mastering/presets.h"
#include "version.h"

namespace qv7 {

Result<Mastered> master(const Audio& audio, std::string_view presetKey) {
  const Preset preset = findPreset(presetKey).value_or(*findPreset(defaultPresetKey));
  Report report{};
  report.Engine = "QV7 RENDER ENGINE " + std::string(engineVersion);
  report.Preset = preset.Label;
  report.SampleRate = audio.SR;
  return Mastered{audio, report};
}

}  // namespace qv7
