// The service's life: the port as single-instance lock, the second-start outcomes,
// serving, and shutdown on the quit signal.
#pragma once

namespace qv7 {

// Returns when the service has ended or the second-start outcome is done, with the exit
// status: 1 when a stop left the port held, or when the port is another user's engine's.
int serviceMode(bool background, bool stop);

}  // namespace qv7
