// The system's side of signal memory: zeroed, writable blocks of whole huge pages.
#pragma once

#include <cstddef>

namespace qv7::signal_memory {

// `size` bytes, a multiple of 2 MiB; nullptr when the system has none to give.
void* mapBlock(std::size_t size) noexcept;
void unmapBlock(void* block, std::size_t size) noexcept;
// Gives the pages of a block from `keep` bytes on back to the system; `keep` is a multiple
// of 2 MiB. The block is then returned with unmapBlock(block, keep).
void shrinkBlock(void* block, std::size_t size, std::size_t keep) noexcept;

// For the thread that touches prepared blocks: run only when a core would otherwise idle.
void lowerThisThreadToIdle() noexcept;

}  // namespace qv7::signal_memory
