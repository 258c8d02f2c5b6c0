/*
 * Checks the conversions between UTF-8 and UTF-16. Well-formed text is compared with literals in
 * both directions. Unpaired surrogates must survive a trip through UTF-8, while malformed UTF-8 is
 * only tested on its way to UTF-16.
 */
#include "text/utf16_text.h"

#include <gtest/gtest.h>

namespace qv7 {
namespace {

TEST(UTF16Text, ConvertsBothWays) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"tema.wav", u"tema.wav"},
      {"C:\\M\u00fasica\\tema.wav", u"C:\\M\u00fasica\\tema.wav"},
      {"\u00b7 \u20ac \uffff", u"\u00b7 \u20ac \uffff"},
      {"\U0001F3B5\U0010FFFF", u"\U0001F3B5\U0010FFFF"},  // surrogate pairs
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromUTF8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf8FromUTF16(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(UTF16Text, UnpairedSurrogatesSurviveTheRoundTrip) {
  const std::u16string names[] = {
      {u'a', char16_t(0xD800), u'b'},
      {char16_t(0xDC00)},
      {char16_t(0xDBFF), char16_t(0xDBFF), char16_t(0xDFFF)},  // a lone high, then a pair
      {char16_t(0xDFFF), char16_t(0xD800)},                    // reversed: two lone units
  };
  // The UTF-8 in between is not strictly valid: a lone 0xD800 is encoded like any other three-byte
  // value, giving ED A0 80.
  for (const auto& name : names) EXPECT_EQ(utf16FromUTF8(utf8FromUTF16(name)), name);
  EXPECT_EQ(utf8FromUTF16(std::u16string{char16_t(0xD800)}), "\xed\xa0\x80");
}

TEST(UTF16Text, BytesThatStartNoSequenceBecomeReplacementCharacters) {
  // Replacement is per byte, not per broken sequence: E2 82 is a correct start that lacks its
  // third byte, yet it gives two U+FFFD, and the "z" behind it is kept.
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xff", u"\ufffd"},
      {"a\x80z", u"a\ufffdz"},
      {"\xc0\xaf", u"\ufffd\ufffd"},                      // overlong "/"
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},            // overlong "/"
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xc3", u"\ufffd"},                                // cut short at the end
      {"\xe2\x82z", u"\ufffd\ufffdz"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16FromUTF8(c.utf8), c.utf16) << c.utf8;
}

}  // namespace
}  // namespace qv7
