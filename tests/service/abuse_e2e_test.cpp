// The running service against clients that misbehave: headers that never end or arrive a
// byte a second, oversized and malformed requests, crowds of idle or parallel connections,
// uploads and downloads abandoned halfway, the largest upload sent slowly, and a quit in
// the middle of a master. The program is the real one on the real port; the clients are
// raw sockets, so the bytes on the wire are exactly the ones written here.
//
// Whatever a client does, the service must stay up, keep answering the status query, give
// the master slot back when the request that holds it ends, and stop cleanly when asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/process.h"
#include "support/running_service.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- A raw client -------------------------------------------------------------------

class Connection {
 public:
  // `receiveBuffer`: a small receive buffer makes the peer's large answers stall in
  // writing until this side reads.
  explicit Connection(int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8766);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // False once the peer has gone (the write fails).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send(const Bytes& bytes) {
    return send(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Everything the peer sends until it closes, or until `limit` has passed.
  struct Received {
    std::string bytes;
    bool closed = false;  // the peer closed (or reset) the connection
  };
  Received receiveAll(std::chrono::milliseconds limit) {
    Received r;
    const auto end = Clock::now() + limit;
    char buf[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return r;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        r.closed = true;
        return r;
      }
      r.bytes.append(buf, static_cast<std::size_t>(n));
    }
  }

  // One answer whose header announces its length: reads the header and that many bytes.
  std::string receiveAnswer(std::chrono::milliseconds limit) {
    std::string got;
    const auto end = Clock::now() + limit;
    char buf[65536];
    while (Clock::now() < end) {
      const std::size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        const std::size_t at = got.find("Content-Length: ");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
        if (got.size() >= head + 4 + length) return got;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string bodyOf(const std::string& answer) {
  const std::size_t head = answer.find("\r\n\r\n");
  return head == std::string::npos ? std::string() : answer.substr(head + 4);
}

// One request on a fresh connection; the whole answer (empty when none came).
std::string exchange(const std::string& request, std::chrono::milliseconds limit = 10s) {
  Connection c;
  if (!c.connected() || !c.send(request)) return {};
  return c.receiveAnswer(limit);
}

std::string health() { return exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

bool busy() { return bodyOf(health()).find("\"busy\":true") != std::string::npos; }

std::string masterHead(std::uint64_t length, const std::string& query = "") {
  return "POST /master" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: audio/wav\r\n" +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Half a second of a stereo tone, 16-bit.
Bytes smallWAV(double seconds = 0.5) {
  return fixture::makeWAV16(testing::sineMix(seconds, 44100, {{0.3, 440}}, {{0.3, 660}}));
}

std::string masterRequest(const Bytes& wav) {
  return masterHead(wav.size()) + std::string(wav.begin(), wav.end());
}

// ---- The service under test ----------------------------------------------------------

class AbuseE2E : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Starts the service in the background, through `launcher` when one is given.
  void start(std::vector<std::string> launcher = {}) {
    test::ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    launcher.push_back(QV7_BINARY);
    launcher.push_back("--background");
    // The previous test's service, or another build's, may hold the port a moment longer.
    ASSERT_TRUE(test::waitPortFree(30s)) << "port 8766 is taken";
    service_ = test::Process::start(launcher, options);
    ASSERT_TRUE(service_->waitForOut("en marcha", 10s)) << service_->outSoFar();
  }

  void TearDown() override {
    if (!service_) return;
    // Still up and answering after whatever the test did, and it stops when asked.
    EXPECT_EQ(statusOf(health()), 200) << service_->outSoFar() << service_->errSoFar();
    exchange("POST /quit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    const auto ended = service_->wait(10s);
    ASSERT_TRUE(ended) << "the service did not stop after /quit";
    EXPECT_EQ(ended->exitCode, 0) << ended->err;
  }

  std::unique_ptr<test::Process> service_;
};

// Three clients at once, each holding a header open its own way: silence, header lines that
// never end, and a valid request trickled a byte a second. Each is cut 10 s after it
// connected, whatever it sends, and the status query is answered all along. The bounds
// hold on a busy machine: a limit that restarted with each byte would keep them open far longer.
TEST_F(AbuseE2E, HeadersThatTakeTooLongAreCutAtTenSeconds) {
  struct Outcome {
    bool closed = false;
    double seconds = 0;
  };
  auto client = [](int kind) {
    Connection c;
    const auto start = Clock::now();
    Outcome o;
    if (!c.connected()) return o;
    const std::string trickle =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(20, 'x') + "\r\n\r\n";
    if (kind == 1) c.send("GET /health HTTP/1.1\r\n");
    for (std::size_t i = 0; Clock::now() - start < 30s; ++i) {
      if (kind == 1 && !c.send("X-More: " + std::to_string(i) + "\r\n")) break;
      if (kind == 2 && i < trickle.size() && !c.send(trickle.substr(i, 1))) break;
      const auto r = c.receiveAll(kind == 1 ? 200ms : 1000ms);
      if (r.closed) {
        o.closed = true;
        EXPECT_EQ(r.bytes, "") << "kind " << kind;
        break;
      }
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return o;
  };
  std::vector<std::future<Outcome>> clients;
  for (int kind = 0; kind < 3; ++kind)
    clients.push_back(std::async(std::launch::async, client, kind));

  std::this_thread::sleep_for(2s);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(statusOf(health()), 200);
    std::this_thread::sleep_for(1s);
  }
  for (int kind = 0; kind < 3; ++kind) {
    const Outcome o = clients[kind].get();
    EXPECT_TRUE(o.closed) << "kind " << kind << " still open after " << o.seconds << " s";
    EXPECT_GE(o.seconds, 9.5) << "kind " << kind;
    EXPECT_LE(o.seconds, 29.0) << "kind " << kind;
  }
}

// Malformed or oversized requests are answered with an error or the connection is closed;
// none reaches an endpoint, none stops the service.
TEST_F(AbuseE2E, MalformedAndOversizedRequestsAreRefusedWithoutHarm) {
  std::string manyHeaders = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (int i = 0; i < 20000; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  manyHeaders += "\r\n";

  struct Case {
    std::string name;
    std::string request;
    int status;  // expected status; -1: 431, or a close before the answer could be read
  };
  const Case cases[] = {
      {"binary garbage", std::string("\x00\x01\x02\xff\xfe\r\n\r\n", 9), 400},
      {"no target or version", "GET\r\n\r\n", 400},
      {"unknown version", "GET /health HTTP/9.9\r\n\r\n", 400},
      {"extra word on the request line", "GET /health HTTP/1.1 x\r\n\r\n", 400},
      {"blank request line", "   \r\n\r\n", 400},
      {"header without colon", "GET /health HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
      {"negative length", "POST /master HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"two different lengths",
       "POST /master HTTP/1.1\r\nContent-Length: 50\r\nContent-Length: 60\r\n\r\n", 400},
      {"length beyond 64 bits",
       "POST /master HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
      {"2 MB header line",
       "GET /health HTTP/1.1\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n", -1},
      {"2 MB target", "GET /" + std::string(2 << 20, 'a') + " HTTP/1.1\r\n\r\n", -1},
      // About 300 KB of short headers: within the header limit, so simply served.
      {"20000 headers", manyHeaders, 200},
      {"chunked master",
       "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       413},
      {"largest length plus one", masterHead(1'200'000'001), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);  // the service may hang up before it has read everything
    const auto r = conn.receiveAll(12s);
    EXPECT_TRUE(r.closed);
    if (c.status == -1 && r.bytes.empty()) {
      // The service stopped reading at its header limit and hung up on the rest.
    } else {
      EXPECT_EQ(statusOf(r.bytes), c.status == -1 ? 431 : c.status) << r.bytes.substr(0, 200);
    }
    EXPECT_EQ(statusOf(health()), 200);
  }
  EXPECT_EQ(service_->outSoFar().find("Masterizando"), std::string::npos);
}

// 200 connections that say nothing, and 200 that asked once and keep the connection alive,
// do not keep the status query from being answered.
TEST_F(AbuseE2E, HundredsOfIdleConnectionsLeaveTheServiceAnswering) {
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 400; ++i) {
    idle.push_back(std::make_unique<Connection>());
    ASSERT_TRUE(idle.back()->connected()) << i;
    if (i % 2 == 1) {
      idle.back()->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_EQ(statusOf(idle.back()->receiveAnswer(10s)), 200) << i;
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(statusOf(health()), 200);
  const Bytes wav = smallWAV();
  EXPECT_EQ(statusOf(exchange(masterRequest(wav), 60s)), 200);
}

// A master request whose upload stalls holds the slot: the status page shows it busy, a
// hundred parallel status queries are all answered, other masters get 409 (or 413 when
// their length is out of bounds), and when the client gives up the slot comes back.
TEST_F(AbuseE2E, AStalledLargestUploadHoldsTheSlotUntilItsClientGoesAway) {
  const Bytes wav = smallWAV();
  auto uploader = std::make_unique<Connection>();
  ASSERT_TRUE(uploader->send(masterHead(1'200'000'000)));
  // The start of a real file, a little at a time.
  for (std::size_t sent = 0; sent < 4096; sent += 512) {
    uploader->send(std::string_view(reinterpret_cast<const char*>(wav.data()) + sent, 512));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(test::eventually([] { return busy(); }));

  std::vector<std::future<std::string>> queries;
  for (int i = 0; i < 100; ++i) queries.push_back(std::async(std::launch::async, health));
  for (auto& q : queries) {
    const std::string answer = q.get();
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_NE(bodyOf(answer).find("\"busy\":true"), std::string::npos);
  }
  const std::string second = exchange(masterRequest(wav));
  EXPECT_EQ(statusOf(second), 409);
  EXPECT_EQ(bodyOf(second), "{\"error\":\"el motor est\u00e1 procesando otro WAV\"}\n");
  EXPECT_EQ(statusOf(exchange(masterHead(1'200'000'001))), 413);

  uploader->close();
  EXPECT_TRUE(test::eventually([] { return !busy(); }));
  const std::string next = exchange(masterRequest(wav), 60s);
  EXPECT_EQ(statusOf(next), 200) << next.substr(0, 300);
  EXPECT_EQ(service_->outSoFar().find("x Error"), std::string::npos);
}

// A client that reads only the start of its mastered WAV and hangs up costs nothing: the
// next master is accepted and answered in full.
TEST_F(AbuseE2E, AClientGoneMidDownloadLeavesTheSlotFree) {
  const Bytes wav = smallWAV(2.0);  // about 530 KB back
  {
    Connection c(4096);  // the answer cannot all be on its way before the hang-up
    ASSERT_TRUE(c.send(masterRequest(wav)));
    std::string start;
    const auto end = Clock::now() + 60s;
    while (start.size() < 1000 && Clock::now() < end) {
      auto r = c.receiveAll(100ms);
      start += r.bytes;
      if (r.closed) break;
    }
    EXPECT_EQ(statusOf(start), 200) << start.substr(0, 200);
    c.close();
  }
  EXPECT_TRUE(test::eventually([] { return !busy(); }));
  const std::string full = exchange(masterRequest(wav), 60s);
  EXPECT_EQ(statusOf(full), 200);
  EXPECT_EQ(bodyOf(full).size(), 44u + static_cast<std::size_t>(2.0 * 44100) * 6u);
}

// A quit while a master request is uploading, and one while a master is being processed:
// the service answers the quit and ends with status 0 without waiting for the master.
TEST_F(AbuseE2E, QuitInTheMiddleOfAMasterStopsTheService) {
  const Bytes wav = smallWAV(20.0);
  Connection uploading;
  ASSERT_TRUE(uploading.send(masterHead(wav.size())));
  ASSERT_TRUE(uploading.send(std::string_view(reinterpret_cast<const char*>(wav.data()), 1000)));
  ASSERT_TRUE(test::eventually([] { return busy(); }));

  const std::string quit =
      exchange("POST /quit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(statusOf(quit), 200);
  EXPECT_EQ(bodyOf(quit), "{\"state\":\"off\"}\n");
  const auto ended = service_->wait(10s);
  ASSERT_TRUE(ended) << "the service did not stop with a master uploading";
  EXPECT_EQ(ended->exitCode, 0) << ended->err;
  EXPECT_TRUE(uploading.receiveAll(2s).closed);

  // Again, with the whole file sent and the master under way. The client does not read and
  // its receive buffer is small, so that the request is still running when the quit takes
  // effect however fast this machine masters: still computing, or stalled writing the
  // answer.
  start();
  Connection mastering(4096);
  ASSERT_TRUE(mastering.send(masterRequest(wav)));
  ASSERT_TRUE(service_->waitForOut("Masterizando", 30s));
  EXPECT_EQ(statusOf(exchange("POST /quit HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 200);
  const auto ended2 = service_->wait(10s);
  ASSERT_TRUE(ended2) << "the service did not stop with a master running";
  EXPECT_EQ(ended2->exitCode, 0) << ended2->err;
  EXPECT_TRUE(mastering.receiveAll(10s).closed);
  service_.reset();
}

// The body of a request is framed by "chunked" as the last transfer coding, or by its
// length: any other coding would have the body read as the next request, so it is refused
// with 400 and a close, and what was sent after it is never answered. An HTTP/1.1 request
// names exactly one Host, and that Host names the engine itself (a page that points a name
// of its own at this machine gets the origin refusal). Nothing of this is logged.
TEST_F(AbuseE2E, FramingAndHostDecideBeforeAnyEndpoint) {
  const std::string smuggled = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string refusal = R"({"error":"origin"})";
  struct Case {
    std::string name;
    std::string request;
    int status;
    bool closes;
  };
  auto withCoding = [&](const std::string& coding) {
    return "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
           smuggled;
  };
  auto withHost = [](const std::string& hostLines) {
    return "GET /health HTTP/1.1\r\n" + hostLines + "Connection: close\r\n\r\n";
  };
  const Case cases[] = {
      {"gzip", withCoding("gzip"), 400, true},
      {"identity", withCoding("identity"), 400, true},
      {"chunked then gzip", withCoding("chunked, gzip"), 400, true},
      {"xchunked", withCoding("xchunked"), 400, true},
      {"gzip in a second field",
       "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: gzip\r\n\r\n" +
           smuggled,
       400, true},
      // Chunked last: framed, so the master's own rule answers (no declared length).
      {"gzip then chunked",
       "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n"
       "0\r\n\r\n",
       413, true},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", 400, true},
      {"two Host fields", withHost("Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n"), 400, true},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", 200, true},
      {"rebound name", withHost("Host: rebind.test:8766\r\n"), 403, true},
      {"rebound name without port", withHost("Host: rebind.test\r\n"), 403, true},
      {"empty host", withHost("Host: :8766\r\n"), 403, true},
      {"empty value", withHost("Host:\r\n"), 403, true},
      {"another port", withHost("Host: 127.0.0.1:80\r\n"), 403, true},
      {"own name, other case", withHost("Host: LocalHost:8766\r\n"), 200, true},
      {"IPv6 loopback", withHost("Host: [::1]:8766\r\n"), 200, true},
      {"no port", withHost("Host: 127.0.0.1\r\n"), 200, true},
  };
  const std::size_t loggedBefore = service_->outSoFar().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    ASSERT_TRUE(conn.connected());
    conn.send(c.request);
    const auto r = conn.receiveAll(5s);
    EXPECT_EQ(r.closed, c.closes);
    EXPECT_EQ(statusOf(r.bytes), c.status) << r.bytes.substr(0, 200);
    // One answer only: the bytes after a refused request are never served.
    EXPECT_EQ(r.bytes.find("HTTP/1.1 ", 1), std::string::npos) << r.bytes;
    if (c.status == 403) {
      EXPECT_EQ(bodyOf(r.bytes), refusal);
      EXPECT_EQ(r.bytes.find("Access-Control"), std::string::npos);
    }
  }
  EXPECT_EQ(statusOf(health()), 200);
  EXPECT_EQ(service_->outSoFar().size(), loggedBefore) << service_->outSoFar();
}

// A header field too large for the parser's fields (64 KiB less two bytes) is answered 431
// and the connection closed, far below the 1 MiB header limit; one byte less is served.
TEST_F(AbuseE2E, HugeHeaderFieldsAreAnswered431) {
  const struct {
    std::string name;
    std::string request;
    int status;
  } cases[] = {
      {"value of 65533",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(65533, 'a') +
           "\r\nConnection: close\r\n\r\n",
       200},
      {"value of 65534",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(65534, 'a') + "\r\n\r\n",
       431},
      {"value of 900000",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(900000, 'a') + "\r\n\r\n",
       431},
      {"name of 70000",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-" + std::string(70000, 'n') + ": v\r\n\r\n",
       431},
      {"Host of 70000", "GET /health HTTP/1.1\r\nHost: " + std::string(70000, 'h') + "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn;
    ASSERT_TRUE(conn.send(c.request));
    const auto r = conn.receiveAll(5s);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(statusOf(r.bytes), c.status) << r.bytes.substr(0, 200);
    EXPECT_EQ(statusOf(health()), 200);
  }
}

// The master answer's own headers come in their fixed order.
TEST_F(AbuseE2E, TheMasterAnswersHeadersComeInOrder) {
  const std::string answer = exchange(masterRequest(smallWAV()), 60s);
  ASSERT_EQ(statusOf(answer), 200);
  const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  const std::size_t type = head.find("\r\nContent-Type: audio/wav\r\n");
  const std::size_t length = head.find("\r\nContent-Length: ");
  const std::size_t report = head.find("\r\nX-QV7-Report: ");
  ASSERT_NE(type, std::string::npos) << head;
  ASSERT_NE(length, std::string::npos) << head;
  ASSERT_NE(report, std::string::npos) << head;
  EXPECT_LT(type, length) << head;
  EXPECT_LT(length, report) << head;
  EXPECT_EQ(head.find("Content-Length", length + 3), std::string::npos) << head;
}

// The slot is held until the answer has been written: a client that does not read its
// mastered WAV keeps the engine busy (as a stalled upload does), so a second master is
// turned away and no second WAV waits in memory; once it reads, the slot comes back.
TEST_F(AbuseE2E, AReaderThatStallsHoldsTheSlotUntilItHasItsAnswer) {
  // About 7.9 MB back: more than the socket buffers on the way can hold.
  const Bytes wav = smallWAV(30.0);
  Connection reader(65536);  // small enough that the answer cannot all be on its way
  ASSERT_TRUE(reader.send(masterRequest(wav)));
  ASSERT_TRUE(service_->waitForOut("OK WAV 24 listo", 60s));
  // Answered and counted, but not yet taken: still busy, however long one waits for it.
  ASSERT_TRUE(
      test::eventually([] { return bodyOf(health()).find("\"renders\":1") != std::string::npos; }));
  EXPECT_TRUE(busy());
  const std::string second = exchange(masterRequest(smallWAV()));
  EXPECT_EQ(statusOf(second), 409) << second.substr(0, 200);
  EXPECT_TRUE(busy());

  std::string got;
  while (got.size() < 44 + 30 * 44100 * 6) {
    const auto r = reader.receiveAll(500ms);
    got += r.bytes;
    if (r.closed) break;
  }
  EXPECT_EQ(statusOf(got), 200);
  EXPECT_EQ(bodyOf(got).size(), 44u + 30u * 44100u * 6u);
  EXPECT_TRUE(test::eventually([] { return !busy(); }));
  EXPECT_EQ(statusOf(exchange(masterRequest(smallWAV()), 60s)), 200);
}

// Under a descriptor limit of 64, a thousand connections that say nothing: the service
// neither dies nor stops answering. At its bound the oldest idle connection makes room, so
// the status query gets through while they are open, and again once they have closed. It
// starts with a soft limit of 40, which it raises to the hard 64 first.
class DescriptorLimitE2E : public AbuseE2E {
 protected:
  void SetUp() override { start({"prlimit", "--nofile=40:64", "--"}); }
};

TEST_F(DescriptorLimitE2E, AThousandConnectionsNeitherStopNorBlockTheService) {
  {
    std::ifstream limits("/proc/" + std::to_string(service_->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream fields(line.substr(std::strlen("Max open files")));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "64") << line;
    EXPECT_EQ(hard, "64") << line;
  }
  // This side needs the descriptors for them.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 1100 && limit.rlim_max >= 1100) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  std::vector<std::unique_ptr<Connection>> crowd;
  for (int i = 0; i < 1000; ++i) {
    crowd.push_back(std::make_unique<Connection>());
    ASSERT_TRUE(crowd.back()->connected()) << i;
  }
  const std::string during = exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 30s);
  EXPECT_EQ(statusOf(during), 200) << during;
  crowd.clear();
  EXPECT_TRUE(test::eventually([] { return statusOf(health()) == 200; }, 30s));
  EXPECT_EQ(statusOf(exchange(masterRequest(smallWAV()), 60s)), 200);
  EXPECT_FALSE(service_->wait(0ms)) << service_->errSoFar();
  EXPECT_EQ(service_->errSoFar(), "");
}

// The service under an address-space limit, sent a WAV too large to master within it: the
// master fails with 500 and the error object, the log says why, the slot comes back and the
// service goes on mastering what fits.
class OutOfMemoryE2E : public AbuseE2E {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no limit can apply";
#else
    start({"prlimit", "--as=" + std::to_string(1024 << 20), "--"});
#endif
  }
};

TEST_F(OutOfMemoryE2E, AMasterThatRunsOutOfMemoryIsAnsweredAndTheServiceGoesOn) {
  // 200 MB of 16-bit stereo: 50 million frames, 800 MB once decoded.
  const Bytes head =
      fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 44100, 16)}, {"data", {}, 200'000'000}});
  Connection c;
  ASSERT_TRUE(c.send(masterHead(head.size() + 200'000'000)));
  ASSERT_TRUE(c.send(head));
  const std::string zeros(1 << 20, '\0');
  for (int i = 0; i < 200'000'000 / (1 << 20); ++i) ASSERT_TRUE(c.send(zeros));
  ASSERT_TRUE(c.send(std::string_view(zeros.data(), 200'000'000 % (1 << 20))));
  const std::string answer = c.receiveAnswer(120s);
  EXPECT_EQ(statusOf(answer), 500) << answer.substr(0, 300);
  EXPECT_EQ(bodyOf(answer), "{\"error\":\"memoria insuficiente para masterizar este WAV\"}\n");
  EXPECT_TRUE(
      service_->waitForOut("  x Error: memoria insuficiente para masterizar este WAV\n", 5s))
      << service_->outSoFar();

  EXPECT_FALSE(busy());
  const Bytes wav = smallWAV();
  EXPECT_EQ(statusOf(exchange(masterRequest(wav), 60s)), 200);
}

}  // namespace
}  // namespace qv7
