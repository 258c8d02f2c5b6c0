// A master that runs out of memory, in memory: whichever step the allocation fails in, the
// answer is 500 with the error object, the cross-origin headers stay, and the slot is free
// for the next request.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "service/handler.h"
#include "support/wav_fixture.h"

namespace qv7 {
namespace {

TEST(HandlerOutOfMemory, IsAnswered500AndFreesTheSlot) {
  const Bytes wav =
      fixture::riffWAVE({{"fmt ", fixture::fmtBody(1, 2, 44100, 16)}, {"data", {0, 0, 0, 0}}});
  Request req;
  req.method = "POST";
  req.target = "/master";
  req.remoteAddress = "127.0.0.1:50000";
  req.headers.push_back({"Origin", "http://127.0.0.1:4176"});
  req.contentLength = wav.size();
  req.readBody = [](std::uint64_t, Bytes&) -> bool { throw std::bad_alloc(); };
  Response res;
  handler(res, req);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(std::string(res.body.begin(), res.body.end()),
            "{\"error\":\"memoria insuficiente para masterizar este WAV\"}\n");
  ASSERT_NE(res.header("Access-Control-Allow-Origin"), nullptr);
  EXPECT_EQ(*res.header("Access-Control-Allow-Origin"), "http://127.0.0.1:4176");
  res.heldUntilSent.reset();  // written out
  EXPECT_FALSE(masterBusy());

  // The next master gets the slot and is answered in full.
  req.readBody = [&](std::uint64_t, Bytes& out) {
    out = wav;
    return true;
  };
  Response next;
  handler(next, req);
  EXPECT_EQ(next.status, 200);
  next.heldUntilSent.reset();
  EXPECT_FALSE(masterBusy());
}

}  // namespace
}  // namespace qv7
