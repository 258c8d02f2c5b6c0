// SHA-256 (FIPS 180-4), for the fingerprints of the status page's inline script and style
// that its content security policy names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv7 {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// Standard base64 with padding (RFC 4648 section 4).
std::string base64(const std::uint8_t* bytes, std::size_t size);

}  // namespace qv7
