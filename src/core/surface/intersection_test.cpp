/*
 * Pins two rules: identify swaps an intersection's three labels as a set, and single turns a list
 * of crossings into none, one or a refusal.
 */
#include <gtest/gtest.h>

#include "core/surface/intersection.hpp"
#include "foundation/error.hpp"

using namespace revazuv;

namespace {
SurfaceIntersection hit(double md) { return {"W", "B", "S", md, {1, 2, -md}}; }
}  // namespace

TEST(SurfaceIntersection, IdentifyReplacesAllThreeLabels) {
    // A nullopt argument erases the "W", "B" or "S" already there; md and the point pass through.
    const auto a = SurfaceIntersection::identify(hit(5), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(a, (SurfaceIntersection{std::nullopt, std::nullopt, std::nullopt, 5, {1, 2, -5}}));
    const std::string bore = "ST1";
    const auto b = SurfaceIntersection::identify(hit(7), "NO 1/2-3", bore, std::nullopt);
    EXPECT_EQ(b, (SurfaceIntersection{"NO 1/2-3", "ST1", std::nullopt, 7, {1, 2, -7}}));
}

TEST(IntersectionSingle, NoneOneOrRefusal) {
    EXPECT_EQ(intersection::single({}), std::nullopt);
    EXPECT_EQ(intersection::single({hit(3)}), hit(3));
    try {
        // The count in the message must be the list's length, and FAIL catches a call that
        // returns.
        intersection::single({hit(1), hit(2), hit(3)});
        FAIL();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Unsupported);
        EXPECT_STREQ(e.what(),
                     "unsupported: trajectory crosses the surface 3 times; call intersections(...) and select a "
                     "crossing explicitly");
    }
}
