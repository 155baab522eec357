/*
 * Tests the GeoJSON loaders end to end: JSON text is written to a temporary file, loaded, and the
 * resulting points, attribute columns or ring polygons are compared. The point tests follow how a
 * feature's last geometry and its properties become rows and padded columns. The ring tests follow
 * how lines and polygon rings are grouped into exteriors and holes. The last tests pin the error
 * kinds and texts, which both loaders share apart from their prefix, and the nesting limit.
 */
#include "io/vector_readers.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

// The directory lives until the loader has returned, and the result owns its data. A loader error
// passes through to the caller, which the nesting test relies on in the ring counterpart below.
PointData points_of(std::string_view json) {
    test_support::TempDir dir;
    return vector::load_point_set_geojson(dir.write("p.geojson", json));
}
RingPolygons rings_of(std::string_view json) {
    test_support::TempDir dir;
    return vector::load_polygon_rings_geojson(dir.write("r.geojson", json));
}
// Lists the column names in the map's iteration order, so that comparing with a vector checks the
// order of the columns as well as their names.
std::vector<std::string> names_of(const PointData& p) {
    std::vector<std::string> out;
    for (const auto& [name, values] : p.attributes) out.push_back(name);
    return out;
}

// The second feature has no "b", and its "c" is a string, which creates no column. A boolean
// becomes 1 or 0, so "a" holds 1 for true and then 2.5.
TEST(GeoJsonPoints, FeatureCollectionPropertiesBecomeColumns) {
    PointData p = points_of(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": {"b": 1, "a": true}},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [3, 4, 5]}, "properties": {"c": "x", "a": 2.5}}
    ]})");
    EXPECT_EQ(p.xyz, (std::vector<Point3>{{1, 2, 0}, {3, 4, 5}}));
    // "b" is written first in the file, yet "a" leads: within one feature the reader delivers the
    // properties in key order, and first-seen order builds on that.
    EXPECT_EQ(names_of(p), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.attributes.at("a"), (std::vector<double>{1, 2.5}));
    // The size is checked before indexing, and the elements are compared one by one because NaN is
    // not equal to itself and would fail a vector comparison.
    ASSERT_EQ(p.attributes.at("b").size(), 2u);
    EXPECT_EQ(p.attributes.at("b")[0], 1);
    EXPECT_TRUE(std::isnan(p.attributes.at("b")[1]));
}

// The first feature has no geometry, so it registers its names but adds no row. The line and the
// polygon give one row each, rows 0 and 1, and the multipoint gives rows 2 and 3.
TEST(GeoJsonPoints, FeatureRules) {
    PointData p = points_of(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "geometry": null, "properties": {"only_here": 7, "A": 1}},
        {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[0, 0], [8, 9, 10]]},
         "properties": {"A": null, "a": [1], " x ": false, "big": 9007199254740993, "u": 18446744073709551615}},
        {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1]], [[5, 5], [6, 6]]]},
         "properties": {"A": -3, "obj": {"k": 1}}},
        {"type": "Feature", "geometry": {"type": "GeometryCollection", "geometries": [
            {"type": "MultiPoint", "coordinates": [[1, 1], [2, 2]]}]}}
    ]})");
    // Each feature contributes the last coordinate its geometry delivers, a multipoint
    // every position.
    EXPECT_EQ(p.xyz, (std::vector<Point3>{{8, 9, 10}, {6, 6, 0}, {1, 1, 0}, {2, 2, 0}}));
    // First-seen order; names exactly as written (case and blanks kept); null,
    // arrays, objects and strings give no column.
    EXPECT_EQ(names_of(p), (std::vector<std::string>{"A", "only_here", " x ", "big", "u"}));
    // The first feature registers "A", but its value 1 is dropped for want of a point. The
    // polygon's feature then pads the column with NaN up to row 1 and writes -3 there. The
    // multipoint's feature has no properties, so the final conversion fills rows 2 and 3 with NaN.
    const auto& a = p.attributes.at("A");
    EXPECT_TRUE(std::isnan(a[0]));
    EXPECT_EQ(a[1], -3);
    EXPECT_TRUE(std::isnan(a[2]));
    EXPECT_TRUE(std::isnan(a[3]));
    for (double v : p.attributes.at("only_here")) EXPECT_TRUE(std::isnan(v));  // seen only without a point
    // The value false is numeric and gives 0, unlike null, which would leave NaN.
    EXPECT_EQ(p.attributes.at(" x ")[0], 0);
    EXPECT_EQ(p.attributes.at("big")[0], 9007199254740992.0);  // rounded to the nearest double
    // The value 2^64 - 1 does not fit a signed 64-bit integer, and the nearest double is 2^64.
    EXPECT_EQ(p.attributes.at("u")[0], 18446744073709551616.0);
}

// In the third feature (9, 9) is pending first, and the empty multipoint leaves it there. The
// point (10, 10) replaces it, and the first position of the last multipoint clears that in turn,
// so (11, 11) and (12, 12) remain. The features thus give 1 + 3 + 2 = 6 rows.
TEST(GeoJsonPoints, MultiPointGivesOnePointPerPositionWithTheFeatureProperties) {
    PointData p = points_of(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"v": 1}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
        {"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": [[1, 2, 3], [4, 5, 6], [7, 8]]},
         "properties": {"v": 2, "w": 9}},
        {"type": "Feature", "properties": {"v": 3}, "geometry": {"type": "GeometryCollection", "geometries": [
            {"type": "MultiPoint", "coordinates": [[9, 9]]}, {"type": "MultiPoint", "coordinates": []},
            {"type": "Point", "coordinates": [10, 10]}, {"type": "MultiPoint", "coordinates": [[11, 11], [12, 12]]}]}}
    ]})");
    EXPECT_EQ(p.xyz, (std::vector<Point3>{{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 0}, {11, 11, 0}, {12, 12, 0}}));
    EXPECT_EQ(p.attributes.at("v"), (std::vector<double>{1, 2, 2, 2, 3, 3}));
    // "w" first appears with the second feature, whose points are rows 1 to 3: row 0 is padded
    // when that feature ends, rows 4 and 5 in the final conversion.
    const auto& w = p.attributes.at("w");
    ASSERT_EQ(w.size(), 6u);
    EXPECT_TRUE(std::isnan(w[0]));
    EXPECT_EQ(std::vector<double>(w.begin() + 1, w.begin() + 4), (std::vector<double>{9, 9, 9}));
    EXPECT_TRUE(std::isnan(w[4]) && std::isnan(w[5]));
}

// Points move into the result when a feature ends, so a coordinate outside a feature never becomes
// a row.
TEST(GeoJsonPoints, TopLevelObjects) {
    EXPECT_TRUE(points_of(R"({"type": "Point", "coordinates": [1, 2]})").xyz.empty());  // bare geometry: no feature
    EXPECT_TRUE(points_of(R"({"type": "FeatureCollection", "features": []})").xyz.empty());
    PointData one = points_of(R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2, 3]},
                                 "properties": {"v": 4}})");
    EXPECT_EQ(one.xyz, (std::vector<Point3>{{1, 2, 3}}));
    EXPECT_EQ(one.attributes.at("v"), (std::vector<double>{4}));
    PointData props_only = points_of(R"({"type": "Feature", "geometry": null, "properties": {"v": 4}})");
    EXPECT_TRUE(props_only.xyz.empty());
    // The column exists although it has no values: its length follows the number of points, here
    // zero. A column that was not registered would make at() throw.
    EXPECT_TRUE(props_only.attributes.at("v").empty());
}

// The positions of the MultiPoint and Point features also reach the ring collector's current ring.
// The start of the next line clears them, so (7, 7) and (8, 8) do not lead the ring that begins
// with (1, 2).
TEST(GeoJsonRings, LinesAndPolygonsGiveRingsWithZeroZ) {
    RingPolygons r = rings_of(R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"a": 1},
         "geometry": {"type": "Polygon", "coordinates": [[[0, 0, 9], [4, 0, 9], [4, 4, 9], [0, 0, 9]],
                                                          [[1, 1, 9], [2, 1, 9], [2, 2, 9]]]}},
        {"type": "Feature", "geometry": {"type": "MultiPoint", "coordinates": [[7, 7], [8, 8]]}, "properties": null},
        {"type": "Feature", "geometry": {"type": "Point", "coordinates": [7, 7]}},
        {"type": "Feature", "geometry": {"type": "GeometryCollection", "geometries": [
            {"type": "MultiLineString", "coordinates": [[[1, 2], [3, 4]], []]},
            {"type": "MultiPolygon", "coordinates": [[[[5, 6], [7, 8]]]]}]}}
    ]})");
    ASSERT_EQ(r.size(), 3u);  // the empty member line gives no ring
    // The interior ring is a hole of its exterior.
    EXPECT_EQ(r[0].exterior, (Ring{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}));
    // Rings stay as written: the exterior keeps its repeated closing vertex, and the open hole is
    // not closed.
    EXPECT_EQ(r[0].holes, (RingList{{{1, 1, 0}, {2, 1, 0}, {2, 2, 0}}}));
    // Two vertices are enough here, because the collector does not validate rings. A line outside
    // a polygon is a polygon of its own without holes.
    EXPECT_EQ(r[1], (RingPolygon{{{1, 2, 0}, {3, 4, 0}}, {}}));
    EXPECT_EQ(r[2], (RingPolygon{{{5, 6, 0}, {7, 8, 0}}, {}}));

    // Unlike points, rings are completed by line and polygon events, so a bare geometry without a
    // feature still counts.
    EXPECT_EQ(rings_of(R"({"type": "LineString", "coordinates": [[1, 2], [3, 4]]})").size(), 1u);
    EXPECT_TRUE(rings_of(R"({"type": "FeatureCollection", "features": []})").empty());
}

TEST(GeoJsonRings, HolesStayWithTheirPolygon) {
    // Two MultiPolygon members, each with a hole; a Polygon whose exterior is empty
    // keeps its place as the exterior (its holes are dropped with it later).
    RingPolygons r = rings_of(R"({"type": "MultiPolygon", "coordinates": [
        [[[0, 0], [10, 0], [10, 10], [0, 10]], [[2, 2], [2, 4], [4, 4]], [[6, 6], [6, 8], [8, 8]]],
        [[[20, 0], [30, 0], [30, 10]], [], [[22, 2], [22, 3], [23, 3]]]]})");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].exterior.size(), 4u);
    // Roles follow the position in the list, not the orientation: these holes run clockwise and
    // the exterior counter-clockwise, the reverse of the shapefile rule.
    EXPECT_EQ(r[0].holes, (RingList{{{2, 2, 0}, {2, 4, 0}, {4, 4, 0}}, {{6, 6, 0}, {6, 8, 0}, {8, 8, 0}}}));
    EXPECT_EQ(r[1].exterior, (Ring{{20, 0, 0}, {30, 0, 0}, {30, 10, 0}}));
    // The empty ring between the exterior and the hole is skipped, leaving one hole.
    EXPECT_EQ(r[1].holes, (RingList{{{22, 2, 0}, {22, 3, 0}, {23, 3, 0}}}));

    // An empty exterior is kept as long as a hole with vertices follows. Were every ring empty, no
    // polygon would be added.
    RingPolygons empty_outer = rings_of(R"({"type": "Polygon", "coordinates": [[], [[22, 2], [22, 3], [23, 3]]]})");
    ASSERT_EQ(empty_outer.size(), 1u);
    EXPECT_TRUE(empty_outer[0].exterior.empty());
    EXPECT_EQ(empty_outer[0].holes.size(), 1u);
}

TEST(GeoJson, Failures) {
    test_support::TempDir dir;
    // The missing file fails at the opening probe, before the "GeoJSON points" prefix is added, so
    // the text has none.
    GeoError missing = catch_geo([&] { vector::load_point_set_geojson(dir.path("none.geojson")); });
    EXPECT_EQ(missing.kind(), GeoKind::Io);
    EXPECT_EQ(missing.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("none.geojson") + "'");
    EXPECT_EQ(catch_geo([&] { vector::load_polygon_rings_geojson(dir.path("none")); }).kind(), GeoKind::Io);

    // The brackets are never closed, so this is also a syntax error. Expecting the nesting message
    // shows that depth is checked before the JSON is parsed.
    std::string deep(100000, '[');
    // A stray E9 byte is an error here, whereas the tops CSV loader falls back to Latin-1. The
    // other texts name the first structural rule that the input breaks.
    const struct {
        std::string json;
        const char* want;
    } cases[] = {
        {"{\"type\": \"Point\", \"coordinates\": [1, 2], \"name\": \"\xE9\"}", "stream did not contain valid UTF-8"},
        {deep, "nesting deeper than 128 levels"},
        {"[]", "top-level value is not an object"},
        {R"({"coordinates": [1, 2]})", "top-level value has no \"type\" member"},
        {R"({"type": "Circle", "coordinates": [1, 2]})", "unknown geometry type 'Circle'"},
        {R"({"type": "Point", "coordinates": [1]})", "position with fewer than two numbers"},
        {R"({"type": "Point", "coordinates": [1, "2"]})", "position holds a value that is not a number"},
        {R"({"type": "LineString"})", "LineString has no \"coordinates\" member"},
        {R"({"type": "FeatureCollection"})", "FeatureCollection has no \"features\" array"},
        {R"({"type": "FeatureCollection", "features": [{"type": "Point", "coordinates": [1, 2]}]})",
         "FeatureCollection member is not a Feature"},
        {R"({"type": "Feature", "properties": 3, "geometry": null})",
         "Feature \"properties\" is neither an object nor null"},
    };
    // Each file goes through both loaders. The text after the prefix must be the same, since it
    // comes from the shared reader and not from the collector.
    for (const auto& c : cases) {
        const std::string path = dir.write("bad.geojson", c.json);
        GeoError p = catch_geo([&] { vector::load_point_set_geojson(path); });
        EXPECT_EQ(p.kind(), GeoKind::Parse);
        EXPECT_EQ(p.text(), std::string("parse error: GeoJSON points: ") + c.want);
        GeoError r = catch_geo([&] { vector::load_polygon_rings_geojson(path); });
        EXPECT_EQ(r.text(), std::string("parse error: GeoJSON polygons: ") + c.want);
    }
    // Syntax errors carry the JSON parser's own text.
    GeoError syntax = catch_geo([&] { vector::load_point_set_geojson(dir.write("s.geojson", "{\"type\": ")); });
    EXPECT_EQ(syntax.kind(), GeoKind::Parse);
    // Comparing just the start pins the prefix and the parser's error id, not the position and
    // wording that follow.
    EXPECT_TRUE(syntax.text().starts_with("parse error: GeoJSON points: [json.exception.parse_error.101]"))
        << syntax.text();
    // A directory opens but cannot be read: a parse error, not an I/O error.
    GeoError is_dir = catch_geo([&] { vector::load_point_set_geojson(dir.path("")); });
    EXPECT_EQ(is_dir.kind(), GeoKind::Parse);
}

TEST(GeoJson, NestingUpToTheBoundIsRead) {
    // A bare GeometryCollection chain: 2 levels per collection (object, array),
    // then the point's object and its position.
    auto nested = [](int collections, std::string_view coordinates) {
        // Every closing piece is the same "]}", so appending them in the same loop as the opening
        // ones still nests correctly.
        std::string open, close;
        for (int k = 0; k < collections; ++k) {
            open += R"({"type": "GeometryCollection", "geometries": [)";
            close += "]}";
        }
        // The coordinates are inserted as raw text, so one more pair of brackets in the argument
        // adds exactly one level.
        return open + R"({"type": "Polygon", "coordinates": )" + std::string(coordinates) + "}" + close;
    };
    // 2 * 62 collection levels, the polygon's object, its ring list, a ring and a
    // position: 128 levels, read.
    EXPECT_EQ(rings_of(nested(62, "[[[1, 2], [3, 4]]]")), (RingPolygons{{{{1, 2, 0}, {3, 4, 0}}, {}}}));
    // One level more: refused before parsing.
    GeoError e = catch_geo([&] { rings_of(nested(62, "[[[[1, 2]]]]")); });
    // This makes 124 + 1 + 4 = 129 levels. The extra brackets also spoil the position, so the text
    // shows that the depth check answers first.
    EXPECT_STREQ(e.what(), "parse error: GeoJSON polygons: nesting deeper than 128 levels");
}

}  // namespace
}  // namespace revazuv
