/*
 * Drives the container writer, reader, merge and filter through real files in a test directory and
 * compares results byte by byte. Expected files are put together by helpers that do not go through
 * the writer: a bitwise CRC, a little-endian encoder, a preamble builder and direct zstd calls, so
 * a mistake in the library cannot also hide in the expectation. Tests of the reader put hand-made
 * headers and data on disk and check the error kind and its exact text; tests of the writer read
 * the whole file back or open it again. Many of them end by listing the directory, because a
 * failed or finished write must leave no temporary file. The later tests hold decoding to its
 * memory limits and check where a write places its data and how much of it moves.
 */
#include "testing/files.hpp"
#include "toolkit/container/format.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize
#include <zstd.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "toolkit/container/frame.hpp"
#include "toolkit/foundation/error.hpp"
#include "testing/shared_data.hpp"

namespace fs = std::filesystem;
using revazuv::AlgoError;
using revazuv::AlgoKind;
using revazuv::Bytes;
namespace format = revazuv::format;
using format::Entry;
using format::Section;

namespace {

// Reads in binary mode up to the end-of-stream iterator made by the empty braces. A file that
// cannot be opened gives an empty string rather than an error, so a comparison with expected
// contents is what reveals it.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The length comes from the view, so zero bytes inside the data
// are written too, and the stream closes on return, so an open that follows sees the complete
// contents.
void put(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Lowest byte first, whatever the host's own order: 0x01020304 gives the bytes 04 03 02 01, and a
// header length of 71 gives 47 00 00 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
    return s;
}

// CRC-32 bit by bit, apart from the table the library uses.
std::uint32_t crc_bitwise(std::string_view bytes) {
    // The register starts with all bits set and is inverted at the end, as CRC-32 requires. In the
    // inner loop, 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch. The cast to unsigned char keeps a byte above 0x7F
    // from being sign-extended into the upper bits.
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) {
        c ^= static_cast<unsigned char>(b);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A header as the writer ends it: the checksum of the text before it as its last key.
std::string with_checksum(std::string_view header) {
    // The checksum is taken over the complete text, closing brace included, and only then is that
    // brace dropped to make room for the new key. The text must therefore be an object that ends
    // in its brace and has at least one key, or the added comma would be invalid JSON. Padding to
    // eight digits makes the growth constant: 27 characters are added and one removed, so a
    // 45-byte header becomes 71 bytes.
    return fmt::format(R"({},"header_crc32":"{:08x}"}})", header.substr(0, header.size() - 1), crc_bitwise(header));
}

// A container assembled by hand: preamble, the given header text, then data.
std::string framed(std::string_view header, std::string_view data = "", char version = 1,
                   std::uint32_t app_version = 0) {
    // The preamble is 3 + 1 + 4 + 4 = 12 bytes. The length field is computed from the header as
    // given, so a malformed header still reaches the parser with a correct length; a test that
    // wants a wrong length builds its preamble itself.
    std::string out =
        std::string("OIO") + version + le32(app_version) + le32(static_cast<std::uint32_t>(header.size()));
    out += header;
    out += data;
    return out;
}

// A level-3 frame as files written before frames carried a checksum hold them.
Bytes zstd_frame(const Bytes& data) {
    // The buffer is first sized to zstd's worst case so that the call cannot run out of room, then
    // cut to the length it returns. ZSTD_compress records the content size but no content
    // checksum, which is what sets this frame apart from checked_frame.
    Bytes out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// The frame the writer makes: level 3, content size and content checksum.
Bytes checked_frame(const Bytes& data) {
    // Compressing in one call lets zstd know the total length and put it in the frame header
    // without being told. The result serves as the exact expected stored form, so a change to the
    // level or parameters the writer uses has to be made here as well.
    Bytes out(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    out.resize(ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size()));
    ZSTD_freeCCtx(c);
    return out;
}

// Gives n * 8 bytes, since each value is a double: 200000 values make 1600000 bytes. A slow sine
// with a small repeating step from k % 7 on top yields data that changes from value to value.
Bytes float_bytes(std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t k = 0; k < n; ++k) v[k] = 1500.0 + 40.0 * std::sin(0.001 * double(k)) + double(k % 7);
    Bytes b(n * sizeof(double));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Incompressible bytes.
Bytes noise(std::size_t n, std::uint64_t seed) {
    // A linear congruential generator whose top byte is used, because the low bits of such a
    // generator repeat after short periods. The same seed gives the same bytes on each run, so
    // stored sizes, and the tests that depend on their number of digits, are repeatable.
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        x = static_cast<std::uint8_t>(seed >> 56);
    }
    return b;
}

// Runs the callable and returns a copy of the AlgoError it throws. If nothing is thrown, the
// failure is recorded without ending the test, and the placeholder that comes back makes the
// caller's text comparison fail too. Exceptions of other types are not caught here, which
// WriteRefusesBeforeCreatingAnything relies on.
template <class F>
AlgoError error_of(F&& f) {
    try {
        f();
    } catch (const AlgoError& e) {
        return e;
    }
    ADD_FAILURE() << "expected an AlgoError";
    return AlgoError::not_found("<no error>");
}

Section section(std::string kind, std::string name, std::vector<std::string> tags, Bytes data,
                std::uint32_t version = 0) {
    return Section{std::move(kind), std::move(name), std::move(tags), std::move(data), version};
}

// A directory entry as a test wants it to appear. Offset and size are copied into the header
// unchecked, so they may overlap, run past the end of the file or overflow when added.
struct RawEntry {
    std::string kind, name;
    std::uint64_t offset, size;
};

// A header naming the given ranges, whatever they hold.
std::string fmt_header(const std::vector<RawEntry>& entries) {
    // Kind and name are inserted without JSON escaping, so they must hold no quotes, backslashes
    // or control characters. Format version 1 may omit the checksum, and the tags are left out
    // because the reader takes a missing list as empty.
    std::string h = R"({"format_version":1,"app":null,"sections":[)";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        if (k) h += ',';
        h += R"({"kind":")" + e.kind + R"(","name":")" + e.name + R"(","version":0,"offset":)" +
             std::to_string(e.offset) + R"(,"size":)" + std::to_string(e.size) + "}";
    }
    return h + "]}";
}

// The container a write from memory gives, assembled here without the writer: the
// preamble, the compact header, then each section's stored bytes back to back.
std::string whole_container(const std::string& app, std::uint32_t app_version,
                            const std::vector<std::pair<Entry, Bytes>>& stored) {
    using json = nlohmann::json;
    // Parsing and dumping the app value gives the compact form with sorted keys that the writer is
    // expected to store, so callers may pass it loosely spaced or unordered.
    std::string h = R"({"format_version":2,"app":)" + json::parse(app).dump() + R"(,"sections":[)";
    std::string data;
    for (std::size_t k = 0; k < stored.size(); ++k) {
        const auto& [e, b] = stored[k];
        // The offset is the amount of data gathered so far and so must be read before this
        // section's bytes are appended. For stored sizes 10, 0 and 7 the offsets come out as 0, 10
        // and 10. The offset and size inside the entry are not used, so callers can leave them
        // zero.
        h += fmt::format(R"({}{{"kind":{},"name":{},"tags":{},"version":{},"offset":{},"size":{}}})", k ? "," : "",
                         json(e.kind).dump(), json(e.name).dump(), json(e.tags).dump(), e.version, data.size(),
                         b.size());
        data.append(b.begin(), b.end());
    }
    return framed(with_checksum(h + "]}"), data, 1, app_version);
}

// The tests take path(), listing() and dir_ from the base class. They compare listing() with bare
// file names in alphabetical order, so expected lists here must be kept sorted.
class Container : public revazuv::test_support::TempDirTest {};

}  // namespace

// Pins the smallest file the writer makes: a 45-byte directory grows to 71 bytes with its
// checksum, and the 12-byte preamble brings it to 83. The same number is the data offset, since
// data would begin right after the header. A change in any of these sizes is a change of the file
// format.
TEST_F(Container, EmptyContainerIsEightyThreeBytes) {
    const auto p = path("empty.oproj");
    format::write(p, "null", 0x01020304, {});
    // Version 2: the header carries its checksum.
    const std::string header = with_checksum(R"({"format_version":2,"app":null,"sections":[]})");
    ASSERT_EQ(header.size(), 71u);
    EXPECT_EQ(slurp(p), std::string("OIO\x01", 4) + le32(0x01020304) + le32(71) + header);
    EXPECT_EQ(fs::file_size(p), 83u);
    EXPECT_EQ(listing(), std::vector<std::string>{"empty.oproj"});

    auto r = format::open(p);
    EXPECT_EQ(r.app_version(), 0x01020304u);
    EXPECT_EQ(r.data_offset(), 83u);
    EXPECT_EQ(r.header().format_version, 2u);
    EXPECT_EQ(r.header().app, "null");
    EXPECT_TRUE(r.header().sections.empty());
}

TEST_F(Container, FrameLaysOutHeaderAndSectionsBackToBack) {
    // Offsets and sizes given with the pairs are ignored; texts use JSON escaping.
    const std::string odd = "top \"A\"\\\n\x1f\xC3\xA9/\x7F";
    // The middle section is empty, so it shares its offset with the section after it. The last one
    // carries the largest 32-bit version, which would show up wrong if it passed through a signed
    // type.
    std::vector<std::pair<Entry, Bytes>> pairs = {
        {Entry{"surface", odd, {"a", "b"}, 3, 999, 999}, bytes_of("0123456789")},
        {Entry{"points", "empty", {}, 0, 5, 5}, Bytes{}},
        {Entry{"well", "w", {"t"}, 4294967295u, 0, 0}, bytes_of("abcdefg")},
    };
    const auto p = path("frame.oproj");
    // The app text is given with spaces and with "b" before "a"; the expected header has it
    // compact and sorted.
    format::write_raw(p, R"({ "b": 1, "a": [true, null, "x", 2.5, -3] })", 77, pairs);

    const std::string header = R"({"format_version":2,"app":{"a":[true,null,"x",2.5,-3],"b":1},"sections":[)"
                               R"({"kind":"surface","name":"top \"A\"\\\n\u001f)"
                               "\xC3\xA9/\x7F"
                               R"(","tags":["a","b"],"version":3,"offset":0,"size":10},)"
                               R"({"kind":"points","name":"empty","tags":[],"version":0,"offset":10,"size":0},)"
                               R"({"kind":"well","name":"w","tags":["t"],"version":4294967295,"offset":10,"size":7}]})";
    const std::string file = slurp(p);
    EXPECT_EQ(file, framed(with_checksum(header), "0123456789abcdefg", 1, 77));

    auto r = format::open(p);
    EXPECT_EQ(r.header().app, R"({"a":[true,null,"x",2.5,-3],"b":1})");
    ASSERT_EQ(r.header().sections.size(), 3u);
    std::vector<std::uint64_t> offsets, sizes;
    for (const auto& e : r.header().sections) {
        offsets.push_back(e.offset);
        sizes.push_back(e.size);
    }
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 10, 10}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10, 0, 7}));
    EXPECT_EQ(r.header().sections[0], (Entry{"surface", odd, {"a", "b"}, 3, 0, 10}));
    // These payloads are plain text rather than zstd frames, so only raw() can fetch them.
    // write_raw stores what it is given without looking inside.
    EXPECT_EQ(text_of(r.raw(odd)), "0123456789");
    EXPECT_EQ(text_of(r.raw("empty")), "");
    EXPECT_EQ(text_of(r.raw("w")), "abcdefg");
}

TEST_F(Container, SectionsRoundTripAsOneLevelThreeFrameEach) {
    // The inputs cover ordinary compressible data, an empty payload, a long run of zeros and a
    // text shorter than the overhead of many formats. Each is expected to be stored as exactly the
    // bytes of checked_frame, the 16 MiB of zeros included, so at that size the writer adds no
    // padding.
    std::vector<Section> sections = {
        section("surface", "grid", {"maps", "depth"}, float_bytes(200000), 2),
        section("well", "empty", {}, Bytes{}, 0),
        section("points", "zeros", {"maps"}, Bytes(16u << 20, 0), 1),  // far above any believed ratio
        section("blob", "text", {}, bytes_of("revazuv container"), 9),
    };
    const auto p = path("round.oproj");
    format::write(p, R"({"manifest":{"wells":[]}})", 5, sections);

    auto r = format::open(p);
    ASSERT_EQ(r.header().sections.size(), sections.size());
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        const Section& s = sections[k];
        const Entry& e = r.header().sections[k];
        // The stored size is taken from the entry itself, so this line checks the descriptive
        // fields and the offset only. The size is held down by comparing the stored bytes below
        // and by the file length after the loop.
        EXPECT_EQ(e, format::entry_of(s, next, e.size)) << s.name;
        next += e.size;
        const Bytes stored = r.raw(s.name);
        EXPECT_EQ(stored, checked_frame(s.data)) << s.name;
        EXPECT_EQ(ZSTD_getFrameContentSize(stored.data(), stored.size()), s.data.size()) << s.name;
        const Section back = r.read(s.name);
        EXPECT_EQ(back.kind, s.kind);
        EXPECT_EQ(back.tags, s.tags);
        EXPECT_EQ(back.version, s.version);
        EXPECT_TRUE(back.data == s.data) << s.name;
    }
    // The last section ends exactly at the end of the file: no gap between sections and nothing
    // after them.
    EXPECT_EQ(fs::file_size(p), r.data_offset() + next);
}

TEST_F(Container, RealFilesRoundTripAndFilterByTag) {
    const fs::path data = ::revazuv::test_support::shared_data_root();
    if (!fs::is_directory(data)) REVAZUV_SHARED_DATA_ABSENT() << "no shared data at " << data;
    std::vector<Section> sections;
    std::map<std::string, std::size_t> per_folder;
    // Folders that are absent are skipped, so the test runs on whatever part of the shared data is
    // there, as long as at least one file turns up.
    for (const char* folder : {"las", "irap", "points", "polygons"}) {
        if (!fs::is_directory(data / folder)) continue;
        std::vector<fs::path> files;
        for (const auto& f : fs::directory_iterator(data / folder))
            if (f.is_regular_file()) files.push_back(f.path());
        // A directory iterator promises no order. Sorting makes the order of sections, and with it
        // the file, the same from one run to the next.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            // The folder goes into the name as well as into the kind and the tag, so files with
            // the same name in two folders stay distinct when they are read by name.
            sections.push_back(
                section(folder, std::string(folder) + "/" + f.filename().string(), {folder}, bytes_of(slurp(f))));
            ++per_folder[folder];
        }
    }
    ASSERT_FALSE(sections.empty());
    const auto p = path("real.oproj");
    format::write(p, R"({"source":"shared data"})", 1, sections);

    {
        auto r = format::open(p);
        ASSERT_EQ(r.header().sections.size(), sections.size());
        for (const auto& s : sections) {
            const Section back = r.read(s.name);
            EXPECT_TRUE(back.data == s.data) << s.name;
            EXPECT_EQ(back.kind, s.kind);
        }
    }

    const auto las = path("las.oproj");
    // The predicate sees directory entries, not payloads, so filtering decides by tag without
    // decoding anything to answer it.
    format::filter_to(p, las,
                      [](const Entry& e) { return std::find(e.tags.begin(), e.tags.end(), "las") != e.tags.end(); });
    auto full = format::open(p);
    auto r = format::open(las);
    EXPECT_EQ(r.header().app, R"({"source":"shared data"})");
    EXPECT_EQ(r.app_version(), 1u);
    // If the "las" folder was absent, the map lookup creates a zero count, and the filtered
    // container is expected to be empty instead of the test failing.
    ASSERT_EQ(r.header().sections.size(), per_folder["las"]);
    for (const auto& e : r.header().sections) {
        EXPECT_EQ(e.kind, "las");
        EXPECT_EQ(r.raw(e.name), full.raw(e.name)) << e.name;  // copied, not recompressed
    }
}

TEST_F(Container, OpenRefusesWhatIsNotAContainer) {
    struct Case {
        const char* what;
        std::string bytes;
        AlgoKind kind;
        std::string detail;
    };
    const std::string pre = "OIO\x01" + le32(0);
    // Two limits separate the failures. With fewer than four bytes there is no magic and version
    // byte to judge, and the file is refused as not being a container. With those four present but
    // the preamble incomplete, at six or eight bytes here, it is an I/O error. The version 2 case
    // concerns the preamble's version byte, which is separate from format_version in the
    // directory. The last column number is also derived: the unfinished header has 20 characters,
    // so the parser stops at column 21.
    const std::vector<Case> cases = {
        {"empty file", "", AlgoKind::Parse, "not a .oproj file (truncated header)"},
        {"three bytes", "OIO", AlgoKind::Parse, "not a .oproj file (truncated header)"},
        {"bad magic", "OIX\x01" + le32(0) + le32(0), AlgoKind::Parse,
         "not a .oproj file (bad magic): '" + path("bad.oproj") + "'"},
        {"version 2", framed("{}", "", 2), AlgoKind::Parse,
         "unsupported .oproj format version 2 (this build reads \xE2\x89\xA4 1) \xE2\x80\x94 re-save with a newer "
         "writer"},
        {"six bytes", "OIO\x01" + std::string(2, '\0'), AlgoKind::Io,
         "failed to fill whole buffer: '" + path("bad.oproj") + "'"},
        {"no header length", pre, AlgoKind::Io, "failed to fill whole buffer: '" + path("bad.oproj") + "'"},
        {"header beyond the end", pre + le32(100) + R"({"format_version":1})", AlgoKind::Parse,
         ".oproj header truncated"},
        {"4 GiB header claimed", pre + le32(0xFFFFFFFFu) + "{}", AlgoKind::Parse, ".oproj header truncated"},
        {"header not JSON", framed("{\"format_version\":1,"), AlgoKind::Parse,
         "parse error at line 1, column 21: syntax error while parsing object key - unexpected end of input; "
         "expected string literal"},
    };
    for (const auto& c : cases) {
        const auto p = path("bad.oproj");
        put(p, c.bytes);
        const AlgoError e = error_of([&] { format::open(p); });
        EXPECT_EQ(e.kind(), c.kind) << c.what;
        EXPECT_EQ(e.detail(), c.detail) << c.what;
    }

    // A directory is refused with the same text as a file that is too short, whereas a missing
    // path reports the system's error with the path. text() is compared here, which puts the
    // error's kind in front of the detail.
    const AlgoError dir = error_of([&] { format::open(dir_.string()); });
    EXPECT_EQ(dir.text(), "parse error: not a .oproj file (truncated header)");
    const AlgoError missing = error_of([&] { format::open(path("nowhere.oproj")); });
    EXPECT_EQ(missing.text(), "I/O error: No such file or directory (os error 2): '" + path("nowhere.oproj") + "'");
}

TEST_F(Container, VersionByteZeroOpens) {
    const auto p = path("v0.oproj");
    put(p, framed(R"({"format_version":1,"app":null,"sections":[]})", "", 0, 12));
    auto r = format::open(p);
    EXPECT_EQ(r.app_version(), 12u);
    EXPECT_TRUE(r.header().sections.empty());
}

// The preamble and length are always right in this test, so what varies is the directory text
// alone. No data follows it, yet entries with nonzero sizes still open: ranges are checked when a
// section is fetched, not when the file is opened.
TEST_F(Container, HeaderReadingAcceptsEveryDocumentedForm) {
    struct Case {
        const char* what;
        std::string header;
        std::uint32_t format_version;
        std::string app;
        std::vector<Entry> sections;
    };
    // The array form has no keys, so position decides the meaning: version, app and sections for
    // the header; kind, name, tags, version, offset and size for an entry. Object and array forms
    // may be mixed between the two levels. Repeating an unknown key, such as "more", is accepted,
    // while repeating a known one is refused, as the next test shows. Inside app a repeated key
    // keeps its last value.
    const std::vector<Case> cases = {
        {"format_version not checked beyond its checksum",
         with_checksum(R"({"format_version":7,"sections":[]})"),
         7,
         "null",
         {}},
        {"a version from before the checksum", R"({"format_version":0,"sections":[]})", 0, "null", {}},
        {"defaults and any key order",
         R"({"sections":[{"size":3,"offset":1,"version":5,"name":"n","kind":"k"}],"format_version":1})",
         1,
         "null",
         {Entry{"k", "n", {}, 5, 1, 3}}},
        {"checksum of the header without its key",
         with_checksum(
             R"({"format_version":1,"app":[1],"sections":[{"kind":"k","name":"n","version":0,"offset":0,"size":0}]})"),
         1,
         "[1]",
         {Entry{"k", "n", {}, 0, 0, 0}}},
        {"unknown keys at both levels (one three edits from the checksum's)",
         R"({"extra":{"deep":[1,{"x":null}]},"format_version":1,"app":{"z":1,"a":{"y":[]}},)"
         R"("sections":[{"kind":"k","name":"n","colour":"red","tags":["t"],"version":4,"offset":0,"size":0}],)"
         R"("more":[],"more":2,"header_c":0,"xheader_crc32yz":0})",
         1,
         R"({"a":{"y":[]},"z":1})",
         {Entry{"k", "n", {"t"}, 4, 0, 0}}},
        {"positional arrays",
         R"([1,{"b":[1,2]},[["k","n",["t1","t2"],2,5,6]]])",
         1,
         R"({"b":[1,2]})",
         {Entry{"k", "n", {"t1", "t2"}, 2, 5, 6}}},
        {"object header, positional entry",
         R"({"format_version":1,"sections":[["k","n",[],0,0,0]],"app":"x"})",
         1,
         R"("x")",
         {Entry{"k", "n", {}, 0, 0, 0}}},
        {"keys repeated inside app", R"({"format_version":1,"app":{"a":1,"a":2},"sections":[]})", 1, R"({"a":2})", {}},
        {"whitespace and lines", "{\n  \"format_version\" : 1 ,\r\n\t\"sections\" : [ ] }\n", 1, "null", {}},
    };
    for (const auto& c : cases) {
        const auto p = path("h.oproj");
        put(p, framed(c.header));
        // The try block sits inside the loop so that one refused header is reported under its own
        // description and the remaining cases still run.
        try {
            auto r = format::open(p);
            EXPECT_EQ(r.header().format_version, c.format_version) << c.what;
            EXPECT_EQ(r.header().app, c.app) << c.what;
            EXPECT_EQ(r.header().sections, c.sections) << c.what;
            EXPECT_EQ(r.data_offset(), 12 + c.header.size()) << c.what;
        } catch (const AlgoError& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

TEST_F(Container, HeaderReadingRefusesWrongShapes) {
    // The app value nests 130 arrays. The text before it is 40 characters long, so the reported
    // column 168 is its 128th opening bracket, where the limit takes effect.
    std::string deep_app =
        R"({"format_version":1,"sections":[],"app":)" + std::string(130, '[') + std::string(130, ']') + "}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"sections":[]})", "missing field `format_version` at line 1, column 15"},
        {R"({"format_version":1})", "missing field `sections` at line 1, column 20"},
        {R"({"format_version":1,"sections":[],"sections":[]})", "duplicate field `sections` at line 1, column 44"},
        {R"({"format_version":1,"sections":[{"kind":"a","kind":"b"}]})", "duplicate field `kind` at line 1, column 50"},
        {R"({"format_version":1,"sections":[{"kind":"k","name":"n","version":0,"size":1}]})",
         "missing field `offset` at line 1, column 76"},
        {R"({"format_version":1,"sections":[{"kind":"k","name":"n","offset":0,"size":1}]})",
         "missing field `version` at line 1, column 75"},
        {R"({"format_version":"1","sections":[]})", "invalid type: string \"1\", expected u32 at line 1, column 21"},
        {R"({"format_version":-1,"sections":[]})", "invalid value: integer `-1`, expected u32 at line 1, column 20"},
        {R"({"format_version":4294967296,"sections":[]})",
         "invalid value: integer `4294967296`, expected u32 at line 1, column 28"},
        {R"({"format_version":1.5,"sections":[]})",
         "invalid type: floating point `1.5`, expected u32 at line 1, column 21"},
        {R"({"format_version":1,"sections":[{"kind":"k","name":"n","version":0,"offset":-5,"size":0}]})",
         "invalid value: integer `-5`, expected u64 at line 1, column 78"},
        {R"({"format_version":1,"sections":{}})", "invalid type: map, expected a sequence at line 1, column 32"},
        {R"({"format_version":1,"sections":[{"kind":"k","name":"n","tags":"t","version":0,"offset":0,"size":0}]})",
         "invalid type: string \"t\", expected a sequence at line 1, column 65"},
        {R"({"format_version":1,"sections":[{"kind":7}]})",
         "invalid type: integer `7`, expected a string at line 1, column 41"},
        {R"({"format_version":1,"sections":[null]})", "invalid type: null, expected struct Entry at line 1, column 36"},
        {R"("text")", "invalid type: string \"text\", expected struct Header at line 1, column 6"},
        {R"([1,null])", "invalid length 2, expected struct Header with 3 elements at line 1, column 8"},
        {R"([1,null,[],4])", "invalid length 4, expected struct Header with 3 elements at line 1, column 12"},
        {R"([1,null,[["k","n",[],0,0]]])",
         "invalid length 5, expected struct Entry with 6 elements at line 1, column 25"},
        {"{\n\"format_version\": true,\n\"sections\": []}",
         "invalid type: boolean `true`, expected u32 at line 2, column 22"},
        {deep_app, "recursion limit exceeded at line 1, column 168"},
        {R"({"format_version":1,"sections":[]} x)",
         "parse error at line 1, column 36: syntax error while parsing value - invalid literal; last read: "
         "'\"sections\":[]} x'; "
         "expected end of input"},
        {"{\"format_version\":1,\"sections\":[{\"kind\":\"\xFF\"}]}",
         "parse error at line 1, column 42: syntax error while parsing value - invalid string: ill-formed UTF-8 "
         "byte; last read: '\"\xFF'"},
    };
    for (const auto& [header, message] : cases) {
        const auto p = path("h.oproj");
        put(p, framed(header));
        const AlgoError e = error_of([&] { format::open(p); });
        EXPECT_EQ(e.kind(), AlgoKind::Parse) << header;
        EXPECT_EQ(e.detail(), message) << header;
    }

    // Nesting within the limit is fine.
    const auto p = path("nested.oproj");
    // Nested empty arrays are already in compact form, so the value must come back identical to
    // what was written.
    const std::string app = std::string(100, '[') + std::string(100, ']');
    put(p, framed(R"({"format_version":1,"sections":[],"app":)" + app + "}"));
    EXPECT_EQ(format::open(p).header().app, app);
}

// Damages each bit of the directory in turn and opens the file again. A header that still reads
// would have to equal the original, and the counts below then demand that none reads at all.
TEST_F(Container, EveryFlippedBitOfTheHeaderIsRefusedOrChangesNothing) {
    const auto p = path("flip.oproj");
    format::write(
        p, R"({"unit":"Metres"})", 2,
        {section("well", "W1", {"t"}, bytes_of("payload"), 2), section("surface", "grids/top", {}, bytes_of("z"), 2)});
    const std::string file = slurp(p);
    const format::Header original = format::open(p).header();
    const std::size_t end = static_cast<std::size_t>(format::open(p).data_offset());
    std::size_t refused = 0, same = 0;
    // Starts after the 12-byte preamble, because the checksum covers the header text alone. It
    // stops at the data offset, since damage to a payload is for the frame's own checksum to find.
    for (std::size_t at = 12; at < end; ++at)
        for (int bit = 0; bit < 8; ++bit) {
            // Each round starts from a fresh copy of the intact file, so only one bit is ever
            // wrong at a time.
            std::string flipped = file;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            put(p, flipped);
            try {
                const format::Header h = format::open(p).header();
                // A header that still reads must be the same one.
                EXPECT_EQ(h.sections, original.sections) << at << ":" << bit;
                EXPECT_EQ(h.app, original.app) << at << ":" << bit;
                ++same;
            } catch (const AlgoError& e) {
                EXPECT_EQ(e.kind(), AlgoKind::Parse) << at << ":" << bit;
                ++refused;
            }
        }
    // The header says by its version that it carries the checksum, and a damaged key
    // name is recognised as one: no single flip leaves a header that reads.
    EXPECT_EQ(same, 0u);
    EXPECT_EQ(refused, (end - 12) * 8);

    // A checksum that does not match, or that is not the header's last key, is refused;
    // so is a header of a version that carries the checksum without it, and one with a
    // key a byte or two from the checksum's (a damaged name must not turn the check off).
    const std::string body = R"({"format_version":1,"app":null,"sections":[]})";
    const std::string good = with_checksum(body);
    // The first entry overwrites the last checksum digit with 0, so the body must be one whose
    // checksum does not end in 0. In the third, the checksum is made for a text with a space
    // between the brackets, at index 43, and the space is then removed: the JSON value is the same
    // but the text is not, so the checksum must cover the text. The last is an array header, which
    // has no place for a key, yet claims version 2.
    std::vector<std::string> bad_headers = {
        good.substr(0, good.size() - 3) + "0\"}",
        R"({"format_version":1,"header_crc32":"00000000","app":null,"sections":[]})",
        with_checksum(R"({"format_version":1,"app":null,"sections":[ ]})").replace(43, 1, ""),
        R"({"format_version":2,"app":null,"sections":[]})",
        R"([2,null,[]])",
    };
    // These names carry the correct checksum value, so they are refused for the name alone, in
    // version 1 as well as version 2. Keys further away, such as "header_c" in the earlier test of
    // accepted forms, are treated as unknown and ignored; the two lists together mark the
    // boundary.
    for (const char* key : {"header_crc33", "Header_crc32", "header-crc32", "headercrc32", "header_crc3", "header_crc",
                            "header__crc32", "xheader_crc32x", R"(header_crc32\u0000)"})
        for (const char* version : {"1", "2"})
            bad_headers.push_back(fmt::format(R"({{"format_version":{},"app":null,"sections":[],"{}":"{:08x}"}})",
                                              version, key, crc_bitwise(body)));
    for (const std::string& bad : bad_headers) {
        put(p, framed(bad));
        EXPECT_EQ(error_of([&] { format::open(p); }).text(), "parse error: .oproj header corrupt") << bad;
    }
    put(p, framed(good));
    EXPECT_NO_THROW(format::open(p));
    // Only the version that always carries the checksum must carry it: any other number
    // is taken as it stands, as before.
    put(p, framed(R"({"format_version":7,"app":null,"sections":[]})"));
    EXPECT_NO_THROW(format::open(p));
}

// One open reader serves the whole test. Entries with impossible ranges sit in the same directory
// as good ones and must not get in their way, and a failed access must leave the reader able to
// serve the next.
TEST_F(Container, SectionAccessChecksRangesAndFrames) {
    const Bytes good = zstd_frame(bytes_of("first"));
    const Bytes other = zstd_frame(bytes_of("second"));
    // A zstd frame declaring 2^40 bytes of content but holding one raw byte.
    const std::string liar = std::string("\x28\xB5\x2F\xFD\xC0\x00", 6) +
                             std::string("\x00\x00\x00\x00\x00\x01\x00\x00", 8) + std::string("\x09\x00\x00x", 4);
    // The data is "hello" at 0, then the two frames and the frame with the false size, back to
    // back. g, o and l are the offsets where these three begin.
    const std::string data = "hello" + text_of(good) + text_of(other) + liar;
    const std::size_t g = 5, o = g + good.size(), l = o + other.size();
    // Several entries deliberately describe the same bytes. "wraps" has an offset of 2^64 - 1 and
    // a size of 2, whose 64-bit sum is 1, so a range check that adds them without care would
    // accept it. "huge" has a size of 2^63, which turns negative as a signed 64-bit number. "cut"
    // stops one byte before its frame ends.
    const std::string header = fmt_header({
        {"blob", "plain", 0, 5},
        {"grid", "dup", g, good.size()},
        {"points", "dup", o, other.size()},
        {"grid", "past", 3, 1000},
        {"grid", "wraps", 18446744073709551615ull, 2},
        {"grid", "huge", 0, 9223372036854775808ull},
        {"grid", "liar", l, liar.size()},
        {"grid", "cut", g, good.size() - 1},
        {"grid", "nothing", 0, 0},
        {"grid", "two frames", g, good.size() + other.size()},
    });
    const auto p = path("ranges.oproj");
    put(p, framed(header, data));
    auto r = format::open(p);

    EXPECT_EQ(text_of(r.raw("plain")), "hello");
    EXPECT_EQ(r.raw("dup"), good);  // the first of two with that name
    // The sum of declared sizes is checked before this first decode and has to let it pass,
    // although "liar" declares 2^40 bytes and other entries point outside the file. Such a section
    // is refused when it is itself read.
    EXPECT_EQ(text_of(r.read("dup").data), "first");
    EXPECT_EQ(r.read("dup").kind, "grid");
    EXPECT_EQ(r.raw_at(2), other);
    EXPECT_EQ(text_of(r.read_at(2).data), "second");
    EXPECT_EQ(r.read_at(2).kind, "points");
    // One section may hold more than one frame; their contents are joined in order.
    EXPECT_EQ(text_of(r.read("two frames").data), "firstsecond");

    struct Case {
        std::string name;
        bool decompress;
        AlgoKind kind;
        std::string detail;
    };
    // An unknown name is NotFound, a range outside the file is "truncated" whether or not decoding
    // was asked for, and bytes that do not decode are "corrupt". "plain" can be fetched raw but
    // not read. "nothing" has zero stored bytes and so no frame at all, unlike an empty payload,
    // which the writer stores as a small frame.
    const std::vector<Case> cases = {
        {"missing", false, AlgoKind::NotFound, "section 'missing'"},
        {"missing", true, AlgoKind::NotFound, "section 'missing'"},
        {"plain", true, AlgoKind::Parse, "section 'plain' corrupt"},
        {"past", false, AlgoKind::Parse, "section 'past' truncated"},
        {"past", true, AlgoKind::Parse, "section 'past' truncated"},
        {"wraps", false, AlgoKind::Parse, "section 'wraps' truncated"},
        {"huge", false, AlgoKind::Parse, "section 'huge' truncated"},
        {"liar", true, AlgoKind::Parse, "section 'liar' corrupt"},
        {"cut", true, AlgoKind::Parse, "section 'cut' corrupt"},
        {"nothing", true, AlgoKind::Parse, "section 'nothing' corrupt"},
    };
    for (const auto& c : cases) {
        const AlgoError e = error_of([&] {
            if (c.decompress)
                r.read(c.name);
            else
                r.raw(c.name);
        });
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        EXPECT_EQ(e.detail(), c.detail) << c.name;
    }
    // The directory holds ten entries, 0 to 9, so index 10 is the first one out of range. With no
    // name to report, the message gives the index.
    EXPECT_EQ(error_of([&] { r.raw_at(10); }).text(), "not found: section #10");
}

TEST_F(Container, WriteReplacesTheTargetOnlyAtTheRename) {
    const auto p = path("survey.oproj");
    put(p, "old contents");
    format::write(p, R"({"v":2})", 2, {section("k", "n", {}, bytes_of("new"))});
    EXPECT_EQ(text_of(format::open(p).read("n").data), "new");
    EXPECT_EQ(listing(), std::vector<std::string>{"survey.oproj"});

    // A rename that fails leaves the target as it was and no temporary file behind.
    const auto d = path("taken.oproj");
    // A file cannot be renamed over a directory, so this makes the very last step of the write
    // fail, after the contents have been produced. The subdirectory inside shows afterwards that
    // the target was not touched.
    fs::create_directories(fs::path(d) / "inside");
    const AlgoError taken = error_of([&] { format::write(d, "null", 3, {section("k", "n", {}, bytes_of("x"))}); });
    EXPECT_EQ(taken.text(), "I/O error: Is a directory (os error 21): '" + d + "'");
    EXPECT_TRUE(fs::is_directory(fs::path(d) / "inside"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"survey.oproj", "taken.oproj"}));

    const auto nowhere = path("no/such/dir.oproj");
    const AlgoError nodir = error_of([&] { format::write(nowhere, "null", 0, {}); });
    EXPECT_EQ(nodir.text(), "I/O error: No such file or directory (os error 2): '" + nowhere + "'");
}

TEST_F(Container, WriteRefusesBeforeCreatingAnything) {
    const auto p = path("refused.oproj");
    // Throws a type that error_of does not catch, so a request for a section, of which these plans
    // have none, would end the test at once. The return type is spelled out because a body that
    // only throws would otherwise be deduced as returning void.
    const auto none = [](std::size_t) -> format::Payload { throw std::logic_error("no section to hand out"); };
    // The empty header is 71 bytes: one byte over the limit is refused, at the limit written.
    const AlgoError big = error_of([&] {
        // The first limit is the largest allowed header. At 70 the 71-byte header is refused and
        // the directory stays empty; at 71 the same write goes through, so the limit itself is
        // still allowed.
        format::detail::write_limited(p, "null", 0, {}, none, {70, format::detail::kHoldBytes});
    });
    EXPECT_EQ(big.kind(), AlgoKind::InvalidArgument);
    EXPECT_EQ(big.text(), "invalid argument: container header too large (71 bytes)");
    EXPECT_TRUE(listing().empty());
    format::detail::write_limited(p, "null", 0, {}, none, {71, format::detail::kHoldBytes});
    EXPECT_EQ(fs::file_size(p), 83u);
    fs::remove(p);

    struct Case {
        const char* what;
        std::string app;
        std::string name;
        std::string detail;
    };
    // All three are found while the header is being made. The app value is held to the reader's
    // nesting limit already on writing, since a file with a deeper one could never be opened
    // again.
    const std::vector<Case> cases = {
        {"app not JSON", "{\"a\":", "n",
         "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal"},
        {"app too deep to read back", std::string(128, '[') + std::string(128, ']'), "n",
         "recursion limit exceeded at line 1, column 128"},
        {"name not UTF-8", "null", "a\xFF", "invalid UTF-8 byte at index 1: 0xFF"},
    };
    // The deepest value that is accepted: 127 arrays. Reading it back proves that the writer's
    // limit and the reader's agree, even though the value then sits inside the header object.
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    format::write(p, deepest, 0, {});
    EXPECT_EQ(format::open(p).header().app, deepest);
    fs::remove(p);
    for (const auto& c : cases) {
        const AlgoError e = error_of([&] { format::write(p, c.app, 0, {section("k", c.name, {}, bytes_of("x"))}); });
        EXPECT_EQ(e.kind(), AlgoKind::Parse) << c.what;
        EXPECT_EQ(e.detail(), c.detail) << c.what;
        EXPECT_TRUE(listing().empty()) << c.what;
    }
}

TEST_F(Container, MergeKeepsFirstAppAndMovesReplacedSectionsToTheEnd) {
    const auto a = path("a.oproj"), b = path("b.oproj"), out = path("out.oproj");
    // Only "y" has both the same kind and the same name in the two files, so only it is replaced.
    // "z" occurs under two kinds and both sections are kept.
    format::write(a, R"({"who":"A"})", 7,
                  {section("k", "x", {"t"}, bytes_of("x from A")), section("k", "y", {}, bytes_of("y from A"), 1),
                   section("other", "z", {}, bytes_of("z of another kind"))});
    format::write(b, R"({"who":"B"})", 9,
                  {section("k", "y", {"u"}, bytes_of("y from B"), 2), section("k", "z", {}, bytes_of("z from B"))});
    format::merge_to(a, b, out);

    auto ra = format::open(a), rb = format::open(b), r = format::open(out);
    EXPECT_EQ(r.header().app, R"({"who":"A"})");
    EXPECT_EQ(r.app_version(), 7u);
    std::vector<std::string> order;
    for (const auto& e : r.header().sections) order.push_back(e.kind + ":" + e.name);
    // What is left of the first file keeps its order, and the whole of the second follows. "k:y"
    // therefore moves from second place to third, taking its payload, tags and version from the
    // second file.
    EXPECT_EQ(order, (std::vector<std::string>{"k:x", "other:z", "k:y", "k:z"}));
    EXPECT_EQ(r.raw_at(2), rb.raw("y"));  // stored bytes copied unchanged
    EXPECT_EQ(r.read_at(2).tags, (std::vector<std::string>{"u"}));
    EXPECT_EQ(r.read_at(2).version, 2u);
    EXPECT_EQ(text_of(r.read_at(0).data), "x from A");
    EXPECT_EQ(text_of(r.read_at(1).data), "z of another kind");
    EXPECT_EQ(text_of(r.read_at(3).data), "z from B");

    // Merging into one of its own inputs works: both are read before anything is written.
    format::merge_to(a, b, a);
    EXPECT_EQ(format::open(a).header().sections.size(), 4u);

    const AlgoError e = error_of([&] { format::merge_to(b, path("missing.oproj"), path("never.oproj")); });
    EXPECT_EQ(e.text(), "I/O error: No such file or directory (os error 2): '" + path("missing.oproj") + "'");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.oproj", "b.oproj", "out.oproj"}));
}

TEST_F(Container, MergeAndFilterCopyEachSectionsOwnBytes) {
    // Two sections share a name under different kinds; each keeps its own payload.
    const auto src = path("shared.oproj"), empty = path("empty.oproj");
    // A copy that looked sections up by name would take the first "top" twice and give the points
    // section the surface's payload. Merging with an empty container exposes this, because all the
    // sections should come through unchanged.
    format::write(src, "[1,2]", 3,
                  {section("surface", "top", {"maps"}, bytes_of("surface payload")),
                   section("points", "top", {"maps"}, bytes_of("points payload")),
                   section("well", "w1", {"wells"}, bytes_of("well payload"))});
    format::write(empty, "null", 0, {});

    const auto merged = path("merged.oproj");
    format::merge_to(src, empty, merged);
    auto m = format::open(merged);
    ASSERT_EQ(m.header().sections.size(), 3u);
    EXPECT_EQ(text_of(m.read_at(0).data), "surface payload");
    EXPECT_EQ(text_of(m.read_at(1).data), "points payload");

    const auto maps = path("maps.oproj");
    format::filter_to(src, maps, [](const Entry& e) { return e.tags == std::vector<std::string>{"maps"}; });
    auto f = format::open(maps);
    EXPECT_EQ(f.header().app, "[1,2]");
    EXPECT_EQ(f.app_version(), 3u);
    ASSERT_EQ(f.header().sections.size(), 2u);
    EXPECT_EQ(f.read_at(0).kind, "surface");
    EXPECT_EQ(text_of(f.read_at(0).data), "surface payload");
    EXPECT_EQ(f.read_at(1).kind, "points");
    EXPECT_EQ(text_of(f.read_at(1).data), "points payload");

    // A section whose bytes are missing stops the copy before anything is written.
    const auto broken = path("broken.oproj");
    // The entry claims ten bytes, but the file ends with its header. Opening succeeds and the copy
    // fails when it fetches the section.
    put(broken, framed(fmt_header({{"k", "gone", 0, 10}})));
    const AlgoError e =
        error_of([&] { format::filter_to(broken, path("never.oproj"), [](const Entry&) { return true; }); });
    EXPECT_EQ(e.text(), "parse error: section 'gone' truncated");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"broken.oproj", "empty.oproj", "maps.oproj", "merged.oproj", "shared.oproj"}));
}

// Covers move construction and move assignment, the latter onto a reader that already has a file
// open. The moved-from readers are not used again.
TEST_F(Container, ReaderMovesKeepTheOpenFile) {
    const auto p = path("m.oproj");
    format::write(p, "null", 1, {section("k", "n", {}, bytes_of("payload"))});
    auto r = format::open(p);
    format::Reader moved(std::move(r));
    EXPECT_EQ(text_of(moved.read("n").data), "payload");
    auto other = format::open(p);
    other = std::move(moved);
    EXPECT_EQ(text_of(other.read("n").data), "payload");
}

TEST_F(Container, LargeSectionsDecodeWhateverTheirFrames) {
    // Stored bytes well above the reader's piece size, in every form a file may hold.
    const Bytes a = noise(3u << 20, 1), b = noise(1u << 20, 2);
    const Bytes fa = zstd_frame(a), fb = zstd_frame(b);
    Bytes two = fa;
    two.insert(two.end(), fb.begin(), fb.end());
    // Give a block past the first two MiB the reserved block type.
    Bytes flipped = fa;
    // Walks the frame block by block. Each block starts with three little-endian bytes: bit 0
    // marks the last block, bits 1 and 2 give the type and the rest the size. A raw block of
    // 131072 bytes has the value 0x100000, so the walk advances by 3 + 131072. A run-length block,
    // type 1, stores a single byte whatever its size says. The assertion stops the walk before it
    // leaves the buffer.
    for (std::size_t at = ZSTD_frameHeaderSize(fa.data(), fa.size());;) {
        ASSERT_LT(at + 3, flipped.size());
        const std::uint32_t block = flipped[at] | flipped[at + 1] << 8 | flipped[at + 2] << 16;
        if (at > (2u << 20)) {
            // Setting both type bits gives type 3, which zstd reserves and a decoder must reject.
            // Being past 2 MiB, it is met only after much of the section has decoded, so the
            // failure has to be handled midway.
            flipped[at] |= 0x06;
            break;
        }
        at += 3 + (((block >> 1) & 3) == 1 ? 1 : block >> 3);
    }
    Bytes cut(fa.begin(), fa.end() - 100);
    // No declared content size: a stream written by another encoder.
    Bytes undeclared(ZSTD_compressBound(a.size()));
    {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        // With a one-call compression zstd would record the content size by default; switching the
        // flag off makes the reader manage without it. The assertion after this block confirms
        // that the size really is absent.
        ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
        undeclared.resize(ZSTD_compress2(c, undeclared.data(), undeclared.size(), a.data(), a.size()));
        ZSTD_freeCCtx(c);
    }
    ASSERT_EQ(ZSTD_getFrameContentSize(undeclared.data(), undeclared.size()), ZSTD_CONTENTSIZE_UNKNOWN);

    const auto p = path("large.oproj");
    // write_raw copies the bytes unexamined, which is how damaged frames get into an otherwise
    // well-formed container.
    format::write_raw(p, "null", 0,
                      {{Entry{"k", "one", {}, 0, 0, 0}, fa},
                       {Entry{"k", "two", {}, 0, 0, 0}, two},
                       {Entry{"k", "flipped", {}, 0, 0, 0}, flipped},
                       {Entry{"k", "cut", {}, 0, 0, 0}, cut},
                       {Entry{"k", "undeclared", {}, 0, 0, 0}, undeclared}});
    auto r = format::open(p);
    EXPECT_TRUE(r.read("one").data == a);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_TRUE(r.read("two").data == ab);
    EXPECT_TRUE(r.read("undeclared").data == a);
    EXPECT_EQ(error_of([&] { r.read("flipped"); }).text(), "parse error: section 'flipped' corrupt");
    EXPECT_EQ(error_of([&] { r.read("cut"); }).text(), "parse error: section 'cut' corrupt");
    EXPECT_TRUE(r.read("one").data == a);  // the reader is still usable afterwards
}

namespace {

// `total` zero bytes compressed by zstd, the content size declared in the frame or not.
Bytes compressed_zeros(std::uint64_t total, bool declared) {
    // Feeds the same 1 MiB block of zeros again and again, so making 2 GiB of input takes 2048
    // rounds and little memory. The caller owns the returned bytes.
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, declared ? 1 : 0);
    // In streaming, the frame header is written before the end is known, so a declared size must
    // be announced in advance. The input that follows must add up to exactly this total, or zstd
    // reports an error.
    if (declared) ZSTD_CCtx_setPledgedSrcSize(c, total);
    const Bytes zeros(1u << 20, 0);
    Bytes out, piece(ZSTD_CStreamOutSize());
    for (std::uint64_t left = total;;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        left -= n;
        ZSTD_inBuffer in{zeros.data(), n, 0};
        // The round that uses up the input also closes the frame. A total of zero goes straight to
        // this case and still gives a complete, empty frame.
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            ZSTD_outBuffer o{piece.data(), piece.size(), 0};
            const std::size_t rest = ZSTD_compressStream2(c, &o, &in, mode);
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(o.pos));
            // The two modes finish differently. While continuing, it is enough that the input was
            // consumed, since zstd may keep data back; when ending, the call must be repeated
            // until it returns 0, or the tail of the frame would be lost.
            if (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size) break;
        }
        if (left == 0) break;
    }
    ZSTD_freeCCtx(c);
    return out;
}

// Peak resident memory of this process, in KiB.
long peak_kib() {
    // Looks for the high-water mark of resident memory in the process status. The number follows
    // the six characters of "VmHWM:"; std::stol skips the blanks before it and stops at the unit.
    // The result is -1 when there is no such line.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST_F(Container, SmallFilesDoNotUnpackIntoGigabytes) {
    // Two GiB of zeros compress to some tens of kilobytes; a file holding them, with the
    // size declared in the frame or not, is refused as corrupt within a second and
    // without the decoder growing its buffer.
    const std::uint64_t two_gib = std::uint64_t{2} << 30;
    const auto p = path("bomb.oproj");
    format::write_raw(p, "null", 0,
                      {{Entry{"surface", "framed", {}, 0, 0, 0}, compressed_zeros(two_gib, true)},
                       {Entry{"surface", "frameless", {}, 0, 0, 0}, compressed_zeros(two_gib, false)}});
    for (const char* name : {"framed", "frameless"}) {
        // Each read runs in a child process, so that its memory peak and CPU time are not mixed
        // with those of the other read or the tests before. The child reports by exit status,
        // since its test failures would not reach the parent.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Reset the peak to what is resident now, then measure what reading adds.
            { std::ofstream("/proc/self/clear_refs") << "5"; }
            const long before = peak_kib();
            rusage start{}, end{};
            ::getrusage(RUSAGE_SELF, &start);
            int code = 0;
            try {
                format::open(p).read(name);
                code = 1;
            } catch (const AlgoError& e) {
                if (e.text() != "parse error: section '" + std::string(name) + "' corrupt") code = 2;
            }
            ::getrusage(RUSAGE_SELF, &end);
            // Only user time is counted, seconds plus microseconds, so waiting for the disk or for
            // a busy machine does not count against the limit.
            const double cpu = double(end.ru_utime.tv_sec - start.ru_utime.tv_sec) +
                               double(end.ru_utime.tv_usec - start.ru_utime.tv_usec) / 1e6;
            // Only the first problem found is kept: a later check runs only while the code is
            // still 0. A time or memory result thus means the read was already refused with the
            // right error.
            if (code == 0 && cpu > 1.0) code = 3;
            if (code == 0 && peak_kib() - before > 48 * 1024) code = 4;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal, for instance for using too much memory, has no exit status
        // to examine, so this has to be settled first.
        ASSERT_TRUE(WIFEXITED(status)) << name;
        // 1: read succeeded, 2: another error, 3: above a second of CPU, 4: above 48 MiB.
        EXPECT_EQ(WEXITSTATUS(status), 0) << name;
    }

    // Data that legitimately compresses that well still round-trips: the writer pads its
    // frame so the stored size covers the payload within the reader's limit.
    const Bytes zeros(std::size_t{64} << 20, 0);
    const auto q = path("zeros.oproj");
    format::write(q, "null", 0, {section("surface", "zeros", {}, zeros)});
    auto r = format::open(q);
    const Bytes stored = r.raw("zeros");
    EXPECT_GE(stored.size(), zeros.size() / format::frame::kMaxExpansion);
    const Bytes frame = checked_frame(zeros);
    // Shows that padding took place and how: the stored bytes begin with the ordinary frame
    // unchanged, and the filler comes after it. The reader must accept such a tail and still
    // return exactly the payload.
    ASSERT_GT(stored.size(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), stored.begin()));
    EXPECT_TRUE(r.read("zeros").data == zeros);
}

TEST_F(Container, TheWholeFileUnpacksWithinOneBudget) {
    // 64 sections of 32 MiB of zeros, each within its own limit, in a file of some 70 KB:
    // together they would decode into 2 GiB. The budget of the whole file (1024 times its
    // length, at least 64 MiB) refuses the section that would pass it, as corrupt.
    const Bytes zeros = compressed_zeros(std::uint64_t{32} << 20, true);
    std::vector<std::pair<Entry, Bytes>> pairs;
    for (int k = 0; k < 64; ++k) pairs.push_back({Entry{"model", fmt::format("m{}", k), {}, 0, 0, 0}, zeros});
    const auto p = path("bomb.oproj");
    format::write_raw(p, "null", 0, pairs);
    const std::uint64_t length = fs::file_size(p);
    ASSERT_LT(length, 100u * 1024);
    auto r = format::open(p);
    EXPECT_EQ(r.budget(), std::max<std::uint64_t>(std::uint64_t{64} << 20, 1024 * length));
    // The sizes the frames declare are summed first: the first read already refuses the
    // file, naming the section that passes the budget, and nothing is decoded.
    const std::size_t fit = static_cast<std::size_t>(r.budget() / (std::uint64_t{32} << 20));
    // Whichever section is asked for, the refusal names the same one, because the declared sizes
    // are summed in directory order before the request is served. The count of decoded bytes stays
    // at 0 throughout.
    for (const std::size_t k : {std::size_t{0}, fit, std::size_t{63}}) {
        EXPECT_EQ(error_of([&] { (void)r.read_at(k); }).text(), fmt::format("parse error: section 'm{}' corrupt", fit));
        EXPECT_EQ(r.decoded(), 0u);
    }
    // Without the sections past the budget the file decodes, every section within it.
    pairs.resize(fit);
    format::write_raw(p, "null", 0, pairs);
    auto fits = format::open(p);
    for (std::size_t k = 0; k < fit; ++k) EXPECT_EQ(fits.read_at(k).data.size(), std::size_t{32} << 20);
    EXPECT_LE(fits.decoded(), fits.budget());
}

TEST_F(Container, FramesCarryAChecksumThatCatchesFlippedBits) {
    // Incompressible data is stored verbatim inside the frame, so only the checksum can
    // tell a flipped bit there.
    const Bytes data = noise(300000, 7);
    const auto p = path("sum.oproj");
    format::write(p, "null", 0, {section("points", "cloud", {}, data)});
    std::uint64_t start = 0;
    Bytes stored;
    {
        auto r = format::open(p);
        // Entry offsets count from the start of the data, so the data offset is added to get a
        // position in the file.
        start = r.data_offset() + r.header().sections[0].offset;
        stored = r.raw("cloud");
    }
    ASSERT_GE(stored.size(), 6u);
    // The byte after the frame's four-byte magic is its descriptor, and bit 2 of that says a
    // content checksum follows the last block.
    EXPECT_TRUE(stored[4] & 0x04) << "the frame's checksum flag";
    std::string file = slurp(p);
    // One position lies in the middle of the stored data and the other within the four checksum
    // bytes that end the frame. Damage to either side of the comparison has to be noticed.
    for (const std::uint64_t at : {start + stored.size() / 2, start + stored.size() - 2}) {
        std::string flipped = file;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        put(p, flipped);
        EXPECT_EQ(error_of([&] { format::open(p).read("cloud"); }).text(), "parse error: section 'cloud' corrupt")
            << at;
    }
    // A file written without checksums still opens.
    put(p, file);
    EXPECT_TRUE(format::open(p).read("cloud").data == data);
    format::write_raw(p, "null", 0, {{Entry{"points", "old", {}, 0, 0, 0}, zstd_frame(data)}});
    EXPECT_TRUE(format::open(p).read("old").data == data);
}

TEST_F(Container, WriteStreamsPayloadsOneAtATime) {
    // Each payload is asked for after the one before it was written, and a mix of
    // compressed and already stored sections lands in one file with the layout a write
    // of the same sections in memory gives.
    const std::vector<Section> sections = {section("surface", "a", {"x"}, float_bytes(300000), 2),
                                           section("well", "b", {}, noise(5u << 20, 3), 1)};
    const Bytes stored_c = checked_frame(bytes_of("already stored"));
    std::vector<Entry> entries = {format::entry_of(sections[0], 0, 0), format::entry_of(sections[1], 0, 0),
                                  Entry{"future_kind", "c", {"t", std::string(600, 'x')}, 7, 0, 0}};
    std::vector<format::Planned> plan = {{entries[0], false, {}}, {entries[1], false, {}}, {entries[2], true, {}}};
    // For a stored section the plan must state the length in advance, and the bytes handed out
    // later have to match it. The other two sizes stay 0, because the writer learns them by
    // compressing.
    plan[2].entry.size = stored_c.size();
    std::vector<std::size_t> asked;
    const auto p = path("streamed.oproj");
    // The two kinds of payload are both used: view() refers to bytes that outlive the call, while
    // own() carries a copy along with the span. A view of a local buffer would dangle as soon as
    // the lambda returned.
    format::write(p, R"({"k":1})", 4, plan, [&](std::size_t k) {
        asked.push_back(k);
        if (k == 2) return format::Payload::view(stored_c);
        return format::Payload::own(sections[k].data);
    });
    // No payload lengths were given in the plan, so the writer has no grounds to change the order
    // and asks strictly from first to last.
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2}));

    const auto q = path("whole.oproj");
    std::vector<std::pair<Entry, Bytes>> pairs;
    for (const auto& s : sections) pairs.emplace_back(format::entry_of(s, 0, 0), checked_frame(s.data));
    pairs.emplace_back(entries[2], stored_c);
    format::write_raw(q, R"({"k":1})", 4, pairs);
    EXPECT_EQ(slurp(p), slurp(q));
    auto r = format::open(p);
    EXPECT_TRUE(r.read("a").data == sections[0].data);
    EXPECT_TRUE(r.read("b").data == sections[1].data);
    EXPECT_EQ(r.raw("c"), stored_c);
    EXPECT_EQ(r.header().sections[2], (Entry{"future_kind",
                                             "c",
                                             {"t", std::string(600, 'x')},
                                             7,
                                             r.header().sections[1].offset + r.header().sections[1].size,
                                             stored_c.size()}));

    // A payload that fails stops the write; nothing is left behind.
    const auto e = error_of([&] {
        format::write(path("never.oproj"), "null", 0, plan, [&](std::size_t k) -> format::Payload {
            // The failure comes at the second section, when the first has already been taken. The
            // source's own error must reach the caller unchanged, and the unfinished output must
            // be gone.
            if (k == 1) throw AlgoError::io("source gone");
            return format::Payload::own(sections[k].data);
        });
    });
    EXPECT_EQ(e.text(), "I/O error: source gone");
    EXPECT_EQ(listing(), (std::vector<std::string>{"streamed.oproj", "whole.oproj"}));
}

TEST_F(Container, EveryPlacementGivesTheBytesOfAWriteFromMemory) {
    // Each container is written with everything held until the end, with nothing held
    // (its data placed at an estimated start after the first compressed piece) and with
    // a little held; every write gives the same bytes as the layout assembled here, and
    // moves its data at most once, only after placing it at an estimate.
    struct Planned {
        Entry entry;
        Bytes bytes;  // the payload, or the stored bytes when `stored`
        bool stored = false;
    };
    auto compressed = [](std::string kind, std::string name, Bytes b, std::vector<std::string> tags = {}) {
        return Planned{Entry{std::move(kind), std::move(name), std::move(tags), 2, 0, 0}, std::move(b), false};
    };
    auto stored = [](std::string name, Bytes b) {
        return Planned{Entry{"future_kind", std::move(name), {"t"}, 9, 0, 0}, std::move(b), true};
    };
    std::vector<Planned> many;
    // Payloads grow from 0 to 1043 bytes in steps of 7, so sizes and offsets appear with differing
    // numbers of digits. The quote in each name is escaped in the header and takes two characters
    // there, which an estimate of the header's length has to allow for.
    for (int k = 0; k < 150; ++k)
        many.push_back(compressed("well", "w\"" + std::to_string(k),
                                  bytes_of(std::string(std::size_t(k) * 7, 'a' + k % 26)), {"tag"}));
    struct Case {
        const char* what;
        std::vector<Planned> sections;
        // The header writes sizes and offsets in decimal, so its length, and with it the start of
        // the data, depends on their digits. If a six-digit size is foreseen and a two-digit one
        // turns up, the header is four characters shorter per such size, and data placed by that
        // estimate is in the wrong position.
        bool estimate_misses;  // with nothing held
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false},
        {"one compressible", {compressed("surface", "grid", float_bytes(300000))}, false},
        // Stored sizes of six digits each way: the estimate from the first section holds.
        {"two incompressible",
         {compressed("blob", "a", noise(300000, 1)), compressed("blob", "b", noise(300000, 2))},
         false},
        // The first section says six digits, the rest take two: the estimate misses.
        {"incompressible then zeros",
         {compressed("blob", "a", noise(200000, 3)), compressed("blob", "b", Bytes(1 << 20, 0)),
          compressed("blob", "c", Bytes(1 << 20, 0))},
         true},
        {"mixed",
         {compressed("surface", "s", float_bytes(50000), {"x", "y"}), stored("kept", checked_frame(bytes_of("kept"))),
          compressed("model", "empty", Bytes{}), compressed("blob", "n", noise(100000, 4)),
          stored("big kept", checked_frame(float_bytes(40000)))},
         true},
        {"only stored", {stored("a", checked_frame(bytes_of("a"))), stored("b", noise(70000, 5))}, false},
        {"many small, offsets of every width", many, true},
    };
    for (const Case& c : cases)
        for (const bool hinted : {false, true}) {
            std::vector<format::Planned> plan;
            std::vector<std::pair<Entry, Bytes>> expected;
            std::uint64_t data_bytes = 0;
            for (const Planned& p : c.sections) {
                // Stored sections are expected unchanged, the others as the frame the writer
                // makes. Their summed length is what a move of the data would have to report.
                expected.emplace_back(p.entry, p.stored ? p.bytes : checked_frame(p.bytes));
                data_bytes += expected.back().second.size();
                plan.push_back({p.entry, p.stored, {}});
                if (p.stored) plan.back().entry.size = p.bytes.size();
                if (hinted && !p.stored) plan.back().payload_bytes = p.bytes.size();
            }
            const std::string whole = whole_container(R"({"b":[1,2],"a":"x"})", 5, expected);
            // Three amounts of compressed data the writer may hold back: enough for all of these
            // cases, nothing, and 150000 bytes, which some of the cases exceed and others do not.
            for (const std::uint64_t hold : {format::detail::kHoldBytes, std::uint64_t{0}, std::uint64_t{150000}}) {
                const auto p = path("placed.oproj");
                std::vector<char> asked(c.sections.size(), 0);
                const std::uint64_t moved =
                    format::detail::write_limited(p, R"({"b":[1,2],"a":"x"})", 5, plan,
                                                  [&](std::size_t k) {
                                                      // Catches a section requested twice, while the count
                                                      // after the write catches one never requested. at()
                                                      // throws if the index lies outside the plan.
                                                      EXPECT_FALSE(asked.at(k)) << c.what;
                                                      asked[k] = 1;
                                                      return format::Payload::view(c.sections[k].bytes);
                                                  },
                                                  {std::numeric_limits<std::uint32_t>::max(), hold});
                EXPECT_EQ(std::count(asked.begin(), asked.end(), 1), std::ptrdiff_t(c.sections.size())) << c.what;
                EXPECT_TRUE(slurp(p) == whole) << c.what << ", holding " << hold << (hinted ? ", hinted" : "");
                // An exact amount is known in two situations only. With everything held nothing
                // moves, and with nothing held and no lengths given the case table says whether
                // the estimate misses. Otherwise the outcome depends on the estimate, but a move
                // must still take all the data or none.
                if (hold == format::detail::kHoldBytes || (hold == 0 && !hinted))
                    EXPECT_EQ(moved, hold == 0 && c.estimate_misses ? data_bytes : 0u)
                        << c.what << ", holding " << hold;
                else
                    EXPECT_TRUE(moved == 0 || moved == data_bytes) << c.what;
                EXPECT_EQ(listing(), (std::vector<std::string>{"placed.oproj"})) << c.what;
                // Removed so that the next combination starts without a target and its listing
                // shows only its own output.
                fs::remove(p);
            }
        }
}

TEST_F(Container, SmallSectionsAfterLargeOnesAreCompressedFirstWhenTheirLengthsAreKnown) {
    // A large section, then small ones of sizes no estimate from the large one foresees.
    // Without payload lengths the data is placed at an estimate that misses and moves
    // once; with them the small sections are compressed (and held) first, the large one
    // is placed knowing every other size, and nothing moves. The bytes are the same.
    std::vector<Section> sections = {section("surface", "big", {}, noise(600000, 7), 2)};
    // The payloads run from 400 to 12880 bytes, 265600 in all. That is below the 400000 bytes the
    // writer may hold in this test, so all the small sections can wait in memory, while the 600000
    // bytes of noise cannot.
    for (int k = 0; k < 40; ++k)
        sections.push_back(section("well", fmt::format("w{}", k), {}, float_bytes(std::size_t(50 + 40 * k)), 2));
    std::vector<std::pair<Entry, Bytes>> expected;
    for (const Section& s : sections) expected.emplace_back(format::entry_of(s, 0, 0), checked_frame(s.data));
    const std::string whole = whole_container("null", 1, expected);
    std::uint64_t data_bytes = 0;
    for (const auto& e : expected) data_bytes += e.second.size();
    for (const bool hinted : {false, true}) {
        std::vector<format::Planned> plan;
        for (const Section& s : sections) {
            plan.push_back({format::entry_of(s, 0, 0), false, {}});
            if (hinted) plan.back().payload_bytes = s.data.size();
        }
        std::vector<std::size_t> asked;
        const auto p = path("ordered.oproj");
        // Even when the sections are asked for out of order, they must land in the file in plan
        // order, which the comparison with the expected container checks.
        const std::uint64_t moved = format::detail::write_limited(p, "null", 1, plan,
                                                                  [&](std::size_t k) {
                                                                      asked.push_back(k);
                                                                      return format::Payload::view(sections[k].data);
                                                                  },
                                                                  {std::numeric_limits<std::uint32_t>::max(), 400000});
        EXPECT_TRUE(slurp(p) == whole) << hinted;
        EXPECT_EQ(moved, hinted ? 0u : data_bytes) << hinted;
        std::vector<std::size_t> want(sections.size());
        // With 41 sections and known lengths the expected order is 1, 2, up to 40, then 0: the
        // small ones keep their order and the large one comes last. Without lengths it is 0 to 40.
        for (std::size_t k = 0; k < want.size(); ++k) want[k] = hinted ? (k + 1) % want.size() : k;
        EXPECT_EQ(asked, want) << hinted;
        fs::remove(p);
    }
}

TEST_F(Container, StoredBytesMustMatchTheirEntry) {
    // A stored section whose bytes differ in length from its planned entry would make the
    // header lie: the write stops and leaves nothing behind.
    for (const bool with_compressed : {false, true}) {
        std::vector<format::Planned> plan;
        // Runs the check with the stored section alone and again behind a compressed one, so that
        // the mismatch is found in both situations. The source returns the same three bytes for
        // either section, which is fine for the compressed one, as its length is not promised.
        if (with_compressed) plan.push_back({Entry{"k", "first", {}, 0, 0, 0}, false, {}});
        plan.push_back({Entry{"k", "kept", {}, 0, 0, 5}, true, {}});
        const Bytes three = bytes_of("abc");
        const AlgoError e = error_of([&] {
            format::write(path("short.oproj"), "null", 0, plan,
                          [&](std::size_t) { return format::Payload::view(three); });
        });
        EXPECT_EQ(e.kind(), AlgoKind::InvalidArgument);
        EXPECT_EQ(e.text(), "invalid argument: section 'kept' holds 3 stored bytes, not 5");
        EXPECT_TRUE(listing().empty());
    }
}

TEST_F(Container, OpenRefusesWhatIsNotARegularFile) {
    // A pipe, written by another process: read by position it cannot be, so it is refused
    // with the reason, before anything of it is read.
    const auto fifo = path("pipe.oproj");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    // Opening a pipe for writing waits until someone opens it for reading, so the writer has to be
    // a separate process. It leaves through _exit, which skips the test program's own shutdown.
    if (writer == 0) {
        std::ofstream(fifo, std::ios::binary) << framed(R"({"format_version":1,"app":null,"sections":[]})");
        ::_exit(0);
    }
    EXPECT_EQ(error_of([&] { format::open(fifo); }).text(),
              "I/O error: a project must be a regular file: '" + fifo + "'");
    int status = 0;
    ::waitpid(writer, &status, 0);
    // A device that never ends is refused for the same reason as the pipe. Where it is absent or
    // unreadable, this part is left out.
    if (::access("/dev/zero", R_OK) == 0) {
        EXPECT_EQ(error_of([] { format::open("/dev/zero"); }).text(),
                  "I/O error: a project must be a regular file: '/dev/zero'");
    }
}

TEST_F(Container, SectionsDeclaringMoreThanTheFileBudgetAreRefusedBeforeAnyIsDecoded) {
    // Three frames of 32 MiB of zeros each (a few kilobytes stored): each within its own
    // section's limit, together past the 64 MiB budget of so small a file.
    const Bytes zeros(std::size_t{32} << 20, 0);
    const Bytes stored = checked_frame(zeros);
    std::string data;
    std::vector<RawEntry> entries;
    for (int k = 0; k < 3; ++k) {
        // The offset is taken before the frame is appended, so the three sections lie back to
        // back.
        entries.push_back({"blob", fmt::format("s{}", k), data.size(), stored.size()});
        data += text_of(stored);
    }
    const auto p = path("bomb.oproj");
    put(p, framed(fmt_header(entries), data));
    auto r = format::open(p);
    // The file is so short that 1024 times its length stays below 64 MiB, so the floor is the
    // budget. Two sections of 32 MiB reach it exactly and the third, "s2", brings the sum to 96
    // MiB.
    ASSERT_EQ(r.budget(), format::kFileFloor);
    // Refused on the first read, naming the section that passes the budget, with nothing
    // decoded; every later read is refused the same way.
    for (const char* name : {"s0", "s2"}) {
        EXPECT_EQ(error_of([&] { r.read(name); }).text(), "parse error: section 's2' corrupt");
        EXPECT_EQ(r.decoded(), 0u);
    }
    // Two such sections fit, and decode.
    put(p, framed(fmt_header({entries[0], entries[1]}), data));
    // The same data with only two entries: the third frame is still in the file but no longer
    // listed, and only listed sections count towards the budget.
    auto two = format::open(p);
    EXPECT_EQ(two.read("s1").data, zeros);
    // One section has been read, so 32 MiB is counted; the sizes summed beforehand do not go into
    // this number.
    EXPECT_EQ(two.decoded(), zeros.size());
}
