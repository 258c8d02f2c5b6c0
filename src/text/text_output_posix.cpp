/*
 * Passes the UTF-8 bytes through stdio unconverted, then flushes the stream.
 */
#include <cstdio>

#include "text/text_output.h"

namespace qv7 {

void writeText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace qv7
