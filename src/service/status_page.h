// The embedded status page served at / and /panel.
#pragma once

#include <string_view>

namespace qv7 {

// The whole self-contained document, embedded at build time from status_page.html.
extern const std::string_view pageHTML;

}  // namespace qv7
