#include "foundation/predicates.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace revazuv::predicates;

namespace {

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

double naive_orient(double ax, double ay, double bx, double by, double cx, double cy) {
    return (ax - cx) * (by - cy) - (ay - cy) * (bx - cx);
}

double naive_incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const double adx = ax - dx, ady = ay - dy, bdx = bx - dx, bdy = by - dy, cdx = cx - dx, cdy = cy - dy;
    return (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) + (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy) +
           (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
}

// Every case (a, b, c, d as eight numbers) gets the exact reference's in-circle sign,
// also with a, b, c rotated (same sign) and with a and b swapped (opposite sign); at
// least `at_least` cases are exactly cocircular and as many are not.
void expect_incircle_signs_exact(const std::vector<std::array<double, 8>>& cases, int at_least) {
    int zeros = 0, nonzero = 0;
    for (const auto& p : cases) {
        const int want = sign(detail::incircle_exact(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]));
        ASSERT_EQ(incircle_sign(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]), want)
            << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " " << p[4] << " " << p[5] << " " << p[6] << " "
            << p[7];
        ASSERT_EQ(incircle_sign(p[2], p[3], p[4], p[5], p[0], p[1], p[6], p[7]), want);
        ASSERT_EQ(incircle_sign(p[2], p[3], p[0], p[1], p[4], p[5], p[6], p[7]), -want);
        (want == 0 ? zeros : nonzero) += 1;
    }
    EXPECT_GT(zeros, at_least);
    EXPECT_GT(nonzero, at_least);
}

}  // namespace

TEST(Predicates, PlainCases) {
    EXPECT_GT(orient2d(0, 0, 1, 0, 0, 1), 0);
    EXPECT_LT(orient2d(0, 0, 0, 1, 1, 0), 0);
    EXPECT_EQ(orient2d(0, 0, 1, 1, 2, 2), 0);
    EXPECT_DOUBLE_EQ(orient2d(0, 0, 2, 0, 0, 3), 6.0);
    EXPECT_GT(incircle(0, 0, 1, 0, 0, 1, 0.25, 0.25), 0);
    EXPECT_LT(incircle(0, 0, 1, 0, 0, 1, 5, 5), 0);
    EXPECT_LT(incircle(0, 0, 0, 1, 1, 0, 0.25, 0.25), 0);  // clockwise a, b, c flips the sign
    EXPECT_EQ(incircle(0, 0, 1, 0, 1, 1, 0, 1), 0);        // square corners are cocircular
    EXPECT_EQ(orient2d_sign(0, 0, 1, 0, 0, 1), 1);
    EXPECT_EQ(incircle_sign(0, 0, 1, 0, 1, 1, 0, 1), 0);
}

// Points a hair off the line through (12, 12) and (24, 24): the true orientation is
// the sign of (j - i), computed here in exact integer arithmetic on the scaled grid.
TEST(Predicates, NearlyCollinearOrientationIsExact) {
    const double u = 0x1p-53;
    int naive_wrong = 0;
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
            const double px = 0.5 + i * u, py = 0.5 + j * u;
            // Scaled by 2^53 every coordinate is an integer; the determinant fits in 128 bits.
            const __int128 s = static_cast<__int128>(1) << 53;
            const __int128 ax = s / 2 + i, ay = s / 2 + j, bx = 12 * s, by = 12 * s, cx = 24 * s, cy = 24 * s;
            const __int128 exact = (ax - cx) * (by - cy) - (ay - cy) * (bx - cx);
            const int want = exact > 0 ? 1 : (exact < 0 ? -1 : 0);
            ASSERT_EQ(sign(orient2d(px, py, 12, 12, 24, 24)), want) << i << "," << j;
            ASSERT_EQ(orient2d_sign(12, 12, 24, 24, px, py), want) << i << "," << j;
            if (sign(naive_orient(px, py, 12, 12, 24, 24)) != want) ++naive_wrong;
        }
    }
    // The plain formula gets many of these wrong; the predicate gets none wrong.
    EXPECT_GT(naive_wrong, 100);
}

// Four integer points on the circle of radius 5 about a far-away centre, the fourth
// nudged by a few units in the last place across the circle: the answer follows the
// nudge exactly (inside positive, outside negative, on the circle zero).
TEST(Predicates, NearlyCocircularInCircleIsExact) {
    const double cxs[] = {0.0, 1024.0, 1048576.0, 123456.0};
    int naive_wrong = 0;
    for (double t : cxs) {
        const double ax = t + 5, ay = t, bx = t + 3, by = t + 4, cx = t - 4, cy = t + 3;
        ASSERT_GT(orient2d(ax, ay, bx, by, cx, cy), 0);
        for (int k = -6; k <= 6; ++k) {
            // d near (t, t - 5): moving up goes inside.
            double dy = t - 5;
            for (int s = 0; s < std::abs(k); ++s) dy = std::nextafter(dy, k > 0 ? INFINITY : -INFINITY);
            const int want = k > 0 ? 1 : (k < 0 ? -1 : 0);
            ASSERT_EQ(incircle_sign(ax, ay, bx, by, cx, cy, t, dy), want) << t << " " << k;
            // Same point as a, with the circle taken through the other three and d nudged along x.
            double dx = t + 3;
            for (int s = 0; s < std::abs(k); ++s) dx = std::nextafter(dx, k > 0 ? INFINITY : -INFINITY);
            const int want_x = -want;  // at (3, -4) moving right leaves the circle
            ASSERT_EQ(incircle_sign(ax, ay, bx, by, cx, cy, dx, t - 4), want_x) << t << " " << k;
            if (sign(naive_incircle(ax, ay, bx, by, cx, cy, t, dy)) != want) ++naive_wrong;
            if (sign(naive_incircle(ax, ay, bx, by, cx, cy, dx, t - 4)) != want_x) ++naive_wrong;
        }
    }
    EXPECT_GT(naive_wrong, 0);
}

// Rotating the arguments keeps the sign; swapping two flips it.
TEST(Predicates, SymmetriesHoldNearDegeneracy) {
    const double u = 0x1p-50;
    const double a[2] = {0.1, 0.1}, b[2] = {0.3 + u, 0.3}, c[2] = {0.7, 0.7 - u};
    const int s = orient2d_sign(a[0], a[1], b[0], b[1], c[0], c[1]);
    EXPECT_NE(s, 0);
    EXPECT_EQ(orient2d_sign(b[0], b[1], c[0], c[1], a[0], a[1]), s);
    EXPECT_EQ(orient2d_sign(b[0], b[1], a[0], a[1], c[0], c[1]), -s);
    const double d[2] = {0.1 + 0.3, 0.2};
    const int ic = incircle_sign(a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]);
    EXPECT_EQ(incircle_sign(b[0], b[1], c[0], c[1], a[0], a[1], d[0], d[1]), ic);
    EXPECT_EQ(incircle_sign(b[0], b[1], a[0], a[1], c[0], c[1], d[0], d[1]), -ic);
}

// Differences that do not round exactly (a coordinate far smaller than the others):
// the answer must come from the original coordinates, not the rounded differences.
TEST(Predicates, InexactDifferencesStillExact) {
    struct Case {
        double dx, dy;
        int want;
    };
    const Case cases[] = {
        {1e-30, -5, -1},           // just outside: radius^2 = 25 + 1e-60
        {-1e-30, -5, -1},          // the other side, also outside
        {0, -5, 0},                // exactly on the circle
        {1e-30, -5 + 0x1p-50, 1},  // pulled inside by more than the x offset pushes out
    };
    for (const auto& c : cases) EXPECT_EQ(incircle_sign(5, 0, 3, 4, -4, 3, c.dx, c.dy), c.want) << c.dx << " " << c.dy;
    // Orientation of a point 1e-30 off the line y = x, seen from far points.
    EXPECT_EQ(orient2d_sign(1e-30, 0, 3, 3, 7, 7), -1);
    EXPECT_EQ(orient2d_sign(0, 1e-30, 3, 3, 7, 7), 1);
    EXPECT_EQ(orient2d_sign(1e-30, 1e-30, 3, 3, 7, 7), 0);
}

// The staged in-circle test (exact differences settled in integer arithmetic, the
// rest in expansions) against the reference expansion from the original coordinates,
// on hard cases: lattice squares in lattice units after a rotation there and back
// (exactly or nearly cocircular), the same far from the origin, every coordinate
// nudged by one unit in the last place, and operands too far apart in magnitude for
// one integer scale.
TEST(Predicates, StagedInCircleMatchesTheReference) {
    std::vector<std::array<double, 8>> cases;
    const double angles[] = {0.0, 0.3, 17.0 * 3.14159265358979 / 180.0, 1.0, 2.5};
    const double offsets[] = {0.0, 1000.0, 1e6, 0x1p40, -3.75e8};
    for (double th : angles) {
        const double c = std::cos(th), s = std::sin(th);
        for (double off : offsets) {
            // World coordinates of a rotated lattice, brought back to lattice units.
            auto node = [&](int i, int j) {
                const double x = off + 25.0 * (i * c - j * s), y = off + 25.0 * (i * s + j * c);
                return std::array<double, 2>{(c * x + s * y) / 25.0, (-s * x + c * y) / 25.0};
            };
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) {
                    const auto a = node(i, j), b = node(i + 1, j), cc = node(i + 1, j + 1), d = node(i, j + 1),
                               e = node(i + 2, j + 1);
                    cases.push_back({a[0], a[1], b[0], b[1], cc[0], cc[1], d[0], d[1]});
                    cases.push_back({a[0], a[1], b[0], b[1], cc[0], cc[1], e[0], e[1]});
                }
            // Exact integer squares shifted by the offset: the differences are exact.
            cases.push_back({off, off, off + 1, off, off + 1, off + 1, off, off + 1});
            cases.push_back({off + 5, off, off + 3, off + 4, off - 4, off + 3, off, off - 5});
        }
    }
    // One ulp either way on each coordinate of every case so far.
    std::mt19937_64 rng(19);
    const std::size_t base = cases.size();
    for (std::size_t k = 0; k < base; ++k)
        for (int rep = 0; rep < 4; ++rep) {
            std::array<double, 8> p = cases[k];
            for (double& v : p) {
                const std::uint64_t r = rng() % 3;
                if (r == 1) v = std::nextafter(v, INFINITY);
                if (r == 2) v = std::nextafter(v, -INFINITY);
            }
            cases.push_back(p);
        }
    // Exact differences more than 62 bits apart: the integer scale does not fit.
    cases.push_back({1.0, 0.0, 0.0, 1.0, -1.0, 0.0, 0x1p-70, -1.0});
    cases.push_back({1.0 + 0x1p-52, 0.0, 0.0, 1.0, -1.0, 0x1p-80, 0.0, -1.0});
    cases.push_back({0x1p-60, 0x1p-60, 1.0, 0.0, 0.0, 1.0, 0x1p40, 0x1p40});
    // Exact differences spanning 56 to 68 bits between the largest magnitude and the
    // finest bit, around the edge of what one integer scale holds: d at the origin
    // and a, b, c on the circle through it about (5s, 0), one of them nudged off it by
    // a power of two far below the others, either way.
    for (const double scale : {1.0, 1638.0, 0x1p20 - 1.0})
        for (int j = -60; j <= -30; ++j)
            for (const double nudge : {std::ldexp(1.0, j), -std::ldexp(1.0, j), 0.0}) {
                const double s = scale;
                cases.push_back({10 * s, nudge, 2 * s, 4 * s, 8 * s, 4 * s, 0.0, 0.0});
                cases.push_back({10 * s, 0.0, 2 * s, 4 * s + nudge, 8 * s, 4 * s, 0.0, 0.0});
                cases.push_back({10 * s, 0.0, 2 * s, 4 * s, 8 * s + nudge, -4 * s, 0.0, 0.0});
                cases.push_back({-10 * s, 0.0, -8 * s, -4 * s + nudge, -2 * s, -4 * s, 0.0, 0.0});
            }
    // Both outcomes are represented: exactly cocircular and nearly so.
    expect_incircle_signs_exact(cases, 10);
}

// The integer stage keeps the whole sum in 128 bits when the integers fit 30 bits and
// sums the positive and negative 256-bit terms apart above that. Integer points on one
// circle of radius 5k, (3k, 4k), (-4k, 3k), (4k, -3k), (-5k, 0) and (0, -5k), with an
// axis point moved along the circle's tangent by one unit or not at all: exactly
// cocircular, or off the circle by a second-order amount the plain estimate cannot
// resolve. Radii on both sides of 2^30 and far beyond, each point as the tested one,
// also shifted far from the origin (the differences stay exact), against the reference.
TEST(Predicates, IntegerStageAroundThe128BitSum) {
    std::vector<std::array<double, 8>> cases;
    for (const int bits : {3, 20, 28, 29, 30, 31, 32, 40, 50}) {
        const double k = std::floor((std::ldexp(1.0, bits) - 1) / 5);
        for (const double t : {-1.0, 0.0, 1.0}) {
            const std::array<std::array<double, 2>, 4> sets[] = {
                {{{3 * k, 4 * k}, {-4 * k, 3 * k}, {4 * k, -3 * k}, {-5 * k, t}}},
                {{{-4 * k, 3 * k}, {4 * k, -3 * k}, {3 * k, 4 * k}, {t, -5 * k}}},
                {{{3 * k, 4 * k}, {-5 * k, t}, {t, -5 * k}, {4 * k, -3 * k}}},
            };
            for (const auto& pts : sets)
                for (int first = 0; first < 4; ++first) {
                    std::array<double, 8> p;
                    for (int q = 0; q < 4; ++q) {
                        p[2 * q] = pts[(first + q) % 4][0];
                        p[2 * q + 1] = pts[(first + q) % 4][1];
                    }
                    cases.push_back(p);
                }
        }
    }
    const std::size_t base = cases.size();
    for (std::size_t k = 0; k < base; ++k)
        for (const double shift : {1e9, -0x1p53}) {
            std::array<double, 8> p = cases[k];
            bool exact = true;
            for (double& v : p) {
                const double moved = v + shift;
                exact = exact && moved - shift == v;
                v = moved;
            }
            if (exact) cases.push_back(p);
        }
    expect_incircle_signs_exact(cases, 50);
}
