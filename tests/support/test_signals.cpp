#include "support/test_signals.h"

#include <algorithm>
#include <cmath>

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

double peakBetween(const Signal& x, std::size_t from, std::size_t to) {
  double peak = 0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i)
    peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

}  // namespace qv7::testing
