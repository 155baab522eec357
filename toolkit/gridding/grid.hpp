// The gridding entry: scattered points onto a lattice by a chosen method.
#pragma once

#include <cstdint>
#include <span>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"

namespace revazuv::gridding {

// Grids the points onto the lattice. Method byte 0 takes the nearest point, 1
// inverse-distance weighting, any other value minimum curvature. Throws AlgoError
// EmptyInput "grid: no points to grid" when there are no points.
Array2D<double> grid(std::span<const XyzPoint> points, const Lattice& lattice, std::uint8_t method);

}  // namespace revazuv::gridding
