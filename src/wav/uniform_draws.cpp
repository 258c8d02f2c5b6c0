#include "wav/uniform_draws.h"

#include <algorithm>

namespace qv7 {
namespace {

// MT19937-64's constants (Matsumoto and Nishimura, 2000; the values of std::mt19937_64).
constexpr std::size_t kShift = 156;  // m
constexpr std::uint64_t kMatrix = 0xB5026F5AA96619E9ULL;
constexpr std::uint64_t kUpper = ~std::uint64_t{0} << 31;  // the top 33 bits
constexpr std::uint64_t kLower = ~kUpper;
constexpr std::uint64_t kInit = 6364136223846793005ULL;

std::uint64_t twist(std::uint64_t high, std::uint64_t low, std::uint64_t far) {
  const std::uint64_t y = (high & kUpper) | (low & kLower);
  // The matrix applies when the low bit is set: a mask rather than a branch, which would
  // be mispredicted half the time.
  return far ^ (y >> 1) ^ (kMatrix & (std::uint64_t{0} - (y & 1)));
}

std::uint64_t temper(std::uint64_t z) {
  z ^= (z >> 29) & 0x5555555555555555ULL;
  z ^= (z << 17) & 0x71D67FFFEDA60000ULL;
  z ^= (z << 37) & 0xFFF7EEE000000000ULL;
  z ^= z >> 43;
  return z;
}

// Below 2^63 the value fits a signed integer, whose conversion is one instruction.
double toUniform(std::uint64_t word) {
  return static_cast<double>(static_cast<std::int64_t>(temper(word) >> 1)) * 0x1p-63;
}

}  // namespace

UniformDraws::UniformDraws(std::uint64_t seed) {
  state_[0] = seed;
  for (std::size_t i = 1; i < kWords; ++i) {
    const std::uint64_t p = state_[i - 1];
    state_[i] = kInit * (p ^ (p >> 62)) + i;
  }
}

void UniformDraws::renew() {
  std::size_t k = 0;
  for (; k < kWords - kShift; ++k) state_[k] = twist(state_[k], state_[k + 1], state_[k + kShift]);
  for (; k < kWords - 1; ++k) {
    state_[k] = twist(state_[k], state_[k + 1], state_[k + kShift - kWords]);
  }
  state_[kWords - 1] = twist(state_[kWords - 1], state_[0], state_[kShift - 1]);
  next_ = 0;
}

void UniformDraws::fill(double* out, std::size_t count) {
  std::size_t written = 0;
  while (written < count) {
    if (next_ == kWords) renew();
    const std::size_t words = std::min(kWords - next_, count - written);
    const std::uint64_t* w = state_.data() + next_;
    double* o = out + written;
    bool skipped = false;
    for (std::size_t j = 0; j < words; ++j) {
      o[j] = toUniform(w[j]);
      skipped |= o[j] == 1.0;
    }
    if (!skipped) {
      written += words;
    } else {
      // Once in about 2^54 draws: the batch again, leaving out the draws of 1.0.
      for (std::size_t j = 0; j < words; ++j) {
        const double u = toUniform(w[j]);
        if (u != 1.0) out[written++] = u;
      }
    }
    next_ += words;
  }
}

}  // namespace qv7
