/*
 * Checks who may call the engine, on requests and answers built in memory with no socket.
 * `loopback` and `ownHost` are tried on bare strings, then `cors` is tried on whole requests,
 * where peer address, Origin and Host must all be acceptable. A pass returns true and leaves the
 * cross-origin headers on the answer; a refusal returns false with a finished 403. `from` builds
 * the requests, and a test that needs a Host or a second Origin appends it afterwards.
 */
#include "service/origin_policy.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "support/cross_origin.h"

namespace qv7 {
namespace {

TEST(OriginPolicy, LoopbackAddresses) {
  const struct {
    const char* addr;
    bool loop;
  } cases[] = {
      {"127.0.0.1:8766", true},
      {"127.0.0.2:1", true},
      {"127.255.255.255:65535", true},
      {"127.0.0.1:", true},  // an empty port still splits
      {"[::1]:5000", true},
      {"[0:0:0:0:0:0:0:1]:1", true},
      {"[::ffff:127.0.0.1]:1", true},
      {"[::ffff:127.9.8.7]:1", true},
      {"[::FFFF:7f00:1]:1", true},  // the mapped form written in hex
      {"128.0.0.1:1", false},
      {"126.255.255.255:1", false},
      {"10.0.0.1:80", false},
      {"0.0.0.0:80", false},
      {"[::]:80", false},
      {"[::2]:80", false},
      {"[1::1]:80", false},
      {"[::ffff:10.0.0.1]:1", false},
      {"[::127.0.0.1]:1", false},   // IPv4-compatible, not mapped
      {"[fe80::1%eth0]:1", false},  // zones do not parse
      {"[::1%lo]:1", false},
      {"localhost:8766", false},  // names do not parse
      {"127.0.0.1", false},       // no port
      {"::1", false},
      {"[::1]", false},
      {"::1:80", false},  // IPv6 without brackets
      {"[::1]:80]", false},
      {"[[::1]]:80", false},
      {"[127.0.0.1]:80", true},   // brackets are a matter of splitting only
      {"127.000.0.1:80", false},  // leading zeros
      {"127.0.0.01:80", false},
      {"127.0.0.256:80", false},
      {"127.0.0:80", false},
      {"127.0.0.1.1:80", false},
      {"127.0.0.1 :80", false},
      {" 127.0.0.1:80", false},
      {"[::1::]:1", false},
      {"[1:2:3:4:5:6:7:8:9]:1", false},
      {"[1:2:3:4:5:6:7::8]:1", false},  // "::" standing for no group
      {"[::1:]:1", false},
      {"[:1]:1", false},
      {"[12345::1]:1", false},
      {"[::ffff:127.0.0.1.5]:1", false},
      {":80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback(c.addr), c.loop) << c.addr;
}

// A null `origin` adds no header at all, while "" adds an Origin header with an empty value, so
// both cases can be tested. No Host is set, which `cors` accepts.
Request from(std::string addr, const char* origin) {
  Request r;
  r.method = "GET";
  r.target = "/health";
  r.remoteAddress = std::move(addr);
  if (origin) r.headers.push_back({"Origin", origin});
  return r;
}

TEST(OriginPolicy, AllowedRequestsGetTheCrossOriginHeaders) {
  // The two public origins are read from the build settings, so the test follows the configured
  // values.
  const std::string app(settings::appOrigin), www(settings::appWwwOrigin);
  for (const std::string& origin :
       {app, www, std::string("http://127.0.0.1:4176"), std::string("http://localhost:4176"),
        std::string("http://127.0.0.1:8766")}) {
    Response res;
    ASSERT_TRUE(cors(res, from("127.0.0.1:40000", origin.c_str()))) << origin;
    // A pass leaves the status at 0; only a refusal fills one in.
    EXPECT_EQ(res.status, 0);
    // Must be fatal: the loop below indexes seven headers and would read past the end of a shorter
    // list.
    ASSERT_EQ(res.headers.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(res.headers[i].name, test::crossOriginNames[i]);
    test::expectCrossOrigin(res, &origin);
  }
}

TEST(OriginPolicy, NoOriginOrAnEmptyOneSetsNoAllowOriginNorVary) {
  // The cast gives both list elements one type; a bare nullptr next to "" would not let the list's
  // type be deduced.
  for (const char* origin : {static_cast<const char*>(nullptr), ""}) {
    for (const char* addr : {"127.0.0.1:1", "127.0.0.2:1", "[::1]:1"}) {
      Response res;
      ASSERT_TRUE(cors(res, from(addr, origin))) << addr;
      test::expectCrossOrigin(res, nullptr);
      // Seven less Access-Control-Allow-Origin and Vary. The count also catches an extra header
      // that the lookups by name would miss.
      EXPECT_EQ(res.headers.size(), 5u);
    }
  }
}

// Origins are matched as exact text: a trailing slash, an upper-case scheme, a stray space or a
// missing port is enough to refuse. A bad address is refused whatever the origin, and the answer
// does not reveal which of the two failed.
TEST(OriginPolicy, RefusalsAreAllAlike) {
  const struct {
    const char* addr;
    const char* origin;
  } cases[] = {
      {"127.0.0.1:1", "http://localhost:8766"},
      {"127.0.0.1:1", "http://127.0.0.1:8766/"},
      {"127.0.0.1:1", "HTTP://127.0.0.1:4176"},
      {"127.0.0.1:1", "http://127.0.0.1:4176 "},
      {"127.0.0.1:1", " http://127.0.0.1:4176"},
      {"127.0.0.1:1", "http://127.0.0.1:80"},
      {"127.0.0.1:1", "null"},
      {"127.0.0.1:1", "http://127.0.0.1"},
      {"10.0.0.1:1", "http://127.0.0.1:8766"},  // allowed origin, foreign address
      {"10.0.0.1:1", nullptr},
      {"192.168.1.2:5", ""},
      {"garbage", nullptr},
  };
  for (const auto& c : cases) {
    Response res;
    Request req = from(c.addr, c.origin);
    EXPECT_FALSE(cors(res, req)) << c.addr << " " << (c.origin ? c.origin : "-");
    EXPECT_EQ(res.status, 403);
    // Content-Type alone: a refusal carries no cross-origin header, so a browser will not let the
    // calling page read it.
    ASSERT_EQ(res.headers.size(), 1u);
    EXPECT_EQ(res.headers[0].name, "Content-Type");
    EXPECT_EQ(res.headers[0].value, "application/json");
    EXPECT_EQ(std::string(res.body.begin(), res.body.end()), R"({"error":"origin"})");
    // 1 + 7 + 1 + 8 + 1 characters, so no newline ends this body.
    EXPECT_EQ(res.body.size(), 18u);
  }
}

// Both orders are tried: a later Origin can neither spoil an allowed first one nor rescue a
// refused one.
TEST(OriginPolicy, OnlyTheFirstOriginHeaderCounts) {
  Request req = from("127.0.0.1:1", "http://127.0.0.1:4176");
  req.headers.push_back({"origin", "http://evil.example"});
  Response res;
  ASSERT_TRUE(cors(res, req));
  EXPECT_EQ(*res.header("Access-Control-Allow-Origin"), "http://127.0.0.1:4176");

  Request bad = from("127.0.0.1:1", "http://evil.example");
  bad.headers.push_back({"Origin", "http://127.0.0.1:4176"});
  Response refused;
  EXPECT_FALSE(cors(refused, bad));
}

// A page that points a name of its own at 127.0.0.1 sends that name as Host: only the
// engine's own names pass, with its port or none, letter case aside.
TEST(OriginPolicy, OnlyTheEnginesOwnHostNamesPass) {
  const struct {
    const char* host;
    bool own;
  } cases[] = {
      {"127.0.0.1:8766", true},
      {"127.0.0.1", true},
      {"localhost:8766", true},
      {"LocalHost", true},
      {"[::1]:8766", true},
      {"[::1]", true},
      {"rebind.test:8766", false},
      {"rebind.test", false},
      {"127.0.0.1.nip.io:8766", false},
      {"localhost.:8766", false},
      {"127.0.0.2:8766", false},
      {"127.1:8766", false},
      {"[0:0:0:0:0:0:0:1]:8766", false},
      {"127.0.0.1:8767", false},
      {"127.0.0.1:08766", false},
      {"127.0.0.1:", false},
      {":8766", false},
      {"", false},
      {" 127.0.0.1", false},
      {"127.0.0.1 :8766", false},
      {"[::1]:", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ownHost(c.host), c.own) << "'" << c.host << "'";
    // Through the policy: a foreign name gets the plain refusal, even with an allowed origin.
    Request req = from("127.0.0.1:1", "http://127.0.0.1:4176");
    // The row with "" sends a Host that is present but empty, which is refused, unlike a request
    // with no Host.
    req.headers.push_back({"Host", c.host});
    Response res;
    EXPECT_EQ(cors(res, req), c.own) << c.host;
    if (!c.own) {
      EXPECT_EQ(res.status, 403);
      ASSERT_EQ(res.headers.size(), 1u);
      EXPECT_EQ(std::string(res.body.begin(), res.body.end()), R"({"error":"origin"})");
    }
  }
  // No Host at all (an HTTP/1.0 request; the server refuses HTTP/1.1 ones without) is
  // judged by address and origin as before.
  Response res;
  EXPECT_TRUE(cors(res, from("127.0.0.1:1", nullptr)));
}

}  // namespace
}  // namespace qv7
