#include "toolkit/gridding/band_lu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/gridding/min_curvature_level.hpp"

using revazuv::BandLu;

namespace {

// A band matrix given entry by entry (zero outside the band), factored through the
// fill callback as the multigrid does.
struct Band {
    std::size_t n, kl, ku;
    std::vector<double> dense;  // row-major n x n
    double at(std::size_t r, std::size_t c) const { return dense[r * n + c]; }
};

Band random_band(std::size_t n, std::size_t kl, std::size_t ku, unsigned seed, double diagonal) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Band b{n, kl, ku, std::vector<double>(n * n, 0.0)};
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = (r > kl ? r - kl : 0); c <= std::min(n - 1, r + ku); ++c)
            b.dense[r * n + c] = r == c ? diagonal + u(rng) : u(rng);
    return b;
}

bool factor(BandLu& lu, const Band& b) {
    lu.reset(b.n, b.kl, b.ku);
    return lu.factor([&] {
        for (std::size_t r = 0; r < b.n; ++r)
            for (std::size_t c = (r > b.kl ? r - b.kl : 0); c <= std::min(b.n - 1, r + b.ku); ++c)
                lu.at(r, c) = b.at(r, c);
    });
}

// Largest |A x - y| over the rows, relative to the largest |y|.
double residual(const Band& b, const std::vector<double>& x, const std::vector<double>& y) {
    double worst = 0, scale = 0;
    for (std::size_t r = 0; r < b.n; ++r) {
        double s = 0;
        for (std::size_t c = 0; c < b.n; ++c) s += b.at(r, c) * x[c];
        worst = std::max(worst, std::abs(s - y[r]));
        scale = std::max(scale, std::abs(y[r]));
    }
    return worst / scale;
}

// Solves `count` random right-hand sides with one factorisation (in place, as the
// strips do) and checks each against the matrix.
template <class Lu>
void expect_solves(const Lu& lu, const Band& b, int count, double tolerance, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    for (int rhs = 0; rhs < count; ++rhs) {
        std::vector<double> y(b.n);
        for (double& v : y) v = u(rng);
        std::vector<double> x = y;
        lu.solve(x.data());
        EXPECT_LT(residual(b, x, y), tolerance);
    }
}

}  // namespace

TEST(BandLu, SolvesWithAndWithoutRowExchanges) {
    struct Case {
        std::string name;
        Band band;
        bool expect_pivoting;
    };
    std::vector<Case> cases;
    cases.push_back({"dominant_diagonal", random_band(60, 2, 3, 1, 8.0), false});
    cases.push_back({"wide_band", random_band(45, 7, 5, 2, 20.0), false});
    // A zero on the diagonal stops the elimination without exchanges at once.
    Band zero_lead = random_band(50, 3, 2, 3, 6.0);
    zero_lead.dense[0] = 0.0;
    cases.push_back({"zero_leading_pivot", zero_lead, true});
    // A pivot under 1e-8 of its row part-way: rows and columns before 30 do not
    // couple to those after, so the elimination meets the tiny diagonal as it is.
    Band weak = random_band(80, 4, 4, 4, 3.0);
    for (std::size_t r = 0; r < 80; ++r)
        for (std::size_t c = 0; c < 80; ++c)
            if ((r < 30) != (c < 30)) weak.dense[r * 80 + c] = 0.0;
    weak.dense[30 * 80 + 30] = 1e-12;
    cases.push_back({"tiny_pivots", weak, true});
    cases.push_back({"one_by_one", Band{1, 0, 0, {4.0}}, false});

    std::mt19937 rng(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandLu lu;
        ASSERT_TRUE(factor(lu, c.band));
        EXPECT_EQ(lu.pivoted, c.expect_pivoting);
        // Without row exchanges only the multipliers and the packed upper factor stay.
        if (!lu.pivoted) {
            EXPECT_TRUE(lu.a.empty() && lu.pivot.empty());
        }
        expect_solves(lu, c.band, 3, 1e-10, rng);
    }
}

TEST(BandLu, RefusesSingularBands) {
    Band b = random_band(30, 2, 2, 5, 4.0);
    // Two equal rows.
    for (std::size_t c = 0; c < b.n; ++c)
        b.dense[11 * b.n + c] = b.dense[10 * b.n + c] = (c >= 9 && c <= 12) ? 1.0 : 0.0;
    BandLu lu;
    EXPECT_FALSE(factor(lu, b));
    Band zero{3, 1, 1, std::vector<double>(9, 0.0)};
    EXPECT_FALSE(factor(lu, zero));
}

namespace {

// A matrix laid into a profile LU by its envelope: a band of `half` entries each side
// of the diagonal, plus the last `closing` rows and columns coupled to the first
// `closing` (a ring's wrap-around), entries decaying with `decay` per place apart from
// both ends when `decay` < 1 (so the trim has a middle to drop), and `diagonal`.
Band ring_like(std::size_t n, std::size_t half, std::size_t closing, double decay, double diagonal, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Band b{n, n, n, std::vector<double>(n * n, 0.0)};
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) {
            const std::size_t apart = r > c ? r - c : c - r;
            if (r == c) {
                b.dense[r * n + c] = diagonal + u(rng);
            } else if (apart <= half) {
                b.dense[r * n + c] = u(rng);
            } else if (std::max(r, c) + closing >= n) {
                // A closing row or column: coupled to the first `closing` places, and
                // to the rest with weights decaying away from both ends.
                const std::size_t lo = std::min(r, c), from_end = n - 1 - std::max(r, c);
                const double w = lo < closing ? 1.0 : std::pow(decay, double(std::min(lo, n - lo)) + double(from_end));
                b.dense[r * n + c] = w * u(rng);
            }
        }
    return b;
}

bool factor_profile(revazuv::ProfileLu& lu, const Band& b) {
    std::vector<std::uint32_t> reach(b.n);
    for (std::size_t r = 0; r < b.n; ++r) {
        reach[r] = static_cast<std::uint32_t>(r);
        for (std::size_t c = 0; c < r; ++c)
            if (b.at(r, c) != 0.0 || b.at(c, r) != 0.0) {
                reach[r] = static_cast<std::uint32_t>(c);
                break;
            }
    }
    lu.reset(std::move(reach));
    for (std::size_t r = 0; r < b.n; ++r)
        for (std::size_t c = 0; c < b.n; ++c)
            if (b.at(r, c) != 0.0) lu.at(r, c) = b.at(r, c);
    return lu.factor();
}

}  // namespace

// The profile LU against the matrix itself: a band, a ring-like matrix whose closing
// rows reach all the way back (short: factored row by row; over 1024 places: the
// closing rows together), and one whose closing rows decay along it, trimmed. The
// AVX2 kernels, where the processor has them, give the same factors and solutions
// bit for bit.
TEST(ProfileLu, SolvesBandsAndRingsAndTrimsWhatDecays) {
    struct Case {
        std::string name;
        Band matrix;
        bool trimmed;
    };
    std::vector<Case> cases;
    cases.push_back({"band", ring_like(200, 5, 0, 1.0, 12.0, 1), false});
    cases.push_back({"short_ring", ring_like(300, 6, 8, 1.0, 30.0, 2), false});
    cases.push_back({"long_ring", ring_like(1300, 6, 8, 1.0, 60.0, 3), false});
    cases.push_back({"decaying_ring", ring_like(1300, 6, 8, 0.8, 30.0, 4), true});
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        revazuv::ProfileLu lu;
        ASSERT_TRUE(factor_profile(lu, c.matrix));
        const std::size_t whole = lu.stored();
        lu.trim();
        EXPECT_EQ(lu.stored() < whole, c.trimmed);
        expect_solves(lu, c.matrix, 2, 1e-12, rng);
        if (revazuv::min_curvature_level_detail::have_avx2()) {
            revazuv::ProfileLu wide;
            wide.wide = true;
            ASSERT_TRUE(factor_profile(wide, c.matrix));
            wide.trim();
            EXPECT_EQ(wide.lower, lu.lower);
            EXPECT_EQ(wide.upper, lu.upper);
            std::vector<double> y(c.matrix.n), yw;
            std::uniform_real_distribution<double> u(-1.0, 1.0);
            for (double& v : y) v = u(rng);
            yw = y;
            lu.solve(y.data());
            wide.solve(yw.data());
            EXPECT_EQ(yw, y);
        }
    }
}

// Without row exchanges a zero or tiny pivot is refused (the caller falls back).
TEST(ProfileLu, RefusesWhatNeedsRowExchanges) {
    for (const double lead : {0.0, 1e-12}) {
        Band b = ring_like(40, 2, 0, 1.0, 8.0, 6);
        b.dense[0] = lead;
        revazuv::ProfileLu lu;
        EXPECT_FALSE(factor_profile(lu, b)) << lead;
    }
}

// A long factorisation calls its poll every few thousand rows, and a poll that throws
// (a cancelled call) ends it there.
TEST(ProfileLu, FactorPollsAndStopsWhereThePollThrows) {
    const std::size_t n = 10000;
    const auto lay = [&](revazuv::ProfileLu& lu) {
        std::vector<std::uint32_t> reach(n);
        for (std::size_t r = 0; r < n; ++r) reach[r] = static_cast<std::uint32_t>(r == 0 ? 0 : r - 1);
        lu.reset(std::move(reach));
        for (std::size_t r = 0; r < n; ++r) {
            lu.at(r, r) = 4.0;
            if (r > 0) lu.at(r, r - 1) = lu.at(r - 1, r) = -1.0;
        }
    };
    revazuv::ProfileLu lu;
    lay(lu);
    int polls = 0;
    EXPECT_TRUE(lu.factor([&] { ++polls; }));
    EXPECT_GE(polls, 2);
    lay(lu);
    polls = 0;
    EXPECT_THROW(lu.factor([&] {
        if (++polls == 2) throw std::runtime_error("cancelled");
    }),
                 std::runtime_error);
    EXPECT_EQ(polls, 2);
}
