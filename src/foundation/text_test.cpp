/*
 * Checks the text helpers with fixed inputs and one seeded random comparison. The parsers return a
 * result whose ok(), value and message() are checked, with refusals matched to their exact
 * wording, so rewording a message breaks these tests. Non-ASCII text is spelled as byte escapes,
 * which keeps the expected bytes independent of how the source is encoded. The tests share no
 * state and can run in any order.
 */
#include "foundation/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace revazuv;

TEST(ParseF64, AcceptsPlainDecimalsAndWords) {
    // Out-of-range magnitudes are accepted, not refused: 1e400 becomes infinity and 1e-400 becomes
    // zero.
    struct Case {
        const char* s;
        double v;
    } cases[] = {
        {"1", 1},
        {"-2.5", -2.5},
        {"+3", 3},
        {"1.", 1},
        {".5", 0.5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"-0", -0.0},
        {"007", 7},
        {"1e400", INFINITY},
        {"-1e400", -INFINITY},
        {"1e-400", 0.0},
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        {"INF", INFINITY},
        {"0.000000000000000000000000000000001e-300", 0.0},
    };
    for (const auto& c : cases) {
        auto r = parse_f64(c.s);
        ASSERT_TRUE(r.ok()) << c.s;
        EXPECT_EQ(r.value, c.v) << c.s;
        // -0.0 == 0.0 holds, so the equality check alone would miss a lost sign on "-0".
        EXPECT_EQ(std::signbit(r.value), std::signbit(c.v)) << c.s;
    }
    // NaN compares unequal to itself, so it cannot go in the table above.
    EXPECT_TRUE(std::isnan(parse_f64("NaN").value));
    EXPECT_TRUE(std::isnan(parse_f64("nan").value));
    EXPECT_EQ(parse_f64("5e-324").value, 5e-324);
}

TEST(ParseF64, RefusalsWithExactTexts) {
    EXPECT_STREQ(parse_f64("").message(), "cannot parse float from empty string");
    // The whole input must be one plain decimal: strtod alone would take "0x10" and " 1", and
    // would stop early in "1.2.3" or "1e" without failing.
    for (const char* s :
         {"abc", "0x10", "nan(1)", "1e", ".", "-", "+", "1.2.3", " 1", "1 ", "1,5", "e5", "infx", "1e+"}) {
        auto r = parse_f64(s);
        EXPECT_FALSE(r.ok()) << s;
        EXPECT_STREQ(r.message(), "invalid float literal") << s;
    }
}

TEST(ParseInt, RangesAndTexts) {
    EXPECT_EQ(parse_i64("-9223372036854775808").value, INT64_MIN);
    EXPECT_EQ(parse_i64("+42").value, 42);
    // Each limit is paired with the value one past it: 2^64 - 1 parses and 2^64 is too large.
    EXPECT_EQ(parse_u64("18446744073709551615").value, UINT64_MAX);
    EXPECT_STREQ(parse_u64("18446744073709551616").message(), "number too large to fit in target type");
    EXPECT_STREQ(parse_i64("-9223372036854775809").message(), "number too small to fit in target type");
    EXPECT_STREQ(parse_i32("2147483648").message(), "number too large to fit in target type");
    EXPECT_STREQ(parse_i32("").message(), "cannot parse integer from empty string");
    EXPECT_STREQ(parse_i32("10.0").message(), "invalid digit found in string");
    // A minus sign on an unsigned type is reported as a bad digit, not as a number too small.
    EXPECT_STREQ(parse_u32("-1").message(), "invalid digit found in string");
    EXPECT_STREQ(parse_i32("-").message(), "invalid digit found in string");
    EXPECT_STREQ(parse_i32("abc").message(), "invalid digit found in string");
}

TEST(Text, Latin1AndUtf8) {
    // 0xE9 splits into its top two bits and low six: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    EXPECT_EQ(latin1_to_utf8("a\xE9"), "a\xC3\xA9");
    EXPECT_EQ(latin1_to_utf8(std::string_view("\xFF\x80", 2)), "\xC3\xBF\xC2\x80");
    // Windows-1252: its punctuation for 0x80-0x9F, the undefined five as in Latin-1.
    EXPECT_EQ(windows1252_to_utf8("Top \x96 Brent"), "Top \xE2\x80\x93 Brent");
    EXPECT_EQ(windows1252_to_utf8("\x80\x85\x8A\x9F\xA0\xE9\xFF"),
              "\xE2\x82\xAC\xE2\x80\xA6\xC5\xA0\xC5\xB8\xC2\xA0\xC3\xA9\xC3\xBF");
    for (const char* undefined : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"})
        EXPECT_EQ(windows1252_to_utf8(undefined), latin1_to_utf8(undefined)) << undefined;
    // Every byte decodes to one valid character.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // The explicit length matters: c has no terminator after it, and byte 0 must count as a
        // character.
        const std::string one = windows1252_to_utf8(std::string_view(&c, 1));
        EXPECT_TRUE(is_valid_utf8(one)) << b;
        if (b < 0x80 || b >= 0xA0) {
            EXPECT_EQ(one, latin1_to_utf8(std::string_view(&c, 1))) << b;
        }
    }
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"));
    // In order: two overlong forms of '/', a surrogate, a value above U+10FFFF, a cut-off
    // sequence, a lone continuation byte and a byte UTF-8 never uses.
    for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\x80", "\xFF"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
}

TEST(Text, UnicodeWhiteSpaceTrim) {
    EXPECT_EQ(trim(" \t x y \r\n"), "x y");
    // The literals are split because a hex escape takes every hex digit that follows, so "\xA0a"
    // would be read as one escape.
    EXPECT_EQ(trim("\xC2\xA0"
                   "a"
                   "\xE3\x80\x80"),
              "a");  // NBSP and ideographic space
    EXPECT_EQ(trim("\xE2\x80\x8B"
                   "a"),
              "\xE2\x80\x8B"
              "a");  // zero-width space is not White_Space
    EXPECT_EQ(trim_start("  a "), "a ");
    EXPECT_EQ(trim_end("  a "), "  a");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim_latin1("\xA0 a\x85"), "a");
    EXPECT_EQ(trim_windows1252("\xA0 a\x85\t"), "a\x85");  // 0x85 is an ellipsis there
}

TEST(Text, WhiteLenAt) {
    // Characters start at offsets 0, 1, 2, 4, 7 and 10; the length is 11.
    const std::string_view s = "a \xC2\x85\xE2\x80\xAF\xE2\x80\x8B\xC2";
    EXPECT_EQ(white_len_at(s, 0), 0u);
    EXPECT_EQ(white_len_at(s, 1), 1u);
    EXPECT_EQ(white_len_at(s, 2), 2u);   // U+0085
    EXPECT_EQ(white_len_at(s, 4), 3u);   // U+202F
    EXPECT_EQ(white_len_at(s, 7), 0u);   // U+200B is not White_Space
    EXPECT_EQ(white_len_at(s, 10), 0u);  // truncated sequence
    EXPECT_EQ(white_len_at(s, 11), 0u);  // past the end
}

TEST(Text, AsciiCase) {
    EXPECT_TRUE(eq_ignore_ascii_case("GR", "gr"));
    EXPECT_FALSE(eq_ignore_ascii_case("GR", "gra"));
    // Only ASCII letters fold, so é and É stay different.
    EXPECT_FALSE(eq_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));
    EXPECT_EQ(to_ascii_upper("Ab\xC3\xA9"), "AB\xC3\xA9");
}

TEST(ParseF64, FastPathAgreesWithFullReading) {
    // Every decimal form the fast path accepts must give the correctly rounded double.
    std::uint64_t state = 99;
    // The fixed seed makes every run repeat the same inputs. The shift drops the low bits, which
    // have short cycles in this kind of generator and would make next() % 2 simply alternate.
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 11;
    };
    char buf[64];
    for (int k = 0; k < 200000; ++k) {
        const int digits = 1 + int(next() % 19);
        std::string s;
        if (next() % 2) s.push_back('-');
        for (int d = 0; d < digits; ++d) s.push_back(char('0' + next() % 10));
        // The range includes both ends, so forms such as ".5" and "5." occur.
        const int point = int(next() % (digits + 1));
        // The added 1 for a minus sign keeps the point behind it: "-123" with point 0 becomes
        // "-.123".
        s.insert(s.begin() + (s[0] == '-') + point, '.');
        if (next() % 3 == 0) {
            std::snprintf(buf, sizeof buf, "e%d", int(next() % 60) - 30);
            s += buf;
        }
        const double want = std::strtod(s.c_str(), nullptr);
        auto r = parse_f64(s);
        ASSERT_TRUE(r.ok()) << s;
        ASSERT_EQ(r.value, want) << s;
        ASSERT_EQ(std::signbit(r.value), std::signbit(want)) << s;
    }
    // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
    EXPECT_EQ(parse_f64("9007199254740993").value, 9007199254740992.0);
    EXPECT_EQ(parse_f64("18446744073709551616").value, 18446744073709551616.0);  // mantissa wraps to 0
    EXPECT_EQ(parse_f64("0.00000000000000000000000000000000000000000000001").value, 1e-47);
    EXPECT_EQ(parse_f64("12345678901234567890123").value, 1.2345678901234568e22);
    EXPECT_EQ(parse_f64("0.1000000000000000055511151231257827").value, 0.1);
}
