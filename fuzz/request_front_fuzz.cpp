// Fuzz target for everything a request meets before an endpoint runs, without sockets: the
// HTTP parser with the server's limits reads the header, the server's conversion makes the
// handler's Request, then the origin policy, the percent-decoding of path and query and the
// master's length test run on it, as the handler runs them.
//
// Input: the first line is the remote address as the server would report it ("host:port",
// an IPv6 host in brackets); the rest is the bytes the client sent. Besides "no crash", the
// target checks the decisions against plain oracles: the policy's refusal is complete and
// bare, an allowed request came from loopback with no origin or an allowed one and named
// the engine's own host if any, loopback agrees with inet_pton, and the length test admits
// exactly 45 to 1,200,000,000 bytes.

#include <arpa/inet.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>  // ahead of Boost, whose headers use std::exchange

#include "service/handler.h"
#include "service/origin_policy.h"
#include "service/request_head.h"
#include "service/url_decode.h"

namespace {

namespace http = boost::beast::http;

void check(bool ok) {
  if (!ok) std::abort();
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// What loopback() must say for the simple, unambiguous forms "a.b.c.d:port" and
// "[ipv6]:port"; -1 for every other shape, where the oracle has no opinion.
int expectedLoopback(std::string_view remote) {
  std::string host;
  std::size_t colon;
  if (!remote.empty() && remote[0] == '[') {
    const std::size_t close = remote.find(']');
    if (close == std::string_view::npos || close + 1 >= remote.size() || remote[close + 1] != ':')
      return -1;
    host = std::string(remote.substr(1, close - 1));
    colon = close + 1;
    if (host.find_first_of("[]") != std::string::npos) return -1;
  } else {
    colon = remote.rfind(':');
    if (colon == std::string_view::npos) return -1;
    host = std::string(remote.substr(0, colon));
    if (host.find_first_of("[]:") != std::string::npos) return -1;
  }
  if (!allDigits(remote.substr(colon + 1))) return -1;
  if (host.find('\0') != std::string::npos) return 0;
  unsigned char a[16];
  if (inet_pton(AF_INET, host.c_str(), a) == 1) return a[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), a) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a, one, 16) == 0 || (std::memcmp(a, mapped, 12) == 0 && a[12] == 127);
  }
  return 0;
}

// The engine's own Host values, spelt out: its three names, with its port or none.
bool isOwnHost(const std::string& host) {
  std::string lower = host;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* own : {"127.0.0.1", "localhost", "[::1]"}) {
    if (lower == own || lower == std::string(own) + ":8766") return true;
  }
  return false;
}

bool isAllowedOrigin(const std::string& origin) {
  for (const std::string& allowed : qv7::allowedOrigins) {
    if (origin == allowed) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos || newline > 80) return 0;
  const std::string remote(input.substr(0, newline));
  const std::string_view wire = input.substr(newline + 1);

  const bool local = qv7::loopback(remote);
  if (const int expected = expectedLoopback(remote); expected >= 0) check(local == (expected == 1));

  // The header only, as the server reads it before the handler decides anything.
  http::request_parser<http::buffer_body> parser;
  qv7::limitRequestParser(parser);
  boost::beast::error_code ec;
  std::size_t used = 0;
  try {
    while (!parser.is_header_done() && used < wire.size()) {
      const std::size_t n =
          parser.put(boost::asio::buffer(wire.data() + used, wire.size() - used), ec);
      used += n;
      if (ec || n == 0) break;
    }
  } catch (const std::length_error&) {
    return 0;  // a field too large for the parser: the server answers 431
  }
  if (!parser.is_header_done()) return 0;

  qv7::Request request = qv7::requestFromHeader(parser, remote);
  check(request.remoteAddress == remote);

  qv7::Response response;
  const bool allowed = qv7::cors(response, request);
  const std::string* originHeader = request.header("Origin");
  const std::string origin = originHeader ? *originHeader : std::string();
  const std::string* hostHeader = request.header("Host");
  check(allowed == (local && (!hostHeader || isOwnHost(*hostHeader)) &&
                    (origin.empty() || isAllowedOrigin(origin))));
  if (!allowed) {
    // The refusal is complete and carries no cross-origin header.
    check(response.status == 403);
    check(std::string(response.body.begin(), response.body.end()) == "{\"error\":\"origin\"}");
    for (const qv7::Header& h : response.headers) {
      check(h.name.rfind("Access-Control-", 0) != 0 && h.name != "Vary");
    }
    return 0;
  }
  check(response.status == 0);
  const std::string* echoed = response.header("Access-Control-Allow-Origin");
  check(origin.empty() ? echoed == nullptr : (echoed && *echoed == origin));

  // Routing sees the decoded path; the master endpoint the preset and the length test.
  const qv7::Target target = qv7::splitTarget(request.target);
  const std::string_view raw = request.target;
  if (!raw.empty() && raw[0] == '/' && raw.find_first_of("%?#") == std::string_view::npos) {
    check(target.path == raw);
  }
  (void)qv7::queryValue(target.query, "preset");
  const auto length = request.contentLength;
  check(qv7::masterLengthAccepted(length) == (length && *length >= 45 && *length <= 1'200'000'000));
  return 0;
}
