/*
 * Holds the mastering presets and looks them up by exact key, giving an empty optional for an
 * unknown one.
 */
#include "mastering/presets.h"

namespace qv7 {

const std::map<std::string, Preset, std::less<>> presets = {
    //            Label        LUFS   Ceil  Clip  Drive Glue  Low  LowMid Air
    {"club", {"CLUB", -9, -1, 1.5, 0.45, 0.55, 1, -1, 1}},
    {"stream", {"STREAMING", -14, -1, 0, 0.3, 0.4, 0.5, -0.5, 0.8}},
    {"dynamic", {"DIN\xC3\x81MICO", -12, -1, 0, 0.2, 0.25, 0.5, -0.5, 0.5}},
    {"loud", {"LOUD / DJ", -7.5, -0.8, 2.5, 0.6, 0.65, 1, -1, 1.2}},
};

// The map's std::less<> lets find compare the string_view directly, without building a
// std::string.
std::optional<Preset> findPreset(std::string_view key) {
  const auto it = presets.find(key);
  if (it == presets.end()) return std::nullopt;
  return it->second;
}

}  // namespace qv7
