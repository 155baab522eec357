/*
 * Refuses an empty point set, then passes points and lattice unchanged to one of three kernels and
 * returns its grid as is.
 */
#include "toolkit/gridding/grid.hpp"

#include "toolkit/foundation/error.hpp"
#include "toolkit/gridding/idw.hpp"
#include "toolkit/gridding/min_curvature.hpp"
#include "toolkit/gridding/nearest.hpp"

namespace revazuv::gridding {

Array2D<double> grid(std::span<const XyzPoint> points, const Lattice& lattice, std::uint8_t method) {
    // Tested before the switch, so the error is the same for every method byte.
    if (points.empty()) throw AlgoError::empty_input("grid: no points to grid");
    switch (method) {
        case 0: return nearest::grid_nearest(points, lattice);
        case 1: return idw::grid_idw(points, lattice);
        // Bytes 2 and 255 both land here, so a new method without its own case silently runs
        // minimum curvature.
        default: return min_curvature::grid_min_curvature(points, lattice);
    }
}

}  // namespace revazuv::gridding
