// Solver for a sparse linear system whose unknowns are nodes of a lattice: a
// direct sparse LU with partial pivoting for small systems, and for large ones a
// Krylov iteration (restarted GMRES) preconditioned by a geometric multigrid V-cycle built
// on the lattice (Galerkin coarse operators, Gauss-Seidel smoothing, a direct LU on
// the coarsest level), started from a full-multigrid approximation; where the V-cycle
// is seen to miss the system's slowest modes, GMRES with a recycled deflation space
// (min_curvature_deflation.hpp) takes over for that system. The levels are
// held as whole lattices: one constant stencil for the rows that share it, explicit
// rows for the others (near the edges, near nodes that are not unknowns), so the
// hierarchy needs every entry within two nodes of its row's node along each axis; a
// system that reaches further is given to the direct LU. Building does the work that
// does not depend on the right-hand side, so one system serves any number of
// right-hand sides.
//
// Design notes and the measurements behind them: docs/design/min_curvature.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace revazuv {

// One nonzero of the system matrix.
struct SystemEntry {
    std::uint32_t row, col;
    double value;
};

class MinCurvatureSystem {
public:
    struct Options {
        // Systems with at most this many unknowns are solved by the direct LU alone.
        std::size_t direct_limit = 40000;
        // Relative residual ||A x - b|| / ||b|| that a solve must reach.
        double tolerance = 1e-10;
        // Krylov iterations allowed per solve.
        std::size_t max_iterations = 400;
        // Rows of the coarsest level (solved by a direct LU); 0: 4096, or 1024 when at
        // least one node in ten is anchored.
        std::size_t coarsest_rows = 0;
        // The Gauss-Seidel sweeps of each side of a V-cycle run fused in one pass over
        // the lattice (with the finest level's 13-point rows at fixed offsets, two
        // columns at a time, and the products that follow formed in the same pass; the
        // residual after the edge strips formed column by column as the restriction
        // reads it). The results are the same bit for bit as with false, which runs the
        // sweeps one after the other, the products apart and the residual whole before
        // its restriction; false is there to compare them.
        bool fused_sweeps = true;
        // The fused sweeps of dense coarse levels and the stencil products take
        // four-lane (AVX2) vectors where the processor has them; false keeps them on
        // two lanes. Same bits either way.
        bool wide_sweeps = true;
        // A first solve whose Krylov space shows a harmonic Ritz value of the
        // preconditioned operator under this goes to the deflated iteration at once
        // (see MinCurvatureSystem::solve); tests raise it to take that path on small systems.
        double early_deflation = 1e-4;
    };

    // Builds the system of size unknown_nodes.size() from its entries (duplicates
    // are summed), where unknown u sits at lattice node unknown_nodes[u] (flat index
    // i * nrow + j). Returns null when the system is found singular (a zero pivot in
    // a direct factorisation). Throws std::bad_alloc when memory runs out.
    static std::unique_ptr<MinCurvatureSystem> build(std::vector<SystemEntry> entries,
                                                     std::span<const std::size_t> unknown_nodes, std::size_t ncol,
                                                     std::size_t nrow, const Options& options);
    // The same system when the row of every unknown at least two nodes inside the
    // lattice is `stencil` on its unknown nodes (a 5 x 5 box centred on the node,
    // stencil[(di + 2) * 5 + dj + 2], taps on nodes that are not unknowns dropped):
    // `entries` then hold only the other rows. A large lattice's rows are nearly all
    // the stencil, so they are neither laid out nor read one by one.
    static std::unique_ptr<MinCurvatureSystem> build_stencil(std::span<const double, 25> stencil,
                                                             std::vector<SystemEntry> entries,
                                                             std::span<const std::size_t> unknown_nodes,
                                                             std::size_t ncol, std::size_t nrow,
                                                             const Options& options);
    // Bytes the system is expected to hold at most for these sizes (ncol x nrow: the
    // lattice); used to refuse systems that would not fit before anything is allocated.
    static double estimated_bytes(std::size_t unknowns, std::size_t entries, std::size_t ncol, std::size_t nrow,
                                  const Options& options);

    ~MinCurvatureSystem();
    MinCurvatureSystem(const MinCurvatureSystem&) = delete;
    MinCurvatureSystem& operator=(const MinCurvatureSystem&) = delete;

    std::size_t size() const noexcept;
    // Number of grid levels (1: the direct LU alone).
    std::size_t levels() const noexcept;
    // Krylov iterations of the last solve (0 for a direct solve).
    std::size_t last_iterations() const noexcept;

    // Solves A x = b into x (both of size()). Returns the relative residual reached,
    // which is above the tolerance only when the solve failed (not finite when the
    // input or the iteration broke down). With error_bound > 0 the solution is then
    // refined (residual in extended precision, correction solved the same way) until
    // the largest correction is at most error_bound, or for 12 steps at most (the
    // direct LU goes on after 12, to 40, while each correction is at most 0.7 of the one before,
    // and stops at once when one after the second grows).
    double solve(std::span<const double> b, std::span<double> x, double error_bound = 0.0);
    // Refinement steps of the last solve and the largest correction of the last one
    // (the estimate of the error left before it; 0 without refinement).
    std::size_t last_refinements() const noexcept;
    double last_correction() const noexcept;

    // ||A x - b|| / ||b|| (0 when b = 0 and A x = 0).
    double relative_residual(std::span<const double> b, std::span<const double> x) const;

    struct Impl;

private:
    explicit MinCurvatureSystem(std::unique_ptr<Impl> impl);
    // given_stencil: null, or build_stencil's 25 values (read during the call only).
    static std::unique_ptr<MinCurvatureSystem> build_system(std::vector<SystemEntry> entries,
                                                            std::span<const std::size_t> unknown_nodes,
                                                            std::size_t ncol, std::size_t nrow, const Options& options,
                                                            const double* given_stencil);
    std::unique_ptr<Impl> impl_;
};

}  // namespace revazuv
