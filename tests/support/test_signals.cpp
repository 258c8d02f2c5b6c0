/*
 * Builds deterministic test signals and compares results, either by size of difference or bit by
 * bit. The generators return fresh buffers, and the comparers only read theirs.
 */
#include "support/test_signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace qv7::testing {

Signal sine(double frequency, double amplitude, std::size_t n, std::int64_t sampleRate) {
  Signal x(n);
  const double w = 2 * M_PI * frequency / static_cast<double>(sampleRate);
  for (std::size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(w * static_cast<double>(i));
  return x;
}

Audio stereoSine(double frequency, double amplitude, std::size_t n, std::int64_t sampleRate) {
  Signal x = sine(frequency, amplitude, n, sampleRate);
  return Audio{x, x, sampleRate};
}

Audio silence(std::size_t n, std::int64_t sampleRate) {
  return Audio{Signal(n), Signal(n), sampleRate};
}

Audio sineMix(double seconds, std::int64_t sampleRate, const std::vector<Partial>& left,
              const std::vector<Partial>& right) {
  // The fraction is dropped, so a length that is not a whole number of samples comes out slightly
  // short.
  const auto n = static_cast<std::size_t>(seconds * static_cast<double>(sampleRate));
  const auto channel = [&](const std::vector<Partial>& partials) {
    Signal x(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(sampleRate);
      for (const Partial& p : partials) x[i] += p.amplitude * std::sin(2 * M_PI * p.frequency * t);
    }
    return x;
  };
  return Audio{channel(left), channel(right), sampleRate};
}

Signal randomSignal(std::size_t n, unsigned seed) {
  // The standard fixes this generator's sequence but not how the distribution maps it, so values
  // may differ between standard libraries.
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Signal x(n);
  for (double& v : x) v = u(rng);
  return x;
}

double peakBetween(const Signal& x, std::size_t from, std::size_t to) {
  double peak = 0;
  // A range past the end is cut, and an empty one gives 0. A NaN sample is passed over, because
  // std::max keeps its first argument when the comparison fails.
  for (std::size_t i = from; i < std::min(to, x.size()); ++i)
    peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

double maxDifference(const Signal& a, const Signal& b) {
  double largest = 0;
  // A result of 0 does not prove equality: extra samples in the longer signal and NaN differences
  // go unnoticed. firstDifference catches both.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    largest = std::max(largest, std::fabs(a[i] - b[i]));
  return largest;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

long long firstDifference(const Signal& a, const Signal& b) {
  if (a.size() != b.size()) return -2;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<long long>(i);
  }
  return -1;
}

}  // namespace qv7::testing
