#include "toolkit/stats/descriptive.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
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

namespace revazuv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// IEEE-754 total order on non-NaN values: -0 before +0.
inline bool total_less(double a, double b) noexcept {
    if (a < b) return true;
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return false;
}

double plain_percentile(const std::vector<double>& sorted, double p_percent) {
    try {
        return descriptive::percentile_sorted(sorted, p_percent);
    } catch (const AlgoError&) {
        return kNaN;
    }
}

double weighted_percentile(const std::vector<double>& v, const std::vector<double>& w, double q) {
    double total = 0;
    for (double x : w) total += x;
    if (!(total > 0)) return kNaN;
    const double target = q * total;
    double run = 0;
    for (std::size_t k = 0; k < v.size(); ++k) {
        run += w[k];
        if (run >= target) return v[k];
    }
    return v.back();
}
}  // namespace

Stats Stats::of(std::span<const double> values) {
    std::vector<double> v;
    v.reserve(values.size());
    for (double x : values)
        if (!std::isnan(x)) v.push_back(x);
    std::stable_sort(v.begin(), v.end(), total_less);
    return from_sorted(std::move(v), {});
}

Stats Stats::weighted(std::span<const double> values, std::span<const double> weights) {
    const std::size_t n = std::min(values.size(), weights.size());
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isnan(values[k]) && weights[k] > 0) pairs.emplace_back(values[k], weights[k]);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
    std::vector<double> v, w;
    v.reserve(pairs.size());
    w.reserve(pairs.size());
    for (auto& [x, wt] : pairs) {
        v.push_back(x);
        w.push_back(wt);
    }
    return from_sorted(std::move(v), std::move(w));
}

Stats Stats::from_sorted(std::vector<double> values, std::vector<double> weights) {
    Stats s;
    const std::size_t n = values.size();
    s.count = n;
    if (n == 0) {
        s.sum = 0;
        s.mean = s.min = s.max = s.std = s.p10 = s.p50 = s.p90 = kNaN;
    } else if (weights.empty()) {
        s.min = values.front();
        s.max = values.back();
        double sum = 0;
        for (double x : values) sum += x;
        s.sum = sum;
        s.mean = sum / static_cast<double>(n);
        double ss = 0;
        for (double x : values) ss += (x - s.mean) * (x - s.mean);
        s.std = std::sqrt(ss / static_cast<double>(n));
        s.p10 = plain_percentile(values, 10);
        s.p50 = plain_percentile(values, 50);
        s.p90 = plain_percentile(values, 90);
    } else {
        double W = 0, sum = 0;
        for (double w : weights) W += w;
        for (std::size_t k = 0; k < n; ++k) sum += weights[k] * values[k];
        s.sum = sum;
        s.mean = sum / W;
        double ss = 0;
        for (std::size_t k = 0; k < n; ++k) ss += weights[k] * (values[k] - s.mean) * (values[k] - s.mean);
        s.std = std::sqrt(ss / W);
        s.min = values.front();
        s.max = values.back();
        if (n == 1) {
            s.p10 = s.p50 = s.p90 = values[0];
        } else {
            s.p10 = weighted_percentile(values, weights, 0.1);
            s.p50 = weighted_percentile(values, weights, 0.5);
            s.p90 = weighted_percentile(values, weights, 0.9);
        }
    }
    s.values = std::move(values);
    s.weights = std::move(weights);
    return s;
}

double Stats::percentile(double p) const {
    if (p < 0) p = 0;
    if (p > 1) p = 1;
    if (weights.empty()) return plain_percentile(values, p * 100.0);
    if (values.empty()) return kNaN;
    if (values.size() == 1) return values[0];
    return weighted_percentile(values, weights, p);
}

double Stats::geomean(std::span<const double> values) {
    double acc = 0;
    std::size_t k = 0;
    for (double x : values) {
        if (std::isfinite(x) && x > 0) {
            acc += std::log(x);
            ++k;
        }
    }
    if (k == 0) return kNaN;
    return std::exp(acc / static_cast<double>(k));
}

}  // namespace revazuv
