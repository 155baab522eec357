// Descriptive statistics of the toolkit.
#pragma once

#include <span>

namespace revazuv::descriptive {

// Percentile by linear interpolation between sorted ranks; p in percent [0, 100].
// Throws AlgoError EmptyInput "stats: no data" or InvalidArgument.
double percentile(std::span<const double> values, double p);
// Same on values already sorted ascending (no copy).
double percentile_sorted(std::span<const double> sorted, double p);

}  // namespace revazuv::descriptive
