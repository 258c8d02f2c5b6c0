#include "service/origin_policy.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "build_settings.h"
#include "service/service_port.h"

namespace qv7 {

const std::array<std::string, 5> allowedOrigins = {
    std::string(settings::appOrigin),
    std::string(settings::appWwwOrigin),
    "http://127.0.0.1:4176",
    "http://localhost:4176",
    serviceOrigin(),  // the engine's own page and the stop command
};

namespace {

using Bytes16 = std::array<std::uint8_t, 16>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Host and port of "host:port" or "[host]:port". The port may be empty; the host may not
// hold brackets, nor (without brackets) a colon.
std::optional<std::string_view> splitHost(std::string_view addr) {
  if (!addr.empty() && addr[0] == '[') {
    const std::size_t close = addr.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (close + 1 >= addr.size() || addr[close + 1] != ':') return std::nullopt;
    const std::string_view host = addr.substr(1, close - 1);
    const std::string_view port = addr.substr(close + 2);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (port.find_first_of("[]:") != std::string_view::npos) return std::nullopt;
    return host;
  }
  const std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = addr.substr(0, colon);
  if (host.find_first_of("[]:") != std::string_view::npos) return std::nullopt;
  if (addr.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return host;
}

// Dotted decimal, four parts of 0..255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t n = 0;
    int value = 0;
    while (n < s.size() && isDigit(s[n]) && n < 4) value = value * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
    out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Groups of up to four hex digits, one "::" at most, optionally ending in dotted decimal.
// No zone suffix.
std::optional<Bytes16> parseIPv6(std::string_view s) {
  Bytes16 out{};
  int filled = 0;  // bytes written so far
  int gap = -1;    // where "::" stands, in bytes
  if (s.substr(0, 2) == "::") {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    if (filled == 16) return std::nullopt;
    // An IPv4 tail fills the last four bytes.
    const std::size_t dot = s.find('.');
    const std::size_t colon = s.find(':');
    if (dot != std::string_view::npos && (colon == std::string_view::npos || dot < colon)) {
      if (filled > 12) return std::nullopt;
      const auto v4 = parseIPv4(s);
      if (!v4) return std::nullopt;
      std::copy(v4->begin(), v4->end(), out.begin() + filled);
      filled += 4;
      s = {};
      break;
    }
    std::size_t n = 0;
    int value = 0;
    while (n < s.size() && hexValue(s[n]) >= 0) {
      if (n == 4) return std::nullopt;
      value = value * 16 + hexValue(s[n++]);
    }
    if (n == 0) return std::nullopt;
    out[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(value >> 8);
    out[static_cast<std::size_t>(filled++)] = static_cast<std::uint8_t>(value & 0xFF);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;  // a zone ("%eth0") or anything else
    s.remove_prefix(1);
    if (!s.empty() && s[0] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = filled;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap < 0) {
    if (filled != 16) return std::nullopt;
    return out;
  }
  if (filled == 16) return std::nullopt;  // "::" must stand for at least one group
  // Move the bytes after the gap to the end.
  const int tail = filled - gap;
  std::copy_backward(out.begin() + gap, out.begin() + filled, out.end());
  std::fill(out.begin() + gap, out.end() - tail, std::uint8_t{0});
  return out;
}

void setCrossOriginHeaders(Response& response, const std::string* origin) {
  if (origin) {
    response.set("Access-Control-Allow-Origin", *origin);
    response.set("Vary", "Origin");
  }
  response.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.set("Access-Control-Allow-Headers", "Content-Type");
  response.set("Access-Control-Expose-Headers", "X-QV7-Report");
  response.set("Access-Control-Allow-Private-Network", "true");
  response.set("Cache-Control", "no-store");
}

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ownHost(std::string_view host) {
  // An optional ":8766" (the engine's port) after the name; anything else after a colon (or
  // an empty port) is another service's authority.
  std::string_view name = host;
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    static const std::string port = std::to_string(kServicePort);  // once, not per request
    if (host.substr(colon + 1) != port) return false;
    name = host.substr(0, colon);
  }
  std::string lower(name);
  for (char& c : lower) c = lowerASCII(c);
  return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

bool loopback(std::string_view remoteAddress) {
  const auto host = splitHost(remoteAddress);
  if (!host) return false;
  if (host->find(':') == std::string_view::npos) {
    const auto v4 = parseIPv4(*host);
    return v4 && (*v4)[0] == 127;
  }
  const auto v6 = parseIPv6(*host);
  if (!v6) return false;
  const auto& b = *v6;
  const bool zeroPrefix = std::all_of(b.begin(), b.begin() + 10, [](auto x) { return x == 0; });
  if (zeroPrefix && b[10] == 0xFF && b[11] == 0xFF) return b[12] == 127;  // IPv4-mapped
  return zeroPrefix && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 &&
         b[15] == 1;
}

bool loopback(const Request& request) { return loopback(request.remoteAddress); }

bool cors(Response& response, const Request& request) {
  const std::string* origin = request.header("Origin");
  if (origin && origin->empty()) origin = nullptr;
  // A page that points a name of its own at this machine sends that name as the Host of
  // its same-origin requests, which carry no Origin: only the engine's own names pass.
  const std::string* host = request.header("Host");
  // Another user's process on this machine is refused like a foreign address: its uploads
  // and its quit are not this user's business.
  const bool allowed = request.ownUser && loopback(request) && (!host || ownHost(*host)) &&
                       (!origin || std::find(allowedOrigins.begin(), allowedOrigins.end(),
                                             *origin) != allowedOrigins.end());
  if (!allowed) {
    response.set("Content-Type", "application/json");
    response.sendStatus(403);
    response.write(R"({"error":"origin"})");
    return false;
  }
  setCrossOriginHeaders(response, origin);
  return true;
}

}  // namespace qv7
