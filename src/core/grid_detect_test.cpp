/*
 * Checks node deduplication, the neighbour queries and the grid detectors on small point sets
 * whose answers are known in advance. Most detector tests build a lattice with chosen steps and
 * rotation, run the whole chain through detect_all and compare what comes back. Failures calls the
 * detectors one by one with input that each must reject and compares the full error text.
 */
#include "core/grid_detect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "core/inference_test_support.hpp"
#include "foundation/error.hpp"

using namespace revazuv;
using namespace revazuv::topology;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Nodes of an ncol x nrow lattice with steps a (along the rotated x axis) and b.
std::vector<Node> lattice(int ncol, int nrow, double a, double b, double rot_deg, double x0 = 1000, double y0 = 2000) {
    // The i axis points at rot_deg counter-clockwise from x and the j axis a quarter turn further.
    // i runs fastest, so node (i, j) has index j * ncol + i.
    double t = rot_deg * std::numbers::pi / 180;
    double ux = std::cos(t), uy = std::sin(t);
    std::vector<Node> out;
    for (int j = 0; j < nrow; ++j)
        for (int i = 0; i < ncol; ++i)
            out.push_back({x0 + i * a * ux - j * b * uy, y0 + i * a * uy + j * b * ux});
    return out;
}

using testfix::inference_message;

// azimuth is in radians, while the lattices are built from degrees.
struct Detected {
    double cell, azimuth, step_u, step_v;
};

// Runs the detectors in the order they depend on each other, with u along the detected azimuth and
// v a quarter turn counter-clockwise from it. The index views nodes, which the caller keeps alive
// for the whole call.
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
    // These two are the third and the eighth point; the fourth and the ninth make up the ambiguous
    // count.
    EXPECT_EQ(d.coincident_dropped, 2u);
    EXPECT_EQ(d.coincident_ambiguous, 2u);
    // Needs signbit, because 0.0 == -0.0 would hide a mix-up of the first two nodes.
    EXPECT_FALSE(std::signbit(d.nodes[0][0]));
    EXPECT_TRUE(std::signbit(d.nodes[1][0]));
    EXPECT_EQ(d.nodes[2], (Node{2.0, 2.0}));
    // Still 5, not the 6 that came later: the first z at a position is the one kept.
    EXPECT_EQ(d.z[0], 5.0);
    EXPECT_EQ(d.z[1], 5.0);
    EXPECT_TRUE(std::isnan(d.z[2]));

    // A different NaN payload in z is a different z.
    double other_nan = std::bit_cast<double>(std::bit_cast<std::uint64_t>(kNaN) | 1);
    // Setting the lowest bit changes only the payload, so both values are NaN but their bits
    // differ.
    std::vector<std::array<double, 3>> raw = {{1, 1, kNaN}, {1, 1, other_nan}};
    DistinctNodes e = distinct_nodes(raw);
    EXPECT_EQ(e.nodes.size(), 1u);
    EXPECT_EQ(e.coincident_ambiguous, 1u);
    EXPECT_TRUE(distinct_nodes(std::span<const Point3>{}).nodes.empty());
}

TEST(NodeIndex, NearestOrdersEqualDistancesByNodeIndex) {
    // Twelve nodes at exactly distance 5 from the origin, plus the origin itself last.
    std::vector<Node> nodes = {{4, 3}, {-3, 4}, {5, 0}, {0, -5}, {3, -4}, {-4, -3},
                               {0, 5}, {-5, 0}, {3, 4}, {-4, 3}, {4, -3}, {-3, -4}, {0, 0}};
    NodeIndex index(nodes);
    std::vector<NodeHit> hits;
    // The origin comes first at distance 0 although it has the highest index. The other three
    // places go to the lowest indices among the twelve ties.
    index.nearest(0, 0, 4, hits);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(hits[0].index, 12u);
    EXPECT_EQ(hits[1].index, 0u);
    EXPECT_EQ(hits[2].index, 1u);
    EXPECT_EQ(hits[3].index, 2u);
    index.nearest(0, 0, 100, hits);
    EXPECT_EQ(hits.size(), 13u);
    // The full order is 12, 0, 1, ..., 11, so each place after the first holds its own number
    // minus one.
    for (std::size_t k = 1; k < hits.size(); ++k) EXPECT_EQ(hits[k].index, k - 1);

    index.within(1, 0, 4, hits);  // (5, 0) lies at exactly 4, included
    ASSERT_EQ(hits.size(), 2u);
    // within promises no order, so the hits are sorted before they are compared by position. Node
    // (4, 3) is absent because it lies about 4.24 away.
    std::sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.index < b.index; });
    EXPECT_EQ(hits[0].index, 2u);
    EXPECT_EQ(hits[1].index, 12u);
}

TEST(GridDetect, RotatedSquareLattice) {
    struct Case {
        double rot;
        std::optional<double> nominal;
    } cases[] = {{30, std::nullopt}, {120, std::nullopt}, {30, 25.0}, {-75, std::nullopt}};
    // The case with nominal 25 skips the median of nearest distances, yet must arrive at the same
    // cell as the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rot);
        Detected d = detect_all(lattice(10, 10, 25, 25, c.rot), c.nominal);
        EXPECT_NEAR(d.cell, 25, 1e-9);
        // 120 and -75 degrees are 30 and 15 degrees modulo 90.
        double want = c.rot == -75 ? 15 : 30;
        // The detector works on four times the angle: -75 becomes -300, which equals 60, and a
        // quarter of that is 15.
        EXPECT_NEAR(d.azimuth, want * std::numbers::pi / 180, 1e-12);
        EXPECT_NEAR(d.step_u, 25, 1e-9);
        EXPECT_NEAR(d.step_v, 25, 1e-9);
    }
}

TEST(GridDetect, RectangularCellGivesTwoSteps) {
    auto nodes = lattice(10, 15, 10, 15, 0, 0, 0);
    Detected d = detect_all(nodes);
    // The cell is the shorter side: the base is 10, so steps up to 14 are counted and those of 15
    // are left out. The longer side only shows up in step_v.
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
            // Leaves out a fixed scatter of nodes, the corner (0, 0) among them, so some nodes
            // lack a neighbour and must reach further along the axis.
            if ((i * 7 + j * 3) % 17 == 0) continue;
            double ex = 0.2 * std::sin(i * 1.3 + j * 0.7);
            double ey = 0.2 * std::cos(i * 0.9 - j * 1.1);
            nodes.push_back({i * 10 + ex, j * 10 + ey});
        }
    Detected d = detect_all(nodes);
    // Each coordinate moves by at most 0.2, so a step can differ from 10 by up to 0.4 along its
    // axis. The tolerances hold because the result averages many steps.
    EXPECT_NEAR(d.cell, 10, 0.2);
    EXPECT_NEAR(d.azimuth, 0, 0.02);
    EXPECT_NEAR(d.step_u, 10, 0.3);
    EXPECT_NEAR(d.step_v, 10, 0.3);
}

TEST(GridDetect, Failures) {
    auto square = lattice(10, 10, 25, 25, 30);
    // One row along x has no neighbour in the v direction, which only the axis step detection
    // needs.
    std::vector<Node> row;
    for (int i = 0; i < 8; ++i) row.push_back({i * 5.0, 3.0});
    std::vector<Node> none;
    std::vector<Node> one = {{1, 2}};
    // Two distinct nodes by their bits, but at distance zero, so neither has a neighbour at a
    // positive distance.
    std::vector<Node> zeros = {{0.0, 1.0}, {-0.0, 1.0}};
    const Node u{1, 0}, v{0, 1};

    // Each case fails at a different guard or for a different reason. The tiny nominal 1.0 allows
    // steps up to 1.4 while the lattice spacing is 25, and the wrong cell 100 accepts only 70 to
    // 130, beyond the nearest neighbours.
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
    // Shows that the failure for one row above comes from the axis steps alone, as the two earlier
    // stages succeed on the same nodes.
    double cell = detect_cell(ri, row, std::nullopt);
    EXPECT_DOUBLE_EQ(cell, 5);
    EXPECT_NEAR(detect_azimuth(ri, row, cell), 0, 1e-15);
}
