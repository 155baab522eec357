/*
 * Checks which nodes reach the gridding, which method each layer gets and what metadata and
 * history the result carries, for triangulated and structured sources. The meshes are small and
 * synthetic, with values chosen so that a wrong node or method shows up as a wrong number. The
 * last case takes a grid read from a file through a mesh and back onto its own lattice.
 */
#include "core/surface/mesh_resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/surface/surface_convert.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Lattice lattice(double xori, double yori, double xinc, double yinc, std::uint64_t ncol, std::uint64_t nrow) {
    return Lattice{xori, yori, xinc, yinc, ncol, nrow, 0.0, false};
}

// A triangulated surface over an 11 x 11 lattice of 10 m cells holding a plane, with
// a categorical lane (codes 1 and 2) and a continuous one.
TriSurface plane_tri() {
    const Lattice g = lattice(0, 0, 10, 10, 11, 11);
    Array2D<double> z(11, 11);
    for (std::size_t i = 0; i < 11; ++i)
        for (std::size_t j = 0; j < 11; ++j) z(i, j) = 20.0 * i + 30.0 * j;
    TriSurface tri = to_tri_surface(Surface::make(g, z));
    std::vector<double> facies, poro;
    // The lanes are filled by walking the mesh's own nodes, so they match its numbering whatever
    // order the lift chose.
    for (const NodeXY& n : tri.mesh().nodes()) {
        // The node at x = 50 already belongs to code 2, so lattice columns 0 to 4 hold 1 and
        // columns 5 to 10 hold 2.
        facies.push_back(n[0] < 50 ? 1.0 : 2.0);
        poro.push_back(0.1 + n[0] / 1000);
    }
    tri.set_attr_with_metadata(
        "facies", facies,
        AttributeMetadata::make("facies", "Facies", AttributeKind::Categorical, std::nullopt, std::nullopt));
    tri.set_attr("poro", poro);
    return tri;
}

// NaN passes because gridding may leave a target node undefined; a blend such as 1.5 does not.
bool code_or_nan(double v) { return std::isnan(v) || v == 1.0 || v == 2.0; }

TEST(MeshResample, CategoricalLanesByNearestNodeTheRestByTheChosenMethod) {
    const TriSurface tri = plane_tri();
    // Spans x 5 to 86 and y 5 to 90.5, inside the mesh. Only target node (5, 10), at (50, 50),
    // falls on a source node, so interpolated values have room to differ from nearest ones.
    const Lattice target = lattice(5, 5, 9, 4.5, 10, 20);
    const Surface s = resample(tri, target, GridMethod::MinimumCurvature);
    EXPECT_EQ(s.geom, target);
    EXPECT_FALSE(s.primary_metadata);
    std::vector<std::string> history = tri.history.entries();
    history.push_back("tri_surface.resample(ncol=10, nrow=20, method=MinimumCurvature)");
    EXPECT_EQ(s.history.entries(), history);
    ASSERT_EQ(s.attr_names(), (std::vector<std::string>{"facies", "poro"}));
    EXPECT_EQ(*s.attr_metadata("facies"), *tri.attr_metadata("facies"));
    EXPECT_EQ(*s.attr_metadata("poro"), *tri.attr_metadata("poro"));
    std::set<double> codes;
    for (const double f : s.attr("facies")->vec()) {
        EXPECT_TRUE(code_or_nan(f)) << f;
        if (!std::isnan(f)) codes.insert(f);
    }
    // Set equality asks for both codes, so a lane that came back all NaN or with one code fails
    // too.
    EXPECT_EQ(codes, (std::set<double>{1.0, 2.0}));
    // The categorical lane is exactly what nearest-node gridding gives; the continuous
    // layers are not.
    const Surface nearest = resample(tri, target, GridMethod::Nearest);
    EXPECT_EQ(s.attr("facies")->vec(), nearest.attr("facies")->vec());
    // Without these two inequalities, a resample that gridded every layer by nearest node would
    // pass.
    EXPECT_NE(s.attr("poro")->vec(), nearest.attr("poro")->vec());
    EXPECT_NE(s.values.vec(), nearest.values.vec());
}

TEST(MeshResample, CategoricalPrimaryLayerKeepsItsMetadataAndCodes) {
    // Promoting the lane makes its values the primary layer, which puts the categorical test on
    // primary_metadata instead of a lane's metadata.
    const std::optional<TriSurface> facies = plane_tri().as_attr_surface("facies");
    ASSERT_TRUE(facies);
    const Surface s = resample(*facies, lattice(3, 3, 7, 7, 12, 12), GridMethod::InverseDistance);
    ASSERT_TRUE(s.primary_metadata);
    EXPECT_EQ(*s.primary_metadata, *facies->primary_metadata);
    for (const double v : s.values.vec()) EXPECT_TRUE(code_or_nan(v)) << v;
    // The entry keeps the requested InverseDistance although the codes were gridded by nearest
    // node.
    EXPECT_EQ(s.history.entries().back(), "tri_surface.resample(ncol=12, nrow=12, method=InverseDistance)");
}

TEST(MeshResample, ALaneWithoutAFiniteValueFailsTheResample) {
    TriSurface tri = plane_tri();
    // The primary layer and the other two lanes are sound, so the refusal can only come from this
    // lane's empty point list.
    tri.set_attr("empty", std::vector<double>(tri.node_count(), kNaN));
    const GeoError e = catch_geo([&] { resample(tri, lattice(0, 0, 5, 5, 4, 4), GridMethod::Nearest); });
    EXPECT_EQ(e.kind(), GeoKind::Tools);
    EXPECT_STREQ(e.what(), "empty input: grid: no points to grid");
}

TEST(MeshResample, TriangulatedNodesNeedFiniteXYAndValue) {
    // A stored mesh may hold nodes without a position: node 4 has no x, node 5 an
    // infinite y, both with a finite value. Neither reaches the gridding, so inverse
    // distance still gives finite values everywhere.
    std::vector<NodeXY> nodes = {{0, 0},     {100, 0},   {0, 100},
                                 {100, 100}, {kNaN, 50}, {50, std::numeric_limits<double>::infinity()}};
    // The two triangles cover the square with nodes 0 to 3; nodes 4 and 5 belong to no triangle
    // but are still in the node list that resample reads.
    std::vector<Triangle> triangles = {{0, 1, 3}, {0, 3, 2}};
    auto shell = std::make_shared<const MeshShell>(
        MeshShell::make(std::move(nodes), std::move(triangles), {}, PolygonSet{}, std::vector<OptLabel>(6)));
    TriSurface tri = TriSurface::from_shell(shell, {1, 2, 3, 4, 1e6, 1e6});
    tri.set_attr("lane", std::vector<double>{-1, -2, -3, -4, -1e6, -1e6});
    for (const GridMethod method : {GridMethod::InverseDistance, GridMethod::Nearest}) {
        const Surface s = resample(tri, lattice(0, 0, 25, 25, 5, 5), method);
        for (std::size_t k = 0; k < s.values.size(); ++k) {
            EXPECT_TRUE(std::isfinite(s.values.data()[k])) << k;
            // Both methods stay within the range of their input values, 1 to 4 here, so a leak of
            // the 1e6 planted on nodes 4 and 5 would break this bound. The lane is the mirror
            // image, hence the lower bound of -4.
            EXPECT_LE(s.values.data()[k], 4.0) << k;
            EXPECT_GE(s.attr("lane")->data()[k], -4.0) << k;
        }
        EXPECT_EQ(s.values(0, 0), 1.0);
        // Target node (4, 4) lies at (100, 100), exactly on source node 3, so both methods must
        // return that node's value unchanged.
        EXPECT_EQ(s.values(4, 4), 4.0);
    }
}

TEST(MeshResample, StructuredNodesNeedFiniteXYAndValue) {
    // A 4 x 4 mesh of 100 m cells; node (1, 1) has no x and node (2, 2) no finite y,
    // both with a finite but outlandish value that must not reach the grid.
    Array2D<double> x(4, 4), y(4, 4), z(4, 4), lane(4, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            x(i, j) = 100.0 * i;
            y(i, j) = 100.0 * j;
            // Gives each node its own number from 0 to 15, so a gridded value tells which node it
            // came from: 15 is (3, 3).
            z(i, j) = static_cast<double>(i + 4 * j);
            lane(i, j) = -z(i, j);
        }
    }
    x(1, 1) = kNaN;
    y(2, 2) = std::numeric_limits<double>::infinity();
    z(1, 1) = z(2, 2) = 1e6;
    lane(1, 1) = lane(2, 2) = -1e6;
    StructuredMeshSurface sm = StructuredMeshSurface::make(x, y, z, std::nullopt, PolygonSet{});
    sm.set_attr("neg", lane);
    // At half the mesh spacing, target nodes (2, 2) and (4, 4) sit where the two spoiled nodes
    // would have been, the likeliest places for a leak to show.
    const Lattice target = lattice(0, 0, 50, 50, 7, 7);
    const Surface s = resample(sm, target, GridMethod::Nearest);
    for (std::size_t i = 0; i < 7; ++i) {
        for (std::size_t j = 0; j < 7; ++j) {
            EXPECT_LT(s.values(i, j), 1e6);
            EXPECT_GT((*s.attr("neg"))(i, j), -1e6);
        }
    }
    EXPECT_EQ(s.values(0, 0), 0.0);
    EXPECT_EQ(s.values(6, 6), 15.0);
    // Target (6, 0) lies at (300, 0), on source node (3, 0), whose z is 3 and lane value -3. A
    // swap of columns and rows would give -12.
    EXPECT_EQ((*s.attr("neg"))(6, 0), -3.0);
    EXPECT_EQ(s.history.entries().back(), "structured_surface.resample(ncol=7, nrow=7, method=Nearest)");
    EXPECT_EQ(s.history.entries().size(), sm.history.entries().size() + 1);
}

TEST(MeshResample, RealGridLiftedAndResampledOntoItselfByNearestNode) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface grid = Surface::load_irap_classic(path);
    const Surface back = resample(to_tri_surface(grid), grid.geom, GridMethod::Nearest);
    ASSERT_EQ(back.geom, grid.geom);
    std::size_t defined = 0;
    for (std::size_t k = 0; k < grid.values.size(); ++k) {
        const double v = grid.values.vec()[k];
        // An undefined node is skipped because nearest-node gridding may fill it from a neighbour.
        // A defined node has itself at distance zero and must return exactly.
        if (std::isnan(v)) continue;
        ++defined;
        ASSERT_EQ(back.values.vec()[k], v) << k;
    }
    // Keeps the test from passing on a grid without a single defined node, where the loop would
    // assert nothing.
    EXPECT_GT(defined, 0u);
}

}  // namespace
}  // namespace revazuv
