// A request's header as the HTTP parser hands it over, turned into the handler's Request.
// The server and the request fuzz target share this, so both see a request the same way.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "service/http_message.h"

namespace qv7 {

// The most a request's header may hold, request line included.
inline constexpr std::uint32_t requestHeaderLimit = 1 << 20;

// Limits for a Beast request parser before it reads a header. The declared body length is
// not limited here: Beast would refuse a large one as soon as the header is in, and the
// master endpoint applies its own bounds.
template <class Parser>
void limitRequestParser(Parser& parser) {
  parser.header_limit(requestHeaderLimit);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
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
  request.remoteAddress = std::move(remoteAddress);
  if (const auto length = parser.content_length()) request.contentLength = *length;
  return request;
}

}  // namespace qv7
