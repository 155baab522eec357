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
    im.ws.basis.ensure((m + 1) * n);
    double* const v = im.ws.basis.get();
    lu_solve(r, std::span<double>(v, n));
    const double beta = norm({v, n});
    if (!(beta > 0.0) || !std::isfinite(beta)) return;
    for (std::size_t k = 0; k < n; ++k) v[k] /= beta;
    std::vector<double> h((m + 1) * m, 0.0), c(m, 0.0), s(m, 0.0), g(m + 1, 0.0);
    std::vector<double>& product = im.ws.direct_product;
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

using Impl = MinCurvatureSystem::Impl;
using Options = MinCurvatureSystem::Options;

// What a refinement step's judge decides once its correction is added.
enum class Verdict {
    go_on,        // another step
    stop,         // the solve ends here (within the bound, or no better to be had)
    start_again,  // the system went to another solver: count the steps from the first
};

// The refinement loop of both paths. Each step, `correct()` forms the residual
// of the solution at hand in extended precision, solves for the correction with its
// own solver, adds it and returns the largest correction; `judge(step, change,
// previous)` then decides with the step before's largest correction (0 for the
// first). At most max_steps steps per count. Returns the steps of the last count;
// last_correction holds the last step's largest correction, which bounds the error
// left before it was added.
template <class Correct, class Judge>
std::size_t refine(std::size_t max_steps, Correct&& correct, Judge&& judge, double& last_correction) {
    last_correction = 0.0;
    std::size_t step = 0;
    while (step < max_steps) {
        cancel::check();
        const double change = correct();
        const double previous = std::exchange(last_correction, change);
        switch (judge(step, change, previous)) {
            case Verdict::stop: return step + 1;
            case Verdict::start_again:
                last_correction = 0.0;
                step = 0;
                break;
            case Verdict::go_on: ++step; break;
        }
    }
    return max_steps;
}

// The direct path's refinement with one LU: the residual exactly rounded, the
// correction solved by the LU inside GMRES (correction_solve). Each correction is
// solved to a small relative residual, so the refinement contracts by about that
// much a step whatever the LU's own accuracy; it stops at the bound, or early when
// the corrections stop shrinking (by kDirectContraction, after the third step).
template <class LuSolve>
void refine_direct_with(Impl& im, const LuSolve& lu_solve, std::span<const double> b, std::span<double> x,
                        double error_bound) {
    im.ws.direct_residual.resize(b.size());
    im.ws.direct_product.resize(b.size());
    std::vector<double> correction(b.size());
    const auto correct = [&] {
        im.residual_exact_direct(b, x, im.ws.direct_residual);
        correction_solve(im, lu_solve, im.ws.direct_residual, correction);
        double change = 0.0;
        for (std::size_t k = 0; k < x.size(); ++k) {
            x[k] += correction[k];
            change = std::max(change, std::abs(correction[k]));
        }
        return change;
    };
    const auto judge = [&](std::size_t step, double change, double previous) {
        if (!(change > error_bound) || !std::isfinite(change)) return Verdict::stop;
        if (step >= 2 && change > kDirectContraction * previous) return Verdict::stop;
        return Verdict::go_on;
    };
    im.last_refinements = refine(kMaxDirectRefinements, correct, judge, im.last_correction);
    im.ws.basis.clear();
}

// The direct path: the LU's solution, refined with it; where its corrections stop
// shrinking above the bound (its ordering's pivots lost too much on a system this
// near singular), refined once more with an LU of another ordering, from that LU's
// own solution.
double solve_direct(const MinCurvatureSystem& system, Impl& im, std::span<const double> b, std::span<double> x,
                    double error_bound) {
    im.direct_solve(b, x);
    if (!(error_bound > 0.0)) return system.relative_residual(b, x);
    const auto first = [&](std::span<const double> in, std::span<double> out) { im.direct_solve(in, out); };
    refine_direct_with(im, first, b, x, error_bound);
    if (!(im.last_correction > 10.0 * error_bound)) return system.relative_residual(b, x);
    OtherLu other;
    other.compute(ColMatrix(im.a));
    if (other.info() != Eigen::Success) return system.relative_residual(b, x);
    const auto second = [&](std::span<const double> in, std::span<double> out) {
        const Eigen::Map<const Eigen::VectorXd> vin(in.data(), static_cast<Eigen::Index>(in.size()));
        Eigen::Map<Eigen::VectorXd> vout(out.data(), static_cast<Eigen::Index>(out.size()));
        vout = other.solve(vin);
    };
    second(b, x);
    refine_direct_with(im, second, b, x, error_bound);
    return system.relative_residual(b, x);
}

// One solve of the multigrid path, phase by phase (run):
//  1. first solve: GMRES preconditioned by the V-cycle from a full-multigrid start
//     (first_solve), or at once the deflated iteration where that solve's Krylov
//     space shows a mode the V-cycle misses (needs_early_deflation);
//  2. look: one V-cycle on the extended-precision residual, which ends the solve
//     where the system is well conditioned (look_ends_solve);
//  3. refinement: the loop above, each correction solved like the system
//     (correct, judge), and handed with the system to the deflated iteration
//     where the corrections stall (switch_to_deflation);
//  4. the final residual (final_residual).
// The lattice vectors each phase uses are named in SolveWorkspace and by Impl's slot
// functions; this class holds only what one solve passes from phase to phase.
class LatticeSolve {
public:
    LatticeSolve(Impl& im, std::span<const double> b, double error_bound) : im_(im), b_(b), error_bound_(error_bound) {}

    double run(std::span<double> x) {
        // The phases change the tolerance and the iteration limit for a while: a
        // solve interrupted (cancel::Cancelled) meanwhile must not leave them changed.
        struct KeepOptions {
            Impl& im;
            const Options saved;
            ~KeepOptions() { im.options = saved; }
        } keep_options{im_, im_.options};
        // A solve interrupted while a refinement step's correction held b0's vector
        // (see correct) left b0 empty and that vector in d0.
        if (im_.ws.b0.empty()) std::swap(im_.ws.b0, im_.ws.d0);
        load_right_hand_side();
        im_.recycle_k = 0;
        im_.ensure_krylov(im_.grids[0].size());
        double rel = first_solve();
        if (refining() && needs_early_deflation(rel)) switch_to_deflation(false);
        if (refining() && std::isfinite(rel)) {
            if (!look_ends_solve(rel)) {
                // (Unless the first solve recycled its first cycle already.)
                if (!im_.deflate && im_.recycle_k == 0) im_.recycle_first_solve(kFirstRecycled);
                start_refinement();
                im_.last_refinements = refine(
                    kMaxRefinements, [&] { return correct(); },
                    [&](std::size_t step, double change, double previous) { return judge(step, change, previous); },
                    im_.last_correction);
            }
            rel = final_residual();
        }
        im_.recycle_k = 0;
        im_.last_iterations = total_iterations_;
        for (std::size_t u = 0; u < im_.n; ++u) x[u] = im_.ws.x0[im_.nodes[u]];
        return rel;
    }

private:
    // What a solve on the lattice solves for: the system (b0 into x0, from a
    // full-multigrid start) or a refinement step's correction (from zero).
    enum class Target { system, correction };

    bool refining() const noexcept { return error_bound_ > 0.0; }

    void load_right_hand_side() {
        std::fill(im_.ws.b0.begin(), im_.ws.b0.end(), 0.0);
        for (std::size_t u = 0; u < im_.n; ++u) im_.ws.b0[im_.nodes[u]] = b_[u];
    }

    // One right-hand side solved on the lattice by the iteration the system is on
    // (plain or deflated); lattice_iterations_ is left at the iterations it took.
    double solve_on_lattice(Target target, std::span<const double> rhs, std::vector<double>& sol) {
        const std::size_t before = total_iterations_;
        const double rel = im_.deflate ? solve_deflated(target, rhs, sol) : solve_plain(target, rhs, sol);
        lattice_iterations_ = total_iterations_ - before;
        return rel;
    }

    // The deflated iteration. A correction starts from zero: a full-multigrid start
    // of one is far off (1e4 times its right-hand side) where the V-cycle misses the
    // slowest modes, and the rounding of so large a start would stay in the
    // correction.
    double solve_deflated(Target target, std::span<const double> rhs, std::vector<double>& sol) {
        if (target == Target::system) im_.full_multigrid(rhs.data(), sol.data());
        return counted(im_.deflated_gmres_solve(rhs, sol)).relative_residual;
    }

    // The plain iteration from a full-multigrid start, with the edge strips first.
    // Should they stall it: a correction reports the stall to its judge, which hands
    // the system to the deflated iteration (on track-like sets a strip-less
    // correction ran long to a correction far beyond the data, which only triggered
    // that switch); the system itself is solved again without them, and its later
    // right-hand sides skip them.
    double solve_plain(Target target, std::span<const double> rhs, std::vector<double>& sol) {
        const IterationResult with_strips = gmres_from_full_multigrid(target, rhs, sol);
        if (!(with_strips.stalled && im_.use_strips())) return with_strips.relative_residual;
        if (target == Target::correction) {
            correction_stalled_ = true;
            return with_strips.relative_residual;
        }
        im_.strips_stall = true;
        return gmres_from_full_multigrid(target, rhs, sol).relative_residual;
    }

    // (The first solve's cycle is kept for the deflated iteration's seed where an
    // error bound is asked for: see needs_early_deflation.)
    IterationResult gmres_from_full_multigrid(Target target, std::span<const double> rhs, std::vector<double>& sol) {
        // (A first solve starts without a recycled space: see Impl::recycle_k.)
        if (target == Target::system) im_.recycle_k = 0;
        im_.full_multigrid(rhs.data(), sol.data());
        return counted(im_.gmres(rhs, sol, target == Target::system && refining()));
    }

    // An iteration's result, its steps added to the solve's count.
    IterationResult counted(const IterationResult& result) {
        total_iterations_ += result.iterations;
        return result;
    }

    // Phase 1. With dense anchors the error follows the residual, so a solve with an
    // error bound goes straight to kDenseFirstTolerance. Where an error bound is
    // asked for, gmres keeps the first restart cycle whole when its Krylov space
    // shows a slow mode (Impl::v0_saved), to seed the deflated iteration.
    double first_solve() {
        const double tolerance = im_.options.tolerance;
        if (im_.dense_edges && refining()) im_.options.tolerance = std::min(tolerance, kDenseFirstTolerance);
        const double rel = solve_on_lattice(Target::system, im_.ws.b0, im_.ws.x0);
        im_.v0_saved = im_.v0_saved && !im_.strips_stall;
        im_.options.tolerance = tolerance;
        return rel;
    }

    // A first solve of one restart cycle whose Krylov space shows a harmonic Ritz
    // value of A M^-1 near zero has met a mode the V-cycle does not resolve: the
    // system goes to the deflated iteration at once instead of after a costly
    // refinement step of the plain one. The threshold (Options::early_deflation)
    // lies well below the values that systems the V-cycle serves show. Of one cycle
    // only: the Hessenberg matrix then holds that cycle's columns alone (a solve of
    // two cycles leaves a matrix mixing both, singular, which reads as a zero Ritz
    // value).
    bool needs_early_deflation(double rel) const {
        return !im_.deflate && !im_.strips_stall && lattice_iterations_ > 1 && lattice_iterations_ == im_.cycle_steps &&
               std::isfinite(rel) &&
               smallest_harmonic_ritz(im_.hess, im_.givens_c, im_.givens_s, lattice_iterations_, kRestart) <
                   im_.options.early_deflation;
    }

    // Hands the system to the deflated iteration for good: at once after the first
    // solve (needs_early_deflation), or when the refinement's corrections stall
    // (judge). With `solve_again` the system is solved again by it from the
    // full-multigrid start; without, the solution at hand is kept and the deflated corrections find the rest. The early switch keeps the
    // first solve's solution, accurate to its residual: a second solve of the whole
    // system cost more than it saved there.
    void switch_to_deflation(bool solve_again) {
        im_.deflate = true;
        im_.recycle_k = 0;
        // (It gives the plain iteration's vectors, touched, back before the seed's
        // space is formed; the basis is laid out again untouched, and the deflated
        // iteration's cycles write it as they go: the peak is the larger of the two
        // iterations' own, not their sum.)
        im_.seed_from_first_solve(kRecycled);
        im_.ensure_krylov(im_.grids[0].size());
        // With the edge strips again: the deflated iteration converges with them
        // where the plain one stalled, several times faster than without.
        im_.strips_stall = false;
        if (solve_again) solve_on_lattice(Target::system, im_.ws.b0, im_.ws.x0);
    }

    // Phase 2's look: one V-cycle on the extended-precision residual, its
    // correction left in Impl::look_correction(). Returns its largest move of an
    // unknown.
    double look() {
        cancel::check();
        double* const r = im_.look_residual();
        double* const d = im_.look_correction();
        im_.grids[0].residual_extended(im_.ws.b0.data(), im_.ws.x0.data(), r);
        for (const std::uint32_t k : im_.grids[0].fixed_node) r[k] = 0.0;
        im_.vcycle(0, r, d);
        double change = 0.0;
        for (std::size_t u = 0; u < im_.n; ++u) change = std::max(change, std::abs(d[im_.nodes[u]]));
        return change;
    }

    // Phase 2: where the look moves no unknown by more than a tenth of the bound
    // (well-conditioned systems: scattered anchors), its correction is added and
    // the solve ends without the refinement. A look within kNearlyAccurate times the
    // bound finds a system whose error follows its residual closely (dense or
    // well-spread anchors): the double-precision solve then goes on from where it
    // stopped (continue_first_solve) and a second look judges it. That is cheaper
    // than the refinement (a step to a thousandth of a residual made of the slow
    // modes, and a second step to confirm it).
    bool look_ends_solve(double rel) {
        double change = look();
        if (!im_.deflate && change > 0.1 * error_bound_ && change <= kNearlyAccurate * error_bound_ &&
            rel <= im_.options.tolerance)
            change = continue_first_solve(rel, change);
        // The look sizes the error as far as the V-cycle sees it (judge compares the
        // first correction with it).
        first_look_ = change;
        if (!(change <= 0.1 * error_bound_)) return false;
        const double* const d = im_.look_correction();
        for (std::size_t u = 0; u < im_.n; ++u) im_.ws.x0[im_.nodes[u]] += d[im_.nodes[u]];
        im_.last_refinements = 1;
        im_.last_correction = change;
        return true;
    }

    // The first solve continued to a residual as many times smaller as the look
    // (of size `change`) must shrink to pass, with a margin of two, for
    // kContinueIterations at most; then the look again. Returns the new look's
    // change (the old one where the iteration broke down).
    double continue_first_solve(double rel, double change) {
        const Options saved = im_.options;
        im_.options.tolerance = std::max(rel * 0.05 * error_bound_ / change, kContinueFloor);
        im_.options.max_iterations = kContinueIterations;
        const double reached = counted(im_.gmres(im_.ws.b0, im_.ws.x0, false)).relative_residual;
        im_.options = saved;
        return std::isfinite(reached) ? look() : change;
    }

    void start_refinement() {
        expected_ = std::numeric_limits<double>::infinity();
        trust_confirming_ = true;
        correction_stalled_ = false;
        residual_slot_ = std::max(im_.cycle_steps, im_.first_solve_reach);
    }

    // The refinement step's residual vector. While the system is on the plain
    // iteration, the basis vector of the first solve's farthest step, which that solve
    // touched and the corrections' cycles reach only when they run as long (gmres
    // then moves it into SolveWorkspace::rb first): below the first solve's reach, it costs no
    // vector of its own. (Read by recycle_first_solve, so used only after it; the
    // full-multigrid start takes basis vector 1.) Once the system is deflated the
    // plain basis is gone: SolveWorkspace::rb.
    std::span<double> residual_vector() {
        const std::size_t nodes = im_.ws.b0.size();
        if (!im_.deflate && residual_slot_ >= 2 && residual_slot_ <= kRestart && im_.ws.basis)
            return {im_.ws.basis.get() + residual_slot_ * nodes, nodes};
        im_.ws.rb.resize(nodes);
        return im_.ws.rb;
    }

    // Phase 3, one step: the residual in extended precision, the correction solved
    // like the system into Impl::d0, and added. b0 is not read while the correction
    // is solved: its vector holds the correction meanwhile (d0 takes it), and b0 is
    // laid out again from b once the correction is added (one lattice vector less
    // at the peak).
    double correct() {
        const std::span<double> residual = residual_vector();
        im_.grids[0].residual_extended(im_.ws.b0.data(), im_.ws.x0.data(), residual.data());
        for (const std::uint32_t k : im_.grids[0].fixed_node) residual[k] = 0.0;
        std::swap(im_.ws.b0, im_.ws.d0);
        std::fill(im_.ws.d0.begin(), im_.ws.d0.end(), 0.0);
        // A step expected to find a correction within the bound only confirms it:
        // its solve stops at a tenth of its residual, which sizes the correction well
        // enough to compare it with half the bound (and what it leaves, well under
        // that, is added anyway). (Not on the deflated iteration: a loose solve there
        // may miss the slow modes whose correction it should size.)
        confirming_ = trust_confirming_ && !im_.deflate && expected_ <= error_bound_;
        const double tolerance = im_.options.tolerance;
        im_.options.tolerance = std::max(tolerance, im_.deflate   ? kDeflatedRefinementTolerance
                                                    : confirming_ ? kConfirmTolerance
                                                                  : kRefinementTolerance);
        reached_ = solve_on_lattice(Target::correction, residual, im_.ws.d0);
        im_.options.tolerance = tolerance;
        double change = 0.0;
        for (std::size_t u = 0; u < im_.n; ++u) {
            const std::size_t k = im_.nodes[u];
            im_.ws.x0[k] += im_.ws.d0[k];
            change = std::max(change, std::abs(im_.ws.d0[k]));
        }
        std::swap(im_.ws.b0, im_.ws.d0);
        load_right_hand_side();
        return change;
    }

    // Phase 3, the judge of a step. A correction solved to a relative residual of
    // the tolerance is accurate to well under its own size, so the last one bounds
    // the error left before it was added.
    Verdict judge(std::size_t step, double change, double previous) {
        // (A stalled solve's correction says nothing of the error: never accepted.)
        const bool stalled = std::exchange(correction_stalled_, false);
        // A confirming step whose correction is ten times the one expected has found
        // the error model wrong (on track-like sets a further confirming step could
        // pass far off the exact solution): the steps go on at the regular tolerance,
        // which show the stall and hand the system to the deflated iteration.
        if (!stalled && confirming_ && change > 10.0 * expected_) {
            trust_confirming_ = false;
            expected_ = std::numeric_limits<double>::infinity();
            return Verdict::go_on;
        }
        if (!stalled && (!(change > (confirming_ ? 0.5 : 1.0) * error_bound_) || !std::isfinite(change)))
            return Verdict::stop;
        // Corrections that no longer shrink by half (a confirming step that finds
        // more than expected is followed by a step proper).
        const bool slow = step >= 2 && !confirming_ && change > 0.5 * previous;
        // Those, a stalled correction, or a first one far beyond the data (a V-cycle
        // that misses the slowest modes): the system is solved again by the deflated
        // iteration, and refined by it. (Continuing from the solution at hand took
        // more iterations on track-like sets: the recycled space found while solving
        // the system itself serves the corrections better than one found on a
        // correction.)
        if (!im_.deflate &&
            (slow || stalled ||
             (step == 0 && change > kDeflationTrigger * error_bound_ && change > kLookMiss * first_look_))) {
            // A solution within kKeepNearSolution bounds of the answer (corrections
            // that stall near it) is kept: solving again from the start would throw
            // that accuracy away. One further off is solved again.
            const bool stuck = slow || stalled;
            switch_to_deflation(!(stuck && change <= kKeepNearSolution * error_bound_));
            expected_ = std::numeric_limits<double>::infinity();
            return Verdict::start_again;
        }
        // Already deflated: more steps will not reach the bound, and the caller can
        // judge the last correction.
        if (slow) return Verdict::stop;
        // The error the next step is expected to find: this correction times the
        // relative residual its solve reached.
        expected_ = change * std::max(reached_, kRefinementTolerance);
        return Verdict::go_on;
    }

    // Phase 4: the final relative residual, formed in place (in rb where it was laid
    // out, else in Impl::look_residual()): relative_residual would lay out five
    // more lattice vectors while the Krylov scratch is still held.
    double final_residual() {
        double* const fr = im_.ws.rb.empty() ? im_.look_residual() : im_.ws.rb.data();
        im_.grids[0].product<true>(im_.ws.b0.data(), im_.ws.x0.data(), fr);
        double rn = 0.0;
        for (std::size_t u = 0; u < im_.n; ++u) rn += fr[im_.nodes[u]] * fr[im_.nodes[u]];
        const double bn = norm(b_);
        return bn == 0.0 ? (rn == 0.0 ? 0.0 : std::numeric_limits<double>::infinity()) : std::sqrt(rn) / bn;
    }

    Impl& im_;
    const std::span<const double> b_;
    const double error_bound_;
    // Krylov iterations of every solve on the lattice so far, and of the last one.
    std::size_t total_iterations_ = 0;
    std::size_t lattice_iterations_ = 0;
    double first_look_ = 0.0;  // the look's largest move (look_ends_solve)
    // The refinement's state: the correction the next step is expected to find,
    // whether confirming steps are trusted (not once one found a correction far
    // above the one expected), whether the step being judged confirmed and what
    // relative residual its solve reached, whether its solve stalled with the edge
    // strips, and the basis slot of its residual (see residual_vector).
    double expected_ = std::numeric_limits<double>::infinity();
    bool trust_confirming_ = true;
    bool confirming_ = false;
    double reached_ = 0.0;
    bool correction_stalled_ = false;
    std::size_t residual_slot_ = 0;
};

}  // namespace

double MinCurvatureSystem::solve(std::span<const double> b, std::span<double> x, double error_bound) {
    Impl& im = *impl_;
    im.last_refinements = 0;
    im.last_correction = 0.0;
    if (im.grids.empty()) return solve_direct(*this, im, b, x, error_bound);
    return LatticeSolve(im, b, error_bound).run(x);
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
