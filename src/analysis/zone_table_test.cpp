#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/zone_table.hpp"
#include "core/well/well.hpp"

using namespace revazuv;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Strings = std::vector<std::string>;
using Bores = std::vector<std::pair<std::string, const Sidetrack*>>;

// A vertical bore 0..end with the given tops and one curve sampled at `md`.
Sidetrack make_bore(std::vector<Top> tops, std::vector<double> md, std::vector<double> values, double end = 2000,
                    const char* mnemonic = "PHIE") {
    Sidetrack b("", {0, 0}, 0);
    b.add_trajectory(TrajectoryInput::stations({{0, 0, 0}, {end, 0, 0}}));
    b.add_log(Log::create(mnemonic, "v/v", std::move(md), std::move(values)));
    b.add_tops(std::move(tops));
    return b;
}

// Compares doubles where NaN equals NaN.
void expect_column(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(want[k]))
            EXPECT_TRUE(std::isnan(got[k])) << what << " row " << k << " = " << got[k];
        else
            EXPECT_DOUBLE_EQ(got[k], want[k]) << what << " row " << k;
    }
}

ZoneTable table(const Bores& bores, const Strings& stats, bool include_empty = false, bool aggregate = false,
                bool weighted = false, std::optional<Strings> zones = std::nullopt,
                std::optional<NetCut> net = std::nullopt) {
    return well_tables::build_zone_table(bores, "phie", stats, zones, include_empty, aggregate, weighted, net);
}

}  // namespace

TEST(DzWeights, Cases) {
    struct Case {
        std::vector<double> md, want;
    } cases[] = {
        {{10, 11, 13}, {1, 1.5, 2}}, {{10, 10, 11}, {0, 0.5, 1}}, {{5}, {1}}, {{}, {}}, {{3, 1}, {-2, -2}},
    };
    for (const auto& c : cases) EXPECT_EQ(well_tables::dz_weights(c.md), c.want);
}

TEST(StatValue, Names) {
    const Stats s = Stats::of(std::vector<double>{1, 2, 3, 4});
    EXPECT_EQ(well_tables::stat_value(s, "count"), 4);
    EXPECT_EQ(well_tables::stat_value(s, "samples"), 4);
    EXPECT_EQ(well_tables::stat_value(s, "sum"), 10);
    EXPECT_EQ(well_tables::stat_value(s, "mean"), 2.5);
    EXPECT_EQ(well_tables::stat_value(s, "min"), 1);
    EXPECT_EQ(well_tables::stat_value(s, "max"), 4);
    EXPECT_EQ(well_tables::stat_value(s, "p50"), s.p50);
    for (const char* other : {"gross", "Mean", "median", ""})
        EXPECT_TRUE(std::isnan(well_tables::stat_value(s, other)));
}

TEST(ZoneTable, PerBoreRowsWeightedAndPlain) {
    // Zone A 1000..1004 holds samples 1000, 1001, 1003; zone B 1004..2000 holds 1004.
    const Sidetrack b = make_bore({{"A", 1000}, {"B", 1004}}, {1000, 1001, 1003, 1004}, {0.1, 0.2, 0.4, 0.3});
    const Bores bores{{"W-1", &b}};
    const Strings stats{"count", "mean", "gross", "samples", "bogus"};

    const ZoneTable plain = table(bores, stats);
    EXPECT_FALSE(plain.aggregated());
    EXPECT_EQ(plain.zone, (Strings{"A", "B"}));
    EXPECT_EQ(plain.bore, (Strings{"W-1", "W-1"}));
    EXPECT_EQ(plain.zone_order, (Strings{"A", "B"}));
    ASSERT_EQ(plain.columns.size(), 5u);
    expect_column(plain.columns[0], {3, 1}, "count");
    expect_column(plain.columns[1], {(0.1 + 0.2 + 0.4) / 3, 0.3}, "mean");
    expect_column(plain.columns[2], {4, 996}, "gross");
    expect_column(plain.columns[3], plain.columns[0], "samples");
    expect_column(plain.columns[4], {kNaN, kNaN}, "bogus");

    // Weights 1, 1.5, 2 in zone A; a single sample weighs 1 in zone B.
    const ZoneTable w = table(bores, {"mean", "count"}, false, false, true);
    expect_column(w.columns[0], {(0.1 * 1 + 0.2 * 1.5 + 0.4 * 2) / 4.5, 0.3}, "weighted mean");
    expect_column(w.columns[1], {3, 1}, "weighted count");
}

TEST(ZoneTable, EmptyZonesAndFilters) {
    // Zone A has samples, B lies beyond the curve, C has only NaN samples.
    const Sidetrack b =
        make_bore({{"A", 1000}, {"B", 1010}, {"C", 1020}}, {1000, 1001, 1020, 1021}, {0.1, 0.2, kNaN, kNaN}, 1030);
    const Sidetrack no_curve = make_bore({{"A", 1000}}, {1000}, {0.3}, 2000, "GR");
    const Bores bores{{"W-1", &b}, {"W-2", &no_curve}};
    const Strings stats{"gross", "count", "sum", "mean"};

    const ZoneTable dense = table(bores, stats);
    EXPECT_EQ(dense.zone, (Strings{"A"}));
    EXPECT_EQ(dense.zone_order, (Strings{"A"}));

    const ZoneTable all = table(bores, stats, true);
    EXPECT_EQ(all.zone, (Strings{"A", "B", "C", "A"}));
    EXPECT_EQ(all.bore, (Strings{"W-1", "W-1", "W-1", "W-2"}));
    EXPECT_EQ(all.zone_order, (Strings{"A", "B", "C"}));
    expect_column(all.columns[0], {10, 10, 10, 1000}, "gross");
    expect_column(all.columns[1], {2, 0, 0, kNaN}, "count");  // the bore without the curve has no statistics
    expect_column(all.columns[2], {0.1 + 0.2, 0, 0, kNaN}, "sum");
    expect_column(all.columns[3], {0.15, kNaN, kNaN, kNaN}, "mean");

    // The filter lowercases names on both sides; an empty filter keeps nothing.
    const ZoneTable only_c = table(bores, stats, true, false, false, Strings{"c"});
    EXPECT_EQ(only_c.zone, (Strings{"C"}));
    const ZoneTable none = table(bores, stats, true, false, false, Strings{});
    EXPECT_EQ(none.rows(), 0u);
    EXPECT_EQ(none.zone_order, Strings{});
    EXPECT_EQ(none.columns.size(), 4u);

    // Bores without a trajectory add nothing.
    Sidetrack bare("", {0, 0}, 0);
    bare.add_tops({{"A", 1000}});
    const ZoneTable empty = table(Bores{{"X", &bare}}, stats, true);
    EXPECT_EQ(empty.rows(), 0u);
    EXPECT_EQ(empty.zone_order, Strings{});
}

TEST(ZoneTable, AggregatedPoolsEveryBoreFirst) {
    const Sidetrack b1 = make_bore({{"Z", 1000}, {"Y", 1010}}, {1000, 1001, 1002}, {0.1, 0.2, 0.3});
    const Sidetrack b2 = make_bore({{"Z", 2000}, {"Y", 2020}}, {2000, 2005}, {0.5, 0.7}, 3000);
    const Bores bores{{"b1", &b1}, {"b2", &b2}};
    const ZoneTable t = table(bores, {"gross", "count", "mean"}, false, true);
    EXPECT_TRUE(t.aggregated());
    EXPECT_EQ(t.zone, (Strings{"Z", "Z", "Z"}));
    EXPECT_EQ(t.bore, (Strings{"all", "b1", "b2"}));
    expect_column(t.columns[0], {(10 + 20) / 2.0, 10, 20}, "gross");
    expect_column(t.columns[1], {5, 3, 2}, "count");
    expect_column(t.columns[2], {(0.1 + 0.2 + 0.3 + 0.5 + 0.7) / 5, 0.2, 0.6}, "mean");

    // With include_empty the empty zone Y gets its pooled row with a mean gross too.
    const ZoneTable e = table(bores, {"gross", "count"}, true, true);
    EXPECT_EQ(e.zone, (Strings{"Z", "Z", "Z", "Y", "Y", "Y"}));
    EXPECT_EQ(e.bore, (Strings{"all", "b1", "b2", "all", "b1", "b2"}));
    expect_column(e.columns[0], {15, 10, 20, (990 + 980) / 2.0, 990, 980}, "gross");
    expect_column(e.columns[1], {5, 3, 2, 0, 0, 0}, "count");
}

TEST(ZoneTable, NetCutKeepsNetSamplesAndTheirWeights) {
    Sidetrack b = make_bore({{"A", 1000}}, {1000, 1001, 1002, 1003}, {0.08, 0.2, 0.3, 0.05}, 2000, "PHIE");
    b.add_log(Log::create("SW", "", {1000, 1001, 1002, 1003}, {0.5, 0.6, 0.2, 0.2}));
    const NetCut net{"PHIE", "sw", std::nullopt, Cutoffs{0.08, 0.5, 0.5}};
    // Net: 1000 (both cutoffs met exactly) and 1002. Weights over the kept MDs: 2, 2.
    const ZoneTable t = table(Bores{{"W", &b}}, {"count", "sum", "mean"}, false, false, true, std::nullopt, net);
    expect_column(t.columns[0], {2}, "count");
    expect_column(t.columns[1], {2 * 0.08 + 2 * 0.3}, "weighted sum");
    expect_column(t.columns[2], {(0.08 + 0.3) / 2}, "mean");

    // A missing saturation curve leaves nothing net: no row without include_empty.
    const NetCut missing{"PHIE", "SWT", std::nullopt, Cutoffs{}};
    EXPECT_EQ(table(Bores{{"W", &b}}, {"count"}, false, false, false, std::nullopt, missing).rows(), 0u);
}

TEST(ZoneTable, SaysWhetherAnyBoreHoldsTheCurve) {
    const Sidetrack with = make_bore({{"A", 100}, {"B", 200}}, {150}, {0.2});
    const Sidetrack other = make_bore({{"A", 100}, {"B", 200}}, {150}, {50}, 2000, "GR");
    Sidetrack unpositioned("U", {0, 0}, 0);
    unpositioned.add_log(Log::create("Phie", "v/v", {150}, {0.3}));
    const Strings mean = {"mean"};
    // The curve on a bore (ASCII case ignored), even one without a path whose zones
    // give no row.
    EXPECT_TRUE(table({{"", &with}}, mean).curve_found);
    EXPECT_TRUE(table({{"", &other}, {"U", &unpositioned}}, mean).curve_found);
    // No bore holds it: the table is empty and says so, with include_empty too.
    const ZoneTable none = table({{"", &other}}, mean, true);
    EXPECT_FALSE(none.curve_found);
    EXPECT_EQ(none.rows(), 2u);  // zones A and B, without values
    expect_column(none.columns[0], {kNaN, kNaN}, "mean");
    EXPECT_FALSE(table({}, mean).curve_found);
}
