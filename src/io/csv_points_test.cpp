/*
 * Exercises the point CSV loader from temporary files and from shared sample data. The small
 * inputs cover column selection, NaN cells, the combined warning and the exact error texts; the
 * sample files check that real headers and values come through unchanged. One test also reads the
 * same polygons in a second format and compares them vertex by vertex. Tests that need shared
 * files skip themselves when those are not available.
 */
#include "io/csv_points.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "io/xyz.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

// Every call writes the same p.csv, which is why the error cases can build the expected path from
// that name alone.
PointData load_text(const test_support::TempDir& dir, std::string_view text) {
    return csv_points::load(dir.write("p.csv", text), "x", "y", "z");
}

TEST(CsvPoints, NumericColumnsBecomeAttributes) {
    test_support::TempDir dir;
    // The note cell of the first row is empty and the second holds 1. That one number is enough to
    // keep the column, with NaN in front. The blanks around 2 and 0.5 check trimming.
    PointData p = load_text(dir, "x,y,z,por,facies,note\n1, 2 ,3,0.25,shale,\n4,5,6, 0.5 ,sand,1\n");
    EXPECT_EQ(p.xyz, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
    ASSERT_EQ(p.attributes.size(), 2u);  // facies holds words only; note keeps its number
    EXPECT_EQ(p.attributes.at("por"), (std::vector<double>{0.25, 0.5}));
    const std::vector<double>& note = p.attributes.at("note");
    ASSERT_EQ(note.size(), 2u);
    EXPECT_TRUE(std::isnan(note[0]));
    EXPECT_EQ(note[1], 1);

    // Coordinate columns anywhere; header text kept as written; a repeated name
    // keeps its first place and takes the later column's values.
    PointData q = csv_points::load(dir.write("q.csv", "a,Z,a,Y,b,X\n1,3,2,2,x,1\n"), "X", "Y", "Z");
    // X, Y and Z come from the sixth, fourth and second cells of 1,3,2,2,x,1, which gives (1, 2,
    // 3) whatever the order in the file.
    EXPECT_EQ(q.xyz, (std::vector<Point3>{{1, 2, 3}}));
    // The two columns named a share one entry, and b holds only the text x, so one attribute is
    // left.
    ASSERT_EQ(q.attributes.size(), 1u);
    EXPECT_EQ(q.attributes.at("a"), (std::vector<double>{2}));

    // Header only: no points, every attribute column present and empty.
    PointData h = load_text(dir, "x,y,z,por\n");
    EXPECT_TRUE(h.xyz.empty());
    ASSERT_EQ(h.attributes.size(), 1u);
    // With no rows a column has neither numbers nor bad cells, which the loader must not confuse
    // with a column of words.
    EXPECT_TRUE(h.attributes.at("por").empty());
}

TEST(CsvPoints, CellsThatAreNotNumbersAreNaNWithOneWarning) {
    test_support::TempDir dir;
    const std::string path = dir.write("w.csv",
                                       "x,y,z,por,perm,well,flag\n"
                                       "1,2,3,0.2,10,A,1\n"
                                       "4,5,6,n/a,-,B,0\n"
                                       "7,8,9,0.3,,C,1\n"
                                       "1,1,1,0.1,12,D,nan\n");
    std::vector<std::string> warnings;
    PointData p = csv_points::load(path, "x", "y", "z", &warnings);
    ASSERT_EQ(p.xyz.size(), 4u);
    ASSERT_EQ(p.attributes.size(), 3u);  // "well" holds names only
    const std::vector<double>& por = p.attributes.at("por");
    EXPECT_EQ(por[0], 0.2);
    EXPECT_TRUE(std::isnan(por[1]));
    EXPECT_EQ(por[3], 0.1);
    const std::vector<double>& perm = p.attributes.at("perm");
    // A dash and an empty cell are treated alike: both become NaN and both are counted.
    EXPECT_TRUE(std::isnan(perm[1]) && std::isnan(perm[2]));
    EXPECT_EQ(perm[3], 12);
    EXPECT_TRUE(std::isnan(p.attributes.at("flag")[3]));  // "nan" is a number: no word about it
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"points CSV '" + path +
                                        "': cells that are not numbers are NaN in columns 'por' (1 cell, the first "
                                        "'n/a' on line 3), 'perm' (2 cells, the first '-' on line 3); column 'well' "
                                        "holds no number and is left out"}));

    // A clean file says nothing; the values are the same with or without a list.
    warnings.clear();
    csv_points::load(dir.write("c.csv", "x,y,z,a\n1,2,3,4\n"), "x", "y", "z", &warnings);
    EXPECT_TRUE(warnings.empty());
    // The same file without a list: the default null pointer must be accepted and the three
    // attributes still appear.
    EXPECT_EQ(csv_points::load(path, "x", "y", "z").attributes.size(), 3u);
}

TEST(CsvPoints, ErrorTexts) {
    test_support::TempDir dir;
    const struct {
        std::string text;
        GeoKind kind;
        const char* want;
    } cases[] = {
        {"X,Y,Z\n1,2,3\n", GeoKind::NotFound, "not found: points CSV '{}': column 'x' (the header has 'X', 'Y', 'Z')"},
        {"easting,northing,depth\n1,2,3\n", GeoKind::NotFound,
         "not found: points CSV '{}': column 'x' (the header has 'easting', 'northing', 'depth')"},
        {"x,y\n1,2\n", GeoKind::NotFound, "not found: points CSV '{}': column 'z' (the header has 'x', 'y')"},
        {"", GeoKind::NotFound, "not found: points CSV '{}': column 'x' (the header has no columns)"},
        {"x,y,z\n1,2,\n", GeoKind::Parse,
         "parse error: points CSV: row 0: bad z '': cannot parse float from empty string"},
        {"x,y,z\n1,2,3\n1, y ,3\n", GeoKind::Parse,
         "parse error: points CSV: row 1: bad y ' y ': invalid float literal"},
        {"x,y,z\n1,2,3\n1,2\n", GeoKind::Parse,
         "parse error: points CSV: row 1: line 3: found record with 2 fields, but the header has 3 fields"},
        {"x,y,z\n1,2,3\xE9\n", GeoKind::Parse, "parse error: points CSV: row 0: line 2: invalid UTF-8 in field 3"},
        {"x,y,z\xE9\n", GeoKind::Parse, "parse error: points CSV: bad header: line 1: invalid UTF-8 in field 3"},
    };
    for (const auto& c : cases) {
        GeoError e = catch_geo([&] { load_text(dir, c.text); });
        EXPECT_EQ(e.kind(), c.kind) << c.text;
        // fmt::runtime is needed because the pattern is not a compile-time constant. Patterns
        // without a placeholder simply ignore the path argument.
        EXPECT_EQ(e.text(), fmt::format(fmt::runtime(c.want), dir.path("p.csv"))) << c.text;
    }
    // The points CSV context does not appear in the text below, because csv_error passes I/O
    // messages on alone.
    GeoError missing = catch_geo([&] { csv_points::load(dir.path("none.csv"), "x", "y", "z"); });
    EXPECT_EQ(missing.kind(), GeoKind::Io);
    EXPECT_EQ(missing.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("none.csv") + "'");
}

TEST(CsvPoints, RealAttributeFile) {
    REVAZUV_SHARED_OR_SKIP(path, "points/poi_attr.csv");
    // Header ",X_UTME,Y_UTMN,Z_TVDSS,Well,Seg,SegName,MyNum" and 8 rows; Well and
    // SegName hold names, the unnamed first column holds the row index.
    PointData p = csv_points::load(path, "X_UTME", "Y_UTMN", "Z_TVDSS");
    ASSERT_EQ(p.xyz.size(), 8u);
    EXPECT_EQ(p.xyz[0], (Point3{461288.81485, 5933414.92191, 1640.40149}));
    ASSERT_EQ(p.attributes.size(), 3u);
    // Iterates instead of looking names up, because the order is being tested: sorted names would
    // put MyNum before Seg, but the header has Seg first.
    auto it = p.attributes.begin();
    EXPECT_EQ(it->first, "");
    EXPECT_EQ(it->second, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The increment inside this check also moves the iterator for the value check that follows, so
    // the statements must keep their order.
    EXPECT_EQ((++it)->first, "Seg");
    EXPECT_EQ(it->second[4], 2000000000);
    EXPECT_EQ((++it)->first, "MyNum");
    // 1e33 is far beyond 64-bit integers, so this column survives only as floating point.
    EXPECT_EQ(it->second[2], 1e33);
}

TEST(CsvPoints, RealPolygonCsvMatchesThePolygonFile) {
    REVAZUV_SHARED_OR_SKIP(csv_path, "polygons/top_upper_reek_faultpoly.csv");
    REVAZUV_SHARED_OR_SKIP(pol_path, "polygons/top_upper_reek_faultpoly.pol");
    PointData p = csv_points::load(csv_path, "X_UTME", "Y_UTMN", "Z_TVDSS");
    ASSERT_EQ(p.xyz.size(), 754u);  // 755 lines, one of them the header
    ASSERT_EQ(p.attributes.size(), 1u);
    const std::vector<double>& ids = p.attributes.at("POLY_ID");
    // Shows that the identifiers are exactly 0 to 6, which is what lets the loop below compare
    // them with ring indices.
    EXPECT_EQ(std::set<double>(ids.begin(), ids.end()), (std::set<double>{0, 1, 2, 3, 4, 5, 6}));

    // The same vertices, ring by ring, as the 999-separated polygon file.
    RingList rings = xyz::load_polygons(pol_path);
    // Runs through the CSV rows across all rings while r counts the rings, so both files must list
    // rings and vertices in the same order.
    std::size_t k = 0;
    for (std::size_t r = 0; r < rings.size(); ++r)
        for (const Point3& v : rings[r]) {
            // Stops the test before an index past the end if the polygon file has more vertices
            // than the CSV.
            ASSERT_LT(k, p.xyz.size());
            EXPECT_EQ(p.xyz[k], v) << k;
            EXPECT_EQ(ids[k], static_cast<double>(r)) << k;
            ++k;
        }
    // Catches the opposite case, in which CSV rows remain after the last ring.
    EXPECT_EQ(k, p.xyz.size());
}

}  // namespace
}  // namespace revazuv
