/*
 * Checks the building of edge polygons on small arrays whose outlines can be worked out by hand.
 * node_arrays lays out a regular lattice and blanks chosen nodes, the edge functions trace it, and
 * ring_ij turns the vertices back into lattice indices, so most expectations read as steps from
 * node to node. Rings are compared vertex by vertex, so a change of start node or direction fails
 * even when the outline covers the same area. Refusals are listed in tables and compared by their
 * full message, which makes the wording part of the contract.
 */
#include "core/topology/occupied_edges.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "foundation/error.hpp"
#include "testing/errors.hpp"

using namespace revazuv;
using namespace revazuv::points;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Node arrays of an ncol x nrow lattice at spacing 10 from (100, 200); `absent` lists
// the nodes to blank out.
struct Arrays {
    Array2D<double> x, y;
};
// With the defaults, node (2, 1) sits at (120, 210). Distinct nodes therefore never share a
// position, and ring_ij can recover the indices from the coordinates alone.
Arrays node_arrays(std::uint64_t ncol, std::uint64_t nrow, std::vector<std::pair<int, int>> absent = {}) {
    Arrays a{Array2D<double>(ncol, nrow), Array2D<double>(ncol, nrow)};
    for (std::uint64_t i = 0; i < ncol; ++i)
        for (std::uint64_t j = 0; j < nrow; ++j) {
            a.x(i, j) = 100 + 10.0 * static_cast<double>(i);
            a.y(i, j) = 200 + 10.0 * static_cast<double>(j);
        }
    // NaN goes into x alone while y stays finite, so the expectations below also hold the code to
    // treating a node with one missing coordinate as absent.
    for (auto [i, j] : absent) a.x(i, j) = kNaN;
    return a;
}

// A ring's vertices as lattice (i, j) of node_arrays, closing vertex included.
std::vector<std::pair<int, int>> ring_ij(const PlanarRing& ring) {
    std::vector<std::pair<int, int>> out;
    // Inverts the fixed origin and spacing of node_arrays: (120, 210) gives (2, 1). Rounding
    // absorbs floating-point noise, but it would also hide a vertex displaced by less than half a
    // cell, so use this for rings made of those nodes and compare coordinates directly elsewhere.
    for (const auto& v : ring)
        out.push_back(
            {static_cast<int>(std::lround((v[0] - 100) / 10)), static_cast<int>(std::lround((v[1] - 200) / 10))});
    return out;
}

using IJ = std::vector<std::pair<int, int>>;

using test_support::inference_message;

}  // namespace

TEST(GeometryEdgeKind, NamesAndKeywords) {
    EXPECT_STREQ(geometry_edge_name(GeometryEdge::Occupied), "Occupied");
    EXPECT_STREQ(geometry_edge_name(GeometryEdge::ConvexHull), "ConvexHull");
    EXPECT_STREQ(geometry_edge_name(GeometryEdge::FullRect), "FullRect");
    struct Case {
        const char* word;
        // An empty optional means that the word must be rejected.
        std::optional<GeometryEdge> want;
    } cases[] = {
        {"occupied", GeometryEdge::Occupied},
        {" Occupied ", GeometryEdge::Occupied},
        {"convex-hull", GeometryEdge::ConvexHull},
        {"Convex Hull", GeometryEdge::ConvexHull},
        {"convexhull", GeometryEdge::ConvexHull},
        {"HULL", GeometryEdge::ConvexHull},
        {"full_rect", GeometryEdge::FullRect},
        {"fullrect", GeometryEdge::FullRect},
        {"rect", GeometryEdge::FullRect},
        {"Rectangle", GeometryEdge::FullRect},
        {"full rect", GeometryEdge::FullRect},
        {"occupied_edge", std::nullopt},
        {"", std::nullopt},
        {"convex__hull", std::nullopt},
    };
    // Two rejected words mark the limits of the normalising: "convex__hull" shows that repeated
    // underscores are not merged into one, and "occupied_edge" that a keyword followed by more
    // text does not match. The word is streamed so that a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(parse_geometry_edge(c.word), c.want) << c.word;
}

TEST(TopologyIndexedPoints, ReadsColumnAndRowAttributes) {
    // The third point has a NaN x and is skipped. Its column value 1.5 raises no refusal, so the
    // whole-number test must apply to points that are kept, not to the entire attribute column.
    std::vector<Point3> pts = {{1, 2, 3}, {4, 5, 6}, {kNaN, 0, 0}, {7, 8, 9}, {1, 1, 1}, {2, 2, 2}};
    AttrColumns attrs;
    attrs.insert({"rows", {9, 9, 9, 9, 9, 9}});                      // not a row attribute
    attrs.insert({" Column ", {2, 2 + 4e-7, 1.5, kNaN, 3, 1e300}});  // NaN column skips the point
    attrs.insert({"ROW", {1, -3, 0, 0, kNaN, 4}});                   // NaN row skips the point
    attrs.insert({"col", {0, 0, 0, 0, 0, 0}});                       // second column attribute: unused
    auto got = topology_indexed_points(pts, attrs);
    // Points 0, 1 and 5 survive, in input order. The column 2 + 4e-7 is close enough to count as
    // 2, and 1e300 saturates to the largest 64-bit integer instead of overflowing in the
    // conversion. Negative rows such as -3 are valid indices.
    std::vector<IndexedPoint> want = {
        {2, 1, 1, 2, 3},
        {2, -3, 4, 5, 6},
        {std::numeric_limits<std::int64_t>::max(), 4, 2, 2, 2},
    };
    EXPECT_EQ(got, want);
}

// Marks the line between skipping and refusing. A NaN index drops its point quietly, as the test
// above shows, while an infinite one refuses the whole input. An offset of 0.00001 from a whole
// number is already too much, whereas 4e-7 passed above, so the tolerance lies between the two.
TEST(TopologyIndexedPoints, Refusals) {
    std::vector<Point3> pts = {{1, 2, 3}, {4, 5, 6}};
    auto with = [](std::vector<std::pair<std::string, std::vector<double>>> cols) {
        AttrColumns a;
        for (auto& [n, v] : cols) a.insert({n, v});
        return a;
    };
    struct Case {
        AttrColumns attrs;
        const char* want;
    } cases[] = {
        {with({{"column", {1, 2}}}),
         "geometry inference failed: structured surface conversion requires column/row topology attributes"},
        {with({{"row", {1, 2}}, {"columns", {1, 2}}}),
         "geometry inference failed: structured surface conversion requires column/row topology attributes"},
        {with({{"column", {1, 2}}, {"row", {1}}}),
         "geometry inference failed: column/row attributes must match point count"},
        {with({{"column", {1, 2.5}}, {"row", {1, 1}}}),
         "geometry inference failed: column attribute contains non-integer grid indices"},
        {with({{"column", {1, 2}}, {"row", {1, 1.00001}}}),
         "geometry inference failed: row attribute contains non-integer grid indices"},
        {with({{"column", {kInf, 2}}, {"row", {1, 1}}}),
         "geometry inference failed: column attribute contains a non-finite value"},
        {with({{"column", {1, 2}}, {"row", {1, -kInf}}}),
         "geometry inference failed: row attribute contains a non-finite value"},
    };
    for (const auto& c : cases) EXPECT_EQ(inference_message([&] { topology_indexed_points(pts, c.attrs); }), c.want);
}

// A 5 x 5 node array has 16 cells. The NaN value at node (2, 2) spoils the four cells around it
// and leaves a ring of 12, although the node's position is still present.
TEST(OccupiedEdge, HoleAroundAMissingValue) {
    auto a = node_arrays(5, 5);
    Array2D<double> values(5, 5, 1.0);
    values(2, 2) = kNaN;
    PolygonSet set = occupied_edge_from_node_arrays(a.x, a.y, &values);
    // The hole comes back as a polygon of its own, not as an interior ring of the first, so
    // callers have to tell it apart by the sign of its area.
    ASSERT_EQ(set.polygons.size(), 2u);
    EXPECT_EQ(set.history.entries(), std::vector<std::string>{"polygons.from_rings"});
    const auto& outer = set.polygons[0].exterior;
    const auto& hole = set.polygons[1].exterior;
    ASSERT_EQ(outer.size(), 17u);  // 16 vertices, closed
    ASSERT_EQ(hole.size(), 9u);    // 8 vertices, closed
    EXPECT_GT(signed_ring_area(outer), 0);
    EXPECT_LT(signed_ring_area(hole), 0);
    // The outer square is 4 cells of 10 on a side, 40 x 40 = 1600. The hole spans 2 cells, 20 x 20
    // = 400, and is negative because it runs clockwise.
    EXPECT_DOUBLE_EQ(signed_ring_area(outer), 1600);
    EXPECT_DOUBLE_EQ(signed_ring_area(hole), -400);
    EXPECT_EQ(ring_ij(outer).front(), std::make_pair(0, 0));
    // The first step goes along +i, which fixes the counter-clockwise direction. The hole below
    // starts along +j from (1, 1) and so runs the other way.
    EXPECT_EQ(ring_ij(outer)[1], std::make_pair(1, 0));
    EXPECT_EQ(ring_ij(hole), (IJ{{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}, {1, 1}}));

    // Without the value array every node is occupied: one ring, the perimeter's outline.
    PolygonSet full = occupied_edge_from_node_arrays(a.x, a.y, nullptr);
    ASSERT_EQ(full.polygons.size(), 1u);
    EXPECT_EQ(full.polygons[0].exterior.size(), 17u);
}

// Each case gives the absent nodes and the exact rings expected. A cell counts only when all four
// of its corners are present: without node (2, 2), a 3 x 3 array loses cell (1, 1) and keeps the
// other three.
TEST(OccupiedEdge, ShapesOfOccupiedCells) {
    struct Case {
        const char* name;
        std::uint64_t ncol, nrow;
        IJ absent;
        std::vector<IJ> rings;
    } cases[] = {
        {"full 3x3: the perimeter outline",
         3,
         3,
         {},
         {{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}}},
        {"missing corner: an L of three cells",
         3,
         3,
         {{2, 2}},
         {{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}}},
        // Cells (0, 0) and (1, 1) touch at node (1, 1); the walk takes the edge added
        // last there first, so both squares come out as one ring through (1, 1) twice.
        {"cells touching at a corner",
         3,
         3,
         {{2, 0}, {0, 2}},
         {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}}}},
        // Two separate cells: two rings, the one with the smaller start node first.
        {"two separate cells",
         5,
         2,
         {{2, 0}, {2, 1}},
         {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, {{3, 0}, {4, 0}, {4, 1}, {3, 1}, {3, 0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = node_arrays(c.ncol, c.nrow, c.absent);
        PolygonSet set = occupied_edge_from_node_arrays(a.x, a.y, nullptr);
        // Stops the test on a wrong ring count, since the loop below indexes the polygons by the
        // expected number.
        ASSERT_EQ(set.polygons.size(), c.rings.size());
        for (std::size_t k = 0; k < c.rings.size(); ++k) EXPECT_EQ(ring_ij(set.polygons[k].exterior), c.rings[k]);
    }
    // Cells (0,0) and (1,1) only: every one of the 8 boundary edges is used exactly once.
    auto a = node_arrays(3, 3, {{2, 0}, {0, 2}});
    PolygonSet set = occupied_edge_from_node_arrays(a.x, a.y, nullptr);
    // Keys are directed steps, so the same side walked both ways would count as two entries. Two
    // cells with four sides each and none in common give 8 entries, each used once.
    std::map<std::pair<std::pair<int, int>, std::pair<int, int>>, int> used;
    for (const auto& p : set.polygons) {
        auto ij = ring_ij(p.exterior);
        for (std::size_t k = 0; k + 1 < ij.size(); ++k) ++used[{ij[k], ij[k + 1]}];
    }
    EXPECT_EQ(used.size(), 8u);
    for (const auto& [e, n] : used) EXPECT_EQ(n, 1);
}

TEST(OccupiedEdge, Refusals) {
    auto a15 = node_arrays(1, 5);
    auto a33 = node_arrays(3, 3);
    // Leaves nodes (1, 1) and (2, 2) alone: no cell is complete, the border has gaps, and two
    // points cannot span a hull. One array can therefore exercise the refusal of each outline.
    auto sparse = node_arrays(3, 3, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}});
    Array2D<double> wrong(3, 2, 1.0);
    struct Case {
        // Wrapped as a callable so that the error is raised inside inference_message, not while
        // the table is being built.
        std::function<void()> f;
        const char* want;
    } cases[] = {
        {[&] { occupied_edge_from_node_arrays(a15.x, a15.y, nullptr); },
         "geometry inference failed: occupied edge requires at least 2x2 nodes"},
        {[&] { occupied_edge_from_node_arrays(a33.x, a33.y, &wrong); },
         "geometry inference failed: occupied edge value array does not match node geometry"},
        {[&] { occupied_edge_from_node_arrays(sparse.x, sparse.y, nullptr); },
         "geometry inference failed: occupied edge has no complete occupied cells"},
        {[&] { perimeter_edge_from_node_arrays(a15.x, a15.y); },
         "geometry inference failed: structured surface perimeter edge requires at least 2x2 nodes"},
        {[&] {
             // Losing one corner is enough for the perimeter to refuse, while the occupied edge
             // traces this same array as an L.
             auto l = node_arrays(3, 3, {{2, 2}});
             perimeter_edge_from_node_arrays(l.x, l.y);
         },
         "geometry inference failed: structured surface perimeter edge has missing boundary nodes"},
        {[&] { convex_hull_from_node_arrays(sparse.x, sparse.y); },
         "geometry inference failed: structured surface edge requires at least three non-collinear nodes"},
        {[&] { structured_edge(a33.x, a33.y, nullptr, std::nullopt, GeometryEdge::FullRect); },
         "geometry inference failed: full_rect edge requires a nominal regular geometry; this mesh is curvilinear "
         "\xE2\x80\x94 use the occupied edge"},
        // Two present nodes: occupied, perimeter and hull all fail; the hull's error stands.
        {[&] { structured_edge(sparse.x, sparse.y, nullptr, std::nullopt, GeometryEdge::Occupied); },
         "geometry inference failed: structured surface edge requires at least three non-collinear nodes"},
        // Three present nodes on one line: the hull has no area and counts as none.
        {[&] {
             auto diag = node_arrays(3, 3, {{1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}});
             structured_edge(diag.x, diag.y, nullptr, std::nullopt, GeometryEdge::Occupied);
         },
         "geometry inference failed: structured surface edge requires at least three non-collinear nodes"},
    };
    for (const auto& c : cases) EXPECT_EQ(inference_message(c.f), c.want);
}

TEST(StructuredEdge, ChoicesAndFallbacks) {
    auto a33 = node_arrays(3, 3);
    // Occupied with a value array of the wrong shape falls back to the perimeter.
    Array2D<double> wrong(2, 2, 1.0);
    // The mismatched value array makes the occupied edge refuse. The perimeter takes only x and y,
    // so it can still succeed on the same nodes.
    PolygonSet per = structured_edge(a33.x, a33.y, &wrong, std::nullopt, GeometryEdge::Occupied);
    ASSERT_EQ(per.polygons.size(), 1u);
    EXPECT_EQ(ring_ij(per.polygons[0].exterior),
              (IJ{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}));

    // A 1 x 5 array: occupied and perimeter refuse, the hull of its five nodes stands.
    Arrays a15{Array2D<double>(1, 5), Array2D<double>(1, 5)};
    // The last node, (1, 3), lies exactly on the line from (2, 6) to (0, 0). The expected hull
    // leaves it out, which pins that points along a hull side do not become vertices.
    const double xs[] = {0, 4, 5, 2, 1}, ys[] = {0, 1, 5, 6, 3};
    for (int j = 0; j < 5; ++j) {
        a15.x(0, j) = xs[j];
        a15.y(0, j) = ys[j];
    }
    PolygonSet hull = structured_edge(a15.x, a15.y, nullptr, std::nullopt, GeometryEdge::Occupied);
    // The history entry shows which step produced the result, here the hull at the end of the
    // fallback chain.
    EXPECT_EQ(hull.history.entries(), std::vector<std::string>{"polygons.convex_hull_xy"});
    EXPECT_EQ(hull.polygons[0].exterior, (PlanarRing{{0, 0}, {4, 1}, {5, 5}, {2, 6}, {0, 0}}));
    EXPECT_EQ(structured_edge(a15.x, a15.y, nullptr, std::nullopt, GeometryEdge::ConvexHull), hull);

    Lattice g{10, 20, 5, 5, 3, 2, 0, false};
    // The result must equal the polygon built from g alone, so the node arrays passed beside it
    // have no influence on a full rectangle.
    PolygonSet rect = structured_edge(a33.x, a33.y, nullptr, g, GeometryEdge::FullRect);
    EXPECT_EQ(rect, PolygonSet::from_grid_geometry(g));
}

TEST(TopologyOccupiedEdge, IndexedPointsOnTheirOwnPositions) {
    // Columns 10..12, rows 5..6; positions bent so the outline follows the points.
    std::vector<IndexedPoint> pts;
    // Row 5 gives y = 25 and x = c + 0.5; row 6 gives y = 36 and x = c + 0.6. The ring starts at
    // column 10, row 5, the lowest of each, and so at (10.5, 25).
    for (std::int64_t r = 5; r <= 6; ++r)
        for (std::int64_t c = 10; c <= 12; ++c)
            pts.push_back({c, r, static_cast<double>(c) + 0.1 * static_cast<double>(r),
                           static_cast<double>(r) * static_cast<double>(r), 0});
    PolygonSet set = topology_occupied_edge_from_points(pts);
    ASSERT_EQ(set.polygons.size(), 1u);
    EXPECT_EQ(set.polygons[0].exterior,
              (PlanarRing{{10.5, 25}, {11.5, 25}, {12.5, 25}, {12.6, 36}, {11.6, 36}, {10.6, 36}, {10.5, 25}}));

    auto dup = pts;
    // Shares column 11, row 6 with an existing point but has another position. It must be refused,
    // not overwrite the first.
    dup.push_back({11, 6, 0, 0, 0});
    // 2^40 is 1099511627776, and a span counts both ends, hence the 1099511627777 columns in the
    // message.
    const std::int64_t big = std::int64_t{1} << 40;
    // From the lowest to the highest 64-bit integer there are 2^64 indices, one more than an
    // unsigned 64-bit count can hold, yet the message must print that number exactly.
    const std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    // The three-point case also lies in a single row, and its message shows that the point count
    // is checked before the span. For the limits, 20001 x 20001 is 400040001 nodes against a
    // budget of 268435456. The 301 x 301 case claims 90601 nodes, while four points at 64 each
    // come to 256 and so get the minimum of 65536.
    struct Case {
        std::vector<IndexedPoint> points;
        std::string want;
    } cases[] = {
        {dup, "geometry inference failed: multiple points map to topology node column=11, row=6"},
        {{pts[0], pts[1], pts[2]},
         "geometry inference failed: topology-aware occupied edge requires at least four indexed points"},
        {{{1, 4, 0, 0, 0}, {2, 4, 1, 0, 0}, {3, 4, 2, 0, 0}, {4, 4, 3, 0, 0}, {5, 4, 4, 0, 0}},
         "geometry inference failed: column/row attributes do not span a two-dimensional occupied edge"},
        // Spans taken from user attributes are checked before anything is allocated.
        {{{0, 0, 0, 0, 0}, {big, 0, 1, 0, 0}, {0, 1, 0, 1, 0}, {big, 1, 1, 1, 0}},
         "geometry inference failed: column/row attributes span too many nodes (1099511627777 x 2)"},
        {{{lo, 0, 0, 0, 0}, {hi, 0, 1, 0, 0}, {0, lo, 0, 1, 0}, {0, hi, 1, 1, 0}},
         "geometry inference failed: column/row attributes span too many nodes (18446744073709551616 x "
         "18446744073709551616)"},
        {{{0, 0, 0, 0, 0}, {70000, 0, 1, 0, 0}, {0, 70000, 0, 1, 0}, {1, 1, 1, 1, 0}},
         "geometry inference failed: column/row attributes span too many nodes (70001 x 70001)"},
        // Beyond the node budget of 2^28 though each axis is short.
        {{{0, 0, 0, 0, 0}, {20000, 0, 1, 0, 0}, {0, 20000, 0, 1, 0}, {1, 1, 1, 1, 0}},
         "geometry inference failed: column/row attributes span too many nodes (20001 x 20001)"},
        // Within the ceiling, beyond what four points may claim (64 nodes a point, at
        // least 2^16: io/grid_bounds.hpp).
        {{{0, 0, 0, 0, 0}, {300, 0, 1, 0, 0}, {0, 300, 0, 1, 0}, {1, 1, 1, 1, 0}},
         "geometry inference failed: column/row attributes span too many nodes (301 x 301)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inference_message([&] { topology_occupied_edge_from_points(c.points); }), c.want);
}
