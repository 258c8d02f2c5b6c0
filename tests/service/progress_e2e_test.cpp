// The progress query during a real master: a long upload arrives slowly, the chain runs, and
// the figure rises from the first byte to the answer and is null before and after. The
// status object keeps its seven keys throughout.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/http_client.h"
#include "support/music_mix.h"
#include "support/running_service.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

using test::exchange;
using test::HttpConnection;
using test::rawRequest;
using namespace std::chrono_literals;

struct Figure {
  bool busy = false;
  std::optional<double> progress;  // nullopt: null
};

// The answer of GET /progress, which must be exactly one of the two shapes.
Figure progressNow() {
  const auto r = exchange(rawRequest("GET", "/progress"));
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(*r->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(*r->header("Cache-Control"), "no-store");
  std::smatch m;
  static const std::regex shape(R"(^\{"busy":(true|false),"progress":(null|[0-9.]+)\}\n$)");
  EXPECT_TRUE(std::regex_match(r->body, m, shape)) << r->body;
  if (m.empty()) return {};
  Figure f;
  f.busy = m[1] == "true";
  if (m[2] != "null") {
    f.progress = std::stod(m[2]);
    // Three decimals at most.
    const std::string digits = m[2];
    const auto dot = digits.find('.');
    EXPECT_TRUE(dot == std::string::npos || digits.size() - dot - 1 <= 3) << digits;
  }
  return f;
}

// The status object has exactly its seven keys, busy or not.
void expectSevenKeys() {
  const auto r = exchange(rawRequest("GET", "/health"));
  ASSERT_TRUE(r);
  static const std::regex shape(
      R"(^\{"activity":(null|\[.*\]),"busy":(true|false),"name":"QV7 RENDER ENGINE",)"
      R"("native":true,"presets":\{[^{}]*\},"renders":\d+,"version":"[^"]*"\}\n$)");
  EXPECT_TRUE(std::regex_match(r->body, shape)) << r->body;
}

TEST(ProgressQuery, RisesDuringAMasterAndIsNullBeforeAndAfter) {
  test::RunningService service;
  const auto bytes = fixture::makeWAV16(testing::musicMix(60.0));
  const std::string wav(bytes.begin(), bytes.end());

  const Figure idle = progressNow();
  EXPECT_FALSE(idle.busy);
  EXPECT_FALSE(idle.progress);
  expectSevenKeys();

  // The header and the first half: the engine waits for the rest with the slot held.
  HttpConnection upload;
  const std::string head =
      "POST /master?preset=club HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
      std::to_string(wav.size()) + "\r\n\r\n";
  const std::size_t half = wav.size() / 2;
  ASSERT_TRUE(upload.send(head + wav.substr(0, half)));
  ASSERT_TRUE(test::eventually([] {
    const Figure f = progressNow();
    return f.busy && f.progress && *f.progress > 0;
  }));
  const Figure waiting = progressNow();
  ASSERT_TRUE(waiting.progress);
  EXPECT_LE(*waiting.progress, 0.05);  // only the arrival of the body so far
  expectSevenKeys();

  // The rest arrives and the chain runs; the answer is read on its own thread so the
  // engine is never held up writing it.
  std::optional<test::HttpResponse> answer;
  std::thread reader([&] {
    if (upload.send(std::string_view(wav).substr(half))) answer = upload.readResponse(300s);
  });
  std::vector<double> figures;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  for (;;) {
    const Figure f = progressNow();
    if (!f.busy) {
      EXPECT_FALSE(f.progress);
      break;
    }
    if (f.progress) figures.push_back(*f.progress);
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(20ms);  // a polling pace, not a wait for a state
  }
  reader.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);

  ASSERT_GE(figures.size(), 5u);
  for (std::size_t k = 1; k < figures.size(); ++k) EXPECT_GE(figures[k], figures[k - 1]);
  EXPECT_GE(figures.front(), 0.0);
  EXPECT_LE(figures.back(), 1.0);
  // The chain's own figures were seen on the way, well past the arrival of the body.
  std::size_t distinct = 0;
  for (std::size_t k = 1; k < figures.size(); ++k) distinct += figures[k] > figures[k - 1];
  EXPECT_GE(distinct, 4u);
  EXPECT_GT(figures.back(), 0.5);

  const Figure after = progressNow();
  EXPECT_FALSE(after.busy);
  EXPECT_FALSE(after.progress);
  expectSevenKeys();
}

}  // namespace
}  // namespace qv7
