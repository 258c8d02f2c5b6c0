// The two desktop calls the program makes. Windows and POSIX each implement them
// (desktop_windows.cpp, desktop_posix.cpp); nothing else in the engine is platform code
// apart from the socket options of the service.
#pragma once

#include <string>

namespace qv7 {

// A modal message box; returns when the user has closed it. Without a desktop the title
// and text go to standard error instead, so the program never hangs.
void messageBox(const std::string& title, const std::string& text, bool isError);

// Opens `url` in the default browser without waiting and without a shell. Failures are
// ignored.
void openURL(const std::string& url);

}  // namespace qv7
