/*
 * Computes percentiles and summary statistics, and sorts doubles in a fixed order that separates
 * -0 from +0. Stats::of and Stats::weighted filter and sort their input, then hand it to
 * from_sorted, which does the arithmetic and keeps the sorted arrays for later percentile calls.
 * An empty weights array is what marks a summary as plain. Plain percentiles interpolate between
 * neighbours, whereas weighted ones return one of the values.
 */
#include "toolkit/stats/descriptive.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "toolkit/foundation/error.hpp"

namespace revazuv::descriptive {

namespace {
void check(std::span<const double> values, double p) {
    if (values.empty()) throw AlgoError::empty_input("stats: no data");
    // Written as a negated range so that a NaN p, which fails both comparisons, is rejected too.
    if (!(p >= 0.0 && p <= 100.0)) throw AlgoError::invalid_argument("percentile: p must be in [0, 100]");
}
}  // namespace

double percentile_sorted(std::span<const double> s, double p) {
    check(s, p);
    const std::size_t n = s.size();
    if (n == 1) return s[0];
    // For 1, 2, 3, 4 and p = 90 the rank is 3 * 0.9 = 2.7, which lies 0.7 of the way from s[2] to
    // s[3] and gives 3.7. At p = 100 the rank is the last index, which has no upper neighbour.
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
    // A plain < treats the two zeros as equal and would leave their order to the sort algorithm.
    if (a < b) return true;
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return false;
}

// The unsigned key whose order is the total order of the double.
inline std::uint64_t order_key(double v) noexcept {
    const auto b = std::bit_cast<std::uint64_t>(v);
    // Bits of non-negative doubles already grow with the value, so setting the top bit only lifts
    // them above the negatives. Negative bits grow with magnitude, so inverting them reverses the
    // order. The zeros end up adjacent: -0 becomes 0x7FFFFFFFFFFFFFFF and +0 becomes
    // 0x8000000000000000.
    return (b >> 63) ? ~b : b | (std::uint64_t{1} << 63);
}

}  // namespace

namespace descriptive {

void sort_total_order(std::vector<double>& v) {
    // Equal keys are equal bits, so any sort gives the same sequence; below a few
    // thousand values a comparison sort is as fast.
    const std::size_t n = v.size();
    if (n < 4096) {
        std::sort(v.begin(), v.end(), total_less);
        return;
    }
    // Least significant digit first, 11 bits a pass, the six histograms taken in one
    // read; a pass whose digit is the same for every key (the sign and exponent of
    // values of one magnitude) is skipped.
    constexpr int kBits = 11, kPasses = 6;
    // Six passes of 11 bits reach past bit 63; the last starts at bit 55 and sees the 9 bits that
    // remain.
    constexpr std::size_t kRadix = std::size_t{1} << kBits;
    std::vector<std::uint64_t> keys(n), spare(n);
    std::vector<std::size_t> count(kPasses * kRadix, 0);
    // Passes only reorder the keys, so digit counts taken here stay valid for each of them.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t key = order_key(v[k]);
        keys[k] = key;
        for (int p = 0; p < kPasses; ++p) ++count[p * kRadix + ((key >> (p * kBits)) & (kRadix - 1))];
    }
    for (int p = 0; p < kPasses; ++p) {
        std::size_t* c = count.data() + p * kRadix;
        if (std::find(c, c + kRadix, n) != c + kRadix) continue;  // one digit for all
        std::size_t sum = 0;
        // Turns counts into the first output slot of each digit: counts 3, 0, 2 become 0, 3, 3.
        for (std::size_t d = 0; d < kRadix; ++d) {
            const std::size_t here = c[d];
            c[d] = sum;
            sum += here;
        }
        const int shift = p * kBits;
        // Reading the keys front to back keeps equal digits in their current order, which
        // preserves the work of the earlier passes.
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint64_t key = keys[k];
            spare[c[(key >> shift) & (kRadix - 1)]++] = key;
        }
        // After the swap keys holds the latest order, so a skipped pass needs no copying.
        keys.swap(spare);
    }
    for (std::size_t k = 0; k < n; ++k) {
        // Undoes order_key: a set top bit marks a value that was not negative.
        const std::uint64_t key = keys[k];
        v[k] = std::bit_cast<double>((key >> 63) ? key & ~(std::uint64_t{1} << 63) : ~key);
    }
}

}  // namespace descriptive

namespace {

// Turns the errors for empty data or a p out of range into NaN, so summaries do not throw for
// them.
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
        // Returns the first value whose running weight reaches the target. Values 1 and 3 with
        // weights 1 and 1 give a target of 1 at q = 0.5, so the answer is 1.
        run += w[k];
        if (run >= target) return v[k];
    }
    // A NaN target fails each comparison above and ends here.
    return v.back();
}
}  // namespace

Stats Stats::of(std::span<const double> values) {
    std::vector<double> v;
    v.reserve(values.size());
    for (double x : values)
        if (!std::isnan(x)) v.push_back(x);
    descriptive::sort_total_order(v);
    return from_sorted(std::move(v), {});
}

Stats Stats::weighted(std::span<const double> values, std::span<const double> weights) {
    const std::size_t n = std::min(values.size(), weights.size());
    std::vector<std::pair<double, double>> pairs;
    pairs.reserve(n);
    // A NaN weight fails the > 0 test as well, so its pair is dropped.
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

// Expects values in ascending order without NaN, and weights either empty or matching them one to
// one. The minimum and maximum are read from the ends, and the spread divides by the full count or
// total weight, not by n - 1.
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
    // The arrays are moved only now, since the figures above are computed from them.
    s.values = std::move(values);
    s.weights = std::move(weights);
    return s;
}

double Stats::percentile(double p) const {
    if (p < 0) p = 0;
    // A NaN p passes both clamps unchanged.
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
            // Summing logarithms avoids the overflow or underflow that a long product could reach.
            acc += std::log(x);
            ++k;
        }
    }
    if (k == 0) return kNaN;
    return std::exp(acc / static_cast<double>(k));
}

}  // namespace revazuv
