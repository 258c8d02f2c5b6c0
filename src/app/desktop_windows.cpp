// The desktop calls on Windows. The message box is user32's MessageBoxW, looked up when it
// is needed so that the program links against no user-interface library at all; the
// progress window is a plain window of user32 with comctl32's progress control, looked up
// the same way; the browser is opened by rundll32's url.dll handler, started directly (no
// shell, no console, window hidden).
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "app/desktop.h"
#include "app/windows_argument.h"
#include "text/text_output.h"
#include "text/utf16_text.h"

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

// A library of Windows' own, from the system folder only.
HMODULE systemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <class F>
F lookUp(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The user32, comctl32 and gdi32 calls the progress window makes, looked up once.
struct WindowCalls {
  HMODULE user32 = nullptr, comctl32 = nullptr, gdi32 = nullptr;
  decltype(&RegisterClassExW) registerClass = nullptr;
  decltype(&CreateWindowExW) createWindow = nullptr;
  decltype(&DefWindowProcW) defaultProcedure = nullptr;
  decltype(&PeekMessageW) peekMessage = nullptr;
  decltype(&IsDialogMessageW) isDialogMessage = nullptr;
  decltype(&TranslateMessage) translateMessage = nullptr;
  decltype(&DispatchMessageW) dispatchMessage = nullptr;
  decltype(&SendMessageW) sendMessage = nullptr;
  decltype(&SetWindowTextW) setWindowText = nullptr;
  decltype(&ShowWindow) showWindow = nullptr;
  decltype(&DestroyWindow) destroyWindow = nullptr;
  decltype(&EnableWindow) enableWindow = nullptr;
  decltype(&GetSystemMetrics) systemMetrics = nullptr;
  decltype(&SetWindowLongPtrW) setLong = nullptr;
  decltype(&GetWindowLongPtrW) getLong = nullptr;
  decltype(&GetStockObject) stockObject = nullptr;
  decltype(&LoadImageW) loadImage = nullptr;
  BOOL(WINAPI* initCommonControls)(const INITCOMMONCONTROLSEX*) = nullptr;

  bool load() {
    user32 = systemLibrary(L"user32.dll");
    comctl32 = systemLibrary(L"comctl32.dll");
    gdi32 = systemLibrary(L"gdi32.dll");
    if (!user32 || !comctl32) return false;
    registerClass = lookUp<decltype(registerClass)>(user32, "RegisterClassExW");
    createWindow = lookUp<decltype(createWindow)>(user32, "CreateWindowExW");
    defaultProcedure = lookUp<decltype(defaultProcedure)>(user32, "DefWindowProcW");
    peekMessage = lookUp<decltype(peekMessage)>(user32, "PeekMessageW");
    isDialogMessage = lookUp<decltype(isDialogMessage)>(user32, "IsDialogMessageW");
    translateMessage = lookUp<decltype(translateMessage)>(user32, "TranslateMessage");
    dispatchMessage = lookUp<decltype(dispatchMessage)>(user32, "DispatchMessageW");
    sendMessage = lookUp<decltype(sendMessage)>(user32, "SendMessageW");
    setWindowText = lookUp<decltype(setWindowText)>(user32, "SetWindowTextW");
    showWindow = lookUp<decltype(showWindow)>(user32, "ShowWindow");
    destroyWindow = lookUp<decltype(destroyWindow)>(user32, "DestroyWindow");
    enableWindow = lookUp<decltype(enableWindow)>(user32, "EnableWindow");
    systemMetrics = lookUp<decltype(systemMetrics)>(user32, "GetSystemMetrics");
    setLong = lookUp<decltype(setLong)>(user32, "SetWindowLongPtrW");
    getLong = lookUp<decltype(getLong)>(user32, "GetWindowLongPtrW");
    loadImage = lookUp<decltype(loadImage)>(user32, "LoadImageW");
    initCommonControls = lookUp<decltype(initCommonControls)>(comctl32, "InitCommonControlsEx");
    if (gdi32) stockObject = lookUp<decltype(stockObject)>(gdi32, "GetStockObject");
    return registerClass && createWindow && defaultProcedure && peekMessage && isDialogMessage &&
           translateMessage && dispatchMessage && sendMessage && setWindowText && showWindow &&
           destroyWindow && enableWindow && systemMetrics && setLong && getLong &&
           initCommonControls;
  }

  ~WindowCalls() {
    if (gdi32) FreeLibrary(gdi32);
    if (comctl32) FreeLibrary(comctl32);
    if (user32) FreeLibrary(user32);
  }
};

constexpr wchar_t kProgressClass[] = L"QV7RenderEngineProgress";
constexpr UINT kSetRange32 = WM_USER + 6;   // PBM_SETRANGE32
constexpr UINT kSetPosition = WM_USER + 2;  // PBM_SETPOS

// The window's procedure sees its object through the window's user data: "Cancelar"
// (IDCANCEL, also Esc) and the close box only raise the flag, and only while a cancel is
// still offered; the window goes with the object.
struct WindowState {
  const WindowCalls* calls = nullptr;
  bool cancelled = false;
  bool offersCancel = true;
};

LRESULT CALLBACK progressProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // The calls are those of the one window class registered below.
  static const WindowCalls* calls = nullptr;
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    auto* state = static_cast<WindowState*>(create->lpCreateParams);
    calls = state->calls;
    calls->setLong(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  auto* state =
      calls ? reinterpret_cast<WindowState*>(calls->getLong(window, GWLP_USERDATA)) : nullptr;
  if (state != nullptr) {
    if ((message == WM_COMMAND && LOWORD(w) == IDCANCEL) || message == WM_CLOSE) {
      if (state->offersCancel) state->cancelled = true;
      return 0;
    }
  }
  return calls ? calls->defaultProcedure(window, message, w, l) : 0;
}

// The window belongs to the thread that opened it; that thread's calls also run its
// messages, so it answers every tenth of a second or so while the master works elsewhere.
class Win32Progress final : public ProgressWindow {
 public:
  explicit Win32Progress(std::unique_ptr<WindowCalls> calls) : calls_(std::move(calls)) {
    state_.calls = calls_.get();
  }

  ~Win32Progress() override {
    if (window_) calls_->destroyWindow(window_);
    pump();
  }

  bool open(const std::string& title, const std::string& text, int place) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    calls_->initCommonControls(&controls);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = progressProcedure;
    cls.hInstance = instance;
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = kProgressClass;
    // The program's own icon (resource 1) in the title bar and the taskbar.
    if (calls_->loadImage) {
      cls.hIcon = static_cast<HICON>(calls_->loadImage(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0,
                                                       0, LR_DEFAULTSIZE | LR_SHARED));
      cls.hIconSm = static_cast<HICON>(calls_->loadImage(
          instance, MAKEINTRESOURCEW(1), IMAGE_ICON, calls_->systemMetrics(SM_CXSMICON),
          calls_->systemMetrics(SM_CYSMICON), LR_SHARED));
    }
    calls_->registerClass(&cls);  // fails harmlessly when already registered

    constexpr int width = 440, height = 150;
    // The first window in the middle of the screen; those of masters waiting behind it a
    // step further down and to the right each, so that every one shows its file's name.
    // After eight steps they start again from the middle.
    const int step = 36 * (std::max(0, place) % 8);
    const int x = std::max(0, (calls_->systemMetrics(SM_CXSCREEN) - width) / 2 + step);
    const int y = std::max(0, (calls_->systemMetrics(SM_CYSCREEN) - height) / 2 + step);
    const std::wstring wideTitle = wideFromUTF8(hasZero(title) ? "" : title);
    window_ = calls_->createWindow(0, kProgressClass, wideTitle.c_str(),
                                   WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y,
                                   width, height, nullptr, nullptr, instance, &state_);
    if (!window_) return false;
    const DWORD child = WS_CHILD | WS_VISIBLE;
    text_ = calls_->createWindow(0, L"STATIC", L"", child | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, 14,
                                 12, 396, 20, window_, nullptr, instance, nullptr);
    bar_ = calls_->createWindow(0, L"msctls_progress32", L"", child, 14, 42, 340, 18, window_,
                                nullptr, instance, nullptr);
    percent_ = calls_->createWindow(0, L"STATIC", L"0 %", child | SS_RIGHT, 356, 42, 54, 18,
                                    window_, nullptr, instance, nullptr);
    button_ = calls_->createWindow(
        0, L"BUTTON", L"Cancelar", child | WS_TABSTOP | BS_DEFPUSHBUTTON, 310, 74, 100, 26, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance, nullptr);
    if (calls_->stockObject) {
      const auto font = reinterpret_cast<WPARAM>(calls_->stockObject(DEFAULT_GUI_FONT));
      for (HWND c : {text_, percent_, button_}) {
        if (c) calls_->sendMessage(c, WM_SETFONT, font, TRUE);
      }
    }
    if (bar_) calls_->sendMessage(bar_, kSetRange32, 0, 100);
    setText(text);
    calls_->showWindow(window_, SW_SHOWNORMAL);
    pump();
    return true;
  }

  void show(double fraction) override {
    const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
    if (percent != shown_) {
      shown_ = percent;
      if (bar_) calls_->sendMessage(bar_, kSetPosition, static_cast<WPARAM>(percent), 0);
      if (percent_) calls_->setWindowText(percent_, (std::to_wstring(percent) + L" %").c_str());
    }
    pump();
  }

  void setText(const std::string& text) override {
    if (text_) calls_->setWindowText(text_, wideFromUTF8(hasZero(text) ? "" : text).c_str());
    pump();
  }

  bool cancelled() override {
    pump();
    return state_.cancelled;
  }

  void endCancel() override {
    state_.offersCancel = false;
    if (button_) calls_->enableWindow(button_, FALSE);
    pump();
  }

 private:
  void pump() {
    MSG message;
    while (calls_->peekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (window_ && calls_->isDialogMessage(window_, &message)) continue;
      calls_->translateMessage(&message);
      calls_->dispatchMessage(&message);
    }
  }

  std::unique_ptr<WindowCalls> calls_;
  WindowState state_;
  HWND window_ = nullptr, text_ = nullptr, bar_ = nullptr, percent_ = nullptr, button_ = nullptr;
  int shown_ = -1;
};

}  // namespace

std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title,
                                                   const std::string& text, int place) {
  auto calls = std::make_unique<WindowCalls>();
  if (!calls->load()) return nullptr;
  auto window = std::make_unique<Win32Progress>(std::move(calls));
  if (!window->open(title, text, place)) return nullptr;
  return window;
}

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
