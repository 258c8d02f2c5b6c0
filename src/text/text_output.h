// Writing the program's own text (UTF-8) to standard output or standard error. Files and
// pipes get the UTF-8 bytes; a Windows console gets the same text as UTF-16, which it shows
// right whatever its code page (text_output_windows.cpp; text_output_posix.cpp writes bytes).
#pragma once

#include <cstdio>
#include <string_view>

namespace qv7 {

// Writes `utf8` to `stream` at once and flushes it; failures are ignored (nobody may be
// reading).
void writeText(std::FILE* stream, std::string_view utf8);

}  // namespace qv7
