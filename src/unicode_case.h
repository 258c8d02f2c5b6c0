// Simple (one-to-one) upper-case mapping of one code point, from the platform's tables:
// utf8proc on POSIX (unicode_case_posix.cpp), Windows' own on Windows
// (unicode_case_windows.cpp). upperCase in unicode_text.cpp applies it character by
// character.
#pragma once

namespace qv7 {

// The upper-case form of `cp`, or `cp` itself when it has none. `cp` is a Unicode scalar
// value (no surrogates, at most U+10FFFF).
char32_t simpleUpperCase(char32_t cp);

}  // namespace qv7
