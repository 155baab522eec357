#include "geometry/contour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace revazuv::contour {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A unit lattice of ncol x nrow nodes, numbered row by row (node (i, j) is j*ncol + i),
// each cell split along its (i, j)-(i+1, j+1) diagonal.
struct Mesh {
    std::vector<NodeXY> nodes;
    std::vector<Triangle> triangles;
};

Mesh lattice(std::uint32_t ncol, std::uint32_t nrow) {
    Mesh m;
    for (std::uint32_t j = 0; j < nrow; ++j)
        for (std::uint32_t i = 0; i < ncol; ++i) m.nodes.push_back({double(i), double(j)});
    for (std::uint32_t j = 0; j + 1 < nrow; ++j)
        for (std::uint32_t i = 0; i + 1 < ncol; ++i) {
            const std::uint32_t a = j * ncol + i;
            m.triangles.push_back({a, a + 1, a + ncol + 1});
            m.triangles.push_back({a, a + ncol + 1, a + ncol});
        }
    return m;
}

TEST(AnchorOrder, NodesBeforeEdgesThenByIndices) {
    EXPECT_LT(Anchor::node(7), Anchor::edge(0, 1));
    EXPECT_LT(Anchor::node(2), Anchor::node(3));
    EXPECT_LT(Anchor::edge(1, 9), Anchor::edge(2, 3));
    EXPECT_LT(Anchor::edge(2, 3), Anchor::edge(2, 4));
    EXPECT_EQ(Anchor::edge(5, 2), Anchor::edge(2, 5));
}

TEST(ContourTrimesh, TwoByTwoGridGivesOneLineAtTheMiddleLevel) {
    // values [i, j]: (0,0)=0, (1,0)=1, (0,1)=1, (1,1)=2
    Mesh m = lattice(2, 2);
    const std::vector<double> values = {0, 1, 1, 2};
    const std::vector<double> levels = {0, 1, 2};
    IsoLines iso = contour_trimesh(m.nodes, m.triangles, values, levels);
    ASSERT_EQ(iso.size(), 3u);
    EXPECT_EQ(iso[0], (IsoLevel{0, {}}));
    EXPECT_EQ(iso[2], (IsoLevel{2, {}}));
    // Runs from node 1 (first in anchor order) through the diagonal's middle to node 2.
    EXPECT_EQ(iso[1], (IsoLevel{1, {{{1, 0}, {0.5, 0.5}, {0, 1}}}}));
}

TEST(ContourOne, ClosedLoopRepeatsItsFirstPointAndStartsAtTheFirstSegment) {
    Mesh m = lattice(3, 3);
    std::vector<double> values(9, 0.0);
    values[4] = 1;  // centre node
    auto lines = contour_one(m.nodes, m.triangles, values, 0.5);
    ASSERT_EQ(lines.size(), 1u);
    const Polyline expect = {{0.5, 0.5}, {1, 0.5}, {1.5, 1}, {1.5, 1.5}, {1, 1.5}, {0.5, 1}, {0.5, 0.5}};
    EXPECT_EQ(lines[0], expect);
}

TEST(ContourOne, LevelAtTheMaximumFollowsEdgesWhoseEndsBothCarryIt) {
    // Row 1 holds the maximum 5 at every node: the line runs along that row.
    Mesh m = lattice(3, 2);
    const std::vector<double> values = {0, 0, 0, 5, 5, 5};
    auto lines = contour_one(m.nodes, m.triangles, values, 5);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Polyline{{0, 1}, {1, 1}, {2, 1}}));
    // A single node at the maximum collapses every crossing onto itself: nothing.
    EXPECT_TRUE(contour_one(m.nodes, m.triangles, std::vector<double>{0, 0, 0, 0, 5, 0}, 5).empty());
}

TEST(ContourOne, NaNNodesBreakLinesAndOpenLinesStartAtTheLowerEnd) {
    // Values rise with the column; the level-1.5 line is the vertical x = 1.5 from row
    // 0 to row 4, passing cell diagonals at the half rows. A NaN at node (0, 2) does
    // not touch it; a NaN at (2, 2) removes every triangle around that node and cuts
    // the line in two.
    Mesh m = lattice(4, 5);
    std::vector<double> values;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 4; ++i) values.push_back(double(i));
    auto whole = contour_one(m.nodes, m.triangles, values, 1.5);
    ASSERT_EQ(whole.size(), 1u);
    Polyline vertical;
    for (int k = 0; k <= 8; ++k) vertical.push_back({1.5, k * 0.5});
    EXPECT_EQ(whole[0], vertical);

    values[2 * 4 + 0] = kNaN;
    EXPECT_EQ(contour_one(m.nodes, m.triangles, values, 1.5), whole);

    values[2 * 4 + 2] = kNaN;
    auto split = contour_one(m.nodes, m.triangles, values, 1.5);
    EXPECT_EQ(split,
              (std::vector<Polyline>{{{1.5, 0}, {1.5, 0.5}, {1.5, 1}}, {{1.5, 2.5}, {1.5, 3}, {1.5, 3.5}, {1.5, 4}}}));
}

TEST(ContourOne, EdgePositionIsFixedByTheFirstTriangleThatReachesIt) {
    // Two triangles share edge (1, 2) but walk it in opposite directions; the shared
    // crossing takes the position computed from the first triangle's direction.
    const std::vector<NodeXY> nodes = {{0, 0}, {0.1, 0}, {0, 0.3}, {0.1, 0.3}};
    const std::vector<Triangle> tris = {{0, 1, 2}, {1, 3, 2}};
    const std::vector<double> values = {0, 0.3, 0.7, 0.9};
    auto lines = contour_one(nodes, tris, values, 0.35);
    ASSERT_EQ(lines.size(), 1u);
    // Edge (1, 2) as the first triangle visits it: from node 1 to node 2.
    const double t = (0.35 - 0.3) / (0.7 - 0.3);
    const NodeXY shared = {0.1 + t * (0 - 0.1), 0 + t * (0.3 - 0)};
    ASSERT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(lines[0][1], shared);
}

TEST(ContourOne, InfiniteValuesNeverGiveNaNPositions) {
    // An infinite node draws the crossing onto the finite end of its edge, whichever
    // way the edge is walked; two opposite infinities cross midway.
    const std::vector<NodeXY> nodes = {{0, 0}, {1, 0}, {0, 1}};
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<Triangle> tris;
        std::vector<double> values;
        Polyline line;
    };
    const std::vector<Case> cases = {
        {{{0, 1, 2}}, {inf, 0, 0}, {{1, 0}, {0, 1}}},
        {{{1, 2, 0}}, {inf, 0, 0}, {{1, 0}, {0, 1}}},
        {{{0, 1, 2}}, {-inf, 5, 5}, {{1, 0}, {0, 1}}},
        {{{0, 1, 2}}, {inf, -inf, -inf}, {{0.5, 0}, {0, 0.5}}},
    };
    for (const Case& c : cases) {
        auto lines = contour_one(nodes, c.tris, c.values, 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.line);
    }
}

TEST(ContourOne, NaNLevelAndEmptyMeshGiveNothing) {
    Mesh m = lattice(2, 2);
    EXPECT_TRUE(contour_one(m.nodes, m.triangles, std::vector<double>{0, 1, 1, 2}, kNaN).empty());
    EXPECT_TRUE(contour_trimesh({}, {}, {}, std::vector<double>{}).empty());
}

struct DpCase {
    const char* what;
    Polyline in;
    double tol;
    Polyline out;
};

TEST(DouglasPeucker, Cases) {
    const Polyline bump = {{0, 0}, {1, 1}, {2, 0}};
    const Polyline square = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};
    const Polyline sliver = {{0, 0}, {1, 0.01}, {2, 0}, {1, -0.01}, {0, 0}};
    const Polyline tri_ring = {{0, 0}, {5, 0}, {0, 5}, {0, 0}};
    const Polyline nan_end = {{0, 0}, {1, 0.001}, {kNaN, 0}};
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<DpCase> cases = {
        {"empty", {}, 1, {}},
        {"two points", {{0, 0}, {3, 3}}, 1, {{0, 0}, {3, 3}}},
        {"zero tolerance", bump, 0, bump},
        {"negative tolerance", bump, -1, bump},
        {"NaN tolerance", bump, kNaN, bump},
        {"infinite tolerance", bump, inf, bump},
        {"point exactly at the tolerance is dropped", bump, 1, {{0, 0}, {2, 0}}},
        {"point beyond the tolerance is kept", bump, 0.999, bump},
        {"subnormal tolerance is positive", bump, 5e-324, bump},
        {"ring split at the farthest point", square, 0.1, {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}},
        {"ring of four points never simplified", tri_ring, 100, tri_ring},
        {"ring that would keep three points stays", sliver, 1, sliver},
        {"NaN end makes the line open", nan_end, 0.1, {{0, 0}, {kNaN, 0}}},
    };
    for (const DpCase& c : cases) {
        Polyline got = douglas_peucker(c.in, c.tol);
        ASSERT_EQ(got.size(), c.out.size()) << c.what;
        for (std::size_t k = 0; k < got.size(); ++k)
            for (int d = 0; d < 2; ++d) {
                if (std::isnan(c.out[k][d]))
                    EXPECT_TRUE(std::isnan(got[k][d])) << c.what;
                else
                    EXPECT_EQ(got[k][d], c.out[k][d]) << c.what << " point " << k;
            }
    }
}

TEST(DouglasPeucker, SpanWithCoincidentEndsMeasuresFromItsStart) {
    const Polyline pts = {{0, 0}, {0.3, 0}, {1, 1}, {0, 0}};
    std::vector<bool> keep(4, false);
    dp_recurse(pts, 0, 3, keep, 0.5);
    // (1, 1) is sqrt(2) from the start; then (0.3, 0) is 0.3/sqrt(2) from the chord to it.
    EXPECT_EQ(keep, (std::vector<bool>{false, false, true, false}));
    std::fill(keep.begin(), keep.end(), false);
    dp_recurse(pts, 0, 3, keep, 0.2);
    EXPECT_EQ(keep, (std::vector<bool>{false, true, true, false}));
}

TEST(DouglasPeucker, StaircaseKeepsEveryPointAboveTheTolerance) {
    // Each split keeps the point next to the span's start: the deepest split chain.
    const std::size_t n = 3000;
    Polyline line;
    line.reserve(n);
    for (std::size_t k = 0; k < n; ++k) line.push_back({double(k), k % 2 ? 1.0 : 0.0});
    Polyline got = dp_open(line, 0.5);
    EXPECT_EQ(got.size(), n);
    EXPECT_EQ(dp_open(line, 2.0), (Polyline{line.front(), line.back()}));
}

}  // namespace
}  // namespace revazuv::contour
