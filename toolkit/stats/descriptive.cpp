#include "toolkit/stats/descriptive.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "toolkit/foundation/error.hpp"

namespace revazuv::descriptive {

namespace {
void check(std::span<const double> values, double p) {
    if (values.empty()) throw AlgoError::empty_input("stats: no data");
    if (!(p >= 0.0 && p <= 100.0)) throw AlgoError::invalid_argument("percentile: p must be in [0, 100]");
}
}  // namespace

double percentile_sorted(std::span<const double> s, double p) {
    check(s, p);
    const std::size_t n = s.size();
    if (n == 1) return s[0];
    const double rank = static_cast<double>(n - 1) * (p / 100.0);
    const double fl = std::floor(rank);
    const std::size_t lo = fl > 0 ? static_cast<std::size_t>(fl) : 0;
    if (lo + 1 < n) return s[lo] + (s[lo + 1] - s[lo]) * (rank - static_cast<double>(lo));
    return s[n - 1];
}

double percentile(std::span<const double> values, double p) {
    check(values, p);
    if (values.size() == 1) return values[0];
    std::vector<double> s(values.begin(), values.end());
    std::stable_sort(s.begin(), s.end(), [](double a, double b) { return a < b; });
    return percentile_sorted(s, p);
}

}  // namespace revazuv::descriptive
