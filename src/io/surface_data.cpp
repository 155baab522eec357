/*
 * Builds a grid record from a lattice and its node values, refusing values whose shape differs
 * from the lattice.
 */
#include "io/surface_data.hpp"

#include <fmt/format.h>

#include "foundation/error.hpp"

namespace revazuv {

namespace surface_data {

std::string shape_mismatch(std::string_view what, const Lattice& geometry, const Array2D<double>& values) {
    // Each dimension is compared by itself, so a transposed array is refused even though its value
    // count is right.
    if (values.ncol() == geometry.ncol && values.nrow() == geometry.nrow) return {};
    return fmt::format("{} shape ({}, {}) != grid (ncol={}, nrow={})", what, values.ncol(), values.nrow(),
                       geometry.ncol, geometry.nrow);
}

}  // namespace surface_data

SurfaceData SurfaceData::make(const Lattice& geometry, Array2D<double> values) {
    // Checked before the values are moved into the record.
    std::string msg = surface_data::shape_mismatch("surface values", geometry, values);
    if (!msg.empty()) throw GeoError::geometry_mismatch(std::move(msg));
    SurfaceData d;
    d.geometry = geometry;
    d.values = std::move(values);
    return d;
}

}  // namespace revazuv
