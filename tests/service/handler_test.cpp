// The handler in memory: routing order, and what the master endpoint does before and after
// it touches the body, without sockets.
#include "service/handler.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "service/activity_log.h"
#include "service/json_writer.h"
#include "support/music_mix.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

Request make(std::string method, std::string target, std::optional<std::uint64_t> length = {}) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.remoteAddress = "127.0.0.1:50000";
  r.contentLength = length;
  return r;
}

std::string bodyOf(const Response& r) { return std::string(r.body.begin(), r.body.end()); }

TEST(Handler, LengthTestNeverReadsTheBody) {
  for (const std::optional<std::uint64_t> length :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0},
        std::optional<std::uint64_t>{44}, std::optional<std::uint64_t>{1'200'000'001},
        std::optional<std::uint64_t>{~0ull}}) {
    Request req = make("POST", "/master", length);
    bool read = false;
    req.readBody = [&](std::uint64_t, Bytes&) { return read = true; };
    Response res;
    handler(res, req);
    EXPECT_EQ(res.status, 413);
    EXPECT_FALSE(read);
    EXPECT_FALSE(masterBusy());
  }
}

TEST(Handler, RefusedOriginNeverReachesAnEndpoint) {
  Request req = make("POST", "/master", 1000);
  req.headers.push_back({"Origin", "http://evil.example"});
  bool read = false;
  req.readBody = [&](std::uint64_t, Bytes&) { return read = true; };
  Response res;
  handler(res, req);
  EXPECT_EQ(res.status, 403);
  EXPECT_FALSE(read);
}

TEST(Handler, SlotIsHeldDuringTheReadAndReleasedOnEveryWayOut) {
  // While the first master reads its body, a second one is turned away without reading.
  Request first = make("POST", "/master?preset=club", 45);
  int secondStatus = 0;
  bool secondRead = false;
  first.readBody = [&](std::uint64_t cap, Bytes& out) {
    EXPECT_EQ(cap, 1'200'000'000u);
    EXPECT_TRUE(masterBusy());
    Request second = make("POST", "/master", 100);
    second.readBody = [&](std::uint64_t, Bytes&) { return secondRead = true; };
    Response r2;
    handler(r2, second);
    secondStatus = r2.status;
    out.assign(45, 'x');
    return true;
  };
  Response res;
  handler(res, first);
  EXPECT_EQ(secondStatus, 409);
  EXPECT_FALSE(secondRead);
  EXPECT_EQ(res.status, 400);  // 45 bytes of x are no WAV
  // The answer holds the slot until it has been written out.
  EXPECT_TRUE(masterBusy());
  res.heldUntilSent.reset();
  EXPECT_FALSE(masterBusy());

  // A short read.
  Request shortRead = make("POST", "/master", 500);
  shortRead.readBody = [](std::uint64_t, Bytes&) { return false; };
  Response r3;
  handler(r3, shortRead);
  EXPECT_EQ(r3.status, 400);
  EXPECT_EQ(bodyOf(r3), "{\"error\":\"lectura incompleta\"}\n");
  r3.heldUntilSent.reset();
  EXPECT_FALSE(masterBusy());

  // An exception on the way: the slot is free again all the same.
  Request throwing = make("POST", "/master", 500);
  throwing.readBody = [](std::uint64_t, Bytes&) -> bool {
    throw std::runtime_error("se fue la memoria");
  };
  Response r4;
  EXPECT_THROW(handler(r4, throwing), std::runtime_error);
  EXPECT_FALSE(masterBusy());
  Request after = make("POST", "/master", 500);
  after.readBody = [](std::uint64_t, Bytes&) { return false; };
  Response r5;
  handler(r5, after);
  EXPECT_EQ(r5.status, 400);  // got past the lock
}

TEST(Handler, RoutesByExactMethodAndDecodedPath) {
  const struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/health", 200},  {"GET", "/health?x", 200}, {"GET", "/%68ealth", 200},
      {"GET", "/", 200},        {"GET", "/panel", 200},    {"OPTIONS", "/anything", 204},
      {"OPTIONS", "", 204},     {"get", "/health", 404},   {"HEAD", "/health", 404},
      {"GET", "/health/", 404}, {"GET", "/HEALTH", 404},   {"POST", "/health", 404},
      {"GET", "/master", 404},  {"GET", "", 404},          {"GET", "/panel%", 404},
  };
  for (const auto& c : cases) {
    Request req = make(c.method, c.target);
    Response res;
    handler(res, req);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(bodyOf(res), "{\"error\":\"not found\"}\n");
    }
  }
}

// The master's log line carries the preset whole up to a sane length, in characters and in
// bytes: a NUL is written out as an escape, and a huge key is cut with an ellipsis, also
// one of a first byte and a third of a million continuation bytes.
TEST(Handler, PresetInTheLogLineKeepsItsBytesAndIsCapped) {
  const Bytes wav = fixture::makeWAV16(testing::musicMix(0.5, 44100));
  const struct {
    std::string query;
    std::string shown;
  } cases[] = {
      {"ab%00cd", "AB\\x00CD"},
      {[] {
         std::string s = "%F0";
         for (int i = 0; i < 340000; ++i) s += "%80";
         return s;
       }(),
       [] {
         std::string s = "\\xf0";
         for (int i = 0; i < 63; ++i) s += "\\x80";
         return s + "\u2026";
       }()},
      {[] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "%F0%9F%8E%B5";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\U0001F3B5";
         return s + "\u2026";
       }()},
      {std::string(64, 'a'), std::string(64, 'A')},
      {std::string(65, 'a'), std::string(64, 'A') + "\u2026"},
      {std::string(100000, 'b'), std::string(64, 'B') + "\u2026"},
      // Characters, not bytes: 70 two-byte letters are cut after the 64th.
      {[] {
         std::string s;
         for (int i = 0; i < 70; ++i) s += "%C3%A1";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 64; ++i) s += "\u00c1";
         return s + "\u2026";
       }()},
  };
  for (const auto& c : cases) {
    Request req = make("POST", "/master?preset=" + c.query, wav.size());
    req.readBody = [&](std::uint64_t, Bytes& out) {
      out = wav;
      return true;
    };
    Response res;
    handler(res, req);
    res.heldUntilSent.reset();
    ASSERT_EQ(res.status, 200) << c.query.substr(0, 20);
    const std::vector<actLine> lines = recent();
    ASSERT_GE(lines.size(), 2u);
    const actLine& started = lines[lines.size() - 2];
    EXPECT_EQ(started.Msg, "Masterizando 0.5 s \u00b7 44100 Hz \u00b7 " + c.shown + " ...");
  }
  const std::vector<actLine> lines = recent();
  bool escaped = false;
  for (const actLine& line : lines) {
    escaped = escaped || encodeJSON(toJson(line)).find("AB\\\\x00CD") != std::string::npos;
  }
  EXPECT_TRUE(escaped);
}

}  // namespace
}  // namespace qv7
