// Node-wise arithmetic of regular surfaces and the thickness between two of them.
#include "core/surface/surface_ops.hpp"

#include <fmt/format.h>

#include <cmath>

#include "foundation/error.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace surface {

void check_same_geometry(std::string_view op, const Surface& lhs, const Surface& rhs) {
    // Written as a negated equality so that a NaN lattice field, which equals nothing, is refused
    // even when a surface is combined with itself.
    if (!(lhs.geom == rhs.geom))
        throw GeoError::geometry_mismatch(
            fmt::format("Surface::{}: operands have differing geometry \u2014 resample first", op));
    // Equal lattices imply equal value shapes for every surface built here; a record
    // that breaks this is refused rather than read out of bounds.
    const std::string name = fmt::format("Surface::{}", op);
    // Surface::binary loops over the left operand's size and reads the right one at the same
    // index, so both shapes must fit the shared lattice.
    check_shape(name, lhs.geom, lhs.values);
    check_shape(name, rhs.geom, rhs.values);
}

OperationHistory binary_history(std::string_view op, const Surface& lhs, const Surface& rhs) {
    // Starts from a copy, so lhs keeps its own history. For plus, "a.load" and "b.load" give
    // "a.load", "rhs.b.load", "surface.plus(surface)".
    OperationHistory h = lhs.history;
    h.extend_prefixed("rhs", rhs.history);
    h.push(fmt::format("surface.{}(surface)", op));
    return h;
}

std::string scalar_entry(std::string_view op, double s) { return fmt::format("surface.{}_scalar({})", op, fmt_num(s)); }

}  // namespace surface

// binary checks the geometry before it calls the lambda on any node. A NaN in either operand gives
// NaN at that node.
Surface Surface::plus(const Surface& rhs) const {
    return binary("plus", rhs, [](double v, double w) { return v + w; });
}
Surface Surface::minus(const Surface& rhs) const {
    return binary("minus", rhs, [](double v, double w) { return v - w; });
}
Surface Surface::times(const Surface& rhs) const {
    return binary("times", rhs, [](double v, double w) { return v * w; });
}
// Zero divisors follow IEEE rules rather than throwing: 1/0 is infinity and 0/0 is NaN.
Surface Surface::divided_by(const Surface& rhs) const {
    return binary("divided_by", rhs, [](double v, double w) { return v / w; });
}

// Values outside a function's domain do not throw: ln of 0 is minus infinity and ln of -1 is NaN.
Surface Surface::ln() const {
    return surface::map_values(*this, "surface.ln()", [](double v) { return std::log(v); });
}
Surface Surface::log10() const {
    return surface::map_values(*this, "surface.log10()", [](double v) { return std::log10(v); });
}
Surface Surface::exp() const {
    return surface::map_values(*this, "surface.exp()", [](double v) { return std::exp(v); });
}
Surface Surface::sqrt() const {
    return surface::map_values(*this, "surface.sqrt()", [](double v) { return std::sqrt(v); });
}
Surface Surface::abs() const {
    return surface::map_values(*this, "surface.abs()", [](double v) { return std::fabs(v); });
}

Surface Surface::add(double s) const {
    return map_scalar("add", s, [s](double v) { return v + s; });
}
Surface Surface::sub(double s) const {
    return map_scalar("sub", s, [s](double v) { return v - s; });
}
Surface Surface::mul(double s) const {
    return map_scalar("mul", s, [s](double v) { return v * s; });
}
Surface Surface::div(double s) const {
    return map_scalar("div", s, [s](double v) { return v / s; });
}
// std::pow gives NaN for a negative base with a fractional exponent, and 1 for an exponent of 0
// even where the node is NaN.
Surface Surface::powf(double n) const {
    return map_scalar("powf", n, [n](double v) { return std::pow(v, n); });
}

Surface Surface::clamp_min(double lo) const {
    if (std::isnan(lo)) throw GeoError::out_of_range("Surface::clamp_min: the lower bound is NaN");
    // The comparison is false for a NaN node, which therefore stays NaN instead of turning into
    // lo.
    return map_scalar("clamp_min", lo, [lo](double v) { return lo > v ? lo : v; });
}

Surface Surface::clamp(double lo, double hi) const {
    if (std::isnan(lo) || std::isnan(hi))
        throw GeoError::out_of_range(
            fmt::format("Surface::clamp: bounds ({}, {}) must not be NaN", fmt_num(lo), fmt_num(hi)));
    // Equal bounds pass and set every node that is not NaN to that one value.
    if (lo > hi)
        throw GeoError::out_of_range(
            fmt::format("Surface::clamp: lower bound {} exceeds upper bound {}", fmt_num(lo), fmt_num(hi)));
    // Calls map_values directly because the entry holds two numbers, where map_scalar records one.
    // NaN fails both comparisons and passes through.
    return surface::map_values(*this, fmt::format("surface.clamp({}, {})", fmt_num(lo), fmt_num(hi)),
                               [lo, hi](double v) { return v < lo ? lo : (v > hi ? hi : v); });
}

Surface Surface::thickness(const Surface& base, bool clamp_zero) const {
    // The receiver is the subtrahend: 10 here and 15 in base give 5. The history therefore opens
    // with base's entries and carries this surface's under "rhs.", and a lattice mismatch is
    // reported under Surface::minus.
    Surface t = base.minus(*this);
    // Clamping adds its own history entry ahead of the thickness one.
    if (clamp_zero) t = t.clamp_min(0.0);
    t.history.push(fmt::format("surface.thickness(clamp_zero={})", clamp_zero ? "true" : "false"));
    return t;
}

}  // namespace revazuv
