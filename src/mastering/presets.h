// The four built-in mastering presets.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv7 {

struct Preset {
  std::string Label;  // display name (UTF-8)
  double LUFS;        // loudness target, LUFS
  double Ceiling;     // true-peak ceiling, dBTP
  double Clip;        // soft-clipper setting in dB; <= 0 switches it off
  double Drive;       // analog stage amount; <= 0 switches it off
  double Glue;        // glue compressor amount; <= 0 switches it off
  double Low;         // 70 Hz low shelf, net dB
  double LowMid;      // 320 Hz peak, net dB
  double Air;         // 11 kHz high shelf, net dB
};

// Built before main runs; read-only afterwards. Keys are case-sensitive.
extern const std::map<std::string, Preset, std::less<>> presets;
inline constexpr std::array<std::string_view, 4> presetOrder = {"club", "stream", "dynamic",
                                                                "loud"};
inline constexpr std::string_view kDefaultPresetKey = "club";

// A copy of the preset under `key`, if the table has it.
std::optional<Preset> findPreset(std::string_view key);

}  // namespace qv7
