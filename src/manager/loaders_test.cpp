/*
 * Checks how files found in a folder become named wells, bores and logs. The name tests run tables
 * of cases through functions that work on text alone, so their paths need not exist. The log tests
 * build small logs in memory, while the file tests lay out real files and links in a temporary
 * directory. Failures are caught with catch_geo and compared by error kind or by full message, so
 * rewording such a message breaks a test here.
 */
#include "manager/loaders.hpp"

#include <cmath>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/errors.hpp"
#include "testing/files.hpp"

namespace revazuv {
namespace {

using test_support::catch_geo;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The id is normalised once by the caller and then matched against many files; file_matches_id
// normalises only the stem.
TEST(LoaderNames, NormalizeAndMatchIds) {
    const std::string nid = loaders::normalize_id(" North-7/B2");
    EXPECT_EQ(nid, "north_7_b2");
    // Two spaces give two underscores because runs are not collapsed, and lower-casing leaves the
    // two bytes of the accented capital alone.
    EXPECT_EQ(loaders::normalize_id("a  b\xc3\x89-"), "a__b\xc3\x89_");  // one for one, non-ASCII kept

    struct Case {
        std::string path;
        bool matches;
    };
    // A prefix counts only when '_' follows it: "north_7_b22" begins with the id but continues
    // with '2', and "north_7_b2.tar" continues with '.'. The stem "north_7" is shorter than the
    // id, so it cannot match.
    const std::vector<Case> cases = {
        {"/d/North_7_B2.las", true},      {"/d/north-7-b2_logs.las", true},
        {"/d/NORTH_7_B2.wellpath", true}, {"/d/NORTH_7_B22.las", false},
        {"/d/north_7_b2.tar.gz", false},  // the stem keeps all but the last extension
        {"/d/x/North 7 B2 .las", true},   // the stem is trimmed too
        {"/d/north_7_b2", true},          {"/d/north_7", false},
    };
    // The path is streamed into the failure message because the line number is the same for every
    // case.
    for (const auto& c : cases) EXPECT_EQ(loaders::file_matches_id(c.path, nid), c.matches) << c.path;
}

TEST(LoaderNames, Extensions) {
    struct Case {
        std::string path, ext;
    };
    // The dot in "a.d/b" belongs to the directory and gives no extension. The byte ff is never
    // valid UTF-8, so that extension comes back empty, while in the last case only the ASCII 'X'
    // is lower-cased.
    const std::vector<Case> cases = {
        {"a/b.LAS", "las"}, {"a/b.tar.Gz", "gz"}, {"a/.bashrc", ""}, {"a/b", ""},
        {"a/b.", ""},       {"a.d/b", ""},        {"a/b.\xff", ""},  {"a/b.\xc3\x89X", "\xc3\x89x"},
    };
    for (const auto& c : cases) EXPECT_EQ(loaders::ext_of(c.path), c.ext) << c.path;
    EXPECT_EQ(loaders::file_stem("x/A1_main.wellpath"), "A1_main");
    EXPECT_EQ(loaders::file_stem("x/\xff.las"), "");
}

// Labels depend on the whole set of files, so adding one file can change the labels of the others.
// A stem that is itself the shared prefix, such as "W_x_", is left with an empty label.
TEST(LoaderNames, BoreLabelsFromWellPathStems) {
    using L = std::vector<std::pair<std::string, std::string>>;
    // A lone file is the main bore whatever its stem says, so "main" is not taken from the name
    // here.
    EXPECT_EQ(loaders::bore_labels({"d/A1_main.wellpath"}), (L{{"d/A1_main.wellpath", ""}}));
    // The stems share "A1_", and cutting it leaves "main" and "ST2".
    EXPECT_EQ(loaders::bore_labels({"d/A1_main.wellpath", "d/A1_ST2.wellpath"}),
              (L{{"d/A1_main.wellpath", "main"}, {"d/A1_ST2.wellpath", "ST2"}}));
    // The longest shared prefix that ends with '_'.
    EXPECT_EQ(loaders::bore_labels({"W_x_a.wellpath", "W_x_b.wellpath", "W_x_.wellpath"}),
              (L{{"W_x_a.wellpath", "a"}, {"W_x_b.wellpath", "b"}, {"W_x_.wellpath", ""}}));
    // No shared prefix: whole stems, case kept.
    EXPECT_EQ(loaders::bore_labels({"A_1.wellpath", "B_2.wellpath"}),
              (L{{"A_1.wellpath", "A_1"}, {"B_2.wellpath", "B_2"}}));
    EXPECT_TRUE(loaders::bore_labels({}).empty());
}

TEST(LoaderNames, RouteLogsToBores) {
    // The empty label stands in the list as the main bore but is skipped in the search; it is
    // returned only when no other label fits.
    const std::vector<std::string> labels = {"main", "ST2", ""};
    struct Case {
        std::string path, bore;
    };
    // A label must equal a whole piece: "A1_ST22" splits into "A1" and "ST22", neither of which is
    // "ST2". In "A1.st2.x.las" only ".las" is dropped before the split at the dots.
    const std::vector<Case> cases =
        {
            {"d/A1_st2_logs.las", "ST2"}, {"d/A1.las", ""},      {"d/A1-Main.las", "main"},
            {"d/A1 st2.las", "ST2"},      {"d/A1_ST22.las", ""}, {"d/A1.st2.x.las", "ST2"},
            {"d/main_st2.las", "main"},  // labels are walked in well-path order
        };
    for (const auto& c : cases) EXPECT_EQ(loaders::route_bore(c.path, labels), c.bore) << c.path;
}

TEST(LoaderNames, WellNamesAndBoreSuffixes) {
    struct Case {
        std::string project, file, suffix;
    };
    // The well part is compared in normalised form but the suffix is cut from the original text.
    // In " a_7-_ st2_ " the part "a_7" stands for "A-7", and stripping the rest, "-_ st2_", at
    // both ends leaves "st2".
    const std::vector<Case>
        cases =
            {
                {"A-7", "A-7 ST2", "ST2"},
                {"A-7", "A-7", ""},
                {"A-7", "A-72", "2"},  // the suffix alone does not decide a match
                {"A-7", " a_7-_ st2_ ", "st2"},
                {"A", "A_1", "1"},
                {"A-7", "B-7", ""},
                {"\xc3\xa9", "\xc3\xa9_X", "X"},
            };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project + " / " + c.file);
        EXPECT_EQ(loaders::bore_suffix(c.project, c.file), c.suffix);
    }
    EXPECT_TRUE(loaders::well_name_matches("A-7", "A-7 ST2"));
    EXPECT_TRUE(loaders::well_name_matches("A-7", "a_7"));
    // The normalised "a_72" starts with "a_7" but has '2' where '_' is required, although
    // bore_suffix gives "2" for the same pair.
    EXPECT_FALSE(loaders::well_name_matches("A-7", "A-72"));
    EXPECT_TRUE(loaders::well_name_matches("A", "A_1"));
    // The match has a direction: the project name must be the prefix of the file's name, not the
    // reverse.
    EXPECT_FALSE(loaders::well_name_matches("A_1", "A"));
    // A position inside a multi-byte character gives no suffix.
    EXPECT_EQ(loaders::bore_suffix(std::string("\xc3", 1), "\xc3\xa9 X"), "");
}

TEST(LoaderNames, ResolveHintSides) {
    // The names let each stage of the lookup decide once: "reek" is equal, "Base Shale" is equal
    // once " top" is added, and "sand" is contained in one name only.
    const std::vector<std::string> names = {"Base Shale top", "Upper Sand top", "Reek"};
    EXPECT_EQ(loaders::resolve_top_name("  reek ", names), "Reek");
    EXPECT_EQ(loaders::resolve_top_name("Base Shale", names), "Base Shale top");
    EXPECT_EQ(loaders::resolve_top_name("sand", names), "Upper Sand top");
    EXPECT_EQ(loaders::resolve_top_name("UPPER SAND TOP", names), "Upper Sand top");
    // Two names contain this side, so the error lists both and quotes the side as given, with its
    // leading space.
    EXPECT_EQ(catch_geo([&] { loaders::resolve_top_name(" top", names); }).text(),
              "parse error: strat hint entry ' top' is ambiguous \u2014 matches Base Shale top, Upper Sand top "
              "(disambiguate the IngestSpec strat_hints / strat_hint entry)");
    EXPECT_EQ(catch_geo([&] { loaders::resolve_top_name("Chalk ", names); }).text(),
              "parse error: strat hint entry 'Chalk ': no loaded well top matches it (from the IngestSpec "
              "strat_hints / strat_hint hints)");
}

Log log_at(std::vector<double> md) {
    // The values are sized from md before md is moved into the log; after the move its size could
    // no longer be relied on.
    std::vector<double> v(md.size(), 1.0);
    return Log::create("GR", "API", std::move(md), std::move(v));
}

TEST(LoaderLogs, MdSpan) {
    using Span = std::optional<std::pair<double, double>>;
    struct Case {
        std::vector<std::vector<double>> logs;
        Span span;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each case is a list of logs, each given by its depths. First and last depths are gathered
    // separately across logs, so {NaN, 20} and {15, NaN} together span 15 to 20. An infinite end,
    // unlike a NaN one, is not ignored and leaves no span.
    const std::vector<Case> cases = {
        {{{1000, 1500}, {1200, 2500}}, Span({1000, 2500})},
        {{{1500, 1500}}, std::nullopt},    // a single depth spans nothing
        {{{}, {10, 20}}, Span({10, 20})},  // empty logs count for nothing
        {{{kNaN, 20}, {15, kNaN}}, Span({15, 20})},
        {{{kNaN, kNaN}}, std::nullopt},
        {{{-inf, 20}}, std::nullopt},
        {{{1670, 1669.75}}, Span({1669.75, 1670})},  // recorded bottom-up
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<Log> logs;
        for (const auto& md : c.logs) logs.push_back(log_at(md));
        EXPECT_EQ(loaders::log_md_span(logs), c.span);
    }
}

TEST(LoaderLogs, Canonicalize) {
    // The spaces and the capital in the alias show that the lookup for "gamma" ignores both.
    NameMap aliases = NameMap::from_pairs({{" Gamma ", "GR_USER"}});
    struct Case {
        std::string raw;
        std::string with_map;
    };
    const std::vector<Case> cases = {
        {"gamma", "GR_USER"},  // the user's map wins
        {"ILD", "RT"},         // then the built-in table
        {"Foo_2019", "Foo"},   // then the trimmed name without its vintage tag
    };
    for (const auto& c : cases) {
        Log log = Log::create(c.raw, "u", {1}, {2});
        // The log is taken by value, so this call works on a copy and the next line can still
        // compare against the untouched original.
        EXPECT_EQ(loaders::canonicalize_log(log, &aliases).mnemonic(), c.with_map);
        EXPECT_EQ(loaders::canonicalize_log(log, nullptr), log);
    }
}

TEST(LoaderFiles, CollectSortAndClassify) {
    test_support::TempDir tmp;
    fs::path root = tmp.path("w");
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "a.b");
    tmp.write("w/z.las", "~VERSION\n");
    tmp.write("w/a.txt", "hello\n");
    tmp.write("w/a.b/c", "1 2 3\n");
    tmp.write("w/sub/deeper/x.csv", "name,md\nA,1\n");
    // A link to a file is listed under its own name, beside its target.
    fs::create_symlink(root / "z.las", root / "link.las");
    // A link without a target is left out of the list and raises no error.
    fs::create_symlink(root / "missing", root / "dangling");
    fs::create_directory_symlink(root, root / "sub" / "loop");  // a cycle, listed once

    std::vector<std::string> found;
    loaders::collect_files(root.string(), found);
    loaders::sort_paths(found);
    std::vector<std::string> rel;
    // lexically_relative works on the text alone, so "link.las" is not resolved to "z.las", and
    // the expected list does not depend on where the temporary directory lies.
    for (const auto& p : found) rel.push_back(fs::path(p).lexically_relative(root).string());
    // Component order: "a.b/c" before "a.txt" since "a.b" < "a.txt".
    EXPECT_THAT(rel, ElementsAre("a.b/c", "a.txt", "link.las", "sub/deeper/x.csv", "z.las"));

    EXPECT_EQ(loaders::classify(tmp.path("w/z.las")), FormatKind::Las);
    EXPECT_EQ(loaders::classify(tmp.path("w/sub/deeper/x.csv")), FormatKind::CsvPoints);
    EXPECT_EQ(loaders::classify(tmp.path("w/a.txt")), FormatKind::Unknown);
    // The known extension does not help a missing file: failing to open it is an error, not a
    // fallback to the extension.
    EXPECT_EQ(catch_geo([&] { loaders::classify(tmp.path("w/none.las")); }).kind(), GeoKind::Io);

    std::vector<std::string> none;
    EXPECT_EQ(catch_geo([&] { loaders::collect_files(tmp.path("nope"), none); }).kind(), GeoKind::Io);
}

TEST(LoaderLogs, TaggedLogsFromRealFiles) {
    REVAZUV_SHARED_OR_SKIP(las, "las/6038187_v1.2_short.las");
    test_support::TempDir tmp;
    // Both links lead to the same data, so a difference in origin can come only from the link's
    // own name.
    fs::create_symlink(las, tmp.path("CORE_A1.las"));
    fs::create_symlink(las, tmp.path("A1.las"));
    auto plain = loaders::load_tagged_logs(tmp.path("A1.las"));
    auto core = loaders::load_tagged_logs(tmp.path("CORE_A1.las"));
    // The file declares eight curves after its depth index.
    ASSERT_EQ(plain.size(), 8u);
    // The size checks are assertions that end the test, because the lines below index both vectors
    // up to the eighth log.
    ASSERT_EQ(core.size(), 8u);
    EXPECT_EQ(plain[0].mnemonic(), "CALI");
    EXPECT_EQ(plain[7].mnemonic(), "COND");
    for (std::size_t k = 0; k < plain.size(); ++k) {
        EXPECT_EQ(plain[k].origin(), LogOrigin::Standard);
        EXPECT_EQ(core[k].origin(), LogOrigin::Core);
    }
    // Its data run from 12.0 to 18.0 m.
    auto span = loaders::log_md_span(plain);
    // Ends the test when there is no span, since the next lines dereference it.
    ASSERT_TRUE(span);
    EXPECT_EQ(span->first, 12.0);
    EXPECT_EQ(span->second, 18.0);
    EXPECT_EQ(catch_geo([&] { loaders::load_tagged_logs(tmp.write("bad_core.las", "~VERSION\n")); }).kind(),
              GeoKind::Parse);
}

}  // namespace
}  // namespace revazuv
