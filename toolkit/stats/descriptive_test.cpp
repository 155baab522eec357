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
