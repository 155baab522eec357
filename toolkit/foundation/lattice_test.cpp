/*
 * Checks the lattice mapping in both directions, the bounding box and the placer, plus the message
 * texts of AlgoError. Most cases build a small lattice, place nodes with node_xy and compare them
 * with hand-worked positions or feed them back through xy_to_ij. Tolerances appear where a
 * rotation or an inverse brings rounding; exact comparison is kept where the arithmetic leaves no
 * room for it, or where identical bits are the point.
 */
#include "toolkit/foundation/lattice.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "toolkit/foundation/error.hpp"

using revazuv::AlgoError;
using revazuv::Lattice;

namespace {
// Origin (100, 200), steps 10 and 20, 5 columns by 4 rows; the expected numbers in the tests using
// it follow from these.
Lattice lat(double rot, bool flip) { return Lattice{100, 200, 10, 20, 5, 4, rot, flip}; }
}  // namespace

TEST(Lattice, OriginForEveryRotationAndFlip) {
    for (double rot : {0.0, 30.0, 90.0, 140.0, -75.0})
        for (bool flip : {false, true}) {
            // Both index products are zero here, so the origin comes back unchanged whatever the
            // angle.
            auto [x, y] = lat(rot, flip).node_xy(0, 0);
            EXPECT_DOUBLE_EQ(x, 100);
            EXPECT_DOUBLE_EQ(y, 200);
        }
}

TEST(Lattice, RotationNinetyAndFlip) {
    auto l = lat(90, false);
    auto [x1, y1] = l.node_xy(1, 0);
    EXPECT_NEAR(x1, 100, 1e-12);
    EXPECT_NEAR(y1, 210, 1e-12);
    // x = 100 - 1 * 20 * sin 90 = 80. The tolerance is needed because the cosine of 90 degrees in
    // radians is not exactly zero in floating point.
    auto [x2, y2] = l.node_xy(0, 1);
    EXPECT_NEAR(x2, 80, 1e-12);
    EXPECT_NEAR(y2, 200, 1e-12);

    auto f = lat(0, true);
    // The flip negates the j step: y = 200 - 20 = 180.
    auto [x3, y3] = f.node_xy(0, 1);
    EXPECT_DOUBLE_EQ(x3, 100);
    EXPECT_DOUBLE_EQ(y3, 180);
    // The unrotated offset is -20; the flip turns it into 20, and dividing by yinc gives j = 1.
    auto ij = f.xy_to_ij(100, 180);
    ASSERT_TRUE(ij);
    EXPECT_NEAR(ij->first, 0, 1e-12);
    EXPECT_NEAR(ij->second, 1, 1e-12);
}

TEST(Lattice, RoundTripNodeToWorld) {
    for (double rot : {0.0, 17.0, 140.0, 271.5})
        for (bool flip : {false, true}) {
            auto l = lat(rot, flip);
            for (std::uint64_t i = 0; i < 5; ++i)
                for (std::uint64_t j = 0; j < 4; ++j) {
                    auto [x, y] = l.node_xy(i, j);
                    auto ij = l.xy_to_ij(x, y);
                    ASSERT_TRUE(ij);
                    EXPECT_NEAR(ij->first, double(i), 1e-9);
                    EXPECT_NEAR(ij->second, double(j), 1e-9);
                }
        }
}

TEST(Lattice, XyToIjRefusals) {
    auto l = lat(0, false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Lattice zx = l;
    zx.xinc = 0;
    Lattice zy = l;
    zy.yinc = 0;
    Lattice nx = l;
    nx.xinc = nan;
    // Zero steps are refused before any division. A NaN step passes that test, since NaN == 0 is
    // false, and is caught by the finiteness check.
    EXPECT_FALSE(zx.xy_to_ij(0, 0));
    EXPECT_FALSE(zy.xy_to_ij(0, 0));
    EXPECT_FALSE(nx.xy_to_ij(0, 0));
    EXPECT_FALSE(l.xy_to_ij(nan, 0));
    EXPECT_FALSE(l.xy_to_ij(0, inf));
    // Outside points are not clamped.
    auto ij = l.xy_to_ij(50, 200);
    // (50 - 100) / 10 = -5.
    ASSERT_TRUE(ij);
    EXPECT_DOUBLE_EQ(ij->first, -5);
}

TEST(Lattice, BoundingBoxes) {
    // With both counts zero, all four corners fall on node (0, 0), so the box is the single point
    // (3, 4).
    Lattice empty{3, 4, 1, 1, 0, 0, 0, false};
    auto b0 = empty.bbox();
    EXPECT_EQ(b0[0], 3);
    EXPECT_EQ(b0[1], 4);
    EXPECT_EQ(b0[2], 3);
    EXPECT_EQ(b0[3], 4);

    Lattice sq{0, 0, 1, 1, 2, 2, 45, false};
    auto b = sq.bbox();
    // Turned by 45 degrees, the unit square has corners (0, 0), (h, h), (-h, h) and (0, 2h).
    const double h = std::sqrt(0.5);
    EXPECT_NEAR(b[0], -h, 1e-12);
    EXPECT_NEAR(b[1], 0, 1e-12);
    EXPECT_NEAR(b[2], h, 1e-12);
    EXPECT_NEAR(b[3], 2 * h, 1e-12);

    // An infinite step makes a corner NaN; the NaN is ignored.
    Lattice inf_step{0, 0, std::numeric_limits<double>::infinity(), 1, 2, 2, 0, false};
    // Corners with i = 0 compute 0 * inf = NaN and drop out of the x range; those with i = 1 give
    // +inf, which becomes both xmin and xmax.
    auto bi = inf_step.bbox();
    EXPECT_TRUE(std::isinf(bi[2]) || std::isinf(bi[0]));
}

TEST(AlgoError, DisplayAndDebug) {
    EXPECT_STREQ(AlgoError::empty_input("stats: no data").what(), "empty input: stats: no data");
    EXPECT_STREQ(AlgoError::invalid_geometry("x").what(), "invalid geometry: x");
    EXPECT_STREQ(AlgoError::invalid_argument("x").what(), "invalid argument: x");
    EXPECT_STREQ(AlgoError::io("x").what(), "I/O error: x");
    EXPECT_STREQ(AlgoError::parse("x").what(), "parse error: x");
    EXPECT_STREQ(AlgoError::not_found("x").what(), "not found: x");
    EXPECT_EQ(AlgoError::not_found("section 'a'").debug(), "NotFound(\"section 'a'\")");
    // Pins the enumerator's numeric value as well as its text.
    EXPECT_EQ(static_cast<int>(revazuv::AlgoKind::NotFound), 5);
}

TEST(Lattice, NodeRoundTripAndOneNodeBox) {
    for (bool flip : {false, true}) {
        Lattice g{10, 20, 5, 7, 4, 3, 33, flip};
        auto [x, y] = g.node_xy(3, 2);
        auto ij = g.xy_to_ij(x, y);
        ASSERT_TRUE(ij);
        EXPECT_NEAR(ij->first, 3, 1e-9);
        EXPECT_NEAR(ij->second, 2, 1e-9);
    }
    Lattice z{0, 0, 0, 1, 2, 2, 0, false};
    EXPECT_FALSE(z.xy_to_ij(1, 1));
    // One node per axis makes the last index 0, so minimum and maximum coincide.
    Lattice one{5, 6, 1, 1, 1, 1, 0, false};
    auto b = one.bbox();
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[1], 6);
    EXPECT_EQ(b[2], 5);
    EXPECT_EQ(b[3], 6);
}

TEST(LatticePlacer, PlacesEveryNodeToTheBitOfNodeXy) {
    // Large origins next to small steps, negative and flipped rotations: inputs where a regrouped
    // sum could round differently.
    const Lattice cases[] = {{0, 0, 1, 1, 9, 7, 0, false},
                             {450000.5, 6780000.25, 25, 12.5, 9, 7, 140, true},
                             {-3.5, 1e6, 0.1, 30, 9, 7, -33.3, false},
                             {1e9, -1e9, 1e-3, 1e3, 9, 7, 270, true}};
    for (const Lattice& l : cases) {
        const revazuv::LatticePlacer place(l);
        for (std::uint64_t i = 0; i < l.ncol; ++i)
            for (std::uint64_t j = 0; j < l.nrow; ++j) {
                const auto [x, y] = l.node_xy(i, j);
                // Compared exactly, since a tolerance would hide a change in the order of
                // operations.
                EXPECT_EQ(place.x(i, j), x) << "node " << i << "," << j << " rotation " << l.rotation;
                EXPECT_EQ(place.y(i, j), y) << "node " << i << "," << j << " rotation " << l.rotation;
            }
    }
}
