/*
 * Checks the surface comparisons on shells and meshes derived from one small lattice, changing one
 * aspect at a time to show which differences count. Identical geometry must match, the smallest
 * change to a coordinate must not, and a different nominal lattice must be ignored. The NaN cases
 * show that absent nodes match between two shells or two signatures but not against a lattice.
 */
#include "manager/surface_match.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace revazuv {
namespace {

// Four columns by three rows, so node indices run to (3, 2). The rotation of 30 gives the tests
// coordinates that are not simple multiples of the increments.
const Lattice kGrid{1000.5, 2000.25, 25, 12.5, 4, 3, 30, false};

// Builds a shell from arrays the test has altered, with an outline chosen separately, so nodes and
// rings can disagree on purpose.
StructuredShell shell_with(Array2D<double> x, Array2D<double> y, const PolygonSet& edge,
                           std::optional<Lattice> nominal = std::nullopt) {
    return StructuredShell::make(std::move(x), std::move(y), nominal, edge);
}

TEST(SurfaceMatch, RegularAgainstStructured) {
    const StructuredShell same = to_structured_shell(kGrid);
    EXPECT_TRUE(surface_match::regular_matches_structured(kGrid, same));

    struct Case {
        const char* what;
        StructuredShell shell;
        bool matches;
    };
    Array2D<double> x = same.x(), y = same.y();
    Array2D<double> nudged = x;
    nudged(3, 2) = std::nextafter(nudged(3, 2), 1e300);  // one ulp on the last node visited
    Array2D<double> absent = x;
    absent(1, 1) = std::numeric_limits<double>::quiet_NaN();
    Lattice flipped = kGrid;
    flipped.yflip = true;
    Lattice bigger = kGrid;
    bigger.ncol = 5;
    // The first case differs from the matching shell in its nominal lattice alone. The flipped
    // lattice at the end has the same counts as kGrid, so it is refused on coordinates, whereas
    // the five-column one is refused on counts.
    const std::vector<Case> cases = {
        {"nominal geometry ignored", shell_with(x, y, same.edge(), flipped), true},
        {"one node off by an ulp", shell_with(nudged, y, same.edge()), false},
        {"an absent node", shell_with(absent, y, same.edge()), false},
        {"another outline", shell_with(x, y, PolygonSet::from_grid_geometry(flipped)), false},
        {"no outline", shell_with(x, y, PolygonSet{}), false},
        {"other counts", to_structured_shell(bigger), false},
        {"the y-flipped lattice", to_structured_shell(flipped), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(surface_match::regular_matches_structured(kGrid, c.shell), c.matches) << c.what;
}

TEST(SurfaceMatch, StructuredAgainstStructured) {
    const StructuredShell a = to_structured_shell(kGrid);
    EXPECT_TRUE(surface_match::structured_matches_structured(a, a));
    Lattice other = kGrid;
    other.xinc = 26;
    // The increment of 26 is only the nominal lattice here, and the arrays are those of a. In the
    // next check the nodes themselves are laid out with it, so they differ.
    EXPECT_TRUE(surface_match::structured_matches_structured(a, shell_with(a.x(), a.y(), a.edge(), other)));
    EXPECT_FALSE(surface_match::structured_matches_structured(a, to_structured_shell(other)));
    Array2D<double> y = a.y();
    // Doubles near 2000 are about 2.3e-13 apart, so adding 1e-9 does change the stored value. No
    // tolerance absorbs it.
    y(0, 0) += 1e-9;
    EXPECT_FALSE(surface_match::structured_matches_structured(a, shell_with(a.x(), y, a.edge())));
    // An absent (NaN) node matches an absent node at the same place only.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The hole is at (2, 1) in both x and y_holed, while x_elsewhere has its hole at (1, 2). The
    // last check thus pairs NaN with a number at both places.
    Array2D<double> x = a.x(), y_holed = a.y(), x_elsewhere = a.x();
    x(2, 1) = nan;
    y_holed(2, 1) = nan;
    x_elsewhere(1, 2) = nan;
    const StructuredShell holed = shell_with(x, y_holed, a.edge());
    EXPECT_TRUE(surface_match::structured_matches_structured(holed, shell_with(x, y_holed, a.edge())));
    EXPECT_FALSE(surface_match::structured_matches_structured(holed, a));
    EXPECT_FALSE(surface_match::structured_matches_structured(a, holed));
    EXPECT_FALSE(surface_match::structured_matches_structured(holed, shell_with(x_elsewhere, y_holed, a.edge())));
}

TEST(SurfaceMatch, MeshSignatures) {
    const MeshShell mesh = to_mesh_shell(kGrid);
    const SurfaceGeometrySignature sig = surface_match::signature_of(mesh);
    EXPECT_EQ(sig.nodes, mesh.nodes());
    EXPECT_EQ(sig.triangles, mesh.triangles());
    EXPECT_EQ(sig.labels, mesh.labels());
    EXPECT_EQ(sig.wireframe, mesh.wireframe());
    EXPECT_EQ(sig.rings, mesh.edge().rings());
    EXPECT_EQ(sig, surface_match::signature_of(to_mesh_shell(kGrid)));

    Lattice rotated = kGrid;
    // A change in the sixth decimal of the rotation is enough to move nodes and make the
    // signatures differ.
    rotated.rotation = 30.000001;
    EXPECT_NE(sig, surface_match::signature_of(to_mesh_shell(rotated)));

    SurfaceGeometrySignature unlabelled = sig;
    // Clears one label and leaves the rest, so a label that is present must not equal an absent
    // one.
    unlabelled.labels.back().reset();
    EXPECT_NE(sig, unlabelled);
    SurfaceGeometrySignature ringless = sig;
    ringless.rings.clear();
    EXPECT_NE(sig, ringless);

    // NaN coordinates (nodes or ring points) match NaN at the same place only.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SurfaceGeometrySignature holed = sig;
    holed.nodes[1][0] = nan;
    holed.rings[0][0].z = nan;
    EXPECT_EQ(holed, SurfaceGeometrySignature(holed));
    EXPECT_NE(holed, sig);
    SurfaceGeometrySignature elsewhere = holed;
    // Puts the number back at node 1 and moves the NaN to node 2: both signatures have equally
    // many NaNs, and only their position differs.
    elsewhere.nodes[1][0] = sig.nodes[1][0];
    elsewhere.nodes[2][0] = nan;
    EXPECT_NE(holed, elsewhere);
    EXPECT_TRUE(surface_match::same_coordinate(-0.0, 0.0));
    EXPECT_FALSE(surface_match::same_coordinate(nan, 0.0));
}

}  // namespace
}  // namespace revazuv
