// Square band matrix with an in-place LU factorisation without pivoting.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace revazuv {

// n rows of half-bandwidth K, stored row-major as n rows of 2K + 1 values: entry
// (r, c) with |r - c| <= K sits at r * (2K + 1) + (c - r + K). After factor() the
// storage holds L (unit lower triangular, below the diagonal) and U (on and above).
class BandLu {
public:
    // An all-zero n x n band matrix. Throws std::bad_alloc when n * (2K + 1) values
    // cannot be held.
    BandLu(std::size_t n, std::size_t k);

    std::size_t n() const noexcept { return n_; }
    std::size_t half_bandwidth() const noexcept { return k_; }
    std::size_t width() const noexcept { return w_; }
    bool factored() const noexcept { return factored_; }

    // Entry (r, c); requires |r - c| <= K and both below n.
    double& at(std::size_t r, std::size_t c) noexcept { return a_[r * w_ + (c + k_ - r)]; }
    double at(std::size_t r, std::size_t c) const noexcept { return a_[r * w_ + (c + k_ - r)]; }
    void add(std::size_t r, std::size_t c, double v) noexcept { at(r, c) += v; }

    // Largest |diagonal entry|, NaN entries ignored; 0 for an empty matrix.
    double max_abs_diagonal() const noexcept;

    // Factorises in place as L * U without pivoting. Fails (returns false) when a
    // pivot is not finite or not above 1e-10 times the largest |diagonal entry|
    // before elimination, or when a multiplier is not finite; the storage is then
    // partly eliminated and of no further use.
    bool factor() noexcept;

    // Solves L * U * x = rhs into out (both of size n; they may be the same
    // storage). Requires a successful factor().
    void solve_into(std::span<const double> rhs, std::span<double> out) const noexcept;

private:
    std::size_t n_, k_, w_;
    std::vector<double> a_;
    bool factored_ = false;
};

}  // namespace revazuv
