/*
 * Counts the bits set in the process's affinity mask, else the machine's processors.
 */
#include <windows.h>

#include <bitset>
#include <thread>

#include "base/usable_cores.h"

namespace qv7 {

unsigned usableCores() {
  DWORD_PTR process = 0, system = 0;
  // The call succeeds with mask 0 when the process's threads span several processor groups.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

}  // namespace qv7
