// Simple (one-to-one) upper-case mapping of one code point, from Unicode's own table
// (unicode_upper_table.inc, made by scripts/make-upper-case-table.sh), the same on every
// platform. upperCase in unicode_text.cpp applies it character by character.
#pragma once

namespace qv7 {

// The upper-case form of `cp` by Unicode's simple uppercase mapping, or `cp` itself when it
// has none ("ß" has none: its upper case "SS" is two characters). `cp` is a Unicode scalar
// value (no surrogates, at most U+10FFFF).
char32_t simpleUpperCase(char32_t cp);

}  // namespace qv7
