// Summary statistics, plain or weighted.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace revazuv {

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

}  // namespace revazuv
