/*
 * Checks the lattice, structured and mesh shells against small cases whose nodes, triangles and
 * error texts can be worked out by hand. Most cases start from a lattice, turn it into a
 * structured shell and triangulate that; others hand arrays or triangle lists straight to the make
 * and build functions to reach a refusal. The record tests write the expected bytes field by
 * field, compare them with the encoder's output, decode them again and then alter single bytes to
 * reach the decoder's checks. Refusals are compared by full message text, so rewording an error
 * means changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/shell/corner_table.hpp"
#include "core/shell/mesh_shell.hpp"
#include "core/shell/structured_shell.hpp"
#include "foundation/error.hpp"
#include "foundation/predicates.hpp"
#include "testing/bytes.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::append_f64;
using revazuv::test_support::append_text;
using revazuv::test_support::append_u32;
using revazuv::test_support::append_u64;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest 32-bit value, which the corner table is expected to hold where a corner has no
// opposite or a node has no corner.
constexpr std::uint32_t kNone = 4294967295u;

// Origin (10, 20), spacing 5 both ways, 3 columns by 2 rows, no rotation. Unequal counts make a
// mix-up of columns and rows show.
const Lattice k3x2{10, 20, 5, 5, 3, 2, 0, false};

std::string what(const GeoError& e) { return e.what(); }

// An empty polygon set record with a one-entry history.
void append_empty_polygons(Bytes& b, std::string_view entry) {
    append_u64(b, 0);
    append_u64(b, 0);
    append_u64(b, 1);
    append_text(b, entry);
}

// Works for a shell and for its plain data record alike, so a test can compare the bytes of both.
Bytes encoded(const auto& v) {
    return serial::encode([&](serial::Encoder& e) { v.encode(e); });
}

// Strictly positive, so a triangle with its corners on one line fails as well as a clockwise one.
bool ccw(const MeshShell& m, const Triangle& t) {
    const auto &a = m.nodes()[t[0]], &b = m.nodes()[t[1]], &c = m.nodes()[t[2]];
    return predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]) > 0;
}

}  // namespace

TEST(StructuredShell, FromGridGeometry) {
    const StructuredShell s = to_structured_shell(k3x2);
    EXPECT_EQ(s.ncol(), 3u);
    EXPECT_EQ(s.nrow(), 2u);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 2; ++j) EXPECT_EQ(s.node_xy(i, j), k3x2.node_xy(i, j));
    EXPECT_EQ(s.nominal_geometry(), k3x2);
    ASSERT_EQ(s.edge().polygons.size(), 1u);
    EXPECT_EQ(s.edge().polygons[0].exterior.size(), 5u);
    EXPECT_EQ(s.edge().history.entries(), std::vector<std::string>{"polygons.from_grid_geometry"});
    // The last column lies at 10 + 2 * 5 = 20 and the last row at 20 + 1 * 5 = 25.
    EXPECT_EQ(s.bbox(), (std::array<double, 4>{10, 20, 20, 25}));
}

TEST(StructuredShell, GeometryWithoutNodesIsRefused) {
    for (auto [c, r] : {std::pair{0u, 4u}, {3u, 0u}, {0u, 0u}}) {
        const GeoError e = catch_geo([&] { to_structured_shell(Lattice{0, 0, 1, 1, c, r, 0, false}); });
        EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
        EXPECT_EQ(what(e), fmt::format("geometry mismatch: grid geometry has no nodes (ncol={}, nrow={})", c, r));
        // Asked for its mesh, a lattice without nodes has no cell, as one of one column.
        EXPECT_EQ(what(catch_geo([&] {
                      to_mesh_shell(Lattice{0, 0, 1, 1, c, r, 0, false});
                  })),
                  "geometry inference failed: structured shell has no complete cell to triangulate");
    }
    // 2^40 by 2^40 is 2^80 nodes, which overflows 64 bits. The refusal has to come before the
    // arrays are allocated.
    const std::uint64_t big = std::uint64_t{1} << 40;
    EXPECT_EQ(catch_geo([&] {
                  to_structured_shell(Lattice{0, 0, 1, 1, big, big, 0, false});
              }).kind(),
              GeoKind::GeometryMismatch);
}

TEST(StructuredShell, MakeRefusalsAndNodeAccess) {
    // These shapes are both empty and unequal. The emptiness check runs first, so its message is
    // the one expected.
    EXPECT_EQ(what(catch_geo([] { StructuredShell::make(Array2D<double>(0, 4), Array2D<double>(2, 2), {}, {}); })),
              "geometry mismatch: StructuredShell::new: shape must be non-empty");
    // Both arrays hold 12 values, so comparing total sizes would not tell them apart.
    EXPECT_EQ(what(catch_geo([] { StructuredShell::make(Array2D<double>(3, 4), Array2D<double>(4, 3), {}, {}); })),
              "geometry mismatch: StructuredShell::new: x/y shapes differ: x=(3, 4), y=(4, 3)");
    Array2D<double> x(2, 2, 1.0), y(2, 2, 2.0);
    // Half a coordinate is missing. make accepts that, and node_xy below returns the stored pair
    // as it is, NaN in x and 2 in y.
    x(1, 1) = kNaN;
    const StructuredShell s = StructuredShell::make(x, y, std::nullopt, PolygonSet{});
    const GeoError e = catch_geo([&] { s.node_xy(2, 0); });
    EXPECT_EQ(e.kind(), GeoKind::OutOfRange);
    EXPECT_EQ(what(e), "out of range: structured surface node (2, 0) outside shape (ncol=2, nrow=2)");
    const auto [ax, ay] = s.node_xy(1, 1);
    EXPECT_TRUE(std::isnan(ax));
    EXPECT_EQ(ay, 2.0);
    // A finite y does not make the node present, so the box has nothing to cover and is NaN
    // throughout.
    const StructuredShell none = StructuredShell::make(Array2D<double>(1, 1, kNaN), Array2D<double>(1, 1, 0.0), {}, {});
    for (double v : none.bbox()) EXPECT_TRUE(std::isnan(v));
}

TEST(MeshShell, FromGridGeometry3x2) {
    const MeshShell m = to_mesh_shell(k3x2);
    ASSERT_EQ(m.nodes().size(), 6u);
    for (std::uint32_t k = 0; k < 6; ++k) {
        // Mesh nodes are numbered along a row first: index 4 is column 1, row 1.
        const std::int32_t i = k % 3, j = k / 3;
        EXPECT_EQ(m.labels()[k], (NodeLabel{0, i, j}));
        const auto [x, y] = k3x2.node_xy(i, j);
        EXPECT_EQ(m.nodes()[k], (NodeXY{x, y}));
    }
    // The first cell has corners 0, 1 below and 3, 4 above, and its diagonal 0-4 gives (0, 1, 4)
    // and (0, 4, 3).
    EXPECT_EQ(m.triangles(), (std::vector<Triangle>{{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}}));
    for (const auto& t : m.triangles()) EXPECT_TRUE(ccw(m, t));
    // The diagonals 0-4 and 1-5 are left out, which leaves four sides along the rows and three
    // across them.
    EXPECT_EQ(m.wireframe(), (std::vector<WireEdge>{{0, 1}, {0, 3}, {1, 2}, {1, 4}, {2, 5}, {3, 4}, {4, 5}}));
    EXPECT_EQ(m.edge(), to_structured_shell(k3x2).edge());
    // Corner 3t + k is corner k of triangle t. Node 2 first appears as the middle corner of
    // triangle 2, hence 3 * 2 + 1 = 7; the other entries are likewise the lowest corner at their
    // node.
    EXPECT_EQ(m.corners().vertex_corner, (std::vector<std::uint32_t>{0, 1, 7, 5, 2, 8}));
}

TEST(MeshShell, NoCompleteCell) {
    // One column of five nodes is a valid structured shell, so this refusal belongs to the
    // triangulation.
    const GeoError e = catch_geo([] { to_mesh_shell(Lattice{0, 0, 1, 1, 1, 5, 0, false}); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryInference);
    EXPECT_EQ(what(e), "geometry inference failed: structured shell has no complete cell to triangulate");
}

TEST(MeshShell, AbsentNodeIsSkipped) {
    StructuredShell full = to_structured_shell(Lattice{0, 0, 1, 1, 3, 3, 0, false});
    Array2D<double> x = full.x(), y = full.y();
    // Node (1, 0) is a corner of both lower cells, so losing its x alone removes four triangles.
    x(1, 0) = kNaN;
    const MeshShell m = StructuredShell::make(x, y, std::nullopt, PolygonSet{}).to_mesh_shell();
    ASSERT_EQ(m.nodes().size(), 8u);
    // The numbering closes up over the absent node, so past a gap the label is what still tells a
    // node's column and row.
    EXPECT_EQ(m.labels()[1], (NodeLabel{0, 2, 0}));  // index 1 is node (2, 0)
    // Only the two upper cells are complete: nodes 2..7 are (0,1),(1,1),(2,1),(0,2),(1,2),(2,2).
    EXPECT_EQ(m.triangles(), (std::vector<Triangle>{{2, 3, 6}, {2, 6, 5}, {3, 4, 7}, {3, 7, 6}}));
}

TEST(MeshShell, YFlipKeepsTrianglesCounterClockwise) {
    const MeshShell m = to_mesh_shell(Lattice{0, 0, 1, 1, 2, 2, 0, true});
    // a, b, d turns clockwise under the flip and is stored as a, d, b; a, d, c as a, c, d.
    EXPECT_EQ(m.triangles(), (std::vector<Triangle>{{0, 3, 1}, {0, 2, 3}}));
    for (const auto& t : m.triangles()) EXPECT_TRUE(ccw(m, t));
}

TEST(MeshShell, MakeRefusals) {
    const std::vector<NodeXY> four{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const std::vector<OptLabel> none4(4);
    EXPECT_EQ(what(catch_geo([&] { MeshShell::make(four, {}, {}, {}, std::vector<OptLabel>(3)); })),
              "geometry mismatch: MeshShell::new: 3 labels for 4 nodes");
    EXPECT_EQ(what(catch_geo([&] {
                  // Index 4 is the first one outside four nodes. The edge before it is valid, so
                  // the message has to name the second.
                  MeshShell::make(four, {}, {{0, 1}, {2, 4}}, {}, none4);
              })),
              "geometry mismatch: MeshShell::new: wireframe edge (2, 4) outside 4 nodes");
    // Unlike the label and wireframe refusals above, a bad triangle index is reported as an
    // inference failure.
    const GeoError outside = catch_geo([&] { MeshShell::make(four, {{0, 1, 2}, {1, 7, 2}}, {}, {}, none4); });
    EXPECT_EQ(outside.kind(), GeoKind::GeometryInference);
    EXPECT_EQ(what(outside),
              "geometry inference failed: MeshShell::new: triangle 1 references node 7 outside the shell's 4 nodes");
    const std::vector<NodeXY> five{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}};
    EXPECT_EQ(what(catch_geo([&] {
                  // The three triangles run along side 1-2 as 1 to 2, 2 to 1 and 1 to 2. Direction
                  // does not matter to the count.
                  MeshShell::make(five, {{0, 1, 2}, {2, 1, 3}, {4, 1, 2}}, {}, {}, std::vector<OptLabel>(5));
              })),
              "geometry inference failed: MeshShell::new: edge (1, 2) is carried by 3 triangles; a shell must be "
              "edge-manifold (at most two)");
}

TEST(CornerTable, OppositeAndVertexCorners) {
    const std::vector<Triangle> tris{{0, 1, 2}, {2, 1, 3}};
    auto built = CornerTable::build(4, tris);
    ASSERT_TRUE(std::holds_alternative<CornerTable>(built));
    const CornerTable& t = std::get<CornerTable>(built);
    // The shared side 1-2 is faced by corner 0 (node 0) in the first triangle and by corner 5
    // (node 3) in the second, so those two point at each other. The remaining four corners face
    // outer sides.
    EXPECT_EQ(t.opposite, (std::vector<std::uint32_t>{5, kNone, kNone, kNone, kNone, 0}));
    EXPECT_EQ(t.vertex_corner, (std::vector<std::uint32_t>{0, 1, 2, 5}));
    // An unused node keeps "none".
    const CornerTable t5 = std::get<CornerTable>(CornerTable::build(5, tris));
    EXPECT_EQ(t5.vertex_corner.back(), kNone);
}

TEST(CornerTable, FirstOverCarriedSideInTriangleOrderIsReported) {
    // Side (5, 6) is over-carried by triangles 0, 1, 2 and side (1, 2) by 3, 4, 5;
    // the node numbers would list (1, 2) first, triangle order names (5, 6).
    const std::vector<Triangle> tris{{5, 6, 0}, {6, 5, 7}, {5, 6, 8}, {1, 2, 3}, {2, 1, 4}, {1, 2, 9}, {1, 2, 10}};
    // build returns the message as the other alternative of its variant instead of throwing;
    // MeshShell::make puts its own prefix before such a text.
    auto built = CornerTable::build(11, tris);
    ASSERT_TRUE(std::holds_alternative<std::string>(built));
    EXPECT_EQ(std::get<std::string>(built),
              "edge (5, 6) is carried by 3 triangles; a shell must be edge-manifold (at most two)");
}

TEST(MeshShell, InferGridFromLabelsOrCoordinates) {
    const Lattice g{100, 200, 10, 10, 3, 3, 0, false};
    const MeshShell m = to_mesh_shell(g);
    const Lattice fitted = m.infer_grid(1e-6);
    EXPECT_EQ(fitted.ncol, 3u);
    EXPECT_NEAR(fitted.xori, 100, 1e-9);
    // Labels two apart leave no adjacent indices: the label path refuses ...
    std::vector<OptLabel> spread = m.labels();
    // Columns 0, 1, 2 become 0, 2, 4, so no two labels are consecutive. The dereference relies on
    // to_mesh_shell having labelled every node.
    for (auto& l : spread) l = NodeLabel{0, l->i * 2, l->j * 2};
    const MeshShell sparse = MeshShell::make(m.nodes(), m.triangles(), m.wireframe(), m.edge(), spread);
    EXPECT_EQ(what(catch_geo([&] { sparse.infer_grid(1e-6); })),
              "geometry inference failed: column/row attributes are present, but adjacent indexed nodes are too "
              "sparse to infer spacing");
    // ... while one unlabelled node (or a second block) switches to the coordinates.
    for (OptLabel other : {OptLabel{}, OptLabel{NodeLabel{1, 0, 0}}}) {
        std::vector<OptLabel> mixed = spread;
        // One label of nine is changed. The other eight are still too sparse to fit, so a
        // successful fit shows that the labels were not used.
        mixed[4] = other;
        const MeshShell bare = MeshShell::make(m.nodes(), m.triangles(), m.wireframe(), m.edge(), mixed);
        const Lattice b = bare.infer_grid(1e-6);
        EXPECT_EQ(b.ncol, 3u);
        EXPECT_NEAR(b.xinc, 10, 1e-9);
    }
}

TEST(StructuredShell, InferGrid) {
    // Counts and spacings differ between the two axes and the lattice is turned, so swapped axes
    // or a lost rotation would fail.
    const Lattice g{7, 8, 2, 3, 4, 3, 25, false};
    const Lattice f = to_structured_shell(g).infer_grid(1e-6);
    EXPECT_EQ(f.ncol, 4u);
    EXPECT_EQ(f.nrow, 3u);
    EXPECT_NEAR(f.rotation, 25, 1e-9);
    EXPECT_NEAR(f.yori, 8, 1e-9);
}

TEST(ShellRecords, StructuredLayout) {
    Array2D<double> x(1, 2), y(1, 2);
    x(0, 0) = 1;
    x(0, 1) = 2;
    y(0, 0) = 3;
    y(0, 1) = kNaN;
    PolygonSet edge;
    edge.history = OperationHistory::from_entry("e");
    const StructuredShell s = StructuredShell::make(x, y, std::nullopt, edge);
    Bytes want;
    append_u64(want, 1);
    append_u64(want, 2);
    for (const auto* a : {&x, &y}) {
        // A version byte, the two shape counts, the number of values (1 * 2 = 2), then the values
        // with the column index outer.
        want.push_back(1);
        append_u64(want, 1);
        append_u64(want, 2);
        append_u64(want, 2);
        append_f64(want, (*a)(0, 0));
        append_f64(want, (*a)(0, 1));
    }
    want.push_back(0);  // no nominal geometry
    append_empty_polygons(want, "e");
    EXPECT_EQ(encoded(s), want);

    serial::Decoder d(want);
    const StructuredShell back = StructuredShell::try_from(StructuredShellData::decode(d));
    // Compared as bytes because a NaN is not equal to itself, which rules out comparing the
    // shells.
    EXPECT_EQ(encoded(back), want);
    EXPECT_TRUE(std::isnan(back.y()(0, 1)));

    // Stored counts that disagree with the arrays.
    Bytes wrong = want;
    // Alters the stored ncol alone. decode accepts the record, and try_from finds the
    // disagreement.
    wrong[0] = 2;
    serial::Decoder dw(wrong);
    EXPECT_EQ(what(catch_geo([&] { StructuredShell::try_from(StructuredShellData::decode(dw)); })),
              "geometry mismatch: StructuredShell payload ncol/nrow disagree with the coordinate arrays");
    // A dense array of another version.
    Bytes badver = want;
    // Two 8-byte counts come first, so byte 16 is the version byte of the x array.
    badver[16] = 2;
    serial::Decoder dv(badver);
    EXPECT_EQ(what(catch_geo([&] { StructuredShellData::decode(dv); })),
              "parse error: deserialize: unknown array version: 2");
    // With a nominal geometry the whole shell comes back equal.
    const StructuredShell full = to_structured_shell(k3x2);
    const Bytes fb = encoded(full);
    serial::Decoder df(fb);
    EXPECT_EQ(StructuredShell::try_from(StructuredShellData::decode(df)), full);
}

TEST(ShellRecords, MeshLayout) {
    const std::vector<NodeXY> nodes{{0, 0}, {1, 0}, {0, 1}};
    PolygonSet edge;
    edge.history = OperationHistory::from_entry("e");
    const MeshShell m =
        MeshShell::make(nodes, {{0, 1, 2}}, {{0, 1}}, edge, {NodeLabel{7, -1, 2}, std::nullopt, NodeLabel{0, 3, 4}});
    Bytes want;
    append_u64(want, 3);
    for (const auto& n : nodes) {
        append_f64(want, n[0]);
        append_f64(want, n[1]);
    }
    append_u64(want, 1);
    for (std::uint32_t v : {0u, 1u, 2u}) append_u32(want, v);
    append_u64(want, 1);
    append_u32(want, 0);
    append_u32(want, 1);
    append_empty_polygons(want, "e");
    append_u64(want, 3);
    // A present label takes 13 bytes, a tag of 1 and three 32-bit numbers; an absent one is the
    // single tag 0.
    want.push_back(1);
    append_u32(want, 7);
    append_u32(want, 0xFFFFFFFFu);  // i = -1
    append_u32(want, 2);
    want.push_back(0);
    want.push_back(1);
    append_u32(want, 0);
    append_u32(want, 3);
    append_u32(want, 4);
    EXPECT_EQ(encoded(m), want);

    serial::Decoder d(want);
    const MeshShellData data = MeshShellData::decode(d);
    EXPECT_EQ(encoded(data), want);
    EXPECT_EQ(MeshShell::try_from(data), m);

    // An empty stored label list: every node unlabelled.
    MeshShellData bare = data;
    bare.labels.clear();
    // make refuses a label count that differs from the node count, so try_from has to fill in the
    // empty list first.
    const MeshShell b = MeshShell::try_from(bare);
    EXPECT_EQ(b.labels(), std::vector<OptLabel>(3));
    // A label tag other than 0 or 1.
    Bytes badtag = want;
    // Counted from the end: 13 bytes of the third label, 1 of the absent second, 13 of the first.
    badtag[want.size() - 13 - 1 - 13] = 2;  // first label's tag
    serial::Decoder dt(badtag);
    EXPECT_EQ(what(catch_geo([&] { MeshShellData::decode(dt); })),
              "parse error: deserialize: invalid tag 2 for an optional value, expected 0 or 1");
    // A huge node count fails on the data, not on an allocation.
    Bytes huge;
    // At 16 bytes a node, 2^60 nodes come to 2^64 bytes, which wraps to zero in 64 bits. The data
    // ends right after this count.
    append_u64(huge, std::uint64_t{1} << 60);
    serial::Decoder dh(huge);
    EXPECT_EQ(what(catch_geo([&] { MeshShellData::decode(dh); })), "parse error: deserialize: unexpected end of data");
}
