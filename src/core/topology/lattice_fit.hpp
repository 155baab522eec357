// Fitting a regular, rotated Lattice to nodes believed to sit on one.
//
// Two entries: fit_grid_from_coords for bare XY coordinates, whose axes and spacings
// are detected from near-neighbour vectors, and fit_grid_from_indexed for nodes that
// already carry integer column and row indices. Every refusal is
// GeoError::GeometryInference with a fixed text. Nothing here moves a node.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "toolkit/foundation/lattice.hpp"
#include "foundation/point3.hpp"

namespace revazuv {

// A point with its lattice column and row (z rides along where a caller needs it;
// the fits ignore it).
struct IndexedPoint {
    std::int64_t column = 0;
    std::int64_t row = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    bool operator==(const IndexedPoint&) const = default;
};

struct Vec2 {
    double x = 0;
    double y = 0;
};

struct CoordsFit {
    Lattice geometry;
    // (column, row) of every point with finite x and y, in input order.
    std::vector<std::pair<std::int64_t, std::int64_t>> cells;
};

// Fits a lattice to bare coordinates (z ignored). The tolerance is in model units.
// The axes and spacings found from near-neighbour vectors give every point its
// column and row; origin, spacings and rotation are then fitted by least squares
// over the whole lattice, so coordinates rounded as exports write them (2 or 4
// decimals) fit at the rounding's own size.
CoordsFit fit_grid_from_coords(std::span<const Point3> points, double tolerance);

// Fits a lattice to column/row-indexed nodes. Lattice node (0, 0) is the smallest
// column and row present; y-flip is set when the row axis runs clockwise from the
// column axis. The medians of neighbour steps give a first lattice, refined by least
// squares on the node indices over the nodes within the tolerance of it (over all
// when fewer than half are): a few misplaced nodes do not move the fit.
Lattice fit_grid_from_indexed(std::span<const IndexedPoint> nodes, double tolerance);

// The regular spacing of displacement vectors along a unit axis: the median of the
// shortest along-axis lengths (vectors across the axis by more than the tolerance,
// or not longer than it, are ignored; multiples of the spacing are dropped).
double spacing_along(std::span<const Vec2> vectors, Vec2 axis, double tolerance);

// Median in the total order of doubles (mean of the middle two for an even count);
// none for an empty sequence.
std::optional<double> median_unsorted(std::span<const double> values);

// The largest number of lattice nodes along one axis that an index span may cover.
inline constexpr std::uint64_t kMaxIndexSpan = std::uint64_t{1} << 31;

// hi - lo + 1 in overflow-free arithmetic, or none when it exceeds kMaxIndexSpan
// (or hi < lo). For index ranges taken from user data.
std::optional<std::uint64_t> checked_index_span(std::int64_t lo, std::int64_t hi) noexcept;

// GeoError::GeometryInference "column/row attributes span too many nodes ({} x {})"
// for the index ranges [imin, imax] and [jmin, jmax].
[[noreturn]] void throw_index_span_too_large(std::int64_t imin, std::int64_t imax, std::int64_t jmin,
                                             std::int64_t jmax);

}  // namespace revazuv
