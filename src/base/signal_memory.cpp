#include "base/signal_memory.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/signal_memory_map.h"
#include "base/usable_cores.h"

namespace qv7::signal_memory {
namespace {

// Mappings are made in whole huge pages, so a kept block fits any request of its size.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// A kept block serves a request of at least half its size: a larger one would sit mostly
// unused while a later, larger request maps anew.
constexpr std::size_t kMostWaste = 2;
// A chain lets go of a handful of full-length buffers at a time; more are given back.
constexpr std::size_t kMostKept = 16;
// Prepared blocks are touched a huge page at a time, so a take never waits long for the
// toucher to let go of one.
constexpr std::size_t kTouchStep = kHugePage;
// Writing one byte per 4 KiB page faults in every page, whichever size the system uses.
constexpr std::size_t kSmallPage = 4096;

// Whole huge pages; `bytes` leaves room for the rounding (take checks it).
std::size_t mappedSize(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

struct Block {
  void* start = nullptr;
  std::size_t size = 0;
  // Prepared and not taken since: all zeros, so the toucher may write zeros into it.
  bool fresh = false;
  std::size_t touched = 0;  // bytes from the start whose pages the toucher has faulted in
  std::size_t call = 0;     // which prepare() made it: earlier calls are touched first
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
  // The kept block whose pages the toucher is writing right now: it stays in `kept`, and
  // nothing is taken from or removed out of `kept` until the toucher is done with it.
  const void* touching = nullptr;
  std::size_t waiting = 0;  // callers waiting for the toucher to let go, who go first
  std::condition_variable changed;
  bool toucherStarted = false;
  std::size_t calls = 0;
};

Pool& pool() {
  static Pool* const p = new Pool;  // never destroyed: blocks may come back during exit
  return *p;
}

// Whether a kept block serves a request of `size` (mapped) bytes. A prepared block waits
// for the request it was made for, not a smaller one that happens to come first.
bool serves(const Block& kept, std::size_t size) {
  if (kept.fresh) return kept.size == size;
  return kept.size >= size && kept.size <= kMostWaste * size;
}

// Moves kept blocks into `out`, largest first, until `enough` bytes are gathered or none is
// left; the caller unmaps them outside the lock (and holds it waiting for the toucher). With
// `all` false, prepared blocks stay: they count as in use already, promised to a request
// that is on its way.
void releaseKept(Blocks& kept, std::size_t enough, Blocks& out, bool all = false) {
  std::size_t freed = 0;
  while (freed < enough) {
    std::size_t pick = kept.count;
    for (std::size_t k = 0; k < kept.count; ++k) {
      const Block& b = kept.at[k];
      if (b.fresh && !all) continue;
      if (pick == kept.count || b.size > kept.at[pick].size) pick = k;
    }
    if (pick == kept.count) return;
    const Block b = kept.remove(pick);
    freed += b.size;
    out.add(b);
  }
}

void waitForToucher(Pool& p, std::unique_lock<std::mutex>& held) {
  if (p.touching == nullptr) return;
  ++p.waiting;
  p.changed.wait(held, [&] { return p.touching == nullptr; });
  --p.waiting;
  p.changed.notify_all();
}

// The background thread: faults in the pages of prepared blocks, a step at a time, until
// each is touched through or taken.
[[noreturn]] void touchPrepared(Pool& p) {
  lowerThisThreadToIdle();
  std::unique_lock<std::mutex> held(p.lock);
  for (;;) {
    // The blocks of one call are wanted together (the two channels of a signal), so they
    // are touched side by side; those of an earlier call first.
    std::size_t k = p.kept.count;
    for (std::size_t j = 0; j < p.kept.count; ++j) {
      const Block& b = p.kept.at[j];
      if (!b.fresh || b.touched == b.size) continue;
      if (k == p.kept.count || b.call < p.kept.at[k].call ||
          (b.call == p.kept.at[k].call && b.touched < p.kept.at[k].touched)) {
        k = j;
      }
    }
    if (k == p.kept.count || p.waiting > 0) {
      p.changed.wait(held);
      continue;
    }
    Block& b = p.kept.at[k];
    auto* const from = static_cast<std::uint8_t*>(b.start) + b.touched;
    const std::size_t step = std::min(kTouchStep, b.size - b.touched);
    p.touching = b.start;
    held.unlock();
    // Zeros over zeros: the block is not taken while `touching` names it.
    for (std::size_t i = 0; i < step; i += kSmallPage) {
      *static_cast<volatile std::uint8_t*>(from + i) = 0;
    }
    held.lock();
    // Blocks are only added meanwhile, so block k is still the one touched.
    p.kept.at[k].touched += step;
    p.touching = nullptr;
    p.changed.notify_all();
  }
}

// Under the lock: starts the toucher once; false when it cannot run.
bool toucherRunning(Pool& p) {
  if (p.toucherStarted) return true;
  if (usableCores() < 2) return false;
  try {
    std::thread([&p] { touchPrepared(p); }).detach();
    p.toucherStarted = true;
  } catch (const std::system_error&) {
    return false;
  }
  return true;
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
    std::unique_lock<std::mutex> held(p.lock);
    waitForToucher(p, held);
    // The smallest kept block that fits and is not much larger.
    std::size_t best = p.kept.count;
    for (std::size_t k = 0; k < p.kept.count; ++k) {
      const std::size_t s = p.kept.at[k].size;
      if (serves(p.kept.at[k], size) && (best == p.kept.count || s < p.kept.at[best].size)) {
        best = k;
      }
    }
    ++p.inUse;
    if (best != p.kept.count) {
      const Block reused = p.kept.remove(best);
      held.unlock();
      // The block goes out at the size asked for, which is the size it comes back with:
      // a larger kept block gives its tail (whole huge pages) back now, or the tail would
      // stay mapped for good once the block is returned.
      if (reused.size > size) shrinkBlock(reused.start, reused.size, size);
      return reused.start;
    }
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
    std::unique_lock<std::mutex> held(p.lock);
    --p.inUse;
    if (p.inUse > 0 && !p.kept.full()) {
      p.kept.add(b);
      kept = true;
    } else if (p.inUse == 0) {
      waitForToucher(p, held);
      releaseKept(p.kept, std::numeric_limits<std::size_t>::max(), released, true);
    }
  }
  if (!kept) unmapBlock(b.start, b.size);
  unmapAll(released);
}

void prepare(std::size_t bytes, std::size_t count) {
  if (bytes < kLargeBlock || bytes > std::numeric_limits<std::size_t>::max() - kHugePage) return;
  const std::size_t size = mappedSize(bytes);
  Pool& p = pool();
  std::size_t call = 0;
  for (;;) {
    Blocks released;
    {
      std::unique_lock<std::mutex> held(p.lock);
      if (!toucherRunning(p)) return;
      if (call == 0) call = ++p.calls;
      std::size_t serving = 0;
      for (std::size_t k = 0; k < p.kept.count; ++k) serving += serves(p.kept.at[k], size);
      if (serving >= count || p.kept.full()) return;
      waitForToucher(p, held);
      releaseKept(p.kept, size, released);
    }
    unmapAll(released);
    void* const block = mapBlock(size);
    if (!block) return;
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.kept.full()) {
      unmapBlock(block, size);
      return;
    }
    p.kept.add(Block{block, size, true, 0, call});
    p.changed.notify_all();
  }
}

void giveBackKept() noexcept {
  Blocks released;
  {
    std::unique_lock<std::mutex> held(pool().lock);
    waitForToucher(pool(), held);
    releaseKept(pool().kept, std::numeric_limits<std::size_t>::max(), released, true);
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
