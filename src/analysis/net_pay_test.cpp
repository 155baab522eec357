#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/net_pay.hpp"
#include "core/well/well.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Samples = std::vector<std::pair<std::string, std::vector<double>>>;

// A vertical bore 0..2000 with tops A (1000), B (1004) and C (1500), and curves
// sampled every metre from 1000 to 1007.
Sidetrack bore_with(std::vector<Log> logs) {
    Sidetrack b("", {0, 0}, 0);
    b.add_trajectory(TrajectoryInput::stations({{0, 0, 0}, {2000, 0, 0}}));
    for (auto& l : logs) b.add_log(std::move(l));
    b.add_tops({{"A", 1000}, {"B", 1004}, {"C", 1500}});
    return b;
}

Log curve(const char* name, std::vector<double> values) {
    std::vector<double> md;
    for (std::size_t k = 0; k < values.size(); ++k) md.push_back(1000.0 + static_cast<double>(k));
    return Log::create(name, "", std::move(md), std::move(values));
}

}  // namespace

TEST(NetFlags, CutoffsInclusiveAndNaNNeverNet) {
    const Cutoffs cut{0.1, 0.5, 0.4};
    const std::vector<double> phi{0.1, 0.2, 0.09, kNaN, 0.2, 0.2, 0.2};
    const std::vector<double> sw{0.5, 0.6, 0.1, 0.1, kNaN, 0.1};  // shorter: NaN beyond
    const std::vector<double> vsh{0.4, 0.0, 0.0, 0.0, 0.0};       // shorter: NaN beyond
    EXPECT_EQ(interpret::net_flags(phi, sw, std::span<const double>(vsh), cut),
              (std::vector<bool>{true, false, false, false, false, false, false}));
    // Without a shale curve the shale test compares 0 with vsh_max.
    EXPECT_EQ(interpret::net_flags(phi, sw, std::nullopt, cut),
              (std::vector<bool>{true, false, false, false, false, true, false}));
    EXPECT_EQ(interpret::net_flags(phi, sw, std::nullopt, Cutoffs{0.1, 0.5, -0.1}), std::vector<bool>(7, false));
}

TEST(NetZoneSamples, KeepsNetValuesPerZone) {
    const Sidetrack b = bore_with({
        curve("PERM", {10, 20, kNaN, 40, 50, 60, 70, 80}),
        curve("PHIE", {0.2, 0.05, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}),
        curve("SW", {0.3, 0.3, 0.3, 0.3, 0.9, 0.3, 0.3, 0.3}),
        curve("VSH", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.9, 0.1}),
    });
    const Cutoffs cut{0.08, 0.5, 0.5};
    // Zone A holds 1000..1003, B 1004..1007 (the curve ends there), C nothing.
    const Samples with_vsh = well_tables::net_zone_samples(b, "perm", "phie", "sw", "vsh", cut);
    ASSERT_EQ(with_vsh.size(), 3u);
    EXPECT_EQ(with_vsh[0].first, "A");
    ASSERT_EQ(with_vsh[0].second.size(), 3u);  // the NaN value passes its flags and stays
    EXPECT_EQ(with_vsh[0].second[0], 10);
    EXPECT_TRUE(std::isnan(with_vsh[0].second[1]));
    EXPECT_EQ(with_vsh[0].second[2], 40);
    EXPECT_EQ(with_vsh[1], (std::pair<std::string, std::vector<double>>{"B", {60, 80}}));
    EXPECT_EQ(with_vsh[2], (std::pair<std::string, std::vector<double>>{"C", {}}));

    // A shale name that finds nothing counts as none given: the 1006 sample is net.
    const Samples no_vsh = well_tables::net_zone_samples(b, "PERM", "PHIE", "SW", "GAMMA", cut);
    EXPECT_EQ(no_vsh[1].second, (std::vector<double>{60, 70, 80}));
    const Samples none_named = well_tables::net_zone_samples(b, "PERM", "PHIE", "SW", std::nullopt, cut);
    EXPECT_EQ(none_named[1].second, no_vsh[1].second);
    EXPECT_EQ(none_named[0].second.size(), 3u);

    // Without a porosity (or saturation) curve nothing is net, but every zone is listed.
    for (const auto& [phi, sw] : {std::pair{"PHIT", "SW"}, std::pair{"PHIE", "SWT"}}) {
        const Samples none = well_tables::net_zone_samples(b, "PERM", phi, sw, std::nullopt, cut);
        ASSERT_EQ(none.size(), 3u);
        for (const auto& [zone, values] : none) EXPECT_TRUE(values.empty()) << zone;
    }
}
