// The desktop calls on Windows. The message box is user32's MessageBoxW, looked up when it
// is needed so that the program links against no user-interface library at all; the
// browser is opened by rundll32's url.dll handler, started directly (no shell, no console,
// window hidden).
#include <windows.h>

#include <cstdio>
#include <string>

#include "app/desktop.h"
#include "app/utf16_text.h"
#include "app/windows_argument.h"
#include "text_output.h"

namespace qv7 {
namespace {

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

constexpr UINT kErrorStyle = 0x10010;        // MB_OK | MB_ICONERROR | MB_SETFOREGROUND
constexpr UINT kInformationStyle = 0x10040;  // MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND

// Windows takes zero-terminated text: text with a zero character in it has no such form.
bool hasZero(const std::string& text) { return text.find('\0') != std::string::npos; }

std::wstring systemDirectory() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"";
  return std::wstring(buffer, n);
}

}  // namespace

void messageBox(const std::string& title, const std::string& text, bool isError) {
  const std::wstring wideTitle = wideFromUTF8(title);
  const std::wstring wideText = wideFromUTF8(text);
  int shown = 0;
  // user32 is one of Windows' known libraries; taking it from the system folder only
  // keeps a planted user32.dll beside the program out of reach all the same.
  if (HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    const auto show = reinterpret_cast<MessageBoxWFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
    if (show != nullptr) {
      shown = show(nullptr, hasZero(text) ? nullptr : wideText.c_str(),
                   hasZero(title) ? nullptr : wideTitle.c_str(),
                   isError ? kErrorStyle : kInformationStyle);
    }
    FreeLibrary(user32);
  }
  // No desktop to show it on (a service account, a locked-down session): the message goes
  // to standard error, which is dropped when there is none. Windows reports the failure as
  // 0, some compatibility layers as -1.
  if (shown <= 0) {
    const std::string box = title + "\n\n" + text + "\n";
    writeText(stderr, box);
  }
}

void openURL(const std::string& url) {
  // rundll32 by its full path: a bare name would be searched for in the program's own
  // folder and the current folder first, where a planted rundll32.exe could wait.
  const std::wstring folder = systemDirectory();
  if (folder.empty()) return;
  const std::wstring program = folder + L"\\rundll32.exe";
  std::wstring commandLine =
      wideFromUTF8(quoteWindowsArgument(utf8FromWide(program)) + " url.dll,FileProtocolHandler " +
                   quoteWindowsArgument(url));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // No handle is inherited: a browser that outlives the service must not keep its socket.
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace qv7
