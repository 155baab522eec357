/*
 * Checks the tops loader by writing small CSV files into a temporary directory, loading them and
 * comparing the records or the whole error text. Inputs that load are read through tops::load
 * directly. Failing ones go through a helper that turns a thrown GeoError into its text, so a
 * table of inputs can be checked by string equality.
 */
#include "io/tops_csv.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;

namespace {
// Returns a fixed text when nothing is thrown, so an input that unexpectedly loads shows up as a
// text mismatch. Exceptions of other types pass through.
std::string load_error(const std::string& path, const std::string& name = "name", const std::string& md = "md") {
    try {
        tops::load(path, name, md);
    } catch (const GeoError& e) {
        return e.text();
    }
    return "(no error)";
}
}  // namespace

TEST(TopsCsv, ReadsNamedColumns) {
    test_support::TempDir dir;
    // The lone byte E9 before the line end is not valid UTF-8, so the file is read as Latin-1 and
    // the last name comes out as the two bytes C3 A9.
    auto path = dir.write("tops.csv",
                          "well,md,name\r\n"
                          "A,1500.5, Top Reek\r\n"
                          "A, 1600 ,\"Base, Reek\"\r\n"
                          "A,1e3,\r\n"
                          "A,-inf,Caf\xE9\r\n");
    auto tops = tops::load(path, "name", "md");
    ASSERT_EQ(tops.size(), 4u);
    EXPECT_EQ(tops[0].name, " Top Reek");  // names are not trimmed
    EXPECT_EQ(tops[0].md, 1500.5);
    EXPECT_EQ(tops[1].name, "Base, Reek");
    EXPECT_EQ(tops[1].md, 1600);  // the MD is trimmed before parsing
    // A field that is present but empty is a valid name; "missing name" is for a record without
    // that field.
    EXPECT_EQ(tops[2].name, "");
    EXPECT_EQ(tops[2].md, 1000);
    EXPECT_EQ(tops[3].name, "Caf\xC3\xA9");
    EXPECT_EQ(tops[3].md, -INFINITY);

    EXPECT_TRUE(tops::load(dir.write("header.csv", "name,md\n"), "name", "md").empty());
    // The first matching header field is used.
    auto twice = tops::load(dir.write("twice.csv", "name,md,md\nA,1,2\n"), "name", "md");
    EXPECT_EQ(twice.at(0).md, 1);
}

TEST(TopsCsv, Errors) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"header names compare exactly", "Name,MD\nA,1\n", "not found: tops CSV: column 'name'"},
        {"blanks count in names", "name, md\nA,1\n", "not found: tops CSV: column 'md'"},
        {"empty file", "", "not found: tops CSV: column 'name'"},
        // Record errors name the file and the record's 1-based line.
        {"bad md", "name,md\nA,1\nB,abc\n", "parse error: tops CSV '{}': line 3: bad md 'abc': invalid float literal"},
        {"empty md", "name,md\n\nA, \n",
         "parse error: tops CSV '{}': line 3: bad md ' ': cannot parse float from empty string"},
        {"field count", "name,md\nA,1\nB\n",
         "parse error: tops CSV '{}': line 3: found record with 1 fields, but the header has 2 fields"},
        {"quoted name over two lines", "name,md\n\"A\nB\",1\nC,x\n",
         "parse error: tops CSV '{}': line 4: bad md 'x': invalid float literal"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.write("t.csv", c.text);
        EXPECT_EQ(load_error(path), fmt::format(fmt::runtime(c.want), path)) << c.name;
    }
    EXPECT_EQ(load_error(dir.path("missing.csv")),
              "I/O error: No such file or directory (os error 2): '" + dir.path("missing.csv") + "'");
}
