/*
 * Checks the way from LAS text, or from curve records built by hand, to logs. Two curves with one
 * mnemonic stay separate logs on the same depths, and a curve shorter than the index is refused.
 */
#include "core/log_las.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/error.hpp"
#include "io/test_files.hpp"

using namespace revazuv;

TEST(LogLas, CurvesBecomeLogsWithTheirOwnDepths) {
    iotest::TempDir dir;
    auto path = dir.write("w.las",
                          "~Version\n VERS. 2.0 :\n~Curve\n DEPT.M :\n GR.GAPI :\n GR.CPS :\n"
                          "~A\n100 10 1000\n101 -999.25 1001\n");
    std::vector<Log> logs = log_las::load_las_all(path);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].mnemonic(), "GR");
    EXPECT_EQ(logs[0].unit(), "GAPI");
    EXPECT_EQ(logs[0].origin(), LogOrigin::Standard);
    EXPECT_EQ(logs[0].md(), (std::vector<double>{100, 101}));
    EXPECT_EQ(logs[0].values()[0], 10);
    // The file declares no null value, yet -999.25 comes back as NaN and the depth 101 stays in
    // the log.
    EXPECT_TRUE(std::isnan(logs[0].values()[1]));
    EXPECT_EQ(logs[0].history().entries(), (std::vector<std::string>{"log.new"}));
    EXPECT_EQ(logs[1].unit(), "CPS");
    EXPECT_EQ(logs[1].values(), (std::vector<double>{1000, 1001}));

    // An index-only LAS 3.0 file gives no logs.
    auto only_index = dir.write("i.las", "~Version\n VERS. 3.0 :\n~Log_Definition\n DEPT.M :\n~Log_Data\n1\n2\n");
    EXPECT_TRUE(log_las::load_las_all(only_index).empty());
}

TEST(LogLas, LengthMismatchIsRefused) {
    // A fits the two index values and B has only one, so the message must name B although A was
    // converted first.
    std::vector<LogCurveData> curves = {{"A", "u", {1, 2}}, {"B", "u", {1}}};
    try {
        log_las::from_log_data(curves, {10, 20});
        FAIL() << "short curve accepted";
    } catch (const GeoError& e) {
        EXPECT_EQ(e.text(), "parse error: log 'B': md len 2 != values len 1");
    }
}
