// The little Unicode the engine needs, on UTF-8 text. Case mapping comes from the
// platform (unicode_case.h); White_Space is a fixed list.
#pragma once

#include <string>
#include <string_view>

namespace qv7 {

// Upper case by simple (one-to-one) case mapping, code point by code point: "dinámico"
// becomes "DINÁMICO". Bytes that are not valid UTF-8 are kept as they are.
std::string upperCase(std::string_view utf8);

// True for the characters with Unicode's White_Space property.
bool isWhiteSpace(char32_t c);

// `utf8` without White_Space characters at either end.
std::string_view trimWhiteSpace(std::string_view utf8);

}  // namespace qv7
