// Windows has no utf8proc; its own upper-case table serves. LCMapStringEx with the
// invariant locale and without linguistic casing applies the simple one-to-one mapping
// (no Turkish dotted I, no "SS" for "ß"), as utf8proc's toupper does on POSIX.
#include <windows.h>

#include "unicode_case.h"

namespace qv7 {

char32_t simpleUpperCase(char32_t cp) {
  wchar_t in[2];
  int n = 1;
  if (cp < 0x10000) {
    in[0] = static_cast<wchar_t>(cp);
  } else {
    const char32_t v = cp - 0x10000;
    in[0] = static_cast<wchar_t>(0xD800 + (v >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  }
  wchar_t out[2];
  const int m =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, in, n, out, 2, nullptr, nullptr, 0);
  // Anything but one code point back (a failure, a change of length) keeps the character.
  if (m == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) +
           (static_cast<char32_t>(out[1]) - 0xDC00);
  }
  return cp;
}

}  // namespace qv7
