// Kernels behind the regular surface's filters: the dip field of a value grid.
// The Surface members (smooth, extrapolate, edge, dip) are declared in surface.hpp.
#pragma once

#include <utility>

#include "toolkit/foundation/array2d.hpp"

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

}  // namespace revazuv::surface
