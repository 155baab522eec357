/*
 * Turns raw text bytes into numbers, UTF-8 and trimmed views, keeping no state between calls.
 * Float parsing checks the whole grammar in one scan, then takes the cheapest sufficient route: a
 * signed zero, the shared exact step, or std::from_chars with its own handling of out-of-range
 * results. The single-byte encoders run twice over the input, first to size the output and then to
 * fill it, so both passes must classify bytes alike. UTF-8 trimming goes through one decoder that
 * measures a white-space character, used forwards directly and backwards after finding where the
 * last character starts. The trims return views into the caller's bytes, which must outlive them.
 */
#include "foundation/text.hpp"

#include <cmath>
#include <cstdlib>

#include "foundation/fast_decimal.hpp"

namespace revazuv {

// The texts are string literals, so the pointer stays valid for the whole run and nobody frees it.
const char* num_err_text(NumErr e) noexcept {
    switch (e) {
        case NumErr::None: return "";
        case NumErr::EmptyFloat: return "cannot parse float from empty string";
        case NumErr::InvalidFloat: return "invalid float literal";
        case NumErr::EmptyInt: return "cannot parse integer from empty string";
        case NumErr::InvalidDigit: return "invalid digit found in string";
        case NumErr::PosOverflow: return "number too large to fit in target type";
        case NumErr::NegOverflow: return "number too small to fit in target type";
    }
    // Reached only when e holds a value outside the enumerators; the switch has no default.
    return "";
}

namespace {
// Only s is folded to lower case, so word must already be lower case or it can never match.
bool ieq_word(std::string_view s, std::string_view word) noexcept {
    if (s.size() != word.size()) return false;
    for (std::size_t k = 0; k < s.size(); ++k) {
        char c = s[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
}  // namespace

// The sign is taken off first and put back on the result, so everything in between works on an
// unsigned body. Failure is reported through err, with value left at 0.
NumParse<double> parse_f64(std::string_view s) noexcept {
    NumParse<double> r;
    if (s.empty()) {
        r.err = NumErr::EmptyFloat;
        return r;
    }
    bool neg = false;
    std::string_view body = s;
    if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    // A lone sign is an invalid literal, not an empty one: "" gives EmptyFloat, "+" gives
    // InvalidFloat.
    if (body.empty()) {
        r.err = NumErr::InvalidFloat;
        return r;
    }
    // The words are tried only when the body cannot start a number. A second sign, as in "+-5",
    // also lands here and is refused.
    if (!is_digit(body[0]) && body[0] != '.') {
        if (ieq_word(body, "inf") || ieq_word(body, "infinity")) {
            r.value = neg ? -HUGE_VAL : HUGE_VAL;
            return r;
        }
        if (ieq_word(body, "nan")) {
            r.value = neg ? -std::nan("") : std::nan("");
            return r;
        }
        r.err = NumErr::InvalidFloat;
        return r;
    }
    // One scan checks the grammar, digits [ '.' digits ] [ (e|E) [sign] digits ] with at
    // least one mantissa digit, and gathers the significant digits on the way; more
    // than 19 of them overflow the 64-bit mantissa and take the full reading below.
    const char* p = body.data();
    const char* const end = p + body.size();
    std::uint64_t mant = 0;
    long exp10 = 0;
    const char* const int_begin = p;
    while (p < end && *p == '0') ++p;
    // Leading zeros are already skipped, so they use up none of the 19 digits, yet int_begin still
    // counts them as mantissa digits; that is what makes "0" and "000" valid.
    const char* sig_begin = p;
    while (p < end && is_digit(*p)) mant = mant * 10 + static_cast<std::uint64_t>(*p++ - '0');
    std::size_t mant_digits = static_cast<std::size_t>(p - int_begin);
    std::size_t sig = static_cast<std::size_t>(p - sig_begin);
    if (p < end && *p == '.') {
        ++p;
        const char* frac_begin = p;
        // While no significant digit has been seen, zeros after the point are not significant
        // either. They still count in exp10: "0.0012" gives mant 12, sig 2 and exp10 -4.
        if (sig == 0)
            while (p < end && *p == '0') ++p;
        const char* frac_sig = p;
        while (p < end && is_digit(*p)) mant = mant * 10 + static_cast<std::uint64_t>(*p++ - '0');
        sig += static_cast<std::size_t>(p - frac_sig);
        mant_digits += static_cast<std::size_t>(p - frac_begin);
        exp10 = -static_cast<long>(p - frac_begin);
    }
    // Rejects "." and ".e5", while "5." and ".5" pass with one digit on either side.
    if (mant_digits == 0) {
        r.err = NumErr::InvalidFloat;
        return r;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool eneg = false;
        if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
        const char* exp_begin = p;
        long e = 0;
        while (p < end && is_digit(*p)) {
            // Stops growing once e reaches 100000, so it never exceeds 999999 and cannot overflow
            // a long. The remaining digits are still consumed, otherwise the end check would
            // refuse the text.
            if (e < 100000) e = e * 10 + (*p - '0');
            ++p;
        }
        if (p == exp_begin) {
            r.err = NumErr::InvalidFloat;
            return r;
        }
        exp10 += eneg ? -e : e;
    }
    const std::size_t k = static_cast<std::size_t>(p - body.data()), n = body.size();
    // Nineteen digits reach at most 9999999999999999999, which is below 2^64; with more, mant may
    // have wrapped and must not be used.
    const bool exact = sig <= 19;
    // The scan has to end exactly at the end of the text, so trailing spaces or letters fail here.
    if (k != n) {
        r.err = NumErr::InvalidFloat;
        return r;
    }
    // Zero is settled whatever the exponent, so "0e999" is 0 and "-0.0" keeps its sign. Past this
    // point at least one digit is nonzero.
    if (sig == 0) {
        r.value = neg ? -0.0 : 0.0;
        return r;
    }
    // The shared exact step (fast_decimal.hpp) for mantissas that fit it.
    if (exact && fast_decimal::exact_value(mant, exp10, neg, r.value)) return r;
    double v = 0;
    // The body carries no sign here, which matters because from_chars does not accept a leading
    // '+'.
    auto res = std::from_chars(body.data(), body.data() + n, v, std::chars_format::general);
    // from_chars reports the same error for too large and too small and leaves v untouched, so the
    // direction has to be worked out from the text.
    if (res.ec == std::errc::result_out_of_range) {
        // Decide overflow versus underflow from the decimal magnitude.
        std::size_t m = 0;
        long lead = 0;  // digits before the point, ignoring leading zeros
        bool seen = false;
        long frac_zeros = 0;  // leading zeros after the point before a nonzero digit
        while (m < n && is_digit(body[m])) {
            if (body[m] != '0') seen = true;
            if (seen) ++lead;
            ++m;
        }
        if (m < n && body[m] == '.') {
            ++m;
            while (m < n && is_digit(body[m])) {
                if (!seen) {
                    if (body[m] == '0')
                        ++frac_zeros;
                    else
                        seen = true;
                }
                ++m;
            }
        }
        long e = 0;
        // The grammar was checked above, so anything left starts with the exponent letter and has
        // at least one digit after it; reading body[m] after the step stays in range.
        if (m < n) {
            ++m;
            bool eneg = false;
            if (body[m] == '+' || body[m] == '-') eneg = body[m++] == '-';
            while (m < n) {
                if (e < 100000000) e = e * 10 + (body[m] - '0');
                ++m;
            }
            if (eneg) e = -e;
        }
        // The decimal position of the first nonzero digit. "1e400" has lead 1, so mag is 401 and
        // the result is infinite; "0.001e-400" has frac_zeros 2, so mag is -402 and the result is
        // 0.
        long mag = (lead > 0 ? lead : -frac_zeros) + e;
        v = mag > 0 ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != body.data() + n) {
        r.err = NumErr::InvalidFloat;
        return r;
    }
    r.value = neg ? -v : v;
    return r;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::size_t extra = 0;
    // c >> 7 is 1 exactly for bytes from 0x80 up, each of which becomes two bytes. 0xE9, for
    // example, is written as 0xC3 0xA9.
    for (unsigned char c : bytes) extra += c >> 7;
    std::string out;
    out.resize(bytes.size() + extra);
    char* o = out.data();
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// The code points of Windows-1252 bytes 0x80-0x9F; the undefined ones keep their own.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string windows1252_to_utf8(std::string_view bytes) {
    std::size_t extra = 0;
    for (unsigned char c : bytes) {
        if (c < 0x80) continue;
        const char32_t cp = c < 0xA0 ? kWindows1252High[c - 0x80] : c;
        // Growth beyond the one input byte: code points below 0x800 take two bytes, the rest
        // three. Byte 0x80 maps to 0x20AC and becomes 0xE2 0x82 0xAC, so it adds 2.
        extra += cp < 0x800 ? 1 : 2;
    }
    std::string out;
    out.resize(bytes.size() + extra);
    char* o = out.data();
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // Must pick the code point as the sizing pass did, since the writes through o are not
        // bounds-checked.
        const char32_t cp = c < 0xA0 ? kWindows1252High[c - 0x80] : c;
        if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // refused without reading past it.
        if (static_cast<std::size_t>(end - p) < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Each length must need its size: 0xC0 0x80 decodes to 0, which fits one byte, and is
        // refused as overlong.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += len;
    }
    return true;
}

namespace {
bool is_white_cp(std::uint32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}
// Length of a leading white-space character at s[k], or 0.
std::size_t white_at(std::string_view s, std::size_t k) noexcept {
    // Needs k < s.size(); white_len_at adds that check for outside callers.
    auto c = static_cast<unsigned char>(s[k]);
    if (c < 0x80) return is_white_cp(c) ? 1 : 0;
    // Four-byte sequences count as not white, since the highest code point in the white-space test
    // is 0x3000, which takes three bytes.
    std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || k + len > s.size()) return 0;
    std::uint32_t cp = len == 2 ? (c & 0x1F) : (c & 0x0F);
    for (std::size_t m = 1; m < len; ++m) cp = (cp << 6) | (static_cast<unsigned char>(s[k + m]) & 0x3F);
    return is_white_cp(cp) ? len : 0;
}
// Length of a trailing white-space character ending at s[end-1], or 0.
std::size_t white_before(std::string_view s, std::size_t end) noexcept {
    // Needs end > 0. The start is moved back over at most three continuation bytes to reach the
    // lead byte.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = white_at(s, start);
    // The character found must end exactly at end; otherwise the bytes there are not one whole
    // white-space character and nothing is trimmed.
    return start + len == end ? len : 0;
}
}  // namespace

std::size_t white_len_at(std::string_view s, std::size_t k) noexcept { return k < s.size() ? white_at(s, k) : 0; }

std::string_view trim_start(std::string_view s) noexcept {
    std::size_t k = 0;
    while (k < s.size()) {
        std::size_t w = white_at(s, k);
        if (w == 0) break;
        k += w;
    }
    return s.substr(k);
}

std::string_view trim_end(std::string_view s) noexcept {
    std::size_t e = s.size();
    while (e > 0) {
        std::size_t w = white_before(s, e);
        if (w == 0) break;
        e -= w;
    }
    return s.substr(0, e);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

std::string_view trim_windows1252(std::string_view s) noexcept {
    std::size_t b = 0, e = s.size();
    while (b < e && is_windows1252_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_windows1252_space(static_cast<unsigned char>(s[e - 1]))) --e;
    // The second loop stops at b, so text made only of spaces gives an empty view.
    return s.substr(b, e - b);
}

std::string_view trim_latin1(std::string_view s) noexcept {
    std::size_t b = 0, e = s.size();
    while (b < e && is_latin1_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && is_latin1_space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Bytes outside A-Z are compared as they are, so accented letters match only in the same case.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string to_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Entries in taken must be lower case for clashes to be seen. With base "GR", n 0 and "gr:1"
// taken, the first insert fails, "gr:2" goes in, n becomes 2 and "GR:2" is returned with its case
// kept.
std::string next_free_numbered(std::string_view base, std::size_t& n, std::unordered_set<std::string>& taken) {
    std::string name;
    do name = std::string(base) + ':' + std::to_string(++n);
    while (!taken.insert(to_ascii_lower(name)).second);
    return name;
}

std::string to_ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

}  // namespace revazuv
