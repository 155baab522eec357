/*
 * Tests the surface part of GeoData: insertion, renaming, deletion and replacement across the
 * regular, structured and triangulated kinds. Surfaces are built from one lattice and lifted to
 * the other kinds, so their geometry agrees unless a test alters it. The tests watch two orders
 * separately, the iteration order of a kind's map and the save order that spans the kinds. Refused
 * operations are checked for their exact message, and several for leaving the project unchanged.
 */
#include <cmath>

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

const Lattice kGrid{450000, 6780000, 25, 25, 4, 3, 30, false};

// Gives every node the same value except the last, which is one higher. Tests tell surfaces apart
// by the value at node (0, 0).
Surface grid_surface(double value, const Lattice& g = kGrid) {
    Array2D<double> v(g.ncol, g.nrow, value);
    v(g.ncol - 1, g.nrow - 1) = value + 1;
    return Surface::make(g, std::move(v));
}

// Collects the keys in iteration order, so ElementsAre on the result checks the order as well as
// the content.
template <class Map>
std::vector<std::string> keys(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

const std::string kMismatch =
    "geometry mismatch: replace_surface('{}'): replacement geometry/topology differs "
    "from the stored surface";

// Puts the name in place of the two characters of the {} placeholder, working on a copy so the
// shared text stays intact.
std::string mismatch(const std::string& name) {
    std::string s = kMismatch;
    return s.replace(s.find("{}"), 2, name);
}

TEST(ProjectSurfaces, OneNamespaceAndSaveOrder) {
    GeoData p(Unit::Metres);
    p.insert_surface("A", grid_surface(1));
    p.insert_structured_surface("B", to_structured_mesh(grid_surface(2)));
    p.insert_tri_surface("C", to_tri_surface(grid_surface(3)));
    // The second insert of "A" is ignored and returns the stored surface, so node (0, 0) still
    // reads 1 rather than 9, and the order gains no second "A".
    const Surface& kept = p.insert_surface("A", grid_surface(9));
    EXPECT_EQ(kept.values(0, 0), 1);
    EXPECT_THAT(p.surface_order(), ElementsAre("A", "B", "C"));
    // "A" is held by the regular map, so inserting it as triangulated is an internal error rather
    // than a silent second entry.
    EXPECT_THROW(p.insert_tri_surface("A", to_tri_surface(grid_surface(1))), InternalError);

    EXPECT_EQ(p.surface_ref("B")->kind(), SurfaceKind::Structured);
    EXPECT_EQ(p.surface_ref("C")->kind(), SurfaceKind::Triangulated);
    // Pins the numeric value of the regular kind, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(p.surface_ref("A")->kind()), 0);
    EXPECT_FALSE(p.surface_ref("D"));
    EXPECT_EQ(p.surfaces_named()[0].second, p.surface("A"));
    EXPECT_EQ(p.structured_surfaces_named()[0].first, "B");
    EXPECT_EQ(p.tri_surfaces_named()[0].second, p.tri_surface("C"));
    EXPECT_EQ(p.surface("B"), nullptr);  // lookups are per kind
}

TEST(ProjectSurfaces, RenameKeepsSavePosition) {
    GeoData p(Unit::Metres);
    p.insert_surface("A", grid_surface(1));
    p.insert_surface("Z", grid_surface(2));
    p.insert_tri_surface("T", to_tri_surface(grid_surface(3)));
    p.set_element_tags("A", {"top"});
    p.rename_surface("A", "B");
    EXPECT_THAT(p.surface_order(), ElementsAre("B", "Z", "T"));
    // The map moves the renamed entry to its end, while the save order above keeps it first.
    EXPECT_THAT(keys(p.surface_map()), ElementsAre("Z", "B"));
    EXPECT_THAT(keys(p.element_tags()), ElementsAre("B"));
    p.rename_surface("T", "T2");
    EXPECT_THAT(p.surface_order(), ElementsAre("B", "Z", "T2"));
    EXPECT_NE(p.tri_surface("T2"), nullptr);

    // The destination belongs to a triangulated surface and the source is regular: the clash check
    // spans the kinds.
    EXPECT_EQ(catch_geo([&] { p.rename_surface("B", "T2"); }).text(),
              "parse error: rename_surface: destination 'T2' already exists");
    EXPECT_EQ(catch_geo([&] { p.rename_surface("nope", "X"); }).text(), "not found: surface 'nope'");
    // Equal names return before the lookup, so even an unknown name passes.
    EXPECT_NO_THROW(p.rename_surface("nope", "nope"));
}

TEST(ProjectSurfaces, DeleteRemovesEveryOrderEntry) {
    GeoData p(Unit::Metres);
    p.insert_surface("A", grid_surface(1));
    p.insert_surface("B", grid_surface(1));
    // Removing only the value and storing again lists the name twice in the order.
    p.remove_surface_value("A");
    EXPECT_EQ(p.surface("A"), nullptr);
    p.insert_surface("A", grid_surface(2));
    // The value was removed but its first order entry was not, and the new insert appended
    // another.
    EXPECT_THAT(p.surface_order(), ElementsAre("A", "B", "A"));
    p.set_element_tags("A", {"t"});
    EXPECT_TRUE(p.delete_surface("A"));
    // Both entries of "A" must go. One left behind would name a surface that no longer exists.
    EXPECT_THAT(p.surface_order(), ElementsAre("B"));
    EXPECT_TRUE(p.element_tags().empty());
    EXPECT_FALSE(p.delete_surface("A"));
}

TEST(ProjectSurfaces, ReplaceRegular) {
    GeoData p(Unit::Metres);
    p.insert_surface("A", grid_surface(1));
    p.insert_surface("B", grid_surface(1));
    p.set_element_tags("A", {"t"});

    Lattice turned = kGrid;
    // Differs from the grid's rotation of 30 by only 1e-9 and is still refused, so lattices are
    // compared without a tolerance of that size.
    turned.rotation = 30.000000001;
    EXPECT_EQ(catch_geo([&] { p.replace_surface("A", grid_surface(5, turned)); }).text(), mismatch("A"));
    // The refused replacement left the old values in place.
    EXPECT_EQ(p.surface("A")->values(0, 0), 1);

    // An identical geometry with new values keeps its place, in memory as in the saved
    // order, and its tags.
    const Surface& stored = p.replace_surface("A", grid_surface(5));
    // The returned reference is to the stored surface itself, not to a copy.
    EXPECT_EQ(&stored, p.surface("A"));
    EXPECT_EQ(stored.values(0, 0), 5);
    EXPECT_THAT(keys(p.surface_map()), ElementsAre("A", "B"));
    EXPECT_THAT(p.surface_order(), ElementsAre("A", "B"));
    EXPECT_THAT(keys(p.element_tags()), ElementsAre("A"));

    // Its own lift: the stored kind becomes triangulated.
    p.replace_tri_surface("A", to_tri_surface(grid_surface(7)));
    EXPECT_EQ(p.surface("A"), nullptr);
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(p.tri_surface("A"), nullptr);
    EXPECT_EQ(p.tri_surface("A")->values[0], 7);
    EXPECT_THAT(p.surface_order(), ElementsAre("A", "B"));
    // ... and back to regular, to the place the surface order gives it, which is the
    // order a reopened project lists ...
    p.replace_surface("A", grid_surface(8));
    // While "A" was triangulated the regular map held only "B", so appending would have given B,
    // A. The rebuild follows the save order instead.
    EXPECT_THAT(keys(p.surface_map()), ElementsAre("A", "B"));
    {
        test_support::TempDir dir;
        p.save(dir.path("p.oproj"));
        EXPECT_THAT(keys(GeoData::open(dir.path("p.oproj")).surface_map()), ElementsAre("A", "B"));
    }
    // ... and on to structured.
    p.replace_structured_surface("A", to_structured_mesh(grid_surface(9)));
    EXPECT_EQ(p.surface_ref("A")->kind(), SurfaceKind::Structured);
    // This time the stored surface is already structured, so the value is assigned in place
    // instead of changing maps.
    p.replace_structured_surface("A", to_structured_mesh(grid_surface(10)));
    EXPECT_EQ(p.structured_surface("A")->values(0, 0), 10);

    auto missing = catch_geo([&] { p.replace_tri_surface("X", to_tri_surface(grid_surface(1))); });
    EXPECT_EQ(missing.text(), "not found: surface 'X'");
    // A replacement never creates a surface: the unknown name is refused before anything is
    // stored.
    EXPECT_EQ(p.tri_surface("X"), nullptr);
}

// Runs each pairing of stored and replacement kinds through a fresh project. The refused cases
// reach their error by different routes: a lattice that does not match a mesh, two differing
// triangle signatures, and a lift that throws.
TEST(ProjectSurfaces, ReplacementChecksAcrossKinds) {
    Lattice flipped = kGrid;
    flipped.yflip = true;
    Lattice thin = kGrid;
    thin.ncol = 1;
    struct Case {
        const char* what;
        std::function<void(GeoData&)> store;
        std::function<void(GeoData&)> replace;
        std::string text;  // empty: accepted
    };
    // The cases that use the altered lattices capture them by reference, which holds because the
    // table is used only within this test.
    const std::vector<Case> cases = {
        {"regular by structured lift", [](GeoData& p) { p.insert_surface("S", grid_surface(1)); },
         [](GeoData& p) { p.replace_structured_surface("S", to_structured_mesh(grid_surface(2))); }, ""},
        {"structured by regular",
         [](GeoData& p) { p.insert_structured_surface("S", to_structured_mesh(grid_surface(1))); },
         [](GeoData& p) { p.replace_surface("S", grid_surface(2)); }, ""},
        {"structured by flipped regular",
         [](GeoData& p) { p.insert_structured_surface("S", to_structured_mesh(grid_surface(1))); },
         [&](GeoData& p) { p.replace_surface("S", grid_surface(2, flipped)); }, mismatch("S")},
        {"tri by flipped tri", [](GeoData& p) { p.insert_tri_surface("S", to_tri_surface(grid_surface(1))); },
         [&](GeoData& p) { p.replace_tri_surface("S", to_tri_surface(grid_surface(2, flipped))); }, mismatch("S")},
        {"tri by structured", [](GeoData& p) { p.insert_tri_surface("S", to_tri_surface(grid_surface(1))); },
         [](GeoData& p) { p.replace_structured_surface("S", to_structured_mesh(grid_surface(2))); }, ""},
        // A one-column lattice has no cell to triangulate: the lift's error passes through.
        {"thin regular by tri", [&](GeoData& p) { p.insert_surface("S", grid_surface(1, thin)); },
         [](GeoData& p) { p.replace_tri_surface("S", to_tri_surface(grid_surface(2))); },
         "geometry inference failed: structured shell has no complete cell to triangulate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GeoData p(Unit::Metres);
        c.store(p);
        // Read before the replacement, so the checks below can show that a refusal did not move
        // the surface to another kind.
        const auto kind_before = p.surface_ref("S")->kind();
        if (c.text.empty()) {
            EXPECT_NO_THROW(c.replace(p));
            continue;
        }
        EXPECT_EQ(catch_geo([&] { c.replace(p); }).text(), c.text);
        EXPECT_EQ(p.surface_ref("S")->kind(), kind_before);
        EXPECT_THAT(p.surface_order(), ElementsAre("S"));
    }
}

TEST(ProjectSurfaces, AbsentNodesMatchTheirCopy) {
    // A 3 x 3 EarthVision grid without a row for its last corner: that node is absent.
    test_support::TempDir dir;
    const std::string path =
        dir.write("holed.grd",
                  "# Type: scattered data\n# Version: 6\n# Format: free\n"
                  "# Field: 1 x\n# Field: 2 y\n# Field: 3 z meters\n# Field: 4 column\n# Field: 5 row\n"
                  "# Grid_size: 3 x 3\n# End:\n"
                  "1000 2000 1 1 1\n1050 2000 2 2 1\n1100 2000 3 3 1\n1000 2025 4 1 2\n1050 2025 5 2 2\n"
                  "1100 2025 6 3 2\n1000 2050 7 1 3\n1050 2050 8 2 3\n");
    GeoData p(Unit::Metres);
    // Held as a separate object, because the project's own "S" changes kind several times below
    // while this one is still needed.
    const StructuredMeshSurface stored = p.load_structured_surface("S", path);
    // Confirms the setup: the file has eight rows for nine nodes, and the ninth gets NaN
    // coordinates. NaN never equals itself, so a plain comparison of coordinates would reject even
    // an exact copy.
    ASSERT_TRUE(std::isnan(stored.mesh().x()(2, 2)));

    StructuredMeshSurface copy = stored;
    EXPECT_NO_THROW(p.replace_structured_surface("S", std::move(copy)));
    const TriSurface lifted = stored.to_tri_surface();
    // Structured against triangulated compares signatures. The repeat on the next line compares
    // two triangulated surfaces, and the one after goes back to structured, so the hole has to
    // survive each route.
    EXPECT_NO_THROW(p.replace_tri_surface("S", lifted));
    EXPECT_NO_THROW(p.replace_tri_surface("S", lifted));
    EXPECT_NO_THROW(p.replace_structured_surface("S", StructuredMeshSurface(stored)));

    // A complete grid on the same nodes does not match the holed one.
    Array2D<double> x = stored.mesh().x(), y = stored.mesh().y();
    // Fills the missing corner with the x of the third column and the y of the third row. The edge
    // comes from the stored mesh, so the presence of this node is the geometric difference under
    // test.
    x(2, 2) = 1100;
    y(2, 2) = 2050;
    StructuredMeshSurface complete =
        StructuredMeshSurface::make(x, y, Array2D<double>(3, 3, 1.0), std::nullopt, stored.mesh().edge());
    // "S" is structured again by now, so this compares two meshes node by node. The constant
    // values of 1.0 play no part, since only geometry and topology are checked.
    EXPECT_EQ(catch_geo([&] { p.replace_structured_surface("S", std::move(complete)); }).text(), mismatch("S"));
}

}  // namespace
}  // namespace revazuv
