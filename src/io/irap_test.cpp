/*
 * Checks the IRAP classic text format from both sides: the exact characters the writer produces,
 * and the lattice, values or error the reader gives back. Most reader tests parse a string
 * directly. Those concerned with bytes, paths or file replacement go through a scratch directory
 * and the load and save calls, and the last two tests send a surface through save and load and
 * compare. Expected error texts are spelled out in full, so rewording a message in the reader or
 * writer means changing them here too.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include "io/irap.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ScratchDir = test_support::TempDir;
// Stands for an undefined node, both as input to the writer and as a wanted result. NaN compares
// unequal to itself, so the tests look for it with std::isnan, not EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The counts are strings so that a test can pass ones that overflow or exceed the node limit. The
// fixed extents fit only the default shape: with ncol 2 and nrow 1, x ends at 10 + 5 * 1 = 15 and
// y at 20 + 5 * 0 = 20. Other shapes rely on the reader not comparing extents with counts.
std::string header(std::string_view nrow = "1", std::string_view ncol = "2", std::string_view yinc = "5") {
    // The arguments follow the text, not the parameter list: nrow and yinc stand on the first
    // line, ncol only on the third.
    return fmt::format("-996 {} 5 {}\n10 15 20 20\n{} 0 10 20\n0 0 0 0 0 0 0\n", nrow, yinc, ncol);
}

// The shapes are asserted first because the loop indexes b by the size of a. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expect_same_values(const Array2D<double>& a, const Array2D<double>& b) {
    ASSERT_EQ(a.ncol(), b.ncol());
    ASSERT_EQ(a.nrow(), b.nrow());
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a.data()[k]))
            EXPECT_TRUE(std::isnan(b.data()[k])) << k;
        else
            EXPECT_EQ(a.data()[k], b.data()[k]) << k;
    }
}

TEST(Irap, WritesTheExactText) {
    // The fields run xori, yori, xinc, yinc, ncol, nrow, rotation, yflip. The text has nrow near
    // its start and ncol on the third line, so a 2 x 1 grid shows up a swap.
    Lattice g{10, 20, 5, 5, 2, 1, 0, false};
    Array2D<double> v(2, 1);
    v(0, 0) = 1.5;
    v(1, 0) = kNaN;
    EXPECT_EQ(irap::format_irap_classic(g, v),
              "-996 1 5 5\n10 15 20 20\n2 0 10 20\n0  0  0  0  0  0  0\n1.5 9999900\n");

    ScratchDir dir;
    const std::string path = dir.path("g.gri");
    irap::save_irap_classic(path, g, v);
    EXPECT_EQ(test_support::read_all(path), "-996 1 5 5\n10 15 20 20\n2 0 10 20\n0  0  0  0  0  0  0\n1.5 9999900\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1);  // no temporary file left
}

TEST(Irap, WriterNumberTextAndLineBreaks) {
    // 13 values over a 13 x 1 grid: lines of 6, 6 and 1 values; flip sign on yinc.
    Lattice g{0.5, -0.0, 25, 0.25, 13, 1, 30, true};
    // With a single row, the column index is also the position in the file, which makes the breaks
    // after the 6th and 12th value easy to see.
    Array2D<double> v(13, 1);
    for (std::size_t i = 0; i < 13; ++i) v(i, 0) = static_cast<double>(i);
    // Large magnitudes are written out in digits without an exponent, negative zero keeps its
    // sign, and negative infinity is written as such and not as the undefined marker.
    v(1, 0) = 1e21;
    v(2, 0) = -0.0;
    v(3, 0) = -std::numeric_limits<double>::infinity();
    v(4, 0) = 0.1;
    // The x extent ends at 0.5 + 25 * 12 = 300.5. The flip puts a minus on yinc in the first line
    // only: the y extent uses the positive increment, since -0 + -0.25 * 0 would have stayed -0.
    EXPECT_EQ(irap::format_irap_classic(g, v),
              "-996 1 25 -0.25\n"
              "0.5 300.5 -0 0\n"  // -0 + 0.25 * 0 is +0
              "13 30 0.5 -0\n"
              "0  0  0  0  0  0  0\n"
              "0 1000000000000000000000 -0 -inf 0.1 5\n"
              "6 7 8 9 10 11\n"
              "12\n");

    // No nodes: no value lines.
    Lattice empty{1, 2, 3, 4, 0, 0, 0, false};
    // With a count of zero each extent ends at its origin, giving 1 1 and 2 2; taking count - 1
    // literally would have put the x end at 1 - 3 = -2.
    EXPECT_EQ(irap::format_irap_classic(empty, Array2D<double>()),
              "-996 0 3 4\n1 1 2 2\n0 0 1 2\n0  0  0  0  0  0  0\n");
}

TEST(Irap, WriterRefusesAShapeMismatchAndWritesNothing) {
    ScratchDir dir;
    const std::string path = dir.path("bad.gri");
    // Both shapes hold six nodes, so comparing totals would let this through; columns and rows
    // must be compared separately.
    GeoError e = catch_geo([&] {
        irap::save_irap_classic(path, Lattice{0, 0, 1, 1, 2, 3, 0, false}, Array2D<double>(3, 2));
    });
    EXPECT_EQ(e.kind(), GeoKind::GeometryMismatch);
    EXPECT_STREQ(e.what(), "geometry mismatch: save_irap_classic: values shape (3, 2) != grid (ncol=2, nrow=3)");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Irap, FailedWriteKeepsThePreviousFile) {
    ScratchDir dir;
    const std::string path = dir.write("keep.gri", "previous good grid");
    // A write that fails part way (a file-size limit, in a child process) leaves the
    // target as it was and no temporary file behind.
    const pid_t child = ::fork();
    // The limit is set in a child because it holds for the whole process and would otherwise also
    // stop the writes of later tests.
    ASSERT_GE(child, 0);
    // The child leaves through _exit on these paths, so it runs no destructors or exit handlers
    // and never returns into the test framework it shares with the parent.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Eight bytes is less than the first header line, "-996 1 1 1", so the write cannot
        // complete. With SIGXFSZ ignored, the write reports error 27 instead of the signal ending
        // the child.
        const rlimit lim{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // Exit code 0 means the expected error, 1 a GeoError of another kind or text, and 2 that
        // the save reported no error.
        try {
            irap::save_irap_classic(path, Lattice{0, 0, 1, 1, 1, 1, 0, false}, Array2D<double>(1, 1));
        } catch (const GeoError& e) {
            ::_exit(e.kind() == GeoKind::Io && e.text() == "I/O error: File too large (os error 27): '" + path + "'"
                        ? 0
                        : 1);
        }
        ::_exit(2);
    }
    int status = 0;
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal fails the test too.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test_support::read_all(path), "previous good grid");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 1);

    // A writable target is replaced whole, also without an extension.
    const std::string bare = dir.write("bare", "old");
    irap::save_irap_classic(bare, Lattice{0, 0, 1, 1, 1, 1, 0, false}, Array2D<double>(1, 1, 7.0));
    EXPECT_EQ(test_support::read_all(bare), "-996 1 1 1\n0 0 0 0\n1 0 0 0\n0  0  0  0  0  0  0\n7\n");
    // The two entries are keep.gri and bare, so neither save left an extra file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")), {}), 2);
}

TEST(Irap, ReadsHeaderAndValues) {
    // The file runs along the columns of one row before the next row starts, so node (1, 1) is the
    // fifth value: 1 + 1 + 3 * 1 = 5. The negative yinc comes back as increment 5 with yflip set.
    SurfaceData d = irap::parse_irap_classic(header("2", "3", "-5") + "1 2 3\n4 5 6\n");
    EXPECT_EQ(d.geometry, (Lattice{10, 20, 5, 5, 3, 2, 0, true}));
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(d.values(i, j), static_cast<double>(1 + i + 3 * j));
    EXPECT_TRUE(d.attributes.empty());

    // Negative xinc: positive increment, no flip; contradicting extents are not checked.
    SurfaceData x = irap::parse_irap_classic("-0996 1 -2.5 3 99 -99 7 7 1 45 1 2 0 0 0 0 0 0 0 8 surplus");
    // The id is read as a number, so -0996 passes. The origin 1 2 comes from the third header
    // group, not from the extents 99 and 7, and text after the last needed value is ignored.
    EXPECT_EQ(x.geometry, (Lattice{1, 2, 2.5, 3, 1, 1, 45, false}));
    EXPECT_EQ(x.values(0, 0), 8);
}

TEST(Irap, UndefinedMarker) {
    // The marker is a threshold: anything from 9999900 upwards, infinity included, becomes NaN,
    // while 9999899.9 just below it stays a value. Large negative numbers and negative infinity
    // are kept.
    SurfaceData d = irap::parse_irap_classic(header("1", "7") + "9999900 1e30 inf nan 9999899.9 -9999900 -inf");
    const double want[] = {kNaN, kNaN, kNaN, kNaN, 9999899.9, -9999900, -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < 7; ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(d.values(i, 0))) << i;
        else
            EXPECT_EQ(d.values(i, 0), want[i]) << i;
    }
}

TEST(Irap, RefusalTexts) {
    // The budget is inclusive: 16384 * 16384 = 268435456 gets as far as the missing value, while
    // one more row is refused. 4294967296 squared is 2^64, which no longer fits 64 bits and has
    // its own message. The header helper takes nrow first, but the message prints ncol first,
    // hence 16384 x 16385.
    const std::pair<std::string, const char*> cases[] = {
        {"", "parse error: IRAP classic: empty file"},
        {" \n\t ", "parse error: IRAP classic: empty file"},
        {"996 1 5 5", "parse error: IRAP classic: expected id -996, got 996"},
        {"abc 1 5 5", "parse error: IRAP classic: bad id flag 'abc': invalid digit found in string"},
        {"-99999999999999999999",
         "parse error: IRAP classic: bad id flag '-99999999999999999999': number too small to fit in target type"},
        {"-996 10.0 5 5", "parse error: IRAP classic: bad nrow '10.0': invalid digit found in string"},
        {"-996 -1 5 5", "parse error: IRAP classic: bad nrow '-1': invalid digit found in string"},
        {"-996", "parse error: IRAP classic: missing nrow"},
        {"-996 1 5 x", "parse error: IRAP classic: bad yinc 'x': invalid float literal"},
        {"-996 1 5 5 1 2 3 4 2 0 1 2 0 0 0 0 0 0", "parse error: IRAP classic: missing reserved value"},
        {header("1", "2") + "1", "parse error: IRAP classic: missing grid value"},
        {header("1", "2") + "1 1,5", "parse error: IRAP classic: bad grid value '1,5': invalid float literal"},
        {header("4294967296", "4294967296"), "parse error: IRAP classic: ncol*nrow overflows"},
        // No column or no row: no node to place, however large the other count.
        {header("4", "0"), "parse error: IRAP classic: zero node count"},
        {header("4611686018427387904", "0"), "parse error: IRAP classic: zero node count"},
        {header("0", "3") + "1 2 3", "parse error: IRAP classic: zero node count"},
        // Beyond the node budget of every grid reader: refused before any value.
        {header("3000000000", "3000000000") + "1 2 3",
         "parse error: IRAP classic: 3000000000 x 3000000000 nodes exceed the limit of 268435456"},
        {header("16385", "16384") + "1 2 3",
         "parse error: IRAP classic: 16384 x 16385 nodes exceed the limit of 268435456"},
        // Within the budget, a header naming far more nodes than the text holds fails on
        // the missing value without setting storage aside first.
        {header("16384", "16384") + "1 2 3", "parse error: IRAP classic: missing grid value"},
        {header("10000", "10000") + "1 2 x", "parse error: IRAP classic: bad grid value 'x': invalid float literal"},
    };
    // Each text is refused at the first token that fails, so a short case such as "996 1 5 5"
    // reports its id and not the header values absent after it.
    for (const auto& [text, want] : cases) {
        GeoError e = catch_geo([&] { irap::parse_irap_classic(text); });
        EXPECT_EQ(e.kind(), GeoKind::Parse) << text;
        EXPECT_STREQ(e.what(), want) << text;
    }
}

TEST(Irap, GridsWithoutNodesAreWrittenAtOnceAndRefusedOnReading) {
    // A grid with no column or no row, however large the other count: the writer
    // neither walks its rows nor sizes a buffer by its columns; the reader refuses the
    // text, which describes no node.
    const std::pair<std::uint64_t, std::uint64_t> shapes[] = {
        {0, std::uint64_t{1} << 62}, {std::uint64_t{1} << 36, 0}, {std::uint64_t{1} << 61, 0}, {0, 0}};
    for (const auto& [ncol, nrow] : shapes) {
        SCOPED_TRACE(fmt::format("{} x {}", ncol, nrow));
        const Lattice g{10, 20, 5, 5, ncol, nrow, 0, false};
        // The array has the same shape as the lattice, so the writer's shape check passes although
        // there are no elements.
        const Array2D<double> none(static_cast<std::size_t>(ncol), static_cast<std::size_t>(nrow));
        const std::string text = irap::format_irap_classic(g, none);
        // Four line ends are the four header lines; not even an empty value line follows.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
        EXPECT_STREQ(catch_geo([&] { irap::parse_irap_classic(text); }).what(),
                     "parse error: IRAP classic: zero node count");
    }
}

// The literal is cut after \xA0 and \x85 because a hex escape would otherwise take the digits that
// follow as part of itself.
TEST(Irap, LoadDecodesLatin1AndSplitsAtAnyWhiteSpace) {
    ScratchDir dir;
    // One token per line, no-break spaces (Latin-1 0xA0) and NEL (0x85) as separators.
    const std::string path = dir.write("odd.gri",
                                       "-996\n1\n5\xA0"
                                       "5\r\n10\x85"
                                       "15 20 20 2 0 10 20 0 0 0 0 0 0 0\n1.5\n9999900\n");
    SurfaceData d = irap::load_irap_classic(path);
    EXPECT_EQ(d.geometry, (Lattice{10, 20, 5, 5, 2, 1, 0, false}));
    EXPECT_EQ(d.values(0, 0), 1.5);
    EXPECT_TRUE(std::isnan(d.values(1, 0)));

    // A Latin-1 byte inside a token is reported as UTF-8 text.
    const std::string bad = dir.write("bad.gri", "-996 1 5 5\xE9");
    EXPECT_STREQ(catch_geo([&] { irap::load_irap_classic(bad); }).what(),
                 "parse error: IRAP classic: bad yinc '5\xC3\xA9': invalid float literal");

    GeoError missing = catch_geo([&] { irap::load_irap_classic(dir.path("none.gri")); });
    EXPECT_EQ(missing.kind(), GeoKind::Io);
    EXPECT_EQ(missing.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("none.gri") + "'");
}

TEST(Irap, BinaryGridIsNamedAsSuch) {
    // A binary IRAP grid starts with the big-endian record length 32 (00 00 00 20).
    ScratchDir dir;
    // The length is given because the bytes start with NUL; without it the string would be empty.
    const std::string bytes("\0\0\0\x20\xff\xff\xfc\x1c\0\0\0\x02", 12);
    const std::string path = dir.write("top.gri", bytes);
    const GeoError from_file = catch_geo([&] { irap::load_irap_classic(path); });
    EXPECT_EQ(from_file.kind(), GeoKind::Format);
    EXPECT_EQ(from_file.text(), "unsupported format: IRAP classic '" + path +
                                    "': the file is a binary grid; binary IRAP grids are not supported");
    // Parsing from text knows no path, so this message lacks the quoted file name that loading
    // adds.
    const GeoError from_text = catch_geo([&] { irap::parse_irap_classic(bytes); });
    EXPECT_EQ(from_text.kind(), GeoKind::Format);
    EXPECT_EQ(from_text.text(),
              "unsupported format: IRAP classic: the file is a binary grid; binary IRAP grids are not supported");
}

TEST(Irap, CompressedFileIsNamedAsSuchAndHeaderErrorsNameTheFile) {
    ScratchDir dir;
    // The {} in each wanted text is filled with the path in the loop. "BZh 1 5 5" shows that these
    // three letters alone do not make a file count as bzip2: it is read as text and fails on its
    // id.
    const struct {
        std::string bytes, want;
    } cases[] = {
        {std::string("\x1f\x8b\x08\x08\x8d\x1e\x65\x5f\x00\x03top.gri\x00\xcb", 20),
         "unsupported format: IRAP classic '{}': the file is gzip-compressed; decompress it first"},
        {std::string("\x28\xb5\x2f\xfd\x24\x05", 6),
         "unsupported format: IRAP classic '{}': the file is zstd-compressed; decompress it first"},
        {std::string("BZh91AY&SY\x01\x02", 12),
         "unsupported format: IRAP classic '{}': the file is bzip2-compressed; decompress it first"},
        {"BZh 1 5 5", "parse error: IRAP classic '{}': bad id flag 'BZh': invalid digit found in string"},
        {"996 1 5 5", "parse error: IRAP classic '{}': expected id -996, got 996"},
        {"", "parse error: IRAP classic '{}': empty file"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("g.gri", c.bytes);
        // fmt::runtime is needed because the format string comes from the table and cannot be
        // checked at compile time.
        EXPECT_EQ(catch_geo([&] { irap::load_irap_classic(path); }).text(), fmt::format(fmt::runtime(c.want), path));
    }
}

TEST(Irap, RoundTrip) {
    for (bool yflip : {false, true}) {
        Lattice g{456000.25, 6780000.5, 12.5, 25, 4, 3, 33.3, yflip};
        Array2D<double> v(4, 3);
        // Thirds have no finite decimal form, so exact equality after loading requires the writer
        // to give enough digits to restore the same double.
        for (std::size_t k = 0; k < v.size(); ++k) v.data()[k] = 1000.0 / 3.0 * static_cast<double>(k) - 7.1;
        v(2, 1) = kNaN;
        ScratchDir dir;
        const std::string path = dir.path("rt.gri");
        irap::save_irap_classic(path, g, v);
        SurfaceData back = irap::load_irap_classic(path);
        EXPECT_EQ(back.geometry, g);
        expect_same_values(v, back.values);
    }
}

TEST(Irap, RealRotatedGridReadsAndWritesBack) {
    REVAZUV_SHARED_OR_SKIP(path, "irap/topreek_rota.fgr");
    SurfaceData d = irap::load_irap_classic(path);
    EXPECT_EQ(d.geometry.ncol, 554u);
    EXPECT_EQ(d.geometry.nrow, 451u);
    EXPECT_EQ(d.geometry.rotation, 140.000015);
    EXPECT_EQ(d.geometry.xori, 468895.125);
    EXPECT_EQ(d.geometry.yori, 5932889.5);
    EXPECT_EQ(d.geometry.xinc, 20);
    EXPECT_EQ(d.geometry.yinc, 20);
    EXPECT_FALSE(d.geometry.yflip);

    // The file writes its undefined marker as 9999900.0000; count them in the text.
    const std::string text = test_support::read_all(path);
    // The search covers the raw text, header included, so the count equals the undefined nodes
    // only while the marker is spelled this way and appears just among the values.
    std::size_t markers = 0;
    for (std::size_t at = text.find("9999900.0000"); at != std::string::npos; at = text.find("9999900.0000", at + 1))
        ++markers;
    std::size_t nans = 0;
    for (double v : d.values) nans += std::isnan(v) ? 1 : 0;
    // Without this check, a file with no markers would pass the comparison below as 0 == 0.
    EXPECT_GT(markers, 0u);
    EXPECT_EQ(nans, markers);
    EXPECT_TRUE(std::isnan(d.values(0, 0)));  // the file's first value is the marker

    // The written text need not match the source file, whose markers carry decimals; only the
    // geometry and values must survive the second reading.
    ScratchDir dir;
    const std::string out = dir.path("back.gri");
    irap::save_irap_classic(out, d.geometry, d.values);
    SurfaceData back = irap::load_irap_classic(out);
    EXPECT_EQ(back.geometry, d.geometry);
    expect_same_values(d.values, back.values);
}

}  // namespace
}  // namespace revazuv
