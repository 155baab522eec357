// The members of a level of the multigrid hierarchy (`Level`, min_curvature_level.hpp): its
// stencil and explicit rows, products, the Gauss-Seidel sweeps (constant-stencil,
// 13-point, per-tap and dense variants, with the AVX2 build of the dense pair chosen
// at run time for the same bits). The plain per-row forms the fast column kernels
// must agree with are row_product and dense_row (used by residual_extended and the
// edge strips, min_curvature_strips.cpp). See docs/design/min_curvature_solver.md.
#include "toolkit/gridding/min_curvature_level.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#if REVAZUV_DENSE_AVX2
#include <immintrin.h>
#endif

namespace revazuv::min_curvature_level_detail {

namespace {

// Two lanes of doubles: a dense box row's first four coefficients times x, two at
// a time, with the operations (and their order per lane) of the scalar sums.
using Lanes = double __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(8)));
// Loads through memcpy, so p needs no 16-byte alignment. That matters because the box rows start
// at whatever node the sweep has reached.
inline Lanes lanes(const double* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
// Reads exactly two floats (8 bytes) and widens them to double, which is exact. Rounding therefore
// first enters at the multiplication, as it does in the scalar products with a static_cast.
inline Lanes lanes(const float* p) noexcept {
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Lanes);
}

// Dense boxes asked for ahead of a sweep (see Level::prefetch_box).
constexpr std::size_t kPrefetchBoxes = 24;
// Columns each of the Gauss-Seidel sweeps run together runs behind the one before it
// (see Level::smooth): at least kReach + 1.
constexpr std::size_t kFuseLag = 3;

// out[j] = base[j] - sum_t c[t] x[j + off[t]] (Minus), or the sum alone, for j < len.
// With the tap count known at compile time (N) every tap is summed in one pass per
// element, which vectorises along j: a pass per tap would load and store out once
// per tap, and the product is bound by that memory traffic.
template <std::size_t N, bool Minus>
__attribute__((always_inline)) inline void tap_sum(double* __restrict out, const double* __restrict base,
                                                   const double* __restrict x, const std::ptrdiff_t* off,
                                                   const double* c, std::size_t taps, std::size_t len) noexcept {
    // N > 0 is the fixed-count form, where the caller's taps must equal N because taps itself is
    // not read. N = 0 is the form for a count known only at run time.
    if constexpr (N > 0) {
        // Local copies of the offsets and weights cannot be changed by the stores to out, so the
        // compiler can keep them in registers over the whole loop along j.
        std::ptrdiff_t o[N];
        double w[N];
        for (std::size_t t = 0; t < N; ++t) {
            o[t] = off[t];
            w[t] = c[t];
        }
        // The taps in order from base (or zero): the same operations, in the same
        // order, as a pass per tap.
        for (std::size_t j = 0; j < len; ++j) {
            // base is touched only with Minus. The plain product passes a null pointer for it.
            double a = Minus ? base[j] : 0.0;
            for (std::size_t t = 0; t < N; ++t) {
                if constexpr (Minus)
                    a -= w[t] * x[static_cast<std::ptrdiff_t>(j) + o[t]];
                else
                    a += w[t] * x[static_cast<std::ptrdiff_t>(j) + o[t]];
            }
            out[j] = a;
        }
    } else {
        // One pass per tap: out is first set to base (or zero) and each pass then adds its tap to
        // the running value. Each element sees its taps in the order t = 0, 1, ..., exactly as in
        // the fixed-count form.
        for (std::size_t j = 0; j < len; ++j) out[j] = Minus ? base[j] : 0.0;
        for (std::size_t t = 0; t < taps; ++t) {
            const double w = c[t];
            const double* __restrict xs = x + off[t];
            for (std::size_t j = 0; j < len; ++j) {
                if constexpr (Minus)
                    out[j] -= w * xs[j];
                else
                    out[j] += w * xs[j];
            }
        }
    }
}

// Turns the run-time tap count into a compile-time one. The counts here include the centre, since
// the callers pass all_c: the stencils of 13, 21 and 25 taps are the ones Level::column knows as
// 12, 20 and 24. A count without a case of its own gives the same result through the N = 0 form.
template <bool Minus>
__attribute__((always_inline)) inline void tap_sum_switch(double* __restrict out, const double* __restrict base,
                                                          const double* __restrict x, const std::ptrdiff_t* off,
                                                          const double* c, std::size_t taps, std::size_t len) noexcept {
    switch (taps) {
        case 13:  // the 13-point stencil of the finest level
            tap_sum<13, Minus>(out, base, x, off, c, taps, len);
            break;
        case 21:  // the Galerkin levels' stencil: a 5 x 5 box without its corners
            tap_sum<21, Minus>(out, base, x, off, c, taps, len);
            break;
        case 25:  // the 5 x 5 stencils of the Galerkin levels
            tap_sum<25, Minus>(out, base, x, off, c, taps, len);
            break;
        default: tap_sum<0, Minus>(out, base, x, off, c, taps, len);
    }
}

#if REVAZUV_DENSE_AVX2
// The same compiled for AVX2: four elements per vector, each with the baseline's
// operations in its order (element-wise, no sum reassociated), so the same bits.
template <bool Minus>
__attribute__((target("avx2"), noinline)) void tap_sum_avx2(double* __restrict out, const double* __restrict base,
                                                            const double* __restrict x, const std::ptrdiff_t* off,
                                                            const double* c, std::size_t taps,
                                                            std::size_t len) noexcept {
    // tap_sum_switch and tap_sum are always_inline so that their bodies are compiled inside this
    // function, under its AVX2 target. The target names avx2 and not fma, so a product and its sum
    // stay two separately rounded operations, which the equal bits depend on.
    tap_sum_switch<Minus>(out, base, x, off, c, taps, len);
}
#endif

// tap_sum with the tap count resolved; on four lanes with `wide` (AVX2 present).
template <bool Minus>
void tap_sum_any(double* __restrict out, const double* __restrict base, const double* __restrict x,
                 const std::ptrdiff_t* off, const double* c, std::size_t taps, std::size_t len,
                 [[maybe_unused]] bool wide) noexcept {
#if REVAZUV_DENSE_AVX2
    if (wide) {
        tap_sum_avx2<Minus>(out, base, x, off, c, taps, len);
        return;
    }
#endif
    tap_sum_switch<Minus>(out, base, x, off, c, taps, len);
}

}  // namespace

// Builds linear interpolation from coarse to fine nodes along one axis, then its transpose. index
// and weight give the two coarse nodes behind each fine node; child_start, child and child_weight
// list, for each coarse node, the fine nodes it feeds. An axis that is not coarsened (coarse ==
// fine) gets the identity.
AxisWeights axis_weights(std::size_t fine, std::size_t coarse) {
    AxisWeights w;
    w.index.assign(fine, {0, 0});
    w.weight.assign(fine, {0.0, 0.0});
    for (std::size_t f = 0; f < fine; ++f) {
        const auto fi = static_cast<std::uint32_t>(f);
        if (coarse == fine) {
            w.index[f] = {fi, fi};
            w.weight[f] = {1.0, 0.0};
        } else if (f % 2 == 0) {
            // An even fine node coincides with coarse node f / 2. The second entry repeats the
            // index with weight 0, so code that reads both entries stays in range and still gets
            // the exact value.
            w.index[f] = {fi / 2, fi / 2};
            w.weight[f] = {1.0, 0.0};
        } else {
            // The clamp keeps first + 1 inside the coarse axis, which therefore needs at least two
            // nodes. With fine = 8 and coarse = 4, f = 3 gives first = 1, t = 0.5 and weights 0.5,
            // 0.5. The end node f = 7 gives first = min(3, 2) = 2, t = 3.5 - 2 = 1.5 and weights
            // -0.5, 1.5: a straight line through the last two coarse nodes, carried on past them.
            const std::uint32_t first = std::min<std::uint32_t>(fi / 2, static_cast<std::uint32_t>(coarse) - 2);
            const double t = 0.5 * fi - first;  // 0.5, or 1.5 past the last coarse node
            w.index[f] = {first, first + 1};
            w.weight[f] = {1.0 - t, t};
        }
    }
    // The transpose in compressed form. Counts go one slot to the right, so the running sum below
    // turns child_start[c] into the start of c's children and child_start[c + 1] into their end.
    // For fine = 5 and coarse = 3 the counts 2, 3, 2 become starts 0, 2, 5, 7, and coarse node 1
    // has children 1, 2, 3 with weights 0.5, 1, 0.5.
    w.child_start.assign(coarse + 1, 0);
    for (std::size_t f = 0; f < fine; ++f)
        for (int a = 0; a < 2; ++a)
            if (w.weight[f][a] != 0.0) ++w.child_start[w.index[f][a] + 1];
    for (std::size_t c = 0; c < coarse; ++c) w.child_start[c + 1] += w.child_start[c];
    w.child.resize(w.child_start[coarse]);
    w.child_weight.resize(w.child_start[coarse]);
    // A moving write position per coarse node, copied so that child_start itself stays intact.
    // Fine nodes are visited in ascending order, so each coarse node's children come out ascending
    // too. The test for a non-zero weight must match the one in the counting loop, or the
    // positions would run into the next node's range.
    std::vector<std::uint32_t> fill(w.child_start.begin(), w.child_start.end() - 1);
    for (std::size_t f = 0; f < fine; ++f)
        for (int a = 0; a < 2; ++a)
            if (w.weight[f][a] != 0.0) {
                const std::uint32_t q = fill[w.index[f][a]]++;
                w.child[q] = static_cast<std::uint32_t>(f);
                w.child_weight[q] = w.weight[f][a];
            }
    return w;
}

#if REVAZUV_DENSE_AVX2
// The processor is asked once, in the initialiser of the function's static, and later calls return
// the stored answer.
bool have_avx2() noexcept {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#else
bool have_avx2() noexcept { return false; }
#endif

// Sets the constant stencil shared by the regular nodes and derives from it the forms the kernels
// read. Nodes are numbered k = i * nr + j, so di moves between columns and dj along one; nr (and
// nc, for sym13) must already hold the level's size, as the offsets are fixed here.
void Level::set_stencil(const std::array<double, kBox * kBox>& box) {
    tap_di.clear();
    tap_dj.clear();
    tap_off.clear();
    tap_c.clear();
    centre = box[kReach * kBox + kReach];
    for (int di = -kReach; di <= kReach; ++di)
        for (int dj = -kReach; dj <= kReach; ++dj) {
            const double c = box[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)];
            // Zero coefficients are dropped, so tap_c.size() is the count of real neighbours. The
            // choice of kernel in column and smooth rests on that count.
            if ((di == 0 && dj == 0) || c == 0.0) continue;
            tap_di.push_back(di);
            tap_dj.push_back(dj);
            tap_off.push_back(static_cast<std::ptrdiff_t>(di) * static_cast<std::ptrdiff_t>(nr) + dj);
            tap_c.push_back(c);
        }
    // Sweep orders: forward, taps on later nodes first and then the earlier ones
    // from the farthest to the nearest; backward, the mirror.
    std::vector<std::size_t> order(tap_c.size());
    // The identity permutation in box order. arrange sorts a copy of it for each direction.
    for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
    const auto arrange = [&](bool forward, std::vector<std::ptrdiff_t>& o, std::vector<double>& cv) {
        std::vector<std::size_t> ord = order;
        std::stable_sort(ord.begin(), ord.end(), [&](std::size_t p, std::size_t q) {
            const std::ptrdiff_t a = forward ? tap_off[p] : -tap_off[p], b = forward ? tap_off[q] : -tap_off[q];
            // Taps on nodes the sweep has yet to reach come first and compare as equal, so the
            // stable sort leaves them in box order. The others follow by distance, nearest last.
            // For the 13-point stencil with nr = 10, forward gives 1, 2, 9, 10, 11, 20 and then
            // -20, -11, -10, -9, -2, -1. The kernels count on the value just written being the
            // last tap.
            if ((a > 0) != (b > 0)) return a > 0;
            return a > 0 ? false : a < b;
        });
        o.clear();
        cv.clear();
        for (const std::size_t t : ord) {
            o.push_back(tap_off[t]);
            cv.push_back(tap_c[t]);
        }
    };
    arrange(true, forward_off, forward_c);
    arrange(false, backward_off, backward_c);
    // The full row for products: the centre first at offset 0, then the taps in box order.
    // residual_extended subtracts in this same order.
    all_off.assign(1, 0);
    all_c.assign(1, centre);
    all_off.insert(all_off.end(), tap_off.begin(), tap_off.end());
    all_c.insert(all_c.end(), tap_c.begin(), tap_c.end());
    // A zero or non-finite centre cannot be divided by. has_regular then turns off the
    // constant-stencil passes of the products, and inv_centre is 0 rather than an infinity.
    has_regular = centre != 0.0 && std::isfinite(centre);
    inv_centre = has_regular ? 1.0 / centre : 0.0;
    // The symmetric 13-point stencil (the finest level's): its sweeps take sum13.
    const auto at = [&](int di, int dj) { return box[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)]; };
    // Five values stand for twelve taps: (0, +-1), (0, +-2), (+-1, 0) and (+-2, 0) give two each
    // and the diagonals (+-1, +-1) four. Only one tap of each group is read here; whether the
    // others really equal it is checked below.
    sym_c[0] = at(0, 1);
    sym_c[1] = at(0, 2);
    sym_c[2] = at(1, 0);
    sym_c[3] = at(2, 0);
    sym_c[4] = at(1, 1);
    // sym13 is granted only when the sorted taps match the compile-time tables kFwd13 and kBwd13
    // entry by entry, in offset and in exact coefficient. sum13 then performs the same operations
    // as relax<12>, so the choice of kernel cannot change a bit. A coefficient off by one unit in
    // the last place is enough to fall back to the general kernels.
    sym13 = has_regular && tap_c.size() == 12 && nc > 2 * kReach && nr > 2 * kReach;
    for (std::size_t t = 0; t < 12 && sym13; ++t) {
        const auto coef = [&](int di, int dj) { return sym_c[static_cast<std::size_t>(slot13(di, dj))]; };
        const int fi = kFwd13[t][0], fj = kFwd13[t][1], bi = kBwd13[t][0], bj = kBwd13[t][1];
        sym13 = forward_off[t] == fi * static_cast<std::ptrdiff_t>(nr) + fj && forward_c[t] == coef(fi, fj) &&
                backward_off[t] == bi * static_cast<std::ptrdiff_t>(nr) + bj && backward_c[t] == coef(bi, bj);
    }
}

// Derives what the sweeps need from the explicit rows and the node kinds, so exc_node, exc_start,
// exc_col, exc_val and kind must be complete before the call. It has to run again after a change
// to any of them.
void Level::finish_exceptions() {
    exc_inv.assign(exc_node.size(), 0.0);
    exc_diag.assign(exc_node.size(), 0.0);
    for (std::size_t e = 0; e < exc_node.size(); ++e) {
        double diag = 0.0, largest = 0.0;
        for (std::uint32_t q = exc_start[e]; q < exc_start[e + 1]; ++q) {
            // Entries on the row's own node are summed, not just the first one taken, so a row
            // that lists its diagonal in several pieces still gets the right value.
            if (exc_col[q] == exc_node[e]) diag += exc_val[q];
            largest = std::max(largest, std::abs(exc_val[q]));
        }
        exc_diag[e] = diag;
        exc_inv[e] = inverse_diagonal(diag, largest);
    }
    // Running counts by column: the explicit rows of column i are those from exc_before[i] up to,
    // not including, exc_before[i + 1]. This holds only if exc_node is ascending. With nr = 10, nc
    // = 3 and exc_node = 3, 12, 17 the counts become 0, 1, 3, 3, so column 1 owns rows 1 and 2.
    exc_before.assign(nc + 1, 0);
    for (const std::uint32_t k : exc_node) ++exc_before[k / nr + 1];
    for (std::size_t i = 0; i < nc; ++i) exc_before[i + 1] += exc_before[i];
    // The fixed nodes are gathered by a scan in node order, which makes the list ascending, as the
    // per-column ranges in fixed_before require.
    fixed_node.clear();
    for (std::size_t k = 0; k < kind.size(); ++k)
        if (kind[k] == kFixed) fixed_node.push_back(static_cast<std::uint32_t>(k));
    fixed_before.assign(nc + 1, 0);
    for (const std::uint32_t k : fixed_node) ++fixed_before[k / nr + 1];
    for (std::size_t i = 0; i < nc; ++i) fixed_before[i + 1] += fixed_before[i];
}

// Product of explicit row e with x, the diagonal included. Four partial sums run side by side and
// entries left over go to s0: a row of 10 takes two rounds and then adds entries 8 and 9 to s0.
// The closing order (s0 + s1) + (s2 + s3) is part of the result, since another grouping may round
// differently. An empty row gives 0.
double Level::row_product(std::size_t e, const double* __restrict x) const noexcept {
    const std::uint32_t q1 = exc_start[e + 1];
    const std::uint32_t* col = exc_col.data();
    const double* val = exc_val.data();
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::uint32_t q = exc_start[e];
    for (; q + 4 <= q1; q += 4) {
        s0 += val[q] * x[col[q]];
        s1 += val[q + 1] * x[col[q + 1]];
        s2 += val[q + 2] * x[col[q + 2]];
        s3 += val[q + 3] * x[col[q + 3]];
    }
    for (; q < q1; ++q) s0 += val[q] * x[col[q]];
    return (s0 + s1) + (s2 + s3);
}

// Product of node k's own 5 x 5 box with x, the centre included. k must lie at least kReach nodes
// from all four edges of the level, as the box is read without a range check. The boxes are stored
// one after another, 25 floats per node.
double Level::dense_row(std::size_t k, const double* __restrict x) const noexcept {
    const float* __restrict c = coef.data() + k * (kBox * kBox);
    const auto stride = static_cast<std::ptrdiff_t>(nr);
    // Points at the first corner of the box, two columns back and two nodes up. From there each
    // box row is five consecutive values and the next one starts nr further on.
    const double* __restrict x0 = x + static_cast<std::ptrdiff_t>(k) - kReach * stride - kReach;
    // Sums by box column (s01, s23: columns 0-3 two by two; s4), down the rows.
    Lanes s01 = {0.0, 0.0}, s23 = {0.0, 0.0};
    double s4 = 0.0;
    for (int di = 0; di < kBox; ++di) {
        const double* __restrict xr = x0 + di * stride;
        const float* __restrict cr = c + di * kBox;
        s01 += lanes(cr) * lanes(xr);
        s23 += lanes(cr + 2) * lanes(xr + 2);
        s4 += static_cast<double>(cr[4]) * xr[4];
    }
    // The grouping here is the one dense_row_avx2 repeats. Changing it in one place only would
    // break the agreement between the two builds.
    return ((s01[0] + s01[1]) + (s23[0] + s23[1])) + s4;
}

// Computes r = b - A x (WithB) or r = A x over the whole level, column by column. b is not read
// without WithB. r must not overlap x, because a column's neighbours are still read after its
// results are stored.
template <bool WithB>
void Level::product(const double* __restrict b, const double* __restrict x, double* __restrict r) const noexcept {
    for (std::size_t i = 0; i < nc; ++i) product_column<WithB>(i, b, x, r + i * nr);
}

// One column of the product. r points at the column's own first value, not the level's, hence the
// index k - k0. The interior is filled first in one fast pass, whatever the kind of its nodes;
// explicit and fixed rows then overwrite their entries, so these steps cannot change places. Nodes
// within kReach of an edge get a value only from those two later loops.
template <bool WithB>
void Level::product_column(std::size_t i, const double* __restrict b, const double* __restrict x,
                           double* __restrict r) const noexcept {
    const std::size_t k0 = i * nr;
    if (i >= kReach && i + kReach < nc) {
        if (dense) {
#if REVAZUV_DENSE_AVX2
            if (wide_dense) {
                dense_column_product_avx2<WithB>(i, b, x, r);
            } else
#endif
                for (std::size_t j = kReach; j + kReach < nr; ++j) {
                    const std::size_t k = i * nr + j;
                    const double s = dense_row(k, x);
                    if constexpr (WithB)
                        r[k - k0] = b[k] - s;
                    else
                        r[k - k0] = s;
                }
        } else if (has_regular && nr > 2 * kReach) {
            const std::size_t base = i * nr + kReach;
            // The pass covers the nr - 2 * kReach interior nodes, and base is the first of them.
            // Every tap of these nodes stays inside the level.
            tap_sum_any<WithB>(r + kReach, WithB ? b + base : nullptr, x + base, all_off.data(), all_c.data(),
                               all_c.size(), nr - 2 * kReach, wide_dense);
        }
    }
    // Explicit rows replace what the fast pass wrote for these nodes, where the constant stencil
    // is not their equation.
    for (std::size_t e = exc_before[i]; e < exc_before[i + 1]; ++e) {
        const double s = row_product(e, x);
        const std::size_t k = exc_node[e];
        if constexpr (WithB)
            r[k - k0] = b[k] - s;
        else
            r[k - k0] = s;
    }
    // A fixed node's row is the identity, so its product is x[k] itself and its residual b[k] -
    // x[k].
    for (std::size_t q = fixed_before[i]; q < fixed_before[i + 1]; ++q) {
        const std::uint32_t k = fixed_node[q];
        if constexpr (WithB)
            r[k - k0] = b[k] - x[k];
        else
            r[k - k0] = x[k];
    }
}

// One Gauss-Seidel update of node k in place, by its kind. Taps is the neighbour count when known
// at compile time, or 0 to use tap_c.size(). off and c must be the arrays sorted for the direction
// of the sweep, and e the index of k's explicit row, which is read only if k is an exception.
template <std::size_t Taps>
void Level::relax(std::size_t k, std::size_t e, const double* __restrict b, double* __restrict x,
                  const std::ptrdiff_t* __restrict off, const double* __restrict c) const noexcept {
    switch (kind[k]) {
        case kRegular: {
            const double* xk = x + k;
            const std::size_t taps = Taps ? Taps : tap_c.size();
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            std::size_t t = 0;
            // Without this guard taps - 2 would wrap round for a stencil of fewer than two taps.
            if (taps >= 2) {
                // The last two taps or more are kept out of the four-way sums. With 12 taps two
                // rounds take 0 to 7 and the tail adds 8 to 11 to s0; with 20 the rounds end at 15
                // and with 24 at 19, again leaving four.
                for (; t + 4 <= taps - 2; t += 4) {
                    s0 += c[t] * xk[off[t]];
                    s1 += c[t + 1] * xk[off[t + 1]];
                    s2 += c[t + 2] * xk[off[t + 2]];
                    s3 += c[t + 3] * xk[off[t + 3]];
                }
            }
            for (; t < taps; ++t) s0 += c[t] * xk[off[t]];
            // s0 is subtracted last because it holds the tail, and with it the neighbour written
            // just before. The other sums can be finished while that value is still being
            // computed.
            x[k] = (b[k] - ((s1 + s2) + s3) - s0) * inv_centre;
            break;
        }
        case kException: {
            // The row's product takes the diagonal term too: added back.
            x[k] = (b[k] - row_product(e, x) + exc_diag[e] * x[k]) * exc_inv[e];
            break;
        }
        default: x[k] = b[k];
    }
}

// Relaxes one column in place, up the node numbers when Forward and down them otherwise. e follows
// the explicit rows as they are met, so no search is needed: forward it points at the next row and
// moves on after use, backward it starts one past the column's last row and steps back before use.
template <std::size_t Taps, bool Forward>
void Level::column_taps(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
    const std::uint8_t* kd = kind.data();
    const std::ptrdiff_t* off = Forward ? forward_off.data() : backward_off.data();
    const double* c = Forward ? forward_c.data() : backward_c.data();
    if constexpr (Forward) {
        std::size_t e = exc_before[i];
        for (std::size_t k = i * nr; k < (i + 1) * nr; ++k) {
            relax<Taps>(k, e, b, x, off, c);
            e += kd[k] == kException;
        }
    } else {
        std::size_t e = exc_before[i + 1];
        // The decrement inside the condition lets the unsigned k run down to i * nr, even when
        // that is 0.
        for (std::size_t k = (i + 1) * nr; k-- > i * nr;) {
            e -= kd[k] == kException;
            relax<Taps>(k, e, b, x, off, c);
        }
    }
}

// Relaxes two columns that belong to different sweeps, one node of each per step, in the two
// lanes. The columns must be at least kReach + 1 apart: then neither reads a value the other
// writes, and the result is bit for bit that of column_taps on each.
template <std::size_t Taps, bool Forward>
void Level::column_taps_pair(std::size_t ia, std::size_t ib, const double* __restrict b,
                             double* __restrict x) const noexcept {
    static_assert(Taps >= 2);
    const std::uint8_t* kd = kind.data();
    const std::ptrdiff_t* off = Forward ? forward_off.data() : backward_off.data();
    const double* c = Forward ? forward_c.data() : backward_c.data();
    const Lanes inv = {inv_centre, inv_centre};
    const bool inner = ia >= kReach && ia + kReach < nc && ib >= kReach && ib + kReach < nc;
    std::size_t ea = Forward ? exc_before[ia] : exc_before[ia + 1];
    std::size_t eb = Forward ? exc_before[ib] : exc_before[ib + 1];
    // relax<Taps> on one node, its column's count of explicit rows kept in step as
    // column_taps keeps it.
    const auto one = [&](std::size_t k, std::size_t & e) __attribute__((always_inline)) {
        if constexpr (!Forward) e -= kd[k] == kException;
        relax<Taps>(k, e, b, x, off, c);
        if constexpr (Forward) e += kd[k] == kException;
    };
    for (std::size_t q = 0; q < nr; ++q) {
        const std::size_t j = Forward ? q : nr - 1 - q;
        const std::size_t ka = ia * nr + j, kb = ib * nr + j;
        const std::uint8_t ta = kd[ka], tb = kd[kb];
        // The lanes serve only where both nodes can use the constant stencil within the level. If
        // either node is an exception or near an edge, both go through relax. Steps that take the
        // lanes meet no exception, so ea and eb need no change there.
        if (!(inner && ta != kException && tb != kException && j >= kReach && j + kReach < nr)) {
            one(ka, ea);
            one(kb, eb);
            continue;
        }
        const double* const xa = x + ka;
        const double* const xb = x + kb;
        const auto tap = [&](std::size_t t) __attribute__((always_inline)) {
            const Lanes w = {c[t], c[t]};
            return w * Lanes{xa[off[t]], xb[off[t]]};
        };
        // relax<Taps>'s sums in its order.
        Lanes s0 = {0.0, 0.0}, s1 = {0.0, 0.0}, s2 = {0.0, 0.0}, s3 = {0.0, 0.0};
        std::size_t t = 0;
        for (; t + 4 <= Taps - 2; t += 4) {
            s0 += tap(t);
            s1 += tap(t + 1);
            s2 += tap(t + 2);
            s3 += tap(t + 3);
        }
        for (; t < Taps; ++t) s0 += tap(t);
        const Lanes v = (Lanes{b[ka], b[kb]} - ((s1 + s2) + s3) - s0) * inv;
        // A fixed node may still take the lanes: the sum is computed for it and dropped, and the
        // node gets b. This avoids a separate path for such pairs.
        x[ka] = ta == kFixed ? b[ka] : v[0];
        x[kb] = tb == kFixed ? b[kb] : v[1];
    }
}

// The update of one interior node by the symmetric 13-point stencil, with offsets and coefficient
// slots settled at compile time. V is double for one node or Lanes for two, and load returns the x
// value or values at an offset. The result is returned, not stored, so the caller can decide what
// a fixed node gets.
template <bool Forward, class V, class Load>
__attribute__((always_inline)) inline V Level::sum13(V bk, V inv, const V (&cs)[5], std::ptrdiff_t stride,
                                                     const Load& load) noexcept {
    const auto tap = [&]<int T>() __attribute__((always_inline)) {
        constexpr int di = Forward ? kFwd13[T][0] : kBwd13[T][0], dj = Forward ? kFwd13[T][1] : kBwd13[T][1];
        constexpr int slot = slot13(di, dj);
        return cs[slot] * load(di * stride + dj);
    };
    V s0 = {}, s1 = {}, s2 = {}, s3 = {};
    // Written out in the order of relax<12>: taps 0 to 7 go round the four sums twice and 8 to 11
    // all go to s0. The order must stay in step with relax, or levels with and without this kernel
    // would differ in the last bits.
    s0 += tap.template operator()<0>();
    s1 += tap.template operator()<1>();
    s2 += tap.template operator()<2>();
    s3 += tap.template operator()<3>();
    s0 += tap.template operator()<4>();
    s1 += tap.template operator()<5>();
    s2 += tap.template operator()<6>();
    s3 += tap.template operator()<7>();
    s0 += tap.template operator()<8>();
    s0 += tap.template operator()<9>();
    s0 += tap.template operator()<10>();
    s0 += tap.template operator()<11>();
    return (bk - ((s1 + s2) + s3) - s0) * inv;
}

// Relaxes one node through sum13 where it applies and through relax<12> otherwise. It keeps e in
// step in both cases, so column13 and column13_pair can mix the two paths freely. off and c serve
// only the fallback.
template <bool Forward>
void Level::node13(std::size_t i, std::size_t j, std::size_t& e, bool inner_col, const double* __restrict b,
                   double* __restrict x, const std::ptrdiff_t* off, const double* c, std::ptrdiff_t stride,
                   const double (&cs)[5]) const noexcept {
    const std::size_t k = i * nr + j;
    const std::uint8_t kk = kind[k];
    if constexpr (!Forward) e -= kk == kException;
    if (inner_col && kk != kException && j >= kReach && j + kReach < nr) {
        const double* const xc = x + k;
        const double v = sum13<Forward>(
            b[k], inv_centre, cs, stride, [xc](std::ptrdiff_t o) __attribute__((always_inline)) { return xc[o]; });
        x[k] = kk == kFixed ? b[k] : v;
    } else {
        relax<12>(k, e, b, x, off, c);
    }
    if constexpr (Forward) e += kk == kException;
}

// The counterpart of column_taps for a level with sym13: same visiting order and same bits, but
// with the interior nodes handled by sum13.
template <bool Forward>
void Level::column13(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
    const std::ptrdiff_t* off = Forward ? forward_off.data() : backward_off.data();
    const double* c = Forward ? forward_c.data() : backward_c.data();
    const auto stride = static_cast<std::ptrdiff_t>(nr);
    const double cs[5] = {sym_c[0], sym_c[1], sym_c[2], sym_c[3], sym_c[4]};
    const bool inner_col = i >= kReach && i + kReach < nc;
    std::size_t e = Forward ? exc_before[i] : exc_before[i + 1];
    for (std::size_t q = 0; q < nr; ++q)
        node13<Forward>(i, Forward ? q : nr - 1 - q, e, inner_col, b, x, off, c, stride, cs);
}

// The counterpart of column_taps_pair for sym13, under the same rule that the columns lie at least
// kReach + 1 apart. cv holds each coefficient twice, one copy per lane.
template <bool Forward>
void Level::column13_pair(std::size_t ia, std::size_t ib, const double* __restrict b,
                          double* __restrict x) const noexcept {
    const std::uint8_t* kd = kind.data();
    const std::ptrdiff_t* off = Forward ? forward_off.data() : backward_off.data();
    const double* c = Forward ? forward_c.data() : backward_c.data();
    const auto stride = static_cast<std::ptrdiff_t>(nr);
    const double cs[5] = {sym_c[0], sym_c[1], sym_c[2], sym_c[3], sym_c[4]};
    const Lanes cv[5] = {{cs[0], cs[0]}, {cs[1], cs[1]}, {cs[2], cs[2]}, {cs[3], cs[3]}, {cs[4], cs[4]}};
    const Lanes inv = {inv_centre, inv_centre};
    // The two flags are kept apart for the fallback: when only one column is near the side of the
    // level, the nodes of the other can still take the short path in node13.
    const bool inner_a = ia >= kReach && ia + kReach < nc, inner_b = ib >= kReach && ib + kReach < nc;
    const bool inner = inner_a && inner_b;
    std::size_t ea = Forward ? exc_before[ia] : exc_before[ia + 1];
    std::size_t eb = Forward ? exc_before[ib] : exc_before[ib + 1];
    for (std::size_t q = 0; q < nr; ++q) {
        const std::size_t j = Forward ? q : nr - 1 - q;
        const std::size_t ka = ia * nr + j, kb = ib * nr + j;
        const std::uint8_t ta = kd[ka], tb = kd[kb];
        if (!(inner && ta != kException && tb != kException && j >= kReach && j + kReach < nr)) {
            node13<Forward>(ia, j, ea, inner_a, b, x, off, c, stride, cs);
            node13<Forward>(ib, j, eb, inner_b, b, x, off, c, stride, cs);
            continue;
        }
        const double* const xa = x + ka;
        const double* const xb = x + kb;
        const Lanes v = sum13<Forward>(
            Lanes{b[ka], b[kb]}, inv, cv, stride, [ xa, xb ](std::ptrdiff_t o) __attribute__((always_inline)) {
                return Lanes{xa[o], xb[o]};
            });
        x[ka] = ta == kFixed ? b[ka] : v[0];
        x[kb] = tb == kFixed ? b[kb] : v[1];
    }
}

// Residual b - A x summed in long double and rounded to double once per node at the end. Where
// long double is wider than double, this keeps the digits that cancel when x is close to the
// solution. A null b is allowed.
void Level::residual_extended(const double* b, const double* x, double* r) const noexcept {
    using L = long double;
    // Without b, the right-hand side is zero (-A x): the same operations as with a
    // vector of zeros.
    const auto bk = [b](std::size_t k) { return b ? b[k] : 0.0; };
    for (std::size_t i = 0; i < nc; ++i) {
        if (!dense && has_regular && i >= kReach && i + kReach < nc && nr > 2 * kReach) {
            // Interior regular nodes of a constant-stencil column read all_c directly; in other
            // columns and on dense levels for_row supplies the row's entries. Nodes of another
            // kind are skipped in both branches and filled by the two loops that follow.
            for (std::size_t j = kReach; j + kReach < nr; ++j) {
                const std::size_t k = i * nr + j;
                if (kind[k] != kRegular) continue;
                L s = static_cast<L>(bk(k));
                for (std::size_t t = 0; t < all_c.size(); ++t)
                    s -= static_cast<L>(all_c[t]) * static_cast<L>(x[static_cast<std::ptrdiff_t>(k) + all_off[t]]);
                r[k] = static_cast<double>(s);
            }
        } else {
            for (std::size_t j = 0; j < nr; ++j) {
                const std::size_t k = i * nr + j;
                if (kind[k] != kRegular) continue;
                L s = static_cast<L>(bk(k));
                for_row(k, [&](std::size_t col, double v) { s -= static_cast<L>(v) * static_cast<L>(x[col]); });
                r[k] = static_cast<double>(s);
            }
        }
        for (std::size_t e = exc_before[i]; e < exc_before[i + 1]; ++e) {
            const std::size_t k = exc_node[e];
            L s = static_cast<L>(bk(k));
            for (std::uint32_t q = exc_start[e]; q < exc_start[e + 1]; ++q)
                s -= static_cast<L>(exc_val[q]) * static_cast<L>(x[exc_col[q]]);
            r[k] = static_cast<double>(s);
        }
        for (std::size_t q = fixed_before[i]; q < fixed_before[i + 1]; ++q) {
            const std::uint32_t k = fixed_node[q];
            // A single subtraction is rounded only once in double as well, so long double would
            // add nothing here.
            r[k] = bk(k) - x[k];
        }
    }
}

// The dense counterpart of relax for an interior node: its own box of floats replaces the shared
// stencil. The box's centre entry is not used; the division by the diagonal comes from coef_inv[k]
// in double. k must lie at least kReach from each edge.
template <bool Forward>
__attribute__((always_inline)) inline void Level::relax_dense(std::size_t k, const double* __restrict b,
                                                              double* __restrict x) const noexcept {
    const float* __restrict c = coef.data() + k * (kBox * kBox);
    const double* __restrict xk = x + k;
    const auto stride = static_cast<std::ptrdiff_t>(nr);
    const double* __restrict x0 = xk - kReach * stride - kReach;
    // Sums by box column as in dense_row, the own row's two taps ahead added to
    // the first two columns' sums.
    Lanes s01 = {0.0, 0.0}, s23 = {0.0, 0.0};
    double s4 = 0.0;
    for (int di = 0; di < kBox; ++di) {
        // The node's own box row is left out because two of its entries were written moments ago
        // by this same sweep. They go into late, which is subtracted last, so the rest of the sum
        // need not wait for them.
        if (di == kReach) continue;
        const double* __restrict xr = x0 + di * stride;
        const float* __restrict cr = c + di * kBox;
        s01 += lanes(cr) * lanes(xr);
        s23 += lanes(cr + 2) * lanes(xr + 2);
        s4 += static_cast<double>(cr[4]) * xr[4];
    }
    const float* cm = c + kReach * kBox + kReach;
    double late;
    if constexpr (Forward) {
        s01 += lanes(cm + 1) * lanes(xk + 1);
        late = cm[-2] * xk[-2] + cm[-1] * xk[-1];
    } else {
        const Lanes back = lanes(cm - 2) * lanes(xk - 2);  // (c[-2] x[-2], c[-1] x[-1])
        // Swapped so that the nearest node ahead lands in the first lane, as x[k + 1] does in the
        // forward case. The backward update is thus the mirror of the forward one.
        s01 += Lanes{back[1], back[0]};
        late = cm[2] * xk[2] + cm[1] * xk[1];
    }
    x[k] = (b[k] - (((s01[0] + s01[1]) + (s23[0] + s23[1])) + s4) - late) * coef_inv[k];
}

// Asks for two cache lines of 64 bytes, as a box of 25 floats takes 100 bytes. An index past the
// last node does nothing, so callers need not test for the end of the level.
void Level::prefetch_box(std::size_t k) const noexcept {
    if (k >= size()) return;
    const char* p = reinterpret_cast<const char*>(coef.data() + k * (kBox * kBox));
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

// Update for a node within kReach of an edge on a dense level, where the box would reach outside.
// Such a node has either an explicit row or the identity row x = b, and e is kept as in
// column_taps.
template <bool Forward>
__attribute__((always_inline)) inline void Level::relax_edge(std::size_t k, std::size_t& e, const double* __restrict b,
                                                             double* __restrict x) const noexcept {
    if constexpr (!Forward) e -= kind[k] == kException;
    if (kind[k] == kException)
        x[k] = (b[k] - row_product(e, x) + exc_diag[e] * x[k]) * exc_inv[e];
    else
        x[k] = b[k];
    if constexpr (Forward) e += kind[k] == kException;
}

// Relaxes one column of a dense level. Interior nodes go by their box without a look at their
// kind, and e moves only at nodes near an edge. Explicit rows of a dense level must therefore lie
// within kReach of an edge; one further in would leave e pointing at the wrong row for the nodes
// after it.
template <bool Forward>
void Level::column_dense(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
    const bool inner_col = i >= kReach && i + kReach < nc;
    std::size_t e = Forward ? exc_before[i] : exc_before[i + 1];
    for (std::size_t q = 0; q < nr; ++q) {
        const std::size_t j = Forward ? q : nr - 1 - q, k = i * nr + j;
        if (inner_col && j >= kReach && j + kReach < nr) {
            // Wrapped below 0 (backward): past the end, skipped.
            prefetch_box(Forward ? k + kPrefetchBoxes : k - kPrefetchBoxes);
            relax_dense<Forward>(k, b, x);
        } else {
            relax_edge<Forward>(k, e, b, x);
        }
    }
}

// Two columns of different sweeps, interleaved node by node, for columns at least kReach + 1
// apart. Since neither depends on the other, the order between them is free, and near the sides of
// the level they are simply run one after the other.
template <bool Forward>
__attribute__((always_inline)) inline void Level::column_dense_pair(std::size_t ia, std::size_t ib,
                                                                    const double* __restrict b,
                                                                    double* __restrict x) const noexcept {
    const bool inner = ia >= kReach && ia + kReach < nc && ib >= kReach && ib + kReach < nc;
    if (!inner) {
        column_dense<Forward>(ia, b, x);
        column_dense<Forward>(ib, b, x);
        return;
    }
    std::size_t ea = Forward ? exc_before[ia] : exc_before[ia + 1];
    std::size_t eb = Forward ? exc_before[ib] : exc_before[ib + 1];
    for (std::size_t q = 0; q < nr; ++q) {
        const std::size_t j = Forward ? q : nr - 1 - q, ka = ia * nr + j, kb = ib * nr + j;
        if (j >= kReach && j + kReach < nr) {
            prefetch_box(Forward ? ka + kPrefetchBoxes : ka - kPrefetchBoxes);
            prefetch_box(Forward ? kb + kPrefetchBoxes : kb - kPrefetchBoxes);
            relax_dense<Forward>(ka, b, x);
            relax_dense<Forward>(kb, b, x);
        } else {
            relax_edge<Forward>(ka, ea, b, x);
            relax_edge<Forward>(kb, eb, b, x);
        }
    }
}

#if REVAZUV_DENSE_AVX2
namespace {

// relax_dense<Forward, true> written with the AVX2 intrinsics: the same products
// and sums on every lane in the same order (so the same bits), without the round
// trips through the stack that the generic vector conversions compiled to (each
// box row's four floats converted in two halves through memory). c: node k's box,
// xk: x + k.
template <bool Forward>
__attribute__((target("avx2"), always_inline)) inline double relax_dense_avx2(const float* __restrict c,
                                                                              const double* __restrict xk,
                                                                              std::ptrdiff_t stride, double bk,
                                                                              double inv) noexcept {
    const double* __restrict x0 = xk - kReach * stride - kReach;
    // Lanes 0 to 3 hold the sums of box columns 0 to 3, so the low half corresponds to s01 and the
    // high half to s23 in relax_dense.
    __m256d s03 = _mm256_setzero_pd();
    double s4 = 0.0;
    for (int di = 0; di < kBox; ++di) {
        if (di == kReach) continue;
        const double* __restrict xr = x0 + di * stride;
        const float* __restrict cr = c + di * kBox;
        s03 = _mm256_add_pd(s03, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(cr)), _mm256_loadu_pd(xr)));
        s4 += static_cast<double>(cr[4]) * xr[4];
    }
    const float* cm = c + kReach * kBox + kReach;
    __m128d s01 = _mm256_castpd256_pd128(s03);
    const __m128d s23 = _mm256_extractf128_pd(s03, 1);
    double late;
    if constexpr (Forward) {
        // The 64-bit integer load brings in just the two floats needed. A full four-float load
        // would reach past them and, for the last box, past the end of coef.
        const __m128d cv = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cm + 1))));
        s01 = _mm_add_pd(s01, _mm_mul_pd(cv, _mm_loadu_pd(xk + 1)));
        late = cm[-2] * xk[-2] + cm[-1] * xk[-1];
    } else {
        const __m128d cv = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cm - 2))));
        const __m128d back = _mm_mul_pd(cv, _mm_loadu_pd(xk - 2));  // (c[-2] x[-2], c[-1] x[-1])
        // The shuffle swaps the two products, as Lanes{back[1], back[0]} does in relax_dense.
        s01 = _mm_add_pd(s01, _mm_shuffle_pd(back, back, 1));
        late = cm[2] * xk[2] + cm[1] * xk[1];
    }
    // The lanes are added as (0 + 1) + (2 + 3), then the fifth column, then late is taken off.
    // Horizontal additions in another order would break the match with the baseline build.
    const double a01 = _mm_cvtsd_f64(s01) + _mm_cvtsd_f64(_mm_unpackhi_pd(s01, s01));
    const double a23 = _mm_cvtsd_f64(s23) + _mm_cvtsd_f64(_mm_unpackhi_pd(s23, s23));
    return (bk - ((a01 + a23) + s4) - late) * inv;
}

// dense_row with the AVX2 intrinsics: each lane the same operations as dense_row's
// two-lane sums (box columns 0-3 down the rows), the fifth column apart.
__attribute__((target("avx2"), always_inline)) inline double dense_row_avx2(const float* __restrict c,
                                                                            const double* __restrict xk,
                                                                            std::ptrdiff_t stride) noexcept {
    const double* __restrict x0 = xk - kReach * stride - kReach;
    __m256d s03 = _mm256_setzero_pd();
    double s4 = 0.0;
    for (int di = 0; di < kBox; ++di) {
        const double* __restrict xr = x0 + di * stride;
        const float* __restrict cr = c + di * kBox;
        s03 = _mm256_add_pd(s03, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(cr)), _mm256_loadu_pd(xr)));
        s4 += static_cast<double>(cr[4]) * xr[4];
    }
    // The same split into halves and the same closing order as in dense_row.
    const __m128d s01 = _mm256_castpd256_pd128(s03), s23 = _mm256_extractf128_pd(s03, 1);
    const double a01 = _mm_cvtsd_f64(s01) + _mm_cvtsd_f64(_mm_unpackhi_pd(s01, s01));
    const double a23 = _mm_cvtsd_f64(s23) + _mm_cvtsd_f64(_mm_unpackhi_pd(s23, s23));
    return (a01 + a23) + s4;
}

}  // namespace

// column_dense_pair built for AVX2, with the same rule on the distance between the columns. It
// must be reached only when the processor has AVX2, which dense_pair ensures through wide_dense.
// The fallback for columns near the sides runs the baseline column_dense, which gives the same
// bits.
template <bool Forward>
__attribute__((target("avx2"), noinline)) void Level::column_dense_pair_avx2(std::size_t ia, std::size_t ib,
                                                                             const double* __restrict b,
                                                                             double* __restrict x) const noexcept {
    const bool inner = ia >= kReach && ia + kReach < nc && ib >= kReach && ib + kReach < nc;
    if (!inner) {
        column_dense<Forward>(ia, b, x);
        column_dense<Forward>(ib, b, x);
        return;
    }
    std::size_t ea = Forward ? exc_before[ia] : exc_before[ia + 1];
    std::size_t eb = Forward ? exc_before[ib] : exc_before[ib + 1];
    const auto stride = static_cast<std::ptrdiff_t>(nr);
    // Plain pointers taken once, so the loop does not fetch them again from the vectors at every
    // node.
    const float* const cf = coef.data();
    const double* const inv = coef_inv.data();
    const std::size_t n = size();
    // The boxes kPrefetchBoxes ahead (see prefetch_box), in line.
    const auto ahead = [ cf, n ](std::size_t k) __attribute__((always_inline)) {
        if (k >= n) return;
        const char* p = reinterpret_cast<const char*>(cf + k * (kBox * kBox));
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
    };
    for (std::size_t q = 0; q < nr; ++q) {
        const std::size_t j = Forward ? q : nr - 1 - q, ka = ia * nr + j, kb = ib * nr + j;
        if (j >= kReach && j + kReach < nr) {
            ahead(Forward ? ka + kPrefetchBoxes : ka - kPrefetchBoxes);
            ahead(Forward ? kb + kPrefetchBoxes : kb - kPrefetchBoxes);
            x[ka] = relax_dense_avx2<Forward>(cf + ka * (kBox * kBox), x + ka, stride, b[ka], inv[ka]);
            x[kb] = relax_dense_avx2<Forward>(cf + kb * (kBox * kBox), x + kb, stride, b[kb], inv[kb]);
        } else {
            relax_edge<Forward>(ka, ea, b, x);
            relax_edge<Forward>(kb, eb, b, x);
        }
    }
}

// The interior part of product_column on a dense level. The caller has already checked that column
// i is at least kReach from both sides, and it fills the first and last kReach nodes afterwards
// from the explicit and fixed rows. r is the column's own output, so it is indexed by j.
template <bool WithB>
__attribute__((target("avx2"), noinline)) void Level::dense_column_product_avx2(std::size_t i,
                                                                                const double* __restrict b,
                                                                                const double* __restrict x,
                                                                                double* __restrict r) const noexcept {
    const auto stride = static_cast<std::ptrdiff_t>(nr);
    const float* const cf = coef.data();
    for (std::size_t j = kReach; j + kReach < nr; ++j) {
        const std::size_t k = i * nr + j;
        const double s = dense_row_avx2(cf + k * (kBox * kBox), x + k, stride);
        if constexpr (WithB)
            r[j] = b[k] - s;
        else
            r[j] = s;
    }
}
#endif

// Gives the always_inline column_dense_pair a single body of its own, compiled for the baseline
// target, so that it is not expanded into each caller.
template <bool Forward>
__attribute__((noinline)) void Level::column_dense_pair_base(std::size_t ia, std::size_t ib, const double* __restrict b,
                                                             double* __restrict x) const noexcept {
    column_dense_pair<Forward>(ia, ib, b, x);
}

template <bool Forward>
void Level::dense_pair(std::size_t ia, std::size_t ib, const double* __restrict b,
                       double* __restrict x) const noexcept {
#if REVAZUV_DENSE_AVX2
    if (wide_dense) {
        column_dense_pair_avx2<Forward>(ia, ib, b, x);
        return;
    }
#endif
    column_dense_pair_base<Forward>(ia, ib, b, x);
}

// Prepares the storage for per-node boxes; nr and the level's size must be set first. A node left
// as set here relaxes to x = b, since its zero box sums to 0 and its inverse is 1.
void Level::init_dense() {
    for (int di = -kReach; di <= kReach; ++di)
        for (int dj = -kReach; dj <= kReach; ++dj)
            box_off[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)] =
                static_cast<std::ptrdiff_t>(di) * static_cast<std::ptrdiff_t>(nr) + dj;
    coef.assign(size() * (kBox * kBox), 0.0f);
    coef_inv.assign(size(), 1.0);
}

// Copies the constant stencil into node k's box. Only non-zero taps are written, so the other
// entries must still be zero from init_dense. The coefficients are rounded to float, while the
// inverse keeps the double value that relaxation uses.
void Level::stencil_to_box(std::size_t k) {
    float* c = coef.data() + k * (kBox * kBox);
    c[kReach * kBox + kReach] = static_cast<float>(centre);
    for (std::size_t t = 0; t < tap_c.size(); ++t)
        c[static_cast<std::size_t>((tap_di[t] + kReach) * kBox + tap_dj[t] + kReach)] = static_cast<float>(tap_c[t]);
    coef_inv[k] = inv_centre;
}

// Relaxes one column with the fastest kernel the level allows. plain keeps a sym13 level on the
// per-tap form. The cases count neighbours without the centre, one less than in tap_sum_switch,
// and any other count takes the run-time loop.
template <bool Forward>
void Level::column(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
    if (dense) {
        column_dense<Forward>(i, b, x);
    } else if (sym13 && !plain) {
        column13<Forward>(i, b, x);
    } else {
        switch (tap_c.size()) {
            case 12:  // a 13-point stencil
                column_taps<12, Forward>(i, b, x);
                break;
            case 20:  // the Galerkin levels' stencil: a 5 x 5 box without its corners
                column_taps<20, Forward>(i, b, x);
                break;
            case 24:  // the 5 x 5 stencils of the Galerkin levels
                column_taps<24, Forward>(i, b, x);
                break;
            default: column_taps<0, Forward>(i, b, x);
        }
    }
}

// Runs the given number of sweeps on x and, if r is not null, the product afterwards: rb - A x
// with WithB, otherwise A x. The sweeps are fused: at step t sweep s relaxes column t - 3 s, so
// that several sweeps work on columns still in cache. The outcome equals that of full sweeps one
// after another.
template <bool WithB>
void Level::smooth(const double* __restrict b, double* __restrict x, bool forward, std::size_t sweeps,
                   double* __restrict r, const double* __restrict rb) const noexcept {
    // The unfused form, a whole sweep at a time. It also takes sweeps == 0, for which sweeps - 1
    // below would wrap round.
    if (sweeps == 0 || plain) {
        for (std::size_t s = 0; s < sweeps; ++s)
            for (std::size_t t = 0; t < nc; ++t) {
                if (forward)
                    column<true>(t, b, x);
                else
                    column<false>(nc - 1 - t, b, x);
            }
        if (r) product<WithB>(rb, x, r);
        return;
    }
    // With two sweeps, last = 3 and trail = 6. At t = 6 sweep 0 relaxes column 6, sweep 1 column
    // 3, and the product is taken for column 0, which reads up to column 2, finished by sweep 1
    // one step before.
    const std::size_t last = kFuseLag * (sweeps - 1), trail = last + kReach + 1;
    // The extra steps let the trailing sweeps, and the product if asked for, reach the final
    // column. With nc = 10 and two sweeps this is 13 steps without r and 16 with it.
    const std::size_t steps = nc + (r ? trail : last);
    for (std::size_t t = 0; t < steps; ++t) {
        std::size_t s = 0;
        // On a level with sym13 the first two sweeps' columns go in pairs.
        if (sym13 && !dense && sweeps >= 2 && t >= kFuseLag && t < nc) {
            if (forward)
                column13_pair<true>(t, t - kFuseLag, b, x);
            else
                column13_pair<false>(nc - 1 - t, nc - 1 - t + kFuseLag, b, x);
            s = 2;
        } else if (!sym13 && !dense && has_regular && (tap_c.size() == 20 || tap_c.size() == 24) && sweeps >= 2 &&
                   t >= kFuseLag && t < nc) {
            // The Galerkin levels' constant stencil, likewise.
            const std::size_t ia = forward ? t : nc - 1 - t, ib = forward ? t - kFuseLag : nc - 1 - t + kFuseLag;
            if (tap_c.size() == 20) {
                if (forward)
                    column_taps_pair<20, true>(ia, ib, b, x);
                else
                    column_taps_pair<20, false>(ia, ib, b, x);
            } else {
                if (forward)
                    column_taps_pair<24, true>(ia, ib, b, x);
                else
                    column_taps_pair<24, false>(ia, ib, b, x);
            }
            // Sweeps 0 and 1 are done for this step, so the loop below goes on with the third, if
            // there is one.
            s = 2;
        } else if (dense && sweeps >= 2 && t >= kFuseLag && t < nc) {
            if (forward)
                dense_pair<true>(t, t - kFuseLag, b, x);
            else
                dense_pair<false>(nc - 1 - t, nc - 1 - t + kFuseLag, b, x);
            s = 2;
        }
        // The condition skips sweeps that have not started yet and keeps the unsigned difference
        // from wrapping. Sweeps that have already passed the last column are skipped by the test
        // on step.
        for (; s < sweeps && kFuseLag * s <= t; ++s) {
            const std::size_t step = t - kFuseLag * s;
            if (step >= nc) continue;
            if (forward)
                column<true>(step, b, x);
            else
                column<false>(nc - 1 - step, b, x);
        }
        if (r && t >= trail && t - trail < nc) {
            // The product follows in the direction of the sweeps. No later step changes a column
            // it reads, so it sees only final values of x.
            const std::size_t col = forward ? t - trail : nc - 1 - (t - trail);
            product_column<WithB>(col, rb, x, r + col * nr);
        }
    }
}

// The template bodies live in this file, so the forms that other files call must be instantiated
// here. A new combination used elsewhere needs a line of its own, or it will not link.
template void Level::product<true>(const double* __restrict, const double* __restrict,
                                   double* __restrict) const noexcept;
template void Level::product_column<true>(std::size_t, const double* __restrict, const double* __restrict,
                                          double* __restrict) const noexcept;
template void Level::product<false>(const double* __restrict, const double* __restrict,
                                    double* __restrict) const noexcept;
template void Level::smooth<true>(const double* __restrict, double* __restrict, bool, std::size_t, double* __restrict,
                                  const double* __restrict) const noexcept;
template void Level::smooth<false>(const double* __restrict, double* __restrict, bool, std::size_t, double* __restrict,
                                   const double* __restrict) const noexcept;

}  // namespace revazuv::min_curvature_level_detail
