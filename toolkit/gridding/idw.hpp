// Inverse-distance-squared gridding over all points (no radius, no neighbour limit).
#pragma once

#include <cstddef>
#include <span>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"

namespace revazuv::idw {

// Grid of the lattice where each node holds sum(z / d^2) / sum(1 / d^2) over all
// points in input order. The first point lying exactly on a node gives that node
// its z. A NaN coordinate or z in any point makes every node without an exact hit
// NaN. With no points every node is NaN. Never fails.
Array2D<double> grid_idw(std::span<const gridding::XyzPoint> points, const Lattice& lattice);

// The same values at the listed nodes only (flat index i * nrow + j of `lattice`),
// written into `out` (shaped as the lattice) bit for bit as grid_idw gives them; the
// other nodes are left as they are. With no points nothing is written.
void grid_idw_at(std::span<const gridding::XyzPoint> points, const Lattice& lattice, std::span<const std::size_t> nodes,
                 Array2D<double>& out);

}  // namespace revazuv::idw
