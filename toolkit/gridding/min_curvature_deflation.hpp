// GMRES with a recycled deflation space (GCRO-DR) for the lattice solver: a
// restarted, right-preconditioned GMRES that keeps, from one restart cycle to the
// next and from one right-hand side to the next, the k approximate eigenvectors of
// A M^-1 whose harmonic Ritz values are smallest, and removes them from the Krylov
// iteration exactly. Where a few modes of the preconditioned operator lie near zero
// (a V-cycle that does not resolve the slowest modes of a nearly singular system),
// plain restarted GMRES stalls on them; here they are found by the iteration itself
// and then cost nothing. Internal to the gridding module (min_curvature_system.cpp).
// Design notes and measurements: docs/design/min_curvature_solver.md.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace revazuv::min_curvature_level_detail {

// Lattice vectors laid out in one block and left uninitialised, so that only the
// vectors an iteration writes take memory (a Krylov basis of which a fast solve
// touches a few columns).
class UninitialisedVectors {
public:
    // Room for `count` doubles; laid out again only when the count changes.
    double* ensure(std::size_t count) {
        if (size_ != count) {
            data_.reset();
            data_ = std::make_unique_for_overwrite<double[]>(count);
            size_ = count;
        }
        return data_.get();
    }
    // Gives the memory back.
    void clear() noexcept {
        data_.reset();
        size_ = 0;
    }
    double* get() const noexcept { return data_.get(); }
    explicit operator bool() const noexcept { return data_ != nullptr; }

private:
    std::unique_ptr<double[]> data_;
    std::size_t size_ = 0;
};

// Step j of an Arnoldi process by modified Gram-Schmidt, for both GMRES iterations:
// basis holds v_0 .. v_j and, at v_j+1, w = the operator applied to v_j. w loses
// each direction v_i in turn (h[i] = v_i . w, taken from the w of the pass before),
// then is normalised; h[0 .. j + 1] receives the Hessenberg column. Returns w's norm
// before normalising (0: the Krylov space is invariant).
double arnoldi_step(double* basis, std::size_t j, std::size_t n, double* h) noexcept;

// The recycled space of one system (k vectors of n each): U, C = A U with
// orthonormal columns, and U_y with U = M^-1 U_y (the same directions in the
// preconditioned space, which choose the next space). Kept between solves of the
// same system.
struct RecycledSpace {
    std::size_t n = 0, k = 0;
    std::vector<double> u, uy, c;
    // C^T C, factored once per space for the projections (w -= C (C^T C)^-1 C^T w),
    // and their k dot products.
    Eigen::LDLT<Eigen::MatrixXd> gram;
    Eigen::VectorXd gram_rhs;
    // The iteration's workspace: the Krylov basis where the caller lends none
    // (allocated uninitialised, so that only the vectors a cycle writes take memory:
    // a cycle with k recycled vectors writes k fewer) and three vectors of n.
    UninitialisedVectors v;
    std::vector<double> t, z, r, scratch;
    void clear() noexcept {
        k = 0;
        u.clear();
        uy.clear();
        c.clear();
    }
};

struct DeflatedGmresSettings {
    std::size_t cycle = 60;    // columns of a restart cycle, recycled vectors included
    std::size_t recycle = 8;   // vectors recycled (k)
    double tolerance = 1e-10;  // relative residual to reach
    std::size_t max_iterations = 400;
};

struct DeflatedGmresResult {
    double relative_residual = 0.0;  // the true one, b - A x
    std::size_t iterations = 0;      // preconditioner applications in Arnoldi steps
    bool stalled = false;            // ended on cycles that no longer cut the residual
};

// The operator: residual(x, r) sets r = b - A x for the right-hand side being solved;
// precondition(v, z, az) sets z = M^-1 v and az = A z. Vectors are of size n.
struct DeflatedOperator {
    std::function<void(const double* x, double* r)> residual;
    std::function<void(const double* v, double* z, double* az)> precondition;
    std::function<void(const double* x, double* ax)> product;
    // A x summed in extended precision.
    std::function<void(const double* x, double* ax)> product_extended;
};

// Solves A x = b from the given x (its residual through op.residual) to the
// relative residual settings.tolerance, recycling `space` (filled on the first
// solve, kept for the next). bnorm: ||b||. `basis`, where given, is the Krylov
// basis' storage lent by the caller for the call (laid out for (settings.cycle + 1)
// vectors of n; its contents overwritten before they are read, and it may be given
// back and laid out again meanwhile); null, the space's own (v).
DeflatedGmresResult deflated_gmres(std::size_t n, double bnorm, std::span<double> x, const DeflatedOperator& op,
                                   RecycledSpace& space, const DeflatedGmresSettings& settings,
                                   UninitialisedVectors* basis = nullptr);

// Fills an empty space from k directions U_y (k vectors of n, moved in) found
// elsewhere (the harmonic Ritz vectors of a plain GMRES cycle on the same system):
// U = M^-1 U_y and C = A U, orthonormalised as a rebuild does. U and C are laid out
// with U_y's capacity: given room for the largest space, a later rebuild that
// grows the space moves none of the three. False (space left empty) where the
// directions are dependent.
bool seed_recycled_space(std::size_t n, const DeflatedOperator& op, RecycledSpace& space, std::vector<double> uy,
                         std::size_t k);

}  // namespace revazuv::min_curvature_level_detail
