#include <gtest/gtest.h>

#include <cmath>

#include "foundation/error.hpp"
#include "foundation/history.hpp"
#include "foundation/stats.hpp"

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
        FAIL();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Tools);
        EXPECT_STREQ(e.what(), "invalid argument: bad");
        ASSERT_TRUE(e.algo());
        EXPECT_EQ(e.algo()->kind(), AlgoKind::InvalidArgument);
    }
}

TEST(History, EntriesAppendOnly) {
    auto h = OperationHistory::from_entry("a.new").with_entry("a.b");
    auto h3 = h.with_entry("a.c");
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h3.size(), 3u);
    OperationHistory other = OperationHistory::from_entry("surface.new");
    h.extend_prefixed("p", other);
    EXPECT_EQ(h.entries().back(), "p.surface.new");
    h.extend_prefixed("p", OperationHistory{});
    EXPECT_EQ(h.size(), 3u);
}

TEST(Stats, Plain) {
    auto e = Stats::of(std::vector<double>{});
    EXPECT_EQ(e.count, 0u);
    EXPECT_EQ(e.sum, 0);
    EXPECT_TRUE(std::isnan(e.mean) && std::isnan(e.min) && std::isnan(e.p50) && std::isnan(e.std));
    auto n = Stats::of(std::vector<double>{NAN, NAN});
    EXPECT_EQ(n.count, 0u);

    auto s = Stats::of(std::vector<double>{3, NAN, 1, 2});
    EXPECT_EQ(s.count, 3u);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.mean, 2);
    EXPECT_DOUBLE_EQ(s.std, std::sqrt(2.0 / 3.0));
    EXPECT_EQ(s.p50, 2);
    EXPECT_DOUBLE_EQ(s.p10, 1.2);
    EXPECT_DOUBLE_EQ(s.p90, 2.8);
    EXPECT_EQ(s.percentile(1.5), s.percentile(1));
    EXPECT_EQ(s.percentile(-1), s.percentile(0));
    EXPECT_TRUE(std::isnan(s.percentile(NAN)));

    auto inf = Stats::of(std::vector<double>{-INFINITY, 1, INFINITY});
    EXPECT_EQ(inf.min, -INFINITY);
    EXPECT_TRUE(std::isnan(inf.mean));

    auto z = Stats::of(std::vector<double>{0.0, -0.0});
    EXPECT_TRUE(std::signbit(z.values[0]));
}

TEST(Stats, Weighted) {
    auto s = Stats::weighted(std::vector<double>{1, 2, 3}, std::vector<double>{1, 0, 1});
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.sum, 4);
    EXPECT_EQ(s.mean, 2);
    EXPECT_EQ(s.p50, 1);
    auto shorter = Stats::weighted(std::vector<double>{5, 6, 7}, std::vector<double>{1, 1});
    EXPECT_EQ(shorter.count, 2u);
    auto one = Stats::weighted(std::vector<double>{4}, std::vector<double>{2});
    EXPECT_EQ(one.p10, 4);
    EXPECT_EQ(one.p90, 4);
    EXPECT_EQ(shorter.percentile(NAN), 6);
    auto dropped = Stats::weighted(std::vector<double>{1, NAN, 3}, std::vector<double>{NAN, 1, -1});
    EXPECT_EQ(dropped.count, 0u);
}

TEST(Stats, Geomean) {
    EXPECT_NEAR(Stats::geomean(std::vector<double>{1, 100, 0, -5, NAN}), 10, 1e-12);
    EXPECT_TRUE(std::isnan(Stats::geomean(std::vector<double>{})));
}
