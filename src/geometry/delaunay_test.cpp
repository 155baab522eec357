#include "geometry/delaunay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/predicates.hpp"

namespace revazuv::delaunay {
namespace {

double orient(const NodeXY& a, const NodeXY& b, const NodeXY& c) {
    return predicates::orient2d(a[0], a[1], b[0], b[1], c[0], c[1]);
}

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// Checks that the triangles form the Delaunay triangulation of the distinct points:
// strictly counter-clockwise, each directed edge once, every interior edge locally
// Delaunay (which makes the whole triangulation Delaunay), one convex closed outline,
// every distinct point a vertex and the triangle count of a triangulated convex
// polygon, 2n - 2 - (points on the outline).
void expect_delaunay(std::span<const NodeXY> pts, const std::vector<Triangle>& tris) {
    std::unordered_map<std::uint64_t, std::uint32_t> opposite;  // directed edge -> third vertex
    opposite.reserve(tris.size() * 3);
    std::set<std::uint32_t> used;
    for (const Triangle& t : tris) {
        ASSERT_GT(orient(pts[t[0]], pts[t[1]], pts[t[2]]), 0.0) << t[0] << " " << t[1] << " " << t[2];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3], c = t[(k + 2) % 3];
            ASSERT_TRUE(opposite.emplace(edge_key(a, b), c).second) << "edge twice: " << a << "->" << b;
            used.insert(a);
        }
    }
    std::map<std::uint32_t, std::uint32_t> outline;  // boundary edge a -> b
    for (const auto& [key, c] : opposite) {
        const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key);
        const auto rev = opposite.find(edge_key(b, a));
        if (rev == opposite.end()) {
            ASSERT_TRUE(outline.emplace(a, b).second) << "outline branches at " << a;
            continue;
        }
        const NodeXY &pa = pts[a], &pb = pts[b], &pc = pts[c], &pd = pts[rev->second];
        ASSERT_LE(predicates::incircle(pa[0], pa[1], pb[0], pb[1], pc[0], pc[1], pd[0], pd[1]), 0.0)
            << "edge " << a << "-" << b << " is not locally Delaunay";
    }
    ASSERT_FALSE(outline.empty());
    // One closed outline through every boundary vertex, turning left or straight.
    std::uint32_t v = outline.begin()->first;
    for (std::size_t walked = 0; walked < outline.size(); ++walked) {
        const std::uint32_t w = outline.at(v);
        const std::uint32_t x = outline.at(w);
        ASSERT_GE(orient(pts[v], pts[w], pts[x]), 0.0) << "outline not convex at " << w;
        v = w;
        if (walked + 1 < outline.size()) {
            ASSERT_NE(v, outline.begin()->first) << "more than one outline";
        }
    }
    ASSERT_EQ(v, outline.begin()->first);

    std::set<std::pair<double, double>> distinct;
    for (const NodeXY& p : pts) distinct.emplace(p[0], p[1]);
    EXPECT_EQ(used.size(), distinct.size());
    EXPECT_EQ(tris.size(), 2 * used.size() - 2 - outline.size());
}

std::vector<NodeXY> random_points(std::size_t n, std::uint32_t seed, double scale = 1.0) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, scale);
    std::vector<NodeXY> pts(n);
    for (auto& p : pts) p = {u(rng), u(rng)};
    return pts;
}

TEST(Delaunay, RandomPointsGiveTheDelaunayTriangulation) {
    const auto pts = random_points(20000, 7, 1000.0);
    const Triangulation t = triangulate(pts);
    ASSERT_FALSE(t.refused);
    expect_delaunay(pts, t.triangles);
}

TEST(Delaunay, HeavilyDegenerateInput) {
    // Small integer coordinates: repeats, long collinear runs and cocircular sets
    // everywhere, inserted in no helpful order.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> u(0, 15);
    std::vector<NodeXY> pts(3000);
    for (auto& p : pts) p = {double(u(rng)), double(u(rng)) * 0.5};
    const Triangulation t = triangulate(pts);
    ASSERT_FALSE(t.refused);
    expect_delaunay(pts, t.triangles);
}

TEST(Delaunay, LatticeCellsStayTwoTriangles) {
    // Every cell of a lattice is cocircular; each must still give two triangles of half
    // a cell, never one merged quadrilateral or a sliver along the outline.
    std::vector<NodeXY> pts;
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i) pts.push_back({double(i), double(j)});
    const Triangulation t = triangulate(pts);
    ASSERT_FALSE(t.refused);
    expect_delaunay(pts, t.triangles);
    ASSERT_EQ(t.triangles.size(), 162u);
    for (const Triangle& tri : t.triangles) EXPECT_EQ(orient(pts[tri[0]], pts[tri[1]], pts[tri[2]]), 1.0);
}

TEST(Delaunay, NearlyRegularAndRotatedLatticesStayValid) {
    // Rounded rotations and tiny jitters make lattice cells almost, but not exactly,
    // cocircular: the cases where inexact predicates break a triangulation.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(-1e-13, 1e-13);
    const double th = 0.5235987755982988;  // 30 degrees
    std::vector<NodeXY> rotated, jittered;
    for (int j = 0; j < 60; ++j) {
        for (int i = 0; i < 60; ++i) {
            const double x = 4.5e5 + 25.0 * i, y = 6.7e6 + 25.0 * j;
            rotated.push_back({(std::cos(th) * x + std::sin(th) * y) / 25.0, (-std::sin(th) * x + std::cos(th) * y) / 25.0});
            jittered.push_back({i + jitter(rng), j + jitter(rng)});
        }
    }
    for (const auto* pts : {&rotated, &jittered}) {
        const Triangulation t = triangulate(*pts);
        ASSERT_FALSE(t.refused);
        expect_delaunay(*pts, t.triangles);
    }
}

TEST(Delaunay, CocircularPointsAndTheirCentre) {
    // Twelve integer points on the circle of radius 5: all cocircular.
    std::vector<NodeXY> pts = {{5, 0}, {4, 3}, {3, 4}, {0, 5}, {-3, 4}, {-4, 3},
                               {-5, 0}, {-4, -3}, {-3, -4}, {0, -5}, {3, -4}, {4, -3}};
    Triangulation t = triangulate(pts);
    expect_delaunay(pts, t.triangles);
    EXPECT_EQ(t.triangles.size(), 10u);
    pts.push_back({0, 0});
    t = triangulate(pts);
    expect_delaunay(pts, t.triangles);
    EXPECT_EQ(t.triangles.size(), 12u);
}

TEST(Delaunay, CollinearRunsAndPointsOnTheOutline) {
    // Twenty-one points on a line and one off it: the points on the line are inserted
    // on and beyond the hull edges in every order the insertion sort produces.
    std::vector<NodeXY> pts;
    for (int i = 0; i <= 20; ++i) pts.push_back({double(i), 0.0});
    pts.push_back({5.0, 1.0});
    const Triangulation t = triangulate(pts);
    expect_delaunay(pts, t.triangles);
    EXPECT_EQ(t.triangles.size(), 20u);
}

TEST(Delaunay, TooFewOrCollinearPointsGiveNoTriangles) {
    const std::vector<std::vector<NodeXY>> cases = {
        {},
        {{0, 0}, {1, 1}},
        {{0, 0}, {0, 0}, {1, 1}, {0, 0}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-7, -7}},
    };
    for (const auto& pts : cases) {
        const Triangulation t = triangulate(pts);
        EXPECT_FALSE(t.refused);
        EXPECT_TRUE(t.triangles.empty()) << pts.size();
    }
}

TEST(Delaunay, RepeatedPointStandsForItsLaterIndex) {
    const std::vector<NodeXY> pts = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 0}};
    const Triangulation t = triangulate(pts);
    ASSERT_EQ(t.triangles.size(), 2u);
    std::set<std::uint32_t> used;
    for (const Triangle& tri : t.triangles) used.insert(tri.begin(), tri.end());
    EXPECT_EQ(used, (std::set<std::uint32_t>{0, 2, 4, 5}));
}

TEST(Delaunay, RefusesTheFirstUnusableCoordinate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<NodeXY> pts;
        RefusedPoint expected;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {1, 0}, {0, 1}, {nan, 0}}, {3, Refusal::Nan}},
        {{{0, 0}, {1, nan}, {1e-200, 0}}, {1, Refusal::Nan}},
        {{{0, 0}, {1e-200, 1}, {1, nan}}, {1, Refusal::TooSmall}},
        {{{0, 0}, {0, -inf}}, {1, Refusal::TooLarge}},
        {{{1e31, 0}, {0, 1}}, {0, Refusal::TooLarge}},
        {{{0, 0}, {2, 0}, {1, 0}, {1, 1e-31}}, {3, Refusal::TooSmall}},
    };
    for (const Case& c : cases) {
        const Triangulation t = triangulate(c.pts);
        ASSERT_TRUE(t.refused);
        EXPECT_EQ(*t.refused, c.expected);
        EXPECT_TRUE(t.triangles.empty());
    }
    EXPECT_EQ(refusal_name(Refusal::Nan), "NAN");
    EXPECT_EQ(refusal_name(Refusal::TooSmall), "TooSmall");
    EXPECT_EQ(refusal_name(Refusal::TooLarge), "TooLarge");
    // The limits themselves, zero and negative zero are accepted.
    const std::vector<NodeXY> edge = {{0.0, -0.0}, {kMaxMagnitude, -kMinMagnitude}, {-kMaxMagnitude, kMaxMagnitude}};
    const Triangulation t = triangulate(edge);
    EXPECT_FALSE(t.refused);
    EXPECT_EQ(t.triangles.size(), 1u);
}

TEST(Delaunay, SameInputSameTriangles) {
    const auto pts = random_points(3000, 11);
    EXPECT_EQ(triangulate(pts).triangles, triangulate(pts).triangles);
}

}  // namespace
}  // namespace revazuv::delaunay
