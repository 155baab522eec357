/*
 * Checks the stride test, wireframes, component count, coarse lattice and outline rings on small
 * meshes whose results can be counted by hand. Most cases start from a generated lattice of 10 by
 * 10 cells, then leave out cells or alter labels to reach the seams, gaps and holes. The last test
 * runs the same operations through a mesh shell.
 */
#include "core/shell/mesh_components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "core/shell/wireframe.hpp"
#include "foundation/error.hpp"
#include "testing/errors.hpp"

using namespace revazuv;

namespace {

// A labelled lattice mesh of one block: node n = (i - i0) + ncol * (j - j0) at
// (10 i, 10 j) (y negated when flipped), each complete cell split a-b-d, a-d-c and
// made counter-clockwise. `skip_cell` leaves cells out.
struct Mesh {
    std::vector<NodeXY> nodes;
    std::vector<OptLabel> labels;
    std::vector<Triangle> triangles;
    int ncol = 0, i0 = 0, j0 = 0;
    // For i from 0 to 3 and j from -3 to 0, ncol is 4 and node (1, -2) is 1 + 4 * 1 = 5.
    std::uint32_t at(int i, int j) const { return static_cast<std::uint32_t>((i - i0) + ncol * (j - j0)); }
};

Mesh lattice_mesh(int i0, int i1, int j0, int j1, bool flip = false,
                  std::function<bool(int, int)> skip_cell = nullptr) {
    Mesh m;
    m.ncol = i1 - i0 + 1;
    m.i0 = i0;
    m.j0 = j0;
    // Nodes are pushed row by row with i running fastest, the order Mesh::at relies on.
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            m.nodes.push_back({10.0 * i, (flip ? -10.0 : 10.0) * j});
            m.labels.push_back(NodeLabel{0, i, j});
        }
    for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) {
            // Skipping a cell leaves out its triangles only; its nodes and labels stay, so the
            // numbering does not shift.
            if (skip_cell && skip_cell(i, j)) continue;
            const auto a = m.at(i, j), b = m.at(i + 1, j), c = m.at(i, j + 1), d = m.at(i + 1, j + 1);
            push_ccw_edge(m.triangles, m.nodes, {a, b, d});
            push_ccw_edge(m.triangles, m.nodes, {a, d, c});
        }
    return m;
}

// Puts the smaller node first, as the derived wireframe does, because has() compares edges exactly
// and would miss a reversed one.
WireEdge edge(std::uint32_t a, std::uint32_t b) { return a < b ? WireEdge{a, b} : WireEdge{b, a}; }

bool has(const std::vector<WireEdge>& edges, WireEdge e) {
    return std::find(edges.begin(), edges.end(), e) != edges.end();
}

// Twice the signed area: positive for counter-clockwise triangles, negative for clockwise ones.
double tri_area2(const std::vector<NodeXY>& n, const Triangle& t) {
    const auto &a = n[t[0]], &b = n[t[1]], &c = n[t[2]];
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

using test_support::inference_message;

}  // namespace

// The limits show why the magnitude is taken in 64 bits. The smallest 32-bit index has magnitude
// 2^31, which divides evenly by 2^31. Casting -1 straight to unsigned would equal the largest
// stride and wrongly pass as a multiple; its magnitude 1 does not.
TEST(StrideMultiple, NonNegativeRemainderInSixtyFourBits) {
    struct Case {
        std::int32_t index;
        std::uint64_t stride;
        bool want;
    } cases[] = {
        {-4, 2, true},
        {-3, 2, false},
        {0, 7, true},
        {6, 3, true},
        {7, 3, false},
        {std::numeric_limits<std::int32_t>::min(), std::uint64_t{1} << 31, true},
        {std::numeric_limits<std::int32_t>::max(), std::uint64_t{1} << 31, false},
        {4, std::uint64_t{1} << 32, false},  // once read as a 32-bit 0
        {0, std::uint64_t{1} << 32, true},
        {-1, std::numeric_limits<std::uint64_t>::max(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_multiple_of_stride(c.index, c.stride), c.want) << c.index << " % " << c.stride;
}

TEST(WireframeEdges, StrideOneHandsOutTheStoredWireframe) {
    Mesh m = lattice_mesh(0, 1, 0, 1);
    // Reversed ends such as {3, 1} must also come back untouched, and the diagonal 0-3 is left out
    // so that a derived wireframe would differ.
    const std::vector<WireEdge> stored = {{3, 1}, {0, 2}, {1, 0}};  // not in ascending order
    for (auto s : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}, std::optional<std::uint64_t>{1}}) {
        EXPECT_EQ(wireframe_edges(m.triangles, stored, m.labels, s), stored);
        // Nothing stored: every side once, the diagonal included.
        EXPECT_EQ(wireframe_edges(m.triangles, {}, m.labels, s),
                  (std::vector<WireEdge>{{0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}}));
    }
    // Without triangles there are no edges to look up, so empty labels do not throw even at stride
    // 2.
    for (auto s : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1}, std::optional<std::uint64_t>{2}})
        EXPECT_TRUE(wireframe_edges({}, {}, {}, s).empty());
}

TEST(WireframeEdges, StrideKeepsEveryKthGridLine) {
    // The second range puts the interior lines at negative j, where -2 must count as a multiple of
    // 2 and -1 must not.
    struct Case {
        const char* name;
        int j0, j1;
        int kept_j, dropped_j;  // an interior grid line j kept / dropped
    } cases[] = {{"j from 0 to 3", 0, 3, 2, 1}, {"j from -3 to 0", -3, 0, -2, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m = lattice_mesh(0, 3, c.j0, c.j1);
        auto e = wireframe_edges(m.triangles, {}, m.labels, 2);
        // 12 outline segments, 3 on each kept interior line, no diagonal.
        EXPECT_EQ(e.size(), 18u);
        EXPECT_TRUE(has(e, edge(m.at(1, c.kept_j), m.at(2, c.kept_j))));
        EXPECT_FALSE(has(e, edge(m.at(1, c.dropped_j), m.at(2, c.dropped_j))));
        EXPECT_TRUE(has(e, edge(m.at(2, c.j0 + 1), m.at(2, c.j0 + 2))));   // line i = 2
        EXPECT_FALSE(has(e, edge(m.at(1, c.j0 + 1), m.at(1, c.j0 + 2))));  // line i = 1
        EXPECT_TRUE(has(e, edge(m.at(3, c.j0 + 1), m.at(3, c.j0 + 2))));   // outline i = 3
        EXPECT_TRUE(has(e, edge(m.at(1, c.j1), m.at(2, c.j1))));           // outline row
        EXPECT_FALSE(has(e, edge(m.at(1, c.j0 + 1), m.at(2, c.j0 + 2))));  // a diagonal
        EXPECT_TRUE(std::is_sorted(e.begin(), e.end()));
    }
    // Strides at and beyond 2^31 keep only the lines through 0: here the outline.
    Mesh m = lattice_mesh(0, 3, 0, 3);
    for (std::uint64_t k : {std::uint64_t{1} << 31, std::uint64_t{1} << 32, std::numeric_limits<std::uint64_t>::max()})
        EXPECT_EQ(wireframe_edges(m.triangles, {}, m.labels, k).size(), 12u) << k;
}

TEST(WireframeEdges, SeamsAndFringeStay) {
    Mesh m = lattice_mesh(0, 3, 0, 3);
    // Node (1, 1) unlabelled, node (2, 2) in another block: all their edges stay.
    m.labels[m.at(1, 1)].reset();
    m.labels[m.at(2, 2)]->block = 1;
    auto e = wireframe_edges(m.triangles, {}, m.labels, 2);
    // With both ends labelled this segment of line i = 1 would be dropped at stride 2; the missing
    // label at (1, 1) keeps it.
    EXPECT_TRUE(has(e, edge(m.at(1, 1), m.at(1, 2))));
    EXPECT_TRUE(has(e, edge(m.at(1, 1), m.at(2, 2))));  // a diagonal, but through the fringe
    EXPECT_TRUE(has(e, edge(m.at(2, 2), m.at(2, 3))));
    EXPECT_FALSE(has(e, edge(m.at(0, 1), m.at(1, 2))));  // an ordinary diagonal
}

TEST(MeshComponents, NodeConnectedTriangleGroups) {
    // In the later-triangle case, {2, 5, 9} merges the first two groups and leaves {6, 7, 8}
    // apart, giving 2. In the chain, {2, 3, 6} has already joined everything before {5, 6, 7}
    // arrives, so a union within one group must change nothing.
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        std::uint64_t want;
    } cases[] = {
        {"none", {}, 0},
        {"one", {{0, 1, 2}}, 1},
        {"sharing one node", {{0, 1, 2}, {2, 3, 4}}, 1},
        {"disjoint", {{0, 1, 2}, {3, 4, 5}}, 2},
        {"unused nodes add nothing", {{5, 7, 9}, {10, 11, 12}}, 2},
        {"joined by a later triangle", {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {2, 5, 9}}, 2},
        {"chain", {{0, 1, 2}, {3, 4, 5}, {2, 3, 6}, {5, 6, 7}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(count_components(c.triangles), c.want) << c.name;
    // Without the cells at i = 2, the left part uses nodes with i from 0 to 2 and the right part
    // those from 3 to 5, so they share no node.
    EXPECT_EQ(count_components(lattice_mesh(0, 5, 0, 5, false, [](int i, int) { return i == 2; }).triangles), 2u);
}

TEST(StridedLattice, CoarseNodesAndTriangles) {
    Mesh m5 = lattice_mesh(0, 4, 0, 4);
    // Labels 0, 2 and 4 survive in each direction: 3 * 3 = 9 nodes and 2 * 2 cells of two
    // triangles each.
    CoarseLattice c = strided_lattice(m5.nodes, m5.labels, 2);
    EXPECT_EQ(c.nodes.size(), 9u);
    EXPECT_EQ(c.triangles.size(), 8u);
    std::vector<std::uint64_t> want_src;
    for (int j = 0; j <= 4; j += 2)
        for (int i = 0; i <= 4; i += 2) want_src.push_back(m5.at(i, j));
    EXPECT_EQ(c.source, want_src);
    for (std::size_t k = 0; k < c.nodes.size(); ++k) EXPECT_EQ(c.nodes[k], m5.nodes[c.source[k]]);
    // A coarse cell measures 20 by 20, so each half has a doubled area of 400.
    for (const auto& t : c.triangles) EXPECT_DOUBLE_EQ(tri_area2(c.nodes, t), 400);
    // Coarse nodes are numbered 0 to 2 along j = 0 and 3 to 5 along j = 2, so the first cell has
    // corners 0, 1, 3 and 4 and is split along 0-4.
    EXPECT_EQ(c.triangles[0], (Triangle{0, 1, 4}));
    EXPECT_EQ(c.triangles[1], (Triangle{0, 4, 3}));

    // A y-flipped lattice still gives counter-clockwise triangles.
    Mesh flip = lattice_mesh(0, 4, 0, 4, true);
    CoarseLattice cf = strided_lattice(flip.nodes, flip.labels, 2);
    ASSERT_EQ(cf.triangles.size(), 8u);
    for (const auto& t : cf.triangles) EXPECT_GT(tri_area2(cf.nodes, t), 0);

    Mesh m4 = lattice_mesh(0, 3, 0, 3);
    // Labels run from 0 to 3, so only 0 and 2 are kept and the strip from 2 to 3 gets no coarse
    // cell.
    CoarseLattice c4 = strided_lattice(m4.nodes, m4.labels, 2);
    EXPECT_EQ(c4.nodes.size(), 4u);
    EXPECT_EQ(c4.triangles.size(), 2u);

    EXPECT_EQ(strided_lattice(m4.nodes, m4.labels, 0), strided_lattice(m4.nodes, m4.labels, 1));
    CoarseLattice full = strided_lattice(m4.nodes, m4.labels, 1);
    EXPECT_EQ(full.nodes.size(), 16u);
    // Stride 1 gives back all 3 * 3 cells, with two triangles each.
    EXPECT_EQ(full.triangles.size(), 18u);

    // Built from the labels alone: a mesh without triangles still gets coarse cells.
    Mesh holes = lattice_mesh(0, 4, 0, 4, false, [](int, int) { return true; });
    EXPECT_TRUE(holes.triangles.empty());
    EXPECT_EQ(strided_lattice(holes.nodes, holes.labels, 2).triangles.size(), 8u);

    // Far corner in another block, a missing corner, an unlabelled node, a repeated label.
    Mesh seam = lattice_mesh(0, 4, 0, 4);
    seam.labels[seam.at(2, 2)]->block = 1;  // corner of all four coarse cells
    EXPECT_TRUE(strided_lattice(seam.nodes, seam.labels, 2).triangles.empty());
    Mesh gap = lattice_mesh(0, 4, 0, 4);
    // Losing the corner (4, 4) costs one node and the one cell that touches it: 9 - 1 = 8 nodes
    // and 8 - 2 = 6 triangles.
    gap.labels[gap.at(4, 4)].reset();
    CoarseLattice cg = strided_lattice(gap.nodes, gap.labels, 2);
    EXPECT_EQ(cg.nodes.size(), 8u);
    EXPECT_EQ(cg.triangles.size(), 6u);
    Mesh twice = lattice_mesh(0, 4, 0, 4);
    // The extra node, number 25, repeats label (2, 2). The earlier node 12 must win, so the
    // position (999, 999) must not enter the lattice.
    twice.nodes.push_back({999, 999});
    twice.labels.push_back(NodeLabel{0, 2, 2});
    CoarseLattice ct = strided_lattice(twice.nodes, twice.labels, 2);
    EXPECT_EQ(ct.nodes.size(), 9u);
    EXPECT_EQ(ct.source[4], twice.at(2, 2));

    // Strides beyond the index range keep the node at (0, 0) and make no cell.
    for (std::uint64_t k :
         {std::uint64_t{1} << 31, std::uint64_t{1} << 32, std::numeric_limits<std::uint64_t>::max()}) {
        // At 2^31 the corner search runs and finds nothing; the two larger strides return before
        // it. Both ways must leave the single node and no triangle.
        CoarseLattice h = strided_lattice(m5.nodes, m5.labels, k);
        EXPECT_EQ(h.source, std::vector<std::uint64_t>{0}) << k;
        EXPECT_TRUE(h.triangles.empty()) << k;
    }
}

TEST(BoundaryRings, OutlinesOfTriangleMeshes) {
    std::vector<NodeXY> tri_nodes = {{0, 0}, {1, 0}, {0, 1}};
    PolygonSet one = boundary_rings(tri_nodes, std::vector<Triangle>{{0, 1, 2}});
    ASSERT_EQ(one.polygons.size(), 1u);
    // The trace starts at the lowest node, 0, and repeats it at the end to close the ring.
    EXPECT_EQ(one.polygons[0].exterior, (PlanarRing{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
    EXPECT_EQ(one.history.entries(), std::vector<std::string>{"polygons.from_rings"});

    Mesh sq = lattice_mesh(0, 1, 0, 1);
    PolygonSet square = boundary_rings(sq.nodes, sq.triangles);
    ASSERT_EQ(square.polygons.size(), 1u);
    // The diagonal is run once in each direction by the two triangles, so it cancels and only the
    // four outer sides remain.
    EXPECT_EQ(square.polygons[0].exterior, (PlanarRing{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));

    // A 4 x 4 lattice without its middle cell: the outer ring counter-clockwise, the
    // hole's ring clockwise.
    Mesh holed = lattice_mesh(0, 3, 0, 3, false, [](int i, int j) { return i == 1 && j == 1; });
    PolygonSet h = boundary_rings(holed.nodes, holed.triangles);
    // The outer ring comes first because tracing starts at node 0, while the hole's lowest node is
    // 5. Twelve outer sides plus the closing point give 13 points, around an area of 30 * 30.
    ASSERT_EQ(h.polygons.size(), 2u);
    EXPECT_EQ(h.polygons[0].exterior.size(), 13u);
    EXPECT_DOUBLE_EQ(signed_ring_area(h.polygons[0].exterior), 900);
    EXPECT_EQ(h.polygons[1].exterior, (PlanarRing{{10, 10}, {10, 20}, {20, 20}, {20, 10}, {10, 10}}));

    // In the closed case every directed side has its reverse, so none is left. In the last case
    // both triangles run 1 -> 2, so nothing cancels, and the trace 0, 1, 2, 3, 1 gets stuck at
    // node 1.
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        const char* want;
    } cases[] = {
        {"no triangles", {}, "geometry inference failed: triangulated surface has no boundary"},
        {"closed: one triangle both ways",
         {{0, 1, 2}, {0, 2, 1}},
         "geometry inference failed: triangulated surface has no boundary"},
        {"inconsistent orientation",
         {{0, 1, 2}, {2, 3, 1}},
         "geometry inference failed: triangulated surface boundary is not closed"},
    };
    std::vector<NodeXY> four = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(inference_message([&] { boundary_rings(four, c.triangles); }), c.want) << c.name;
}

#include "core/shell/structured_shell.hpp"

TEST(MeshShellOperations, OnAShellFromALattice) {
    Lattice g{1000, 2000, 25, 50, 5, 5, 30, false};
    MeshShell shell = to_mesh_shell(g);
    CoarseLattice c = strided_lattice(shell, 2);
    EXPECT_EQ(c.nodes.size(), 9u);
    EXPECT_EQ(c.triangles.size(), 8u);
    for (const auto& t : c.triangles)
        EXPECT_NEAR(tri_area2(c.nodes, t), 50.0 * 100.0, 1e-6);  // half of a 50 x 100 coarse cell, doubled
    EXPECT_EQ(components(shell), 1u);
    // Without a stride the shell's stored wireframe must come back unchanged.
    EXPECT_EQ(wireframe_edges(shell, std::nullopt), shell.wireframe());
    // Stride 2 on a 5 x 5 lattice: the outline (16), and lines i = 2 and j = 2 (4 each).
    EXPECT_EQ(wireframe_edges(shell, 2).size(), 24u);
    PolygonSet outline = boundary_rings(shell.nodes(), shell.triangles());
    ASSERT_EQ(outline.polygons.size(), 1u);
    // Four segments on each of the four edges make 16 sides, and the repeated start point makes
    // 17.
    EXPECT_EQ(outline.polygons[0].exterior.size(), 17u);
    // Four cells of 25 by 50 in each direction span 100 by 200.
    EXPECT_NEAR(outline.area(), 100.0 * 200.0, 1e-6);
}
