#include "geometry/delaunay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/error.hpp"
#include "foundation/predicates.hpp"
#include "testing/scale.hpp"
#include "testing/random.hpp"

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
            rotated.push_back(
                {(std::cos(th) * x + std::sin(th) * y) / 25.0, (-std::sin(th) * x + std::cos(th) * y) / 25.0});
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
    std::vector<NodeXY> pts = {{5, 0},  {4, 3},   {3, 4},   {0, 5},  {-3, 4}, {-4, 3},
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

// ---------------------------------------------------------------------------------
// The insertion order and the face order. The triangles' order is part of the output
// (callers keep it), so the fast insertion order is held to the plain one and the
// triangles of a table of clouds to fingerprints taken from the straightforward
// builder (one exact predicate call per test, the curve walked bit by bit, a
// comparison sort).

// The Hilbert position walked one level at a time, rotating the rest of the square.
std::uint64_t plain_hilbert_key(std::uint32_t x, std::uint32_t y) {
    constexpr std::uint32_t side = 1u << 21;
    std::uint64_t d = 0;
    for (std::uint32_t s = side / 2; s > 0; s /= 2) {
        const std::uint32_t rx = (x & s) != 0 ? 1 : 0;
        const std::uint32_t ry = (y & s) != 0 ? 1 : 0;
        d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = side - 1 - x;
                y = side - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

std::vector<std::uint32_t> plain_insertion_order(std::span<const NodeXY> pts) {
    if (pts.empty()) return {};
    double xlo = pts[0][0], xhi = xlo, ylo = pts[0][1], yhi = ylo;
    for (const NodeXY& p : pts) {
        xlo = std::min(xlo, p[0]);
        xhi = std::max(xhi, p[0]);
        ylo = std::min(ylo, p[1]);
        yhi = std::max(yhi, p[1]);
    }
    const double side = double((1u << 21) - 1);
    const double xs = xhi > xlo ? side / (xhi - xlo) : 0.0, ys = yhi > ylo ? side / (yhi - ylo) : 0.0;
    auto cell = [&](double c, double lo, double scale) -> std::uint32_t {
        const double t = (c - lo) * scale;
        return !(t > 0) ? 0 : t >= side ? (1u << 21) - 1 : static_cast<std::uint32_t>(t);
    };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
    for (std::uint32_t i = 0; i < pts.size(); ++i)
        keyed.push_back({plain_hilbert_key(cell(pts[i][0], xlo, xs), cell(pts[i][1], ylo, ys)), i});
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order;
    for (const auto& k : keyed) order.push_back(k.second);
    return order;
}

// A generator whose sequence does not depend on the standard library.
using Lcg = revazuv::test_support::TestRandom;

struct Cloud {
    std::string name;
    std::vector<NodeXY> pts;
};

std::vector<Cloud> order_clouds() {
    std::vector<Cloud> out;
    Lcg g{17};
    Cloud scattered{"scattered", {}};
    for (int k = 0; k < 30000; ++k) scattered.pts.push_back({1000 * g.uniform(), 1000 * g.uniform()});
    out.push_back(scattered);
    // A lattice rotated 17 degrees, read back in cell units: rounding leaves its cells
    // nearly but not exactly cocircular.
    Cloud rotated{"rotated lattice", {}};
    const double a = 17.0 * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    for (int j = 0; j < 110; ++j)
        for (int i = 0; i < 130; ++i) {
            const double x = 451000 + 25.0 * (c * i - s * j), y = 6780000 + 25.0 * (s * i + c * j);
            rotated.pts.push_back({(c * x + s * y) / 25.0, (-s * x + c * y) / 25.0});
        }
    out.push_back(rotated);
    Cloud exact{"exact lattice with a hole", {}};
    for (int j = 0; j < 90; ++j)
        for (int i = 0; i < 90; ++i)
            if ((i - 40) * (i - 40) + (j - 50) * (j - 50) > 100) exact.pts.push_back({double(i), double(j)});
    out.push_back(exact);
    Cloud degenerate{"repeats and collinear runs", {}};
    for (int k = 0; k < 4000; ++k)
        degenerate.pts.push_back({double(int(16 * g.uniform())), 0.5 * int(16 * g.uniform())});
    out.push_back(degenerate);
    Cloud line{"a line then one point off it", {}};
    for (int k = 0; k <= 40; ++k) line.pts.push_back({double((k * 7) % 41), 0.0});
    line.pts.push_back({20.0, 3.0});
    out.push_back(line);
    Cloud column{"one column (no x extent)", {}};
    for (int k = 0; k < 50; ++k) column.pts.push_back({3.0, double((k * 13) % 50)});
    out.push_back(column);
    out.push_back({"three points", {{0, 0}, {1, 0}, {0, 1}}});
    return out;
}

std::uint64_t fingerprint(const std::vector<Triangle>& tris) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const Triangle& t : tris)
        for (const std::uint32_t v : t) h = (h ^ v) * 1099511628211ULL;
    return h ^ tris.size();
}

TEST(DelaunayOrder, HilbertKeyMatchesTheCurveWalkedBitByBit) {
    const std::uint32_t top = (1u << 21) - 1;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cells = {
        {0, 0}, {top, 0}, {0, top}, {top, top}, {1, 0}, {0, 1}, {1u << 20, 1u << 20}, {12345, 2000000}};
    Lcg g{5};
    for (int k = 0; k < 100000; ++k)
        cells.push_back({std::uint32_t(g.uniform() * (top + 1.0)), std::uint32_t(g.uniform() * (top + 1.0))});
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) cells.push_back({x, y});
    for (const auto& [x, y] : cells) ASSERT_EQ(hilbert_key(x, y), plain_hilbert_key(x, y)) << x << " " << y;
}

TEST(DelaunayOrder, InsertionOrderIsTheKeySortWithTiesByIndex) {
    for (const Cloud& c : order_clouds()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insertion_order(c.pts), plain_insertion_order(c.pts));
    }
    // Every point in one cell: the input order, whether the points fill a bucket of the
    // top key digit (sorted in place) or crowd it (the digit-by-digit sort).
    for (const std::size_t n : {1000, 5000}) {
        const std::vector<NodeXY> same(n, NodeXY{2.5, -1.0});
        EXPECT_EQ(insertion_order(same), plain_insertion_order(same));
    }
    // A dense cluster beside a spread cloud: one crowded bucket sends all to the
    // digit-by-digit sort.
    Lcg g{41};
    std::vector<NodeXY> mixed;
    for (int k = 0; k < 20000; ++k) mixed.push_back({1000 * g.uniform(), 1000 * g.uniform()});
    for (int k = 0; k < 3000; ++k) mixed.push_back({500 + 1e-3 * g.uniform(), 500 + 1e-3 * g.uniform()});
    EXPECT_EQ(insertion_order(mixed), plain_insertion_order(mixed));
}

TEST(DelaunayOrder, InsertionOrderBeyondTheIndexesThatShareAWordWithTheKey) {
    // Up to 2^22 points the sort packs key and index into one word; past that it
    // carries them apart. Both sides of the limit, with repeated cells for ties. Four
    // million points have no small case: the release run only (the sanitizer run
    // checks the order on the small clouds of the tests below).
    if (test_support::kSanitized) GTEST_SKIP() << "2^22 points: release run only";
    Lcg g{23};
    std::vector<NodeXY> pts;
    const std::size_t n = (std::size_t{1} << 22) + 3;
    pts.reserve(n);
    for (std::size_t k = 0; k < n; ++k) pts.push_back({double(int(3000 * g.uniform())), 7.0 * g.uniform()});
    EXPECT_EQ(insertion_order(pts), plain_insertion_order(pts));
    pts.resize(std::size_t{1} << 22);
    EXPECT_EQ(insertion_order(pts), plain_insertion_order(pts));
}

TEST(DelaunayOrder, TrianglesAndTheirOrderMatchTheStraightforwardBuilder) {
    const std::map<std::string, std::uint64_t> expected = {
        {"scattered", 10160375662791385872ULL},
        {"rotated lattice", 420506417292733868ULL},
        {"exact lattice with a hole", 5802344088444704296ULL},
        {"repeats and collinear runs", 11265598250172796787ULL},
        {"a line then one point off it", 15195643789738561230ULL},
        {"one column (no x extent)", 1469598103934665603ULL},
        {"three points", 10948618271141811065ULL},
    };
    for (const Cloud& c : order_clouds()) {
        SCOPED_TRACE(c.name);
        const Triangulation t = triangulate(c.pts);
        ASSERT_FALSE(t.refused);
        if (c.name != "one column (no x extent)") expect_delaunay(c.pts, t.triangles);
        EXPECT_EQ(fingerprint(t.triangles), expected.at(c.name));
    }
}

}  // namespace
}  // namespace revazuv::delaunay

// ---------------------------------------------------------------------------------
// Insertion in a caller's order, with a caller's vertex numbering.

namespace revazuv::delaunay {
namespace {

std::vector<std::uint32_t> shuffled_indices(std::size_t n, std::uint64_t seed) {
    std::vector<std::uint32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
    test_support::TestRandom rng{seed};
    for (std::size_t k = n; k > 1; --k) std::swap(order[k - 1], order[rng.next() % k]);
    return order;
}

// The triangles as input indices, each rotated to start at its smallest index, sorted.
std::vector<Triangle> as_set(const VertexTriangulation& t) {
    std::vector<Triangle> out;
    for (Triangle tri : t.triangles) {
        for (std::uint32_t& v : tri) v = t.input[v];
        std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
        out.push_back(tri);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The numbered form's promises: vertices by the numbering, triangles by their smallest
// vertex, neighbours that name each other across a shared side.
void expect_numbered(std::span<const NodeXY> pts, std::span<const std::uint32_t> number, const VertexTriangulation& t) {
    ASSERT_EQ(t.positions.size(), t.input.size());
    for (std::size_t v = 0; v < t.input.size(); ++v) {
        if (v > 0) {
            EXPECT_LT(number[t.input[v - 1]], number[t.input[v]]);
        }
        EXPECT_EQ(t.positions[v], pts[t.input[v]]);
    }
    ASSERT_EQ(t.neighbours.size(), t.triangles.size());
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < t.triangles.size(); ++k) {
        const Triangle& tri = t.triangles[k];
        const std::uint32_t first = *std::min_element(tri.begin(), tri.end());
        EXPECT_LE(last, first);
        last = first;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t o = t.neighbours[k][c];
            if (o == kNoIndex) continue;
            ASSERT_LT(o, t.triangles.size());
            const Triangle& other = t.triangles[o];
            const std::uint32_t a = tri[(c + 1) % 3], b = tri[(c + 2) % 3];
            int shared = 0;
            for (int d = 0; d < 3; ++d)
                shared += (other[(d + 1) % 3] == b && other[(d + 2) % 3] == a && t.neighbours[o][d] == k);
            EXPECT_EQ(shared, 1) << "triangle " << k << " side " << c;
        }
    }
}

TEST(DelaunayInOrder, AnyOrderGivesTheSameTrianglesOnPointsInGeneralPosition) {
    const auto pts = random_points(5000, 17, 100.0);
    const VertexTriangulation curve = triangulate_vertices(pts);
    const std::vector<std::uint32_t> order = shuffled_indices(pts.size(), 3);
    const std::vector<std::uint32_t> number = shuffled_indices(pts.size(), 4);
    const VertexTriangulation plain = triangulate_in_order(pts, order);
    const VertexTriangulation numbered = triangulate_in_order(pts, order, number, true);
    for (const VertexTriangulation* t : {&plain, &numbered}) {
        ASSERT_FALSE(t->refused);
        std::vector<Triangle> tris = t->triangles;
        for (Triangle& tri : tris)
            for (std::uint32_t& v : tri) v = t->input[v];
        expect_delaunay(pts, tris);
        EXPECT_EQ(as_set(*t), as_set(curve));
    }
    for (std::size_t v = 0; v < plain.input.size(); ++v) EXPECT_EQ(plain.input[v], order[v]);
    expect_numbered(pts, number, numbered);
}

TEST(DelaunayInOrder, CocircularLatticeCellsInACoarseToFineOrder) {
    // An exact lattice: every cell is cocircular and its diagonal comes from the
    // insertion history; any order must still give two triangles a cell. Inserted
    // coarse to fine (every fourth node, then every second, then the rest), numbered
    // row by row.
    std::vector<NodeXY> pts;
    for (int j = 0; j < 17; ++j)
        for (int i = 0; i < 17; ++i) pts.push_back({double(i), double(j)});
    std::vector<std::uint32_t> order;
    for (const int step : {4, 2, 1})
        for (std::uint32_t k = 0; k < pts.size(); ++k) {
            const int i = static_cast<int>(k % 17), j = static_cast<int>(k / 17);
            const bool coarser = step < 4 && i % (2 * step) == 0 && j % (2 * step) == 0;
            if (i % step == 0 && j % step == 0 && !coarser) order.push_back(k);
        }
    ASSERT_EQ(order.size(), pts.size());
    std::vector<std::uint32_t> number(pts.size());
    for (std::uint32_t k = 0; k < pts.size(); ++k) number[k] = k;
    const VertexTriangulation t = triangulate_in_order(pts, order, number, true);
    ASSERT_FALSE(t.refused);
    expect_delaunay(pts, t.triangles);  // vertices are input indices here
    EXPECT_EQ(t.triangles.size(), 2u * 16 * 16);
    expect_numbered(pts, number, t);
}

TEST(DelaunayInOrder, RepeatedPointsCloseUpTheNumbering) {
    // Points 3 and 5 repeat point 1: one vertex, standing for the latest index; the
    // numbers of the repeats close up.
    const std::vector<NodeXY> pts = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 0}, {2, 2}};
    const std::vector<std::uint32_t> order = {6, 1, 0, 2, 3, 4, 5};
    const std::vector<std::uint32_t> number = {6, 5, 4, 3, 2, 1, 0};
    const VertexTriangulation t = triangulate_in_order(pts, order, number, true);
    ASSERT_FALSE(t.refused);
    EXPECT_EQ(t.input, (std::vector<std::uint32_t>{6, 4, 2, 5, 0}));
    std::vector<Triangle> tris = t.triangles;
    for (Triangle& tri : tris)
        for (std::uint32_t& v : tri) v = t.input[v];
    expect_delaunay(pts, tris);
    for (const Triangle& tri : t.triangles)
        for (const std::uint32_t v : tri) EXPECT_LT(v, t.input.size());
}

TEST(DelaunayInOrder, OrderAndNumberingMustBePermutations) {
    const auto pts = random_points(10, 1);
    std::vector<std::uint32_t> good = shuffled_indices(10, 2);
    std::vector<std::uint32_t> repeated = good;
    repeated[3] = repeated[4];
    std::vector<std::uint32_t> outside = good;
    outside[0] = 10;
    std::vector<std::uint32_t> short_list(good.begin(), good.end() - 1);
    for (const auto* bad : {&repeated, &outside, &short_list}) {
        EXPECT_THROW(triangulate_in_order(pts, *bad), InternalError);
        EXPECT_THROW(triangulate_in_order(pts, good, *bad), InternalError);
    }
    // Refusals are found as by the curve: the first unusable coordinate in input order.
    std::vector<NodeXY> with_nan = pts;
    with_nan[6][1] = std::numeric_limits<double>::quiet_NaN();
    with_nan[8][0] = std::numeric_limits<double>::quiet_NaN();
    const VertexTriangulation t = triangulate_in_order(with_nan, good, good);
    ASSERT_TRUE(t.refused);
    EXPECT_EQ(*t.refused, (RefusedPoint{6, Refusal::Nan}));
}

}  // namespace
}  // namespace revazuv::delaunay
