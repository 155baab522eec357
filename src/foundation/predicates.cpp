// Adaptive exact orientation and in-circle tests on floating-point expansions.
//
// An expansion is a sum of doubles whose components do not overlap, stored from the
// smallest magnitude to the largest; its value is exact. The primitives below build
// exact sums and products of doubles as two-component expansions (the rounded
// result plus its rounding error), and grow or scale whole expansions exactly. The
// error-bound constants are those of the published analysis of these staged tests,
// with eps the unit roundoff 2^-53. Everything relies on round-to-nearest binary64
// arithmetic without fused multiply-add (the build sets -ffp-contract=off).
#include "foundation/predicates.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace revazuv::predicates {
namespace {

using detail::kEps;
constexpr double kSplitter = 0x1p27 + 1.0;
constexpr double kResultErrBound = (3.0 + 8.0 * kEps) * kEps;
constexpr double kCcwErrBoundB = (2.0 + 12.0 * kEps) * kEps;
constexpr double kCcwErrBoundC = (9.0 + 64.0 * kEps) * kEps * kEps;
constexpr double kIccErrBoundB = (4.0 + 48.0 * kEps) * kEps;

// x + y == a + b exactly, x = fl(a + b); requires |a| >= |b| (or a == 0).
inline void fast_two_sum(double a, double b, double& x, double& y) noexcept {
    x = a + b;
    const double bvirt = x - a;
    y = b - bvirt;
}

// x + y == a + b exactly, x = fl(a + b).
inline void two_sum(double a, double b, double& x, double& y) noexcept {
    x = a + b;
    const double bvirt = x - a;
    const double avirt = x - bvirt;
    const double bround = b - bvirt;
    const double around = a - avirt;
    y = around + bround;
}

// The rounding error y of x = fl(a - b).
inline double two_diff_tail(double a, double b, double x) noexcept {
    const double bvirt = a - x;
    const double avirt = x + bvirt;
    const double bround = bvirt - b;
    const double around = a - avirt;
    return around + bround;
}

inline void two_diff(double a, double b, double& x, double& y) noexcept {
    x = a - b;
    y = two_diff_tail(a, b, x);
}

// a == hi + lo, each half with at most 26 significant bits.
inline void split(double a, double& hi, double& lo) noexcept {
    const double c = kSplitter * a;
    const double abig = c - a;
    hi = c - abig;
    lo = a - hi;
}

// x + y == a * b exactly, x = fl(a * b); b already split into bhi + blo.
inline void two_product_presplit(double a, double b, double bhi, double blo, double& x, double& y) noexcept {
    x = a * b;
    double ahi, alo;
    split(a, ahi, alo);
    const double err1 = x - ahi * bhi;
    const double err2 = err1 - alo * bhi;
    const double err3 = err2 - ahi * blo;
    y = alo * blo - err3;
}

inline void two_product(double a, double b, double& x, double& y) noexcept {
    double bhi, blo;
    split(b, bhi, blo);
    two_product_presplit(a, b, bhi, blo, x, y);
}

// (a1 + a0) - (b1 + b0) as the four-component expansion x[0..3].
inline void two_two_diff(double a1, double a0, double b1, double b0, double x[4]) noexcept {
    double i, j, k, zero;
    two_diff(a0, b0, i, x[0]);
    two_sum(a1, i, j, zero);
    two_diff(zero, b1, i, x[1]);
    two_sum(j, i, k, zero);
    x[2] = zero;
    x[3] = k;
}

// a*b - c*d exactly, as four components.
inline void cross_diff(double a, double b, double c, double d, double x[4]) noexcept {
    double p1, p0, q1, q0;
    two_product(a, b, p1, p0);
    two_product(c, d, q1, q0);
    two_two_diff(p1, p0, q1, q0, x);
}

// h = e + f, zero components dropped. h needs room for elen + flen components.
std::size_t expansion_sum(std::size_t elen, const double* e, std::size_t flen, const double* f, double* h) noexcept {
    std::size_t ei = 0, fi = 0, hi = 0;
    double q, qnew, hh;
    double enow = e[0], fnow = f[0];
    // Take the smaller-magnitude head first.
    auto take_e = [&] { return (fnow > enow) == (fnow > -enow); };
    if (take_e()) {
        q = enow;
        if (++ei < elen) enow = e[ei];
    } else {
        q = fnow;
        if (++fi < flen) fnow = f[fi];
    }
    if (ei < elen && fi < flen) {
        if (take_e()) {
            fast_two_sum(enow, q, qnew, hh);
            if (++ei < elen) enow = e[ei];
        } else {
            fast_two_sum(fnow, q, qnew, hh);
            if (++fi < flen) fnow = f[fi];
        }
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
        while (ei < elen && fi < flen) {
            if (take_e()) {
                two_sum(q, enow, qnew, hh);
                if (++ei < elen) enow = e[ei];
            } else {
                two_sum(q, fnow, qnew, hh);
                if (++fi < flen) fnow = f[fi];
            }
            q = qnew;
            if (hh != 0.0) h[hi++] = hh;
        }
    }
    while (ei < elen) {
        two_sum(q, enow, qnew, hh);
        if (++ei < elen) enow = e[ei];
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
    }
    while (fi < flen) {
        two_sum(q, fnow, qnew, hh);
        if (++fi < flen) fnow = f[fi];
        q = qnew;
        if (hh != 0.0) h[hi++] = hh;
    }
    if (q != 0.0 || hi == 0) h[hi++] = q;
    return hi;
}

// h = e * b, zero components dropped. h needs room for 2 * elen components.
std::size_t scale_expansion(std::size_t elen, const double* e, double b, double* h) noexcept {
    double bhi, blo;
    split(b, bhi, blo);
    double q, hh;
    two_product_presplit(e[0], b, bhi, blo, q, hh);
    std::size_t hi = 0;
    if (hh != 0.0) h[hi++] = hh;
    for (std::size_t k = 1; k < elen; ++k) {
        double p1, p0, sum;
        two_product_presplit(e[k], b, bhi, blo, p1, p0);
        two_sum(q, p0, sum, hh);
        if (hh != 0.0) h[hi++] = hh;
        fast_two_sum(p1, sum, q, hh);
        if (hh != 0.0) h[hi++] = hh;
    }
    if (q != 0.0 || hi == 0) h[hi++] = q;
    return hi;
}

double estimate(std::size_t len, const double* e) noexcept {
    double q = e[0];
    for (std::size_t k = 1; k < len; ++k) q += e[k];
    return q;
}

// e * s * s + e * t * t exactly (the lifted-coordinate term of the in-circle
// determinant). out needs room for 8 * elen components; returns its length.
std::size_t lift_scale(std::size_t elen, const double* e, double s, double t, double* out) noexcept {
    double a[2 * 24], aa[4 * 24], b[2 * 24], bb[4 * 24];
    const std::size_t alen = scale_expansion(elen, e, s, a);
    const std::size_t aalen = scale_expansion(alen, a, s, aa);
    const std::size_t blen = scale_expansion(elen, e, t, b);
    const std::size_t bblen = scale_expansion(blen, b, t, bb);
    return expansion_sum(aalen, aa, bblen, bb, out);
}

double orient2d_adapt(double ax, double ay, double bx, double by, double cx, double cy, double detsum) noexcept {
    const double acx = ax - cx, bcx = bx - cx, acy = ay - cy, bcy = by - cy;

    double b[4];
    cross_diff(acx, bcy, acy, bcx, b);
    double det = estimate(4, b);
    double errbound = kCcwErrBoundB * detsum;
    if (det >= errbound || -det >= errbound) return det;

    const double acxtail = two_diff_tail(ax, cx, acx);
    const double bcxtail = two_diff_tail(bx, cx, bcx);
    const double acytail = two_diff_tail(ay, cy, acy);
    const double bcytail = two_diff_tail(by, cy, bcy);
    if (acxtail == 0.0 && acytail == 0.0 && bcxtail == 0.0 && bcytail == 0.0) return det;

    errbound = kCcwErrBoundC * detsum + kResultErrBound * std::fabs(det);
    det += (acx * bcytail + bcy * acxtail) - (acy * bcxtail + bcx * acytail);
    if (det >= errbound || -det >= errbound) return det;

    // Exact: add the three remaining product terms of the tails.
    double u[4], c1[8], c2[12], d[16];
    cross_diff(acxtail, bcy, acytail, bcx, u);
    const std::size_t c1len = expansion_sum(4, b, 4, u, c1);
    cross_diff(acx, bcytail, acy, bcxtail, u);
    const std::size_t c2len = expansion_sum(c1len, c1, 4, u, c2);
    cross_diff(acxtail, bcytail, acytail, bcxtail, u);
    const std::size_t dlen = expansion_sum(c2len, c2, 4, u, d);
    return d[dlen - 1];
}

// Six doubles as integers of one common scale: v[k] == out[k] * 2^scale exactly, every
// |out[k]| below 2^bits. False when that takes more than 62 bits per integer (operands
// of very different magnitudes), or for a subnormal, infinite or NaN input.
bool common_integers(const double (&v)[6], std::int64_t (&out)[6], int& scale, int& bits) noexcept {
    constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
    std::uint64_t m[6];
    int e[6];
    int lo = INT_MAX, hi = INT_MIN;
    for (int k = 0; k < 6; ++k) {
        const std::uint64_t b = std::bit_cast<std::uint64_t>(v[k]);
        const int ex = int((b >> 52) & 0x7ff);
        m[k] = b & kMantissa;
        if (ex == 0x7ff || (ex == 0 && m[k] != 0)) return false;
        e[k] = ex - 1075;       // v == +-m * 2^e once the leading bit is in
        if (ex == 0) continue;  // zero
        m[k] |= std::uint64_t{1} << 52;
        lo = std::min(lo, e[k] + std::countr_zero(m[k]));
        hi = std::max(hi, e[k] + 53);  // |v| < 2^hi
    }
    if (lo == INT_MAX) lo = hi = 0;  // all zero
    if (hi - lo > 62) return false;
    for (int k = 0; k < 6; ++k) {
        // The shift is down only past trailing zero bits, so nothing is lost. A zero
        // has no exponent to align (its shift could exceed the word).
        const int s = e[k] - lo;
        const std::uint64_t mag = m[k] == 0 ? 0 : s >= 0 ? m[k] << s : m[k] >> -s;
        out[k] = std::signbit(v[k]) ? -std::int64_t(mag) : std::int64_t(mag);
    }
    scale = lo;
    bits = hi - lo;
    return true;
}

using u128 = unsigned __int128;
using i128 = __int128;

// A non-negative 256-bit integer, least significant word first.
struct U256 {
    std::uint64_t w[4];
};

// acc += a * b, for a, b below 2^126 and a sum that stays below 2^256.
inline void add_product(U256& acc, u128 a, u128 b) noexcept {
    const std::uint64_t a0 = std::uint64_t(a), a1 = std::uint64_t(a >> 64);
    const std::uint64_t b0 = std::uint64_t(b), b1 = std::uint64_t(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    u128 t = u128(acc.w[0]) + std::uint64_t(p00);
    acc.w[0] = std::uint64_t(t);
    t = (t >> 64) + acc.w[1] + std::uint64_t(p00 >> 64) + std::uint64_t(p01) + std::uint64_t(p10);
    acc.w[1] = std::uint64_t(t);
    t = (t >> 64) + acc.w[2] + std::uint64_t(p01 >> 64) + std::uint64_t(p10 >> 64) + std::uint64_t(p11);
    acc.w[2] = std::uint64_t(t);
    acc.w[3] += std::uint64_t(t >> 64) + std::uint64_t(p11 >> 64);
}

// m * 2^exp2 as a double, for a magnitude m > 0 given by its words (least significant
// first, top word non-zero): the top two words rounded, then scaled. Far down or up the
// exponent range the scaled value could vanish or overflow; the sign must not, so it
// then stays 1.
double scaled_magnitude(const std::uint64_t* w, int top, int exp2) noexcept {
    double m = double(w[top]);
    if (top > 0) m += double(w[top - 1]) * 0x1p-64;
    const int p = exp2 + 64 * top;
    double value;
    if (p >= -1022 && p <= 1023) {
        value = m * std::bit_cast<double>(std::uint64_t(p + 1023) << 52);
    } else {
        value = std::ldexp(m, p);
    }
    if (!(value > 0.0) || !std::isfinite(value)) value = 1.0;
    return value;
}

// The in-circle determinant of exactly known translated coordinates (each the exact
// difference from d), evaluated in integer arithmetic when the six values fit one
// 62-bit scale: every minor and lifted length then fits 128 bits and the sum 256 bits,
// so the sign is exact at a fraction of the cost of expansion arithmetic. Integers
// within 30 bits keep the whole sum in 128 bits. The magnitude is rounded. False when
// the values do not fit.
bool incircle_translated_integer(double adx, double ady, double bdx, double bdy, double cdx, double cdy,
                                 double& det) noexcept {
    std::int64_t q[6];
    int scale, bits;
    if (!common_integers({adx, ady, bdx, bdy, cdx, cdy}, q, scale, bits)) return false;
    if (bits <= 30) {
        // |minor| and lift below 2^61, each term below 2^122, the sum below 2^124.
        const std::int64_t ax = q[0], ay = q[1], bx = q[2], by = q[3], cx = q[4], cy = q[5];
        const std::int64_t bc = bx * cy - cx * by, ca = cx * ay - ax * cy, ab = ax * by - bx * ay;
        const std::int64_t alift = ax * ax + ay * ay, blift = bx * bx + by * by, clift = cx * cx + cy * cy;
        const i128 sum = i128(alift) * bc + i128(blift) * ca + i128(clift) * ab;
        if (sum == 0) {
            det = 0.0;
            return true;
        }
        const u128 mag = sum < 0 ? u128(-sum) : u128(sum);
        const std::uint64_t w[2] = {std::uint64_t(mag), std::uint64_t(mag >> 64)};
        const double value = scaled_magnitude(w, w[1] != 0 ? 1 : 0, 4 * scale);
        det = sum < 0 ? -value : value;
        return true;
    }
    const i128 ax = q[0], ay = q[1], bx = q[2], by = q[3], cx = q[4], cy = q[5];
    const i128 minor[3] = {bx * cy - cx * by, cx * ay - ax * cy, ax * by - bx * ay};  // each |.| < 2^125
    const u128 lift[3] = {u128(ax * ax) + u128(ay * ay), u128(bx * bx) + u128(by * by), u128(cx * cx) + u128(cy * cy)};
    // The positive and the negative terms summed apart (each below 3 * 2^250), then
    // compared: no two's-complement negation on the way.
    U256 sums[2] = {{{0, 0, 0, 0}}, {{0, 0, 0, 0}}};
    for (int k = 0; k < 3; ++k) {
        const bool negative = minor[k] < 0;
        add_product(sums[negative], lift[k], negative ? u128(-minor[k]) : u128(minor[k]));
    }
    const U256 &pos = sums[0], &neg = sums[1];
    int top = 3;
    while (top >= 0 && pos.w[top] == neg.w[top]) --top;
    if (top < 0) {
        det = 0.0;
        return true;
    }
    const bool negative = neg.w[top] > pos.w[top];
    const U256& big = negative ? neg : pos;
    const U256& small = negative ? pos : neg;
    U256 diff;
    std::uint64_t borrow = 0;
    for (int k = 0; k < 4; ++k) {
        const u128 t = u128(big.w[k]) - small.w[k] - borrow;
        diff.w[k] = std::uint64_t(t);
        borrow = std::uint64_t(t >> 64) & 1;
    }
    while (diff.w[top] == 0) --top;  // the difference is non-zero
    const double value = scaled_magnitude(diff.w, top, 4 * scale);
    det = negative ? -value : value;
    return true;
}

double incircle_adapt(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy,
                      double permanent) noexcept {
    const double adx = ax - dx, bdx = bx - dx, cdx = cx - dx;
    const double ady = ay - dy, bdy = by - dy, cdy = cy - dy;

    // When the differences are exact (their rounding errors are zero, as for nearby
    // points), the determinant of the differences is the answer. That is the usual
    // case of a nearly or exactly cocircular test, and integer arithmetic settles it.
    const bool exact_differences = two_diff_tail(ax, dx, adx) == 0.0 && two_diff_tail(bx, dx, bdx) == 0.0 &&
                                   two_diff_tail(cx, dx, cdx) == 0.0 && two_diff_tail(ay, dy, ady) == 0.0 &&
                                   two_diff_tail(by, dy, bdy) == 0.0 && two_diff_tail(cy, dy, cdy) == 0.0;
    double det;
    if (exact_differences && incircle_translated_integer(adx, ady, bdx, bdy, cdx, cdy, det)) return det;

    // Exact determinant of the rounded differences.
    double bc[4], ca[4], ab[4];
    cross_diff(bdx, cdy, cdx, bdy, bc);
    cross_diff(cdx, ady, adx, cdy, ca);
    cross_diff(adx, bdy, bdx, ady, ab);
    double adet[32], bdet[32], cdet[32], abdet[64], fin[96];
    const std::size_t alen = lift_scale(4, bc, adx, ady, adet);
    const std::size_t blen = lift_scale(4, ca, bdx, bdy, bdet);
    const std::size_t clen = lift_scale(4, ab, cdx, cdy, cdet);
    const std::size_t ablen = expansion_sum(alen, adet, blen, bdet, abdet);
    const std::size_t finlen = expansion_sum(ablen, abdet, clen, cdet, fin);
    if (exact_differences) return fin[finlen - 1];
    det = estimate(finlen, fin);
    const double errbound = kIccErrBoundB * permanent;
    if (det >= errbound || -det >= errbound) return det;

    return detail::incircle_exact(ax, ay, bx, by, cx, cy, dx, dy);
}

inline int sign_of(double v) noexcept { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

}  // namespace

namespace detail {

// The in-circle determinant evaluated exactly from the original coordinates.
double incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept {
    double ab[4], bc[4], cd[4], da[4], ac[4], bd[4];
    cross_diff(ax, by, bx, ay, ab);
    cross_diff(bx, cy, cx, by, bc);
    cross_diff(cx, dy, dx, cy, cd);
    cross_diff(dx, ay, ax, dy, da);
    cross_diff(ax, cy, cx, ay, ac);
    cross_diff(bx, dy, dx, by, bd);

    double t8[8], cda[12], dab[12], abc[12], bcd[12];
    std::size_t tl = expansion_sum(4, cd, 4, da, t8);
    const std::size_t cdalen = expansion_sum(tl, t8, 4, ac, cda);
    tl = expansion_sum(4, da, 4, ab, t8);
    const std::size_t dablen = expansion_sum(tl, t8, 4, bd, dab);
    for (int k = 0; k < 4; ++k) {
        bd[k] = -bd[k];
        ac[k] = -ac[k];
    }
    tl = expansion_sum(4, ab, 4, bc, t8);
    const std::size_t abclen = expansion_sum(tl, t8, 4, ac, abc);
    tl = expansion_sum(4, bc, 4, cd, t8);
    const std::size_t bcdlen = expansion_sum(tl, t8, 4, bd, bcd);

    // det = alift*bcd - blift*cda + clift*dab - dlift*abc
    double adet[96], bdet[96], cdet[96], ddet[96];
    const std::size_t alen = lift_scale(bcdlen, bcd, ax, ay, adet);
    const std::size_t blen = lift_scale(cdalen, cda, bx, by, bdet);
    for (std::size_t k = 0; k < blen; ++k) bdet[k] = -bdet[k];
    const std::size_t clen = lift_scale(dablen, dab, cx, cy, cdet);
    const std::size_t dlen = lift_scale(abclen, abc, dx, dy, ddet);
    for (std::size_t k = 0; k < dlen; ++k) ddet[k] = -ddet[k];

    double abdet[192], cddet[192], deter[384];
    const std::size_t ablen = expansion_sum(alen, adet, blen, bdet, abdet);
    const std::size_t cdlen = expansion_sum(clen, cdet, dlen, ddet, cddet);
    const std::size_t len = expansion_sum(ablen, abdet, cdlen, cddet, deter);
    return deter[len - 1];
}

double orient2d_refine(double ax, double ay, double bx, double by, double cx, double cy, double det,
                       double detsum) noexcept {
    if (!std::isfinite(detsum)) return det;
    return orient2d_adapt(ax, ay, bx, by, cx, cy, detsum);
}

double incircle_refine(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy,
                       double det, double permanent) noexcept {
    // NaN or infinite input: no refinement can give a meaningful sign.
    if (!std::isfinite(permanent)) return det;
    return incircle_adapt(ax, ay, bx, by, cx, cy, dx, dy, permanent);
}

}  // namespace detail

int orient2d_sign(double ax, double ay, double bx, double by, double cx, double cy) noexcept {
    return sign_of(orient2d(ax, ay, bx, by, cx, cy));
}

int incircle_sign(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) noexcept {
    return sign_of(incircle(ax, ay, bx, by, cx, cy, dx, dy));
}

}  // namespace revazuv::predicates
