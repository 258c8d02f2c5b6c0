// What the service's answers say to browsers about other origins, checked the same way on
// an answer built in memory and on one read from the socket: any type with
// `const std::string* header(std::string_view name) const` will do.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qv7::test {

// The cross-origin headers of an allowed answer, in the order the policy sets them; the
// first two only when the request named an origin.
inline constexpr const char* crossOriginNames[] = {
    "Access-Control-Allow-Origin",
    "Vary",
    "Access-Control-Allow-Methods",
    "Access-Control-Allow-Headers",
    "Access-Control-Expose-Headers",
    "Access-Control-Allow-Private-Network",
    "Cache-Control",
};

// The five headers every allowed answer carries, and the two that come with `origin` (none
// of them when it is null).
template <class Answer>
void expectCrossOrigin(const Answer& r, const std::string* origin) {
  const auto value = [&](const char* name) {
    const std::string* v = r.header(name);
    return v ? *v : "(missing)";
  };
  EXPECT_EQ(value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(value("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(value("Access-Control-Expose-Headers"), "X-QV7-Report");
  EXPECT_EQ(value("Access-Control-Allow-Private-Network"), "true");
  EXPECT_EQ(value("Cache-Control"), "no-store");
  if (origin) {
    EXPECT_EQ(value("Access-Control-Allow-Origin"), *origin);
    EXPECT_EQ(value("Vary"), "Origin");
  } else {
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(r.header("Vary"), nullptr);
  }
}

}  // namespace qv7::test
