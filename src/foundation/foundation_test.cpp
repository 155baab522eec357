/*
 * Checks the text and nesting of GeoError, the value semantics of OperationHistory and the
 * escaping done by history_path. Error cases compare what() and debug() with fixed strings, since
 * the first hides the Tools wrapper that the second shows. History cases build lists both by copy
 * and by in-place append. Path cases feed valid and broken UTF-8 through one table. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "foundation/error.hpp"
#include "foundation/history.hpp"

using namespace revazuv;

TEST(GeoError, DisplayTexts) {
    struct Case {
        GeoError e;
        const char* want;
    } cases[] = {
        {GeoError::io("gone"), "I/O error: gone"},
        {GeoError::parse("x"), "parse error: x"},
        {GeoError::format("x"), "unsupported format: x"},
        {GeoError::geometry_mismatch("x"), "geometry mismatch: x"},
        {GeoError::geometry_inference("x"), "geometry inference failed: x"},
        {GeoError::not_found("x"), "not found: x"},
        {GeoError::out_of_range("x"), "out of range: x"},
        {GeoError::unsupported("x"), "unsupported: x"},
        {GeoError::unit("x"), "unit error: x"},
        {GeoError::tools(AlgoError::empty_input("stats: no data")), "empty input: stats: no data"},
        {GeoError::tools(AlgoError::parse("y")), "parse error: y"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.e.what(), c.want);
    EXPECT_EQ(GeoError::tools(AlgoError::not_found("s")).debug(), "Tools(NotFound(\"s\"))");
    EXPECT_EQ(GeoError::out_of_range("q").debug(), "OutOfRange(\"q\")");
}

TEST(GeoError, WithToolsWrapsAlgoError) {
    try {
        with_tools([]() -> int { throw AlgoError::invalid_argument("bad"); });
        // Reached only if nothing was thrown, so a with_tools that swallowed the error fails here.
        FAIL();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Tools);
        EXPECT_STREQ(e.what(), "invalid argument: bad");
        // ASSERT ends the test when algo() is empty, before the next line dereferences it.
        ASSERT_TRUE(e.algo());
        EXPECT_EQ(e.algo()->kind(), AlgoKind::InvalidArgument);
    }
}

TEST(History, EntriesAppendOnly) {
    auto h = OperationHistory::from_entry("a.new").with_entry("a.b");
    // with_entry works on a copy, so h keeps its two entries while h3 has three.
    auto h3 = h.with_entry("a.c");
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h3.size(), 3u);
    OperationHistory other = OperationHistory::from_entry("surface.new");
    h.extend_prefixed("p", other);
    EXPECT_EQ(h.entries().back(), "p.surface.new");
    // An empty source adds nothing, not even a bare prefix: the size stays 2 + 1 = 3.
    h.extend_prefixed("p", OperationHistory{});
    EXPECT_EQ(h.size(), 3u);
}

TEST(History, PathsAreWrittenAsText) {
    // Bytes that are not valid UTF-8 become "\xNN", one per byte, as Python's surrogate
    // escape splits them; valid text (several bytes a character included) stays.
    const std::pair<std::string, std::string> cases[] = {
        {"data/top.irap", "data/top.irap"},
        {"d\xC3\xA9p\xC3\xB4t/\xE2\x82\xAC\xF0\x9F\x98\x80", "d\xC3\xA9p\xC3\xB4t/\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"grid\xFF.irap", "grid\\xff.irap"},
        {"\x80\xBF", "\\x80\\xbf"},
        {"cut\xE2\x82", "cut\\xe2\\x82"},                // a sequence cut short
        {std::string("\xE2\x82") + "a", "\\xe2\\x82a"},  // ... and one broken by a plain byte
        {"\xC0\x80", "\\xc0\\x80"},                      // an overlong NUL
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},             // an encoded surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},    // above U+10FFFF
        {"", ""},
    };
    for (const auto& [path, entry] : cases) {
        // In the cut-short case, E2 asks for three bytes but two are left, so it is escaped alone;
        // 82 then asks for two with one left and is escaped too.
        EXPECT_EQ(history_path(path), entry) << entry;
        EXPECT_TRUE(is_valid_utf8(history_path(path))) << entry;
    }
}
