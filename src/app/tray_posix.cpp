// No notification-area icon on POSIX: the service is a systemd user unit there.
#include "app/tray.h"

namespace qv7 {

std::unique_ptr<Tray> showTray(const std::string&) { return nullptr; }

}  // namespace qv7
