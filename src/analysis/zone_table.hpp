// Zone tables: summary statistics of one curve for every zone of every bore given,
// optionally thickness-weighted, net-conditioned and pooled across bores.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/net_pay.hpp"
#include "toolkit/stats/descriptive.hpp"

namespace revazuv {

class Sidetrack;

// Samples count only where they are net under these curves and cutoffs.
struct NetCut {
    std::string phi;
    std::string sw;
    std::optional<std::string> vsh;
    Cutoffs cutoffs;
};

// One row per (zone, bore): `zone`, `bore` and one column per requested statistic,
// each one value per row. The per-bore form also lists the zones that have rows,
// in the order first met; the aggregated form has no zone order and puts a pooled
// row (bore "all") before each zone's rows.
struct ZoneTable {
    std::vector<std::string> zone;
    std::vector<std::string> bore;
    std::vector<std::vector<double>> columns;
    std::optional<std::vector<std::string>> zone_order;
    // Whether any bore given holds a log of the curve (ASCII case ignored), with a
    // path or not: without one the table cannot hold a statistic of it, and the
    // caller says so.
    bool curve_found = false;

    bool aggregated() const noexcept { return !zone_order.has_value(); }
    std::size_t rows() const noexcept { return zone.size(); }
};

namespace well_tables {

// MD-span weight of every sample: half the distance between its neighbours, the
// full distance to the one neighbour at either end. One sample weighs 1.0; no
// sample gives no weight. Not clamped: repeated depths weigh 0.
std::vector<double> dz_weights(std::span<const double> md);

// One statistic by name: "mean", "sum", "min", "max", "std", "p10", "p50", "p90",
// and "count" or "samples" (the count as a float). Any other name gives NaN.
double stat_value(const Stats& stats, std::string_view name);

// The table of `curve` over the zones of the given (label, bore) pairs. `zones`
// keeps only zones whose ASCII-lowercased names it lists (an empty list keeps none).
// "gross" is the zone thickness (base minus top MD). Never fails.
ZoneTable build_zone_table(std::span<const std::pair<std::string, const Sidetrack*>> bores, std::string_view curve,
                           std::span<const std::string> stats, const std::optional<std::vector<std::string>>& zones,
                           bool include_empty, bool aggregate, bool weighted, const std::optional<NetCut>& net);

}  // namespace well_tables

}  // namespace revazuv
