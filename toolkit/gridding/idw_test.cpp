#include "toolkit/gridding/idw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "testing/grids.hpp"

using revazuv::Array2D;
using revazuv::Lattice;
using revazuv::gridding::XyzPoint;
using revazuv::idw::grid_idw;
using revazuv::test_support::same_grid;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(GridIdw, WeightsByInverseSquaredDistance) {
    // Nodes (0,0) (0,1) (1,0) (1,1) ... of a unit lattice; points off the nodes.
    const Lattice lat{0, 0, 1, 1, 3, 2, 0, false};
    const std::vector<XyzPoint> pts{{0.5, 0, 1.0}, {2, 0.5, 4.0}};
    const Array2D<double> g = grid_idw(pts, lat);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 2; ++j) {
            const auto [x, y] = lat.node_xy(i, j);
            const double d0 = (0.5 - x) * (0.5 - x) + (0 - y) * (0 - y);
            const double d1 = (2 - x) * (2 - x) + (0.5 - y) * (0.5 - y);
            const double expected = (1.0 / d0 * 1.0 + 1.0 / d1 * 4.0) / (1.0 / d0 + 1.0 / d1);
            EXPECT_EQ(g(i, j), expected) << i << "," << j;
        }
    // Node (1, 1) at (1, 1): d0 = 1.25, d1 = 1.25, so the plain mean.
    EXPECT_EQ(g(1, 1), 2.5);
}

// Exact hits on nodes, computed through the lattice's own node formula on a
// rotated, flipped lattice far from the origin.
TEST(GridIdw, ExactHitTakesTheFirstPointOnTheNode) {
    const Lattice lat{468895.125, 5932889.5, 20, 20, 6, 5, 140.000015, true};
    const auto [x21, y21] = lat.node_xy(2, 1);
    const auto [x43, y43] = lat.node_xy(4, 3);
    const std::vector<XyzPoint> pts{
        {x21 + 15, y21, 100.0}, {x21, y21, 7.0}, {x21, y21, 8.0}, {x43, y43, kNaN}, {x43 + 30, y43 - 30, 50.0},
    };
    const Array2D<double> g = grid_idw(pts, lat);
    EXPECT_EQ(g(2, 1), 7.0);
    EXPECT_TRUE(std::isnan(g(4, 3)));
    // Elsewhere the NaN value of point 3 reaches every node.
    EXPECT_TRUE(std::isnan(g(0, 0)));
}

TEST(GridIdw, SinglePointsAndNaN) {
    const Lattice lat{10, 10, 2, 3, 4, 3, 25, false};
    struct Case {
        std::string name;
        std::vector<XyzPoint> pts;
        double everywhere;  // expected at every node (NaN for NaN)
    };
    const auto [x00, y00] = lat.node_xy(0, 0);
    const Case cases[] = {
        {"one_point", {{-3, 44, 12.25}}, 12.25},
        {"one_point_on_a_node", {{x00, y00, -2.5}}, -2.5},
        {"one_nan_value", {{-3, 44, kNaN}}, kNaN},
        {"nan_coordinate", {{kNaN, 44, 1.0}, {5, 5, 2.0}}, kNaN},
        {"no_points", {}, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (double v : grid_idw(c.pts, lat)) {
            if (std::isnan(c.everywhere))
                EXPECT_TRUE(std::isnan(v));
            else
                EXPECT_DOUBLE_EQ(v, c.everywhere);  // (w * z) / w, within rounding
        }
    }
    // A NaN point does not stop an exact hit at another node.
    const std::vector<XyzPoint> hit_after_nan{{-3, 44, kNaN}, {x00, y00, 6.0}};
    const Array2D<double> g = grid_idw(hit_after_nan, lat);
    EXPECT_EQ(g(0, 0), 6.0);
    EXPECT_TRUE(std::isnan(g(1, 0)));
}

// Nodes are gridded several at a time; each must still get exactly the value of
// its own walk over the points in input order, exact hits included.
TEST(GridIdw, EveryNodeIsItsOwnWalkInInputOrder) {
    const Lattice lat{-7, 3, 1.5, 2.5, 9, 11, 33, true};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-20, 30);
    std::vector<XyzPoint> pts;
    for (int k = 0; k < 60; ++k) pts.push_back({u(rng), u(rng), u(rng)});
    // (position in the input, node, value); node (3, 10) is hit twice, 2.0 first.
    for (auto [at, i, j, z] :
         {std::tuple{0, 0, 0, 1.0}, {20, 3, 10, 2.0}, {33, 3, 10, 3.0}, {40, 8, 5, 4.0}, {64, 4, 7, 5.0}}) {
        const auto [x, y] = lat.node_xy(i, j);
        pts.insert(pts.begin() + at, {x, y, z});
    }
    Array2D<double> expected(lat.ncol, lat.nrow);
    for (std::uint64_t i = 0; i < lat.ncol; ++i)
        for (std::uint64_t j = 0; j < lat.nrow; ++j) {
            const auto [x, y] = lat.node_xy(i, j);
            double s = 0, w = 0, v = kNaN;
            bool hit = false;
            for (const auto& p : pts) {
                const double dx = p[0] - x, dy = p[1] - y, d2 = dx * dx + dy * dy;
                if (d2 == 0) {
                    v = p[2];
                    hit = true;
                    break;
                }
                s += 1 / d2 * p[2];
                w += 1 / d2;
            }
            expected(i, j) = hit ? v : s / w;
        }
    EXPECT_EQ(expected(3, 10), 2.0);
    EXPECT_TRUE(same_grid(grid_idw(pts, lat), expected));
}
