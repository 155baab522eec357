/*
 * Tests the CSV reader on its own, then the helpers that load and split whole text files. Small
 * in-memory inputs fix the quoting, line-ending and header rules, and a large generated file
 * checks that streaming gives the same rows as parsing from memory. The text file tests cover
 * prefixes, complete reads, Latin-1 decoding and line splitting, with complete reads checked
 * against the standard library. Error cases compare full messages, because callers pass these
 * texts on.
 */
#include "io/csv.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "io/text_file.hpp"
#include "testing/files.hpp"

using namespace revazuv;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Header first, then every record.
Rows read_all(csv::Reader& r) {
    Rows out;
    auto take = [&](const csv::Record& rec) {
        std::vector<std::string> row;
        // Copies each field, because its view points into the record's buffer, which the next read
        // overwrites.
        for (std::size_t k = 0; k < rec.size(); ++k) row.emplace_back(rec[k]);
        out.push_back(std::move(row));
    };
    // The header is added even when it has no fields, so an empty input gives one empty row and
    // not zero rows.
    take(r.header());
    // One record serves for all rows, which also tests that nothing is left over from a longer row
    // before it.
    csv::Record rec;
    while (r.read_record(rec)) take(rec);
    return out;
}

// The reader does not copy the bytes, so it is used up here while s is still valid.
Rows read_bytes(std::string_view s) {
    auto r = csv::Reader::from_bytes(s);
    return read_all(r);
}

}  // namespace

TEST(CsvReader, DefaultSettings) {
    // Each case lists the header as its first row. Inputs are string views and the parser works by
    // length, so no terminating null is involved.
    struct Case {
        const char* name;
        std::string_view in;
        Rows want;
    } cases[] = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no trailing newline", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"crlf and lone cr", "a,b\r\n1,2\r3,4\r", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
        {"blanks kept", "a, b \n 1,2 \n", {{"a", " b "}, {" 1", "2 "}}},
        {"empty lines skipped", "\n\na,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
        {"quoted comma and newline", "a,b\n\"x,y\",\"l1\nl2\"\n", {{"a", "b"}, {"x,y", "l1\nl2"}}},
        {"doubled quote", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}},
        {"quote inside unquoted field", "a\nab\"c\n", {{"a"}, {"ab\"c"}}},
        {"text after closing quote", "a\n\"ab\"cd\n", {{"a"}, {"abcd"}}},
        {"empty quoted field", "a,b\n\"\",x\n", {{"a", "b"}, {"", "x"}}},
        {"unterminated quote ends at input end", "a\n\"abc", {{"a"}, {"abc"}}},
        {"byte-order mark dropped", "\xEF\xBB\xBFname,md\nA,1\n", {{"name", "md"}, {"A", "1"}}},
        {"empty input", "", {{}}},
        {"header only", "x,y,z\n", {{"x", "y", "z"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_bytes(c.in), c.want) << c.name;
}

TEST(CsvReader, FieldCountMustMatchHeader) {
    auto r = csv::Reader::from_bytes("a,b,c\n1,2,3\n\n4,5\n");
    r.header();
    csv::Record rec;
    ASSERT_TRUE(r.read_record(rec));
    EXPECT_EQ(rec.line(), 2u);
    try {
        r.read_record(rec);
        FAIL() << "short record accepted";
    } catch (const csv::Error& e) {
        EXPECT_EQ(e.kind(), csv::ErrorKind::UnequalLengths);
        EXPECT_EQ(e.message(), "line 4: found record with 2 fields, but the header has 3 fields");
        // The caller's context goes in front of the reader's text, so the row and line numbers
        // both survive in the final message.
        EXPECT_EQ(csv_error("tops CSV: row 1", e).text(),
                  "parse error: tops CSV: row 1: line 4: found record with 2 fields, but the header has 3 fields");
    }
}

TEST(CsvReader, Utf8ValidatedOnlyWhenAsked) {
    // A lone E9 byte is é in Latin-1 but an incomplete sequence in UTF-8, so the same input must
    // fail in one mode and pass in the other.
    const std::string_view bad = "x,y\n1,caf\xE9\n";
    auto strict = csv::Reader::from_bytes(bad);
    csv::Record rec;
    try {
        strict.read_record(rec);
        FAIL() << "invalid UTF-8 accepted";
    } catch (const csv::Error& e) {
        EXPECT_EQ(e.kind(), csv::ErrorKind::Utf8);
        EXPECT_EQ(e.message(), "line 2: invalid UTF-8 in field 2");
        EXPECT_EQ(csv_error("points CSV: row 0", e).kind(), GeoKind::Parse);
    }
    // Bytes mode hands the field over undecoded, so the E9 byte comes back as it is.
    auto bytes = csv::Reader::from_bytes(bad, csv::Encoding::Bytes);
    ASSERT_TRUE(bytes.read_record(rec));
    EXPECT_EQ(rec[1], "caf\xE9");

    // Validation covers the header too, so the failure comes before any record is asked for.
    auto bad_header = csv::Reader::from_bytes("\xFF,y\n");
    EXPECT_THROW(bad_header.header(), csv::Error);
}

TEST(CsvReader, MissingFileIsAnIoError) {
    test_support::TempDir dir;
    try {
        csv::Reader::open(dir.path("absent.csv"));
        FAIL() << "missing file opened";
    } catch (const csv::Error& e) {
        EXPECT_EQ(e.kind(), csv::ErrorKind::Io);
        GeoError g = csv_error("points CSV", e);
        EXPECT_EQ(g.kind(), GeoKind::Io);
        EXPECT_EQ(g.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("absent.csv") + "'");
    }
}

TEST(CsvReader, StreamingMatchesInMemoryAcrossChunkEdges) {
    // Records long enough that quoted fields, doubled quotes and CRLF pairs fall on
    // the 64 KiB refill boundaries somewhere.
    std::string text = "id,name,note\r\n";
    // The run of k % 13 letters varies the record length, so the chunk edges land at different
    // places within the records.
    for (int k = 0; k < 6000; ++k)
        text += std::to_string(k) + ",\"n," + std::to_string(k) + "\",\"say \"\"" + std::string(k % 13, 'x') +
                "\"\"\nend\"\r\n";
    test_support::TempDir dir;
    auto path = dir.write("big.csv", text);
    // Guards the test itself: a text that fitted in one chunk would never cross an edge.
    ASSERT_GT(text.size(), 3u * 65536u);
    auto streamed = csv::Reader::open(path);
    Rows a = read_all(streamed);
    Rows b = read_bytes(text);
    ASSERT_EQ(a.size(), 6001u);
    EXPECT_EQ(a, b);
    // Row 0 is the header, so record k sits at index k + 1 and index 5000 holds record 4999. As
    // 4999 = 13 * 384 + 7, its note has seven letters.
    EXPECT_EQ(a[5000],
              (std::vector<std::string>{"4999", "n,4999", "say \"" + std::string(4999 % 13, 'x') + "\"\nend"}));
}

// The whole file through the standard library: the reference the readers are
// compared with.
std::string plain_read(const std::string& path) {
    // Binary mode prevents any newline translation, so the bytes compare exactly.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TextFile, ReadsPrefixes) {
    test_support::TempDir dir;
    std::string big(200000, 'a');
    // A different last byte reveals a read that stops short or repeats a block, which a run of
    // equal letters would hide.
    big[199999] = 'z';
    auto path = dir.write("big.txt", big);
    EXPECT_EQ(read_file_prefix(path, 65536), big.substr(0, 65536));
    // A limit beyond the file size is not an error; the result is simply the whole file.
    EXPECT_EQ(read_file_prefix(path, 1u << 20), big);
    EXPECT_EQ(read_file_prefix(dir.write("small.txt", "abc"), 65536), "abc");
    EXPECT_EQ(read_file_prefix(dir.write("empty.txt", ""), 65536), "");
    try {
        read_file_prefix(dir.path("nope"), 16);
        FAIL();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.text(), "I/O error: No such file or directory (os error 2): '" + dir.path("nope") + "'");
    }
    try {
        // An empty name gives the path of the temporary directory itself, which exists but cannot
        // be read as a file.
        read_file_prefix(dir.path(""), 16);
        FAIL() << "a directory read as a file";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.text(), "I/O error: Is a directory (os error 21): '" + dir.path("") + "'");
    }
}

TEST(TextFile, ReadFileBytesGivesTheWholeFile) {
    test_support::TempDir dir;
    std::string big(200000, 'a');
    big[199999] = 'z';
    // Empty, short, exactly one growth step, several; and a /proc file, whose size is
    // reported as 0 so that the buffer grows as it reads.
    for (const std::string& path :
         {dir.write("empty.txt", ""), dir.write("small.txt", "abc"), dir.write("step.txt", std::string(65536, 'b')),
          dir.write("big.txt", big), std::string("/proc/self/cmdline")}) {
        const FileBytes bytes = read_file_bytes(path);
        // The process's command line stays the same between the two reads, so the /proc file can
        // be compared like the others.
        EXPECT_EQ(bytes.view(), plain_read(path)) << path;
        EXPECT_EQ(bytes.size(), bytes.view().size());
    }
    for (const auto& [path, text] : {std::pair{dir.path("nope"), std::string("No such file or directory (os error 2)")},
                                     std::pair{dir.path(""), std::string("Is a directory (os error 21)")}}) {
        try {
            (void)read_file_bytes(path);
            FAIL() << path;
        } catch (const GeoError& e) {
            EXPECT_EQ(e.text(), "I/O error: " + text + ": '" + path + "'");
        }
    }
}

TEST(TextFile, Latin1AndLines) {
    // Each byte from 80 up becomes two: E9 splits into its top two bits (C3) and low six bits
    // (A9). Byte 85 becomes C2 85, a control character, which tells Latin-1 from Windows-1252.
    EXPECT_EQ(decode_latin1("a\xE9\x85\xFF"), "a\xC3\xA9\xC2\x85\xC3\xBF");
    std::vector<std::string> lines;
    // A line feed takes at most one '\r' before it along, so "b\r\r\n" leaves "b\r". The last line
    // has no line feed and therefore keeps its '\r'.
    LineSplitter sp("a\r\n\nb\r\r\nc\r");
    std::string_view l;
    while (sp.next(l)) lines.emplace_back(l);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r", "c\r"}));
    // A final line feed ends the last line and does not start an empty one.
    LineSplitter trailing("x\n");
    ASSERT_TRUE(trailing.next(l));
    EXPECT_FALSE(trailing.next(l));
}
