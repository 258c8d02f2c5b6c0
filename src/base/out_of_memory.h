// What the user is told when a master runs out of memory. A WAV of an hour or more can need
// several gigabytes on its way through the chain; running short is an answer, not a crash.
#pragma once

#include <string_view>

namespace qv7 {

inline constexpr std::string_view kOutOfMemoryMessage =
    "memoria insuficiente para masterizar este WAV";

}  // namespace qv7
