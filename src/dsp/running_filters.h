// Moving average, running minimum and thinned percentile for the dynamics stages.
#pragma once

#include <cstddef>
#include <span>

#include "audio.h"

namespace qv7 {

// Edges repeat the first and last sample; for an even size the mean leans back one
// sample and the minimum leans forward one.
Signal uniformFilter(std::span<const double> x, std::size_t size);
Signal minimumFilter(std::span<const double> x, std::size_t size);

// p in [0, 100]; 0 for no values.
double percentile(std::span<const double> x, double p);

}  // namespace qv7
