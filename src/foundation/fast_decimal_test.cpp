/*
 * Checks the fast decimal reader and writer against the general parse_f64 and append_num, which
 * serve as the reference. Each test joins hand-picked edge cases with random ones and demands
 * identical results, bits for values and characters for text. The fixed seeds repeat the same
 * cases on each run, so a failure can be reproduced.
 */
#include "foundation/fast_decimal.hpp"
#include "foundation/text.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace revazuv {
namespace {

// The fast paths must give exactly what the general parser and formatter give.

TEST(FastDecimal, ScanMatchesParseF64) {
    // The limit is 15 digits: 123456789012345 is read, while 1234567890123456 is refused. Leading
    // zeros count as digits too.
    const char* fixed[] = {"0",
                           "-0",
                           "+0.5",
                           ".5",
                           "5.",
                           "-.25",
                           "1687.546997",
                           "123456789012345",
                           "1234567890123456",
                           "0.000000000000001",
                           "9999900",
                           "9999900.0000",
                           "1e30",
                           "inf",
                           "-nan",
                           "",
                           "-",
                           ".",
                           "1.2.3",
                           "1,5",
                           "0x10",
                           "+-1",
                           "00000000000000012.5",
                           "999999999999999.9"};
    std::mt19937_64 rng(42);
    std::vector<std::string> cases(std::begin(fixed), std::end(fixed));
    for (int k = 0; k < 20000; ++k) {
        // Random decimals of 1 to 17 digits with the point anywhere.
        const int digits = 1 + static_cast<int>(rng() % 17);
        std::string s = rng() % 2 ? "-" : "";
        // When point equals digits the loop never reaches it, so the number has no decimal point.
        const int point = static_cast<int>(rng() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) s += '.';
            s += static_cast<char>('0' + rng() % 10);
        }
        cases.push_back(s);
    }
    for (const std::string& s : cases) {
        // Where the scanner takes the whole text, it must read exactly what parse_f64 reads.
        const char* p = s.data();
        const char* end = p + s.size();
        double v = 0;
        // Refused texts and partial reads are skipped. For "1e30" the scanner stops at the e with
        // value 1, which says nothing about the whole text.
        if (!fast_decimal::scan_short_decimal(p, end, v) || p != end) continue;
        const NumParse<double> b = parse_f64(s);
        ASSERT_TRUE(b.ok()) << s;
        // Comparing bits tells -0 from +0, which == would treat as equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(b.value)) << s;
    }
}

TEST(FastDecimal, AppendMatchesAppendNum) {
    // Values on both sides of the fast path's limits: 999999999999999 is below its 1e15 bound and
    // 1e15 is not; 1e-8 fits in 8 decimals, but 1.5e-9 needs 10 and falls back to append_num.
    std::vector<double> cases = {0.0,
                                 -0.0,
                                 25.0,
                                 0.5,
                                 1e21,
                                 1e15,
                                 999999999999999.0,
                                 0.1,
                                 0.3,
                                 1.0 / 3.0,
                                 1e-8,
                                 1.5e-9,
                                 123456.78901,
                                 -1687.546997,
                                 9999900.0,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::max()};
    std::mt19937_64 rng(7);
    for (int k = 0; k < 20000; ++k) {
        cases.push_back(std::bit_cast<double>(rng()));                     // any bit pattern
        const double scale = std::pow(10.0, static_cast<int>(rng() % 9));  // few decimals
        // Whole numbers of either sign divided by 1 to 1e8, giving up to 8 decimals, the range of
        // k that append_short tries.
        cases.push_back(std::round(static_cast<double>(rng() % 100000000000ULL) - 5e10) / scale);
        // The shift clears the sign and the top exponent bit, so the value is below 2 and cannot
        // overflow a float. Widened back, it carries float rounding, which often needs many
        // digits.
        cases.push_back(static_cast<double>(static_cast<float>(std::bit_cast<double>(rng() >> 2))));
    }
    for (double v : cases) {
        std::string a, b;
        fast_decimal::append_short(a, v);
        append_num(b, v);
        ASSERT_EQ(a, b) << b;
    }
}

}  // namespace
}  // namespace revazuv
