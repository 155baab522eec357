// The core's lattice geometry; every transform goes through the toolkit Lattice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "toolkit/foundation/lattice.hpp"

namespace revazuv {

struct GridGeometry {
    double xori = 0;
    double yori = 0;
    double xinc = 0;
    double yinc = 0;
    std::uint64_t ncol = 0;
    std::uint64_t nrow = 0;
    double rotation_deg = 0;
    bool yflip = false;

    // The values are passed by position, so two swapped doubles would still compile and silently
    // change the geometry.
    Lattice lattice() const noexcept { return Lattice{xori, yori, xinc, yinc, ncol, nrow, rotation_deg, yflip}; }
    static GridGeometry from_lattice(const Lattice& l) noexcept {
        // Also positional: the order must follow the fields above, with l.rotation landing in
        // rotation_deg.
        return GridGeometry{l.xori, l.yori, l.xinc, l.yinc, l.ncol, l.nrow, l.rotation, l.yflip};
    }
    std::pair<double, double> node_xy(std::uint64_t i, std::uint64_t j) const noexcept {
        return lattice().node_xy(i, j);
    }
    std::array<double, 4> bbox() const noexcept { return lattice().bbox(); }
    std::optional<std::pair<double, double>> xy_to_ij(double x, double y) const noexcept {
        return lattice().xy_to_ij(x, y);
    }

    // Compares member by member with no tolerance, so grids differing by one rounding step are
    // unequal, and a NaN field makes a grid unequal even to itself.
    bool operator==(const GridGeometry&) const = default;
};

}  // namespace revazuv
