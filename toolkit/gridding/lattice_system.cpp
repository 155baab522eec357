#include "toolkit/gridding/lattice_system.hpp"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>

namespace revazuv {

namespace {

using RowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using ColMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using DirectLu = Eigen::SparseLU<ColMatrix, Eigen::COLAMDOrdering<int>>;

// Coarsest level of the hierarchy: solved by the direct LU.
constexpr std::size_t kCoarsestRows = 4096;
// Gauss-Seidel sweeps before and after each coarse correction. Three rather than
// two: on sparse anchors the Krylov iteration count falls by a fifth (1000 x 1000)
// to a third (500 x 500), which pays for the extra sweep.
constexpr int kSmoothingSweeps = 3;
// Krylov vectors kept before GMRES restarts. Measured on sparse anchors: 500 x 500
// with 250 anchors takes 54 iterations with 60 (70 with 40, 120 with 30); 1000 x 1000
// with 1000 anchors 50 (83 with 30), without a restart. The basis costs 8 bytes x 61
// per unknown.
constexpr std::size_t kRestart = 60;

double dot(std::span<const double> a, std::span<const double> b) noexcept {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

double norm(std::span<const double> a) noexcept { return std::sqrt(dot(a, a)); }

// y = A x
void multiply(const RowMatrix& a, std::span<const double> x, std::span<double> y) noexcept {
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    const double* val = a.valuePtr();
    const auto rows = static_cast<std::size_t>(a.rows());
    for (std::size_t r = 0; r < rows; ++r) {
        double s = 0.0;
        for (int q = outer[r]; q < outer[r + 1]; ++q) s += val[q] * x[static_cast<std::size_t>(inner[q])];
        y[r] = s;
    }
}

// r = b - A x
void residual(const RowMatrix& a, std::span<const double> b, std::span<const double> x, std::span<double> r) noexcept {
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

// Prolongation weights along one axis from `coarse` nodes to `fine` nodes: fine
// node 2c is coarse node c and an odd node is interpolated by the cubic through
// its four nearest coarse nodes (one-sided at the ends). Cubic rather than linear
// interpolation is what keeps the coarse corrections accurate for a fourth-order
// operator.
constexpr int kTaps = 2;
struct AxisWeights {
    std::vector<std::array<int, 4>> index;
    std::vector<std::array<double, 4>> weight;
};

AxisWeights axis_weights(std::size_t fine, std::size_t coarse) {
    AxisWeights w;
    w.index.assign(fine, {0, 0, 0, 0});
    w.weight.assign(fine, {0.0, 0.0, 0.0, 0.0});
    const auto nc = static_cast<int>(coarse);
    for (std::size_t f = 0; f < fine; ++f) {
        const auto fi = static_cast<int>(f);
        if (coarse == fine) {
            w.index[f][0] = fi;
            w.weight[f][0] = 1.0;
            continue;
        }
        if (f % 2 == 0) {
            w.index[f][0] = fi / 2;
            w.weight[f][0] = 1.0;
            continue;
        }
        // Lagrange polynomial through coarse nodes first..first+taps-1 at position f / 2.
        const int left = fi / 2;
        const int first = std::clamp(left - (kTaps / 2 - 1), 0, nc - kTaps);
        const double t = 0.5 * fi - first;
        for (int a = 0; a < kTaps; ++a) {
            double l = 1.0;
            for (int b = 0; b < kTaps; ++b)
                if (b != a) l *= (t - b) / static_cast<double>(a - b);
            w.index[f][static_cast<std::size_t>(a)] = first + a;
            w.weight[f][static_cast<std::size_t>(a)] = l;
        }
    }
    return w;
}

std::size_t coarser(std::size_t n) noexcept { return n >= 8 ? (n + 1) / 2 : n; }

}  // namespace

struct LatticeSystem::Impl {
    struct Level {
        RowMatrix a;
        std::vector<double> inv_diag;  // for the smoother
        RowMatrix p;                   // from the next coarser level to this one
        RowMatrix r;                   // transpose of p
        std::vector<double> x, b, res;
        // Full-multigrid start (coarse levels only): the restricted right-hand
        // side, the approximation, and the residual and correction scratch.
        std::vector<double> fb, fx, fr, fe;
    };

    Options options;
    RowMatrix a;  // the system itself (also level 0's matrix in the hierarchy)
    std::vector<Level> levels;
    std::unique_ptr<DirectLu> direct;  // the whole system, or the coarsest level
    std::vector<double> coarse_in;     // scratch of the coarsest solve

    // Krylov scratch: the basis (kRestart + 1 vectors), the rotated Hessenberg
    // matrix by columns, the rotations and the least-squares right-hand side.
    std::vector<double> r, y, z;
    // The basis is left uninitialised so that only the vectors an iteration uses
    // are ever touched (fast convergence on dense anchors uses a third of them).
    std::unique_ptr<double[]> basis;
    std::size_t basis_size = 0;
    std::vector<double> hess, givens_c, givens_s, gvec, ycoef;

    const RowMatrix& matrix(std::size_t l) const noexcept { return l == 0 ? a : levels[l].a; }

    void direct_solve(std::span<const double> b, std::span<double> x) {
        const Eigen::Map<const Eigen::VectorXd> in(b.data(), static_cast<Eigen::Index>(b.size()));
        Eigen::Map<Eigen::VectorXd> out(x.data(), static_cast<Eigen::Index>(x.size()));
        out = direct->solve(in);
    }

    void smooth(std::size_t l, std::span<const double> b, std::span<double> x, bool forward) const noexcept {
        const RowMatrix& m = matrix(l);
        const std::vector<double>& inv = levels[l].inv_diag;
        const int* outer = m.outerIndexPtr();
        const int* inner = m.innerIndexPtr();
        const double* val = m.valuePtr();
        const auto rows = static_cast<std::ptrdiff_t>(m.rows());
        for (std::ptrdiff_t step = 0; step < rows; ++step) {
            const std::ptrdiff_t row = forward ? step : rows - 1 - step;
            double sum = b[static_cast<std::size_t>(row)];
            for (int q = outer[row]; q < outer[row + 1]; ++q) {
                const auto c = static_cast<std::size_t>(inner[q]);
                if (static_cast<std::ptrdiff_t>(c) != row) sum -= val[q] * x[c];
            }
            x[static_cast<std::size_t>(row)] = sum * inv[static_cast<std::size_t>(row)];
        }
    }

    // x = V-cycle(b) on level l, starting from zero.
    void vcycle(std::size_t l, std::span<const double> b, std::span<double> x) {
        if (l + 1 == levels.size()) {
            direct_solve(b, x);
            return;
        }
        Level& lv = levels[l];
        std::fill(x.begin(), x.end(), 0.0);
        for (int k = 0; k < kSmoothingSweeps; ++k) smooth(l, b, x, true);
        residual(matrix(l), b, x, lv.res);
        Level& next = levels[l + 1];
        multiply(lv.r, lv.res, next.b);
        vcycle(l + 1, next.b, next.x);
        // x += P x_coarse
        {
            const int* outer = lv.p.outerIndexPtr();
            const int* inner = lv.p.innerIndexPtr();
            const double* val = lv.p.valuePtr();
            for (std::size_t row = 0; row < x.size(); ++row) {
                double s = 0.0;
                for (int q = outer[row]; q < outer[row + 1]; ++q) s += val[q] * next.x[static_cast<std::size_t>(inner[q])];
                x[row] += s;
            }
        }
        for (int k = 0; k < kSmoothingSweeps; ++k) smooth(l, b, x, false);
    }

    // Full-multigrid start: the right-hand side restricted to every level, the
    // coarsest level solved directly, and on the way back up each approximation
    // prolongated and improved by one V-cycle. The Krylov iteration then starts
    // with the smooth, large-scale part of the surface already in place instead
    // of recovering it slowly from zero.
    void full_multigrid(std::span<const double> b, std::span<double> x, std::span<double> r, std::span<double> e) {
        const std::size_t last = levels.size() - 1;
        const auto level_b = [&](std::size_t l) { return l == 0 ? b : std::span<const double>(levels[l].fb); };
        const auto level_x = [&](std::size_t l) { return l == 0 ? x : std::span<double>(levels[l].fx); };
        for (std::size_t l = 0; l < last; ++l) multiply(levels[l].r, level_b(l), levels[l + 1].fb);
        direct_solve(level_b(last), level_x(last));
        for (std::size_t l = last; l-- > 0;) {
            const std::span<double> xl = level_x(l);
            const std::span<double> rl = l == 0 ? r : std::span<double>(levels[l].fr);
            const std::span<double> el = l == 0 ? e : std::span<double>(levels[l].fe);
            multiply(levels[l].p, levels[l + 1].fx, xl);
            residual(matrix(l), level_b(l), xl, rl);
            vcycle(l, rl, el);
            for (std::size_t k = 0; k < xl.size(); ++k) xl[k] += el[k];
        }
    }

    void precondition(std::span<const double> in, std::span<double> out) { vcycle(0, in, out); }

    // Right-preconditioned GMRES(kRestart) from the x given; returns the true
    // relative residual. One V-cycle per iteration (BiCGSTAB needs two), and the
    // residual is minimised over the whole Krylov space, so the iteration count
    // stays low where BiCGSTAB's grows with the lattice on sparse anchors.
    double gmres(std::span<const double> b, std::span<double> x) {
        const std::size_t n = b.size();
        const double bnorm = norm(b);
        if (bnorm == 0.0) {
            std::fill(x.begin(), x.end(), 0.0);
            return 0.0;
        }
        const std::size_t m = kRestart;
        if (basis_size != (m + 1) * n) {
            basis.reset();
            basis.reset(new double[(m + 1) * n]);
            basis_size = (m + 1) * n;
        }
        hess.assign((m + 1) * m, 0.0);
        givens_c.assign(m, 0.0);
        givens_s.assign(m, 0.0);
        gvec.assign(m + 1, 0.0);
        ycoef.assign(m, 0.0);
        r.assign(n, 0.0);
        y.assign(n, 0.0);
        z.assign(n, 0.0);
        const double goal = options.tolerance * bnorm;
        std::size_t& iterations = last_iterations;
        iterations = 0;
        while (iterations < options.max_iterations) {
            residual(a, b, x, r);
            const double beta = norm(r);
            if (!(beta > goal)) break;
            const std::span<double> v0(basis.get(), n);
            for (std::size_t k = 0; k < n; ++k) v0[k] = r[k] / beta;
            std::fill(gvec.begin(), gvec.end(), 0.0);
            gvec[0] = beta;
            std::size_t j = 0;
            for (; j < m && iterations < options.max_iterations; ++j) {
                ++iterations;
                const std::span<double> vj(basis.get() + j * n, n), w(basis.get() + (j + 1) * n, n);
                precondition(vj, y);
                multiply(a, y, w);
                double* h = hess.data() + j * (m + 1);  // column j
                for (std::size_t i = 0; i <= j; ++i) {
                    const std::span<const double> vi(basis.get() + i * n, n);
                    const double hij = dot(vi, w);
                    h[i] = hij;
                    for (std::size_t k = 0; k < n; ++k) w[k] -= hij * vi[k];
                }
                const double hn = norm(w);
                h[j + 1] = hn;
                if (hn > 0.0)
                    for (std::size_t k = 0; k < n; ++k) w[k] /= hn;
                // Givens rotations keep the least-squares problem triangular; |gvec[j + 1]|
                // is the residual norm of the current iterate.
                for (std::size_t i = 0; i < j; ++i) {
                    const double t0 = givens_c[i] * h[i] + givens_s[i] * h[i + 1];
                    h[i + 1] = -givens_s[i] * h[i] + givens_c[i] * h[i + 1];
                    h[i] = t0;
                }
                const double d = std::hypot(h[j], h[j + 1]);
                if (!(d > 0.0) || !std::isfinite(d)) break;  // breakdown: keep the columns before this one
                givens_c[j] = h[j] / d;
                givens_s[j] = h[j + 1] / d;
                h[j] = d;
                h[j + 1] = 0.0;
                gvec[j + 1] = -givens_s[j] * gvec[j];
                gvec[j] = givens_c[j] * gvec[j];
                if (std::abs(gvec[j + 1]) <= 0.5 * goal || hn == 0.0) {
                    ++j;
                    break;
                }
            }
            for (std::size_t i = j; i-- > 0;) {
                double s0 = gvec[i];
                for (std::size_t q = i + 1; q < j; ++q) s0 -= hess[q * (m + 1) + i] * ycoef[q];
                ycoef[i] = s0 / hess[i * (m + 1) + i];
            }
            std::fill(z.begin(), z.end(), 0.0);
            for (std::size_t i = 0; i < j; ++i) {
                const double* vi = basis.get() + i * n;
                for (std::size_t k = 0; k < n; ++k) z[k] += ycoef[i] * vi[k];
            }
            precondition(z, y);
            for (std::size_t k = 0; k < n; ++k) x[k] += y[k];
        }
        residual(a, b, x, r);
        return norm(r) / bnorm;
    }
    std::size_t last_iterations = 0;
};

LatticeSystem::LatticeSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LatticeSystem::~LatticeSystem() = default;

std::size_t LatticeSystem::size() const noexcept { return static_cast<std::size_t>(impl_->a.rows()); }
std::size_t LatticeSystem::last_iterations() const noexcept { return impl_->last_iterations; }
std::size_t LatticeSystem::levels() const noexcept { return std::max<std::size_t>(1, impl_->levels.size()); }

double LatticeSystem::estimated_bytes(std::size_t unknowns, std::size_t entries, const Options& options) {
    const double n = static_cast<double>(unknowns), e = static_cast<double>(entries);
    if (unknowns <= options.direct_limit) return 200.0 * e + 64.0 * n;  // LU fill of a small system
    // Matrix, its transfer operators and the Galerkin levels (each a quarter of the
    // one above with about twice the entries per row), the Krylov basis, plus the
    // solver's vectors and the full-multigrid start's four per coarse level.
    return 12.0 * e * 2.5 + 8.0 * n * (static_cast<double>(kRestart + 1) + 20.0);
}

std::unique_ptr<LatticeSystem> LatticeSystem::build(std::vector<SystemEntry> entries,
                                                    std::span<const std::size_t> unknown_nodes, std::size_t ncol,
                                                    std::size_t nrow, const Options& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    const std::size_t n = unknown_nodes.size();
    {
        std::vector<Eigen::Triplet<double, int>> triplets;
        triplets.reserve(entries.size());
        for (const SystemEntry& e : entries)
            triplets.emplace_back(static_cast<int>(e.row), static_cast<int>(e.col), e.value);
        std::vector<SystemEntry>().swap(entries);
        impl->a.resize(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
        impl->a.setFromTriplets(triplets.begin(), triplets.end());
        impl->a.makeCompressed();
    }

    const auto factor_direct = [&impl](const RowMatrix& m) {
        auto lu = std::make_unique<DirectLu>();
        const ColMatrix cm = m;
        lu->compute(cm);
        if (lu->info() != Eigen::Success) return std::unique_ptr<DirectLu>();
        return lu;
    };

    if (n <= options.direct_limit) {
        impl->direct = factor_direct(impl->a);
        if (!impl->direct) return nullptr;
        return std::unique_ptr<LatticeSystem>(new LatticeSystem(std::move(impl)));
    }

    // The hierarchy: level 0 is the system (unknowns only); each coarser level is a
    // whole lattice of half the nodes along each axis that has more than four.
    std::size_t fc = ncol, fr = nrow;
    impl->levels.emplace_back();
    while (true) {
        const std::size_t l = impl->levels.size() - 1;
        const RowMatrix& fine = impl->matrix(l);
        const auto rows = static_cast<std::size_t>(fine.rows());
        const std::size_t cc = coarser(fc), cr = coarser(fr);
        if (rows <= kCoarsestRows || (cc == fc && cr == fr)) break;
        const AxisWeights wi = axis_weights(fc, cc), wj = axis_weights(fr, cr);
        std::vector<Eigen::Triplet<double, int>> pt;
        pt.reserve(rows * 16);
        for (std::size_t row = 0; row < rows; ++row) {
            const std::size_t flat = l == 0 ? unknown_nodes[row] : row;
            const std::size_t i = flat / fr, j = flat % fr;
            for (std::size_t a = 0; a < 4; ++a)
                for (std::size_t b = 0; b < 4; ++b) {
                    const double w = wi.weight[i][a] * wj.weight[j][b];
                    if (w != 0.0)
                        pt.emplace_back(static_cast<int>(row),
                                        static_cast<int>(static_cast<std::size_t>(wi.index[i][a]) * cr +
                                                         static_cast<std::size_t>(wj.index[j][b])),
                                        w);
                }
        }
        Impl::Level& lv = impl->levels[l];
        lv.p.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cc * cr));
        lv.p.setFromTriplets(pt.begin(), pt.end());
        std::vector<Eigen::Triplet<double, int>>().swap(pt);
        lv.r = lv.p.transpose();
        RowMatrix coarse = RowMatrix(lv.r * fine) * lv.p;
        // Coarse nodes that nothing of the finer level reaches stay decoupled.
        for (Eigen::Index row = 0; row < coarse.rows(); ++row)
            if (coarse.outerIndexPtr()[row] == coarse.outerIndexPtr()[row + 1]) coarse.coeffRef(row, row) = 1.0;
        coarse.makeCompressed();
        lv.res.assign(rows, 0.0);
        Impl::Level next;
        next.a = std::move(coarse);
        next.x.assign(cc * cr, 0.0);
        next.b.assign(cc * cr, 0.0);
        for (auto* vec : {&next.fb, &next.fx, &next.fr, &next.fe}) vec->assign(cc * cr, 0.0);
        impl->levels.push_back(std::move(next));
        fc = cc;
        fr = cr;
    }
    // Smoother diagonals; a row with a vanishing diagonal is scaled by its largest entry.
    for (std::size_t l = 0; l + 1 < impl->levels.size(); ++l) {
        const RowMatrix& m = impl->matrix(l);
        std::vector<double>& inv = impl->levels[l].inv_diag;
        inv.assign(static_cast<std::size_t>(m.rows()), 0.0);
        for (Eigen::Index row = 0; row < m.rows(); ++row) {
            double diag = 0.0, largest = 0.0;
            for (RowMatrix::InnerIterator it(m, row); it; ++it) {
                if (it.col() == row) diag = it.value();
                largest = std::max(largest, std::abs(it.value()));
            }
            inv[static_cast<std::size_t>(row)] =
                std::abs(diag) > 1e-12 * largest ? 1.0 / diag : (largest > 0.0 ? 1.0 / largest : 1.0);
        }
    }
    impl->direct = factor_direct(impl->matrix(impl->levels.size() - 1));
    if (!impl->direct) return nullptr;
    return std::unique_ptr<LatticeSystem>(new LatticeSystem(std::move(impl)));
}

double LatticeSystem::solve(std::span<const double> b, std::span<double> x) {
    Impl& im = *impl_;
    if (im.levels.empty()) {
        im.direct_solve(b, x);
        // One step of refinement recovers digits the pivoting order lost.
        im.r.resize(b.size());
        im.y.resize(b.size());
        residual(im.a, b, x, im.r);
        im.direct_solve(im.r, im.y);
        for (std::size_t k = 0; k < x.size(); ++k) x[k] += im.y[k];
        return relative_residual(b, x);
    }
    im.r.resize(b.size());
    im.y.resize(b.size());
    im.full_multigrid(b, x, im.r, im.y);
    return im.gmres(b, x);
}

double LatticeSystem::relative_residual(std::span<const double> b, std::span<const double> x) const {
    std::vector<double> r(b.size());
    residual(impl_->a, b, x, r);
    const double bn = norm(b), rn = norm(r);
    if (bn == 0.0) return rn == 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    return rn / bn;
}

}  // namespace revazuv
