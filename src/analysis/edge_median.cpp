#include "analysis/edge_median.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

namespace revazuv::surface_index {

namespace {

// Elements at positions k1 <= k2 of the sorted positive finite values v[0, n), which
// it leaves as they are. Positive doubles sort as their bit patterns, so a round
// counts the values in 2048 buckets of equal width in bits (between the smallest and
// the largest, or over `range` when given) and keeps only the buckets holding the two
// positions, until few are left.
std::pair<double, double> select_ranks(const double* v, std::size_t n, std::size_t k1, std::size_t k2,
                                       std::optional<std::pair<double, double>> range = std::nullopt) {
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<double> first, second;  // the values kept, for the two positions
    std::vector<std::uint32_t> count(kBuckets);
    bool split = false;  // the positions are in different buckets
    const double* at = v;
    while (n > 4 * kBuckets) {
        std::uint64_t lo = ~std::uint64_t{0}, hi = 0;
        if (range) {
            lo = std::bit_cast<std::uint64_t>(range->first);
            hi = std::bit_cast<std::uint64_t>(range->second);
            range.reset();
        } else {
            // Four running extremes, so that each comparison need not wait for the last.
            std::uint64_t l[4] = {lo, lo, lo, lo}, h[4] = {0, 0, 0, 0};
            std::size_t k = 0;
            for (; k + 4 <= n; k += 4)
                for (int q = 0; q < 4; ++q) {
                    const std::uint64_t b = std::bit_cast<std::uint64_t>(at[k + q]);
                    l[q] = b < l[q] ? b : l[q];
                    h[q] = b > h[q] ? b : h[q];
                }
            for (; k < n; ++k) {
                const std::uint64_t b = std::bit_cast<std::uint64_t>(at[k]);
                l[0] = b < l[0] ? b : l[0];
                h[0] = b > h[0] ? b : h[0];
            }
            lo = std::min({l[0], l[1], l[2], l[3]});
            hi = std::max({h[0], h[1], h[2], h[3]});
        }
        if (lo == hi) break;
        const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - kBits);
        std::fill(count.begin(), count.end(), 0u);
        for (std::size_t k = 0; k < n; ++k) ++count[(std::bit_cast<std::uint64_t>(at[k]) - lo) >> shift];
        std::size_t b1 = 0, before1 = 0;
        while (before1 + count[b1] <= k1) before1 += count[b1++];
        std::size_t b2 = b1, before2 = before1;
        while (before2 + count[b2] <= k2) before2 += count[b2++];
        // Each value is written to both outputs and kept where it belongs (no branch on
        // the bucket); one spare slot each takes the last write.
        std::vector<double> keep1(count[b1] + 1), keep2(b2 != b1 ? count[b2] + 1 : 1);
        {
            double *o1 = keep1.data(), *o2 = keep2.data();
            const std::uint64_t base = lo, c1 = b1, c2 = b2 != b1 ? b2 : kBuckets;
            const int sh = shift;
            for (std::size_t k = 0; k < n; ++k) {
                const double x = at[k];
                const std::uint64_t b = (std::bit_cast<std::uint64_t>(x) - base) >> sh;
                *o1 = x;
                o1 += b == c1;
                *o2 = x;
                o2 += b == c2;
            }
            keep1.pop_back();
            keep2.pop_back();
        }
        if (b2 != b1) {
            // Different buckets: each position alone.
            split = true;
            first.swap(keep1);
            second.swap(keep2);
            k1 -= before1;
            k2 -= before2;
            break;
        }
        first.swap(keep1);
        at = first.data();
        n = first.size();
        k1 -= before1;
        k2 -= before1;
    }
    if (split) {
        const double a = select_ranks(first.data(), first.size(), k1, k1).first;
        return {a, select_ranks(second.data(), second.size(), k2, k2).first};
    }
    if (at == v) {
        first.assign(v, v + n);
        at = first.data();
    }
    double* w = first.data();
    std::nth_element(w, w + k1, w + n);
    const double a = w[k1];
    std::nth_element(w + k1, w + k2, w + n);
    return {a, w[k2]};
}

}  // namespace

double upper_median_length(std::vector<double>& lengths) {
    if (lengths.empty()) return 1.0;
    // The element at position floor(k/2) of the sorted lengths.
    const auto mid = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), mid, lengths.end());
    return *mid;
}

void SquaredLengthMedian::set_bounds(std::uint64_t units) {
    if (sample_.empty() || units == 0) {
        collect_all();
        return;
    }
    units_ = units;
    sigmas_ = 2.5;
    place_bounds();
}

void SquaredLengthMedian::place_bounds() {
    // The sample's middle, give or take `sigmas_` standard deviations of a sample
    // median over `units_` draws (each draw counted once, however many edges it gave).
    const std::uint64_t w = sample_.size(), s = w + sample_below_ + sample_above_, mid = s / 2;
    const double sigma = 0.5 / std::sqrt(static_cast<double>(units_));
    const auto margin = static_cast<std::uint64_t>(std::ceil(sigmas_ * sigma * static_cast<double>(s))) + 1;
    const std::uint64_t lo = mid > margin ? mid - margin : 0, hi = std::min(s - 1, mid + margin);
    // Ranks in the part of the sample that is kept (all of it without a window); a rank
    // outside it takes the part's edge, which lies beyond it.
    const bool lo_in = lo >= sample_below_ && lo - sample_below_ < w;
    const bool hi_in = hi >= sample_below_ && hi - sample_below_ < w;
    if (lo_in && hi_in)
        std::tie(lo_, hi_) = select_ranks(sample_.data(), w, lo - sample_below_, hi - sample_below_);
    else {
        lo_ = lo_in ? select_ranks(sample_.data(), w, lo - sample_below_, lo - sample_below_).first : window_lo_;
        hi_ = hi_in ? select_ranks(sample_.data(), w, hi - sample_below_, hi - sample_below_).first : window_hi_;
    }
    whole_ = (lo == 0 || !lo_in) && (hi == s - 1 || !hi_in);
    // About as many squares lie between the bounds in the whole as in the sample.
    expected_ = static_cast<double>(hi - lo) / static_cast<double>(s);
}

bool SquaredLengthMedian::widen() {
    if (sample_.empty() || whole_) return false;
    sigmas_ *= 3;
    restart();
    place_bounds();
    return true;
}

void SquaredLengthMedian::add_run(double* sq, unsigned char* count, std::size_t n) {
    // Two squares at a time in vector registers (GCC/Clang vector extensions; a
    // comparison gives -1 or 0 per lane, and is false for NaN). A square counts when
    // positive and finite; the counts are small integers, summed exactly in 64 bits.
    using D2 = double __attribute__((vector_size(16)));
    using I2 = std::int64_t __attribute__((vector_size(16)));
    const D2 lo = {lo_, lo_}, hi = {hi_, hi_}, zero = {0, 0}, max = {kHuge, kHuge};
    I2 total = {0, 0}, below = {0, 0}, at_lo = {0, 0}, at_hi = {0, 0};
    std::size_t kept = 0;  // squares strictly between the bounds, moved to the front
    const auto keep = [&](double s, std::int64_t c) {
        sq[kept] = s;
        count[kept] = static_cast<unsigned char>(c);
        ++kept;
    };
    std::size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        D2 s;
        std::memcpy(&s, sq + k, sizeof s);
        const I2 c = I2{count[k], count[k + 1]} & ((s > zero) & (s <= max));
        total += c;
        below += c & (s < lo);
        at_lo += c & (s == lo);
        at_hi += c & (s == hi);
        const I2 between = c & (s > lo) & (s < hi);
        if (between[0] | between[1]) [[unlikely]] {
            // k >= kept, and the entries at k and k + 1 are read before they can be
            // overwritten.
            const double s0 = s[0], s1 = s[1];
            const std::int64_t c0 = between[0], c1 = between[1];
            if (c0) keep(s0, c0);
            if (c1) keep(s1, c1);
        }
    }
    std::int64_t t = total[0] + total[1], b = below[0] + below[1], l = at_lo[0] + at_lo[1], h = at_hi[0] + at_hi[1];
    for (; k < n; ++k) {
        const double s = sq[k];
        const std::int64_t c = (s > 0 && s <= kHuge) ? count[k] : 0;
        t += c;
        b += s < lo_ ? c : 0;
        l += s == lo_ ? c : 0;
        h += s == hi_ ? c : 0;
        if (c && s > lo_ && s < hi_) keep(s, c);
    }
    n_ += static_cast<std::uint64_t>(t);
    below_ += static_cast<std::uint64_t>(b);
    at_lo_ += static_cast<std::uint64_t>(l);
    at_hi_ += static_cast<std::uint64_t>(h);
    for (std::size_t j = 0; j < kept; ++j)
        for (unsigned c = 0; c < count[j]; ++c) kept_.push_back(sq[j]);
}

void SquaredLengthMedian::set_bounds(double lo, double hi) {
    std::vector<double>().swap(sample_);
    sample_below_ = sample_above_ = 0;
    whole_ = true;
    restart();
    lo_ = lo;
    hi_ = hi;
}

void SquaredLengthMedian::reserve_kept(std::uint64_t total) {
    if (expected_ > 0) kept_.reserve(static_cast<std::size_t>(expected_ * 1.25 * static_cast<double>(total)) + 64);
}

SquaredLengthMedian::Counts SquaredLengthMedian::counts() const {
    Counts c{n_, below_, at_lo_, at_hi_, kept_};
    std::sort(c.kept.begin(), c.kept.end());
    return c;
}

void SquaredLengthMedian::add_ones(double* sq, std::size_t n) {
    // Mostly squares near the bounds, nearly all between them: that case is the one
    // the branch expects.
    std::uint64_t t = 0, b = 0, l = 0, h = 0;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double s = sq[k];
        if (s > lo_ && s < hi_ && s <= kHuge) [[likely]] {
            sq[kept++] = s;
            continue;
        }
        const bool c = (s > 0) & (s <= kHuge);
        t += c;
        b += c & (s < lo_);
        l += c & (s == lo_);
        h += c & (s == hi_);
    }
    n_ += t + kept;
    below_ += b;
    at_lo_ += l;
    at_hi_ += h;
    kept_.insert(kept_.end(), sq, sq + kept);
}

void SquaredLengthMedian::collect_all() {
    std::vector<double>().swap(sample_);
    sample_below_ = sample_above_ = 0;
    whole_ = true;
    kept_.clear();
    lo_ = 0;
    hi_ = std::numeric_limits<double>::infinity();
    n_ = below_ = at_lo_ = at_hi_ = 0;
}

std::optional<double> SquaredLengthMedian::result() {
    if (n_ == 0) return 1.0;
    std::uint64_t k = n_ / 2;
    if (k < below_) return std::nullopt;
    k -= below_;
    if (k < at_lo_) return std::sqrt(lo_);
    k -= at_lo_;
    if (k < kept_.size()) {
        // The kept squares lie between the bounds (all of them when every one is kept).
        std::optional<std::pair<double, double>> range;
        if (lo_ > 0 && hi_ <= std::numeric_limits<double>::max()) range = std::make_pair(lo_, hi_);
        return std::sqrt(select_ranks(kept_.data(), kept_.size(), k, k, range).first);
    }
    k -= kept_.size();
    if (hi_ != lo_ && k < at_hi_) return std::sqrt(hi_);
    return std::nullopt;
}

}  // namespace revazuv::surface_index
