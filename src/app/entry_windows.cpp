#include "app/entry_windows.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "text/utf16_text.h"

namespace qv7 {
namespace {

bool hasHandle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8FromWide(argv[i]));
  return args;
}

void connectStandardOutput() {
  // Handles handed over by the starter (a redirection, a pipe) are used as they are. Only
  // when there are none does the program borrow its parent's console.
  bool out = hasHandle(STD_OUTPUT_HANDLE);
  bool err = hasHandle(STD_ERROR_HANDLE);
  if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!out) out = std::freopen("CONOUT$", "w", stdout) != nullptr;
    if (!err) err = std::freopen("CONOUT$", "w", stderr) != nullptr;
  }
  // A stream with nothing behind it stays as it is: the C runtime's writes to it fail at
  // once, so nothing blocks.
  if (out && _fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
  if (err && _fileno(stderr) >= 0) _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace qv7
