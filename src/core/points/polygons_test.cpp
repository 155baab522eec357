#include "core/points/polygons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>

#include <fmt/format.h>

#include "core/persist.hpp"
#include "foundation/error.hpp"
#include "testing/bytes.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

using namespace revazuv;

static_assert(Persistable<PolygonSet>);
using revazuv::test_support::append_f64;
using revazuv::test_support::append_text;
using revazuv::test_support::append_u64;
using revazuv::test_support::catch_geo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Ring ring3(std::initializer_list<std::array<double, 2>> pts) {
    Ring r;
    for (auto& p : pts) r.push_back({p[0], p[1], 7.0});
    return r;
}

PolygonSet unit_square() { return PolygonSet::from_rings({ring3({{0, 0}, {1, 0}, {1, 1}, {0, 1}})}); }

// Unit square with a 0.5 x 0.5 hole about its centre (area 0.25), as storage holds it.
PolygonSet square_with_hole() {
    PolygonSet s = unit_square();
    s.polygons[0].holes.push_back({{0.25, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}});
    return s;
}

}  // namespace

TEST(PolygonSet, FromRingsDropsShortAndCloses) {
    const PolygonSet s =
        PolygonSet::from_rings({ring3({{0, 0}, {1, 1}}), ring3({{0, 0}, {1, 0}, {0, 1}}),
                                ring3({{0, 0}, {2, 0}, {2, 2}, {0, 0}}), ring3({{0, 0}, {3, 3}, {0, 0}})});
    ASSERT_EQ(s.polygons.size(), 3u);
    EXPECT_EQ(s.polygons[0].exterior, (PlanarRing{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));  // open: closed to 4
    EXPECT_EQ(s.polygons[1].exterior.size(), 4u);                                     // already closed
    EXPECT_EQ(s.polygons[2].exterior.size(), 3u);  // closed through two distinct points
    EXPECT_TRUE(s.polygons[0].holes.empty());
    EXPECT_EQ(s.history.entries(), std::vector<std::string>{"polygons.from_rings"});
    // A NaN vertex never counts as equal: the ring gets a closing copy.
    const PolygonSet n = PolygonSet::from_rings({ring3({{kNaN, 0}, {1, 0}, {0, 1}, {kNaN, 0}})});
    EXPECT_EQ(n.polygons[0].exterior.size(), 5u);
}

TEST(PolygonSet, EmptySet) {
    const PolygonSet s = PolygonSet::from_rings({});
    EXPECT_TRUE(s.polygons.empty());
    EXPECT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.area(), 0.0);
    for (double v : s.bbox()) EXPECT_TRUE(std::isnan(v));
    EXPECT_FALSE(s.contains(0, 0));
}

TEST(PolygonSet, AreaAndContainment) {
    const PolygonSet sq = unit_square();
    EXPECT_EQ(sq.area(), 1.0);
    const PolygonSet cw = PolygonSet::from_rings({ring3({{0, 0}, {0, 1}, {1, 1}, {1, 0}})});
    EXPECT_EQ(cw.area(), 1.0);
    const PolygonSet holed = square_with_hole();
    EXPECT_EQ(holed.area_values(), std::vector<double>{0.75});
    EXPECT_EQ(holed.area(), 0.75);

    struct Case {
        double x, y;
        bool square, holed;
    };
    const Case cases[] = {
        {0.5, 0.5, true, false},    // centre: inside the square, inside the hole
        {1, 0.5, false, false},     // on the square's edge
        {0, 0, false, false},       // on a vertex
        {2, 2, false, false},       // outside
        {0.1, 0.9, true, true},     // between the rings
        {0.25, 0.5, true, false},   // on the hole's edge
        {0.75, 0.75, true, false},  // on the hole's vertex
        {0.5, 1e-300, true, true},  // a hair above the bottom edge
        {0.5, -1e-300, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sq.contains(c.x, c.y), c.square) << c.x << "," << c.y;
        EXPECT_EQ(cw.contains(c.x, c.y), c.square) << c.x << "," << c.y;
        EXPECT_EQ(holed.contains(c.x, c.y), c.holed) << c.x << "," << c.y;
    }
    const std::vector<NodeXY> pts{{0.5, 0.5}, {0.1, 0.9}, {1, 0.5}, {2, 2}};
    EXPECT_EQ(holed.contains_all(pts), (std::vector<std::uint8_t>{0, 1, 0, 0}));
    EXPECT_EQ(sq.contains_all(pts), (std::vector<std::uint8_t>{1, 1, 0, 0}));
}

TEST(PolygonSet, ContainmentNextToAnEdgeIsExact) {
    // The triangle lies left of its first edge, the line y = x; points a few units in
    // the last place off that line are inside exactly when y > x, and on it never.
    const PolygonSet tri = PolygonSet::from_rings({ring3({{0.25, 0.25}, {24, 24}, {0.25, 24}})});
    const double u = 0x1p-53;
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) ASSERT_EQ(tri.contains(0.5 + i * u, 0.5 + j * u), j > i) << i << "," << j;
}

TEST(PolygonSet, BboxAndRings) {
    const PolygonSet holed = square_with_hole();
    EXPECT_EQ(holed.bbox(), (std::array<double, 4>{0, 0, 1, 1}));
    const RingList r = holed.rings();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 5u);  // exterior only, closing vertex included
    EXPECT_EQ(r[0][2], (Point3{1, 1, 0}));
}

TEST(PolygonSet, ConvexHull) {
    auto hull = PolygonSet::convex_hull_xy({{1, 1}, {0, 0}, {0.5, 0.5}, {1, 0}, {0, 1}});
    ASSERT_TRUE(hull);
    EXPECT_EQ(hull->polygons[0].exterior, (PlanarRing{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}));
    EXPECT_EQ(hull->history.entries(), std::vector<std::string>{"polygons.convex_hull_xy"});
    EXPECT_EQ(hull->area(), 1.0);

    EXPECT_FALSE(PolygonSet::convex_hull_xy({{1, 1}}));
    EXPECT_FALSE(PolygonSet::convex_hull_xy({{1, 1}, {2, 2}}));
    EXPECT_FALSE(PolygonSet::convex_hull_xy({{1, 1}, {2, 2}, {1, 1}, {2, 2}}));
    EXPECT_FALSE(PolygonSet::convex_hull_xy({{0.0, 1}, {-0.0, 1}, {3, 3}}));  // -0 and +0 are one point

    auto line = PolygonSet::convex_hull_xy({{2, 2}, {0, 0}, {4, 4}, {1, 1}, {3, 3}});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->polygons[0].exterior, (PlanarRing{{0, 0}, {4, 4}, {0, 0}}));
    EXPECT_EQ(line->area(), 0.0);

    // Nearly collinear middle point just below the chord: kept by the exact test.
    auto thin = PolygonSet::convex_hull_xy({{0, 0}, {0.5, 0.5 - 0x1p-54}, {1, 1}});
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->polygons[0].exterior.size(), 4u);
}

TEST(PolygonSet, FromGridGeometry) {
    const PolygonSet s = PolygonSet::from_grid_geometry(Lattice{10, 20, 5, 5, 3, 2, 0, false});
    ASSERT_EQ(s.polygons.size(), 1u);
    EXPECT_EQ(s.polygons[0].exterior, (PlanarRing{{10, 20}, {20, 20}, {20, 25}, {10, 25}, {10, 20}}));
    EXPECT_EQ(s.history.entries(), std::vector<std::string>{"polygons.from_grid_geometry"});
    EXPECT_GT(signed_ring_area(s.polygons[0].exterior), 0);  // counter-clockwise
    const PolygonSet f = PolygonSet::from_grid_geometry(Lattice{10, 20, 5, 5, 3, 2, 0, true});
    EXPECT_LT(signed_ring_area(f.polygons[0].exterior), 0);  // y-flip reverses it
    // No extent: a degenerate ring, kept all the same.
    const PolygonSet one = PolygonSet::from_grid_geometry(Lattice{1, 2, 5, 5, 0, 0, 0, false});
    ASSERT_EQ(one.polygons.size(), 1u);
    EXPECT_EQ(one.polygons[0].exterior.size(), 4u);
    EXPECT_EQ(one.area(), 0.0);
}

TEST(PolygonSet, Columns) {
    PolygonSet s = PolygonSet::from_rings({ring3({{0, 0}, {1, 0}, {0, 1}}), ring3({{5, 5}, {6, 5}, {5, 6}})});
    s.set_attr("a", {1, 2});
    s.set_attr("A", {3, 4});
    s.set_attr("a", {5, 6});
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "A"}));
    EXPECT_EQ(*s.attr("a"), (std::vector<double>{5, 6}));
    EXPECT_EQ(s.attr("b"), nullptr);
    const auto before = s;
    const GeoError e = catch_geo([&] { s.set_attr("b", {1}); });
    EXPECT_EQ(e.kind(), GeoKind::Parse);
    EXPECT_STREQ(e.what(), "parse error: polygon attribute 'b' has 1 rows, expected 2");
    EXPECT_EQ(s, before);
    EXPECT_EQ(s.history.entries(),
              (std::vector<std::string>{"polygons.from_rings", "polygons.set_attr(name=a)", "polygons.set_attr(name=A)",
                                        "polygons.set_attr(name=a)"}));
}

TEST(PolygonSet, RecordBytes) {
    PolygonSet s = PolygonSet::from_rings({ring3({{0, 0}, {1, 0}, {0, 1}})});
    s.set_attr("v", {2.5});
    const format::Section sec = s.to_section();
    EXPECT_EQ(sec.kind, "polygons");
    EXPECT_EQ(sec.name, "polygons");
    EXPECT_TRUE(sec.tags.empty());
    EXPECT_EQ(sec.version, 2u);
    Bytes want;
    append_u64(want, 1);  // polygons
    append_u64(want, 4);  // exterior vertices
    for (double v : {0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0}) append_f64(want, v);
    append_u64(want, 0);  // holes
    append_u64(want, 1);  // columns
    append_text(want, "v");
    append_u64(want, 1);
    append_f64(want, 2.5);
    append_u64(want, 2);  // history
    append_text(want, "polygons.from_rings");
    append_text(want, "polygons.set_attr(name=v)");
    EXPECT_EQ(sec.data, want);

    EXPECT_EQ(PolygonSet::from_payload(1, sec.data), s);
    EXPECT_EQ(PolygonSet::from_payload(2, sec.data), s);
    Bytes extra = sec.data;
    extra.push_back(0xAB);
    EXPECT_STREQ(catch_geo([&] { PolygonSet::from_payload(2, extra); }).what(),
                 "parse error: deserialize: 1 bytes after the end of the record");
    const PolygonSet holed = square_with_hole();
    const auto back = PolygonSet::from_payload(2, holed.to_section().data);
    EXPECT_EQ(back, holed);
    EXPECT_EQ(back.area(), 0.75);
}

TEST(PolygonSet, RecordRefusals) {
    PolygonSet s = PolygonSet::from_rings({ring3({{0, 0}, {1, 0}, {0, 1}})});
    const Bytes good = s.to_section().data;
    for (std::uint32_t v : {0u, 3u})
        EXPECT_EQ(std::string(catch_geo([&] { PolygonSet::from_payload(v, good); }).what()),
                  fmt::format("parse error: unsupported 'polygons' element schema v{}", v));
    const Bytes cut(good.begin(), good.end() - 3);
    EXPECT_EQ(std::string(catch_geo([&] { PolygonSet::from_payload(2, cut); }).what()),
              "parse error: deserialize: unexpected end of data");
    // A column whose length is not the polygon count.
    Bytes bad;
    append_u64(bad, 1);
    append_u64(bad, 3);
    for (double v : {0.0, 0.0, 1.0, 0.0, 0.0, 1.0}) append_f64(bad, v);
    append_u64(bad, 0);
    append_u64(bad, 1);
    append_text(bad, "depth");
    append_u64(bad, 2);
    append_f64(bad, 1);
    append_f64(bad, 2);
    append_u64(bad, 0);
    EXPECT_EQ(std::string(catch_geo([&] { PolygonSet::from_payload(2, bad); }).what()),
              "parse error: deserialize: polygon attribute 'depth' has 2 rows, expected 1");
    // A huge polygon count fails on the data, not on an allocation.
    Bytes huge;
    append_u64(huge, std::uint64_t{1} << 60);
    append_u64(huge, 0);
    EXPECT_EQ(std::string(catch_geo([&] { PolygonSet::from_payload(2, huge); }).what()),
              "parse error: deserialize: unexpected end of data");
}

TEST(PolygonSet, RepeatedColumnNameInRecordKeepsFirstPlace) {
    Bytes b;
    append_u64(b, 0);  // no polygons
    append_u64(b, 3);
    for (const char* name : {"a", "b", "a"}) {
        append_text(b, name);
        append_u64(b, 0);
    }
    append_u64(b, 0);
    const PolygonSet s = PolygonSet::from_payload(2, b);
    EXPECT_EQ(s.attr_names(), (std::vector<std::string>{"a", "b"}));
}

TEST(PolygonSet, LoadCps3Lines) {
    test_support::TempDir dir;
    const std::string path = dir.write("faults.cps", "->first\n0 0 1\n4 0 1\n4 3 1\n->short\n1 1 1\n9 9 9\n");
    const PolygonSet s = PolygonSet::load_cps3_lines(path);
    ASSERT_EQ(s.polygons.size(), 1u);  // the two-vertex segment is dropped
    EXPECT_EQ(s.area(), 6.0);
    EXPECT_EQ(s.history.entries(), std::vector<std::string>{"polygons.load_cps3_lines(path=" + path + ")"});
    EXPECT_EQ(catch_geo([&] { PolygonSet::load_cps3_lines(dir.path("missing.cps")); }).kind(), GeoKind::Io);
}

TEST(PolygonSet, OtherLoaders) {
    test_support::TempDir dir;
    const std::string pol = dir.write("p.pol", "0 0 5\n2 0 5\n2 2 5\n999 999 999\n7 7 0\n8 8 0\n999 999 999\n");
    const PolygonSet x = PolygonSet::load_irap_polygons(pol);
    ASSERT_EQ(x.polygons.size(), 1u);  // the two-vertex ring is dropped
    EXPECT_EQ(x.area(), 2.0);
    EXPECT_EQ(x.history.entries(), std::vector<std::string>{"polygons.load_irap_polygons(path=" + pol + ")"});

    const std::string gj =
        dir.write("p.geojson", R"({"type":"Polygon","coordinates":[)"
                               R"([[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[1,2],[2,2],[2,1],[1,1]]]})");
    const PolygonSet g = PolygonSet::load_geojson(gj);
    ASSERT_EQ(g.polygons.size(), 1u);  // the interior ring is a hole
    EXPECT_EQ(g.area_values(), (std::vector<double>{15}));
    EXPECT_EQ(g.history.entries(), std::vector<std::string>{"polygons.load_geojson(path=" + gj + ")"});

    const GeoError e = catch_geo([&] { PolygonSet::load_shapefile(dir.path("none.shp")); });
    EXPECT_EQ(e.kind(), GeoKind::Parse);
    const GeoError io = catch_geo([&] { PolygonSet::load_irap_polygons(dir.path("none.pol")); });
    EXPECT_EQ(io.kind(), GeoKind::Io);
    // A file of short rings only: an empty set, not an error.
    const std::string shorts = dir.write("s.pol", "0 0 0\n1 1 1\n999 999 999\n5 5 5\n");
    EXPECT_TRUE(PolygonSet::load_irap_polygons(shorts).polygons.empty());
}

// A shape file of one polygon record (type 5) holding the given parts, no siblings.
static std::string polygon_shp(const std::vector<std::vector<std::array<double, 2>>>& parts) {
    std::string c;
    auto le32 = [&](std::int32_t v) {
        for (int sh = 0; sh <= 24; sh += 8)
            c.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> sh) & 0xFF));
    };
    auto f64 = [&](double v) {
        char b[8];
        std::memcpy(b, &v, 8);
        c.append(b, 8);
    };
    std::int32_t npts = 0;
    for (const auto& p : parts) npts += static_cast<std::int32_t>(p.size());
    le32(5);
    for (int k = 0; k < 4; ++k) f64(0);
    le32(static_cast<std::int32_t>(parts.size()));
    le32(npts);
    std::int32_t first = 0;
    for (const auto& p : parts) {
        le32(first);
        first += static_cast<std::int32_t>(p.size());
    }
    for (const auto& p : parts)
        for (const auto& v : p) {
            f64(v[0]);
            f64(v[1]);
        }
    auto be32 = [](std::string& s, std::int32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8)
            s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> sh) & 0xFF));
    };
    std::string rec;
    be32(rec, 1);
    be32(rec, static_cast<std::int32_t>(c.size() / 2));
    std::string h;
    be32(h, 9994);
    for (int k = 0; k < 5; ++k) be32(h, 0);
    be32(h, static_cast<std::int32_t>((100 + rec.size() + c.size()) / 2));
    h.append(100 - h.size(), '\0');
    return h + rec + c;
}

// A 10 x 10 square with a 4 x 4 hole from (3, 3) to (7, 7), from each vector format:
// one polygon of area 100 - 16 = 84 that holds no point of the hole or its edge.
TEST(PolygonSet, VectorFilesKeepHoles) {
    test_support::TempDir dir;
    const std::string gj =
        dir.write("holed.geojson", R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[)"
                                   R"([[0,0],[10,0],[10,10],[0,10],[0,0]],[[3,3],[3,7],[7,7],[7,3],[3,3]]]}})");
    // Shapefile order: clockwise outer ring, counter-clockwise hole (listed first here).
    const std::string shp = dir.write("holed.shp", polygon_shp({{{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}},
                                                                {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}}));
    const std::string multi =
        dir.write("multi.geojson", R"({"type":"MultiPolygon","coordinates":[)"
                                   R"([[[0,0],[10,0],[10,10],[0,10],[0,0]],[[3,3],[3,7],[7,7],[7,3],[3,3]]],)"
                                   R"([[[20,0],[22,0],[22,2],[20,2],[20,0]]]]})");
    const struct {
        double x, y;
        bool inside;
    } cases[] = {
        {1, 1, true},   {8, 5, true}, {5, 5, false},  // the hole's centre
        {3, 5, false},                                // on the hole's edge
        {7, 7, false},                                // on the hole's corner
        {10, 5, false},                               // on the outer edge
        {11, 5, false},
    };
    for (const PolygonSet& s :
         {PolygonSet::load_geojson(gj), PolygonSet::load_shapefile(shp), PolygonSet::load_geojson(multi)}) {
        ASSERT_FALSE(s.polygons.empty());
        ASSERT_EQ(s.polygons[0].holes.size(), 1u);
        EXPECT_EQ(s.area_values()[0], 84.0);
        for (const auto& c : cases) EXPECT_EQ(s.contains(c.x, c.y), c.inside) << c.x << "," << c.y;
    }
    const PolygonSet m = PolygonSet::load_geojson(multi);
    EXPECT_EQ(m.area_values(), (std::vector<double>{84, 4}));
    EXPECT_TRUE(m.contains(21, 1));
    // Rings of formats without hole structure stay polygons of their own.
    const PolygonSet irap = PolygonSet::load_irap_polygons(dir.write(
        "holed.pol", "0 0 0\n10 0 0\n10 10 0\n0 10 0\n999 999 999\n3 3 0\n3 7 0\n7 7 0\n7 3 0\n999 999 999\n"));
    EXPECT_EQ(irap.area_values(), (std::vector<double>{100, 16}));
    EXPECT_TRUE(irap.contains(5, 5));
}

// Real files: ring counts and vertex counts established from the file text itself.
TEST(PolygonSet, RealPolygonFiles) {
    bool any = false;
    for (const char* rel : {"polygons/mypoly.pol", "polygons/top_upper_reek_faultpoly.pol"}) {
        const std::string path = test_support::shared_data(rel);
        if (path.empty()) continue;
        any = true;
        std::ifstream in(path);
        std::string line;
        std::vector<std::size_t> groups{0};
        std::vector<std::array<double, 2>> firsts{{0, 0}};
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            double x, y, z;
            if (!(ls >> x >> y >> z)) continue;
            if (x == 999) {
                if (groups.back() > 0) {
                    groups.push_back(0);
                    firsts.push_back({0, 0});
                }
                continue;
            }
            if (groups.back() == 0) firsts.back() = {x, y};
            ++groups.back();
        }
        std::vector<std::size_t> kept;
        std::vector<std::array<double, 2>> kept_first;
        for (std::size_t k = 0; k < groups.size(); ++k)
            if (groups[k] >= 3) {
                kept.push_back(groups[k]);
                kept_first.push_back(firsts[k]);
            }
        const PolygonSet s = PolygonSet::load_irap_polygons(path);
        ASSERT_EQ(s.polygons.size(), kept.size()) << rel;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const auto& ext = s.polygons[k].exterior;
            // Closed: one more vertex unless the file already repeats the first.
            EXPECT_TRUE(ext.size() == kept[k] || ext.size() == kept[k] + 1) << rel << " ring " << k;
            EXPECT_EQ(ext.front(), ext.back());
            EXPECT_DOUBLE_EQ(ext.front()[0], kept_first[k][0]);
            EXPECT_DOUBLE_EQ(ext.front()[1], kept_first[k][1]);
        }
        EXPECT_GT(s.area(), 0) << rel;
        const auto b = s.bbox();
        EXPECT_LT(b[0], b[2]);
        EXPECT_EQ(PolygonSet::from_payload(2, s.to_section().data), s);
    }
    if (!any) REVAZUV_SHARED_DATA_ABSENT() << "shared polygon files absent";
}

// A star-shaped ring of n vertices about (cx, cy), radii alternating by a pseudo-random
// pattern, counter-clockwise or clockwise.
static PlanarRing star(double cx, double cy, double r, std::size_t n, bool clockwise, unsigned seed) {
    PlanarRing ring;
    unsigned s = seed;
    for (std::size_t k = 0; k < n; ++k) {
        s = s * 1103515245u + 12345u;
        const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n) * (clockwise ? -1 : 1);
        const double rr = r * (0.55 + 0.45 * static_cast<double>((s >> 16) & 1023) / 1023.0);
        ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    ring.push_back(ring.front());
    return ring;
}

// The column scan gives the answers of contains node by node: holes, overlapping
// polygons, polygons reaching past the lattice, sides and vertices exactly on nodes
// (boundary nodes are outside), rotated and flipped lattices.
TEST(PolygonSet, LatticeScanMatchesNodeByNode) {
    PolygonSet sets[4];
    // Lattice-aligned: a square whose sides run through nodes, with a hole likewise,
    // and a diamond whose vertices and sides pass through nodes.
    sets[0].polygons.push_back(
        Polygon{{{2, 2}, {12, 2}, {12, 12}, {2, 12}, {2, 2}}, {{{5, 5}, {5, 8}, {8, 8}, {8, 5}, {5, 5}}}});
    sets[0].polygons.push_back(Polygon{{{20, 10}, {26, 16}, {20, 22}, {14, 16}, {20, 10}}, {}});
    // Long rings with many vertices, a clockwise hole in a counter-clockwise ring,
    // and an overlapping polygon.
    sets[1].polygons.push_back(Polygon{star(15, 15, 14, 600, false, 1), {star(15, 15, 4, 200, true, 2)}});
    sets[1].polygons.push_back(Polygon{star(22, 8, 9, 300, true, 3), {}});
    // Reaching far past the lattice on every side, a hole crossing the lattice's edge.
    sets[2].polygons.push_back(Polygon{{{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}, {-1e6, -1e6}},
                                       {{{-5, 3}, {10.5, 3}, {10.5, 9.25}, {-5, 9.25}, {-5, 3}}}});
    // Self-touching ring (a bow tie) and a degenerate one.
    sets[3].polygons.push_back(Polygon{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, {}});
    sets[3].polygons.push_back(Polygon{{{3, 3}, {6, 6}, {3, 3}}, {}});

    struct Geo {
        Lattice g;
        std::uint64_t ncol, nrow;
    };
    auto lattice = [](double xori, double yori, double inc, double rot, bool flip) {
        Lattice g;
        g.xori = xori;
        g.yori = yori;
        g.xinc = inc;
        g.yinc = inc;
        g.rotation = rot;
        g.yflip = flip;
        return g;
    };
    const Geo geos[] = {
        {lattice(0, 0, 1, 0, false), 31, 27},       {lattice(0, 0, 0.5, 0, false), 61, 53},
        {lattice(30, 0, 1, 90, false), 29, 31},  // rotated a quarter turn: nodes still on integers
        {lattice(0, 30, 1, 0, true), 31, 31},       {lattice(-3.7, 1.3, 0.37, 23.5, false), 97, 89},
        {lattice(40, 20, 0.61, 201, true), 77, 71},
    };
    for (std::size_t m = 0; m < std::size(sets); ++m)
        for (std::size_t k = 0; k < std::size(geos); ++k) {
            const auto& [g, ncol, nrow] = geos[k];
            const std::vector<std::uint8_t> fast = sets[m].contains_lattice(g, ncol, nrow);
            const std::vector<std::uint8_t> plain = sets[m].contains_lattice_plain(g, ncol, nrow);
            ASSERT_EQ(fast.size(), plain.size());
            std::size_t differ = 0, inside = 0;
            for (std::size_t n = 0; n < fast.size(); ++n) {
                differ += fast[n] != plain[n];
                inside += plain[n];
            }
            EXPECT_EQ(differ, 0u) << "set " << m << " lattice " << k;
            EXPECT_GT(inside, 0u) << "set " << m << " lattice " << k;
        }
    // Hand-checked on the unit lattice: nodes on the square's sides and on the hole's
    // sides are outside; (3, 3) inside, (6, 6) in the hole, (2, 7) on the side.
    const std::vector<std::uint8_t> mask = sets[0].contains_lattice(geos[0].g, 31, 27);
    const auto at = [&](std::uint64_t i, std::uint64_t j) { return mask[i * 27 + j]; };
    EXPECT_EQ(at(3, 3), 1);
    EXPECT_EQ(at(6, 6), 0);
    EXPECT_EQ(at(5, 6), 0);
    EXPECT_EQ(at(2, 7), 0);
    EXPECT_EQ(at(12, 7), 0);
    EXPECT_EQ(at(11, 11), 1);
    EXPECT_EQ(at(20, 16), 1);
    EXPECT_EQ(at(20, 10), 0);
    EXPECT_EQ(at(17, 13), 0);  // on the diamond's side
    EXPECT_EQ(at(17, 14), 1);
}

// The containment index follows the polygon list: a set that grows or is replaced
// answers for its new polygons.
TEST(PolygonSet, ContainmentIndexFollowsThePolygons) {
    PolygonSet s = unit_square();
    EXPECT_TRUE(s.contains(0.5, 0.5));
    EXPECT_FALSE(s.contains(5.5, 5.5));
    s.polygons.push_back(Polygon{{{5, 5}, {6, 5}, {6, 6}, {5, 6}, {5, 5}}, {}});
    EXPECT_TRUE(s.contains(5.5, 5.5));
    PolygonSet copy = s;
    copy.polygons[1].exterior = {{7, 7}, {8, 7}, {8, 8}, {7, 8}, {7, 7}};
    copy.geometry_changed();
    EXPECT_TRUE(copy.contains(7.5, 7.5));
    EXPECT_FALSE(copy.contains(5.5, 5.5));
    EXPECT_TRUE(s.contains(5.5, 5.5));
    EXPECT_EQ(s, s);
    // A long ring takes the edge index: the same answers as the plain winding test.
    const PlanarRing ring = star(0, 0, 10, 2000, false, 9);
    PolygonSet big;
    big.polygons.push_back(Polygon{ring, {}});
    for (double y = -10.5; y <= 10.5; y += 0.373)
        for (double x = -10.5; x <= 10.5; x += 0.391)
            ASSERT_EQ(big.contains(x, y), classify_point(ring, x, y) == RingSide::Inside) << x << "," << y;
    for (std::size_t k = 0; k + 1 < ring.size(); k += 97) {
        EXPECT_FALSE(big.contains(ring[k][0], ring[k][1]));  // vertices are on the boundary
    }
}
