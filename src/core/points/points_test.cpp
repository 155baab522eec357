/*
 * Checks point sets from creation to storage: columns and their history, nearest-point queries,
 * the exact bytes of a record, and the file loaders. Expected results are worked out
 * independently, by a brute-force search for queries, by bytes appended by hand for records, and
 * by a second simple reading of the real files. Error texts are compared in full, so a changed
 * message fails here. The last two tests need shared data files and are skipped without them.
 */
#include "core/points/points.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "core/persist.hpp"
#include "foundation/error.hpp"
#include "testing/bytes.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/random.hpp"

using namespace revazuv;

// Stops the build, instead of failing a test, when PointSet loses one of the members that
// persistence calls.
static_assert(Persistable<PointSet>);
using revazuv::test_support::append_f64;
using revazuv::test_support::append_text;
using revazuv::test_support::append_u64;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string what(const GeoError& e) { return e.what(); }

std::vector<std::string> hist(const PointSet& s) { return s.history.entries(); }

// Three usable nodes and a fourth whose z is the declared null value. The third has z 0.0005, a
// little off the 0 of the IRAP file it is matched with, but inside the tolerance of 0.001.
const char* kEarthVision =
    "# Type: scattered data\n# Version: 6\n# Format: free\n# Field: 1 x\n# Field: 2 y\n# Field: 3 z meters\n"
    "# Field: 4 column\n# Field: 5 row\n# Grid_size: 3 x 1\n# Null_value: -999.0\n# End:\n"
    "0 0 0 1 1\n1 1 0 2 1\n2 2 0.0005 3 1\n5 5 -999.0 4 1\n";

}  // namespace

TEST(PointSet, FromCoordsAndEmpty) {
    const PointSet empty = PointSet::from_coords({});
    EXPECT_EQ(hist(empty), std::vector<std::string>{"points.from_coords"});
    // An empty set gives no nearest point and statistics with a count of 0, not an error.
    EXPECT_EQ(empty.nearest(0, 0), std::nullopt);
    EXPECT_EQ(empty.z_stats().count, 0u);
    const PointSet s = PointSet::from_coords({{0, 0, 5}, {1, 0, kNaN}, {0, 1, 7}});
    const Stats z = s.z_stats();
    EXPECT_EQ(z.count, 2u);
    // The NaN depth is left out of both count and sum: (5 + 7) / 2 = 6.
    EXPECT_EQ(z.mean, 6.0);
}

TEST(PointSet, Columns) {
    PointSet s = PointSet::from_coords({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    const GeoError e = catch_geo([&] { s.set_attr("por", {0.1, 0.2}); });
    EXPECT_EQ(e.kind(), GeoKind::Parse);
    EXPECT_EQ(what(e), "parse error: point attribute 'por' has 2 rows, expected 3");
    // The refused column must leave no trace, so there is no name and the history still has its
    // single entry.
    EXPECT_TRUE(s.attr_names().empty());
    EXPECT_EQ(s.history.size(), 1u);

    s.set_attr("por", {0.1, 0.2, kNaN});
    s.set_attr("Por", {1, 2, 3});
    // Writing "por" again keeps its place ahead of "Por" but adds a third set_attr entry: the
    // history records calls, not the columns that remain.
    s.set_attr("por", {4, 5, 6});
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"por", "Por"}));
    EXPECT_EQ(*s.attr("por"), (std::vector<double>{4, 5, 6}));
    // Names are matched by exact case, so neither "por" nor "Por" answers.
    EXPECT_EQ(s.attr("PoR"), nullptr);
    EXPECT_EQ(hist(s), (std::vector<std::string>{"points.from_coords", "points.set_attr(name=por)",
                                                 "points.set_attr(name=Por)", "points.set_attr(name=por)"}));
    const auto st = s.stats("Por");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->sum, 6.0);
    EXPECT_EQ(s.stats("missing"), std::nullopt);
}

TEST(PointSet, Nearest) {
    // Point 0 has no usable x. It must never be returned, yet it still counts in the numbering, so
    // (10, 10) is index 1.
    const PointSet s = PointSet::from_coords({{kNaN, 0, 0}, {10, 10, 0}, {0, 0, 1}, {3, 4, 0}, {0, 0, 2}, {-3, -4, 0}});
    struct Case {
        double x, y;
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {10, 10, 1},               // exactly on a point
        {0.1, 0, 2},               // duplicates at (0, 0): the lower index
        {0, 0, 2},   {1.5, 2, 2},  // (0,0) at 2.5 and (3,4) at 2.5: a tie, the lower index
        {2.9, 4, 3}, {-100, -100, 5}, {kNaN, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(s.nearest(c.x, c.y), c.want) << c.x << "," << c.y;
    // The set is not empty, but none of its points has a distance.
    EXPECT_EQ(PointSet::from_coords({{kNaN, kNaN, 0}}).nearest(0, 0), std::nullopt);
}

TEST(PointSet, NearestKeepsItsIndexAndAnswersAsAFreshOne) {
    // Points on a coarse lattice (many ties) and scattered ones; every query answered
    // from the kept index as a brute-force search by (distance, index) answers it.
    std::vector<Point3> pts;
    revazuv::test_support::TestRandom rng{7};
    auto next = [&] { return rng.uniform(); };
    // Fills a 20 x 20 lattice of whole coordinates row by row, so the point at (x, y) has index 20
    // * y + x and (1, 1) is 21.
    for (int k = 0; k < 400; ++k) pts.push_back({double(k % 20), double(k / 20), 0});
    for (int k = 0; k < 400; ++k) pts.push_back({20 * next(), 20 * next(), 0});
    pts.push_back({1, 1, 0});  // a duplicate: never returned before its twin
    const PointSet s = PointSet::from_coords(pts);
    auto brute = [&](double x, double y) {
        std::size_t best = 0;
        double best_d = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < pts.size(); ++k) {
            const double dx = pts[k].x - x, dy = pts[k].y - y, d = dx * dx + dy * dy;
            // The strict comparison keeps the first of equally near points, which is the lowest
            // index, the same tie rule that nearest promises.
            if (d < best_d) best_d = d, best = k;
        }
        return best;
    };
    for (int q = 0; q < 300; ++q) {
        // The first 100 queries move in half steps over the lattice, landing on points, between
        // two and in cell centres, where up to four lattice points tie. The others are drawn from
        // -2 to 22, so some fall outside the points.
        const double x = q < 100 ? 0.5 * (q % 40) : -2 + 24 * next();
        const double y = q < 100 ? 0.5 * (q / 40) : -2 + 24 * next();
        ASSERT_EQ(s.nearest(x, y), brute(x, y)) << x << "," << y;
    }
    // A copy keeps no index of its own until asked; new points are indexed anew.
    PointSet copy = s;
    EXPECT_EQ(copy.nearest(1, 1), 21u);
    // The count drops from 801 to 2, so the key of the kept index no longer fits and the next
    // query builds a new one. No clear is needed.
    copy.points = {{5, 5, 0}, {1, 1, 0}};
    EXPECT_EQ(copy.nearest(1, 1), 1u);
    // Address and count stay the same here, so the key alone would still accept the index in which
    // (1, 1) is point 1.
    copy.points[1] = {9, 9, 0};
    copy.index_slot.clear();  // written in place: the writer clears the slot
    // Of (5, 5) and (9, 9), the first is nearer.
    EXPECT_EQ(copy.nearest(1, 1), 0u);
    // The changes to the copy, its cleared slot included, do not reach the original.
    EXPECT_EQ(s.nearest(1, 1), 21u);
}

TEST(PointSet, RecordBytesAndVersions) {
    // Negative zero and NaN are there because a careless round trip could lose the sign or fail to
    // compare.
    PointSet s = PointSet::from_coords({{1, 2, 3}, {-0.0, kNaN, 5}});
    s.set_attr("a", {7, 8});
    const format::Section sec = s.to_section();
    EXPECT_EQ(sec.kind, "points");
    EXPECT_EQ(sec.name, "points");
    EXPECT_TRUE(sec.tags.empty());
    EXPECT_EQ(sec.version, 2u);
    EXPECT_EQ(s.element_name(), "points");
    // The record written out by hand, so that encode and decode cannot drift together unnoticed:
    // two points, one column of two values, then two history texts, each list preceded by its
    // count.
    Bytes want;
    append_u64(want, 2);
    for (double v : {1.0, 2.0, 3.0, -0.0, kNaN, 5.0}) append_f64(want, v);
    append_u64(want, 1);
    append_text(want, "a");
    append_u64(want, 2);
    append_f64(want, 7);
    append_f64(want, 8);
    append_u64(want, 2);
    append_text(want, "points.from_coords");
    append_text(want, "points.set_attr(name=a)");
    EXPECT_EQ(sec.data, want);

    for (std::uint32_t v : {1u, 2u}) {
        const PointSet back = PointSet::from_payload(v, sec.data);
        // Compares encoded bytes and not the sets, because a NaN coordinate makes a set unequal
        // even to itself.
        EXPECT_EQ(back.to_section().data, want);
        EXPECT_TRUE(std::signbit(back.points[1].x));
        EXPECT_TRUE(std::isnan(back.points[1].y));
    }
    // The nearest versions on either side of the accepted range.
    for (std::uint32_t v : {0u, 3u})
        EXPECT_EQ(what(catch_geo([&] { PointSet::from_payload(v, sec.data); })),
                  fmt::format("parse error: unsupported 'points' element schema v{}", v));
    // A payload is one record exactly: bytes after it are refused, zeros included.
    Bytes extra = want;
    extra.insert(extra.end(), {1, 2, 3});
    EXPECT_EQ(what(catch_geo([&] { PointSet::from_payload(2, extra); })),
              "parse error: deserialize: 3 bytes after the end of the record");
    // Zeros decode as a valid empty set: three counts of 0 for points, columns and history, 24
    // bytes in all. The 32 MiB payload has 33554432 bytes, which leaves 33554408.
    EXPECT_EQ(what(catch_geo([&] { PointSet::from_payload(2, Bytes(std::size_t{32} << 20, 0)); })),
              "parse error: deserialize: 33554408 bytes after the end of the record");
    // The text length announced before the last entry then asks for four bytes more than there
    // are.
    const Bytes cut(want.begin(), want.end() - 4);  // inside the last history entry
    EXPECT_EQ(what(catch_geo([&] { PointSet::from_payload(2, cut); })),
              "parse error: deserialize: unexpected end of data");
}

// The record is well formed in itself, but its column has one value for two points. Letting it
// through would have later code read past the end of the column.
TEST(PointSet, DecodedColumnOfWrongLengthIsRefused) {
    Bytes b;
    append_u64(b, 2);
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) append_f64(b, v);
    append_u64(b, 1);
    append_text(b, "por");
    append_u64(b, 1);
    append_f64(b, 0.5);
    append_u64(b, 0);
    const GeoError e = catch_geo([&] { PointSet::from_payload(2, b); });
    EXPECT_EQ(e.kind(), GeoKind::Parse);
    EXPECT_EQ(what(e), "parse error: deserialize: point attribute 'por' has 1 rows, expected 2");
    // A huge point count fails on the data, not on an allocation.
    Bytes huge;
    // 2^61 points of 24 bytes need 3 * 2^64 bytes, which is 0 in 64-bit arithmetic. A check that
    // simply multiplied count and size would therefore let this count pass.
    append_u64(huge, std::uint64_t{1} << 61);
    EXPECT_EQ(what(catch_geo([&] { PointSet::from_payload(2, huge); })),
              "parse error: deserialize: unexpected end of data");
}

TEST(PointSet, Loaders) {
    test_support::TempDir dir;
    // The blanks around 5 must not matter. The word in the last column costs one warning and
    // becomes NaN, while the column stays numeric thanks to its other cell.
    const std::string csv = dir.write("p.csv", "x,y,z,por,facies\n1,2,3,0.25,1\n4, 5 ,6,0.5,sand\n");
    std::vector<std::string> warnings;
    const PointSet c = PointSet::load_csv(csv, "x", "y", "z", &warnings);
    EXPECT_EQ(c.points, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(c.attr_names(), (std::vector<std::string>{"por", "facies"}));  // the word 'sand' is NaN
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(hist(c), std::vector<std::string>{"points.load_csv(path=" + csv + ")"});
    // Header names are matched by exact case, and the message lists the names that could have been
    // asked for.
    EXPECT_EQ(what(catch_geo([&] { PointSet::load_csv(csv, "X", "y", "z"); })),
              "not found: points CSV '" + csv + "': column 'X' (the header has 'x', 'y', 'z', 'por', 'facies')");

    // The middle row is a separator between groups of points and must not become a point.
    const std::string poi = dir.write("p.poi", "1 2 3\n999 999 0\n4 5 6\n");
    const PointSet x = PointSet::load_irap_points(poi);
    EXPECT_EQ(x.points, (std::vector<Point3>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(hist(x), std::vector<std::string>{"points.load_irap_points(path=" + poi + ")"});

    const std::string gj = dir.write(
        "p.geojson",
        R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"a":1}}]})");
    const PointSet g = PointSet::load_geojson(gj);
    // A position with only two coordinates gets z = 0.
    EXPECT_EQ(g.points, (std::vector<Point3>{{1, 2, 0}}));
    EXPECT_EQ(g.attr_names(), std::vector<std::string>{"a"});
    EXPECT_EQ(hist(g), std::vector<std::string>{"points.load_geojson(path=" + gj + ")"});

    const std::string ev = dir.write("t.ev", kEarthVision);
    const PointSet e = PointSet::load_earthvision_grid(ev);
    EXPECT_EQ(e.points.size(), 3u);  // the null node is left out
    EXPECT_EQ(e.attr_names(), (std::vector<std::string>{"column", "row"}));
    EXPECT_EQ(hist(e), std::vector<std::string>{"points.load_earthvision_grid(path=" + ev + ")"});

    const std::string missing = dir.path("missing.poi");
    EXPECT_EQ(catch_geo([&] { PointSet::load_irap_points(missing); }).kind(), GeoKind::Io);
}

TEST(PointSet, IrapPointsWithTopology) {
    test_support::TempDir dir;
    const std::string poi = dir.write("p.poi", "0 0 0\n2 2 0\n");
    const std::string ev = dir.write("t.ev", kEarthVision);
    const PointSet s = PointSet::load_irap_points_with_topology(poi, ev);
    // The two points match the first and third nodes of the export. Its second node is passed
    // over, so a subset is enough as long as the order agrees.
    EXPECT_EQ(*s.attr("column"), (std::vector<double>{1, 3}));
    EXPECT_EQ(*s.attr("row"), (std::vector<double>{1, 1}));
    EXPECT_EQ(hist(s), std::vector<std::string>{"points.load_irap_points_with_topology(path=" + poi +
                                                ", topology_path=" + ev + ")"});
    // The topology file is read second: its error comes back unchanged.
    const std::string missing = dir.path("missing.ev");
    const GeoError e = catch_geo([&] { PointSet::load_irap_points_with_topology(poi, missing); });
    EXPECT_EQ(e.kind(), GeoKind::Io);
    // Points out of order are not an ordered subset.
    const std::string rev = dir.write("r.poi", "2 2 0\n0 0 0\n");
    EXPECT_EQ(what(catch_geo([&] { PointSet::load_irap_points_with_topology(rev, ev); })),
              "geometry inference failed: IRAP points are not an ordered subset of the topology point export");
}

// Real files: what the reader gives must match what the file itself holds.
TEST(PointSet, RealXyzPointFile) {
    REVAZUV_SHARED_OR_SKIP(path, "points/pointset2.poi");
    std::ifstream in(path);
    std::string line;
    std::vector<Point3> rows;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        Point3 p;
        // Repeats the reader's selection in plain form: lines without three numbers are skipped,
        // as are the separator rows with 999 in x.
        if (ls >> p.x >> p.y >> p.z && p.x != 999) rows.push_back(p);
    }
    const PointSet s = PointSet::load_irap_points(path);
    ASSERT_EQ(s.points.size(), rows.size());
    EXPECT_EQ(s.points.front(), (Point3{461325.127930, 5929534.377441, 1687.546997}));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_DOUBLE_EQ(s.points[k].x, rows[k].x);
        EXPECT_DOUBLE_EQ(s.points[k].z, rows[k].z);
    }
    // The nearest point to a file point is that point.
    EXPECT_EQ(s.nearest(rows[5].x, rows[5].y), 5u);
}

TEST(PointSet, RealCsvPointFile) {
    REVAZUV_SHARED_OR_SKIP(path, "points/poi_attr.csv");
    std::ifstream in(path);
    std::string header, line;
    // Takes the header off first, so that the loop below counts data lines only.
    std::getline(in, header);
    std::size_t rows = 0;
    while (std::getline(in, line))
        if (!line.empty()) ++rows;
    EXPECT_EQ(header, ",X_UTME,Y_UTMN,Z_TVDSS,Well,Seg,SegName,MyNum");
    const PointSet s = PointSet::load_csv(path, "X_UTME", "Y_UTMN", "Z_TVDSS");
    EXPECT_EQ(s.points.size(), rows);
    // Text columns (Well, SegName) are not attributes; numeric ones are, unnamed first.
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"", "Seg", "MyNum"}));
    EXPECT_EQ(s.points.front(), (Point3{461288.81485, 5933414.92191, 1640.40149}));
    // The huge number is kept as an ordinary value and not taken for a missing one.
    EXPECT_EQ((*s.attr("MyNum"))[2], 1e33);
    // Sends the loaded set through a section and back, where the column names must keep their
    // order and the points their exact values.
    const PointSet back = PointSet::from_payload(2, s.to_section().data);
    EXPECT_EQ(back.attr_names(), s.attr_names());
    EXPECT_EQ(back.points, s.points);
}
