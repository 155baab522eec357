#include "toolkit/gridding/band_lu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

using revazuv::BandLu;

namespace {

struct BandCase {
    std::string name;
    std::size_t n, k;
    // Entry (r, c) for |r - c| <= k.
    double (*entry)(std::size_t r, std::size_t c);
};

// A x for the dense view of a band matrix given entry by entry.
std::vector<double> multiply(const BandCase& bc, const std::vector<double>& x) {
    std::vector<double> b(bc.n, 0.0);
    for (std::size_t r = 0; r < bc.n; ++r)
        for (std::size_t c = 0; c < bc.n; ++c)
            if ((r > c ? r - c : c - r) <= bc.k) b[r] += bc.entry(r, c) * x[c];
    return b;
}

BandLu filled(const BandCase& bc) {
    BandLu lu(bc.n, bc.k);
    for (std::size_t r = 0; r < bc.n; ++r)
        for (std::size_t c = 0; c < bc.n; ++c)
            if ((r > c ? r - c : c - r) <= bc.k) lu.add(r, c, bc.entry(r, c));
    return lu;
}

}  // namespace

// One factorisation solves several right-hand sides of band systems of different widths.
TEST(BandLu, SolvesBandSystemsForSeveralRightHandSides) {
    const BandCase cases[] = {
        {"diagonal", 5, 0, [](std::size_t r, std::size_t) { return 2.0 + static_cast<double>(r); }},
        {"tridiagonal", 7, 1, [](std::size_t r, std::size_t c) { return r == c ? 4.0 : -1.0; }},
        {"unsymmetric_k3", 12, 3,
         [](std::size_t r, std::size_t c) {
             if (r == c) return 10.0 + 0.5 * static_cast<double>(r);
             return r > c ? -0.7 * static_cast<double>(r - c) : 0.3 * static_cast<double>(c - r) + 0.1;
         }},
        {"band_wider_than_matrix", 3, 5, [](std::size_t r, std::size_t c) { return r == c ? 5.0 : 1.0; }},
    };
    for (const BandCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        BandLu lu = filled(bc);
        ASSERT_TRUE(lu.factor());
        EXPECT_TRUE(lu.factored());
        for (int set = 0; set < 2; ++set) {
            std::vector<double> x_true(bc.n);
            for (std::size_t r = 0; r < bc.n; ++r) x_true[r] = set == 0 ? 1.0 + static_cast<double>(r) : std::sin(static_cast<double>(r));
            const std::vector<double> b = multiply(bc, x_true);
            std::vector<double> x(bc.n, -99.0);
            lu.solve_into(b, x);
            for (std::size_t r = 0; r < bc.n; ++r) EXPECT_NEAR(x[r], x_true[r], 1e-12) << "row " << r;
            // The right-hand side may be solved in place.
            std::vector<double> inplace = b;
            lu.solve_into(inplace, inplace);
            EXPECT_EQ(inplace, x);
        }
    }
}

// Without pivoting, a zero, tiny or non-finite pivot and a non-finite multiplier all fail.
TEST(BandLu, FactorFailsOnBadPivotsAndMultipliers) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        double a00, a01, a10, a11;
        bool ok;
    };
    const Case cases[] = {
        {"needs_pivoting", 0, 1, 1, 0, false},
        {"singular", 1, 1, 1, 1, false},
        {"pivot_below_threshold", 1, 1, 1, 1 + 5e-11, false},  // pivot ~5e-11 against 1e-10 * 1
        {"pivot_above_threshold", 1, 1, 1, 1 + 1e-9, true},
        {"nan_diagonal", nan, 1, 1, 2, false},
        {"infinite_multiplier", 1, 0, inf, 2, false},
        {"zero_multiplier", 3, 1, 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandLu lu(2, 1);
        lu.add(0, 0, c.a00);
        lu.add(0, 1, c.a01);
        lu.add(1, 0, c.a10);
        lu.add(1, 1, c.a11);
        EXPECT_EQ(lu.factor(), c.ok);
        EXPECT_EQ(lu.factored(), c.ok);
    }
}

TEST(BandLu, LargestDiagonalIgnoresNaN) {
    BandLu lu(3, 1);
    lu.add(0, 0, std::numeric_limits<double>::quiet_NaN());
    lu.add(1, 1, -7.5);
    lu.add(2, 2, 3.0);
    lu.add(1, 2, 100.0);  // off the diagonal
    EXPECT_EQ(lu.max_abs_diagonal(), 7.5);
}

TEST(BandLu, RefusesStorageThatCannotExist) {
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 4;
    EXPECT_THROW(BandLu(huge, 3), std::bad_alloc);
    EXPECT_THROW(BandLu(4, huge), std::bad_alloc);
}
