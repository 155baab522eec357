// The neutral grid record: one regular lattice grid as a reader found it.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/foundation/lattice.hpp"
#include "foundation/ordered_map.hpp"
#include "toolkit/foundation/array2d.hpp"

namespace revazuv {

struct SurfaceData {
    Lattice geometry;
    // Node values, shape (ncol, nrow), indexed [i, j]; NaN marks an undefined node.
    Array2D<double> values;
    // Further named node grids of the same shape; the file readers leave it empty.
    OrderedMap<std::string, Array2D<double>> attributes;

    // The checked constructor: throws GeoError::GeometryMismatch
    // "surface values shape (a, b) != grid (ncol={}, nrow={})" when the values'
    // shape is not (ncol, nrow) of the geometry.
    static SurfaceData make(const Lattice& geometry, Array2D<double> values);
};

namespace surface_data {

// "{what} shape (a, b) != grid (ncol={}, nrow={})" when the shape differs, else empty.
std::string shape_mismatch(std::string_view what, const Lattice& geometry, const Array2D<double>& values);

}  // namespace surface_data

}  // namespace revazuv
