/*
 * Tests the gridding entry point, which takes points, a lattice and a method byte. One test covers
 * empty input, and one compares each byte's grid with the kernel called directly, value for value.
 * The last runs a real point set and checks what each method guarantees: nearest yields only input
 * values, inverse distance stays within their range, and minimum curvature is finite and honours
 * its anchors.
 */
#include "toolkit/gridding/grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/grids.hpp"
#include "toolkit/foundation/error.hpp"
#include "toolkit/gridding/idw.hpp"
#include "toolkit/gridding/min_curvature.hpp"
#include "toolkit/gridding/nearest.hpp"
#include "testing/shared_data.hpp"

using revazuv::AlgoError;
using revazuv::AlgoKind;
using revazuv::Array2D;
using revazuv::Lattice;
using revazuv::gridding::grid;
using revazuv::gridding::XyzPoint;
using revazuv::test_support::same_grid;

TEST(Grid, NoPointsFailsForEveryMethod) {
    const Lattice lat{0, 0, 1, 1, 3, 3, 0, false};
    for (int method : {0, 1, 2, 7, 255}) {
        SCOPED_TRACE(method);
        try {
            // The IDW kernel alone answers an empty set with an all-NaN grid, so this error has to
            // be raised ahead of the kernel, whatever the byte.
            grid({}, lat, std::uint8_t(method));
            ADD_FAILURE() << "expected a failure";
        } catch (const AlgoError& e) {
            EXPECT_EQ(e.kind(), AlgoKind::EmptyInput);
            EXPECT_STREQ(e.what(), "empty input: grid: no points to grid");
        }
    }
}

TEST(Grid, MethodByteSelectsTheKernel) {
    const Lattice lat{0, 0, 1, 1, 7, 5, 0, false};
    const std::vector<XyzPoint> pts{
        {0.1, 0.2, 1.0}, {5.8, 0.3, 4.0}, {1.2, 3.9, -2.0}, {6.1, 4.2, 3.0}, {3.3, 2.2, 0.5}};
    EXPECT_TRUE(same_grid(grid(pts, lat, 0), revazuv::nearest::grid_nearest(pts, lat)));
    EXPECT_TRUE(same_grid(grid(pts, lat, 1), revazuv::idw::grid_idw(pts, lat)));
    const Array2D<double> mc = revazuv::min_curvature::grid_min_curvature(pts, lat);
    // Bytes other than 0 and 1 fall through to minimum curvature; 3, 7 and 255 stand for the
    // unassigned ones.
    for (int method : {2, 3, 7, 255}) EXPECT_TRUE(same_grid(grid(pts, lat, std::uint8_t(method)), mc)) << method;
    // Without a difference between these kernels, the equalities above could not show which one
    // ran.
    EXPECT_FALSE(same_grid(mc, grid(pts, lat, 1)));
}

// The real point file of the shared data: X Y Z rows, ended by a row of 999s.
TEST(Grid, RealPointSetByEveryMethod) {
    const auto path = revazuv::test_support::shared_data("points/pointset2.poi");
    if (path.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data folder absent";
    std::istringstream in(revazuv::test_support::read_all(path));
    std::vector<XyzPoint> pts;
    for (XyzPoint p; in >> p[0] >> p[1] >> p[2];) {
        // All three must be 999, so a point with a single 999 stays; the end row itself would
        // stretch the extent computed below.
        if (p[0] == 999 && p[1] == 999 && p[2] == 999) break;
        pts.push_back(p);
    }
    // Fatal, because pts[0] is read next.
    ASSERT_EQ(pts.size(), 30u);
    double xmin = pts[0][0], xmax = xmin, ymin = pts[0][1], ymax = ymin, zmin = pts[0][2], zmax = zmin;
    for (const auto& p : pts) {
        xmin = std::min(xmin, p[0]), xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]), ymax = std::max(ymax, p[1]);
        zmin = std::min(zmin, p[2]), zmax = std::max(zmax, p[2]);
    }
    // 40 columns span 39 gaps and 30 rows 29, so the outer nodes fall on the extremes of the data:
    // a width of 390 gives a step of 10.
    const Lattice lat{xmin, ymin, (xmax - xmin) / 39, (ymax - ymin) / 29, 40, 30, 0, false};
    const std::set<double> zs = [&] {
        std::set<double> s;
        for (const auto& p : pts) s.insert(p[2]);
        return s;
    }();

    // Nearest copies a z without arithmetic, so exact lookup in the set works.
    for (double v : grid(pts, lat, 0)) EXPECT_TRUE(zs.count(v)) << v;
    for (double v : grid(pts, lat, 1)) {
        EXPECT_GE(v, zmin);
        EXPECT_LE(v, zmax);
    }

    // Minimum curvature: a direct solve through the anchors, smooth and finite.
    std::vector<revazuv::gridding::XyPoint> xy;
    for (const auto& p : pts) xy.push_back({p[0], p[1]});
    const revazuv::MinCurvatureOperator op = revazuv::MinCurvatureOperator::factor(lat, xy);
    EXPECT_TRUE(op.has_matrix());
    EXPECT_EQ(op.ridge(), 0.0);
    const Array2D<double> mc = grid(pts, lat, 2);
    for (double v : mc) EXPECT_TRUE(std::isfinite(v));
    for (const auto& p : pts) {
        const auto node = revazuv::min_curvature::classify_sample(lat, p[0], p[1]);
        // Stops before the node is dereferenced below.
        ASSERT_TRUE(node);
        double sum = 0;
        int count = 0;
        for (const auto& q : pts)
            if (revazuv::min_curvature::classify_sample(lat, q[0], q[1]) == node) sum += q[2], ++count;
        // Points sharing a node anchor it at their mean, e.g. 2 and 5 give 3.5; count is at least
        // 1 since q also visits p.
        EXPECT_EQ(mc(node->first, node->second), sum / count);
    }
}
