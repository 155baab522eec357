/*
 * Checks resampling first on a single 2 x 2 cell, where expected values can be worked out by hand,
 * then on a lattice mapped onto itself, on rejected or unmappable sources, and on a real rotated
 * grid. Most targets in the small cases have one node, so a case reads as one position and one
 * expected value. The real grid is resampled onto lattices derived from its own, which lets the
 * expected values be computed directly from the source nodes.
 */
#include "toolkit/gridding/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "testing/grids.hpp"
#include "toolkit/foundation/error.hpp"

using revazuv::AlgoError;
using revazuv::AlgoKind;
using revazuv::Array2D;
using revazuv::Lattice;
using revazuv::resample::resample;
using revazuv::test_support::same_grid;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Origin zero, unit spacing and no rotation, so a target position (x, y) is also the fractional
// source index (i, j).
const Lattice kUnit2x2{0, 0, 1, 1, 2, 2, 0, false};

// The digits in each parameter name are the node's i and j, so v10 lies one step along x from v00.
Array2D<double> two_by_two(double v00, double v01, double v10, double v11) {
    Array2D<double> g(2, 2);
    g(0, 0) = v00;
    g(0, 1) = v01;
    g(1, 0) = v10;
    g(1, 1) = v11;
    return g;
}

// A one-node target lattice at (x, y).
Lattice at(double x, double y) { return Lattice{x, y, 1, 1, 1, 1, 0, false}; }

// Returns the caught error by value so that callers can check both its kind and its text. If
// nothing is thrown the test is marked failed, and the placeholder error only gives the function
// something to return.
AlgoError failure(const Array2D<double>& values, const Lattice& src) {
    try {
        resample(values, src, at(0, 0), false);
    } catch (const AlgoError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a failure";
    return AlgoError::parse("none");
}

}  // namespace

TEST(Resample, BilinearAndNearestOnOneCell) {
    struct Case {
        std::string name;
        Array2D<double> values;
        double x, y;
        bool nearest;
        double expected;
    };
    // At (0.25, 0.5) the weights of nodes 00, 10, 01 and 11 are 0.375, 0.125, 0.375 and 0.125;
    // dropping the infinite node 10 leaves 0.875 to divide by. At the centre both indices round
    // up, so node 11 is the nearest and its NaN makes the blend NaN, while a NaN in node 00 is
    // just left out.
    const Case cases[] = {
        {"centre", two_by_two(0, 1, 2, 3), 0.5, 0.5, false, 1.5},
        {"centre_corner_00_nan", two_by_two(kNaN, 1, 2, 3), 0.5, 0.5, false, 2.0},
        {"centre_nearest_11_nan", two_by_two(0, 1, 2, kNaN), 0.5, 0.5, false, kNaN},
        {"centre_nearest_mode_rounds_half_up", two_by_two(0, 1, 2, 3), 0.5, 0.5, true, 3.0},
        {"nearest_nan_with_finite_corners", two_by_two(kNaN, 1, 2, 3), 0.2, 0.3, false, kNaN},
        {"nearest_mode_keeps_nan", two_by_two(kNaN, 1, 2, 3), 0.2, 0.3, true, kNaN},
        {"quarter_along_first_row", two_by_two(0, 1, 2, 3), 0.25, 0, false, 0.5},
        {"infinite_corner_left_out", two_by_two(1, 1, std::numeric_limits<double>::infinity(), 3), 0.25, 0.5, false,
         (1 * 0.375 + 1 * 0.375 + 3 * 0.125) / 0.875},
        {"last_column_alone", two_by_two(0, 1, 2, 3), 1, 0.5, false, 2.5},
        {"just_outside", two_by_two(0, 1, 2, 3), -0.1, 0.5, false, kNaN},
        {"snaps_onto_the_edge", two_by_two(0, 1, 2, 3), -1e-10, 0, false, 0.0},
        {"beyond_last_row", two_by_two(0, 1, 2, 3), 0.5, 1.01, false, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Array2D<double> out = resample(c.values, kUnit2x2, at(c.x, c.y), c.nearest);
        ASSERT_EQ(out.size(), 1u);
        // NaN never equals itself, so it needs its own branch.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(out(0, 0))) << out(0, 0);
        else
            EXPECT_EQ(out(0, 0), c.expected);
    }
}

TEST(Resample, OntoItsOwnLatticeReturnsTheValues) {
    // With a rotation and a large origin, mapping a node to a position and back can miss the whole
    // index by a rounding error. Snapping absorbs that; otherwise edge nodes could fall outside
    // and inner ones pick up a trace of a neighbour.
    const Lattice lat{468895.125, 5932889.5, 20, 25, 7, 5, 140.000015, true};
    Array2D<double> values(7, 5);
    for (std::size_t i = 0; i < 7; ++i)
        for (std::size_t j = 0; j < 5; ++j)
            values(i, j) = (i + j) % 4 == 0 ? kNaN : 1000.0 + 0.1 * double(i) - 3.3 * double(j);
    for (bool nearest : {false, true}) {
        SCOPED_TRACE(nearest);
        EXPECT_TRUE(same_grid(resample(values, lat, lat, nearest), values));
    }
}

TEST(Resample, Failures) {
    // Both shapes hold twelve values, so only a comparison of each dimension tells them apart.
    const AlgoError shape = failure(Array2D<double>(3, 4), Lattice{0, 0, 1, 1, 4, 3, 0, false});
    EXPECT_EQ(shape.kind(), AlgoKind::InvalidArgument);
    EXPECT_STREQ(shape.what(), "invalid argument: resample: src_grid shape (3, 4) does not match src_georef (4, 3)");

    const std::string degenerate =
        "invalid geometry: resample: degenerate source geometry (empty grid or zero node spacing)";
    for (const Lattice& src : {Lattice{0, 0, 0, 1, 2, 2, 0, false}, Lattice{0, 0, 1, 0, 2, 2, 0, false}}) {
        const AlgoError e = failure(two_by_two(0, 1, 2, 3), src);
        EXPECT_EQ(e.kind(), AlgoKind::InvalidGeometry);
        EXPECT_EQ(e.what(), degenerate);
    }
    // An empty source is degenerate only once the shape matches it; the shape check comes first.
    EXPECT_EQ(failure(Array2D<double>(0, 3), Lattice{0, 0, 1, 1, 0, 3, 0, false}).what(), degenerate);
    EXPECT_STREQ(failure(Array2D<double>(1, 3), Lattice{0, 0, 1, 1, 0, 3, 0, false}).what(),
                 "invalid argument: resample: src_grid shape (1, 3) does not match src_georef (0, 3)");
}

// A non-finite origin, rotation or spacing is not an error: the result keeps the target's shape
// and holds only NaN.
TEST(Resample, SourceThatCannotMapGivesNaN) {
    const Lattice target{0, 0, 0.5, 0.5, 3, 3, 0, false};
    for (const Lattice& src : {Lattice{kNaN, 0, 1, 1, 2, 2, 0, false}, Lattice{0, 0, 1, 1, 2, 2, kNaN, false},
                               Lattice{0, 0, std::numeric_limits<double>::infinity(), 1, 2, 2, 0, false}}) {
        const Array2D<double> out = resample(two_by_two(0, 1, 2, 3), src, target, false);
        ASSERT_EQ(out.ncol(), 3u);
        ASSERT_EQ(out.nrow(), 3u);
        for (double v : out) EXPECT_TRUE(std::isnan(v));
    }
}

// A real rotated IRAP classic grid with undefined nodes (file values 9999900).
TEST(Resample, RealRotatedGrid) {
    const auto grid = revazuv::test_support::real_rotated_grid();
    if (!grid) REVAZUV_SHARED_DATA_ABSENT() << "shared data folder absent";
    const Lattice& src = grid->lattice;
    const std::size_t ncol = src.ncol, nrow = src.nrow;
    ASSERT_EQ(grid->values.size(), ncol * nrow);
    Array2D<double> values(ncol, nrow);
    std::size_t undefined = 0;
    for (std::size_t count = 0; count < grid->values.size(); ++count) {
        const double v = grid->values[count];
        if (v == revazuv::test_support::kIrapUndefined) ++undefined;
        // The file order runs along i first, so with ncol = 3 the value at count 7 belongs to node
        // (1, 2).
        values(count % ncol, count / ncol) =
            v == revazuv::test_support::kIrapUndefined ? kNaN : v;  // rows of ncol values
    }
    // Without undefined nodes the NaN handling below would go untested.
    ASSERT_GT(undefined, 0u);

    for (bool nearest : {false, true}) EXPECT_TRUE(same_grid(resample(values, src, src, nearest), values));

    // Every second node in nearest mode is the source node itself.
    Lattice coarse = src;
    // With the origin kept and the spacing doubled, target node (i, j) falls on source node (2i,
    // 2j). Rounding the counts up keeps the last even index: 5 columns give nodes 0, 2 and 4.
    coarse.xinc *= 2;
    coarse.yinc *= 2;
    coarse.ncol = (ncol + 1) / 2;
    coarse.nrow = (nrow + 1) / 2;
    const Array2D<double> half = resample(values, src, coarse, true);
    Array2D<double> expected(coarse.ncol, coarse.nrow);
    for (std::size_t i = 0; i < coarse.ncol; ++i)
        for (std::size_t j = 0; j < coarse.nrow; ++j) expected(i, j) = values(2 * i, 2 * j);
    EXPECT_TRUE(same_grid(half, expected));

    // A quarter column along: 3/4 of the node plus 1/4 of the next, the node alone
    // when the next is undefined, and NaN when the node itself is undefined.
    Lattice shifted = src;
    // The origin moves along the grid's own rotated column axis. The last column is dropped
    // because a quarter step beyond it lies outside the source.
    std::tie(shifted.xori, shifted.yori) = src.node_xy_f(0.25, 0);
    shifted.ncol = ncol - 1;
    const Array2D<double> q = resample(values, src, shifted, false);
    std::size_t blended = 0;
    for (std::size_t i = 0; i + 1 < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            const double a = values(i, j), b = values(i + 1, j);
            if (std::isnan(a)) {
                EXPECT_TRUE(std::isnan(q(i, j)));
            } else if (std::isnan(b)) {
                // Only the node's own weight of 0.75 remains, and dividing by it gives the node's
                // value back.
                EXPECT_NEAR(q(i, j), a, 1e-9 * std::abs(a));
            } else {
                EXPECT_NEAR(q(i, j), 0.75 * a + 0.25 * b, 1e-9 * std::abs(a));
                ++blended;
            }
        }
    // Makes sure the agreement comes from real blends and not mainly from the undefined branches.
    EXPECT_GT(blended, 100000u);
}
