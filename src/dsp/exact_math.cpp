// Scalar forms of the engine's own exp, 10^y, log10 and tanh: the lane templates with a
// single double, so they agree to the bit with the vector lanes.
#include "dsp/exact_math.h"

#include "dsp/exact_math_lanes.h"

namespace qv7::exact {

double exp(double x) { return lanesExp(x); }
double exp10(double y) { return lanesExp10(y); }
double log10(double x) { return lanesLog10(x); }
double tanh(double x) { return lanesTanh(x); }
double quickTanh(double x) { return lanesQuickTanh(x); }

}  // namespace qv7::exact
