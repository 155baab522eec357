/*
 * Exercises the structured mesh surface, a grid of values on a curvilinear shell, from
 * construction through lanes, point export, lattice fitting, display layers, contour lines and
 * EarthVision loading. Small meshes come from curved3x2() or from formulas on the node indices, so
 * the expected coordinates and values can be worked out by hand. Refusals are caught with
 * catch_geo and compared by full message text or by error kind, which makes the wording part of
 * what is pinned here. The large display test differs: it compares the surface's output with a
 * reference built from the same shell converted to a mesh shell.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/surface/structured_surface.hpp"
#include "core/surface/value_layer.hpp"
#include "geometry/contour.hpp"
#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using revazuv::test_support::catch_geo;

namespace {

// Stands for an undefined value when put in a value array and for an absent node when put in a
// coordinate array.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the message into a std::string, so it outlives the temporary error and EXPECT_EQ compares
// characters with the literal instead of two pointers.
std::string what(const GeoError& e) { return e.what(); }

// The vector is read with the row index running fastest: in a 3 x 2 grid the entries belong to (0,
// 0), (0, 1), (1, 0), (1, 1), (2, 0), (2, 1).
Array2D<double> grid(std::size_t ncol, std::size_t nrow, std::vector<double> v) {
    return Array2D<double>(ncol, nrow, std::move(v));
}

// A gently curved 3 x 2 mesh: node (i, j) at x = 10 i + j, y = 5 j + i * i; values
// 1..6 in [i, j] order.
StructuredMeshSurface curved3x2() {
    // Worked corner: node (2, 1) lies at x = 10 * 2 + 1 = 21, y = 5 * 1 + 2 * 2 = 9 and holds 6.
    // Several tests below rely on these numbers, so changing a formula here changes their
    // expectations.
    Array2D<double> x(3, 2), y(3, 2), v(3, 2);
    double k = 1;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
            x(i, j) = 10.0 * i + j;
            y(i, j) = 5.0 * j + i * i;
            v(i, j) = k++;
        }
    return StructuredMeshSurface::make(x, y, v, std::nullopt, PolygonSet{});
}

// Categorical metadata with the codes 1 and 2, one with a colour and one without. Its id is
// "facies", and a lane can take it only under that same name.
AttributeMetadata facies() {
    CodeMap codes;
    codes.insert({"1", CodeRecord::make("sand", "#ffcc00")});
    codes.insert({"2", CodeRecord::make("shale", std::nullopt)});
    return AttributeMetadata::make("facies", "Facies", AttributeKind::Categorical, std::nullopt, codes);
}

}  // namespace

// Both ways of building a surface leave exactly one history entry, and from_shell keeps the
// caller's shell by pointer instead of copying it.
TEST(StructuredMeshSurface, ConstructionChecksShapesAndStartsItsHistory) {
    const StructuredMeshSurface s = curved3x2();
    EXPECT_EQ(s.history.entries(), std::vector<std::string>{"structured_surface.new"});
    EXPECT_EQ(s.ncol(), 3u);
    EXPECT_EQ(s.nrow(), 2u);
    EXPECT_FALSE(s.primary_metadata);
    EXPECT_TRUE(s.attributes.empty());

    const StructuredMeshSurface f = StructuredMeshSurface::from_shell(s.shell, grid(3, 2, std::vector<double>(6, 0)));
    EXPECT_EQ(f.history.entries(), std::vector<std::string>{"structured_surface.from_shell"});
    EXPECT_EQ(f.shell.get(), s.shell.get());

    // All coordinates are zero because these cases are decided by array shapes alone. Each case
    // breaks one rule, so the message shows which check fired; the transposed values are reported
    // under from_shell even though the call is to make.
    const Array2D<double> xy(3, 2, 0.0);
    struct Case {
        const char* name;
        Array2D<double> x, y, v;
        const char* error;
    };
    const Case cases[] = {
        {"values transposed", xy, xy, Array2D<double>(2, 3, 0.0),
         "geometry mismatch: StructuredMeshSurface::from_shell: lane shape (2, 3) != shell (ncol=3, nrow=2)"},
        {"empty shell", Array2D<double>(0, 2), Array2D<double>(0, 2), Array2D<double>(0, 2),
         "geometry mismatch: StructuredShell::new: shape must be non-empty"},
        {"x/y differ", xy, Array2D<double>(3, 3, 0.0), xy,
         "geometry mismatch: StructuredShell::new: x/y shapes differ: x=(3, 2), y=(3, 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(what(catch_geo([&] { StructuredMeshSurface::make(c.x, c.y, c.v, std::nullopt, PolygonSet{}); })),
                  c.error);
    }
}

TEST(StructuredMeshSurface, NodeAccessAndSummaries) {
    StructuredMeshSurface s = curved3x2();
    // Node (1, 1) loses its value 4 but keeps its position, which separates an undefined value,
    // returned as NaN, from an index outside the shape, which throws.
    s.values(1, 1) = kNaN;
    EXPECT_EQ(s.z(2, 1), 6);
    EXPECT_TRUE(std::isnan(s.z(1, 1)));
    EXPECT_EQ(s.node_xy(2, 1), std::make_pair(21.0, 9.0));
    EXPECT_EQ(what(catch_geo([&] { s.z(3, 0); })),
              "out of range: structured surface node (3, 0) outside shape (ncol=3, nrow=2)");
    EXPECT_EQ(what(catch_geo([&] { s.node_xy(0, 2); })),
              "out of range: structured surface node (0, 2) outside shape (ncol=3, nrow=2)");
    EXPECT_EQ(catch_geo([&] { s.z(0, 7); }).kind(), GeoKind::OutOfRange);

    // The order is minimum x, minimum y, maximum x, maximum y; the maxima come from node (2, 1) at
    // (21, 9).
    EXPECT_EQ(s.bbox(), (std::array<double, 4>{0, 0, 21, 9}));
    // The NaN is left out of every figure: 5 nodes are counted and the sum is 21 - 4 = 17.
    const Stats st = s.stats();
    EXPECT_EQ(st.count, 5u);
    EXPECT_EQ(st.sum, 1 + 2 + 3 + 5 + 6);
    EXPECT_EQ(st.min, 1);
    EXPECT_EQ(st.max, 6);
}

// No name selects the primary values, a name selects an attribute lane. A missing lane throws from
// lane() but gives a null pointer from attr() and attr_metadata(), so callers of those two must
// test the result.
TEST(StructuredMeshSurface, LaneLookup) {
    StructuredMeshSurface s = curved3x2();
    const auto primary = s.lane(std::nullopt);
    EXPECT_EQ(primary.label, "values");
    EXPECT_EQ(primary.values, &s.values);
    EXPECT_EQ(what(catch_geo([&] { s.lane("porosity"); })), "not found: no attribute layer 'porosity'");
    s.set_attr("values", Array2D<double>(3, 2, 9.0));  // a lane may be called "values"
    // Comparing addresses proves that the name finds the new attribute while an absent name still
    // reaches the primary array, although both carry the label "values".
    EXPECT_EQ(s.lane("values").values, s.attr("values"));
    EXPECT_EQ(s.lane(std::nullopt).values, &s.values);
    EXPECT_EQ(s.attr_metadata("nothing"), nullptr);
    EXPECT_EQ(s.attr("nothing"), nullptr);
}

// First builds a surface with three lanes, then runs refused operations on it. Setting "a" a
// second time must keep its position in the order, yet it still adds its own history entry.
TEST(StructuredMeshSurface, SetAttrAppendsReplacesInPlaceAndRefusesWithoutChange) {
    StructuredMeshSurface s = curved3x2();
    s.set_attr("a", Array2D<double>(3, 2, 1.0));
    s.set_attr_with_metadata("facies", grid(3, 2, {1, 2, 1, kNaN, 2, 1}), facies());
    s.set_attr("b", Array2D<double>(3, 2, 2.0));
    s.set_attr("a", Array2D<double>(3, 2, 3.0));  // replaced in place
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "facies", "b"}));
    EXPECT_EQ((*s.attr("a"))(2, 1), 3.0);
    // A lane first set with plain values gets default continuous metadata whose id is the lane
    // name.
    EXPECT_EQ(*s.attr_metadata("a"), AttributeMetadata::continuous("a"));
    EXPECT_EQ(s.history.entries(),
              (std::vector<std::string>{"structured_surface.new", "structured_surface.set_attr(name=a)",
                                        "structured_surface.set_attr_with_metadata(name=facies)",
                                        "structured_surface.set_attr(name=b)", "structured_surface.set_attr(name=a)"}));

    // A categorical lane keeps its metadata when set with plain values; NaN and the
    // infinities are allowed.
    s.set_attr("facies", grid(3, 2, {2, kInf, -kInf, kNaN, 1, 1}));
    // Because the metadata survives, later plain values for this lane are still held to whole
    // numbers, which the "categorical fraction" case below depends on.
    EXPECT_EQ(*s.attr_metadata("facies"), facies());
    EXPECT_EQ(s.attr_names()[1], "facies");

    // Each operation takes the surface by reference, so a refusal that had already changed
    // something would be visible to the comparison after it.
    struct Case {
        const char* name;
        std::function<void(StructuredMeshSurface&)> op;
        const char* error;
    };
    const Case cases[] = {
        {"categorical fraction",
         [](auto& t) {
             t.set_attr("facies", grid(3, 2, {1, 2.5, 1, 1, 1, 1}));
         },
         "parse error: categorical attribute 'facies' values must be integers or NaN"},
        {"shape", [](auto& t) { t.set_attr("a", Array2D<double>(2, 3, 0.0)); },
         "geometry mismatch: StructuredMeshSurface::set_attr: lane shape (2, 3) != shell (ncol=3, nrow=2)"},
        {"untrimmed name", [](auto& t) { t.set_attr(" c", Array2D<double>(3, 2, 0.0)); },
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {"empty name", [](auto& t) { t.set_attr("", Array2D<double>(3, 2, 0.0)); },
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {"metadata shape", [](auto& t) { t.set_attr_with_metadata("facies", Array2D<double>(3, 3, 1.0), facies()); },
         "geometry mismatch: StructuredMeshSurface::set_attr_with_metadata: lane shape (3, 3) != shell (ncol=3, "
         "nrow=2)"},
        {"id mismatch", [](auto& t) { t.set_attr_with_metadata("lith", Array2D<double>(3, 2, 1.0), facies()); },
         "parse error: attribute metadata id 'facies' must match lane name 'lith'"},
        {"categorical metadata fraction",
         [](auto& t) { t.set_attr_with_metadata("facies", Array2D<double>(3, 2, 0.5), facies()); },
         "parse error: categorical attribute 'facies' values must be integers or NaN"},
        {"invalid metadata",
         [](auto& t) {
             // The field is written directly after continuous() has returned, so the bad units
             // reach set_attr_with_metadata unchecked and the surface itself has to refuse them.
             AttributeMetadata m = AttributeMetadata::continuous("u");
             m.units = "";
             t.set_attr_with_metadata("u", Array2D<double>(3, 2, 1.0), m);
         },
         "parse error: attribute metadata units must be null or a non-empty, trimmed string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot covers values, lanes, metadata and history together. The facies lane holds
        // a NaN and infinities here, so the equality relies on lane comparison accepting a NaN at
        // the same node on both sides. The cases share one surface; a change left by one would
        // carry over to the next.
        const StructuredMeshSurface before = s;
        EXPECT_EQ(what(catch_geo([&] { c.op(s); })), c.error);
        EXPECT_EQ(s, before);
    }
}

// Promoting a lane gives a surface whose primary values and metadata are the lane's, with no lanes
// of its own. An unknown name gives an empty result, not an error.
TEST(StructuredMeshSurface, AttrSurfaceSharesTheShell) {
    StructuredMeshSurface s = curved3x2();
    s.set_attr_with_metadata("facies", grid(3, 2, {1, 2, 1, 2, 2, 1}), facies());
    EXPECT_FALSE(s.as_attr_surface("missing"));
    const auto a = s.as_attr_surface("facies");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->shell.get(), s.shell.get());
    EXPECT_EQ(a->values, *s.attr("facies"));
    EXPECT_EQ(a->primary_metadata, facies());
    EXPECT_TRUE(a->attributes.empty());
    EXPECT_EQ(a->history.entries().back(), "structured_surface.as_attr_surface(name=facies)");
    // The new surface continues the source's history: two entries from building and setting the
    // lane, then its own as the third.
    EXPECT_EQ(a->history.size(), s.history.size() + 1);

    // A copy shares the shell and owns its values.
    StructuredMeshSurface copy = s;
    // Writing through the copy must leave the original at 1, while the shell pointer stays common
    // to both. Code that edits values in place therefore affects one surface only.
    copy.values(0, 0) = 99;
    EXPECT_EQ(copy.shell.get(), s.shell.get());
    EXPECT_EQ(s.values(0, 0), 1);
}

// Points come out row by row with the column running fastest, the opposite of the array order.
// Column and row attributes count from 1 and keep a node's true position, so a gap shows up as a
// jump in the numbers.
TEST(StructuredMeshSurface, ToPointsSkipsAbsentNodesAndCountsFromOne) {
    // 3 x 2 with node (1, 0) absent and a NaN value at (2, 1).
    Array2D<double> x(3, 2), y(3, 2), v(3, 2);
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) {
            x(i, j) = 100.0 + i;
            y(i, j) = 200.0 + j;
            v(i, j) = 10.0 * i + j;
        }
    // A NaN in x alone makes the node absent; its y and its value 10 stay finite and must still
    // not produce a point.
    x(1, 0) = kNaN;
    v(2, 1) = kNaN;
    const StructuredMeshSurface s = StructuredMeshSurface::make(x, y, v, std::nullopt, PolygonSet{});
    const PointSet p = s.to_points();
    // Six nodes less the absent one. The node with the NaN value is kept as a point with NaN z,
    // since its position is known.
    ASSERT_EQ(p.points.size(), 5u);
    EXPECT_EQ(p.points[0], (Point3{100, 200, 0}));
    EXPECT_EQ(p.points[1], (Point3{102, 200, 20}));
    EXPECT_EQ(p.points[2], (Point3{100, 201, 1}));
    EXPECT_TRUE(std::isnan(p.points[4].z));
    EXPECT_EQ(p.attr_names(), (std::vector<std::string>{"column", "row"}));
    // Row 1 gives columns 1 and 3 because node (1, 0) is skipped; row 2 gives 1, 2, 3.
    EXPECT_EQ(*p.attr("column"), (std::vector<double>{1, 3, 1, 2, 3}));
    EXPECT_EQ(*p.attr("row"), (std::vector<double>{1, 1, 2, 2, 2}));
    EXPECT_EQ(p.history.entries(),
              (std::vector<std::string>{"structured_surface.new", "structured_surface.to_points()"}));
}

TEST(StructuredMeshSurface, InferGridFitsRegularMeshesOnly) {
    // Origin (1000, 2000), steps 25 and 50, 4 columns by 3 rows, turned by 30 degrees. The mesh is
    // generated from this lattice, so the fit has to recover it up to rounding.
    const Lattice g{1000, 2000, 25, 50, 4, 3, 30, false};
    Array2D<double> x(4, 3), y(4, 3);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 3; ++j) std::tie(x(i, j), y(i, j)) = g.node_xy(i, j);
    const StructuredMeshSurface s =
        StructuredMeshSurface::make(x, y, Array2D<double>(4, 3, 0.0), std::nullopt, PolygonSet{});
    const Lattice fit = s.infer_grid(1e-6);
    EXPECT_EQ(fit.ncol, 4u);
    EXPECT_EQ(fit.nrow, 3u);
    EXPECT_NEAR(fit.xinc, 25, 1e-9);
    EXPECT_NEAR(fit.yinc, 50, 1e-9);
    EXPECT_NEAR(fit.rotation, 30, 1e-9);
    // In the first row of the curved mesh y runs 0, 1, 4, which no constant column step can
    // reproduce, so the fit is refused instead of returning an approximation.
    EXPECT_EQ(catch_geo([] { curved3x2().infer_grid(1e-3); }).kind(), GeoKind::GeometryInference);
}

TEST(StructuredMeshSurface, ValueLayerAndIsoLinesRunOnTheShellMesh) {
    StructuredMeshSurface s = curved3x2();
    s.set_attr("depth", grid(3, 2, {0, 10, 20, 30, 40, 50}));
    const ValueLayer primary = s.value_layer(std::nullopt, std::nullopt);
    EXPECT_EQ(primary.name, "values");
    EXPECT_EQ(primary.nodes.size(), 6u);
    // A 3 x 2 mesh has two cells and each is split into two triangles.
    EXPECT_EQ(primary.triangles.size(), 4u);
    // Mesh nodes are numbered rows outer: node 1 is (1, 0), value [1, 0] = 3.
    EXPECT_EQ(primary.values[1], 3);
    EXPECT_EQ(primary.range, (std::array<double, 2>{1, 6}));
    const ValueLayer depth = s.value_layer("depth", 1);
    EXPECT_EQ(depth.name, "depth");
    // Mesh node 3 starts the second row, since 3 = 1 * 3 + 0, while its value 10 is the second
    // entry of the array. The lane is reordered between the two numberings, and mixing them up
    // would give 30 here.
    EXPECT_EQ(depth.values[3], 10);  // node (0, 1)

    // The level 25 lies between 20 at node (1, 0) and 30 at node (1, 1), so the depth lane must
    // yield a line. The primary values stop at 6 and would give none, which shows that the lane
    // name is honoured.
    const IsoLines lines = s.iso_lines(std::nullopt, std::vector<double>{25}, "depth", std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 25);
    EXPECT_FALSE(lines[0].polylines.empty());

    EXPECT_EQ(what(catch_geo([&] { s.value_layer("nope", std::nullopt); })), "not found: no attribute layer 'nope'");
    EXPECT_EQ(what(catch_geo([&] { s.iso_lines(std::nullopt, std::nullopt, std::nullopt, std::nullopt); })),
              "out of range: iso_lines: provide an interval or explicit levels");

    // A single row of nodes encloses no cell. Construction accepts it, and the refusal comes only
    // when triangles are needed, with the same message for layers and lines.
    const StructuredMeshSurface row = StructuredMeshSurface::make(
        Array2D<double>(3, 1, 0.0), Array2D<double>(3, 1, 0.0), Array2D<double>(3, 1, 0.0), std::nullopt, PolygonSet{});
    EXPECT_EQ(what(catch_geo([&] { row.value_layer(std::nullopt, std::nullopt); })),
              "geometry inference failed: structured shell has no complete cell to triangulate");
    EXPECT_EQ(what(catch_geo([&] { row.iso_lines(1.0, std::nullopt, std::nullopt, std::nullopt); })),
              "geometry inference failed: structured shell has no complete cell to triangulate");
}

TEST(StructuredMeshSurface, DisplayProductsFromTheNodeArraysAsThroughTheMeshShell) {
    // A complete curvilinear shell (rotated, bent, with a fold that turns some cells
    // clockwise) is read as a lattice; a shell with an absent node takes the mesh
    // shell. Either way the layer and the lines are those of the mesh shell, to the bit.
    const std::size_t ncol = 23, nrow = 17;
    Array2D<double> x(ncol, nrow), y(ncol, nrow), v(ncol, nrow);
    for (std::size_t i = 0; i < ncol; ++i)
        for (std::size_t j = 0; j < nrow; ++j) {
            const double a = double(i), b = double(j);
            // Node (11, 8) is pushed 40 along x, more than the column step of 25 * 0.866 = 21.65,
            // so it passes its right-hand neighbour and folds the cells around it.
            x(i, j) = 456000.5 + 25 * a * 0.866 - 25 * b * 0.5 + 0.7 * b * b + (i == 11 && j == 8 ? 40.0 : 0.0);
            y(i, j) = 6789000.25 + 25 * a * 0.5 + 25 * b * 0.866 - 0.3 * a * a;
            v(i, j) = 1700 + 30 * std::sin(a / 4) * std::cos(b / 3) + 0.01 * a * b;
        }
    // Two neighbouring undefined values in an otherwise complete shell; they must not be confused
    // with the absent node made below, which lacks a coordinate.
    v(4, 4) = kNaN;
    v(5, 4) = kNaN;
    Array2D<double> x_hole = x;
    x_hole(20, 2) = kNaN;
    // Both shells go through identical checks, so the lattice route and the mesh route are held to
    // one reference.
    for (const Array2D<double>* xs : {&x, &x_hole}) {
        SCOPED_TRACE(xs == &x ? "complete shell" : "shell with an absent node");
        const StructuredMeshSurface s = StructuredMeshSurface::make(*xs, y, v, std::nullopt, PolygonSet{});
        // Confirms that the two passes really take different routes; without it the test could
        // pass while one of them was never run.
        EXPECT_EQ(shell_serves_as_mesh(s.mesh()), xs == &x);
        const MeshShell mesh = s.mesh().to_mesh_shell();
        // Puts the values in mesh node order once; the reference layers and the reference lines
        // below both use it.
        const std::vector<double> on_mesh = grid_lane_on_mesh(mesh, s.values);
        // Covers no stride, the full mesh, strides that do not divide the grid evenly, and 40,
        // which is larger than both dimensions.
        for (std::optional<std::uint64_t> stride : {std::optional<std::uint64_t>{}, {1}, {2}, {3}, {8}, {40}}) {
            // The trace prints 0 when no stride was given; 0 itself is not among the tested
            // strides.
            SCOPED_TRACE(fmt::format("stride {}", stride ? *stride : 0));
            const ValueLayer got = s.value_layer(std::nullopt, stride);
            const ValueLayer want = build_layer_strided(mesh, "values", on_mesh, stride);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.nodes, want.nodes);
            EXPECT_EQ(got.triangles, want.triangles);
            EXPECT_EQ(got.range, want.range);
            // Stops before the loop if the lengths differ, since the loop indexes both vectors
            // with the length of one. NaN is unequal to itself, so the vectors are compared value
            // by value with a pair of NaNs counted as a match.
            ASSERT_EQ(got.values.size(), want.values.size());
            for (std::size_t k = 0; k < got.values.size(); ++k)
                EXPECT_TRUE(got.values[k] == want.values[k] ||
                            (std::isnan(got.values[k]) && std::isnan(want.values[k])))
                    << k;
        }
        const std::vector<double> levels{1690, 1700, 1712.5, 1729.9};
        for (std::optional<double> simplify : {std::optional<double>{}, {0.5}}) {
            // The reference contours the whole mesh first and simplifies afterwards, with an
            // absent tolerance passed on as it is.
            const IsoLines want =
                simplify_iso_lines(contour::contour_trimesh(mesh.nodes(), mesh.triangles(), on_mesh, levels), simplify);
            const IsoLines got = s.iso_lines(std::nullopt, levels, std::nullopt, simplify);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].level, want[k].level);
                EXPECT_EQ(got[k].polylines, want[k].polylines) << k;
            }
        }
        // Levels from an interval come from the same values.
        const IsoLines by_interval = s.iso_lines(10.0, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_FALSE(by_interval.empty());
        // The smallest value is at node (19, 0): 1700 + 30 * sin(4.75), about 1670.02. That is
        // just above 1670, so the first multiple of 10 inside the range is 1680.
        EXPECT_EQ(by_interval.front().level, 1680);
    }
}

namespace {

// A 3 x 2 EarthVision grid on a regular lattice (x step 50, y step 25), rows in file
// order, node (1, 1) null; `bend` curves the second row (node (i, 1) moves by
// bend * i * i along x).
std::string earthvision_3x2(double bend, bool indexed) {
    std::string text =
        "# Type: scattered data\n# Version: 6\n# Format: free\n"
        "# Field: 1 x\n# Field: 2 y\n# Field: 3 z meters\n";
    if (indexed) text += "# Field: 4 column\n# Field: 5 row\n";
    text += "# Null_value: 1e30\n# Grid_size: 3 x 2\n# End:\n";
    const double zs[6] = {1, 2, 3, 4, 1e30, 6};
    for (int k = 0; k < 6; ++k) {
        // File order has the column running fastest: k = 4 gives i = 1, j = 1, the node that holds
        // the null value.
        const int i = k % 3, j = k / 3;
        const double x = 1000 + 50.0 * i + (j == 1 ? bend * i * i : 0.0);
        const double y = 2000 + 25.0 * j;
        text += fmt::format("{} {} {}", fmt_num(x), fmt_num(y), fmt_num(zs[k]));
        if (indexed) text += fmt::format(" {} {}", i + 1, j + 1);
        text += "\n";
    }
    return text;
}

}  // namespace

TEST(StructuredMeshSurfaceEarthVision, LoadsEveryNodeWithItsOutlineAndLattice) {
    test_support::TempDir dir;
    // The indexed file names the position of each node; the other leaves the grid size and the
    // order of the lines to place them. Both must load to the same surface.
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        const std::string path = dir.write(indexed ? "indexed.grd" : "sized.grd", earthvision_3x2(0, indexed));
        const StructuredMeshSurface s = StructuredMeshSurface::load_earthvision_grid(path);
        ASSERT_EQ(s.ncol(), 3u);
        ASSERT_EQ(s.nrow(), 2u);
        EXPECT_EQ(s.history.entries(),
                  std::vector<std::string>{fmt::format("structured_surface.load_earthvision_grid(path={})", path)});
        EXPECT_EQ(s.node_xy(1, 0), std::make_pair(1050.0, 2000.0));
        EXPECT_EQ(s.z(1, 0), 2);
        // The null value becomes NaN, but the node keeps its coordinates, so it still counts as a
        // point and its cells still belong to the outline.
        EXPECT_TRUE(std::isnan(s.z(1, 1)));
        EXPECT_EQ(s.node_xy(1, 1), std::make_pair(1050.0, 2025.0));
        EXPECT_EQ(s.to_points().points.size(), 6u);
        // The outline of the occupied cells: all of them, a 100 x 25 rectangle.
        EXPECT_EQ(s.mesh().edge().polygons.size(), 1u);
        EXPECT_DOUBLE_EQ(s.mesh().edge().area(), 2500);
        // Checked before the dereference below. A regular file also yields its lattice, here
        // origin (1000, 2000) with steps 50 and 25.
        ASSERT_TRUE(s.mesh().nominal_geometry());
        const Lattice& g = *s.mesh().nominal_geometry();
        EXPECT_EQ(g.ncol, 3u);
        EXPECT_EQ(g.nrow, 2u);
        EXPECT_NEAR(g.xinc, 50, 1e-9);
        EXPECT_NEAR(g.yinc, 25, 1e-9);
        EXPECT_NEAR(g.xori, 1000, 1e-9);
        EXPECT_NEAR(g.yori, 2000, 1e-9);
        EXPECT_TRUE(s.attributes.empty());
        EXPECT_FALSE(s.primary_metadata);
    }
}

// A bent grid is no failure: it loads in full and merely lacks a nominal lattice, so users of
// nominal_geometry() must allow for its absence.
TEST(StructuredMeshSurfaceEarthVision, CurvilinearGridLoadsWithoutNominalGeometry) {
    test_support::TempDir dir;
    const std::string path = dir.write("bent.grd", earthvision_3x2(7.5, true));
    const StructuredMeshSurface s = StructuredMeshSurface::load_earthvision_grid(path);
    EXPECT_FALSE(s.mesh().nominal_geometry());
    // The bend moves this node by 7.5 * 2 * 2 = 30, from x = 1100 to 1130.
    EXPECT_EQ(s.node_xy(2, 1), std::make_pair(1130.0, 2025.0));
    EXPECT_EQ(s.z(2, 1), 6);
}

TEST(StructuredMeshSurfaceEarthVision, ReaderAndPlacementErrorsPassThrough) {
    test_support::TempDir dir;
    EXPECT_EQ(catch_geo([&] { StructuredMeshSurface::load_earthvision_grid(dir.path("absent.grd")); }).kind(),
              GeoKind::Io);
    const std::string junk = dir.write("junk.grd", "hello\nworld\n");
    EXPECT_EQ(what(catch_geo([&] { StructuredMeshSurface::load_earthvision_grid(junk); })),
              "unsupported format: EarthVision grid: no header markers and no data rows");
    // The two lines have different coordinates but both end in 3 3, so they claim one node. The
    // message reports the clash as column 1, row 1, not with the numbers in the file.
    const std::string dup = dir.write("dup.grd", "# EarthVision\n0 0 1 3 3\n1 1 2 3 3\n");
    EXPECT_EQ(what(catch_geo([&] { StructuredMeshSurface::load_earthvision_grid(dup); })),
              "geometry inference failed: multiple EarthVision nodes map to column=1, row=1");
}
