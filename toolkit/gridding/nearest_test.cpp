#include "toolkit/gridding/nearest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/grids.hpp"

using revazuv::Array2D;
using revazuv::Lattice;
using revazuv::gridding::XyzPoint;
using revazuv::nearest::grid_nearest;
using revazuv::test_support::same_grid;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every node scanned against every point; the smallest (squared distance, input index) wins.
Array2D<double> brute_force(const std::vector<XyzPoint>& pts, const Lattice& lat) {
    Array2D<double> out(lat.ncol, lat.nrow, kNaN);
    for (std::uint64_t i = 0; i < lat.ncol; ++i)
        for (std::uint64_t j = 0; j < lat.nrow; ++j) {
            const auto [x, y] = lat.node_xy(i, j);
            double best = std::numeric_limits<double>::infinity();
            for (const XyzPoint& p : pts) {
                const double dx = p[0] - x, dy = p[1] - y;
                const double d2 = dx * dx + dy * dy;
                if (d2 < best) {
                    best = d2;
                    out(i, j) = p[2];
                }
            }
        }
    return out;
}

}  // namespace

TEST(GridNearest, OnePointFillsEveryNode) {
    const Lattice lat{100, 200, 10, 20, 5, 4, 30, true};
    const std::vector<XyzPoint> pts{{-1e6, 3e5, 42.5}};
    const Array2D<double> g = grid_nearest(pts, lat);
    ASSERT_EQ(g.ncol(), 5u);
    ASSERT_EQ(g.nrow(), 4u);
    for (double v : g) EXPECT_EQ(v, 42.5);
}

// Against a full scan, including duplicated positions and nodes exactly halfway
// between points, where the lower input index must win whatever the index's order.
TEST(GridNearest, MatchesFullScanWithLowestIndexOnTies) {
    struct Case {
        std::string name;
        Lattice lat;
        std::vector<XyzPoint> pts;
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> ux(0.0, 100.0), uz(-50.0, 50.0);
    std::vector<XyzPoint> scattered;
    for (int k = 0; k < 400; ++k) scattered.push_back({ux(rng), ux(rng) * 0.8, uz(rng)});
    // Duplicated positions with different values, scattered through the input.
    std::vector<XyzPoint> duplicated = scattered;
    for (int k = 0; k < 100; ++k)
        duplicated.insert(duplicated.begin() + k * 3, {scattered[k * 2][0], scattered[k * 2][1], 1000.0 + k});
    // Points on the integer lattice in a shuffled order, gridded onto a lattice of
    // half steps: nodes between two or four points are equally near all of them.
    std::vector<XyzPoint> lattice_points;
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 9; ++b) lattice_points.push_back({double(a), double(b), double(a * 100 + b)});
    std::shuffle(lattice_points.begin(), lattice_points.end(), rng);
    // Points along one line, and a dense cluster with a few far points (so clustered
    // that the search falls back to the tree).
    std::vector<XyzPoint> collinear;
    for (int k = 0; k < 300; ++k) collinear.push_back({ux(rng), 42.0, uz(rng)});
    std::vector<XyzPoint> clustered;
    std::uniform_real_distribution<double> tiny(0.0, 1e-3);
    for (int k = 0; k < 390; ++k) clustered.push_back({50 + tiny(rng), 50 + tiny(rng), uz(rng)});
    for (int k = 0; k < 10; ++k) clustered.push_back({ux(rng), ux(rng), uz(rng)});

    const Case cases[] = {
        {"scattered_axis_aligned", Lattice{-5, -5, 2.5, 3.0, 45, 30, 0, false}, scattered},
        {"scattered_rotated_flipped", Lattice{20, 90, 1.7, 2.2, 40, 35, 37.5, true}, scattered},
        {"duplicated_positions", Lattice{0, 0, 4, 4, 26, 21, 140.000015, false}, duplicated},
        {"halfway_ties", Lattice{-0.5, -0.5, 0.5, 0.5, 26, 20, 0, false}, lattice_points},
        {"halfway_ties_far_origin", Lattice{461000.5, 5932000.5, 1, 1, 11, 8, 0, false},
         [&] {
             std::vector<XyzPoint> far = lattice_points;
             for (auto& p : far) {
                 p[0] += 461000;
                 p[1] += 5932000;
             }
             return far;
         }()},
        // Nodes far outside the points' box on every side.
        {"nodes_far_outside", Lattice{-2000, -1500, 97, 83, 45, 40, 11.0, false}, scattered},
        {"collinear_points", Lattice{-10, 0, 3.3, 7.1, 40, 13, 0, false}, collinear},
        {"clustered_points", Lattice{0, 0, 2.5, 2.5, 41, 41, 0, false}, clustered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Array2D<double> expected = brute_force(c.pts, c.lat);
        EXPECT_TRUE(same_grid(grid_nearest(c.pts, c.lat), expected));
        EXPECT_TRUE(same_grid(revazuv::nearest::grid_nearest_by_tree(c.pts, c.lat), expected));
    }
}

TEST(GridNearest, TwoEquallyNearPointsTakeTheFirst) {
    const Lattice lat{1, 0, 1, 1, 1, 1, 0, false};  // one node at (1, 0)
    const std::vector<XyzPoint> ab{{2, 0, 1.0}, {0, 0, 2.0}};
    const std::vector<XyzPoint> ba{{0, 0, 2.0}, {2, 0, 1.0}};
    EXPECT_EQ(grid_nearest(ab, lat)(0, 0), 1.0);
    EXPECT_EQ(grid_nearest(ba, lat)(0, 0), 2.0);
}

TEST(GridNearest, PointsWithoutPositionTakeNoPartAndEmptyInputsGiveNaN) {
    const Lattice lat{0, 0, 1, 1, 3, 2, 0, false};
    const std::vector<XyzPoint> mixed{{kNaN, 0, 1.0}, {0, std::numeric_limits<double>::infinity(), 2.0}, {5, 5, 3.0}};
    for (double v : grid_nearest(mixed, lat)) EXPECT_EQ(v, 3.0);

    const std::vector<XyzPoint> none_usable{{kNaN, kNaN, 1.0}};
    for (double v : grid_nearest(none_usable, lat)) EXPECT_TRUE(std::isnan(v));
    for (double v : grid_nearest({}, lat)) EXPECT_TRUE(std::isnan(v));

    const Lattice empty{0, 0, 1, 1, 0, 7, 0, false};
    const Array2D<double> g = grid_nearest(mixed, empty);
    EXPECT_EQ(g.ncol(), 0u);
    EXPECT_EQ(g.nrow(), 7u);
}
