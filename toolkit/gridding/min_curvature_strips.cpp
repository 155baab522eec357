// A level's edge strips (`Level::build_strips`, `Level::smooth_strips`,
// min_curvature_level.hpp): the nodes within a width of the lattice's edges, solved
// exactly after the forward sweeps, as one ring by a profile LU or, where the ring is
// near singular without row exchanges, as four band blocks. Each strip row is formed
// by the plain per-row product (`row_times`). See docs/design/min_curvature_solver.md.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "toolkit/foundation/cancel.hpp"
#include "toolkit/gridding/min_curvature_level.hpp"

namespace revazuv::min_curvature_level_detail {

void Level::build_strips(std::size_t width) {
    strips.clear();
    // Only where the strips hold at most half the level: their LUs keep about
    // 8 width + 9 numbers per node, so on a lattice narrow for the width they
    // would cost more than the level itself (the pointwise sweeps serve it).
    if (nc < 2 * width || nr < 2 * width || 2 * (2 * width * nr + 2 * width * (nc - 2 * width)) > size()) return;
    const std::size_t wi = width, wj = width;
    const auto explicit_rows = [&](Strip& st) {
        st.exc.assign(st.node.size(), -1);
        for (std::size_t p = 0; p < st.node.size(); ++p)
            if (kind[st.node[p]] == kException && !(dense && interior(st.node[p])))
                st.exc[p] = static_cast<std::int32_t>(exception_of(st.node[p]));
    };
    // The whole ring as one block: its nodes in lines across the ring (width nodes
    // each), up the left columns, right along the top rows, down the right columns
    // and left along the bottom rows. A row then reaches about 2 lines back, except
    // the first rows past a corner (the bend: some width lines) and the last two
    // lines, which close the ring on the first: the profile LU keeps those few rows
    // long and all others as short as a band's.
    {
        Strip st;
        st.ring = true;
        const auto line_i = [&](std::size_t j, std::size_t i0) {
            for (std::size_t i = i0; i < i0 + wi; ++i) st.node.push_back(static_cast<std::uint32_t>(i * nr + j));
        };
        const auto line_j = [&](std::size_t i, std::size_t j0) {
            for (std::size_t j = j0; j < j0 + wj; ++j) st.node.push_back(static_cast<std::uint32_t>(i * nr + j));
        };
        for (std::size_t j = 0; j < nr; ++j) line_i(j, 0);
        for (std::size_t i = wi; i < nc - wi; ++i) line_j(i, nr - wj);
        for (std::size_t j = nr; j-- > 0;) line_i(j, nc - wi);
        for (std::size_t i = nc - wi; i-- > wi;) line_j(i, 0);
        const std::size_t m = st.node.size();
        std::vector<std::int32_t> place(size(), -1);
        for (std::size_t p = 0; p < m; ++p) place[st.node[p]] = static_cast<std::int32_t>(p);
        std::vector<std::uint32_t> reach(m);
        for (std::size_t p = 0; p < m; ++p) reach[p] = static_cast<std::uint32_t>(p);
        for (std::size_t p = 0; p < m; ++p)
            for_row(st.node[p], [&](std::size_t col, double) {
                if (place[col] < 0) return;
                const auto q = static_cast<std::uint32_t>(place[col]);
                const std::size_t hi = std::max<std::size_t>(p, q);
                reach[hi] = std::min(reach[hi], std::min(static_cast<std::uint32_t>(p), q));
            });
        st.ring_lu.reset(std::move(reach));
        st.ring_lu.wide = wide_dense;
        for (std::size_t p = 0; p < m; ++p)
            for_row(st.node[p], [&](std::size_t col, double v) {
                if (place[col] >= 0) st.ring_lu.at(p, static_cast<std::size_t>(place[col])) += v;
            });
        // (The finest ring of a large lattice takes a noticeable part of a second.)
        if (st.ring_lu.factor([] { cancel::check(); })) {
            st.ring_lu.trim();
            explicit_rows(st);
            strip_r.assign(m, 0.0);
            strips.push_back(std::move(st));
            return;
        }
    }
    // The ring's block near singular without row exchanges: four blocks one after
    // the other, each by a band LU with partial pivoting where it needs it.
    // Rectangle [i0, i1) x [j0, j1), ordered along its longer side.
    const auto add = [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
        if (i0 >= i1 || j0 >= j1) return;
        Strip st;
        const bool along_j = (j1 - j0) >= (i1 - i0);
        const std::size_t across = along_j ? i1 - i0 : j1 - j0;
        if (along_j) {
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i) st.node.push_back(static_cast<std::uint32_t>(i * nr + j));
        } else {
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t j = j0; j < j1; ++j) st.node.push_back(static_cast<std::uint32_t>(i * nr + j));
        }
        const std::size_t m = st.node.size();
        const std::size_t band = kReach * across + kReach;
        st.lu.reset(m, band, band);
        explicit_rows(st);
        const auto fill = [&] {
            for (std::size_t p = 0; p < m; ++p)
                for_row(st.node[p], [&](std::size_t col, double v) {
                    const std::size_t ci = col / nr, cj = col % nr;
                    if (ci < i0 || ci >= i1 || cj < j0 || cj >= j1) return;
                    const std::size_t q = along_j ? (cj - j0) * across + (ci - i0) : (ci - i0) * across + (cj - j0);
                    st.lu.at(p, q) += v;
                });
        };
        if (!st.lu.factor(fill)) return;
        strips.push_back(std::move(st));
    };
    add(0, wi, 0, nr);
    add(nc - wi, nc, 0, nr);
    add(wi, nc - wi, 0, wj);
    add(wi, nc - wi, nr - wj, nr);
    std::size_t most = 0;
    for (const Strip& st : strips) most = std::max(most, st.node.size());
    strip_r.assign(most, 0.0);
}

double Level::row_times(std::size_t k, std::int32_t e, const double* __restrict x) const noexcept {
    if (dense && interior(k)) return dense_row(k, x);
    switch (kind[k]) {
        case kRegular: {
            double s = centre * x[k];
            for (std::size_t t = 0; t < tap_c.size(); ++t)
                s += tap_c[t] * x[static_cast<std::ptrdiff_t>(k) + tap_off[t]];
            return s;
        }
        case kException: return row_product(static_cast<std::size_t>(e), x);
        default: return x[k];
    }
}

void Level::smooth_strips(const double* __restrict b, double* __restrict x) noexcept {
    for (const Strip& st : strips) {
        const std::size_t m = st.node.size();
        double* r = strip_r.data();
        for (std::size_t p = 0; p < m; ++p) r[p] = b[st.node[p]] - row_times(st.node[p], st.exc[p], x);
        if (st.ring)
            st.ring_lu.solve(r);
        else
            st.lu.solve(r);
        for (std::size_t p = 0; p < m; ++p) x[st.node[p]] += r[p];
    }
}

}  // namespace revazuv::min_curvature_level_detail
