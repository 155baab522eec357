/*
 * Builds small triangle surfaces by hand and checks their lanes, summaries, shell queries, display
 * products and refusals against values that can be worked out on paper. Most cases start from one
 * six-node lattice mesh whose fifth node has no value, so the handling of NaN is exercised along
 * the way. Refusals are caught with catch_geo and compared by their full text, which makes the
 * wording of the messages part of what is fixed here. History entries are compared as whole lists
 * or by the last entry, so an added, lost or reordered entry in those cases fails a test.
 */
#include "core/surface/tri_surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/structured_shell.hpp"
#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

// Marks a node without a value. NaN is unequal to itself, so single NaN results are checked with
// std::isnan, while whole surfaces go through TriSurface::operator==, which counts NaN as equal to
// NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returning a std::string makes EXPECT_EQ compare the text; two character pointers would be
// compared by address.
std::string what(const GeoError& e) { return e.what(); }

// The labelled mesh of a 3 x 2 lattice at origin (10, 20) with spacing 5: six nodes
// numbered row by row, four triangles.
std::shared_ptr<const MeshShell> lattice_shell() {
    // Three columns and two rows without rotation: node j * 3 + i lies at (10 + 5i, 20 + 5j), so
    // node 4 is column 1 of row 1 at (15, 25).
    return std::make_shared<const MeshShell>(to_mesh_shell(Lattice{10, 20, 5, 5, 3, 2, 0, false}));
}

// The NaN falls on node 4; the five finite values add up to 16, which the statistics test relies
// on.
TriSurface sample_surface() { return TriSurface::from_shell(lattice_shell(), {1, 2, 3, 4, kNaN, 6}); }

// Only code 1 has a record, yet the lanes below also hold 2, 3 and -2: a categorical value has to
// be whole, but it needs no entry in the code map.
AttributeMetadata facies_metadata() {
    CodeMap codes;
    codes.emplace("1", CodeRecord::make("sand", "#a0b0c0"));
    return AttributeMetadata::make("facies", "Facies", AttributeKind::Categorical, std::nullopt, codes);
}

TEST(TriSurface, FromShellChecksTheValueCount) {
    auto shell = lattice_shell();
    // Five values for six nodes: the refusal text carries both counts, the given one first.
    const GeoError e = catch_geo([&] { TriSurface::from_shell(shell, {1, 2, 3, 4, 5}); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
    EXPECT_EQ(what(e), "geometry mismatch: TriSurface::from_shell: 5 lane values for 6 shell nodes");

    TriSurface s = sample_surface();
    EXPECT_NE(s.shell, nullptr);
    EXPECT_EQ(s.node_count(), 6u);
    EXPECT_FALSE(s.primary_metadata);
    EXPECT_TRUE(s.attributes.empty());
    EXPECT_EQ(s.history.entries(), std::vector<std::string>{"tri_surface.from_shell"});
}

TEST(TriSurface, LaneResolvesThePrimaryLayerOrANamedLane) {
    TriSurface s = sample_surface();
    TriSurface::Layer primary = s.lane(std::nullopt);
    EXPECT_EQ(primary.label, "values");
    // Compares addresses, not contents: the layer points into the surface instead of holding a
    // copy, so it is usable only while the surface lives and its values stay in place.
    EXPECT_EQ(primary.values, &s.values);
    s.set_attr("porosity", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
    TriSurface::Layer por = s.lane("porosity");
    EXPECT_EQ(por.label, "porosity");
    EXPECT_EQ((*por.values)[5], 0.6);
    // An unknown name is refused by lane, whereas attr and attr_metadata answer the same question
    // with a null pointer (see the next test).
    const GeoError e = catch_geo([&] { s.lane("perm"); });
    EXPECT_EQ(e.kind(), GeoKind::NotFound);
    EXPECT_EQ(what(e), "not found: no attribute layer 'perm'");
}

TEST(TriSurface, SetAttrAppendsOrReplacesInPlace) {
    TriSurface s = sample_surface();
    s.set_attr("a", std::vector<double>(6, 1.0));
    s.set_attr("b", std::vector<double>(6, 2.0));
    // The second write to "a" replaces its values and leaves it ahead of "b", but still adds a
    // history entry of its own, giving three entries for two lanes.
    s.set_attr("a", std::vector<double>(6, 3.0));
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*s.attr("a"), std::vector<double>(6, 3.0));
    EXPECT_EQ(*s.attr_metadata("a"), AttributeMetadata::continuous("a"));
    EXPECT_EQ(s.attr("c"), nullptr);
    EXPECT_EQ(s.attr_metadata("c"), nullptr);
    EXPECT_EQ(s.history.entries(),
              (std::vector<std::string>{"tri_surface.from_shell", "tri_surface.set_attr(name=a)",
                                        "tri_surface.set_attr(name=b)", "tri_surface.set_attr(name=a)"}));
}

TEST(TriSurface, FailedLaneWritesChangeNothing) {
    TriSurface s = sample_surface();
    s.set_attr_with_metadata("facies", {1, 2, 1, kNaN, 2, 1}, facies_metadata());
    // The copy holds values, lanes, metadata and history, so comparing with it after a refusal
    // shows that nothing was half written, not even a history entry.
    const TriSurface before = s;
    struct Case {
        std::function<void(TriSurface&)> op;
        GeoKind kind;
        std::string text;
    };
    // All cases run one after another on the same surface, which already has a categorical lane
    // "facies". Each one breaks a single rule and keeps the rest of its input valid, so the
    // expected message can come from that rule alone.
    const std::vector<Case> cases = {
        {[](TriSurface& t) {
             t.set_attr("x", {1, 2});
         },
         GeoKind::GeometryMismatch, "geometry mismatch: TriSurface::set_attr: 2 lane values for 6 shell nodes"},
        {[](TriSurface& t) { t.set_attr(" x", std::vector<double>(6, 0.0)); }, GeoKind::Parse,
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {[](TriSurface& t) { t.set_attr("", std::vector<double>(6, 0.0)); }, GeoKind::Parse,
         "parse error: attribute metadata id and label must be non-empty, trimmed strings"},
        {[](TriSurface& t) {
             // set_attr takes no metadata, so the existing lane's categorical kind applies and 1.5
             // is refused; under a new name the lane would be continuous and the value accepted.
             t.set_attr("facies", {1, 1.5, 1, 1, 1, 1});
         },
         GeoKind::Parse, "parse error: categorical attribute 'facies' values must be integers or NaN"},
        {[](TriSurface& t) {
             t.set_attr_with_metadata("facies", {1, 2}, facies_metadata());
         },
         GeoKind::GeometryMismatch,
         "geometry mismatch: TriSurface::set_attr_with_metadata: 2 lane values for 6 shell nodes"},
        {[](TriSurface& t) { t.set_attr_with_metadata("zone", std::vector<double>(6, 1.0), facies_metadata()); },
         GeoKind::Parse, "parse error: attribute metadata id 'facies' must match lane name 'zone'"},
        {[](TriSurface& t) {
             AttributeMetadata m = facies_metadata();
             // Units may be absent, as in facies_metadata, but an empty string does not count as
             // absent.
             m.units = "";
             t.set_attr_with_metadata("facies", std::vector<double>(6, 1.0), m);
         },
         GeoKind::Parse, "parse error: attribute metadata units must be null or a non-empty, trimmed string"},
        {[](TriSurface& t) {
             // The fraction sits at the last node, so a check that stopped before the end of the
             // lane would let it through.
             t.set_attr_with_metadata("facies", {1, 1, 1, 1, 1, 0.25}, facies_metadata());
         },
         GeoKind::Parse, "parse error: categorical attribute 'facies' values must be integers or NaN"},
    };
    for (const Case& c : cases) {
        const GeoError e = catch_geo([&] { c.op(s); });
        EXPECT_EQ(e.kind(), c.kind) << c.text;
        EXPECT_EQ(what(e), c.text);
        // Works although the surface holds NaN at node 4 and in the facies lane, because the
        // surface's equality treats NaN as equal to NaN.
        EXPECT_EQ(s, before) << c.text;
    }
}

TEST(TriSurface, CategoricalLaneKeepsItsMetadataAndTakesWholeNumbersNaNAndInfinities) {
    TriSurface s = sample_surface();
    // Written before "facies" so that the order check further down can tell a replacement in place
    // from a removal and append.
    s.set_attr("a", std::vector<double>(6, 0.5));
    s.set_attr_with_metadata("facies", {1, 2, 1, 2, 1, 2}, facies_metadata());
    // The whole-number rule applies to finite values, so NaN and both infinities pass, and so do
    // zero and negative codes.
    s.set_attr("facies", {kNaN, kInf, -kInf, 3, -2, 0});
    EXPECT_EQ(*s.attr_metadata("facies"), facies_metadata());
    EXPECT_EQ((*s.attr("facies"))[4], -2);
    // Replacing through metadata keeps the lane's place.
    s.set_attr_with_metadata("a", std::vector<double>(6, 1.0), AttributeMetadata::continuous("a"));
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "facies"}));
    EXPECT_EQ(s.history.entries().back(), "tri_surface.set_attr_with_metadata(name=a)");
}

TEST(TriSurface, AttrSurfaceSharesTheShellAndPromotesTheLane) {
    TriSurface s = sample_surface();
    // Asking for a lane that does not exist yields an empty optional, not an exception.
    EXPECT_FALSE(s.as_attr_surface("facies"));
    s.set_attr_with_metadata("facies", {1, 2, 1, 2, 1, 2}, facies_metadata());
    // A second lane, added after "facies", shows that the promoted surface drops the other lanes
    // while its history still keeps the entry for setting them.
    s.set_attr("a", std::vector<double>(6, 0.5));
    std::optional<TriSurface> f = s.as_attr_surface("facies");
    ASSERT_TRUE(f);
    // Compares the shared pointers themselves, so an equal but separately built shell would fail.
    EXPECT_EQ(f->shell, s.shell);
    EXPECT_EQ(f->node_count(), s.node_count());
    EXPECT_EQ(f->values, (std::vector<double>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(f->primary_metadata, facies_metadata());
    EXPECT_TRUE(f->attributes.empty());
    std::vector<std::string> h = s.history.entries();
    h.push_back("tri_surface.as_attr_surface(name=facies)");
    EXPECT_EQ(f->history.entries(), h);

    TriSurface c = s.clone();
    EXPECT_EQ(c.shell, s.shell);
    EXPECT_EQ(c, s);
    // The copy has its own lanes, so writing to it must leave the original's "a" at 0.5 even
    // though both use one shell.
    c.set_attr("a", std::vector<double>(6, 9.0));
    EXPECT_EQ(*s.attr("a"), std::vector<double>(6, 0.5));
}

TEST(TriSurface, PointsBboxStatsAndPointSet) {
    TriSurface s = sample_surface();
    std::vector<Point3> pts = s.points();
    ASSERT_EQ(pts.size(), 6u);
    EXPECT_EQ(pts[0], (Point3{10, 20, 1}));
    // The last node is column 2 of row 1: x = 10 + 2 * 5 = 20 and y = 20 + 5 = 25.
    EXPECT_EQ(pts[5], (Point3{20, 25, 6}));
    EXPECT_TRUE(std::isnan(pts[4].z));
    EXPECT_EQ(s.bbox(), (std::array<double, 4>{10, 20, 20, 25}));

    Stats st = s.stats();
    // Statistics leave the NaN node out, giving 5 values with sum 1 + 2 + 3 + 4 + 6 = 16, while
    // points and to_points keep that node.
    EXPECT_EQ(st.count, 5u);
    EXPECT_EQ(st.sum, 16);
    EXPECT_EQ(st.min, 1);
    EXPECT_EQ(st.max, 6);

    // Gives the surface a lane, so that the empty column list below proves lanes are left behind
    // by to_points while the history is carried over.
    s.set_attr("a", std::vector<double>(6, 0.5));
    PointSet p = s.to_points();
    ASSERT_EQ(p.points.size(), 6u);
    EXPECT_TRUE(std::isnan(p.points[4].z));
    EXPECT_TRUE(p.attr_names().empty());
    EXPECT_EQ(p.history.entries(), (std::vector<std::string>{"tri_surface.from_shell", "tri_surface.set_attr(name=a)",
                                                             "tri_surface.to_points()"}));
}

TEST(TriSurface, BboxLeavesNaNCoordinatesOut) {
    auto nan_x = std::make_shared<const MeshShell>(
        MeshShell::make({{kNaN, 1}, {kNaN, -2}, {kNaN, 4}}, {{0, 1, 2}}, {}, PolygonSet{}, {{}, {}, {}}));
    // Every x is NaN, so the x bounds keep their starting infinities, while y still spans -2 to 4:
    // the axes are judged separately. An empty shell leaves all four bounds at their starting
    // values.
    TriSurface s = TriSurface::from_shell(nan_x, {0, 0, 0});
    EXPECT_EQ(s.bbox(), (std::array<double, 4>{kInf, -2, -kInf, 4}));
    auto empty = std::make_shared<const MeshShell>(MeshShell::make({}, {}, {}, PolygonSet{}, {}));
    EXPECT_EQ(TriSurface::from_shell(empty, {}).bbox(), (std::array<double, 4>{kInf, kInf, -kInf, -kInf}));
}

TEST(TriSurface, ShellQueries) {
    TriSurface s = sample_surface();
    EXPECT_EQ(s.components(), 1u);
    EXPECT_EQ(s.wireframe_edges(std::nullopt), s.shell->wireframe());
    EXPECT_EQ(s.wireframe_edges(1), s.shell->wireframe());
    // The lattice is found again from the node positions, so this also pins the numbering and
    // spacing that lattice_shell relies on.
    EXPECT_EQ(s.infer_grid(1e-6), (Lattice{10, 20, 5, 5, 3, 2, 0, false}));

    // Two triangles sharing no node: two components.
    auto apart = std::make_shared<const MeshShell>(MeshShell::make({{0, 0}, {1, 0}, {0, 1}, {5, 5}, {6, 5}, {5, 6}},
                                                                   {{0, 1, 2}, {3, 4, 5}}, {}, PolygonSet{},
                                                                   std::vector<OptLabel>(6)));
    EXPECT_EQ(TriSurface::from_shell(apart, std::vector<double>(6, 0.0)).components(), 2u);
}

TEST(TriSurface, IntersectionMeshIsNodesWithValuesAndTheShellTriangles) {
    TriSurface s = sample_surface();
    // Calls through the base class, as a user of IntersectableSurface would, so the override is
    // what gets tested.
    const IntersectableSurface& as_trait = s;
    IntersectionMesh m = as_trait.intersection_mesh();
    ASSERT_EQ(m.vertices.size(), 6u);
    EXPECT_EQ(m.triangles, s.shell->triangles());
    EXPECT_EQ(m.vertices[1], (std::array<double, 3>{15, 20, 2}));
    EXPECT_EQ(m.vertices[3], (std::array<double, 3>{10, 25, 4}));
    // Checked apart from the other vertices because comparing arrays that contain NaN would fail;
    // x of the same vertex shows that its position is kept.
    EXPECT_TRUE(std::isnan(m.vertices[4][2]));
    EXPECT_EQ(m.vertices[4][0], 15);
}

TEST(TriSurface, ValueLayerAndIsoLinesWorkOnTheChosenLane) {
    // Each value is its column number, so the surface rises from 0 at x = 10 to 2 at x = 20 and
    // its iso-lines run straight along y.
    TriSurface s = TriSurface::from_shell(lattice_shell(), {0, 1, 2, 0, 1, 2});
    s.set_attr("twice", {0, 2, 4, 0, 2, 4});

    ValueLayer primary = s.value_layer(std::nullopt, std::nullopt);
    EXPECT_EQ(primary.name, "values");
    EXPECT_EQ(primary.values, s.values);
    EXPECT_EQ(primary.nodes, s.shell->nodes());
    EXPECT_EQ(primary.range, (std::array<double, 2>{0, 2}));
    ValueLayer twice = s.value_layer("twice", 1);
    EXPECT_EQ(twice.name, "twice");
    EXPECT_EQ(twice.range, (std::array<double, 2>{0, 4}));

    // Level 1 on the primary layer and level 2 on the lane are the same line x = 15.
    IsoLines a = s.iso_lines(std::nullopt, std::vector<double>{1}, std::nullopt, std::nullopt);
    IsoLines b = s.iso_lines(std::nullopt, std::vector<double>{2}, "twice", std::nullopt);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].polylines.size(), 1u);
    EXPECT_EQ(a[0].polylines, b[0].polylines);
    EXPECT_EQ(a[0].polylines[0], (Polyline{{15, 20}, {15, 25}}));

    // Over values 0 to 4 an interval of 2 gives the levels 0, 2 and 4, both ends included, so
    // index 1 holds level 2.
    IsoLines by_interval = s.iso_lines(2.0, std::nullopt, "twice", 0.5);
    ASSERT_EQ(by_interval.size(), 3u);
    EXPECT_EQ(by_interval[1].level, 2);

    EXPECT_EQ(what(catch_geo([&] { s.iso_lines(2.0, std::nullopt, "nope", std::nullopt); })),
              "not found: no attribute layer 'nope'");
    EXPECT_EQ(what(catch_geo([&] { s.value_layer("nope", std::nullopt); })), "not found: no attribute layer 'nope'");
    EXPECT_EQ(what(catch_geo([&] { s.iso_lines(std::nullopt, std::nullopt, std::nullopt, std::nullopt); })),
              "out of range: iso_lines: provide an interval or explicit levels");
}

}  // namespace
}  // namespace revazuv
