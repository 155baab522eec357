/*
 * Checks that a Log refuses columns of unequal length and behaves alike with shared and owned
 * depths, then reads logs through LogView: cut to a zone, at one depth, and at a list of depths.
 * Each test builds its own small logs, so no state passes between them. An unanswerable depth
 * shows up in two ways: at_md returns no value, while resample_onto puts NaN in that slot to keep
 * one result per target.
 */
#include "core/well/log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "core/well/tops.hpp"
#include "foundation/error.hpp"

using namespace revazuv;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each value is twice its depth, so a sample in a clipped view reveals which depth it came from:
// 100 to 110 by 0.5 gives 21 samples with values 200 to 220.
Log ramp(const char* mnemonic, double from, double to, double step) {
    std::vector<double> md, v;
    // The small tolerance keeps the sample at the far end when repeated addition lands a rounding
    // error above it.
    for (double d = from; d <= to + 1e-12; d += step) {
        md.push_back(d);
        v.push_back(d * 2);
    }
    return Log::create(mnemonic, "API", std::move(md), std::move(v));
}
}  // namespace

TEST(Log, CreateChecksLengths) {
    auto log = Log::create("GR", "API", {1, 2}, {3, 4});
    EXPECT_EQ(log.origin(), LogOrigin::Standard);
    EXPECT_EQ(log.history().entries(), std::vector<std::string>{"log.new"});
    try {
        Log::create("GR", "API", {1, 2}, {3});
        FAIL();
    } catch (const GeoError& e) {
        EXPECT_EQ(e.kind(), GeoKind::Parse);
        EXPECT_STREQ(e.what(), "parse error: log 'GR': md len 2 != values len 1");
    }
}

TEST(Log, SharedDepthsBehaveAsOwnedOnes) {
    const auto md = std::make_shared<const std::vector<double>>(std::vector<double>{1, 2, 3});
    const Log shared = Log::create_shared("GR", "API", md, {4, 5, 6});
    const Log owned = Log::create("GR", "API", {1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(shared, owned);  // depths compare by value
    EXPECT_EQ(shared.history().entries(), std::vector<std::string>{"log.new"});
    EXPECT_EQ(shared.size(), 3u);
    // Compares addresses, not contents: the log must refer to the caller's column rather than a
    // copy of it.
    EXPECT_EQ(&shared.md(), md.get());
    EXPECT_NE(shared, Log::create("GR", "API", {1, 2, 4}, {4, 5, 6}));

    // Same refusal as create, for a short column and for no depths at all.
    for (auto depths : {md, std::shared_ptr<const std::vector<double>>()}) {
        // A null column counts as zero depths, so two values against it are refused with md len 0.
        try {
            Log::create_shared("GR", "API", depths, {1, 2});
            FAIL();
        } catch (const GeoError& e) {
            EXPECT_EQ(e.text(), fmt::format("parse error: log 'GR': md len {} != values len 2", depths ? 3 : 0));
        }
    }
    // Null depths are accepted when there are no values either, because both lengths are then
    // zero.
    EXPECT_EQ(Log::create_shared("GR", "API", nullptr, {}).size(), 0u);

    // A moved-from log reads as empty instead of touching a null column.
    Log moved = shared;
    const Log taken = std::move(moved);
    EXPECT_EQ(taken, owned);
    // Reads the moved-from log on purpose; what matters is that md() can still be called and
    // agrees with size().
    EXPECT_EQ(moved.md().size(), moved.size());  // NOLINT(bugprone-use-after-move)
}

TEST(LogView, ZoneClipKeepsTopAndDropsBase) {
    std::vector<Log> logs{ramp("GR", 100, 110, 0.5)};
    Interval zone{"A", logs, 102, 104};
    auto view = zone.log("gr");
    ASSERT_TRUE(view);
    // The base is exclusive, so the sample at 104 is left out and four samples remain.
    EXPECT_EQ(std::vector<double>(view->md.begin(), view->md.end()), (std::vector<double>{102, 102.5, 103, 103.5}));
    EXPECT_EQ(view->values[0], 204);
    EXPECT_EQ(view->history.entries(), (std::vector<std::string>{"log.new", "log.clip(top_md=102, base_md=104)"}));
    // The log's own history is untouched.
    EXPECT_EQ(logs[0].history().size(), 1u);
    EXPECT_FALSE(zone.log("RHOB"));

    struct Case {
        double top, base;
        std::vector<double> want;
        const char* entry;
    } cases[] = {
        {102.2, 103.7, {102.5, 103, 103.5}, "log.clip(top_md=102.2, base_md=103.7)"},
        {50, 60, {}, "log.clip(top_md=50, base_md=60)"},
        {109.5, kNaN, {}, "log.clip(top_md=109.5, base_md=NaN)"},  // last zone without a base
        {104, 102, {}, "log.clip(top_md=104, base_md=102)"},       // inverted bounds: nothing
        {109, std::numeric_limits<double>::infinity(), {109, 109.5, 110}, "log.clip(top_md=109, base_md=inf)"},
    };
    // In the inverted case 8 samples lie above 104 and 4 above 102; the clip may not end before it
    // starts, so it holds nothing.
    for (const auto& c : cases) {
        auto v = Interval{"Z", logs, c.top, c.base}.log("GR");
        ASSERT_TRUE(v);
        EXPECT_EQ(std::vector<double>(v->md.begin(), v->md.end()), c.want) << c.entry;
        EXPECT_EQ(v->history.entries().back(), c.entry);
    }
    // A log that exists but has no samples in the zone still gives a view, an empty one; only an
    // unknown mnemonic gives none.
    auto empty = Interval{"Z", logs, 50, 60}.log("GR");
    EXPECT_FALSE(empty->at_md(55));
    EXPECT_EQ(empty->stats().count, 0u);
}

TEST(LogView, FirstLogWinsIgnoringCase) {
    std::vector<Log> logs{Log::create("Gr", "", {1}, {10}), Log::create("GR", "", {1}, {20})};
    Interval zone{"A", logs, 0, 5};
    EXPECT_EQ(zone.log("gR")->values[0], 10);
}

// The sample at 30 is NaN and depth 20 occurs twice, so the cases cover a gap and a step as well
// as plain interpolation: 45 lies halfway between 7 and 9 and gives 8.
TEST(LogView, AtMd) {
    auto log = Log::create("X", "", {10, 20, 20, 30, 40, 50}, {1, 2, 5, kNaN, 7, 9});
    auto v = LogView::of(log);
    struct Case {
        double md;
        std::optional<double> want;
    } cases[] = {
        {10, 1},
        {15, 1.5},
        {20, 2},     // equal depths: the earlier sample
        {25, kNaN},  // between a sample and a NaN neighbour
        {30, kNaN},  // the NaN sample itself
        {40, 7},     // a recorded sample next to the NaN one keeps its value
        {45, 8},
        {50, 9},
        {9.999, std::nullopt},
        {50.001, std::nullopt},
        {kNaN, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = v.at_md(c.md);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.md;
        if (!got) continue;
        // NaN never equals itself, so an expected NaN needs its own check.
        if (std::isnan(*c.want)) {
            EXPECT_TRUE(std::isnan(*got)) << c.md;
        } else {
            EXPECT_EQ(*got, *c.want) << c.md;
        }
    }
    auto one = Log::create("X", "", {5}, {42});
    EXPECT_EQ(LogView::of(one).at_md(5), 42.0);
    EXPECT_FALSE(LogView::of(one).at_md(5.1));
}

TEST(LogView, ResampleOnto) {
    auto log = Log::create("X", "", {10, 20, 20, 30}, {1, 2, 5, 3});
    // The targets include depths beyond both ends and a NaN depth; each still takes a slot in the
    // result.
    auto got = LogView::of(log).resample_onto(std::vector<double>{5, 10, 12.5, 20, 25, 30, kNaN, 31});
    // 12.5 is a quarter of the way from 1 to 2, giving 1.25. 25 starts from the later of the two
    // samples at 20, so it lies halfway between 5 and 3 and gives 4.
    std::vector<double> want{kNaN, 1, 1.25, 2, 4, 3, kNaN, kNaN};
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got[k])) << k;
        else
            EXPECT_EQ(got[k], want[k]) << k;
    }
    // Resampling agrees with at_md at every target.
    for (double d = 10; d <= 30; d += 0.75)
        EXPECT_EQ(LogView::of(log).resample_onto(std::vector<double>{d})[0], *LogView::of(log).at_md(d)) << d;

    // Samples on both sides of a null keep their recorded values at their own depths.
    auto gap = Log::create("X", "", {10, 20, 30, 40}, {1, 2, kNaN, 4});
    auto at_samples = LogView::of(gap).resample_onto(std::vector<double>{10, 15, 20, 25, 30, 40});
    EXPECT_EQ(at_samples[0], 1);
    EXPECT_EQ(at_samples[1], 1.5);
    EXPECT_EQ(at_samples[2], 2);
    EXPECT_TRUE(std::isnan(at_samples[3]));
    EXPECT_TRUE(std::isnan(at_samples[4]));
    EXPECT_EQ(at_samples[5], 4);

    auto one = Log::create("X", "", {5}, {42});
    // With a single sample there is nothing to interpolate, so only its exact depth has a value.
    auto r1 = LogView::of(one).resample_onto(std::vector<double>{4, 5, 6});
    EXPECT_TRUE(std::isnan(r1[0]));
    EXPECT_EQ(r1[1], 42);
    EXPECT_TRUE(std::isnan(r1[2]));
    auto none = Log::create("X", "", {}, {});
    auto r0 = LogView::of(none).resample_onto(std::vector<double>{1, 2, 3});
    ASSERT_EQ(r0.size(), 3u);
    for (double x : r0) EXPECT_TRUE(std::isnan(x));
}
