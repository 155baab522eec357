// Number reading and writing for the grid readers' and writer's hot loops: a fast
// path for the plain decimals that fill grid files, with the shared parser and
// formatter behind it, so values, texts and error messages are exactly theirs.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text.hpp"

namespace revazuv::fast_number {

// Reads [sign]digits[.digits] of 1 to 15 digits at p, advancing p past it. The
// digits form an integer below 2^53 and the power of ten is exact, so one division
// gives the correctly rounded value: the value parse_f64 returns for that text.
// False (p unspecified) when the text at p is not of that form.
inline bool scan_short_decimal(const char*& p, const char* end, double& out) noexcept {
    static constexpr double kPow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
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
    if (digits == 0 || digits > 15) return false;
    double v = static_cast<double>(mant);
    if (frac > 0) v /= kPow10[frac];
    out = neg ? -v : v;
    return true;
}

// Appends the shortest round-trip positional text of v, exactly as append_num
// writes it. Fast path: when v is m / 10^k for an integer m below 10^15 and a small
// k (so m / 10^k rounds to v exactly), the digits of m with the point placed k
// from the right are that text: no other decimal of at most 15 significant digits
// reads back to the same double, so none shorter can. Everything else goes
// through append_num.
inline void append(std::string& out, double v) {
    static constexpr double kPow10[9] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    const double a = v < 0 ? -v : v;
    if (a < 1e15) {  // false for NaN
        for (int k = 0; k <= 8; ++k) {
            const double scaled = a * kPow10[k];
            if (!(scaled < 1e15)) break;
            const auto m = static_cast<std::uint64_t>(scaled + 0.5);
            if (static_cast<double>(m) / kPow10[k] != a) continue;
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

}  // namespace revazuv::fast_number
