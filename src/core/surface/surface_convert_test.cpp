/*
 * Checks the lifts on small lattices whose results can be worked out by hand, then checks the
 * different routes to a mesh against each other. Values are written so that each tells which node
 * it belongs to, and undefined nodes are placed to show that they survive. Meshes built directly
 * must equal those of a full lift vertex for vertex and triangle for triangle, which ties the two
 * separate triangulations together. The last test repeats this on a large rotated grid read from a
 * file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/surface/surface_convert.hpp"
#include "foundation/error.hpp"
#include "foundation/predicates.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Returned as a std::string so that EXPECT_EQ compares the text and not two char pointers.
std::string what(const GeoError& e) { return e.what(); }

// Exact on purpose: lifts copy values and do no arithmetic on them, so a tolerance would hide
// errors. The second half is needed because NaN is unequal to itself.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

AttributeMetadata facies() {
    CodeMap codes;
    codes.insert({"1", CodeRecord::make("sand", "#FFCC00")});
    // This code has no name, so the metadata comparisons also cover an empty optional.
    codes.insert({"3", CodeRecord::make(std::nullopt, "#000000")});
    return AttributeMetadata::make("facies", "Facies", AttributeKind::Categorical, std::nullopt, codes);
}

// A 3 x 2 lattice whose primary values are 10 i + j with node (1, 1) undefined,
// a continuous lane "b" of 100 i + j and the categorical lane "facies" (in that
// order), with the history ["surface.new", two set_attr entries].
Surface lattice3x2(bool yflip = false) {
    // Counts and steps differ between the axes, so mixing up columns and rows changes the result.
    const Lattice g{500, 600, 10, 20, 3, 2, 0, yflip};
    Array2D<double> v(3, 2), b(3, 2), f(3, 2);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
            // The digits read as column, then row: node (2, 1) holds 21, so a misplaced value
            // shows where it came from.
            v(i, j) = 10.0 * i + j;
            b(i, j) = 100.0 * i + j;
            f(i, j) = static_cast<double>((i + j) % 2 == 0 ? 1 : 3);
        }
    v(1, 1) = kNaN;
    // The facies lane is undefined at another node than the primary values, so a lift that applied
    // the undefined nodes of one to the other would fail.
    f(2, 0) = kNaN;
    Surface s = Surface::make(g, v);
    s.set_attr("b", b);
    s.set_attr_with_metadata("facies", f, facies());
    return s;
}

// Checks that every node of the lifted surface carries, in its primary values and
// in every lane, the source grid's value at its (column, row) label.
template <class Source>
void expect_node_values_from_grid(const TriSurface& t, const Source& src) {
    const auto& labels = t.mesh().labels();
    // Fatal, because the loop below indexes the values by label number. An ASSERT leaves this
    // helper and not the test that called it.
    ASSERT_EQ(labels.size(), t.node_count());
    for (std::size_t n = 0; n < labels.size(); ++n) {
        // Each label is optional and is dereferenced on the next line.
        ASSERT_TRUE(labels[n]);
        const auto i = static_cast<std::size_t>(labels[n]->i), j = static_cast<std::size_t>(labels[n]->j);
        EXPECT_TRUE(same(t.values[n], src.values(i, j))) << n;
        for (const auto& [name, lane] : src.attributes)
            EXPECT_TRUE(same((*t.attr(name))[n], lane.values(i, j))) << name;
    }
}

// Same vertices (NaN equal to NaN) and triangles.
void expect_same_mesh(const IntersectionMesh& a, const IntersectionMesh& b) {
    EXPECT_EQ(a.triangles, b.triangles);
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    // Fatal inside the loop, so that a mismatch in a large mesh stops at the first differing
    // coordinate and does not report thousands.
    for (std::size_t k = 0; k < a.vertices.size(); ++k)
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(same(a.vertices[k][c], b.vertices[k][c])) << k << " " << c;
}

// Strictly positive, so a triangle without area fails as well as a clockwise one.
bool ccw(const TriSurface& t, const Triangle& tri) {
    const auto& p = t.mesh().nodes();
    return predicates::orient2d(p[tri[0]][0], p[tri[0]][1], p[tri[1]][0], p[tri[1]][1], p[tri[2]][0], p[tri[2]][1]) > 0;
}

}  // namespace

TEST(SurfaceLift, RegularToTriKeepsEveryNodeAndLane) {
    // With yflip the rows run the other way and the quad split comes out clockwise, so this pass
    // depends on the corners being swapped.
    for (const bool yflip : {false, true}) {
        SCOPED_TRACE(yflip);
        const Surface s = lattice3x2(yflip);
        const TriSurface t = to_tri_surface(s);
        // All six nodes are there although (1, 1) has no value: undefined is not the same as
        // absent.
        EXPECT_EQ(t.node_count(), 6u);
        ASSERT_EQ(t.mesh().triangles().size(), 4u);
        for (const Triangle& tri : t.mesh().triangles()) EXPECT_TRUE(ccw(t, tri));
        expect_node_values_from_grid(t, s);
        EXPECT_EQ(t.attr_names(), (std::vector<std::string>{"b", "facies"}));
        EXPECT_EQ(*t.attr_metadata("facies"), facies());
        // This lane was set without metadata, so it carries the continuous default under its own
        // name.
        EXPECT_EQ(*t.attr_metadata("b"), AttributeMetadata::continuous("b"));
        EXPECT_FALSE(t.primary_metadata);
        // Exactly one entry more than the source: copying two lanes must leave no trace in the
        // history.
        std::vector<std::string> expected = s.history.entries();
        expected.push_back("surface.to_tri_surface()");
        EXPECT_EQ(t.history.entries(), expected);
    }
}

TEST(SurfaceLift, PrimaryMetadataTravels) {
    // The plain lattice has no primary metadata, so its facies lane is made the primary values to
    // obtain a surface that has some.
    const Surface facies_surface = *lattice3x2().as_attr_surface("facies");
    const TriSurface t = to_tri_surface(facies_surface);
    EXPECT_EQ(t.primary_metadata, facies());
    const StructuredMeshSurface m = to_structured_mesh(facies_surface);
    EXPECT_EQ(m.primary_metadata, facies());
    EXPECT_EQ(m.to_tri_surface().primary_metadata, facies());
}

TEST(SurfaceLift, RegularToStructuredKeepsTheLattice) {
    const Surface s = lattice3x2(true);
    const StructuredMeshSurface m = to_structured_mesh(s);
    ASSERT_EQ(m.ncol(), 3u);
    ASSERT_EQ(m.nrow(), 2u);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
            // Compared without tolerance, so the shell has to hold the very positions the lattice
            // computes, rounding included.
            EXPECT_EQ(m.node_xy(i, j), s.geom.node_xy(i, j));
            EXPECT_TRUE(same(m.z(i, j), s.values(i, j)));
        }
    EXPECT_EQ(m.mesh().nominal_geometry(), s.geom);
    EXPECT_EQ(m.mesh().edge(), PolygonSet::from_grid_geometry(s.geom));
    EXPECT_EQ(m.attr_names(), (std::vector<std::string>{"b", "facies"}));
    EXPECT_EQ(*m.attr("b"), *s.attr("b"));
    EXPECT_EQ(*m.attr_metadata("facies"), facies());
    EXPECT_EQ(m.history.entries().back(), "surface.to_structured_mesh()");
    EXPECT_EQ(m.history.size(), s.history.size() + 1);
}

TEST(SurfaceLift, ThroughStructuredEqualsTheDirectLift) {
    const Surface s = lattice3x2();
    const TriSurface direct = to_tri_surface(s);
    const TriSurface via = to_structured_mesh(s).to_tri_surface();
    EXPECT_EQ(via.mesh(), direct.mesh());
    ASSERT_EQ(via.values.size(), direct.values.size());
    for (std::size_t n = 0; n < via.values.size(); ++n) EXPECT_TRUE(same(via.values[n], direct.values[n]));
    EXPECT_EQ(via.attr_names(), direct.attr_names());
    const auto& h = via.history.entries();
    // Keeps the unsigned h.size() - 2 below from wrapping.
    ASSERT_GE(h.size(), 2u);
    // The two routes record different steps, so histories are not compared with each other; only
    // the last two entries are checked.
    EXPECT_EQ(h[h.size() - 2], "surface.to_structured_mesh()");
    EXPECT_EQ(h.back(), "structured_surface.to_tri_surface()");
}

TEST(SurfaceLift, StructuredToTriDropsAbsentNodes) {
    // A curved 3 x 3 mesh with the corner (2, 2) absent: 8 nodes, 3 complete cells.
    Array2D<double> x(3, 3), y(3, 3), v(3, 3);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) {
            // Node (1, 1) lands at x = 10 - 2 = 8 and y = 10 + 1 = 11, the position expected
            // below.
            x(i, j) = 10.0 * i - 2.0 * j * j;
            y(i, j) = 10.0 * j + 1.0 * i;
            v(i, j) = 3.0 * i + j;
        }
    // One NaN coordinate is enough to make a node absent; its y and its value 8 stay defined and
    // must not reach the result.
    x(2, 2) = kNaN;
    StructuredMeshSurface m = StructuredMeshSurface::make(x, y, v, std::nullopt, PolygonSet{});
    m.set_attr("twice", Array2D<double>(3, 3, 2.0));
    const TriSurface t = m.to_tri_surface();
    EXPECT_EQ(t.node_count(), 8u);
    EXPECT_EQ(t.mesh().triangles().size(), 6u);
    // Row 0 takes numbers 0 to 2 and (0, 1) takes 3, which leaves 4 for this node.
    EXPECT_EQ(t.shell->nodes()[4], (NodeXY{8, 11}));  // node (1, 1), rows outer
    expect_node_values_from_grid(t, m);
    EXPECT_EQ(t.history.entries(),
              (std::vector<std::string>{"structured_surface.new", "structured_surface.set_attr(name=twice)",
                                        "structured_surface.to_tri_surface()"}));
}

TEST(SurfaceLift, LatticesWithoutCellsAreRefused) {
    struct Case {
        std::uint64_t ncol, nrow;
        const char* tri_error;  // the structured lift succeeds when null
        const char* structured_error;
    };
    // The last case has 2^62 columns, far beyond the label limit, yet expects the complaint about
    // cells: that check has to run before the size check.
    const Case cases[] = {
        {1, 4, "geometry inference failed: structured shell has no complete cell to triangulate", nullptr},
        {4, 1, "geometry inference failed: structured shell has no complete cell to triangulate", nullptr},
        // No column at all is refused like one column for the mesh; the structured
        // lift has no shell to build.
        {0, 3, "geometry inference failed: structured shell has no complete cell to triangulate",
         "geometry mismatch: grid geometry has no nodes (ncol=0, nrow=3)"},
        {std::uint64_t{1} << 62, 0, "geometry inference failed: structured shell has no complete cell to triangulate",
         "geometry mismatch: grid geometry has no nodes (ncol=4611686018427387904, nrow=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ncol << " x " << c.nrow);
        const Lattice g{0, 0, 1, 1, c.ncol, c.nrow, 0, false};
        const Surface s = Surface::constant(g, 1.0);
        EXPECT_EQ(what(catch_geo([&] { to_tri_surface(s); })), c.tri_error);
        EXPECT_EQ(what(catch_geo([&] { intersection_mesh(s); })), c.tri_error);
        if (c.structured_error) {
            EXPECT_EQ(what(catch_geo([&] { to_structured_mesh(s); })), c.structured_error);
        } else {
            // A single row or column still has node positions, so the structured lift works and
            // the refusal comes later, when a mesh is asked of it.
            const StructuredMeshSurface m = to_structured_mesh(s);
            EXPECT_EQ(m.ncol() * m.nrow(), c.ncol * c.nrow);
            EXPECT_EQ(what(catch_geo([&] { m.intersection_mesh(); })), c.tri_error);
        }
    }
}

TEST(SurfaceLift, RegularIntersectionMeshIsTheQuadSplitLattice) {
    const Surface s = lattice3x2();
    const IntersectionMesh mesh = IntersectableRegularSurface(s).intersection_mesh();
    ASSERT_EQ(mesh.vertices.size(), 6u);
    ASSERT_EQ(mesh.triangles.size(), 4u);
    // Vertex j * ncol + i is node (i, j); its z is the grid value, NaN kept.
    const auto [x4, y4] = s.geom.node_xy(1, 1);
    EXPECT_EQ(mesh.vertices[4][0], x4);
    EXPECT_EQ(mesh.vertices[4][1], y4);
    EXPECT_TRUE(std::isnan(mesh.vertices[4][2]));
    // Vertex 5 is 1 * 3 + 2, node (2, 1), whose value is 10 * 2 + 1.
    EXPECT_EQ(mesh.vertices[5][2], 21);
    // The first cell has corners 0, 1, 3 and 4 and is cut along the diagonal from 0 to 4, which
    // both triangles share.
    EXPECT_EQ(mesh.triangles[0], (std::array<std::uint32_t, 3>{0, 1, 4}));
    EXPECT_EQ(mesh.triangles[1], (std::array<std::uint32_t, 3>{0, 4, 3}));

    expect_same_mesh(to_structured_mesh(s).intersection_mesh(), mesh);
}

TEST(SurfaceLift, IntersectionMeshesAreThoseOfTheLifts) {
    // Regular lattices, flipped and rotated, with an undefined node.
    for (const Lattice& g : {Lattice{0, 0, 10, 20, 4, 3, 0, false}, Lattice{5, 7, 10, 20, 4, 3, 0, true},
                             Lattice{5, 7, 3, 2, 5, 4, 140, false}, Lattice{5, 7, 3, 2, 5, 4, -75, true}}) {
        SCOPED_TRACE(g.rotation);
        Surface s = Surface::constant(g, 2.5);
        // Written after construction, so the undefined node is in the surface when both meshes are
        // made.
        s.values(1, 1) = kNaN;
        expect_same_mesh(intersection_mesh(s), to_tri_surface(s).intersection_mesh());
    }
    // A mesh whose rows fold back over each other (cells of both turning senses) with
    // absent nodes.
    Array2D<double> x(5, 4), y(5, 4), v(5, 4);
    for (std::size_t i = 0; i < 5; ++i)
        for (std::size_t j = 0; j < 4; ++j) {
            x(i, j) = 10.0 * i + (j % 2 ? 25.0 : 0.0);
            // Lowering column 3 by 25 turns some cells over: in cell (2, 1) the corners (45, 10),
            // (55, -15) and (30, -5) run clockwise, while cell (2, 0) stays counter-clockwise.
            y(i, j) = 10.0 * j - (i == 3 ? 25.0 : 0.0);
            v(i, j) = static_cast<double>(i * 10 + j);
        }
    // One node is absent through x and another through y, leaving 20 - 2 = 18 vertices; (2, 2)
    // loses just its value and still counts.
    x(0, 0) = kNaN;
    y(4, 2) = kNaN;
    v(2, 2) = kNaN;
    const StructuredMeshSurface m = StructuredMeshSurface::make(x, y, v, std::nullopt, PolygonSet{});
    const IntersectionMesh direct = m.intersection_mesh();
    EXPECT_EQ(direct.vertices.size(), 18u);
    expect_same_mesh(direct, m.to_tri_surface().intersection_mesh());
}

TEST(SurfaceLift, RealRotatedIrapGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface s = Surface::load_irap_classic(path);
    // Fatal, since the loops below use 554 and 451 as fixed bounds.
    ASSERT_EQ(s.geom.ncol, 554u);
    ASSERT_EQ(s.geom.nrow, 451u);

    const StructuredMeshSurface m = to_structured_mesh(s);
    // The lattice read back from the node positions is the file's own.
    const Lattice fit = m.infer_grid(1e-3);
    EXPECT_EQ(fit.ncol, s.geom.ncol);
    EXPECT_EQ(fit.nrow, s.geom.nrow);
    EXPECT_NEAR(fit.xori, s.geom.xori, 1e-6);
    EXPECT_NEAR(fit.yori, s.geom.yori, 1e-6);
    EXPECT_NEAR(fit.xinc, s.geom.xinc, 1e-9);
    EXPECT_NEAR(fit.yinc, s.geom.yinc, 1e-9);
    // Brings both angles into the range from 0 up to 360, so that -30 and 330 count as the same
    // rotation.
    EXPECT_NEAR(std::fmod(fit.rotation + 360.0, 360.0), std::fmod(s.geom.rotation + 360.0, 360.0), 1e-9);
    EXPECT_EQ(fit.yflip, s.geom.yflip);
    EXPECT_EQ(m.stats().count, s.stats().count);

    const IntersectionMesh direct = intersection_mesh(s);
    EXPECT_EQ(direct.vertices.size(), 554u * 451u);
    // Every cell is complete because only positions matter, so undefined values take no triangles
    // away: 2 * 553 * 450 = 497700.
    EXPECT_EQ(direct.triangles.size(), 2u * 553u * 450u);
    std::size_t undefined = 0;
    for (std::size_t j = 0; j < 451; ++j)
        for (std::size_t i = 0; i < 554; ++i) {
            const auto& vtx = direct.vertices[j * 554 + i];
            ASSERT_TRUE(same(vtx[2], s.values(i, j)));
            undefined += std::isnan(vtx[2]);
        }
    EXPECT_GT(undefined, 0u);  // the file has undefined nodes; they stay in the mesh
    // Together with the next line this ties three routes to one mesh: through the structured
    // shell, straight from the lattice, and through the full lift.
    expect_same_mesh(m.intersection_mesh(), direct);
    expect_same_mesh(direct, to_tri_surface(s).intersection_mesh());
}
