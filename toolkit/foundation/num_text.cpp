#include "toolkit/foundation/num_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace revazuv {

void append_num(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest digits via scientific form "d.ddde±XX", then place the point by hand.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = res.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[32];
    int nd = 0;
    const char* e = p;
    while (e < end && *e != 'e') {
        if (*e != '.') digits[nd++] = *e;
        ++e;
    }
    int exp10 = 0;
    if (e < end) std::from_chars(e + 1 + (e[1] == '+'), end, exp10);
    // value = 0.d1d2...dn * 10^(exp10+1); point after position exp10+1 of the digits.
    int point = exp10 + 1;
    // Drop trailing zeros of the digit string (to_chars gives none except for "0").
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    if (nd == 1 && digits[0] == '0') {
        out.push_back('0');
        return;
    }
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, static_cast<std::size_t>(nd));
    } else if (point >= nd) {
        out.append(digits, static_cast<std::size_t>(nd));
        out.append(static_cast<std::size_t>(point - nd), '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits + point, static_cast<std::size_t>(nd - point));
    }
}

std::string fmt_num(double v) {
    std::string s;
    append_num(s, v);
    return s;
}

std::string fmt_fixed(double v, int precision) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (precision < 0) precision = 0;
    // Exact decimal expansion is at most ~330 digits before the point plus precision.
    std::string s(static_cast<std::size_t>(precision) + 400, '\0');
    auto res = std::to_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed, precision);
    s.resize(static_cast<std::size_t>(res.ptr - s.data()));
    return s;
}

}  // namespace revazuv
