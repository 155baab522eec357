// The one fast path of decimal reading, and its companion for writing, for the
// readers' and writers' hot loops. parse_f64 takes its exact step from here too, so
// a value read by a fast path is bit for bit the value parse_f64 returns for the
// same text; the formatter's fast path gives exactly append_num's text.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "toolkit/foundation/num_text.hpp"

namespace revazuv::fast_decimal {

// The powers of ten a double holds exactly.
inline constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The exact step: an integer mantissa of at most 2^53 scaled by an exact power of
// ten (|exp10| <= 22) is correctly rounded by one multiply or divide, because both
// operands are exact and IEEE rounds the one operation. False, `out` untouched,
// outside that range.
inline bool exact_value(std::uint64_t mant, long exp10, bool neg, double& out) noexcept {
    if (mant > (std::uint64_t{1} << 53) || exp10 < -22 || exp10 > 22) return false;
    const double m = static_cast<double>(mant);
    const double v = exp10 >= 0 ? m * kExactPow10[exp10] : m / kExactPow10[-exp10];
    out = neg ? -v : v;
    return true;
}

// Reads [sign]digits[.digits] of 1 to 15 digits at p, advancing p past it: the
// value parse_f64 returns for that text. False (p unspecified) when the text at p is
// not of that form; the caller then takes the general path.
inline bool scan_short_decimal(const char*& p, const char* end, double& out) noexcept {
    bool neg = false;
    if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
    std::uint64_t mant = 0;
    int digits = 0;
    int frac = 0;
    while (p < end && static_cast<unsigned>(*p - '0') < 10) {
        mant = mant * 10 + static_cast<unsigned>(*p++ - '0');
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && static_cast<unsigned>(*p - '0') < 10) {
            mant = mant * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
            ++frac;
        }
    }
    // At most 15 digits: the mantissa is below 10^15 < 2^53 and the scale exact.
    if (digits == 0 || digits > 15) return false;
    return exact_value(mant, -frac, neg, out);
}

// Appends the shortest round-trip positional text of v, exactly as append_num
// writes it. Fast path: when v is m / 10^k for an integer m below 10^15 and a small
// k (so m / 10^k rounds to v exactly), the digits of m with the point placed k
// from the right are that text: no other decimal of at most 15 significant digits
// reads back to the same double, so none shorter can. Everything else goes
// through append_num.
inline void append_short(std::string& out, double v) {
    const double a = v < 0 ? -v : v;
    if (a < 1e15) {  // false for NaN
        for (int k = 0; k <= 8; ++k) {
            const double scaled = a * kExactPow10[k];
            if (!(scaled < 1e15)) break;
            const auto m = static_cast<std::uint64_t>(scaled + 0.5);
            if (static_cast<double>(m) / kExactPow10[k] != a) continue;
            char buf[40];
            char* e = buf + sizeof buf;
            char* p = e;
            std::uint64_t x = m;
            for (int d = 0; d < k; ++d) {
                *--p = static_cast<char>('0' + x % 10);
                x /= 10;
            }
            if (k > 0) *--p = '.';
            do {
                *--p = static_cast<char>('0' + x % 10);
                x /= 10;
            } while (x != 0);
            if (std::signbit(v)) *--p = '-';
            out.append(p, e);
            return;
        }
    }
    append_num(out, v);
}

}  // namespace revazuv::fast_decimal
