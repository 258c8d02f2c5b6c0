#include "signal_memory.h"

#include <array>
#include <mutex>

#include "signal_memory_map.h"

namespace qv7::signal_memory {
namespace {

// Mappings are made in whole huge pages, so a kept block fits any request of its size.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// A kept block serves a request of at least half its size: a larger one would sit mostly
// unused while a later, larger request maps anew.
constexpr std::size_t kMostWaste = 2;
// A chain lets go of a handful of full-length buffers at a time; more are given back.
constexpr std::size_t kMostKept = 16;

// Whole huge pages; `bytes` leaves room for the rounding (take checks it).
std::size_t mappedSize(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

struct Block {
  void* start = nullptr;
  std::size_t size = 0;
};

// A few blocks, in no order.
struct Blocks {
  std::array<Block, kMostKept> at;
  std::size_t count = 0;
  std::size_t bytes = 0;

  bool full() const { return count == at.size(); }
  void add(Block b) {
    at[count++] = b;
    bytes += b.size;
  }
  Block remove(std::size_t k) {
    const Block b = at[k];
    at[k] = at[--count];
    bytes -= b.size;
    return b;
  }
};

struct Pool {
  std::mutex lock;
  Blocks kept;
  std::size_t inUse = 0;
};

Pool& pool() {
  static Pool* const p = new Pool;  // never destroyed: blocks may come back during exit
  return *p;
}

// Moves kept blocks into `out`, largest first, until `enough` bytes are gathered or none
// is left; the caller unmaps them outside the lock.
void releaseKept(Blocks& kept, std::size_t enough, Blocks& out) {
  std::size_t freed = 0;
  while (kept.count > 0 && freed < enough) {
    std::size_t largest = 0;
    for (std::size_t k = 1; k < kept.count; ++k) {
      if (kept.at[k].size > kept.at[largest].size) largest = k;
    }
    const Block b = kept.remove(largest);
    freed += b.size;
    out.add(b);
  }
}

void unmapAll(const Blocks& blocks) {
  for (std::size_t k = 0; k < blocks.count; ++k) unmapBlock(blocks.at[k].start, blocks.at[k].size);
}

}  // namespace

void* take(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - kHugePage) throw std::bad_alloc();
  const std::size_t size = mappedSize(bytes);
  Pool& p = pool();
  Blocks released;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    // The smallest kept block that fits and is not much larger.
    std::size_t best = p.kept.count;
    for (std::size_t k = 0; k < p.kept.count; ++k) {
      const std::size_t s = p.kept.at[k].size;
      if (s >= size && s <= kMostWaste * size &&
          (best == p.kept.count || s < p.kept.at[best].size)) {
        best = k;
      }
    }
    ++p.inUse;
    if (best != p.kept.count) return p.kept.remove(best).start;
    releaseKept(p.kept, size, released);
  }
  unmapAll(released);
  void* block = mapBlock(size);
  if (!block) {
    std::lock_guard<std::mutex> hold(p.lock);
    --p.inUse;
    throw std::bad_alloc();
  }
  return block;
}

void give(void* block, std::size_t bytes) noexcept {
  const Block b{block, mappedSize(bytes)};
  Pool& p = pool();
  Blocks released;
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    --p.inUse;
    if (p.inUse > 0 && !p.kept.full()) {
      p.kept.add(b);
      kept = true;
    } else if (p.inUse == 0) {
      releaseKept(p.kept, std::numeric_limits<std::size_t>::max(), released);
    }
  }
  if (!kept) unmapBlock(b.start, b.size);
  unmapAll(released);
}

void giveBackKept() noexcept {
  Blocks released;
  {
    std::lock_guard<std::mutex> hold(pool().lock);
    releaseKept(pool().kept, std::numeric_limits<std::size_t>::max(), released);
  }
  unmapAll(released);
}

std::size_t keptBytes() {
  std::lock_guard<std::mutex> hold(pool().lock);
  return pool().kept.bytes;
}

std::size_t blocksInUse() {
  std::lock_guard<std::mutex> hold(pool().lock);
  return pool().inUse;
}

}  // namespace qv7::signal_memory
