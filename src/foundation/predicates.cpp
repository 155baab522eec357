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


// Six doubles as integers of one common scale: v[k] == out[k] * 2^scale exactly. False
// when that takes more than 62 bits per integer (operands of very different
// magnitudes), or for a subnormal, infinite or NaN input.
bool common_integers(const double (&v)[6], std::int64_t (&out)[6], int& scale) noexcept {
    constexpr std::uint64_t kMantissa = (std::uint64_t{1} << 52) - 1;
    std::uint64_t odd[6];
    int low[6];
    int lo = INT_MAX, hi = INT_MIN;
    for (int k = 0; k < 6; ++k) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(v[k]);
        const int e = int((bits >> 52) & 0x7ff);
        std::uint64_t m = bits & kMantissa;
        if (e == 0 && m == 0) {
            odd[k] = 0;
            low[k] = 0;
            continue;
        }
        if (e == 0 || e == 0x7ff) return false;
        m |= std::uint64_t{1} << 52;
        const int tz = std::countr_zero(m);
        odd[k] = m >> tz;
        low[k] = e - 1075 + tz;         // v == +-odd * 2^low
        lo = std::min(lo, low[k]);
        hi = std::max(hi, e - 1075 + 53);  // |v| < 2^hi
    }
    if (lo == INT_MAX) lo = hi = 0;  // all zero
    if (hi - lo > 62) return false;
    for (int k = 0; k < 6; ++k) {
        const auto mag = std::int64_t(odd[k] << (odd[k] == 0 ? 0 : low[k] - lo));
        out[k] = std::signbit(v[k]) ? -mag : mag;
    }
    scale = lo;
    return true;
}

// 256-bit two's-complement integer, least significant word first.
struct Int256 {
    std::uint64_t w[4];
};

using u128 = unsigned __int128;

// x = -x in two's complement (~x + 1).
void negate(Int256& x) noexcept {
    std::uint64_t carry = 1;
    for (auto& w : x.w) {
        const u128 t = u128(~w) + carry;
        w = std::uint64_t(t);
        carry = std::uint64_t(t >> 64);
    }
}

// +-(a * b) for a, b < 2^127.
Int256 signed_product(u128 a, u128 b, bool negative) noexcept {
    const std::uint64_t a0 = std::uint64_t(a), a1 = std::uint64_t(a >> 64);
    const std::uint64_t b0 = std::uint64_t(b), b1 = std::uint64_t(b >> 64);
    const u128 p00 = u128(a0) * b0, p01 = u128(a0) * b1, p10 = u128(a1) * b0, p11 = u128(a1) * b1;
    const u128 mid = (p00 >> 64) + std::uint64_t(p01) + std::uint64_t(p10);
    const u128 top = (p01 >> 64) + (p10 >> 64) + std::uint64_t(p11) + (mid >> 64);
    Int256 r{{std::uint64_t(p00), std::uint64_t(mid), std::uint64_t(top), std::uint64_t(p11 >> 64) +
                                                                               std::uint64_t(top >> 64)}};
    if (negative) negate(r);
    return r;
}

void add_to(Int256& acc, const Int256& x) noexcept {
    std::uint64_t carry = 0;
    for (int k = 0; k < 4; ++k) {
        const u128 t = u128(acc.w[k]) + x.w[k] + carry;
        acc.w[k] = std::uint64_t(t);
        carry = std::uint64_t(t >> 64);
    }
}

// lift * cross as a signed 256-bit integer; lift >= 0 below 2^126, |cross| < 2^126.
Int256 lifted_term(u128 lift, __int128 cross) noexcept {
    const bool negative = cross < 0;
    return signed_product(lift, negative ? u128(-cross) : u128(cross), negative);
}

// The in-circle determinant of exactly known translated coordinates (each the exact
// difference from d), evaluated in integer arithmetic when the six values fit one
// 62-bit scale: every product then fits 128 bits and the sum 256 bits, so the sign is
// exact at a fraction of the cost of expansion arithmetic. The magnitude is rounded.
// False when the values do not fit.
bool incircle_translated_integer(double adx, double ady, double bdx, double bdy, double cdx, double cdy,
                                 double& det) noexcept {
    std::int64_t q[6];
    int scale;
    if (!common_integers({adx, ady, bdx, bdy, cdx, cdy}, q, scale)) return false;
    using i128 = __int128;
    const i128 ax = q[0], ay = q[1], bx = q[2], by = q[3], cx = q[4], cy = q[5];
    const i128 bc = bx * cy - cx * by;  // each |.| < 2^125
    const i128 ca = cx * ay - ax * cy;
    const i128 ab = ax * by - bx * ay;
    const u128 alift = u128(ax * ax) + u128(ay * ay), blift = u128(bx * bx) + u128(by * by),
               clift = u128(cx * cx) + u128(cy * cy);
    Int256 sum = lifted_term(alift, bc);  // |sum| < 3 * 2^250
    add_to(sum, lifted_term(blift, ca));
    add_to(sum, lifted_term(clift, ab));

    const bool negative = (sum.w[3] >> 63) != 0;
    if (negative) negate(sum);  // its magnitude
    if ((sum.w[0] | sum.w[1] | sum.w[2] | sum.w[3]) == 0) {
        det = 0.0;
        return true;
    }
    const double magnitude =
        double(sum.w[3]) * 0x1p192 + double(sum.w[2]) * 0x1p128 + double(sum.w[1]) * 0x1p64 + double(sum.w[0]);
    double value = std::ldexp(magnitude, 4 * scale);
    // Far down the exponent range the rounded value could vanish; the sign must not.
    if (!(value > 0.0) || !std::isfinite(value)) value = 1.0;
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
    const bool exact_differences =
        two_diff_tail(ax, dx, adx) == 0.0 && two_diff_tail(bx, dx, bdx) == 0.0 &&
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
