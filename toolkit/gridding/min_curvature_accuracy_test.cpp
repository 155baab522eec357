// Minimum curvature against an exact direct solve of the same assembled equations:
// a real faulted top sampled at 3,000 nodes on its rotated lattice, a track-like
// set, nearly collinear anchors, and the singular cases' relaxed fixed point.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "testing/random.hpp"
#include "testing/scale.hpp"
#include "testing/shared_data.hpp"
#include "toolkit/foundation/cancel.hpp"
#include "toolkit/foundation/error.hpp"
#include "toolkit/gridding/idw.hpp"
#include "toolkit/gridding/min_curvature.hpp"
#include "testing/min_curvature.hpp"

using revazuv::AlgoError;
using revazuv::Array2D;
using revazuv::Lattice;
using revazuv::MinCurvatureOperator;
using revazuv::gridding::XyPoint;
using revazuv::gridding::XyzPoint;
using revazuv::min_curvature::grid_min_curvature;
using revazuv::test_support::direct_min_curvature;

namespace {

using revazuv::test_support::kSanitized;

// The top's IRAP lattice and 3,000 of its defined nodes, taken evenly through them
// in file order (the k-th of 3,000 is defined node k * count / 3000).
struct RealTop {
    Lattice lattice;
    std::vector<XyzPoint> points;
    double zmin = 0, zmax = 0;
};

bool read_real_top(RealTop& top) {
    std::ifstream f(::revazuv::test_support::shared_data_root() / "irap" / "topreek_rota.fgr");
    if (!f) return false;
    double id, ny, xinc, yinc, xmin, xmax, ymin, ymax, nx, rot, xori, yori, skip;
    f >> id >> ny >> xinc >> yinc >> xmin >> xmax >> ymin >> ymax >> nx >> rot >> xori >> yori;
    for (int k = 0; k < 7; ++k) f >> skip;
    top.lattice =
        Lattice{xori, yori, xinc, yinc, static_cast<std::uint64_t>(nx), static_cast<std::uint64_t>(ny), rot, false};
    std::vector<XyzPoint> defined;
    for (std::uint64_t j = 0; j < top.lattice.nrow; ++j)
        for (std::uint64_t i = 0; i < top.lattice.ncol; ++i) {
            double v;
            f >> v;
            if (v < 9999900.0 - 1.0) {
                const auto [x, y] = top.lattice.node_xy(i, j);
                defined.push_back({x, y, v});
            }
        }
    if (defined.size() < 3000) return false;
    top.zmin = std::numeric_limits<double>::infinity();
    top.zmax = -top.zmin;
    for (std::size_t k = 0; k < 3000; ++k) {
        top.points.push_back(defined[k * defined.size() / 3000]);
        top.zmin = std::min(top.zmin, top.points.back()[2]);
        top.zmax = std::max(top.zmax, top.points.back()[2]);
    }
    return true;
}

// The top's rotated lattice at another spacing (same origin and extent).
Lattice at_spacing(const Lattice& base, double spacing) {
    Lattice lat = base;
    lat.xinc = lat.yinc = spacing;
    lat.ncol =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(base.ncol - 1) * base.xinc / spacing + 1e-9)) + 1;
    lat.nrow =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(base.nrow - 1) * base.yinc / spacing + 1e-9)) + 1;
    return lat;
}

std::vector<XyPoint> positions(const std::vector<XyzPoint>& pts) {
    std::vector<XyPoint> xy;
    for (const auto& p : pts) xy.push_back({p[0], p[1]});
    return xy;
}

std::vector<double> values(const std::vector<XyzPoint>& pts) {
    std::vector<double> z;
    for (const auto& p : pts) z.push_back(p[2]);
    return z;
}

// The real top's points solved on its lattice at `spacing`; every node must be finite.
MinCurvatureOperator solved_at(const RealTop& top, double spacing) {
    MinCurvatureOperator op = MinCurvatureOperator::factor(at_spacing(top.lattice, spacing), positions(top.points));
    const Array2D<double> ours = op.solve(values(top.points));
    EXPECT_TRUE(std::all_of(ours.begin(), ours.end(), [](double v) { return std::isfinite(v); })) << spacing;
    return op;
}

double max_difference(const Array2D<double>& a, const Array2D<double>& b) {
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double d = std::abs(a.data()[k] - b.data()[k]);
        if (!(d <= worst)) worst = d;  // NaN wins
    }
    return worst;
}

// The span of the points' values.
double z_range(const std::vector<XyzPoint>& pts) {
    double lo = 1e300, hi = -1e300;
    for (const auto& p : pts) {
        lo = std::min(lo, p[2]);
        hi = std::max(hi, p[2]);
    }
    return hi - lo;
}

// The points solved on the multigrid (the direct path turned off), and its largest
// difference from the direct solve as a fraction of the points' range.
double multigrid_error(const Lattice& lat, const std::vector<XyzPoint>& pts) {
    revazuv::MinCurvatureSystem::Options options;
    options.direct_limit = 0;
    MinCurvatureOperator op =
        MinCurvatureOperator::factor(lat, positions(pts), revazuv::kMinCurvatureMemoryBudget, options);
    EXPECT_GT(op.solver_levels(), 1u);
    return max_difference(op.solve(values(pts)), direct_min_curvature(pts, lat)) / z_range(pts);
}

// Factor and solve; the solve is refined to the error bound (no fallback).
Array2D<double> solve_regular(const Lattice& lat, const std::vector<XyzPoint>& pts,
                              const revazuv::MinCurvatureSystem::Options& options = {}) {
    MinCurvatureOperator op =
        MinCurvatureOperator::factor(lat, positions(pts), revazuv::kMinCurvatureMemoryBudget, options);
    Array2D<double> g = op.solve(values(pts));
    EXPECT_GT(op.last_refinements(), 0u);
    return g;
}

// A smooth analytic surface.
double smooth_z(double x, double y, double n) {
    return 1600.0 + 100.0 * std::sin(x / n * 5.0) * std::cos(y / n * 3.0) + 0.02 * x;
}

// Points along a survey line plus a cluster on an n x n unit lattice.
std::vector<XyzPoint> track_like(double n, std::size_t line_points, std::size_t cluster_points) {
    std::vector<XyzPoint> pts;
    for (std::size_t k = 0; k < line_points; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(line_points - 1);
        const double x = 0.04 * n + t * 0.92 * n, y = 0.1 * n + t * 0.7 * n + 0.03 * n * std::sin(9.0 * t);
        pts.push_back({x, y, smooth_z(x, y, n)});
    }
    for (std::size_t k = 0; k < cluster_points; ++k) {
        const double a = 2.399963 * static_cast<double>(k), r = 0.03 * n * std::sqrt((k + 0.5) / cluster_points);
        const double x = 0.7 * n + r * std::cos(a), y = 0.24 * n + r * std::sin(a);
        pts.push_back({x, y, smooth_z(x, y, n)});
    }
    return pts;
}

}  // namespace

// The exact solution of these equations dips far below the data (-2,111 m at 45 m
// against data from 1,555 m) and the system's condition is around 1e13: a small
// residual alone leaves nodes tens of metres off. The refined solve agrees with a
// direct LU of the same assembled matrix within 1e-6 of the data's range everywhere.
TEST(MinCurvatureAccuracy, RealTopAgreesWithADirectSolve) {
    RealTop top;
    if (!read_real_top(top)) GTEST_SKIP() << "shared data not present";
    const Lattice lat = at_spacing(top.lattice, kSanitized ? 90.0 : 45.0);
    const Array2D<double> ours = solve_regular(lat, top.points);
    const Array2D<double> exact = direct_min_curvature(top.points, lat);
    EXPECT_LE(max_difference(ours, exact), 1e-6 * (top.zmax - top.zmin));
}

// The spacings of the table below 50,000 nodes' reach of the unit tests
// (35 m and 20 m are in the Python tests): each is solved, none falls back.
TEST(MinCurvatureAccuracy, RealTopNeverTakesTheFallback) {
    if (kSanitized) GTEST_SKIP() << "large lattices: not under the sanitizer";
    RealTop top;
    if (!read_real_top(top)) GTEST_SKIP() << "shared data not present";
    for (double spacing : {50.0, 40.0, 39.0}) {
        SCOPED_TRACE(spacing);
        const Lattice lat = at_spacing(top.lattice, spacing);
        const Array2D<double> g = solve_regular(lat, top.points);
        for (double v : g) ASSERT_TRUE(std::isfinite(v));
    }
}

// The coarse levels' near-zero eigenvalues made the V-cycle diverge in the free
// corners of these lattices: 451 GMRES iterations at 39 m and 387 at 35 m (their
// refinement included), and a stall at 20 m. With the coarse diagonals raised
// slightly, tens of iterations per solve on the first hierarchy, and the result
// still agrees with the direct solve.
TEST(MinCurvatureAccuracy, RealTopConvergesInFewIterations) {
    if (kSanitized) GTEST_SKIP() << "large lattices: not under the sanitizer";
    RealTop top;
    if (!read_real_top(top)) GTEST_SKIP() << "shared data not present";
    for (double spacing : {39.0, 35.0}) {
        SCOPED_TRACE(spacing);
        const Lattice lat = at_spacing(top.lattice, spacing);
        MinCurvatureOperator op = MinCurvatureOperator::factor(lat, positions(top.points));
        EXPECT_GT(op.solver_levels(), 2u);
        const Array2D<double> ours = op.solve(values(top.points));
        EXPECT_LT(op.last_iterations(), 150u);
        if (spacing == 39.0) {
            EXPECT_LE(max_difference(ours, direct_min_curvature(top.points, lat)), 1e-6 * (top.zmax - top.zmin));
        }
    }
}

// A first solve whose last cycle runs longer than the preconditioned vectors GMRES
// keeps (45 m: 46 steps; 35 m longer still) hands its slowest modes to the
// refinement's correction solves all the same: 126 and 99 iterations in all when
// they had to find them again, 88 and 66 with them. (45 m is held to the direct solve
// above.)
TEST(MinCurvatureAccuracy, RealTopLongFirstCycleIsRecycled) {
    if (kSanitized) GTEST_SKIP() << "large lattices: not under the sanitizer";
    RealTop top;
    if (!read_real_top(top)) GTEST_SKIP() << "shared data not present";
    for (const auto& [spacing, most] : {std::pair{45.0, 105u}, std::pair{35.0, 85u}}) {
        SCOPED_TRACE(spacing);
        const MinCurvatureOperator op = solved_at(top, spacing);
        EXPECT_GE(op.last_refinements(), 2u);
        EXPECT_LT(op.last_iterations(), most);
    }
}

// At 24 m the first correction reaches twice the data's range, yet the look (one
// V-cycle on the same residual) sizes it within a factor of four: the V-cycle sees
// that error and the plain refinement contracts a thousandfold a step. Handing such a
// system to the deflated iteration, which solved it again from the start, cost 156
// iterations here (181 on the bench's unit frame, where 25 m, fewer nodes, took 83).
// At 28 m the first solve's first cycle ends just above the tolerance and a second
// cycle of one step follows: the corrections must recycle the first cycle's slow
// modes, not that step's, or they take nearly twice the iterations of the spacings
// around it.
TEST(MinCurvatureAccuracy, RealTopCostFollowsTheNodeCount) {
    if (kSanitized) GTEST_SKIP() << "large lattices: not under the sanitizer";
    RealTop top;
    if (!read_real_top(top)) GTEST_SKIP() << "shared data not present";
    for (const double spacing : {24.0, 28.0}) {
        SCOPED_TRACE(spacing);
        const MinCurvatureOperator op = solved_at(top, spacing);
        EXPECT_LT(op.last_iterations(), 110u);
    }
}

// Scattered points at three densities (the gridding bench's layouts: uniform, a
// smooth z), forced onto the multigrid: the sparse ones take the refinement, the
// dense ones finish their first solve in double precision and only look at the
// extended residual. Each agrees with the direct solve.
TEST(MinCurvatureAccuracy, ScatteredPointsOnTheMultigridAgreeWithADirectSolve) {
    const std::size_t n = kSanitized ? 80 : 200;
    const Lattice lat{0, 0, 1, 1, n, n, 0, false};
    for (const std::size_t per_10k : {10, 100, 1000}) {
        SCOPED_TRACE(per_10k);
        revazuv::test_support::TestRandom rng{per_10k};
        std::vector<XyzPoint> pts;
        for (std::size_t k = 0; k < std::max<std::size_t>(8, n * n * per_10k / 10000); ++k) {
            const double x = rng.uniform() * static_cast<double>(n - 1), y = rng.uniform() * static_cast<double>(n - 1);
            pts.push_back({x, y, smooth_z(x, y, static_cast<double>(n))});
        }
        EXPECT_LE(multigrid_error(lat, pts), 1e-6);
    }
}

// A survey line and a cluster, the layout the multigrid handled worst, forced onto
// the multigrid path and compared with the direct solve.
TEST(MinCurvatureAccuracy, TrackLikeSetOnTheMultigridAgreesWithADirectSolve) {
    const double n = kSanitized ? 80.0 : 180.0;
    const Lattice lat{0, 0, 1, 1, static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n), 0, false};
    const std::vector<XyzPoint> pts = track_like(n, kSanitized ? 40 : 80, kSanitized ? 10 : 20);
    EXPECT_LE(multigrid_error(lat, pts), 1e-6);
}

// The deflated iteration taken right after the first solve (as the 700 x 700 and
// 1000 x 1000 sets do, whose first Krylov space shows a harmonic Ritz value under
// 1e-4): refined by it alone, the result agrees with the direct solve.
TEST(MinCurvatureAccuracy, TrackLikeSetSwitchedToDeflationAfterItsFirstSolveAgreesWithADirectSolve) {
    const double n = kSanitized ? 80.0 : 180.0;
    const Lattice lat{0, 0, 1, 1, static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n), 0, false};
    const std::vector<XyzPoint> pts = track_like(n, kSanitized ? 40 : 80, kSanitized ? 10 : 20);
    revazuv::MinCurvatureSystem::Options options;
    options.direct_limit = 0;
    options.early_deflation = std::numeric_limits<double>::infinity();
    MinCurvatureOperator op =
        MinCurvatureOperator::factor(lat, positions(pts), revazuv::kMinCurvatureMemoryBudget, options);
    EXPECT_GT(op.solver_levels(), 1u);
    const Array2D<double> ours = op.solve(values(pts));
    EXPECT_LE(max_difference(ours, direct_min_curvature(pts, lat)), 1e-6 * z_range(pts));
}

// On 220 x 220 the same layout defeated the default hierarchy when this was written
// (its refinement stalled at 2.5e-5 of the range after 649 iterations): gridding
// then takes the direct LU, which reaches the bound, instead of failing. Whichever
// path solves it, the result agrees with the direct solve.
TEST(MinCurvatureAccuracy, TrackLikeSetThatDefeatsTheMultigridIsSolvedByTheDirectLu) {
    if (kSanitized) GTEST_SKIP() << "several seconds: not under the sanitizer";
    const double n = 220.0;
    const Lattice lat{0, 0, 1, 1, 220, 220, 0, false};
    const std::vector<XyzPoint> pts = track_like(n, 88, 22);
    const double range = z_range(pts);
    EXPECT_LE(max_difference(grid_min_curvature(pts, lat), direct_min_curvature(pts, lat)), 1e-6 * range);
}

// 400 x 400 with 1,280 points along the line and 320 in the cluster: the V-cycle
// misses the slowest mode (a plane hinged on the line), the plain iteration's
// refinement stalls at about 1e-4 of the range, and the system is solved again by
// GMRES with a recycled deflation space. No fallback: the multigrid operator itself
// reaches the bound, and agrees with the direct solve.
TEST(MinCurvatureAccuracy, TrackLikeSetThatDefeatsTheVcycleIsSolvedWithDeflation) {
    if (kSanitized) GTEST_SKIP() << "160,000 nodes: not under the sanitizer";
    const Lattice lat{0, 0, 1, 1, 400, 400, 0, false};
    const std::vector<XyzPoint> pts = track_like(400.0, 1280, 320);
    MinCurvatureOperator op = MinCurvatureOperator::factor(lat, positions(pts));
    EXPECT_GT(op.solver_levels(), 2u);
    const Array2D<double> ours = op.solve(values(pts));
    const double range = z_range(pts);
    EXPECT_LE(max_difference(ours, direct_min_curvature(pts, lat)), 1e-6 * range);
}

namespace {

// The relaxation in its plain form: the inverse-distance start with anchors fixed,
// over-relaxed sweeps until no node moves by more than `tolerance`.
Array2D<double> plain_relaxation(const std::vector<XyzPoint>& pts, const Lattice& lat, double tolerance,
                                 int max_sweeps) {
    using revazuv::min_curvature::classify_sample;
    using revazuv::min_curvature::z_at;
    Array2D<double> g = revazuv::idw::grid_idw(pts, lat);
    const std::size_t ncol = lat.ncol, nrow = lat.nrow;
    std::vector<double> sum(g.size(), 0.0), count(g.size(), 0.0);
    for (const auto& p : pts)
        if (auto node = classify_sample(lat, p[0], p[1])) {
            sum[node->first * nrow + node->second] += p[2];
            count[node->first * nrow + node->second] += 1.0;
        }
    for (std::size_t k = 0; k < g.size(); ++k)
        if (count[k] > 0) g.data()[k] = sum[k] / count[k];
    const std::span<const double> all(g.data(), g.size());
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        double change = 0.0;
        for (std::size_t j = 0; j < nrow; ++j)
            for (std::size_t i = 0; i < ncol; ++i) {
                const std::size_t k = i * nrow + j;
                if (count[k] > 0) continue;
                const auto ii = static_cast<std::int64_t>(i), jj = static_cast<std::int64_t>(j);
                auto at = [&](std::int64_t di, std::int64_t dj) { return z_at(all, ncol, nrow, ii + di, jj + dj); };
                const double s4 = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
                const double sd = at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
                const double sf = at(-2, 0) + at(2, 0) + at(0, -2) + at(0, 2);
                const double old = g.data()[k];
                const double target = (0.25 * s4 + 0.75 * (8.0 * s4 - 2.0 * sd - sf)) / 16.0;
                g.data()[k] = old + 1.5 * (target - old);
                change = std::max(change, std::abs(g.data()[k] - old));
            }
        if (change < tolerance) break;
    }
    return g;
}

}  // namespace

// Fewer than four anchors: the relaxed surface is reached at once (a bilinear fixed
// point of the sweeps). Every bilinear function through the anchors is one, and the
// sweeps run to convergence end at another one than the least-squares choice: on
// these 9 x 7 lattices 0.30 off with two anchors (5% of the data's range), 0.12 with
// three (1%).
TEST(MinCurvatureAccuracy, SingularCasesReachTheRelaxedFixedPoint) {
    const Lattice lat{0, 0, 1, 1, 9, 7, 0, false};
    const std::vector<std::vector<XyzPoint>> cases = {
        {{2, 2, 4.0}},
        {{1, 1, 4.0}, {6, 4, -2.0}},
        {{1, 1, 4.0}, {6, 4, -2.0}, {3.2, 0.1, 7.0}},
    };
    for (const auto& pts : cases) {
        SCOPED_TRACE(pts.size());
        const Array2D<double> fast = grid_min_curvature(pts, lat);
        const Array2D<double> slow = plain_relaxation(pts, lat, 1e-13, 2000000);
        const double range = z_range(pts);
        EXPECT_LE(max_difference(fast, slow), 0.06 * std::max(range, 1.0));
    }
    if (kSanitized) return;
    // 2 points on 300 x 300 took 36 s in the relaxation.
    const Lattice big{0, 0, 1, 1, 300, 300, 0, false};
    const auto t0 = std::chrono::steady_clock::now();
    const Array2D<double> g = grid_min_curvature(std::vector<XyzPoint>{{20, 30, 5.0}, {250, 200, -3.0}}, big);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
    EXPECT_EQ(g(20, 30), 5.0);
    EXPECT_EQ(g(250, 200), -3.0);
}

// A cancelled poll stops the solve with cancel::Cancelled (not an AlgoError, so
// nothing falls back to the relaxation).
TEST(MinCurvatureAccuracy, CancellationStopsTheSolve) {
    const Lattice lat{0, 0, 1, 1, 120, 120, 0, false};
    const std::vector<XyzPoint> pts = track_like(120.0, 30, 10);
    revazuv::cancel::Scope scope([](void*) { return true; }, nullptr, std::chrono::milliseconds(0));
    EXPECT_THROW(grid_min_curvature(pts, lat), revazuv::cancel::Cancelled);
}

// Anchors on one straight line leave a bilinear function free: the system is
// singular and takes the ridge. The same line with every other anchor one node off
// it pins that function, if barely: the system is regular, and its exact solution
// (reached here, as the direct solve gives it) extrapolates the small differences
// across the line into a surface far beyond the data (what to_surface's overshoot
// warning reports); it is not regularised towards anything.
TEST(MinCurvatureAccuracy, NearlyCollinearAnchorsAreSolvedExactlyCollinearOnesTakeTheRidge) {
    const Lattice lat{0, 0, 1, 1, 60, 48, 0, false};
    struct Case {
        const char* name;
        int offset;  // rows every other anchor lies off the line
        bool ridge;
    };
    for (const Case c : {Case{"collinear", 0, true}, Case{"one node off", 1, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<XyzPoint> pts;
        for (int i = 4; i < 56; i += 2) {
            const double z = 1600.0 + 30.0 * std::sin(i / 7.0);
            pts.push_back({double(i), 8.0 + i / 2.0 + ((i / 2) % 2 ? c.offset : 0), z});
        }
        const MinCurvatureOperator op = MinCurvatureOperator::factor(lat, positions(pts));
        EXPECT_EQ(op.ridge() > 0.0, c.ridge);
        const Array2D<double> g = grid_min_curvature(pts, lat);
        double lo = 1e300, hi = -1e300, slo = 1e300, shi = -1e300;
        for (const auto& p : pts) {
            lo = std::min(lo, p[2]);
            hi = std::max(hi, p[2]);
        }
        for (double v : g) {
            slo = std::min(slo, v);
            shi = std::max(shi, v);
        }
        if (c.ridge) continue;
        EXPECT_LE(max_difference(g, direct_min_curvature(pts, lat)), 1e-6 * (hi - lo));
        EXPECT_TRUE(slo < lo - (hi - lo) || shi > hi + (hi - lo)) << slo << ".." << shi;
    }
}

// Four points nearly on one line (the last one node off it) pin the bilinear
// function along the line only barely: the system is regular, its condition near
// 1 / eps, and the LU alone is far off (by 0.3 to 1.5 times the surface's own
// span). The refinement solves it: residuals exactly rounded, corrections by
// GMRES on the LU-preconditioned system. The reference is solved apart (the LU in
// the lattice's own order, residuals summed in long double with their rounding
// error carried). On 180 x 180 references of two orderings agree to 2e-5 of the
// data's range: double precision's floor for a system this near singular.
TEST(MinCurvatureAccuracy, NearlyCollinearFourPointsAreSolved) {
    struct Case {
        int n;
        double tolerance;  // of the data's range
    };
    for (const Case c : {Case{60, 1e-6}, Case{120, 1e-6}, Case{180, 1e-4}}) {
        SCOPED_TRACE(c.n);
        if (kSanitized && c.n > 60) continue;
        const auto n = static_cast<std::uint64_t>(c.n);
        const Lattice lat{0, 0, 1, 1, n, n, 0, false};
        const double f = (c.n - 1) / 179.0;
        // Integer values: the right-hand side is exact, as both solves read it.
        const std::vector<XyzPoint> pts{
            {10 * f, 10 * f, 0.0}, {60 * f, 60 * f, 1.0}, {120 * f, 120 * f, 2.0}, {170 * f, 170 * f + 1, 3.0}};
        Array2D<double> ours(1, 1);
        try {
            ours = grid_min_curvature(pts, lat);
        } catch (const AlgoError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const Array2D<double> exact =
            revazuv::test_support::direct_min_curvature<double, Eigen::NaturalOrdering<int>>(pts, lat);
        EXPECT_LE(max_difference(ours, exact), c.tolerance * 3.0);
        // The surface reaches far beyond the data (0..3).
        double lo = 1e300, hi = -1e300;
        for (const double v : exact) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_GT(hi - lo, 30.0);
    }
}
