// Kernels behind the regular surface's filters: the dip field of a value grid.
// The Surface members (smooth, extrapolate, edge, dip) are declared in surface.hpp.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/surface/grid_method.hpp"
#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"

namespace revazuv::surface {

// Dip angle and dip azimuth, in degrees, of a grid indexed [column, row] whose
// columns are dx apart and rows dy apart, the column axis turned rotation_deg
// counter-clockwise from east. Central differences inside, one-sided ones where a
// neighbour is missing or NaN; a node without a usable neighbour along either axis
// is NaN in both grids. The azimuth is the bearing (clockwise from north) in which
// the value falls fastest, in [0, 360], NaN at a flat node. Both grids are all NaN
// when dx or dy is zero or not finite.
std::pair<Array2D<double>, Array2D<double>> dip_fields(const Array2D<double>& values, double dx, double dy,
                                                       double rotation_deg);

// The pieces of Surface::extrapolate. Holes are NaN nodes, sources the finite ones;
// infinite nodes are neither.
//
// Fills every hole of `out` (a copy of `values`) with the value of the nearest source
// in the plane, the lower source index (rows outer, columns inner) on a tie, by an
// exact distance transform of the lattice: O(nodes) whatever the holes. False (and
// `out` untouched) for lattices it does not serve: a node without a finite position,
// a zero or non-finite increment, more than 2^31 - 1 columns or rows.
bool fill_nearest_by_distance_transform(const Array2D<double>& values, const Lattice& lattice, Array2D<double>& out);
// Fills every hole of `out` with the inverse-distance-squared mean of the sources,
// exactly as gridding::grid computes that node (a source on the node gives its value).
void fill_idw_holes(const Array2D<double>& values, const Lattice& lattice, std::span<const gridding::XyzPoint> sources,
                    Array2D<double>& out);
// One (x, y, value) per source node, rows outer and columns inner.
std::vector<gridding::XyzPoint> extrapolation_sources(const Array2D<double>& values, const Lattice& lattice);
// The plain way, kept as the reference for the two above and for minimum curvature:
// grid the sources onto every node of the lattice and keep the holes' values.
Array2D<double> extrapolate_by_gridding(const Array2D<double>& values, const Lattice& lattice,
                                        std::span<const gridding::XyzPoint> sources, GridMethod method);

}  // namespace revazuv::surface
