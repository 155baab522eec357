// A band LU for the multigrid's edge strips: factored once, solved in place many times.
//
// Design notes and the measurements behind them: docs/design/min_curvature.md.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace revazuv {

// LU with partial pivoting of a band matrix (kl subdiagonals, ku superdiagonals),
// as LAPACK's dgbtrf lays it out: row r holds columns r - kl .. r + ku + kl (room for
// the fill that row exchanges bring), the multipliers apart, the exchanges in order.
struct BandLu {
    std::size_t n = 0, kl = 0, ku = 0, width = 0;
    // Rows exchanged: the upper factor then reaches kl + ku columns past the
    // diagonal instead of ku.
    bool pivoted = false;
    std::vector<double> a, mult;
    // The row exchanges (released by pack: a factorisation without them has none).
    std::vector<std::uint32_t> pivot;
    // After a factorisation without row exchanges: row k of the upper factor,
    // U(k, k .. k + ku), packed (ku + 1 numbers a row), and `a` released. The rows of
    // `a` keep room for the fill of exchanges that did not happen, so a solve that
    // read them would stream three times the numbers it uses (the edge strips' solves
    // are bound by that traffic).
    std::vector<double> packed;

    void reset(std::size_t size, std::size_t lower, std::size_t upper) {
        n = size;
        kl = lower;
        ku = upper;
        width = 2 * kl + ku + 1;
        a.assign(n * width, 0.0);
        mult.assign(n * kl, 0.0);
        pivot.assign(n, 0);
        packed.clear();
    }
    // Entry (r, c) while the matrix is laid (before factor).
    double& at(std::size_t r, std::size_t c) noexcept { return a[r * width + (c + kl - r)]; }
    double at(std::size_t r, std::size_t c) const noexcept { return a[r * width + (c + kl - r)]; }

    // Factors the matrix that fill() lays into `a` (zeroed): without exchanging rows,
    // and failing that (a pivot under 1e-8 of its row's largest entry) laid again and
    // factored with partial pivoting. False when the block is singular.
    template <class Fill>
    bool factor(Fill&& fill) {
        fill();
        if (eliminate(false)) {
            pack();
            return true;
        }
        std::fill(a.begin(), a.end(), 0.0);
        fill();
        return eliminate(true);
    }

    bool eliminate(bool with_pivoting) noexcept {
        pivoted = with_pivoting;
        const std::size_t reach = with_pivoting ? kl + ku : ku;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t last = std::min(n - 1, k + kl), cend = std::min(n - 1, k + reach);
            std::size_t p = k;
            double best = std::abs(at(k, k));
            if (with_pivoting) {
                for (std::size_t i = k + 1; i <= last; ++i)
                    if (std::abs(at(i, k)) > best) {
                        best = std::abs(at(i, k));
                        p = i;
                    }
            } else {
                double largest = 0.0;
                for (std::size_t c = k; c <= cend; ++c) largest = std::max(largest, std::abs(at(k, c)));
                if (!(best > 1e-8 * largest)) return false;
            }
            pivot[k] = static_cast<std::uint32_t>(p);
            if (!(best > 0.0) || !std::isfinite(best)) return false;
            if (p != k)
                for (std::size_t c = k; c <= cend; ++c) std::swap(at(k, c), at(p, c));
            const double inv = 1.0 / at(k, k);
            const double* __restrict rk = &at(k, k);
            for (std::size_t i = k + 1; i <= last; ++i) {
                double* __restrict ri = &at(i, k);
                const double m = ri[0] * inv;
                mult[k * kl + (i - k - 1)] = m;
                ri[0] = 0.0;
                if (m == 0.0) continue;
                for (std::size_t c = 1; c <= cend - k; ++c) ri[c] -= m * rk[c];
            }
        }
        return true;
    }

    void pack() {
        packed.assign(n * (ku + 1), 0.0);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t c = 0; c <= ku && k + c < n; ++c) packed[k * (ku + 1) + c] = a[k * width + kl + c];
        std::vector<double>().swap(a);
        std::vector<std::uint32_t>().swap(pivot);
    }

    // Solves in place.
    void solve(double* __restrict y) const noexcept {
        const std::size_t reach = pivoted ? kl + ku : ku;
        for (std::size_t k = 0; k < n; ++k) {
            if (pivoted) std::swap(y[k], y[pivot[k]]);
            const double yk = y[k];
            if (yk == 0.0) continue;
            const std::size_t last = std::min(n - 1, k + kl);
            const double* __restrict m = mult.data() + k * kl;
            double* __restrict yy = y + k + 1;
            for (std::size_t i = 0; i + k + 1 <= last; ++i) yy[i] -= m[i] * yk;
        }
        for (std::size_t k = n; k-- > 0;) {
            const std::size_t cend = std::min(n - 1, k + reach);
            const double* __restrict rk =
                pivoted ? a.data() + k * width + kl : packed.data() + k * (ku + 1);  // column k
            const double* __restrict yy = y + k;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            std::size_t c = 1;
            for (; c + 3 <= cend - k; c += 4) {
                s0 += rk[c] * yy[c];
                s1 += rk[c + 1] * yy[c + 1];
                s2 += rk[c + 2] * yy[c + 2];
                s3 += rk[c + 3] * yy[c + 3];
            }
            for (; c <= cend - k; ++c) s0 += rk[c] * yy[c];
            y[k] = (y[k] - ((s0 + s1) + (s2 + s3))) / rk[0];
        }
    }
};

}  // namespace revazuv
