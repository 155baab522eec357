#include "core/well/log_las.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/error.hpp"
#include "testing/files.hpp"

using namespace revazuv;

namespace {
// Every curve of a file after the index as logs, in file order, the way the well
// loader reads a file.
std::vector<Log> load_las_all(const std::string& path) {
    LogData data = las::load(path);
    return log_las::from_log_data(std::move(data.curves), data.index);
}
}  // namespace

TEST(LogLas, CurvesBecomeLogsSharingTheFileDepths) {
    test_support::TempDir dir;
    auto path = dir.write("w.las",
                          "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n GR.CPS :\n"
                          "~A\n100 10 1000\n101 -999.25 1001\n");
    std::vector<Log> logs = load_las_all(path);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].mnemonic(), "GR");
    EXPECT_EQ(logs[0].unit(), "GAPI");
    EXPECT_EQ(logs[0].origin(), LogOrigin::Standard);
    EXPECT_EQ(logs[0].md(), (std::vector<double>{100, 101}));
    EXPECT_EQ(logs[0].values()[0], 10);
    EXPECT_TRUE(std::isnan(logs[0].values()[1]));
    EXPECT_EQ(logs[0].history().entries(), (std::vector<std::string>{"log.new"}));
    EXPECT_EQ(logs[1].unit(), "CPS");
    EXPECT_EQ(logs[1].values(), (std::vector<double>{1000, 1001}));

    // The logs of one file hold one column of depths between them.
    EXPECT_EQ(&logs[0].md(), &logs[1].md());

    // An index-only LAS 3.0 file gives no logs.
    auto only_index = dir.write("i.las", "~Version\n VERS. 3.0 :\n~Log_Definition\n DEPT.M :\n~Log_Data\n1\n2\n");
    EXPECT_TRUE(load_las_all(only_index).empty());
}

TEST(LogLas, LengthMismatchIsRefused) {
    std::vector<LogCurveData> curves = {{"A", "u", {1, 2}}, {"B", "u", {1}}};
    try {
        log_las::from_log_data(curves, {10, 20});
        FAIL() << "short curve accepted";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.text(), "parse error: log 'B': md len 2 != values len 1");
    }
}

namespace {

std::string las_with_rows(const char* step, const std::vector<const char*>& rows) {
    std::string s = std::string("~Version\n VERS. 2.0 :\n~Well\n STEP.M ") + step + " :\n NULL. -999.25 :\n" +
                    "~Curve\n DEPT.M :\n GR.GAPI :\n~A\n";
    for (const char* r : rows) s += std::string(r) + "\n";
    return s;
}

}  // namespace

TEST(LogLas, BottomUpFilesGiveTheSameAscendingLogsAsTopDown) {
    test_support::TempDir dir;
    // One table of samples, written top-down and bottom-up (a negative STEP).
    const std::vector<const char*> rows = {"1660.000 10", "1660.125 -999.25", "1660.250 30", "1660.375 40"};
    const std::vector<const char*> reversed(rows.rbegin(), rows.rend());
    const auto down = load_las_all(dir.write("down.las", las_with_rows("0.125", rows)));
    const auto up = load_las_all(dir.write("up.las", las_with_rows("-0.125", reversed)));
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].md(), (std::vector<double>{1660, 1660.125, 1660.25, 1660.375}));
    EXPECT_EQ(up[0].md(), down[0].md());
    EXPECT_EQ(up[0].values()[0], 10);
    EXPECT_TRUE(std::isnan(up[0].values()[1]));
    EXPECT_EQ(up[0].values()[3], 40);
    // Inside the sampled range the bottom-up log now answers like the top-down one.
    for (double md : {1659.9, 1660.0, 1660.0625, 1660.25, 1660.3, 1660.375}) {
        const auto a = LogView::of(up[0]).at_md(md), b = LogView::of(down[0]).at_md(md);
        ASSERT_EQ(a.has_value(), b.has_value()) << md;
        if (a) {
            EXPECT_TRUE(*a == *b || (std::isnan(*a) && std::isnan(*b))) << md;
        }
    }
    EXPECT_EQ(LogView::of(up[0]).at_md(1660.3125), 35.0);
}

TEST(LogLas, UnorderedRowsAreSortedStablyAndRowsWithoutDepthDropped) {
    struct Case {
        std::vector<double> index, values;
        std::vector<double> md, want;
    } cases[] = {
        // Already ascending (equal depths allowed): kept as written.
        {{1, 2, 2, 3}, {10, 20, 21, 30}, {1, 2, 2, 3}, {10, 20, 21, 30}},
        // Strictly descending: reversed.
        {{3, 2, 1}, {30, 20, 10}, {1, 2, 3}, {10, 20, 30}},
        // Neither: stable sort, so equal depths keep their file order.
        {{2, 1, 2, 0}, {20, 10, 21, 0}, {0, 1, 2, 2}, {0, 10, 20, 21}},
        // A row with a null depth cannot be placed and is dropped.
        {{3, NAN, 1}, {30, 99, 10}, {1, 3}, {10, 30}},
        {{NAN}, {5}, {}, {}},
    };
    for (const auto& c : cases) {
        auto logs = log_las::from_log_data({{"GR", "API", c.values}, {"X", "", c.values}}, c.index);
        ASSERT_EQ(logs.size(), 2u);
        for (const auto& log : logs) {
            EXPECT_EQ(log.md(), c.md);
            EXPECT_EQ(log.values(), c.want);
        }
        EXPECT_EQ(log_las::from_log_curve({"GR", "API", c.values}, c.index).values(), c.want);
    }
    // A length mismatch is reported with the file's own counts, after reordering too.
    try {
        log_las::from_log_data({{"A", "u", {1, 2, 3}}, {"B", "u", {1}}}, {3, NAN, 1});
        FAIL() << "short curve accepted";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.text(), "parse error: log 'B': md len 3 != values len 1");
    }
}
