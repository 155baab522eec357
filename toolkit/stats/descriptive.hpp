// Descriptive statistics: percentiles, and the summary (count, mean, spread,
// percentiles) of a set of values, plain or weighted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace revazuv {

// The summary of a set of values, NaN left out; plain or weighted.
struct Stats {
    std::vector<double> values;   // sorted ascending, no NaN
    std::vector<double> weights;  // empty for plain statistics
    std::uint64_t count = 0;
    double mean = 0;
    double min = 0;
    double max = 0;
    double std = 0;
    double sum = 0;
    double p10 = 0;
    double p50 = 0;
    double p90 = 0;

    static Stats of(std::span<const double> values);
    static Stats weighted(std::span<const double> values, std::span<const double> weights);
    static Stats from_sorted(std::vector<double> values, std::vector<double> weights);
    // Any percentile, p as a fraction in [0, 1] (clamped; NaN stays NaN).
    double percentile(double p) const;
    static double geomean(std::span<const double> values);
};

namespace descriptive {

// Percentile by linear interpolation between sorted ranks; p in percent [0, 100].
// Throws AlgoError EmptyInput "stats: no data" or InvalidArgument.
double percentile(std::span<const double> values, double p);
// Same on values already sorted ascending (no copy).
double percentile_sorted(std::span<const double> sorted, double p);
// Sorts values without NaN ascending in the total order (-0 before +0): a radix
// sort of the order keys, giving the same bits as any comparison sort.
void sort_total_order(std::vector<double>& values);

}  // namespace descriptive
}  // namespace revazuv
