// The moving average of running_filters.h written over its own input, for a caller that
// no longer needs the original signal and cannot afford a second full-length array.
#pragma once

#include <cstddef>
#include <span>

#include "base/progress.h"

namespace qv7 {

// Replaces x with uniformFilter(x, size), value for value: the same running sum in the
// same order. size >= 1. Counts one unit of `progress` per sample.
void uniformFilterInPlace(std::span<double> x, std::size_t size, const Progress& progress = {});

}  // namespace qv7
