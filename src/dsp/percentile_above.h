// The percentile of running_filters.h taken over only those values of a signal that lie
// above a floor, without gathering them into a list as long as the signal first.
#pragma once

#include <span>

#include "base/progress.h"

namespace qv7 {

// Equals percentile(c, p), where c holds, in index order, every x[i] > floor. Only the
// values that percentile would keep after thinning c are gathered (two passes over x), so
// at most 200000 are held. p in [0, 100]; 0 when nothing lies above the floor. Counts one
// unit of `progress` per sample and pass.
double percentileAbove(std::span<const double> x, double floor, double p,
                       const Progress& progress = {});

}  // namespace qv7
