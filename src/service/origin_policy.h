// Who may talk to the engine: only programs on this machine, and of browser pages only those
// of a fixed set of origins. Allowed requests get the cross-origin headers that let those
// pages read the answers (the report header included) and reach a loopback address.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "service/http_message.h"

namespace qv7 {

// The browser origins whose pages may call the engine. Compared exactly, case-sensitively.
extern const std::array<std::string, 5> allowedOrigins;

// True when `remoteAddress` ("host:port", an IPv6 host in square brackets) is a numeric
// loopback address: 127.0.0.0/8, also IPv4-mapped (::ffff:127.x.y.z), or ::1.
bool loopback(std::string_view remoteAddress);
bool loopback(const Request& request);

// True when a Host header value names the engine itself: 127.0.0.1, localhost or [::1]
// (letter case aside), alone or with the port 8766. Empty values and empty names are not.
bool ownHost(std::string_view host);

// Applies the policy: the request must come from a loopback address, name one of the
// engine's own hosts when it names one, and name an allowed origin when it names one.
// True: go on, the cross-origin headers are set. False: the 403 refusal
// has been written completely.
bool cors(Response& response, const Request& request);

}  // namespace qv7
