/*
 * Checks percentiles, plain and weighted summaries, the geometric mean and the total-order sort.
 * Small inputs are compared with values worked out by hand, while the sort is compared bit by bit
 * with a comparison sort on generated data. The generator has a fixed seed, so a failing size and
 * kind can be reproduced.
 */
#include "toolkit/stats/descriptive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "toolkit/foundation/error.hpp"

using revazuv::AlgoError;
using revazuv::AlgoKind;
using revazuv::descriptive::percentile;

namespace {
AlgoError failure(std::vector<double> v, double p) {
    try {
        percentile(v, p);
    } catch (const AlgoError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a failure";
    return AlgoError::parse("none");
}
}  // namespace

TEST(Percentile, Interpolates) {
    std::vector<double> v{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(percentile(v, 50), 2.5);
    EXPECT_NEAR(percentile(v, 90), 3.7, 1e-12);
    EXPECT_DOUBLE_EQ(percentile(v, 0), 1);
    EXPECT_DOUBLE_EQ(percentile(v, 100), 4);
    EXPECT_EQ(v, (std::vector<double>{4, 1, 3, 2}));  // caller's values untouched
}

TEST(Percentile, FailuresInCheckOrder) {
    // Both arguments are bad here, and the empty input must be the one reported.
    auto e1 = failure({}, 250);
    EXPECT_EQ(e1.kind(), AlgoKind::EmptyInput);
    EXPECT_STREQ(e1.what(), "empty input: stats: no data");
    auto e2 = failure({5}, 250);
    EXPECT_EQ(e2.kind(), AlgoKind::InvalidArgument);
    EXPECT_STREQ(e2.what(), "invalid argument: percentile: p must be in [0, 100]");
    EXPECT_EQ(failure({5}, NAN).kind(), AlgoKind::InvalidArgument);
    EXPECT_DOUBLE_EQ(percentile(std::vector<double>{5}, 100), 5);
}

using revazuv::Stats;

TEST(Stats, Plain) {
    auto e = Stats::of(std::vector<double>{});
    EXPECT_EQ(e.count, 0u);
    EXPECT_EQ(e.sum, 0);
    EXPECT_TRUE(std::isnan(e.mean) && std::isnan(e.min) && std::isnan(e.p50) && std::isnan(e.std));
    auto n = Stats::of(std::vector<double>{NAN, NAN});
    EXPECT_EQ(n.count, 0u);

    auto s = Stats::of(std::vector<double>{3, NAN, 1, 2});
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.mean, 2);
    // The deviations are -1, 0 and 1, and their squares are divided by the count of 3. The NaN is
    // not counted.
    EXPECT_DOUBLE_EQ(s.std, std::sqrt(2.0 / 3.0));
    EXPECT_EQ(s.p50, 2);
    // The rank is 2 * 0.1 = 0.2, so the result lies 0.2 of the way from 1 to 2.
    EXPECT_DOUBLE_EQ(s.p10, 1.2);
    EXPECT_DOUBLE_EQ(s.p90, 2.8);
    EXPECT_EQ(s.percentile(1.5), s.percentile(1));
    EXPECT_EQ(s.percentile(-1), s.percentile(0));
    EXPECT_TRUE(std::isnan(s.percentile(NAN)));

    auto inf = Stats::of(std::vector<double>{-INFINITY, 1, INFINITY});
    EXPECT_EQ(inf.min, -INFINITY);
    // The mean adds infinities of opposite sign, which gives NaN, while the minimum still comes
    // from the sorted end.
    EXPECT_TRUE(std::isnan(inf.mean));

    auto z = Stats::of(std::vector<double>{0.0, -0.0});
    // The negative zero is given second and must come out first.
    EXPECT_TRUE(std::signbit(z.values[0]));
}

TEST(Stats, Weighted) {
    auto s = Stats::weighted(std::vector<double>{1, 2, 3}, std::vector<double>{1, 0, 1});
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.sum, 4);
    EXPECT_EQ(s.mean, 2);
    // The zero weight removes the value 2. Half of the total weight 2 is reached at the first
    // value, so the result is 1 and not the midpoint.
    EXPECT_EQ(s.p50, 1);
    auto shorter = Stats::weighted(std::vector<double>{5, 6, 7}, std::vector<double>{1, 1});
    EXPECT_EQ(shorter.count, 2u);
    auto one = Stats::weighted(std::vector<double>{4}, std::vector<double>{2});
    EXPECT_EQ(one.p10, 4);
    EXPECT_EQ(one.p90, 4);
    // No running weight compares as reaching a NaN target, so the last value is returned.
    EXPECT_EQ(shorter.percentile(NAN), 6);
    // Each pair is dropped for a different reason: a NaN weight, a NaN value and a negative
    // weight.
    auto dropped = Stats::weighted(std::vector<double>{1, NAN, 3}, std::vector<double>{NAN, 1, -1});
    EXPECT_EQ(dropped.count, 0u);
}

TEST(Stats, Geomean) {
    // Only 1 and 100 take part, and the root is taken over those two: sqrt(100) = 10.
    EXPECT_NEAR(Stats::geomean(std::vector<double>{1, 100, 0, -5, NAN}), 10, 1e-12);
    EXPECT_TRUE(std::isnan(Stats::geomean(std::vector<double>{})));
}

namespace {

// The reference: a comparison sort in the total order (-0 before +0).
std::vector<double> sorted_by_comparison(std::vector<double> v) {
    std::sort(v.begin(), v.end(), [](double a, double b) {
        if (a < b) return true;
        return a == b && std::signbit(a) && !std::signbit(b);
    });
    return v;
}

// Compares bit patterns because == would accept -0 in place of +0.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) return false;
    return true;
}

}  // namespace

TEST(SortTotalOrder, SameBitsAsAComparisonSort) {
    std::mt19937_64 rng(42);
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {
        0.0, -0.0, inf, -inf, 5e-324, -5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308,
        1.0, -1.0};
    // Values of every magnitude and sign; values of one magnitude (the radix passes
    // over the shared sign and exponent are skipped); many equal values.
    auto wide = [&] {
        // The shift leaves 53 random bits, which scale to a number in [0, 2) without rounding; the
        // next line adds a sign and an exponent from -1000 to 999.
        const double m = std::ldexp(static_cast<double>(rng() >> 11), -52);
        return (rng() & 1 ? -1.0 : 1.0) * std::ldexp(m, static_cast<int>(rng() % 2000) - 1000);
    };
    // Values from 1700 to 1780 lie between 1024 and 2048, so they share one sign and exponent.
    auto depth = [&] { return 1700.0 + std::ldexp(static_cast<double>(rng() >> 11), -53) * 80.0; };
    auto few = [&] { return static_cast<double>(rng() % 7) - 3.0; };
    // The sizes around 4096 cover both sides of the switch from comparison sort to radix sort.
    for (std::size_t n : {0u, 1u, 2u, 4095u, 4096u, 4097u, 100000u}) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << n << " values, kind " << kind);
            std::vector<double> v(n);
            for (double& x : v) x = kind == 0 ? wide() : kind == 1 ? depth() : few();
            if (kind == 0)
                for (std::size_t k = 0; k < v.size(); k += 97) v[k] = specials[(k / 97) % std::size(specials)];
            // The reference must be built before the next call, which sorts v in place.
            const std::vector<double> want = sorted_by_comparison(v);
            revazuv::descriptive::sort_total_order(v);
            EXPECT_TRUE(same_bits(v, want));
        }
    }
}
