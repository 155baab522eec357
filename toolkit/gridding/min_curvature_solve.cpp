// MinCurvatureSystem::solve: the direct path, or one multigrid-preconditioned solve from
// a full-multigrid start followed by refinement (residuals in extended precision)
// until the last correction bounds the error, switching to the deflated iteration
// where the V-cycle misses the slowest modes. See docs/design/min_curvature_solver.md.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "toolkit/gridding/min_curvature_system_impl.hpp"

namespace revazuv {

namespace {

// Krylov vectors of one correction solve of the direct path's refinement.
constexpr std::size_t kDirectKrylov = 60;
// Relative size of the preconditioned residual each correction solve reaches (or
// its vectors run out).
constexpr double kDirectCorrectionTolerance = 1e-10;
// A first refinement step whose correction is this many times the look's (one
// V-cycle on the same residual) has met modes the V-cycle misses; within it, the
// V-cycle sees the error and the plain refinement contracts, however far the
// correction reaches.
constexpr double kLookMiss = 100.0;
// Corrections (in error bounds) that stall below this hand the system to the
// deflated iteration with the solution at hand.
constexpr double kKeepNearSolution = 1e3;

// Solves A y = r by GMRES on the system preconditioned on the left by the LU
// (L U)^-1 A y = (L U)^-1 r, A applied exactly rounded, the basis orthogonalised
// twice. Where the LU alone is accurate the first vector already solves it; where
// the system's condition is near 1 / eps the LU is far off along a few directions,
// which the iteration finds and corrects. The preconditioned residual it minimises
// is close to the error itself, which the refinement's stopping rule reads.
template <class LuSolve>
void correction_solve(MinCurvatureSystem::Impl& im, const LuSolve& lu_solve, std::span<const double> r,
                      std::span<double> y) {
    const std::size_t n = r.size(), m = kDirectKrylov;
    std::fill(y.begin(), y.end(), 0.0);
    im.basis.ensure((m + 1) * n);
    double* const v = im.basis.get();
    lu_solve(r, std::span<double>(v, n));
    const double beta = norm({v, n});
    if (!(beta > 0.0) || !std::isfinite(beta)) return;
    for (std::size_t k = 0; k < n; ++k) v[k] /= beta;
    std::vector<double> h((m + 1) * m, 0.0), c(m, 0.0), s(m, 0.0), g(m + 1, 0.0);
    std::vector<double>& product = im.y;
    g[0] = beta;
    std::size_t steps = 0;
    for (std::size_t j = 0; j < m; ++j) {
        cancel::check();
        const std::span<double> w(v + (j + 1) * n, n);
        im.residual_exact_direct({}, {v + j * n, n}, product);  // -A v_j
        for (double& p : product) p = -p;
        lu_solve(std::span<const double>(product), w);
        double* const hj = h.data() + j * (m + 1);
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i <= j; ++i) {
                const std::span<const double> vi(v + i * n, n);
                const double t = dot(w, vi);
                hj[i] += t;
                for (std::size_t k = 0; k < n; ++k) w[k] -= t * vi[k];
            }
        hj[j + 1] = norm(w);
        if (hj[j + 1] > 0.0)
            for (std::size_t k = 0; k < n; ++k) w[k] /= hj[j + 1];
        for (std::size_t i = 0; i < j; ++i) {
            const double t = c[i] * hj[i] + s[i] * hj[i + 1];
            hj[i + 1] = -s[i] * hj[i] + c[i] * hj[i + 1];
            hj[i] = t;
        }
        const double d = std::hypot(hj[j], hj[j + 1]);
        if (!(d > 0.0)) break;
        c[j] = hj[j] / d;
        s[j] = hj[j + 1] / d;
        hj[j] = d;
        hj[j + 1] = 0.0;
        g[j + 1] = -s[j] * g[j];
        g[j] *= c[j];
        steps = j + 1;
        if (!(std::abs(g[j + 1]) > kDirectCorrectionTolerance * beta)) break;
    }
    // Back substitution, then y = V t.
    std::vector<double> t(steps, 0.0);
    for (std::size_t i = steps; i-- > 0;) {
        double sum = g[i];
        for (std::size_t q = i + 1; q < steps; ++q) sum -= h[q * (m + 1) + i] * t[q];
        t[i] = sum / h[i * (m + 1) + i];
    }
    for (std::size_t j = 0; j < steps; ++j) {
        const double* vj = v + j * n;
        for (std::size_t k = 0; k < n; ++k) y[k] += t[j] * vj[k];
    }
}

}  // namespace

// Refinement of a direct solve: the residual exactly rounded, the correction solved
// by the LU inside GMRES, until the largest correction is within the bound. Each
// correction is solved to a small relative residual, so the refinement contracts
// by about that much a step whatever the LU's own accuracy; it stops early only
// when the corrections stop shrinking.
template <class LuSolve>
void refine_with(MinCurvatureSystem::Impl& im, const LuSolve& lu_solve, std::span<const double> b, std::span<double> x,
                 double error_bound) {
    im.r.resize(b.size());
    im.y.resize(b.size());
    std::vector<double> correction(b.size());
    im.last_correction = 0.0;
    for (std::size_t step = 0; step < kMaxDirectRefinements; ++step) {
        cancel::check();
        im.residual_exact_direct(b, x, im.r);
        correction_solve(im, lu_solve, im.r, correction);
        double change = 0.0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] += correction[k];
            change = std::max(change, std::abs(correction[k]));
        }
        const double previous = im.last_correction;
        im.last_refinements = step + 1;
        im.last_correction = change;
        if (!(change > error_bound) || !std::isfinite(change)) break;
        if (step >= 2 && change > kDirectContraction * previous) break;
    }
    im.basis.clear();
}

// The direct path's refinement; where the LU's corrections stop shrinking above
// the bound (its ordering's pivots lost too much on a system this near singular),
// once more with an LU of another ordering, from its own solution.
void MinCurvatureSystem::refine_direct(Impl& im, std::span<const double> b, std::span<double> x, double error_bound) {
    const auto first = [&](std::span<const double> in, std::span<double> out) { im.direct_solve(in, out); };
    refine_with(im, first, b, x, error_bound);
    if (!(im.last_correction > 10.0 * error_bound)) return;
    OtherLu other;
    other.compute(ColMatrix(im.a));
    if (other.info() != Eigen::Success) return;
    const auto second = [&](std::span<const double> in, std::span<double> out) {
        const Eigen::Map<const Eigen::VectorXd> vin(in.data(), static_cast<Eigen::Index>(in.size()));
        Eigen::Map<Eigen::VectorXd> vout(out.data(), static_cast<Eigen::Index>(out.size()));
        vout = other.solve(vin);
    };
    second(b, x);
    refine_with(im, second, b, x, error_bound);
}

double MinCurvatureSystem::solve(std::span<const double> b, std::span<double> x, double error_bound) {
    Impl& im = *impl_;
    im.last_refinements = 0;
    im.last_correction = 0.0;
    if (im.grids.empty()) {
        im.direct_solve(b, x);
        if (error_bound > 0.0) refine_direct(im, b, x, error_bound);
        return relative_residual(b, x);
    }
    // The steps below change the tolerance and the iteration limit for a while: a
    // solve interrupted (cancel::Cancelled) meanwhile must not leave them changed.
    struct KeepOptions {
        Impl& im;
        const Options saved;
        ~KeepOptions() { im.options = saved; }
    } keep_options{im, im.options};
    // A solve interrupted while a refinement step's correction held b0's vector
    // (see below) left b0 empty and that vector in d0.
    if (im.b0.empty()) std::swap(im.b0, im.d0);
    const auto load_b0 = [&] {
        std::fill(im.b0.begin(), im.b0.end(), 0.0);
        for (std::size_t u = 0; u < im.n; ++u) im.b0[im.nodes[u]] = b[u];
    };
    load_b0();
    im.recycle_k = 0;
    std::size_t total_iterations = 0;
    // Set when a refinement step's plain iteration stalled with the edge strips
    // (see solve_lattice).
    bool refinement_stalled = false;
    im.ensure_krylov(im.grids[0].size());
    // One solve from a full-multigrid start; with the edge strips first, and
    // without them when the iteration stalls with them.
    const auto solve_lattice = [&](std::span<const double> rhs, std::vector<double>& sol) {
        im.use_strips = !im.strips_stall;
        const std::size_t before = total_iterations;
        im.last_iterations = 0;
        if (im.deflate) {
            // The refinement's corrections start from zero: a full-multigrid start
            // of one is far off (1e4 times its right-hand side) where the V-cycle
            // misses the slowest modes, and the rounding of so large a start would
            // stay in the correction.
            if (rhs.data() == im.b0.data()) im.full_multigrid(rhs.data(), sol.data());
            const double rel = im.deflated_gmres_solve(rhs, sol);
            total_iterations += im.last_iterations;
            im.last_iterations = total_iterations - before;
            return rel;
        }
        im.full_multigrid(rhs.data(), sol.data());
        double rel = im.gmres(rhs, sol);
        total_iterations += im.last_iterations;
        // On a refinement's correction a stall with the strips hands the system to
        // the deflated iteration instead of a solve without them: on the track-like
        // sets the strip-less solve then ran 100 to 200 iterations to a correction
        // far beyond the data (700 x 700: 198 iterations, 7.7e5 off), which only
        // triggered the switch below. The first solve keeps the strip-less retry.
        if (im.stalled && im.use_strips && rhs.data() != im.b0.data()) {
            refinement_stalled = true;
            im.last_iterations = total_iterations - before;
            return rel;
        }
        if (im.stalled && im.use_strips) {
            // Remembered: the next right-hand side of this system skips them.
            im.strips_stall = true;
            im.use_strips = false;
            im.last_iterations = 0;
            im.full_multigrid(rhs.data(), sol.data());
            rel = im.gmres(rhs, sol);
            total_iterations += im.last_iterations;
        }
        im.last_iterations = total_iterations - before;
        return rel;
    };
    // Hands the system to the deflated iteration for good and, from a refinement
    // step, solves it again by it from the full-multigrid start (see the refinement
    // below for when). The early switch after the first solve keeps that solve's
    // solution, accurate to its residual, and lets the deflated corrections find
    // the rest: a second solve of the whole system cost more than it saved there
    // (bench/RESULTS.md, "Minimum curvature on every layout").
    double rel = 0.0;
    const auto switch_to_deflation = [&](bool solve_again) {
        im.deflate = true;
        im.recycle_k = 0;
        // (It gives the plain iteration's vectors, touched, back; they are laid out
        // again untouched, and the deflated solve takes none of them.)
        im.seed_from_first_solve(kRecycled);
        im.ensure_krylov(im.grids[0].size());
        // With the edge strips again: the deflated iteration converges with
        // them where the plain one stalled (700 x 700 track-like set: 45
        // iterations to 1e-11 with them, about 200 without).
        im.strips_stall = false;
        return solve_again ? solve_lattice(im.b0, im.x0) : rel;
    };
    {
        const double tolerance = im.options.tolerance;
        if (im.dense_edges && error_bound > 0.0) im.options.tolerance = std::min(tolerance, kDenseFirstTolerance);
        im.keep_first_v0 = error_bound > 0.0;
        rel = solve_lattice(im.b0, im.x0);
        im.keep_first_v0 = false;
        im.v0_saved = im.v0_saved && !im.strips_stall;
        im.options.tolerance = tolerance;
    }
    // A first solve of one restart cycle whose Krylov space shows a harmonic Ritz
    // value of A M^-1 near zero has met a mode the V-cycle does not resolve: the
    // system goes to the deflated iteration at once instead of after a refinement
    // step of the plain one (track-like sets at 700 x 700 and 1000 x 1000: 2.3e-8
    // and 2.1e-5, the step 15 s and 8 s). The real top at 50 to 20 m gives 6.9e-4
    // to 0.02, the track-like sets at 300 to 500 1.2e-3 to 1.9e-3 (they switch after
    // their first step, as before), the GMT bench's scattered sets 0.07 to 0.38.
    // (Of one cycle only: the Hessenberg matrix then holds that cycle's columns alone.)
    if (error_bound > 0.0 && !im.deflate && !im.strips_stall && im.last_iterations > 1 &&
        im.last_iterations == im.cycle_steps && std::isfinite(rel) &&
        smallest_harmonic_ritz(im.hess, im.givens_c, im.givens_s, im.last_iterations, kRestart) <
            im.options.early_deflation)
        rel = switch_to_deflation(false);
    // Refinement: the residual in extended precision, the correction solved like the
    // system, until the largest correction is within the bound. A correction solved
    // to a relative residual of the tolerance is accurate to well under its own size,
    // so the last one bounds the error left before it was added.
    if (error_bound > 0.0 && std::isfinite(rel)) {
        const std::size_t nodes = im.b0.size();
        // The look's residual and correction in vectors every solve has touched and
        // none uses between two iterations (Impl::finest_scratch): the refinement's
        // own vectors are laid out only when its steps run, and the last cycle's
        // basis stays whole for the recycled space (see recycle_first_solve).
        const auto look_r = [&] { return im.finest_scratch(1); };
        const auto look_d = [&] { return im.finest_scratch(2); };
        // First a cheap look: one V-cycle on the extended residual. Where it moves no
        // node by more than a tenth of the bound (well-conditioned systems: scattered
        // anchors), the correction is added and the solve ends; otherwise the
        // refinement proper runs.
        const auto look = [&] {
            cancel::check();
            double* const r = look_r();
            double* const d = look_d();
            im.grids[0].residual_extended(im.b0.data(), im.x0.data(), r);
            for (const std::uint32_t k : im.grids[0].fixed_node) r[k] = 0.0;
            im.use_strips = !im.strips_stall;
            im.vcycle(0, r, d);
            double change = 0.0;
            for (std::size_t u = 0; u < im.n; ++u) change = std::max(change, std::abs(d[im.nodes[u]]));
            return change;
        };
        double change = look();
        // A look within ten times the bound finds a system whose error follows its
        // residual closely (dense or well-spread anchors): the double-precision solve
        // then goes on from where it stopped, to a residual as many times smaller as
        // the look must shrink to pass (with a margin of two), for a few iterations at
        // most, and a second look judges it. That is cheaper than the refinement (a
        // step to a thousandth of a residual made of the slow modes, and a second
        // step to confirm it): 1000 x 1000 with 100,000 points 24 -> 14 iterations.
        if (!im.deflate && change > 0.1 * error_bound && change <= kNearlyAccurate * error_bound &&
            rel <= im.options.tolerance) {
            const Options saved = im.options;
            im.options.tolerance = std::max(rel * 0.05 * error_bound / change, kContinueFloor);
            im.options.max_iterations = kContinueIterations;
            im.use_strips = !im.strips_stall;
            im.last_iterations = 0;
            rel = im.gmres(im.b0, im.x0);
            total_iterations += im.last_iterations;
            im.options = saved;
            if (std::isfinite(rel)) change = look();
        }
        // The look sizes the correction as far as the V-cycle sees the error.
        const double first_look = change;
        if (change <= 0.1 * error_bound) {
            for (std::size_t u = 0; u < im.n; ++u) im.x0[im.nodes[u]] += look_d()[im.nodes[u]];
            im.last_refinements = 1;
            im.last_correction = change;
        }
        // The error the last step is expected to have left: its correction times the
        // relative residual its solve reached.
        double expected = std::numeric_limits<double>::infinity();
        // Whether confirming steps are trusted: not once one found a correction far
        // above the one expected (the error then does not follow the residuals: slow
        // modes the loose solve misses, see the check below).
        bool trust_confirming = true;
        if (im.last_refinements == 0 && !im.deflate) {
            im.recycle_first_solve(kFirstRecycled);
        }
        // The residual goes into the basis vector of the last cycle's last step, which
        // that solve touched and the corrections' cycles reach only when they run as
        // long (gmres then moves it into rb first, see Impl::rb): below the first
        // solve's reach, it costs no vector of its own. (Read by recycle_first_solve,
        // so laid out only after it; the full-multigrid start takes basis vector 1.)
        // Once the system is deflated the plain basis is gone: rb.
        const std::size_t rb_slot = im.cycle_steps;
        const auto residual_vector = [&]() -> std::span<double> {
            if (!im.deflate && rb_slot >= 2 && rb_slot <= kRestart && im.basis)
                return {im.basis.get() + rb_slot * nodes, nodes};
            im.rb.resize(nodes);
            return im.rb;
        };
        for (std::size_t step = 0; step < kMaxRefinements && im.last_refinements == 0; ++step) {
            const std::span<double> rb = residual_vector();
            im.grids[0].residual_extended(im.b0.data(), im.x0.data(), rb.data());
            for (const std::uint32_t k : im.grids[0].fixed_node) rb[k] = 0.0;
            // b0 is not read while the correction is solved: its vector holds the
            // correction, and b0 is laid out again from b once the correction is
            // added (one lattice vector less at the peak).
            std::swap(im.b0, im.d0);
            std::fill(im.d0.begin(), im.d0.end(), 0.0);
            // A step expected to find a correction within the bound only confirms it:
            // its solve stops at a tenth of its residual, which sizes the correction
            // well enough to compare it with half the bound (and what it leaves, well
            // under that, is added anyway).
            // (Not on the deflated iteration: a loose solve there may miss the slow
            // modes whose correction it should size.)
            const bool confirming = trust_confirming && !im.deflate && expected <= error_bound;
            const double tolerance = im.options.tolerance;
            im.options.tolerance = std::max(tolerance, im.deflate   ? kDeflatedRefinementTolerance
                                                       : confirming ? kConfirmTolerance
                                                                    : kRefinementTolerance);
            const double reached = solve_lattice(rb, im.d0);
            im.options.tolerance = tolerance;
            double change = 0.0;
            for (std::size_t u = 0; u < im.n; ++u) {
                const std::size_t k = im.nodes[u];
                im.x0[k] += im.d0[k];
                change = std::max(change, std::abs(im.d0[k]));
            }
            std::swap(im.b0, im.d0);
            load_b0();
            const double previous = im.last_correction;
            im.last_correction = change;
            // A confirming step whose correction is ten times the one expected has
            // found the error model wrong (a track-like set on 400 x 400: expected
            // 6.5e-8, found 6.7e-6, and its next confirming step passed 0.017 off the
            // exact solution): the steps go on at the regular tolerance, which show
            // the stall and hand the system to the deflated iteration.
            if (!refinement_stalled && confirming && change > 10.0 * expected) {
                trust_confirming = false;
                expected = std::numeric_limits<double>::infinity();
                // On the last step there is no step proper left: the steps are
                // counted, so that the caller judges this correction.
                if (step + 1 == kMaxRefinements) im.last_refinements = step + 1;
                continue;
            }
            // (A stalled solve's correction says nothing of the error: never accepted.)
            if (!refinement_stalled && (!(change > (confirming ? 0.5 : 1.0) * error_bound) || !std::isfinite(change))) {
                im.last_refinements = step + 1;
                break;
            }
            // Corrections that no longer shrink by half, or a first one far beyond the
            // data (a V-cycle that misses the slowest modes): the system is solved
            // again by the deflated iteration, and refined by it. (Continuing from the
            // solution at hand took twice the iterations on track-like sets: the
            // recycled space found while solving the system itself serves the
            // corrections better than one found on a correction.)
            const bool stuck = (step >= 2 && !confirming && change > 0.5 * previous) || refinement_stalled;
            refinement_stalled = false;
            if (!im.deflate &&
                (stuck || (step == 0 && change > kDeflationTrigger * error_bound && change > kLookMiss * first_look))) {
                // A solution within a thousand bounds of the answer (corrections that
                // stall near it) is kept: solving again from the start would throw
                // that accuracy away (survey lines at 2000 x 2000: 405 -> 377
                // iterations). One further off is solved again.
                rel = switch_to_deflation(!(stuck && change <= kKeepNearSolution * error_bound));
                im.last_correction = 0.0;
                expected = std::numeric_limits<double>::infinity();
                step = std::numeric_limits<std::size_t>::max();  // a full count of steps again
                continue;
            }
            // Corrections that no longer shrink by half: more steps will not reach the
            // bound, and the caller can try a stronger hierarchy. (A confirming step
            // that finds more than expected is followed by a step proper.)
            if (step + 1 == kMaxRefinements || (step >= 2 && !confirming && change > 0.5 * previous)) {
                im.last_refinements = step + 1;
                break;
            }
            expected = change * std::max(reached, kRefinementTolerance);
        }
        // The final residual in place (in rb where it was laid out, else in kept
        // vector 0 or the deflated workspace): relative_residual would lay out five
        // more lattice vectors while the Krylov scratch is still held.
        double* const fr = im.rb.empty() ? look_r() : im.rb.data();
        im.grids[0].product<true>(im.b0.data(), im.x0.data(), fr);
        double rn = 0.0;
        for (std::size_t u = 0; u < im.n; ++u) rn += fr[im.nodes[u]] * fr[im.nodes[u]];
        const double bn = norm(b);
        rel = bn == 0.0 ? (rn == 0.0 ? 0.0 : std::numeric_limits<double>::infinity()) : std::sqrt(rn) / bn;
    }
    im.recycle_k = 0;
    im.last_iterations = total_iterations;
    for (std::size_t u = 0; u < im.n; ++u) x[u] = im.x0[im.nodes[u]];
    return rel;
}

double MinCurvatureSystem::relative_residual(std::span<const double> b, std::span<const double> x) const {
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
