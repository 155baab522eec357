/*
 * Tests the well-path reader through small files written to a temporary directory, and the header
 * number parser directly on strings. One file mixes accepted and rejected lines to show which ones
 * become rows, and a table of incomplete files checks that each yields the same error text. The
 * error cases go through a helper that turns a thrown GeoError into its text.
 */
#include "io/well_path.hpp"

#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;

namespace {
const char* const kMissingMsg = "missing wellhead X/Y / KB header or no survey rows";

// Gives the error's text, or a marker that matches no expected message, so a load that wrongly
// succeeds shows up as a plain string mismatch.
std::string load_error(const std::string& path) {
    try {
        wellpath::load(path);
    } catch (const GeoError& e) {
        return e.text();
    }
    return "(no error)";
}
}  // namespace

// Of the lines after the header, the column names fail as numbers, the row with "abc" is dropped
// whole and the ten-number row is too short. That leaves the rows with md 0, 100 and 400.
TEST(WellPath, HeaderAndRows) {
    test_support::TempDir dir;
    auto path = dir.write("w.wellpath",
                          "# WELL TRACE FROM PETREL\r\n"
                          "# WELL NAME: A-1\n"
                          "# DATUM: mean sea level\n"
                          "# WELL HEAD X: 1000\n"
                          "# WELL HEAD Y: 2000 m\n"
                          "# KB DATUM: 30\n"
                          "# CRS: ED50 / UTM 31N\n"
                          "# UTM zone 32\n"
                          "=====================================================\n"
                          "      MD        X        Y        Z      TVD  DX  DY   AZIM_TN  INCL  DLS  AZIM_GN\n"
                          "=====================================================\n"
                          "0 1000 2000 30 0 0 0 0 0 0 0\n"
                          "  100\t1001  2002 -69.9 99.9 1 2 45 3 0.5 46  \n"
                          "200 1002 2004 -169 199 2 4 45 abc 0.5 46\n"   // a word among eleven pieces
                          "300 1003 2006 -269 299 3 6 45 4 0.5\n"        // ten numbers
                          "400 1004 2008 -369 399 4 8 45 5 0.5 47 99\n"  // twelve numbers: extra ignored
                          "\n");
    WellPath w = wellpath::load(path);
    EXPECT_EQ(w.head_x, 1000);
    EXPECT_EQ(w.head_y, 2000);
    EXPECT_EQ(w.kb, 30);
    // The later "UTM zone 32" line also matches the CRS keywords but must not replace the first
    // one.
    EXPECT_EQ(w.crs, "CRS: ED50 / UTM 31N");
    ASSERT_EQ(w.rows.size(), 3u);
    // The row at md 100 is written with a tab, doubled blanks and trailing blanks, so it also
    // covers the splitting.
    const TrajectoryRow r = w.rows[1];
    EXPECT_EQ(r.md, 100);
    EXPECT_EQ(r.x, 1001);
    EXPECT_EQ(r.y, 2002);
    EXPECT_EQ(r.z, 99.9 - 30);  // the TVD less the KB
    EXPECT_EQ(r.inclination, 3);
    // The azimuth is the eleventh number, 46, and not the 45 in the eighth column.
    EXPECT_EQ(r.azimuth, 46);
    EXPECT_EQ(w.rows[2].md, 400);
    EXPECT_EQ(w.rows[2].azimuth, 47);
}

TEST(WellPath, MissingPiecesFail) {
    test_support::TempDir dir;
    // Eleven numbers, the fewest that make a row, so the cases that include it fail for their
    // header alone.
    const std::string row = "0 1 2 3 4 5 6 7 8 9 10\n";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"no head x", "# WELL HEAD Y: 2\n# KB DATUM: 3\n" + row},
        {"no kb", "# WELL HEAD X: 1\n# WELL HEAD Y: 2\n# DATUM: mean sea level\n" + row},
        {"no rows", "# WELL HEAD X: 1\n# WELL HEAD Y: 2\n# KB DATUM: 3\n"},
        {"later empty head x", "# WELL HEAD X: 1\n# WELL HEAD Y: 2\n# KB DATUM: 3\n# WELL HEAD X:\n" + row},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        auto path = dir.write("bad.wellpath", c.text);
        // The case name is printed on failure because the cases share one file name and one
        // message.
        EXPECT_EQ(load_error(path), "parse error: wellpath '" + path + "': " + kMissingMsg) << c.name;
    }
    // A file that cannot be opened is reported as an I/O error with the system's reason, not as a
    // missing header.
    EXPECT_EQ(load_error(dir.path("none.wellpath")),
              "I/O error: No such file or directory (os error 2): '" + dir.path("none.wellpath") + "'");
}

TEST(WellPath, HeaderValue) {
    struct Case {
        const char* text;
        std::optional<double> want;
    } cases[] = {
        {"WELL HEAD X: 456.5 m", 456.5},
        {"KB DATUM = 25.4m", 25.4},
        {"WELL HEAD X:", std::nullopt},
        {"WELL HEAD X: 1,234.5", std::nullopt},
        {"WELL HEAD Y: (-12.5)", -12.5},
        {"A: b: 7", 7},
        {"X 3 4", 3},
        {"X: abc 4e2", 400},  // stripped pieces parse with an exponent in the middle
        {"X: 1e", 1},         // 'e' at the end is stripped
    };
    // In "1,234.5" the comma is inside the piece, where stripping does not reach, so it does not
    // parse and no value results. "A: b: 7" shows that the last colon counts, and "X 3 4" that the
    // first number wins.
    for (const auto& c : cases) EXPECT_EQ(wellpath::header_value(c.text), c.want) << c.text;
}
