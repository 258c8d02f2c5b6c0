// Signs that the service runs, for the people and programs on the desktop: on Windows an
// icon in the notification area with "Abrir panel" and "Apagar motor", and a named object
// of the user's session that the installer looks for to know whether to start the engine
// again after it stopped it. File mode shows none of this. On POSIX there is nothing: the
// service is a systemd user unit there, seen with systemctl.
#pragma once

#include <memory>
#include <string>

namespace qv7 {

// The name of the object held while the service runs (Windows: a mutex in Local\).
inline constexpr const char* kServiceRunningName = "Local\\QV7RenderEngine-Service";

class Tray {
 public:
  virtual ~Tray() = default;
};

// Shows the signs until the returned object goes. "Abrir panel" opens `pageAddress` in the
// browser, "Apagar motor" asks the service to stop as a quit request does. Null where there
// is nothing to show.
std::unique_ptr<Tray> showTray(const std::string& pageAddress);

}  // namespace qv7
