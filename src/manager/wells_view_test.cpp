/*
 * Checks how a view over project wells is intersected with a surface: which crossings come back,
 * how they are sorted and which bores turn into notes. A fixture holds one well per outcome and a
 * flat test plane that counts its mesh requests, so that the sharing of prepared work can be seen.
 * Further tests cover refused tolerances, renamed wells and a surface without a mesh. The last one
 * compares a crossing of a real grid with a depth worked out by hand.
 */
#include "manager/wells_view.hpp"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/surface/surface_convert.hpp"
#include "manager/project.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A horizontal plane at subsea depth 1000 (z up: -1000) over a wide square.
class Plane : public IntersectableSurface {
public:
    // Mutable because the mesh is requested through a const method; it shows how often the surface
    // was prepared.
    mutable int meshes = 0;
    IntersectionMesh intersection_mesh() const override {
        ++meshes;
        // Four corners and two triangles that share the diagonal from corner 0 to corner 2.
        return {{{-1e4, -1e4, -1000}, {1e4, -1e4, -1000}, {1e4, 1e4, -1000}, {-1e4, 1e4, -1000}},
                {{0, 1, 2}, {0, 2, 3}}};
    }
};

// Stands for a surface that cannot be triangulated; its own error must reach the caller.
class NoMesh : public IntersectableSurface {
public:
    IntersectionMesh intersection_mesh() const override {
        throw GeoError::geometry_inference("structured shell has no complete cell to triangulate");
    }
};

// The reference elevation is 0, so MD equals depth and the plane is met at MD 1000 if the well
// reaches that far.
Well vertical(const std::string& name, double md_end) {
    Well w(name, WellHead{0, 0}, 0);
    w.main_mut().add_trajectory(TrajectoryInput::survey({{0, 0, 0}, {md_end, 0, 0}}));
    return w;
}

// A2 goes in before A10, so the sorted hits differ from the view's order. Miss ends at 500, above
// the plane, and Flat runs inside it.
class WellsViewEval : public ::testing::Test {
protected:
    void SetUp() override {
        Well a2 = vertical("A2", 2000);
        // Down through the plane and back up: two crossings.
        a2.sidetrack_mut("ST").add_trajectory(TrajectoryInput::points({{0, 0, 900}, {0, 0, 1100}, {10, 0, 900}}));
        a2.sidetrack_mut("dry");  // no trajectory: no note, the well has positioned bores
        p.insert_well("A2", std::move(a2));
        p.insert_well("A10", vertical("A10", 1500));
        p.insert_well("NoTraj", Well("NoTraj", {}, 0));
        p.insert_well("Miss", vertical("Miss", 500));
        Well flat("Flat", {}, 0);
        flat.main_mut().add_trajectory(TrajectoryInput::points({{0, 0, 1000}, {50, 0, 1000}}));
        p.insert_well("Flat", std::move(flat));
    }
    GeoData p{Unit::Metres};
    Plane plane;
};

TEST_F(WellsViewEval, AllCrossingsSortedWithNotes) {
    WellIntersectionSet r = p.wells().evaluate(plane, true, 1e-3);
    // One crossing each for A10 and A2's main bore, and two for A2's ST.
    ASSERT_EQ(r.hits.size(), 4u);
    // Labels compare bytewise: A10 before A2; then bore, then MD.
    EXPECT_EQ(r.hits[0].well, "A10");
    EXPECT_EQ(r.hits[1].well, "A2");
    EXPECT_EQ(r.hits[1].bore, "");
    EXPECT_EQ(r.hits[2].bore, "ST");
    EXPECT_EQ(r.hits[3].bore, "ST");
    // ST starts at depth 900, so it meets the plane after 100 on the way down. The way up is about
    // 200.25 long and crosses halfway, near MD 300.12.
    EXPECT_LT(r.hits[2].md, r.hits[3].md);
    EXPECT_NEAR(r.hits[0].md, 1000, 1e-3);  // bisection stops at a tenth of the tolerance
    EXPECT_NEAR(r.hits[0].xyz.z, -1000, 1e-3);
    EXPECT_NEAR(r.hits[2].md, 100, 1e-3);
    // The evaluation labels hits with well and bore but leaves the surface label unset.
    for (const auto& h : r.hits) EXPECT_FALSE(h.surface);

    // Notes are not sorted: they follow the view, where NoTraj precedes Miss.
    EXPECT_THAT(r.skipped,
                ElementsAre(IntersectionDiagnostic{"NoTraj", "", "missing_trajectory", "well has no positioned bore"},
                            IntersectionDiagnostic{"Miss", "", "outside_or_no_intersection",
                                                   "trajectory does not intersect the finite surface geometry"}));
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].well, "Flat");
    EXPECT_EQ(r.failed[0].reason, "coplanar");
    EXPECT_THAT(r.failed[0].message, HasSubstr("is coplanar with the surface; intersection is not a discrete pick"));
    // One mesh, prepared once and shared by every positioned bore.
    EXPECT_EQ(plane.meshes, 1);
}

// With one crossing allowed, ST becomes a failure and contributes no hit, while A2's main bore
// keeps its own.
TEST_F(WellsViewEval, SingleCrossingPerBore) {
    WellIntersectionSet r = p.wells().evaluate(plane, false, 1e-3);
    ASSERT_EQ(r.hits.size(), 2u);
    EXPECT_EQ(r.hits[0].well, "A10");
    EXPECT_EQ(r.hits[1].well, "A2");
    ASSERT_EQ(r.failed.size(), 2u);
    EXPECT_EQ(r.failed[0], (IntersectionDiagnostic{
                               "A2", "ST", "multiple_intersections",
                               "unsupported: trajectory crosses the surface 2 times; call intersections(...) and "
                               "select a crossing explicitly"}));
    // Flat comes after A2 in the view, so its note is second.
    EXPECT_EQ(r.failed[1].reason, "coplanar");
}

TEST_F(WellsViewEval, UnusableToleranceIsRefusedBeforeAnyWork) {
    const double inf = std::numeric_limits<double>::infinity();
    // Covers NaN and infinity of both signs, a negative value and both zeros.
    for (double tolerance : {std::nan(""), -std::nan(""), inf, -inf, -1e-3, 0.0, -0.0}) {
        SCOPED_TRACE(tolerance);
        // The empty view has no bore to intersect, yet it must refuse the tolerance too.
        for (const WellsView& view : {p.wells(), WellsView()}) {
            const GeoError e = catch_geo([&] { view.evaluate(plane, true, tolerance); });
            EXPECT_EQ(e.text(), "out of range: intersection tolerance must be finite and positive");
        }
        NoMesh bad;  // the tolerance comes first, even before the surface's own refusal
        EXPECT_EQ(catch_geo([&] { p.wells().evaluate(bad, false, tolerance); }).kind(), GeoKind::OutOfRange);
    }
    // Over all these calls the plane was never asked for its mesh.
    EXPECT_EQ(plane.meshes, 0);
}

TEST_F(WellsViewEval, RenamedWellsCarryTheirNewName) {
    p.rename_well("A10", "K");
    // The unknown id is dropped and the repeated one is kept, so K is evaluated twice and gives
    // two equal hits.
    const std::vector<std::string> ids = {"K", "nope", "K"};
    WellIntersectionSet r = p.wells_by_ids(ids).evaluate(plane, true, 1e-3);
    ASSERT_EQ(r.hits.size(), 2u);
    EXPECT_EQ(r.hits[0].well, "K");
    EXPECT_EQ(r.hits[1].well, "K");

    // The crossing names the well the project knows, so it can become a top there,
    // and the saved record carries the new name.
    const std::vector<SurfaceIntersection> one = {r.hits[0]};
    // Passes a single hit, because two on the same bore would be refused as multiple crossings.
    // The lookup by the hit's well label succeeds only if that label is the new name.
    p.replace_well_top_set("Plane", one);
    EXPECT_EQ(p.well("K")->main().tops().size(), 1u);
    test_support::TempDir dir;
    const std::string path = dir.path("p.oproj");
    p.save(path);
    EXPECT_EQ(GeoData::open(path).well("K")->name(), "K");

    // An empty view over a usable surface gives three empty lists rather than an error.
    WellIntersectionSet empty = WellsView().evaluate(plane, true, 1e-3);
    EXPECT_TRUE(empty.hits.empty() && empty.skipped.empty() && empty.failed.empty());
}

TEST_F(WellsViewEval, SurfaceWithoutMeshFailsTheCall) {
    NoMesh bad;
    EXPECT_EQ(catch_geo([&] { p.wells().evaluate(bad, true, 1e-3); }).text(),
              "geometry inference failed: structured shell has no complete cell to triangulate");
    // The surface is prepared before the loop over wells, so even an empty view reports it.
    EXPECT_EQ(catch_geo([&] { WellsView().evaluate(bad, false, 1e-3); }).kind(), GeoKind::GeometryInference);
}

TEST(WellsViewRealGrid, CrossesARotatedIrapGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const Surface grid = Surface::load_irap_classic(path);
    ASSERT_EQ(grid.geom.ncol, 554u);  // as the file's header says
    ASSERT_EQ(grid.geom.nrow, 451u);
    // A cell near the middle with four defined corners.
    std::uint64_t ci = 0, cj = 0;
    bool found = false;
    // Walks along row 225 from column 277 and stops at the first usable cell. It reaches column
    // 477 at most, inside the 554 columns checked above.
    for (std::uint64_t d = 0; d < 200 && !found; ++d) {
        const std::uint64_t i = 277 + d, j = 225;
        // Undefined nodes are not finite, and one of them would leave the cell without its full
        // set of corners.
        found = std::isfinite(grid.values(i, j)) && std::isfinite(grid.values(i + 1, j)) &&
                std::isfinite(grid.values(i + 1, j + 1)) && std::isfinite(grid.values(i, j + 1));
        ci = i;
        cj = j;
    }
    ASSERT_TRUE(found);
    // Inside the cell's first triangle, (i, j) (i+1, j) (i+1, j+1): the plane through
    // its corners gives the depth.
    const double u = 0.25, v = 0.1;
    const auto [x, y] = grid.geom.node_xy_f(double(ci) + u, double(cj) + v);
    const double z00 = grid.values(ci, cj), z10 = grid.values(ci + 1, cj), z11 = grid.values(ci + 1, cj + 1);
    const double z = z00 + u * (z10 - z00) + v * (z11 - z10);

    // The well starts at elevation 5000 and drops straight down to 0, so elevation is kb minus MD
    // and the expected hit is at MD kb - z.
    const double kb = 5000;
    GeoData p(Unit::Metres);
    Well in("IN", WellHead{x, y}, kb);
    in.main_mut().add_trajectory(TrajectoryInput::survey({{0, 0, 0}, {kb, 0, 0}}));
    p.insert_well("IN", std::move(in));
    Well out("OUT", WellHead{0, 0}, kb);  // far outside the grid
    out.main_mut().add_trajectory(TrajectoryInput::survey({{0, 0, 0}, {kb, 0, 0}}));
    p.insert_well("OUT", std::move(out));

    const IntersectableRegularSurface surface(grid);
    // Asking for a single crossing also shows that the vertical well meets the grid just once; a
    // second crossing would be a failure note.
    WellIntersectionSet r = p.wells().evaluate(surface, false, 1e-3);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].well, "IN");
    EXPECT_NEAR(r.hits[0].md, kb - z, 1e-3);
    EXPECT_NEAR(r.hits[0].xyz.x, x, 1e-6);
    EXPECT_NEAR(r.hits[0].xyz.y, y, 1e-6);
    EXPECT_NEAR(r.hits[0].xyz.z, z, 1e-3);
    // Missing the grid sideways is a skipped note, not a failure.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].well, "OUT");
    EXPECT_TRUE(r.failed.empty());
}

}  // namespace
}  // namespace revazuv
