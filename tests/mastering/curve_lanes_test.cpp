// The saturation and clipper curves run in vector lanes inside the oversampler; every lane
// must give the bits of the curve's scalar form, at every start offset (so each value
// meets every lane and the scalar tail), for the widest unit and, through QV7_ISA, the
// narrower ones.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "dsp/lane_map.h"
#include "mastering/analog_stage.h"
#include "mastering/soft_clip.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

std::vector<double> curveInputs() {
  std::vector<double> v = {0.0,  -0.0, 1e-300, -1e-320, 0.3,  -0.3, 1.0,   -1.0,
                           1e10, -1e9, 4.0,    -7.5,    0.95, 1.05, -1.05, 0.2};
  v.push_back(std::numeric_limits<double>::infinity());
  v.push_back(-std::numeric_limits<double>::infinity());
  v.push_back(std::numeric_limits<double>::quiet_NaN());
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> music(-3, 3);
  for (int i = 0; i < 50000; ++i) {
    v.push_back(i % 5 == 0 ? std::bit_cast<double>(random()) : music(random));
  }
  return v;
}

template <class Curve>
void expectLanesEqualScalar(const Curve& curve) {
  const std::vector<double> in = curveInputs();
  for (std::size_t offset = 0; offset < 9; ++offset) {
    const std::size_t n = in.size() - offset;
    std::vector<double> out(n);
    mapLanes(curve, in.data() + offset, out.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(testing::sameBits(out[i], curve(in[i + offset])))
          << std::hexfloat << in[i + offset] << " offset " << offset;
    }
  }
}

TEST(CurveLanes, TapeShaperLanesEqualItsScalarForm) {
  for (double drive : {0.2, 0.3, 0.45, 0.6, 1.0}) {
    SCOPED_TRACE(drive);
    expectLanesEqualScalar(tapeShaper(drive));
  }
}

TEST(CurveLanes, ClipCurveLanesEqualItsScalarForm) {
  for (double threshold : {0.1, 0.5, 0.8 * 1.0592537251772889, 1.0}) {
    SCOPED_TRACE(threshold);
    expectLanesEqualScalar(clipCurve(threshold));
  }
}

}  // namespace
}  // namespace qv7
