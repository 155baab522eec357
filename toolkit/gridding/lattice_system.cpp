#include "toolkit/gridding/lattice_system.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "toolkit/foundation/cancel.hpp"
#include "toolkit/gridding/band_lu.hpp"

namespace revazuv {

namespace {

using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using ColMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using DirectLu = Eigen::SparseLU<ColMatrix, Eigen::COLAMDOrdering<int>>;

// Coarsest level of the hierarchy: solved by the direct LU (Options::coarsest_rows
// can ask for a larger one).
constexpr std::size_t kCoarsestRows = 4096;
// The same, and the Gauss-Seidel sweeps per side on the finest level and on dense
// levels, when anchors are dense (at least one node in kStripAnchorRatio): the
// system is then far better conditioned, and a smaller coarsest LU and fewer sweeps
// reach the tolerance in about one V-cycle more at less cost (see build_system).
constexpr std::size_t kCoarsestRowsDenseAnchors = 1024;
constexpr std::size_t kSweepsDenseAnchors = 2;
// Gauss-Seidel sweeps before and after each coarse correction. Three rather than
// two: on sparse anchors the Krylov iteration count falls by a fifth (1000 x 1000)
// to a third (500 x 500), which pays for the extra sweep.
constexpr std::size_t kSmoothingSweeps = 3;
// Krylov vectors kept before GMRES restarts. Measured on sparse anchors: 500 x 500
// with 250 anchors takes 54 iterations with 60 (70 with 40, 120 with 30); 1000 x 1000
// with 1000 anchors 50 (83 with 30), without a restart. The basis costs 8 bytes x 61
// per node.
constexpr std::size_t kRestart = 60;
// Nodes within this distance of each lattice edge form the edge strips that every
// level of the V-cycle solves exactly after its forward sweeps (see build_strips).
// Measured at 500 x 500 and 1000 x 1000 with 10 to 100 points per 10,000 nodes: 8
// often makes the iteration worse; 16 cuts it by a factor 2 to 4; 20 and 24 gain a
// few iterations more on some point sets but stall on others and cost more to build.
constexpr std::size_t kStripWidth = 16;
// Edge strips only while fewer than one node in this many is anchored.
constexpr std::size_t kStripAnchorRatio = 20;
// The dense-anchor settings (smaller coarsest level, fewer sweeps) from one node in
// this many anchored.
constexpr std::size_t kDenseAnchorRatio = 10;
// Reach of a level's stencil: every entry of a row lies within this many nodes of
// the row's own node along each axis (a 5 x 5 box).
constexpr int kReach = 2;
constexpr int kBox = 2 * kReach + 1;
// A coarse level holds its rows dense (node x 25 boxes) once more than one row in
// this many is explicit.
constexpr std::size_t kDenseRatio = 4;
// The symmetric 13-point stencil's five distinct coefficients, by tap (di, dj):
// (0, +-1), (0, +-2), (+-1, 0), (+-2, 0), (+-1, +-1).
constexpr int slot13(int di, int dj) noexcept {
    return di == 0 ? (dj == 1 || dj == -1 ? 0 : 1) : (dj == 0 ? (di == 1 || di == -1 ? 2 : 3) : 4);
}
// The inverse of a row's diagonal that the smoothing divides by: 1 / diag, or
// 1 / the row's largest magnitude where diag is nearly zero (1 for an empty row).
double inverse_diagonal(double diag, double largest) noexcept {
    return std::abs(diag) > 1e-12 * largest ? 1.0 / diag : (largest > 0.0 ? 1.0 / largest : 1.0);
}
// Preconditioned Krylov vectors kept per restart cycle (see Impl::kept). Dense
// anchors converge in 6 to 9 iterations, sparse ones in 8 to 30 at 500 x 500 to
// 2000 x 2000; a cycle longer than this pays the last V-cycle as before.
constexpr std::size_t kKeptPreconditioned = 24;
static_assert(kKeptPreconditioned >= 2, "the update without kept vectors uses two of them as scratch");
// Rows of a block of the Krylov vectors kept in cache while the basis streams past
// (forming a GMRES update).
constexpr std::size_t kBlock = 8192;
// Refinement steps a solve with an error bound takes at most.
constexpr std::size_t kMaxRefinements = 12;
// Relative residual each refinement step's correction is solved to.
constexpr double kRefinementTolerance = 1e-3;

double dot(std::span<const double> a, std::span<const double> b) noexcept {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

double norm(std::span<const double> a) noexcept { return std::sqrt(dot(a, a)); }

// r = b - A x
void residual(const RowMatrix& a, std::span<const double> b, std::span<const double> x, std::span<double> r) noexcept {
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    const double* val = a.valuePtr();
    const auto rows = static_cast<std::size_t>(a.rows());
    for (std::size_t k = 0; k < rows; ++k) {
        double s = b[k];
        for (int q = outer[k]; q < outer[k + 1]; ++q) s -= val[q] * x[static_cast<std::size_t>(inner[q])];
        r[k] = s;
    }
}

// Prolongation weights along one axis from `coarse` nodes to `fine` nodes: fine
// node 2c is coarse node c and an odd node is the mean of its two neighbours (the
// last odd node of an even count is extrapolated from the last two coarse nodes).
struct AxisWeights {
    std::vector<std::array<std::uint32_t, 2>> index;
    std::vector<std::array<double, 2>> weight;
    // The transpose: the fine nodes each coarse node reaches, with their weights.
    std::vector<std::uint32_t> child_start, child;
    std::vector<double> child_weight;
};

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
            w.index[f] = {fi / 2, fi / 2};
            w.weight[f] = {1.0, 0.0};
        } else {
            const std::uint32_t first = std::min<std::uint32_t>(fi / 2, static_cast<std::uint32_t>(coarse) - 2);
            const double t = 0.5 * fi - first;  // 0.5, or 1.5 past the last coarse node
            w.index[f] = {first, first + 1};
            w.weight[f] = {1.0 - t, t};
        }
    }
    w.child_start.assign(coarse + 1, 0);
    for (std::size_t f = 0; f < fine; ++f)
        for (int a = 0; a < 2; ++a)
            if (w.weight[f][a] != 0.0) ++w.child_start[w.index[f][a] + 1];
    for (std::size_t c = 0; c < coarse; ++c) w.child_start[c + 1] += w.child_start[c];
    w.child.resize(w.child_start[coarse]);
    w.child_weight.resize(w.child_start[coarse]);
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

std::size_t coarser(std::size_t n) noexcept { return n >= 8 ? (n + 1) / 2 : n; }

// Two lanes of doubles: a dense box row's first four coefficients times x, two at
// a time, with the operations (and their order per lane) of the scalar sums.
using Lanes = double __attribute__((vector_size(16)));
using FloatLanes = float __attribute__((vector_size(8)));
inline Lanes lanes(const double* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes lanes(const float* p) noexcept {
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Lanes);
}

// Four lanes (AVX2): a dense box row's first four coefficients times x at once, each
// lane the same operations as the corresponding lane of the two Lanes above. Loaded
// in place (no function returns one: a 32-byte vector in baseline code would change
// the calling convention).
using Lanes4 = double __attribute__((vector_size(32)));
using FloatLanes4 = float __attribute__((vector_size(16)));

// The dense sweeps' AVX2 variant, chosen at run time where the processor has it (the
// build targets every x86-64); it gives the same bits as the baseline's.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define REVAZUV_DENSE_AVX2 1
bool have_avx2() noexcept {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#else
#define REVAZUV_DENSE_AVX2 0
bool have_avx2() noexcept { return false; }
#endif

// Dense boxes asked for ahead of a sweep (see Grid::prefetch_box).
constexpr std::size_t kPrefetchBoxes = 24;
// Columns each of the Gauss-Seidel sweeps run together runs behind the one before it
// (see Grid::smooth): at least kReach + 1.
constexpr std::size_t kFuseLag = 3;

// Kinds of rows of a level.
constexpr std::uint8_t kRegular = 0;    // the level's constant stencil
constexpr std::uint8_t kException = 1;  // a row of its own (near an edge or an anchor)
constexpr std::uint8_t kFixed = 2;      // identity row: an anchor, or a node nothing reaches

// out[j] = base[j] - sum_t c[t] x[j + off[t]] (Minus), or the sum alone, for j < len.
// With the tap count known at compile time (N) every tap is summed in one pass per
// element, which vectorises along j: a pass per tap would load and store out once
// per tap (measured on a 1000 x 1000 product with 13 taps: 7.3 ms in passes per tap,
// 2.7 ms fused).
template <std::size_t N, bool Minus>
__attribute__((always_inline)) inline void tap_sum(double* __restrict out, const double* __restrict base, const double* __restrict x,
             const std::ptrdiff_t* off, const double* c, std::size_t taps, std::size_t len) noexcept {
    if constexpr (N > 0) {
        std::ptrdiff_t o[N];
        double w[N];
        for (std::size_t t = 0; t < N; ++t) {
            o[t] = off[t];
            w[t] = c[t];
        }
        // The taps in order from base (or zero): the same operations, in the same
        // order, as a pass per tap.
        for (std::size_t j = 0; j < len; ++j) {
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

template <bool Minus>
__attribute__((always_inline)) inline void tap_sum_switch(double* __restrict out, const double* __restrict base,
                                                          const double* __restrict x, const std::ptrdiff_t* off,
                                                          const double* c, std::size_t taps, std::size_t len) noexcept {
    switch (taps) {
        case 13:  // the 13-point stencil of the finest level
            tap_sum<13, Minus>(out, base, x, off, c, taps, len);
            break;
        case 25:  // the 5 x 5 stencils of the Galerkin levels
            tap_sum<25, Minus>(out, base, x, off, c, taps, len);
            break;
        default:
            tap_sum<0, Minus>(out, base, x, off, c, taps, len);
    }
}

#if REVAZUV_DENSE_AVX2
// The same compiled for AVX2: four elements per vector, each with the baseline's
// operations in its order (element-wise, no sum reassociated), so the same bits.
template <bool Minus>
__attribute__((target("avx2"), noinline)) void tap_sum_avx2(double* __restrict out, const double* __restrict base,
                                                            const double* __restrict x, const std::ptrdiff_t* off,
                                                            const double* c, std::size_t taps, std::size_t len) noexcept {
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

// Whether node k of an ncol x nrow lattice (column-major, nrow nodes a column) lies at
// least kReach nodes inside it, where the stencil's taps need no bounds checks.
bool in_stencil_band(std::size_t k, std::size_t ncol, std::size_t nrow) noexcept {
    const std::size_t i = k / nrow, j = k % nrow;
    return i >= kReach && i + kReach < ncol && j >= kReach && j + kReach < nrow;
}

// One level of the hierarchy: a whole lattice whose operator is held as a constant
// stencil for the regular rows plus explicit rows for the others. Regular rows lie
// at least kReach nodes inside the lattice, so their taps need no bounds checks, and
// the products run as a few vectorised passes along each column.
struct Grid {
    std::size_t nc = 0, nr = 0;
    std::size_t size() const noexcept { return nc * nr; }

    // The constant stencil: centre and the other nonzero taps.
    bool has_regular = false;
    double centre = 0.0, inv_centre = 0.0;
    std::vector<int> tap_di, tap_dj;
    std::vector<std::ptrdiff_t> tap_off;
    std::vector<double> tap_c;
    std::vector<std::ptrdiff_t> forward_off, backward_off;
    std::vector<double> forward_c, backward_c;
    // The stencil is the symmetric 13-point one: coefficients of (0, +-1), (0, +-2),
    // (+-1, 0), (+-2, 0) and (+-1, +-1), each tap of the sweeps' orders at the place
    // kFwd13 / kBwd13 give (see sum13).
    bool sym13 = false;
    double sym_c[5] = {};
    // Sweeps one after the other, node by node through relax, and products apart
    // (Options::fused_sweeps off).
    bool plain = false;
    // All taps with the centre first, for products.
    std::vector<std::ptrdiff_t> all_off;
    std::vector<double> all_c;

    std::vector<std::uint8_t> kind;
    // Explicit rows in node order, as (flat column, value) with the inverse of their
    // diagonal for the smoother.
    std::vector<std::uint32_t> exc_node, exc_start, exc_col;
    std::vector<double> exc_val, exc_inv, exc_diag;
    // Explicit rows in the columns before column i (nc + 1 counts).
    std::vector<std::uint32_t> exc_before;
    std::vector<std::uint32_t> fixed_node;
    // Fixed nodes in the columns before column i (nc + 1 counts).
    std::vector<std::uint32_t> fixed_before;
    // Dense levels (coarse levels where anchors make most rows explicit): every node
    // at least kReach inside the lattice holds its own row as a 5 x 5 box of
    // coefficients at fixed offsets (coef[k * 25 + box position]), with the inverse
    // of its diagonal, so products and sweeps over them need no index gather; the
    // explicit rows then hold only the nodes of the two outer rings.
    bool dense = false;
    // The fused dense sweeps (see dense_pair) and the stencil products on four lanes.
    bool wide_dense = false;
    std::vector<float> coef;
    std::vector<double> coef_inv;
    std::array<std::ptrdiff_t, kBox * kBox> box_off{};

    bool interior(std::size_t k) const noexcept { return in_stencil_band(k, nc, nr); }

    // Transfer to the next coarser level, and its scratch (coarse columns by fine rows).
    AxisWeights wi, wj;
    std::vector<double> tmp;
    // V-cycle vectors: solution, right-hand side, residual; full-multigrid start:
    // right-hand side, approximation, residual and correction.
    std::vector<double> x, b, res, fb, fx, fr, fe;
    // Edge strips: the nodes within kStripWidth of each edge in four blocks (left
    // and right columns whole, bottom and top rows between them), each solved exactly
    // as a band system after the forward sweeps.
    struct Strip {
        std::vector<std::uint32_t> node;  // block order: along the edge, then across
        std::vector<std::int32_t> exc;    // explicit row of each node, or -1
        BandLu lu;
    };
    std::vector<Strip> strips;
    std::vector<double> strip_r;

    void set_stencil(const std::array<double, kBox * kBox>& box) {
        tap_di.clear();
        tap_dj.clear();
        tap_off.clear();
        tap_c.clear();
        centre = box[kReach * kBox + kReach];
        for (int di = -kReach; di <= kReach; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj) {
                const double c = box[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)];
                if ((di == 0 && dj == 0) || c == 0.0) continue;
                tap_di.push_back(di);
                tap_dj.push_back(dj);
                tap_off.push_back(static_cast<std::ptrdiff_t>(di) * static_cast<std::ptrdiff_t>(nr) + dj);
                tap_c.push_back(c);
            }
        // Sweep orders: forward, taps on later nodes first and then the earlier ones
        // from the farthest to the nearest; backward, the mirror.
        std::vector<std::size_t> order(tap_c.size());
        for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
        const auto arrange = [&](bool forward, std::vector<std::ptrdiff_t>& o, std::vector<double>& cv) {
            std::vector<std::size_t> ord = order;
            std::stable_sort(ord.begin(), ord.end(), [&](std::size_t p, std::size_t q) {
                const std::ptrdiff_t a = forward ? tap_off[p] : -tap_off[p], b = forward ? tap_off[q] : -tap_off[q];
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
        all_off.assign(1, 0);
        all_c.assign(1, centre);
        all_off.insert(all_off.end(), tap_off.begin(), tap_off.end());
        all_c.insert(all_c.end(), tap_c.begin(), tap_c.end());
        has_regular = centre != 0.0 && std::isfinite(centre);
        inv_centre = has_regular ? 1.0 / centre : 0.0;
        // The symmetric 13-point stencil (the finest level's): its sweeps take sum13.
        const auto at = [&](int di, int dj) { return box[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)]; };
        sym_c[0] = at(0, 1);
        sym_c[1] = at(0, 2);
        sym_c[2] = at(1, 0);
        sym_c[3] = at(2, 0);
        sym_c[4] = at(1, 1);
        sym13 = has_regular && tap_c.size() == 12 && nc > 2 * kReach && nr > 2 * kReach;
        for (std::size_t t = 0; t < 12 && sym13; ++t) {
            const auto coef = [&](int di, int dj) { return sym_c[static_cast<std::size_t>(slot13(di, dj))]; };
            const int fi = kFwd13[t][0], fj = kFwd13[t][1], bi = kBwd13[t][0], bj = kBwd13[t][1];
            sym13 = forward_off[t] == fi * static_cast<std::ptrdiff_t>(nr) + fj && forward_c[t] == coef(fi, fj) &&
                    backward_off[t] == bi * static_cast<std::ptrdiff_t>(nr) + bj && backward_c[t] == coef(bi, bj);
        }
    }

    // Index into the explicit rows of node k (which must have one).
    std::size_t exception_of(std::size_t k) const noexcept {
        return static_cast<std::size_t>(
            std::lower_bound(exc_node.begin(), exc_node.end(), static_cast<std::uint32_t>(k)) - exc_node.begin());
    }

    void finish_exceptions() {
        exc_inv.assign(exc_node.size(), 0.0);
        exc_diag.assign(exc_node.size(), 0.0);
        for (std::size_t e = 0; e < exc_node.size(); ++e) {
            double diag = 0.0, largest = 0.0;
            for (std::uint32_t q = exc_start[e]; q < exc_start[e + 1]; ++q) {
                if (exc_col[q] == exc_node[e]) diag += exc_val[q];
                largest = std::max(largest, std::abs(exc_val[q]));
            }
            exc_diag[e] = diag;
            exc_inv[e] = inverse_diagonal(diag, largest);
        }
        exc_before.assign(nc + 1, 0);
        for (const std::uint32_t k : exc_node) ++exc_before[k / nr + 1];
        for (std::size_t i = 0; i < nc; ++i) exc_before[i + 1] += exc_before[i];
        fixed_node.clear();
        for (std::size_t k = 0; k < kind.size(); ++k)
            if (kind[k] == kFixed) fixed_node.push_back(static_cast<std::uint32_t>(k));
        fixed_before.assign(nc + 1, 0);
        for (const std::uint32_t k : fixed_node) ++fixed_before[k / nr + 1];
        for (std::size_t i = 0; i < nc; ++i) fixed_before[i + 1] += fixed_before[i];
    }

    // Explicit row e times x, summed in four independent parts.
    double row_product(std::size_t e, const double* __restrict x) const noexcept {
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

    // Dense row of interior node k times x.
    double dense_row(std::size_t k, const double* __restrict x) const noexcept {
        const float* __restrict c = coef.data() + k * (kBox * kBox);
        const auto stride = static_cast<std::ptrdiff_t>(nr);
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
        return ((s01[0] + s01[1]) + (s23[0] + s23[1])) + s4;
    }

    // r = b - A x, or r = A x without b, column by column: every node's entry is
    // written by its own column's rows alone.
    template <bool WithB>
    void product(const double* __restrict b, const double* __restrict x, double* __restrict r) const noexcept {
        for (std::size_t i = 0; i < nc; ++i) product_column<WithB>(i, b, x, r);
    }

    // The rows of lattice column i.
    template <bool WithB>
    void product_column(std::size_t i, const double* __restrict b, const double* __restrict x,
                        double* __restrict r) const noexcept {
        if (i >= kReach && i + kReach < nc) {
            if (dense) {
                for (std::size_t j = kReach; j + kReach < nr; ++j) {
                    const std::size_t k = i * nr + j;
                    const double s = dense_row(k, x);
                    if constexpr (WithB)
                        r[k] = b[k] - s;
                    else
                        r[k] = s;
                }
            } else if (has_regular && nr > 2 * kReach) {
                const std::size_t base = i * nr + kReach;
                tap_sum_any<WithB>(r + base, WithB ? b + base : nullptr, x + base, all_off.data(), all_c.data(),
                                   all_c.size(), nr - 2 * kReach, wide_dense);
            }
        }
        for (std::size_t e = exc_before[i]; e < exc_before[i + 1]; ++e) {
            const double s = row_product(e, x);
            const std::size_t k = exc_node[e];
            if constexpr (WithB)
                r[k] = b[k] - s;
            else
                r[k] = s;
        }
        for (std::size_t q = fixed_before[i]; q < fixed_before[i + 1]; ++q) {
            const std::uint32_t k = fixed_node[q];
            if constexpr (WithB)
                r[k] = b[k] - x[k];
            else
                r[k] = x[k];
        }
    }

    // Gauss-Seidel update of node k (e: its explicit row, when it has one). Taps:
    // the constant stencil's tap count when known at compile time, else 0. The
    // taps come in the sweep's order (`sweep_off`, `sweep_c`): those on nodes the
    // sweep has just updated last, so that the sum over the others does not wait
    // for the previous node's result.
    template <std::size_t Taps>
    void relax(std::size_t k, std::size_t e, const double* __restrict b, double* __restrict x,
               const std::ptrdiff_t* __restrict off, const double* __restrict c) const noexcept {
        switch (kind[k]) {
            case kRegular: {
                const double* xk = x + k;
                const std::size_t taps = Taps ? Taps : tap_c.size();
                double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
                std::size_t t = 0;
                if (taps >= 2) {
                    for (; t + 4 <= taps - 2; t += 4) {
                        s0 += c[t] * xk[off[t]];
                        s1 += c[t + 1] * xk[off[t + 1]];
                        s2 += c[t + 2] * xk[off[t + 2]];
                        s3 += c[t + 3] * xk[off[t + 3]];
                    }
                }
                for (; t < taps; ++t) s0 += c[t] * xk[off[t]];
                x[k] = (b[k] - ((s1 + s2) + s3) - s0) * inv_centre;
                break;
            }
            case kException: {
                // The row's product takes the diagonal term too: added back.
                x[k] = (b[k] - row_product(e, x) + exc_diag[e] * x[k]) * exc_inv[e];
                break;
            }
            default:
                x[k] = b[k];
        }
    }

    // Gauss-Seidel over lattice column i, in the sweep's direction (forward: j up;
    // backward: j down), by relax with `Taps` taps.
    template <std::size_t Taps, bool Forward>
    void column_taps(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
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
            for (std::size_t k = (i + 1) * nr; k-- > i * nr;) {
                e -= kd[k] == kException;
                relax<Taps>(k, e, b, x, off, c);
            }
        }
    }

    // The 13-point stencil's taps in the sweeps' orders (see set_stencil), as (di, dj).
    static constexpr int kFwd13[12][2] = {{0, 1}, {0, 2}, {1, -1}, {1, 0}, {1, 1}, {2, 0},
                                          {-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}};
    static constexpr int kBwd13[12][2] = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1},
                                          {2, 0}, {1, 1}, {1, 0}, {1, -1}, {0, 2}, {0, 1}};

    // Gauss-Seidel value of a regular node inside the band by the symmetric 13-point
    // stencil, on one node (V = double) or on two nodes in the lanes of a vector
    // (V = Lanes): relax<12>'s products and sums in its order (so the same result bit
    // for bit), with the taps read by load(offset) at fixed offsets from the node in
    // the five columns around it, and the five distinct coefficients cs held in
    // registers. A sweep with offsets and coefficients read from tables spends most
    // of its time on those loads.
    template <bool Forward, class V, class Load>
    __attribute__((always_inline)) static V sum13(V bk, V inv, const V (&cs)[5], std::ptrdiff_t stride,
                                                  const Load& load) noexcept {
        const auto tap = [&]<int T>() __attribute__((always_inline)) {
            constexpr int di = Forward ? kFwd13[T][0] : kBwd13[T][0], dj = Forward ? kFwd13[T][1] : kBwd13[T][1];
            constexpr int slot = slot13(di, dj);
            return cs[slot] * load(di * stride + dj);
        };
        V s0 = {}, s1 = {}, s2 = {}, s3 = {};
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

    // Gauss-Seidel update of node j of column i on a level whose constant stencil is
    // the symmetric 13-point one (sym13), e its count of exceptions before (forward)
    // or after (backward) kept in step: inside the band (inner_col: column i is) by
    // sum13, elsewhere by relax.
    template <bool Forward>
    void node13(std::size_t i, std::size_t j, std::size_t& e, bool inner_col, const double* __restrict b,
                double* __restrict x, const std::ptrdiff_t* off, const double* c, std::ptrdiff_t stride,
                const double (&cs)[5]) const noexcept {
        const std::size_t k = i * nr + j;
        const std::uint8_t kk = kind[k];
        if constexpr (!Forward) e -= kk == kException;
        if (inner_col && kk != kException && j >= kReach && j + kReach < nr) {
            const double* const xc = x + k;
            const double v = sum13<Forward>(b[k], inv_centre, cs, stride,
                                             [xc](std::ptrdiff_t o) __attribute__((always_inline)) { return xc[o]; });
            x[k] = kk == kFixed ? b[k] : v;
        } else {
            relax<12>(k, e, b, x, off, c);
        }
        if constexpr (Forward) e += kk == kException;
    }

    // Gauss-Seidel over lattice column i of a level with sym13, in the sweep's
    // direction, by node13.
    template <bool Forward>
    void column13(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
        const std::ptrdiff_t* off = Forward ? forward_off.data() : backward_off.data();
        const double* c = Forward ? forward_c.data() : backward_c.data();
        const auto stride = static_cast<std::ptrdiff_t>(nr);
        const double cs[5] = {sym_c[0], sym_c[1], sym_c[2], sym_c[3], sym_c[4]};
        const bool inner_col = i >= kReach && i + kReach < nc;
        std::size_t e = Forward ? exc_before[i] : exc_before[i + 1];
        for (std::size_t q = 0; q < nr; ++q)
            node13<Forward>(i, Forward ? q : nr - 1 - q, e, inner_col, b, x, off, c, stride, cs);
    }

    // Two columns ia and ib of a level with sym13 at once, node j of both in turn:
    // columns that the fused sweeps (see smooth) work on in the same step neither
    // read nor write each other's nodes, so where both nodes are regular or anchored
    // inside the band they are updated together in the two lanes of a vector by
    // sum13 (each lane the same result bit for bit); elsewhere one after the other
    // by node13, as column13 does.
    template <bool Forward>
    void column13_pair(std::size_t ia, std::size_t ib, const double* __restrict b,
                       double* __restrict x) const noexcept {
        const std::uint8_t* kd = kind.data();
        const std::ptrdiff_t* off = Forward ? forward_off.data() : backward_off.data();
        const double* c = Forward ? forward_c.data() : backward_c.data();
        const auto stride = static_cast<std::ptrdiff_t>(nr);
        const double cs[5] = {sym_c[0], sym_c[1], sym_c[2], sym_c[3], sym_c[4]};
        const Lanes cv[5] = {{cs[0], cs[0]}, {cs[1], cs[1]}, {cs[2], cs[2]}, {cs[3], cs[3]}, {cs[4], cs[4]}};
        const Lanes inv = {inv_centre, inv_centre};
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
            const Lanes v = sum13<Forward>(Lanes{b[ka], b[kb]}, inv, cv, stride,
                                           [xa, xb](std::ptrdiff_t o) __attribute__((always_inline)) {
                                               return Lanes{xa[o], xb[o]};
                                           });
            x[ka] = ta == kFixed ? b[ka] : v[0];
            x[kb] = tb == kFixed ? b[kb] : v[1];
        }
    }

    // r = b - A x with the sums in extended precision (long double), rounded to
    // double at the end: the residual of a solution accurate to near the rounding
    // of x itself, which a double residual of this ill-conditioned operator cannot
    // see (its own rounding, about 1e-16 of 16 |x|, is amplified by the inverse).
    // Returns the largest |b| - the scale of the right-hand side.
    void residual_extended(const double* b, const double* x, double* r) const noexcept {
        using L = long double;
        for (std::size_t i = 0; i < nc; ++i) {
            if (!dense && has_regular && i >= kReach && i + kReach < nc && nr > 2 * kReach) {
                for (std::size_t j = kReach; j + kReach < nr; ++j) {
                    const std::size_t k = i * nr + j;
                    if (kind[k] != kRegular) continue;
                    L s = static_cast<L>(b[k]);
                    for (std::size_t t = 0; t < all_c.size(); ++t)
                        s -= static_cast<L>(all_c[t]) * static_cast<L>(x[static_cast<std::ptrdiff_t>(k) + all_off[t]]);
                    r[k] = static_cast<double>(s);
                }
            } else {
                for (std::size_t j = 0; j < nr; ++j) {
                    const std::size_t k = i * nr + j;
                    if (kind[k] != kRegular) continue;
                    L s = static_cast<L>(b[k]);
                    for_row(k, [&](std::size_t col, double v) { s -= static_cast<L>(v) * static_cast<L>(x[col]); });
                    r[k] = static_cast<double>(s);
                }
            }
            for (std::size_t e = exc_before[i]; e < exc_before[i + 1]; ++e) {
                const std::size_t k = exc_node[e];
                L s = static_cast<L>(b[k]);
                for (std::uint32_t q = exc_start[e]; q < exc_start[e + 1]; ++q)
                    s -= static_cast<L>(exc_val[q]) * static_cast<L>(x[exc_col[q]]);
                r[k] = static_cast<double>(s);
            }
            for (std::size_t q = fixed_before[i]; q < fixed_before[i + 1]; ++q) {
                const std::uint32_t k = fixed_node[q];
                r[k] = b[k] - x[k];
            }
        }
    }

    // Calls f(column node, value) for each entry of node k's row.
    template <class F>
    void for_row(std::size_t k, F&& f) const {
        if (dense && kind[k] != kFixed && interior(k)) {
            const float* c = coef.data() + k * (kBox * kBox);
            for (std::size_t t = 0; t < kBox * kBox; ++t)
                if (c[t] != 0.0) f(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + box_off[t]), c[t]);
            return;
        }
        switch (kind[k]) {
            case kRegular:
                f(k, centre);
                for (std::size_t t = 0; t < tap_c.size(); ++t)
                    f(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + tap_off[t]), tap_c[t]);
                break;
            case kException: {
                const std::size_t e = exception_of(k);
                for (std::uint32_t q = exc_start[e]; q < exc_start[e + 1]; ++q) f(std::size_t{exc_col[q]}, exc_val[q]);
                break;
            }
            default:
                f(k, 1.0);
        }
    }

    // The edge strips of `width` nodes and their band LUs. A block found singular is
    // left out (the pointwise sweeps still cover it).
    void build_strips(std::size_t width) {
        strips.clear();
        // Only where the strips hold at most half the level: their LUs keep about
        // 8 width + 9 numbers per node, so on a lattice narrow for the width they
        // would cost more than the level itself (the pointwise sweeps serve it).
        if (nc < 2 * width || nr < 2 * width || 2 * (2 * width * nr + 2 * width * (nc - 2 * width)) > size()) return;
        const std::size_t wi = width, wj = width;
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
            st.exc.assign(m, -1);
            for (std::size_t p = 0; p < m; ++p)
                if (kind[st.node[p]] == kException && !(dense && interior(st.node[p])))
                    st.exc[p] = static_cast<std::int32_t>(exception_of(st.node[p]));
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

    // Row k of the level times x (e: its explicit row, or -1).
    double row_times(std::size_t k, std::int32_t e, const double* __restrict x) const noexcept {
        if (dense && interior(k)) return dense_row(k, x);
        switch (kind[k]) {
            case kRegular: {
                double s = centre * x[k];
                for (std::size_t t = 0; t < tap_c.size(); ++t) s += tap_c[t] * x[static_cast<std::ptrdiff_t>(k) + tap_off[t]];
                return s;
            }
            case kException:
                return row_product(static_cast<std::size_t>(e), x);
            default:
                return x[k];
        }
    }

    // Each edge strip in turn: x += (its block)^-1 (b - A x) on its nodes.
    void smooth_strips(const double* __restrict b, double* __restrict x) noexcept {
        for (const Strip& st : strips) {
            const std::size_t m = st.node.size();
            double* r = strip_r.data();
            for (std::size_t p = 0; p < m; ++p) r[p] = b[st.node[p]] - row_times(st.node[p], st.exc[p], x);
            st.lu.solve(r);
            for (std::size_t p = 0; p < m; ++p) x[st.node[p]] += r[p];
        }
    }

    // Gauss-Seidel update of interior node k of a dense level: the taps on the
    // nodes the sweep has just updated (same column, before k in the sweep's
    // direction) are summed last, so the rest does not wait for them.
    template <bool Forward, bool Wide = false>
    __attribute__((always_inline)) void relax_dense(std::size_t k, const double* __restrict b,
                                                    double* __restrict x) const noexcept {
        const float* __restrict c = coef.data() + k * (kBox * kBox);
        const double* __restrict xk = x + k;
        const auto stride = static_cast<std::ptrdiff_t>(nr);
        const double* __restrict x0 = xk - kReach * stride - kReach;
        // Sums by box column as in dense_row, the own row's two taps ahead added to
        // the first two columns' sums.
        Lanes s01 = {0.0, 0.0}, s23 = {0.0, 0.0};
        double s4 = 0.0;
        if constexpr (Wide) {
            // The four column sums in one vector: per lane the products and sums above.
            Lanes4 s03 = {0.0, 0.0, 0.0, 0.0};
            for (int di = 0; di < kBox; ++di) {
                if (di == kReach) continue;
                const double* __restrict xr = x0 + di * stride;
                const float* __restrict cr = c + di * kBox;
                FloatLanes4 cf;
                Lanes4 xv;
                std::memcpy(&cf, cr, sizeof cf);
                std::memcpy(&xv, xr, sizeof xv);
                s03 += __builtin_convertvector(cf, Lanes4) * xv;
                s4 += static_cast<double>(cr[4]) * xr[4];
            }
            s01 = Lanes{s03[0], s03[1]};
            s23 = Lanes{s03[2], s03[3]};
        } else {
            for (int di = 0; di < kBox; ++di) {
                if (di == kReach) continue;
                const double* __restrict xr = x0 + di * stride;
                const float* __restrict cr = c + di * kBox;
                s01 += lanes(cr) * lanes(xr);
                s23 += lanes(cr + 2) * lanes(xr + 2);
                s4 += static_cast<double>(cr[4]) * xr[4];
            }
        }
        const float* cm = c + kReach * kBox + kReach;
        double late;
        if constexpr (Forward) {
            s01 += lanes(cm + 1) * lanes(xk + 1);
            late = cm[-2] * xk[-2] + cm[-1] * xk[-1];
        } else {
            const Lanes back = lanes(cm - 2) * lanes(xk - 2);  // (c[-2] x[-2], c[-1] x[-1])
            s01 += Lanes{back[1], back[0]};
            late = cm[2] * xk[2] + cm[1] * xk[1];
        }
        x[k] = (b[k] - (((s01[0] + s01[1]) + (s23[0] + s23[1])) + s4) - late) * coef_inv[k];
    }

    // Asks for the dense box of node k (100 bytes, two cache lines at most) ahead of
    // its use: the sweeps are bound by the boxes' memory traffic, and the hardware
    // prefetcher alone leaves them waiting (1000 x 1000 with 100,000 points: 1.31 s
    // without, 1.16-1.20 s with 16 to 48 boxes ahead).
    void prefetch_box(std::size_t k) const noexcept {
        if (k >= size()) return;
        const char* p = reinterpret_cast<const char*>(coef.data() + k * (kBox * kBox));
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
    }

    // Node k of a dense level's two outer rings by its explicit row (e: the index of
    // the next explicit row in the sweep's direction, stepped past k's) or the identity.
    template <bool Forward>
    __attribute__((always_inline)) void relax_edge(std::size_t k, std::size_t& e, const double* __restrict b,
                                                   double* __restrict x) const noexcept {
        if constexpr (!Forward) e -= kind[k] == kException;
        if (kind[k] == kException)
            x[k] = (b[k] - row_product(e, x) + exc_diag[e] * x[k]) * exc_inv[e];
        else
            x[k] = b[k];
        if constexpr (Forward) e += kind[k] == kException;
    }

    // The same on a dense level: the interior by its dense rows, the two outer rings
    // by their explicit (or identity) rows.
    template <bool Forward>
    void column_dense(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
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

    // Two columns of a dense level that the fused sweeps work on in the same step,
    // node j of both in turn (see column13_pair): interior nodes by relax_dense.
    template <bool Forward, bool Wide = false>
    __attribute__((always_inline)) void column_dense_pair(std::size_t ia, std::size_t ib, const double* __restrict b,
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
                relax_dense<Forward, Wide>(ka, b, x);
                relax_dense<Forward, Wide>(kb, b, x);
            } else {
                relax_edge<Forward>(ka, ea, b, x);
                relax_edge<Forward>(kb, eb, b, x);
            }
        }
    }

#if REVAZUV_DENSE_AVX2
    template <bool Forward>
    __attribute__((target("avx2"), noinline)) void column_dense_pair_avx2(std::size_t ia, std::size_t ib,
                                                                          const double* __restrict b,
                                                                          double* __restrict x) const noexcept {
        column_dense_pair<Forward, true>(ia, ib, b, x);
    }
#endif
    template <bool Forward>
    __attribute__((noinline)) void column_dense_pair_base(std::size_t ia, std::size_t ib, const double* __restrict b,
                                                          double* __restrict x) const noexcept {
        column_dense_pair<Forward, false>(ia, ib, b, x);
    }
    // The pair of dense columns through the AVX2 variant where the processor has it.
    template <bool Forward>
    void dense_pair(std::size_t ia, std::size_t ib, const double* __restrict b, double* __restrict x) const noexcept {
#if REVAZUV_DENSE_AVX2
        if (wide_dense) {
            column_dense_pair_avx2<Forward>(ia, ib, b, x);
            return;
        }
#endif
        column_dense_pair_base<Forward>(ia, ib, b, x);
    }

    // Empty dense boxes (identity rows) and their offsets.
    void init_dense() {
        for (int di = -kReach; di <= kReach; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj)
                box_off[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)] =
                    static_cast<std::ptrdiff_t>(di) * static_cast<std::ptrdiff_t>(nr) + dj;
        coef.assign(size() * (kBox * kBox), 0.0f);
        coef_inv.assign(size(), 1.0);
    }

    // The constant stencil into node k's dense box.
    void stencil_to_box(std::size_t k) {
        float* c = coef.data() + k * (kBox * kBox);
        c[kReach * kBox + kReach] = static_cast<float>(centre);
        for (std::size_t t = 0; t < tap_c.size(); ++t)
            c[static_cast<std::size_t>((tap_di[t] + kReach) * kBox + tap_dj[t] + kReach)] = static_cast<float>(tap_c[t]);
        coef_inv[k] = inv_centre;
    }

    template <bool Forward>
    void column(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept {
        if (dense) {
            column_dense<Forward>(i, b, x);
        } else if (sym13 && !plain) {
            column13<Forward>(i, b, x);
        } else {
            switch (tap_c.size()) {
                case 12:  // a 13-point stencil
                    column_taps<12, Forward>(i, b, x);
                    break;
                case 24:  // the 5 x 5 stencils of the Galerkin levels
                    column_taps<24, Forward>(i, b, x);
                    break;
                default:
                    column_taps<0, Forward>(i, b, x);
            }
        }
    }

    // `sweeps` lexicographic Gauss-Seidel sweeps (column by column), forward or
    // backward, run together in one pass over the lattice: sweep s works on the
    // column kFuseLag columns behind sweep s - 1. A row reaches kReach columns, so
    // each column sees exactly the values it sees when the sweeps run one after the
    // other (sweep s - 1 has passed the columns sweep s reads ahead, and sweep s has
    // not reached those sweep s - 1 reads behind): the same result bit for bit, with
    // the vectors and rows read from memory once for all the sweeps instead of once
    // per sweep.
    //
    // With `r`, the pass also forms r = b - A x (WithB) or r = A x of the result,
    // column by column kReach columns behind the last sweep, where the columns a row
    // reads are final and still in cache: the same rows as product() afterwards.
    template <bool WithB = true>
    void smooth(const double* __restrict b, double* __restrict x, bool forward, std::size_t sweeps,
                double* __restrict r = nullptr, const double* __restrict rb = nullptr) const noexcept {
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
        const std::size_t last = kFuseLag * (sweeps - 1), trail = last + kReach + 1;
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
            } else if (dense && sweeps >= 2 && t >= kFuseLag && t < nc) {
                if (forward)
                    dense_pair<true>(t, t - kFuseLag, b, x);
                else
                    dense_pair<false>(nc - 1 - t, nc - 1 - t + kFuseLag, b, x);
                s = 2;
            }
            for (; s < sweeps && kFuseLag * s <= t; ++s) {
                const std::size_t step = t - kFuseLag * s;
                if (step >= nc) continue;
                if (forward)
                    column<true>(step, b, x);
                else
                    column<false>(nc - 1 - step, b, x);
            }
            if (r && t >= trail && t - trail < nc) product_column<WithB>(forward ? t - trail : nc - 1 - (t - trail), rb, x, r);
        }
    }
};

// f(t, v) for each nonzero tap v of `stencil` (the kBox x kBox box, by rows) on node k of a lattice of nr rows, t
// the tap's node, in the box's order (di, then dj, from -kReach).
template <class F>
void for_each_tap(const double* stencil, std::size_t k, std::size_t nr, const F& f) {
    for (int di = -kReach; di <= kReach; ++di)
        for (int dj = -kReach; dj <= kReach; ++dj) {
            const double v = stencil[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)];
            if (v == 0.0) continue;
            f(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + di * static_cast<std::ptrdiff_t>(nr) + dj), v);
        }
}

// Level 0 from the system's entries. Returns false when an entry lies beyond the
// stencil's reach of its row's node (the hierarchy cannot hold such a system).
// With `given` (a 5 x 5 box of 25 values, by rows), the rows of the unknowns at least kReach inside the lattice are that
// stencil on their unknown nodes and `entries` hold only the other rows: the same
// level as from every row's entries, without reading a million rows to find them
// all equal to the stencil.
bool build_fine(Grid& g, const std::vector<SystemEntry>& entries, std::span<const std::size_t> unknown_nodes,
                const double* given = nullptr) {
    const std::size_t n = unknown_nodes.size(), nodes = g.size(), nr = g.nr;
    g.kind.assign(nodes, kFixed);
    for (const std::size_t k : unknown_nodes) g.kind[k] = kException;
    // Entries by row: read in place when they come in row order (as a lattice's rows
    // are laid), otherwise from a copy sorted by row.
    std::vector<SystemEntry> sorted;
    const SystemEntry* ent = entries.data();
    for (std::size_t q = 1; q < entries.size(); ++q)
        if (entries[q].row < entries[q - 1].row) {
            sorted = entries;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const SystemEntry& a, const SystemEntry& b) { return a.row < b.row; });
            ent = sorted.data();
            break;
        }
    std::vector<std::uint32_t> start(n + 1, 0);
    for (std::size_t q = 0; q < entries.size(); ++q) ++start[ent[q].row + 1];
    for (std::size_t u = 0; u < n; ++u) start[u + 1] += start[u];
    // Column of entry q as a node.
    const auto col_of = [&](std::uint32_t q) { return unknown_nodes[ent[q].col]; };

    using Box = std::array<double, kBox * kBox>;
    // The row of unknown u as a box around its node; false when it reaches further.
    // Position in the box of each flat offset a row in the band can reach (-1 for
    // none): inside the band no offset of the box wraps past a column's end, so the
    // flat offset alone says where an entry sits.
    const auto reach = static_cast<std::ptrdiff_t>(kReach) * static_cast<std::ptrdiff_t>(nr) + kReach;
    std::vector<std::int8_t> box_at(nr > 2 * kReach ? static_cast<std::size_t>(2 * reach + 1) : 0, -1);
    if (!box_at.empty())
        for (int di = -kReach; di <= kReach; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj)
                box_at[static_cast<std::size_t>(di * static_cast<std::ptrdiff_t>(nr) + dj + reach)] =
                    static_cast<std::int8_t>((di + kReach) * kBox + dj + kReach);
    const auto to_box = [&](std::size_t u, Box& box) {
        box.fill(0.0);
        const auto k = static_cast<std::ptrdiff_t>(unknown_nodes[u]);
        if (!box_at.empty() && g.interior(static_cast<std::size_t>(k))) {
            for (std::uint32_t q = start[u]; q < start[u + 1]; ++q) {
                const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(col_of(q)) - k + reach;
                if (d < 0 || d > 2 * reach || box_at[static_cast<std::size_t>(d)] < 0) return false;
                box[static_cast<std::size_t>(box_at[static_cast<std::size_t>(d)])] += ent[q].value;
            }
            return true;
        }
        const auto ki = k / static_cast<std::ptrdiff_t>(nr), kj = k % static_cast<std::ptrdiff_t>(nr);
        for (std::uint32_t q = start[u]; q < start[u + 1]; ++q) {
            const auto c = static_cast<std::ptrdiff_t>(col_of(q));
            const std::ptrdiff_t di = c / static_cast<std::ptrdiff_t>(nr) - ki, dj = c % static_cast<std::ptrdiff_t>(nr) - kj;
            if (std::abs(di) > kReach || std::abs(dj) > kReach) return false;
            box[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)] += ent[q].value;
        }
        return true;
    };
    const auto box_all_unknown = [&](std::size_t k) {
        for (int di = -kReach; di <= kReach; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj)
                if (g.kind[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + di * static_cast<std::ptrdiff_t>(nr) + dj)] ==
                    kFixed)
                    return false;
        return true;
    };

    // The constant stencil: the row of the first interior unknown whose whole box is unknown.
    Box stencil{};
    for (std::size_t u = 0; u < n; ++u) {
        const std::size_t k = unknown_nodes[u];
        if (g.interior(k) && box_all_unknown(k)) {
            if (given) {
                std::copy_n(given, kBox * kBox, stencil.begin());
            } else if (!to_box(u, stencil)) {
                continue;
            }
            g.set_stencil(stencil);
            break;
        }
    }
    // A row is regular when it equals the stencil on its unknown nodes (anchored
    // nodes hold zero in every vector the iteration forms, so their taps do not count).
    std::vector<std::uint32_t> row_of(nodes, 0);
    Box box;
    for (std::size_t u = 0; u < n; ++u) {
        const std::size_t k = unknown_nodes[u];
        row_of[k] = static_cast<std::uint32_t>(u);
        if (given && g.interior(k)) {
            // The stencil on its unknown nodes: the constant stencil when there is one.
            if (g.has_regular) g.kind[k] = kRegular;
            continue;
        }
        if (!to_box(u, box)) return false;
        if (!g.has_regular || !g.interior(k)) continue;
        bool same = true;
        for (int di = -kReach; di <= kReach && same; ++di)
            for (int dj = -kReach; dj <= kReach; ++dj) {
                const auto p = static_cast<std::size_t>((di + kReach) * kBox + dj + kReach);
                const std::size_t t =
                    static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + di * static_cast<std::ptrdiff_t>(nr) + dj);
                if (box[p] != (g.kind[t] == kFixed ? 0.0 : stencil[p])) {
                    same = false;
                    break;
                }
            }
        if (same) g.kind[k] = kRegular;
    }
    // The other rows explicitly, duplicates summed.
    g.exc_start.push_back(0);
    std::vector<std::pair<std::uint32_t, double>> rowbuf;
    for (std::size_t k = 0; k < nodes; ++k) {
        if (g.kind[k] != kException) continue;
        const std::uint32_t u = row_of[k];
        rowbuf.clear();
        if (given && g.interior(k))
            for_each_tap(given, k, nr, [&](std::size_t t, double v) {
                if (g.kind[t] != kFixed) rowbuf.emplace_back(static_cast<std::uint32_t>(t), v);
            });
        for (std::uint32_t q = start[u]; q < start[u + 1]; ++q)
            rowbuf.emplace_back(static_cast<std::uint32_t>(col_of(q)), ent[q].value);
        std::sort(rowbuf.begin(), rowbuf.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        g.exc_node.push_back(static_cast<std::uint32_t>(k));
        for (std::size_t q = 0; q < rowbuf.size(); ++q) {
            if (q > 0 && rowbuf[q].first == rowbuf[q - 1].first) {
                g.exc_val.back() += rowbuf[q].second;
            } else {
                g.exc_col.push_back(rowbuf[q].first);
                g.exc_val.push_back(rowbuf[q].second);
            }
        }
        g.exc_start.push_back(static_cast<std::uint32_t>(g.exc_col.size()));
    }
    g.finish_exceptions();
    return true;
}

// The Galerkin operator R A P of the next coarser level (R = P^T, anchored nodes of
// the finer level masked out of both transfers). Rows whose finer neighbourhood is
// all regular are the same everywhere: the constant stencil is computed once, and
// only the other rows are formed one by one.
void build_coarse(const Grid& f, Grid& c, bool dense_allowed) {
    const AxisWeights &wi = f.wi, &wj = f.wj;
    const std::size_t fnr = f.nr, cnr = c.nr;
    constexpr int kAcc = 4;  // a coarse row reaches at most this far
    constexpr int kAccBox = 2 * kAcc + 1;
    std::array<double, kAccBox * kAccBox> acc{};
    bool acc_outer_dirty = false;  // acc may hold nonzeros outside its central 5 x 5

    // The constant stencil of the finer level as a box.
    std::array<double, kBox * kBox> fstencil{};
    if (f.has_regular) {
        fstencil[kReach * kBox + kReach] = f.centre;
        for (std::size_t t = 0; t < f.tap_c.size(); ++t)
            fstencil[static_cast<std::size_t>((f.tap_di[t] + kReach) * kBox + f.tap_dj[t] + kReach)] = f.tap_c[t];
    }
    // Nonzero taps of the finer constant stencil: (position in a 7 x 7 box, value).
    std::vector<std::pair<int, double>> fnonzero;
    for (int di = 0; di < kBox; ++di)
        for (int dj = 0; dj < kBox; ++dj)
            if (fstencil[static_cast<std::size_t>(di * kBox + dj)] != 0.0)
                fnonzero.emplace_back(di * (2 * kReach + 3) + dj, fstencil[static_cast<std::size_t>(di * kBox + dj)]);
    // Row (ci, cj) into acc by the interior composition: a coarse node away from
    // the edges has the finer nodes 2c - 1, 2c, 2c + 1 as children along each axis
    // (weights 1/2, 1, 1/2), each finer row a 5 x 5 box, so R A lands in a 7 x 7 box
    // of finer columns around (2 ci, 2 cj), which P then folds onto the coarse 5 x 5
    // box. False (acc untouched) where that does not hold: near the edges, on an
    // axis not coarsened, or with a child held as a gathered explicit row.
    constexpr int kF = 2 * kReach + 3;  // 7
    constexpr double w[3] = {0.5, 1.0, 0.5};
    const bool both_coarsened = f.nc != c.nc && fnr != cnr;
    // On a finer level held as stencil and explicit rows, the 7 x 7 box R A of an
    // interior coarse row whose nine children are all regular or anchored depends
    // only on which children are anchored: the 512 boxes are summed once, in the
    // order the rows would sum them (children in order, the stencil's nonzero taps
    // in order), so each row reads its box instead of summing 9 x 13 taps.
    std::vector<double> child_boxes;
    if (both_coarsened && !f.dense && f.has_regular) {
        child_boxes.assign(std::size_t{512} * (kF * kF), 0.0);
        for (std::size_t mask = 0; mask < 512; ++mask) {
            double* fbox = child_boxes.data() + mask * (kF * kF);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    if (!(mask >> (a * 3 + b) & 1)) continue;
                    const double wf = w[a] * w[b];
                    double* out = fbox + a * kF + b;
                    for (const auto& [pos, v] : fnonzero) out[pos] += wf * v;
                }
        }
    }
    const auto galerkin_interior = [&](std::size_t ci, std::size_t cj) {
        if (!both_coarsened || ci < 2 || cj < 2 || 2 * ci + 3 + 1 >= f.nc || 2 * cj + 3 + 1 >= fnr) return false;
        const std::size_t fi0 = 2 * ci, fj0 = 2 * cj;
        double dense_box[kF * kF];
        const double* fbox = dense_box;
        if (f.dense) {
            std::fill(dense_box, dense_box + kF * kF, 0.0);
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b) {
                    const std::size_t fk =
                        (fi0 + static_cast<std::size_t>(a + 1) - 1) * fnr + fj0 + static_cast<std::size_t>(b + 1) - 1;
                    if (f.kind[fk] == kFixed) continue;
                    const double wf = w[a + 1] * w[b + 1];
                    double* out = dense_box + (a + 1) * kF + (b + 1);
                    const float* cf = f.coef.data() + fk * (kBox * kBox);
                    for (int di = 0; di < kBox; ++di)
                        for (int dj = 0; dj < kBox; ++dj) out[di * kF + dj] += wf * static_cast<double>(cf[di * kBox + dj]);
                }
        } else {
            // Regular children only (an explicit one takes the general path); the box
            // of this set of children from the table.
            if (child_boxes.empty()) return false;
            std::size_t mask = 0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    const std::uint8_t kd = f.kind[(fi0 + static_cast<std::size_t>(a) - 1) * fnr + fj0 + static_cast<std::size_t>(b) - 1];
                    if (kd == kException) return false;
                    mask |= static_cast<std::size_t>(kd == kRegular) << (a * 3 + b);
                }
            fbox = child_boxes.data() + mask * (kF * kF);
        }
        // The fold reaches the central 5 x 5 of acc only: the rest is cleared once
        // after a row of the general path wrote there.
        if (acc_outer_dirty) {
            acc.fill(0.0);
            acc_outer_dirty = false;
        } else {
            for (int di = -kReach; di <= kReach; ++di)
                std::fill_n(acc.data() + (di + kAcc) * kAccBox + kAcc - kReach, kBox, 0.0);
        }
        // P folds each finer column (p, q) of the 7 x 7 box onto the coarse nodes
        // around it, in the order of the loops over p and q; with p and q known at
        // compile time the parities and targets are constants.
        const std::uint8_t* kr0 = f.kind.data() + (fi0 - 3) * fnr + fj0 - 3;
        const auto fold = [&]<int P, int Q>() __attribute__((always_inline)) {
            constexpr int d = P - 3, e = Q - 3;
            constexpr int pa = (d - (d & 1)) / 2, pb = (e - (e & 1)) / 2;  // floor(d / 2), floor(e / 2)
            constexpr int at = (pa + kAcc) * kAccBox + pb + kAcc;
            const double v = fbox[P * kF + Q];
            if (v == 0.0 || kr0[static_cast<std::size_t>(P) * fnr + Q] == kFixed) return;
            double* a = acc.data() + at;
            if constexpr ((d & 1) == 0 && (e & 1) == 0) {
                a[0] += v;
            } else if constexpr ((d & 1) == 0) {
                a[0] += 0.5 * v;
                a[1] += 0.5 * v;
            } else if constexpr ((e & 1) == 0) {
                a[0] += 0.5 * v;
                a[kAccBox] += 0.5 * v;
            } else {
                a[0] += 0.25 * v;
                a[1] += 0.25 * v;
                a[kAccBox] += 0.25 * v;
                a[kAccBox + 1] += 0.25 * v;
            }
        };
        [&]<int... PQ>(std::integer_sequence<int, PQ...>) {
            (fold.template operator()<PQ / kF, PQ % kF>(), ...);
        }(std::make_integer_sequence<int, kF * kF>{});
        return true;
    };

    // Row (ci, cj) into acc.
    const auto galerkin_row = [&](std::size_t ci, std::size_t cj) {
        if (galerkin_interior(ci, cj)) return;
        acc.fill(0.0);
        acc_outer_dirty = true;
        const auto visit = [&](std::size_t gi, std::size_t gj, double a) {
            if (f.kind[gi * fnr + gj] == kFixed) return;
            for (int pa = 0; pa < 2; ++pa) {
                const double wa = wi.weight[gi][static_cast<std::size_t>(pa)];
                if (wa == 0.0) continue;
                const auto di = static_cast<std::ptrdiff_t>(wi.index[gi][static_cast<std::size_t>(pa)]) -
                                static_cast<std::ptrdiff_t>(ci);
                for (int pb = 0; pb < 2; ++pb) {
                    const double wb = wj.weight[gj][static_cast<std::size_t>(pb)];
                    if (wb == 0.0) continue;
                    const auto dj = static_cast<std::ptrdiff_t>(wj.index[gj][static_cast<std::size_t>(pb)]) -
                                    static_cast<std::ptrdiff_t>(cj);
                    acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)] += a * wa * wb;
                }
            }
        };
        for (std::uint32_t qa = wi.child_start[ci]; qa < wi.child_start[ci + 1]; ++qa)
            for (std::uint32_t qb = wj.child_start[cj]; qb < wj.child_start[cj + 1]; ++qb) {
                const std::size_t fi = wi.child[qa], fj = wj.child[qb], fk = fi * fnr + fj;
                const double wf = wi.child_weight[qa] * wj.child_weight[qb];
                // A fixed row's identity entry is dropped by visit() with every fixed column.
                f.for_row(fk, [&](std::size_t col, double v) { visit(col / fnr, col % fnr, wf * v); });
            }
    };

    // Coarse rows that can take the constant stencil: inside the band, and every
    // finer node within three of their centre regular.
    std::vector<std::uint8_t> clean(f.size(), 0);
    {
        constexpr std::size_t r = 3;
        std::vector<std::uint8_t> along(f.size(), 0);
        for (std::size_t i = 0; i < f.nc; ++i) {
            const std::uint8_t* k = f.kind.data() + i * fnr;
            std::uint8_t* a = along.data() + i * fnr;
            std::size_t run = 0;  // regular nodes ending at j
            for (std::size_t j = 0; j < fnr; ++j) {
                run = k[j] == kRegular ? run + 1 : 0;
                if (run >= 2 * r + 1) a[j - r] = 1;
            }
        }
        for (std::size_t j = 0; j < fnr; ++j) {
            std::size_t run = 0;
            for (std::size_t i = 0; i < f.nc; ++i) {
                run = along[i * fnr + j] ? run + 1 : 0;
                if (run >= 2 * r + 1) clean[(i - r) * fnr + j] = 1;
            }
        }
    }
    const std::size_t ri = f.nc == c.nc ? 1 : 2, rj = fnr == cnr ? 1 : 2;
    const auto candidate = [&](std::size_t ci, std::size_t cj) {
        return ci >= kReach && ci + kReach < c.nc && cj >= kReach && cj + kReach < cnr && clean[ci * ri * fnr + cj * rj];
    };
    c.kind.assign(c.size(), kException);
    std::array<double, kBox * kBox> stencil{};
    bool tried = false;
    for (std::size_t ci = 0; ci < c.nc && !tried; ++ci)
        for (std::size_t cj = 0; cj < cnr; ++cj) {
            if (!candidate(ci, cj)) continue;
            tried = true;
            galerkin_row(ci, cj);
            bool fits = true;
            for (int di = -kAcc; di <= kAcc; ++di)
                for (int dj = -kAcc; dj <= kAcc; ++dj) {
                    const double v = acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)];
                    if (std::abs(di) <= kReach && std::abs(dj) <= kReach)
                        stencil[static_cast<std::size_t>((di + kReach) * kBox + dj + kReach)] = v;
                    else if (v != 0.0)
                        fits = false;
                }
            if (fits) c.set_stencil(stencil);
            break;
        }
    // A level that anchors make mostly explicit (more than one row in kDenseRatio)
    // holds its interior rows dense: they go straight into the boxes, the explicit
    // rows keep the outer rings.
    bool direct_dense = false;
    if (dense_allowed) {
        std::size_t explicit_rows = 0;
        for (std::size_t ci = 0; ci < c.nc; ++ci)
            for (std::size_t cj = 0; cj < cnr; ++cj) explicit_rows += !(c.has_regular && candidate(ci, cj));
        direct_dense = explicit_rows * kDenseRatio > c.size();
    }
    if (direct_dense) c.init_dense();
    c.exc_start.assign(1, 0);
    for (std::size_t ci = 0; ci < c.nc; ++ci)
        for (std::size_t cj = 0; cj < cnr; ++cj) {
            const std::size_t k = ci * cnr + cj;
            const bool boxed = direct_dense && c.interior(k);
            if (c.has_regular && candidate(ci, cj)) {
                c.kind[k] = kRegular;
                if (boxed) c.stencil_to_box(k);
                continue;
            }
            galerkin_row(ci, cj);
            if (boxed) {
                // An interior coarse row reaches two nodes at most along each axis.
                float* box = c.coef.data() + k * (kBox * kBox);
                double largest = 0.0;
                for (int di = -kReach; di <= kReach; ++di)
                    for (int dj = -kReach; dj <= kReach; ++dj) {
                        const double v = acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)];
                        box[(di + kReach) * kBox + dj + kReach] = static_cast<float>(v);
                        largest = std::max(largest, std::abs(v));
                    }
                if (largest == 0.0) {
                    c.kind[k] = kFixed;  // nothing of the finer level reaches it
                    box[kReach * kBox + kReach] = 1.0f;
                    continue;
                }
                const double diag = acc[static_cast<std::size_t>(kAcc * kAccBox + kAcc)];
                c.coef_inv[k] = inverse_diagonal(diag, largest);  // largest > 0 here
                continue;
            }
            const std::size_t first = c.exc_col.size();
            for (int di = -kAcc; di <= kAcc; ++di)
                for (int dj = -kAcc; dj <= kAcc; ++dj) {
                    const double v = acc[static_cast<std::size_t>((di + kAcc) * kAccBox + dj + kAcc)];
                    if (v == 0.0) continue;
                    c.exc_col.push_back(static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(k) +
                                                                   di * static_cast<std::ptrdiff_t>(cnr) + dj));
                    c.exc_val.push_back(v);
                }
            if (c.exc_col.size() == first) {
                c.kind[k] = kFixed;  // nothing of the finer level reaches it
                continue;
            }
            c.exc_node.push_back(static_cast<std::uint32_t>(k));
            c.exc_start.push_back(static_cast<std::uint32_t>(c.exc_col.size()));
        }
    c.finish_exceptions();
    c.dense = direct_dense;
}

}  // namespace

struct LatticeSystem::Impl {
    Options options;
    std::size_t n = 0;
    std::size_t last_iterations = 0;
    // Whether the V-cycle solves the edge strips (off once they were seen to stall the
    // iteration).
    bool use_strips = true;
    bool stalled = false;
    // The strips stalled on an earlier right-hand side: later solves go without them.
    bool strips_stall = false;
    // Refinement steps and the largest correction of the last one (see solve).
    std::size_t last_refinements = 0;
    double last_correction = 0.0;
    // Refinement vectors on the whole lattice: residual and correction.
    std::vector<double> rb, d0;
    // Sweeps per side on the finest level and on dense levels (kSmoothingSweeps on the others).
    std::size_t sweeps_fine = kSmoothingSweeps, sweeps_dense = kSmoothingSweeps;

    // The direct path: the matrix and its LU.
    RowMatrix a;
    std::unique_ptr<DirectLu> direct;  // the whole system, or the coarsest level

    // The multigrid path: the unknowns' nodes and the levels (0: the system on the
    // whole lattice, anchored nodes as identity rows).
    std::vector<std::uint32_t> nodes;
    std::vector<Grid> grids;
    std::vector<double> b0, x0;  // the right-hand side and solution on the whole lattice

    // Krylov scratch: the basis (kRestart + 1 vectors), the rotated Hessenberg
    // matrix by columns, the rotations and the least-squares right-hand side.
    // r and y serve the direct path only: the multigrid path's whole-lattice scratch
    // (the full-multigrid start's finest residual and correction, the Krylov
    // residual, the update) lives in basis and kept vectors that the iteration
    // overwrites anyway, so that no other vector of the lattice's size is touched.
    std::vector<double> r, y;
    // The Krylov update summed block by block (kBlock rows) before it is added to x.
    std::vector<double> zblock;
    // The basis is left uninitialised so that only the vectors an iteration uses
    // are ever touched (fast convergence on dense anchors uses a third of them).
    std::unique_ptr<double[]> basis;
    std::size_t basis_size = 0;
    // The preconditioned basis vectors M^-1 v_j of the first kKeptPreconditioned
    // iterations of a restart cycle (uninitialised likewise): the update is then
    // their combination, without a last V-cycle on the combination of the v_j.
    std::unique_ptr<double[]> kept;
    std::size_t kept_size = 0;
    std::vector<double> hess, givens_c, givens_s, gvec, ycoef;

    // The basis and the kept vectors for n nodes (allocated, not touched).
    void ensure_krylov(std::size_t n) {
        const std::size_t m = kRestart;
        if (basis_size != (m + 1) * n) {
            basis.reset();
            basis.reset(new double[(m + 1) * n]);
            basis_size = (m + 1) * n;
        }
        if (kept_size != kKeptPreconditioned * n) {
            kept.reset();
            kept.reset(new double[kKeptPreconditioned * n]);
            kept_size = kKeptPreconditioned * n;
        }
    }

    // r = b - A x of the direct path, summed in extended precision.
    void residual_extended_direct(std::span<const double> b, std::span<const double> x, std::span<double> r) const {
        const int* outer = a.outerIndexPtr();
        const int* inner = a.innerIndexPtr();
        const double* val = a.valuePtr();
        for (std::size_t k = 0; k < static_cast<std::size_t>(a.rows()); ++k) {
            long double sum = b[k];
            for (int q = outer[k]; q < outer[k + 1]; ++q)
                sum -= static_cast<long double>(val[q]) * static_cast<long double>(x[static_cast<std::size_t>(inner[q])]);
            r[k] = static_cast<double>(sum);
        }
    }

    void direct_solve(std::span<const double> b, std::span<double> x) {
        const Eigen::Map<const Eigen::VectorXd> in(b.data(), static_cast<Eigen::Index>(b.size()));
        Eigen::Map<Eigen::VectorXd> out(x.data(), static_cast<Eigen::Index>(x.size()));
        out = direct->solve(in);
    }

    // Coarse b = P^T r (anchored nodes of the finer level masked).
    void restrict_to(std::size_t l, double* r, double* cb) {
        Grid& f = grids[l];
        const Grid& c = grids[l + 1];
        const std::size_t fnr = f.nr, cnr = c.nr;
        for (const std::uint32_t k : f.fixed_node)
            r[k] = 0.0;
        // Along i: each coarse column is its finer children's weighted sum, formed in
        // one pass (children in ascending order, from zero: the operations of
        // accumulating child by child).
        for (std::size_t ci = 0; ci < c.nc; ++ci) {
            double* __restrict t = f.tmp.data() + ci * fnr;
            const std::uint32_t q0 = f.wi.child_start[ci], q1 = f.wi.child_start[ci + 1];
            const auto row = [&](std::uint32_t q) { return static_cast<const double*>(r + f.wi.child[q] * fnr); };
            if (q1 - q0 == 3) {
                const double* __restrict s0 = row(q0);
                const double* __restrict s1 = row(q0 + 1);
                const double* __restrict s2 = row(q0 + 2);
                const double w0 = f.wi.child_weight[q0], w1 = f.wi.child_weight[q0 + 1], w2 = f.wi.child_weight[q0 + 2];
                for (std::size_t j = 0; j < fnr; ++j) t[j] = ((0.0 + w0 * s0[j]) + w1 * s1[j]) + w2 * s2[j];
                continue;
            }
            for (std::size_t j = 0; j < fnr; ++j) t[j] = 0.0;
            for (std::uint32_t q = q0; q < q1; ++q) {
                const double* __restrict s = row(q);
                const double w = f.wi.child_weight[q];
                for (std::size_t j = 0; j < fnr; ++j) t[j] += w * s[j];
            }
        }
        for (std::size_t ci = 0; ci < c.nc; ++ci) {
            const double* t = f.tmp.data() + ci * fnr;
            double* out = cb + ci * cnr;
            for (std::size_t cj = 0; cj < cnr; ++cj) {
                double s = 0.0;
                for (std::uint32_t q = f.wj.child_start[cj]; q < f.wj.child_start[cj + 1]; ++q)
                    s += f.wj.child_weight[q] * t[f.wj.child[q]];
                out[cj] = s;
            }
        }
    }

    // x += P e on level l (anchored nodes keep their own value, b).
    void prolong_add(std::size_t l, const double* e, double* x, const double* b) {
        Grid& f = grids[l];
        const Grid& c = grids[l + 1];
        const std::size_t fnr = f.nr, cnr = c.nr;
        for (std::size_t ci = 0; ci < c.nc; ++ci) {
            double* t = f.tmp.data() + ci * fnr;
            const double* s = e + ci * cnr;
            for (std::size_t j = 0; j < fnr; ++j)
                t[j] = f.wj.weight[j][0] * s[f.wj.index[j][0]] + f.wj.weight[j][1] * s[f.wj.index[j][1]];
        }
        for (std::size_t i = 0; i < f.nc; ++i) {
            const double w0 = f.wi.weight[i][0], w1 = f.wi.weight[i][1];
            const double* __restrict t0 = f.tmp.data() + f.wi.index[i][0] * fnr;
            const double* __restrict t1 = f.tmp.data() + f.wi.index[i][1] * fnr;
            double* __restrict d = x + i * fnr;
            // Both terms in one pass when both weigh, in the order of a pass each.
            if (w0 != 0.0 && w1 != 0.0) {
                for (std::size_t j = 0; j < fnr; ++j) d[j] = (d[j] + w0 * t0[j]) + w1 * t1[j];
            } else if (w0 != 0.0) {
                for (std::size_t j = 0; j < fnr; ++j) d[j] += w0 * t0[j];
            } else if (w1 != 0.0) {
                for (std::size_t j = 0; j < fnr; ++j) d[j] += w1 * t1[j];
            }
        }
        for (const std::uint32_t k : f.fixed_node) x[k] = b[k];
    }

    // x = cycle(b) on level l, starting from zero; with ax, also ax = A x (formed
    // within the last sweeps, see Grid::smooth).
    void vcycle(std::size_t l, const double* b, double* x, double* ax = nullptr) {
        Grid& g = grids[l];
        if (l + 1 == grids.size()) {
            direct_solve({b, g.size()}, {x, g.size()});
            if (ax) g.product<false>(nullptr, x, ax);
            return;
        }
        const std::size_t sweeps = l == 0 ? sweeps_fine : g.dense ? sweeps_dense : kSmoothingSweeps;
        std::fill(x, x + g.size(), 0.0);
        // The edge strips once, before the coarse correction: after it as well
        // costs twice as much and saves no iteration (1000 x 1000, eight point sets).
        if (use_strips && !g.strips.empty()) {
            g.smooth(b, x, true, sweeps);
            g.smooth_strips(b, x);
            g.product<true>(b, x, g.res.data());
        } else {
            g.smooth(b, x, true, sweeps, g.res.data(), b);
        }
        Grid& next = grids[l + 1];
        restrict_to(l, g.res.data(), next.b.data());
        vcycle(l + 1, next.b.data(), next.x.data());
        prolong_add(l, next.x.data(), x, b);
        // Without ax the pass forms no product, and WithB makes no difference.
        g.smooth<false>(b, x, false, sweeps, ax);
    }

    // Full-multigrid start: the right-hand side restricted to every level, the
    // coarsest level solved directly, and on the way back up each approximation
    // prolongated and improved by one V-cycle. The Krylov iteration then starts
    // with the smooth, large-scale part of the surface already in place instead
    // of recovering it slowly from zero.
    void full_multigrid(double* b, double* x) {
        cancel::check();
        const std::size_t last = grids.size() - 1;
        const auto level_b = [&](std::size_t l) { return l == 0 ? b : grids[l].fb.data(); };
        const auto level_x = [&](std::size_t l) { return l == 0 ? x : grids[l].fx.data(); };
        for (std::size_t l = 0; l < last; ++l) {
            std::copy(level_b(l), level_b(l) + grids[l].size(), grids[l].res.data());
            restrict_to(l, grids[l].res.data(), grids[l + 1].fb.data());
        }
        direct_solve({level_b(last), grids[last].size()}, {level_x(last), grids[last].size()});
        for (std::size_t l = last; l-- > 0;) {
            double* xl = level_x(l);
            const std::size_t size = grids[l].size();
            // On the finest level: basis vector 1 and kept vector 0, which the first
            // Krylov iteration overwrites whole (its A M^-1 v_0 and M^-1 v_0).
            double* rl = l == 0 ? basis.get() + size : grids[l].fr.data();
            double* el = l == 0 ? kept.get() : grids[l].fe.data();
            std::fill(xl, xl + size, 0.0);
            prolong_add(l, grids[l + 1].fx.data(), xl, level_b(l));
            grids[l].product<true>(level_b(l), xl, rl);
            vcycle(l, rl, el);
            for (std::size_t k = 0; k < size; ++k) xl[k] += el[k];
        }
    }

    // Right-preconditioned GMRES(kRestart) on the whole lattice from the x given;
    // returns the true relative residual. One V-cycle per iteration (BiCGSTAB needs
    // two), and the residual is minimised over the whole Krylov space, so the
    // iteration count stays low where BiCGSTAB's grows with the lattice on sparse
    // anchors.
    double gmres(std::span<const double> b, std::span<double> x) {
        const Grid& g0 = grids[0];
        const std::size_t n = b.size();
        const double bnorm = norm(b);
        if (bnorm == 0.0) {
            std::fill(x.begin(), x.end(), 0.0);
            return 0.0;
        }
        const std::size_t m = kRestart;
        ensure_krylov(n);
        zblock.resize(std::min(n, kBlock));
        hess.assign((m + 1) * m, 0.0);
        givens_c.assign(m, 0.0);
        givens_s.assign(m, 0.0);
        gvec.assign(m + 1, 0.0);
        ycoef.assign(m, 0.0);
        const double goal = options.tolerance * bnorm;
        stalled = false;
        double first_beta = 0.0, previous_beta = 0.0;
        for (std::size_t cycle = 0; last_iterations < options.max_iterations; ++cycle) {
            // The residual in v_0's place, normalised there.
            const std::span<double> v0(basis.get(), n);
            g0.product<true>(b.data(), x.data(), v0.data());
            const double beta = norm(v0);
            if (cycle == 0) first_beta = beta;
            // The edge strips' blocks are near singular (a free edge); should they
            // make the preconditioner a poor one for some layout, the first restart
            // shows it: the caller starts again without them.
            // A later restart that does not cut the residual tenfold (with the strips)
            // or in half (without) has stalled as well: 60 more iterations would not
            // do better.
            if (beta > goal && ((use_strips && cycle == 1 && !(beta <= 1e-3 * first_beta)) ||
                                (cycle >= 2 && !(beta <= (use_strips ? 0.1 : 0.5) * previous_beta)))) {
                stalled = true;
                return beta / bnorm;
            }
            previous_beta = beta;
            if (!(beta > goal)) break;
            for (std::size_t k = 0; k < n; ++k) v0[k] = v0[k] / beta;
            std::fill(gvec.begin(), gvec.end(), 0.0);
            gvec[0] = beta;
            std::size_t j = 0;
            for (; j < m && last_iterations < options.max_iterations; ++j) {
                cancel::check();
                ++last_iterations;
                const std::span<double> vj(basis.get() + j * n, n), w(basis.get() + (j + 1) * n, n);
                // Past the kept ones, M^-1 v_j is scratch: kept vector 0 (the cycle
                // then ends with a V-cycle on V y, which does not read the kept ones).
                double* const mv = j < kKeptPreconditioned ? kept.get() + j * n : kept.get();
                vcycle(0, vj.data(), mv, w.data());
                double* h = hess.data() + j * (m + 1);  // column j
                // Modified Gram-Schmidt: w loses each basis direction in turn. Each pass
                // over w removes one direction and forms the product with the next
                // (the last pass, w's squared norm): the same operations in the same
                // order as separate products and updates, with a pass fewer over w.
                {
                    double* __restrict wp = w.data();
                    h[0] = dot({basis.get(), n}, w);
                    double last = 0.0;
                    for (std::size_t i = 0; i <= j; ++i) {
                        const double* __restrict vi = basis.get() + i * n;
                        const double hij = h[i];
                        double s = 0.0;
                        if (i < j) {
                            const double* __restrict vn = basis.get() + (i + 1) * n;
                            for (std::size_t k = 0; k < n; ++k) {
                                wp[k] -= hij * vi[k];
                                s += vn[k] * wp[k];
                            }
                            h[i + 1] = s;
                        } else {
                            for (std::size_t k = 0; k < n; ++k) {
                                wp[k] -= hij * vi[k];
                                s += wp[k] * wp[k];
                            }
                            last = s;
                        }
                    }
                    h[j + 1] = std::sqrt(last);
                }
                const double hn = h[j + 1];
                if (hn > 0.0)
                    for (std::size_t k = 0; k < n; ++k) w[k] /= hn;
                // Givens rotations keep the least-squares problem triangular; |gvec[j + 1]|
                // is the residual norm of the current iterate.
                for (std::size_t i = 0; i < j; ++i) {
                    const double t0 = givens_c[i] * h[i] + givens_s[i] * h[i + 1];
                    h[i + 1] = -givens_s[i] * h[i] + givens_c[i] * h[i + 1];
                    h[i] = t0;
                }
                const double d = std::hypot(h[j], h[j + 1]);
                if (!(d > 0.0) || !std::isfinite(d)) break;  // breakdown: keep the columns before this one
                givens_c[j] = h[j] / d;
                givens_s[j] = h[j + 1] / d;
                h[j] = d;
                h[j + 1] = 0.0;
                gvec[j + 1] = -givens_s[j] * gvec[j];
                gvec[j] = givens_c[j] * gvec[j];
                if (std::abs(gvec[j + 1]) <= 0.5 * goal || hn == 0.0) {
                    ++j;
                    break;
                }
            }
            for (std::size_t i = j; i-- > 0;) {
                double s0 = gvec[i];
                for (std::size_t q = i + 1; q < j; ++q) s0 -= hess[q * (m + 1) + i] * ycoef[q];
                ycoef[i] = s0 / hess[i * (m + 1) + i];
            }
            // x += M^-1 V y: from the kept M^-1 v_j when the cycle kept them all (the
            // V-cycle is linear), else by a V-cycle on V y.
            const bool from_kept = j <= kKeptPreconditioned;
            // From the kept vectors, each block of V y goes into x at once; otherwise
            // V y is formed whole in kept vector 0 and its V-cycle in kept vector 1.
            const double* const from = from_kept ? kept.get() : basis.get();
            double* const vy = kept.get();
            for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
                const std::size_t len = std::min(n - k0, kBlock);
                double* __restrict zz = from_kept ? zblock.data() : vy + k0;
                std::fill(zz, zz + len, 0.0);
                for (std::size_t i = 0; i < j; ++i) {
                    const double* __restrict vi = from + i * n + k0;
                    const double c = ycoef[i];
                    for (std::size_t k = 0; k < len; ++k) zz[k] += c * vi[k];
                }
                if (from_kept)
                    for (std::size_t k = 0; k < len; ++k) x[k0 + k] += zz[k];
            }
            if (!from_kept) {
                double* const e = kept.get() + n;
                vcycle(0, vy, e);
                for (std::size_t k = 0; k < n; ++k) x[k] += e[k];
            }
        }
        // The true residual, in v_0's place (the basis is done with).
        g0.product<true>(b.data(), x.data(), basis.get());
        return norm({basis.get(), n}) / bnorm;
    }
};

LatticeSystem::LatticeSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LatticeSystem::~LatticeSystem() = default;

std::size_t LatticeSystem::size() const noexcept { return impl_->n; }
std::size_t LatticeSystem::last_iterations() const noexcept { return impl_->last_iterations; }
std::size_t LatticeSystem::last_refinements() const noexcept { return impl_->last_refinements; }
double LatticeSystem::last_correction() const noexcept { return impl_->last_correction; }
std::size_t LatticeSystem::levels() const noexcept { return std::max<std::size_t>(1, impl_->grids.size()); }

double LatticeSystem::estimated_bytes(std::size_t unknowns, std::size_t entries, std::size_t ncol, std::size_t nrow,
                                      const Options& options) {
    const double n = static_cast<double>(unknowns), e = static_cast<double>(entries);
    if (unknowns <= options.direct_limit) return 200.0 * e + 64.0 * n;  // LU fill of a small system
    // The entries sorted by row while the finest level is classified, the explicit
    // rows of the coarser levels (at worst every row, 25 entries of 12 bytes, a
    // quarter of the nodes per level), the dense boxes of coarse levels made dense
    // (25 floats and an inverse diagonal per node: at most 36 bytes per finer node
    // over all levels, rounded up), the Krylov basis and the preconditioned vectors
    // kept beside it, and the solver's vectors:
    // about twenty per node over all levels.
    // The edge strips: on each level at most 2 width (columns + rows) nodes and at
    // most half the level's nodes, each holding a band LU row of 3 (2 width + 2) + 1
    // numbers, its multipliers (2 width + 2) and two indices.
    const double per_level = std::min(2.0 * kStripWidth * (static_cast<double>(ncol) + static_cast<double>(nrow)), 0.5 * n);
    const double strip_nodes = 2.0 * per_level;  // all levels, each half the last along both axes
    return 12.0 * e + 140.0 * n + 8.0 * n * (static_cast<double>(kRestart + 1 + kKeptPreconditioned) + 20.0) +
           strip_nodes * (8.0 * static_cast<double>(8 * kStripWidth + 9) + 8.0);
}

namespace {

// The rows the stencil gives (unknowns at least kReach inside the lattice), appended
// to the entries of the other rows.
void expand_stencil(std::vector<SystemEntry>& entries, const double* stencil,
                    std::span<const std::size_t> unknown_nodes, std::size_t ncol, std::size_t nrow) {
    constexpr auto kNoUnknown = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> unknown_at(ncol * nrow, kNoUnknown);
    for (std::size_t u = 0; u < unknown_nodes.size(); ++u) unknown_at[unknown_nodes[u]] = static_cast<std::uint32_t>(u);
    for (std::size_t u = 0; u < unknown_nodes.size(); ++u) {
        const std::size_t k = unknown_nodes[u];
        if (!in_stencil_band(k, ncol, nrow)) continue;
        for_each_tap(stencil, k, nrow, [&](std::size_t t, double v) {
            if (unknown_at[t] != kNoUnknown) entries.push_back({static_cast<std::uint32_t>(u), unknown_at[t], v});
        });
    }
}

}  // namespace

std::unique_ptr<LatticeSystem> LatticeSystem::build_stencil(std::span<const double, 25> stencil,
                                                            std::vector<SystemEntry> entries,
                                                            std::span<const std::size_t> unknown_nodes,
                                                            std::size_t ncol, std::size_t nrow, const Options& options) {
    return build_system(std::move(entries), unknown_nodes, ncol, nrow, options, stencil.data());
}

std::unique_ptr<LatticeSystem> LatticeSystem::build(std::vector<SystemEntry> entries,
                                                    std::span<const std::size_t> unknown_nodes, std::size_t ncol,
                                                    std::size_t nrow, const Options& options) {
    return build_system(std::move(entries), unknown_nodes, ncol, nrow, options, nullptr);
}

std::unique_ptr<LatticeSystem> LatticeSystem::build_system(std::vector<SystemEntry> entries,
                                                           std::span<const std::size_t> unknown_nodes,
                                                           std::size_t ncol, std::size_t nrow, const Options& options,
                                                           const double* given) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    const std::size_t n = unknown_nodes.size();
    impl->n = n;

    const auto factor_direct = [](const auto& m) {
        auto lu = std::make_unique<DirectLu>();
        const ColMatrix cm = m;
        lu->compute(cm);
        if (lu->info() != Eigen::Success) return std::unique_ptr<DirectLu>();
        return lu;
    };
    const auto build_direct = [&]() -> std::unique_ptr<LatticeSystem> {
        if (given) expand_stencil(entries, given, unknown_nodes, ncol, nrow);
        std::vector<Eigen::Triplet<double, int>> triplets;
        triplets.reserve(entries.size());
        for (const SystemEntry& e : entries)
            triplets.emplace_back(static_cast<int>(e.row), static_cast<int>(e.col), e.value);
        std::vector<SystemEntry>().swap(entries);
        impl->a.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
        impl->a.setFromTriplets(triplets.begin(), triplets.end());
        impl->a.makeCompressed();
        impl->direct = factor_direct(impl->a);
        if (!impl->direct) return nullptr;
        return std::unique_ptr<LatticeSystem>(new LatticeSystem(std::move(impl)));
    };

    const std::size_t nodes = ncol * nrow;
    if (n <= options.direct_limit || nodes >= std::numeric_limits<std::uint32_t>::max() || n == 0) return build_direct();

    // The hierarchy: level 0 is the system on the whole lattice; each coarser level
    // is a whole lattice of half the nodes along each axis that has at least eight.
    std::vector<Grid>& grids = impl->grids;
    grids.emplace_back();
    grids[0].nc = ncol;
    grids[0].nr = nrow;
    // Entries beyond the stencil's reach are not expected of a lattice system;
    // should they come, the direct LU takes the system as it is.
    if (!build_fine(grids[0], entries, unknown_nodes, given)) return build_direct();
    std::vector<SystemEntry>().swap(entries);
    impl->nodes.assign(unknown_nodes.begin(), unknown_nodes.end());
    // Dense anchors (at least one node in kStripAnchorRatio): a coarsest level of
    // 1024 rows instead of 4096 and two sweeps instead of three on the finest and the
    // dense levels. Measured at 1000 x 1000 with 100,000 points: 8 iterations instead
    // of 7, 0.07 s less in the solve and 0.04 s in `factor`; at 500 x 500 with 25,000:
    // 10 instead of 8, about even. With sparse anchors the large exact coarsest solve
    // is what keeps the error small at a given residual (see docs/design/min_curvature.md).
    // (At least one node in ten: between one in twenty and one in ten, as with a
    // clustered 3,000-point top on 49,446 nodes, the dense settings took 103 GMRES
    // iterations to 35 with the sparse ones.)
    const bool dense_anchors = (nodes - n) * kDenseAnchorRatio >= nodes;
    const std::size_t coarsest_rows = options.coarsest_rows ? options.coarsest_rows
                                      : dense_anchors       ? kCoarsestRowsDenseAnchors
                                                            : kCoarsestRows;
    if (dense_anchors) impl->sweeps_fine = impl->sweeps_dense = kSweepsDenseAnchors;

    while (true) {
        Grid& f = grids.back();
        const std::size_t cc = coarser(f.nc), cr = coarser(f.nr);
        if (f.size() <= coarsest_rows || (cc == f.nc && cr == f.nr)) break;
        f.wi = axis_weights(f.nc, cc);
        f.wj = axis_weights(f.nr, cr);
        f.tmp.assign(cc * f.nr, 0.0);
        f.res.assign(f.size(), 0.0);
        Grid c;
        c.nc = cc;
        c.nr = cr;
        build_coarse(f, c, c.size() > coarsest_rows && (coarser(cc) != cc || coarser(cr) != cr));
        for (auto* vec : {&c.x, &c.b, &c.fb, &c.fx, &c.fr, &c.fe}) vec->assign(c.size(), 0.0);
        grids.push_back(std::move(c));
    }
    // The strips pay where the edges are free: with anchors on more than one node in
    // twenty the edges hold enough of them for the iteration to converge in under
    // ten V-cycles without strips, and the strips' LUs and solves cost more than the
    // iterations they save (500 x 500 with 25,000 anchors: 0.86 s with them, 0.56 s
    // without).
    if (grids[0].fixed_node.size() * kStripAnchorRatio < grids[0].size())
        for (std::size_t l = 0; l + 1 < grids.size(); ++l) grids[l].build_strips(kStripWidth);
    for (Grid& g : grids) {
        g.plain = !options.fused_sweeps;
        g.wide_dense = options.wide_sweeps && have_avx2();
    }
    // The coarsest level's LU.
    {
        const Grid& g = grids.back();
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (std::size_t k = 0; k < g.size(); ++k)
            g.for_row(k, [&](std::size_t col, double v) {
                triplets.emplace_back(static_cast<int>(k), static_cast<int>(col), v);
            });
        RowMatrix m(static_cast<Eigen::Index>(g.size()), static_cast<Eigen::Index>(g.size()));
        m.setFromTriplets(triplets.begin(), triplets.end());
        impl->direct = factor_direct(m);
        if (!impl->direct) return nullptr;
    }
    for (auto* vec : {&impl->b0, &impl->x0}) vec->assign(nodes, 0.0);
    return std::unique_ptr<LatticeSystem>(new LatticeSystem(std::move(impl)));
}

double LatticeSystem::solve(std::span<const double> b, std::span<double> x, double error_bound) {
    Impl& im = *impl_;
    im.last_refinements = 0;
    im.last_correction = 0.0;
    if (im.grids.empty()) {
        im.r.resize(b.size());
        im.y.resize(b.size());
        im.direct_solve(b, x);
        // Refinement with residuals in extended precision recovers the digits the
        // pivoting order lost and those the conditioning hides from a double residual.
        for (std::size_t step = 0; step < kMaxRefinements; ++step) {
            cancel::check();
            im.residual_extended_direct(b, x, im.r);
            im.direct_solve(im.r, im.y);
            double change = 0.0;
            for (std::size_t k = 0; k < x.size(); ++k) {
                x[k] += im.y[k];
                change = std::max(change, std::abs(im.y[k]));
            }
            im.last_refinements = step + 1;
            im.last_correction = change;
            if (!(change > error_bound) || !std::isfinite(change)) break;
        }
        return relative_residual(b, x);
    }
    std::fill(im.b0.begin(), im.b0.end(), 0.0);
    for (std::size_t u = 0; u < im.n; ++u) im.b0[im.nodes[u]] = b[u];
    std::size_t total_iterations = 0;
    im.ensure_krylov(im.grids[0].size());
    // One solve from a full-multigrid start; with the edge strips first, and
    // without them when the iteration stalls with them.
    const auto solve_lattice = [&](const std::vector<double>& rhs, std::vector<double>& sol) {
        im.use_strips = !im.strips_stall;
        const std::size_t before = total_iterations;
        im.last_iterations = 0;
        im.full_multigrid(const_cast<double*>(rhs.data()), sol.data());
        double rel = im.gmres(rhs, sol);
        total_iterations += im.last_iterations;
        if (im.stalled && im.use_strips) {
            // Remembered: the next right-hand side of this system skips them.
            im.strips_stall = true;
            im.use_strips = false;
            im.last_iterations = 0;
            im.full_multigrid(const_cast<double*>(rhs.data()), sol.data());
            rel = im.gmres(rhs, sol);
            total_iterations += im.last_iterations;
        }
        im.last_iterations = total_iterations - before;
        return rel;
    };
    double rel = solve_lattice(im.b0, im.x0);
    // Refinement: the residual in extended precision, the correction solved like the
    // system, until the largest correction is within the bound. A correction solved
    // to a relative residual of the tolerance is accurate to well under its own size,
    // so the last one bounds the error left before it was added.
    if (error_bound > 0.0 && std::isfinite(rel)) {
        im.rb.resize(im.b0.size());
        im.d0.resize(im.b0.size());
        // First a cheap look: one V-cycle on the extended residual. Where it moves no
        // node by more than a tenth of the bound (well-conditioned systems: scattered
        // anchors), the correction is added and the solve ends; otherwise the
        // refinement proper runs.
        {
            cancel::check();
            im.grids[0].residual_extended(im.b0.data(), im.x0.data(), im.rb.data());
            for (const std::uint32_t k : im.grids[0].fixed_node) im.rb[k] = 0.0;
            im.use_strips = !im.strips_stall;
            im.vcycle(0, im.rb.data(), im.d0.data());
            double change = 0.0;
            for (std::size_t u = 0; u < im.n; ++u) change = std::max(change, std::abs(im.d0[im.nodes[u]]));
            if (change <= 0.1 * error_bound) {
                for (std::size_t u = 0; u < im.n; ++u) im.x0[im.nodes[u]] += im.d0[im.nodes[u]];
                im.last_refinements = 1;
                im.last_correction = change;
            }
        }
        for (std::size_t step = 0; step < kMaxRefinements && im.last_refinements == 0; ++step) {
            im.grids[0].residual_extended(im.b0.data(), im.x0.data(), im.rb.data());
            for (const std::uint32_t k : im.grids[0].fixed_node) im.rb[k] = 0.0;
            std::fill(im.d0.begin(), im.d0.end(), 0.0);
            const double tolerance = im.options.tolerance;
            im.options.tolerance = std::max(tolerance, kRefinementTolerance);
            solve_lattice(im.rb, im.d0);
            im.options.tolerance = tolerance;
            double change = 0.0;
            for (std::size_t u = 0; u < im.n; ++u) {
                const std::size_t k = im.nodes[u];
                im.x0[k] += im.d0[k];
                change = std::max(change, std::abs(im.d0[k]));
            }
            const double previous = im.last_correction;
            im.last_correction = change;
            if (!(change > error_bound) || !std::isfinite(change)) {
                im.last_refinements = step + 1;
                break;
            }
            // Corrections that no longer shrink by half: more steps will not reach the
            // bound, and the caller can try a stronger hierarchy.
            if (step + 1 == kMaxRefinements || (step >= 2 && change > 0.5 * previous)) {
                im.last_refinements = step + 1;
                break;
            }
        }
        rel = relative_residual(b, [&] {
            std::vector<double> xs(im.n);
            for (std::size_t u = 0; u < im.n; ++u) xs[u] = im.x0[im.nodes[u]];
            return xs;
        }());
    }
    im.last_iterations = total_iterations;
    for (std::size_t u = 0; u < im.n; ++u) x[u] = im.x0[im.nodes[u]];
    return rel;
}

double LatticeSystem::relative_residual(std::span<const double> b, std::span<const double> x) const {
    const Impl& im = *impl_;
    std::vector<double> r(b.size());
    if (im.grids.empty()) {
        residual(im.a, b, x, r);
    } else {
        const std::size_t nodes = im.grids[0].size();
        std::vector<double> bf(nodes, 0.0), xf(nodes, 0.0), rf(nodes);
        for (std::size_t u = 0; u < im.n; ++u) {
            bf[im.nodes[u]] = b[u];
            xf[im.nodes[u]] = x[u];
        }
        im.grids[0].product<true>(bf.data(), xf.data(), rf.data());
        for (std::size_t u = 0; u < im.n; ++u) r[u] = rf[im.nodes[u]];
    }
    const double bn = norm(b), rn = norm(r);
    if (bn == 0.0) return rn == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    return rn / bn;
}

}  // namespace revazuv
