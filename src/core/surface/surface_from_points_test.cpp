/*
 * Checks gridding, mesh building and clipping on small lattices whose expected values follow from
 * the node indices, then gridding and clipping on shared data files. Small builders turn lists of
 * rows into point sets with column and row attributes, and the tests vary those rows, the edge
 * kind or the mask. Besides values and geometry, the tests compare exact error texts and the order
 * of history entries, so changing a message or recording an extra step breaks them.
 */
#include "core/surface/surface_from_points.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the message into a std::string, so the text outlives the caught error and can be compared
// whole, prefix included.
template <class F>
std::string error_text(F&& f) {
    return catch_geo(std::forward<F>(f)).what();
}

// A rotated, y-flipped 4 x 3 lattice.
const Lattice kLattice{500, 700, 10, 20, 4, 3, 30, true};

// One point exactly on every node of kLattice, z = 10 i + j, listed row by row.
PointSet points_on_nodes() {
    std::vector<Point3> pts;
    for (std::uint64_t j = 0; j < kLattice.nrow; ++j)
        for (std::uint64_t i = 0; i < kLattice.ncol; ++i) {
            const auto [x, y] = kLattice.node_xy(i, j);
            // As j stays below 3, the value differs at each node: node (2, 1) holds 21 and node
            // (1, 2) holds 12, so a transposed grid cannot pass.
            pts.push_back({x, y, 10.0 * i + j});
        }
    return PointSet::from_coords(std::move(pts));
}

// Points with "column" and "row" attributes: (column, row, x, y, z) rows.
struct Indexed {
    // The indices are doubles like the attribute columns they fill, which lets a test give NaN or
    // 1e12 as an index.
    double column, row, x, y, z;
};
PointSet indexed_points(const std::vector<Indexed>& rows) {
    std::vector<Point3> pts;
    std::vector<double> cols, rws;
    for (const Indexed& r : rows) {
        pts.push_back({r.x, r.y, r.z});
        cols.push_back(r.column);
        rws.push_back(r.row);
    }
    PointSet s = PointSet::from_coords(std::move(pts));
    // Each set_attr call adds a history entry, so setting column before row is part of the history
    // expected further down.
    s.set_attr("column", std::move(cols));
    s.set_attr("row", std::move(rws));
    return s;
}

// Columns 5..7, rows 10..11 on a regular lattice at spacing 10 (column) and 20 (row),
// with (7, 11) missing: five points.
std::vector<Indexed> five_nodes() {
    std::vector<Indexed> rows;
    // Rows run outermost, the order in which to_points lists nodes, and the round trip below
    // compares by position. Column 6, row 11 gets x = 60, y = 220 and value 611.
    for (int r = 10; r <= 11; ++r)
        for (int c = 5; c <= 7; ++c)
            if (!(c == 7 && r == 11)) rows.push_back({double(c), double(r), 10.0 * c, 20.0 * r, 100.0 * c + r});
    return rows;
}

// ---- to_surface ----

TEST(PointsToSurface, GridsOntoTheGivenLatticeAndRecordsTheMethod) {
    const PointSet pts = points_on_nodes();
    // Each node has a point exactly on it, so the nearest point is its own and values can be
    // compared without a tolerance.
    const Surface s = to_surface(pts, kLattice, GridMethod::Nearest);
    EXPECT_EQ(s.geom, kLattice);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(s.values(i, j), 10.0 * i + j) << i << "," << j;
    EXPECT_FALSE(s.primary_metadata);
    EXPECT_TRUE(s.attributes.empty());

    struct Case {
        GridMethod method;
        const char* entry;
    };
    for (const Case& c : {Case{GridMethod::Nearest, "points.to_surface(method=Nearest)"},
                          Case{GridMethod::InverseDistance, "points.to_surface(method=InverseDistance)"},
                          Case{GridMethod::MinimumCurvature, "points.to_surface(method=MinimumCurvature)"}}) {
        EXPECT_EQ(to_surface(pts, kLattice, c.method).history.entries(),
                  (std::vector<std::string>{"points.from_coords", c.entry}));
    }
    // The input set must still hold its single entry after four griddings.
    EXPECT_EQ(pts.history.entries(), std::vector<std::string>{"points.from_coords"});
}

TEST(PointsToSurface, EmptySetIsTheToolkitsEmptyInputError) {
    const GeoError e = catch_geo([] { to_surface(PointSet::from_coords({}), kLattice, GridMethod::InverseDistance); });
    // The kind is checked as well as the text: the toolkit's refusal has to arrive as Tools, not
    // as a geometry inference error.
    EXPECT_EQ(e.kind(), GeoKind::Tools);
    EXPECT_STREQ(e.what(), "empty input: grid: no points to grid");
}

TEST(PointsToSurface, RealPointFileGriddedByNearestHoldsOnlyItsValues) {
    REVAZUV_SHARED_OR_SKIP(path, "points/pointset2.poi");
    const PointSet pts = PointSet::load_irap_points(path);
    ASSERT_GT(pts.points.size(), 3u);
    std::set<double> zs;
    // The bounds start inverted, so the first point replaces all four of them.
    double x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;
    for (const Point3& p : pts.points) {
        zs.insert(p.z);
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    // Twenty columns have 19 gaps and fifteen rows have 14, so the outer nodes land on the
    // bounding box of the points.
    const Lattice g{x0, y0, (x1 - x0) / 19, (y1 - y0) / 14, 20, 15, 0, false};
    const Surface s = to_surface(pts, g, GridMethod::Nearest);
    // Nearest copies an input value and does not blend, so each node's value is looked up in the
    // set exactly.
    for (double v : s.values.vec()) ASSERT_TRUE(zs.count(v)) << v;
    EXPECT_EQ(s.history.entries(), (std::vector<std::string>{"points.load_irap_points(path=" + path + ")",
                                                             "points.to_surface(method=Nearest)"}));
}

// ---- to_structured_surface ----

TEST(PointsToStructuredSurface, PlacesEveryPointExactlyAtItsNode) {
    std::vector<Indexed> rows = five_nodes();
    // Left out before anything is counted: no finite position, or no index.
    rows.push_back({6, 12, kNaN, 1, 1});
    // These extra rows use row 12 or a missing column. Had the two with column 6 been counted, the
    // mesh would have three rows instead of the two expected below.
    rows.push_back({6, 12, kInf, 1, 1});
    rows.push_back({kNaN, 12, 1, 1, 1});
    const PointSet pts = indexed_points(rows);
    const StructuredMeshSurface s = to_structured_surface(pts, GeometryEdge::Occupied, 0.001);

    ASSERT_EQ(s.ncol(), 3u);
    ASSERT_EQ(s.nrow(), 2u);
    // Nodes are offsets from column 5 and row 10. Node (1, 1) is therefore column 6, row 11, at
    // (60, 220), and z(2, 0) is column 7, row 10, with value 710.
    EXPECT_EQ(s.node_xy(1, 1), (std::pair<double, double>{60, 220}));
    EXPECT_EQ(s.z(2, 0), 710);
    // Column 7, row 11 is the node left out of five_nodes, so both its value and its position must
    // be NaN.
    EXPECT_TRUE(std::isnan(s.z(2, 1)));
    EXPECT_TRUE(std::isnan(s.node_xy(2, 1).first));
    EXPECT_TRUE(s.attributes.empty());
    // The missing corner does not prevent the fit. The origin is the position of column 5, row 10,
    // which is (50, 200).
    EXPECT_EQ(s.mesh().nominal_geometry(), (Lattice{50, 200, 10, 20, 3, 2, 0, false}));
    EXPECT_EQ(s.history.entries(),
              (std::vector<std::string>{"points.from_coords", "points.set_attr(name=column)",
                                        "points.set_attr(name=row)", "points.to_structured_surface(edge=Occupied)"}));

    // Back to points: every placed point with its exact position and value, counted from 1.
    const PointSet back = s.to_points();
    const std::vector<Indexed> placed = five_nodes();
    ASSERT_EQ(back.points.size(), placed.size());
    for (std::size_t k = 0; k < placed.size(); ++k) {
        const Indexed& r = placed[k];
        EXPECT_EQ(back.points[k], (Point3{r.x, r.y, r.z}));
        // The way back numbers nodes from 1 and forgets the original start, so column 5 returns as
        // 1 and row 10 returns as 1, hence the 4 and the 9.
        EXPECT_EQ((*back.attr("column"))[k], r.column - 4);
        EXPECT_EQ((*back.attr("row"))[k], r.row - 9);
    }
}

TEST(PointsToStructuredSurface, Refusals) {
    struct Case {
        const char* name;
        std::function<PointSet()> points;
        const char* error;
    };
    // Gives back a builder instead of a set. The inner lambda holds its own copy of the rows,
    // because the outer parameter is gone by the time the loop calls it.
    const auto with_rows = [](std::vector<Indexed> rows) { return [rows] { return indexed_points(rows); }; };
    std::vector<Indexed> duplicate = five_nodes();
    // five_nodes already fills column 6, row 10. The position and value differ here, so it is the
    // index alone that clashes.
    duplicate.push_back({6, 10, 1, 2, 3});
    // Four rows are listed, but the NaN x of the last leaves three usable points, one below the
    // minimum.
    std::vector<Indexed> three_good = {{1, 1, 0, 0, 0}, {2, 1, 1, 0, 0}, {1, 2, 0, 1, 0}, {2, 2, kNaN, 1, 0}};
    const Case cases[] = {
        {"three usable points", with_rows(three_good),
         "geometry inference failed: structured surface conversion requires at least four indexed points"},
        {"a single column", with_rows({{4, 1, 0, 0, 0}, {4, 2, 0, 1, 0}, {4, 3, 0, 2, 0}, {4, 4, 0, 3, 0}}),
         "geometry inference failed: column/row attributes do not span a two-dimensional structured surface"},
        {"two points on one node", with_rows(duplicate),
         "geometry inference failed: multiple points map to structured node column=6, row=10"},
        {"indices spanning more nodes than can be held",
         with_rows({{0, 0, 0, 0, 0}, {1e12, 0, 1, 0, 0}, {0, 1e12, 0, 1, 0}, {1, 1, 1, 1, 0}}),
         "geometry inference failed: column/row attributes span too many nodes (1000000000001 x 1000000000001)"},
        // Four points spanning 20001 x 20001 nodes: above the node budget of 2^28, so
        // refused before three arrays of 400 million nodes are set aside.
        {"indices spanning more nodes than the budget",
         with_rows({{0, 0, 0, 0, 0}, {20000, 0, 1, 0, 0}, {0, 20000, 0, 1, 0}, {20000, 20000, 1, 1, 0}}),
         "geometry inference failed: column/row attributes span too many nodes (20001 x 20001)"},
        // Four points 300 columns and rows apart (the 73-byte CSV of the fuzzer): 90,601
        // nodes, above the 65,536 any set of points may claim (64 per point, at least
        // 2^16), refused at once instead of building a mesh of empty nodes.
        {"four points claiming more nodes than the padding bound",
         with_rows({{0, 0, 0, 0, 0}, {300, 0, 1, 0, 0}, {0, 300, 0, 1, 0}, {300, 300, 1, 1, 0}}),
         "geometry inference failed: column/row attributes span too many nodes (301 x 301)"},
        {"four points far apart within the node ceiling",
         with_rows({{0, 0, 0, 0, 0}, {16000, 0, 1, 0, 0}, {0, 16000, 0, 1, 0}, {16000, 16000, 1, 1, 0}}),
         "geometry inference failed: column/row attributes span too many nodes (16001 x 16001)"},
        {"no topology attributes", [] { return points_on_nodes(); },
         "geometry inference failed: structured surface conversion requires column/row topology attributes"},
        {"full rectangle without a regular lattice",
         with_rows({{1, 1, 0, 0, 0}, {2, 1, 10, 0, 0}, {1, 2, 0, 10, 0}, {2, 2, 13, 14, 0}, {3, 2, 20, 10, 0}}),
         "geometry inference failed: full_rect edge requires a nominal regular geometry; this mesh is curvilinear "
         "\xE2\x80\x94 use the occupied edge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointSet pts = c.points();
        // The case name selects the edge, so renaming the "full" case would change what it tests.
        // In that case column 2, row 2 sits at (13, 14), where a regular lattice would put it at
        // (10, 10), so there is no nominal lattice to draw the rectangle from.
        const GeometryEdge edge =
            std::string(c.name).starts_with("full") ? GeometryEdge::FullRect : GeometryEdge::Occupied;
        EXPECT_EQ(error_text([&] { to_structured_surface(pts, edge, 0.001); }), c.error);
    }
}

TEST(PointsToStructuredSurface, EdgeChoices) {
    const PointSet pts = indexed_points(five_nodes());
    const StructuredMeshSurface rect = to_structured_surface(pts, GeometryEdge::FullRect, 0.001);
    // The rectangle comes from the fitted lattice and not from the occupied nodes, so the missing
    // corner at (70, 220) does not dent it.
    EXPECT_EQ(rect.mesh().edge(), PolygonSet::from_grid_geometry(*rect.mesh().nominal_geometry()));
    EXPECT_EQ(rect.history.entries().back(), "points.to_structured_surface(edge=FullRect)");
    const StructuredMeshSurface hull = to_structured_surface(pts, GeometryEdge::ConvexHull, 0.001);
    EXPECT_EQ(hull.history.entries().back(), "points.to_structured_surface(edge=ConvexHull)");
    // The point (60, 200) lies on the side from (50, 200) to (70, 200), so it adds no vertex to
    // the ring.
    ASSERT_EQ(hull.mesh().edge().polygons.size(), 1u);
    // The hull of the five nodes: (50, 200), (70, 200), (60, 220), (50, 220) and closure.
    EXPECT_EQ(hull.mesh().edge().polygons[0].exterior.size(), 5u);

    // A nominal fit that cannot be made leaves no nominal geometry, not an error.
    const StructuredMeshSurface loose = to_structured_surface(pts, GeometryEdge::Occupied, kNaN);
    // The five nodes are regular, so it is the NaN tolerance that defeats the fit. The call still
    // succeeds because the Occupied edge needs no lattice.
    EXPECT_FALSE(loose.mesh().nominal_geometry());
}

// ---- clip ----

// Unit lattice of 7 x 7 nodes from the origin, values 100 i + j, with a lane and
// primary metadata.
Surface seven_by_seven() {
    const Lattice g{0, 0, 1, 1, 7, 7, 0, false};
    Array2D<double> v(7, 7);
    for (std::size_t i = 0; i < 7; ++i)
        for (std::size_t j = 0; j < 7; ++j) v(i, j) = 100.0 * i + j;
    Surface s = Surface::make(g, v);
    s.set_attr("lane", v);
    // The lane and the metadata let the clip test see that both are dropped. Assigning the
    // metadata directly records no history, unlike set_attr.
    s.primary_metadata = AttributeMetadata::continuous("depth");
    return s;
}

// The ring is closed by repeating its first corner and runs counter-clockwise. It serves as
// exterior and as hole alike, so the direction of a ring is not what tells the two apart.
PlanarRing square(double lo, double hi) { return {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}}; }

TEST(PolygonClip, KeepsNodesStrictlyBetweenExteriorAndHoles) {
    PolygonSet mask = PolygonSet::from_rings({});
    mask.polygons.push_back(Polygon{{}, {}});  // no exterior: matches nothing
    // Both rings pass exactly through lattice nodes, which puts the boundary rule to the test. Of
    // the 25 nodes strictly inside the exterior, 9 touch the hole or lie in it, so 16 keep their
    // values.
    mask.polygons.push_back(Polygon{square(0, 6), {square(2, 4)}});
    const Surface s = seven_by_seven();
    const Surface c = clip(mask, s);

    EXPECT_EQ(c.geom, s.geom);
    for (std::size_t i = 0; i < 7; ++i)
        for (std::size_t j = 0; j < 7; ++j) {
            // On the exterior (0 or 6), on the hole's ring or inside the hole: masked.
            const bool inside_exterior = i >= 1 && i <= 5 && j >= 1 && j <= 5;
            const bool touches_hole = i >= 2 && i <= 4 && j >= 2 && j <= 4;
            if (inside_exterior && !touches_hole)
                EXPECT_EQ(c.values(i, j), s.values(i, j)) << i << "," << j;
            else
                EXPECT_TRUE(std::isnan(c.values(i, j))) << i << "," << j;
        }
    EXPECT_FALSE(c.primary_metadata);
    EXPECT_TRUE(c.attributes.empty());
    // Polygons pushed straight into the mask leave no history, so the mask adds just its
    // from_rings entry, placed between the surface's entries and the clip's own.
    EXPECT_EQ(c.history.entries(), (std::vector<std::string>{"surface.new", "surface.set_attr(name=lane)",
                                                             "mask.polygons.from_rings", "polygons.clip(surface)"}));
    // The source surface keeps its lane; just the clipped copy goes without.
    EXPECT_EQ(s.attr_names(), std::vector<std::string>{"lane"});
}

TEST(PolygonClip, FollowsTheRotatedLatticeAndMasksAllWithoutPolygons) {
    // Rotated 90 degrees: node (i, j) lies at (-j, i).
    Surface s = Surface::make(Lattice{0, 0, 1, 1, 3, 3, 90, false}, Array2D<double>(3, 3, 5.0));
    // The square spans x from -2.5 to -1.5 and y from 0.5 to 1.5, so it holds the single position
    // (-2, 1), which is node (1, 2). Without the rotation that node would lie at (1, 2), outside
    // the square.
    PolygonSet mask = PolygonSet::from_rings({{{-2.5, 0.5, 0}, {-1.5, 0.5, 0}, {-1.5, 1.5, 0}, {-2.5, 1.5, 0}}});
    const Surface c = clip(mask, s);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(std::isnan(c.values(i, j)), !(i == 1 && j == 2)) << i << "," << j;

    // The mask has a history but no polygons, which shows that its entries are carried over even
    // when nothing is kept.
    PolygonSet none;
    none.history.push("polygons.from_rings");
    const Surface all = clip(none, s);
    for (double v : all.values.vec()) EXPECT_TRUE(std::isnan(v));
    EXPECT_EQ(all.history.entries(),
              (std::vector<std::string>{"surface.new", "mask.polygons.from_rings", "polygons.clip(surface)"}));
}

TEST(PolygonClip, RealRotatedGridMaskedByRealPolygons) {
    REVAZUV_SHARED_OR_SKIP(grid_path, "irap/topreek_rota.fgr");
    REVAZUV_SHARED_OR_SKIP(poly_path, "polygons/mypoly.pol");
    const Surface s = Surface::load_irap_classic(grid_path);
    const PolygonSet mask = PolygonSet::load_irap_polygons(poly_path);
    const Surface c = clip(mask, s);
    ASSERT_EQ(c.values.ncol(), 554u);
    ASSERT_EQ(c.values.nrow(), 451u);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < 554; ++i)
        for (std::size_t j = 0; j < 451; ++j) {
            const auto [x, y] = s.geom.node_xy(i, j);
            const double v = c.values(i, j);
            // Asking about one position at a time gives a second answer for each node, to compare
            // with the whole-lattice mask that clip uses.
            if (mask.contains(x, y)) {
                // The grid may itself have NaN nodes inside the polygons. NaN never equals NaN, so
                // that match needs its own test.
                ASSERT_TRUE(v == s.values(i, j) || (std::isnan(v) && std::isnan(s.values(i, j)))) << i << "," << j;
                kept += std::isnan(v) ? 0 : 1;
            } else {
                ASSERT_TRUE(std::isnan(v)) << i << "," << j;
            }
        }
    // Without this check the test would also pass if the polygons missed the grid altogether.
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(c.history.entries().back(), "polygons.clip(surface)");
    // Index 1 follows the one entry expected from loading the surface, so the mask's entries must
    // come directly after it.
    EXPECT_EQ(c.history.entries()[1], "mask.polygons.load_irap_polygons(path=" + poly_path + ")");
}

}  // namespace
}  // namespace revazuv
