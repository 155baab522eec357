#include "toolkit/gridding/min_curvature_deflation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

using namespace revazuv::min_curvature_level_detail;

namespace {

// The 1-D Laplacian with Dirichlet ends, (-1, 2, -1) on n unknowns: its smallest
// eigenvalues, about (pi / (n + 1))^2, are the slow modes GMRES restarted without a
// preconditioner stalls on.
void laplacian(const double* x, double* ax, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ax[i] = 2.0 * x[i] - (i > 0 ? x[i - 1] : 0.0) - (i + 1 < n ? x[i + 1] : 0.0);
}

// The same system solved directly (Thomas' algorithm), the answer the iteration is judged by.
std::vector<double> thomas(const std::vector<double>& b) {
    const std::size_t n = b.size();
    std::vector<double> c(n), d(n), x(n);
    double m = 2.0;
    c[0] = -1.0 / m;
    d[0] = b[0] / m;
    for (std::size_t i = 1; i < n; ++i) {
        m = 2.0 + c[i - 1];
        c[i] = -1.0 / m;
        d[i] = (b[i] + d[i - 1]) / m;
    }
    x[n - 1] = d[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) x[i] = d[i] - c[i] * x[i + 1];
    return x;
}

// The model problem of the tests: A x = b for a product A (the Laplacian above unless
// given), b random, preconditioned by two symmetric Gauss-Seidel sweeps of the
// Laplacian from zero (a fixed linear smoother that leaves the slowest modes nearly
// as slow) or by the identity. Counts the preconditionings.
struct ModelProblem {
    using Product = std::function<void(const double* x, double* ax)>;
    enum class Preconditioner { gauss_seidel, identity };
    std::size_t n;
    std::vector<double> b;
    Product product;
    DeflatedOperator op;
    double bnorm = 0.0;
    std::size_t preconditionings = 0;

    // The operator's functions hold `this`: the problem stays where it was made.
    ModelProblem(const ModelProblem&) = delete;
    ModelProblem& operator=(const ModelProblem&) = delete;
    ModelProblem(std::size_t size, std::mt19937& rng, Product a = {}, Preconditioner m = Preconditioner::gauss_seidel)
        : n(size), b(size), product(std::move(a)) {
        if (!product) product = [this](const double* x, double* ax) { laplacian(x, ax, n); };
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& v : b) v = u(rng);
        set_rhs(std::move(b));
        op.residual = [this](const double* x, double* r) {
            product(x, r);
            for (std::size_t i = 0; i < n; ++i) r[i] = b[i] - r[i];
        };
        op.precondition = [this, m](const double* v, double* z, double* az) {
            ++preconditionings;
            if (m == Preconditioner::identity) {
                std::copy(v, v + n, z);
            } else {
                std::fill(z, z + n, 0.0);
                const auto relax = [&](std::size_t i) {
                    z[i] = (v[i] + (i > 0 ? z[i - 1] : 0.0) + (i + 1 < n ? z[i + 1] : 0.0)) / 2.0;
                };
                for (int sweep = 0; sweep < 2; ++sweep) {
                    for (std::size_t i = 0; i < n; ++i) relax(i);
                    for (std::size_t i = n; i-- > 0;) relax(i);
                }
            }
            product(z, az);
        };
        op.product = [this](const double* x, double* ax) { product(x, ax); };
        op.product_extended = op.product;
    }
    void set_rhs(std::vector<double> rhs) {
        b = std::move(rhs);
        bnorm = 0.0;
        for (const double v : b) bnorm += v * v;
        bnorm = std::sqrt(bnorm);
    }
};

}  // namespace

// The caller's storage lent for the Krylov basis gives the same iterates bit for bit
// as the space's own (the basis is written before it is read), and the space then
// lays out no basis of its own. A space seeded with fewer directions than it
// recycles, its seed given room for the largest space, grows without moving its
// arrays (a move copies the old ones while the basis is held).
TEST(DeflatedGmres, LentBasisGivesTheSameIteratesAndAGrowingSpaceStaysInPlace) {
    constexpr std::size_t n = 200, k = 4;
    std::mt19937 rng(11);
    ModelProblem mp(n, rng);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> seed((k - 2) * n);
    for (double& v : seed) v = u(rng);

    DeflatedGmresSettings settings;
    settings.cycle = 20;
    settings.recycle = k;
    settings.tolerance = 1e-10;
    settings.max_iterations = 3000;

    // (own basis, lent basis)
    RecycledSpace spaces[2];
    std::vector<double> xs[2] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    UninitialisedVectors lent;
    std::fill_n(lent.ensure((settings.cycle + 1) * n), (settings.cycle + 1) * n, std::nan(""));
    DeflatedGmresResult results[2];
    for (int lend = 0; lend < 2; ++lend) {
        std::vector<double> uy;
        uy.reserve((k + 1) * n);
        uy.assign(seed.begin(), seed.end());
        RecycledSpace& space = spaces[lend];
        ASSERT_TRUE(seed_recycled_space(n, mp.op, space, std::move(uy), k - 2));
        ASSERT_GE(space.u.capacity(), (k + 1) * n);
        ASSERT_GE(space.c.capacity(), (k + 1) * n);
        const double *pu = space.u.data(), *puy = space.uy.data(), *pc = space.c.data();
        results[lend] = deflated_gmres(n, mp.bnorm, xs[lend], mp.op, space, settings, lend ? &lent : nullptr);
        EXPECT_GE(space.k, k);  // grown
        EXPECT_EQ(space.u.data(), pu);
        EXPECT_EQ(space.uy.data(), puy);
        EXPECT_EQ(space.c.data(), pc);
    }
    EXPECT_LE(results[1].relative_residual, 1e-10);
    EXPECT_EQ(results[0].iterations, results[1].iterations);
    EXPECT_EQ(xs[0], xs[1]);
    EXPECT_TRUE(spaces[0].v);
    EXPECT_FALSE(spaces[1].v);
}

// A space seeded with k directions and rebuilt by the cycles keeps its arrays: the
// seeded space has room for exactly its k vectors, and rebuilding it in place (not
// into arrays made larger for a space that might grow, with the old ones copied
// while the basis is laid out) keeps the peak at the basis plus one space.
TEST(DeflatedGmres, SeededSpaceIsRebuiltInPlaceAndTheSolveMatchesADirectOne) {
    constexpr std::size_t n = 200, k = 4;
    std::mt19937 rng(5);
    ModelProblem mp(n, rng);
    std::uniform_real_distribution<double> u(-1.0, 1.0);

    // Directions that are not the slow modes: the cycles must replace them.
    std::vector<double> seed(k * n);
    for (double& v : seed) v = u(rng);
    RecycledSpace space;
    ASSERT_TRUE(seed_recycled_space(n, mp.op, space, seed, k));
    ASSERT_EQ(space.k, k);
    const double *pu = space.u.data(), *puy = space.uy.data(), *pc = space.c.data();

    DeflatedGmresSettings settings;
    settings.cycle = 20;
    settings.recycle = k;
    settings.tolerance = 1e-10;
    settings.max_iterations = 3000;
    std::vector<double> x(n, 0.0);
    const DeflatedGmresResult res = deflated_gmres(n, mp.bnorm, x, mp.op, space, settings);
    EXPECT_LE(res.relative_residual, 1e-10);
    EXPECT_FALSE(res.stalled);
    EXPECT_GT(res.iterations, settings.cycle);  // several cycles, the space rebuilt

    const std::vector<double> exact = thomas(mp.b);
    double worst = 0.0, scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        worst = std::max(worst, std::abs(x[i] - exact[i]));
        scale = std::max(scale, std::abs(exact[i]));
    }
    EXPECT_LT(worst, 1e-6 * scale);

    EXPECT_EQ(space.k, k);
    EXPECT_EQ(space.u.data(), pu);
    EXPECT_EQ(space.uy.data(), puy);
    EXPECT_EQ(space.c.data(), pc);
}

// A solution far larger than its right-hand side (a mode of eigenvalue 1e-14 in a
// basis that mixes every unknown) cannot have its true residual rounded below about
// eps ||A|| ||x||, far above the tolerance. The cycle whose own estimate meets the
// tolerance ends the solve there, reported stalled: a further cycle would only find
// the same floor.
TEST(DeflatedGmres, RoundingFloorEndsTheSolveAfterTheCycleThatReachedIt) {
    constexpr std::size_t n = 40;
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 1.0);
    // A = Q diag(1, ..., 1, 1e-14) Q^T, Q orthogonal (Gram-Schmidt of random columns).
    std::vector<double> q(n * n);
    for (double& v : q) v = g(rng);
    for (std::size_t c = 0; c < n; ++c) {
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t p = 0; p < c; ++p) {
                double d = 0.0;
                for (std::size_t i = 0; i < n; ++i) d += q[i * n + c] * q[i * n + p];
                for (std::size_t i = 0; i < n; ++i) q[i * n + c] -= d * q[i * n + p];
            }
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) s += q[i * n + c] * q[i * n + c];
        for (std::size_t i = 0; i < n; ++i) q[i * n + c] /= std::sqrt(s);
    }
    std::vector<double> a(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t c = 0; c < n; ++c) a[i * n + j] += q[i * n + c] * (c + 1 < n ? 1.0 : 1e-14) * q[j * n + c];
    std::vector<double> b(n);
    for (double& v : b) v = g(rng);
    ModelProblem mp(
        n, rng,
        [&](const double* x, double* ax) {
            for (std::size_t i = 0; i < n; ++i) {
                double s = 0.0;
                for (std::size_t j = 0; j < n; ++j) s += a[i * n + j] * x[j];
                ax[i] = s;
            }
        },
        ModelProblem::Preconditioner::identity);
    mp.set_rhs(std::move(b));

    DeflatedGmresSettings settings;
    settings.cycle = 20;
    settings.recycle = 0;  // (no space to rebuild: every preconditioning is counted below)
    settings.tolerance = 1e-10;
    RecycledSpace space;
    std::vector<double> x(n, 0.0);
    const DeflatedGmresResult res = deflated_gmres(n, mp.bnorm, x, mp.op, space, settings);
    EXPECT_TRUE(res.stalled);
    EXPECT_GT(res.relative_residual, 100.0 * settings.tolerance);  // the floor
    EXPECT_LT(res.relative_residual, 0.1);
    // One preconditioning per Arnoldi step and one per cycle's update: one cycle.
    EXPECT_EQ(mp.preconditionings, res.iterations + 1);
}
