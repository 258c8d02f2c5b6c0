/*
 * Hands the code point to utf8proc_toupper, which returns unmapped ones unchanged.
 */
#include <utf8proc.h>

#include "unicode_case.h"

namespace qv7 {

char32_t simpleUpperCase(char32_t cp) {
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}

}  // namespace qv7
