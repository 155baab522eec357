// What the passes over a regular lattice's values share (analysis/regular_edges.cpp,
// analysis/regular_ceiling.cpp): the vector lanes they run in, the thresholds on dz^2
// that tell a class of edges surely below or above a bound, and the node positions
// placed exactly with bounds on each class's rounded xy part. Internal to the
// intersection index.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "analysis/regular_edges.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define REVAZUV_X86_LANES 1
#endif

namespace revazuv::surface_index::lanes {

inline constexpr double kMax = std::numeric_limits<double>::max();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// The next node column is asked from memory this many values (8 KiB) ahead of its
// use: the processor's own prefetching does not keep up with the pass, least of all
// when the values come from main memory.
inline constexpr std::size_t kAhead = 1024;
// Cells per block of a column pair (a multiple of 64, the cells per word of marks): a
// value that is not finite sends only its block the general way.
inline constexpr std::size_t kBlock = 128;
// Pieces of column pairs (Pass::only, and the sampled blocks) are asked from memory
// this many pieces ahead.
inline constexpr std::size_t kAheadPieces = 8;

// The squared length of (dx, dy, dz), summed in that order.
inline double sq3(double dx, double dy, double dz) noexcept { return dx * dx + dy * dy + dz * dz; }

// Thresholds on dz^2 for one class of edges, whose rounded xy part lies in
// [xymin, xymax]. The rounded square is fl(xy + dz^2), which grows with both terms:
// dz^2 < below gives at most fl(xymax + below) < lo, and dz^2 > upto at least
// fl(xymin + upto) > hi. A class with upto < 0 lies wholly above the upper bound.
struct Class {
    double below = 0, upto = -1;
    bool active() const noexcept { return upto >= 0; }
    // Neither surely below nor surely above (false for NaN).
    bool near(double dz2) const noexcept { return (dz2 <= upto) & !(dz2 < below); }
};

inline Class class_for(double xymin, double xymax, double lo, double hi) {
    Class c;
    // Stepped by units in the last place of the bound until the sum is on the right
    // side of it; a handful of steps at most.
    if (lo > xymax) {
        const double step = lo - std::nextafter(lo, 0.0);
        double t = lo - xymax;
        for (int k = 0; k < 64 && t > 0 && !(xymax + t < lo); ++k) t -= step;
        c.below = t > 0 && xymax + t < lo ? t : 0.0;
    }
    if (!(xymin > hi)) {
        const double step = std::nextafter(hi, kInf) - hi;
        double t = hi - xymin;
        for (int k = 0; k < 64 && !(xymin + t > hi); ++k) t += step;
        c.upto = xymin + t > hi ? t : kInf;
    }
    return c;
}

// Two lanes (SSE2, every x86-64) and one for the tail; four where the processor has
// AVX2, chosen at run time (the build targets every x86-64). The lanes do the same
// IEEE operations whatever their number, so the results are the same. A comparison
// gives -1 or 0 per lane, false for NaN.
using D2 = double __attribute__((vector_size(16)));
using I2 = std::int64_t __attribute__((vector_size(16)));
using D1 = double __attribute__((vector_size(8)));
using I1 = std::int64_t __attribute__((vector_size(8)));
#ifdef REVAZUV_X86_LANES
using D4 = double __attribute__((vector_size(32)));
using I4 = std::int64_t __attribute__((vector_size(32)));
#define REVAZUV_WIDE __attribute__((target("avx2")))
#endif

#define REVAZUV_INLINE inline __attribute__((always_inline))

// Every lane of v set to x (filled in place: a wide vector is never passed by value
// outside the functions built for it).
template <class D>
REVAZUV_INLINE void splat(D& v, double x) noexcept {
    D t{};
    for (std::size_t l = 0; l < sizeof(D) / sizeof(double); ++l) t[l] = x;
    v = t;
}

// The W cells j .. j + W - 1 between node columns z0 and z1 (W the lanes of D): the
// corners a = z0[j], c = z0[j + 1], b = z1[j], d = z1[j + 1], and the squares of the
// row edges a-b (r2) and c-d (q2) and the column edges b-d (k2) and a-c (m2). Filled in
// place, like splat.
template <class D>
struct CellSquares {
    D a, b, c, d, r2, q2, k2, m2;
};
template <class D>
REVAZUV_INLINE void load_cell(const double* z0, const double* z1, std::size_t j, CellSquares<D>& s) noexcept {
    std::memcpy(&s.a, z0 + j, sizeof s.a);
    std::memcpy(&s.c, z0 + j + 1, sizeof s.c);
    std::memcpy(&s.b, z1 + j, sizeof s.b);
    std::memcpy(&s.d, z1 + j + 1, sizeof s.d);
    const D r = s.b - s.a, q = s.d - s.c, k = s.d - s.b, m = s.c - s.a;
    s.r2 = r * r;
    s.q2 = q * q;
    s.k2 = k * k;
    s.m2 = m * m;
}

// lo and hi widened by b (NaN passed over), and the lanes of a mask as bits.
template <class D, class I>
REVAZUV_INLINE void widen_lanes(D& lo, D& hi, const D& b) noexcept {
    const I lower = b<lo, higher = b> hi;
    lo = (D)(((I)b & lower) | ((I)lo & ~lower));
    hi = (D)(((I)b & higher) | ((I)hi & ~higher));
}
REVAZUV_INLINE void widen(D1& lo, D1& hi, const D1& b) noexcept { widen_lanes<D1, I1>(lo, hi, b); }
template <class I>
REVAZUV_INLINE unsigned lane_bits(const I& u) noexcept {
    unsigned bits = 0;
    for (std::size_t l = 0; l < sizeof(I) / sizeof(std::int64_t); ++l) bits |= static_cast<unsigned>(u[l] & 1) << l;
    return bits;
}
#ifdef REVAZUV_X86_LANES
REVAZUV_INLINE void widen(D2& lo, D2& hi, const D2& b) noexcept {
    lo = (D2)_mm_min_pd((__m128d)b, (__m128d)lo);
    hi = (D2)_mm_max_pd((__m128d)b, (__m128d)hi);
}
REVAZUV_INLINE unsigned lane_bits(const I2& u) noexcept { return static_cast<unsigned>(_mm_movemask_pd((__m128d)u)); }
REVAZUV_WIDE inline void widen(D4& lo, D4& hi, const D4& b) noexcept {
    lo = (D4)_mm256_min_pd((__m256d)b, (__m256d)lo);
    hi = (D4)_mm256_max_pd((__m256d)b, (__m256d)hi);
}
REVAZUV_WIDE inline unsigned lane_bits(const I4& u) noexcept {
    return static_cast<unsigned>(_mm256_movemask_pd((__m256d)u));
}
#else
REVAZUV_INLINE void widen(D2& lo, D2& hi, const D2& b) noexcept { widen_lanes<D2, I2>(lo, hi, b); }
#endif

// The nodes of v placed exactly (RegularNodes) and `reach`, a bound on |x| + |y| over
// every node; none unless v is a regular lattice of at least 2 x 2 values whose node
// positions stay far from overflow.
struct PlacedNodes {
    RegularNodes nodes;
    double reach;
};

inline std::optional<PlacedNodes> place_nodes(const IntersectionView& v) {
    if (!v.regular || !v.z || v.ncol < 2 || v.nrow < 2) return std::nullopt;
    const RegularNodes nodes(v.lattice);
    const double reach = std::abs(nodes.xori) + std::abs(nodes.yori) +
                         static_cast<double>(v.ncol) * (std::abs(nodes.ax) + std::abs(nodes.ay)) +
                         static_cast<double>(v.nrow) * (std::abs(nodes.bx) + std::abs(nodes.by));
    if (!(reach < 1e150)) return std::nullopt;
    return PlacedNodes{nodes, reach};
}

// Bounds on the rounded xy part (dx^2 + dy^2 of the node positions) of each class of
// edges: rows, columns, diagonals. None when they would not be tight.
struct XyRange {
    double down, up;
};

inline std::optional<std::array<XyRange, 3>> xy_ranges(const PlacedNodes& placed) {
    const RegularNodes& nodes = placed.nodes;
    // Every node position is within a few units in the last place of its value in
    // exact arithmetic (from the rounded terms ax, bx, ay, by), so the rounded
    // difference along a class of edges is within e of the exact one.
    const double e = 1e-14 * placed.reach;
    std::array<XyRange, 3> out;
    const double dxy[3][2] = {{nodes.ax, nodes.ay}, {nodes.bx, nodes.by}, {nodes.ax - nodes.bx, nodes.ay + nodes.by}};
    for (int c = 0; c < 3; ++c) {
        const double dx = std::abs(dxy[c][0]), dy = std::abs(dxy[c][1]);
        const double up = ((dx + e) * (dx + e) + (dy + e) * (dy + e)) * (1 + 1e-13);
        const double dxl = std::max(dx - e, 0.0), dyl = std::max(dy - e, 0.0);
        const double down = (dxl * dxl + dyl * dyl) * (1 - 1e-13);
        if (!(down > 1e-200 && up < 1e150)) return std::nullopt;
        out[c] = {down, up};
    }
    return out;
}

}  // namespace revazuv::surface_index::lanes
