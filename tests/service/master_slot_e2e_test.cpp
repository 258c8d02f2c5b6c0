// One master at a time: the slot is held from the lock through the upload to the answer,
// other masters are turned away at once, and every way out frees it again.
#include <gtest/gtest.h>

#include <string>

#include "support/eventually.h"
#include "support/http_client.h"
#include "support/running_service.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

using test::exchange;
using test::HttpConnection;
using test::rawRequest;
using namespace std::chrono_literals;

std::string toneWAV(double seconds) {
  const auto bytes =
      fixture::makeWAV16(testing::sineMix(seconds, 8000, {{0.3, 220}}, {{0.3, 275}}));
  return std::string(bytes.begin(), bytes.end());
}

const std::string busyAnswer = "{\"error\":\"el motor est\u00e1 procesando otro WAV\"}\n";

std::string health() {
  const auto r = exchange(rawRequest("GET", "/health"));
  return r ? r->body : "";
}

// The upload's header reaches the server on its own connection, so the slot shows busy a
// moment after the client has sent it, and free again a moment after the client has gone.
bool becomesBusy() { return test::eventually(test::slotBusy); }
bool becomesFree() {
  return test::eventually([] { return !test::slotBusy(); });
}

// The header and the first `sent` bytes of a master upload of `wav`.
std::string startOfUpload(const std::string& wav, std::size_t sent,
                          const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string head = "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [n, v] : extra) head += n + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(wav.size()) + "\r\n\r\n";
  return head + wav.substr(0, sent);
}

class MasterSlot : public ::testing::Test {
 protected:
  test::RunningService service;
  const std::string wav = toneWAV(0.5);

  // A full master succeeds: the slot is free.
  void expectSlotFree() {
    EXPECT_FALSE(test::slotBusy());
    const auto r = exchange(rawRequest("POST", "/master", {}, wav), 60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
  }
};

TEST_F(MasterSlot, SecondMasterIsTurnedAwayWhileTheFirstUploads) {
  EXPECT_TRUE(health().find("\"busy\":false") != std::string::npos);
  HttpConnection first;
  ASSERT_TRUE(first.send(startOfUpload(wav, 100)));
  // Busy from the lock on, while the WAV is still arriving.
  ASSERT_TRUE(becomesBusy());

  const auto t0 = std::chrono::steady_clock::now();
  const auto second = exchange(rawRequest("POST", "/master", {}, wav));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(second->body, busyAnswer);
  EXPECT_EQ(*second->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // at once, never queued

  // The length test comes first, even while the slot is held.
  const auto tooSmall = exchange(rawRequest("POST", "/master", {}, std::string(44, 'x')));
  ASSERT_TRUE(tooSmall);
  EXPECT_EQ(tooSmall->status, 413);

  // The first upload, finished slowly, still succeeds.
  ASSERT_TRUE(first.sendSlowly(std::string_view(wav).substr(100), wav.size() / 4, 50ms));
  const auto r = first.readResponse(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(health().find("\"renders\":1"), std::string::npos);
  expectSlotFree();
}

TEST_F(MasterSlot, ReleasedAfterEveryBadRequest) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"not a WAV", std::string(45, 'x')},
      {"no audio data", std::string("RIFF\x04\x00\x00\x00WAVE", 12) + std::string(40, '\0')},
  };
  for (const auto& c : cases) {
    const auto r = exchange(rawRequest("POST", "/master", {}, c.body));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 400) << c.name;
    EXPECT_EQ(r->body.rfind("{\"error\":\"", 0), 0u) << r->body;
    EXPECT_FALSE(test::slotBusy()) << c.name;
  }
  // A body shorter than declared: the client stops sending and closes its side.
  HttpConnection shortBody;
  ASSERT_TRUE(shortBody.send(startOfUpload(wav, wav.size() / 2)));
  shortBody.shutdownWrite();
  const auto r = shortBody.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"lectura incompleta\"}\n");
  expectSlotFree();
  EXPECT_NE(health().find("\"renders\":1"), std::string::npos);
}

TEST_F(MasterSlot, ReleasedWhenTheClientGoesAwayMidUpload) {
  {
    HttpConnection gone;
    ASSERT_TRUE(gone.send(startOfUpload(wav, 1000)));
    ASSERT_TRUE(becomesBusy());
  }  // closed abruptly
  ASSERT_TRUE(becomesFree());
  expectSlotFree();
}

TEST_F(MasterSlot, ContinueIsSentOnlyWhenTheBodyIsWanted) {
  HttpConnection c;
  ASSERT_TRUE(c.send(startOfUpload(wav, 0, {{"Expect", "100-continue"}})));
  // The interim answer comes before any body byte; the final one needs the body.
  EXPECT_EQ(c.readUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_FALSE(c.readResponse(500ms));
  ASSERT_TRUE(c.send(wav));
  const auto r = c.readResponse(60s);
  ASSERT_TRUE(r) << service.process().outSoFar() << service.process().errSoFar();
  EXPECT_TRUE(r->interim.empty());
  EXPECT_EQ(r->status, 200);

  // Refused by the length test: the final answer comes without the interim one.
  HttpConnection refused;
  ASSERT_TRUE(refused.send(
      "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: "
      "2000000000\r\n\r\n"));
  const auto r413 = refused.readResponse();
  ASSERT_TRUE(r413);
  EXPECT_TRUE(r413->interim.empty());
  EXPECT_EQ(r413->status, 413);
}

TEST_F(MasterSlot, StatusQueriesAreServedDuringAMaster) {
  HttpConnection first;
  ASSERT_TRUE(first.send(startOfUpload(wav, 10)));
  ASSERT_TRUE(becomesBusy());
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::slotBusy());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  }
  ASSERT_TRUE(first.send(std::string_view(wav).substr(10)));
  const auto r = first.readResponse(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(test::slotBusy());
}

}  // namespace
}  // namespace qv7
