#include "io/text_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/crs_xml.hpp"
#include "io/detect.hpp"
#include "io/las.hpp"
#include "io/petrel_tops.hpp"
#include "testing/files.hpp"
#include "io/tops_csv.hpp"
#include "io/well_path.hpp"

using namespace revazuv;

namespace {

// "Åsgard µs/ft à" in UTF-8: Å is C3 85 and à is C3 A0, bytes that are blanks in
// Latin-1 (NEL and the no-break space).
const std::string kUtf8 = "\xC3\x85sgard \xC2\xB5s/ft \xC3\xA0";
const std::string kLatin1 = "\xC5sgard \xB5s/ft \xE0";
const std::string kBom = "\xEF\xBB\xBF";

// The k-th blank-separated word of w.
std::string word(const std::string& w, int k) {
    std::size_t b = 0;
    for (int n = 0; n < k; ++n) b = w.find(' ', b) + 1;
    return w.substr(b, w.find(' ', b) - b);
}

}  // namespace

TEST(TextBytes, ByteOrderMarkDroppedUtf8KeptAnythingElseWindows1252) {
    const struct {
        std::string bytes;
        bool utf8;
        std::string text;  // decode_text
    } cases[] = {
        {"MD 100", true, "MD 100"},
        {kBom + "MD 100", true, "MD 100"},
        {kUtf8, true, kUtf8},
        {kBom + kUtf8, true, kUtf8},
        {kLatin1, false, kUtf8},
        {kBom + kLatin1, false, kUtf8},
        {"", true, ""},
        {kBom, true, ""},
        // Strict validation: an overlong form, a surrogate and a lone continuation
        // byte are not UTF-8, so the whole file is Windows-1252 (0x80 the euro sign,
        // 0x85 an ellipsis; the undefined 0x81 stays U+0081).
        {"\xC0\x80", false, "\xC3\x80\xE2\x82\xAC"},
        {"\xED\xA0\x80\x81", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC\xC2\x81"},
        {kUtf8 + "\x80", false, "\xC3\x83\xE2\x80\xA6sgard \xC3\x82\xC2\xB5s/ft \xC3\x83\xC2\xA0\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(text_bytes(c.bytes).encoding.utf8, c.utf8);
        EXPECT_EQ(decode_text(c.bytes), c.text);
    }
}

TEST(TextBytes, BlanksAndTrimmingFollowTheEncoding) {
    const TextEncoding utf8{true}, latin1{false};
    // In UTF-8 the bytes 0x85 and 0xA0 belong to other characters; U+0085 and U+00A0
    // themselves are still trimmed. In Windows-1252, 0xA0 is the no-break space and
    // 0x85 an ellipsis, no blank.
    EXPECT_FALSE(utf8.is_blank('\xA0'));
    EXPECT_TRUE(latin1.is_blank('\xA0'));
    EXPECT_FALSE(latin1.is_blank('\x85'));
    EXPECT_EQ(utf8.trim(" \xC2\xA0"
                        "D\xC3\xA0\xC2\x85 "),
              "D\xC3\xA0");
    EXPECT_EQ(latin1.trim(" \xA0"
                          "D\xE0\x85 "),
              "D\xE0\x85");
    EXPECT_EQ(utf8.to_utf8(kUtf8), kUtf8);
    EXPECT_EQ(latin1.to_utf8(kLatin1), kUtf8);
}

TEST(TextReaders, Utf8WithByteOrderMarkAndLatin1GiveTheSameTexts) {
    // Every text reader, one file content written twice: UTF-8 behind a byte-order mark
    // and Latin-1. The names, units and labels leave as the same UTF-8 text.
    test_support::TempDir dir;
    struct Read {
        const char* what;
        std::string (*content)(const std::string& word);  // the file, around a word
        std::vector<std::string> (*read)(const std::string& path);
    };
    const Read readers[] = {
        {"LAS 2.0",
         [](const std::string& w) {
             return "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n " + word(w, 0) + "." + word(w, 1) +
                    " : curve\n~A\n100 1\n";
         },
         [](const std::string& p) {
             const LogData d = las::load(p);
             return std::vector<std::string>{d.curves.at(0).mnemonic, d.curves.at(0).unit};
         }},
        {"LAS 3.0",
         [](const std::string& w) {
             return "~Version\n VERS. 3.0 :\n~Log_Definition\n DEPT.M :\n " + word(w, 0) + "." + word(w, 1) +
                    " :\n~Log_Data\n100 1\n";
         },
         [](const std::string& p) {
             const LogData d = las::load(p);
             return std::vector<std::string>{d.curves.at(0).mnemonic, d.curves.at(0).unit};
         }},
        {"tops CSV", [](const std::string& w) { return "name,md\n" + w + ",1000\n"; },
         [](const std::string& p) { return std::vector<std::string>{tops::load(p, "name", "md").at(0).name}; }},
        {"Petrel tops",
         [](const std::string& w) { return "BEGIN HEADER\nEND HEADER\n1 2 3 4 5 6 1500 8 Horizon \"" + w + "\" W\n"; },
         [](const std::string& p) { return std::vector<std::string>{petrel_tops::load(p).at(0).name}; }},
        {"well path",
         [](const std::string& w) {
             return "# WELL HEAD X: 1\n# WELL HEAD Y: 2\n# KB DATUM: 3\n# CRS: " + w + "\n0 1 2 0 0 0 0 0 0 0 0\n";
         },
         [](const std::string& p) { return std::vector<std::string>{*wellpath::load(p).crs}; }},
        {"CRS label", [](const std::string& w) { return "<CrsMeta><label> " + w + " </label></CrsMeta>"; },
         [](const std::string& p) { return std::vector<std::string>{crsmeta::load_label(p)}; }},
    };
    // The same words in UTF-8 and in a single-byte encoding: Latin-1 letters, and
    // Windows-1252 punctuation (quotes, an en dash, an ellipsis at a word's end, the euro
    // sign), which stay those characters.
    const struct {
        std::string utf8, single_byte, marker;
    } words[] = {
        {kUtf8, kLatin1, "\xC3\x85sgard"},
        {"\xE2\x80\x9CTop\xE2\x80\x93"
         "Brent\xE2\x80\xA6 \xE2\x82\xAC/m\xC2\xB3 end\xE2\x80\x9D",
         "\x93Top\x96"
         "Brent\x85 \x80/m\xB3 end\x94",
         "\xE2\x80\x9CTop\xE2\x80\x93"
         "Brent\xE2\x80\xA6"},
    };
    for (const auto& w : words) {
        for (const auto& r : readers) {
            SCOPED_TRACE(r.what);
            const std::vector<std::string> from_utf8 = r.read(dir.write("u", kBom + r.content(w.utf8)));
            const std::vector<std::string> from_single = r.read(dir.write("l", r.content(w.single_byte)));
            EXPECT_EQ(from_utf8, from_single);
            EXPECT_NE(from_utf8.front().find(w.marker), std::string::npos) << from_utf8.front();
        }
    }
    // The LAS names exactly: the trailing à (C3 A0) is not cut as a blank.
    const LogData d = las::load(dir.write("u.las", kBom + readers[0].content(kUtf8)));
    EXPECT_EQ(d.curves.at(0).mnemonic, "\xC3\x85sgard");
    EXPECT_EQ(d.curves.at(0).unit, "\xC2\xB5s/ft");
    EXPECT_EQ(petrel_tops::load(dir.write("p", kBom + readers[3].content(kUtf8))).at(0).name, kUtf8);
    // Detection reads the head the same way: a byte-order mark does not hide a LAS file.
    EXPECT_EQ(detect::detect(dir.write("u.txt", kBom + readers[0].content(kUtf8))), FormatKind::Las);
}
