// The request and answer as the handler sees them, apart from any HTTP library, so that the
// routing and the policies can be exercised in memory as well as over a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace qv7 {

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison, as header names are compared.
bool sameHeaderName(std::string_view a, std::string_view b);

struct Request {
  std::string method;
  std::string target;                          // as sent on the request line: path and query
  std::vector<Header> headers;                 // in arrival order
  std::string remoteAddress;                   // "host:port", an IPv6 host in square brackets
  std::optional<std::uint64_t> contentLength;  // absent when none was declared (chunked)
  // Reads the whole body into `out`, stopping silently after `cap` bytes. False when the
  // client sends fewer bytes than it declared or goes away. Unset: nothing to read.
  std::function<bool(std::uint64_t cap, Bytes& out)> readBody;
  // When set, told the bytes of the body received so far as readBody goes on.
  std::function<void(std::uint64_t received)> bodyReceived;
  // Once the body has been read: true when the client has closed the connection or reset
  // it (nobody is left to receive the answer). Unset: cannot tell.
  std::function<bool()> clientGone;
  // False when the connection comes from a process of another user of this machine.
  bool ownUser = true;

  // First value of the header `name`, or null when absent.
  const std::string* header(std::string_view name) const;
};

struct Response {
  int status = 0;  // 0 until the status has been sent
  std::vector<Header> headers;
  Bytes body;
  // Kept alive while the answer is being written: the server lets go of it once all but the
  // answer's last byte is out, or at once when that write fails. The master slot rides
  // here, so a client still downloading its WAV keeps the engine busy.
  std::shared_ptr<void> heldUntilSent;

  // Sets `name` to `value`, replacing any earlier value of the same name.
  void set(std::string_view name, std::string value);
  const std::string* header(std::string_view name) const;
  // Sends the status; the headers set so far go out with it. Later calls are ignored.
  void sendStatus(int code);
  void write(std::string_view bytes);
};

}  // namespace qv7
