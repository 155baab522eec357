/*
 * Pins the element encoding to exact sizes and bytes, then checks that decoding returns the same
 * values or the exact error text. Round trips go through serial::encode, so they also cover its
 * counting pass. Failure cases use handwritten byte arrays, whose integers are little-endian.
 */
#include "io/serial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace revazuv;

// 33 = 1 version byte + 8 shape + 8 count + 2 * 8 for the values.
TEST(Serial, DenseSeriesIs33Bytes) {
    std::vector<double> v{1.0, 2.0};
    auto b = serial::encode([&](serial::Encoder& e) { e.dense1d(v); });
    ASSERT_EQ(b.size(), 33u);
    Bytes want{1, 2, 0, 0, 0, 0, 0,    0,    0, 2, 0, 0, 0, 0, 0, 0,   0,
               0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40};
    EXPECT_EQ(b, want);
    serial::Decoder d(b);
    EXPECT_EQ(d.dense1d(), v);
}

TEST(Serial, OptionalTextAndHistory) {
    auto b = serial::encode([](serial::Encoder& e) {
        e.opt_text(std::string("ab"));
        e.opt_text(std::nullopt);
        e.history(OperationHistory::from_entry("x.new"));
    });
    // "ab" takes 1 + 8 + 2 = 11 bytes, the absent text 1, and the history an 8-byte count, an
    // 8-byte length and 5 characters.
    EXPECT_EQ(b.size(), 11u + 1 + 8 + 8 + 5);
    serial::Decoder d(b);
    EXPECT_EQ(d.opt_text(), std::optional<std::string>("ab"));
    EXPECT_EQ(d.opt_text(), std::nullopt);
    EXPECT_EQ(d.history().entries(), std::vector<std::string>{"x.new"});
    EXPECT_EQ(d.remaining(), 0u);
}

TEST(Serial, GridGeometryKeepsNaNPayloadAndNegativeZero) {
    Lattice g{-0.0, std::nan("0x123"), 1, 2, 3, 4, 5, true};
    auto b = serial::encode([&](serial::Encoder& e) { e.opt_grid_geometry(g); });
    // One tag byte plus the 57-byte lattice.
    ASSERT_EQ(b.size(), 58u);
    serial::Decoder d(b);
    auto back = d.opt_grid_geometry();
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::signbit(back->xori));
    // NaN compares unequal even to itself, so the bit patterns are compared instead.
    EXPECT_EQ(std::memcmp(&back->yori, &g.yori, 8), 0);
    EXPECT_TRUE(back->yflip);
}

namespace {
// Returns the message of the GeoError that fn raises, or "no error" if it returns normally.
std::string decode_error(const Bytes& b, void (*fn)(serial::Decoder&)) {
    try {
        serial::Decoder d(b);
        fn(d);
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        return e.what();
    }
    return "no error";
}
}  // namespace

TEST(Serial, DecodeFailures) {
    EXPECT_EQ(decode_error({2}, [](serial::Decoder& d) { d.opt_grid_geometry(); }),
              "parse error: deserialize: invalid tag 2 for an optional value, expected 0 or 1");
    EXPECT_EQ(decode_error({1, 2, 3}, [](serial::Decoder& d) { d.u64(); }),
              "parse error: deserialize: unexpected end of data");
    Bytes v2{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decode_error(v2, [](serial::Decoder& d) { d.dense1d(); }),
              "parse error: deserialize: unknown array version: 2");
    // Shape 2 against count 3; the mismatch is reported before the missing elements are noticed.
    Bytes mism{1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(decode_error(mism, [](serial::Decoder& d) { d.dense1d(); }),
              "parse error: deserialize: data and dimension must match in size");
    // A huge count with few bytes behind it fails as end of data, without reserving.
    Bytes huge{0, 0, 0, 0, 0, 0, 0, 0x10, 1, 2, 3};
    // The count is 2^60 with only 3 bytes behind it.
    EXPECT_EQ(decode_error(huge, [](serial::Decoder& d) { d.text_list(); }),
              "parse error: deserialize: unexpected end of data");
    // Columns 2^64 - 1 times rows 2 wraps to exactly the stored count 2^64 - 2, so only the
    // overflow check can refuse this header.
    Bytes grid{1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    0,   0,
               0, 0,    0,    0,    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decode_error(grid, [](serial::Decoder& d) { d.dense2d(); }),
              "parse error: deserialize: data and dimension must match in size");
    // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
    Bytes badutf{2, 0, 0, 0, 0, 0, 0, 0, 0xC3, 0x28};
    EXPECT_EQ(decode_error(badutf, [](serial::Decoder& d) { d.text(); }),
              "parse error: deserialize: text is not valid UTF-8");
}

// Zero elements must still keep the shape: 0 columns by 3 rows comes back as such.
TEST(Serial, EmptyArraysDecode) {
    auto b = serial::encode([](serial::Encoder& e) {
        e.dense1d({});
        e.f64_list({});
        e.dense2d(Array2D<double>(0, 3, std::vector<double>{}));
    });
    serial::Decoder d(b);
    EXPECT_TRUE(d.dense1d().empty());
    EXPECT_TRUE(d.f64_list().empty());
    auto g = d.dense2d();
    EXPECT_EQ(g.ncol(), 0u);
    EXPECT_EQ(g.nrow(), 3u);
    EXPECT_EQ(d.remaining(), 0u);
}
