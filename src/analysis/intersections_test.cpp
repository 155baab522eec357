#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "analysis/intersections.hpp"
#include "foundation/error.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Verts = std::vector<std::array<double, 3>>;
using Tris = std::vector<std::array<std::uint32_t, 3>>;

// A path through (md, point) nodes, linear in between, absent outside.
struct Polyline {
    std::vector<double> md;
    std::vector<Point3> pts;
    std::optional<Point3> operator()(double m) const {
        if (!(m >= md.front() && m <= md.back())) return std::nullopt;
        std::size_t k = 1;
        while (k + 1 < md.size() && md[k] < m) ++k;
        const double s = (m - md[k - 1]) / (md[k] - md[k - 1]);
        const Point3 &a = pts[k - 1], &b = pts[k];
        return Point3{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
    }
};

// A vertical hole at (x, y): z = -md, from md0 to md1.
Polyline vertical(double x, double y, double md0, double md1) { return {{md0, md1}, {{x, y, -md0}, {x, y, -md1}}}; }

// A horizontal square [x0, x0+size] x [y0, y0+size] at height z, as two triangles
// sharing the diagonal from (x0, y0) to (x0+size, y0+size).
void add_square(Verts& v, Tris& t, double x0, double y0, double size, double z) {
    const auto base = static_cast<std::uint32_t>(v.size());
    v.push_back({x0, y0, z});
    v.push_back({x0 + size, y0, z});
    v.push_back({x0 + size, y0 + size, z});
    v.push_back({x0, y0 + size, z});
    t.push_back({base, base + 1, base + 2});
    t.push_back({base, base + 2, base + 3});
}

std::vector<CurveHit> run(const Polyline& p, const Verts& v, const Tris& t, double tol) {
    return intersect_curve_surface(p.md, p, v, tol, t);
}

std::string error_text(const Polyline& p, const Verts& v, const Tris& t, double tol) {
    try {
        run(p, v, t, tol);
    } catch (const GeoError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(IntersectCurveSurface, VerticalHoleThroughOneTriangle) {
    const double tol = 1e-3;
    const Verts v{{0, 0, -1000}, {50, 0, -1000}, {0, 50, -1000}};
    const Tris t{{0, 1, 2}};
    // Stations at uneven MDs so the crossing lies inside a subdivided piece.
    const Polyline p{{0, 333.3, 1777.7, 2500}, {{10, 10, 0}, {10, 10, -333.3}, {10, 10, -1777.7}, {10, 10, -2500}}};
    const auto hits = run(p, v, t, tol);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 1000, tol / 10);
    EXPECT_EQ(hits[0].xyz, *p(hits[0].md));  // the position on the path at that MD
    EXPECT_NEAR(hits[0].xyz.z, -1000, tol / 10);
}

TEST(IntersectCurveSurface, SharedEdgeAndSharedVertexReportedOnce) {
    Verts v;
    Tris t;
    // Four squares of 10 around the origin: (0, 0) is a vertex of six triangles.
    for (double x0 : {-10.0, 0.0})
        for (double y0 : {-10.0, 0.0}) add_square(v, t, x0, y0, 10, -500);
    struct Case {
        const char* what;
        double x, y;
    } cases[] = {{"shared vertex", 0, 0}, {"shared diagonal", 3, 3}, {"shared square edge", 0, 4}, {"inside", 2, 7}};
    for (const auto& c : cases) {
        const auto hits = run(vertical(c.x, c.y, 0, 1000), v, t, 1e-3);
        ASSERT_EQ(hits.size(), 1u) << c.what;
        EXPECT_NEAR(hits[0].md, 500, 1e-4) << c.what;
    }
}

TEST(IntersectCurveSurface, CloseCrossingsMergeOnlyWhenNearInMdAndSpace) {
    const double tol = 1e-3;
    struct Case {
        double gap;
        std::size_t want;
    } cases[] = {{0.0005, 1}, {0.0035, 1}, {0.01, 2}, {1.0, 2}};
    for (const auto& c : cases) {
        Verts v;
        Tris t;
        add_square(v, t, -5, -5, 10, -1000 - c.gap);  // deeper layer first in mesh order
        add_square(v, t, -5, -5, 10, -1000);
        const auto hits = run(vertical(1, 2, 900, 1100), v, t, tol);
        ASSERT_EQ(hits.size(), c.want) << c.gap;
        EXPECT_NEAR(hits[0].md, 1000, tol / 10) << "the shallower crossing survives";
        if (c.want == 2) {
            EXPECT_NEAR(hits[1].md, 1000 + c.gap, tol / 10);
        }
    }
}

TEST(IntersectCurveSurface, CrossingsInMdOrder) {
    Verts v;
    Tris t;
    add_square(v, t, -100, -100, 200, -1000);
    // Down through the surface, along under it, back up through it.
    const Polyline p{{0, 200, 300, 500}, {{0, 0, -900}, {0, 0, -1100}, {50, 0, -1100}, {50, 0, -900}}};
    const auto hits = run(p, v, t, 1e-3);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_NEAR(hits[0].md, 100, 1e-4);
    EXPECT_NEAR(hits[1].md, 400, 1e-4);
    EXPECT_NEAR(hits[1].xyz.x, 50, 1e-9);
}

TEST(IntersectCurveSurface, CoplanarPieceFailsWithItsMdsToSixDecimals) {
    const Verts v{{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}};
    const Tris t{{0, 1, 2}};
    // Approaches vertically, then runs in the plane over the triangle.
    const Polyline p{{0, 0.125, 1.5}, {{1, 1, -999.875}, {1, 1, -1000}, {2.375, 1, -1000}}};
    EXPECT_EQ(error_text(p, v, t, 1e-3),
              "unsupported: trajectory interval 0.125000..1.500000 is coplanar with the surface; "
              "intersection is not a discrete pick");
    // A hole that only reaches the plane at its last point is a crossing, not an error.
    const auto hits = run(vertical(1, 1, 900, 1000), v, t, 1e-3);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 1000, 1e-4);
}

TEST(IntersectCurveSurface, ToleranceMustBeFinitePositive) {
    const Verts v{{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}};
    const Tris t{{0, 1, 2}};
    for (double tol : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(error_text(vertical(1, 1, 0, 2000), v, t, tol),
                  "out of range: intersection tolerance must be finite and positive")
            << tol;
        // Checked before anything else, even without a path.
        EXPECT_EQ(error_text(Polyline{{0}, {{1, 1, 0}}}, {}, {}, tol),
                  "out of range: intersection tolerance must be finite and positive");
    }
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_NO_THROW(run(vertical(1, 1, 0, 2000), v, t, tiny));
}

TEST(IntersectCurveSurface, ToleranceWiderThanTheSurfaceIsRefused) {
    // A 10 x 10 triangle: the crossing at MD 1000 for every tolerance up to the width.
    const Verts v{{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}};
    const Tris t{{0, 1, 2}};
    for (double tol : {1e-3, 1.0, 9.99, 10.0}) {
        const auto hits = run(vertical(1, 1, 0, 2000), v, t, tol);
        ASSERT_EQ(hits.size(), 1u) << tol;
        EXPECT_NEAR(hits[0].md, 1000, tol) << tol;
    }
    EXPECT_EQ(error_text(vertical(1, 1, 0, 2000), v, t, 10.5),
              "out of range: intersection tolerance 10.5 exceeds the surface's width 10");
    // The example well's huge tolerance: refused, not a wrong crossing.
    EXPECT_EQ(error_text(vertical(1, 1, 0, 2000), v, t, 1e308),
              "out of range: intersection tolerance 1" + std::string(308, '0') + " exceeds the surface's width 10");
}

// Positions of a straight path through `from` in direction `dir` (unit length), MD
// from 0, counting the positions asked.
struct Line {
    Point3 from, dir;
    double md_end;
    mutable std::size_t asked = 0;
    std::optional<Point3> operator()(double m) const {
        ++asked;
        if (!(m >= 0 && m <= md_end)) return std::nullopt;
        return Point3{from.x + m * dir.x, from.y + m * dir.y, from.z + m * dir.z};
    }
};

TEST(IntersectCurveSurface, PathsOfExtremeLengthComeDownToTheSurfaceScale) {
    // A flat square 1000 m wide at z = -1000 in 25 m cells; straight paths of extreme
    // MD through it: 45 degrees over 1e12 m, vertical over 7.8e39 m, and a vertical
    // piece turning horizontal (below the surface) out to MD 1e300. Each finds its one
    // crossing with a few thousand positions, not millions.
    Verts v;
    Tris t;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) add_square(v, t, i * 25.0, j * 25.0, 25.0, -1000);
    const double r = std::sqrt(0.5);
    struct Case {
        const char* what;
        Line line;
        double md;
    } cases[] = {
        {"45 degrees to MD 1e12", {{-500, 388, 0}, {r, 0, -r}, 1e12}, 1000 / r},
        {"vertical to MD 7.8e39", {{412, 388, 0}, {0, 0, -1}, 7.8e39}, 1000},
        {"vertical to MD 1e300", {{412, 388, 0}, {0, 0, -1}, 1e300}, 1000},
    };
    struct MeshSurface final : IntersectableSurface {
        IntersectionMesh mesh;
        IntersectionMesh intersection_mesh() const override { return mesh; }
    };
    MeshSurface surface;
    surface.mesh = {v, t};
    const PreparedSurface prepared(surface);
    for (const Case& c : cases) {
        const std::vector<double> breaks{0, c.line.md_end};
        // The plain form over the whole mesh and the indexed form.
        for (const bool indexed : {false, true}) {
            c.line.asked = 0;
            const auto hits = indexed ? intersect_curve_surface(breaks, c.line, prepared, 1e-3)
                                      : intersect_curve_surface(breaks, c.line, v, 1e-3, t);
            ASSERT_EQ(hits.size(), 1u) << c.what << indexed;
            EXPECT_NEAR(hits[0].md, c.md, 1e-3) << c.what << indexed;
            EXPECT_NEAR(hits[0].xyz.z, -1000, 1e-3) << c.what << indexed;
            EXPECT_LT(c.line.asked, 100000u) << c.what << indexed;
        }
    }
    // Vertical down to 1100 m, then horizontal (100 m below the surface) to MD 1e300.
    const Polyline turn{{0, 1100, 1e300}, {{412, 388, 0}, {412, 388, -1100}, {1e300, 388, -1100}}};
    const auto hits = intersect_curve_surface(turn.md, turn, v, 1e-3, t);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 1000, 1e-3);
}

TEST(IntersectCurveSurface, MdTooCoarseForTheToleranceIsAnError) {
    // MDs about 1e20 are 16384 apart: the crossing, between two of them, cannot be
    // placed to within the tolerance, and the call says so instead of missing it.
    const Verts v{{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}};
    const Tris t{{0, 1, 2}};
    const double m0 = 1e20, m1 = 1e20 + 65536;
    const auto position = [&](double m) -> std::optional<Point3> {
        if (!(m >= m0 && m <= m1)) return std::nullopt;
        return Point3{1, 1, -(m - m0) / 65536 * 2000 - 1.7};
    };
    const std::vector<double> breaks{m0, m1};
    try {
        intersect_curve_surface(breaks, position, v, 1e-3, t);
        ADD_FAILURE() << "no error";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Unsupported);
        EXPECT_NE(std::string(e.what()).find("too coarse to resolve a crossing"), std::string::npos) << e.what();
    }
}

TEST(IntersectCurveSurface, BadTrianglesAndShortPathsGiveNothing) {
    struct Case {
        const char* what;
        Verts v;
        Tris t;
        Polyline p;
    } cases[] = {
        {"NaN vertex", {{0, 0, -1000}, {10, 0, kNaN}, {0, 10, -1000}}, {{0, 1, 2}}, vertical(1, 1, 0, 2000)},
        {"infinite vertex",
         {{0, 0, -1000}, {std::numeric_limits<double>::infinity(), 0, -1000}, {0, 10, -1000}},
         {{0, 1, 2}},
         vertical(1, 1, 0, 2000)},
        {"index equal to the vertex count",
         {{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}},
         {{0, 1, 3}},
         vertical(1, 1, 0, 2000)},
        {"no triangles", {{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}}, {}, vertical(1, 1, 0, 2000)},
        {"one node", {{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}}, {{0, 1, 2}}, Polyline{{1000}, {{1, 1, -1000}}}},
        {"degenerate triangle", {{0, 0, -1000}, {10, 0, -1000}, {20, 0, -1000}}, {{0, 1, 2}}, vertical(5, 0, 0, 2000)},
    };
    for (const auto& c : cases) EXPECT_TRUE(run(c.p, c.v, c.t, 1e-3).empty()) << c.what;

    // The bad triangle is skipped, the good one still counts.
    const Verts v{{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}, {kNaN, 0, 0}};
    const Tris t{{0, 1, 3}, {0, 1, 2}, {0, 1, 99}};
    EXPECT_EQ(run(vertical(1, 1, 0, 2000), v, t, 1e-3).size(), 1u);
}

TEST(IntersectCurveSurface, BarycentricSlackScalesWithTriangleSize) {
    const double tol = 1e-3;
    const Verts v{{0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}};
    const Tris t{{0, 1, 2}};
    // Weight of B is x/10, of C y/10: slack on the weight is tol/10, so x may go
    // to -tol*(10/10) = -0.001 but a point at x = -0.0011 is outside.
    EXPECT_EQ(run(vertical(-0.0009, 3, 900, 1100), v, t, tol).size(), 1u);
    EXPECT_TRUE(run(vertical(-0.0011, 3, 900, 1100), v, t, tol).empty());
    EXPECT_TRUE(curve_surface::point_in_triangle({-0.0009, 3, 0}, {0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}, tol));
    EXPECT_FALSE(curve_surface::point_in_triangle({-0.0011, 3, 0}, {0, 0, -1000}, {10, 0, -1000}, {0, 10, -1000}, tol));
}

TEST(IntersectCurveSurface, NearlyParallelSegmentIsProbed) {
    // A piece rising from 0.0095 to 0.0103 above a flat triangle, with tol 0.01: too
    // flat for the segment test, not coplanar (its far end leaves the band), so the
    // probes find it where it runs closest to the plane, at its start.
    const double tol = 1e-2;
    const Verts v{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    const Tris t{{0, 1, 2}};
    const Polyline p{{0, 2}, {{1, 1, 0.0095}, {3, 1, 0.0103}}};
    EXPECT_FALSE(curve_surface::segment_triangle(p.pts[0], p.pts[1], {0, 0, 0}, {10, 0, 0}, {0, 10, 0}, tol));
    EXPECT_FALSE(curve_surface::segment_coplanar_overlap(p.pts[0], p.pts[1], {0, 0, 0}, {10, 0, 0}, {0, 10, 0}, tol));
    const auto hits = run(p, v, t, tol);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 0, 1e-6);
    EXPECT_NEAR(hits[0].xyz.z, 0.0095, 1e-9);
}

TEST(IntersectCurveSurface, FarApartStationsCostWhatTheSurfaceNeeds) {
    // Pieces that cannot come near the surface are not cut for their length: an
    // 11-station path with stations 1e12 apart, and a depth of 7.8e39 (a LAS null gone
    // wrong), take a few thousand positions, not 2^24 pieces per interval.
    Verts v;
    Tris t;
    for (double x0 = -100; x0 < 100; x0 += 50)
        for (double y0 = -100; y0 < 100; y0 += 50) add_square(v, t, x0, y0, 50, -1000);
    const double tol = 1e-3;
    std::size_t asked = 0;
    const auto counted = [&asked](const Polyline& p) {
        return [&asked, &p](double m) {
            ++asked;
            return p(m);
        };
    };
    Polyline far;
    for (int k = 0; k <= 10; ++k) {
        far.md.push_back(k * 1e12);
        far.pts.push_back({3, 4, -k * 1e12});
    }
    auto hits = intersect_curve_surface(far.md, counted(far), v, tol, t);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 1000, tol);
    EXPECT_LT(asked, 20000u);

    asked = 0;
    const Polyline deep{{0, 2000, 7.8e39}, {{3, 4, 0}, {3, 4, -2000}, {3, 4, -7.8e39}}};
    hits = intersect_curve_surface(deep.md, counted(deep), v, tol, t);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NEAR(hits[0].md, 1000, tol);
    EXPECT_LT(asked, 20000u);

    // Stations far apart sideways: the path runs past the surface, nothing is cut.
    asked = 0;
    const Polyline beside{{0, 1e12, 2e12}, {{1e6, 0, -1000}, {1e6, 1e12, -1000}, {1e6, 2e12, -1000}}};
    EXPECT_TRUE(intersect_curve_surface(beside.md, counted(beside), v, tol, t).empty());
    EXPECT_LT(asked, 100u);
}
