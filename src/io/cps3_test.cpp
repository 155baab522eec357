#include "io/cps3.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <new>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"
#include "testing/scale.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;

const char* kGrid =
    "FSASCI 0 1 COMPUTED 0 1e30\n"
    "FSATTR 0 0\n"
    "FSLIMI 0 20 100 110\n"
    "FSNROW 2 3\n"
    "->Default Grid\n"
    "1 2 3\n"
    "4 5 6\n";

TEST(Cps3Grid, ReadsSizeLimitsAndValuesRowByRow) {
    SurfaceData d = cps3::parse_cps3_grid(kGrid);
    EXPECT_EQ(d.geometry, (Lattice{0, 100, 10, 10, 3, 2, 0, false}));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(d.values(i, j), static_cast<double>(1 + i + 3 * j)) << i << j;
    EXPECT_TRUE(d.attributes.empty());
}

TEST(Cps3Grid, IncrementRules) {
    struct Case {
        std::string header;
        double xinc, yinc;
    } cases[] = {
        {"FSXINC 5 -1\nFSLIMI 0 20 100 110\nFSNROW 2 3\n", 5, 10},  // -1 is not > 0: from the limits
        {"FSXINC 5\nFSLIMI 0 20 100 110\nFSNROW 2 3\n", 10, 10},    // one number: record ignored
        {"FSXINC 0 nan\nFSLIMI 0 20 100 110\nFSNROW 2 3\n", 10, 10},
        {"FSLIMI 0 20 100 110\nFSNROW 1 1\n", 1, 1},
        {"FSLIMI 20 0 110 100\nFSNROW 2 3\n", -10, -10},        // reversed extent
        {"FSLIMI 0 20 100 110 999\nFSNROW 2.9 3.7\n", 10, 10},  // counts truncated: nrow 2, ncol 3
    };
    for (const auto& c : cases) {
        SurfaceData d = cps3::parse_cps3_grid(c.header + "->\n");
        EXPECT_EQ(d.geometry.xinc, c.xinc) << c.header;
        EXPECT_EQ(d.geometry.yinc, c.yinc) << c.header;
    }
    SurfaceData t = cps3::parse_cps3_grid("FSLIMI 0 20 100 110\nFSNROW 2.9 3.7\n");
    EXPECT_EQ(t.geometry.nrow, 2u);
    EXPECT_EQ(t.geometry.ncol, 3u);
}

TEST(Cps3Grid, NullValues) {
    // FSASCI: the last number counts; a value within 1e-9 * |null| of it is undefined.
    SurfaceData d = cps3::parse_cps3_grid(
        "FSASCI 0 1 COMPUTED 0 -99999\nFSLIMI 0 5 0 1\nFSNROW 1 6\n->\n"
        "-99999 -99998.99999 -99998.9 1e30 -1e29 9.9e28\n");
    EXPECT_TRUE(std::isnan(d.values(0, 0)));
    EXPECT_TRUE(std::isnan(d.values(1, 0)));
    EXPECT_EQ(d.values(2, 0), -99998.9);
    EXPECT_TRUE(std::isnan(d.values(3, 0)));
    EXPECT_TRUE(std::isnan(d.values(4, 0)));
    EXPECT_EQ(d.values(5, 0), 9.9e28);

    // A null of 0: exactly 0 is undefined.
    SurfaceData z = cps3::parse_cps3_grid("FSASCI 0\nFSLIMI 0 1 0 1\nFSNROW 1 2\n->\n0 0.5\n");
    EXPECT_TRUE(std::isnan(z.values(0, 0)));
    EXPECT_EQ(z.values(1, 0), 0.5);
}

TEST(Cps3Grid, LenientDataPart) {
    // Missing values are undefined; words are dropped; FS lines in the data count;
    // further "->" lines and surplus values are ignored.
    SurfaceData d = cps3::parse_cps3_grid(
        "junk line\nF\nFSLIMI 0 3 0 1\nFSNROW 2 4\n-> name 7 8\n1 x 2\n\n->\nFS 3\n4 5 6 7 8 9 10 11 12\n");
    const double want[] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(d.values(k % 4, k / 4), want[k]) << k;

    SurfaceData few = cps3::parse_cps3_grid("FSLIMI 0 1 0 1\nFSNROW 2 2\n->\n1\n");
    EXPECT_EQ(few.values(0, 0), 1);
    EXPECT_TRUE(std::isnan(few.values(1, 0)));
    EXPECT_TRUE(std::isnan(few.values(1, 1)));

    // No "->" line: every node undefined.
    SurfaceData none = cps3::parse_cps3_grid("FSLIMI 0 1 0 1\nFSNROW 2 2\n1 2 3 4\n");
    for (double v : none.values) EXPECT_TRUE(std::isnan(v));
}

// A 300 x 300 header whose data part holds one value among 4000 blanks (built by
// appending: g++ 12 warns falsely on the same text built with operator+).
std::string one_value_among_blanks() {
    std::string text = "FSLIMI 0 1 0 1\nFSNROW 300 300\n->\n1";
    text.append(4000, ' ');
    text += '\n';
    return text;
}

TEST(Cps3Grid, Refusals) {
    const std::pair<std::string, const char*> cases[] = {
        {"FSLIMI 0 20 100 110\n->\n", "parse error: CPS-3 grid: missing FSNROW"},
        {"FSNROW 4\nFSLIMI 0 20 100 110\n->\n", "parse error: CPS-3 grid: missing FSNROW"},
        {"fsnrow 2 3\nFSLIMI 0 20 100 110\n->\n", "parse error: CPS-3 grid: missing FSNROW"},
        {"FSNROW 2 3\nFSLIMI 0 20 100\n->\n", "parse error: CPS-3 grid: missing FSLIMI"},
        {"FSNROW -1 5\nFSLIMI 0 20 100 110\n", "parse error: CPS-3 grid: zero node count"},
        {"FSNROW nan 5\nFSLIMI 0 20 100 110\n", "parse error: CPS-3 grid: zero node count"},
        {"FSNROW 1e30 2\nFSLIMI 0 20 100 110\n", "parse error: CPS-3 grid: nrow*ncol overflows"},
        {"FSNROW 65536 32769\nFSLIMI 0 1 0 1\n->\n1\n",
         "parse error: CPS-3 grid: 32769 x 65536 nodes exceed the limit of 268435456"},
        {"", "parse error: CPS-3 grid: missing FSNROW"},
        // Beyond the node budget of every grid reader (2^28 nodes), whatever follows.
        {"FSLIMI 0 0 1 0\nFSNROW 777777777 1\n->\n1",
         "parse error: CPS-3 grid: 1 x 777777777 nodes exceed the limit of 268435456"},
        {"FSLIMI 0 1 0 1\nFSNROW 40000 40000\n->\n1\n",
         "parse error: CPS-3 grid: 40000 x 40000 nodes exceed the limit of 268435456"},
        {"FSLIMI 0 1 0 1\nFSNROW 16385 16384\n",
         "parse error: CPS-3 grid: 16384 x 16385 nodes exceed the limit of 268435456"},
        // Within the budget, but more nodes than the file's values could describe: the
        // values are counted before anything is allocated (one value among many
        // blanks, words that are no numbers, "->" lines).
        {"FSLIMI 0 1 0 1\nFSNROW 10000 10000\n->\n1\n",
         "parse error: CPS-3 grid: 10000 x 10000 nodes exceed the limit of 65536 for 1 values"},
        {"FSLIMI 0 1 0 1\nFSNROW 300 300\n",
         "parse error: CPS-3 grid: 300 x 300 nodes exceed the limit of 65536 for 0 values"},
        {one_value_among_blanks(), "parse error: CPS-3 grid: 300 x 300 nodes exceed the limit of 65536 for 1 values"},
        {"FSLIMI 0 1 0 1\nFSNROW 300 300\n->\n1 x y z 2\n-> 3 4 5\n",
         "parse error: CPS-3 grid: 300 x 300 nodes exceed the limit of 65536 for 2 values"},
    };
    for (const auto& [text, want] : cases) {
        GeoError e = catch_geo([&] { cps3::parse_cps3_grid(text); });
        EXPECT_EQ(e.kind(), GeoKind::Parse) << text;
        EXPECT_STREQ(e.what(), want) << text;
    }
    // The header's own records are judged first.
    GeoError e = catch_geo([&] { cps3::parse_cps3_grid("FSNROW 65536 32768\n->\n"); });
    EXPECT_STREQ(e.what(), "parse error: CPS-3 grid: missing FSLIMI");
    // Read from a file, a header without its size (likely no CPS-3 grid) names the file.
    test_support::TempDir dir;
    const std::string path = dir.write("top.cps", "FSLIMI 0 20 100 110\n->\n");
    EXPECT_EQ(catch_geo([&] { cps3::load_cps3_grid(path); }).text(),
              "parse error: CPS-3 grid '" + path + "': missing FSNROW");
}

TEST(Cps3Grid, ShortFilesArePaddedWithinTheirValues) {
    // A header alone may name up to 2^16 nodes, all undefined.
    const SurfaceData bare = cps3::parse_cps3_grid("FSLIMI 0 1 0 1\nFSNROW 256 256\n");
    EXPECT_EQ(bare.values.size(), 65536u);
    for (double v : bare.values) ASSERT_TRUE(std::isnan(v));
    // Beyond that, 64 nodes per value: 2000 values may describe 128000 nodes.
    std::string text = "FSLIMI 0 1 0 1\nFSNROW 400 320\n->\n";
    for (int k = 0; k < 2000; ++k) text += "1.5\n";
    const SurfaceData padded = cps3::parse_cps3_grid(text);
    EXPECT_EQ(padded.values(1999 % 320, 1999 / 320), 1.5);
    EXPECT_TRUE(std::isnan(padded.values(2000 % 320, 2000 / 320)));
    text.resize(text.size() - 4);  // 1999 values for 128000 nodes: too few
    EXPECT_STREQ(catch_geo([&] { cps3::parse_cps3_grid(text); }).what(),
                 "parse error: CPS-3 grid: 320 x 400 nodes exceed the limit of 127936 for 1999 values");
}

TEST(Cps3Grid, BlanksUnderALargeHeaderAllocateNothing) {
    // A 16384 x 16384 header (2 GiB of nodes, within the node budget) over 9 MB of
    // blanks: refused for its values before the grid is allocated. The refusal is made
    // in a child whose address space holds far less than the grid.
    std::string text = "FSLIMI 0 1 0 1\nFSNROW 16384 16384\n->\n";
    text.append(std::size_t{9} << 20, ' ');
    text += "1\n";
    if (test_support::kSanitized) GTEST_SKIP() << "the address-space limit does not hold under the sanitizer";
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit lim{};
        ::getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = rlim_t{1} << 30;
        ::setrlimit(RLIMIT_AS, &lim);
        try {
            cps3::parse_cps3_grid(text);
        } catch (const GeoError& e) {
            ::_exit(std::string_view(e.what()) ==
                            "parse error: CPS-3 grid: 16384 x 16384 nodes exceed the limit of 65536 for 1 values"
                        ? 0
                        : 1);
        } catch (const std::bad_alloc&) {
            ::_exit(2);
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: another message, 2: the grid was allocated, 3: no refusal";
}

TEST(Cps3Grid, LoadReadsLatin1File) {
    test_support::TempDir dir;
    const std::string path = dir.write("g.cps3grid",
                                       "! \xE9tude\r\nFSLIMI 0 20 100 110\r\nFSNROW 2 3\r\n->\r\n1 2 3\xA0"
                                       "4 5 6\r\n");
    SurfaceData d = cps3::load_cps3_grid(path);
    EXPECT_EQ(d.values(0, 1), 4);  // 0xA0 separates
    EXPECT_EQ(catch_geo([&] { cps3::load_cps3_grid(dir.path("none")); }).kind(), GeoKind::Io);
}

TEST(Cps3Lines, Segments) {
    RingList r =
        cps3::parse_cps3_lines("1 2 3\n# c\n->a\n1 2 3\n4 5\n6 7 8 9\nFFATTR 1 2 3\n->\n  -> \n10, 11 12\n10 11 12\n");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (Ring{{1, 2, 3}, {6, 7, 8}}));
    EXPECT_TRUE(r[1].empty());
    EXPECT_EQ(r[2], (Ring{{10, 11, 12}}));  // "10," is not a number: two numbers only

    EXPECT_TRUE(cps3::parse_cps3_lines("1 2 3\n4 5 6\n").empty());
    EXPECT_EQ(cps3::parse_cps3_lines("->\n").size(), 1u);

    test_support::TempDir dir;
    EXPECT_EQ(cps3::load_cps3_lines(dir.write("l.cps3lines", "->\r\n1 2 3\r\n")), (RingList{{{1, 2, 3}}}));
    EXPECT_EQ(catch_geo([&] { cps3::load_cps3_lines(dir.path("none")); }).kind(), GeoKind::Io);
}

TEST(Cps3, HeaderNums) {
    EXPECT_EQ(cps3::header_nums("FSASCI 0 1 COMPUTED 0 -99999"), (std::vector<double>{0, 1, 0, -99999}));
    EXPECT_TRUE(cps3::header_nums("12 x").empty());
    EXPECT_TRUE(cps3::header_nums("").empty());
}

}  // namespace
}  // namespace revazuv
