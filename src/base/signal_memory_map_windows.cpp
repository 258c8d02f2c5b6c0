// Committed pages from VirtualAlloc, which Windows zeroes. Large pages would need a
// privilege that ordinary users do not hold, so ordinary pages are used.
#include <windows.h>

#include "base/signal_memory_map.h"

namespace qv7::signal_memory {

void* mapBlock(std::size_t size) noexcept {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void unmapBlock(void* block, std::size_t) noexcept { VirtualFree(block, 0, MEM_RELEASE); }

// A reservation is released only whole: the tail's pages are decommitted now, and the
// address range goes with the rest of the block.
void shrinkBlock(void* block, std::size_t size, std::size_t keep) noexcept {
  if (keep < size) VirtualFree(static_cast<char*>(block) + keep, size - keep, MEM_DECOMMIT);
}

void lowerThisThreadToIdle() noexcept {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

}  // namespace qv7::signal_memory
