// The engine's own elementary functions against MPFR: the worst error in ulps over many
// points in the ranges the chain uses, over all doubles (random bit patterns: subnormals,
// huge values, infinities, NaN) and at the edges; and the vector lanes against the scalar
// form, bit for bit. QV7_EXACT_MATH_POINTS sets the points per function (the release run
// checks ten million, the quick run fewer).
#include "dsp/exact_math.h"

#include <gtest/gtest.h>
#ifdef QV7_HAVE_MPFR
#include <mpfr.h>
#endif

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/exact_math_lanes.h"
#include "dsp/lane_map.h"
#include "support/test_signals.h"

namespace qv7 {
namespace {

using testing::sameBits;

#ifdef QV7_HAVE_MPFR
std::size_t pointsPerFunction() {
  const char* v = std::getenv("QV7_EXACT_MATH_POINTS");
  return v ? std::strtoull(v, nullptr, 10) : 100000;
}
#endif

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMax = std::numeric_limits<double>::max();

// Arguments every function sees besides its own range.
std::vector<double> edges() {
  std::vector<double> e = {0.0,
                           -0.0,
                           kMinSub,
                           -kMinSub,
                           kMinNormal,
                           -kMinNormal,
                           0x1p-1023,
                           -0x1p-1023,
                           0x1p-27,
                           0x1.fffffp-28,
                           kMax,
                           -kMax,
                           kInf,
                           -kInf,
                           kNaN,
                           1.0,
                           -1.0,
                           0.5,
                           2.0,
                           10.0,
                           100.0,
                           0.1,
                           19.1,
                           19.0999999,
                           709.782712893384,
                           709.79,
                           -745.13,
                           -745.14,
                           308.25,
                           308.26,
                           -323.3,
                           -324.0,
                           1e22,
                           0x1p20,
                           0x1.fffffffffffffp19,
                           0x1p1023,
                           6381956970095103.0 * 0x1p797};  // near a multiple of pi/2
  for (int k = -10; k <= 10; ++k) {
    e.push_back(0.7853981633974483 * k);
    e.push_back(1.5707963267948966 * k);
    e.push_back(0.6931471805599453 * k);
  }
  return e;
}

// MPFR is not built for Windows: there the lanes are compared with the scalar form only.
#ifdef QV7_HAVE_MPFR
struct Case {
  const char* name;
  double (*ours)(double);
  int (*mpfr)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  double lo, hi;  // the range the chain uses: uniform here
  bool logUniform;
  double bound = 1.0;  // ulp
};

// |y - exact| in ulps of the exact value's binade (0 when both are the same NaN or
// infinity; infinite when only one is).
double ulpError(double y, mpfr_srcptr exact, mpfr_ptr diff) {
  if (mpfr_nan_p(exact)) return std::isnan(y) ? 0 : kInf;
  if (std::isnan(y)) return kInf;
  const double rounded = mpfr_get_d(exact, MPFR_RNDN);
  if (std::isinf(rounded) || std::isinf(y)) return y == rounded ? 0 : kInf;
  if (mpfr_zero_p(exact)) return y == 0 && std::signbit(y) == mpfr_signbit(exact) ? 0 : kInf;
  const long e = std::max<long>(mpfr_get_exp(exact) - 53, -1074);  // exact in [2^(E-1), 2^E)
  mpfr_sub_d(diff, exact, y, MPFR_RNDN);
  mpfr_abs(diff, diff, MPFR_RNDN);
  mpfr_mul_2si(diff, diff, -e, MPFR_RNDN);
  return mpfr_get_d(diff, MPFR_RNDN);
}

TEST(ExactMath, WithinTheirUlpBoundOfMPFR) {
  const Case cases[] = {
      {"tanh", exact::tanh, mpfr_tanh, -20, 20, false},
      {"quickTanh", exact::quickTanh, mpfr_tanh, -20, 20, false, 4.0},
      {"exp", exact::exp, mpfr_exp, -5, 5, false},
      {"exp10", exact::exp10, mpfr_exp10, -25, 25, false},
      {"log10", exact::log10, mpfr_log10, 1e-21, 1e4, true},
      {"sin", exact::sin, mpfr_sin, 0, 40, false},
      {"cos", exact::cos, mpfr_cos, 0, 40, false},
      {"tan", exact::tan, mpfr_tan, -1.6, 1.6, false},
  };
  const std::size_t points = pointsPerFunction();
  mpfr_t x, exact, diff;
  mpfr_inits2(160, x, exact, diff, static_cast<mpfr_ptr>(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> inRange(c.logUniform ? std::log(c.lo) : c.lo,
                                                   c.logUniform ? std::log(c.hi) : c.hi);
    std::uniform_real_distribution<double> logMagnitude(-60, 3);
    const std::vector<double> edge = edges();
    double worst = 0, worstAt = 0;
    std::size_t notRounded = 0;
    for (std::size_t i = 0; i < points; ++i) {
      double a;
      if (i < edge.size()) {
        a = edge[i];
      } else if (i % 10 < 6) {  // the chain's range
        a = inRange(random);
        if (c.logUniform) a = std::exp(a);
      } else if (i % 10 < 8) {  // small and moderate magnitudes, both signs
        a = std::exp2(logMagnitude(random)) * (i % 2 ? -1 : 1);
      } else {  // any double at all
        a = std::bit_cast<double>(random());
      }
      const double y = c.ours(a);
      mpfr_set_d(x, a, MPFR_RNDN);
      c.mpfr(exact, x, MPFR_RNDN);
      const double err = ulpError(y, exact, diff);
      if (!(err <= 0.5)) ++notRounded;
      if (!(err <= worst)) {
        worst = err;
        worstAt = a;
      }
    }
    std::cout << c.name << ": " << points << " points, worst " << worst << " ulp at "
              << std::hexfloat << worstAt << std::defaultfloat << ", " << notRounded
              << " not correctly rounded\n";
    EXPECT_LE(worst, c.bound) << std::hexfloat << worstAt;
  }
  mpfr_clears(x, exact, diff, static_cast<mpfr_ptr>(nullptr));
}
#endif

// Values the lane forms must reproduce: specials, edges, the chain's ranges and random
// bit patterns, in an order that mixes them within one vector.
std::vector<double> laneInputs(double lo, double hi) {
  std::vector<double> v = edges();
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> inRange(lo, hi);
  for (int i = 0; i < 200000; ++i) {
    v.push_back(i % 3 == 0 ? std::bit_cast<double>(random()) : inRange(random));
  }
  return v;
}

TEST(ExactMathLanes, EveryLaneEqualsTheScalarForm) {
  struct LaneCase {
    const char* name;
    double (*scalar)(double);
    std::function<void(const double*, double*, std::size_t)> vector;
    double lo, hi;
  };
  const LaneCase cases[] = {
      {"tanh", exact::tanh,
       [](const double* in, double* out, std::size_t n) {
         mapLanes([](const auto& v) { return exact::lanesTanh(v); }, in, out, n);
       },
       -25, 25},
      {"quickTanh", exact::quickTanh,
       [](const double* in, double* out, std::size_t n) {
         mapLanes([](const auto& v) { return exact::lanesQuickTanh(v); }, in, out, n);
       },
       -25, 25},
      {"exp", exact::exp,
       [](const double* in, double* out, std::size_t n) {
         mapLanes([](const auto& v) { return exact::lanesExp(v); }, in, out, n);
       },
       -800, 800},
      {"exp10", exact::exp10,
       [](const double* in, double* out, std::size_t n) {
         mapLanes([](const auto& v) { return exact::lanesExp10(v); }, in, out, n);
       },
       -340, 320},
      {"log10", exact::log10,
       [](const double* in, double* out, std::size_t n) {
         mapLanes([](const auto& v) { return exact::lanesLog10(v); }, in, out, n);
       },
       -1, 1e6},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> in = laneInputs(c.lo, c.hi);
    // Every start offset within a vector, so each value meets every lane and the tail.
    for (std::size_t offset = 0; offset < 9; ++offset) {
      const std::size_t n = in.size() - offset;
      std::vector<double> out(n);
      c.vector(in.data() + offset, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(sameBits(out[i], c.scalar(in[i + offset])))
            << std::hexfloat << in[i + offset] << " offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace qv7
