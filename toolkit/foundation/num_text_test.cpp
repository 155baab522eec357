/*
 * Checks number formatting against literal strings, including signed zero, NaN and the infinities,
 * and by parsing the shortest form back to the same double.
 */
#include "toolkit/foundation/num_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using revazuv::fmt_fixed;
using revazuv::fmt_num;

TEST(FmtNum, ShortestPositionalForms) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {150.0, "150"},
        {152.25, "152.25"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_num(c.v), c.want) << c.v;
    // The smallest subnormal has decimal exponent -324, so the point lands at -323 and 323 zeros
    // precede the digit 5.
    EXPECT_EQ(fmt_num(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(FmtNum, LargePowerOfTenIsExactDigitsNotBinaryExpansion) { EXPECT_EQ(fmt_num(1e39), "1" + std::string(39, '0')); }

TEST(FmtNum, RoundTripsRandomDoubles) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal is already rounded
    // before formatting, and the round trip is judged on that rounded value.
    double vals[] = {1.0 / 3.0, 2.0 / 3.0 * 1e-12, 6.02214076e23, 9007199254740993.0, 1.7976931348623157e308};
    for (double v : vals) EXPECT_EQ(std::stod(fmt_num(v)), v);
}

TEST(FmtFixed, RoundsAndNamesSpecials) {
    EXPECT_EQ(fmt_fixed(1.23456, 3), "1.235");
    // 0.5 and 1.5 are exact ties and go to the even neighbour: 0 and 2.
    EXPECT_EQ(fmt_fixed(0.5, 0), "0");
    EXPECT_EQ(fmt_fixed(1.5, 0), "2");
    EXPECT_EQ(fmt_fixed(2.0, 6), "2.000000");
    EXPECT_EQ(fmt_fixed(-0.0, 2), "-0.00");
    EXPECT_EQ(fmt_fixed(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(fmt_fixed(std::nan(""), 2), "NaN");
    EXPECT_EQ(fmt_fixed(-INFINITY, 2), "-inf");
}
