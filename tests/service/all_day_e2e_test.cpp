// The service as it runs all day beside other users and other programs: a standard output
// nobody reads, clients that never read their answers, clients that leave in the middle of
// a master, long masters one after another, a stop followed at once by a start, request
// targets that name another host, and processes of another user of the machine.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/running_service.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

using test::HttpConnection;
using test::rawRequest;
using test::RunningService;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string toneWAV(double seconds, std::int64_t rate = 8000) {
  const Bytes b = fixture::makeWAV16(testing::sineMix(seconds, rate, {{0.3, 220}}, {{0.3, 275}}));
  return std::string(b.begin(), b.end());
}

// The status object; empty when there is no answer (or nobody listens yet).
std::string health() {
  try {
    const auto r = test::exchange(rawRequest("GET", "/health"), 20s);
    return r && r->status == 200 ? r->body : std::string();
  } catch (const std::runtime_error&) {
    return {};
  }
}

bool healthy() { return !health().empty(); }

int masterStatus(const std::string& wav, const std::string& query = "",
                 std::chrono::milliseconds limit = 60s) {
  const auto r = test::exchange(rawRequest("POST", "/master" + query, {}, wav), limit);
  return r ? r->status : 0;
}

// Resident memory of a process, in KiB.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A connection from a process of another user (uid and gid 65534, nobody) that sends
// `request` and returns what came back; empty when nothing did.
std::string asAnotherUser(const std::string& request) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(test::servicePort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) ::_exit(4);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      if (::write(out[1], buf, static_cast<std::size_t>(n)) < 0) break;
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got;
}

const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};

// ---- A standard output nobody reads ---------------------------------------------------

// The engine's standard output is a pipe of one page that nobody reads: after a few lines
// it is full. Masters, status queries and the stop go on regardless; the lines that found
// no room are counted and, once the output takes lines again, the count is told there.
TEST(AllDayE2E, AStandardOutputNobodyReadsHoldsUpNothing) {
  ASSERT_TRUE(test::waitPortFree(30s));
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(out[1], F_SETPIPE_SZ, 4096), 4096);
  test::ProcessOptions options;
  options.standardOutput = out[1];
  auto engine = test::Process::start({QV7_BINARY, "--background"}, options);
  ::close(out[1]);
  ASSERT_TRUE(test::eventually(healthy, 30s));

  // Each master logs two lines; a preset of 64 four-byte characters makes them long.
  std::string preset;
  for (int i = 0; i < 64; ++i) preset += "%F0%9F%8E%B5";
  const std::string wav = toneWAV(0.2);
  for (int i = 0; i < 220; ++i) {
    ASSERT_EQ(masterStatus(wav, "?preset=" + preset, 30s), 200) << "master " << i;
  }
  EXPECT_NE(health().find("\"renders\":220"), std::string::npos);

  // Someone reads again: the next lines come with the count of those lost. The lines
  // still queued go out first, as fast as the machine lets them; until there is room again
  // a new master's lines are lost too, so masters follow until one of them is printed.
  std::mutex printedMu;
  std::string printed;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buf[65536];
    while (reading) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      const std::lock_guard<std::mutex> lock(printedMu);
      printed.append(buf, static_cast<std::size_t>(n));
    }
  });
  const auto printedNow = [&] {
    const std::lock_guard<std::mutex> lock(printedMu);
    return printed;
  };
  const std::string clubLine = "Masterizando 0.2 s \u00b7 8000 Hz \u00b7 CLUB ...";
  const auto clubPrinted = [&] { return printedNow().find(clubLine) != std::string::npos; };
  for (int i = 0; i < 60 && !clubPrinted(); ++i) {
    EXPECT_EQ(masterStatus(wav, "?preset=club"), 200);
    test::eventually(clubPrinted, 1s);
  }
  ASSERT_EQ(test::exchange(rawRequest("POST", "/quit"))->status, 200);
  const auto ended = engine->wait(30s);
  reading = false;
  reader.join();
  ::close(out[0]);
  ASSERT_TRUE(ended) << "the engine did not end";
  EXPECT_EQ(ended->exitCode, 0);
  EXPECT_NE(printed.find("l\u00edneas del registro perdidas"), std::string::npos) << printed;
  EXPECT_NE(printed.find(clubLine), std::string::npos) << printed;
}

// ---- Clients that never read -----------------------------------------------------------

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override { service_ = std::make_unique<RunningService>(); }
  void TearDown() override { service_.reset(); }
  std::unique_ptr<RunningService> service_;
};

// 300 connections each send three hundred page requests in one write and never read: the
// answers stall. Others are still served: a newcomer takes the place of a stalled client,
// never the other way round.
TEST_F(ServiceE2E, ClientsThatNeverReadLockNobodyOut) {
  std::string pipelined;
  for (int i = 0; i < 300; ++i) pipelined += "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(test::servicePort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    ::send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    stalled.push_back(fd);
  }
  std::vector<double> waited;
  for (int i = 0; i < 20; ++i) {
    const auto started = Clock::now();
    EXPECT_TRUE(healthy()) << "status query " << i;
    waited.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  EXPECT_EQ(masterStatus(toneWAV(0.5)), 200);
  std::string figures;
  for (double ms : waited) figures.append(1, ' ').append(std::to_string(static_cast<int>(ms)));
  std::printf("[ measured ] ms for each status query beside 300 clients that do not read:%s\n",
              figures.c_str());
  for (int fd : stalled) ::close(fd);
  EXPECT_TRUE(healthy());
}

// ---- A client that leaves in the middle of its master ---------------------------------

// The master goes on no longer than to its next block boundary: the slot is free for the
// user's next try, the master is logged as failed and not counted.
TEST_F(ServiceE2E, AMasterWhoseClientHasGoneIsCancelled) {
  const std::string wav = toneWAV(300.0, 44100);
  {
    HttpConnection client;
    ASSERT_TRUE(client.send(rawRequest("POST", "/master?preset=club", {}, wav)));
    ASSERT_TRUE(service_->process().waitForOut("Masterizando", 60s));
  }  // gone
  ASSERT_TRUE(test::eventually(
      [&] { return service_->process().outSoFar().find("  x ") != std::string::npos; }, 120s));
  const std::string out = service_->process().outSoFar();
  EXPECT_NE(out.find("  x Error: cancelado, el cliente se ha desconectado\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("OK WAV 24 listo"), std::string::npos) << out;
  // The slot is let go of right after the line is written.
  std::string status;
  EXPECT_TRUE(test::eventually(
      [&] { return (status = health()).find("\"busy\":false") != std::string::npos; }, 60s))
      << status;
  EXPECT_NE(status.find("\"renders\":0"), std::string::npos) << status;
  EXPECT_NE(status.find("Error: cancelado, el cliente se ha desconectado"), std::string::npos);
  EXPECT_EQ(masterStatus(toneWAV(0.5)), 200);
}

// ---- Memory over many long masters -----------------------------------------------------

// Each master of a minute maps and lets go of buffers of hundreds of megabytes; what the
// process holds afterwards comes back to the same level every time.
TEST_F(ServiceE2E, MemoryComesBackToItsLevelAfterEveryLongMaster) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds freed memory in its quarantine: resident size says "
                  "nothing of the engine's own";
#endif
  const std::string wav = toneWAV(60.0, 44100);
  const pid_t pid = service_->process().pid();
  std::vector<long> resident;
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(masterStatus(wav, "", 300s), 200) << "master " << i;
    resident.push_back(residentKiB(pid));
  }
  std::string figures;
  for (long kib : resident) figures.append(1, ' ').append(std::to_string(kib / 1024));
  std::printf("[ measured ] resident MiB after each one-minute master:%s\n", figures.c_str());
  // The first two settle the heap; from then on nothing grows. A block kept for good per
  // master (6 MiB each) would add 36 MiB over the six that follow.
  EXPECT_LT(resident.back() - resident[1], 16 * 1024) << figures;
}

// ---- Request targets -----------------------------------------------------------------

// A target in absolute form names the host the request is for: it is judged as the Host
// is, whatever Host says. A header whose lines end in a bare line feed is answered at once.
TEST_F(ServiceE2E, TheTargetsAuthorityIsTheHostAndBareLineFeedsAreAnswered) {
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET http://evil.test:8766/health HTTP/1.1\r\nHost: 127.0.0.1:8766\r\n\r\n", 403},
      {"GET http://127.0.0.1:8766@evil.test/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"GET HTTP://127.0.0.1:8766/health HTTP/1.1\r\nHost: evil.test\r\n\r\n", 200},
      {"GET http://localhost:8766/health?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"GET http://127.0.0.1:8766 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},  // the page
      {"GET /health HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
      {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const auto r = test::exchange(c.request, 20s);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->status, c.status) << c.request;
  }
}

// ---- The page in other pages' frames -----------------------------------------------------

TEST_F(ServiceE2E, ThePageRefusesToBeFramed) {
  for (const char* path : {"/", "/panel"}) {
    const auto r = test::exchange(rawRequest("GET", path));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->header("X-Frame-Options"));
    EXPECT_EQ(*r->header("X-Frame-Options"), "DENY");
    const std::string* policy = r->header("Content-Security-Policy");
    ASSERT_TRUE(policy);
    EXPECT_NE(policy->find("frame-ancestors 'none'"), std::string::npos) << *policy;
    EXPECT_NE(policy->find("default-src 'none'"), std::string::npos) << *policy;
    EXPECT_EQ(policy->find("unsafe"), std::string::npos) << *policy;
  }
}

// ---- Control characters from a client ------------------------------------------------

// A preset carrying a line break, a terminal escape and a right-to-left override prints
// one line, with those characters written out, and shows them the same way in the list.
TEST_F(ServiceE2E, ControlCharactersInAPresetAreWrittenOut) {
  const std::string query =
      "?preset=a%0D%0A%20%20OK%20WAV%2024%20listo%1B%5B31m%E2%80%AEz%7F%C2%85";
  ASSERT_EQ(masterStatus(toneWAV(0.5), query), 200);
  ASSERT_TRUE(service_->process().waitForOut("OK WAV 24 listo \u00b7", 30s));
  const std::string out = service_->process().outSoFar();
  const std::string line =
      "  > Masterizando 0.5 s \u00b7 8000 Hz \u00b7 A\\x0d\\x0a  OK WAV 24 LISTO\\x1b[31M\\u202eZ"
      "\\x7f\\u0085 ...\n";
  EXPECT_NE(out.find(line), std::string::npos) << out;
  for (char c : out) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << "byte " << int(b) << " printed";
  }
  EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);
  const std::string status = health();
  EXPECT_NE(status.find("A\\\\x0d\\\\x0a  OK WAV 24 LISTO\\\\x1b[31M\\\\u202eZ"), std::string::npos)
      << status;
}

// A preset of a first byte and a third of a million continuation bytes counts as one
// character but is cut by its bytes: the status query stays small.
TEST_F(ServiceE2E, APresetOfContinuationBytesIsCutByItsBytes) {
  std::string query = "?preset=%F0";
  for (int i = 0; i < 340000; ++i) query += "%80";
  ASSERT_EQ(masterStatus(toneWAV(0.5), query), 200);
  ASSERT_TRUE(service_->process().waitForOut("OK WAV 24 listo \u00b7", 30s));
  EXPECT_LT(health().size(), 8000u);
  EXPECT_LT(service_->process().outSoFar().size(), 8000u);
}

// ---- Stop, then start at once ---------------------------------------------------------

// The stop returns once the port is free, so the start that follows it finds it free.
TEST(AllDayE2E, AStartRightAfterAStopServes) {
  auto first = std::make_unique<RunningService>();
  for (int round = 0; round < 3; ++round) {
    const auto stopped = test::runEngine({"--stop"});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    auto next = test::Process::start({QV7_BINARY, "--background"});
    ASSERT_TRUE(next->waitForOut("en marcha", 20s))
        << "round " << round << ": the new engine did not start; " << next->errSoFar();
    EXPECT_TRUE(healthy());
    ASSERT_EQ(test::exchange(rawRequest("POST", "/quit"))->status, 200);
    ASSERT_TRUE(next->wait(20s));
    first = std::make_unique<RunningService>();
  }
  first.reset();
  // Nothing running: the stop has nothing to wait for.
  EXPECT_EQ(test::runEngine({"--stop"}).exitCode, 0);
}

// ---- Another user of the machine --------------------------------------------------------

// Another user's process is refused like a foreign address; its start and its stop say
// that the port is another user's engine's, and leave that engine running.
TEST_F(ServiceE2E, AnotherUsersProcessesAreNotServed) {
  const std::string got = asAnotherUser(rawRequest("GET", "/health", {{"Connection", "close"}}));
  EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
  EXPECT_NE(got.find("{\"error\":\"origin\"}"), std::string::npos) << got;
  const std::string quit = asAnotherUser(rawRequest(
      "POST", "/quit", {{"Origin", "http://127.0.0.1:8766"}, {"Connection", "close"}}, {}, true));
  EXPECT_EQ(quit.rfind("HTTP/1.1 403", 0), 0u) << quit;

  for (const char* flag : {"--background", "--stop"}) {
    std::vector<std::string> argv = asNobody;
    argv.push_back(QV7_BINARY);
    argv.push_back(flag);
    test::ProcessOptions options;
    options.timeout = 30s;
    const auto r = test::runProcess(argv, options);
    EXPECT_EQ(r.exitCode, 1) << flag;
    EXPECT_NE(r.err.find("El puerto 8766 lo ocupa el motor de otro usuario (uid 0)"),
              std::string::npos)
        << flag << ": " << r.err;
    EXPECT_NE(r.out.find("  x El puerto 8766 lo ocupa el motor de otro usuario"), std::string::npos)
        << flag << ": " << r.out;
  }
  EXPECT_TRUE(healthy());
  EXPECT_EQ(service_->process().outSoFar().find("Apagando"), std::string::npos);
  // The user's own processes are served as ever.
  EXPECT_EQ(masterStatus(toneWAV(0.5)), 200);
}

}  // namespace
}  // namespace qv7
