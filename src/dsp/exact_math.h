// The engine's own elementary functions, for every value that reaches the output: the
// same bits on every compiler, C library and platform (the C libraries round some of these
// differently in the last bit). Each is within 1 ulp of the true value over the whole
// double range (about 0.5 ulp: rounded once from a double-double), built from + - * /,
// sqrt and exact bit operations only. exp, exp10, log10 and tanh are the scalar forms of
// exact_math_lanes.h; sin, cos and tan are exact_trig.cpp.
#pragma once

namespace qv7::exact {

double exp(double x);
double exp10(double y);  // 10^y
double log10(double x);
double tanh(double x);
double quickTanh(double x);  // within 4 ulp, for the curves (exact_math_lanes.h)
double sin(double x);
double cos(double x);
double tan(double x);

}  // namespace qv7::exact
