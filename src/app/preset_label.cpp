#include "app/preset_label.h"

#include <array>
#include <utility>

#include "text/unicode_text.h"

namespace qv7 {

std::string presetMenuLabel(std::string_view presetKey) {
  // The menu's labels (windows/installer.nsi), key for key; keys are case-sensitive.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLabels{{
      {"club", "CLUB"},
      {"stream", "STREAMING"},
      {"dynamic", "DIN\u00c1MICO"},
      {"loud", "LOUD"},
  }};
  for (const auto& [key, label] : kLabels) {
    if (key == presetKey) return std::string(label);
  }
  return upperCase(presetKey);
}

}  // namespace qv7
