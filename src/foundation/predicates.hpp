// Robust planar predicates: orientation and in-circle tests whose sign is exact.
//
// Each test first evaluates its determinant in plain double arithmetic together with
// a bound on the rounding error; only when the estimate lies within that bound does
// it refine the value with floating-point expansion arithmetic (sums of
// non-overlapping doubles), stage by stage, up to the exact determinant. Well
// separated inputs cost a handful of flops; nearly degenerate ones still get the
// right sign. Inputs are assumed finite and far enough from the overflow and
// underflow limits that products of coordinate differences stay normal numbers.
#pragma once

namespace revazuv::predicates {

// Positive when a, b, c turn counter-clockwise, negative when clockwise, zero when
// collinear. The magnitude approximates twice the signed triangle area.
double orient2d(double ax, double ay, double bx, double by, double cx, double cy) noexcept;

// Positive when d lies inside the circle through a, b, c (taken counter-clockwise),
// negative when outside, zero when the four points are cocircular. The sign flips
// when a, b, c are clockwise.
double incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept;

// -1, 0 or +1: the sign of orient2d.
int orient2d_sign(double ax, double ay, double bx, double by, double cx, double cy) noexcept;
// -1, 0 or +1: the sign of incircle.
int incircle_sign(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept;

namespace detail {
// The in-circle determinant in expansion arithmetic straight from the original
// coordinates, without the staged shortcuts: the reference the staged test answers to.
double incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept;
}  // namespace detail

}  // namespace revazuv::predicates
