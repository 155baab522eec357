// Node-wise arithmetic on regular surfaces: the generic two-surface and scalar
// routines behind Surface::plus, ::add and their kin. Include this header to
// combine surfaces with a node function of one's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/surface/surface.hpp"

namespace revazuv::surface {

// Throws GeoError::GeometryMismatch "Surface::{op}: operands have differing
// geometry — resample first" unless the lattices are equal.
void check_same_geometry(std::string_view op, const Surface& lhs, const Surface& rhs);
// The two-surface history: lhs's entries, rhs's prefixed "rhs.", "surface.{op}(surface)".
OperationHistory binary_history(std::string_view op, const Surface& lhs, const Surface& rhs);
// "surface.{op}_scalar({s})" with s in shortest round-trip form.
std::string scalar_entry(std::string_view op, double s);

// A derived surface of the same lattice whose node k is f(src[k]).
template <class F>
Surface map_values(const Surface& src, std::string entry, F f) {
    const std::size_t n = src.values.size();
    Array2D<double> out(src.values.ncol(), src.values.nrow());
    const double* v = src.values.data();
    double* o = out.data();
    for (std::size_t k = 0; k < n; ++k) o[k] = f(v[k]);
    return derived(src, std::move(out), std::move(entry));
}

}  // namespace revazuv::surface

namespace revazuv {

template <class F>
Surface Surface::binary(std::string_view op, const Surface& rhs, F f) const {
    surface::check_same_geometry(op, *this, rhs);
    const std::size_t n = values.size();
    Array2D<double> out(values.ncol(), values.nrow());
    const double* a = values.data();
    const double* b = rhs.values.data();
    double* o = out.data();
    for (std::size_t k = 0; k < n; ++k) o[k] = f(a[k], b[k]);
    Surface s;
    s.geom = geom;
    s.values = std::move(out);
    s.history = surface::binary_history(op, *this, rhs);
    return s;
}

template <class F>
Surface Surface::map_scalar(std::string_view op, double s, F f) const {
    return surface::map_values(*this, surface::scalar_entry(op, s), f);
}

}  // namespace revazuv
