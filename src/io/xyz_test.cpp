/*
 * Tests the X Y Z reader from single lines up to whole files. Short literal inputs pin the
 * separators, comment marks and exact error texts, and generated files probe the limit of the
 * format sniff. Polygon input is checked mostly as strings, with files used where encoding or a
 * missing path matters. The last two tests read shared sample files and are skipped when those are
 * not available.
 */
#include "io/xyz.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

// Covers the three outcomes of a line: a point, nothing, or a parse error.
TEST(Xyz, ParseLine) {
    // The inputs include doubled commas, extra pieces after the third number, a trailing carriage
    // return, and the no-break and em spaces written as UTF-8 bytes.
    for (const char* line : {"1,2,3", "1 2 3", "1, 2, 3", " \t1,,2  ,3 4 five\r",
                             "1\xC2\xA0"
                             "2\xE2\x80\x83"
                             "3"})
        EXPECT_EQ(xyz::parse_xyz(line), (Point3{1, 2, 3})) << line;
    // A comment mark counts after leading blanks too, because the line is trimmed before its first
    // character is checked.
    for (const char* line : {"", "   ", "# 1 2 3", "!1 2 3", "  ! comment"}) EXPECT_FALSE(xyz::parse_xyz(line)) << line;

    // The message quotes the trimmed line, so " 1 2 " appears as '1 2'. A lone comma is not an
    // empty line: it holds no pieces, so x is what is missing.
    const std::pair<const char*, const char*> errors[] = {
        {" 1 2 ", "parse error: XYZ: missing z in '1 2'"},
        {"1", "parse error: XYZ: missing y in '1'"},
        {",", "parse error: XYZ: missing x in ','"},
        {"1 two 3", "parse error: XYZ: bad y 'two': invalid float literal"},
        {"FSNROW 10 20", "parse error: XYZ: bad x 'FSNROW': invalid float literal"},
    };
    for (auto [line, want] : errors) {
        GeoError e = catch_geo([&] { xyz::parse_xyz(line); });
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        EXPECT_STREQ(e.what(), want) << line;
    }
}

// Puts the given line at position filler + 1, after a mix of data lines and blank ones.
std::string lines_then(int filler, const std::string& last) {
    std::string s;
    for (int k = 0; k < filler; ++k) s += k % 2 ? "\n" : "1 2 3\n";  // blank lines count too
    return s + last + "\n";
}

TEST(Xyz, PointsSniffTheFirstSixtyLines) {
    test_support::TempDir dir;
    const struct {
        std::string text;
        const char* kind;
    } refused[] = {
        {lines_then(4, "FSNROW 10 20"), "CPS-3"},
        {lines_then(59, "fsasci 0 1"), "CPS-3"},
        {"->grid\n", "CPS-3"},
        {"  ~Version\n", "LAS"},
        {"# Grid_size: 3 x 4\n", "EarthVision grid"},
        {"1 2 3 earthvision\n", "EarthVision grid"},
        {"#field: z\n", "EarthVision grid"},
    };
    for (const auto& c : refused) {
        const std::string path = dir.write("p.xyz", c.text);
        GeoError e = catch_geo([&] { xyz::load_points(path); });
        // Refusal is a Format error, which sets it apart from the Parse error that a bad number
        // gives.
        EXPECT_EQ(e.kind(), GeoKind::Format) << c.text;
        EXPECT_EQ(e.text(), fmt::format("unsupported format: IRAP points reader: '{}' looks like {}, not plain X Y Z "
                                        "\xE2\x80\x94 use the {} reader",
                                        path, c.kind, c.kind));
    }
    // Content that is not text is no other text format either, whatever its first byte.
    const std::string binary = dir.write("top.gri", std::string("~\0\0\x20\xff\xff\xfc\x1c", 8));
    GeoError b = catch_geo([&] { xyz::load_points(binary); });
    EXPECT_EQ(b.kind(), GeoKind::Format);
    EXPECT_EQ(b.text(),
              "unsupported format: IRAP points reader: '" + binary + "' is a binary file, not plain X Y Z text");
    // Line 61 is past the sniff and is read as data.
    const std::string late = dir.write("late.xyz", lines_then(60, "FSNROW 10 20"));
    // The keyword is the same one refused as CPS-3 above, but here it fails only as a bad x, so
    // the error kind depends on the line's position.
    EXPECT_STREQ(catch_geo([&] { xyz::load_points(late); }).what(),
                 "parse error: XYZ: bad x 'FSNROW': invalid float literal");
    // "field:" only marks EarthVision on a comment line.
    EXPECT_EQ(xyz::load_points(dir.write("f.xyz", "1 2 3 field:\n")).xyz, (std::vector<Point3>{{1, 2, 3}}));
}

TEST(Xyz, PointsSkipSeparators) {
    test_support::TempDir dir;
    PointData p = xyz::load_points(dir.write("p.poi", "1 2 3\n999 999 0\r\n! c\n4,5,6\n999.0 1 1\n998.9 1 1\n"));
    // 998.9 stays, which shows that the separator test is exact, and "999.0" is dropped although
    // it is spelled differently from "999".
    EXPECT_EQ(p.xyz, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}, {998.9, 1, 1}}));
    EXPECT_TRUE(p.attributes.empty());
    // A missing file must surface as an I/O error and not as an empty point set.
    EXPECT_EQ(catch_geo([&] { xyz::load_points(dir.path("none")); }).kind(), GeoKind::Io);
}

TEST(Xyz, PolygonsSplitAtSeparators) {
    // The input starts with a separator, has two in a row and ends without one. Two rings must
    // come out: no empty ring is made, and the unclosed last one is kept.
    RingList r = xyz::parse_polygons("999 999 999\n1 2 3\n4 5 6\n999 999 0\n999 0 0\n# note\n7 8 9\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (Ring{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(r[1], (Ring{{7, 8, 9}}));
    // Separators alone give no rings, and that is not an error.
    EXPECT_TRUE(xyz::parse_polygons("999 1 1\n\n").empty());
    // A short line inside a ring fails the whole parse; the point already read is not returned.
    EXPECT_STREQ(catch_geo([&] { xyz::parse_polygons("1 2 3\n1 2\n"); }).what(),
                 "parse error: XYZ: missing z in '1 2'");

    test_support::TempDir dir;
    EXPECT_EQ(xyz::load_polygons(dir.write("u.pol", "1 2 3 \xC3\xA9\n")).size(), 1u);  // UTF-8 text
    // The byte E9 followed by a line break is not valid UTF-8, so the file is refused although its
    // three numbers would parse.
    GeoError bad = catch_geo([&] { xyz::load_polygons(dir.write("l.pol", "1 2 3 \xE9\n")); });
    EXPECT_EQ(bad.kind(), GeoKind::Io);
    EXPECT_STREQ(bad.what(), "I/O error: stream did not contain valid UTF-8");
    EXPECT_EQ(catch_geo([&] { xyz::load_polygons(dir.path("none")); }).kind(), GeoKind::Io);
}

TEST(Xyz, RealPointFile) {
    REVAZUV_SHARED_OR_SKIP(path, "points/pointset2.poi");
    // 31 lines: 30 points and a closing 999 separator line.
    PointData p = xyz::load_points(path);
    // The closing separator line must not turn into a 31st point.
    ASSERT_EQ(p.xyz.size(), 30u);
    EXPECT_EQ(p.xyz.front(), (Point3{461325.127930, 5929534.377441, 1687.546997}));
    // Looks at each point, since the count alone would not show that the dropped line was the
    // separator.
    for (const Point3& q : p.xyz) EXPECT_NE(q.x, 999.0);
}

TEST(Xyz, RealPolygonFiles) {
    {
        REVAZUV_SHARED_OR_SKIP(path, "polygons/mypoly.pol");
        // Separators on lines 26, 43 and 63 (the last line).
        RingList r = xyz::load_polygons(path);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].size(), 25u);
        EXPECT_EQ(r[1].size(), 16u);
        EXPECT_EQ(r[2].size(), 19u);
        EXPECT_EQ(r[0][0], (Point3{460091.400146, 5931587.850586, 0}));
        EXPECT_EQ(r[1][0], (Point3{460576.967529, 5937015.107910, 0}));
    }
    {
        REVAZUV_SHARED_OR_SKIP(path, "polygons/top_upper_reek_faultpoly.pol");
        // Seven separator lines, the last one closing the file.
        RingList r = xyz::load_polygons(path);
        // The separator at the end of the file closes the seventh ring and must not add an empty
        // eighth.
        ASSERT_EQ(r.size(), 7u);
        const std::size_t sizes[] = {78, 55, 181, 263, 84, 82, 11};
        for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(r[k].size(), sizes[k]) << k;
        EXPECT_EQ(r[0][0], (Point3{460442.178467, 5933082.582123, 1696.099487}));
        // The last point of the last ring shows that reading went through to the end of the file.
        EXPECT_EQ(r[6].back(), (Point3{461441.696243, 5937275.618164, 1834.053345}));
    }
}

}  // namespace
}  // namespace revazuv
