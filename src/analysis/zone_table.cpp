/*
 * Turns the log samples in each bore's zones into table rows of statistics, stored column by
 * column. Bores are walked once: every zone that passes the filter adds its samples and weights to
 * a pool kept under its name, and adds a row when it has data or empty rows are wanted. The
 * per-bore form then emits the rows as they were gathered, while the aggregated form walks the
 * pools and puts a pooled row ahead of the rows each pool refers to by index.
 */
#include "analysis/zone_table.hpp"

#include <limits>
#include <unordered_set>

#include "core/well/well.hpp"
#include "foundation/ordered_map.hpp"
#include "foundation/text.hpp"

namespace revazuv {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The gross thickness is kept apart from the values because the pooled row averages it even when
// "gross" is not a requested statistic.
struct Row {
    std::string zone;
    std::string bore;
    std::vector<double> values;
    double gross;
};

// Every sample value and weight a zone received from all bores, and its rows.
struct ZonePool {
    std::vector<double> values;
    std::vector<double> weights;
    // Positions in the shared row list, not pointers, so they stay good when that list grows.
    std::vector<std::size_t> rows;
};

Stats stats_of(std::span<const double> values, std::span<const double> weights, bool weighted) {
    return weighted ? Stats::weighted(values, weights) : Stats::of(values);
}
}  // namespace

namespace well_tables {

// Depths 10, 11, 13 weigh 1, 1.5 and 2. The single sample returns early because the end formulas
// read a neighbour.
std::vector<double> dz_weights(std::span<const double> md) {
    const std::size_t n = md.size();
    if (n == 0) return {};
    if (n == 1) return {1.0};
    std::vector<double> w(n);
    w[0] = md[1] - md[0];
    w[n - 1] = md[n - 1] - md[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i) w[i] = (md[i + 1] - md[i - 1]) * 0.5;
    return w;
}

// Names match exactly, case included.
double stat_value(const Stats& s, std::string_view name) {
    if (name == "mean") return s.mean;
    if (name == "sum") return s.sum;
    if (name == "min") return s.min;
    if (name == "max") return s.max;
    if (name == "std") return s.std;
    if (name == "p10") return s.p10;
    if (name == "p50") return s.p50;
    if (name == "p90") return s.p90;
    if (name == "count" || name == "samples") return static_cast<double>(s.count);
    return kNaN;
}

ZoneTable build_zone_table(std::span<const std::pair<std::string, const Sidetrack*>> bores, std::string_view curve,
                           std::span<const std::string> stats, const std::optional<std::vector<std::string>>& zones,
                           bool include_empty, bool aggregate, bool weighted, const std::optional<NetCut>& net) {
    std::optional<std::unordered_set<std::string>> filter;
    if (zones) {
        filter.emplace();
        // Only the filter ignores case. Pools are keyed by the name as written, so "Top" and "TOP"
        // both pass one filter entry but pool separately.
        for (const auto& z : *zones) filter->insert(to_ascii_lower(z));
    }
    const auto row_values = [&](const std::optional<Stats>& st, double gross) {
        std::vector<double> v;
        v.reserve(stats.size());
        // "gross" is answered here because it comes from the zone's depths, so it has a value even
        // when the curve has none.
        for (const auto& name : stats) v.push_back(name == "gross" ? gross : st ? stat_value(*st, name) : kNaN);
        return v;
    };

    OrderedMap<std::string, ZonePool> pools;  // insertion order is the zone order
    std::vector<Row> rows;
    for (const auto& [label, bore] : bores) {
        if (!bore || !bore->is_positioned()) continue;
        std::optional<NetCurves> net_curves;
        if (net) net_curves.emplace(*bore, net->phi, net->sw, net->vsh, net->cutoffs);
        for (const Interval& zone : bore->zones()) {
            if (filter && !filter->contains(to_ascii_lower(zone.name))) continue;
            ZonePool& pool = pools[zone.name];
            const double gross = zone.base_md - zone.top_md;
            // Stays empty when the zone has no view of the curve; the row, if kept, is then NaN in
            // every column but "gross".
            std::optional<Stats> st;
            if (const auto view = zone.log(curve)) {
                std::vector<double> md, values;
                if (net_curves) {
                    const std::vector<bool> flags = net_curves->flags_at(view->md);
                    const std::size_t n = std::min(view->md.size(), flags.size());
                    for (std::size_t k = 0; k < n; ++k)
                        if (flags[k]) {
                            md.push_back(view->md[k]);
                            values.push_back(view->values[k]);
                        }
                } else {
                    md.assign(view->md.begin(), view->md.end());
                    values.assign(view->values.begin(), view->values.end());
                }
                // Weights come from the depths that were kept, so they pair one to one with the
                // values here and in the pool.
                const std::vector<double> weights = well_tables::dz_weights(md);
                st = stats_of(values, weights, weighted);
                pool.values.insert(pool.values.end(), values.begin(), values.end());
                pool.weights.insert(pool.weights.end(), weights.begin(), weights.end());
            }
            if (include_empty || (st && st->count > 0)) {
                // Taken before the push, so the size is the index of the new row.
                pool.rows.push_back(rows.size());
                rows.push_back({zone.name, label, row_values(st, gross), gross});
            }
        }
    }

    ZoneTable out;
    // Sized even when no row follows, since emit indexes the columns by statistic.
    out.columns.resize(stats.size());
    for (const auto& [label, bore] : bores) {
        if (!bore) continue;
        for (const Log& log : bore->logs())
            if (eq_ignore_ascii_case(log.mnemonic(), curve)) out.curve_found = true;
    }
    const auto emit = [&](std::string zone, std::string bore, const std::vector<double>& values) {
        out.zone.push_back(std::move(zone));
        out.bore.push_back(std::move(bore));
        for (std::size_t c = 0; c < values.size(); ++c) out.columns[c].push_back(values[c]);
    };

    if (!aggregate) {
        for (auto& r : rows) emit(std::move(r.zone), std::move(r.bore), r.values);
        out.zone_order.emplace();
        for (const auto& [name, pool] : pools)
            if (!pool.rows.empty()) out.zone_order->push_back(name);
        return out;
    }

    for (const auto& [name, pool] : pools) {
        // Computed from the samples, not from the bores' statistics: unweighted, one sample of 0.1
        // and three of 0.3 give a mean of 0.25, not 0.2.
        const Stats pooled = stats_of(pool.values, pool.weights, weighted);
        if (pooled.count == 0 && !include_empty && pool.rows.empty()) continue;
        double gross_sum = 0;
        for (std::size_t r : pool.rows) gross_sum += rows[r].gross;
        // The pooled "gross" is the mean over the zone's rows: 10 and 20 give 15.
        const double gross_mean = pool.rows.empty() ? kNaN : gross_sum / static_cast<double>(pool.rows.size());
        emit(name, "all", row_values(pooled, gross_mean));
        for (std::size_t r : pool.rows) emit(rows[r].zone, rows[r].bore, rows[r].values);
    }
    return out;
}

}  // namespace well_tables

}  // namespace revazuv
