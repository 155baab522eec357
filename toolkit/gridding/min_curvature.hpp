// Minimum-curvature gridding: a tensioned minimum-curvature surface through the
// points, solved as a sparse linear system (direct LU on small lattices, multigrid-
// preconditioned Krylov iteration on large ones), or relaxed iteratively when the
// system is singular.
//
// Design notes and the measurements behind them: docs/design/min_curvature.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "toolkit/foundation/array2d.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/grid_support.hpp"
#include "toolkit/gridding/min_curvature_system.hpp"

namespace revazuv {

// Memory the solve of the system may spend (never more than the machine's physical
// memory). A larger system is refused at once, with the memory it would need.
inline constexpr std::size_t kMinCurvatureMemoryBudget = std::size_t{8} << 30;  // 8 GiB

// Relative residual ||A z - b|| / ||b|| that every solve of the system reaches.
inline constexpr double kMinCurvatureTolerance = 1e-9;
// Every solve is refined until its last correction moves no node by more than this
// fraction of the data's z range (1e-7: a tenth of the 1e-6 the solution must agree
// with an exact solve to).
inline constexpr double kMinCurvatureErrorBound = 1e-7;

// The factorised minimum-curvature system for one lattice and one set of point
// positions. Nodes that points snap to are anchors (their value is the mean z of
// those points); every other node is an unknown of the linear system. Factorising
// does all the work that does not depend on z, so one operator solves for any
// number of z sets given in the order of its positions.
class MinCurvatureOperator {
public:
    // Builds and factorises the system. Throws AlgoError:
    //  - InvalidGeometry "MinCurvatureOperator::factor: lattice must be at least 2x2";
    //  - InvalidGeometry "MinCurvatureOperator::factor: a C x R lattice needs about
    //    X GiB for the solver, ..." when that estimate exceeds `memory_budget_bytes`
    //    or the machine's memory (refused before anything large is allocated), or
    //    when the storage cannot be allocated;
    //  - InvalidArgument "MinCurvatureOperator: conditioning system is singular (...)"
    //    when the system is singular: fewer than four anchors, or (also after a small
    //    ridge is added to the diagonal) a zero pivot. Anchors that leave a bilinear
    //    function free (for example all on one row) make the system singular; it is
    //    then solved with the ridge, which gives a regularised surface.
    static MinCurvatureOperator factor(const Lattice& lattice, std::span<const gridding::XyPoint> positions,
                                       std::size_t memory_budget_bytes = kMinCurvatureMemoryBudget,
                                       const MinCurvatureSystem::Options& options = {});

    // The grid for these z values (one per position): anchors take their means and
    // unknowns the solution of the system. Throws AlgoError InvalidArgument when the
    // count differs from the positions', and when finite z values give a solution
    // whose relative residual stays above kMinCurvatureTolerance. Reuses the
    // operator's scratch storage.
    Array2D<double> solve(std::span<const double> z);

    // Bytes that factor and solve hold at most on this lattice: the solver's storage
    // (estimated from the lattice alone, every node counted as an unknown) and the
    // vectors beside it. laid_whole: every row laid out as entries, as a system that
    // needs the ridge is, instead of only the edge rows of the multigrid's stencil.
    static double estimated_bytes(const Lattice& lattice, const MinCurvatureSystem::Options& options = {},
                                  bool laid_whole = false);

    const Lattice& lattice() const noexcept { return lattice_; }
    std::size_t point_count() const noexcept { return npoints_; }
    std::size_t anchor_count() const noexcept { return anchor_nodes_.size(); }
    std::size_t unknown_count() const noexcept { return unknown_count_; }
    bool has_matrix() const noexcept { return system_ != nullptr; }
    // Largest |row - column| of the system's entries in the unknowns' numbering (0
    // without a matrix).
    std::size_t half_bandwidth() const noexcept { return half_bandwidth_; }
    // Levels of the solver's hierarchy (1: a direct LU alone; 0 without a matrix).
    std::size_t solver_levels() const noexcept { return system_ ? system_->levels() : 0; }
    // Relative residual ||A z - b|| / ||b|| of the last solve (0 before any).
    double last_residual() const noexcept { return last_residual_; }
    // Refinement steps of the last solve, the largest correction of its last step
    // (the estimate of the error left before it) and its Krylov iterations in all.
    std::size_t last_refinements() const noexcept { return last_refinements_; }
    double last_error_estimate() const noexcept { return last_error_estimate_; }
    std::size_t last_iterations() const noexcept { return last_iterations_; }
    // Value added to the diagonal to factorise a system left singular (0 when none was needed).
    double ridge() const noexcept { return ridge_; }

private:
    MinCurvatureOperator() = default;

    Lattice lattice_{};
    std::size_t npoints_ = 0;
    // Anchored nodes (flat index i * nrow + j) in order of their first point, and
    // the points snapped to each (input order), as offsets into anchor_points_.
    std::vector<std::size_t> anchor_nodes_;
    std::vector<std::size_t> anchor_offsets_;
    std::vector<std::size_t> anchor_points_;
    // Unknown nodes in their numbering (released once the system is built where
    // they are in the lattice's order: anchors_in_order_ then tells them apart).
    // The rows that meet anchors (ascending
    // unknown numbers; on sparse anchors a few in a thousand) and for each the anchor
    // terms it collected, as 32-bit offsets into term_anchor_ and term_coefficient_
    // (term_offsets_ has one more entry): the anchor's number and the term's
    // coefficient (anchors are fewer than 2^31, which factor requires of the nodes:
    // two arrays of 4 and 8 bytes a term instead of 16; factor refuses more than
    // 2^32 - 1 terms). The other rows' anchor terms are zero.
    std::vector<std::size_t> unknown_nodes_;
    std::size_t unknown_count_ = 0;
    // Unknowns numbered in the lattice's order: every node that is not an anchor,
    // ascending; the anchored nodes then ascending in anchors_in_order_.
    bool lattice_order_ = false;
    std::vector<std::uint32_t> anchors_in_order_;
    std::vector<std::uint32_t> term_rows_;
    std::vector<std::uint32_t> term_offsets_;
    std::vector<std::uint32_t> term_anchor_;
    std::vector<double> term_coefficient_;
    std::unique_ptr<MinCurvatureSystem> system_;
    std::size_t half_bandwidth_ = 0;
    double ridge_ = 0.0;
    double last_residual_ = 0.0;
    std::size_t last_refinements_ = 0;
    double last_error_estimate_ = 0.0;
    std::size_t last_iterations_ = 0;
    std::vector<double> anchor_values_;
};

namespace mincurv_operator {

// Lays coefficient w for node (i, j), which may lie outside the lattice, into the
// current row by calling sink(i, j, w) for nodes inside. An outside node is folded
// by the ghost rule (its value is extrapolated linearly from the two nodes inward):
// w becomes 2w at the next node inward and -w at the node after that, folded again
// while still outside, the column before the row. Needs ncol >= 2 and nrow >= 2
// (does nothing otherwise); meant for nodes within the stencil's reach of two.
template <class Sink>
void accumulate(std::int64_t i, std::int64_t j, double w, std::int64_t ncol, std::int64_t nrow, Sink& sink) {
    if (ncol < 2 || nrow < 2) return;
    if (i < 0) {
        accumulate(i + 1, j, 2.0 * w, ncol, nrow, sink);
        accumulate(i + 2, j, -w, ncol, nrow, sink);
    } else if (i >= ncol) {
        accumulate(i - 1, j, 2.0 * w, ncol, nrow, sink);
        accumulate(i - 2, j, -w, ncol, nrow, sink);
    } else if (j < 0) {
        accumulate(i, j + 1, 2.0 * w, ncol, nrow, sink);
        accumulate(i, j + 2, -w, ncol, nrow, sink);
    } else if (j >= nrow) {
        accumulate(i, j - 1, 2.0 * w, ncol, nrow, sink);
        accumulate(i, j - 2, -w, ncol, nrow, sink);
    } else {
        sink(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), w);
    }
}

}  // namespace mincurv_operator

namespace min_curvature {

// The node (i, j) a point snaps to: its fractional indices rounded to the nearest
// whole numbers (halves away from zero), none when those fall outside the lattice
// or the point cannot be mapped.
std::optional<std::pair<std::uint64_t, std::uint64_t>> classify_sample(const Lattice& lattice, double x, double y);

// The value at (i, j) of a grid laid out [i * nrow + j], extended beyond the
// lattice by the ghost rule: z(-1) = 2 z(0) - z(1), applied repeatedly, the column
// before the row. NaN for an outside node along an axis with fewer than 2 nodes.
double z_at(std::span<const double> grid, std::uint64_t ncol, std::uint64_t nrow, std::int64_t i, std::int64_t j);

// Minimum-curvature grid through the points. A system that is not singular is
// solved to kMinCurvatureErrorBound of the data's range: by the multigrid, else by
// the direct sparse LU of the whole system where that fits the memory budget; when
// neither reaches the bound, AlgoError InvalidArgument "...the system did not
// converge..." (the multigrid's, when the LU does not fit). A system over the memory
// budget is refused at once: AlgoError InvalidGeometry naming the memory it needs
// (see MinCurvatureOperator::factor); it is never relaxed instead. A singular
// system (fewer than four anchors; a lattice under 2 x 2) takes the relaxation: the
// inverse-distance grid with anchors fixed at their means, set to the bilinear fixed
// point of the sweeps when there are fewer than four anchors, then over-relaxed
// sweeps (up to 20000, until no node moves by more than 1e-6 of the data's range,
// or 1e-6 when the range is below 1). Throws cancel::Cancelled when the current
// thread's cancellation poll says so.
Array2D<double> grid_min_curvature(std::span<const gridding::XyzPoint> points, const Lattice& lattice,
                                   std::size_t memory_budget_bytes = kMinCurvatureMemoryBudget);

}  // namespace min_curvature

}  // namespace revazuv
