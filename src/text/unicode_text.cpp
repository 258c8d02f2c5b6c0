/*
 * Decodes, encodes, upper-cases and trims UTF-8 text, keeping no state between calls. The loops
 * step by the length decodeUTF8 reports, which is 1 even for a bad byte, so they cannot stall.
 * Upper-casing decodes, maps and re-encodes one character at a time, while trimming tests
 * characters inward from both ends and returns a view into the caller's bytes.
 */
#include "text/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/unicode_case.h"

namespace qv7 {

UTF8Char decodeUTF8(std::string_view s, std::size_t i, bool allowSurrogates) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  std::int32_t cp;
  std::int32_t min;
  // C0 and C1 could only begin overlong two-byte forms, so they fall to the error branch, as do
  // stray continuation bytes and F5 upwards.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // Must come before the loop, which reads up to len bytes; i < s.size() keeps the subtraction
  // from wrapping.
  if (s.size() - i < len) return {-1, 1};
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return {-1, 1};
    // Six payload bits per byte: for C3 A1, 0x03 becomes 0xC0, then 0x21 joins to give 0xE1 (á).
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  // The lead byte alone does not settle the range: E0 80 80 gives 0, below its min of 0x800, and
  // F4 90 80 80 gives 0x110000.
  if (cp < min || cp > 0x10FFFF) return {-1, 1};
  if (!allowSurrogates && cp >= 0xD800 && cp <= 0xDFFF) return {-1, 1};
  return {cp, len};
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Start of the character that ends just before `end`, or end - 1 for a stray byte.
std::size_t previousStart(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  const UTF8Char d = decodeUTF8(s, start);
  // The character must end exactly at `end`. For 41 80 the walk back stops at 41, whose length of
  // 1 falls short, so the 80 is taken alone as a stray.
  return (d.cp >= 0 && start + d.len == end) ? start : end - 1;
}

}  // namespace

std::string upperCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const UTF8Char d = decodeUTF8(utf8, i);
    if (d.cp < 0) {
      out.push_back(utf8[i]);
    } else {
      appendUTF8(out, simpleUpperCase(static_cast<char32_t>(d.cp)));
    }
    i += d.len;
  }
  return out;
}

bool isWhiteSpace(char32_t c) {
  // Unicode's White_Space property: TAB..CR, space, NEL, no-break space, Ogham space, the
  // en quad..hair space run, line and paragraph separators, narrow no-break space, medium
  // mathematical space and ideographic space. 25 code points, unchanged since Unicode 6.3.
  static constexpr char32_t kWhiteSpace[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                             0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                             0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(std::begin(kWhiteSpace), std::end(kWhiteSpace), c) != std::end(kWhiteSpace);
}

std::string_view trimWhiteSpace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const UTF8Char d = decodeUTF8(utf8, begin);
    // An invalid byte counts as text: it ends the trim and is kept.
    if (d.cp < 0 || !isWhiteSpace(static_cast<char32_t>(d.cp))) break;
    begin += d.len;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t start = previousStart(utf8, end);
    const UTF8Char d = decodeUTF8(utf8, start);
    if (d.cp < 0 || start + d.len != end || !isWhiteSpace(static_cast<char32_t>(d.cp))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace qv7
