// The service's signs on Windows. The icon lives on a thread of its own with a hidden
// top-level window that receives the icon's clicks (a message-only window would miss the
// "TaskbarCreated" broadcast after Explorer restarts, and the icon with it). user32 and
// shell32 are looked up at run time from the system folder, as the message box does, so the
// program links against no user-interface library. The named mutex is held from the start,
// with or without a desktop: the installer opens it by name to learn whether the service
// was running before it stopped it.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "app/tray.h"
#include "service/quit_signal.h"
#include "text/utf16_text.h"

namespace qv7 {
namespace {

HMODULE systemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

template <class F>
F lookUp(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

struct TrayCalls {
  HMODULE user32 = nullptr, shell32 = nullptr;
  decltype(&RegisterClassExW) registerClass = nullptr;
  decltype(&CreateWindowExW) createWindow = nullptr;
  decltype(&DefWindowProcW) defaultProcedure = nullptr;
  decltype(&GetMessageW) getMessage = nullptr;
  decltype(&TranslateMessage) translateMessage = nullptr;
  decltype(&DispatchMessageW) dispatchMessage = nullptr;
  decltype(&PostMessageW) postMessage = nullptr;
  decltype(&DestroyWindow) destroyWindow = nullptr;
  decltype(&PostQuitMessage) postQuitMessage = nullptr;
  decltype(&RegisterWindowMessageW) registerMessage = nullptr;
  decltype(&CreatePopupMenu) createPopupMenu = nullptr;
  decltype(&AppendMenuW) appendMenu = nullptr;
  decltype(&SetMenuDefaultItem) setMenuDefault = nullptr;
  decltype(&TrackPopupMenu) trackPopupMenu = nullptr;
  decltype(&DestroyMenu) destroyMenu = nullptr;
  decltype(&GetCursorPos) cursorPosition = nullptr;
  decltype(&SetForegroundWindow) setForeground = nullptr;
  decltype(&LoadImageW) loadImage = nullptr;
  decltype(&DestroyIcon) destroyIcon = nullptr;
  decltype(&GetSystemMetrics) systemMetrics = nullptr;
  decltype(&SetWindowLongPtrW) setLong = nullptr;
  decltype(&GetWindowLongPtrW) getLong = nullptr;
  decltype(&Shell_NotifyIconW) notifyIcon = nullptr;

  bool load() {
    user32 = systemLibrary(L"user32.dll");
    shell32 = systemLibrary(L"shell32.dll");
    if (!user32 || !shell32) return false;
    registerClass = lookUp<decltype(registerClass)>(user32, "RegisterClassExW");
    createWindow = lookUp<decltype(createWindow)>(user32, "CreateWindowExW");
    defaultProcedure = lookUp<decltype(defaultProcedure)>(user32, "DefWindowProcW");
    getMessage = lookUp<decltype(getMessage)>(user32, "GetMessageW");
    translateMessage = lookUp<decltype(translateMessage)>(user32, "TranslateMessage");
    dispatchMessage = lookUp<decltype(dispatchMessage)>(user32, "DispatchMessageW");
    postMessage = lookUp<decltype(postMessage)>(user32, "PostMessageW");
    destroyWindow = lookUp<decltype(destroyWindow)>(user32, "DestroyWindow");
    postQuitMessage = lookUp<decltype(postQuitMessage)>(user32, "PostQuitMessage");
    registerMessage = lookUp<decltype(registerMessage)>(user32, "RegisterWindowMessageW");
    createPopupMenu = lookUp<decltype(createPopupMenu)>(user32, "CreatePopupMenu");
    appendMenu = lookUp<decltype(appendMenu)>(user32, "AppendMenuW");
    setMenuDefault = lookUp<decltype(setMenuDefault)>(user32, "SetMenuDefaultItem");
    trackPopupMenu = lookUp<decltype(trackPopupMenu)>(user32, "TrackPopupMenu");
    destroyMenu = lookUp<decltype(destroyMenu)>(user32, "DestroyMenu");
    cursorPosition = lookUp<decltype(cursorPosition)>(user32, "GetCursorPos");
    setForeground = lookUp<decltype(setForeground)>(user32, "SetForegroundWindow");
    loadImage = lookUp<decltype(loadImage)>(user32, "LoadImageW");
    destroyIcon = lookUp<decltype(destroyIcon)>(user32, "DestroyIcon");
    systemMetrics = lookUp<decltype(systemMetrics)>(user32, "GetSystemMetrics");
    setLong = lookUp<decltype(setLong)>(user32, "SetWindowLongPtrW");
    getLong = lookUp<decltype(getLong)>(user32, "GetWindowLongPtrW");
    notifyIcon = lookUp<decltype(notifyIcon)>(shell32, "Shell_NotifyIconW");
    return registerClass && createWindow && defaultProcedure && getMessage && translateMessage &&
           dispatchMessage && postMessage && destroyWindow && postQuitMessage && registerMessage &&
           createPopupMenu && appendMenu && setMenuDefault && trackPopupMenu && destroyMenu &&
           cursorPosition && setForeground && loadImage && destroyIcon && systemMetrics &&
           setLong && getLong && notifyIcon;
  }

  ~TrayCalls() {
    if (shell32) FreeLibrary(shell32);
    if (user32) FreeLibrary(user32);
  }
};

constexpr wchar_t kTrayClass[] = L"QV7RenderEngineTray";
constexpr UINT kIconMessage = WM_APP + 1;   // the icon's clicks
constexpr UINT kCloseMessage = WM_APP + 2;  // the service is ending
constexpr UINT kIconId = 1;
constexpr UINT_PTR kOpenPanel = 1, kStopEngine = 2;
constexpr const char* kOpenPanelLabel = "Abrir panel";
constexpr const char* kStopEngineLabel = "Apagar motor";
constexpr const char* kToolTip = "QV7 Render Engine: motor en marcha";

struct TrayState {
  const TrayCalls* calls = nullptr;
  std::string page;
  UINT taskbarCreated = 0;
  NOTIFYICONDATAW icon{};
};

void showMenu(HWND window, TrayState& state) {
  const TrayCalls& calls = *state.calls;
  const HMENU menu = calls.createPopupMenu();
  if (!menu) return;
  calls.appendMenu(menu, MF_STRING, kOpenPanel, wideFromUTF8(kOpenPanelLabel).c_str());
  calls.appendMenu(menu, MF_SEPARATOR, 0, nullptr);
  calls.appendMenu(menu, MF_STRING, kStopEngine, wideFromUTF8(kStopEngineLabel).c_str());
  calls.setMenuDefault(menu, kOpenPanel, FALSE);
  POINT at{};
  calls.cursorPosition(&at);
  // Without the foreground the menu would not close when the user clicks elsewhere; the
  // empty message afterwards is the documented companion of that.
  calls.setForeground(window);
  const UINT chosen = static_cast<UINT>(calls.trackPopupMenu(
      menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x, at.y, 0, window, nullptr));
  calls.postMessage(window, WM_NULL, 0, 0);
  calls.destroyMenu(menu);
  if (chosen == kOpenPanel) {
    openURL(state.page);
  } else if (chosen == kStopEngine) {
    // As a quit request does; the slot may be full when a stop is already under way, and
    // the icon must not wait for it.
    std::thread([] { quitSignal().put(); }).detach();
  }
}

LRESULT CALLBACK trayProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  // The calls are those of the one window class registered below.
  static const TrayCalls* calls = nullptr;
  if (message == WM_NCCREATE) {
    auto* state =
        static_cast<TrayState*>(reinterpret_cast<const CREATESTRUCTW*>(l)->lpCreateParams);
    calls = state->calls;
    calls->setLong(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  auto* state =
      calls ? reinterpret_cast<TrayState*>(calls->getLong(window, GWLP_USERDATA)) : nullptr;
  if (state != nullptr) {
    if (message == kIconMessage) {
      const UINT event = LOWORD(l);
      if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) showMenu(window, *state);
      if (event == WM_LBUTTONDBLCLK) openURL(state->page);
      return 0;
    }
    if (message == state->taskbarCreated && state->taskbarCreated != 0) {
      // Explorer started again with an empty notification area.
      calls->notifyIcon(NIM_ADD, &state->icon);
      return 0;
    }
    if (message == kCloseMessage) {
      calls->notifyIcon(NIM_DELETE, &state->icon);
      calls->destroyWindow(window);
      return 0;
    }
    if (message == WM_DESTROY) {
      calls->postQuitMessage(0);
      return 0;
    }
  }
  return calls ? calls->defaultProcedure(window, message, w, l) : 0;
}

void copyText(wchar_t* into, std::size_t room, const std::string& text) {
  const std::wstring wide = wideFromUTF8(text);
  const std::size_t n = std::min(wide.size(), room - 1);
  wide.copy(into, n);
  into[n] = L'\0';
}

// The icon's thread: window, icon, messages until the close message, then nothing left.
void runIcon(std::string page, std::promise<HWND> ready) {
  TrayCalls calls;
  if (!calls.load()) {
    ready.set_value(nullptr);
    return;
  }
  TrayState state;
  state.calls = &calls;
  state.page = std::move(page);
  state.taskbarCreated = calls.registerMessage(L"TaskbarCreated");

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = trayProcedure;
  cls.hInstance = instance;
  cls.lpszClassName = kTrayClass;
  calls.registerClass(&cls);  // fails harmlessly when already registered
  const HWND window = calls.createWindow(0, kTrayClass, L"QV7 Render Engine", WS_POPUP, 0, 0, 0, 0,
                                         nullptr, nullptr, instance, &state);
  if (!window) {
    ready.set_value(nullptr);
    return;
  }
  // The program's own icon (resource 1) at the size of the notification area.
  const auto icon = static_cast<HICON>(
      calls.loadImage(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, calls.systemMetrics(SM_CXSMICON),
                      calls.systemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  state.icon.cbSize = sizeof state.icon;
  state.icon.hWnd = window;
  state.icon.uID = kIconId;
  state.icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  state.icon.uCallbackMessage = kIconMessage;
  state.icon.hIcon = icon;
  copyText(state.icon.szTip, sizeof state.icon.szTip / sizeof state.icon.szTip[0], kToolTip);
  calls.notifyIcon(NIM_ADD, &state.icon);
  ready.set_value(window);

  MSG message;
  while (calls.getMessage(&message, nullptr, 0, 0) > 0) {
    calls.translateMessage(&message);
    calls.dispatchMessage(&message);
  }
  if (icon) calls.destroyIcon(icon);
}

class Win32Tray final : public Tray {
 public:
  explicit Win32Tray(const std::string& page) {
    marker_ = CreateMutexW(nullptr, FALSE, wideFromUTF8(kServiceRunningName).c_str());
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    thread_ = std::thread(runIcon, page, std::move(ready));
    window_ = window.get();
  }

  ~Win32Tray() override {
    if (window_) {
      // The thread's own user32 posts it; PostMessageW is safe from any thread.
      if (HMODULE user32 = systemLibrary(L"user32.dll")) {
        if (auto post = lookUp<decltype(&PostMessageW)>(user32, "PostMessageW")) {
          post(window_, kCloseMessage, 0, 0);
        }
        FreeLibrary(user32);
      }
    }
    if (thread_.joinable()) thread_.join();
    if (marker_) CloseHandle(marker_);
  }

 private:
  HANDLE marker_ = nullptr;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Tray> showTray(const std::string& pageAddress) {
  return std::make_unique<Win32Tray>(pageAddress);
}

}  // namespace qv7
