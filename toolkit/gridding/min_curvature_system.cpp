// The minimum-curvature system's solver: building it (the direct LU for small
// systems, otherwise the multigrid levels of min_curvature_level.hpp, built in
// min_curvature_levels.cpp) and what a built system answers. Its state and iterations are
// min_curvature_system_impl.hpp; solving with refinement to an error bound is
// min_curvature_solve.cpp. See docs/design/min_curvature_solver.md.
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "toolkit/gridding/min_curvature_system_impl.hpp"

namespace revazuv {

MinCurvatureSystem::MinCurvatureSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MinCurvatureSystem::~MinCurvatureSystem() = default;

std::size_t MinCurvatureSystem::size() const noexcept { return impl_->n; }
std::size_t MinCurvatureSystem::last_iterations() const noexcept { return impl_->last_iterations; }
std::size_t MinCurvatureSystem::last_refinements() const noexcept { return impl_->last_refinements; }
double MinCurvatureSystem::last_correction() const noexcept { return impl_->last_correction; }
std::size_t MinCurvatureSystem::levels() const noexcept { return std::max<std::size_t>(1, impl_->grids.size()); }

double MinCurvatureSystem::estimated_bytes(std::size_t unknowns, std::size_t entries, std::size_t ncol,
                                           std::size_t nrow, const Options& options) {
    const double n = static_cast<double>(unknowns), e = static_cast<double>(entries);
    // The LU's fill per entry grows with the lattice (COLAMD order): 30 log2(n)
    // bytes per entry bound the measured peaks from above (200 for small systems).
    if (unknowns <= options.direct_limit) return std::max(200.0, 30.0 * std::log2(std::max(n, 2.0))) * e + 64.0 * n;
    // The entries sorted by row while the finest level is classified, the explicit
    // rows of the coarser levels (at worst every row, 25 entries of 12 bytes, a
    // quarter of the nodes per level), the dense boxes of coarse levels made dense
    // (25 floats and an inverse diagonal per node: at most 36 bytes per finer node
    // over all levels, rounded up), the Krylov basis and the preconditioned vectors
    // kept beside it, and the solver's vectors:
    // about twenty per node over all levels.
    // The edge strips: on each level at most 2 width (columns + rows) nodes and at
    // most half the level's nodes. The ring's profile LU holds about 2 (2 width + 3)
    // numbers a node, and 4 width more for the two lines closing the ring (on the
    // coarser levels dropped once factored, where they decay); the four blocks it
    // falls back on, a band LU row of 3 (2 width + 2) + 1 numbers, its multipliers
    // (2 width + 2) and two indices: 8 width + 9 numbers bound both.
    const double per_level =
        std::min(2.0 * kStripWidth * (static_cast<double>(ncol) + static_cast<double>(nrow)), 0.5 * n);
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

std::unique_ptr<MinCurvatureSystem> MinCurvatureSystem::build_stencil(std::span<const double, 25> stencil,
                                                                      std::vector<SystemEntry> entries,
                                                                      std::span<const std::size_t> unknown_nodes,
                                                                      std::size_t ncol, std::size_t nrow,
                                                                      const Options& options) {
    return build_system(std::move(entries), unknown_nodes, ncol, nrow, options, stencil.data());
}

std::unique_ptr<MinCurvatureSystem> MinCurvatureSystem::build(std::vector<SystemEntry> entries,
                                                              std::span<const std::size_t> unknown_nodes,
                                                              std::size_t ncol, std::size_t nrow,
                                                              const Options& options) {
    return build_system(std::move(entries), unknown_nodes, ncol, nrow, options, nullptr);
}

std::unique_ptr<MinCurvatureSystem> MinCurvatureSystem::build_system(std::vector<SystemEntry> entries,
                                                                     std::span<const std::size_t> unknown_nodes,
                                                                     std::size_t ncol, std::size_t nrow,
                                                                     const Options& options, const double* given) {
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
    const auto build_direct = [&]() -> std::unique_ptr<MinCurvatureSystem> {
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
        return std::unique_ptr<MinCurvatureSystem>(new MinCurvatureSystem(std::move(impl)));
    };

    const std::size_t nodes = ncol * nrow;
    if (n <= options.direct_limit || nodes >= std::numeric_limits<std::uint32_t>::max() || n == 0)
        return build_direct();

    // The hierarchy: level 0 is the system on the whole lattice; each coarser level
    // is a whole lattice of half the nodes along each axis that has at least eight.
    std::vector<Level>& grids = impl->grids;
    grids.emplace_back();
    grids[0].nc = ncol;
    grids[0].nr = nrow;
    // Entries beyond the stencil's reach are not expected of a lattice system;
    // should they come, the direct LU takes the system as it is.
    if (!build_fine(grids[0], entries, unknown_nodes, given)) return build_direct();
    std::vector<SystemEntry>().swap(entries);
    impl->nodes.assign(unknown_nodes.begin(), unknown_nodes.end());
    // Dense anchors (at least one node in kDenseAnchorRatio): a smaller coarsest
    // level. With sparse anchors the large exact coarsest solve is what keeps the
    // error small at a given residual.
    const bool dense_anchors = (nodes - n) * kDenseAnchorRatio >= nodes;
    const std::size_t coarsest_rows = options.coarsest_rows ? options.coarsest_rows
                                      : dense_anchors       ? kCoarsestRowsDenseAnchors
                                                            : kCoarsestRows;

    while (true) {
        cancel::check();
        Level& f = grids.back();
        const std::size_t cc = coarser(f.nc), cr = coarser(f.nr);
        if (f.size() <= coarsest_rows || (cc == f.nc && cr == f.nr)) break;
        f.wi = axis_weights(f.nc, cc);
        f.wj = axis_weights(f.nr, cr);
        f.tmp.assign(cc * f.nr, 0.0);
        // (res: only where the V-cycle forms the residual within its sweeps, laid
        // out there; see Impl::vcycle.)
        Level c;
        c.nc = cc;
        c.nr = cr;
        build_coarse(f, c, c.size() > coarsest_rows && (coarser(cc) != cc || coarser(cr) != cr));
        for (auto* vec : {&c.x, &c.b, &c.fb, &c.fx}) vec->assign(c.size(), 0.0);
        grids.push_back(std::move(c));
    }
    for (Level& g : grids) {
        g.plain = !options.fused_sweeps;
        g.wide_dense = options.wide_sweeps && have_avx2();
    }
    // Wide strips on every level pay where the edges are free; with anchors on more
    // than one node in twenty, narrow strips on the finest level do (see
    // kDenseStripWidth).
    if (grids[0].fixed_node.size() * kStripAnchorRatio < grids[0].size()) {
        for (std::size_t l = 0; l + 1 < grids.size(); ++l) {
            cancel::check();
            grids[l].build_strips(kStripWidth);
        }
    } else if (grids.size() > 1) {
        grids[0].build_strips(kDenseStripWidth);
        impl->dense_edges = true;
    }
    // The coarsest level's LU.
    {
        cancel::check();
        const Level& g = grids.back();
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
    for (auto* vec : {&impl->ws.b0, &impl->ws.x0}) vec->assign(nodes, 0.0);
    return std::unique_ptr<MinCurvatureSystem>(new MinCurvatureSystem(std::move(impl)));
}

}  // namespace revazuv
