// How many cores this process may run on, for how much work to hand out at once.
#pragma once

namespace qv7 {

// The processors the process is allowed to run on (Linux: its affinity mask, so `taskset`
// and a container's CPU set count; Windows: the process's affinity mask), else the
// machine's count; at least 1.
unsigned usableCores();

}  // namespace qv7
