// Committed pages from VirtualAlloc, which Windows zeroes. Large pages would need a
// privilege that ordinary users do not hold, so ordinary pages are used.
#include <windows.h>

#include "signal_memory_map.h"

namespace qv7::signal_memory {

void* mapBlock(std::size_t size) noexcept {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void unmapBlock(void* block, std::size_t) noexcept { VirtualFree(block, 0, MEM_RELEASE); }

void lowerThisThreadToIdle() noexcept {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace qv7::signal_memory
