// Nearest-point gridding: each lattice node takes the value of the closest point.
//
// Design notes and the measurements behind them: docs/design/nearest_gridding.md.
#pragma once

#include <span>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"

namespace revazuv::nearest {

// Grid of the lattice where node (i, j) holds the z of the point nearest to it by
// Euclidean distance in the plane. Among equally near points the one with the lower
// input index wins. Points with a non-finite x or y take no part; with no usable
// point every node stays NaN. Never fails.
Array2D<double> grid_nearest(std::span<const gridding::XyzPoint> points, const Lattice& lattice);

// The same grid from an R-tree search per node: the path `grid_nearest` takes for
// clustered points, kept callable so tests can hold the bucket search to it.
Array2D<double> grid_nearest_by_tree(std::span<const gridding::XyzPoint> points, const Lattice& lattice);

}  // namespace revazuv::nearest
