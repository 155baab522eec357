// A rotated, optionally y-flipped regular lattice of nodes (i, j).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace revazuv {

struct Lattice {
    double xori = 0;
    double yori = 0;
    double xinc = 0;
    double yinc = 0;
    std::uint64_t ncol = 0;
    std::uint64_t nrow = 0;
    double rotation = 0;  // degrees, counter-clockwise from +x
    bool yflip = false;

    // World (x, y) of node (i, j); indices are not checked against the counts.
    std::pair<double, double> node_xy(std::uint64_t i, std::uint64_t j) const noexcept;
    // Same with fractional indices.
    std::pair<double, double> node_xy_f(double fi, double fj) const noexcept;
    // (xmin, ymin, xmax, ymax) over the four corner nodes, NaN corners ignored.
    std::array<double, 4> bbox() const noexcept;
    // Fractional indices of a world point; none when it cannot be mapped.
    std::optional<std::pair<double, double>> xy_to_ij(double x, double y) const noexcept;

    bool operator==(const Lattice&) const = default;
};

constexpr double kDegToRad = 0.017453292519943295;

// Node positions of a lattice exactly as Lattice::node_xy computes them (the same
// operations in the same order, so the same bits), with the rotation terms computed
// once: for loops that place many nodes.
struct LatticePlacer {
    explicit LatticePlacer(const Lattice& l) noexcept;
    double x(std::uint64_t i, std::uint64_t j) const noexcept {
        return (xori + static_cast<double>(i) * ax) - static_cast<double>(j) * bx;
    }
    double y(std::uint64_t i, std::uint64_t j) const noexcept {
        return (yori + static_cast<double>(i) * ay) + static_cast<double>(j) * by;
    }
    double xori = 0, yori = 0, ax = 0, bx = 0, ay = 0, by = 0;
};

}  // namespace revazuv
