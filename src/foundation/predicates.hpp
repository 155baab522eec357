// Robust planar predicates: orientation and in-circle tests whose sign is exact.
//
// Each test first evaluates its determinant in plain double arithmetic together with
// a bound on the rounding error; only when the estimate lies within that bound does
// it refine the value with floating-point expansion arithmetic (sums of
// non-overlapping doubles), stage by stage, up to the exact determinant. Well
// separated inputs cost a handful of flops; nearly degenerate ones still get the
// right sign. Inputs are assumed finite and far enough from the overflow and
// underflow limits that products of coordinate differences stay normal numbers.
//
// Design notes and the measurements behind them (the staged in-circle test): docs/design/delaunay.md.
#pragma once

#include <cmath>

namespace revazuv::predicates {

namespace detail {
inline constexpr double kEps = 0x1p-53;
// Rounding-error bounds of the plain double estimates (relative to their permanents).
inline constexpr double kOrientBound = (3.0 + 16.0 * kEps) * kEps;
inline constexpr double kIncircleBound = (10.0 + 96.0 * kEps) * kEps;

// The refining stages, for estimates within their error bound.
double orient2d_refine(double ax, double ay, double bx, double by, double cx, double cy, double det,
                       double detsum) noexcept;
double incircle_refine(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy,
                       double det, double permanent) noexcept;

// The in-circle determinant in expansion arithmetic straight from the original
// coordinates, without the staged shortcuts: the reference the staged test answers to.
double incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept;
}  // namespace detail

// Positive when a, b, c turn counter-clockwise, negative when clockwise, zero when
// collinear. The magnitude approximates twice the signed triangle area. The plain
// estimate is inline (the triangulator calls it millions of times); nearly every call
// ends there.
inline double orient2d(double ax, double ay, double bx, double by, double cx, double cy) noexcept {
    const double detleft = (ax - cx) * (by - cy);
    const double detright = (ay - cy) * (bx - cx);
    const double det = detleft - detright;
    // Without branching on the signs: when the two products differ in sign (or one is
    // zero), |det| is their whole sum and the estimate is exact in sign.
    const double detsum = std::fabs(detleft) + std::fabs(detright);
    const double errbound = detail::kOrientBound * detsum;
    if (det >= errbound || -det >= errbound) return det;
    return detail::orient2d_refine(ax, ay, bx, by, cx, cy, det, detsum);
}

// Positive when d lies inside the circle through a, b, c (taken counter-clockwise),
// negative when outside, zero when the four points are cocircular. The sign flips
// when a, b, c are clockwise. The plain estimate is inline, as for orient2d.
inline double incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                       double dy) noexcept {
    const double adx = ax - dx, bdx = bx - dx, cdx = cx - dx;
    const double ady = ay - dy, bdy = by - dy, cdy = cy - dy;

    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double alift = adx * adx + ady * ady;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double blift = bdx * bdx + bdy * bdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double clift = cdx * cdx + cdy * cdy;

    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double errbound = detail::kIncircleBound * permanent;
    if (det > errbound || -det > errbound) return det;
    return detail::incircle_refine(ax, ay, bx, by, cx, cy, dx, dy, det, permanent);
}

// -1, 0 or +1: the sign of orient2d.
int orient2d_sign(double ax, double ay, double bx, double by, double cx, double cy) noexcept;
// -1, 0 or +1: the sign of incircle.
int incircle_sign(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept;

}  // namespace revazuv::predicates
