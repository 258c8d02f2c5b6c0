// The service's life as a user meets it: the port as single-instance lock and the six
// outcomes of a start, the stop command, the browser, the header time limit and many idle
// connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/running_service.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

using test::BrowserSpy;
using test::exchange;
using test::HttpConnection;
using test::rawRequest;
using test::runEngine;
using test::RunningService;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string banner =
    "  QV7 RENDER ENGINE 2.1.0 en marcha \u00b7 tu audio no sale de este PC\n";
const std::string pageAddress = "http://127.0.0.1:8766/";

bool healthy() {
  const auto r = exchange(rawRequest("GET", "/health"), 5s);
  return r && r->status == 200;
}

// A program that is not the engine holding port 8766: it records what it is sent and,
// if asked, answers each request with a fixed reply.
class ForeignListener {
 public:
  explicit ForeignListener(bool answer) : answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(test::servicePort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0) {
      throw std::runtime_error("cannot hold port 8766");
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ForeignListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // Read the request's header (the stop request has no body).
      timeval tv{6, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        received_ += got;
      }
      if (answer_) {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      } else {
        // Say nothing until the client gives up.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
      }
      ::close(c);
    }
  }

  bool answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::string received_;
};

TEST(Lifecycle, StopWithNothingRunningFreesThePortSilently) {
  ASSERT_TRUE(test::waitPortFree(30s));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--stop"}, {"--stop", "--background"}, {"-b", "--stop"}}) {
    BrowserSpy spy;
    const auto r = runEngine(args, spy.options());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(spy.calls().empty());
    EXPECT_FALSE(test::portAccepts());
  }
}

TEST(Lifecycle, StartWithoutOptionsOpensThePageAfterAMoment) {
  BrowserSpy spy;
  const auto t0 = std::chrono::steady_clock::now();
  RunningService service({}, spy.options());
  EXPECT_TRUE(service.process().waitForOut(banner, 10s));
  ASSERT_TRUE(spy.waitForCalls(1, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
  EXPECT_EQ(spy.calls(), std::vector<std::string>{pageAddress});
  EXPECT_TRUE(healthy());
}

TEST(Lifecycle, BackgroundStartOpensNothing) {
  BrowserSpy spy;
  RunningService service({"--background"}, spy.options());
  EXPECT_TRUE(service.process().waitForOut(banner, 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(spy.calls().empty());
  EXPECT_TRUE(healthy());
}

TEST(Lifecycle, QuitSoonAfterStartEndsBeforeTheBrowserWakes) {
  BrowserSpy spy;
  // The browser task starts after this moment and wakes 400 ms after it started.
  const auto t0 = std::chrono::steady_clock::now();
  RunningService service({}, spy.options());
  const auto r = exchange(rawRequest("POST", "/quit"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const auto done = service.wait(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exitCode, 0);
  // The quit takes effect 300 ms after its answer; an engine that ended within 400 ms of
  // t0 ended before its browser task woke, however long the start took. A slower one
  // leaves nothing to check.
  if (std::chrono::steady_clock::now() - t0 >= 400ms) {
    GTEST_SKIP() << "the machine was too slow to end the engine within the browser's delay";
  }
  std::this_thread::sleep_for(300ms);  // time for a browser started by mistake to show
  EXPECT_TRUE(spy.calls().empty());
}

TEST(Lifecycle, SecondStartsWhileAnEngineRuns) {
  RunningService service({"--background"});
  EXPECT_TRUE(service.process().waitForOut(banner, 10s));

  // Without options: the running engine's page opens; the engine goes on.
  {
    BrowserSpy spy;
    const auto r = runEngine({}, spy.options());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(spy.waitForCalls(1, 10s));
    EXPECT_EQ(spy.calls(), std::vector<std::string>{pageAddress});
    EXPECT_TRUE(healthy());
  }
  // In the background: nothing at all.
  for (const char* flag : {"--background", "-b"}) {
    BrowserSpy spy;
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = runEngine({flag}, spy.options());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // gone, not serving
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(spy.calls().empty());
    EXPECT_TRUE(healthy());
  }
  // --stop (with --background too): the engine answers, logs and exits.
  {
    BrowserSpy spy;
    const auto r = runEngine({"--background", "--stop"}, spy.options());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(spy.calls().empty());
    const auto done = service.wait(10s);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->exitCode, 0);
    EXPECT_EQ(done->out, banner + "  Apagando...\n");
    EXPECT_FALSE(test::portAccepts());
  }
}

TEST(Lifecycle, AForeignProgramOnThePortIsTakenForTheEngine) {
  ASSERT_TRUE(test::waitPortFree(30s));
  {
    ForeignListener foreign(true);
    BrowserSpy spy;
    const auto r = runEngine({}, spy.options());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(spy.waitForCalls(1, 10s));
    EXPECT_EQ(spy.calls(), std::vector<std::string>{pageAddress});

    // The stop is sent; the program does not go away, and the stop says so.
    const auto stop = runEngine({"--stop"});
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_EQ(stop.out, "");
    EXPECT_EQ(stop.err, "El motor no ha dejado libre el puerto 8766\n");
    const std::string got = foreign.received();
    EXPECT_EQ(got.rfind("POST /quit HTTP/1.1\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\r\nOrigin: http://127.0.0.1:8766\r\n"), std::string::npos) << got;
  }
  // One that never answers: the stop command gives up after its time limit, then after its
  // wait for the port.
  ASSERT_TRUE(test::waitPortFree(5s));
  ForeignListener silent(false);
  const auto t0 = std::chrono::steady_clock::now();
  const auto stop = runEngine({"--stop"});
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(stop.exitCode, 1);
  EXPECT_FALSE(stop.timedOut);
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 60s);  // the stop's 5 s exchange and its 5 s wait for the port, not more
}

TEST(Lifecycle, HeaderTimeLimitButNoIdleLimit) {
  RunningService service({"--background"});
  // A client that trickles its header a byte every half second is cut off after 10 s in
  // all; so is a new connection that says nothing.
  HttpConnection trickle;
  HttpConnection silent;
  std::atomic<bool> stop{false};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread dripper([&] {
    const std::string head =
        "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(100, 'a');
    for (char c : head) {
      if (stop || !trickle.send(std::string(1, c))) return;
      std::this_thread::sleep_for(500ms);
    }
  });
  // A keep-alive connection idle for longer than that is still served.
  HttpConnection keepAlive;
  ASSERT_TRUE(keepAlive.send(rawRequest("GET", "/health")));
  ASSERT_TRUE(keepAlive.readResponse());

  EXPECT_TRUE(silent.closedByPeer(30s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
  // The trickle would take 70 s to finish: a limit that restarted with each byte shows here.
  EXPECT_TRUE(trickle.closedByPeer(20s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 35s);
  stop = true;
  dripper.join();

  std::this_thread::sleep_for(1s);  // past the 10 s
  ASSERT_TRUE(keepAlive.send(rawRequest("GET", "/health")));
  const auto again = keepAlive.readResponse();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(Lifecycle, ManyIdleConnectionsDoNotStopTheStatusQuery) {
  RunningService service({"--background"});
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<HttpConnection>());
    if (i % 2 == 0) {  // half of them after one answered request
      ASSERT_TRUE(idle.back()->send(rawRequest("GET", "/health")));
      ASSERT_TRUE(idle.back()->readResponse());
    }
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(healthy());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // Quit closes them all at once.
  ASSERT_TRUE(exchange(rawRequest("POST", "/quit")));
  const auto done = service.wait(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exitCode, 0);
  for (auto& c : idle) EXPECT_TRUE(c->closedByPeer(1s));
}

TEST(Lifecycle, QuitDuringAnUploadCutsItOff) {
  RunningService service({"--background"});
  HttpConnection upload;
  ASSERT_TRUE(upload.send(
      "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\nRIFF"));
  // The upload holds the master slot before the quit comes.
  ASSERT_TRUE(test::eventually(test::slotBusy));
  ASSERT_TRUE(exchange(rawRequest("POST", "/quit")));
  const auto done = service.wait(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exitCode, 0);
  EXPECT_TRUE(upload.closedByPeer(1s));
}

TEST(Lifecycle, MasterOverHTTPEqualsFileMode) {
  const test::ScratchDir scratch("qv7-service");
  const fs::path& dir = scratch.path();
  const auto wav = fixture::makeWAV16(
      testing::sineMix(1.0, 44100, {{0.4, 110}, {0.1, 3000}}, {{0.4, 165}, {0.1, 5000}}));
  fixture::writeFile(dir / "tema.wav", wav);
  test::ProcessOptions noDisplay;
  noDisplay.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  const auto file =
      test::runProcess({QV7_BINARY, "--file", (dir / "tema.wav").string(), "stream"}, noDisplay);
  ASSERT_EQ(file.exitCode, 0) << file.err;
  std::ifstream in(dir / "tema-qv7-stream.wav", std::ios::binary);
  const std::string fromFile{std::istreambuf_iterator<char>(in), {}};

  RunningService service({"--background"});
  const auto r = exchange(
      rawRequest("POST", "/master?preset=stream", {}, std::string(wav.begin(), wav.end())), 120s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body.size(), fromFile.size());
  EXPECT_TRUE(r->body == fromFile);
}

}  // namespace
}  // namespace qv7
