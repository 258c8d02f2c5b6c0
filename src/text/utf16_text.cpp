/*
 * Converts between UTF-8 and UTF-16 in one pass over the input, using unicode_text to decode and
 * encode the UTF-8 side. Code points from 0x10000 up become surrogate pairs, and lone surrogates
 * pass in both directions. Invalid UTF-8 bytes are replaced, so they cannot be recovered.
 */
#include "text/utf16_text.h"

#include <cstdint>

#include "text/unicode_text.h"

namespace qv7 {
namespace {

bool isHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUTF16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves v = 0xF600: the top bits 0x3D give D83D, the low ten bits 0x200 give DE00.
    const char32_t v = cp - 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  }
}

}  // namespace

std::string utf8FromUTF16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t u = utf16[i];
    if (isHighSurrogate(u) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
      appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      // Skips the low half, which would otherwise be appended again as a lone surrogate.
      ++i;
    } else {
      appendUTF8(out, u);  // a lone surrogate takes the 3-byte form
    }
  }
  return out;
}

std::u16string utf16FromUTF8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    // Surrogate forms included: each stands for one unit.
    const UTF8Char c = decodeUTF8(utf8, i, /*allowSurrogates=*/true);
    if (c.cp < 0) {
      out.push_back(u'\uFFFD');
    } else {
      appendUTF16(out, static_cast<char32_t>(c.cp));
    }
    i += c.len;
  }
  return out;
}

}  // namespace qv7
