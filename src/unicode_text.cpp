#include "unicode_text.h"

#include <utf8proc.h>

#include <cstdint>

namespace qv7 {
namespace {

// One decoded character: its code point (or -1 for an invalid byte) and its length.
struct Decoded {
  std::int32_t cp;
  std::size_t len;
};

Decoded decodeAt(std::string_view s, std::size_t i) {
  std::int32_t cp = -1;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
  const utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(n)};
}

// Start of the character that ends just before `end`, or end - 1 for a stray byte.
std::size_t previousStart(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Decoded d = decodeAt(s, start);
  return (d.cp >= 0 && start + d.len == end) ? start : end - 1;
}

}  // namespace

std::string upperCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Decoded d = decodeAt(utf8, i);
    if (d.cp < 0) {
      out.push_back(utf8[i]);
    } else {
      utf8proc_uint8_t buf[4];
      const utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_toupper(d.cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    i += d.len;
  }
  return out;
}

bool isWhiteSpace(char32_t c) {
  // White_Space is the space separators plus the controls TAB..CR and NEL, and the line
  // and paragraph separators.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  if (c > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view trimWhiteSpace(std::string_view utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const Decoded d = decodeAt(utf8, begin);
    if (d.cp < 0 || !isWhiteSpace(static_cast<char32_t>(d.cp))) break;
    begin += d.len;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    const std::size_t start = previousStart(utf8, end);
    const Decoded d = decodeAt(utf8, start);
    if (d.cp < 0 || start + d.len != end || !isWhiteSpace(static_cast<char32_t>(d.cp))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace qv7
