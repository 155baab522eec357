#include "core/topology/topology.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "foundation/error.hpp"
#include "io/irap.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/random.hpp"
#include "testing/scale.hpp"

using namespace revazuv;
using namespace revazuv::topology;

namespace {

// Whether two walks labelled every node alike; names the first node that differs.
::testing::AssertionResult same_labels(const std::vector<GridLabel>& a, const std::vector<GridLabel>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " labels against " << b.size();
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].block != b[k].block || a[k].i != b[k].i || a[k].j != b[k].j)
            return ::testing::AssertionFailure()
                   << "node " << k << ": (" << a[k].block << ", " << a[k].i << ", " << a[k].j << ") against ("
                   << b[k].block << ", " << b[k].i << ", " << b[k].j << ")";
    return ::testing::AssertionSuccess();
}

// Uniform numbers in [0, 1) from a fixed seed (a 64-bit linear congruential step).
struct Uniform : revazuv::test_support::TestRandom {
    double operator()() { return uniform(); }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct LatticeSpec {
    int ncol = 20, nrow = 30;
    double a = 25, b = 25, rot_deg = 17, x0 = 456000, y0 = 6780000;
};

// Points of a rotated lattice in row-major order, z = 100 * i + j (so each node's z
// names its place). `shift(i, j)` moves a node along the lattice's own axes, in cells.
std::vector<Point3> lattice_points(const LatticeSpec& s,
                                   std::function<std::pair<double, double>(int, int)> shift = nullptr) {
    const double t = s.rot_deg * std::numbers::pi / 180;
    const double ux = std::cos(t), uy = std::sin(t);
    std::vector<Point3> out;
    for (int j = 0; j < s.nrow; ++j)
        for (int i = 0; i < s.ncol; ++i) {
            double fi = i, fj = j;
            if (shift) {
                auto [di, dj] = shift(i, j);
                fi += di;
                fj += dj;
            }
            out.push_back({s.x0 + fi * s.a * ux - fj * s.b * uy, s.y0 + fi * s.a * uy + fj * s.b * ux, 100.0 * i + j});
        }
    return out;
}

using test_support::inference_message;

}  // namespace

TEST(AddressMap, FindInsertClearAcrossGrowth) {
    AddressMap m;
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.find(0, 0));
    for (int i = -50; i < 50; ++i)
        for (int j = -50; j < 50; ++j) m.insert(i, j, static_cast<std::uint64_t>((i + 50) * 100 + (j + 50)));
    EXPECT_EQ(m.size(), 10000u);
    EXPECT_EQ(m.find(-50, -50), 0u);
    EXPECT_EQ(m.find(-1, 49), 4999u);
    EXPECT_FALSE(m.find(50, 0));
    m.insert(-1, 49, 7);  // replaces
    EXPECT_EQ(m.find(-1, 49), 7u);
    EXPECT_EQ(m.size(), 10000u);
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.find(0, 0));
    m.insert(std::numeric_limits<std::int32_t>::min(), -1, 3);
    EXPECT_EQ(m.find(std::numeric_limits<std::int32_t>::min(), -1), 3u);
    EXPECT_FALSE(m.find(-1, std::numeric_limits<std::int32_t>::min()));
    // The tile of (-1, 49) was the last one found before clear(): it must not answer
    // from memory now, nor with a position.
    EXPECT_FALSE(m.find(-1, 49));
    EXPECT_FALSE(m.find_at(-1, 49));
    m.insert(-1, 48, 5, Node{2.5, -1.5});
    EXPECT_EQ(m.find(-1, 49), std::nullopt);
    EXPECT_EQ(m.find_at(-1, 48), (Node{2.5, -1.5}));
    EXPECT_EQ(m.find(-1, 48), 5u);
    // The same after another clear(), with the tile number the remembered tile had
    // now given to another tile at the same place inside it: still absent.
    m.clear();
    m.insert(0, 0, 11);
    m.insert(15, 9, 12);
    EXPECT_FALSE(m.find(-1, 49));
    EXPECT_FALSE(m.find_at(-1, 49));
    EXPECT_EQ(m.find(15, 9), 12u);
}

TEST(AddressMap, SidesAnswerAsFindAt) {
    // Addresses with holes across several tiles (negative ones too), inserted in an
    // order that keeps switching tiles; every node's four sides, inside its tile and
    // across the tile's edges, must come back as find_at gives them.
    AddressMap m;
    std::array<std::optional<Node>, 4> sides;
    m.find_sides(0, 0, sides);
    for (const auto& s : sides) EXPECT_FALSE(s);
    std::uint64_t next = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = -19; i < 21; ++i)
            for (int j = -13; j < 18; ++j)
                if ((i * 7 + j * 3 + pass) % 5 != 0 && (i + j) % 2 == pass)
                    m.insert(i, j, next++, Node{i * 1.5, j * -2.0});
    for (int i = -21; i < 23; ++i)
        for (int j = -15; j < 20; ++j) {
            m.find_sides(i, j, sides);
            EXPECT_EQ(sides[0], m.find_at(i + 1, j)) << i << ", " << j;
            EXPECT_EQ(sides[1], m.find_at(i - 1, j)) << i << ", " << j;
            EXPECT_EQ(sides[2], m.find_at(i, j + 1)) << i << ", " << j;
            EXPECT_EQ(sides[3], m.find_at(i, j - 1)) << i << ", " << j;
        }
    m.clear();
    m.find_sides(3, 3, sides);
    for (const auto& s : sides) EXPECT_FALSE(s);
}

TEST(AddressMap, EachVisitsEveryAddressOnce) {
    // Holed addresses across tiles on both sides of zero and at the ends of the int32
    // range, then again after a clear(): each() gives exactly the addresses held.
    AddressMap m;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> want;
    auto put = [&](std::int32_t i, std::int32_t j, std::uint64_t k) {
        m.insert(i, j, k, Node{double(i), double(j)});
        want[{i, j}] = k;
    };
    auto check = [&] {
        std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> got;
        m.each([&](std::int32_t i, std::int32_t j, std::uint64_t k) { EXPECT_TRUE(got.insert({{i, j}, k}).second); });
        EXPECT_EQ(got, want);
    };
    check();
    std::uint64_t next = 0;
    for (int i = -17; i < 20; ++i)
        for (int j = -9; j < 26; ++j)
            if ((i * 5 + j * 3) % 4 != 0) put(i, j, next++);
    put(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), next++);
    put(std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), next++);
    check();
    m.clear();
    want.clear();
    check();
    put(-8, 7, 1);
    put(8, -9, 2);
    check();
}

TEST(LocalStep, MeanOfLabelledNeighboursWhenPlausible) {
    std::vector<Node> nodes = {{0, 0}, {10, 0}, {21, 0}, {10, 30}};
    AddressMap m;
    m.insert(0, 0, 0);
    m.insert(1, 0, 1);
    m.insert(2, 0, 2);
    m.insert(1, 1, 3);
    struct Case {
        std::int32_t i, j, di, dj;
        Node p;
        double len;
        std::optional<Node> want;
    } cases[] = {
        {1, 0, 1, 0, {10, 0}, 10, Node{10.5, 0}},        // both sides: mean of 11 and 10
        {0, 0, 1, 0, {0, 0}, 10, Node{10, 0}},           // forward only
        {2, 0, 1, 0, {21, 0}, 10, Node{11, 0}},          // backward only
        {5, 5, 1, 0, {0, 0}, 10, std::nullopt},          // no labelled neighbour
        {1, 0, 0, 1, {10, 0}, 10, std::nullopt},         // 30 is not within (6, 16)
        {1, 0, 0, 1, {10, 0}, 25, Node{0, 30}},          // within (15, 40)
        {0, 0, 1, 0, {0, 0}, 10.0 / 0.6, std::nullopt},  // exactly 0.6 x length: excluded
    };
    for (const auto& c : cases) {
        auto got = local_step(m, nodes, c.i, c.j, c.p, c.len, c.di, c.dj);
        EXPECT_EQ(got, c.want) << c.i << "," << c.j << " along " << c.di << "," << c.dj;
    }
    EXPECT_FALSE(local_step(AddressMap{}, nodes, 0, 0, {0, 0}, 10, 1, 0));
}

TEST(InteriorSeed, NearestToCentroidLowestIndexOnTies) {
    // Centroid (1, 1): nodes 1 and 3 are equally near; 1 wins.
    std::vector<Node> nodes = {{0, 0}, {1, 0}, {2, 2}, {1, 2}, {1.5, 1.5}, {0.5, 0.5}};
    std::vector<std::uint64_t> all = {0, 1, 2, 3};
    EXPECT_EQ(interior_seed(nodes, all), 1u);
    std::vector<std::uint64_t> some = {0, 2, 4, 5};  // centroid (1, 1): 4 and 5 tie
    EXPECT_EQ(interior_seed(nodes, some), 4u);
    EXPECT_FALSE(interior_seed(nodes, {}));
}

TEST(DetectGrid, RotatedLatticeIsOneVerifiedBlock) {
    auto pts = lattice_points({});
    GridDetection d = detect_grid(pts, std::nullopt);
    EXPECT_EQ(d.blocks, 1u);
    EXPECT_EQ(d.labels.size(), 600u);
    EXPECT_EQ(d.conflicts, 0u);
    EXPECT_TRUE(d.stalled_frontier.empty());
    ASSERT_EQ(d.block_sizes.size(), 1u);
    EXPECT_EQ(d.block_sizes[0], 600u);
    EXPECT_NEAR(d.cell_i, 25, 1e-9);
    EXPECT_NEAR(d.cell_j, 25, 1e-9);
    EXPECT_NEAR(d.azimuth, 17 * std::numbers::pi / 180, 1e-12);
    EXPECT_NEAR(d.axis_i[0], std::cos(d.azimuth), 0);
    EXPECT_NEAR(d.axis_j[0], -std::sin(d.azimuth), 0);

    TopologyReport r = topology_report(d);
    EXPECT_TRUE(r.verified());
    EXPECT_EQ(r.distinct_nodes, 600u);
    EXPECT_EQ(r.assigned, 600u);
    EXPECT_EQ(r.largest_block, 600u);
    EXPECT_NEAR(r.detected_azimuth_deg, 17, 1e-9);

    // Every label is distinct and the lattice spans 20 x 30 addresses.
    std::set<std::pair<int, int>> seen;
    for (const auto& l : d.labels) seen.insert({l.i, l.j});
    EXPECT_EQ(seen.size(), 600u);

    // The labelled nodes run row by row with 1-based columns and rows; the z of each
    // point (100 i + j of the source lattice) shows it is the node at that address.
    LabelledNodes ln = labelled_nodes(d.nodes, d.z, d.labels);
    ASSERT_EQ(ln.points.size(), 600u);
    for (std::size_t k = 0; k < 600; ++k) {
        const double col = static_cast<double>(k % 20 + 1);
        const double row = static_cast<double>(k / 20 + 1);
        ASSERT_EQ(ln.column[k], col) << k;
        ASSERT_EQ(ln.row[k], row) << k;
        EXPECT_EQ(ln.points[k].z, 100 * (col - 1) + (row - 1)) << k;
    }
}

TEST(DetectGrid, GapSplitsTheLatticeWithStalledPairs) {
    // Columns 10 and beyond moved half a cell further along i.
    auto pts = lattice_points({}, [](int i, int) { return std::pair{i >= 10 ? 0.5 : 0.0, 0.0}; });
    GridDetection d = detect_grid(pts, std::nullopt);
    EXPECT_EQ(d.blocks, 2u);
    ASSERT_EQ(d.block_sizes.size(), 2u);
    EXPECT_EQ(d.block_sizes[0] + d.block_sizes[1], 600u);
    EXPECT_EQ(d.block_sizes[0], 300u);
    // One stalled pair per row, each joining the two sides of the gap.
    ASSERT_EQ(d.stalled_frontier.size(), 30u);
    std::set<std::int64_t> rows;
    for (auto [a, b] : d.stalled_frontier) {
        EXPECT_NE(d.labels[a].block, d.labels[b].block);
        const int ia = static_cast<int>(d.z[a]) / 100, ib = static_cast<int>(d.z[b]) / 100;
        EXPECT_EQ(std::min(ia, ib), 9);
        EXPECT_EQ(std::max(ia, ib), 10);
        EXPECT_EQ(static_cast<int>(d.z[a]) % 100, static_cast<int>(d.z[b]) % 100);  // same row
        rows.insert(static_cast<int>(d.z[a]) % 100);
    }
    EXPECT_EQ(rows.size(), 30u);
    TopologyReport r = topology_report(d);
    EXPECT_FALSE(r.verified());
    EXPECT_EQ(r.stalled_frontier, 30u);
    EXPECT_EQ(r.assigned, 600u);
}

TEST(DetectGrid, OutliersAndDuplicates) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Point3>&)> edit;
        std::uint32_t blocks;
        std::uint64_t largest, dropped, ambiguous, distinct;
        bool verified;
    } cases[] = {
        {"isolated outlier",
         [](auto& p) {
             p.push_back({p[0].x - 5000, p[0].y - 5000, 1});
         },
         2, 600, 0, 0, 601, false},
        {"ambiguous duplicate",
         [](auto& p) {
             p.push_back({p[37].x, p[37].y, p[37].z + 1});
         },
         1, 600, 0, 1, 600, false},
        {"exact duplicate", [](auto& p) { p.push_back(p[37]); }, 1, 600, 1, 0, 600, true},
        {"non-finite points ignored",
         [](auto& p) {
             p.push_back({kNaN, 1, 1});
             p.push_back({1, std::numeric_limits<double>::infinity(), 1});
         },
         1, 600, 0, 0, 600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pts = lattice_points({});
        c.edit(pts);
        GridDetection d = detect_grid(pts, std::nullopt);
        TopologyReport r = topology_report(d);
        EXPECT_EQ(r.blocks, c.blocks);
        EXPECT_EQ(r.largest_block, c.largest);
        EXPECT_EQ(r.coincident_dropped, c.dropped);
        EXPECT_EQ(r.coincident_ambiguous, c.ambiguous);
        EXPECT_EQ(r.distinct_nodes, c.distinct);
        EXPECT_EQ(r.assigned, c.distinct);
        EXPECT_EQ(r.verified(), c.verified);
    }
}

TEST(DetectGrid, GradualSpacingChangeStaysOneBlock) {
    // Column spacing grows linearly across the lattice; rows at 10. From 10 to 18 the
    // far columns lie beyond the capture radius of the global step, so only a walk
    // that follows its local step keeps them in the block.
    for (double last : {13.0, 18.0}) {
        SCOPED_TRACE(last);
        const int ncol = 30;
        std::vector<Point3> pts;
        for (int j = 0; j < 20; ++j) {
            double x = 0;
            for (int i = 0; i < ncol; ++i) {
                pts.push_back({x, j * 10.0, 0});
                x += 10 + (last - 10) * i / (ncol - 2);
            }
        }
        GridDetection d = detect_grid(pts, std::nullopt);
        EXPECT_EQ(d.blocks, 1u);
        EXPECT_EQ(d.conflicts, 0u);
        EXPECT_TRUE(topology_report(d).verified());
    }
}

// A large cloud whose steps do not repeat takes its azimuth and axis steps from a
// sample of the nodes: on a jittered lattice beyond the sampling threshold they must
// still be those the generator used (the jitter is symmetric about each node's place,
// so what remains is the small lengthening of a step by its sideways scatter), and the
// walk must still label it as one block.
TEST(DetectGrid, LargeJitteredCloudKeepsAzimuthAndSteps) {
    const int side = test_support::full_or_small(640, 400);  // both above 2^17 nodes
    const double azimuth = 0.4, step_i = 25, step_j = 20, amp = 0.2;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> jitter(-amp, amp);
    std::vector<Point3> pts;
    const double c = std::cos(azimuth), s = std::sin(azimuth);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double u = (i + jitter(rng)) * step_i, v = (j + jitter(rng)) * step_j;
            pts.push_back({4.6e5 + u * c - v * s, 5.9e6 + u * s + v * c, 0});
        }
    const GridDetection d = detect_grid(pts, std::nullopt);
    // The azimuth is that of either axis.
    EXPECT_NEAR(std::remainder(d.azimuth - azimuth, std::numbers::pi / 2), 0.0, 2e-3);
    const double short_step = std::min(d.cell_i, d.cell_j), long_step = std::max(d.cell_i, d.cell_j);
    EXPECT_NEAR(short_step / step_j, 1.0, 0.03);
    EXPECT_NEAR(long_step / step_i, 1.0, 0.03);
    EXPECT_EQ(d.blocks, 1u);
    EXPECT_TRUE(topology_report(d).verified());
}

TEST(DetectGrid, NominalCellAndFailures) {
    auto pts = lattice_points({});
    GridDetection d = detect_grid(pts, 25.0);
    EXPECT_TRUE(topology_report(d).verified());

    std::vector<Point3> three = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Point3> four_with_dup = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    std::vector<Point3> row;
    for (int i = 0; i < 10; ++i) row.push_back({i * 5.0, 0, 0});
    const char* too_few = "geometry inference failed: topology detection requires at least four distinct finite points";
    const char* bad_nominal = "geometry inference failed: nominal cell must be a finite positive number";
    struct Case {
        const char* name;
        std::vector<Point3> points;
        std::optional<double> nominal;
        const char* want;
    } cases[] = {
        {"three points", three, std::nullopt, too_few},
        {"four with a duplicate", four_with_dup, std::nullopt, too_few},
        {"zero nominal", pts, 0.0, bad_nominal},
        {"negative nominal", pts, -25.0, bad_nominal},
        {"nan nominal, checked first", three, kNaN, bad_nominal},
        {"infinite nominal", pts, std::numeric_limits<double>::infinity(), bad_nominal},
        {"one row", row, std::nullopt, "geometry inference failed: could not detect a step along both grid axes"},
        {"nominal far below the spacing", pts, 1.0,
         "geometry inference failed: could not detect a cell size from neighbour steps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inference_message([&] { detect_grid(c.points, c.nominal); }), c.want) << c.name;
}

#include "testing/grid_nodes.hpp"

TEST(DetectGrid, RealRotatedIrapGrid) {
    auto g = test_support::real_grid_nodes();
    if (g.points.empty()) REVAZUV_SHARED_DATA_ABSENT() << "shared data folder absent";
    const auto& geo = g.grid.geometry;
    GridDetection d = detect_grid(g.points, std::nullopt);
    TopologyReport r = topology_report(d);
    EXPECT_TRUE(r.verified());
    EXPECT_EQ(r.distinct_nodes, g.points.size());
    EXPECT_EQ(r.largest_block, g.points.size());
    EXPECT_EQ(r.stalled_frontier, 0u);
    EXPECT_NEAR(r.detected_cell_i, geo.xinc, 1e-6);
    EXPECT_NEAR(r.detected_cell_j, geo.yinc, 1e-6);
    // The file's rotation (about 140 degrees) folded into (-45, 45].
    EXPECT_NEAR(r.detected_azimuth_deg, geo.rotation - 180, 1e-9);
    // Folding reverses both lattice axes: every label is the file's own column and row
    // mirrored about the seed.
    const auto seed_i = d.labels[0].i + g.col[0], seed_j = d.labels[0].j + g.row[0];
    for (std::size_t k = 0; k < g.points.size(); ++k) {
        ASSERT_EQ(d.labels[k].i + g.col[k], seed_i) << k;
        ASSERT_EQ(d.labels[k].j + g.row[k], seed_j) << k;
    }
    LabelledNodes ln = labelled_nodes(d.nodes, d.z, d.labels);
    ASSERT_EQ(ln.points.size(), g.points.size());
    EXPECT_EQ(*std::max_element(ln.column.begin(), ln.column.end()), static_cast<double>(g.imax - g.imin + 1));
    EXPECT_EQ(*std::max_element(ln.row.begin(), ln.row.end()), static_cast<double>(g.jmax - g.jmin + 1));
    EXPECT_EQ(*std::min_element(ln.column.begin(), ln.column.end()), 1);
    EXPECT_EQ(ln.row.front(), 1);
    EXPECT_EQ(ln.row.back(), static_cast<double>(g.jmax - g.jmin + 1));
}

TEST(DetectTopology, LabelledCopyOnlyWhenVerified) {
    auto pts = lattice_points({});
    pts.push_back(pts[123]);  // an exact duplicate: harmless
    PointSet set = PointSet::from_coords(pts);
    set.set_attr("amp", std::vector<double>(pts.size(), 1.0));
    TopologyResult r = detect_topology(set, std::nullopt);
    ASSERT_TRUE(r.report.verified());
    EXPECT_EQ(r.report.coincident_dropped, 1u);
    ASSERT_TRUE(r.labelled);
    const PointSet& l = *r.labelled;
    EXPECT_EQ(l.points.size(), set.points.size() - 1);
    EXPECT_EQ(l.attr_names(), (std::vector<std::string>{"column", "row"}));
    EXPECT_EQ(l.history.entries(), (std::vector<std::string>{"points.from_coords", "points.set_attr(name=amp)",
                                                             "points.detect_topology()"}));
    // Row-major: the first 20 points are row 1, columns 1..20.
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ((*l.attr("column"))[k], k + 1);
        EXPECT_EQ((*l.attr("row"))[k], 1);
    }
    EXPECT_EQ(l.points[0], set.points[0]);  // the lattice corner (0, 0)

    auto gap = lattice_points({}, [](int i, int) { return std::pair{i >= 10 ? 0.5 : 0.0, 0.0}; });
    TopologyResult g = detect_topology(PointSet::from_coords(gap), std::nullopt);
    EXPECT_FALSE(g.report.verified());
    EXPECT_FALSE(g.labelled);
    EXPECT_EQ(g.report.blocks, 2u);

    EXPECT_EQ(inference_message([&] { detect_topology(PointSet::from_coords({}), std::nullopt); }),
              "geometry inference failed: topology detection requires at least four distinct finite points");
}

TEST(DetectGrid, ScatteredCloudSeedsEveryBlockAtTheCentroidOfTheRest) {
    // A cloud on no lattice breaks into very many blocks; each block's seed (the node
    // labelled (block, 0, 0)) must still be the node nearest to the centroid of the
    // nodes not yet labelled when the block started.
    std::vector<Point3> pts;
    revazuv::test_support::TestRandom rng{12345};
    auto next = [&] { return rng.uniform(); };
    for (int k = 0; k < 9000; ++k) pts.push_back({1000 * next(), 1000 * next(), 0});
    GridDetection d = detect_grid(pts, std::nullopt);
    ASSERT_GT(d.blocks, 1000u);
    std::vector<std::uint64_t> seed(d.blocks, UINT64_MAX);
    for (std::size_t k = 0; k < d.labels.size(); ++k)
        if (d.labels[k].i == 0 && d.labels[k].j == 0) seed[d.labels[k].block] = k;
    for (std::uint32_t b = 0; b < d.blocks; ++b) {
        std::vector<std::uint64_t> rest;
        for (std::size_t k = 0; k < d.labels.size(); ++k)
            if (d.labels[k].block >= b) rest.push_back(k);
        ASSERT_EQ(interior_seed(d.nodes, rest), seed[b]) << "block " << b;
    }
}

TEST(DetectGrid, SameResultWhicheverIndexServes) {
    Uniform next{7};
    struct Case {
        const char* name;
        std::vector<Point3> points;
    };
    std::vector<Case> cases;
    cases.push_back({"rotated lattice", lattice_points({})});
    cases.push_back({"rectangular cells at -40 degrees", lattice_points({60, 45, 10, 17, -40, 0, 0})});
    {
        auto pts = lattice_points({50, 50, 25, 25, 29});
        std::erase_if(pts, [](const Point3& p) {
            const int i = static_cast<int>(p.z) / 100, j = static_cast<int>(p.z) % 100;
            return (i - 20) * (i - 20) + (j - 22) * (j - 22) < 40 || (i * 7 + j * 3) % 23 == 0;
        });
        cases.push_back({"lattice with holes", pts});
    }
    cases.push_back({"jittered lattice", lattice_points({45, 40, 25, 25, 61}, [&](int, int) {
                         return std::pair{0.1 * (next() - 0.5), 0.1 * (next() - 0.5)};
                     })});
    // Offsets from a few fixed values: the steps repeat, but in a thousand or more
    // variants (more than the first table of step numbers holds).
    cases.push_back({"lattice with a few offsets", lattice_points({80, 70, 25, 25, 11}, [&](int, int) {
                         return std::pair{0.002 * std::floor(3 * next()), 0.002 * std::floor(3 * next())};
                     })});
    cases.push_back({"fault gap", lattice_points({40, 30}, [](int i, int) {
                         return std::pair{i >= 17 ? 0.5 : 0.0, 0.0};
                     })});
    {
        std::vector<Point3> pts;
        for (int k = 0; k < 3000; ++k) pts.push_back({1000 * next(), 700 * next(), next()});
        cases.push_back({"scattered", pts});
    }
    {
        auto pts = lattice_points({});
        pts.push_back(pts[5]);
        pts.push_back({pts[9].x, pts[9].y, -1});
        pts.push_back({pts[0].x + 3e5, pts[0].y, 0});
        cases.push_back({"duplicates and a far outlier", pts});
    }
    {
        // The same lattice read in no spatial order: the bucket grid's own order serves
        // the per-node searches and the cache holds bucket positions.
        auto pts = lattice_points({60, 45, 25, 25, 23});
        for (std::size_t k = pts.size() - 1; k > 0; --k)
            std::swap(pts[k], pts[static_cast<std::size_t>(next() * static_cast<double>(k + 1)) % (k + 1)]);
        cases.push_back({"lattice in shuffled order", pts});
    }
    // Wide enough for many tiles of buckets and a breadth-first frontier of hundreds.
    cases.push_back({"150 x 120 lattice", lattice_points({150, 120, 25, 20, 17})});

    auto real = test_support::real_grid_nodes();
    if (!real.points.empty()) cases.push_back({"real rotated grid", real.points});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GridDetection a = detect_grid(c.points, std::nullopt);
        const GridDetection b = detect_grid(c.points, std::nullopt, NodeIndex::Backend::Tree);
        EXPECT_EQ(a.nodes, b.nodes);
        EXPECT_EQ(a.cell_i, b.cell_i);
        EXPECT_EQ(a.cell_j, b.cell_j);
        EXPECT_EQ(a.azimuth, b.azimuth);
        EXPECT_EQ(a.stalled_frontier, b.stalled_frontier);
        EXPECT_EQ(a.block_sizes, b.block_sizes);
        EXPECT_EQ(a.conflicts, b.conflicts);
        EXPECT_EQ(a.blocks, b.blocks);
        ASSERT_TRUE(same_labels(a.labels, b.labels));
        EXPECT_EQ(topology_report(a), topology_report(b));
    }
}

TEST(Walk, BandedSeedSearchChoosesTheSeedsOfTheSortedOne) {
    // With no budget for exact scans the windowed searches choose every seed; the banded
    // search must choose exactly what the sorted reference does, on clouds that break
    // into many blocks and on lattices that break into a few.
    Uniform next{2024};
    struct Case {
        const char* name;
        std::vector<Point3> points;
    };
    std::vector<Case> cases;
    {
        std::vector<Point3> pts;
        const int n = revazuv::test_support::full_or_small(5000, 1500);
        for (int k = 0; k < n; ++k) pts.push_back({456000 + 2000 * next(), 6780000 + 1500 * next(), 0});
        cases.push_back({"scattered", pts});
    }
    {
        // Two dense blobs and a sparse ring around them: the centroid sits in empty space.
        std::vector<Point3> pts;
        const int n = revazuv::test_support::full_or_small(3000, 900);
        for (int k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * next(), r = (k % 3 == 2 ? 900 + 50 * next() : 120 * next());
            const double cx = k % 3 == 0 ? -300 : k % 3 == 1 ? 300 : 0;
            pts.push_back({cx + r * std::cos(a), r * std::sin(a), 0});
        }
        cases.push_back({"blobs in a ring", pts});
    }
    // Scattered by up to 0.4 cells: too much for one block.
    cases.push_back({"jittered lattice", lattice_points({60, 50, 25, 25, 23}, [&](int, int) {
                         return std::pair{0.8 * (next() - 0.5), 0.8 * (next() - 0.5)};
                     })});
    cases.push_back({"fault gap", lattice_points({40, 30}, [](int i, int) {
                         return std::pair{i >= 17 ? 0.5 : 0.0, 0.0};
                     })});
    auto real = test_support::real_grid_nodes();
    if (!real.points.empty() && !revazuv::test_support::kSanitized) {
        // Every third node of the real rotated grid: holes everywhere, many blocks (the
        // release run only: 83,000 nodes walked ten times).
        std::vector<Point3> pts;
        for (std::size_t k = 0; k < real.points.size(); k += 3) pts.push_back(real.points[k]);
        cases.push_back({"real rotated grid, thinned", pts});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DistinctNodes d = distinct_nodes(c.points);
        const std::span<const Node> nodes(d.nodes);
        const NodeIndex index(nodes);
        const double cell = detect_cell(index, nodes, std::nullopt);
        const double az = detect_azimuth(index, nodes, cell);
        const Node u{std::cos(az), std::sin(az)}, v{-std::sin(az), std::cos(az)};
        const auto [ci, cj] = detect_axis_steps(index, nodes, u, v, cell);
        const Node si{ci * u[0], ci * u[1]}, sj{cj * v[0], cj * v[1]};
        // The banded search also with few nodes sorted into bands per rebuild, so that
        // the outer band is reached and rebuilt from often.
        for (auto [budget, banded_nearest] :
             {std::pair<std::uint64_t, std::size_t>{0, 1u << 16}, {20000, 1u << 16}, {0, 64}, {0, 1}, {20000, 64}}) {
            SCOPED_TRACE(banded_nearest);
            SeedSearch sorted, banded;
            sorted.scan_budget = banded.scan_budget = budget;
            sorted.sorted_reference = true;
            banded.banded_nearest = banded_nearest;
            const WalkResult a = walk(index, nodes, si, sj, banded);
            const WalkResult b = walk(index, nodes, si, sj, sorted);
            EXPECT_GT(a.blocks, 1u);
            EXPECT_EQ(a.blocks, b.blocks);
            EXPECT_EQ(a.block_sizes, b.block_sizes);
            EXPECT_EQ(a.conflicts, b.conflicts);
            EXPECT_EQ(a.stalled_frontier, b.stalled_frontier);
            ASSERT_TRUE(same_labels(a.labels, b.labels));
        }
    }
}

// The labelled copy of nodes carrying `labels` against one plain sort by (row, column,
// node index); each node's z names it in the output.
static void expect_row_column_index_order(std::span<const GridLabel> labels) {
    constexpr std::uint32_t kUnlabelled = std::numeric_limits<std::uint32_t>::max();
    std::vector<Node> nodes(labels.size());
    std::vector<double> z(labels.size());
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        nodes[k] = {double(k), -double(k)};
        z[k] = double(k);
    }
    std::vector<std::uint64_t> want;
    std::int64_t min_i = std::numeric_limits<std::int64_t>::max(), min_j = min_i;
    for (std::uint64_t k = 0; k < labels.size(); ++k) {
        if (labels[k].block == kUnlabelled) continue;
        want.push_back(k);
        min_i = std::min<std::int64_t>(min_i, labels[k].i);
        min_j = std::min<std::int64_t>(min_j, labels[k].j);
    }
    std::sort(want.begin(), want.end(), [&](std::uint64_t a, std::uint64_t b) {
        const GridLabel &la = labels[a], &lb = labels[b];
        return std::tuple(la.j, la.i, a) < std::tuple(lb.j, lb.i, b);
    });
    const LabelledNodes ln = labelled_nodes(nodes, z, labels);
    ASSERT_EQ(ln.points.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        const GridLabel& l = labels[want[k]];
        ASSERT_EQ(ln.points[k].z, double(want[k])) << k;
        ASSERT_EQ(ln.points[k].x, nodes[want[k]][0]) << k;
        ASSERT_EQ(ln.column[k], double(l.i - min_i + 1)) << k;
        ASSERT_EQ(ln.row[k], double(l.j - min_j + 1)) << k;
    }
}

// The labelled copy runs by row, then column, then node index, whatever the label span:
// nodes already in that order stay, narrow spans take counting passes, spans far wider
// than the node count a comparison sort. Both are held to one plain ordering on labels with shared addresses, negative
// addresses, unlabelled nodes and far-apart blocks.
TEST(DetectTopology, LabelledNodesRunByRowColumnAndIndex) {
    constexpr std::uint32_t kUnlabelled = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::string name;
        std::vector<GridLabel> labels;
    };
    std::vector<Case> cases;
    std::uint64_t state = 12345;
    const auto next = [&](std::uint64_t m) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % m;
    };
    for (const auto& [name, ncol, nrow] :
         {std::tuple{"shuffled_lattice", 30, 40}, std::tuple{"shuffled_wide", 45, 70}}) {
        // complete rectangles of addresses, gathered tile by tile (partial tiles at the ends)
        Case c{name, {}};
        for (int j = 0; j < nrow; ++j)
            for (int i = 0; i < ncol; ++i) c.labels.push_back({0, i - 7, j - 11});
        for (std::size_t k = c.labels.size(); k > 1; --k) std::swap(c.labels[k - 1], c.labels[next(k)]);
        cases.push_back(std::move(c));
    }
    {
        // as many nodes as addresses in the span, but one address given twice and
        // another left empty: the nodes cannot go straight to their addresses
        Case c{"full_count_one_shared", {}};
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 15; ++j) c.labels.push_back({0, i, j});
        c.labels[37] = c.labels[201];
        for (std::size_t k = c.labels.size(); k > 1; --k) std::swap(c.labels[k - 1], c.labels[next(k)]);
        cases.push_back(std::move(c));
    }
    {
        Case c{"column_by_column", {}};  // an exported grid written column by column
        for (int i = 0; i < 50; ++i)
            for (int j = 0; j < 33; ++j) c.labels.push_back({0, i, j});
        cases.push_back(std::move(c));
    }
    for (const bool last_swapped : {false, true}) {
        // row by row as an exported grid, one address given twice; then the same with
        // its last two nodes exchanged
        Case c{last_swapped ? "row_major_but_last" : "row_major", {}};
        for (int j = -3; j < 12; ++j)
            for (int i = -5; i < 17; ++i) {
                c.labels.push_back({0, i, j});
                if (i == 4 && j == 2) c.labels.push_back({0, i, j});
            }
        if (last_swapped) std::swap(c.labels[c.labels.size() - 1], c.labels[c.labels.size() - 2]);
        cases.push_back(std::move(c));
    }
    {
        Case c{"shared_and_unlabelled", {}};
        for (int k = 0; k < 2000; ++k) {
            const auto i = static_cast<std::int32_t>(next(25)) - 12, j = static_cast<std::int32_t>(next(9)) - 4;
            c.labels.push_back({next(7) == 0 ? kUnlabelled : 0u, i, j});
        }
        cases.push_back(std::move(c));
    }
    {
        Case c{"far_apart_blocks", {}};
        for (int k = 0; k < 500; ++k) {
            const bool far = next(2) == 1;
            c.labels.push_back({far ? 1u : 0u, static_cast<std::int32_t>(next(20)) + (far ? 2000000000 : -5),
                                static_cast<std::int32_t>(next(20)) - (far ? 2000000000 : 0)});
        }
        cases.push_back(std::move(c));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_row_column_index_order(c.labels);
    }
}

// The labelled copy of the real rotated grid's detection, its nodes given column by
// column and shuffled: the whole grid (nodes missing) and a complete window of it,
// whose nodes go straight to their addresses.
TEST(DetectTopology, LabelledNodesOnTheRealRotatedGrid) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    const SurfaceData grid = irap::load_irap_classic(path);
    const Lattice& g = grid.geometry;
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "whole");
        std::vector<Point3> pts;
        for (std::uint64_t i = 0; i < g.ncol; ++i)
            for (std::uint64_t j = 0; j < g.nrow; ++j) {
                if (window && (i < 150 || i >= 350 || j < 100 || j >= 300)) continue;
                if (std::isnan(grid.values(i, j))) {
                    ASSERT_FALSE(window);
                    continue;
                }
                const auto [x, y] = g.node_xy(i, j);
                pts.push_back({x, y, grid.values(i, j)});
            }
        std::vector<Point3> shuffled = pts;
        std::uint64_t state = 99;
        for (std::size_t k = shuffled.size(); k > 1; --k) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            std::swap(shuffled[k - 1], shuffled[(state >> 33) % k]);
        }
        for (const std::vector<Point3>* p : {&pts, &shuffled}) {
            const GridDetection d = detect_grid(std::span<const Point3>(*p), std::nullopt);
            if (window) {
                ASSERT_EQ(d.blocks, 1u);
                ASSERT_EQ(d.nodes.size(), 40000u);
            }
            expect_row_column_index_order(d.labels);
        }
    }
}

TEST(DetectGrid, PerfectLatticesGiveTheirAzimuthAndStepsAtAnyOriginRatioAndRotation) {
    // A perfect 7 x 9 lattice: with unequal steps the cell diagonals fall near the
    // detected cell too, and must not pull the azimuth off the axes.
    struct Origin {
        double x, y;
    };
    for (const Origin o : {Origin{0, 0}, Origin{1000, 2000}, Origin{456789.1, 6781234.7}, Origin{-5e5, 3e6}})
        for (const double ratio : {1.0, 1.1, 1.25, 1.3, 1.4, 1.5, 0.8, 2.0, 3.3})
            for (const double rot : {0.0, 17.0, 30.0, 44.0, -20.0, 63.0, 90.0, 123.4}) {
                const double a = 10, b = 10 * ratio;
                const double t = rot * std::numbers::pi / 180;
                const double ux = std::cos(t), uy = std::sin(t);
                std::vector<Point3> pts;
                for (int j = 0; j < 9; ++j)
                    for (int i = 0; i < 7; ++i)
                        pts.push_back({o.x + i * a * ux - j * b * uy, o.y + i * a * uy + j * b * ux, 0.0});
                const double want = std::remainder(rot, 90.0);
                const bool swapped = std::lround((rot - want) / 90.0) % 2 != 0;
                for (const auto backend : {NodeIndex::Backend::Automatic, NodeIndex::Backend::Tree}) {
                    const GridDetection d = detect_grid(pts, std::nullopt, backend);
                    const std::string where = "origin " + std::to_string(o.x) + ", " + std::to_string(o.y) + " ratio " +
                                              std::to_string(ratio) + " rotation " + std::to_string(rot);
                    EXPECT_NEAR(d.azimuth * 180 / std::numbers::pi, want, 1e-9) << where;
                    EXPECT_NEAR(d.cell_i, swapped ? b : a, 1e-9 * a) << where;
                    EXPECT_NEAR(d.cell_j, swapped ? a : b, 1e-9 * a) << where;
                }
            }
}
