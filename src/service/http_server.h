// The HTTP/1.1 server and the one client call of the service, kept in one translation unit
// so that the networking library is compiled once.
//
// Each connection gets a thread of its own that reads a request's header (10 s at most, from
// the first byte of a keep-alive request or from the accept), hands the request to the
// handler and writes the answer; the body is read only when the handler asks for it, so a
// refused upload is never read and a long master never holds up a status query. Pipelined
// requests wait until the answer before them has been written. Nothing limits body reading;
// a write that the client takes nothing of for 30 s closes the connection. All sockets share
// one context, run by `serve`, so a connection costs one descriptor; at start the soft
// descriptor limit is raised to the hard one, and the connections served at once are bounded
// by what that leaves: at the bound, or when descriptors run out, room is made by closing a
// connection whose client has stopped taking its answer, else the oldest one waiting for a
// request's header; one being handled or whose answer flows is never closed. A header is read
// whole before it is parsed: one over 1 MiB, or with a field too large to hold, is answered
// 431; one whose body cannot be framed (a last transfer coding other than chunked), an
// HTTP/1.1 request without exactly one Host, or a line ended by a bare line feed is answered
// 400; either way the connection closes. The owner of the peer's socket is looked up once per
// connection (peer_user.h) and handed to the handler with each request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http_message.h"

namespace qv7 {

using RequestHandler = std::function<void(Response&, Request&)>;

class HttpServer {
 public:
  // Listens on 127.0.0.1:`port`. The port is the single-instance lock, so the socket never
  // shares it: no SO_REUSEPORT, and on Windows SO_EXCLUSIVEADDRUSE. Null when listening
  // fails for any reason.
  static std::unique_ptr<HttpServer> listen(std::uint16_t port);
  ~HttpServer();

  // Serves on the calling thread until `close`.
  void serve(RequestHandler handler);

  // From any thread: closes the listener and every connection at once; requests in
  // progress are cut off. `serve` then returns.
  void close();

  // Connection threads still running (one may be finishing a master after `close`).
  int liveConnections() const;

  struct State;

 private:
  explicit HttpServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// POSTs to http://127.0.0.1:`port``path` with the header Origin: `origin` and no body;
// waits for the answer's header, at most `limit` for the whole exchange. Every outcome is
// ignored.
void postAndForget(std::uint16_t port, const std::string& path, const std::string& origin,
                   std::chrono::milliseconds limit);

}  // namespace qv7
