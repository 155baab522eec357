#include "toolkit/gridding/min_curvature_system.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "testing/grids.hpp"
#include "toolkit/foundation/cancel.hpp"
#include "toolkit/foundation/lattice.hpp"
#include "toolkit/gridding/min_curvature_level.hpp"
#include "toolkit/gridding/min_curvature.hpp"
#include "testing/shared_data.hpp"
#include "testing/scale.hpp"

using revazuv::Lattice;
using revazuv::MinCurvatureSystem;
using revazuv::SystemEntry;

namespace {

// The 13-point minimum-curvature stencil as (di, dj, w).
struct Tap {
    int di, dj;
    double w;
};
constexpr Tap kTaps[13] = {
    {0, 0, 16.0}, {-1, 0, -6.25}, {1, 0, -6.25}, {0, -1, -6.25}, {0, 1, -6.25}, {-1, -1, 1.5}, {1, -1, 1.5},
    {-1, 1, 1.5}, {1, 1, 1.5},    {-2, 0, 0.75}, {2, 0, 0.75},   {0, -2, 0.75}, {0, 2, 0.75},
};

// The system of a lattice whose anchored nodes are fixed: every unknown's row laid
// out as entries (ghost rule folded), or only the rows of unknowns within two nodes
// of an edge (the others are the stencil). b: the anchors' terms, anchor values a
// smooth function of the node.
struct Laid {
    std::vector<std::size_t> unknown_nodes;
    std::vector<SystemEntry> entries;
    std::vector<double> b;
};

Laid lay(std::size_t ncol, std::size_t nrow, const std::vector<bool>& anchored, bool every_row) {
    Laid s;
    std::vector<std::uint32_t> unknown_at(ncol * nrow, 0);
    for (std::size_t k = 0; k < ncol * nrow; ++k)
        if (!anchored[k]) {
            unknown_at[k] = static_cast<std::uint32_t>(s.unknown_nodes.size());
            s.unknown_nodes.push_back(k);
        }
    const auto value = [&](std::size_t k) { return 100.0 + 0.3 * double(k / nrow) - 0.2 * double(k % nrow); };
    s.b.assign(s.unknown_nodes.size(), 0.0);
    for (std::size_t u = 0; u < s.unknown_nodes.size(); ++u) {
        const std::size_t k = s.unknown_nodes[u];
        const auto i = std::int64_t(k / nrow), j = std::int64_t(k % nrow);
        const bool inside = i >= 2 && i + 2 < std::int64_t(ncol) && j >= 2 && j + 2 < std::int64_t(nrow);
        auto sink = [&](std::uint64_t ii, std::uint64_t jj, double w) {
            const std::size_t t = ii * nrow + jj;
            if (anchored[t])
                s.b[u] -= w * value(t);
            else if (every_row || !inside)
                s.entries.push_back({static_cast<std::uint32_t>(u), unknown_at[t], w});
        };
        for (const Tap& t : kTaps)
            revazuv::mincurv_operator::accumulate(i + t.di, j + t.dj, t.w, std::int64_t(ncol), std::int64_t(nrow),
                                                  sink);
    }
    return s;
}

std::array<double, 25> stencil_box() {
    std::array<double, 25> box{};
    for (const Tap& t : kTaps) box[std::size_t((t.di + 2) * 5 + t.dj + 2)] = t.w;
    return box;
}

// Anchors on a pseudo-random set of nodes, about `per_100` in a hundred.
std::vector<bool> random_anchors(std::size_t ncol, std::size_t nrow, unsigned per_100, unsigned seed,
                                 unsigned out_of = 100) {
    std::vector<bool> anchored(ncol * nrow, false);
    unsigned state = seed;
    for (std::size_t k = 0; k < anchored.size(); ++k) {
        state = state * 1664525u + 1013904223u;
        anchored[k] = (state >> 8) % out_of < per_100;
    }
    return anchored;
}

// The finest multigrid level of an ncol x nrow lattice with about `per_100` random
// anchors in a hundred, into g. False where the level could not be built.
bool random_fine_level(revazuv::min_curvature_level_detail::Level& g, std::size_t ncol, std::size_t nrow,
                       unsigned per_100, unsigned seed) {
    const Laid s = lay(ncol, nrow, random_anchors(ncol, nrow, per_100, seed), false);
    const std::array<double, 25> box = stencil_box();
    g.nc = ncol;
    g.nr = nrow;
    return revazuv::min_curvature_level_detail::build_fine(g, s.entries, s.unknown_nodes, box.data());
}

// One solve's outcome: its final residual, its iteration count and its solution.
struct Run {
    double residual;
    std::size_t iterations;
    const std::vector<double>& x;
};

// Requires two solves to end alike: the same residual, the same iteration count and
// the same solution, bit for bit (the count of differing entries shown if not).
void expect_same_run(const Run& a, const Run& b) {
    EXPECT_EQ(a.residual, b.residual);
    EXPECT_EQ(a.iterations, b.iterations);
    ASSERT_EQ(a.x.size(), b.x.size());
    std::size_t differ = 0;
    for (std::size_t u = 0; u < a.x.size(); ++u) differ += a.x[u] != b.x[u];
    EXPECT_EQ(differ, 0u);
}

// Builds the system both ways (every row laid out, and the stencil with the edge
// rows) and requires the same hierarchy and the same solution, bit for bit.
void expect_same_solution(std::size_t ncol, std::size_t nrow, const std::vector<bool>& anchored,
                          std::size_t direct_limit) {
    MinCurvatureSystem::Options options;
    options.direct_limit = direct_limit;
    Laid all = lay(ncol, nrow, anchored, true);
    Laid edges = lay(ncol, nrow, anchored, false);
    ASSERT_EQ(all.b, edges.b);
    ASSERT_LT(edges.entries.size(), all.entries.size());
    auto laid = MinCurvatureSystem::build(std::move(all.entries), all.unknown_nodes, ncol, nrow, options);
    auto by_stencil = MinCurvatureSystem::build_stencil(stencil_box(), std::move(edges.entries), edges.unknown_nodes,
                                                        ncol, nrow, options);
    ASSERT_TRUE(laid);
    ASSERT_TRUE(by_stencil);
    EXPECT_EQ(laid->levels(), by_stencil->levels());
    std::vector<double> x1(all.b.size()), x2(all.b.size());
    const double r1 = laid->solve(all.b, x1), r2 = by_stencil->solve(all.b, x2);
    EXPECT_LT(r1, 1e-9);
    expect_same_run({r1, laid->last_iterations(), x1}, {r2, by_stencil->last_iterations(), x2});
}

}  // namespace

// The stencil path gives the system the laid-out rows give: the same levels, the
// same iteration and the same solution, on lattices whose anchors leave the edges
// free or crowd them, with dense and sparse anchors, and through the direct LU.
TEST(MinCurvatureSystem, StencilRowsSolveLikeLaidOutRows) {
    struct Case {
        std::string name;
        std::size_t ncol, nrow;
        unsigned per_100, seed;
        std::size_t direct_limit;
    };
    const Case cases[] = {
        {"sparse_multigrid", 130, 110, 1, 3, 0},
        {"dense_multigrid", 140, 150, 10, 5, 0},  // coarse levels of dense rows
        {"crowded", 90, 70, 45, 7, 0},            // few rows on the constant stencil
        {"even_counts", 100, 64, 4, 9, 0},
        {"direct", 40, 35, 5, 11, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_solution(c.ncol, c.nrow, random_anchors(c.ncol, c.nrow, c.per_100, c.seed), c.direct_limit);
    }
}

namespace {

// The real rotated grid's lattice (values given) anchored where its defined nodes
// (every seventh) snap back onto it; `anchors` counts the distinct anchored nodes.
void anchor_real_grid(const Lattice& lat, const std::vector<double>& values, std::vector<bool>& anchored,
                      std::size_t& anchors) {
    const std::size_t ncol = lat.ncol, nrow = lat.nrow;
    anchored.assign(ncol * nrow, false);
    anchors = 0;
    for (std::size_t count = 0; count < values.size(); ++count) {
        if (values[count] == revazuv::test_support::kIrapUndefined || count % 7 != 0) continue;
        const auto [x, y] = lat.node_xy_f(double(count % ncol), double(count / ncol));
        const auto node = revazuv::min_curvature::classify_sample(lat, x, y);
        ASSERT_TRUE(node);
        anchors += !anchored[node->first * nrow + node->second];
        anchored[node->first * nrow + node->second] = true;
    }
}

}  // namespace

// The same on the real rotated grid's lattice, anchored where its defined nodes
// (every seventh) snap back onto it.
// The release run only: under the sanitizers StencilRowsSolveLikeLaidOutRows covers the
// same code on small lattices.
TEST(MinCurvatureSystem, StencilRowsOnTheRealRotatedGrid) {
    if (revazuv::test_support::kSanitized) GTEST_SKIP() << "the real grid's 250,000 nodes: release run only";
    const auto grid = revazuv::test_support::real_rotated_grid();
    if (!grid) REVAZUV_SHARED_DATA_ABSENT() << "shared data folder absent";
    const Lattice& lat = grid->lattice;
    std::vector<bool> anchored;
    std::size_t anchors = 0;
    anchor_real_grid(lat, grid->values, anchored, anchors);
    if (HasFatalFailure()) return;
    ASSERT_EQ(grid->values.size(), lat.ncol * lat.nrow);
    ASSERT_GT(anchors, 10000u);
    expect_same_solution(lat.ncol, lat.nrow, anchored, 0);
}

namespace {

// Solves the system by the stencil path with the sweeps fused (dense levels on four
// lanes where the processor has them, then on two) and run one after the other, and
// requires the same iteration and the same solution, bit for bit.
void expect_fused_like_plain(std::size_t ncol, std::size_t nrow, const std::vector<bool>& anchored) {
    Laid edges = lay(ncol, nrow, anchored, false);
    std::vector<double> x[3];
    double res[3];
    std::size_t iterations[3];
    for (int mode = 0; mode < 3; ++mode) {
        MinCurvatureSystem::Options options;
        options.direct_limit = 0;
        options.fused_sweeps = mode < 2;
        options.wide_sweeps = mode == 0;
        auto system =
            MinCurvatureSystem::build_stencil(stencil_box(), edges.entries, edges.unknown_nodes, ncol, nrow, options);
        ASSERT_TRUE(system);
        ASSERT_GT(system->levels(), 1u);
        x[mode].assign(edges.b.size(), 0.0);
        res[mode] = system->solve(edges.b, x[mode]);
        iterations[mode] = system->last_iterations();
    }
    EXPECT_LT(res[0], 1e-9);
    for (int mode = 1; mode < 3; ++mode) {
        SCOPED_TRACE(mode == 1 ? "fused, two lanes" : "one sweep after the other");
        expect_same_run({res[0], iterations[0], x[0]}, {res[mode], iterations[mode], x[mode]});
    }
}

}  // namespace

// Fused sweeps (with the paired columns and the products formed inside the pass) give
// what the sweeps one after the other give: sparse anchors (edge strips, three
// sweeps), anchors so scattered that the first coarse level keeps its constant
// stencil (its paired columns), dense anchors (dense coarse levels, two sweeps),
// crowded anchors (most rows explicit), odd and even counts, a lattice too narrow for
// a column pair's band.
TEST(MinCurvatureSystem, FusedSweepsSolveLikePlainSweeps) {
    struct Case {
        std::string name;
        std::size_t ncol, nrow;
        unsigned per_100, seed, out_of = 100;
    };
    const Case cases[] = {
        {"sparse", 170, 160, 1, 3},       {"scattered", 230, 210, 1, 11, 1000}, {"dense", 140, 150, 10, 5},
        {"crowded", 90, 70, 45, 7},       {"even_counts", 100, 64, 4, 9},       {"narrow", 900, 6, 3, 13},
        {"short_columns", 6, 700, 3, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_fused_like_plain(c.ncol, c.nrow, random_anchors(c.ncol, c.nrow, c.per_100, c.seed, c.out_of));
    }
}

// The same on the real rotated grid's lattice, anchored on every seventh defined node.
// The release run only: under the sanitizers FusedSweepsSolveLikePlainSweeps covers the
// same code on small lattices.
TEST(MinCurvatureSystem, FusedSweepsOnTheRealRotatedGrid) {
    if (revazuv::test_support::kSanitized) GTEST_SKIP() << "the real grid's 250,000 nodes: release run only";
    const auto grid = revazuv::test_support::real_rotated_grid();
    if (!grid) REVAZUV_SHARED_DATA_ABSENT() << "shared data folder absent";
    std::vector<bool> anchored;
    std::size_t anchors = 0;
    anchor_real_grid(grid->lattice, grid->values, anchored, anchors);
    if (HasFatalFailure()) return;
    expect_fused_like_plain(grid->lattice.ncol, grid->lattice.nrow, anchored);
}

// A coarse level's rows by the interior composition (R A from the table of child
// boxes, or from a dense finer level's boxes, folded by P) against the general path
// (every child's row through both transfers, entry by entry): the same row, up to
// the order of the sums. Level 0 -> 1 has a constant stencil with explicit rows;
// level 1, mostly explicit near the anchors, is held dense, so 1 -> 2 reads dense
// boxes.
TEST(MinCurvatureSystem, CoarseRowsByTheInteriorCompositionMatchTheGeneralPath) {
    using namespace revazuv::min_curvature_level_detail;
    const std::size_t ncol = 83, nrow = 71;
    for (const unsigned per_100 : {3u, 20u}) {
        SCOPED_TRACE(per_100);
        std::vector<Level> grids(1);
        ASSERT_TRUE(random_fine_level(grids[0], ncol, nrow, per_100, 7));
        std::size_t compared = 0, dense_finer = 0;
        for (std::size_t l = 0; l < 2; ++l) {
            Level& f = grids[l];
            Level c;
            c.nc = coarser(f.nc);
            c.nr = coarser(f.nr);
            f.wi = axis_weights(f.nc, c.nc);
            f.wj = axis_weights(f.nr, c.nr);
            GalerkinRows rows(f, c);
            for (std::size_t ci = 0; ci < c.nc; ++ci)
                for (std::size_t cj = 0; cj < c.nr; ++cj) {
                    if (!rows.interior(ci, cj)) continue;
                    const auto fast = rows.acc();
                    rows.general(ci, cj);
                    const auto& plain = rows.acc();
                    double largest = 0.0;
                    for (const double v : plain) largest = std::max(largest, std::abs(v));
                    for (std::size_t t = 0; t < fast.size(); ++t)
                        ASSERT_NEAR(fast[t], plain[t], 1e-13 * largest) << "row " << ci << ", " << cj << " tap " << t;
                    ++compared;
                    dense_finer += f.dense;
                }
            build_coarse(f, c, true);
            grids.push_back(std::move(c));
        }
        EXPECT_GT(compared, 500u);
        EXPECT_GT(dense_finer, 0u);
        EXPECT_GT(compared - dense_finer, 0u);
    }
}

// The edge strips solved as one ring: the profile LU's correction is the dense
// solve of the ring's block (Eigen's LU with partial pivoting), its rows'
// residuals vanish and no node off the ring moves; on the finest level with sparse
// and dense anchors, strips of two widths, and on the next level, held dense where
// the anchors crowd it.
TEST(MinCurvatureSystem, EdgeRingSolvesItsBlockExactly) {
    using namespace revazuv::min_curvature_level_detail;
    const std::size_t ncol = 60, nrow = 52;
    std::size_t trimmed = 0;
    for (const unsigned per_100 : {3u, 20u}) {
        std::vector<Level> grids(2);
        ASSERT_TRUE(random_fine_level(grids[0], ncol, nrow, per_100, 11));
        grids[1].nc = coarser(ncol);
        grids[1].nr = coarser(nrow);
        grids[0].wi = axis_weights(grids[0].nc, grids[1].nc);
        grids[0].wj = axis_weights(grids[0].nr, grids[1].nr);
        build_coarse(grids[0], grids[1], true);
        for (const auto& [level, width] : {std::pair{0, 4}, std::pair{0, 6}, std::pair{1, 4}}) {
            SCOPED_TRACE(std::to_string(per_100) + " anchors in 100, level " + std::to_string(level) + ", width " +
                         std::to_string(width));
            Level& g = grids[std::size_t(level)];
            g.build_strips(std::size_t(width));
            ASSERT_EQ(g.strips.size(), 1u);
            ASSERT_TRUE(g.strips[0].ring);
            const std::vector<std::uint32_t>& node = g.strips[0].node;
            const std::size_t m = node.size();
            EXPECT_EQ(m, 2 * std::size_t(width) * (g.nc + g.nr) - 4 * std::size_t(width * width));
            // Rings long enough against their decay keep the closing rows' two ends only.
            const revazuv::ProfileLu& lu = g.strips[0].ring_lu;
            std::size_t envelope = 0;
            for (std::size_t p = 0; p < m; ++p) envelope += 2 * (p - lu.first[p] + 1);
            EXPECT_LE(lu.stored(), envelope);
            trimmed += lu.stored() < envelope;
            // The block and the residual on its rows at a start x0.
            std::vector<std::int64_t> place(g.size(), -1);
            for (std::size_t p = 0; p < m; ++p) place[node[p]] = std::int64_t(p);
            std::vector<double> b(g.size()), x0(g.size());
            for (std::size_t k = 0; k < g.size(); ++k) {
                b[k] = std::sin(0.37 * double(k)) + 0.5;
                x0[k] = std::cos(0.11 * double(k));
            }
            Eigen::MatrixXd block = Eigen::MatrixXd::Zero(Eigen::Index(m), Eigen::Index(m));
            Eigen::VectorXd rhs(static_cast<Eigen::Index>(m));
            for (std::size_t p = 0; p < m; ++p) {
                rhs(Eigen::Index(p)) = b[node[p]];
                g.for_row(node[p], [&](std::size_t col, double v) {
                    rhs(Eigen::Index(p)) -= v * x0[col];
                    if (place[col] >= 0) block(Eigen::Index(p), Eigen::Index(place[col])) += v;
                });
            }
            const Eigen::VectorXd d = block.partialPivLu().solve(rhs);
            ASSERT_TRUE(d.allFinite());  // the block is regular
            std::vector<double> x = x0;
            g.smooth_strips(b.data(), x.data());
            double largest = 0.0, worst = 0.0, moved = 0.0, scale = 0.0;
            for (std::size_t p = 0; p < m; ++p) {
                largest = std::max(largest, std::abs(d(Eigen::Index(p))));
                worst = std::max(worst, std::abs(x[node[p]] - x0[node[p]] - d(Eigen::Index(p))));
            }
            EXPECT_LT(worst, 1e-9 * largest);
            for (std::size_t k = 0; k < g.size(); ++k)
                if (place[k] < 0) moved = std::max(moved, std::abs(x[k] - x0[k]));
            EXPECT_EQ(moved, 0.0);
            worst = 0.0;
            for (std::size_t p = 0; p < m; ++p) {
                double r = b[node[p]];
                g.for_row(node[p], [&](std::size_t col, double v) {
                    r -= v * x[col];
                    scale = std::max(scale, std::abs(v * x[col]));
                });
                worst = std::max(worst, std::abs(r));
            }
            EXPECT_LT(worst, 1e-10 * scale);
        }
        EXPECT_TRUE(grids[1].dense || per_100 == 3u);
    }
    EXPECT_GT(trimmed, 0u);
}

// A solve interrupted anywhere (during the first solve, the look or a refinement
// step, whose correction borrows the right-hand side's vector) leaves the system
// whole: the next solve gives the uninterrupted solution bit for bit.
TEST(MinCurvatureSystem, ASolveInterruptedAnywhereLeavesTheSystemWhole) {
    const std::size_t ncol = 100, nrow = 84;
    // One anchor in a thousand nodes: the first solve is refined by steps proper.
    const std::vector<bool> anchored = random_anchors(ncol, nrow, 1, 13, 1000);
    const Laid sys = lay(ncol, nrow, anchored, false);
    MinCurvatureSystem::Options options;
    options.direct_limit = 0;
    const auto build = [&] {
        return MinCurvatureSystem::build_stencil(stencil_box(), sys.entries, sys.unknown_nodes, ncol, nrow, options);
    };
    const double bound = 1e-7 * 60.0;  // the anchors span about 60
    struct Counter {
        std::size_t calls = 0, limit = std::numeric_limits<std::size_t>::max();
    };
    Counter counter;
    const auto poll = [](void* c) {
        auto& k = *static_cast<Counter*>(c);
        return ++k.calls >= k.limit;
    };
    // The uninterrupted solve, and the polls it makes.
    auto fresh = build();
    ASSERT_TRUE(fresh);
    std::vector<double> want(sys.b.size());
    {
        const revazuv::cancel::Scope scope(poll, &counter, std::chrono::milliseconds(0));
        fresh->solve(sys.b, want, bound);
    }
    ASSERT_GE(fresh->last_refinements(), 2u);
    const std::size_t polls = counter.calls;
    ASSERT_GT(polls, 10u);
    auto system = build();
    // Seven places in the release run; three under the sanitizers, where each solve
    // takes seconds.
    const std::size_t places = revazuv::test_support::full_or_small<std::size_t>(7, 3);
    for (std::size_t stop = 1; stop < polls; stop += std::max<std::size_t>(1, polls / places)) {
        SCOPED_TRACE(stop);
        counter.calls = 0;
        counter.limit = stop;
        std::vector<double> x(sys.b.size());
        {
            const revazuv::cancel::Scope scope(poll, &counter, std::chrono::milliseconds(0));
            EXPECT_THROW(system->solve(sys.b, x, bound), revazuv::cancel::Cancelled);
        }
        const double r = system->solve(sys.b, x, bound);
        EXPECT_LT(r, 1e-9);
        std::size_t differ = 0;
        for (std::size_t u = 0; u < x.size(); ++u) differ += x[u] != want[u];
        EXPECT_EQ(differ, 0u);
    }
}
