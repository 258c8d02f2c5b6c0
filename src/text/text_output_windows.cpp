// A console shows bytes in its own code page (850 or 437 in most of the world), so UTF-8
// written to it as bytes comes out as "DIN├üMICO". WriteConsoleW takes the text as UTF-16
// and leaves the console's code page alone.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "text/text_output.h"
#include "text/utf16_text.h"

namespace qv7 {

void writeText(std::FILE* stream, std::string_view utf8) {
  std::fflush(stream);  // whatever the C runtime still holds goes first
  const int fd = _fileno(stream);
  const HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : nullptr;
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = wideFromUTF8(utf8);
    // A console takes a limited amount per call.
    constexpr std::size_t kPiece = 8192;
    for (std::size_t done = 0; done < wide.size();) {
      const std::size_t want = std::min(wide.size() - done, kPiece);
      DWORD written = 0;
      if (!WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(want), &written, nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
    return;
  }
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

}  // namespace qv7
