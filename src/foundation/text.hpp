// Numbers and text shared by every reader and message of the core.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "toolkit/foundation/num_text.hpp"

namespace revazuv {

// Why a number failed to parse. Messages are fixed texts that readers embed.
enum class NumErr : std::uint8_t { None, EmptyFloat, InvalidFloat, EmptyInt, InvalidDigit, PosOverflow, NegOverflow };

const char* num_err_text(NumErr e) noexcept;

template <class T>
struct NumParse {
    T value{};
    NumErr err = NumErr::None;
    bool ok() const noexcept { return err == NumErr::None; }
    explicit operator bool() const noexcept { return ok(); }
    const char* message() const noexcept { return num_err_text(err); }
};

// Plain decimal float: optional sign, digits with optional fraction and exponent, or
// the words inf, infinity, nan in any letter case. Nothing else (no spaces, no hex).
// Overflow gives +-inf and underflow +-0, as round-to-nearest reading does.
NumParse<double> parse_f64(std::string_view s) noexcept;

// Decimal integer with an optional sign ('-' only for signed types).
template <class T>
NumParse<T> parse_int(std::string_view s) noexcept {
    static_assert(std::is_integral_v<T>);
    NumParse<T> r;
    if (s.empty()) {
        r.err = NumErr::EmptyInt;
        return r;
    }
    bool neg = false;
    std::size_t k = 0;
    if (s[0] == '+' || s[0] == '-') {
        if (s.size() == 1) {
            r.err = NumErr::InvalidDigit;
            return r;
        }
        if (s[0] == '-') {
            if constexpr (std::is_unsigned_v<T>) {
                r.err = NumErr::InvalidDigit;
                return r;
            }
            neg = true;
        }
        k = 1;
    }
    T acc = 0;
    for (; k < s.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (c < '0' || c > '9') {
            r.err = NumErr::InvalidDigit;
            return r;
        }
        T d = static_cast<T>(c - '0');
        if (neg) {
            // acc*10 - d >= min  <=>  acc >= (min + d) / 10 (division truncates toward zero)
            if (acc < (std::numeric_limits<T>::min() + d) / 10) {
                r.err = NumErr::NegOverflow;
                // keep scanning for an invalid digit, which takes precedence
                for (++k; k < s.size(); ++k)
                    if (s[k] < '0' || s[k] > '9') {
                        r.err = NumErr::InvalidDigit;
                        break;
                    }
                return r;
            }
            acc = static_cast<T>(acc * 10 - d);
        } else {
            if (acc > (std::numeric_limits<T>::max() - d) / 10) {
                r.err = NumErr::PosOverflow;
                for (++k; k < s.size(); ++k)
                    if (s[k] < '0' || s[k] > '9') {
                        r.err = NumErr::InvalidDigit;
                        break;
                    }
                return r;
            }
            acc = static_cast<T>(acc * 10 + d);
        }
    }
    r.value = acc;
    return r;
}

inline NumParse<std::int64_t> parse_i64(std::string_view s) noexcept { return parse_int<std::int64_t>(s); }
inline NumParse<std::uint64_t> parse_u64(std::string_view s) noexcept { return parse_int<std::uint64_t>(s); }
inline NumParse<std::int32_t> parse_i32(std::string_view s) noexcept { return parse_int<std::int32_t>(s); }
inline NumParse<std::uint32_t> parse_u32(std::string_view s) noexcept { return parse_int<std::uint32_t>(s); }

// Latin-1 bytes (one byte, one character) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// Windows-1252 bytes (one byte, one character) to UTF-8: the text of a file that is
// not UTF-8. Bytes 0x80-0x9F are that code page's punctuation and letters ("\x96" is
// an en dash, "\x80" the euro sign); the five it leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) and every other byte are the character of the same code point, as in
// Latin-1.
std::string windows1252_to_utf8(std::string_view bytes);
// Strict UTF-8 validation: no overlongs, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) noexcept;

// Unicode White_Space trimming of UTF-8 text (U+0009-000D, 0020, 0085, 00A0, 1680,
// 2000-200A, 2028, 2029, 202F, 205F, 3000).
std::string_view trim(std::string_view s) noexcept;
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
// Byte length of the Unicode White_Space character that starts at s[k] (UTF-8), or 0.
std::size_t white_len_at(std::string_view s, std::size_t k) noexcept;
// White_Space of Latin-1 bytes: 0x09-0x0D, 0x20, 0x85, 0xA0.
inline bool is_latin1_space(unsigned char c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}
std::string_view trim_latin1(std::string_view s) noexcept;
// White_Space of Windows-1252 bytes: 0x09-0x0D, 0x20, 0xA0 (0x85 is an ellipsis there).
inline bool is_windows1252_space(unsigned char c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
}
std::string_view trim_windows1252(std::string_view s) noexcept;
// ASCII-only whitespace test (space, \t, \n, \v, \f, \r).
inline bool is_ascii_space(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// ASCII case-insensitive equality and lowering.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);

// The first of "<base>:<n+1>", "<base>:<n+2>", ... whose ASCII-lowercased form `taken`
// does not hold yet: that form is added and n left at the number given. How a repeated
// curve name is numbered, within one file and across the files of a bore.
std::string next_free_numbered(std::string_view base, std::size_t& n, std::unordered_set<std::string>& taken);

}  // namespace revazuv
