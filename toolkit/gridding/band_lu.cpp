/*
 * Factors a square band matrix in place without row exchanges, then solves by forward and backward
 * substitution. Each row takes 2k + 1 consecutive places in a_ with the diagonal at place k, so
 * entry (r, c) sits at r * w + c + k - r. factor overwrites the matrix with both triangular
 * factors, and solve_into reads them, so a successful factor must come first.
 */
#include "toolkit/gridding/band_lu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "toolkit/gridding/grid_support.hpp"

namespace revazuv {

namespace {

std::size_t checked_band_size(std::size_t n, std::size_t k) {
    constexpr std::size_t max_doubles = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(double);
    // Tested before forming w, so 2 * k + 1 cannot wrap.
    if (k > (max_doubles - 1) / 2) throw std::bad_alloc();
    const std::size_t w = 2 * k + 1;
    // Dividing instead of multiplying keeps the size test itself from overflowing; n = 0 is let
    // through and gives an empty matrix.
    if (n != 0 && w > max_doubles / n) throw std::bad_alloc();
    return n * w;
}

}  // namespace

BandLu::BandLu(std::size_t n, std::size_t k) : n_(n), k_(k), w_(2 * k + 1), a_(checked_band_size(n, k), 0.0) {}

double BandLu::max_abs_diagonal() const noexcept {
    double m = 0.0;
    for (std::size_t r = 0; r < n_; ++r) {
        const double d = std::abs(a_[r * w_ + k_]);
        if (d > m) m = d;  // NaN compares false and is skipped
    }
    return m;
}

// The elimination's inner loop is an independent multiply-subtract per element.
REVAZUV_VECTOR_CLONES bool BandLu::factor() noexcept {
    // Taken from the diagonal before elimination changes it. An all-zero diagonal gives threshold
    // 0, and the <= test below still rejects the zero pivot.
    const double threshold = 1e-10 * max_abs_diagonal();
    const std::size_t n = n_, k = k_, w = w_;
    double* a = a_.data();
    for (std::size_t r = 0; r < n; ++r) {
        double* row_r = a + r * w;
        const double pivot = row_r[k];
        if (!std::isfinite(pivot) || std::abs(pivot) <= threshold) return false;
        const std::size_t last = std::min(n - 1, r + k);
        // Row r's entries (r, r+1 .. last) lie contiguous right after the diagonal.
        const double* urow = row_r + k + 1;
        // Row s lies below row r, so its band reaches past column last and the update creates no
        // entries outside the storage.
        const std::size_t count = last - r;
        for (std::size_t s = r + 1; s <= last; ++s) {
            double* row_s = a + s * w;
            // (s, r) sits at k - (s - r); (s, t) for t > r follows it contiguously.
            double* lsr = row_s + (k - (s - r));
            const double m = *lsr / pivot;
            if (!std::isfinite(m)) return false;
            *lsr = m;
            if (m == 0.0) continue;
            double* target = lsr + 1;
            for (std::size_t t = 0; t < count; ++t) target[t] -= m * urow[t];
        }
    }
    // Set only on full success; an early return leaves a_ partly eliminated.
    factored_ = true;
    return true;
}

void BandLu::solve_into(std::span<const double> rhs, std::span<double> out) const noexcept {
    const std::size_t n = n_, k = k_, w = w_;
    const double* a = a_.data();
    double* x = out.data();
    // rhs and out may start at the same address, in which case the solve runs in place.
    if (x != rhs.data()) std::copy(rhs.begin(), rhs.begin() + static_cast<std::ptrdiff_t>(n), x);
    // Forward: L has a unit diagonal.
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t c0 = r > k ? r - k : 0;
        // With k = 2 and r = 5, c0 = 3 and the offset is 0, the row's first place; for r = 1, c0 =
        // 0 and the offset is 1, skipping the unused place before column 0.
        const double* row = a + r * w + (c0 + k - r);
        double sum = 0.0;
        for (std::size_t c = c0; c < r; ++c) sum += *row++ * x[c];
        x[r] -= sum;
    }
    // Backward.
    for (std::size_t r = n; r-- > 0;) {
        const std::size_t last = std::min(n - 1, r + k);
        const double* row = a + r * w + k;
        double sum = 0.0;
        for (std::size_t c = r + 1; c <= last; ++c) sum += row[c - r] * x[c];
        // row[0] is the pivot, which factor has checked to be finite and above the threshold.
        x[r] = (x[r] - sum) / row[0];
    }
}

}  // namespace revazuv
