// Memory for full-length signals. A master passes through a dozen buffers of the audio's
// length (about 100 MB each for five minutes of stereo). Taking each one fresh from the
// system costs a page fault per 4 KiB page and the kernel's zeroing of every page: a third
// of a master's CPU time on the machines measured. So large blocks are mapped with huge
// pages where the system offers them (one fault per 2 MiB), and a block a stage lets go of
// is kept for the next stage that asks for about as much instead of being unmapped and
// mapped anew.
//
// What is kept never raises the peak: before a new block is mapped, kept blocks of at
// least its size are given back first, so the memory held (in use plus kept) only grows
// when nothing is kept. Once no large block is in use, everything kept is given back, and
// the chain gives back what it kept when it ends.
//
// The first touch of a fresh page is the costly part, and on virtual machines more so (the
// host backs the page only then). A chain knows some buffers in advance, so it can have
// them prepared: mapped at once and their pages touched by a background thread that runs
// only when a core would otherwise be idle (the serial stretches of a master).
#pragma once

#include <cstddef>
#include <limits>
#include <new>

namespace qv7 {

namespace signal_memory {

// Blocks from this size up are served here; smaller ones by the C++ allocator.
inline constexpr std::size_t kLargeBlock = std::size_t{4} << 20;

// A block of at least `bytes` (>= kLargeBlock) bytes; throws std::bad_alloc.
void* take(std::size_t bytes);
// Returns a block from take() with the same `bytes`.
void give(void* block, std::size_t bytes) noexcept;

// Makes sure `count` kept blocks would serve a request of `bytes` (>= kLargeBlock), mapping
// the missing ones and having their pages touched in the background until they are taken.
// For buffers a chain is sure to take soon: they count as kept at once. Kept blocks that
// would not serve the request are given back first, as for a take. Does nothing on a
// machine with one core or when the system has no memory to give.
void prepare(std::size_t bytes, std::size_t count);

// Gives every kept block back to the system, prepared ones too: for when what was prepared
// may not be taken after all.
void giveBackKept() noexcept;

// Bytes kept for reuse right now, and the number of large blocks in use (for tests).
std::size_t keptBytes();
std::size_t blocksInUse();

}  // namespace signal_memory

// The allocator of Signal. Values are initialised as by std::allocator: a vector's new
// elements are zeros whether the block is fresh or kept.
template <class T>
struct SignalAllocator {
  using value_type = T;

  SignalAllocator() noexcept = default;
  template <class U>
  SignalAllocator(const SignalAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < signal_memory::kLargeBlock) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(signal_memory::take(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < signal_memory::kLargeBlock) {
      ::operator delete(p);
    } else {
      signal_memory::give(p, bytes);
    }
  }

  template <class U>
  bool operator==(const SignalAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace qv7
