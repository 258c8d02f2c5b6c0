// The desktop calls the program makes. Windows and POSIX each implement them
// (desktop_windows.cpp, desktop_posix.cpp), as every platform pair of the engine is built:
// X.h with X_posix.cpp and X_windows.cpp, of which only the platform's own is compiled.
#pragma once

#include <memory>
#include <string>

namespace qv7 {

// A modal message box; returns when the user has closed it. Without a desktop the title
// and text go to standard error instead, so the program never hangs.
void messageBox(const std::string& title, const std::string& text, bool isError);

// Opens `url` in the default browser without waiting and without a shell. Failures are
// ignored.
void openURL(const std::string& url);

// A small window that follows a master: its text, a bar with the percentage and a
// "Cancelar" button. Calls may come from any one thread; the window goes when the object
// does.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // Shows `fraction` (0 to 1) on the bar.
  virtual void show(double fraction) = 0;
  // Replaces the text under the title, for instance with waitingText while the process
  // waits for its turn, and back.
  virtual void setText(const std::string& text) = 0;
  // True once the user has pressed "Cancelar" or closed the window.
  virtual bool cancelled() = 0;
  // True once the window has gone without the user's doing: the desktop could not show it
  // (a display that is not there), or it ended on its own. Never a cancel.
  virtual bool refused() { return false; }
  // From now on the window offers no cancel: its button goes insensitive where the window
  // allows it, and a late press is ignored by the caller either way.
  virtual void endCancel() {}
};

// The text of a window waiting for its turn, naming its own file and preset (`text`).
inline std::string waitingText(const std::string& text) {
  return "En espera: " + text + " (otro m\u00e1ster en curso)";
}

// Opens the window with `title` and `text`; null when there is no desktop to show it on.
// `place` counts the windows of masters started before this one that may still be up:
// each stands a step further down and to the right, so none hides another.
std::unique_ptr<ProgressWindow> openProgressWindow(const std::string& title,
                                                   const std::string& text, int place = 0);

}  // namespace qv7
