#pragma once

#include <string_view>

namespace qv7 {

// The engine's own version, shown in the banner, the status query and every report.
inline constexpr std::string_view engineVersion = "2.1.0";

}  // namespace qv7
