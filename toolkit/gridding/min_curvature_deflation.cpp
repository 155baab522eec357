// GCRO-DR (Parks, de Sturler, Mackey, Johnson and Maiti, 2006) on A M^-1: see
// min_curvature_deflation.hpp.
#include "toolkit/gridding/min_curvature_deflation.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <utility>

#include "toolkit/foundation/cancel.hpp"

namespace revazuv::min_curvature_level_detail {

namespace {

double dot(const double* a, const double* b, std::size_t n) noexcept {
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
    return s;
}

// The vectors vec(i) .. vec(i + 3), for the loops that take four vectors a pass.
template <class Vec>
std::array<const double*, 4> four(const Vec& vec, std::size_t i) noexcept {
    return {vec(i), vec(i + 1), vec(i + 2), vec(i + 3)};
}

// out[i] = vec(i) . w over `len` entries for i < count, each summed in order (the
// same bits as dot() on each pair), four at a time in one pass over w: their sums
// are independent chains, so the pass is not bound by the latency of one.
template <class Vec>
void dots(const Vec& vec, std::size_t count, const double* __restrict w, std::size_t len, double* out) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const auto [a0, a1, a2, a3] = four(vec, i);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (std::size_t t = 0; t < len; ++t) {
            s0 += a0[t] * w[t];
            s1 += a1[t] * w[t];
            s2 += a2[t] * w[t];
            s3 += a3[t] * w[t];
        }
        out[i] = s0;
        out[i + 1] = s1;
        out[i + 2] = s2;
        out[i + 3] = s3;
    }
    for (; i < count; ++i) out[i] = dot(vec(i), w, len);
}

// A new recycled space whose vectors lie in the old one to within this (the sine
// of the largest angle, see deflated_gmres) keeps the old one. A space kept while
// it holds the slowest modes only to about 1e-3 leaves modes of eigenvalues near
// 1e-8 (sparse anchors on large lattices) dominating what each cycle leaves, and
// the cycles gain a factor of ten each; rebuilt until the modes are held to 1e-5,
// the same solves take half the iterations.
constexpr double kKeepDrift = 1e-5;

// Rows of the vectors combined at a time when the recycled space is rebuilt.
constexpr std::size_t kRows = 2048;

// A cycle whose own estimate met the goal while the true residual stayed this many
// times above it has reached the floor of its iterate's rounding (see
// deflated_gmres). A cycle that converged has its true residual within a few times
// the goal.
constexpr double kFloorFactor = 100.0;

// out[:, q] = sum_i in[:, i] coef(i, q) over the columns of several sets of vectors,
// formed block by block of rows so that `out` may be one of the inputs: each set is
// (pointer to its first vector, count), vectors n apart; coef rows follow the sets'
// columns in order.
struct VectorSet {
    const double* data;
    std::size_t count;
};

void combine(std::size_t n, std::span<const VectorSet> sets, const Eigen::MatrixXd& coef, double* out,
             std::vector<double>& scratch) {
    const auto cols = static_cast<std::size_t>(coef.cols());
    scratch.resize(cols * kRows);
    for (std::size_t r0 = 0; r0 < n; r0 += kRows) {
        const std::size_t len = std::min(kRows, n - r0);
        std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(cols * kRows), 0.0);
        std::size_t row = 0;
        for (const VectorSet& s : sets)
            for (std::size_t i = 0; i < s.count; ++i, ++row) {
                const double* in = s.data + i * n + r0;
                for (std::size_t q = 0; q < cols; ++q) {
                    const double c = coef(static_cast<Eigen::Index>(row), static_cast<Eigen::Index>(q));
                    if (c == 0.0) continue;
                    double* o = scratch.data() + q * kRows;
                    for (std::size_t t = 0; t < len; ++t) o[t] += c * in[t];
                }
            }
        for (std::size_t q = 0; q < cols; ++q)
            std::copy(scratch.data() + q * kRows, scratch.data() + q * kRows + len, out + q * n + r0);
    }
}

// out(p, q) = a_p . b_q over the vectors of the sets `a` (rows, in order) and `b`
// (columns), block by block of rows, so that each vector streams once instead of
// once for every product it takes part in (the harmonic Ritz problem's products
// otherwise take a large share of a rebuild of the space).
Eigen::MatrixXd cross(std::size_t n, std::span<const VectorSet> a, std::span<const VectorSet> b) {
    std::vector<const double*> ra, rb;
    for (const VectorSet& s : a)
        for (std::size_t i = 0; i < s.count; ++i) ra.push_back(s.data + i * n);
    for (const VectorSet& s : b)
        for (std::size_t i = 0; i < s.count; ++i) rb.push_back(s.data + i * n);
    Eigen::MatrixXd out =
        Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(ra.size()), static_cast<Eigen::Index>(rb.size()));
    std::vector<double> block(rb.size());
    for (std::size_t r0 = 0; r0 < n; r0 += kRows) {
        const std::size_t len = std::min(kRows, n - r0);
        for (std::size_t p = 0; p < ra.size(); ++p) {
            dots([&](std::size_t q) { return rb[q] + r0; }, rb.size(), ra[p] + r0, len, block.data());
            for (std::size_t q = 0; q < rb.size(); ++q)
                out(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(q)) += block[q];
        }
    }
    return out;
}

// a = (C^T C)^-1 C^T w; w -= C a. Allocates nothing (a: k entries).
void project(RecycledSpace& space, double* w, Eigen::Ref<Eigen::VectorXd> a) {
    const std::size_t n = space.n, k = space.k;
    if (k == 0) return;
    const auto c = [&](std::size_t i) { return space.c.data() + i * n; };
    dots(c, k, w, n, space.gram_rhs.data());
    a = space.gram.solve(space.gram_rhs);
    // w -= C a in one pass over w, each entry's subtractions in the columns' order.
    const auto at = [&](std::size_t i) { return a(static_cast<Eigen::Index>(i)); };
    std::size_t i = 0;
    for (; i + 4 <= k; i += 4) {
        const auto [c0, c1, c2, c3] = four(c, i);
        const double a0 = at(i), a1 = at(i + 1), a2 = at(i + 2), a3 = at(i + 3);
        for (std::size_t q = 0; q < n; ++q) w[q] = (((w[q] - a0 * c0[q]) - a1 * c1[q]) - a2 * c2[q]) - a3 * c3[q];
    }
    for (; i < k; ++i) {
        const double ai = at(i);
        const double* __restrict ci = c(i);
        for (std::size_t q = 0; q < n; ++q) w[q] -= ai * ci[q];
    }
}

// Completes a space whose first k vectors of space.uy are set: U = M^-1 U_y and
// C = A U, orthonormalised by modified Gram-Schmidt with the same operations on U and
// U_y, so that A U = C holds to the rounding of A (M^-1 itself is not linear to the
// last digits: its coarsest LU is of a nearly singular matrix). Then C once more from
// the final U (the combinations round U, which A would amplify; C is then orthonormal
// to about that rounding, and the projections use its Gram matrix). Returns false,
// with the space cleared, when the directions are dependent.
bool complete_space(std::size_t n, const DeflatedOperator& op, RecycledSpace& space, std::size_t k) {
    // Room as U_y has (reserved, not touched): a space that grows later is not
    // copied into a larger array while the old one is held.
    space.u.reserve(space.uy.capacity());
    space.c.reserve(space.uy.capacity());
    space.uy.resize(k * n);
    space.u.resize(k * n);
    space.c.resize(k * n);
    for (std::size_t i = 0; i < k; ++i) {
        cancel::check();
        double* ui = space.u.data() + i * n;
        double* yi = space.uy.data() + i * n;
        double* ci = space.c.data() + i * n;
        op.precondition(yi, ui, ci);
        // A U in extended precision: U may be large where M^-1 amplifies (the
        // slowest modes), and a double product of it would lose C to cancellation.
        op.product_extended(ui, ci);
        for (std::size_t q0 = 0; q0 < i; ++q0) {
            const double* cq = space.c.data() + q0 * n;
            const double* uq = space.u.data() + q0 * n;
            const double* yq = space.uy.data() + q0 * n;
            const double a = dot(cq, ci, n);
            for (std::size_t q = 0; q < n; ++q) {
                ci[q] -= a * cq[q];
                ui[q] -= a * uq[q];
                yi[q] -= a * yq[q];
            }
        }
        const double cn = std::sqrt(dot(ci, ci, n));
        if (!(cn > 0.0) || !std::isfinite(cn)) {
            space.clear();
            space.n = n;
            return false;
        }
        for (std::size_t q = 0; q < n; ++q) {
            ci[q] /= cn;
            ui[q] /= cn;
            yi[q] /= cn;
        }
    }
    for (std::size_t i = 0; i < k; ++i) op.product_extended(space.u.data() + i * n, space.c.data() + i * n);
    const auto kk = static_cast<Eigen::Index>(k);
    Eigen::MatrixXd gram(kk, kk);
    for (std::size_t i = 0; i < k; ++i)
        for (std::size_t q0 = 0; q0 <= i; ++q0) {
            const double gq = dot(space.c.data() + i * n, space.c.data() + q0 * n, n);
            gram(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(q0)) = gq;
            gram(static_cast<Eigen::Index>(q0), static_cast<Eigen::Index>(i)) = gq;
        }
    space.gram.compute(gram);
    space.gram_rhs.resize(kk);
    space.k = k;
    return true;
}

}  // namespace

// Each pass over w removes one direction and forms the product with the next (the
// last pass, w's squared norm): the same operations in the same order as separate
// products and updates, with a pass fewer over w for each direction.
double arnoldi_step(double* basis, std::size_t j, std::size_t n, double* h) noexcept {
    double* __restrict wp = basis + (j + 1) * n;
    h[0] = dot(basis, wp, n);
    double last = 0.0;
    for (std::size_t i = 0; i <= j; ++i) {
        const double* __restrict vi = basis + i * n;
        const double hij = h[i];
        double s = 0.0;
        if (i < j) {
            const double* __restrict vn = basis + (i + 1) * n;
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
    const double hn = std::sqrt(last);
    h[j + 1] = hn;
    if (hn > 0.0)
        for (std::size_t k = 0; k < n; ++k) wp[k] /= hn;
    return hn;
}

DeflatedGmresResult deflated_gmres(std::size_t n, double bnorm, std::span<double> x, const DeflatedOperator& op,
                                   RecycledSpace& space, const DeflatedGmresSettings& settings,
                                   UninitialisedVectors* basis) {
    DeflatedGmresResult result;
    if (bnorm == 0.0) {
        std::fill(x.begin(), x.end(), 0.0);
        return result;
    }
    const std::size_t m = settings.cycle;
    const std::size_t kmax = std::min(settings.recycle, m / 2);
    if (space.n != n) {
        space.clear();
        space.n = n;
    }
    // The basis (lent by the caller, or kept with the space), the update in the
    // preconditioned space and scratch: kept with the space, so that the
    // refinement's solves do not allocate them again.
    UninitialisedVectors& store = basis ? *basis : space.v;
    double* v = store.ensure((m + 1) * n);
    for (auto* vec : {&space.t, &space.z, &space.r}) vec->resize(n);
    std::vector<double>&t = space.t, &z = space.z, &r = space.r, &scratch = space.scratch;
    const double goal = settings.tolerance * bnorm;
    double previous = std::numeric_limits<double>::infinity();
    std::size_t slow_cycles = 0;
    // Whether the last cycle ended on its own estimate of the residual (the goal
    // met in the least-squares problem).
    bool estimate_met = false;
    Eigen::MatrixXd hraw, hrot, bk;
    Eigen::VectorXd gvec, cs, sn, acoef;
    while (true) {
        op.residual(x.data(), r.data());
        const double beta = std::sqrt(dot(r.data(), r.data(), n));
        result.relative_residual = beta / bnorm;
        if (!(beta > goal) || !std::isfinite(beta) || result.iterations >= settings.max_iterations) break;
        slow_cycles = beta > 0.5 * previous ? slow_cycles + 1 : 0;
        // Two cycles in a row that do not halve the residual end the solve: the
        // refinement makes better use of what it has than a third slow cycle.
        // So does a cycle whose own estimate met the goal while the true residual
        // did not halve, or stayed far above the goal: the iterate is at the floor
        // the rounding of a correction this large allows (one made mostly of the
        // system's near-null modes is large against its residual: its true
        // residual cannot fall below about eps ||A|| ||x||), and more cycles only
        // repeat that. The refinement's next step, from the exactly rounded
        // residual, gets past it.
        if (slow_cycles >= 2 || (estimate_met && (slow_cycles == 1 || beta > kFloorFactor * goal))) {
            result.stalled = true;
            break;
        }
        previous = beta;
        estimate_met = false;
        const std::size_t kk = space.k;
        // The recycled directions first: a = C^T r, r -= C a (x gains U a).
        acoef.resize(static_cast<Eigen::Index>(kk));
        project(space, r.data(), acoef);
        const double beta2 = std::sqrt(dot(r.data(), r.data(), n));
        const std::size_t steps = kk > 0 ? m - kk : m;
        hraw.setZero(static_cast<Eigen::Index>(steps + 1), static_cast<Eigen::Index>(steps));
        hrot = hraw;
        bk.setZero(static_cast<Eigen::Index>(kk), static_cast<Eigen::Index>(steps));
        gvec.setZero(static_cast<Eigen::Index>(steps + 1));
        cs.setZero(static_cast<Eigen::Index>(steps));
        sn.setZero(static_cast<Eigen::Index>(steps));
        std::size_t j = 0;
        if (beta2 > goal) {
            for (std::size_t q = 0; q < n; ++q) v[q] = r[q] / beta2;
            gvec(0) = beta2;
            for (; j < steps && result.iterations < settings.max_iterations; ++j) {
                cancel::check();
                ++result.iterations;
                double* vj = v + j * n;
                double* w = v + (j + 1) * n;
                op.precondition(vj, z.data(), w);
                const auto jj = static_cast<Eigen::Index>(j);
                project(space, w, bk.col(jj));
                const double hn = arnoldi_step(v, j, n, hraw.col(jj).data());
                hrot.col(jj) = hraw.col(jj);
                for (Eigen::Index i = 0; i < jj; ++i) {
                    const double a = cs(i) * hrot(i, jj) + sn(i) * hrot(i + 1, jj);
                    hrot(i + 1, jj) = -sn(i) * hrot(i, jj) + cs(i) * hrot(i + 1, jj);
                    hrot(i, jj) = a;
                }
                const double d = std::hypot(hrot(jj, jj), hrot(jj + 1, jj));
                if (!(d > 0.0) || !std::isfinite(d)) break;
                cs(jj) = hrot(jj, jj) / d;
                sn(jj) = hrot(jj + 1, jj) / d;
                hrot(jj, jj) = d;
                hrot(jj + 1, jj) = 0.0;
                gvec(jj + 1) = -sn(jj) * gvec(jj);
                gvec(jj) = cs(jj) * gvec(jj);
                if (std::abs(gvec(jj + 1)) <= 0.5 * goal || hn == 0.0) {
                    estimate_met = true;
                    ++j;
                    break;
                }
            }
        }
        // y2 from the triangular system: x += U (a - B y2) + M^-1 V y2.
        const auto js = static_cast<Eigen::Index>(j);
        Eigen::VectorXd y2 = Eigen::VectorXd::Zero(js);
        for (Eigen::Index i = js; i-- > 0;) {
            double s0 = gvec(i);
            for (Eigen::Index q = i + 1; q < js; ++q) s0 -= hrot(i, q) * y2(q);
            y2(i) = s0 / hrot(i, i);
        }
        const Eigen::VectorXd y1 = kk > 0 ? Eigen::VectorXd(acoef - bk.leftCols(js) * y2) : Eigen::VectorXd();
        std::fill(t.begin(), t.end(), 0.0);
        for (Eigen::Index i = 0; i < js; ++i) {
            const double c = y2(i);
            const double* vi = v + static_cast<std::size_t>(i) * n;
            for (std::size_t q = 0; q < n; ++q) t[q] += c * vi[q];
        }
        op.precondition(t.data(), z.data(), r.data());
        for (std::size_t q = 0; q < n; ++q) x[q] += z[q];
        for (std::size_t i = 0; i < kk; ++i) {
            const double c = y1(static_cast<Eigen::Index>(i));
            const double* ui = space.u.data() + i * n;
            for (std::size_t q = 0; q < n; ++q) x[q] += c * ui[q];
        }
        // The space is reconsidered after every cycle, short ones included (keeping
        // it after cycles that ended early is faster on some sets but leaves others
        // stalled, their corrections no longer shrinking); it is rebuilt when the
        // vectors chosen below leave span U (see kKeepDrift).
        if (j == 0 || kmax == 0) continue;

        // The next recycled space: the harmonic Ritz vectors of the smallest harmonic
        // Ritz values over span [U, V_j] (G z = theta (G^T Vhat^T What) z with
        // What = [U D, V_j], Vhat = [C, V_j+1], G = [[D, B], [0, H]]).
        const auto k = static_cast<Eigen::Index>(kk);
        const Eigen::Index mm = k + js;
        // [C, V_j+1, U_y]^T U_y in one pass over the vectors.
        const VectorSet rows[] = {{space.c.data(), kk}, {v, static_cast<std::size_t>(js) + 1}, {space.uy.data(), kk}};
        const VectorSet cols[] = {{space.uy.data(), kk}};
        const Eigen::MatrixXd products = cross(n, rows, cols);
        Eigen::VectorXd dn(k);
        for (Eigen::Index i = 0; i < k; ++i) dn(i) = 1.0 / std::sqrt(products(k + js + 1 + i, i));
        Eigen::MatrixXd g = Eigen::MatrixXd::Zero(mm + 1, mm);
        g.topLeftCorner(k, k) = dn.asDiagonal();
        g.topRightCorner(k, js) = bk.leftCols(js);
        g.bottomRightCorner(js + 1, js) = hraw.topLeftCorner(js + 1, js);
        Eigen::MatrixXd vw = Eigen::MatrixXd::Zero(mm + 1, mm);
        for (Eigen::Index i = 0; i < k; ++i)
            for (Eigen::Index q = 0; q <= k + js; ++q) vw(q, i) = products(q, i) * dn(i);
        for (Eigen::Index q = 0; q < js; ++q) vw(k + q, k + q) = 1.0;
        // With G = Q R (Q of orthonormal columns) the problem is R z = theta (Q^T
        // Vhat^T What) z. Formed as G^T G and G^T Vhat^T What, both sides carried
        // the recycled columns' scale D twice (1e-7 and less for the slowest modes:
        // the preconditioner amplifies them), and the LU below found G^T Vhat^T What
        // singular: most rebuilds were dropped that way on track-like sets, the space
        // then kept whatever the cycles found.
        const Eigen::HouseholderQR<Eigen::MatrixXd> gqr(g);
        const Eigen::MatrixXd gq = gqr.householderQ() * Eigen::MatrixXd::Identity(mm + 1, mm);
        const Eigen::MatrixXd lhs = gqr.matrixQR().topRows(mm).triangularView<Eigen::Upper>();
        const Eigen::MatrixXd rhs = gq.transpose() * vw;
        const Eigen::FullPivLU<Eigen::MatrixXd> lu(rhs);
        if (!lu.isInvertible()) continue;
        const Eigen::EigenSolver<Eigen::MatrixXd> es(lu.solve(lhs));
        if (es.info() != Eigen::Success) continue;
        const Eigen::VectorXcd theta = es.eigenvalues();
        std::vector<Eigen::Index> order(static_cast<std::size_t>(mm));
        std::iota(order.begin(), order.end(), Eigen::Index{0});
        std::sort(order.begin(), order.end(),
                  [&](Eigen::Index a, Eigen::Index b) { return std::abs(theta(a)) < std::abs(theta(b)); });
        // A real basis of the chosen vectors' span (a complex pair gives its real and
        // imaginary parts; the pair is kept whole).
        Eigen::MatrixXd p(mm, 0);
        const auto want = static_cast<Eigen::Index>(std::min<std::size_t>(kmax, static_cast<std::size_t>(mm)));
        for (std::size_t q = 0; q < order.size() && p.cols() < want; ++q) {
            const Eigen::Index e = order[q];
            const Eigen::VectorXcd vec = es.eigenvectors().col(e);
            if (std::abs(theta(e).imag()) > 0.0) {
                if (theta(e).imag() < 0.0) continue;  // its conjugate gives the same span
                p.conservativeResize(mm, p.cols() + 2);
                p.col(p.cols() - 2) = vec.real();
                p.col(p.cols() - 1) = vec.imag();
            } else {
                p.conservativeResize(mm, p.cols() + 1);
                p.col(p.cols() - 1) = vec.real();
            }
        }
        const Eigen::HouseholderQR<Eigen::MatrixXd> pq(p);
        p = pq.householderQ() * Eigen::MatrixXd::Identity(mm, p.cols());
        const Eigen::Index knew = p.cols();
        // The chosen vectors' part along V_j: when every one of them lies in span U
        // to within kKeepDrift (its largest singular value), the new space is the
        // old one turned within itself, and U, U_y and C are kept as they are. Once
        // the slowest modes are found this holds after nearly every cycle, and a
        // rebuild costs k V-cycles and 2 k extended products, about ten iterations'
        // worth.
        if (kk > 0 && static_cast<std::size_t>(knew) == kk &&
            Eigen::JacobiSVD<Eigen::MatrixXd>(p.bottomRows(js)).singularValues()(0) < kKeepDrift)
            continue;
        // U_y = [U_y D, V_j] P; then U and C from it (complete_space).
        const auto kn = static_cast<std::size_t>(knew);
        Eigen::MatrixXd pu = p;
        pu.topRows(k) = dn.asDiagonal() * pu.topRows(k);
        // Room for the largest space once (a complex pair may add one vector), so
        // that a space that grows does not hold the old vectors and the new at once;
        // a space with room enough already is not moved (a seeded one has exactly
        // its k vectors: moving its three arrays while the basis is laid out held
        // k more lattice vectors for the copy, at the solve's peak).
        const std::size_t need = std::max(kk, kn) * n;
        for (auto* vec : {&space.u, &space.uy, &space.c})
            if (vec->capacity() < need) vec->reserve((kmax + 1) * n);
        space.uy.resize(std::max(kk, kn) * n);
        const VectorSet su[] = {{space.uy.data(), kk}, {v, static_cast<std::size_t>(js)}};
        combine(n, su, pu, space.uy.data(), scratch);
        space.uy.resize(kn * n);
        // The basis is not read again before the next cycle writes it, which takes
        // m - kn + 1 vectors. Where this cycle wrote more (a first cycle with fewer
        // recycled vectors: up to m + 1), the basis is given back before U and C are
        // laid out, and the next cycles touch only what they use: the pages of the
        // vectors past them would otherwise stay resident beside the space for good.
        if (static_cast<std::size_t>(js) > m - kn) {
            store.clear();
            v = store.ensure((m + 1) * n);
        }
        // Dependent directions: the space starts afresh from the next cycle.
        if (!complete_space(n, op, space, kn)) continue;
    }
    return result;
}

bool seed_recycled_space(std::size_t n, const DeflatedOperator& op, RecycledSpace& space, std::vector<double> uy,
                         std::size_t k) {
    space.clear();
    space.n = n;
    if (k == 0 || uy.size() != k * n) return false;
    space.uy = std::move(uy);
    return complete_space(n, op, space, k);
}

}  // namespace revazuv::min_curvature_level_detail
