/*
 * Pins down how EarthVision grid text becomes nodes and points. Most tests parse short in-memory
 * texts and check the raw nodes, where an undefined z is NaN; the last writes files to a temporary
 * directory and loads them as points, where undefined nodes are gone. The parser works line by
 * line, so the order of comments and data in a sample text matters.
 */
#include "io/earthvision.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

TEST(EarthVision, HeaderCommentsAndNodes) {
    EarthVisionGridData g = earthvision::parse_earthvision_grid_all(
        "# Type: scattered data\n"
        "#Grid_size: 10 x 20\n"
        "# Grid_size: 10\n"                       // one count: size unchanged
        "# grid_size 99999999999999999999 3 4\n"  // too long a run is dropped: (3, 4)
        "#Field: depth\n"
        "1 2 -999\n"
        "#Null_value: -999\n"
        "1,2,3\n"
        "1 2 3 4\n"
        "1 2 1e30 4 5 6\n"
        "1 2 -999 x 7 8\n"
        "1 2\n"
        "a b c\n"
        "9.9e28 0 -1e29\n");
    ASSERT_TRUE(g.grid_size);
    EXPECT_EQ(*g.grid_size, std::make_pair(std::uint64_t{3}, std::uint64_t{4}));
    // Eight data lines give six nodes: "1 2" has too few numbers and "a b c" has none.
    ASSERT_EQ(g.nodes.size(), 6u);
    EXPECT_EQ(g.nodes[0], (EarthVisionNode{1, 2, -999, {}, {}}));  // read before the null comment
    EXPECT_EQ(g.nodes[1], (EarthVisionNode{1, 2, 3, {}, {}}));
    // A lone fourth number is the column, and the row stays empty.
    EXPECT_EQ(g.nodes[2], (EarthVisionNode{1, 2, 3, 4.0, {}}));
    // NaN never equals itself, so nodes with an undefined z are checked field by field. Here 1e30
    // is undefined even though the declared null is -999.
    EXPECT_TRUE(std::isnan(g.nodes[3].z));
    EXPECT_EQ(g.nodes[3].column, 4.0);
    EXPECT_EQ(g.nodes[3].row, 5.0);
    EXPECT_TRUE(std::isnan(g.nodes[4].z));
    EXPECT_EQ(g.nodes[4].column, 7.0);  // "x" dropped
    EXPECT_EQ(g.nodes[5].x, 9.9e28);
    EXPECT_TRUE(std::isnan(g.nodes[5].z));
}

TEST(EarthVision, NullCommentTakesTheLastNumber) {
    // Each comment is paired with the null value it must leave in force; 1e30 is undefined without
    // being declared.
    const std::pair<const char*, double> cases[] = {
        {"# NULL: -1 : -5\n", -5}, {"# null value 7 words\n", 7}, {"# NULL: none\n", 1e30},  // no number: unchanged
    };
    for (auto [comment, null_value] : cases) {
        // The first node carries the null value as its z and the second an ordinary 2, so "# null
        // value 7 words" is followed by "0 0 7" and "0 0 2".
        EarthVisionGridData g =
            earthvision::parse_earthvision_grid_all(std::string(comment) + "0 0 " + fmt_num(null_value) + "\n0 0 2\n");
        ASSERT_EQ(g.nodes.size(), 2u) << comment;
        EXPECT_TRUE(std::isnan(g.nodes[0].z)) << comment;
        EXPECT_EQ(g.nodes[1].z, 2) << comment;
    }
}

TEST(EarthVision, MarkersAndRefusal) {
    EXPECT_TRUE(earthvision::parse_earthvision_grid_all("# earthvision 2.0\n").nodes.empty());
    EXPECT_FALSE(earthvision::parse_earthvision_grid_all("#Field: depth\n").grid_size);
    EXPECT_EQ(earthvision::parse_earthvision_grid_all("1 2 3\n").nodes.size(), 1u);  // no header needed
    // The last text fails too: its remark is no header marker and its data line is one number
    // short.
    for (const char* text : {"", "\n\n", "# just a remark\n1 2\n"}) {
        GeoError e = catch_geo([&] { earthvision::parse_earthvision_grid_all(text); });
        EXPECT_EQ(e.kind(), GeoKind::Format);
        EXPECT_STREQ(e.what(), "unsupported format: EarthVision grid: no header markers and no data rows");
    }
}

TEST(EarthVision, PointView) {
    test_support::TempDir dir;
    const std::string path =
        dir.write("g.earthvisiongrid", "# Grid_size: 2 x 2\r\n1 1 5\r\n2 1 6 3\r\n1 2 1e30 1 2\r\n2 2 nan\r\n");
    PointData p = earthvision::load_earthvision_grid(path);
    EXPECT_EQ(p.xyz, (std::vector<Point3>{{1, 1, 5}, {2, 1, 6}}));
    ASSERT_EQ(p.attributes.size(), 2u);
    EXPECT_EQ(p.attributes.begin()->first, "column");
    const auto& col = p.attributes.at("column");
    const auto& row = p.attributes.at("row");
    // Attribute arrays run parallel to the points, so the first point, which has no indices, holds
    // NaN in both.
    EXPECT_TRUE(std::isnan(col[0]));
    EXPECT_EQ(col[1], 3);
    EXPECT_TRUE(std::isnan(row[0]));
    EXPECT_TRUE(std::isnan(row[1]));  // the only row number belongs to an undefined node

    // Without an index on any node, no attribute is made at all, rather than arrays full of NaN.
    PointData plain = earthvision::load_earthvision_grid(dir.write("p", "1 1 5\n2 2 1e30\n"));
    EXPECT_EQ(plain.xyz.size(), 1u);
    EXPECT_TRUE(plain.attributes.empty());

    EXPECT_EQ(catch_geo([&] { earthvision::load_earthvision_grid(dir.path("none")); }).kind(), GeoKind::Io);
    EXPECT_EQ(catch_geo([&] { earthvision::load_earthvision_grid(dir.write("e", "")); }).kind(), GeoKind::Format);
}

}  // namespace
}  // namespace revazuv
