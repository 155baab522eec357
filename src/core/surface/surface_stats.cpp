// Statistics, areal extents, hypsometry and volume of the regular surface.
#include <algorithm>
#include <cmath>

#include "core/float_order.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/surface_ops.hpp"

namespace revazuv {

Stats Surface::stats() const { return Stats::of(values.vec()); }

double Surface::area_above(double depth) const {
    // NaN compares false, so undefined nodes are left out and a NaN depth gives 0. With nodes 1,
    // 2, 2, 3 and cell area 2, depth 2 gives 6.
    const auto n = std::count_if(values.begin(), values.end(), [depth](double v) { return v >= depth; });
    return static_cast<double>(n) * cell_area();
}

double Surface::area_below(double depth) const {
    const auto n = std::count_if(values.begin(), values.end(), [depth](double v) { return v <= depth; });
    return static_cast<double>(n) * cell_area();
}

std::vector<std::pair<double, double>> Surface::hypsometry() const {
    std::vector<double> defined;
    defined.reserve(values.size());
    for (const double v : values)
        if (!std::isnan(v)) defined.push_back(v);
    // Equal values are interchangeable, so a plain sort gives the same pairs as a
    // stable one; -0 sorts before +0.
    std::sort(defined.begin(), defined.end(), total_order_less);
    const double cell = cell_area();
    std::vector<std::pair<double, double>> curve;
    curve.reserve(defined.size());
    // Among equal values only the last pair carries the full area at or below that value: 1, 1, 3
    // with cell area 2 gives (1, 2), (1, 4), (3, 6).
    for (std::size_t k = 0; k < defined.size(); ++k) curve.emplace_back(defined[k], static_cast<double>(k + 1) * cell);
    return curve;
}

double Surface::volume_between(const Surface& base) const {
    // Must come before the loop, which indexes base with this surface's size.
    surface::check_same_geometry("volume_between", *this, base);
    const double cell = cell_area();
    const double* a = values.data();
    const double* b = base.values.data();
    double total = -0.0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (std::isnan(a[k]) || std::isnan(b[k])) continue;
        // The absolute difference keeps crossing surfaces from cancelling out and makes the result
        // independent of operand order.
        total += std::fabs(a[k] - b[k]) * cell;
    }
    return total;
}

}  // namespace revazuv
