#include "io/irap_stream.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "foundation/text.hpp"
#include "io/irap.hpp"
#include "io/text_file.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/scale.hpp"

namespace revazuv {
namespace {

using namespace std::string_view_literals;
using test_support::catch_geo;
using ScratchDir = test_support::TempDir;

std::string grid_header(std::size_t nrow, std::size_t ncol) {
    return fmt::format(
        "-996 {} 25.0 25.0\n450000.0 499975.0 6780000.0 6829975.0\n{} 0 450000.0 6780000.0\n"
        "0  0  0  0  0  0  0\n",
        nrow, ncol);
}

// The value the reader must give for a grid token, from the general parser.
double expected_value(std::string_view token) {
    const NumParse<double> r = parse_f64(token);
    EXPECT_TRUE(r.ok()) << token;
    return r.value >= 9999900.0 ? std::numeric_limits<double>::quiet_NaN() : r.value;
}

void expect_same_bits(double want, double got, std::size_t k) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << k;
    else
        EXPECT_EQ(std::bit_cast<std::uint64_t>(want), std::bit_cast<std::uint64_t>(got)) << k << " " << want;
}

TEST(IrapStream, FileTokensSplitAtLatin1BlanksAcrossBufferEdges) {
    // Tokens of every length up to one far longer than the read buffer, separated by
    // each Latin-1 blank, so tokens and separators fall across buffer edges.
    std::mt19937 rng(7);
    const char* const blanks[] = {" ", "\n", "\r\n", "\t", "\x0b", "\x0c", "\r", "\xa0", "\x85", "  \n "};
    std::vector<std::string> tokens;
    std::string text = "\xa0\n";  // leading blanks
    for (int k = 0; k < 60000; ++k) {
        std::string tok;
        const std::size_t len = k == 30000 ? 300000 : 1 + rng() % 24;
        for (std::size_t i = 0; i < len; ++i) tok.push_back("0123456789.-+eE\xe9x"[rng() % 17]);
        text += tok;
        text += blanks[rng() % std::size(blanks)];
        tokens.push_back(std::move(tok));
    }
    tokens.emplace_back("last");
    text += "last";  // no blank at the end

    ScratchDir dir;
    const std::string path = dir.write("tokens.txt", text);
    irap::FileTokens in(path);
    EXPECT_EQ(in.bytes_left(), text.size());
    std::string_view tok;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        ASSERT_TRUE(in.next(tok)) << k;
        ASSERT_EQ(tok, tokens[k]) << k;
    }
    EXPECT_FALSE(in.next(tok));
    EXPECT_EQ(in.bytes_left(), 0u);

    EXPECT_EQ(catch_geo([&] { irap::FileTokens missing(dir.path("none")); }).kind(), GeoKind::Io);
}

TEST(IrapStream, PlainDecimalsReadAsTheGeneralParserReadsThem) {
    // Accepted tokens give parse_f64's value bit for bit; the others are left to it.
    const std::string_view accepted[] = {"0",
                                         "-0",
                                         "+0",
                                         "-0.0",
                                         "7",
                                         "+7",
                                         "-7",
                                         "1.",
                                         "-1.",
                                         ".5",
                                         "+.5",
                                         "-.25",
                                         "1700.1728",
                                         "9999900.0000",
                                         "-9999900",
                                         "0.1",
                                         "0.3",
                                         "123456789012345",
                                         "-12345678.123456",
                                         "1.00000000000001",
                                         "00012.50",
                                         "999999999999999",
                                         "0.00000000000001",
                                         "-999999999999999"};
    // Exponents and words, malformed text, and more than 15 digits (the general
    // parser rounds those) are not taken.
    const std::string_view refused[] = {"1e5",
                                        "1E5",
                                        "inf",
                                        "nan",
                                        "-",
                                        "+",
                                        ".",
                                        "-.",
                                        "1.2.3",
                                        "1..2",
                                        "--5",
                                        "+-5",
                                        "5-",
                                        "1,5",
                                        "0x10",
                                        "1_0",
                                        "1234567890123456",
                                        "12345678901234567",
                                        "0.1234567890123456",
                                        "4503599627370497",
                                        "1\xe9",
                                        "5\0"sv,
                                        "1:5",
                                        "1/5"};
    const auto read = [](std::string_view tok, irap::plain_decimal::TokenReader& reader, double& v) {
        char buf[64];
        std::memset(buf, ' ', sizeof buf);
        std::memcpy(buf, tok.data(), tok.size());
        return tok.size() <= irap::plain_decimal::kMaxToken && reader.read(buf, tok.size(), v);
    };
    for (std::string_view t : accepted) {
        irap::plain_decimal::TokenReader reader;
        double v = 0;
        ASSERT_TRUE(read(t, reader, v)) << t;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(parse_f64(t).value)) << t;
    }
    for (std::string_view t : refused) {
        irap::plain_decimal::TokenReader reader;
        double v = 0;
        EXPECT_FALSE(read(t, reader, v)) << t;
    }

    // After a run of one layout, a token of the same length that differs in any
    // non-digit place is checked afresh.
    irap::plain_decimal::TokenReader reader;
    double v = 0;
    ASSERT_TRUE(read("1234.5678", reader, v));
    for (std::string_view odd : {"1234.567\0"sv, "1234.567:"sv, "1234.567/"sv, "1234e5678"sv, "1234.56.8"sv,
                                 "12-4.5678"sv, "1234.567\xff"sv, "1234.567\xa0"sv}) {
        EXPECT_FALSE(read(odd, reader, v)) << odd;
        ASSERT_TRUE(read("1234.5678", reader, v));
    }
    for (std::string_view other : {"-234.5678"sv, "+234.5678"sv, "12345.678"sv, "123456789"sv}) {
        ASSERT_TRUE(read(other, reader, v)) << other;
        EXPECT_EQ(v, parse_f64(other).value) << other;
    }
}

TEST(IrapStream, LoadReadsMixedTextAcrossBufferEdges) {
    // A grid several read buffers long: values of many layouts (and some the general
    // parser must take), every kind of separator, no line end after the last value.
    std::mt19937 rng(11);
    const std::size_t ncol = 97, nrow = 900;
    std::vector<std::string> tokens;
    std::string text = grid_header(nrow, ncol);
    const char* const seps[] = {" ", " ", " ", "\n", "\r\n", "\t", "   ", "\xa0", " \x85 "};
    std::uniform_real_distribution<double> u(-5000, 5000);
    for (std::size_t k = 0; k < ncol * nrow; ++k) {
        std::string tok;
        switch (rng() % 10) {
            case 0: tok = "9999900.0000"; break;
            case 1: tok = fmt::format("{}", static_cast<long>(u(rng))); break;
            case 2: tok = fmt_num(u(rng)); break;  // up to 17 digits: the general parser's
            case 3: tok = fmt::format("{}e{}", static_cast<int>(u(rng)) % 100, rng() % 5); break;
            default: tok = fmt_fixed(u(rng), static_cast<int>(rng() % 7));
        }
        text += tok;
        if (k + 1 < ncol * nrow) text += seps[rng() % std::size(seps)];
        tokens.push_back(std::move(tok));
    }
    ScratchDir dir;
    const std::string path = dir.write("mixed.gri", text);
    const SurfaceData d = irap::load_irap_classic(path);
    ASSERT_EQ(d.values.ncol(), ncol);
    ASSERT_EQ(d.values.nrow(), nrow);
    for (std::size_t k = 0; k < tokens.size(); ++k)
        expect_same_bits(expected_value(tokens[k]), d.values(k % ncol, k / ncol), k);

    const SurfaceData t = irap::parse_irap_classic(decode_latin1(text));
    for (std::size_t k = 0; k < tokens.size(); ++k) expect_same_bits(d.values.data()[k], t.values.data()[k], k);
}

TEST(IrapStream, TokensBreakingARunOfOneLayout) {
    // A long run of one layout (the reader then expects each next token in it) with
    // gaps of every kind, then one token that differs.
    ScratchDir dir;
    std::string run;
    const char* const gaps[] = {" ", " ", "\n", "\r\n", "\n ", "  ", "\t"};
    for (int k = 0; k < 3000; ++k) run += std::string("1234.5678") + gaps[k % std::size(gaps)];
    std::string tail;  // enough values after it that it is not among the file's last bytes
    for (int k = 0; k < 100; ++k) tail += " 5.5";
    const std::pair<std::string, std::string> cases[] = {
        // A token laid out like the run before it, but for one byte.
        {run + "1234.567\x01" + tail,
         "parse error: IRAP classic: bad grid value '1234.567\x01': invalid float literal"},
        {run + "1234.56.8" + tail, "parse error: IRAP classic: bad grid value '1234.56.8': invalid float literal"},
        // (the message goes on after the NUL byte; what() shows it up to there)
        {run + "1234.567" + '\0' + tail, "parse error: IRAP classic: bad grid value '1234.567"},
        {run + "1234.567\xe9" + tail,
         "parse error: IRAP classic: bad grid value '1234.567\xc3\xa9': invalid float literal"},
        {run + "1234.5678" + tail.substr(4), "parse error: IRAP classic: missing grid value"},
    };
    for (const auto& [values, want] : cases) {
        const std::string text = grid_header(1, 3101) + values;
        const std::string path = dir.write("odd.gri", text);
        EXPECT_EQ(std::string(catch_geo([&] { irap::load_irap_classic(path); }).what()), want);
        EXPECT_EQ(std::string(catch_geo([&] { irap::parse_irap_classic(decode_latin1(text)); }).what()), want);
    }

    // Tokens that differ from the run but are plain decimals all the same.
    for (const char* other : {"1234.56789", "234.5678", "-234.5678", "12345.678", "1234.5678e1", "+1234.567"}) {
        const std::string text = grid_header(1, 3101) + run + other + tail;
        const SurfaceData d = irap::load_irap_classic(dir.write("other.gri", text));
        EXPECT_EQ(d.values(2999, 0), 1234.5678) << other;
        EXPECT_EQ(d.values(3000, 0), parse_f64(other).value) << other;
        EXPECT_EQ(d.values(3001, 0), 5.5) << other;
    }

    // A header token far longer than the read buffer is reported whole.
    const std::string huge(300000, '7');
    const std::string path = dir.write("huge.gri", "-996 1 5 " + huge + "x 1 2 3 4");
    EXPECT_EQ(std::string(catch_geo([&] { irap::load_irap_classic(path); }).what()),
              "parse error: IRAP classic: bad yinc '" + huge + "x': invalid float literal");

    // A header naming far more nodes than the file holds fails on the missing value;
    // one beyond the node budget, before any value.
    const std::string big = dir.write("big.gri", grid_header(16384, 16384) + "1 2 3");
    EXPECT_STREQ(catch_geo([&] { irap::load_irap_classic(big); }).what(),
                 "parse error: IRAP classic: missing grid value");
    const std::string huger = dir.write("huger.gri", grid_header(3000000000, 3000000000) + "1 2 3");
    EXPECT_STREQ(catch_geo([&] { irap::load_irap_classic(huger); }).what(),
                 "parse error: IRAP classic: 3000000000 x 3000000000 nodes exceed the limit of 268435456");
}

#if defined(REVAZUV_IRAP_SSE2)
TEST(IrapStream, LineWriterPlacesEveryValueWhateverTheArrayAlignment) {
    // Row-by-row values into column-major arrays of many shapes, starting at every
    // 16-byte place within a cache line; nothing outside the array is touched.
    for (std::size_t nrow : {8, 9, 12, 15, 16, 17, 23, 24, 31, 40}) {
        for (std::size_t ncol : {1, 2, 3, 7, 8, 9, 33}) {
            for (std::size_t shift : {0, 2, 4, 6}) {  // doubles past a 64-byte boundary
                const std::size_t n = nrow * ncol;
                std::vector<double> storage(n + 32, -1.0);
                std::size_t lead = 0;
                while (reinterpret_cast<std::uintptr_t>(storage.data() + lead) % 64 != 0) ++lead;
                double* data = storage.data() + lead + shift;
                irap::LineWriter writer(data, nrow, ncol);
                irap::LineSink sink = writer.sink();
                for (std::size_t j = 0; j < nrow; ++j)
                    for (std::size_t i = 0; i < ncol; ++i)
                        sink((i + j) % 5 == 4 ? 9999900.0 : static_cast<double>(i * 1000 + j));
                writer.finish();
                for (std::size_t i = 0; i < ncol; ++i) {
                    for (std::size_t j = 0; j < nrow; ++j) {
                        const double got = data[i * nrow + j];
                        if ((i + j) % 5 == 4)
                            EXPECT_TRUE(std::isnan(got)) << nrow << " " << ncol << " " << shift;
                        else
                            ASSERT_EQ(got, static_cast<double>(i * 1000 + j)) << nrow << " " << ncol << " " << shift;
                    }
                }
                for (std::size_t k = 0; k < lead + shift; ++k) ASSERT_EQ(storage[k], -1.0);
                for (std::size_t k = lead + shift + n; k < storage.size(); ++k) ASSERT_EQ(storage[k], -1.0);
            }
        }
    }
}
#endif

TEST(IrapStream, LoadReadsAPipe) {
    // No size is known up front: values are gathered as they arrive.
    ScratchDir dir;
    const std::string path = dir.path("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::string text = grid_header(300, 400);
    for (int k = 0; k < 120000; ++k) text += fmt::format("{}.25{}", k, k % 6 == 5 ? "\n" : " ");
    std::thread writer([&] { std::ofstream(path, std::ios::binary) << text; });
    SurfaceData d;
    try {
        d = irap::load_irap_classic(path);
    } catch (const GeoError& e) {
        ADD_FAILURE() << e.what();
    }
    writer.join();
    ASSERT_EQ(d.values.ncol(), 400u);
    ASSERT_EQ(d.values.nrow(), 300u);
    for (std::size_t k = 0; k < 120000; k += 997) EXPECT_EQ(d.values(k % 400, k / 400), static_cast<double>(k) + 0.25);
}

TEST(IrapStream, AStreamIsReadWithinTheBudget) {
    // A pipe of valid values longer than the budget: the reader stops at the budget
    // with the text every reader uses, and the writer sees the pipe closed.
    if (test_support::kSanitized) GTEST_SKIP() << "256 MiB through a pipe: release run only";
    ScratchDir dir;
    const std::string path = dir.path("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    std::uint64_t written = 0;
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::string chunk;
        for (int k = 0; k < 16384; ++k) chunk += "1.5 ";
        while (written < kMaxStreamBytes + (std::uint64_t{32} << 20)) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0) break;
            written += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
    });
    std::uint64_t tokens = 0;
    const GeoError e = catch_geo([&] {
        irap::FileTokens in(path);
        std::string_view tok;
        while (in.next(tok)) ++tokens;
    });
    writer.join();
    EXPECT_EQ(e.kind(), GeoKind::Io);
    EXPECT_STREQ(e.what(), ("I/O error: " + file_error_text(stream_too_long_text(), path)).c_str());
    EXPECT_LE(tokens * 4, kMaxStreamBytes);
    EXPECT_GT(tokens * 4, kMaxStreamBytes - (std::uint64_t{1} << 20));
    EXPECT_LT(written, kMaxStreamBytes + (std::uint64_t{32} << 20));

    // A device that never ends holds one endless token: refused at the budget too, the
    // buffer grown no further than the budget and a byte.
    if (::access("/dev/zero", R_OK) == 0) {
        EXPECT_STREQ(catch_geo([] { irap::load_irap_classic("/dev/zero"); }).what(),
                     "I/O error: not a regular file and longer than the 268435456 bytes read from one: '/dev/zero'");
    }
}

}  // namespace
}  // namespace revazuv
