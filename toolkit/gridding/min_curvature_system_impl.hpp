// A MinCurvatureSystem's state (MinCurvatureSystem::Impl: the operator building
// makes, the state solves carry, the workspace of named vectors) and the iterations
// over it: the direct LU, the V-cycle, the full-multigrid start and GMRES with its
// recycled slow modes. Private to min_curvature_system.cpp (building) and min_curvature_solve.cpp
// (solve and refinement). See docs/design/min_curvature_solver.md.
#pragma once

#include "toolkit/gridding/min_curvature_system.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <Eigen/Dense>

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
#include "toolkit/gridding/min_curvature_deflation.hpp"
#include "toolkit/gridding/min_curvature_level.hpp"

namespace revazuv {

using namespace min_curvature_level_detail;

namespace min_curvature_system_detail {

using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using ColMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using DirectLu = Eigen::SparseLU<ColMatrix, Eigen::COLAMDOrdering<int>>;
// The whole system's LU in another ordering, for the refinement's second attempt.
using OtherLu = Eigen::SparseLU<ColMatrix, Eigen::AMDOrdering<int>>;

// The solver's settings. Each was chosen by measurement; the figures are in
// bench/RESULTS.md ("Minimum-curvature solver: history") and the reasons in
// docs/design/min_curvature_solver.md.

// Rows of the coarsest level, solved by the direct LU (Options::coarsest_rows can
// ask for another size); fewer where anchors are dense (at least one node in
// kDenseAnchorRatio), whose systems are far better conditioned.
inline constexpr std::size_t kCoarsestRows = 4096;
inline constexpr std::size_t kCoarsestRowsDenseAnchors = 1024;
inline constexpr std::size_t kDenseAnchorRatio = 12;
// Gauss-Seidel sweeps before and after each coarse correction.
inline constexpr std::size_t kSmoothingSweeps = 2;
// Krylov vectors before GMRES restarts (the basis costs 8 bytes x 61 per node).
inline constexpr std::size_t kRestart = 60;
// Nodes within this distance of each lattice edge form the edge strips that every
// level of the V-cycle solves exactly after its forward sweeps (see build_strips),
// while fewer than one node in kStripAnchorRatio is anchored; from there on, strips
// kDenseStripWidth wide on the finest level alone (with anchors that dense the
// slowest modes are the finest level's edge rows, folded by the ghost rule).
inline constexpr std::size_t kStripWidth = 16;
inline constexpr std::size_t kStripAnchorRatio = 20;
inline constexpr std::size_t kDenseStripWidth = 4;
// With dense anchors the error follows the residual (see solve's look): the first solve
// goes straight to this relative residual when an error bound is asked for.
inline constexpr double kDenseFirstTolerance = 1e-12;
// Steps of a restart cycle whose preconditioned vector M^-1 v_j is kept, so that a
// cycle ending there (a refinement's correction often does) forms its update without
// a last V-cycle on V y. A longer cycle pays that V-cycle: keeping every M^-1 v_j of
// ten steps saved it but held eight lattice vectors more, for no time measured
// (bench/RESULTS.md).
inline constexpr std::size_t kKeptUpdates = 2;
// Rows of a block of the Krylov vectors kept in cache while the basis streams past
// (forming a GMRES update).
inline constexpr std::size_t kBlock = 8192;
// Refinement steps a solve with an error bound takes at most.
inline constexpr std::size_t kMaxRefinements = 12;
// The same for the direct path, whose refinement goes on while each correction is
// at most kDirectContraction of the one before.
inline constexpr std::size_t kMaxDirectRefinements = 40;
inline constexpr double kDirectContraction = 0.7;
// Relative residual each refinement step's correction is solved to.
inline constexpr double kRefinementTolerance = 1e-3;
// The deflated iteration (see Impl::deflate): vectors recycled, the relative residual
// of the refinement's corrections, and the first correction (in error bounds) that
// switches a system to it at once.
inline constexpr std::size_t kRecycled = 8;
inline constexpr double kDeflatedRefinementTolerance = 1e-7;
inline constexpr double kDeflationTrigger = 1e7;
// Harmonic Ritz vectors of the first solve recycled by the refinement's plain
// correction solves (see Impl::recycle_k).
inline constexpr std::size_t kFirstRecycled = 4;
// Lattice vectors of the kept slots (see SolveWorkspace::kept): the preconditioned
// Krylov vectors of a cycle's first kKeptUpdates steps (two, which the update
// without them takes as scratch), then the recycled space's 2 k.
inline constexpr std::size_t kKeptPreconditioned = kKeptUpdates + 2 * kFirstRecycled;
// The same for a step expected to confirm the bound (see LatticeSolve::correct).
inline constexpr double kConfirmTolerance = 0.1;
// A first solve whose look (see LatticeSolve::look) is within this many times the bound goes on
// in double precision, for at most kContinueIterations iterations and to a relative
// residual no smaller than kContinueFloor (near the rounding of a double residual).
inline constexpr double kNearlyAccurate = 10.0;
inline constexpr std::size_t kContinueIterations = 12;
inline constexpr double kContinueFloor = 1e-14;

inline double dot(std::span<const double> a, std::span<const double> b) noexcept {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

inline double norm(std::span<const double> a) noexcept { return std::sqrt(dot(a, a)); }

// H_bar (j + 1 x j) of a GMRES cycle of j steps, A M^-1 V_j = V_j+1 H_bar, from its
// rotated Hessenberg matrix (columns of m + 1, upper triangle) and rotations: H_bar =
// G_0^T ... G_j-1^T [R; 0].
inline Eigen::MatrixXd arnoldi_hessenberg(const std::vector<double>& hess, const std::vector<double>& c,
                                          const std::vector<double>& s, std::size_t j, std::size_t m) {
    const auto jj = static_cast<Eigen::Index>(j);
    Eigen::MatrixXd h = Eigen::MatrixXd::Zero(jj + 1, jj);
    for (std::size_t q = 0; q < j; ++q)
        for (std::size_t i = 0; i <= q; ++i)
            h(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(q)) = hess[q * (m + 1) + i];
    for (std::size_t i = j; i-- > 0;) {
        const auto ii = static_cast<Eigen::Index>(i);
        for (Eigen::Index q = 0; q < jj; ++q) {
            const double a = h(ii, q), b = h(ii + 1, q);
            h(ii, q) = c[i] * a - s[i] * b;
            h(ii + 1, q) = s[i] * a + c[i] * b;
        }
    }
    return h;
}

// H_j + h^2 H_j^-T e_j e_j^T of a GMRES cycle of j steps (h = H_bar(j, j - 1), see
// arnoldi_hessenberg). Its eigenvalues are the harmonic Ritz values of A M^-1 over the
// cycle's Krylov space, its eigenvectors the coefficients of the harmonic Ritz vectors
// in the basis. False where H_j is singular.
inline bool harmonic_ritz_matrix(const std::vector<double>& hess, const std::vector<double>& c,
                                 const std::vector<double>& s, std::size_t j, std::size_t m, Eigen::MatrixXd& shifted) {
    const auto jj = static_cast<Eigen::Index>(j);
    const Eigen::MatrixXd h = arnoldi_hessenberg(hess, c, s, j, m);
    const Eigen::MatrixXd hj = h.topRows(jj);
    const Eigen::FullPivLU<Eigen::MatrixXd> lu(hj.transpose());
    if (!lu.isInvertible()) return false;
    const Eigen::VectorXd f = lu.solve(Eigen::VectorXd::Unit(jj, jj - 1));
    shifted = hj;
    shifted.col(jj - 1) += h(jj, jj - 1) * h(jj, jj - 1) * f;
    return true;
}

// The smallest modulus of the harmonic Ritz values of A M^-1 over the Krylov space
// of a GMRES cycle of j steps (see harmonic_ritz_matrix).
inline double smallest_harmonic_ritz(const std::vector<double>& hess, const std::vector<double>& c,
                                     const std::vector<double>& s, std::size_t j, std::size_t m) {
    Eigen::MatrixXd shifted;
    if (!harmonic_ritz_matrix(hess, c, s, j, m, shifted)) return 0.0;
    const Eigen::EigenSolver<Eigen::MatrixXd> es(shifted, false);
    if (es.info() != Eigen::Success) return std::numeric_limits<double>::infinity();
    return es.eigenvalues().cwiseAbs().minCoeff();
}
// r = b - A x
inline void residual(const RowMatrix& a, std::span<const double> b, std::span<const double> x,
                     std::span<double> r) noexcept {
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

}  // namespace min_curvature_system_detail

using namespace min_curvature_system_detail;

// What building makes of a system and solving reads: the options, the unknowns,
// the direct path's matrix and LU, the multigrid path's levels. (The levels carry
// their own per-level scratch, which each V-cycle overwrites; see Level.)
struct SystemOperator {
    MinCurvatureSystem::Options options;
    std::size_t n = 0;
    // Anchors on at least one node in kStripAnchorRatio (the narrow strips on the
    // finest level alone).
    bool dense_edges = false;

    // The direct path: the matrix and its LU.
    RowMatrix a;
    std::unique_ptr<DirectLu> direct;  // the whole system, or the coarsest level

    // The multigrid path: the unknowns' nodes and the levels (0: the system on the
    // whole lattice, anchored nodes as identity rows).
    std::vector<std::uint32_t> nodes;
    std::vector<Level> grids;
};

// The vectors of the lattice's size (or a multiple of it) a solve works in, each
// under its own name and with one owner at a time. Where the storage of one is
// borrowed for a shorter task, the borrower is named beside it and never runs while
// the owner needs the vector; MinCurvatureSystem::Impl's slot functions
// (fmg_residual and the like) name the borrowed places.
struct SolveWorkspace {
    // The system on the whole lattice, anchored nodes zero in b0 (owner: the
    // solve, every phase). While a refinement step's correction is solved, b0's
    // storage holds the correction, under the name d0, and b0 is empty; the step
    // lays b0 out again from b (LatticeSolve::correct): one lattice vector less at
    // the peak.
    std::vector<double> b0, x0, d0;
    // The refinement's residual where no basis vector is free for it (owner: the
    // refinement; see LatticeSolve::residual_vector). A right-hand side held in the
    // basis vector a gmres cycle is about to overwrite is moved here first.
    std::vector<double> rb;
    // GMRES (owner: gmres; see Impl::gmres): the basis (kRestart + 1 vectors) and the
    // preconditioned vectors M^-1 v_j of the first kKeptUpdates iterations of a
    // restart cycle, whose combination is then the update without a last V-cycle.
    // Both are left uninitialised so that only the vectors an iteration uses are ever
    // touched (fast convergence on dense anchors uses a third of them). Borrowed
    // between two iterations by the full-multigrid start and the look (see the slot
    // functions); the last cycle's basis is read after the solve by
    // recycle_first_solve and seed_from_first_solve, whose results go into the last
    // kept slots and seed_uy; the direct path's refinement uses the basis for its own
    // Krylov vectors. Once the system is deflated, the basis is the deflated
    // iteration's (see deflated_gmres_solve) and the kept vectors are not laid out.
    UninitialisedVectors basis, kept;
    // The Krylov update summed block by block (kBlock rows) before it is added to x.
    std::vector<double> zblock;
    // The direct path's refinement (owner: correction_solve): the residual, and A v
    // of a Krylov step.
    std::vector<double> direct_residual, direct_product;
    // The deflated iteration's first space, formed from the first solve's last cycle
    // (owner: seed_from_first_solve until deflated_gmres_solve takes it): seed_k
    // vectors.
    std::vector<double> seed_uy;
    std::size_t seed_k = 0;
    // The last few columns of a residual being restricted (see restrict_residual).
    std::vector<double> column_ring;
};

// What one run of an iteration (Impl::gmres, Impl::deflated_gmres_solve) reports: the
// true relative residual, the Arnoldi steps (one V-cycle each) and whether restarts
// stopped reducing the residual.
using IterationResult = DeflatedGmresResult;

// A system: its operator, the state its solves carry from one to the next, the last
// solve's report, and the workspace.
struct MinCurvatureSystem::Impl : SystemOperator {
    // The last solve's report: Krylov iterations, refinement steps and the largest
    // correction of the last step.
    std::size_t last_iterations = 0;
    std::size_t last_refinements = 0;
    double last_correction = 0.0;

    // The strips stalled on an earlier right-hand side: later solves go without them
    // (until the system goes to the deflated iteration, which converges with them).
    bool strips_stall = false;
    // Whether the V-cycle solves the edge strips.
    bool use_strips() const noexcept { return !strips_stall; }

    // The small state of the last restart cycle gmres ran: its rotated Hessenberg
    // matrix by columns, the rotations, the least-squares right-hand side and
    // coefficients, and its steps.
    std::vector<double> hess, givens_c, givens_s, gvec, ycoef;
    std::size_t cycle_steps = 0;
    // The most steps a cycle of the last first solve ran (gmres with
    // keep_first_cycle): every basis vector up to that one was touched.
    std::size_t first_solve_reach = 0;
    // A recycled space for the refinement's plain correction solves (see
    // recycle_first_solve): k vectors U_y (in the right-hand side's space) and
    // C = A M^-1 U_y with orthonormal columns, held in the 2 k kept slots past the cycles' own; gmres
    // then applies M_d^-1 = M^-1 (I - C C^T + U_y C^T), which maps the k slow modes of
    // A M^-1 the first solve found to one instead of relearning them on every
    // correction. Taken from the first solve's first cycle, the longest, where the
    // solve went on (the later cycles then run with it), else from its only cycle: a
    // short last cycle (one step where the first ended just above the tolerance)
    // would give the corrections that step's space.
    std::size_t recycle_k = 0;
    // Set where the first solve's Krylov space shows a mode that makes the system
    // switch at once: its last cycle (basis, Hessenberg matrix) then seeds the
    // deflated iteration (see seed_from_first_solve).
    bool v0_saved = false;
    // Set once the V-cycle was seen not to resolve the system's slowest modes (the
    // refinement's corrections do not shrink, or the first is far above the data's
    // range): from then on this system is solved by GMRES with a recycled deflation
    // space (min_curvature_deflation.hpp), whose space and workspace live here.
    bool deflate = false;
    RecycledSpace recycled;

    SolveWorkspace ws;

    // The basis and, for the plain iteration, the kept vectors for n nodes
    // (allocated, not touched). The deflated iteration reads no kept vector and
    // takes the basis for its own (see deflated_gmres_solve).
    void ensure_krylov(std::size_t n) {
        ws.basis.ensure((kRestart + 1) * n);
        if (!deflate) ws.kept.ensure(kKeptPreconditioned * n);
    }

    // r = b - A x (b empty: zero) as if summed in twice the double precision (each product split
    // exactly into its rounded value and its error by a fused multiply-add, the sum
    // carried with its error term), then rounded: accurate to the last bit of r
    // whatever the cancellation, which the refinement needs on systems whose
    // condition is near 1 / eps (a double or long double residual then bounds the
    // error no better than the LU itself does).
    void residual_exact_direct(std::span<const double> b, std::span<const double> x, std::span<double> r) const {
        const int* outer = a.outerIndexPtr();
        const int* inner = a.innerIndexPtr();
        const double* val = a.valuePtr();
        for (std::size_t k = 0; k < static_cast<std::size_t>(a.rows()); ++k) {
            double sum = b.empty() ? 0.0 : b[k], err = 0.0;
            for (int q = outer[k]; q < outer[k + 1]; ++q) {
                const double xv = x[static_cast<std::size_t>(inner[q])];
                const double p = -val[q] * xv;
                const double p_err = std::fma(-val[q], xv, -p);
                const double s = sum + p;
                const double bb = s - sum;
                err += ((sum - (s - bb)) + (p - bb)) + p_err;
                sum = s;
            }
            r[k] = sum + err;
        }
    }

    void direct_solve(std::span<const double> b, std::span<double> x) {
        const Eigen::Map<const Eigen::VectorXd> in(b.data(), static_cast<Eigen::Index>(b.size()));
        Eigen::Map<Eigen::VectorXd> out(x.data(), static_cast<Eigen::Index>(x.size()));
        out = direct->solve(in);
    }

    // Coarse b = P^T r (anchored nodes of the finer level masked).
    void restrict_to(std::size_t l, double* r, double* cb) {
        Level& f = grids[l];
        for (const std::uint32_t k : f.fixed_node) r[k] = 0.0;
        restrict_columns(
            l, [&](std::size_t i) { return static_cast<const double*>(r + i * f.nr); }, cb);
    }

    // Coarse b = P^T (b - A x) on level l, the residual formed column by column as the
    // restriction reads it (kept for the last few columns in column_ring) instead of
    // whole in a vector of the level's size: the same numbers as restrict_to on the
    // residual (Level::product). With x null, P^T b.
    void restrict_residual(std::size_t l, const double* b, const double* x, double* cb) {
        const Level& f = grids[l];
        const std::size_t fnr = f.nr;
        constexpr std::size_t kRing = 4;
        ws.column_ring.resize(kRing * fnr);
        std::array<std::size_t, kRing> held;
        held.fill(std::numeric_limits<std::size_t>::max());
        const auto column = [&](std::size_t i) {
            double* const out = ws.column_ring.data() + (i % kRing) * fnr;
            if (held[i % kRing] != i) {
                if (x) {
                    f.product_column<true>(i, b, x, out);
                } else {
                    std::copy(b + i * fnr, b + (i + 1) * fnr, out);
                }
                for (std::size_t q = f.fixed_before[i]; q < f.fixed_before[i + 1]; ++q)
                    out[f.fixed_node[q] - i * fnr] = 0.0;
                held[i % kRing] = i;
            }
            return static_cast<const double*>(out);
        };
        restrict_columns(l, column, cb);
    }

    // Coarse b = P^T r, column i of r given by column(i) (anchored nodes masked).
    template <class Column>
    void restrict_columns(std::size_t l, Column&& column, double* cb) {
        Level& f = grids[l];
        const Level& c = grids[l + 1];
        const std::size_t fnr = f.nr, cnr = c.nr;
        // Along i: each coarse column is its finer children's weighted sum, formed in
        // one pass (children in ascending order, from zero: the operations of
        // accumulating child by child).
        for (std::size_t ci = 0; ci < c.nc; ++ci) {
            double* __restrict t = f.tmp.data() + ci * fnr;
            const std::uint32_t q0 = f.wi.child_start[ci], q1 = f.wi.child_start[ci + 1];
            const auto row = [&](std::uint32_t q) { return column(f.wi.child[q]); };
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
        Level& f = grids[l];
        const Level& c = grids[l + 1];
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
    // within the last sweeps, see Level::smooth).
    void vcycle(std::size_t l, const double* b, double* x, double* ax = nullptr) {
        Level& g = grids[l];
        if (l + 1 == grids.size()) {
            direct_solve({b, g.size()}, {x, g.size()});
            if (ax) g.product<false>(nullptr, x, ax);
            return;
        }
        const std::size_t sweeps = kSmoothingSweeps;
        std::fill(x, x + g.size(), 0.0);
        // The edge strips once, before the coarse correction: after it as well
        // costs twice as much and saves no iteration.
        Level& next = grids[l + 1];
        if (use_strips() && !g.strips.empty()) {
            g.smooth(b, x, true, sweeps);
            g.smooth_strips(b, x);
            if (g.plain) {
                // The reference: the residual whole, then restricted.
                g.res.resize(g.size());
                g.product<true>(b, x, g.res.data());
                restrict_to(l, g.res.data(), next.b.data());
            } else {
                restrict_residual(l, b, x, next.b.data());
            }
        } else {
            // (The residual formed within the last sweep: in a vector of the level's
            // size, laid out where first needed.)
            g.res.resize(g.size());
            g.smooth(b, x, true, sweeps, g.res.data(), b);
            restrict_to(l, g.res.data(), next.b.data());
        }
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
    void full_multigrid(const double* b, double* x) {
        cancel::check();
        const std::size_t last = grids.size() - 1;
        const auto level_b = [&](std::size_t l) -> const double* { return l == 0 ? b : grids[l].fb.data(); };
        const auto level_x = [&](std::size_t l) { return l == 0 ? x : grids[l].fx.data(); };
        for (std::size_t l = 0; l < last; ++l) {
            Level& g = grids[l];
            if (g.plain) {
                g.res.resize(g.size());
                std::copy(level_b(l), level_b(l) + g.size(), g.res.data());
                restrict_to(l, g.res.data(), grids[l + 1].fb.data());
            } else {
                restrict_residual(l, level_b(l), nullptr, grids[l + 1].fb.data());
            }
        }
        direct_solve({level_b(last), grids[last].size()}, {level_x(last), grids[last].size()});
        for (std::size_t l = last; l-- > 0;) {
            double* xl = level_x(l);
            const std::size_t size = grids[l].size();
            // On the finest level: two whole-lattice vectors the iteration overwrites
            // (see fmg_residual). On a coarser level: the level's V-cycle vectors,
            // which only a V-cycle from the level above uses (as its coarse right-hand
            // side and correction).
            double* rl = l == 0 ? fmg_residual() : grids[l].b.data();
            double* el = l == 0 ? fmg_correction() : grids[l].x.data();
            std::fill(xl, xl + size, 0.0);
            prolong_add(l, grids[l + 1].fx.data(), xl, level_b(l));
            grids[l].product<true>(level_b(l), xl, rl);
            vcycle(l, rl, el);
            for (std::size_t k = 0; k < size; ++k) xl[k] += el[k];
        }
    }

    // The whole-lattice slots borrowed between two iterations, by their borrowers:
    // the full-multigrid start's finest residual and correction, and the look's
    // residual and correction (LatticeSolve::look; its residual slot also takes the
    // final residual). The start and the look never run at once, and neither runs
    // while gmres needs these vectors: on the plain iteration they are basis vector 1
    // and kept vector 0, which gmres's first step overwrites whole (A M^-1 v_0 and
    // M^-1 v_0), and kept vector 1 (kept 0 and 1 are its scratch; the last cycle's
    // basis stays whole for the recycled space). Once the system is deflated they are
    // the deflated workspace's update and preconditioned vectors, so that the plain
    // iteration's arrays stay untouched.
    double* fmg_residual() { return deflate ? deflated_scratch().first : ws.basis.get() + grids[0].size(); }
    double* fmg_correction() { return deflate ? deflated_scratch().second : ws.kept.get(); }
    double* look_residual() { return fmg_correction(); }
    double* look_correction() { return deflate ? deflated_scratch().first : ws.kept.get() + grids[0].size(); }
    // The deflated workspace's update and preconditioned vectors, laid out.
    std::pair<double*, double*> deflated_scratch() {
        const std::size_t size = grids[0].size();
        recycled.t.resize(size);
        recycled.z.resize(size);
        return {recycled.t.data(), recycled.z.data()};
    }

    // The deflated iteration from the x given (see deflate); residuals and the
    // recycled space's products in extended precision: a nearly singular system's
    // slowest modes are where a double product cancels.
    IterationResult deflated_gmres_solve(std::span<const double> b, std::vector<double>& x) {
        Level& g0 = grids[0];
        DeflatedOperator op;
        op.residual = [&](const double* xx, double* r) { g0.residual_extended(b.data(), xx, r); };
        op.precondition = [&](const double* v, double* z, double* az) { vcycle(0, v, z, az); };
        op.product_extended = [&](const double* xx, double* ax) {
            g0.residual_extended(nullptr, xx, ax);
            for (std::size_t k = 0; k < g0.size(); ++k) ax[k] = -ax[k];
        };
        DeflatedGmresSettings settings;
        settings.cycle = kRestart;
        settings.recycle = kRecycled;
        settings.tolerance = options.tolerance;
        settings.max_iterations = options.max_iterations;
        if (ws.seed_k > 0 && recycled.k == 0) {
            seed_recycled_space(g0.size(), op, recycled, std::move(ws.seed_uy), ws.seed_k);
            ws.seed_uy = {};
            ws.seed_k = 0;
        }
        // The Krylov basis in the plain iteration's storage, which the system no
        // longer uses once deflated: one basis laid out, not two.
        ws.basis.ensure((settings.cycle + 1) * g0.size());
        return deflated_gmres(g0.size(), norm(b), x, op, recycled, settings, &ws.basis);
    }

    // The recycled space in the kept slots past the cycles' own.
    double* recycle_uy(std::size_t i) { return ws.kept.get() + (kKeptUpdates + i) * grids[0].size(); }
    double* recycle_c(std::size_t i) { return ws.kept.get() + (kKeptUpdates + recycle_k + i) * grids[0].size(); }

    // z = M^-1 v and, with az, az = A z: a V-cycle, deflated when a recycled space is
    // held (see recycle_k): z = M^-1 (v - C a + U_y a) with a = C^T v, one V-cycle on
    // the combined vector (M^-1 is linear), whose A z the V-cycle forms as before. v is
    // changed meanwhile (the combination made and undone: the same vector to
    // rounding), which spares a lattice vector of scratch.
    void precondition(double* v, double* z, double* az = nullptr) {
        if (recycle_k == 0) {
            vcycle(0, v, z, az);
            return;
        }
        const std::size_t n = grids[0].size();
        const std::size_t k = recycle_k;
        double* __restrict t = v;
        double a[kFirstRecycled] = {};
        const double* cs[kFirstRecycled];
        const double* us[kFirstRecycled];
        for (std::size_t i = 0; i < k; ++i) {
            cs[i] = recycle_c(i);
            us[i] = recycle_uy(i);
        }
        // C^T v in one pass, then one pass forms the combination and one undoes it.
        for (std::size_t q = 0; q < n; ++q)
            for (std::size_t i = 0; i < k; ++i) a[i] += cs[i][q] * t[q];
        const auto shift = [&](std::size_t q) {
            double s = 0.0;
            for (std::size_t i = 0; i < k; ++i) s += a[i] * (cs[i][q] - us[i][q]);
            return s;
        };
        for (std::size_t q = 0; q < n; ++q) t[q] -= shift(q);
        vcycle(0, t, z, az);
        for (std::size_t q = 0; q < n; ++q) t[q] += shift(q);
    }

    // The coefficients (in the basis of the last cycle, of j steps) of the harmonic
    // Ritz vectors of A M^-1 of smallest modulus, at most k: a complex pair gives
    // its real and imaginary parts.
    std::vector<Eigen::VectorXd> harmonic_ritz_columns(std::size_t j, std::size_t k) const {
        std::vector<Eigen::VectorXd> cols;
        Eigen::MatrixXd shifted;
        if (!harmonic_ritz_matrix(hess, givens_c, givens_s, j, kRestart, shifted)) return cols;
        const Eigen::EigenSolver<Eigen::MatrixXd> es(shifted, true);
        if (es.info() != Eigen::Success) return cols;
        const auto jj = static_cast<Eigen::Index>(j);
        std::vector<Eigen::Index> order(j);
        for (Eigen::Index i = 0; i < jj; ++i) order[static_cast<std::size_t>(i)] = i;
        std::sort(order.begin(), order.end(), [&](Eigen::Index a, Eigen::Index b) {
            return std::abs(es.eigenvalues()[a]) < std::abs(es.eigenvalues()[b]);
        });
        // eigenvectors() forms the complex vectors and returns them by value: held
        // here, not as a column view of a temporary.
        const Eigen::MatrixXcd vectors = es.eigenvectors();
        for (const Eigen::Index i : order) {
            if (cols.size() >= k) break;
            const std::complex<double> lambda = es.eigenvalues()[i];
            const Eigen::VectorXcd vec = vectors.col(i);
            if (lambda.imag() == 0.0) {
                cols.push_back(vec.real());
            } else if (lambda.imag() > 0.0) {
                cols.push_back(vec.real());
                if (cols.size() < k) cols.push_back(vec.imag());
            }
        }
        return cols;
    }

    // The deflated iteration's first space from the first solve's last cycle (whose
    // basis gmres leaves whole, see gmres's keep_first_cycle): U_y = V_j G of its k harmonic
    // Ritz vectors of smallest modulus, so that the deflated solve after an early
    // switch does not find them again from scratch. The plain iteration's basis and
    // kept vectors are given back on the way: U_y is formed in the kept slots (which
    // the combination does not read), the basis released, and only then is U_y moved
    // into a vector of its own, so that it is never held beside both (k lattice
    // vectors fewer at the switch).
    void seed_from_first_solve(std::size_t k) {
        ws.seed_uy.clear();
        ws.seed_k = 0;
        const std::size_t j = cycle_steps, n = grids[0].size();
        const std::vector<Eigen::VectorXd> cols =
            v0_saved ? harmonic_ritz_columns(j, std::min(k, kKeptPreconditioned)) : std::vector<Eigen::VectorXd>{};
        const std::size_t kk = cols.size();
        if (kk == 0) {
            ws.basis.clear();
            ws.kept.clear();
            return;
        }
        double* const out = ws.kept.get();
        std::fill(out, out + kk * n, 0.0);
        for (std::size_t i = 0; i < j; ++i) {
            const double* __restrict vi = ws.basis.get() + i * n;
            for (std::size_t c = 0; c < kk; ++c) {
                const double g = cols[c][static_cast<Eigen::Index>(i)];
                double* __restrict o = out + c * n;
                for (std::size_t q = 0; q < n; ++q) o[q] += g * vi[q];
            }
        }
        ws.basis.clear();
        // With room for the largest recycled space, which U and C take as well (see
        // seed_recycled_space): a space that grows later is not copied meanwhile.
        ws.seed_uy.reserve((kRecycled + 1) * n);
        ws.seed_uy.assign(out, out + kk * n);
        ws.kept.clear();
        ws.seed_k = kk;
    }

    // After a plain solve: the k harmonic Ritz vectors of A M^-1 of smallest modulus
    // from its last cycle (j steps; a complex pair as its real and imaginary parts),
    // U_y = V_j G, and C = A M^-1 U_y, which the Arnoldi relation gives without a
    // V-cycle: C = V_j+1 (H_bar G). H_bar G is made orthonormal in the cycle's
    // coefficients (G following), so C has orthonormal columns to the basis' rounding
    // (an inexact C only makes the deflated preconditioner another linear one: the
    // true residual decides). Into the 2 k kept slots past the cycles' own; the basis and the
    // Hessenberg matrix must be the cycle's still (see gmres and the look).
    void recycle_first_solve(std::size_t k) {
        recycle_k = 0;
        const std::size_t j = cycle_steps;
        // As many as the kept slots past the cycles' own hold.
        k = std::min(k, kFirstRecycled);
        if (k == 0 || j < 2 || j > kRestart || grids.empty()) return;
        const std::vector<Eigen::VectorXd> cols = harmonic_ritz_columns(j, k);
        if (cols.empty()) return;
        const auto jj = static_cast<Eigen::Index>(j);
        Eigen::MatrixXd g(jj, static_cast<Eigen::Index>(cols.size()));
        for (std::size_t c = 0; c < cols.size(); ++c) g.col(static_cast<Eigen::Index>(c)) = cols[c];
        Eigen::MatrixXd w = arnoldi_hessenberg(hess, givens_c, givens_s, j, kRestart) * g;
        // Modified Gram-Schmidt on H_bar G's columns, G following; a column left with
        // less than 1e-8 of its norm is dropped.
        Eigen::Index kk = 0;
        for (Eigen::Index c = 0; c < w.cols(); ++c) {
            Eigen::VectorXd wc = w.col(c), gc = g.col(c);
            const double before = wc.norm();
            for (Eigen::Index l = 0; l < kk; ++l) {
                const double r = w.col(l).dot(wc);
                wc -= r * w.col(l);
                gc -= r * g.col(l);
            }
            const double after = wc.norm();
            if (!(after > 1e-8 * before) || !std::isfinite(after)) continue;
            w.col(kk) = wc / after;
            g.col(kk) = gc / after;
            ++kk;
        }
        if (kk == 0) return;
        const std::size_t n = grids[0].size();
        recycle_k = static_cast<std::size_t>(kk);
        // One pass over the basis, block by block.
        for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
            const std::size_t len = std::min(n - k0, kBlock);
            for (std::size_t c = 0; c < recycle_k; ++c) {
                std::fill(recycle_uy(c) + k0, recycle_uy(c) + k0 + len, 0.0);
                std::fill(recycle_c(c) + k0, recycle_c(c) + k0 + len, 0.0);
            }
            for (std::size_t i = 0; i <= j; ++i) {
                const double* __restrict vi = ws.basis.get() + i * n + k0;
                const auto ii = static_cast<Eigen::Index>(i);
                for (std::size_t c = 0; c < recycle_k; ++c) {
                    const auto cc = static_cast<Eigen::Index>(c);
                    const double gu = i < j ? g(ii, cc) : 0.0, gw = w(ii, cc);
                    double* __restrict u = recycle_uy(c) + k0;
                    double* __restrict o = recycle_c(c) + k0;
                    for (std::size_t q = 0; q < len; ++q) {
                        u[q] += gu * vi[q];
                        o[q] += gw * vi[q];
                    }
                }
            }
        }
    }

    // Right-preconditioned GMRES(kRestart) on the whole lattice from the x given, for
    // at most options.max_iterations iterations to options.tolerance. One V-cycle per
    // iteration (BiCGSTAB needs two), and the residual is minimised over the whole
    // Krylov space, so the iteration count stays low where BiCGSTAB's grows with the
    // lattice on sparse anchors. With keep_first_cycle (a first solve that will be
    // refined), v0_saved is set where the first cycle's Krylov space shows a
    // harmonic Ritz value under Options::early_deflation: the last cycle's basis,
    // which gmres leaves whole, may then seed the deflated iteration
    // (seed_from_first_solve). A first solve (keep_first_cycle) whose first cycle
    // does not reach the tolerance recycles that cycle's slowest harmonic Ritz
    // vectors at once (recycle_first_solve), and its later cycles run with them.
    IterationResult gmres(std::span<const double> b, std::span<double> x, bool keep_first_cycle) {
        const Level& g0 = grids[0];
        const std::size_t n = b.size();
        const double bnorm = norm(b);
        if (bnorm == 0.0) {
            std::fill(x.begin(), x.end(), 0.0);
            return {};
        }
        const std::size_t m = kRestart;
        ensure_krylov(n);
        ws.zblock.resize(std::min(n, kBlock));
        hess.assign((m + 1) * m, 0.0);
        givens_c.assign(m, 0.0);
        givens_s.assign(m, 0.0);
        gvec.assign(m + 1, 0.0);
        ycoef.assign(m, 0.0);
        const double goal = options.tolerance * bnorm;
        IterationResult result;
        cycle_steps = 0;
        v0_saved = false;
        if (keep_first_cycle) {
            recycle_k = 0;
            first_solve_reach = 0;
        }
        double first_beta = 0.0, previous_beta = 0.0;
        for (std::size_t cycle = 0; result.iterations < options.max_iterations; ++cycle) {
            // The residual in kept slot 0 (free between cycles), normalised into v_0's
            // place: the last cycle's basis stays whole for recycle_first_solve.
            const std::span<double> v0(ws.basis.get(), n);
            double* const r0 = ws.kept.get();
            g0.product<true>(b.data(), x.data(), r0);
            const double beta = norm({r0, n});
            if (cycle == 0) first_beta = beta;
            // The edge strips' blocks are near singular (a free edge); should they
            // make the preconditioner a poor one for some layout, the first restart
            // shows it: the caller starts again without them.
            // A later restart that does not cut the residual tenfold (with the strips)
            // or in half (without) has stalled as well: 60 more iterations would not
            // do better.
            if (beta > goal && ((use_strips() && cycle == 1 && !(beta <= 1e-3 * first_beta)) ||
                                (cycle >= 2 && !(beta <= (use_strips() ? 0.1 : 0.5) * previous_beta)))) {
                result.stalled = true;
                result.relative_residual = beta / bnorm;
                return result;
            }
            previous_beta = beta;
            if (!(beta > goal)) break;
            // (Before v_0 is overwritten: the first cycle's basis is still whole.)
            if (keep_first_cycle && cycle == 1) recycle_first_solve(kFirstRecycled);
            for (std::size_t k = 0; k < n; ++k) v0[k] = r0[k] / beta;
            std::fill(gvec.begin(), gvec.end(), 0.0);
            gvec[0] = beta;
            std::size_t j = 0;
            for (; j < m && result.iterations < options.max_iterations; ++j) {
                cancel::check();
                ++result.iterations;
                const std::span<double> vj(ws.basis.get() + j * n, n), w(ws.basis.get() + (j + 1) * n, n);
                if (w.data() == b.data()) {
                    ws.rb.assign(b.begin(), b.end());
                    b = ws.rb;
                }
                // Past the kept ones, M^-1 v_j is scratch: kept vector 0 (the cycle
                // then ends with a V-cycle on V y, which does not read the kept ones).
                double* const mv = j < kKeptUpdates ? ws.kept.get() + j * n : ws.kept.get();
                precondition(vj.data(), mv, w.data());
                // w made orthogonal to v_0 .. v_j and normalised, Hessenberg column j filled.
                const double hn = arnoldi_step(ws.basis.get(), j, n, hess.data() + j * (kRestart + 1));
                if (!rotate(j)) break;  // breakdown: keep the columns before this one
                if (std::abs(gvec[j + 1]) <= 0.5 * goal || hn == 0.0) {
                    ++j;
                    break;
                }
            }
            solve_coefficients(j);
            cycle_steps = j;
            if (keep_first_cycle) first_solve_reach = std::max(first_solve_reach, j);
            // (A later cycle of the same solve replaces the basis and the Hessenberg
            // matrix together: the seed reads the last cycle's, whole.)
            if (keep_first_cycle && cycle == 0 && j > 1 && j + 1 <= m &&
                smallest_harmonic_ritz(hess, givens_c, givens_s, j, m) < options.early_deflation)
                v0_saved = true;
            add_update(j, x);
        }
        // The true residual, in kept slot 0 (the basis stays whole, see above).
        g0.product<true>(b.data(), x.data(), ws.kept.get());
        result.relative_residual = norm({ws.kept.get(), n}) / bnorm;
        return result;
    }

    // Givens rotations keep the least-squares problem triangular: the earlier ones
    // applied to column j, and a new one that zeroes its subdiagonal; |gvec[j + 1]|
    // is then the residual norm of the current iterate. False on breakdown (the new
    // rotation not finite), the column left out.
    bool rotate(std::size_t j) {
        double* const h = hess.data() + j * (kRestart + 1);
        for (std::size_t i = 0; i < j; ++i) {
            const double t0 = givens_c[i] * h[i] + givens_s[i] * h[i + 1];
            h[i + 1] = -givens_s[i] * h[i] + givens_c[i] * h[i + 1];
            h[i] = t0;
        }
        const double d = std::hypot(h[j], h[j + 1]);
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        givens_c[j] = h[j] / d;
        givens_s[j] = h[j + 1] / d;
        h[j] = d;
        h[j + 1] = 0.0;
        gvec[j + 1] = -givens_s[j] * gvec[j];
        gvec[j] = givens_c[j] * gvec[j];
        return true;
    }

    // The cycle's coefficients y (ycoef) of its j steps, by back substitution.
    void solve_coefficients(std::size_t j) {
        const std::size_t m = kRestart;
        for (std::size_t i = j; i-- > 0;) {
            double s0 = gvec[i];
            for (std::size_t q = i + 1; q < j; ++q) s0 -= hess[q * (m + 1) + i] * ycoef[q];
            ycoef[i] = s0 / hess[i * (m + 1) + i];
        }
    }

    // x += M^-1 V y over the cycle's j steps: from the kept M^-1 v_j when the cycle
    // kept them all (the V-cycle is linear), each block of the combination going into
    // x at once; otherwise V y is formed whole in kept vector 0 and its V-cycle in
    // kept vector 1.
    void add_update(std::size_t j, std::span<double> x) {
        const std::size_t n = x.size();
        const bool from_kept = j <= kKeptUpdates;
        const double* const from = from_kept ? ws.kept.get() : ws.basis.get();
        double* const vy = ws.kept.get();
        for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
            const std::size_t len = std::min(n - k0, kBlock);
            double* __restrict zz = from_kept ? ws.zblock.data() : vy + k0;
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
            double* const e = ws.kept.get() + n;
            precondition(vy, e);
            for (std::size_t k = 0; k < n; ++k) x[k] += e[k];
        }
    }
};

}  // namespace revazuv
