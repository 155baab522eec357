/*
 * Checks format detection on whole files in a temporary directory, on decoded text given straight
 * to detect_text, and on the small helpers. File names are part of the tests: .txt has no entry in
 * the extension table and so leaves the result to the content, while a listed extension shows
 * whether the fallback ran. The line and character limits are probed just inside and just beyond
 * their edges.
 */
#include "io/detect.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using detect::detect_text;

// The files are all named a.txt, so a kind other than Unknown can come only from the content. Some
// fixtures also satisfy a weaker rule: the Irap grid's first line holds four numbers and would
// pass as a point row if the id were not tested first.
TEST(Detect, OneFixturePerKind) {
    struct Case {
        const char* file;
        std::string content;
        FormatKind want;
    } cases[] = {
        {"a.txt", "FSASCI 0 1 COMPUTED 0 1e30\nFSLIMI 0 20 100 110\nFSNROW 2 3\n1 2 3\n", FormatKind::Cps3Grid},
        {"a.txt", "->Fault A\n1.0 2.0 3.0\n4.0 5.0 6.0\n", FormatKind::Cps3Lines},
        {"a.txt", "-996 120 25.0 25.0\n0 2975 0 2975\n", FormatKind::IrapClassicGrid},
        {"a.txt", "1.0 2.0 3.0\n4.0 5.0 6.0\n", FormatKind::IrapClassicPoints},
        {"a.txt", "# Type: scattered data\n# Field: 1 x\n# Grid_size: 3 x 2\n1 2 3 1 1\n", FormatKind::EarthVisionGrid},
        {"a.txt", "\n# comment\n~VERSION INFORMATION\n VERS. 2.0 :\n", FormatKind::Las},
        {"a.txt",
         "# WELL TRACE FROM PETREL\n# WELL HEAD X: 1000\n"
         "      MD        X        Y        Z      TVD     DX     DY   AZIM    INCL   DLS\n",
         FormatKind::WellPath},
        {"a.txt", "# Petrel well tops\nVERSION 2\nBEGIN HEADER\n", FormatKind::PetrelTops},
        {"a.txt", "<?xml version=\"1.0\"?>\n<CrsMeta><Label>ED50</Label></CrsMeta>\n", FormatKind::CrsMetaXml},
        {"a.txt", "{\"type\": \"FeatureCollection\", \"features\": []}", FormatKind::GeoJson},
        {"a.txt", "\"Easting\",\"Northing\",\"TVD\"\n1,2,3\n", FormatKind::CsvPoints},
        {"a.txt", "hello world\n", FormatKind::Unknown},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        // Each write replaces a.txt, so the file must be classified before the next round.
        auto path = dir.write(c.file, c.content);
        EXPECT_EQ(detect::detect(path), c.want) << format_kind_name(c.want) << ":\n" << c.content;
    }
}

// Undecided text shows as nullopt here, since no extension is consulted. In "-996 -5 25.0 25.0"
// the sign makes parse_u64 fail, then the row test counts four numbers and gives points; with "abc
// def" at the end only two numbers remain. For "lon,lat,z" the first header is kept, and it lacks
// an x or easting name.
TEST(Detect, ContentRules) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<FormatKind> want;
    } cases[] = {
        {"irap id with unsigned second token", "-996 120 25.0 25.0", FormatKind::IrapClassicGrid},
        {"signed second token falls to the xyz test", "-996 -5 25.0 25.0", FormatKind::IrapClassicPoints},
        {"signed second token, not a row either", "-996 -5 abc def", std::nullopt},
        {"plus sign allowed", "-996 +120 1 1", FormatKind::IrapClassicGrid},
        {"xyz with comma and blank", "1.0,2.0 3.0", FormatKind::IrapClassicPoints},
        {"two numbers of three", "1.0 2.0 abc", std::nullopt},
        {"three numbers of the first four", "1 2 abc 4", FormatKind::IrapClassicPoints},
        {"comment lines are not data", "# 1 2 3\n! 4 5 6\n", std::nullopt},
        {"quoted csv header any case", "\"EASTING\",\"northing\",\"Tvd\"\n", FormatKind::CsvPoints},
        {"lon lat z is not points; a later header cannot help", "lon,lat,z\nx,y,z\n1,2,3\n", std::nullopt},
        {"arrow with FSLIMI is a grid", "->A\n1 2 3\nFSLIMI 0 1 0 1\n", FormatKind::Cps3Grid},
        {"arrow with GRID_SIZE is lines", "->A\n# Grid_size: 2 x 2\n", FormatKind::Cps3Lines},
        {"a bare arrow is an arrow", "->\n", FormatKind::Cps3Lines},
        {"a single '-' is not", "-\n", std::nullopt},
        {"petrel marks without banner", "BEGIN HEADER\nWell\nSurface\nMD\nType\nEND HEADER\n", FormatKind::PetrelTops},
        {"three petrel marks are not enough", "BEGIN HEADER\nWell\nSurface\nMD\nEND HEADER\n", std::nullopt},
        {"path header without columns", "# WELL HEAD X: 1\n# WELL HEAD Y: 2\n", std::nullopt},
        {"geojson needs a type key", "{\"features\": [], \"point\": 1}", std::nullopt},
        {"geojson array", "  [{\"type\": \"Feature\"}]", FormatKind::GeoJson},
        {"crs xml without the word", "<?xml version=\"1.0\"?><root/>", std::nullopt},
        {"bare crsmeta root", "<CRSMeta name=\"x\"/>", FormatKind::CrsMetaXml},
        {"empty", "", std::nullopt},
        {"blank lines only", "\n  \n\t\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_text(c.text), c.want) << c.name;
}

TEST(Detect, OnlyTheFirst160LinesAndBytesCount) {
    std::string blanks(160, '\n');
    EXPECT_EQ(detect_text(blanks + "~V\n"), std::nullopt);
    EXPECT_EQ(detect_text(std::string(159, '\n') + "~V\n"), FormatKind::Las);
    // The head test sees 512 characters: the GeoJSON type key after them is not seen.
    std::string far = "{";
    // Blanks after the brace count towards the 512 characters, since only leading ones are
    // trimmed.
    far.append(600, ' ').append("\"type\": \"Point\"}");
    std::string wide_line = "{\"a\":1,";
    // The same limit in text without blanks: 7 + 520 characters come before the type key.
    wide_line.append(520, 'x').append("\"type\":\"Point\"}");
    EXPECT_EQ(detect_text(wide_line), std::nullopt);
    EXPECT_EQ(detect_text(far), std::nullopt);
    // Latin-1 characters are two bytes in UTF-8 but one character of the 512.
    std::string latin = "{\"type\":\"x\",";
    // The opening text has 12 characters, so this brings the total to 502.
    latin.append(490, ' ');
    std::string wide;
    for (int k = 0; k < 5; ++k) wide += "\xC3\xA9";
    // Five accented letters and "point" bring the 502 characters to exactly 512, so the word is
    // just seen. In bytes the total is 517, and a limit counted in bytes would cut it off.
    EXPECT_EQ(detect_text(latin + wide + "point"), FormatKind::GeoJson);
    // The filler pushes "point" past character 512, and the type key alone is not enough.
    EXPECT_EQ(detect_text(latin + wide + "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx point"), std::nullopt);
}

TEST(Detect, FilesAndExtensions) {
    test_support::TempDir dir;
    // Content wins over the extension.
    EXPECT_EQ(detect::detect(dir.write("grid.las", "-996 3 1 1\n")), FormatKind::IrapClassicGrid);
    // Unrecognised content falls back to the extension, in any case.
    EXPECT_EQ(detect::detect(dir.write("x.GRI", "nothing here\n")), FormatKind::IrapClassicGrid);
    EXPECT_EQ(detect::detect(dir.write("noext", "nothing here\n")), FormatKind::Unknown);
    // A byte-order mark is dropped before the content is looked at, as every text
    // reader drops it: the GeoJSON content decides whatever the extension.
    const std::string geo = "\xEF\xBB\xBF{\"type\": \"FeatureCollection\", \"features\": []}";
    EXPECT_EQ(detect::detect(dir.write("bom.geojson", geo)), FormatKind::GeoJson);
    // Under .txt the fallback would give Unknown, so this check proves that the content decided;
    // the one before it would also pass by extension.
    EXPECT_EQ(detect::detect(dir.write("bom.txt", geo)), FormatKind::GeoJson);
    // UTF-8 content is read as UTF-8, also when the head read cuts a character in two;
    // Latin-1 content (invalid UTF-8) as Latin-1.
    std::string cut = "~Version\n";
    while (cut.size() < 65535) cut += "\xC3\xA9";
    // The text is 9 bytes followed by two-byte characters, 65535 bytes in all. Cutting at 65534
    // leaves half a character, which decode_head drops, giving 65533.
    EXPECT_TRUE(detect::decode_head(cut.substr(0, 65534)) == cut.substr(0, 65533));
    EXPECT_TRUE(detect::decode_head(cut) == cut);
    // A byte-order mark does not force UTF-8: the lone B5 is invalid there, so it is read as a
    // single-byte character and becomes C2 B5. The next check already holds the valid pair and
    // keeps it.
    EXPECT_EQ(detect::decode_head("\xEF\xBB\xBFMD \xB5s"), "MD \xC2\xB5s");
    EXPECT_EQ(detect::decode_head("\xEF\xBB\xBFMD \xC2\xB5s"), "MD \xC2\xB5s");
    // A LAS file whose first 160 lines are blank is decided by its extension.
    EXPECT_EQ(detect::detect(dir.write("late.las", std::string(200, '\n') + "~V\n")), FormatKind::Las);
    // The same content under .txt shows that the check before it got Las from the extension and
    // not from ~V.
    EXPECT_EQ(detect::detect(dir.write("late.txt", std::string(200, '\n') + "~V\n")), FormatKind::Unknown);
    // Binary content is not an error.
    EXPECT_EQ(detect::detect(dir.write("bin.dat", std::string("\x00\xFF\x01\x80", 4))), FormatKind::IrapClassicPoints);
    // Only the first 65,536 bytes are read.
    EXPECT_EQ(detect::detect(dir.write("long.txt", std::string(70000, ' ') + "~V\n")), FormatKind::Unknown);

    // A listed extension must not hide a missing file. The result is unused, because reaching FAIL
    // already means that nothing was thrown.
    try {
        detect::detect(dir.path("missing.las"));
        FAIL() << "a missing file was classified";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Io);
        // The whole message is compared, with the system's text for error 2 and the quoted path,
        // so a change of wording fails here.
        EXPECT_EQ(e.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("missing.las") + "'");
    }

    // No files are created, since detect_extension looks only at the path string. The Unknown rows
    // include a name whose only dot comes first, a dot in a directory name, a final dot with
    // nothing after it and an extension that is not valid UTF-8.
    struct Ext {
        const char* path;
        FormatKind want;
    } exts[] = {
        {"a.cps3grid", FormatKind::Cps3Grid},
        {"a.CPS3LINES", FormatKind::Cps3Lines},
        {"a.irap", FormatKind::IrapClassicGrid},
        {"a.xyz", FormatKind::IrapClassicPoints},
        {"a.Dat", FormatKind::IrapClassicPoints},
        {"a.irapclassicpoints", FormatKind::IrapClassicPoints},
        {"a.earthvisiongrid", FormatKind::EarthVisionGrid},
        {"dir/w.las", FormatKind::Las},
        {"w.wellpath", FormatKind::WellPath},
        {"t.tops", FormatKind::PetrelTops},
        {"c.xml", FormatKind::CrsMetaXml},
        {"g.json", FormatKind::GeoJson},
        {"g.GeoJSON", FormatKind::GeoJson},
        {"p.csv", FormatKind::CsvPoints},
        {"a.tar.las", FormatKind::Las},
        {".las", FormatKind::Unknown},
        {"dir.las/file", FormatKind::Unknown},
        {"trailing.", FormatKind::Unknown},
        {"a.txt", FormatKind::Unknown},
        {"a.l\xE9s", FormatKind::Unknown},
        {"", FormatKind::Unknown},
        {"dir/.hidden", FormatKind::Unknown},
    };
    for (const auto& e : exts) EXPECT_EQ(detect::detect_extension(e.path), e.want) << e.path;
}

TEST(Detect, BinaryHeadsAreNeverSniffedAsText) {
    // The head of a binary IRAP grid: big-endian Fortran records (marker 32, id -996,
    // ...) whose float bytes happen to hold 0x0A 0x7E, a "line" starting with '~'.
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL bytes; converted from a plain literal, the string would
    // be empty because the first byte is NUL. The ~VERSION line would give Las if this head were
    // sniffed.
    const std::string binary_irap =
        "\x00\x00\x00\x20\xFF\xFF\xFC\x1C\x00\x00\x01\x2C\x47\x0A\x7E\x33\x47\x0B\x1C\x40\x00\x00\x00\x20"
        "\n~VERSION\n"s;
    test_support::TempDir dir;
    EXPECT_EQ(detect::detect(dir.write("grid.gri", binary_irap)), FormatKind::IrapClassicGrid);
    EXPECT_EQ(detect::detect(dir.write("grid.bin", binary_irap)), FormatKind::Unknown);
    // Text content of its own kind with a NUL or another control byte in the head is binary too.
    EXPECT_EQ(detect::detect(dir.write("a.txt", "~V\n VERS. 2.0\x00 :\n"s)), FormatKind::Unknown);
    // Without the 0x02 byte, the x,y,z header would make this CsvPoints.
    EXPECT_EQ(detect::detect(dir.write("b.txt", "x,y,z\n1,2,3\x02\n")), FormatKind::Unknown);
    // Tabs, carriage returns, form feeds, a DOS end-of-file mark and Latin-1 / Windows
    // letters are text.
    EXPECT_EQ(detect::detect(dir.write("c.txt", "~V\r\n\tVERS.\f2.0 : \x96 \xB5s\n\x1A")), FormatKind::Las);

    EXPECT_TRUE(detect::looks_binary("a\0b"s));
    EXPECT_TRUE(detect::looks_binary("\x1B[0m"));
    // Only values below 0x20 can count as binary, so 0x7F and the bytes from 0x80 up pass as text.
    EXPECT_FALSE(detect::looks_binary("\t\n\v\f\r \x7F\x80\xFF\x1A"));
    // An empty file therefore goes through detect_text, which returns nothing, and then to its
    // extension.
    EXPECT_FALSE(detect::looks_binary(""));
}

TEST(Detect, Helpers) {
    // Runs of quotes are stripped at both ends, and the empty third name is kept, so later names
    // hold their column positions.
    EXPECT_EQ(detect::split_csv_header(" \"X\" ,Y,,\"\"z\"\" "), (std::vector<std::string>{"x", "y", "", "z"}));
    // A comma inside quotes still splits, leaving one quote on each half to be stripped.
    EXPECT_EQ(detect::split_csv_header("\"a,b\""), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(detect::has_xyz_columns({"id", "easting", "northing", "depth"}));
    EXPECT_FALSE(detect::has_xyz_columns({"X", "Y", "Z"}));  // names arrive lower-cased
    EXPECT_FALSE(detect::has_xyz_columns({"x", "y"}));
    // The second token is 2^64 - 1, the largest value that fits; the list below includes the next
    // higher one, which must fail.
    EXPECT_TRUE(detect::looks_like_irap_classic("  -996\t18446744073709551615 x"));
    for (const char* s : {"-996", "-996 +", "-996 18446744073709551616", "-996 1.5", "996 5", "-996.0 5"})
        EXPECT_FALSE(detect::looks_like_irap_classic(s)) << s;
    // nan and inf count as numbers, and a comma followed by a blank makes no extra piece.
    EXPECT_TRUE(detect::looks_like_xyz_row("nan, inf,-1e3"));
    // The literal is split so that the digit after each A0 byte is not read as part of the hex
    // escape.
    EXPECT_TRUE(
        detect::looks_like_xyz_row("1\xC2\xA0"
                                   "2\xC2\xA0"
                                   "3"));  // no-break spaces separate
    // Only a, b, c and 1 are examined, so one number is found.
    EXPECT_FALSE(detect::looks_like_xyz_row("a b c 1 2 3"));
    EXPECT_EQ(std::string(format_kind_name(FormatKind::Unknown)), "Unknown");
    EXPECT_EQ(static_cast<int>(FormatKind::CsvPoints), 10);
}
