/*
 * Exercises the checked construction of point records, the tolerant attribute-name form, and the
 * copying of lattice columns from a topology export. The shared topology() fixture supplies three
 * nodes under deliberately untidy attribute names, so the matching tests also depend on name
 * normalization. Refusals are checked by error kind and, in most cases, by exact message.
 */
#include "io/point_data.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

// Both "a" (2 rows) and "b" (0 rows) disagree with the 3 points; the message must name "a" because
// it was inserted before "b".
TEST(PointData, MakeChecksEveryColumnLength) {
    AttrColumns attrs;
    attrs.emplace("ok", std::vector<double>{1, 2, 3});
    attrs.emplace("a", std::vector<double>{1, 2});
    attrs.emplace("b", std::vector<double>{});
    GeoError e = catch_geo([&] { PointData::make({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, attrs); });
    EXPECT_EQ(e.kind(), GeoKind::Parse);
    EXPECT_STREQ(e.what(), "parse error: point attribute 'a' has 2 rows, expected 3");

    PointData empty = PointData::make({}, {});
    EXPECT_TRUE(empty.xyz.empty());
    EXPECT_TRUE(empty.attributes.empty());
}

TEST(PointData, NormalizeAttrName) {
    // Trimming must also remove a UTF-8 no-break space (C2 A0), while the non-ASCII capital C3 84
    // keeps its case. Inner runs are not collapsed: two spaces become two underscores.
    const std::pair<const char*, const char*> cases[] = {
        {" Row-Index ", "row_index"}, {"COL", "col"},         {"Column", "column"},
        {"a  b--c", "a__b__c"},       {"\t\xC2\xA0X\n", "x"}, {"\xC3\x84-b", "\xC3\x84_b"},
    };
    for (auto [in, want] : cases) EXPECT_EQ(point_data::normalize_attr_name(in), want) << in;
}

// The last node sits at z = 0.0005 so that the tests can probe either side of a 0.001 tolerance.
PointData topology(const char* col_name = "Column") {
    AttrColumns attrs;
    attrs.emplace("z_extra", std::vector<double>{9, 9, 9});
    attrs.emplace(col_name, std::vector<double>{10, 11, 12});
    attrs.emplace(" ROW ", std::vector<double>{20, 21, 22});
    return PointData::make({{0, 0, 0}, {1, 1, 0}, {2, 2, 0.0005}}, std::move(attrs));
}

// The points match nodes 0 and 2 and skip node 1, so the values 11 and 21 must not appear. The
// second point is 0.0005 off in z, within tolerance.
TEST(PointData, TopologyTakesMatchesInOrder) {
    AttrColumns attrs;
    attrs.emplace("row", std::vector<double>{-1, -1});
    attrs.emplace("por", std::vector<double>{0.1, 0.2});
    PointData pts = PointData::make({{0, 0, 0}, {2, 2, 0}}, std::move(attrs));
    PointData out = std::move(pts).with_topology_from_ordered_subset(topology(), 0.001);
    ASSERT_EQ(out.attributes.size(), 3u);
    auto it = out.attributes.begin();
    EXPECT_EQ(it->first, "row");  // replaced in place
    EXPECT_EQ(it->second, (std::vector<double>{20, 22}));
    ++it;
    EXPECT_EQ(it->first, "por");
    ++it;
    EXPECT_EQ(it->first, "column");  // appended
    EXPECT_EQ(it->second, (std::vector<double>{10, 12}));
}

TEST(PointData, TopologyRefusals) {
    // Matching (2,2,0) uses up the last node, leaving nothing later for (0,0,0).
    PointData reversed = PointData::make({{2, 2, 0}, {0, 0, 0}}, {});
    GeoError e = catch_geo([&] { std::move(reversed).with_topology_from_ordered_subset(topology(), 0.001); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryInference);
    EXPECT_STREQ(e.what(),
                 "geometry inference failed: IRAP points are not an ordered subset of the topology point export");

    // One topology point cannot serve two points.
    PointData twice = PointData::make({{1, 1, 0}, {1, 1, 0}}, {});
    e = catch_geo([&] { std::move(twice).with_topology_from_ordered_subset(topology(), 0.001); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryInference);

    // Outside the tolerance.
    PointData far = PointData::make({{2, 2, 0.0016}}, {});
    // The z difference is 0.0016 - 0.0005 = 0.0011, just over 0.001.
    e = catch_geo([&] { std::move(far).with_topology_from_ordered_subset(topology(), 0.001); });
    EXPECT_EQ(e.kind(), GeoKind::GeometryInference);

    // The attribute lookup must fail even with no points to match, and "column_index" must not
    // pass for a column.
    e = catch_geo([&] { PointData{}.with_topology_from_ordered_subset(topology("column_index"), 0.001); });
    EXPECT_STREQ(e.what(), "geometry inference failed: topology point set does not contain a column attribute");

    // "col" is accepted as the column name, so the complaint moves on to the missing row.
    PointData no_row = PointData::make({{0, 0, 0}}, AttrColumns{{"col", {1}}});
    e = catch_geo([&] { PointData{}.with_topology_from_ordered_subset(no_row, 0.001); });
    EXPECT_STREQ(e.what(), "geometry inference failed: topology point set does not contain a row attribute");
}

TEST(PointData, TopologyWithNoPointsGivesEmptyColumns) {
    PointData out = PointData{}.with_topology_from_ordered_subset(topology(), 0.001);
    ASSERT_EQ(out.attributes.size(), 2u);
    EXPECT_TRUE(out.attributes.at("column").empty());
    EXPECT_TRUE(out.attributes.at("row").empty());
}

}  // namespace
}  // namespace revazuv
