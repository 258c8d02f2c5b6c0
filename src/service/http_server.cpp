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
#include <sys/socket.h>
#endif

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "service/request_head.h"

namespace qv7 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto headerTimeLimit = std::chrono::seconds(10);
// After an answer that left part of a body unread, how long to swallow the rest before
// closing, so that the client sees the answer rather than a reset.
constexpr auto lingerTimeLimit = std::chrono::seconds(2);

// Runs one asynchronous operation on a connection's own context and waits for it.
template <class Start>
error_code runOp(asio::io_context& ioc, Start start) {
  error_code result = asio::error::operation_aborted;
  start([&result](error_code ec, std::size_t = 0) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return sameHeaderName(a, b); }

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

}  // namespace

struct HttpServer::State {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  RequestHandler handler;

  // Open connections by number, so that `close` can cut every one of them at once.
  std::mutex mu;
  std::map<std::uint64_t, tcp::socket::native_handle_type> open;
  std::uint64_t nextId = 0;
  bool closed = false;
  std::atomic<int> live{0};

  void acceptNext(const std::shared_ptr<State>& self);
  void connection(asio::io_context& ioc, tcp::socket& socket);
  void serveRequests(asio::io_context& ioc, beast::tcp_stream& stream);
};

namespace {

// One connection's socket and context, owned by its thread.
struct Peer {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
};

}  // namespace

void HttpServer::State::acceptNext(const std::shared_ptr<State>& self) {
  auto peer = std::make_shared<Peer>();
  acceptor.async_accept(peer->socket, [self, peer](error_code ec) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or the like: try again shortly rather than spin.
      auto timer = std::make_shared<asio::steady_timer>(self->ioc, std::chrono::milliseconds(50));
      timer->async_wait([self, timer](error_code) {
        if (self->acceptor.is_open()) self->acceptNext(self);
      });
      return;
    }
    try {
      self->live.fetch_add(1);
      std::thread([self, peer] {
        try {
          self->connection(peer->ioc, peer->socket);
        } catch (...) {
          // A connection's failure is its own; the service goes on.
        }
        self->live.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      self->live.fetch_sub(1);  // no thread to be had: drop this connection
    }
    self->acceptNext(self);
  });
}

void HttpServer::State::connection(asio::io_context& ioc, tcp::socket& socket) {
  std::uint64_t id;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    id = nextId++;
    open.emplace(id, socket.native_handle());
  }
  beast::tcp_stream stream(std::move(socket));
  try {
    serveRequests(ioc, stream);
  } catch (...) {
  }
  {
    std::lock_guard lock(mu);
    open.erase(id);
  }
  error_code ignored;
  stream.socket().close(ignored);
}

void HttpServer::State::serveRequests(asio::io_context& ioc, beast::tcp_stream& stream) {
  beast::flat_buffer buffer;
  const std::string remote = remoteAddressOf(stream.socket());
  bool first = true;
  for (;;) {
    // A keep-alive connection may stay idle as long as it likes; the header's time starts
    // with its first byte. A new connection's starts with the accept.
    if (!first && buffer.size() == 0) {
      error_code ec = runOp(ioc, [&](auto done) {
        stream.socket().async_wait(tcp::socket::wait_read, [done](error_code e) { done(e); });
      });
      if (ec) return;
    }
    first = false;

    http::request_parser<http::buffer_body> parser;
    limitRequestParser(parser);

    stream.expires_after(headerTimeLimit);
    error_code ec =
        runOp(ioc, [&](auto done) { http::async_read_header(stream, buffer, parser, done); });
    stream.expires_never();
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
          ec != asio::error::eof && ec != asio::error::connection_reset &&
          ec != asio::error::operation_aborted) {
        // A malformed request: say so and hang up; it never reaches the handler.
        static const std::string badRequest =
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        runOp(ioc, [&](auto done) { asio::async_write(stream, asio::buffer(badRequest), done); });
      }
      return;
    }

    auto& head = parser.get();
    Request request = requestFromHeader(parser, remote);

    const std::string* expect = request.header("Expect");
    bool continueSent = false;
    bool readFailed = false;
    request.readBody = [&](std::uint64_t cap, std::vector<std::uint8_t>& out) {
      out.clear();
      if (expect && equalsIgnoringCase(*expect, "100-continue") && !continueSent) {
        continueSent = true;
        static const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        if (runOp(ioc, [&](auto done) { asio::async_write(stream, asio::buffer(goOn), done); })) {
          readFailed = true;
          return false;
        }
      }
      if (const auto length = parser.content_length()) {
        out.reserve(static_cast<std::size_t>(std::min(*length, cap)));
      }
      // The buffer grows a chunk at a time and only when full, so each byte is cleared once
      // however small the reads are; the reservation above keeps it from moving.
      constexpr std::size_t chunk = 1 << 20;
      std::size_t filled = 0;
      while (!parser.is_done() && filled < cap) {
        if (filled == out.size()) {
          out.resize(filled +
                     static_cast<std::size_t>(std::min<std::uint64_t>(chunk, cap - filled)));
        }
        parser.get().body().data = out.data() + filled;
        parser.get().body().size = out.size() - filled;
        const error_code e =
            runOp(ioc, [&](auto done) { http::async_read_some(stream, buffer, parser, done); });
        filled = out.size() - parser.get().body().size;
        if (request.bodyReceived) request.bodyReceived(filled);
        if (e && e != http::error::need_buffer) {
          out.resize(filled);
          readFailed = true;
          return false;
        }
      }
      out.resize(filled);
      return true;
    };

    Response response;
    handler(response, request);  // an exception ends the connection without an answer

    http::response<http::vector_body<std::uint8_t>> answer;
    answer.version(11);
    answer.result(response.status == 0 ? 200 : static_cast<unsigned>(response.status));
    for (const Header& h : response.headers) answer.set(h.name, h.value);
    const bool bodyConsumed = parser.is_done() && !readFailed;
    const bool keepAlive = head.keep_alive() && bodyConsumed;
    answer.keep_alive(keepAlive);
    const std::size_t size = response.body.size();
    answer.body() = std::move(response.body);
    if (answer.result_int() != 204 && answer.result_int() != 304) answer.content_length(size);
    if (request.method == "HEAD") answer.body().clear();  // the length says what GET would send

    http::response_serializer<http::vector_body<std::uint8_t>> serializer(answer);
    ec = runOp(ioc, [&](auto done) { http::async_write(stream, serializer, done); });
    if (ec) return;
    if (keepAlive) continue;

    if (!bodyConsumed && !readFailed) {
      error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.expires_after(lingerTimeLimit);
      std::vector<char> scratch(16384);
      while (!runOp(ioc, [&](auto done) { stream.async_read_some(asio::buffer(scratch), done); })) {
      }
    }
    return;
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
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

void HttpServer::serve(RequestHandler handler) {
  state_->handler = std::move(handler);
  state_->acceptNext(state_);
  error_code ignored;
  state_->ioc.run(ignored);
  // close() stops the context with the aborted accept still queued; run it now so it lets
  // go of the state it holds, which would otherwise keep the server alive in a cycle.
  state_->ioc.restart();
  state_->ioc.poll(ignored);
}

void HttpServer::close() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    for (const auto& [id, handle] : state_->open) shutdownNative(handle);
  }
  const std::shared_ptr<State> state = state_;
  asio::post(state->ioc, [state] {
    error_code ignored;
    state->acceptor.close(ignored);
    state->ioc.stop();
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
