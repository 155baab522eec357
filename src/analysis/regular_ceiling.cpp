// regular_edge_ceiling (analysis/regular_edges.hpp): a bound from above on a regular
// lattice's mesh scale, certified by counting in one lean pass over its values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "analysis/regular_edges.hpp"
#include "analysis/regular_lanes.hpp"

namespace revazuv::surface_index {

namespace {

using namespace lanes;

// Counts for regular_edge_ceiling, in lanes: the usable triangles, those whose sum
// of two squares overflowed, and their row and column squares below the threshold.
template <class D, class I>
struct CeilingLanes {
    I triangles{}, overflow{}, below{};  // negated counts (masks are -1)
};

// Cells j .. j + W - 1 between node columns z0 and z1, as cells() takes them. A
// triangle is usable when its three corners are finite, which, unless a square
// overflows (counted apart), is when the sum of its row and column squares is finite.
template <class D, class I>
REVAZUV_INLINE void ceiling_cells(const double* z0, const double* z1, std::size_t j, const D& below, const D& max,
                                  const D& inf, CeilingLanes<D, I>& acc) noexcept {
    CellSquares<D> cell;
    load_cell(z0, z1, j, cell);
    const D &r2 = cell.r2, &q2 = cell.q2, &k2 = cell.k2, &m2 = cell.m2;
    const D s0 = r2 + k2, s1 = q2 + m2;
    const I t0 = s0 <= max, t1 = s1 <= max;
    acc.triangles += t0 + t1;
    acc.overflow += (s0 == inf) + (s1 == inf);
    acc.below += (t0 & ((r2 < below) + (k2 < below))) + (t1 & ((q2 < below) + (m2 < below)));
}

struct CeilingCounts {
    std::uint64_t triangles = 0, overflow = 0, below = 0;
    bool certified = false;  // the squares below already decide, whatever the cells left
};

// The pass, column pair by column pair. Every 16 pairs the counts so far are checked
// against what the cells left could add (two usable triangles each at most): once the
// squares below the bound are more than half of three per triangle however those
// cells turn out, the pass ends (on a surface whose row and column edges are nearly
// all short, after three quarters of the cells).
template <class D, class I>
REVAZUV_INLINE CeilingCounts ceiling_pass(const double* z, std::size_t ncol, std::size_t nrow, double below) noexcept {
    constexpr std::size_t W = sizeof(D) / sizeof(double);
    const std::size_t cj = nrow - 1;
    D bw, mw, iw;
    splat(bw, below);
    splat(mw, kMax);
    splat(iw, kInf);
    D1 b1, m1, i1;
    splat(b1, below);
    splat(m1, kMax);
    splat(i1, kInf);
    CeilingLanes<D, I> acc;
    CeilingLanes<D1, I1> tail;
    const auto totals = [&] {
        CeilingCounts out;
        const auto add = [&out](const auto& lanes, std::size_t w) {
            for (std::size_t l = 0; l < w; ++l) {
                out.triangles += static_cast<std::uint64_t>(-lanes.triangles[l]);
                out.overflow += static_cast<std::uint64_t>(-lanes.overflow[l]);
                out.below += static_cast<std::uint64_t>(-lanes.below[l]);
            }
        };
        add(acc, W);
        add(tail, 1);
        return out;
    };
    for (std::size_t i = 0; i + 1 < ncol; ++i) {
        const double* z0 = z + i * nrow;
        const double* z1 = z0 + nrow;
        std::size_t j = 0;
        for (; j + W <= cj; j += W) {
            __builtin_prefetch(z1 + j + kAhead);
            ceiling_cells<D, I>(z0, z1, j, bw, mw, iw, acc);
        }
        for (; j < cj; ++j) ceiling_cells<D1, I1>(z0, z1, j, b1, m1, i1, tail);
        if (i % 16 == 15 && i + 2 < ncol) {
            CeilingCounts so_far = totals();
            if (so_far.overflow != 0) return so_far;
            const std::uint64_t left = static_cast<std::uint64_t>(ncol - 2 - i) * cj;
            if (so_far.below >= (3 * (so_far.triangles + 2 * left)) / 2 + 1) {
                so_far.certified = true;
                return so_far;
            }
        }
    }
    CeilingCounts out = totals();
    out.certified = out.below >= (3 * out.triangles) / 2 + 1;
    return out;
}

#ifdef REVAZUV_X86_LANES
REVAZUV_WIDE __attribute__((flatten)) CeilingCounts ceiling_pass_wide(const double* z, std::size_t ncol,
                                                                      std::size_t nrow, double below) {
    return ceiling_pass<D4, I4>(z, ncol, nrow, below);
}
#endif

}  // namespace

std::optional<double> regular_edge_ceiling(const IntersectionView& v, bool widest) {
    const std::optional<PlacedNodes> placed = place_nodes(v);
    if (!placed) return std::nullopt;
    const std::optional<std::array<XyRange, 3>> xy = xy_ranges(*placed);
    if (!xy) return std::nullopt;
    // The bound: a little above the longer of the row and column edges' xy parts. A
    // square fl(xy + dz^2) of a row or column edge with dz^2 below both classes'
    // `below` thresholds lies below it.
    const double bound = std::max((*xy)[0].up, (*xy)[1].up) * (1.1 * 1.1);
    const double below = std::min(class_for((*xy)[0].down, (*xy)[0].up, bound, bound).below,
                                  class_for((*xy)[1].down, (*xy)[1].up, bound, bound).below);
    if (!(below > 0)) return std::nullopt;
    const double* z = v.z->data();
    CeilingCounts counts;
#ifdef REVAZUV_X86_LANES
    if (widest && __builtin_cpu_supports("avx2"))
        counts = ceiling_pass_wide(z, v.ncol, v.nrow, below);
    else
#endif
        counts = ceiling_pass<D2, I2>(z, v.ncol, v.nrow, below);
    // A square that overflowed leaves a usable triangle uncounted (or infinite values):
    // no bound. Otherwise the median is the square at position floor(k/2) of the k
    // positive finite squares of the usable triangles, k <= 3 * triangles: when more
    // than half of 3 * triangles squares lie below the bound (each positive: its xy
    // part is), so does the median.
    if (counts.overflow != 0 || !counts.certified) return std::nullopt;
    return std::sqrt(bound);
}

}  // namespace revazuv::surface_index
