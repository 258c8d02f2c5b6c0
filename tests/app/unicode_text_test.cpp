#include "unicode_text.h"

#include <gtest/gtest.h>

namespace qv7 {
namespace {

TEST(UnicodeText, UpperCaseMapsEachCharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"club", "CLUB"},
      {"din\u00e1mico", "DIN\u00c1MICO"},
      {"Loud", "LOUD"},
      {"--background", "--BACKGROUND"},
      {"", ""},
      {"a\u00f1o \u00e9xito", "A\u00d1O \u00c9XITO"},
      {"\xff"
       "a\xc3",
       "\xff"
       "A\xc3"},                                   // invalid bytes are kept
      {"\xc0\x80z", "\xc0\x80Z"},                  // overlong form: two invalid bytes
      {"\xed\xa0\x80z", "\xed\xa0\x80Z"},          // a surrogate is no character
      {"\xf4\x90\x80\x80z", "\xf4\x90\x80\x80Z"},  // above U+10FFFF
      {"\xc3\xa9\xc3", "\xc3\x89\xc3"},            // the last character cut short
  };
  for (const auto& c : cases) EXPECT_EQ(upperCase(c.in), c.out) << c.in;
}

TEST(UnicodeText, TrimsUnicodeWhiteSpace) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"  hola  ", "hola"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0\u3000texto\u0085", "texto"},
      {"\u2028a b\u2029", "a b"},
      {"   ", ""},
      {"", ""},
      {"\u200bzero", "\u200bzero"},  // zero-width space is not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv7
