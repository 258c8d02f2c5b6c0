// Blocks are mapped 2 MiB-aligned and marked for transparent huge pages, which Linux then
// supplies on the first touch of each 2 MiB (when the system allows them at all; otherwise
// the advice is ignored and ordinary pages are used).
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <cstdint>

#include "base/signal_memory_map.h"

namespace qv7::signal_memory {
namespace {
constexpr std::size_t kAlign = std::size_t{2} << 20;
}

void* mapBlock(std::size_t size) noexcept {
  // Over-map by one alignment step and cut the ends, so the block starts on a huge page.
  const std::size_t span = size + kAlign;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kAlign - 1) / kAlign * kAlign;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void unmapBlock(void* block, std::size_t size) noexcept { munmap(block, size); }

void shrinkBlock(void* block, std::size_t size, std::size_t keep) noexcept {
  if (keep < size) munmap(static_cast<std::uint8_t*>(block) + keep, size - keep);
}

void lowerThisThreadToIdle() noexcept {
#ifdef SCHED_IDLE
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
#endif
}

}  // namespace qv7::signal_memory
