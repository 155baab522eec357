/*
 * Checks lattice inference on a small synthetic 4 x 3 lattice and on a real rotated grid, along
 * with the gridding keywords. lattice43 supplies points with matching column/row numbers,
 * optionally nudged off their nodes; attrs_of packs such columns, and leaving them out forces the
 * coordinate path. Failures are compared as text through inference_message, so the wording of the
 * errors is part of what is tested.
 */
#include "core/topology/geometry_inference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "foundation/error.hpp"
#include "testing/errors.hpp"

using namespace revazuv;
using namespace revazuv::points;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A 4 x 3 lattice at spacings 10 (i) and 20 (j), rotated 30 degrees, from (500, 700),
// listed row by row; with 1-based column/row numbers.
struct Lat {
    std::vector<Point3> points;
    std::vector<double> col, row;
};
// Node (i, j) is stored at index 4 * j + i, which the tests rely on when they pick points by
// number. A null nudge leaves the points on the lattice up to rounding.
Lat lattice43(std::function<std::pair<double, double>(int, int)> nudge = nullptr) {
    const double t = 30 * std::numbers::pi / 180;
    const double ux = std::cos(t), uy = std::sin(t);
    Lat l;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) {
            // (ux, uy) is the unit vector along i, and (-uy, ux) the one along j. Node (1, 0)
            // lands near (508.66, 705) and node (0, 1) near (490, 717.32).
            double x = 500 + 10 * i * ux - 20 * j * uy;
            double y = 700 + 10 * i * uy + 20 * j * ux;
            if (nudge) {
                auto [dx, dy] = nudge(i, j);
                x += dx;
                y += dy;
            }
            l.points.push_back({x, y, 1000.0 + i + 10 * j});
            l.col.push_back(i + 1);
            l.row.push_back(j + 1);
        }
    return l;
}

// Takes the columns by value so that each can be moved into the map. Names go in as spelled, which
// lets tests try "Column" or "ROW".
AttrColumns attrs_of(std::vector<std::pair<std::string, std::vector<double>>> cols) {
    AttrColumns a;
    for (auto& [n, v] : cols) a.insert({n, std::move(v)});
    return a;
}

using test_support::inference_message;

// Has to match the text in infer_geometry_with_edge word for word. It starts at the semicolon
// because the fit's own message comes before it.
const std::string kDuplicateTail =
    "; duplicate XY nodes were found and no column/row topology attributes are available. Petrel surface point "
    "exports can lose grid topology in plain IRAP-points form; an EarthVisionGrid export (or a point file carrying "
    "column/row) restores it. Note that topology alone does not make a mesh regular \xE2\x80\x94 if the recovered "
    "mesh is curvilinear it has no GridGeometry at all, and to_structured_surface is the exact representation";

}  // namespace

TEST(GridMethodKind, NamesAndKeywords) {
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(GridMethod::Nearest), 0);
    EXPECT_EQ(static_cast<int>(GridMethod::InverseDistance), 1);
    EXPECT_EQ(static_cast<int>(GridMethod::MinimumCurvature), 2);
    EXPECT_STREQ(grid_method_name(GridMethod::InverseDistance), "InverseDistance");
    EXPECT_STREQ(grid_method_keyword(GridMethod::MinimumCurvature), "min_curvature");
    struct Case {
        const char* word;
        std::optional<GridMethod> want;
    } cases[] = {
        {"nearest", GridMethod::Nearest},
        {" Nearest\t", GridMethod::Nearest},
        {"idw", GridMethod::InverseDistance},
        {"Inverse-Distance", GridMethod::InverseDistance},
        {"inversedistance", GridMethod::InverseDistance},
        {"min curvature", GridMethod::MinimumCurvature},
        {"MINCURVATURE", GridMethod::MinimumCurvature},
        {"minimum_curvature", GridMethod::MinimumCurvature},
        {"minimumcurvature", GridMethod::MinimumCurvature},
        {"kriging", std::nullopt},
        {"near", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_grid_method(c.word), c.want) << c.word;
}

TEST(InferGeometry, IndexPathUsesColumnRowAttributes) {
    // Scramble the positions slightly off the lattice: the index fit absorbs it, and
    // the occupied edge runs through the points' own positions.
    Lat l = lattice43([](int i, int j) { return std::pair{1e-5 * (i - j), 2e-5 * (i + j)}; });
    AttrColumns attrs = attrs_of({{"Column", l.col}, {"ROW", l.row}});
    // The largest nudge, at node (3, 2), is about 1e-4, a tenth of the tolerance. The nudge is
    // linear in i and j, so it slightly changes the lattice itself: a column step grows by about
    // 1.9e-5, which is why the values below are compared within 1e-4.
    auto g = infer_grid_geometry_from_index_attrs(l.points, attrs, 1e-3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ncol, 4u);
    EXPECT_EQ(g->nrow, 3u);
    EXPECT_NEAR(g->xinc, 10, 1e-4);
    EXPECT_NEAR(g->yinc, 20, 1e-4);
    EXPECT_NEAR(g->rotation, 30, 1e-4);
    EXPECT_NEAR(g->xori, 500, 1e-4);
    EXPECT_NEAR(g->yori, 700, 1e-4);

    InferredGeometry r = infer_geometry_with_edge(l.points, attrs, GeometryEdge::Occupied, 1e-3);
    // Exact equality holds because both calls run the same fit on the same input.
    EXPECT_EQ(r.geometry, *g);
    ASSERT_EQ(r.edge.polygons.size(), 1u);
    const auto& ring = r.edge.polygons[0].exterior;
    ASSERT_EQ(ring.size(), 11u);  // 10 vertices, closed
    // Around the outline from column 1, row 1: the bottom row, the right column, the
    // top row backwards, the left column down; every vertex is a point itself.
    const int order[] = {0, 1, 2, 3, 7, 11, 10, 9, 8, 4, 0};
    // Index 7 is column 4, row 2; the inner nodes 5 and 6 never appear. Coordinates are compared
    // without a tolerance, since the index path must take them from the points unchanged.
    for (int k = 0; k < 11; ++k) {
        EXPECT_EQ(ring[k][0], l.points[order[k]].x) << k;
        EXPECT_EQ(ring[k][1], l.points[order[k]].y) << k;
    }
    EXPECT_EQ(infer_geometry(l.points, attrs, 1e-3), *g);
    PointSet set = PointSet::from_coords(l.points);
    set.set_attr("Column", l.col);
    set.set_attr("ROW", l.row);
    EXPECT_EQ(infer_geometry(set, 1e-3), *g);
    EXPECT_EQ(infer_geometry_with_edge(set, GeometryEdge::Occupied, 1e-3).edge, r.edge);

    // No attributes: no index path.
    EXPECT_FALSE(infer_grid_geometry_from_index_attrs(l.points, {}, 1e-3));
    // One attribute alone is treated like none: an empty result and no exception.
    EXPECT_FALSE(infer_grid_geometry_from_index_attrs(l.points, attrs_of({{"column", l.col}}), 1e-3));
}

TEST(InferGeometry, IndexAttributeValues) {
    Lat l = lattice43();
    struct Case {
        const char* name;
        std::function<void(std::vector<double>&)> edit;
        std::string want;  // empty: succeeds
    } cases[] = {
        {"2.5", [](auto& c) { c[1] = 2.5; },
         "geometry inference failed: column attribute contains non-integer grid indices"},
        {"2 plus 4e-7 reads as 2", [](auto& c) { c[1] = 2 + 4e-7; }, ""},
        {"infinity", [](auto& c) { c[1] = kInf; },
         "geometry inference failed: column attribute contains a non-finite value"},
        {"NaN drops the point", [](auto& c) { c[1] = kNaN; }, ""},
        {"length", [](auto& c) { c.pop_back(); },
         "geometry inference failed: column/row attributes must match point count"},
    };
    // Each edit alters the second entry, whose column is 2, or shortens the list to 11 for 12
    // points. It works on a fresh copy, so the cases don't affect one another. An empty want
    // stands for the "<no error>" text that inference_message gives when nothing is thrown.
    for (const auto& c : cases) {
        std::vector<double> col = l.col;
        c.edit(col);
        AttrColumns attrs = attrs_of({{"col", col}, {"row", l.row}});
        std::string got = inference_message([&] { infer_grid_geometry_from_index_attrs(l.points, attrs, 1e-3); });
        EXPECT_EQ(got, c.want.empty() ? "<no error>" : c.want) << c.name;
    }
    // A dropped corner point leaves the lattice and its extent unchanged.
    std::vector<double> col = l.col;
    // Point 0 sits on the origin (500, 700). Column 1 still occurs in rows 2 and 3, and row 1 in
    // columns 2 to 4, so the origin can still be derived without it.
    col[0] = kNaN;
    auto g = infer_grid_geometry_from_index_attrs(l.points, attrs_of({{"col", col}, {"row", l.row}}), 1e-3);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ncol, 4u);
    EXPECT_NEAR(g->xori, 500, 1e-9);
}

TEST(InferGeometry, CoordinatePathUsesLatticePositions) {
    // Points off the lattice by up to 2e-4: the occupied outline runs through the
    // fitted lattice positions, within the tolerance of the points.
    Lat l = lattice43([](int i, int j) { return std::pair{((i + j) % 2 ? 2e-4 : -1e-4), (i % 3 ? 1e-4 : 0.0)}; });
    InferredGeometry r = infer_geometry_with_edge(l.points, {}, GeometryEdge::Occupied, 1e-3);
    EXPECT_EQ(r.geometry.ncol, 4u);
    EXPECT_EQ(r.geometry.nrow, 3u);
    EXPECT_NEAR(r.geometry.rotation, 30, 1e-3);
    ASSERT_EQ(r.edge.polygons.size(), 1u);
    const auto& ring = r.edge.polygons[0].exterior;
    ASSERT_EQ(ring.size(), 11u);
    const Lattice& lat = r.geometry;
    bool any_moved = false;
    for (const auto& v : ring) {
        // Mapping a vertex back to lattice indices must give whole numbers, which shows that it is
        // a node and not a nudged point.
        auto ij = lat.xy_to_ij(v[0], v[1]);
        ASSERT_TRUE(ij);
        EXPECT_NEAR(ij->first, std::round(ij->first), 1e-9);  // a lattice node
        EXPECT_NEAR(ij->second, std::round(ij->second), 1e-9);
        double best = kInf;
        for (const auto& p : l.points) best = std::min(best, std::hypot(p.x - v[0], p.y - v[1]));
        EXPECT_LE(best, 1e-3);
        // Had the ring used the points' own positions, best would be 0 at each vertex. One vertex
        // with a positive distance is enough to tell the two apart.
        any_moved = any_moved || best > 0;
    }
    EXPECT_TRUE(any_moved);

    // FullRect: the four lattice corners; infer_geometry gives the same geometry.
    InferredGeometry rect = infer_geometry_with_edge(l.points, {}, GeometryEdge::FullRect, 1e-3);
    EXPECT_EQ(rect.edge, PolygonSet::from_grid_geometry(rect.geometry));
    // Four corners, with the first repeated to close the ring.
    EXPECT_EQ(rect.edge.polygons[0].exterior.size(), 5u);
    EXPECT_EQ(infer_geometry(l.points, {}, 1e-3), rect.geometry);

    // ConvexHull: the hull of the points themselves.
    InferredGeometry hull = infer_geometry_with_edge(l.points, {}, GeometryEdge::ConvexHull, 1e-3);
    EXPECT_EQ(hull.edge.history.entries(), std::vector<std::string>{"polygons.convex_hull_xy"});
    ASSERT_EQ(hull.edge.polygons.size(), 1u);
    // The sides are 3 * 10 and 2 * 20, giving 1200. Nudges up to about 2.2e-4 along a perimeter of
    // 140 can change that by roughly 0.03, hence the slack of 0.05.
    EXPECT_NEAR(hull.edge.area(), 30 * 40, 0.05);
}

TEST(InferGeometry, FailuresAndTheDuplicateXyHint) {
    Lat l = lattice43();
    auto dup = l.points;
    // Repeats node (1, 1) and brings the count to 13, the length of the single-attribute columns
    // below.
    dup.push_back(dup[5]);
    // Two points within the tolerance of each other but on either side of a rounding
    // boundary of x / t: no duplicate key, so no hint.
    auto near = l.points;
    // With a tolerance of 1e-3 the x keys are 0.5 rounded to 1 and 0.49 rounded to 0.
    near[5] = {0.0005, 0.0, 0};
    near.push_back({0.00049, 0.0, 0});
    const std::string same_node = "geometry inference failed: multiple points map to the same inferred grid node";
    // The zero tolerance case also has attributes of the wrong length, so its message proves that
    // the tolerance is checked first. A lone column or row attribute doesn't enable the index path
    // but does suppress the hint, leaving same_node bare.
    struct Case {
        const char* name;
        std::vector<Point3> points;
        AttrColumns attrs;
        GeometryEdge edge;
        double tol;
        std::string want;
    } cases[] = {
        {"zero tolerance, before any attribute", l.points, attrs_of({{"col", {1}}, {"row", {1}}}),
         GeometryEdge::FullRect, 0.0, "geometry inference failed: tolerance must be a finite positive number"},
        {"NaN tolerance",
         l.points,
         {},
         GeometryEdge::FullRect,
         kNaN,
         "geometry inference failed: tolerance must be a finite positive number"},
        {"duplicate XY without attributes", dup, {}, GeometryEdge::FullRect, 1e-3, same_node + kDuplicateTail},
        {"duplicate XY with a column attribute alone", dup, attrs_of({{"column", std::vector<double>(13, 1.0)}}),
         GeometryEdge::FullRect, 1e-3, same_node},
        {"duplicate XY with a row attribute alone", dup, attrs_of({{"Row", std::vector<double>(13, 1.0)}}),
         GeometryEdge::FullRect, 1e-3, same_node},
        {"close points on either side of a rounding boundary",
         near,
         {},
         GeometryEdge::FullRect,
         1e-3,
         "<not the hint>"},
        {"three points",
         {l.points[0], l.points[1], l.points[4]},
         {},
         GeometryEdge::FullRect,
         1e-3,
         "geometry inference failed: at least four finite points are required"},
    };
    for (const auto& c : cases) {
        std::string got = inference_message([&] { infer_geometry_with_edge(c.points, c.attrs, c.edge, c.tol); });
        // This want is a marker, not a message: the call must fail and must not mention
        // duplicates, whatever else it says.
        if (c.want == "<not the hint>") {
            EXPECT_EQ(got.find("duplicate XY"), std::string::npos) << c.name << ": " << got;
            EXPECT_NE(got, "<no error>") << c.name;
        } else {
            EXPECT_EQ(got, c.want) << c.name;
        }
    }
}

#include "testing/grid_nodes.hpp"

TEST(InferGeometry, RealRotatedIrapGrid) {
    auto g = test_support::real_grid_nodes();
    // An empty point list means there is no data to measure against.
    if (g.points.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data folder absent";
    const auto& geo = g.grid.geometry;
    InferredGeometry r = infer_geometry_with_edge(g.points, {}, GeometryEdge::Occupied, 1e-3);
    // Index ranges include both ends, hence the + 1.
    EXPECT_EQ(r.geometry.ncol, static_cast<std::uint64_t>(g.imax - g.imin + 1));
    EXPECT_EQ(r.geometry.nrow, static_cast<std::uint64_t>(g.jmax - g.jmin + 1));
    EXPECT_NEAR(r.geometry.xinc, geo.xinc, 1e-9);
    EXPECT_NEAR(r.geometry.yinc, geo.yinc, 1e-9);
    // Bare coordinates don't tell which end of the grid the numbering starts from, and here the
    // fit settles on the lattice turned by half a circle. The index path further down recovers the
    // file's own rotation.
    EXPECT_NEAR(r.geometry.rotation, geo.rotation - 180, 1e-7);
    // Outer outlines count positive, holes negative: together they cover exactly the
    // complete cells.
    double area = 0;
    for (const auto& p : r.edge.polygons) area += signed_ring_area(p.exterior);
    EXPECT_NEAR(area, static_cast<double>(g.complete_cells) * geo.xinc * geo.yinc, 1e-3);

    // The same nodes with the file's column/row as attributes take the index path.
    AttrColumns attrs;
    // The iterator constructor converts the file's column numbers to double, the type attribute
    // columns hold.
    attrs.insert({"COLUMN", std::vector<double>(g.col.begin(), g.col.end())});
    attrs.insert({"row", std::vector<double>(g.row.begin(), g.row.end())});
    InferredGeometry ri = infer_geometry_with_edge(g.points, attrs, GeometryEdge::Occupied, 1e-3);
    EXPECT_NEAR(ri.geometry.rotation, geo.rotation, 1e-7);
    // A half turn swaps neither axis, so the counts agree between the two paths, and the area
    // covered below must agree as well.
    EXPECT_EQ(ri.geometry.ncol, r.geometry.ncol);
    double area_i = 0;
    for (const auto& p : ri.edge.polygons) area_i += signed_ring_area(p.exterior);
    EXPECT_NEAR(area_i, area, 1e-3);
}
