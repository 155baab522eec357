// One level of the minimum-curvature system's multigrid hierarchy (`Level`): the
// whole lattice with its operator held as a constant stencil for the regular rows
// plus explicit rows for the others (or dense per-node boxes on dense coarse
// levels), its Gauss-Seidel smoothing and products, the transfer weights to the next
// coarser level and the edge strips solved exactly; and the builders of the levels
// (min_curvature_levels.cpp). Internal to the gridding module: only min_curvature_system.cpp and
// its parts include it. The solver's design and measurements:
// docs/design/min_curvature_solver.md (the system itself: docs/design/min_curvature.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/gridding/band_lu.hpp"
#include "toolkit/gridding/min_curvature_system.hpp"

namespace revazuv::min_curvature_level_detail {

// Rows between two polls of the cancellation while a level is built.
inline constexpr std::size_t kPollRows = std::size_t{1} << 16;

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
inline double inverse_diagonal(double diag, double largest) noexcept {
    return std::abs(diag) > 1e-12 * largest ? 1.0 / diag : (largest > 0.0 ? 1.0 / largest : 1.0);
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

AxisWeights axis_weights(std::size_t fine, std::size_t coarse);

inline std::size_t coarser(std::size_t n) noexcept { return n >= 8 ? (n + 1) / 2 : n; }

// Whether the processor runs the AVX2 kernels (REVAZUV_DENSE_AVX2, band_lu.hpp).
bool have_avx2() noexcept;

// Kinds of rows of a level.
constexpr std::uint8_t kRegular = 0;    // the level's constant stencil
constexpr std::uint8_t kException = 1;  // a row of its own (near an edge or an anchor)
constexpr std::uint8_t kFixed = 2;      // identity row: an anchor, or a node nothing reaches

// Whether node k of an ncol x nrow lattice (column-major, nrow nodes a column) lies at
// least kReach nodes inside it, where the stencil's taps need no bounds checks.
inline bool in_stencil_band(std::size_t k, std::size_t ncol, std::size_t nrow) noexcept {
    const std::size_t i = k / nrow, j = k % nrow;
    return i >= kReach && i + kReach < ncol && j >= kReach && j + kReach < nrow;
}

// One level of the hierarchy: a whole lattice whose operator is held as a constant
// stencil for the regular rows plus explicit rows for the others. Regular rows lie
// at least kReach nodes inside the lattice, so their taps need no bounds checks, and
// the products run as a few vectorised passes along each column.
struct Level {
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
    // Sweeps one after the other, node by node through relax, products apart and the
    // residual restricted from a whole vector (Options::fused_sweeps off).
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
    // right-hand side and approximation (its residual and correction on this level
    // take x and b, which only a V-cycle from the level above uses).
    std::vector<double> x, b, res, fb, fx;
    // Edge strips: the nodes within kStripWidth of each edge, solved exactly after
    // the forward sweeps as one block, the whole ring, by a profile LU; where that
    // block is near singular without row exchanges, as four blocks one after the
    // other (left and right columns whole, bottom and top rows between them), each a
    // band system. The V-cycle's slowest modes sit along the edges and at the
    // corners, where the four blocks meet: the ring solves them together.
    struct Strip {
        std::vector<std::uint32_t> node;  // block order: along the edge, then across
        std::vector<std::int32_t> exc;    // explicit row of each node, or -1
        bool ring = false;                // the whole ring, by ring_lu (else by lu)
        BandLu lu;
        ProfileLu ring_lu;
    };
    std::vector<Strip> strips;
    std::vector<double> strip_r;

    void set_stencil(const std::array<double, kBox * kBox>& box);

    // Index into the explicit rows of node k (which must have one).
    std::size_t exception_of(std::size_t k) const noexcept {
        return static_cast<std::size_t>(
            std::lower_bound(exc_node.begin(), exc_node.end(), static_cast<std::uint32_t>(k)) - exc_node.begin());
    }

    void finish_exceptions();

    // Explicit row e times x, summed in four independent parts.
    double row_product(std::size_t e, const double* __restrict x) const noexcept;

    // Dense row of interior node k times x.
    double dense_row(std::size_t k, const double* __restrict x) const noexcept;

    // r = b - A x, or r = A x without b, column by column: every node's entry is
    // written by its own column's rows alone.
    template <bool WithB>
    void product(const double* __restrict b, const double* __restrict x, double* __restrict r) const noexcept;

    // The rows of lattice column i, into r (r[j]: node i nr + j).
    template <bool WithB>
    void product_column(std::size_t i, const double* __restrict b, const double* __restrict x,
                        double* __restrict r) const noexcept;

    // Gauss-Seidel update of node k (e: its explicit row, when it has one). Taps:
    // the constant stencil's tap count when known at compile time, else 0. The
    // taps come in the sweep's order (`sweep_off`, `sweep_c`): those on nodes the
    // sweep has just updated last, so that the sum over the others does not wait
    // for the previous node's result.
    template <std::size_t Taps>
    void relax(std::size_t k, std::size_t e, const double* __restrict b, double* __restrict x,
               const std::ptrdiff_t* __restrict off, const double* __restrict c) const noexcept;

    // Gauss-Seidel over lattice column i, in the sweep's direction (forward: j up;
    // backward: j down), by relax with `Taps` taps.
    template <std::size_t Taps, bool Forward>
    void column_taps(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept;

    // Two columns ia and ib of a level whose constant stencil has `Taps` taps (the
    // Galerkin levels), node j of both in turn, as column13_pair does for the 13-point
    // stencil: where both nodes are regular or fixed inside the band, relax<Taps>'s
    // sums on the two lanes of a vector (each lane the same result bit for bit, each
    // tap's offset and coefficient read once for both); elsewhere one after the
    // other by relax.
    template <std::size_t Taps, bool Forward>
    void column_taps_pair(std::size_t ia, std::size_t ib, const double* __restrict b,
                          double* __restrict x) const noexcept;

    // The 13-point stencil's taps in the sweeps' orders (see set_stencil), as (di, dj).
    static constexpr int kFwd13[12][2] = {{0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0},
                                          {-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}};
    static constexpr int kBwd13[12][2] = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1},
                                          {2, 0},  {1, 1},   {1, 0},  {1, -1}, {0, 2},  {0, 1}};

    // Gauss-Seidel value of a regular node inside the band by the symmetric 13-point
    // stencil, on one node (V = double) or on two nodes in the lanes of a vector
    // (V = Lanes): relax<12>'s products and sums in its order (so the same result bit
    // for bit), with the taps read by load(offset) at fixed offsets from the node in
    // the five columns around it, and the five distinct coefficients cs held in
    // registers. A sweep with offsets and coefficients read from tables spends most
    // of its time on those loads.
    template <bool Forward, class V, class Load>
    __attribute__((always_inline)) inline static V sum13(V bk, V inv, const V (&cs)[5], std::ptrdiff_t stride,
                                                         const Load& load) noexcept;

    // Gauss-Seidel update of node j of column i on a level whose constant stencil is
    // the symmetric 13-point one (sym13), e its count of exceptions before (forward)
    // or after (backward) kept in step: inside the band (inner_col: column i is) by
    // sum13, elsewhere by relax.
    template <bool Forward>
    void node13(std::size_t i, std::size_t j, std::size_t& e, bool inner_col, const double* __restrict b,
                double* __restrict x, const std::ptrdiff_t* off, const double* c, std::ptrdiff_t stride,
                const double (&cs)[5]) const noexcept;

    // Gauss-Seidel over lattice column i of a level with sym13, in the sweep's
    // direction, by node13.
    template <bool Forward>
    void column13(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept;

    // Two columns ia and ib of a level with sym13 at once, node j of both in turn:
    // columns that the fused sweeps (see smooth) work on in the same step neither
    // read nor write each other's nodes, so where both nodes are regular or anchored
    // inside the band they are updated together in the two lanes of a vector by
    // sum13 (each lane the same result bit for bit); elsewhere one after the other
    // by node13, as column13 does.
    template <bool Forward>
    void column13_pair(std::size_t ia, std::size_t ib, const double* __restrict b, double* __restrict x) const noexcept;

    // r = b - A x with the sums in extended precision (long double), rounded to
    // double at the end: the residual of a solution accurate to near the rounding
    // of x itself, which a double residual of this ill-conditioned operator cannot
    // see (its own rounding, about 1e-16 of 16 |x|, is amplified by the inverse).
    // A null b stands for a zero right-hand side (r = -A x).
    void residual_extended(const double* b, const double* x, double* r) const noexcept;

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
            default: f(k, 1.0);
        }
    }

    // The edge strips of `width` nodes and their LUs: the ring, or failing that the
    // four blocks. A block found singular is left out (the pointwise sweeps still
    // cover it).
    void build_strips(std::size_t width);

    // Row k of the level times x (e: its explicit row, or -1).
    double row_times(std::size_t k, std::int32_t e, const double* __restrict x) const noexcept;

    // Each edge strip in turn: x += (its block)^-1 (b - A x) on its nodes.
    void smooth_strips(const double* __restrict b, double* __restrict x) noexcept;

    // Gauss-Seidel update of interior node k of a dense level: the taps on the
    // nodes the sweep has just updated (same column, before k in the sweep's
    // direction) are summed last, so the rest does not wait for them.
    template <bool Forward>
    __attribute__((always_inline)) inline void relax_dense(std::size_t k, const double* __restrict b,
                                                           double* __restrict x) const noexcept;

    // Asks for the dense box of node k (100 bytes, two cache lines at most) ahead of
    // its use: the sweeps are bound by the boxes' memory traffic, and the hardware
    // prefetcher alone leaves them waiting.
    void prefetch_box(std::size_t k) const noexcept;

    // Node k of a dense level's two outer rings by its explicit row (e: the index of
    // the next explicit row in the sweep's direction, stepped past k's) or the identity.
    template <bool Forward>
    __attribute__((always_inline)) inline void relax_edge(std::size_t k, std::size_t& e, const double* __restrict b,
                                                          double* __restrict x) const noexcept;

    // The same on a dense level: the interior by its dense rows, the two outer rings
    // by their explicit (or identity) rows.
    template <bool Forward>
    void column_dense(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept;

    // Two columns of a dense level that the fused sweeps work on in the same step,
    // node j of both in turn (see column13_pair): interior nodes by relax_dense.
    template <bool Forward>
    __attribute__((always_inline)) inline void column_dense_pair(std::size_t ia, std::size_t ib,
                                                                 const double* __restrict b,
                                                                 double* __restrict x) const noexcept;

#if REVAZUV_DENSE_AVX2
    // The rows of interior column i of a dense level inside the band (product_column's
    // dense part, into r[j] for node i nr + j), each by dense_row's operations on four
    // lanes.
    template <bool WithB>
    __attribute__((target("avx2"), noinline)) void dense_column_product_avx2(std::size_t i, const double* __restrict b,
                                                                             const double* __restrict x,
                                                                             double* __restrict r) const noexcept;
    template <bool Forward>
    __attribute__((target("avx2"), noinline)) void column_dense_pair_avx2(std::size_t ia, std::size_t ib,
                                                                          const double* __restrict b,
                                                                          double* __restrict x) const noexcept;
#endif
    template <bool Forward>
    __attribute__((noinline)) void column_dense_pair_base(std::size_t ia, std::size_t ib, const double* __restrict b,
                                                          double* __restrict x) const noexcept;
    // The pair of dense columns through the AVX2 variant where the processor has it.
    template <bool Forward>
    void dense_pair(std::size_t ia, std::size_t ib, const double* __restrict b, double* __restrict x) const noexcept;

    // Empty dense boxes (identity rows) and their offsets.
    void init_dense();

    // The constant stencil into node k's dense box.
    void stencil_to_box(std::size_t k);

    template <bool Forward>
    void column(std::size_t i, const double* __restrict b, double* __restrict x) const noexcept;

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
                double* __restrict r = nullptr, const double* __restrict rb = nullptr) const noexcept;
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
bool build_fine(Level& g, const std::vector<SystemEntry>& entries, std::span<const std::size_t> unknown_nodes,
                const double* given = nullptr);

// The Galerkin operator R A P of the next coarser level (R = P^T, anchored nodes of
// the finer level masked out of both transfers). Rows whose finer neighbourhood is
// all regular are the same everywhere: the constant stencil is computed once, and
// only the other rows are formed one by one.
void build_coarse(const Level& f, Level& c, bool dense_allowed);

// The rows of R A P for build_coarse, one coarse row (ci, cj) at a time into acc():
// a 9 x 9 box of coarse columns around the row's node.
class GalerkinRows {
public:
    static constexpr int kAcc = 4;  // a coarse row reaches at most this far
    static constexpr int kAccBox = 2 * kAcc + 1;

    GalerkinRows(const Level& f, const Level& c);

    // Row (ci, cj): by the interior composition where it applies, otherwise by the
    // general path.
    void row(std::size_t ci, std::size_t cj);
    // The general path (the plain reference): every finer child's row, entry by
    // entry, through both transfers.
    void general(std::size_t ci, std::size_t cj);
    // The interior composition: a coarse node away from the edges has the finer
    // nodes 2c - 1, 2c, 2c + 1 as children along each axis (weights 1/2, 1, 1/2),
    // each finer row a 5 x 5 box, so R A lands in a 7 x 7 box of finer columns
    // around (2 ci, 2 cj), which P then folds onto the coarse 5 x 5 box. False (acc
    // untouched) where that does not hold: near the edges, on an axis not
    // coarsened, or with a child held as a gathered explicit row.
    bool interior(std::size_t ci, std::size_t cj);

    const std::array<double, kAccBox * kAccBox>& acc() const noexcept { return acc_; }

private:
    static constexpr int kF = 2 * kReach + 3;  // 7
    static constexpr double kW[3] = {0.5, 1.0, 0.5};

    const Level& f_;
    const AxisWeights &wi_, &wj_;
    std::size_t fnr_;
    bool both_coarsened_;
    std::array<double, kAccBox * kAccBox> acc_{};
    bool acc_outer_dirty_ = false;  // acc may hold nonzeros outside its central 5 x 5
    // The 7 x 7 boxes R A of the finer stencil by which of the nine children are
    // regular (the others anchored), when the finer level has a constant stencil.
    std::vector<double> child_boxes_;
};

}  // namespace revazuv::min_curvature_level_detail
