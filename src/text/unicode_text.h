// The little Unicode the engine needs, on UTF-8 text. Case mapping comes from Unicode's own
// table (unicode_case.h), the same on every platform; White_Space is a fixed list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv7 {

// One character read from UTF-8 text: its code point, or -1 when the byte there starts no
// valid sequence (the caller then takes that byte alone and moves on by one), and its length
// in bytes.
struct UTF8Char {
  std::int32_t cp;
  std::size_t len;
};

// The character that starts at byte `i` of `s` (i < s.size()). Strict UTF-8: no overlong
// forms, nothing above U+10FFFF, and no surrogates unless `allowSurrogates`, which takes
// their 3-byte forms as the lone 16-bit units they stand for (the generalised form that
// carries Windows file names).
UTF8Char decodeUTF8(std::string_view s, std::size_t i, bool allowSurrogates = false);

// Appends the UTF-8 form of `cp`; a surrogate gets its 3-byte form.
void appendUTF8(std::string& out, char32_t cp);

// Upper case by simple (one-to-one) case mapping, code point by code point: "dinámico"
// becomes "DINÁMICO". Bytes that are not valid UTF-8 are kept as they are.
std::string upperCase(std::string_view utf8);

// True for the characters with Unicode's White_Space property.
bool isWhiteSpace(char32_t c);

// `utf8` without White_Space characters at either end.
std::string_view trimWhiteSpace(std::string_view utf8);

}  // namespace qv7
