// A band LU and a profile LU for the multigrid's edge strips: factored once, solved in
// place many times.
//
// Design notes and the measurements behind them: docs/design/min_curvature.md.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The solver's AVX2 kernels (the profile LU's below, the dense sweeps' of the
// minimum-curvature levels), chosen at run time where the processor has them (the
// build targets every x86-64); each gives the same bits as its baseline: four
// lanes hold the four partial sums the baseline keeps, or independent elements.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define REVAZUV_DENSE_AVX2 1
#include <immintrin.h>
#else
#define REVAZUV_DENSE_AVX2 0
#endif

namespace revazuv {

namespace band_lu_detail {

// s[q] += a[k] b[k] for k = k0 + q, k0 + q + 4, ... while k0 + 4 t + 3 < end (four
// running sums, the first from k0); returns the first k not taken.
inline std::size_t sums4_base(double (&s)[4], const double* __restrict a, const double* __restrict b, std::size_t k,
                              std::size_t end) noexcept {
    for (; k + 4 <= end; k += 4) {
        s[0] += a[k] * b[k];
        s[1] += a[k + 1] * b[k + 1];
        s[2] += a[k + 2] * b[k + 2];
        s[3] += a[k + 3] * b[k + 3];
    }
    return k;
}
// Two such sets over the same range in one pass, a . b into s and c . d into t.
inline std::size_t sums4_pair_base(double (&s)[4], double (&t)[4], const double* __restrict a,
                                   const double* __restrict b, const double* __restrict c, const double* __restrict d,
                                   std::size_t k, std::size_t end) noexcept {
    for (; k + 4 <= end; k += 4) {
        s[0] += a[k] * b[k];
        s[1] += a[k + 1] * b[k + 1];
        s[2] += a[k + 2] * b[k + 2];
        s[3] += a[k + 3] * b[k + 3];
        t[0] += c[k] * d[k];
        t[1] += c[k + 1] * d[k + 1];
        t[2] += c[k + 2] * d[k + 2];
        t[3] += c[k + 3] * d[k + 3];
    }
    return k;
}

#if REVAZUV_DENSE_AVX2
// The same sums, one to a lane (a product, then a sum: no fused multiply-add).
__attribute__((target("avx2"))) inline std::size_t sums4_avx2(double (&s)[4], const double* __restrict a,
                                                              const double* __restrict b, std::size_t k,
                                                              std::size_t end) noexcept {
    __m256d acc = _mm256_loadu_pd(s);
    for (; k + 4 <= end; k += 4)
        acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a + k), _mm256_loadu_pd(b + k)));
    _mm256_storeu_pd(s, acc);
    return k;
}
__attribute__((target("avx2"))) inline std::size_t sums4_pair_avx2(
    double (&s)[4], double (&t)[4], const double* __restrict a, const double* __restrict b, const double* __restrict c,
    const double* __restrict d, std::size_t k, std::size_t end) noexcept {
    __m256d as = _mm256_loadu_pd(s), at = _mm256_loadu_pd(t);
    for (; k + 4 <= end; k += 4) {
        as = _mm256_add_pd(as, _mm256_mul_pd(_mm256_loadu_pd(a + k), _mm256_loadu_pd(b + k)));
        at = _mm256_add_pd(at, _mm256_mul_pd(_mm256_loadu_pd(c + k), _mm256_loadu_pd(d + k)));
    }
    _mm256_storeu_pd(s, as);
    _mm256_storeu_pd(t, at);
    return k;
}
__attribute__((target("avx2"))) inline void axpy_minus_avx2(double* __restrict y, const double* __restrict u, double v,
                                                            std::size_t k, std::size_t end) noexcept {
    const __m256d vv = _mm256_set1_pd(v);
    for (; k + 4 <= end; k += 4)
        _mm256_storeu_pd(y + k, _mm256_sub_pd(_mm256_loadu_pd(y + k), _mm256_mul_pd(_mm256_loadu_pd(u + k), vv)));
    for (; k < end; ++k) y[k] -= u[k] * v;
}
#endif

// The kernels as the caller chooses them (`wide`: on AVX2 lanes, set only where the
// processor has them); the same bits either way.
inline std::size_t sums4(bool wide, double (&s)[4], const double* __restrict a, const double* __restrict b,
                         std::size_t k, std::size_t end) noexcept {
#if REVAZUV_DENSE_AVX2
    if (wide) return sums4_avx2(s, a, b, k, end);
#endif
    (void)wide;
    return sums4_base(s, a, b, k, end);
}
inline std::size_t sums4_pair(bool wide, double (&s)[4], double (&t)[4], const double* __restrict a,
                              const double* __restrict b, const double* __restrict c, const double* __restrict d,
                              std::size_t k, std::size_t end) noexcept {
#if REVAZUV_DENSE_AVX2
    if (wide) return sums4_pair_avx2(s, t, a, b, c, d, k, end);
#endif
    (void)wide;
    return sums4_pair_base(s, t, a, b, c, d, k, end);
}
// y[k] -= u[k] v for k in [k, end): independent elements.
inline void axpy_minus(bool wide, double* __restrict y, const double* __restrict u, double v, std::size_t k,
                       std::size_t end) noexcept {
#if REVAZUV_DENSE_AVX2
    if (wide) {
        axpy_minus_avx2(y, u, v, k, end);
        return;
    }
#endif
    (void)wide;
    for (; k < end; ++k) y[k] -= u[k] * v;
}

}  // namespace band_lu_detail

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
            double s[4] = {0.0, 0.0, 0.0, 0.0};
            std::size_t c = band_lu_detail::sums4_base(s, rk, yy, 1, cend - k + 1);
            for (; c <= cend - k; ++c) s[0] += rk[c] * yy[c];
            y[k] = (y[k] - ((s[0] + s[1]) + (s[2] + s[3]))) / rk[0];
        }
    }
};

// LU without row exchanges of a matrix held by its envelope (a profile, or skyline,
// LU): row i of the lower factor from column first[i] to i - 1 and column i of the
// upper factor from row first[i] to i, first[i] the least index that row i or
// column i of the matrix reaches. Elimination keeps its fill within that envelope,
// so an ordering whose rows mostly reach a short way back keeps the factor as
// small as a band LU's, while a few rows reaching far back (a closed ring's
// wrap-around, a bend) cost only their own length. Factored once, solved in place
// many times without allocating.
struct ProfileLu {
    std::size_t n = 0;
    std::vector<std::uint32_t> first;
    // Row i's lower part and column i's upper part at start[i] .. start[i + 1], by
    // index from first[i]; the lower part's last place (the diagonal) is unused.
    std::vector<std::size_t> start;
    std::vector<double> lower, upper;
    // After trim: row i's stored part skips columns gap[i] .. gap[i] + skip[i]
    // (the negligible middle of a long row), its places after the gap moved down.
    std::vector<std::uint32_t> gap, skip;
    // Factor and solve with the AVX2 kernels (the same bits); set only where the
    // processor has them.
    bool wide = false;

    // Lays out the envelope given by `reach` (first[i] <= i), zeroed.
    void reset(std::vector<std::uint32_t> reach) {
        first = std::move(reach);
        n = first.size();
        start.assign(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) start[i + 1] = start[i] + (i - first[i] + 1);
        lower.assign(start[n], 0.0);
        upper.assign(start[n], 0.0);
        gap.assign(n, 0);
        skip.assign(n, 0);
    }
    std::size_t stored() const noexcept { return 2 * start[n]; }
    // Entry (r, c) while the matrix is laid (before factor); it must lie in the envelope.
    double& at(std::size_t r, std::size_t c) noexcept {
        return c < r ? lower[start[r] + (c - first[r])] : upper[start[c] + (r - first[c])];
    }

    // Factors the laid matrix in place (Doolittle, by rows of the lower and columns
    // of the upper factor). False when a pivot falls under 1e-8 of the largest
    // entry of its row or column of the matrix (near singular without exchanges).
    // `poll` is called every few thousand rows (a cancellation check may throw).
    bool factor() noexcept {
        return factor([] {});
    }
    template <class Poll>
    bool factor(Poll&& poll) {
        constexpr std::size_t kPollRows = 4096;
        std::vector<double> scale(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = first[i]; j <= i; ++j) {
                const double lv = std::abs(lower[start[i] + (j - first[i])]);
                const double uv = std::abs(upper[start[i] + (j - first[i])]);
                scale[i] = std::max(scale[i], std::max(lv, uv));
                scale[j] = std::max(scale[j], std::max(lv, uv));
            }
        // L(i, j) and U(j, i) from row j of L and column j of U.
        const auto update = [&](std::size_t i, std::size_t j) noexcept {
            const std::size_t fi = first[i], fj = first[j], k0 = std::max(fi, fj);
            double* __restrict li = lower.data() + start[i] - fi;  // li[j] = L(i, j)
            double* __restrict ui = upper.data() + start[i] - fi;  // ui[j] = U(j, i)
            const double* __restrict lj = lower.data() + start[j] - fj;
            const double* __restrict uj = upper.data() + start[j] - fj;
            // Four partial sums each: a single chain waits on every add.
            double sl[4] = {0.0, 0.0, 0.0, 0.0}, su[4] = {0.0, 0.0, 0.0, 0.0};
            std::size_t k = band_lu_detail::sums4_pair(wide, sl, su, li, uj, lj, ui, k0, j);
            for (; k < j; ++k) {
                sl[0] += li[k] * uj[k];
                su[0] += lj[k] * ui[k];
            }
            li[j] = (li[j] - ((sl[0] + sl[1]) + (sl[2] + sl[3]))) / uj[j];
            ui[j] -= (su[0] + su[1]) + (su[2] + su[3]);
        };
        // The last rows when they all reach far back (a ring's closing rows): each
        // would stream the whole factor from memory on its own, so they take each
        // earlier row j together, in one pass.
        constexpr std::size_t kLong = 1024;
        std::size_t tail = n;
        while (tail > 0 && tail - 1 - first[tail - 1] > kLong) --tail;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % kPollRows == 0) poll();
            const std::size_t fi = first[i];
            if (i == tail && tail + 1 < n) {
                std::size_t reach = tail;
                for (std::size_t t = tail; t < n; ++t) reach = std::min<std::size_t>(reach, first[t]);
                for (std::size_t j = reach; j < tail; ++j) {
                    if (j % kPollRows == 0) poll();
                    for (std::size_t t = tail; t < n; ++t)
                        if (first[t] <= j) update(t, j);
                }
            }
            for (std::size_t j = i >= tail && tail + 1 < n ? std::max(fi, tail) : fi; j < i; ++j) update(i, j);
            double* __restrict li = lower.data() + start[i] - fi;
            double* __restrict ui = upper.data() + start[i] - fi;
            double s = 0.0;
            for (std::size_t k = fi; k < i; ++k) s += li[k] * ui[k];
            ui[i] -= s;
            if (!(std::abs(ui[i]) > 1e-8 * scale[i]) || !std::isfinite(ui[i])) return false;
        }
        return true;
    }

    // Drops from the factors each long row's middle where every entry of both
    // factors lies under 1e-18 of the largest in its row (or column): a ring's rows
    // that close it reach all the way round, and where their entries decay along
    // the ring that far (the coarser levels of the minimum-curvature hierarchy,
    // whose diagonals are raised; on the finest level the edge's slow modes keep
    // them above 1e-4 all round) only the two ends count. The dropped products lie
    // far below the rounding of the kept ones.
    void trim() {
        constexpr std::size_t kWorth = 64;  // shorter gaps are kept
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t fi = first[i], len = i - fi;
            if (len <= kWorth) continue;
            const double* li = lower.data() + start[i];
            const double* ui = upper.data() + start[i];
            double ml = 0.0, mu = 0.0;
            for (std::size_t k = 0; k < len; ++k) {
                ml = std::max(ml, std::abs(li[k]));
                mu = std::max(mu, std::abs(ui[k]));
            }
            std::size_t best = 0, best_at = 0, run = 0;
            for (std::size_t k = 0; k < len; ++k) {
                run = std::abs(li[k]) <= 1e-18 * ml && std::abs(ui[k]) <= 1e-18 * mu ? run + 1 : 0;
                if (run > best) {
                    best = run;
                    best_at = k + 1 - run;
                }
            }
            if (best <= kWorth) continue;
            gap[i] = static_cast<std::uint32_t>(fi + best_at);
            skip[i] = static_cast<std::uint32_t>(best);
            any = true;
        }
        if (!any) return;
        std::vector<std::size_t> kept(n + 1, 0);
        for (std::size_t i = 0; i < n; ++i) kept[i + 1] = kept[i] + (i - first[i] + 1) - skip[i];
        // In place (row i moves down: kept[i] <= start[i]), then released to size.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t len = i - first[i] + 1;
            const std::size_t head = skip[i] ? gap[i] - first[i] : len;
            for (std::vector<double>* v : {&lower, &upper}) {
                double* d = v->data();
                if (kept[i] != start[i]) std::copy(d + start[i], d + start[i] + head, d + kept[i]);
                std::copy(d + start[i] + head + skip[i], d + start[i] + len, d + kept[i] + head);
            }
        }
        for (std::vector<double>* v : {&lower, &upper}) {
            v->resize(kept[n]);
            v->shrink_to_fit();
        }
        start.swap(kept);
    }

    // Solves in place.
    void solve(double* __restrict y) const noexcept {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t fi = first[i];
            const double* __restrict li = lower.data() + start[i] - fi;
            double s[4] = {0.0, 0.0, 0.0, 0.0};
            std::size_t k = fi;
            if (skip[i]) {
                for (; k < gap[i]; ++k) s[0] += li[k] * y[k];
                li -= skip[i];
                k += skip[i];
            }
            k = band_lu_detail::sums4(wide, s, li, y, k, i);
            for (; k < i; ++k) s[0] += li[k] * y[k];
            y[i] -= (s[0] + s[1]) + (s[2] + s[3]);
        }
        for (std::size_t i = n; i-- > 0;) {
            const std::size_t fi = first[i];
            const double* __restrict ui = upper.data() + start[i] - fi;
            const double yi = y[i] / ui[i - skip[i]];
            y[i] = yi;
            if (yi == 0.0) continue;
            std::size_t k = fi;
            if (skip[i]) {
                for (; k < gap[i]; ++k) y[k] -= ui[k] * yi;
                ui -= skip[i];
                k += skip[i];
            }
            band_lu_detail::axpy_minus(wide, y, ui, yi, k, i);
        }
    }
};

}  // namespace revazuv
