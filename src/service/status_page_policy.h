// What the browser may do with the status page. The page has a switch-off button, so no
// other page may frame it (a framed, see-through copy would take the user's clicks); and it
// needs nothing but its own inline style and script and requests to its own origin, so its
// content security policy allows exactly that, naming the inline blocks by their SHA-256.
#pragma once

#include <string>
#include <string_view>

namespace qv7 {

// The Content-Security-Policy value for `document`: its first <style> and <script> blocks
// by hash, requests to its own origin, nothing else; no framing, no base, no form.
std::string pagePolicy(std::string_view document);

// The policy of the embedded status page, worked out once.
const std::string& statusPagePolicy();

}  // namespace qv7
