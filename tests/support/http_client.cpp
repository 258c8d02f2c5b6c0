/*
 * Sends HTTP requests over a blocking loopback socket and parses the answers. Reads for an answer
 * go through fill(), which appends to buffer_; readResponse() and readUntil() cut what they
 * consume off its front, so early bytes of a following answer stay for the next call.
 * closedByPeer() reads the socket directly and drops the data, so it belongs after the last answer
 * of interest. Each wait turns its timeout into one deadline that its partial reads share.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace qv7::test {
namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

int connectTo(std::uint16_t port) {
  // The caller owns the descriptor returned. Close-on-exec keeps it out of spawned programs, where
  // a copy would hold the connection open after close() here.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Without this, Nagle's algorithm may hold back a small piece until earlier data is
  // acknowledged, which would blur the timing of sendSlowly().
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return &v;
  }
  return nullptr;
}

std::string rawRequest(std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body, bool withLength) {
  std::string out;
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  out += "Host: 127.0.0.1:8766\r\n";
  for (const auto& [n, v] : headers) out.append(n).append(": ").append(v).append("\r\n");
  if (!body.empty() || withLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

HttpConnection::HttpConnection(std::uint16_t port) : fd_(connectTo(port)) {
  if (fd_ < 0) throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
}

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close(), such as the destructor's, harmless and lets fill() fail at once. Bytes
  // already in buffer_ remain readable.
  fd_ = -1;
}

void HttpConnection::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a broken connection into an error return; otherwise SIGPIPE could end the
    // test process. The kernel may take only part of the bytes, so the loop goes on with the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpConnection::sendSlowly(std::string_view bytes, std::size_t piece,
                                std::chrono::milliseconds pause) {
  while (!bytes.empty()) {
    // Ten bytes with a piece of 4 go out as 4, 4 and 2. The piece must be at least 1, since 0
    // would never shorten bytes.
    const std::size_t n = std::min(piece, bytes.size());
    if (!send(bytes.substr(0, n))) return false;
    bytes.remove_prefix(n);
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Less than a millisecond left rounds to 0 and counts as expired. The check also keeps a
  // negative timeout from poll(), which would wait without limit.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  if (ready <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffer_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<HttpResponse> HttpConnection::readResponse(std::chrono::milliseconds timeout,
                                                         bool headOnly) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  HttpResponse r;
  for (;;) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200" is 12 characters, with the status code at offset 9.
    if (statusLine.size() < 12 || statusLine.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    const int status = std::stoi(statusLine.substr(9, 3));
    if (status >= 100 && status < 200) {
      r.interim.push_back(status);
      continue;
    }
    r.status = status;
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line =
          head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    break;
  }
  // Must come before the length check: an answer to HEAD may announce a length with no bytes
  // behind it, and waiting for them would run into the deadline.
  if (headOnly || r.status == 204 || r.status == 304) return r;
  if (const std::string* length = r.header("Content-Length")) {
    const std::size_t n = std::stoull(*length);
    while (buffer_.size() < n) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
  } else {
    // With no length, the body is all that arrives until fill() fails, so a connection the server
    // keeps open costs the rest of the timeout and still yields an answer.
    while (fill(deadline)) {
    }
    r.body = std::move(buffer_);
    buffer_.clear();
  }
  return r;
}

std::optional<std::string> HttpConnection::readUntil(std::string_view marker,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t at;
  // Searches the whole buffer after each read, so a marker split between two reads is found. On
  // failure the bytes stay in buffer_.
  while ((at = buffer_.find(marker)) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string out = buffer_.substr(0, at + marker.size());
  buffer_.erase(0, at + marker.size());
  return out;
}

bool HttpConnection::closedByPeer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (fd_ < 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::optional<HttpResponse> exchange(std::string_view raw, std::chrono::milliseconds timeout) {
  HttpConnection c;
  if (!c.send(raw)) return std::nullopt;
  return c.readResponse(timeout);
}

bool portAccepts(std::uint16_t port) {
  // The kernel completes the handshake for a listening socket, so success does not show that the
  // program has called accept().
  const int fd = connectTo(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace qv7::test
