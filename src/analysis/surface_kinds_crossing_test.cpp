// Wells crossing each surface kind (regular, structured mesh, triangulated): the
// crossing lies where the surface's values say.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>
#include <optional>

#include "analysis/intersections.hpp"
#include "core/shell/structured_shell.hpp"
#include "core/surface/surface_convert.hpp"
#include "core/surface/tri_surface.hpp"
#include "core/well/trajectory.hpp"

using namespace revazuv;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(SurfaceLift, WellsCrossRegularAndStructuredSurfacesWhereTheirValuesSay) {
    // Values on the plane z = -1000 + 0.1 x - 0.2 y (z up), so every triangle of the
    // mesh lies on it and a vertical well at (x, y) crosses at md = -z (KB 0).
    const auto plane = [](double x, double y) { return -1000 + 0.1 * x - 0.2 * y; };
    const Lattice g{0, 0, 10, 10, 11, 11, 30, false};
    Array2D<double> v(11, 11);
    for (std::size_t i = 0; i < 11; ++i)
        for (std::size_t j = 0; j < 11; ++j) {
            const auto [x, y] = g.node_xy(i, j);
            v(i, j) = plane(x, y);
        }
    const Surface regular = Surface::make(g, v);

    // A curvilinear mesh: columns fan out along x as the rows go north.
    Array2D<double> cx(6, 6), cy(6, 6), cv(6, 6);
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j) {
            cx(i, j) = -50 + 20.0 * i * (1 + 0.05 * j);
            cy(i, j) = -40 + 25.0 * j + 2.0 * i;
            cv(i, j) = plane(cx(i, j), cy(i, j));
        }
    const StructuredMeshSurface curved = StructuredMeshSurface::make(cx, cy, cv, std::nullopt, PolygonSet{});

    const Trajectory well = Trajectory::from_input(TrajectoryInput::stations({{0, 0, 0}, {3000, 0, 0}}), 3, 20, 0);
    const IntersectableRegularSurface regular_view(regular);
    for (const IntersectableSurface* s : std::initializer_list<const IntersectableSurface*>{&regular_view, &curved}) {
        const auto hits = intersections(well, *s, 1e-3);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].md, -plane(3, 20), 1e-4);  // the crossing is found to a tenth of the tolerance
        EXPECT_NEAR(hits[0].xyz.x, 3, 1e-9);
        EXPECT_NEAR(hits[0].xyz.y, 20, 1e-9);
    }

    // An undefined node stays in the mesh and keeps its triangles out of the crossing.
    StructuredMeshSurface holed = curved;
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = 0; j < 6; ++j)
            if (std::hypot(cx(i, j) - 3, cy(i, j) - 20) < 30) holed.values(i, j) = kNaN;
    EXPECT_EQ(holed.intersection_mesh().vertices.size(), 36u);
    EXPECT_TRUE(intersections(well, holed, 1e-3).empty());
}

TEST(TriSurface, AVerticalWellCrossesItOnceAtItsValue) {
    // Values are elevations (z up): -1000 is 1000 below datum, where the straight
    // well from the surface reaches it.
    TriSurface s =
        TriSurface::from_shell(std::make_shared<const MeshShell>(to_mesh_shell(Lattice{10, 20, 5, 5, 3, 2, 0, false})),
                               std::vector<double>(6, -1000.0));
    Trajectory well =
        Trajectory::from_nodes({Node{0, {15, 22, 0}, std::nullopt}, Node{2000, {15, 22, 2000}, std::nullopt}});
    std::vector<SurfaceIntersection> hits = intersections(well, s, 1e-3);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 1000, 1e-6);
    EXPECT_NEAR(hits[0].xyz.z, -1000, 1e-6);
    // An undefined node takes its triangles out of the mesh: no crossing there.
    s.values[1] = kNaN;
    s.values[4] = kNaN;
    EXPECT_TRUE(intersections(well, s, 1e-3).empty());
}

TEST(ToleranceIsALength, AVerticalWellThroughAFlatSurfaceCrossesAtItsDepthAtEveryTolerance) {
    // A flat regular surface at 1000 m (z = -1000) and a straight vertical well: the
    // crossing is md 1000 at every tolerance, within that tolerance. The tolerance is
    // a length along the path, not slack on the dimensionless segment parameter.
    const Lattice g{0, 0, 25, 25, 41, 41, 0, false};
    const Surface flat = Surface::make(g, Array2D<double>(41, 41, -1000.0));
    const IntersectableRegularSurface view(flat);
    const TriSurface tri = TriSurface::from_shell(std::make_shared<const MeshShell>(to_mesh_shell(g)),
                                                  std::vector<double>(41 * 41, -1000.0));
    const Trajectory well =
        Trajectory::from_nodes({Node{0, {412, 388, 0}, std::nullopt}, Node{2000, {412, 388, 2000}, std::nullopt}});
    for (const double tol : {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0, 3.0, 10.0})
        for (const IntersectableSurface* s : std::initializer_list<const IntersectableSurface*>{&view, &tri}) {
            const auto hits = intersections(well, *s, tol);
            ASSERT_EQ(hits.size(), 1u) << tol;
            EXPECT_NEAR(hits[0].md, 1000, tol) << tol;
            EXPECT_NEAR(hits[0].xyz.z, -1000, tol) << tol;
        }
}

TEST(ToleranceIsALength, FarApartStationsCostWhatTheSurfaceNeeds) {
    // Stations 1e12 m apart: the pieces far from the surface are not cut for their
    // length, so the call is quick and finds the one crossing.
    const Lattice g{0, 0, 25, 25, 41, 41, 0, false};
    const Surface flat = Surface::make(g, Array2D<double>(41, 41, -1000.0));
    const IntersectableRegularSurface view(flat);
    std::vector<Node> nodes;
    for (int k = 0; k <= 10; ++k) nodes.push_back(Node{k * 1e12, {412, 388, k * 1e12}, std::nullopt});
    const Trajectory well = Trajectory::from_nodes(nodes);
    const PreparedSurface prepared(view);
    for (int call = 0; call < 3; ++call) {  // the first call and later ones (the value range known)
        const auto hits = intersections(well, prepared, 1e-3);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].md, 1000, 1e-3);
    }
}
