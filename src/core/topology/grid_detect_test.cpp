#include "core/topology/grid_detect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <string>

#include "core/topology/node_index_impl.hpp"
#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/grid_nodes.hpp"
#include "testing/scale.hpp"
#include "testing/random.hpp"

using namespace revazuv;
using namespace revazuv::topology;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Nodes of an ncol x nrow lattice with steps a (along the rotated x axis) and b.
std::vector<Node> lattice(int ncol, int nrow, double a, double b, double rot_deg, double x0 = 1000, double y0 = 2000) {
    double t = rot_deg * std::numbers::pi / 180;
    double ux = std::cos(t), uy = std::sin(t);
    std::vector<Node> out;
    for (int j = 0; j < nrow; ++j)
        for (int i = 0; i < ncol; ++i) out.push_back({x0 + i * a * ux - j * b * uy, y0 + i * a * uy + j * b * ux});
    return out;
}

// A fixed sequence of doubles in [0, 1), the same on every platform.
struct Uniform01 : revazuv::test_support::TestRandom {
    double operator()() { return uniform(); }
};

// Sites on a side x side lattice of spacing 100, each moved by up to 20, holding two
// points 1 apart and on every fifth site a third 1.2 across: the detected cell is the
// small offset, and most neighbour sequences run beyond reach. `next` gives [0, 1).
template <class Next>
std::vector<Node> close_points_on_far_sites(int side, Next& next) {
    std::vector<Node> n;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double x = i * 100 + 20 * next(), y = j * 100 + 20 * next();
            n.push_back({x, y});
            n.push_back({x + 1 + 0.01 * next(), y + 0.01 * next()});
            if ((i + 2 * j) % 5 == 0) n.push_back({x + 0.01 * next(), y + 1.2 + 0.01 * next()});
        }
    return n;
}

using test_support::inference_message;

struct Detected {
    double cell, azimuth, step_u, step_v;
};

Detected detect_all(const std::vector<Node>& nodes, std::optional<double> nominal = std::nullopt) {
    NodeIndex index(nodes);
    double cell = detect_cell(index, nodes, nominal);
    double az = detect_azimuth(index, nodes, cell);
    Node u{std::cos(az), std::sin(az)};
    Node v{-std::sin(az), std::cos(az)};
    auto [su, sv] = detect_axis_steps(index, nodes, u, v, cell);
    return {cell, az, su, sv};
}

}  // namespace

TEST(DistinctNodes, CountsDuplicatesBitwise) {
    std::vector<Point3> pts = {
        {0.0, 1.0, 5.0},   // node 0
        {-0.0, 1.0, 5.0},  // node 1: -0.0 is another position
        {0.0, 1.0, 5.0},   // same x, y, z: harmless
        {0.0, 1.0, 6.0},   // same x, y, other z: ambiguous
        {kNaN, 1.0, 0.0},  // skipped, not counted
        {3.0, kInf, 0.0},  // skipped, not counted
        {2.0, 2.0, kNaN},  // node 2, a NaN z is allowed
        {2.0, 2.0, kNaN},  // same NaN bits: harmless
        {-0.0, 1.0, 7.0},  // ambiguous against node 1
    };
    DistinctNodes d = distinct_nodes(pts);
    ASSERT_EQ(d.nodes.size(), 3u);
    EXPECT_EQ(d.coincident_dropped, 2u);
    EXPECT_EQ(d.coincident_ambiguous, 2u);
    EXPECT_FALSE(std::signbit(d.nodes[0][0]));
    EXPECT_TRUE(std::signbit(d.nodes[1][0]));
    EXPECT_EQ(d.nodes[2], (Node{2.0, 2.0}));
    EXPECT_EQ(d.z[0], 5.0);
    EXPECT_EQ(d.z[1], 5.0);
    EXPECT_TRUE(std::isnan(d.z[2]));

    // A different NaN payload in z is a different z.
    double other_nan = std::bit_cast<double>(std::bit_cast<std::uint64_t>(kNaN) | 1);
    std::vector<std::array<double, 3>> raw = {{1, 1, kNaN}, {1, 1, other_nan}};
    DistinctNodes e = distinct_nodes(raw);
    EXPECT_EQ(e.nodes.size(), 1u);
    EXPECT_EQ(e.coincident_ambiguous, 1u);
    EXPECT_TRUE(distinct_nodes(std::span<const Point3>{}).nodes.empty());
}

TEST(DistinctNodes, IndexedTogetherAsSeparately) {
    // index_distinct_nodes must give exactly distinct_nodes' result (bits of every x,
    // y and z, counters) and an index answering as NodeIndex over those nodes: clouds
    // with and without duplicates, ones that fall back (non-finite points, few points,
    // clusters the bucket grid refuses) and the real rotated grid.
    Uniform01 next{5};
    auto as_points = [](const std::vector<Node>& nodes) {
        std::vector<Point3> pts;
        for (std::size_t k = 0; k < nodes.size(); ++k) pts.push_back({nodes[k][0], nodes[k][1], double(k % 7)});
        return pts;
    };
    struct Case {
        const char* name;
        std::vector<Point3> points;
    };
    std::vector<Case> cases;
    // From the origin, so that a node sits at (0.0, 0.0).
    const auto base = as_points(lattice(30, 25, 25, 25, 17, 0, 0));
    cases.push_back({"lattice", base});
    {
        auto pts = base;
        pts.push_back(pts[3]);                        // same z: dropped
        pts.push_back({pts[3].x, pts[3].y, -2});      // other z: ambiguous
        pts.push_back(pts[3]);                        // a third copy
        pts.push_back({pts[10].x, pts[10].y, kNaN});  // NaN z against a number
        pts.push_back({-0.0, 0.0, 1});                // -0.0 and 0.0 are two nodes
        pts.push_back({0.0, -0.0, 2});
        pts.push_back({-0.0, 0.0, 1});
        cases.push_back({"duplicates", pts});
    }
    {
        auto pts = base;
        for (std::size_t k = 0; k < base.size(); k += 3) pts.push_back({base[k].x, base[k].y, base[k].z + (k % 2)});
        for (std::size_t k = pts.size() - 1; k > 0; --k)
            std::swap(pts[k], pts[static_cast<std::size_t>(next() * static_cast<double>(k + 1)) % (k + 1)]);
        cases.push_back({"shuffled with many duplicates", pts});
    }
    {
        auto pts = base;
        pts.push_back({kNaN, 1, 1});
        pts.push_back(pts[4]);
        cases.push_back({"a non-finite point", pts});
    }
    cases.push_back({"few points", {{1, 1, 1}, {2, 1, 1}, {1, 1, 2}, {1, 2, 1}}});
    {
        std::vector<Point3> pts;
        for (int k = 0; k < 1000; ++k) pts.push_back({(k % 2) * 1e5 + next(), next(), 0});
        pts.push_back(pts[17]);
        cases.push_back({"two tight clusters", pts});
    }
    {
        std::vector<Point3> pts;
        for (int k = 0; k < 2000; ++k) pts.push_back({400 * next(), 300 * next(), next()});
        cases.push_back({"scattered", pts});
    }
    auto real = test_support::real_grid_nodes();
    if (!real.points.empty()) {
        cases.push_back({"real rotated grid", real.points});
        auto twice = real.points;
        twice.insert(twice.end(), real.points.begin(), real.points.end());
        cases.push_back({"real rotated grid twice", twice});
    }
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    std::vector<NodeHit> a, b;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DistinctNodes want = distinct_nodes(c.points);
        const IndexedNodes got = index_distinct_nodes(c.points);
        if (std::string(c.name) == "duplicates") {
            ASSERT_TRUE(got.index->uses_grid());
            EXPECT_EQ(bits(got.distinct.nodes[0][0]), bits(0.0));
            EXPECT_EQ(want.coincident_dropped, 3u);
            EXPECT_EQ(want.coincident_ambiguous, 2u);
        }
        ASSERT_EQ(got.distinct.nodes.size(), want.nodes.size());
        ASSERT_EQ(got.distinct.z.size(), want.z.size());
        for (std::size_t k = 0; k < want.nodes.size(); ++k) {
            ASSERT_EQ(bits(got.distinct.nodes[k][0]), bits(want.nodes[k][0])) << k;
            ASSERT_EQ(bits(got.distinct.nodes[k][1]), bits(want.nodes[k][1])) << k;
            ASSERT_EQ(bits(got.distinct.z[k]), bits(want.z[k])) << k;
        }
        EXPECT_EQ(got.distinct.coincident_dropped, want.coincident_dropped);
        EXPECT_EQ(got.distinct.coincident_ambiguous, want.coincident_ambiguous);
        const NodeIndex separate(want.nodes);
        ASSERT_TRUE(got.index);
        EXPECT_EQ(got.index->size(), separate.size());
        EXPECT_EQ(got.index->uses_grid(), separate.uses_grid());
        EXPECT_EQ(got.index->node_order_is_spatial(), separate.node_order_is_spatial());
        EXPECT_EQ(got.index->spatial_order(), separate.spatial_order());
        for (std::size_t k = 0; k < want.nodes.size(); k += 7) {
            got.index->nearest_to_node(k, 9, a);
            separate.nearest_to_node(k, 9, b);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t e = 0; e < a.size(); ++e) {
                EXPECT_EQ(a[e].index, b[e].index);
                EXPECT_EQ(a[e].dist2, b[e].dist2);
            }
        }
    }
    EXPECT_TRUE(index_distinct_nodes(std::span<const Point3>{}).distinct.nodes.empty());
}

TEST(NodeIndex, NearestOrdersEqualDistancesByNodeIndex) {
    // Twelve nodes at exactly distance 5 from the origin, plus the origin itself last.
    std::vector<Node> nodes = {{4, 3},  {-3, 4}, {5, 0},  {0, -5}, {3, -4},  {-4, -3}, {0, 5},
                               {-5, 0}, {3, 4},  {-4, 3}, {4, -3}, {-3, -4}, {0, 0}};
    NodeIndex index(nodes);
    std::vector<NodeHit> hits;
    index.nearest(0, 0, 4, hits);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].index, 12u);
    EXPECT_EQ(hits[1].index, 0u);
    EXPECT_EQ(hits[2].index, 1u);
    EXPECT_EQ(hits[3].index, 2u);
    index.nearest(0, 0, 100, hits);
    EXPECT_EQ(hits.size(), 13u);
    for (std::size_t k = 1; k < hits.size(); ++k) EXPECT_EQ(hits[k].index, k - 1);

    index.within(1, 0, 4, hits);  // (5, 0) lies at exactly 4, included
    ASSERT_EQ(hits.size(), 2u);
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.index < b.index; });
    EXPECT_EQ(hits[0].index, 2u);
    EXPECT_EQ(hits[1].index, 12u);
}

TEST(GridDetect, RotatedSquareLattice) {
    struct Case {
        double rot;
        std::optional<double> nominal;
    } cases[] = {{30, std::nullopt}, {120, std::nullopt}, {30, 25.0}, {-75, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rot);
        Detected d = detect_all(lattice(10, 10, 25, 25, c.rot), c.nominal);
        EXPECT_NEAR(d.cell, 25, 1e-9);
        // 120 and -75 degrees are 30 and 15 degrees modulo 90.
        double want = c.rot == -75 ? 15 : 30;
        EXPECT_NEAR(d.azimuth, want * std::numbers::pi / 180, 1e-12);
        EXPECT_NEAR(d.step_u, 25, 1e-9);
        EXPECT_NEAR(d.step_v, 25, 1e-9);
    }
}

TEST(GridDetect, RectangularCellGivesTwoSteps) {
    auto nodes = lattice(10, 15, 10, 15, 0, 0, 0);
    Detected d = detect_all(nodes);
    EXPECT_DOUBLE_EQ(d.cell, 10);
    EXPECT_NEAR(d.azimuth, 0, 1e-15);
    EXPECT_DOUBLE_EQ(d.step_u, 10);
    EXPECT_DOUBLE_EQ(d.step_v, 15);

    // Rotated by 90 degrees the short step runs along y: the i axis is still the
    // azimuth's axis (0 mod 90), so the steps swap.
    Detected r = detect_all(lattice(10, 15, 10, 15, 90, 0, 0));
    EXPECT_NEAR(r.step_u, 15, 1e-9);
    EXPECT_NEAR(r.step_v, 10, 1e-9);
}

TEST(GridDetect, IrregularSpacingVotesForTheCommonStep) {
    // A 12 x 12 lattice at spacing 10 with every node nudged by a small, fixed pattern
    // and a few nodes missing: the modal step stays near 10.
    std::vector<Node> nodes;
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i) {
            if ((i * 7 + j * 3) % 17 == 0) continue;
            double ex = 0.2 * std::sin(i * 1.3 + j * 0.7);
            double ey = 0.2 * std::cos(i * 0.9 - j * 1.1);
            nodes.push_back({i * 10 + ex, j * 10 + ey});
        }
    Detected d = detect_all(nodes);
    EXPECT_NEAR(d.cell, 10, 0.2);
    EXPECT_NEAR(d.azimuth, 0, 0.02);
    EXPECT_NEAR(d.step_u, 10, 0.3);
    EXPECT_NEAR(d.step_v, 10, 0.3);
}

TEST(GridDetect, AxisStepsAgreeWithTheTreeInAnyNodeOrder) {
    // The axis-step search takes a node's sequence in unsorted batches when the nodes
    // come in no spatial order; it must stop where the sorted sequence stops: at the
    // entry that opens the last direction, at the first entry beyond reach, or at the
    // 64th entry. Scattered sites of two or three close points each (so the detected
    // cell is the small offset and most sequences run beyond reach), and scattered
    // single points (whose sequences stop on the last direction or the 64th entry),
    // each in the order given and shuffled.
    Uniform01 next{5};
    struct Case {
        const char* name;
        std::vector<Node> nodes;
    };
    std::vector<Case> cases;
    cases.push_back({"close points on far sites", close_points_on_far_sites(30, next)});
    {
        std::vector<Node> n;
        for (int k = 0; k < 2500; ++k) n.push_back({900 * next(), 600 * next()});
        cases.push_back({"scattered", n});
    }
    for (std::size_t c = 0, m = cases.size(); c < m; ++c) {
        auto shuffled = cases[c].nodes;
        for (std::size_t k = shuffled.size() - 1; k > 0; --k)
            std::swap(shuffled[k], shuffled[static_cast<std::size_t>(next() * static_cast<double>(k + 1)) % (k + 1)]);
        cases.push_back({"shuffled", shuffled});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeIndex automatic(c.nodes);
        NodeIndex tree(c.nodes, NodeIndex::Backend::Tree);
        ASSERT_TRUE(automatic.uses_grid());
        const double cell = detect_cell(automatic, c.nodes, std::nullopt);
        ASSERT_EQ(cell, detect_cell(tree, c.nodes, std::nullopt));
        const double az = detect_azimuth(automatic, c.nodes, cell);
        ASSERT_EQ(az, detect_azimuth(tree, c.nodes, cell));
        const Node u{std::cos(az), std::sin(az)}, v{-std::sin(az), std::cos(az)};
        EXPECT_EQ(detect_axis_steps(automatic, c.nodes, u, v, cell), detect_axis_steps(tree, c.nodes, u, v, cell));
    }
}

TEST(GridDetect, Failures) {
    auto square = lattice(10, 10, 25, 25, 30);
    std::vector<Node> row;
    for (int i = 0; i < 8; ++i) row.push_back({i * 5.0, 3.0});
    std::vector<Node> none;
    std::vector<Node> one = {{1, 2}};
    std::vector<Node> zeros = {{0.0, 1.0}, {-0.0, 1.0}};
    const Node u{1, 0}, v{0, 1};

    struct Case {
        const char* name;
        std::function<void()> f;
        const char* want;
    } cases[] = {
        {"empty", [&] { detect_cell(NodeIndex(none), none, std::nullopt); },
         "geometry inference failed: no neighbouring points to detect a cell size"},
        {"one node", [&] { detect_cell(NodeIndex(one), one, std::nullopt); },
         "geometry inference failed: no neighbouring points to detect a cell size"},
        {"coincident signed zeros", [&] { detect_cell(NodeIndex(zeros), zeros, std::nullopt); },
         "geometry inference failed: no neighbouring points to detect a cell size"},
        {"zero nominal", [&] { detect_cell(NodeIndex(square), square, 0.0); },
         "geometry inference failed: could not detect a positive cell size"},
        {"nan nominal", [&] { detect_cell(NodeIndex(square), square, kNaN); },
         "geometry inference failed: could not detect a positive cell size"},
        {"tiny nominal", [&] { detect_cell(NodeIndex(square), square, 1.0); },
         "geometry inference failed: could not detect a cell size from neighbour steps"},
        {"azimuth, empty", [&] { detect_azimuth(NodeIndex(none), none, 1.0); },
         "geometry inference failed: could not detect a grid azimuth: no neighbour steps near the detected cell"},
        {"azimuth, wrong cell", [&] { detect_azimuth(NodeIndex(square), square, 100.0); },
         "geometry inference failed: could not detect a grid azimuth: no neighbour steps near the detected cell"},
        {"steps, one row", [&] { detect_axis_steps(NodeIndex(row), row, u, v, 5.0); },
         "geometry inference failed: could not detect a step along both grid axes"},
    };
    for (const auto& c : cases) EXPECT_EQ(inference_message(c.f), c.want) << c.name;

    // A single row passes the cell and azimuth detection first.
    NodeIndex ri(row);
    double cell = detect_cell(ri, row, std::nullopt);
    EXPECT_DOUBLE_EQ(cell, 5);
    EXPECT_NEAR(detect_azimuth(ri, row, cell), 0, 1e-15);
}

namespace {

// Node sets the index meets: lattices whole, holed, rotated and jittered, scattered
// clouds, and sets the bucket grid refuses (a far outlier, clusters, a line).
struct NodeCase {
    const char* name;
    std::vector<Node> nodes;
    bool grid;  // whether the automatic index uses the bucket grid
};

std::vector<NodeCase> node_cases() {
    Uniform01 next{99};
    std::vector<NodeCase> out;
    out.push_back({"axis-aligned lattice", lattice(40, 30, 25, 25, 0), true});
    out.push_back({"rotated rectangular lattice", lattice(35, 40, 10, 15, 17), true});
    {
        auto n = lattice(50, 50, 25, 25, -33);
        std::vector<Node> holed;
        for (std::size_t k = 0; k < n.size(); ++k) {
            const int i = static_cast<int>(k % 50), j = static_cast<int>(k / 50);
            if ((i - 20) * (i - 20) + (j - 25) * (j - 25) > 49 && (i + j) % 17 != 3) holed.push_back(n[k]);
        }
        out.push_back({"lattice with holes", holed, true});
    }
    {
        auto n = lattice(40, 40, 25, 25, 8);
        for (auto& p : n) {
            p[0] += 3 * (next() - 0.5);
            p[1] += 3 * (next() - 0.5);
        }
        out.push_back({"jittered lattice", n, true});
    }
    {
        std::vector<Node> n;
        for (int k = 0; k < 1500; ++k) n.push_back({500 * next(), 300 * next()});
        out.push_back({"scattered", n, true});
    }
    {
        // Sixty nodes packed into one bucket of a lattice the grid still serves: the few-
        // nearest search around them meets more entries than its ranking buffer holds.
        auto n = lattice(40, 30, 25, 25, 0);
        for (int k = 0; k < 60; ++k) n.push_back({1300 + 2 * next(), 2300 + 2 * next()});
        out.push_back({"lattice with a dense clump", n, true});
    }
    {
        auto n = lattice(30, 30, 25, 25, 17);
        n.push_back({n[0][0] + 1e6, n[0][1] - 1e6});
        out.push_back({"lattice and a far outlier", n, false});
    }
    {
        std::vector<Node> n;
        for (int k = 0; k < 1000; ++k) n.push_back({(k % 2) * 1e5 + next(), next()});
        out.push_back({"two tight clusters", n, false});
    }
    {
        std::vector<Node> n;
        for (int k = 0; k < 500; ++k) n.push_back({k * 3.0, k * 3.0});
        out.push_back({"diagonal line", n, false});
    }
    return out;
}

}  // namespace

TEST(NodeIndex, BucketGridAnswersExactlyAsTheTree) {
    std::vector<NodeHit> fast, slow;
    std::vector<Node> positions;
    auto by_index = [](std::vector<NodeHit>& h) {
        std::sort(h.begin(), h.end(), [](const NodeHit& a, const NodeHit& b) { return a.index < b.index; });
    };
    for (const auto& c : node_cases()) {
        SCOPED_TRACE(c.name);
        NodeIndex automatic(c.nodes);
        NodeIndex tree(c.nodes, NodeIndex::Backend::Tree);
        EXPECT_EQ(automatic.uses_grid(), c.grid);
        EXPECT_FALSE(tree.uses_grid());
        for (std::size_t q = 0; q < c.nodes.size(); q += 7) {
            // From the node itself, and from a point between nodes.
            const Node at[2] = {c.nodes[q], {c.nodes[q][0] + 6.5, c.nodes[q][1] - 4.25}};
            for (const Node& p : at) {
                for (std::size_t k : {1, 2, 5, 6, 13, 64}) {
                    automatic.nearest(p[0], p[1], k, fast);
                    tree.nearest(p[0], p[1], k, slow);
                    ASSERT_EQ(fast.size(), slow.size()) << q << " k " << k;
                    for (std::size_t e = 0; e < fast.size(); ++e) {
                        ASSERT_EQ(fast[e].index, slow[e].index) << q << " k " << k;
                        ASSERT_EQ(fast[e].dist2, slow[e].dist2) << q << " k " << k;
                    }
                }
                for (double r : {0.0, 10.5, 25.0, 60.0}) {
                    tree.within(p[0], p[1], r, slow);
                    by_index(slow);
                    // Both forms: the one that also gives each hit's position gathers
                    // small boxes its own way.
                    for (bool with_at : {false, true}) {
                        if (with_at) {
                            automatic.within(p[0], p[1], r, fast, positions);
                            ASSERT_EQ(positions.size(), fast.size());
                            for (std::size_t e = 0; e < fast.size(); ++e)
                                ASSERT_EQ(positions[e], c.nodes[fast[e].index]) << q << " r " << r;
                        } else {
                            automatic.within(p[0], p[1], r, fast);
                        }
                        by_index(fast);
                        ASSERT_EQ(fast.size(), slow.size()) << q << " r " << r;
                        for (std::size_t e = 0; e < fast.size(); ++e) {
                            ASSERT_EQ(fast[e].index, slow[e].index) << q << " r " << r;
                            ASSERT_EQ(fast[e].dist2, slow[e].dist2) << q << " r " << r;
                        }
                    }
                }
            }
            automatic.nearest_to_node(q, 6, fast);
            tree.nearest_to_node(q, 6, slow);
            ASSERT_EQ(fast.size(), slow.size());
            for (std::size_t e = 0; e < fast.size(); ++e) ASSERT_EQ(fast[e].index, slow[e].index) << q;
            // The incremental sequence: whole, and stopped part-way by the visitor.
            for (std::size_t stop : {std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
                for (auto* out : {&fast, &slow}) {
                    out->clear();
                    auto take = [&](const NodeHit& h) {
                        out->push_back(h);
                        return out->size() < stop;
                    };
                    (out == &fast ? automatic : tree).nearest_sequence(q, 64, take);
                }
                tree.nearest(c.nodes[q][0], c.nodes[q][1], std::min<std::size_t>(stop, 64), slow);
                ASSERT_EQ(fast.size(), slow.size()) << q << " stop " << stop;
                for (std::size_t e = 0; e < fast.size(); ++e) {
                    ASSERT_EQ(fast[e].index, slow[e].index) << q << " stop " << stop;
                    ASSERT_EQ(fast[e].dist2, slow[e].dist2) << q << " stop " << stop;
                }
            }
        }
        // Queries far outside the nodes and with an unbounded radius; then one from a
        // node again, after the far query has left the search a very wide start.
        for (const Node& p : {Node{-1e7, 3e7}, Node{-1e7, 3e7}, c.nodes[c.nodes.size() / 2]}) {
            for (std::size_t k : {5, 9}) {
                automatic.nearest(p[0], p[1], k, fast);
                tree.nearest(p[0], p[1], k, slow);
                ASSERT_EQ(fast.size(), slow.size());
                for (std::size_t e = 0; e < fast.size(); ++e) EXPECT_EQ(fast[e].index, slow[e].index);
            }
        }
        automatic.within(0, 0, kInf, fast);
        EXPECT_EQ(fast.size(), c.nodes.size());
        automatic.within(kNaN, 0, 10, fast);
        EXPECT_TRUE(fast.empty());
    }
}

namespace {

// Every node's four axis-step minima, bit for bit, from both indexes.
void expect_same_minima(const NodeIndex& automatic, const NodeIndex& tree, const std::vector<Node>& nodes, Node u,
                        Node v, double cell) {
    const auto fast = axis_step_minima(automatic, nodes, u, v, cell);
    const auto slow = axis_step_minima(tree, nodes, u, v, cell);
    ASSERT_EQ(fast.size(), slow.size());
    for (std::size_t q = 0; q < fast.size(); ++q)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(fast[q][k]), std::bit_cast<std::uint64_t>(slow[q][k]))
                << "node " << q << " minimum " << k;
}

}  // namespace

// The axis-step search on the bucket grid finds where each node's walk stops without
// putting its sequence in order (or, in the node order of a lattice, only for the nodes
// whose cached entries leave a direction open); the tree walks the sorted sequence.
// Every node's four minima must be the same bits. Each cloud runs in its own order and
// shuffled, with its own cell, a cell so small that the reach cuts most walks, and one
// so large that nodes on the edge of a lattice run into the 64-entry cap, and one in
// between; clumps and a line of dozens of nodes in a bucket reach the cap from inside
// the cloud.
// A large cloud whose steps vary caches only the nodes its detections sample
// (unnumbered_stride); every other node's entries are queried when asked for, and must
// be what the tree gives, alone, in a sequence, and through each_first.
TEST(NodeIndex, NodesLeftOutOfTheCacheAnswerAsTheTree) {
    const std::size_t side = 400;  // 160,000 nodes: above the sampling threshold
    test_support::TestRandom rng{7};
    std::vector<Node> nodes;
    for (std::size_t j = 0; j < side; ++j)
        for (std::size_t i = 0; i < side; ++i)
            nodes.push_back({25 * (i + 0.4 * rng.uniform() - 0.2), 25 * (j + 0.4 * rng.uniform() - 0.2)});
    const std::size_t stride = unnumbered_stride(nodes.size());
    ASSERT_GT(stride, 1u);
    NodeIndex automatic(nodes);
    NodeIndex tree(nodes, NodeIndex::Backend::Tree);
    ASSERT_TRUE(automatic.uses_grid());
    EXPECT_EQ(automatic.first_steps(), nullptr);  // builds the cache; no numbering
    EXPECT_TRUE(automatic.steps_vary());
    EXPECT_TRUE(tree.steps_vary());
    std::vector<NodeHit> fast, slow;
    std::vector<Node> at;
    for (std::size_t q = nodes.size() / 2; q < nodes.size() / 2 + 40; ++q) {
        automatic.nearest_to_node(q, 6, fast, at);
        tree.nearest_to_node(q, 6, slow);
        ASSERT_EQ(fast.size(), slow.size()) << q;
        for (std::size_t e = 0; e < fast.size(); ++e) {
            ASSERT_EQ(fast[e].index, slow[e].index) << q;
            ASSERT_EQ(at[e], nodes[fast[e].index]) << q;
        }
        fast.clear();
        auto take = [&](const NodeHit& h) {
            fast.push_back(h);
            return true;
        };
        automatic.nearest_sequence(q, 20, take);
        tree.nearest(nodes[q][0], nodes[q][1], 20, slow);
        ASSERT_EQ(fast.size(), slow.size()) << q;
        for (std::size_t e = 0; e < fast.size(); ++e) ASSERT_EQ(fast[e].index, slow[e].index) << q;
    }
    // Every node through each_first, cached or not.
    std::size_t checked = 0;
    automatic.each_first(6, [&](std::uint64_t q, const Node* near, std::size_t count) {
        if (q % 499 != 1) return;  // a spread of nodes, sampled or not
        tree.nearest_to_node(q, 6, slow);
        ASSERT_EQ(count, slow.size());
        for (std::size_t e = 0; e < count; ++e) ASSERT_EQ(near[e], nodes[slow[e].index]);
        ++checked;
    });
    EXPECT_GT(checked, 300u);
}

TEST(GridDetect, AxisStepMinimaAgreeWithTheTreeNodeByNode) {
    Uniform01 next{17};
    struct Case {
        std::string name;
        std::vector<Node> nodes;
        bool grid = true;  // whether the automatic index uses the bucket grid
    };
    std::vector<Case> cases;
    for (auto& c : node_cases()) cases.push_back({c.name, c.nodes, c.grid});
    {
        auto n = lattice(60, 50, 25, 25, 12);
        for (int clump = 0; clump < 3; ++clump)
            for (int k = 0; k < 70; ++k) n.push_back({1200 + 180 * clump + 3 * next(), 2250 + 5 * next()});
        cases.push_back({"lattice with clumps of seventy", n});
    }
    cases.push_back({"close points on far sites", close_points_on_far_sites(25, next)});
    {
        // A line of 150 nodes inside a bucket or two of a lattice: with a small reach
        // more than 64 of them come before the first entry beyond it.
        auto n = lattice(70, 50, 25, 25, 0);
        for (int k = 0; k < 150; ++k) n.push_back({1301 + k * 0.133, 2400.5 + 0.001 * next()});
        cases.push_back({"lattice with a tight line", n});
    }
    {
        // 81 nodes: the rings cover the whole grid before 64 entries are known.
        cases.push_back({"9 x 9 lattice", lattice(9, 9, 10, 10, 5)});
    }
    {
        // Steps of exactly equal length in several directions: ties broken by node index.
        std::vector<Node> n;
        for (int j = 0; j < 30; ++j)
            for (int i = 0; i < 30; ++i) n.push_back({i * 4.0 + (j % 2) * 2.0, j * 3.0});
        cases.push_back({"staggered rows", n});
    }
    const std::size_t synthetic = cases.size();
    // The real grid's 250,000 nodes in the release run; the sanitizer run keeps the
    // synthetic cases.
    if (auto real = test_support::real_grid_nodes(); !real.points.empty() && !test_support::kSanitized) {
        std::vector<Node> n;
        for (const Point3& p : real.points) n.push_back({p.x, p.y});
        cases.push_back({"real rotated grid", n});
    }
    for (std::size_t c = 0, m = cases.size(); c < m; ++c) {
        auto shuffled = cases[c].nodes;
        for (std::size_t k = shuffled.size() - 1; k > 0; --k)
            std::swap(shuffled[k], shuffled[static_cast<std::size_t>(next() * static_cast<double>(k + 1)) % (k + 1)]);
        cases.push_back({cases[c].name + ", shuffled", shuffled, cases[c].grid});
    }
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        const auto& c = cases[ci];
        SCOPED_TRACE(c.name);
        // The real grid (tens of thousands of nodes) with fewer settings.
        const bool small = ci % (cases.size() / 2) < synthetic;
        NodeIndex automatic(c.nodes);
        NodeIndex tree(c.nodes, NodeIndex::Backend::Tree);
        ASSERT_EQ(automatic.uses_grid(), c.grid);
        if (!c.grid) continue;
        const double cell = detect_cell(tree, c.nodes, std::nullopt);
        for (const double az : {detect_azimuth(tree, c.nodes, cell), 0.0, 0.4}) {
            // The other two azimuths in the release run only: under the sanitizers every
            // cloud and cell runs at its own azimuth.
            if ((!small || test_support::kSanitized) && az != detect_azimuth(tree, c.nodes, cell)) continue;
            const Node u{std::cos(az), std::sin(az)}, v{-std::sin(az), std::cos(az)};
            for (const double f : {1.0, 40.0, 0.03, 0.2}) {
                if (!small && f < 1) continue;
                SCOPED_TRACE(testing::Message() << "azimuth " << az << ", cell x " << f);
                expect_same_minima(automatic, tree, c.nodes, u, v, cell * f);
            }
        }
    }
}

// Forty-eight nodes at exactly the same distance from the node at their centre (integer
// coordinates on a circle of squared radius 5525): the walk of that node stops among
// them, beyond reach (cell 3) or where the last cone opens (cell 4), and only the node
// indices order them.
TEST(GridDetect, AxisStepMinimaWithManyEntriesAtTheStopDistance) {
    std::vector<Node> nodes;
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 30; ++i) nodes.push_back({i * 100.0, j * 100.0});
    for (int a = -74; a <= 74; ++a)
        for (int b = -74; b <= 74; ++b)
            if (a * a + b * b == 5525) nodes.push_back({1500.0 + a, 1500.0 + b});
    ASSERT_EQ(nodes.size(), 948u);
    // In this order and shuffled (then every node searches the bucket grid).
    auto shuffled = nodes;
    std::uint64_t state = 5;
    for (std::size_t k = shuffled.size() - 1; k > 0; --k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(shuffled[k], shuffled[(state >> 33) % (k + 1)]);
    }
    for (const auto* set : {&nodes, &shuffled}) {
        NodeIndex automatic(*set);
        NodeIndex tree(*set, NodeIndex::Backend::Tree);
        ASSERT_TRUE(automatic.uses_grid());
        for (const double az : {0.0, 0.3})
            for (const double cell : {3.0, 4.0}) {
                SCOPED_TRACE(testing::Message() << "azimuth " << az << ", cell " << cell);
                const Node u{std::cos(az), std::sin(az)}, v{-std::sin(az), std::cos(az)};
                expect_same_minima(automatic, tree, *set, u, v, cell);
            }
    }
}

// The 64-entry cap by hand: a node whose first 62 neighbours lie along +u, -u and +v
// at distances 1 to 62, and whose first -v neighbour is its 64th entry (counting itself)
// or, with one more +u neighbour, its 65th. Amid a lattice of spacing 100, in node order
// and shuffled.
TEST(GridDetect, AxisStepMinimaStopAtTheSixtyFourthEntry) {
    for (const bool one_more : {false, true}) {
        SCOPED_TRACE(one_more ? "first -v neighbour 65th" : "first -v neighbour 64th");
        std::vector<Node> nodes;
        for (int j = 0; j < 40; ++j)
            for (int i = 0; i < 40; ++i) nodes.push_back({i * 100.0, j * 100.0});
        const Node c{2050, 2050};
        const std::size_t centre = nodes.size();
        nodes.push_back(c);
        for (int k = 1; k <= 62; ++k) {
            const double d = k;
            nodes.push_back(k % 3 == 0   ? Node{c[0] + d, c[1]}
                            : k % 3 == 1 ? Node{c[0] - d, c[1]}
                                         : Node{c[0], c[1] + d});
        }
        if (one_more) nodes.push_back({c[0] + 62.25, c[1]});
        nodes.push_back({c[0], c[1] - 62.5});
        nodes.push_back({c[0] + 1, c[1] - 63});
        auto shuffled = nodes;
        std::uint64_t state = 3;
        std::vector<std::size_t> where(nodes.size());
        std::iota(where.begin(), where.end(), std::size_t{0});
        for (std::size_t k = shuffled.size() - 1; k > 0; --k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const std::size_t o = (state >> 33) % (k + 1);
            std::swap(shuffled[k], shuffled[o]);
            std::swap(where[k], where[o]);
        }
        const Node u{1, 0}, v{0, 1};
        for (const auto* set : {&nodes, &shuffled}) {
            NodeIndex automatic(*set);
            NodeIndex tree(*set, NodeIndex::Backend::Tree);
            ASSERT_TRUE(automatic.uses_grid());
            expect_same_minima(automatic, tree, *set, u, v, 10.0);
            const std::size_t q =
                set == &nodes ? centre
                              : static_cast<std::size_t>(std::find(where.begin(), where.end(), centre) - where.begin());
            const auto m = axis_step_minima(automatic, *set, u, v, 10.0)[q];
            EXPECT_EQ(m[0], 3);
            EXPECT_EQ(m[1], 1);
            EXPECT_EQ(m[2], 2);
            EXPECT_EQ(m[3], one_more ? kInf : 62.5);
        }
    }
}

TEST(CompareLength, AgreesWithHypot) {
    const double r_values[] = {25.0, 0.42 * 25, 1e-151, 1e-149, 3e149, 1e151, 0.0, kInf, kNaN};
    std::vector<std::pair<double, double>> steps = {{3, 4},    {0, 0},      {-0.0, 0},      {kInf, 1},
                                                    {kNaN, 1}, {1e-200, 0}, {1e200, 1e200}, {-7, 24.5}};
    for (double r : r_values) {
        if (!std::isfinite(r) || r == 0) continue;
        // Around r along a few directions, including one ulp either side.
        for (double t : {0.0, 0.3, 1.1, 2.9}) {
            for (double f : {1.0, 1 + 1e-9, 1 - 1e-9, 1 + 1e-16, 1 - 1e-16, 0.5, 2.0}) {
                const double len = r * f;
                steps.push_back({len * std::cos(t), len * std::sin(t)});
                steps.push_back({std::nextafter(len, kInf) * std::cos(t), std::nextafter(len, 0.0) * std::sin(t)});
            }
        }
    }
    for (double r : r_values) {
        for (const auto& [dx, dy] : steps) {
            const double d = std::hypot(dx, dy);
            const LengthOrder want = d < r    ? LengthOrder::Less
                                     : d > r  ? LengthOrder::Greater
                                     : d == r ? LengthOrder::Equal
                                              : LengthOrder::Unordered;
            ASSERT_EQ(compare_length(dx, dy, r), want) << dx << " " << dy << " " << r;
        }
    }
}

TEST(DetectCell, PointsNearTheLargestDoubleAreRefusedNotConverted) {
    // Steps between points near the largest double overflow, and a step's place among
    // the length bins would be a NaN converted to an integer (undefined behaviour):
    // detection refuses them with its own error instead.
    constexpr double kMax = std::numeric_limits<double>::max();
    std::vector<Node> nodes;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) nodes.push_back({(i - 2) * 0.85 * kMax, (j - 2) * 0.85 * kMax});
    const std::string msg = inference_message([&] { detect_all(nodes); });
    EXPECT_NE(msg.find("geometry inference failed: "), std::string::npos) << msg;
    for (const double nominal : {0.9 * kMax, kMax})
        EXPECT_NE(inference_message([&] { detect_all(nodes, nominal); }).find("geometry inference failed: "),
                  std::string::npos);
    // Points that are merely large but whose steps stay finite are detected as usual.
    std::vector<Node> far;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) far.push_back({1e300 + i * 1e290, -1e300 + j * 1e290});
    const Detected d = detect_all(far);
    EXPECT_GT(d.cell, 0);
}
