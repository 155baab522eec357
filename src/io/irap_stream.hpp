// Streaming input for the IRAP classic reader. The file is read through one reused
// buffer and split into tokens as it goes, so a large grid never needs its whole
// text in memory; the plain decimals that fill grid files are read in place, a
// 16-byte word at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The word-at-a-time paths use SSE2 on x86-64; elsewhere a plain loop stands in.
#if defined(__SSE2__) && defined(__x86_64__)
#define REVAZUV_IRAP_SSE2 1
#include <emmintrin.h>
#endif

#include "foundation/fast_decimal.hpp"
#include "foundation/text.hpp"
#include "toolkit/foundation/file.hpp"

namespace revazuv::irap {

namespace plain_decimal {

// The plain decimals of grid files, [sign]digits[.digits] of at most 16 bytes with 1
// to 15 digits, are read without the general parser: the digits form an integer
// below 2^53 and the power of ten is exact, so one division gives the correctly
// rounded value, the value parse_f64 returns for the same text. Everything else is
// left to the caller's general path.

// Bytes looked at per block, and the room run() needs ahead of a block: a token
// that starts in the block is read with a 16-byte load from its start.
inline constexpr std::size_t kBlock = 64;
inline constexpr std::size_t kRunRoom = kBlock + 16;
// Longest token read here.
inline constexpr std::size_t kMaxToken = 16;

inline bool ascii_blank(char c) noexcept { return c == ' ' || static_cast<unsigned char>(c - '\t') < 5; }

// What the token reader needs to know about a token of a given length with its
// point (if any) at a given place; one cache line each.
struct alignas(64) Shape {
    std::uint8_t keep[16];  // 0xFF over the token's bytes
    std::uint8_t lead[16];  // 0xFF over the bytes before the point; none without one
    std::uint64_t inv5;     // the inverse of 5^(16 - len) modulo 2^64
    double scale;           // 10^(digits after the point)
    std::uint16_t digits;   // the digit bits expected, the sign aside
    std::uint8_t shift;     // 16 - len
    std::uint8_t n_digits;  // digits, the sign aside
};

// shapes[len][point], point = len for a token without a point.
struct Shapes {
    Shape at[kMaxToken + 1][kMaxToken + 1] = {};
    constexpr Shapes() {
        std::uint64_t inv5[kMaxToken + 1] = {};
        std::uint64_t p = 1;
        for (std::size_t k = 0; k <= kMaxToken; ++k, p *= 5) {
            std::uint64_t x = p;  // right in the low 3 bits; each step doubles that
            for (int i = 0; i < 5; ++i) x *= 2 - p * x;
            inv5[k] = x;
        }
        for (std::size_t len = 0; len <= kMaxToken; ++len) {
            for (std::size_t point = 0; point <= len; ++point) {
                Shape& s = at[len][point];
                const bool has_point = point < len;
                for (std::size_t k = 0; k < len; ++k) s.keep[k] = 0xFF;
                for (std::size_t k = 0; has_point && k < point; ++k) s.lead[k] = 0xFF;
                s.inv5 = inv5[kMaxToken - len];
                s.scale = fast_decimal::kExactPow10[has_point ? len - point - 1 : 0];
                s.digits = static_cast<std::uint16_t>(((1u << len) - 1) & ~(has_point ? 1u << point : 0u));
                s.shift = static_cast<std::uint8_t>(kMaxToken - len);
                s.n_digits = static_cast<std::uint8_t>(len - (has_point ? 1 : 0));
            }
        }
    }
};
inline constexpr Shapes kShapes{};

inline int popcount(std::uint64_t x) noexcept {
#if defined(__POPCNT__)
    return std::popcount(x);
#else
    // Without the instruction std::popcount is a library call.
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
#endif
}

// Bit k set when q[k] is an ASCII blank (space, 0x09-0x0D), for k in 0..63.
inline std::uint64_t blank_mask(const char* q) noexcept {
#if defined(REVAZUV_IRAP_SSE2)
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
    std::uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
        const __m128i t = _mm_sub_epi8(v, tab);
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(_mm_min_epu8(t, four), t));
        m |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(blank))) << (16 * k);
    }
    return m;
#else
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < kBlock; ++k) m |= static_cast<std::uint64_t>(ascii_blank(q[k])) << k;
    return m;
#endif
}

// Reads tokens [t, t + len) (1 <= len <= kMaxToken, 16 bytes readable from t) that
// are plain decimals: every byte a digit but an optional leading sign and at most
// one point, 1 to 15 digits in all. A token laid out like the one before it (the
// common case: grid files write their values in one format) is checked with one
// comparison and read with that layout's constants at hand.
class TokenReader {
public:
#if defined(REVAZUV_IRAP_SSE2)
    bool read(const char* t, std::size_t len, double& out) noexcept {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
        // The token's bytes with every digit made '0', as the last token's.
        const __m128i marks = _mm_and_si128(_mm_sub_epi8(v, _mm_and_si128(d, is_digit)), keep_);
        if (len == len_ && _mm_movemask_epi8(_mm_cmpeq_epi8(marks, marks_)) == 0xFFFF) {
            out = value(_mm_and_si128(d, digits_));
            return true;
        }
        return learn(t, len, v, d, is_digit, out);
    }

    // read() without keeping the layout, for tokens whose layouts keep changing:
    // every token is checked against the table of layouts, with no guess to miss.
    bool read_any(const char* t, std::size_t len, double& out) noexcept {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
        const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
        const auto dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
        const unsigned end_bit = 1u << len;
        const unsigned in = end_bit - 1;
        const unsigned point = static_cast<unsigned>(std::countr_zero((dots & in) | end_bit));
        const Shape& s = kShapes.at[len][point];
        const bool neg = t[0] == '-';
        const unsigned sign = (neg || t[0] == '+') ? 1u : 0u;
        if (((digits & in) ^ (s.digits & ~sign)) != 0 || s.n_digits - sign - 1u >= 15) return false;
        const unsigned key = static_cast<unsigned>(len) | point << 8 | (sign + (neg ? 1u : 0u)) << 16;
        changes_ += key != key_ ? 1u : 0u;
        key_ = key;
        out = value(_mm_and_si128(_mm_and_si128(d, is_digit), _mm_load_si128(reinterpret_cast<const __m128i*>(s.keep))),
                    _mm_load_si128(reinterpret_cast<const __m128i*>(s.lead)), s.shift, s.inv5, s.scale,
                    _mm_set_sd(neg ? -0.0 : 0.0));
        return true;
    }

    // Reads the token at t when it has the current layout and an ASCII blank right
    // after it (t must have 16 readable bytes), so that the next token, if any,
    // starts length() + 1 bytes on or after some more blanks.
    bool read_next(const char* t, double& out) const noexcept {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
        const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
        const __m128i blank =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c));
        // Digits made '0' and blanks ' ', then compared up to and including the blank.
        const __m128i zeros = _mm_sub_epi8(v, _mm_and_si128(d, is_digit));
        const __m128i marks = _mm_sub_epi8(zeros, _mm_and_si128(blank, _mm_sub_epi8(v, _mm_set1_epi8(' '))));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(marks, closed_), closed_marks_)) != 0xFFFF) return false;
        out = value(_mm_and_si128(d, digits_));
        return true;
    }

    // Sets up read_next() for the current layout: its bytes and the closing blank,
    // as a space. A token of 16 bytes has no room for that and is never matched so.
    void expect_alike() noexcept {
        if (len_ == 0 || len_ >= 16) {
            closed_ = _mm_setzero_si128();
            closed_marks_ = _mm_set1_epi8(-1);
            return;
        }
        closed_ = _mm_load_si128(reinterpret_cast<const __m128i*>(kShapes.at[len_ + 1][len_ + 1].keep));
        closed_marks_ = _mm_or_si128(marks_, _mm_andnot_si128(keep_, _mm_and_si128(closed_, _mm_set1_epi8(' '))));
    }

    // Length of the current layout's tokens.
    std::size_t length() const noexcept { return len_; }
    // Layouts taken by read() so far, and changes of layout seen by read_any().
    std::size_t layouts() const noexcept { return layouts_; }
    std::size_t changes() const noexcept { return changes_; }

private:
    // Checks a token of a new layout and, when it is a plain decimal, takes its
    // layout as the current one and reads it.
    [[gnu::noinline]] bool learn(const char* t, std::size_t len, __m128i v, __m128i d, __m128i is_digit,
                                 double& out) noexcept {
        const auto digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
        const auto dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
        const unsigned end_bit = 1u << len;
        const unsigned in = end_bit - 1;
        const Shape& s = kShapes.at[len][std::countr_zero((dots & in) | end_bit)];
        const bool neg = t[0] == '-';
        const unsigned sign = (neg || t[0] == '+') ? 1u : 0u;
        // Digits exactly where the layout wants them (a second point or any other
        // byte shows up as a missing digit), and 1 to 15 of them.
        if (((digits & in) ^ (s.digits & ~sign)) != 0 || s.n_digits - sign - 1u >= 15) return false;
        ++layouts_;
        len_ = len;
        keep_ = _mm_load_si128(reinterpret_cast<const __m128i*>(s.keep));
        marks_ = _mm_and_si128(_mm_sub_epi8(v, _mm_and_si128(d, is_digit)), keep_);

        digits_ = _mm_and_si128(is_digit, keep_);
        lead_ = _mm_load_si128(reinterpret_cast<const __m128i*>(s.lead));
        sign_ = _mm_set_sd(neg ? -0.0 : 0.0);
        shift_ = s.shift;
        inv5_ = s.inv5;
        scale_ = s.scale;
        out = value(_mm_and_si128(d, digits_));
        return true;
    }

    // The value of the digit values dv (zero elsewhere) in the current layout.
    double value(__m128i dv) const noexcept { return value(dv, lead_, shift_, inv5_, scale_, sign_); }

    // The value of the digit values dv (zero elsewhere) of a layout.
    static double value(__m128i dv, __m128i lead, unsigned shift, std::uint64_t inv5, double scale,
                        __m128d sign) noexcept {
        // Those before the point move up one byte, so the digits run unbroken and
        // end at byte len - 1.
        const __m128i x = _mm_or_si128(_mm_slli_si128(_mm_and_si128(dv, lead), 1), _mm_andnot_si128(lead, dv));
        // The 16 bytes as one 16-digit number: pairs, fours, eights, then the two eights.
        const __m128i zero = _mm_setzero_si128();
        const __m128i by10 = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
        const __m128i d2 = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(x, zero), by10),
                                           _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), by10));
        const __m128i d4 = _mm_madd_epi16(d2, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
        const __m128i d8 =
            _mm_madd_epi16(_mm_packs_epi32(d4, d4), _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
        const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(d8));
        const std::uint64_t all = (halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32);
        // That number is the digits times 10^(16 - len), exactly.
        const std::uint64_t mant = (all >> shift) * inv5;
        const double m = static_cast<double>(static_cast<std::int64_t>(mant)) / scale;
        return _mm_cvtsd_f64(_mm_xor_pd(_mm_set_sd(m), sign));
    }

    std::size_t len_ = 0;  // no token yet: matches none
    std::size_t layouts_ = 0, changes_ = 0;
    unsigned key_ = 0;  // layout of the last token read_any() read
    __m128i keep_ = _mm_setzero_si128(), marks_ = _mm_setzero_si128();
    __m128i closed_ = _mm_setzero_si128(), closed_marks_ = _mm_set1_epi8(-1);
    __m128i digits_ = _mm_setzero_si128(), lead_ = _mm_setzero_si128();
    __m128d sign_ = _mm_setzero_pd();
    unsigned shift_ = 0;
    std::uint64_t inv5_ = 0;
    double scale_ = 1;
#else
    bool read(const char* t, std::size_t len, double& out) noexcept {
        const char* q = t;
        double v;
        if (!fast_decimal::scan_short_decimal(q, t + len, v) || q != t + len) return false;
        out = v;
        return true;
    }
    bool read_any(const char* t, std::size_t len, double& out) noexcept { return read(t, len, out); }
    // No layouts are kept here: every token goes through read().
    bool read_next(const char*, double&) const noexcept { return false; }
    void expect_alike() noexcept {}
    std::size_t changes() const noexcept { return 0; }
    std::size_t length() const noexcept { return 0; }
    std::size_t layouts() const noexcept { return 1; }
#endif
};

// Writes base + the position of each set bit of `bits` to out[n...], eight at a time
// whatever the count (the slots past it are scratch), and advances n.
inline void flatten(std::uint32_t* out, std::size_t& n, std::uint32_t base, std::uint64_t bits) noexcept {
    const int count = popcount(bits);
    std::uint32_t* o = out + n;
    for (int k = 0; k < 8; ++k) {
        o[k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
    }
    if (count > 8) {
        for (int k = 8; k < 16; ++k) {
            o[k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
        }
        for (int k = 16; k < count; ++k) {
            o[k] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
        }
    }
    n += static_cast<std::size_t>(count);
}

// Reads up to `count` plain decimals from p on, handing each value to sink, and
// returns how many. The token boundaries of a window of blocks are found first from
// masks of the blanks, then the tokens are read, each independently of the others;
// after a window of one layout the tokens are followed one to the next instead
// (TokenReader::read_next) until the layout changes. The byte before p must end a
// token or be a separator. Stops early at a token that is not a plain decimal
// (refused set, p at the token's start) and when fewer than kRunRoom bytes remain
// ahead (p past everything read).
template <class Sink>
std::size_t run(const char*& p, const char* end, std::size_t count, Sink& sink_ref, bool& refused) {
    // A local copy the compiler can keep in registers, handed back on return.
    Sink sink = sink_ref;
    struct Back {
        Sink& to;
        const Sink& from;
        ~Back() { to = from; }
    } back{sink_ref, sink};
    constexpr std::size_t kWindow = 32;  // blocks
    // Token edges: starts and ends alternate, as the window opens on a token boundary.
    std::uint32_t edges[kWindow * kBlock + kBlock];
    TokenReader reader;
    refused = false;
    std::size_t done = 0;
    bool alike = false;  // the last window held one layout only
    bool mixed = false;  // the last window held many
    while (done < count && static_cast<std::size_t>(end - p) >= kRunRoom) {
        if (alike) {
            // Tokens of one layout follow each other: each next one starts right after
            // the blank that closes the last, or after a few more blanks.
            alike = false;
            reader.expect_alike();
            const char* t = p;
            while (done < count && static_cast<std::size_t>(end - t) >= kRunRoom) {
                double v;
                if (!reader.read_next(t, v)) {
                    const char* u = t;
                    while (static_cast<std::size_t>(end - u) > kRunRoom && ascii_blank(*u)) ++u;
                    if (u == t || static_cast<std::size_t>(end - u) < kRunRoom || !reader.read_next(u, v)) break;
                    t = u;
                }
                sink(v);
                ++done;
                t += reader.length() + 1;
            }
            p = t;
            continue;
        }
        const std::size_t layouts = reader.layouts();
        const char* const base = p;
        const char* q = p;
        std::size_t n_edge = 0;
        std::uint64_t carry = 1;  // the byte before p counts as a blank
        for (std::size_t k = 0; k < kWindow && static_cast<std::size_t>(end - q) >= kRunRoom; ++k, q += kBlock) {
            const std::uint64_t blanks = blank_mask(q);
            flatten(edges, n_edge, static_cast<std::uint32_t>(q - base), blanks ^ ((blanks << 1) | carry));
            carry = blanks >> 63;
        }
        // Tokens whose end was seen; a last one running past the window waits.
        const std::size_t take = n_edge / 2 < count - done ? n_edge / 2 : count - done;
        const std::size_t changes = reader.changes();
        for (std::size_t k = 0; k < take; ++k) {
            const char* const t = base + edges[2 * k];
            const std::size_t len = edges[2 * k + 1] - edges[2 * k];
            double v;
            if (len > kMaxToken || !(mixed ? reader.read_any(t, len, v) : reader.read(t, len, v))) {
                p = t;
                refused = true;
                return done + k;
            }
            sink(v);
        }
        done += take;
        // A window of one layout: expect more of it. One whose layouts kept changing:
        // read the next without a guess, until they settle again.
        if (mixed) {
            mixed = (reader.changes() - changes) * 16 > take;
        } else {
            const std::size_t learned = reader.layouts() - layouts;
            alike = take > 0 && learned == 0 && reader.length() != 0;
            mixed = learned * 16 > take;
        }
        if (take > 0) {
            p = base + edges[2 * take - 1];
        } else if (n_edge > 0) {
            // One token longer than the window.
            p = base + edges[0];
            refused = true;
            return done;
        } else {
            p = q;  // blanks only
        }
    }
    return done;
}

}  // namespace plain_decimal

// Values at or above this are the file's undefined marker.
inline constexpr double kUndefined = 9999900.0;

inline double undefined_to_nan(double v) noexcept {
    // NaN fails the comparison and stays NaN.
    return v >= kUndefined ? std::numeric_limits<double>::quiet_NaN() : v;
}

#if defined(REVAZUV_IRAP_SSE2)
// Stores values given in file order (row by row) into a large column-major array
// of shape (ncol, nrow) a cache line at a time. The last 16 rows wait in a small
// ring; as soon as the 8 values of a column that share one cache line of the array
// are in, they go out with stores that bypass the cache, so the array's lines are
// neither read in first nor pushed out later. The partial lines at the ends of the
// columns use plain stores. The sink is copied freely: it only points at the ring
// and the column lists, which LineWriter owns.
struct LineSink {
    static constexpr std::size_t kRing = 16;  // rows held

    double* data;
    std::size_t nrow, ncol;
    double* ring;
    const std::uint32_t* columns;  // columns by the place of row 0 in its cache line
    const std::size_t* first;      // columns[first[r] .. first[r + 1]) have place r
    double* at = ring;
    std::size_t i = 0, j = 0;

    void operator()(double v) noexcept {
        *at = undefined_to_nan(v);
        at += kRing;
        if (++i == ncol) end_row();
    }

    // Sends out the lines of the columns whose line ends with row j.
    void end_row() noexcept {
        const std::size_t r = (8 - (j + 1) % 8) % 8;
        for (std::size_t k = first[r]; k < first[r + 1]; ++k) {
            const std::size_t c = columns[k];
            const double* held = ring + c * kRing;
            if (j < 7) {
                // The column's first line starts in the column before it: plain stores.
                for (std::size_t m = 0; m <= j; ++m) data[c * nrow + m] = held[m];
                continue;
            }
            double line[8];
            for (std::size_t m = 0; m < 8; ++m) line[m] = held[(j - 7 + m) % kRing];
            double* dst = data + c * nrow + (j - 7);
            for (std::size_t m = 0; m < 8; m += 2) _mm_stream_pd(dst + m, _mm_loadu_pd(line + m));
        }
        i = 0;
        ++j;
        at = ring + j % kRing;
    }
};

// Owns what LineSink points at. For arrays far larger than the caches.
class LineWriter {
public:
    // data must be 16-byte aligned and nrow at least 8.
    LineWriter(double* data, std::size_t nrow, std::size_t ncol)
        : data_(data),
          nrow_(nrow),
          ncol_(ncol),
          ring_(ncol * LineSink::kRing),
          columns_(ncol),
          phase_((reinterpret_cast<std::uintptr_t>(data) % 64) / sizeof(double)) {
        // Row j of column c lies at (phase + c * nrow + j) % 8 in its cache line.
        for (std::size_t c = 0; c < ncol; ++c) ++first_[place(c) + 1];
        for (std::size_t r = 0; r < 8; ++r) first_[r + 1] += first_[r];
        std::size_t next[8];
        std::copy_n(first_, 8, next);
        for (std::size_t c = 0; c < ncol; ++c) columns_[next[place(c)]++] = static_cast<std::uint32_t>(c);
    }

    LineSink sink() noexcept { return LineSink{data_, nrow_, ncol_, ring_.data(), columns_.data(), first_}; }

    // Writes the rows after each column's last whole line, with plain stores.
    void finish() noexcept {
        for (std::size_t c = 0; c < ncol_; ++c) {
            const std::size_t first = 7 - place(c);  // the row that ends the column's first line
            const std::size_t last = first + (nrow_ - 1 - first) / 8 * 8;
            for (std::size_t j = last + 1; j < nrow_; ++j)
                data_[c * nrow_ + j] = ring_[c * LineSink::kRing + j % LineSink::kRing];
        }
        _mm_sfence();
    }

private:
    std::size_t place(std::size_t c) const noexcept { return (phase_ + c * nrow_) % 8; }

    double* data_;
    std::size_t nrow_, ncol_;
    std::vector<double> ring_;
    std::vector<std::uint32_t> columns_;
    std::size_t phase_;
    std::size_t first_[9] = {};
};
#endif

// The tokens of a file read as Latin-1 bytes after a leading UTF-8 byte-order mark:
// maximal runs of bytes other than the Latin-1 white space (0x09-0x0D, 0x20, 0x85,
// 0xA0), which are the white-space separated pieces of the file's decoded text. The file is read through a buffer of
// fixed size that grows only to hold a single token longer than itself.
class FileTokens {
public:
    // Opens the file. Throws GeoError::Io with the system's text.
    explicit FileTokens(const std::string& path);
    FileTokens(const FileTokens&) = delete;
    FileTokens& operator=(const FileTokens&) = delete;

    // The next token as the file's bytes, valid until the next call; false at the
    // end of the file. Throws GeoError::Io when reading fails.
    bool next(std::string_view& token);

    // Reads up to `count` plain decimals (see plain_decimal::run), handing each value
    // to sink, and returns how many. Fewer when the next token is anything else or
    // lies near the end of the file: the caller then takes that token with next().
    template <class Sink>
    std::size_t plain_values(std::size_t count, Sink& sink) {
        std::size_t done = 0;
        while (done < count) {
            if (static_cast<std::size_t>(end_ - p_) < kRoom && !top_up()) break;
            bool refused;
            done += plain_decimal::run(p_, end_, count - done, sink, refused);
            if (refused) break;
        }
        return done;
    }

    // File bytes after the current position, when the file's size is known (a
    // regular file); nullopt otherwise.
    std::optional<std::uint64_t> bytes_left() const noexcept;

private:
    // Bytes the fast path wants in the buffer ahead of the position.
    static constexpr std::size_t kRoom = 2 * plain_decimal::kRunRoom;
    static constexpr std::size_t kChunk = std::size_t{1} << 17;

    // Moves the unread bytes to the buffer's start and reads more after them; false
    // at the end of the file.
    bool fill();
    // fill() when the buffer holds fewer than kRoom unread bytes and the file has
    // more; true when it then holds kRoom or more.
    bool top_up();

    File file_;
    std::optional<std::uint64_t> size_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    const char* p_ = nullptr;
    char* end_ = nullptr;
    std::uint64_t base_ = 0;  // file offset of buf_[0]
    bool eof_ = false;
    bool started_ = false;  // the byte-order mark has been looked for
};

}  // namespace revazuv::irap
