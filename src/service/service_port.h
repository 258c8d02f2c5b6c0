// The engine's one address: 127.0.0.1 and this port. The port is also the single-instance
// lock, the engine's own origin and part of the Host names it answers to, so it is written
// here once and everything else is made from it.
#pragma once

#include <cstdint>
#include <string>

namespace qv7 {

inline constexpr std::uint16_t kServicePort = 8766;

// "http://127.0.0.1:8766": the origin of the engine's own page and of its stop command.
inline std::string serviceOrigin() { return "http://127.0.0.1:" + std::to_string(kServicePort); }

}  // namespace qv7
