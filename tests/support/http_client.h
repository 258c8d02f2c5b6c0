// A raw-socket HTTP/1.1 client for talking to the real service: exact request bytes out,
// status, headers and body back, with the means to upload slowly or stop half-way.
//
//   test::HttpConnection c;                        // 127.0.0.1:8766
//   c.send(test::rawRequest("GET", "/health"));
//   auto r = c.readResponse();                     // nullopt: closed or timed out
//   EXPECT_EQ(r->status, 200);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv7::test {

using namespace std::chrono_literals;

inline constexpr std::uint16_t servicePort = 8766;

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  std::vector<int> interim;  // 1xx answers seen before this one (100 Continue)

  // First value of `name` (any letter case), or null.
  const std::string* header(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return header(name) != nullptr; }
};

// The bytes of a request: request line, "Host", the given headers in order, then
// "Content-Length" when `body` is not empty or `withLength` says so.
std::string rawRequest(std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       std::string_view body = {}, bool withLength = false);

class HttpConnection {
 public:
  // Connects to 127.0.0.1:`port`; throws std::runtime_error when nobody listens.
  explicit HttpConnection(std::uint16_t port = servicePort);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends all of `bytes`; false when the connection broke.
  bool send(std::string_view bytes);
  // Sends `bytes` in pieces of `piece` bytes with `pause` after each.
  bool sendSlowly(std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause);

  // Reads one answer (a reply to HEAD has no body, whatever its length says). Nullopt when
  // the connection ends or `timeout` passes first.
  std::optional<HttpResponse> readResponse(std::chrono::milliseconds timeout = 10s,
                                           bool headOnly = false);

  // The bytes up to and including the first `marker`, or nullopt when the connection ends
  // or `timeout` passes first.
  std::optional<std::string> readUntil(std::string_view marker, std::chrono::milliseconds timeout);

  // True when the server closes the connection within `timeout` (bytes sent meanwhile are
  // read and dropped).
  bool closedByPeer(std::chrono::milliseconds timeout);

  void shutdownWrite();
  void close();  // abrupt: unsent and unread data are dropped

 private:
  // Appends what arrives to `buffer_`; false on end of stream, error or deadline.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection.
std::optional<HttpResponse> exchange(std::string_view raw, std::chrono::milliseconds timeout = 10s);

// True when something accepts connections on 127.0.0.1:`port`.
bool portAccepts(std::uint16_t port = servicePort);

}  // namespace qv7::test
