/*
 * Checks the merged log table on a small bore whose logs overlap only in part, so that selection,
 * interpolation, gaps and TVD each show in a few numbers. The shared fixture has no trajectory;
 * one test adds it to compare path depths with the fallback. A separate bore covers NaN, repeated
 * and signed-zero depths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/raw_logs.hpp"
#include "core/well/well.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Strings = std::vector<std::string>;

Strings mnemonics(const RawLogBundle& b) {
    Strings out;
    for (const auto& c : b.curves) out.push_back(c.mnemonic);
    return out;
}

// NaN is unequal even to itself, so an expected NaN needs isnan. A size mismatch ends only this
// helper, before any out-of-range index; the calling test goes on.
void expect_values(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got[k])) << what << " at " << k << " = " << got[k];
        else
            EXPECT_DOUBLE_EQ(got[k], want[k]) << what << " at " << k;
    }
}

// A bore with GR_2019 at 100, 101, a core porosity at 100.5, 101 and a one-sample
// log at 102, tops at 100 and 101.
Sidetrack bore() {
    Sidetrack b("ST1", {0, 0}, 25);
    b.add_log(Log::create("GR_2019", "gAPI", {100, 101}, {50, 70}));
    Log core = Log::create("Core_Phi", "v/v", {100.5, 101}, {0.2, 0.3});
    core.set_origin(LogOrigin::Core);
    b.add_log(std::move(core));
    b.add_log(Log::create("K", "mD", {102}, {5}));
    b.add_tops({{"Top A", 100}, {"Top B", 101}});
    return b;
}

}  // namespace

TEST(GatherRawLogs, SelectsByMnemonicOrCanonicalName) {
    const Sidetrack b = bore();
    struct Case {
        std::optional<Strings> curves;
        Strings want;
    } cases[] = {
        {std::nullopt, {"GR_2019", "Core_Phi", "K"}},
        {Strings{"gr"}, {"GR_2019"}},                     // canonical name
        {Strings{"gr_2019"}, {"GR_2019"}},                // own mnemonic
        {Strings{"gamma"}, {}},                           // the listed names are not canonicalised
        {Strings{"perm", "GR", "gr"}, {"GR_2019", "K"}},  // the bore's order, once each
        {Strings{}, {}},
    };
    // Comparing whole mnemonic lists checks the order and the absence of duplicates as well as the
    // choice.
    for (const auto& c : cases) EXPECT_EQ(mnemonics(well_tables::gather_raw_logs(b, c.curves, 25)), c.want);

    const RawLogBundle all = well_tables::gather_raw_logs(b, std::nullopt, 25);
    EXPECT_EQ(all.curves[0].canonical, "GR");
    EXPECT_EQ(all.curves[0].unit, "gAPI");
    EXPECT_EQ(all.curves[1].canonical, "Core_Phi");
    EXPECT_EQ(all.curves[1].origin, LogOrigin::Core);
    EXPECT_EQ(all.curves[2].canonical, "PERM");
}

TEST(GatherRawLogs, CommonAxisInterpolatesEachCurve) {
    const Sidetrack b = bore();
    const RawLogBundle r = well_tables::gather_raw_logs(b, std::nullopt, 25);
    // Depth 101 is sampled by two logs but appears once.
    EXPECT_EQ(r.md, (std::vector<double>{100, 100.5, 101, 102}));
    // At 100.5 GR lies halfway between 50 and 70, giving 60. Depth 102 is past its last sample and
    // gives NaN rather than an extrapolated value.
    expect_values(r.curves[0].values, {50, 60, 70, kNaN}, "GR");
    expect_values(r.curves[1].values, {kNaN, 0.2, 0.3, kNaN}, "core");
    expect_values(r.curves[2].values, {kNaN, kNaN, kNaN, 5}, "single sample");
    // No trajectory: TVD is md - datum everywhere, zones included.
    expect_values(r.tvd, {75, 75.5, 76, 77}, "tvd");
    ASSERT_EQ(r.zones.size(), 2u);
    // A zone's base is the next top: 100 to 101, or 75 to 76 after subtracting 25. Top B is the
    // last top and, with no trajectory, has no base, so both its base depths are NaN.
    EXPECT_EQ(r.zones[0], (RawZone{"Top A", 100, 101, 75, 76}));
    EXPECT_EQ(r.zones[1].name, "Top B");
    EXPECT_TRUE(std::isnan(r.zones[1].base_md));
    EXPECT_TRUE(std::isnan(r.zones[1].base_tvd));

    // Selecting no curves empties the axis and everything sampled on it, but both zones remain.
    const RawLogBundle none = well_tables::gather_raw_logs(b, Strings{}, 25);
    EXPECT_TRUE(none.md.empty() && none.tvd.empty() && none.curves.empty());
    EXPECT_EQ(none.zones.size(), 2u);
}

TEST(GatherRawLogs, TvdFromActiveTrajectoryWithFallbackOutside) {
    Sidetrack b = bore();
    // Vertical from md 100.5 to 1000 with kb 25: subsea depth = md - 25 on the path.
    b.add_trajectory(TrajectoryInput::stations({{100.5, 0, 0}, {1000, 0, 0}}));
    // Datum 10 deliberately differs from the bore's 25, so each value reveals its source: 101 on
    // the path gives 101 - 25 = 76, while 100 falls back to 100 - 10 = 90. With 25 both routes
    // would agree.
    const RawLogBundle r = well_tables::gather_raw_logs(b, std::nullopt, 10);
    expect_values(r.tvd, {90, 75.5, 76, 77}, "tvd");  // 100 lies above the path: 100 - datum
    // The last zone now ends at the trajectory's final station, md 1000, whose subsea depth is
    // 1000 - 25 = 975.
    EXPECT_EQ(r.zones[1], (RawZone{"Top B", 101, 1000, 76, 975}));
}

TEST(GatherRawLogs, AxisKeepsNaNDepthsAndDropsRepeats) {
    Sidetrack b("", {0, 0}, 0);
    b.add_log(Log::create("A", "", {3, 1, kNaN, 1}, {0, 0, 0, 0}));
    b.add_log(Log::create("B", "", {2, -0.0, 0.0, kNaN}, {0, 0, 0, 0}));
    const RawLogBundle r = well_tables::gather_raw_logs(b, std::nullopt, 0);
    // Eight samples go in; the second 1 and one of the two zeros drop out, while both NaN depths
    // stay, leaving six.
    ASSERT_EQ(r.md.size(), 6u);
    // The value comparison below treats -0 and +0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(r.md[0]) && r.md[0] == 0);  // -0 sorts first; +0 equals it and goes
    expect_values(r.md, {0, 1, 2, 3, kNaN, kNaN}, "axis");
}
