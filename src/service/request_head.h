// A request's header as the HTTP parser hands it over, turned into the handler's Request.
// The server and the request fuzz target share this, so both see a request the same way.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "service/http_message.h"

namespace qv7 {

// The most a request's header may hold, request line included.
inline constexpr std::uint32_t kRequestHeaderLimit = 1 << 20;

// Limits for a Beast request parser before it reads a header. The declared body length is
// not limited here: Beast would refuse a large one as soon as the header is in, and the
// master endpoint applies its own bounds.
template <class Parser>
void limitRequestParser(Parser& parser) {
  parser.header_limit(kRequestHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// A target in absolute form ("http://host:port/path?query", RFC 9112 section 3.2.2) names
// the authority that the request is for: it replaces any Host header, so that the Host
// allow-list judges it, and the rest is the target as routing sees it ("/" when empty).
inline void takeAuthorityFromTarget(Request& request) {
  const std::string& t = request.target;
  std::size_t schemeEnd = 0;
  for (const char* scheme : {"http://", "https://"}) {
    const std::string_view s(scheme);
    if (t.size() < s.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = t[i];
      same = same && (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == s[i];
    }
    if (same) schemeEnd = s.size();
  }
  if (schemeEnd == 0) return;
  const std::size_t pathAt = t.find_first_of("/?#", schemeEnd);
  const std::string authority =
      t.substr(schemeEnd, pathAt == std::string::npos ? std::string::npos : pathAt - schemeEnd);
  std::string rest = pathAt == std::string::npos ? std::string("/") : t.substr(pathAt);
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  std::erase_if(request.headers, [](const Header& h) { return sameHeaderName(h.name, "Host"); });
  request.headers.push_back(Header{"Host", authority});
  request.target = std::move(rest);
}

// The Request for a parser whose header is done; the body is left to `readBody`.
template <class Parser>
Request requestFromHeader(const Parser& parser, std::string remoteAddress) {
  const auto& head = parser.get();
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  }
  takeAuthorityFromTarget(request);
  request.remoteAddress = std::move(remoteAddress);
  if (const auto length = parser.content_length()) request.contentLength = *length;
  return request;
}

}  // namespace qv7
