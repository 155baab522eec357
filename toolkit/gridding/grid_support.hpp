// Shared pieces of the gridding kernels: point types, the output grid, and a
// lattice frame that computes the rotation's sine and cosine once per call.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"

// Marks a hot kernel to be compiled twice, for AVX2 and for the baseline, the
// choice made when the library loads. Only for loops of independent element-wise
// operations (never reassociated sums), so both versions give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define REVAZUV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define REVAZUV_VECTOR_CLONES
#endif

namespace revazuv::gridding {

// One scattered sample: world x, world y, value z.
using XyzPoint = std::array<double, 3>;
// A world position (x, y).
using XyPoint = std::array<double, 2>;

// ncol * nrow, refused with std::bad_alloc when a grid of that many doubles cannot
// exist at all (an overflowing product would otherwise allocate a short buffer).
inline std::size_t checked_node_count(const Lattice& lat) {
    const std::uint64_t ncol = lat.ncol, nrow = lat.nrow;
    constexpr std::uint64_t max_doubles =
        static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
    if (nrow != 0 && ncol > max_doubles / nrow) throw std::bad_alloc();
    return static_cast<std::size_t>(ncol * nrow);
}

// The grid of a lattice, every node NaN.
inline Array2D<double> nan_grid(const Lattice& lat) {
    checked_node_count(lat);
    return Array2D<double>(static_cast<std::size_t>(lat.ncol), static_cast<std::size_t>(lat.nrow),
                           std::numeric_limits<double>::quiet_NaN());
}

// The lattice's transforms with sine and cosine taken once. node_xy and to_ij give
// bit-for-bit the results of Lattice::node_xy_f and the mapping part of
// Lattice::xy_to_ij (same operands, same order of operations).
struct LatticeFrame {
    double xori, yori;
    double xinc, yinc;
    double c, s;
    bool yflip;
    double col_dx, col_dy;  // one column step: (xinc*c, xinc*s)
    double row_dx, row_dy;  // one row step, signs as in the node formula: x -= j*row_dx, y += j*row_dy

    explicit LatticeFrame(const Lattice& lat) noexcept
        : xori(lat.xori), yori(lat.yori), xinc(lat.xinc), yinc(lat.yinc), yflip(lat.yflip) {
        const double th = lat.rotation * kDegToRad;
        c = std::cos(th);
        s = std::sin(th);
        const double f = lat.yflip ? -1.0 : 1.0;
        col_dx = lat.xinc * c;
        col_dy = lat.xinc * s;
        row_dx = f * lat.yinc * s;
        row_dy = f * lat.yinc * c;
    }

    std::pair<double, double> node_xy(double fi, double fj) const noexcept {
        return {xori + fi * col_dx - fj * row_dx, yori + fi * col_dy + fj * row_dy};
    }

    // Fractional indices of (x, y), unchecked: NaN or infinite results pass through.
    std::pair<double, double> to_ij(double x, double y) const noexcept {
        const double dx = x - xori, dy = y - yori;
        const double u = dx * c + dy * s;
        double v = dy * c - dx * s;
        if (yflip) v = -v;
        return {u / xinc, v / yinc};
    }
};

// True when the lattice can map world points at all: non-zero increments and
// finite origin, increments and rotation.
inline bool lattice_maps_points(const Lattice& lat) noexcept {
    return lat.xinc != 0.0 && lat.yinc != 0.0 && std::isfinite(lat.xori) && std::isfinite(lat.yori) &&
           std::isfinite(lat.xinc) && std::isfinite(lat.yinc) && std::isfinite(lat.rotation);
}

}  // namespace revazuv::gridding
