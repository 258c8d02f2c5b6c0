#include "text/unicode_text.h"

#include <gtest/gtest.h>

#ifdef QV7_HAVE_UTF8PROC
#include <utf8proc.h>
#endif

#include "text/unicode_case.h"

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

// Unicode's simple uppercase mapping, the same on every platform: characters whose upper
// case is longer ("ß", "ŉ", "ﬀ") stay, and nothing depends on a language (no Turkish "İ").
TEST(UnicodeText, UpperCaseIsUnicodesSimpleMapping) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\u00df", "\u00df"},                          // ß has no one-character upper case
      {"\u1e9e", "\u1e9e"},                          // ẞ is upper case already
      {"i\u0131", "II"},                             // i and dotless ı
      {"\u017f", "S"},                               // long s
      {"\u03c2\u03c3", "\u03a3\u03a3"},              // final and plain sigma
      {"\u00b5", "\u039c"},                          // micro sign to capital mu
      {"\u01c5\u01c6\u01c8", "\u01c4\u01c4\u01c7"},  // title-case digraphs
      {"\u03d0", "\u0392"},                          // curled beta
      {"\u1c80", "\u0412"},                          // rounded Cyrillic ve
      {"\u0345", "\u0399"},                          // combining ypogegrammeni
      {"\u1f80\u1fb3", "\u1f88\u1fbc"},  // Greek with ypogegrammeni: the one-character form
      {"\u0149\u01f0\ufb00", "\u0149\u01f0\ufb00"},  // longer upper cases only
      {"\u2c65", "\u023a"},                          // upper case in fewer bytes
      {"\u0250\u1d8e\uab70", "\u2c6f\ua7c6\u13a0"},
      {"\U00010428\U0001e922", "\U00010400\U0001e900"},
      {"\u00ff\u0100\u0101", "\u0178\u0100\u0100"},  // between runs
  };
  for (const auto& c : cases) EXPECT_EQ(upperCase(c.in), c.out) << c.in;
}

#ifdef QV7_HAVE_UTF8PROC
// utf8proc reads the same Unicode data: over every scalar value the two agree, except where
// utf8proc departs from the simple mapping on purpose ("ß" to "ẞ").
TEST(UnicodeText, UpperCaseAgreesWithUtf8procEverywhereButSharpS) {
  int differences = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const char32_t theirs =
        cp == 0xDF ? cp
                   : static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
    if (simpleUpperCase(cp) != theirs && ++differences <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp) << ": ours "
                    << static_cast<unsigned>(simpleUpperCase(cp)) << ", utf8proc "
                    << static_cast<unsigned>(theirs);
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_EQ(utf8proc_toupper(0xDF), 0x1E9E);  // the one departure, so it is not hiding others
}
#endif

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
