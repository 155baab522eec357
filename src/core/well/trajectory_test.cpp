/*
 * Exercises well paths from construction to query: inputs given as stations, rows, bare points or
 * a build-and-turn plan become nodes, and the tests then ask those nodes for positions, depths and
 * tangents. Node positions hold z growing downward from the datum, while xyz() returns the same
 * point with z negated. Expected values come from closed formulas where one exists. The last two
 * tests instead compare two ways of getting the same answer: bisection against a segment walk, and
 * a reused Walker against direct position() calls.
 */
#include "core/well/trajectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "geometry/survey_arc.hpp"
#include "foundation/error.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns a refused input into its message so the cases can sit in a table. The error kind is
// checked here as well, and an input that builds returns "no error", which matches no expected
// text and so fails the comparison.
std::string build_error(const TrajectoryInput& in) {
    try {
        Trajectory::from_input(in, 0, 0, 0);
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::OutOfRange) << e.what();
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(Trajectory, VerticalStationsFromHeadAndKb) {
    auto t = Trajectory::from_input(TrajectoryInput::stations({{0, 0, 0}, {1000, 0, 0}}), 500, 700, 25);
    ASSERT_EQ(t.size(), 2u);
    // The first node lies at its measured depth less kb: 0 - 25 = -25, which is above the datum.
    // The second follows at 1000 - 25 = 975.
    EXPECT_EQ(t.nodes()[0].position, (Point3{500, 700, -25}));
    EXPECT_EQ(t.nodes()[1].position, (Point3{500, 700, 975}));
    EXPECT_EQ(t.tvd(500), 475.0);
    EXPECT_EQ(t.xyz(500), (Point3{500, 700, -475}));
    EXPECT_EQ(t.md_breaks(), (std::vector<double>{0, 1000}));
    // Surveyed nodes carry the tangent of their angles.
    EXPECT_EQ(t.nodes()[1].tangent, (Tangent{0, 0, 1}));
}

TEST(Trajectory, QuarterTurnMovesAlongTheAzimuth) {
    const double k = 200 / std::numbers::pi;  // 50 * RF, RF = 4 / pi
    // From vertical to horizontal over 100 units, minimum curvature gives x = 100 / 2 * (0 + 1) *
    // 4 / pi, about 63.66. The vertical term is the same with the cosines 1 and 0, so z matches x.
    auto east = Trajectory::from_input(TrajectoryInput::station_pair({0, 0, 0}, {100, 90, 90}), 0, 0, 0);
    const Node& n = east.nodes()[1];
    EXPECT_NEAR(n.position.x, k, 1e-9);
    EXPECT_NEAR(n.position.y, 0, 1e-9);
    EXPECT_NEAR(n.position.z, k, 1e-9);
    ASSERT_TRUE(n.tangent);
    EXPECT_NEAR((*n.tangent)[0], 0, 1e-12);  // north
    EXPECT_NEAR((*n.tangent)[1], 1, 1e-12);  // east
    EXPECT_NEAR((*n.tangent)[2], 0, 1e-12);  // down

    auto north = Trajectory::from_input(TrajectoryInput::station_pair({0, 0, 0}, {100, 90, 0}), 0, 0, 0);
    EXPECT_NEAR(north.nodes()[1].position.x, 0, 1e-9);
    EXPECT_NEAR(north.nodes()[1].position.y, k, 1e-9);

    // Midway along the arc the point lies on the circle of radius 200/pi around (k, 0, 0).
    auto mid = east.position(50);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(std::hypot(mid->x - k, mid->z), k, 1e-9);
    // Half the length turns half the angle, 45 degrees, so x is 63.66 * (1 - 0.7071), about 18.65.
    // Linear interpolation along the chord would give 31.83 instead.
    EXPECT_NEAR(mid->x, k * (1 - std::cos(std::numbers::pi / 4)), 1e-9);
}

TEST(Trajectory, ZeroDoglegIsAStraightLine) {
    // The kb of 10 cancels the starting depth of 10, so the path begins at z = 0 and the second
    // node can be compared directly with the displacement.
    auto t = Trajectory::from_input(TrajectoryInput::survey({{10, 30, 45}, {110, 30, 45}}), 0, 0, 10);
    const Tangent d = survey_arc::unit_tangent(30, 45);
    const Point3 p = t.nodes()[1].position;
    // The tangent is ordered north, east, down, whereas a point is x east, y north. Index 1
    // therefore belongs to x and index 0 to y.
    EXPECT_NEAR(p.x, 100 * d[1], 1e-12);
    EXPECT_NEAR(p.y, 100 * d[0], 1e-12);
    EXPECT_NEAR(p.z, 100 * d[2], 1e-12);
    // A tiny dogleg (below 1e-4 rad) stays within rounding of the chord.
    auto tiny = Trajectory::from_input(TrajectoryInput::survey({{0, 30, 45}, {100, 30.000001, 45}}), 0, 0, 0);
    // Tilting the lower station by 1e-6 degrees really moves z, by about 50 * sin(30) * 1.75e-8 =
    // 4.4e-7, so the tolerance has to be wider than in the exact straight case.
    EXPECT_NEAR(tiny.nodes()[1].position.z, 100 * d[2], 1e-6);
}

TEST(Trajectory, BuildErrors) {
    struct Case {
        const char* what;
        TrajectoryInput in;
        const char* want;
    } cases[] = {
        {"no stations", TrajectoryInput::stations({}), "out of range: trajectory needs at least one station"},
        {"no rows", TrajectoryInput::rows({}), "out of range: trajectory needs at least one station"},
        {"no points", TrajectoryInput::points({}), "out of range: trajectory needs at least one point"},
        {"equal md", TrajectoryInput::survey({{0, 0, 0}, {100, 0, 0}, {100, 1, 0}}),
         "out of range: station measured depth must strictly increase"},
        {"decreasing row", TrajectoryInput::rows({{10, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 5}}),
         "out of range: station measured depth must strictly increase"},
        {"pair not increasing", TrajectoryInput::station_pair({100, 0, 0}, {50, 0, 0}),
         "out of range: station measured depth must strictly increase"},
        {"build end above start", TrajectoryInput::build_and_turn(100, 0, 0, 3, 0, 100),
         "out of range: station measured depth must strictly increase"},
        // Non-finite depths are refused instead of giving a path that answers NaN.
        {"NaN station", TrajectoryInput::stations({{0, 0, 0}, {kNaN, 0, 0}}),
         "out of range: station measured depth must be finite"},
        {"NaN first station", TrajectoryInput::stations({{kNaN, 0, 0}}),
         "out of range: station measured depth must be finite"},
        {"inf row", TrajectoryInput::rows({{0, 0, 0, 0, 0, 0}, {kInf, 0, 0, 0, 0, 1}}),
         "out of range: station measured depth must be finite"},
        {"NaN row", TrajectoryInput::rows({{kNaN, 0, 0, 0, 0, 0}}),
         "out of range: station measured depth must be finite"},
        {"infinite build end", TrajectoryInput::build_and_turn(0, 0, 0, 3, 0, kInf),
         "out of range: station measured depth must be finite"},
        {"NaN build start", TrajectoryInput::build_and_turn(kNaN, 0, 0, 3, 0, 100),
         "out of range: station measured depth must be finite"},
        // 30 is lost in rounding at this magnitude: refused, not an endless loop.
        {"stalled build", TrajectoryInput::build_and_turn(1e300, 0, 0, 3, 0, 2e300),
         "out of range: station measured depth must strictly increase"},
    };
    // The whole text is compared, prefix included, so rewording a message breaks this table. A
    // mismatch does not stop the loop, and the label tells which input caused it.
    for (const auto& c : cases) EXPECT_EQ(build_error(c.in), c.want) << c.what;
}

TEST(Trajectory, BuildAndTurnStations) {
    auto t = Trajectory::from_input(TrajectoryInput::build_and_turn(0, 0, 10, 3, 1, 95), 0, 0, 0);
    // Stations fall every 30 units from the start, and the remaining 5 units form a short last
    // segment ending exactly at 95.
    EXPECT_EQ(t.md_breaks(), (std::vector<double>{0, 30, 60, 90, 95}));
    // Angles follow build and turn per 100 units: at 60, inclination 1.8 and azimuth 10.6.
    const Tangent want = survey_arc::unit_tangent(1.8, 10.6);
    const Tangent got = *t.nodes()[2].tangent;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-15);
    // The end lies a hair past the third step. It takes the place of the station at 90, so no
    // segment of length 1e-10 is left at the bottom.
    auto edge = Trajectory::from_input(TrajectoryInput::build_and_turn(0, 0, 0, 3, 0, 90 + 1e-10), 0, 0, 0);
    EXPECT_EQ(edge.md_breaks(), (std::vector<double>{0, 30, 60, 90 + 1e-10}));
}

TEST(Trajectory, PositionAtTheEnds) {
    auto t = Trajectory::from_input(TrajectoryInput::survey({{0, 0, 0}, {100, 30, 90}, {200, 60, 90}}), 0, 0, 0);
    auto last = t.position(200);
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->x, t.nodes()[2].position.x, 1e-9);
    EXPECT_NEAR(last->z, t.nodes()[2].position.z, 1e-9);
    // The first depth returns the stored node exactly, while the last one is compared with a
    // tolerance because it may be computed through the arc.
    EXPECT_EQ(t.position(0), t.nodes()[0].position);
    // The range is closed with no slack: the next double above 200 is already outside, as is
    // anything below the first station. Nothing is extrapolated.
    EXPECT_FALSE(t.position(std::nextafter(200.0, 300.0)));
    EXPECT_FALSE(t.position(-1e-9));
    EXPECT_FALSE(t.position(kNaN));
    // At an interior node the arriving segment is evaluated.
    auto mid = t.position(100);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->x, t.nodes()[1].position.x, 1e-9);

    // With one station there is no segment to interpolate, so the station's own depth is the one
    // depth that answers.
    auto single = Trajectory::from_input(TrajectoryInput::stations({{50, 0, 0}}), 1, 2, 0);
    EXPECT_EQ(single.position(50), (Point3{1, 2, 50}));
    EXPECT_FALSE(single.position(50.5));
}

TEST(Trajectory, PointsChainLengthAndRepeatedPoint) {
    auto t = Trajectory::from_input(TrajectoryInput::points({{0, 0, 0}, {3, 4, 0}, {3, 4, 0}, {3, 4, 12}}), 9, 9, 9);
    // Depth is the summed distance between points: 5 from the 3-4-5 triangle, 0 for the repeated
    // point, then 12 straight down to 17. Unlike survey stations, points may repeat a depth.
    EXPECT_EQ(t.md_breaks(), (std::vector<double>{0, 5, 5, 17}));
    EXPECT_FALSE(t.nodes()[1].tangent);
    // Linear between untangented nodes; positions taken unchanged (head and kb unused).
    EXPECT_EQ(t.position(2.5), (Point3{1.5, 2, 0}));
    // Depth 11 is 6 of the 12 units past the repeated point, so z is 6. The zero-length segment at
    // depth 5 must not be the one divided by.
    EXPECT_EQ(t.position(11), (Point3{3, 4, 6}));
}

TEST(Trajectory, MdAtTvdTakesTheFirstCrossing) {
    // Down to 100, back up to 50, down again to 150.
    auto t =
        Trajectory::from_input(TrajectoryInput::points({{0, 0, 0}, {0, 0, 100}, {0, 0, 50}, {0, 0, 150}}), 0, 0, 0);
    // The nodes sit at measured depths 0, 100, 150 and 250. A tvd of 75 is passed at 75, 125 and
    // 175, and the shallowest of these wins.
    EXPECT_EQ(t.md_at_tvd(75), 75.0);
    // The last leg starts at measured depth 150 with z = 50, so reaching 120 takes 70 more units:
    // 220.
    EXPECT_EQ(t.md_at_tvd(120), 220.0);  // only the last leg reaches it
    EXPECT_FALSE(t.md_at_tvd(151));
    EXPECT_FALSE(t.md_at_tvd(-1));
    EXPECT_FALSE(t.md_at_tvd(kNaN));
    // A horizontal segment at exactly that depth gives the md of its first node.
    auto flat = Trajectory::from_input(TrajectoryInput::points({{0, 0, 100}, {50, 0, 100}, {50, 0, 200}}), 0, 0, 0);
    EXPECT_EQ(flat.md_at_tvd(100), 0.0);
    auto one = Trajectory::from_input(TrajectoryInput::points({{0, 0, 7}}), 0, 0, 0);
    EXPECT_EQ(one.md_at_tvd(7), 0.0);
    EXPECT_FALSE(one.md_at_tvd(8));
}

TEST(Trajectory, MdAtTvdBisectionAgreesWithTheWalk) {
    // A descending survey (bisected) against the same nodes followed by a rising
    // last node, which forces the segment walk; below the turn both must agree.
    std::vector<Point3> pts;
    double z = -25;
    for (int k = 0; k < 200; ++k) {
        pts.push_back({k * 1.0, 0, z});
        // Increments are 0 or a half plus a whole number, so z stays an exact multiple of 0.5 and
        // never falls. That keeps the path fit for bisection while still containing flat
        // stretches.
        z += (k % 7 == 3) ? 0.0 : 0.5 + (k % 5);  // plateaus included
    }
    auto down = Trajectory::from_input(TrajectoryInput::points(pts), 0, 0, 0);
    // The added node rises above the start, so z is no longer monotonic. The earlier nodes are
    // untouched, and the first crossing of any tvd they cover stays the same.
    pts.push_back({200, 0, -100});
    auto turned = Trajectory::from_input(TrajectoryInput::points(pts), 0, 0, 0);
    const double zmax = down.nodes().back().position.z;
    // Steps of 0.25 are exact in binary and hit the node depths themselves, plateaus included,
    // where picking the first of several equal depths matters.
    for (double tvd = -30; tvd <= zmax + 5; tvd += 0.25) {
        auto a = down.md_at_tvd(tvd);
        if (tvd >= -25 && tvd <= zmax) {
            ASSERT_TRUE(a) << tvd;
            EXPECT_EQ(a, turned.md_at_tvd(tvd)) << tvd;
        } else {
            // Just the descending path is checked outside its range, because the rising last leg
            // of the other one does reach tvds above -25.
            EXPECT_FALSE(a) << tvd;
        }
    }
}

TEST(Trajectory, WalkerGivesThePositionsBitForBit) {
    // Every kind of node list (surveyed arcs with straight and bending pieces, bare
    // points, rows, stored nodes with a repeated, a falling and a NaN depth, one
    // node) asked in every order a caller uses: ascending breaks and midpoints as the
    // intersection asks them, descending, jumping, the node depths themselves,
    // outside the range and NaN.
    std::vector<Trajectory> paths;
    paths.push_back(Trajectory::from_input(TrajectoryInput::build_and_turn(100, 0, 30, 3, 1.5, 2600), 5, 7, 20));
    paths.push_back(Trajectory::from_input(TrajectoryInput::survey({{0, 0, 0},
                                                                    {300, 0, 0},
                                                                    {600, 20, 45},
                                                                    {650, 20.00001, 45},
                                                                    {900, 90, 300},
                                                                    {1200, 180, 10},
                                                                    {1500, 179.99, 190}}),
                                           0, 0, 0));
    paths.push_back(
        Trajectory::from_input(TrajectoryInput::points({{0, 0, 0}, {3, 4, 12}, {3, 4, 12}, {10, -2, 40}}), 0, 0, 0));
    paths.push_back(Trajectory::from_input(
        TrajectoryInput::rows({{0, 0, 0, 1, 2, 3}, {50, 10, 80, 4, 9, 52}, {120, 35, 95, 30, 15, 110}}), 0, 0, 0));
    const Tangent down{0, 0, 1}, tilted = survey_arc::unit_tangent(30, 60);
    // from_nodes() takes depths as they are, so this list can hold a repeat at 10 and a fall from
    // 30 to 20, which a survey input would refuse. The last node has no tangent.
    paths.push_back(Trajectory::from_nodes({{0, {0, 0, 0}, down},
                                            {10, {0, 0, 10}, tilted},
                                            {10, {1, 1, 19}, down},
                                            {30, {2, 2, 40}, tilted},
                                            {20, {3, 3, 50}, down},
                                            {40, {4, 4, 60}, std::nullopt}}));
    paths.push_back(Trajectory::from_nodes({{0, {0, 0, 0}, down}, {kNaN, {0, 0, 5}, down}, {10, {0, 0, 10}, down}}));
    paths.push_back(Trajectory::from_nodes({{5, {1, 2, 3}, down}}));

    for (std::size_t p = 0; p < paths.size(); ++p) {
        const Trajectory& t = paths[p];
        std::vector<double> mds;
        for (const Node& n : t.nodes()) mds.push_back(n.md);
        const double lo = t.nodes().front().md, hi = t.nodes().back().md;
        std::vector<double> asks;
        for (std::size_t k = 0; k < mds.size(); ++k) {
            asks.push_back(mds[k]);
            if (k + 1 < mds.size()) {
                asks.push_back((mds[k] + mds[k + 1]) / 2);
                asks.push_back(mds[k] + (mds[k + 1] - mds[k]) / 4);
                // The double right after a node is the tightest test of which segment a depth
                // belongs to.
                asks.push_back(std::nextafter(mds[k], kInf));
            }
        }
        // The reversed list is a separate copy because inserting a vector's own range into itself
        // would read through iterators that the growth invalidates.
        std::vector<double> down_asks(asks.rbegin(), asks.rend());
        asks.insert(asks.end(), down_asks.begin(), down_asks.end());
        // Since 41 is prime, k * 17 mod 41 visits each value from 0 to 40 once in jumping order:
        // 0, 17, 34, 10, 27 and so on. The depths thus leap back and forth over the range.
        for (int k = 0; k <= 40; ++k) asks.push_back(lo + (hi - lo) * ((k * 17) % 41) / 40.0);
        for (double md : {lo - 1, hi + 1, std::nextafter(hi, kInf), kNaN, -kInf, kInf, lo, hi}) asks.push_back(md);

        // One walker serves the whole list, so whatever it carries over from one query, a failed
        // one included, can affect the next answer and would show up here.
        Trajectory::Walker walker(t);
        for (double md : asks) {
            const auto want = t.position(md);
            const auto got = walker.position(md);
            // This has to stop the test on a mismatch, as the lines below dereference both
            // results.
            ASSERT_EQ(got.has_value(), want.has_value()) << "path " << p << " md " << md;
            if (!want) continue;
            // Bit for bit, NaN coordinates included.
            EXPECT_EQ(std::memcmp(&*got, &*want, sizeof(Point3)), 0) << "path " << p << " md " << md;
            const auto up = walker.xyz(md), want_up = t.xyz(md);
            EXPECT_EQ(std::memcmp(&*up, &*want_up, sizeof(Point3)), 0) << "path " << p << " md " << md;
        }
    }
}
