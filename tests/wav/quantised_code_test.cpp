#include "wav/quantised_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/lane_map.h"

namespace qv7 {
namespace {

// The code as the format describes it: nearest integer, halves away from zero, held to the
// 24-bit range; NaN is silence. Written out from the whole part and the exact fraction:
// the round() of some C runtimes (Wine's among them) takes 0.49999999999999994 up to 1.
double expected(double y) {
  if (std::isnan(y)) return 0;
  double r = y;
  if (std::fabs(y) < 0x1p52) {
    const double t = static_cast<double>(static_cast<std::int64_t>(y));  // towards zero, exact
    const double f = y - t;                                              // exact
    r = f >= 0.5 ? t + 1 : (f <= -0.5 ? t - 1 : t);
  }
  return std::clamp(r, kMinCode, kMaxCode);
}

std::vector<double> edges() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           1.5,
                           -1.5,
                           2.5,
                           -2.5,
                           std::nextafter(0.5, 0.0),
                           -std::nextafter(0.5, 0.0),
                           std::nextafter(0.5, 1.0),
                           std::nextafter(1.5, 0.0),
                           -std::nextafter(2.5, 3.0),
                           5e-324,
                           -5e-324,
                           8388606.5,
                           8388607.49,
                           8388607.5,
                           -8388607.5,
                           -8388608.49,
                           -8388608.5,
                           0x1p52 - 0.5,
                           -(0x1p52 - 0.5),
                           0x1p52,
                           0x1p52 + 1,
                           0x1p53 + 2,
                           1e300,
                           -1e300,
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN()};
  // Every half and near-half in and around the code range, and random dithered samples.
  for (double k = -8388610; k <= 8388610; k += 104857.3) {
    const double h = std::floor(k) + 0.5;
    v.insert(v.end(), {h, std::nextafter(h, 0.0), std::nextafter(h, h * 2), std::floor(k)});
  }
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> sample(-1.1, 1.1);
  for (int i = 0; i < 20000; ++i) v.push_back(sample(gen) * 8388607.0);
  return v;
}

// One value at a time and whole runs in the widest lanes the machine has give the codes of
// the description, to the bit, edges and all.
TEST(QuantisedCode, RoundsHalvesAwayFromZeroAndHoldsTheRange) {
  const std::vector<double> in = edges();
  std::vector<double> lanes(in.size());
  mapLanes(QuantisedCode{}, in.data(), lanes.data(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double want = expected(in[i]);
    const double one = QuantisedCode{}(in[i]);
    EXPECT_EQ(one, want) << "y = " << in[i];
    // The code is an integer either way, so only its value counts, not the sign of a zero.
    EXPECT_EQ(lanes[i], want) << "y = " << in[i] << " in lanes";
  }
}

}  // namespace
}  // namespace qv7
