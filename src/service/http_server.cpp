#include "service/http_server.h"

// Boost 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>
// (kept apart so that it stays first)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "service/peer_user.h"
#include "service/request_head.h"

namespace qv7 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kHeaderTimeLimit = std::chrono::seconds(10);
// How long a write may go without any byte taken by the client before the connection is
// closed: a client that stops reading must not hold a connection (and the master slot, and
// the kernel's buffers) for good.
constexpr auto kWriteStallLimit = std::chrono::seconds(30);
// A write that has made no progress for this long counts as stalled: such a connection is
// the first to make room for a new one.
constexpr auto kStalledAfter = std::chrono::milliseconds(500);
// After an answer that left part of a body unread, how long to swallow the rest before
// closing, so that the client sees the answer rather than a reset.
constexpr auto kLingerTimeLimit = std::chrono::seconds(2);
// After a failed accept (out of descriptors and nothing idle to close), how long to wait
// before trying again.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
// The most connections served at once, and the descriptors kept back from them for the
// rest of the process (standard streams, listener, the context's own, a browser launch);
// each connection costs one.
constexpr std::size_t kConnectionCeiling = 256;
constexpr std::size_t kReservedDescriptors = 32;
// At the bound, how many stalled writers may be cut at once.
constexpr std::size_t kCutsAtOnce = 16;

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return sameHeaderName(a, b); }

std::string_view view(beast::string_view s) { return std::string_view(s.data(), s.size()); }

std::string remoteAddressOf(const tcp::socket& socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  const std::string host = peer.address().to_string();
  const std::string port = std::to_string(peer.port());
  return peer.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

void shutdownNative(tcp::socket::native_handle_type handle) {
#ifdef _WIN32
  ::shutdown(handle, SD_BOTH);
#else
  ::shutdown(handle, SHUT_RDWR);
#endif
}

// Idle connections must not be able to starve the process of descriptors, so the soft
// limit goes up to the hard one; the connection bound follows what is then available.
std::size_t connectionBound() {
#ifdef _WIN32
  return kConnectionCeiling;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kConnectionCeiling;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kConnectionCeiling;
  const auto available = static_cast<std::size_t>(limit.rlim_cur);
  if (available < kReservedDescriptors + 4) return 4;
  return std::min(kConnectionCeiling, available - kReservedDescriptors);
#endif
}

// The end of a request's header ("\r\n\r\n") in what has arrived so far, searching from
// `from`; npos while it is incomplete.
std::size_t headerEnd(std::string_view bytes, std::size_t from) {
  const std::size_t at = bytes.find("\r\n\r\n", from < 3 ? 0 : from - 3);
  return at == std::string_view::npos ? at : at + 4;
}

// A line feed without its carriage return in the header so far (from `from` on). Such a
// header never ends as this server reads one, so it is refused as soon as it shows.
bool bareLineFeed(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return true;
  }
  return false;
}

// Whether the client has closed its side of the connection or reset it. Data it has sent
// and nobody has read yet (a pipelined request) does not hide a close on Linux.
bool peerClosed(tcp::socket::native_handle_type handle) {
#ifdef _WIN32
  WSAPOLLFD p{};
  p.fd = handle;
  p.events = POLLRDNORM;
  if (WSAPoll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char byte;
  const int n = ::recv(handle, &byte, 1, MSG_PEEK);
  return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
#else
  pollfd p{handle, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
#endif
}

// The peer and our end of a connection, for the owner lookup; null for anything but IPv4.
std::optional<std::pair<Endpoint4, Endpoint4>> endpointsOf(const tcp::socket& socket) {
  error_code ec1, ec2;
  const tcp::endpoint peer = socket.remote_endpoint(ec1);
  const tcp::endpoint local = socket.local_endpoint(ec2);
  if (ec1 || ec2 || !peer.address().is_v4() || !local.address().is_v4()) return std::nullopt;
  return std::pair{Endpoint4{peer.address().to_v4().to_bytes(), peer.port()},
                   Endpoint4{local.address().to_v4().to_bytes(), local.port()}};
}

// RFC 9112: a request's body is framed by "chunked" as the last transfer coding or not at
// all; anything else cannot be delimited, and guessing would read the body as the next
// request.
bool framingUnknown(const http::request_parser<http::buffer_body>::value_type& head) {
  std::string last;
  bool any = false;
  for (const auto& field : head) {
    if (!equalsIgnoringCase(view(field.name_string()), "Transfer-Encoding")) continue;
    any = true;
    std::string_view list = view(field.value());
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) last = std::string(item);
    }
  }
  return any && !equalsIgnoringCase(last, "chunked");
}

// An HTTP/1.1 request names exactly one Host; an HTTP/1.0 one may name none.
bool hostCountWrong(const http::request_parser<http::buffer_body>::value_type& head) {
  int hosts = 0;
  for (const auto& field : head) {
    if (equalsIgnoringCase(view(field.name_string()), "Host")) ++hosts;
  }
  return hosts > 1 || (hosts == 0 && head.version() >= 11);
}

const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Length: 0\r\n\r\n";

}  // namespace

// Every connection's socket lives on the one context that `serve` runs, so a connection
// costs a single descriptor. Its thread hands each operation to that context and waits for
// it; the stream is touched only there while an operation is under way.
struct HttpServer::State {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  RequestHandler handler;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::size_t bound = kConnectionCeiling;

  // Open connections by number (oldest first), so that `close` can cut every one of them
  // at once and a new client can take the place of the oldest idle one.
  enum class Phase { waiting, handling, writing };
  struct Open {
    tcp::socket::native_handle_type handle;
    Phase phase = Phase::waiting;  // waiting: for a request's header
    bool cut = false;              // shut down to make room
    // While writing: when the client last took a byte (or the write began); while waiting:
    // since when.
    std::chrono::steady_clock::time_point lastProgress{};
  };
  std::mutex mu;
  std::map<std::uint64_t, Open> open;
  std::uint64_t nextId = 0;
  bool closed = false;
  bool acceptWaiting = false;  // at the bound: the next accept waits for a connection to end
  std::atomic<int> live{0};

  void acceptNext(const std::shared_ptr<State>& self);
  // With `mu` held. `onlyStalled`: never a connection waiting for a request.
  bool cutToMakeRoom(bool onlyStalled = false);
  void connection(const std::shared_ptr<State>& self, std::uint64_t id, tcp::socket socket);
  void setPhase(std::uint64_t id, Phase phase);
  void wroteSome(std::uint64_t id);

  // Runs one asynchronous operation on the serving context and waits for it. After
  // `close` nothing new starts: the answer is operation_aborted.
  template <class Start>
  error_code runOp(Start start) {
    std::mutex doneMu;
    std::condition_variable doneCv;
    bool done = false;
    error_code result = asio::error::operation_aborted;
    auto finish = [&](error_code ec, std::size_t = 0) {
      std::lock_guard lock(doneMu);
      result = ec;
      done = true;
      doneCv.notify_one();
    };
    {
      std::lock_guard lock(mu);
      if (closed) return result;
      asio::post(ioc, [&] {
        try {
          start(finish);
        } catch (...) {
          finish(asio::error::no_memory);
        }
      });
    }
    std::unique_lock lock(doneMu);
    doneCv.wait(lock, [&] { return done; });
    return result;
  }
};

// Room is made first at the cost of a connection whose client has stopped taking its
// answer (the one stalled longest), then of the one that has waited longest for a request.
// A connection whose request is being handled, or whose answer is flowing, is never cut.
bool HttpServer::State::cutToMakeRoom(bool onlyStalled) {
  const auto now = std::chrono::steady_clock::now();
  Open* pick = nullptr;
  for (auto& [id, c] : open) {
    if (c.cut || c.phase != Phase::writing || now - c.lastProgress < kStalledAfter) continue;
    if (!pick || c.lastProgress < pick->lastProgress) pick = &c;
  }
  // One waiting for a request goes only once it has waited as long: a client just accepted
  // (or just answered) has had no time to send its request yet.
  if (!pick && !onlyStalled) {
    for (auto& [id, c] : open) {
      if (c.cut || c.phase != Phase::waiting || now - c.lastProgress < kStalledAfter) continue;
      if (!pick || c.lastProgress < pick->lastProgress) pick = &c;
    }
  }
  if (!pick) return false;
  pick->cut = true;
  shutdownNative(pick->handle);
  return true;
}

void HttpServer::State::setPhase(std::uint64_t id, Phase phase) {
  std::lock_guard lock(mu);
  if (const auto it = open.find(id); it != open.end()) {
    it->second.phase = phase;
    it->second.lastProgress = std::chrono::steady_clock::now();
  }
}

void HttpServer::State::wroteSome(std::uint64_t id) {
  std::lock_guard lock(mu);
  if (const auto it = open.find(id); it != open.end()) {
    it->second.lastProgress = std::chrono::steady_clock::now();
  }
}

void HttpServer::State::acceptNext(const std::shared_ptr<State>& self) {
  {
    std::lock_guard lock(mu);
    if (closed) return;
    if (open.size() >= bound) {
      // Full: a stalled or idle connection makes room, and the accept waits until a
      // connection has ended. When none can go yet (writers not stalled long enough), it
      // looks again shortly.
      acceptWaiting = true;
      // Clients that have stopped reading come in crowds: several of them go at once, so
      // that those waiting to be accepted are not let in one at a time.
      bool cut = false;
      for (std::size_t i = 0; i < kCutsAtOnce && cutToMakeRoom(i > 0); ++i) cut = true;
      if (!cut) {
        auto timer = std::make_shared<asio::steady_timer>(ioc, kAcceptRetryDelay);
        timer->async_wait([self, timer](error_code) {
          {
            std::lock_guard lock(self->mu);
            if (!self->acceptWaiting || self->closed) return;
            self->acceptWaiting = false;
          }
          self->acceptNext(self);
        });
      }
      return;
    }
  }
  auto socket = std::make_shared<tcp::socket>(ioc);
  acceptor.async_accept(*socket, [self, socket](error_code ec) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: make room if there is an idle connection, else try
      // again shortly rather than spin.
      {
        std::lock_guard lock(self->mu);
        if (self->cutToMakeRoom()) {
          self->acceptWaiting = true;
          return;
        }
      }
      auto timer = std::make_shared<asio::steady_timer>(self->ioc, kAcceptRetryDelay);
      timer->async_wait([self, timer](error_code) {
        if (self->acceptor.is_open()) self->acceptNext(self);
      });
      return;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(self->mu);
      id = self->nextId++;
      Open fresh{socket->native_handle()};
      fresh.lastProgress = std::chrono::steady_clock::now();
      self->open.emplace(id, fresh);
    }
    self->live.fetch_add(1);
    try {
      std::thread([self, id, socket] {
        try {
          self->connection(self, id, std::move(*socket));
        } catch (...) {
          // A connection's failure is its own; the service goes on.
        }
        self->live.fetch_sub(1);
      }).detach();
    } catch (...) {
      // No thread to be had: drop this connection.
      self->live.fetch_sub(1);
      std::lock_guard lock(self->mu);
      self->open.erase(id);
      error_code ignored;
      socket->close(ignored);
    }
    self->acceptNext(self);
  });
}

namespace {

// One connection's requests, one after another, on the connection's own thread. Its steps
// are those of any HTTP session: read the head, read the body (when the handler asks for
// it), write the answer; an answer that does not keep the connection alive ends it, and
// one that left part of a body unread lingers first.
class Connection {
 public:
  using Phase = HttpServer::State::Phase;

  Connection(HttpServer::State& server, std::uint64_t id, beast::tcp_stream& stream)
      : server_(server),
        id_(id),
        stream_(stream),
        remote_(remoteAddressOf(stream.socket())),
        handle_(stream.socket().native_handle()) {}

  void serve();

 private:
  // The next request's head, parsed and checked; null when the connection ends here: the
  // client went, timed out or was cut, or its head was refused with an answer.
  std::optional<Request> readHead();
  // The head's length once the whole of it has arrived; null as for `readHead`.
  std::optional<std::size_t> gatherHead();
  // The handler's `readBody` for `request`.
  bool readBody(Request& request, std::uint64_t cap, Bytes& out);
  error_code writeAnswer(Response& response, const Request& request, bool keepAlive);
  // Writes `bytes`; `held`, what the answer holds, is let go by the rule written there.
  error_code writeHolding(std::vector<asio::const_buffer> bytes, std::shared_ptr<void> held);
  void linger();
  // Answers a request that never reaches the handler; the connection then ends.
  void refuse(const std::string& answer) { writeAll({asio::buffer(answer)}); }
  // Writes all of `buffers`, closing the connection's way out when the client takes nothing
  // for `kWriteStallLimit`.
  error_code writeAll(std::vector<asio::const_buffer> buffers);

  HttpServer::State& server_;
  const std::uint64_t id_;
  beast::tcp_stream& stream_;
  const std::string remote_;
  const tcp::socket::native_handle_type handle_;
  beast::flat_buffer buffer_;
  bool first_ = true;
  // Whose process is on the other end is asked once, at the first request.
  std::optional<bool> ownUser_;
  // The request under way: a parser made afresh for each one, which goes on to read its
  // body; whether the client waits for a "100 Continue" before sending the body; whether
  // reading the body failed.
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool continueOwed_ = false;
  bool readFailed_ = false;
};

void Connection::serve() {
  bool keepAlive = true;
  while (keepAlive) {
    std::optional<Request> request = readHead();
    if (!request) return;
    request->readBody = [this, &request](std::uint64_t cap, Bytes& out) {
      return readBody(*request, cap, out);
    };
    Response response;
    server_.handler(response, *request);  // an exception ends the connection without an answer

    // The connection carries another request only when this one's body is behind it; one
    // whose body was left unread lingers before it closes.
    const bool bodyLeftUnread = !parser_->is_done() && !readFailed_;
    keepAlive = parser_->get().keep_alive() && parser_->is_done() && !readFailed_;
    if (writeAnswer(response, *request, keepAlive)) return;
    if (bodyLeftUnread) linger();
  }
}

std::optional<Request> Connection::readHead() {
  parser_.reset();
  server_.setPhase(id_, Phase::waiting);
  // A keep-alive connection may stay idle as long as it likes; the header's time starts
  // with its first byte. A new connection's starts with the accept.
  if (!first_ && buffer_.size() == 0) {
    const error_code ec = server_.runOp([&](auto done) {
      stream_.socket().async_wait(tcp::socket::wait_read, [done](error_code e) { done(e); });
    });
    if (ec) return std::nullopt;
  }
  first_ = false;
  const std::optional<std::size_t> end = gatherHead();
  if (!end) return std::nullopt;
  server_.setPhase(id_, Phase::handling);

  parser_.emplace();
  limitRequestParser(*parser_);
  error_code parsed;
  std::size_t used = 0;
  try {
    used = parser_->put(asio::buffer(buffer_.data().data(), *end), parsed);
  } catch (const std::length_error&) {
    refuse(kHeaderTooLarge);
    return std::nullopt;
  }
  if (parsed || !parser_->is_header_done() || used != *end) {
    // A malformed request: say so and hang up; it never reaches the handler.
    refuse(kBadRequest);
    return std::nullopt;
  }
  buffer_.consume(used);
  if (framingUnknown(parser_->get()) || hostCountWrong(parser_->get())) {
    refuse(kBadRequest);
    return std::nullopt;
  }

  Request request = requestFromHeader(*parser_, remote_);
  if (!ownUser_) {
    const auto ends = endpointsOf(stream_.socket());
    ownUser_ = ends && peerIsOwnUser(ends->first, ends->second);
  }
  request.ownUser = *ownUser_;
  const std::string* expect = request.header("Expect");
  continueOwed_ = expect && equalsIgnoringCase(*expect, "100-continue");
  readFailed_ = false;
  return request;
}

// The header is gathered whole before it is parsed, so that the parser (whose fields cannot
// hold one of 64 KiB or more) runs where a failure is this request's alone.
std::optional<std::size_t> Connection::gatherHead() {
  std::size_t end = std::string_view::npos;
  std::size_t searched = 0;
  const auto deadline = std::chrono::steady_clock::now() + kHeaderTimeLimit;
  for (;;) {
    const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    end = headerEnd(have, searched);
    if (bareLineFeed(have.substr(0, end == std::string_view::npos ? have.size() : end), searched)) {
      refuse(kBadRequest);
      return std::nullopt;
    }
    if (end != std::string_view::npos || have.size() >= kRequestHeaderLimit) break;
    searched = have.size();
    const error_code ec = server_.runOp([&](auto done) {
      stream_.expires_at(deadline);
      stream_.async_read_some(buffer_.prepare(64 * 1024),
                              [this, done](error_code e, std::size_t n) {
                                stream_.expires_never();
                                buffer_.commit(n);
                                done(e);
                              });
    });
    if (ec) return std::nullopt;  // gone, timed out or cut
  }
  if (end == std::string_view::npos || end > kRequestHeaderLimit) {
    refuse(kHeaderTooLarge);
    return std::nullopt;
  }
  return end;
}

bool Connection::readBody(Request& request, std::uint64_t cap, Bytes& out) {
  out.clear();
  if (continueOwed_) {
    continueOwed_ = false;
    static const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    if (writeAll({asio::buffer(goOn)})) {
      readFailed_ = true;
      return false;
    }
  }
  auto& parser = *parser_;
  if (const auto length = parser.content_length()) {
    out.reserve(static_cast<std::size_t>(std::min(*length, cap)));
  }
  // The buffer grows a chunk at a time and only when full, so each byte is cleared once
  // however small the reads are; the reservation above keeps it from moving.
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t filled = 0;
  while (!parser.is_done() && filled < cap) {
    if (filled == out.size()) {
      out.resize(filled + static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, cap - filled)));
    }
    parser.get().body().data = out.data() + filled;
    parser.get().body().size = out.size() - filled;
    const error_code e =
        server_.runOp([&](auto done) { http::async_read_some(stream_, buffer_, parser, done); });
    filled = out.size() - parser.get().body().size;
    if (request.bodyReceived) request.bodyReceived(filled);
    if (e && e != http::error::need_buffer) {
      out.resize(filled);
      readFailed_ = true;
      return false;
    }
  }
  out.resize(filled);
  request.clientGone = [handle = handle_] { return peerClosed(handle); };
  return true;
}

// The handler's answer as it left it: its status, its headers in its order, and the
// framing that this connection needs.
error_code Connection::writeAnswer(Response& response, const Request& request, bool keepAlive) {
  http::response<http::vector_body<std::uint8_t, SignalAllocator<std::uint8_t>>> answer;
  answer.version(11);
  answer.result(response.status == 0 ? 200 : static_cast<unsigned>(response.status));
  for (const Header& h : response.headers) answer.set(h.name, h.value);
  answer.keep_alive(keepAlive);
  const std::size_t size = response.body.size();
  answer.body() = std::move(response.body);
  // A length the handler set stays where it put it (the master answer's header order).
  const bool lengthGiven = response.header("Content-Length") != nullptr;
  if (answer.result_int() != 204 && answer.result_int() != 304 && !lengthGiven) {
    answer.content_length(size);
  }
  if (request.method == "HEAD") answer.body().clear();  // the length says what GET would send

  // The header and the body go out as they are.
  std::ostringstream headText;
  headText << answer.base();
  const std::string headBytes = headText.str();
  const auto& body = answer.body();
  std::vector<asio::const_buffer> bytes{asio::buffer(headBytes)};
  if (!body.empty()) bytes.push_back(asio::buffer(body.data(), body.size()));
  return writeHolding(std::move(bytes), std::move(response.heldUntilSent));
}

// The server's one rule for what an answer holds (the master slot): it is let go once all of
// the answer but its last byte has been written, or as soon as that write fails (the client
// gone, the write given up on, the connection cut or the server closed); the last byte
// follows. So the slot is free before the client can have its whole answer, and a next
// request right after it finds the slot free, while a client that does not read keeps it
// held until the write gives up on it. Should anything throw on the way, the hold goes with
// the unwinding, before the connection closes.
error_code Connection::writeHolding(std::vector<asio::const_buffer> bytes,
                                    std::shared_ptr<void> held) {
  asio::const_buffer last;
  if (held) {
    asio::const_buffer& final = bytes.back();
    last = asio::buffer(static_cast<const char*>(final.data()) + final.size() - 1, 1);
    final = asio::buffer(final.data(), final.size() - 1);
  }
  error_code ec = writeAll(std::move(bytes));
  held.reset();
  if (!ec && last.size() > 0) ec = writeAll({last});
  return ec;
}

// After an answer that left part of a body unread, the rest is swallowed for a while before
// closing, so that the client sees the answer rather than a reset.
void Connection::linger() {
  error_code ignored;
  server_.runOp([&](auto done) {
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    done({});
  });
  std::vector<char> scratch(16384);
  const auto lingerEnd = std::chrono::steady_clock::now() + kLingerTimeLimit;
  while (!server_.runOp([&](auto done) {
    stream_.expires_at(lingerEnd);
    stream_.async_read_some(asio::buffer(scratch), [this, done](error_code e, std::size_t) {
      stream_.expires_never();
      done(e);
    });
  })) {
  }
}

error_code Connection::writeAll(std::vector<asio::const_buffer> buffers) {
  server_.setPhase(id_, Phase::writing);
  beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
  error_code ec;
  while (!ec && beast::buffer_bytes(rest) > 0) {
    ec = server_.runOp([&](auto done) {
      stream_.expires_after(kWriteStallLimit);
      stream_.async_write_some(rest, [this, &rest, done](error_code e, std::size_t n) {
        stream_.expires_never();
        rest.consume(n);
        done(e);
      });
    });
    server_.wroteSome(id_);
  }
  server_.setPhase(id_, Phase::handling);
  return ec;
}

}  // namespace

void HttpServer::State::connection(const std::shared_ptr<State>& self, std::uint64_t id,
                                   tcp::socket socket) {
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  try {
    Connection(*this, id, *stream).serve();
  } catch (...) {
  }
  // Out of the list before its descriptor is closed, so that a new connection given the
  // same number is never cut in its place.
  {
    std::lock_guard lock(mu);
    open.erase(id);
  }
  // The stream is closed and let go on the serving context, where its timer lives.
  runOp([&](auto done) {
    error_code ignored;
    stream->socket().close(ignored);
    stream.reset();
    done({});
  });
  stream.reset();  // after a close, runOp ran nothing: drop it here
  // Its descriptor is free again: an accept waiting for room may go on.
  std::lock_guard lock(mu);
  if (acceptWaiting && !closed) {
    acceptWaiting = false;
    asio::post(ioc, [self] { self->acceptNext(self); });
  }
}

HttpServer::HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
  error_code ignored;
  state_->acceptor.close(ignored);
}

std::unique_ptr<HttpServer> HttpServer::listen(std::uint16_t port) {
  auto state = std::make_shared<State>();
  error_code ec;
  auto& acceptor = state->acceptor;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return nullptr;
#ifdef _WIN32
  // Nobody else may bind the port while we hold it, not even with SO_REUSEADDR.
  BOOL exclusive = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
    return nullptr;
  }
#else
  // Lets a restart bind while old connections linger in TIME_WAIT; a live listener still
  // holds the port against us.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return nullptr;
#endif
  acceptor.bind(endpoint, ec);
  if (ec) return nullptr;
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return nullptr;
  state->bound = connectionBound();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

void HttpServer::serve(RequestHandler handler) {
  state_->handler = std::move(handler);
  // The context serves every connection, so it runs until `close` even while none of them
  // has an operation under way; then until the last operation has ended.
  state_->keepRunning.emplace(state_->ioc.get_executor());
  state_->acceptNext(state_);
  for (;;) {
    try {
      state_->ioc.run();
      break;
    } catch (...) {
      // Nothing posted there throws; should anything, serving goes on.
    }
  }
}

void HttpServer::close() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    for (const auto& [id, c] : state_->open) shutdownNative(c.handle);
  }
  const std::shared_ptr<State> state = state_;
  asio::post(state->ioc, [state] {
    error_code ignored;
    state->acceptor.close(ignored);
    state->keepRunning.reset();
  });
}

int HttpServer::liveConnections() const { return state_->live.load(); }

void postAndForget(std::uint16_t port, const std::string& path, const std::string& origin,
                   std::chrono::milliseconds limit) {
  asio::io_context ioc{1};
  beast::tcp_stream stream(ioc);
  http::request<http::empty_body> request{http::verb::post, path, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::origin, origin);
  request.content_length(0);
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  // One deadline for connecting, sending and reading the answer's header; its body is not
  // read.
  stream.expires_after(limit);
  stream.async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [&](error_code ec) {
        if (ec) return;
        http::async_write(stream, request, [&](error_code ec2, std::size_t) {
          if (ec2) return;
          http::async_read_header(stream, buffer, parser, [](error_code, std::size_t) {});
        });
      });
  error_code ignored;
  ioc.run(ignored);
  stream.socket().close(ignored);
}

}  // namespace qv7
