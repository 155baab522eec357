/*
 * Builds small shapefiles in memory, writes them to a scratch directory and loads them through
 * vector::load_polygon_rings_shapefile, so the reader is tested together with the step that turns
 * its events into ring polygons. Records go into a ShpWriter first; shp and shx then lay out the
 * same list, so index offsets agree with the shape bytes. Files puts them on disk under one stem,
 * and shp_error returns the text of a failed load. Bad input comes from raw record content,
 * altered header values or finished bytes cut short.
 */
#include "io/shapefile.hpp"

#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "io/vector_readers.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

// A small shapefile writer for fixtures: shape records as laid out by the format,
// with optional index and dBASE siblings.
class ShpWriter {
public:
    // The points of all parts lie in one list, and parts holds the index where each part begins; a
    // part ends where the next one begins or at the end of points.
    struct Record {
        std::int32_t type = shapefile::Null;
        std::vector<std::int32_t> parts;
        std::vector<std::pair<double, double>> points;
        std::string raw;  // used as the content instead when not empty
    };

    static Record point(std::int32_t type, double x, double y) { return Record{type, {}, {{x, y}}, {}}; }
    static Record multi(std::int32_t type, std::vector<std::pair<double, double>> pts) {
        return Record{type, {}, std::move(pts), {}};
    }
    static Record lines(std::int32_t type, std::vector<std::int32_t> parts,
                        std::vector<std::pair<double, double>> pts) {
        return Record{type, std::move(parts), std::move(pts), {}};
    }

    void add(Record r) { records_.push_back(std::move(r)); }

    // The .shp bytes; `declared_extra` adds bytes to the declared file length.
    std::string shp(std::int32_t declared_extra = 0, std::int32_t code = 9994) const {
        std::string body;
        std::int32_t n = 0;
        for (const Record& r : records_) {
            const std::string c = content(r);
            // Record numbers count from 1 and lengths are in 16-bit words: 80 bytes of content are
            // stored as 40.
            be32(body, ++n);
            be32(body, static_cast<std::int32_t>(c.size() / 2));
            body += c;
        }
        // The header halves this sum, so declared_extra should be even. The body is not changed to
        // match, which lets a test make the header disagree with the file.
        return header(code, static_cast<std::int32_t>(100 + body.size()) + declared_extra) + body;
    }

    std::string shx() const {
        std::string body;
        // Starts behind the file header and moves by the 8-byte record header plus the content:
        // two records of 80 bytes get offsets 100 and 188, stored as 50 and 94.
        std::int32_t offset = 100;
        for (const Record& r : records_) {
            const auto len = static_cast<std::int32_t>(content(r).size());
            be32(body, offset / 2);
            be32(body, len / 2);
            offset += 8 + len;
        }
        return header(9994, static_cast<std::int32_t>(100 + body.size())) + body;
    }

    // A dBASE III table with one numeric field and no records.
    static std::string dbf(std::uint16_t header_len = 65) {
        std::string s(32, '\0');
        s[0] = 3;
        // Low byte first. The default 65 is 32 bytes of fixed part, 32 for the one field
        // descriptor and 1 for the terminator.
        s[8] = static_cast<char>(header_len & 0xFF);
        s[9] = static_cast<char>(header_len >> 8);
        // Record length: one byte for the deletion flag plus the field width of 10 set below.
        s[10] = 11;
        std::string field(32, '\0');
        std::memcpy(field.data(), "ID", 2);
        field[11] = 'N';
        field[16] = 10;
        return s + field + "\x0D\x1A";
    }

private:
    std::vector<Record> records_;

    // The format mixes byte orders: file code, lengths, offsets and record numbers are big-endian,
    // while version, shape types and counts are little-endian.
    static void be32(std::string& s, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((u >> sh) & 0xFF));
    }
    static void le32(std::string& s, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int sh = 0; sh <= 24; sh += 8) s.push_back(static_cast<char>((u >> sh) & 0xFF));
    }
    static void f64(std::string& s, double v) {
        char b[8];
        // Copies in host order, which matches the format's little-endian doubles on a
        // little-endian machine.
        std::memcpy(b, &v, 8);
        s.append(b, 8);
    }
    // The fields must add up to the 100 bytes that shp and shx count on: seven big-endian integers
    // (28), two little-endian ones (8) and eight doubles (64).
    std::string header(std::int32_t code, std::int32_t length_bytes) const {
        std::string h;
        be32(h, code);
        for (int k = 0; k < 5; ++k) be32(h, 0);
        be32(h, length_bytes / 2);
        le32(h, 1000);
        le32(h, records_.empty() ? 0 : records_.front().type);
        for (int k = 0; k < 8; ++k) f64(h, 0);
        return h;
    }
    static bool has_z(std::int32_t t) { return t == 11 || t == 13 || t == 15 || t == 18; }
    // The Z types carry measures too, so their content gets both blocks, z before m.
    static bool has_m(std::int32_t t) { return has_z(t) || t == 21 || t == 23 || t == 25 || t == 28; }
    static std::string content(const Record& r) {
        if (!r.raw.empty()) return r.raw;
        std::string c;
        le32(c, r.type);
        const std::int32_t t = r.type;
        const auto npts = static_cast<std::int32_t>(r.points.size());
        if (t == 0) return c;
        // Needs at least one point in the record. A PointZ takes 36 bytes: 4 for the type, 16 for
        // x and y, 8 for z and 8 for the measure.
        if (t == 1 || t == 11 || t == 21) {
            f64(c, r.points[0].first);
            f64(c, r.points[0].second);
            if (has_z(t)) f64(c, 99);
            if (has_m(t)) f64(c, -1);
            return c;
        }
        for (int k = 0; k < 4; ++k) f64(c, 0);  // bounding box
        // Multipoints store a point count alone; the other types put the part count before it and
        // the part starts after it. One part of two points gives 44 + 4 + 32 = 80 bytes.
        if (t == 8 || t == 18 || t == 28) {
            le32(c, npts);
        } else {
            le32(c, static_cast<std::int32_t>(r.parts.size()));
            le32(c, npts);
            for (std::int32_t p : r.parts) le32(c, p);
        }
        for (const auto& [x, y] : r.points) {
            f64(c, x);
            f64(c, y);
        }
        if (has_z(t)) {
            // The range's minimum and maximum precede the values.
            f64(c, 0);
            f64(c, 0);
            for (std::int32_t k = 0; k < npts; ++k) f64(c, 50 + k);  // z values that must not leak through
        }
        if (has_m(t)) {
            f64(c, 0);
            f64(c, 0);
            for (std::int32_t k = 0; k < npts; ++k) f64(c, -1);
        }
        return c;
    }
};

// The shared stem "f" is what makes the files siblings. Passing false skips a sibling but does not
// delete one written earlier, so a case without siblings needs a new Files.
struct Files {
    test_support::TempDir dir;
    std::string write(const ShpWriter& w, bool shx = true, bool dbf = true) {
        if (shx) dir.write("f.shx", w.shx());
        if (dbf) dir.write("f.dbf", ShpWriter::dbf());
        return dir.write("f.shp", w.shp());
    }
};

// A wrong kind is reported without stopping, so the caller still gets the text to compare.
std::string shp_error(const std::string& path) {
    GeoError e = catch_geo([&] { vector::load_polygon_rings_shapefile(path); });
    EXPECT_EQ(e.kind(), GeoKind::Parse);
    return e.text();
}

TEST(Shapefile, PolylinePartsBecomeRings) {
    ShpWriter w;
    // The part starts 0 and 2 split five points into points 0 to 1 and points 2 to 4.
    w.add(ShpWriter::lines(shapefile::PolyLine, {0, 2}, {{0, 0}, {1, 1}, {5, 5}, {6, 6}, {7, 7}}));
    for (bool siblings : {true, false}) {
        Files f;
        RingPolygons r = vector::load_polygon_rings_shapefile(f.write(w, siblings, siblings));
        ASSERT_EQ(r.size(), 2u) << siblings;
        EXPECT_EQ(r[0], (RingPolygon{{{0, 0, 0}, {1, 1, 0}}, {}}));
        EXPECT_EQ(r[1], (RingPolygon{{{5, 5, 0}, {6, 6, 0}, {7, 7, 0}}, {}}));
    }
}

TEST(Shapefile, PolygonPartsSortedByOrientation) {
    // One polygon record, parts in this order: a hole of the second outer ring, the
    // first outer ring (clockwise), its hole (counter-clockwise), the second outer
    // ring, an island inside the first hole and the island's own hole.
    using Pts = std::vector<std::pair<double, double>>;
    const Pts hole2{{22, 2}, {24, 2}, {24, 4}, {22, 4}, {22, 2}};
    const Pts outer1{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const Pts hole1{{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}};
    const Pts outer2{{20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}};
    const Pts island{{4, 4}, {4, 6}, {6, 6}, {6, 4}, {4, 4}};
    const Pts island_hole{{4.5, 4.5}, {5.5, 4.5}, {5.5, 5.5}, {4.5, 4.5}};
    Pts all;
    std::vector<std::int32_t> parts;
    for (const Pts* p : {&hole2, &outer1, &hole1, &outer2, &island, &island_hole}) {
        // Taken before the append, so it is the index of the part's first point: 0, 5, 10, 15, 20
        // and 25, with 29 points in all.
        parts.push_back(static_cast<std::int32_t>(all.size()));
        all.insert(all.end(), p->begin(), p->end());
    }
    ShpWriter w;
    w.add(ShpWriter::lines(shapefile::Polygon, parts, all));
    // The same parts as a polyline: no holes, every part its own ring.
    w.add(ShpWriter::lines(shapefile::PolyLine, parts, all));
    Files f;
    const RingPolygons r = vector::load_polygon_rings_shapefile(f.write(w));
    auto ring = [](const Pts& p) {
        Ring out;
        for (const auto& [x, y] : p) out.push_back({x, y, 0});
        return out;
    };
    ASSERT_EQ(r.size(), 3u + 6u);
    // Polygons come in the order of their outer rings in the record, although hole2 was stored
    // first.
    EXPECT_EQ(r[0], (RingPolygon{ring(outer1), {ring(hole1)}}));
    EXPECT_EQ(r[1], (RingPolygon{ring(outer2), {ring(hole2)}}));
    // The island's hole also lies inside outer1; it must go to the innermost ring around it.
    EXPECT_EQ(r[2], (RingPolygon{ring(island), {ring(island_hole)}}));
    EXPECT_EQ(r[3], (RingPolygon{ring(hole2), {}}));
    EXPECT_EQ(r[8], (RingPolygon{ring(island_hole), {}}));
}

TEST(Shapefile, PolygonZNullMultipatchAndPoints) {
    ShpWriter w;
    w.add(ShpWriter::multi(shapefile::MultiPointZ, {{8, 8}, {9, 9}}));  // bare coordinates: no ring
    // Part 0 has points 0 to 3 and part 1 has points 4 to 6.
    w.add(ShpWriter::lines(shapefile::PolygonZ, {0, 4}, {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {1, 1}, {2, 1}, {1, 1}}));
    w.add(ShpWriter::Record{});  // null shape
    std::string patch(44, '\0');
    // Low byte of the little-endian type, in content just long enough for type, box and two zero
    // counts.
    patch[0] = 31;
    w.add(ShpWriter::Record{shapefile::MultiPatch, {}, {}, patch});
    w.add(ShpWriter::lines(shapefile::PolygonM, {0}, {{3, 3}, {4, 3}, {3, 4}}));
    w.add(ShpWriter::point(shapefile::PointM, 1, 2));
    Files f;
    RingPolygons r = vector::load_polygon_rings_shapefile(f.write(w));
    ASSERT_EQ(r.size(), 3u);
    // Counter-clockwise rings that no outer ring holds stay polygons of their own.
    EXPECT_EQ(r[0], (RingPolygon{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}, {}}));  // z not delivered
    EXPECT_EQ(r[1], (RingPolygon{{{1, 1, 0}, {2, 1, 0}, {1, 1, 0}}, {}}));
    // The ring is stored unclosed and arrives that way: no closing point is added.
    EXPECT_EQ(r[2], (RingPolygon{{{3, 3, 0}, {4, 3, 0}, {3, 4, 0}}, {}}));

    ShpWriter points;
    points.add(ShpWriter::point(shapefile::Point, 1, 2));
    points.add(ShpWriter::point(shapefile::PointZ, 3, 4));
    points.add(ShpWriter::multi(shapefile::MultiPoint, {{5, 6}}));
    Files g;
    EXPECT_TRUE(vector::load_polygon_rings_shapefile(g.write(points)).empty());
}

TEST(Shapefile, MalformedFilesEndInOneErrorForm) {
    // A good record comes first, so the errors must name record 2.
    auto with = [](ShpWriter::Record r) {
        ShpWriter w;
        w.add(ShpWriter::lines(shapefile::PolyLine, {0}, {{0, 0}, {1, 1}}));
        w.add(std::move(r));
        return w;
    };
    // Offsets 36 and 40 hold the part and point counts, behind the type and the box. The counts
    // are free of what follows them, so they can promise more than the content holds.
    auto raw_lines = [](std::int32_t nparts, std::int32_t npts, std::vector<std::int32_t> parts, std::size_t pad) {
        std::string c(44, '\0');
        c[0] = 3;
        std::memcpy(&c[36], &nparts, 4);
        std::memcpy(&c[40], &npts, 4);
        for (std::int32_t p : parts) c.append(reinterpret_cast<const char*>(&p), 4);
        c.append(pad, '\0');
        return ShpWriter::Record{shapefile::PolyLine, {}, {}, c};
    };
    // The needed size is 44 + 4 per part + 16 per point. With 0x7FFFFFFF parts and one point that
    // is 44 + 8589934588 + 16 = 8589934648, which does not fit 32 bits, so the expected texts also
    // catch a sum that wraps.
    const struct {
        ShpWriter w;
        const char* want;
    } cases[] = {
        {with(ShpWriter::Record{7, {}, {}, std::string("\x07\0\0\0", 4)}), "record 2: unknown shape type 7"},
        {with(raw_lines(0x7FFFFFFF, 1, {}, 0)), "record 2: shape type 3 needs 8589934648 bytes, content holds 44"},
        {with(raw_lines(1, 0x40000000, {0}, 16)), "record 2: shape type 3 needs 17179869232 bytes, content holds 64"},
        {with(raw_lines(-1, 2, {}, 32)), "record 2: negative part or point count (-1, 2)"},
        {with(raw_lines(2, 2, {0, 3}, 32)), "record 2: part 1 starts at point 3, outside 0..2"},
        {with(raw_lines(2, 2, {1, 0}, 32)), "record 2: part 1 starts at point 0, outside 1..2"},
        {with(ShpWriter::Record{1, {}, {}, std::string("\x01\0\0\0\0\0\0\0", 8)}),
         "record 2: shape type 1 needs 20 bytes, content holds 8"},
        {with(ShpWriter::Record{0, {}, {}, std::string("\0\0", 2)}), "record 2: content shorter than its shape type"},
    };
    for (const auto& c : cases) {
        Files f;
        EXPECT_EQ(shp_error(f.write(c.w)), std::string("parse error: shapefile: ") + c.want);
    }
}

TEST(Shapefile, TruncatedAndBadFiles) {
    // Each record takes 8 + 80 bytes, so the good file has 100 + 2 * 88 = 276. Declaring 90 fewer
    // gives 186, before the second record's start at 188.
    ShpWriter w;
    w.add(ShpWriter::lines(shapefile::PolyLine, {0}, {{0, 0}, {1, 1}}));
    w.add(ShpWriter::lines(shapefile::PolyLine, {0}, {{2, 2}, {3, 3}}));
    const std::string good = w.shp();
    test_support::TempDir dir;

    // Cut inside the second record's content.
    EXPECT_EQ(shp_error(dir.write("cut.shp", good.substr(0, good.size() - 10))),
              "parse error: shapefile: record 2: content of 80 bytes runs past the end of the file (70 bytes left)");
    // The header promises more than the file holds.
    EXPECT_EQ(shp_error(dir.write("long.shp", w.shp(8))),
              "parse error: shapefile: unexpected end of file in the header of record 3");
    EXPECT_EQ(shp_error(dir.write("short.shp", good.substr(0, 60))),
              "parse error: shapefile: file shorter than its 100-byte header");
    EXPECT_EQ(shp_error(dir.write("code.shp", w.shp(0, 9995))),
              "parse error: shapefile: bad file code 9995 (expected 9994)");
    // A declared length shorter than the file stops the read early.
    EXPECT_EQ(vector::load_polygon_rings_shapefile(dir.write("early.shp", w.shp(-90))).size(), 1u);

    // A missing shape file is a parse error carrying the system's text and the path.
    EXPECT_EQ(shp_error(dir.path("none.shp")),
              "parse error: shapefile: No such file or directory (os error 2): '" + dir.path("none.shp") + "'");
    EXPECT_EQ(shp_error(dir.path("")), "parse error: shapefile: Is a directory (os error 21): '" + dir.path("") + "'");

    // Unreadable siblings.
    dir.write("s.shp", good);
    // Shape bytes with file code 1 stand in as the index; the shape file itself stays good.
    dir.write("s.shx", w.shp(0, 1));
    EXPECT_EQ(shp_error(dir.path("s.shp")), "parse error: shapefile: index file: bad file code 1 (expected 9994)");
    dir.write("s.shx", w.shx().substr(0, 110));
    EXPECT_EQ(shp_error(dir.path("s.shp")), "parse error: shapefile: index file: declares 116 bytes but holds 110");
    // The index is made good again so that the table is the one thing left to fail.
    dir.write("s.shx", w.shx());
    dir.write("s.dbf", ShpWriter::dbf(5000));
    EXPECT_EQ(shp_error(dir.path("s.shp")),
              "parse error: shapefile: dBASE table: header length 5000 exceeds the file length 66");
    dir.write("s.dbf", ShpWriter::dbf(20));
    EXPECT_EQ(shp_error(dir.path("s.shp")), "parse error: shapefile: dBASE table: header length 20 is too short");
    std::string no_end = ShpWriter::dbf();
    // With the terminator gone, the 65-byte header has no room for the second descriptor that
    // would have to start at 64.
    no_end[64] = 'X';  // the terminator overwritten
    dir.write("s.dbf", no_end);
    EXPECT_EQ(shp_error(dir.path("s.shp")),
              "parse error: shapefile: dBASE table: field descriptors run past the header");
    dir.write("s.dbf", ShpWriter::dbf());
    // With good siblings the same shape file loads both records, so the errors above came from the
    // siblings.
    EXPECT_EQ(vector::load_polygon_rings_shapefile(dir.path("s.shp")).size(), 2u);
}

}  // namespace
}  // namespace revazuv
