/*
 * Checks the triangulation of lattice nodes, from the limits on link lengths to the outline of the
 * finished mesh. Most cases build a synthetic lattice with make_lattice, pass its view to
 * triangulate_lattice and compare counts and areas that follow from the number of cells. The rest
 * call single steps directly (index adjacency, island removal, renumbering, Delaunay, boundary
 * tracing) with small hand-made node or triangle lists. Lengths given as limits are in cells,
 * while areas are in model units of 25 by 20 per cell.
 */
#include "core/point_triangulation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "foundation/predicates.hpp"
#include "io/io_test_support.hpp"

namespace revazuv::tri_surface {
namespace {

using testing_io::catch_geo;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Nodes of a rotated lattice with unequal cells, far from the origin like real
// projected coordinates. block(i, j) gives the node's block, or -1 for no node.
struct Lattice {
    std::vector<NodeXY> nodes;
    std::vector<double> z;
    std::vector<OptLabel> labels;
    // Pairs of node numbers, not of lattice positions; tests fill them through the map from (i,
    // j).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stalled;
    std::map<std::pair<int, int>, std::uint64_t> at;  // (i, j) -> node
    double azimuth = 0.4;
    double step_i = 25.0;
    double step_j = 20.0;

    LatticeNodes view() const { return {nodes, z, labels, stalled, azimuth, step_i, step_j}; }
};

// Nodes are numbered row by row, and positions without a node take no number. In a full lattice of
// 5 columns, (2, 1) is node 7; with gaps the number has to be looked up in the map.
Lattice make_lattice(int ncol, int nrow, const std::function<int(int, int)>& block) {
    Lattice l;
    const double c = std::cos(l.azimuth), s = std::sin(l.azimuth);
    for (int j = 0; j < nrow; ++j) {
        for (int i = 0; i < ncol; ++i) {
            const int b = block(i, j);
            if (b < 0) continue;
            // Must come before the push: the current size is the number the new node is about to
            // get.
            l.at[{i, j}] = l.nodes.size();
            // Rotates the offset (i * step_i, j * step_j) counterclockwise by the azimuth, then
            // shifts it to the large origin.
            l.nodes.push_back({4.5e5 + i * l.step_i * c - j * l.step_j * s, 6.7e6 + i * l.step_i * s + j * l.step_j * c});
            // Differs for every node of the lattices used here, (3, 2) giving 1203, so a value
            // attached to the wrong node shows up.
            l.z.push_back(1000.0 + i + 100.0 * j);
            l.labels.push_back(NodeLabel{static_cast<std::uint32_t>(b), i, j});
        }
    }
    return l;
}

// The sign gives the direction: positive for a counterclockwise ring, negative for a clockwise
// one.
double ring_area(const PlanarRing& ring) { return signed_ring_area(ring); }

// Number of groups of triangles joined through shared nodes.
std::size_t groups(const std::vector<Triangle>& tris) {
    // Union-find over node numbers, where a node that is its own parent is a root. One shared
    // corner is enough to join: {0, 1, 2} puts 1 and 2 under 0, then {2, 3, 4} puts 3 and 4 under
    // 0 too, which makes one group.
    std::map<std::uint32_t, std::uint32_t> parent;
    std::function<std::uint32_t(std::uint32_t)> find = [&](std::uint32_t x) {
        if (!parent.contains(x)) parent[x] = x;
        // Points the node straight at its root on the way back, which keeps later searches short.
        return parent[x] == x ? x : parent[x] = find(parent[x]);
    };
    for (const Triangle& t : tris) {
        parent[find(t[1])] = find(t[0]);
        parent[find(t[2])] = find(t[0]);
    }
    std::set<std::uint32_t> roots;
    // The three corners of a triangle have the same root by now, so looking at the first is
    // enough.
    for (const Triangle& t : tris) roots.insert(find(t[0]));
    return roots.size();
}

// 10 x 10 nodes make 9 x 9 = 81 cells, hence 162 triangles.
TEST(LatticeTriangulation, CleanLatticeGivesTwoTrianglesPerCellAndOneOutline) {
    const Lattice l = make_lattice(10, 10, [](int, int) { return 0; });
    const LatticeMesh m = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    const MeshShell& sh = m.shell;
    ASSERT_EQ(sh.nodes().size(), 100u);
    ASSERT_EQ(sh.triangles().size(), 162u);
    EXPECT_EQ(groups(sh.triangles()), 1u);
    for (const Triangle& t : sh.triangles()) {
        const NodeXY &a = sh.nodes()[t[0]], &b = sh.nodes()[t[1]], &c = sh.nodes()[t[2]];
        // orient2d gives twice the signed area. Half a cell doubled is one cell, 500, and the
        // positive sign shows that the corners run counterclockwise.
        EXPECT_NEAR(predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]), 25.0 * 20.0, 1e-6);
    }
    // Quad wireframe: the lattice lines without cell diagonals.
    EXPECT_EQ(sh.wireframe().size(), 180u);
    ASSERT_EQ(sh.edge().polygons.size(), 1u);
    const PlanarRing& outer = sh.edge().polygons[0].exterior;
    // 36 nodes lie on the border, and the ring repeats its first node at the end.
    EXPECT_EQ(outer.size(), 37u);
    EXPECT_NEAR(ring_area(outer), 81 * 25.0 * 20.0, 1e-3);
    EXPECT_EQ(sh.edge().history.entries(), std::vector<std::string>{"polygons.from_rings"});
    // Values and labels follow their nodes through the renumbering.
    for (std::size_t k = 0; k < sh.nodes().size(); ++k) {
        // The mesh numbers its nodes in its own order, so the label is the way back to the source
        // node. Dereferencing it relies on every node of this lattice having a label.
        const NodeLabel lab = *sh.labels()[k];
        const std::uint64_t src = l.at.at({lab.i, lab.j});
        EXPECT_EQ(sh.nodes()[k], l.nodes[src]);
        EXPECT_EQ(m.values[k], l.z[src]);
    }
}

TEST(LatticeTriangulation, LimitsAreChecked) {
    const std::string link_msg =
        "geometry inference failed: max_link must lie in (1.4142, 2) cells: below the cell diagonal the mesh "
        "shreds, at two cells a triangle skips a node (got ";
    const struct {
        double link;
        // The last case is the double just below the square root of two. Line it up with the first
        // accepted case below: the lower limit itself is allowed, while the upper limit 2 is
        // refused.
        const char* text;
    } links[] = {{1.41, "1.41"}, {2.0, "2"}, {kNaN, "NaN"}, {std::nextafter(std::numbers::sqrt2, 0.0), "1.414213562373095"}};
    for (const auto& l : links) {
        const GeoError e = catch_geo([&] { check_limits(l.link, std::nullopt); });
        EXPECT_EQ(e.kind(), GeoKind::GeometryInference);
        EXPECT_EQ(std::string(e.what()), link_msg + l.text + ")");
    }
    // With no bridge given, only the link length is checked.
    EXPECT_NO_THROW(check_limits(std::numbers::sqrt2, std::nullopt));
    // A bridge equal to the link is the shortest one allowed; there is no upper limit short of
    // infinity.
    EXPECT_NO_THROW(check_limits(1.8, 1.8));
    EXPECT_NO_THROW(check_limits(1.8, 1e6));
    const struct {
        double bridge;
        const char* text;
    } bridges[] = {{1.5, "1.5"}, {kNaN, "NaN"}, {std::numeric_limits<double>::infinity(), "inf"}};
    for (const auto& b : bridges) {
        EXPECT_EQ(std::string(catch_geo([&] { check_limits(1.8, b.bridge); }).what()),
                  std::string("geometry inference failed: max_bridge must be a finite length in cells >= max_link "
                              "(1.8), got ") +
                      b.text);
    }
}

TEST(LatticeTriangulation, FaultBlocksSplitUnlessBridged) {
    // Two blocks with a three-cell gap between columns 4 and 7.
    const Lattice l = make_lattice(12, 10, [](int i, int) { return i <= 4 ? 0 : (i >= 7 ? 1 : -1); });
    const LatticeMesh apart = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    EXPECT_EQ(groups(apart.shell.triangles()), 2u);
    // Each block has 5 columns and 10 rows, so 4 x 9 cells of two triangles.
    EXPECT_EQ(apart.shell.triangles().size(), 2u * 4 * 9 * 2);
    EXPECT_EQ(apart.shell.edge().polygons.size(), 2u);

    // The longest edge needed across the gap is the diagonal of a 3 x 1 cell, the square root of
    // 10 or about 3.16, so 3.4 lets it through.
    const LatticeMesh bridged = triangulate_lattice(l.view(), kDefaultMaxLink, 3.4);
    EXPECT_EQ(groups(bridged.shell.triangles()), 1u);
    // The gap cells of three by one become two triangles each. The bridge also admits
    // the flat two-cell slivers that rounding leaves along the outer rows, so count
    // only triangles of real area.
    const auto& bn = bridged.shell.nodes();
    std::size_t solid = 0;
    for (const Triangle& t : bridged.shell.triangles()) {
        const double a = predicates::orient2d(bn[t[0]][0], bn[t[0]][1], bn[t[1]][0], bn[t[1]][1], bn[t[2]][0],
                                              bn[t[2]][1]);
        EXPECT_GT(a, 0.0);
        // The threshold is 50 on the doubled area. A half-cell gives 500 and a gap triangle 1500,
        // so both count, while the slivers fall far below.
        solid += a > 0.1 * 25.0 * 20.0;
    }
    // Each of the 9 rows of cells has 4 cells from either block and one wide gap cell.
    EXPECT_EQ(solid, (4u + 1 + 4) * 9 * 2);
    ASSERT_EQ(bridged.shell.edge().polygons.size(), 1u);
    // The single outline spans columns 0 to 11, the gap included.
    EXPECT_NEAR(ring_area(bridged.shell.edge().polygons[0].exterior), 11 * 9 * 25.0 * 20.0, 1e-3);
}

TEST(LatticeTriangulation, StalledPairsCutTheMeshUnlessBridged) {
    // One block whose walk refused every link between rows 4 and 5 (a fault trace).
    Lattice l = make_lattice(10, 10, [](int, int) { return 0; });
    // Only the straight links are listed, no diagonals. That is enough, since each triangle
    // between the two rows has one of these links as a side.
    for (int i = 0; i < 10; ++i) l.stalled.push_back({l.at.at({i, 5}), l.at.at({i, 4})});
    const LatticeMesh cut = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    EXPECT_EQ(groups(cut.shell.triangles()), 2u);
    // The strip between rows 4 and 5 loses its 9 cells, two triangles each.
    EXPECT_EQ(cut.shell.triangles().size(), 162u - 18u);
    EXPECT_EQ(cut.shell.edge().polygons.size(), 2u);
    // The bridge is no longer than the ordinary link here, yet the full mesh returns: giving any
    // bridge is what lifts the refusal of stalled pairs in this case.
    const LatticeMesh bridged = triangulate_lattice(l.view(), kDefaultMaxLink, kDefaultMaxLink);
    EXPECT_EQ(bridged.shell.triangles().size(), 162u);
}

TEST(LatticeTriangulation, HoleGivesAClockwiseRing) {
    // Four missing nodes open a hole of 3 x 3 cells less the four corner half-cells,
    // whose three nodes are still lattice neighbours.
    const Lattice l = make_lattice(10, 10, [](int i, int j) { return (i == 4 || i == 5) && (j == 4 || j == 5) ? -1 : 0; });
    const LatticeMesh m = triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt);
    EXPECT_EQ(m.shell.nodes().size(), 96u);
    // The 9 cells touching a missing node lose 18 triangles, and each corner cell gets one back
    // from its three remaining nodes.
    EXPECT_EQ(m.shell.triangles().size(), 162u - 18u + 4u);
    // The hole is a polygon of its own with a clockwise exterior, not an interior ring of the
    // outer one.
    ASSERT_EQ(m.shell.edge().polygons.size(), 2u);
    std::vector<double> areas;
    for (const Polygon& p : m.shell.edge().polygons) areas.push_back(ring_area(p.exterior) / (25.0 * 20.0));
    std::sort(areas.begin(), areas.end());
    // Nine cells less four halves make 7, negative because the ring is clockwise. Sorting puts it
    // before the outer ring.
    EXPECT_NEAR(areas[0], -7.0, 1e-9);
    EXPECT_NEAR(areas[1], 81.0, 1e-9);
}

TEST(LatticeTriangulation, IndexAdjacency) {
    const std::vector<OptLabel> labels = {NodeLabel{0, 0, 0}, NodeLabel{0, 1, 1}, NodeLabel{0, 0, 0},
                                          NodeLabel{1, 1, 0}, NodeLabel{0, 2, 0}, std::nullopt};
    // Without labels there is no index condition: nodes 0 and 4 pass here but fail below once
    // their labels are known.
    EXPECT_TRUE(index_adjacent({}, 0, 4));
    EXPECT_TRUE(index_adjacent(labels, 0, 1));   // cell diagonal
    EXPECT_FALSE(index_adjacent(labels, 0, 2));  // same (i, j)
    EXPECT_FALSE(index_adjacent(labels, 0, 3));  // another block
    EXPECT_FALSE(index_adjacent(labels, 0, 4));  // two columns apart
    // From (1, 1) to (2, 0) is the other cell diagonal; neighbours may differ by one in both
    // directions with either sign.
    EXPECT_TRUE(index_adjacent(labels, 1, 4));
    EXPECT_TRUE(index_adjacent(labels, 4, 5));   // no label
}

TEST(LatticeTriangulation, SmallIslandsAreDroppedOnlyBesideALargeOne) {
    // A fan of n triangles around a hub node.
    const auto fan = [](std::uint32_t hub, std::uint32_t n) {
        std::vector<Triangle> t;
        for (std::uint32_t k = 0; k < n; ++k) t.push_back({hub, hub + 1 + k, hub + 2 + k});
        return t;
    };
    const auto join = [](std::vector<std::vector<Triangle>> parts) {
        std::vector<Triangle> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const auto seven = fan(100, 7), eight = fan(0, 8);
    // Seven triangles go when an island of eight is present, and the order in which the islands
    // come does not matter.
    EXPECT_EQ(drop_small_islands(join({seven, eight})), eight);
    // With no island of eight, nothing is dropped. Otherwise a small mesh would vanish altogether.
    EXPECT_EQ(drop_small_islands(join({seven, fan(50, 7)})), join({seven, fan(50, 7)}));
    // Two groups of four touching at one corner form one island of eight.
    std::vector<Triangle> corner = fan(200, 4);  // nodes 200..205
    // Node 205 is the last node of the first fan and the hub of the second, which makes it the
    // only contact between them.
    for (const Triangle& t : fan(205, 4)) corner.push_back(t);
    const auto kinked = join({fan(400, 3), corner, fan(500, 2)});
    EXPECT_EQ(drop_small_islands(kinked), corner);
    EXPECT_TRUE(drop_small_islands({}).empty());
}

// Reading the corners in order meets 5, 2, 7 and then 9, which become 0, 1, 2 and 3, so {2, 9, 7}
// turns into {1, 3, 2}. Nodes, values and labels must follow the same order, and the six unused
// nodes disappear.
TEST(LatticeTriangulation, CompactRenumbersByFirstUse) {
    Lattice l = make_lattice(5, 2, [](int, int) { return 0; });
    l.labels[9] = std::nullopt;
    const std::vector<Triangle> tris = {{5, 2, 7}, {2, 9, 7}};
    const Compacted c = compact(tris, l.view());
    EXPECT_EQ(c.triangles, (std::vector<Triangle>{{0, 1, 2}, {1, 3, 2}}));
    EXPECT_EQ(c.nodes, (std::vector<NodeXY>{l.nodes[5], l.nodes[2], l.nodes[7], l.nodes[9]}));
    EXPECT_EQ(c.values, (std::vector<double>{l.z[5], l.z[2], l.z[7], l.z[9]}));
    EXPECT_EQ(c.labels, (std::vector<OptLabel>{l.labels[5], l.labels[2], l.labels[7], std::nullopt}));
    // Without labels every kept node is unlabelled.
    l.labels.clear();
    // The result still has one entry per kept node, four here, so labels can be indexed by node
    // even when the lattice has none.
    EXPECT_EQ(compact(tris, l.view()).labels, std::vector<OptLabel>(4));
}

TEST(LatticeTriangulation, TriangulatorRefusals) {
    const std::vector<NodeXY> with_nan = {{0, 0}, {1, 0}, {kNaN, 1}};
    EXPECT_EQ(std::string(catch_geo([&] { delaunay(with_nan); }).what()),
              "geometry inference failed: triangulation rejected a point: NAN");
    const std::vector<NodeXY> huge = {{0, 0}, {1, 0}, {0, 1e300}};
    EXPECT_EQ(std::string(catch_geo([&] { delaunay(huge); }).what()),
              "geometry inference failed: triangulation rejected a point: TooLarge");
    const std::vector<NodeXY> line = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_EQ(std::string(catch_geo([&] { delaunay(line); }).what()),
              "geometry inference failed: triangulation produced no triangles (are the points collinear?)");
    // A lattice row and one node three rows off it: every triangle needs a long edge.
    const Lattice l = make_lattice(5, 4, [](int i, int j) { return j == 0 || (i == 2 && j == 3) ? 0 : -1; });
    EXPECT_EQ(std::string(catch_geo([&] { triangulate_lattice(l.view(), kDefaultMaxLink, std::nullopt); }).what()),
              "geometry inference failed: triangulation retained no triangles at the requested max_link");
}

TEST(LatticeTriangulation, BoundaryRefusals) {
    const std::vector<NodeXY> nodes = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // A closed tetrahedron: every edge has its reverse.
    const std::vector<Triangle> closed = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    EXPECT_EQ(std::string(catch_geo([&] { boundary_polygons(nodes, closed); }).what()),
              "geometry inference failed: triangulated surface has no boundary");
    // A doubled triangle against a single one: the outline runs out at node 0.
    const std::vector<Triangle> torn = {{0, 1, 2}, {0, 1, 2}, {1, 0, 3}};
    EXPECT_EQ(std::string(catch_geo([&] { boundary_polygons(nodes, torn); }).what()),
              "geometry inference failed: triangulated surface boundary is not closed");
}

}  // namespace
}  // namespace revazuv::tri_surface
