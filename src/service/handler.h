// The one request handler of the local service: origin policy first, then routing by exact
// method and path to the preflight, the status query, the status page, quit and master.
#pragma once

#include <cstdint>
#include <optional>

#include "service/http_message.h"

namespace qv7 {

// Bounds of a master request's declared body, and the cap on what is read of it.
inline constexpr std::uint64_t kMinMasterBody = 45;
inline constexpr std::uint64_t kMaxMasterBody = 1'200'000'000;

// The master endpoint's length test, before the slot and before any reading. One unsigned
// comparison: a missing length counts as -1, wraps around and fails like any other.
inline bool masterLengthAccepted(std::optional<std::uint64_t> declared) {
  const std::uint64_t n = declared ? *declared : std::uint64_t(-1);
  return n - kMinMasterBody <= kMaxMasterBody - kMinMasterBody;
}

// Answers `request` into `response`. Sees every request before anything else does, before
// any body is read. A master that runs out of memory is answered 500 with the error
// object; any other exception leaves it with the master slot released and the answer
// undefined, and the server then drops the connection.
void handler(Response& response, Request& request);

// What the status query reports about the master slot.
bool masterBusy();
// How far the running master has come, 0 to 1, or a negative value when none is running.
double masterProgress();
std::int64_t renderTotal();

}  // namespace qv7
