// The dither's uniform draws: the 64-bit Mersenne Twister (MT19937-64, the sequence of
// std::mt19937_64), seeded with 9, top 63 bits scaled to [0, 1). Integers close to 2^63
// round to exactly 1.0 as doubles; those draws are skipped.
//
// The same sequence as calling std::mt19937_64 once per draw, made in batches: the state is
// renewed 312 words at a time and a batch is tempered and scaled in one tight loop, which
// takes a fraction of the time of a call per draw. The draws depend on nothing but their
// position, so every file carries the same dither at the same place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv7 {

class UniformDraws {
 public:
  explicit UniformDraws(std::uint64_t seed = 9);

  // The next `count` draws, in order, into out[0 .. count).
  void fill(double* out, std::size_t count);

 private:
  static constexpr std::size_t kWords = 312;
  void renew();

  std::array<std::uint64_t, kWords> state_{};
  std::size_t next_ = kWords;
};

}  // namespace qv7
