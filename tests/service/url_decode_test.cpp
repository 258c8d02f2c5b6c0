/*
 * Checks how a request target is taken apart, with tables of input and expected output.
 * `splitTarget` separates path from query and decodes only the path; `queryValue` then finds one
 * name in the still escaped query. `percentDecode` is tested by itself, since its failure result
 * is what marks malformed escapes.
 */
#include "service/url_decode.h"

#include <gtest/gtest.h>

namespace qv7 {
namespace {

TEST(UrlDecode, PercentEscapes) {
  const struct {
    const char* in;
    // Whether a literal "+" becomes a space. An escaped "%2B" stays a plus even then, because
    // decoded output is not decoded again.
    bool plus;
    // nullopt means a malformed escape, which fails the whole text, valid start included; empty
    // input succeeds with "".
    std::optional<std::string> out;
  } cases[] = {
      {"", false, ""},
      {"/health", false, "/health"},
      {"/%68ealth", false, "/health"},
      {"%2f%2F", false, "//"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2B", true, "+"},
      {"%c3%a1", true, "\u00e1"},
      {"%00", true, std::string(1, '\0')},
      {"%", true, std::nullopt},
      {"%4", true, std::nullopt},
      {"ab%", false, std::nullopt},
      {"%zz", true, std::nullopt},
      {"%g1", true, std::nullopt},
      {"100%25", false, "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in, c.plus), c.out) << c.in;
}

// The split comes before decoding, so "%3F" cannot start a query. The fragment is dropped, as are
// the scheme and authority of an absolute target.
TEST(UrlDecode, SplitsTheTarget) {
  const struct {
    const char* in;
    const char* path;
    const char* query;
  } cases[] = {
      {"/health", "/health", ""},
      {"/health?x=1", "/health", "x=1"},
      {"/master?preset=club&a=%20", "/master", "preset=club&a=%20"},
      {"/%70anel", "/panel", ""},
      {"/pa%3Fnel?q", "/pa?nel", "q"},  // an escaped "?" belongs to the path
      {"/health/", "/health/", ""},
      {"/health#frag", "/health", ""},
      {"/bad%zz", "/bad%zz", ""},  // kept undecoded, so it matches nothing
      {"http://127.0.0.1:8766/health?a", "/health", "a"},
      {"http://127.0.0.1:8766", "", ""},
      {"*", "*", ""},
      {"?", "", ""},
  };
  for (const auto& c : cases) {
    const Target t = splitTarget(c.in);
    EXPECT_EQ(t.path, c.path) << c.in;
    EXPECT_EQ(t.query, c.query) << c.in;
  }
}

// Pairs are separated by "&" alone and split at their first "=", so "preset=a=b" gives "a=b".
// Names are decoded before an exact, case-sensitive match: "%73" is "s". A pair containing ";" is
// passed over and the search goes on.
TEST(UrlDecode, FirstQueryValue) {
  const struct {
    const char* query;
    const char* value;
  } cases[] = {
      {"", ""},
      {"preset=club", "club"},
      {"preset=Stream", "Stream"},
      {"preset=loud&preset=club", "loud"},
      {"a=1&preset=dynamic", "dynamic"},
      {"preset", ""},
      {"preset=", ""},
      {"presets=loud", ""},
      {"Preset=loud", ""},
      {"pre%73et=loud", "loud"},
      {"preset=a+b%21", "a b!"},
      {"preset=%zz&preset=club", "club"},  // a malformed pair is skipped
      {"preset=loud;x=1&preset=club", "club"},
      {"&&preset=stream&", "stream"},
      {"preset=a=b", "a=b"},
      {"preset=%C3%81", "\u00c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, "preset"), c.value) << c.query;
}

}  // namespace
}  // namespace qv7
