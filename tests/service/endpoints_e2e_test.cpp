// The endpoint table and the origin policy over a real socket, against the real program.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "build_settings.h"
#include "service/status_page.h"
#include "support/cross_origin.h"
#include "support/http_client.h"
#include "support/running_service.h"
#include "support/test_signals.h"
#include "support/wav_fixture.h"
#include "wav/wav_reader.h"

namespace qv7 {
namespace {

using test::exchange;
using test::HttpConnection;
using test::HttpResponse;
using test::rawRequest;
using namespace std::chrono_literals;

// The samples come back as a std::string because rawRequest takes its body in that form. The two
// sine lists hold different tones, 440 and 330. At the default rate 0.2 s is only 1600 frames,
// while the report test asks for 44100 Hz to check the usual rate.
std::string toneWAV(double seconds, std::int64_t rate = 8000) {
  const auto bytes =
      fixture::makeWAV16(testing::sineMix(seconds, rate, {{0.25, 440}}, {{0.25, 330}}));
  return std::string(bytes.begin(), bytes.end());
}

using test::crossOriginNames;
using test::expectCrossOrigin;

// A refusal differs from the other error answers in two visible ways: its type carries no charset,
// and its body has no newline at the end. None of the names in crossOriginNames may appear, so a
// browser gets no permission to read the answer.
void expectRefused(const HttpResponse& r) {
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(*r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"error":"origin"})");
  for (const char* name : crossOriginNames) EXPECT_FALSE(r.hasHeader(name)) << name;
}

// The type of the JSON answers other than the origin refusal, which expectRefused checks on its
// own.
std::string jsonType() { return "application/json; charset=utf-8"; }

// GoogleTest builds a new fixture object for each test, so each one starts its own engine and ends
// it with the member. That is why tests may count on zero renders and a log holding only the
// banner at their start.
class Endpoints : public ::testing::Test {
 protected:
  test::RunningService service;
};

TEST_F(Endpoints, StatusQuery) {
  const auto r = exchange(rawRequest("GET", "/health"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(*r->header("Content-Type"), jsonType());
  expectCrossOrigin(*r, nullptr);
  // The outer keys stand in ascending order, while a log entry keeps t before msg. The body ends
  // in one newline, and the accented letters and the middle dot travel as plain UTF-8, not as
  // escapes.
  const std::string expected =
      "{\"activity\":[{\"t\":\"HH:MM:SS\",\"msg\":\"QV7 RENDER ENGINE 2.1.0 en marcha \u00b7 tu "
      "audio no sale de este PC\"}],\"busy\":false,\"name\":\"QV7 RENDER ENGINE\",\"native\":true,"
      "\"presets\":{\"club\":\"CLUB\",\"dynamic\":\"DIN\u00c1MICO\",\"loud\":\"LOUD / DJ\","
      "\"stream\":\"STREAMING\"},\"renders\":0,\"version\":\"2.1.0\"}\n";
  // The clock time is the one part that changes between runs, so it is overwritten with a fixed
  // text and the rest can be compared byte for byte.
  EXPECT_EQ(std::regex_replace(r->body, std::regex(R"("t":"\d\d:\d\d:\d\d")"), R"("t":"HH:MM:SS")"),
            expected);
  // The banner is printed whole on standard output.
  const std::string banner =
      "  QV7 RENDER ENGINE 2.1.0 en marcha \u00b7 tu audio no sale de este PC\n";
  EXPECT_TRUE(service.process().waitForOut(banner, 10s));
  // Equality, not a search: once the banner is out, the status query must have added nothing to
  // standard output.
  EXPECT_EQ(service.process().outSoFar(), banner);
}

TEST_F(Endpoints, StatusPageAtRootAndPanel) {
  // The third path shows that the query is cut off before the route is chosen.
  for (const char* path : {"/", "/panel", "/panel?x=1"}) {
    const auto r = exchange(rawRequest("GET", path));
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(*r->header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->body, std::string(pageHTML));
    expectCrossOrigin(*r, nullptr);
  }
}

TEST_F(Endpoints, PreflightOnAnyPath) {
  const std::string origin = "http://127.0.0.1:4176";
  // The paths include one that has no endpoint and the bare asterisk form of OPTIONS, so a
  // preflight is answered without looking the path up.
  for (const char* path : {"/master", "/", "/nada/de/nada", "*"}) {
    const auto r = exchange(rawRequest("OPTIONS", path, {{"Origin", origin}}));
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 204) << path;
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(*r->header("Access-Control-Max-Age"), "600");
    EXPECT_FALSE(r->hasHeader("Content-Type"));
    expectCrossOrigin(*r, &origin);
  }
  // The origin is judged before the method: this preflight ends as a 403 and carries no max age
  // that a browser could cache.
  const auto refused =
      exchange(rawRequest("OPTIONS", "/master", {{"Origin", "http://localhost:8766"}}));
  ASSERT_TRUE(refused);
  expectRefused(*refused);
  EXPECT_FALSE(refused->hasHeader("Access-Control-Max-Age"));
}

TEST_F(Endpoints, MethodsAndPathsAreExact) {
  // Method and path are compared with case, and a trailing or doubled slash makes another path.
  // The path is percent-decoded first, so %68ealth becomes health and matches, while %zz is no
  // valid escape and ends as 404. A query, a fragment or a full address in front of the path does
  // not hinder the match.
  const struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"get", "/health", 404},     {"HEAD", "/health", 404},
      {"GET", "/health/", 404},    {"GET", "/HEALTH", 404},
      {"POST", "/health", 404},    {"GET", "/quit", 404},
      {"GET", "/master", 404},     {"POST", "/master/", 404},
      {"PUT", "/master", 404},     {"GET", "//health", 404},
      {"GET", "/panel/", 404},     {"GET", "/index.html", 404},
      {"GET", "/health%zz", 404},  {"POST", "/", 404},
      {"GET", "/health?a=b", 200}, {"GET", "/%68ealth", 200},
      {"GET", "/health#x", 200},   {"GET", "http://127.0.0.1:8766/health", 200},
  };
  for (const auto& c : cases) {
    HttpConnection conn;
    ASSERT_TRUE(conn.send(rawRequest(c.method, c.target)));
    // An answer to HEAD has no body even where its headers declare a length, so the reader must be
    // told, or it would wait for bytes that never come.
    const bool head = std::string(c.method) == "HEAD";
    const auto r = conn.readResponse(10s, head);
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(*r->header("Content-Type"), jsonType());
      EXPECT_EQ(r->body, head ? "" : "{\"error\":\"not found\"}\n");
      expectCrossOrigin(*r, nullptr);
    }
  }
}

TEST_F(Endpoints, OriginsAllowedAndRefused) {
  const struct {
    std::string origin;
    bool allowed;
  } cases[] = {
      {std::string(settings::appOrigin), true},
      {std::string(settings::appWwwOrigin), true},
      {"http://127.0.0.1:4176", true},
      {"http://localhost:4176", true},
      {"http://127.0.0.1:8766", true},
      {"http://localhost:8766", false},
      {"http://127.0.0.1:4176/", false},
      {std::string(settings::appOrigin) + "/", false},
      {"HTTP://127.0.0.1:4176", false},
      {"http://LOCALHOST:4176", false},
      {"null", false},
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:4176", false},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST", "DELETE"}) {
      const auto r = exchange(rawRequest(method, "/health", {{"Origin", c.origin}}));
      ASSERT_TRUE(r) << c.origin;
      if (c.allowed) {
        // An allowed origin only gets the request past the policy. POST and DELETE on /health
        // still find no route, and their 404 must carry the cross-origin headers so that the
        // calling page can read it.
        EXPECT_EQ(r->status, std::string(method) == "GET" ? 200 : 404) << c.origin;
        expectCrossOrigin(*r, &c.origin);
      } else {
        expectRefused(*r);
      }
    }
  }
  // Present but empty counts as no origin.
  const auto empty = exchange("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin:\r\n\r\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  expectCrossOrigin(*empty, nullptr);
}

TEST_F(Endpoints, RefusalComesBeforeEveryEndpoint) {
  const std::vector<std::pair<std::string, std::string>> evil = {{"Origin", "http://evil.example"}};
  // Without the origin these five would get different answers: the quit a 200, the unknown path a
  // 404, the 44 bytes a 413, the tone a finished master and the root its page. Getting the same
  // 403 for all of them shows that the policy runs before routing and before the length test.
  for (const std::string& raw :
       {rawRequest("POST", "/quit", evil), rawRequest("GET", "/nada", evil),
        rawRequest("POST", "/master", evil, std::string(44, 'x')),
        rawRequest("POST", "/master", evil, toneWAV(0.2)), rawRequest("GET", "/", evil)}) {
    const auto r = exchange(raw);
    ASSERT_TRUE(r);
    expectRefused(*r);
  }
  // The refused quit did not stop the service.
  std::this_thread::sleep_for(500ms);
  const auto alive = exchange(rawRequest("GET", "/health"));
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  // The refused tone was a proper WAV, so a count of zero shows that it was not mastered.
  EXPECT_NE(alive->body.find("\"renders\":0"), std::string::npos);
}

// The accepted lengths run from 45 to 1200000000 bytes, both included. Anything outside, or no
// declared length, is answered with 413.
TEST_F(Endpoints, DeclaredLengthIsTestedFirst) {
  const std::string tooBig = "{\"error\":\"tama\u00f1o de WAV no v\u00e1lido\"}\n";
  // No length at all: a chunked upload.
  {
    const auto r = exchange(
        "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nRIFF0\r\n0\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(*r->header("Content-Type"), jsonType());
    EXPECT_EQ(r->body, tooBig);
    expectCrossOrigin(*r, nullptr);
  }
  // The list takes the values just outside both ends, 44 and 1200000001, and the largest 64-bit
  // number, which would turn into -1 if it were ever handled as signed.
  for (const char* length : {"0", "44", "1200000001", "18446744073709551615"}) {
    HttpConnection c;
    // Only the header goes out and the connection stays open, so a service that tried to read the
    // body first would leave the client waiting.
    ASSERT_TRUE(c.send("POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::string(length) + "\r\n\r\n"));
    const auto r = c.readResponse();  // answered before any body byte is sent
    ASSERT_TRUE(r) << length;
    EXPECT_EQ(r->status, 413) << length;
    EXPECT_EQ(r->body, tooBig);
  }
  // 45 bytes pass the length test and reach the decoder.
  const std::string notWAV(45, 'x');
  // The expected message is taken from the reader itself, run on the same 45 bytes, so a change of
  // its wording does not break this test. What is checked is that the endpoint passes the message
  // on unchanged with status 400.
  const auto expected =
      readWAV(std::span(reinterpret_cast<const std::uint8_t*>(notWAV.data()), 45));
  ASSERT_FALSE(expected.ok());
  const auto r45 = exchange(rawRequest("POST", "/master", {}, notWAV));
  ASSERT_TRUE(r45);
  EXPECT_EQ(r45->status, 400);
  EXPECT_EQ(r45->body, "{\"error\":\"" + expected.error().message + "\"}\n");
  // The largest length passes too: the body is then awaited, and a client that gives up
  // gets the short-read answer.
  HttpConnection big;
  ASSERT_TRUE(big.send(
      "POST /master HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1200000000\r\n\r\nRIFF"));
  EXPECT_FALSE(big.readResponse(1s));  // still waiting for the body
  // Only the sending side is closed. The service sees the body end after 4 of its 1200000000
  // bytes, and the client can still receive the answer.
  big.shutdownWrite();
  const auto rbig = big.readResponse();
  ASSERT_TRUE(rbig);
  EXPECT_EQ(rbig->status, 400);
  EXPECT_EQ(rbig->body, "{\"error\":\"lectura incompleta\"}\n");
}

TEST_F(Endpoints, MasterAnswersTheWAVWithItsReport) {
  const std::string wav = toneWAV(1.0, 44100);
  const auto before = exchange(rawRequest("GET", "/health"));
  ASSERT_TRUE(before);
  EXPECT_NE(before->body.find("\"renders\":0"), std::string::npos);

  const std::string origin = "http://localhost:4176";
  // The time limit is raised to 60 s because the answer comes only after the whole master has been
  // rendered.
  const auto r = exchange(rawRequest("POST", "/master?preset=dynamic",
                                     {{"Origin", origin}, {"Content-Type", "audio/wav"}}, wav),
                          60s);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(*r->header("Content-Type"), "audio/wav");
  EXPECT_EQ(*r->header("Content-Length"), std::to_string(r->body.size()));
  expectCrossOrigin(*r, &origin);
  EXPECT_EQ(r->body.substr(0, 4), "RIFF");
  // A 44-byte header, then 44100 frames of two channels at 3 bytes a sample: 44 + 6 * 44100 =
  // 264644 bytes. One second in gives exactly one second out.
  EXPECT_EQ(r->body.size(), 44u + 6u * 44100u);
  ASSERT_TRUE(r->hasHeader("X-QV7-Report"));
  const std::string& report = *r->header("X-QV7-Report");
  // The report travels in a header, so it must be printable ASCII. The accented letter of the
  // preset name therefore arrives as a six-character escape, which the raw string below matches
  // literally.
  for (char ch : report) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << int(ch);
  EXPECT_EQ(
      report.rfind(
          R"({"engine":"QV7 RENDER ENGINE 2.1.0","preset":"DIN\u00c1MICO","sampleRate":44100,)", 0),
      0u)
      << report;
  // The measured values depend on the audio and the machine, so the pattern fixes only the names,
  // their order and that each value is numeric. The anchors at both ends rule out extra fields.
  const std::regex keys(
      R"(^\{"engine":"[^"]*","preset":"[^"]*","sampleRate":44100,"seconds":[-0-9.e+]+,"lufsIn":[-0-9.e+]+,)"
      R"("truePeakIn":[-0-9.e+]+,"lufs":[-0-9.e+]+,"truePeak":[-0-9.e+]+,"glueMaxDb":[-0-9.e+]+,)"
      R"("limiterMaxDb":[-0-9.e+]+,"processSeconds":[-0-9.e+]+\}$)");
  EXPECT_TRUE(std::regex_match(report, keys)) << report;

  const auto after = exchange(rawRequest("GET", "/health"));
  ASSERT_TRUE(after);
  // The count has gone up by one and the slot is free again once the answer has been received.
  EXPECT_NE(after->body.find("\"renders\":1"), std::string::npos);
  EXPECT_NE(after->body.find("\"busy\":false"), std::string::npos);
  EXPECT_NE(after->body.find("\"msg\":\"Masterizando 1.0 s \u00b7 44100 Hz \u00b7 DYNAMIC ...\""),
            std::string::npos)
      << after->body;
  EXPECT_NE(after->body.find("\"msg\":\"OK WAV 24 listo \u00b7 "), std::string::npos);
  // The engine's output reaches the test through another process, so it is waited for before the
  // snapshot below is taken.
  EXPECT_TRUE(service.process().waitForOut("  OK WAV 24 listo", 10s));
  const std::string out = service.process().outSoFar();
  EXPECT_NE(
      out.find(
          "\n  > Masterizando 1.0 s \u00b7 44100 Hz \u00b7 DYNAMIC ...\n  OK WAV 24 listo \u00b7 "),
      std::string::npos)
      << out;

  // A failed master leaves the count alone.
  const auto bad = exchange(rawRequest("POST", "/master", {}, std::string(100, '\0')));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  const auto last = exchange(rawRequest("GET", "/health"));
  EXPECT_NE(last->body.find("\"renders\":1"), std::string::npos);
}

TEST_F(Endpoints, PresetNameInTheLogLine) {
  const std::string wav = toneWAV(0.5);
  // The logged name is the decoded query value in capitals, known preset or not. With no preset it
  // is empty, which leaves two spaces before the dots. %C3%A1 becomes an accented a and is raised
  // to its capital, the plus sign becomes a space, and of two preset keys the first one counts.
  const struct {
    const char* target;
    const char* logged;
  } cases[] = {
      {"/master", "  > Masterizando 0.5 s \u00b7 8000 Hz \u00b7  ...\n"},
      {"/master?preset=Stream", "  > Masterizando 0.5 s \u00b7 8000 Hz \u00b7 STREAM ...\n"},
      {"/master?preset=din%C3%A1mico+x",
       "  > Masterizando 0.5 s \u00b7 8000 Hz \u00b7 DIN\u00c1MICO X ...\n"},
      {"/master?a=1&preset=loud&preset=club",
       "  > Masterizando 0.5 s \u00b7 8000 Hz \u00b7 LOUD ...\n"},
  };
  for (const auto& c : cases) {
    const auto r = exchange(rawRequest("POST", c.target, {}, wav), 60s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.target;
    EXPECT_TRUE(service.process().waitForOut(c.logged, 10s)) << c.logged;
  }
}

TEST_F(Endpoints, ActivityKeepsTheNewestForty) {
  const std::string wav = toneWAV(0.1);
  // 21 masters write 42 lines, 43 with the banner. Forty are kept, so the banner and both lines of
  // the first master drop out.
  for (int i = 0; i < 21; ++i) {  // two lines each, after the banner
    const auto r = exchange(rawRequest("POST", "/master?preset=loud", {}, wav), 60s);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
  }
  const auto h = exchange(rawRequest("GET", "/health"));
  ASSERT_TRUE(h);
  std::size_t count = 0;
  // Each entry opens with this text, so counting it counts the entries. The increment steps past
  // the match just found, or the search would find it again.
  for (std::size_t p = 0; (p = h->body.find("{\"t\":", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 40u);
  EXPECT_EQ(h->body.find("en marcha"), std::string::npos);  // the banner went first
  EXPECT_EQ(h->body.rfind("{\"activity\":[{\"t\":\"", 0), 0u);
  EXPECT_NE(h->body.find("\"msg\":\"OK WAV 24 listo"), std::string::npos);
  // The render count is kept apart from the log and does not lose the masters whose lines were
  // dropped.
  EXPECT_NE(h->body.find("\"renders\":21"), std::string::npos);
}

TEST_F(Endpoints, QuitAnswersThenStops) {
  const auto start = std::chrono::steady_clock::now();
  // The origin given is the engine's own page address, which the policy allows.
  const auto r = exchange(rawRequest("POST", "/quit", {{"Origin", "http://127.0.0.1:8766"}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(*r->header("Content-Type"), jsonType());
  EXPECT_EQ(r->body, "{\"state\":\"off\"}\n");
  // Still serving right after the answer.
  const auto h = exchange(rawRequest("GET", "/health"));
  // The engine is bound to be up only for a short time after its answer. If the machine took 250
  // ms or more to get here, it may already have stopped, and a missing reply proves nothing.
  if (std::chrono::steady_clock::now() - start < 250ms) {
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200);
  }
  const auto done = service.wait(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->exitCode, 0);
  // The start time was taken before the request was sent, so the whole delay of about 300 ms lies
  // inside this span. The bound leaves 10 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_TRUE(done->out.ends_with("\n  Apagando...\n")) << done->out;
  // The process has ended by now, so the port must refuse connections and be free for a next
  // start.
  EXPECT_FALSE(test::portAccepts());
}

}  // namespace
}  // namespace qv7
