#include "toolkit/stats/descriptive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "toolkit/foundation/error.hpp"

using revazuv::AlgoError;
using revazuv::AlgoKind;
using revazuv::descriptive::percentile;

namespace {
AlgoError failure(std::vector<double> v, double p) {
    try {
        percentile(v, p);
    } catch (const AlgoError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a failure";
    return AlgoError::parse("none");
}
}  // namespace

TEST(Percentile, Interpolates) {
    std::vector<double> v{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(percentile(v, 50), 2.5);
    EXPECT_NEAR(percentile(v, 90), 3.7, 1e-12);
    EXPECT_DOUBLE_EQ(percentile(v, 0), 1);
    EXPECT_DOUBLE_EQ(percentile(v, 100), 4);
    EXPECT_EQ(v, (std::vector<double>{4, 1, 3, 2}));  // caller's values untouched
}

TEST(Percentile, FailuresInCheckOrder) {
    auto e1 = failure({}, 250);
    EXPECT_EQ(e1.kind(), AlgoKind::EmptyInput);
    EXPECT_STREQ(e1.what(), "empty input: stats: no data");
    auto e2 = failure({5}, 250);
    EXPECT_EQ(e2.kind(), AlgoKind::InvalidArgument);
    EXPECT_STREQ(e2.what(), "invalid argument: percentile: p must be in [0, 100]");
    EXPECT_EQ(failure({5}, NAN).kind(), AlgoKind::InvalidArgument);
    EXPECT_DOUBLE_EQ(percentile(std::vector<double>{5}, 100), 5);
}

using revazuv::Stats;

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
