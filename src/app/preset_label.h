// How a preset is named to the user in file mode's progress window: as the installer's
// right-click menu names it (CLUB, STREAMING, DINÁMICO, LOUD), so the window and the menu
// the user chose from agree. A key outside the four is shown upper-cased, as typed.
#pragma once

#include <string>
#include <string_view>

namespace qv7 {

std::string presetMenuLabel(std::string_view presetKey);

}  // namespace qv7
