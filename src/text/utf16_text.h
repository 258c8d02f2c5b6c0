// UTF-8 <-> UTF-16 for talking to Windows, whose file names, command line and dialogs are
// UTF-16. The program keeps all text as UTF-8 and converts at the edge.
//
// Windows file names are sequences of 16-bit units that need not be valid UTF-16 (an
// unpaired surrogate is allowed). Such a unit is carried through UTF-8 in the generalised
// 3-byte form (WTF-8), so a name taken from the command line converts back to exactly the
// units it came from and the file can still be opened.
#pragma once

#include <string>
#include <string_view>

namespace qv7 {

// UTF-16 to UTF-8; unpaired surrogates become their 3-byte forms.
std::string utf8FromUTF16(std::u16string_view utf16);

// UTF-8 to UTF-16; 3-byte surrogate forms become the unit they stand for, and every byte
// that starts no valid sequence becomes U+FFFD.
std::u16string utf16FromUTF8(std::string_view utf8);

#ifdef _WIN32
// On Windows a wchar_t is one UTF-16 unit.
inline std::wstring wideFromUTF8(std::string_view utf8) {
  const std::u16string units = utf16FromUTF8(utf8);
  return std::wstring(units.begin(), units.end());
}
inline std::string utf8FromWide(std::wstring_view wide) {
  return utf8FromUTF16(std::u16string(wide.begin(), wide.end()));
}
#endif

}  // namespace qv7
