// The zone-table driver behind Well.zone_table and WellsView.zone_table: checks the
// request, computes the per-zone statistics without the interpreter lock, and lays the
// columns out as a pandas DataFrame (tidy, pivoted or aggregated).
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/zone_table.hpp"
#include "core/well/well.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {

namespace {

// Accepted statistic names, in the order the refusal lists them: the summary
// statistics, then the two extras.
constexpr std::array<std::string_view, 9> kSummaryStats{"mean", "sum", "count", "min", "max",
                                                        "std",  "p10", "p50",   "p90"};
constexpr std::array<std::string_view, 2> kExtraStats{"samples", "gross"};

// The match is exact and case-sensitive: "p50" is accepted, "P50" is refused.
bool accepted_stat(std::string_view name) {
    return std::find(kSummaryStats.begin(), kSummaryStats.end(), name) != kSummaryStats.end() ||
           std::find(kExtraStats.begin(), kExtraStats.end(), name) != kExtraStats.end();
}

// Stops at the first unknown name, and looks at the names before the pivot and aggregate conflict.
// An empty list of statistics passes.
void check_request(const ZoneTableOptions& o) {
    for (const std::string& s : o.stats)
        if (!accepted_stat(s))
            raise_error(PyExc_ValueError, fmt::format("zone_table: unknown stat '{}' (expected one of: {}, {})", s,
                                                      fmt::join(kSummaryStats, ", "), fmt::join(kExtraStats, ", ")));
    if (o.pivot && o.aggregate)
        raise_error(PyExc_ValueError, "zone_table: use either pivot=True or aggregate=True, not both");
}

py::module_ import_pandas() {
    // The import returns a new reference, or null on failure, so it is stolen rather than
    // borrowed.
    py::object mod = py::reinterpret_steal<py::object>(PyImport_ImportModule("pandas"));
    if (!mod) {
        // The original error is dropped, so whatever made the import fail, the caller sees the one
        // ImportError below.
        PyErr_Clear();
        raise_error(PyExc_ImportError, "zone_table requires pandas — `pip install pandas`");
    }
    return py::reinterpret_borrow<py::module_>(mod);
}

// Keys go into the dict as zone, bore and then the statistics, because the DataFrame takes its
// column order from the dict.
py::object frame_of(const ZoneTable& table, const ZoneTableOptions& o) {
    py::module_ pd = import_pandas();
    py::dict columns;
    // Aggregated zones stay plain strings. Otherwise the zone becomes an ordered categorical,
    // which makes pandas sort by zone_order and not by the alphabet.
    if (o.aggregate) {
        columns["zone"] = str_list_object(table.zone);
    } else {
        py::dict cat_kwargs;
        // pandas turns a value that is not among the categories into a missing one, so zone_order
        // has to name every zone that occurs in the table.
        cat_kwargs["categories"] = str_list_object(table.zone_order.value_or(std::vector<std::string>{}));
        cat_kwargs["ordered"] = py::bool_(true);
        columns["zone"] = pd.attr("Categorical")(str_list_object(table.zone), **cat_kwargs);
    }
    columns["bore"] = str_list_object(table.bore);
    // Column k belongs to statistic k, so both lists must keep the requested order.
    for (std::size_t k = 0; k < o.stats.size() && k < table.columns.size(); ++k)
        columns[py::str(o.stats[k])] = f64_list_object(table.columns[k]);
    py::object frame = pd.attr("DataFrame")(columns);

    if (o.aggregate) {
        py::list index;
        index.append("zone");
        index.append("bore");
        frame = frame.attr("set_index")(index);
    } else if (o.pivot) {
        // A single name gives flat columns, one per bore; a list gives two-level ones. With 'mean'
        // alone the columns are '' and 'ST1', with 'mean' and 'p50' they are ('mean', ''),
        // ('mean', 'ST1') and so on.
        py::object values =
            o.stats.size() == 1 ? py::object(py::str(o.stats.front())) : py::object(str_list_object(o.stats));
        frame = frame.attr("pivot")(py::arg("index") = "zone", py::arg("columns") = "bore", py::arg("values") = values);
    }
    // Rounding comes last and touches only the finished frame. The test is for presence, so
    // decimals=0 rounds too.
    if (o.decimals) frame = frame.attr("round")(*o.decimals);
    return frame;
}

}  // namespace

ZoneTableOptions zone_table_options(const ZoneTableArgs& given) {
    // A field left null (not filled by a binding) reads as None.
    ZoneTableArgs a = given;
    // Works on the copy `a`, so the caller's arguments stay as given.
    for (py::object* f : {&a.curve, &a.stats, &a.zones, &a.include_empty, &a.pivot, &a.aggregate, &a.weighted,
                          &a.decimals, &a.cut, &a.phi, &a.sw, &a.vsh})
        if (!*f) *f = py::none();
    ZoneTableOptions o;
    // The order of these conversions decides which error is seen: with both curve and pivot None,
    // curve is the one reported.
    o.curve = to_str(a.curve, "curve");
    // None means the default of just the mean, while an empty list stays empty and gives a table
    // without statistics.
    o.stats = a.stats.is_none() ? std::vector<std::string>{"mean"} : to_str_list(a.stats, "stats");
    if (!a.zones.is_none()) o.zones = to_str_list(a.zones, "zones");
    o.include_empty = to_bool(a.include_empty, "include_empty");
    o.pivot = to_bool(a.pivot, "pivot");
    o.aggregate = to_bool(a.aggregate, "aggregate");
    o.weighted = to_bool(a.weighted, "weighted");
    if (!a.decimals.is_none()) o.decimals = to_i64(a.decimals, "decimals");
    o.cut = extract_cut(a.cut, "cut");
    o.phi = to_str(a.phi, "phi");
    o.sw = to_str(a.sw, "sw");
    o.vsh = to_opt_str(a.vsh, "vsh");
    return o;
}

namespace well {

py::object build_zone_table(std::span<const std::pair<std::string, const Sidetrack*>> bores,
                            const ZoneTableOptions& options) {
    // Comes first so that a bad request costs no computation and is reported even where pandas is
    // not installed.
    check_request(options);
    std::optional<NetCut> net;
    // The phi, sw and vsh names matter only when a cut is given; without one they are not passed
    // on.
    if (options.cut) net = NetCut{options.phi, options.sw, options.vsh, *options.cut};
    ZoneTable table;
    {
        // Nothing in this block may touch a Python object. The bores are raw pointers, so the
        // caller has to keep their owner readable for the whole call. The lock is back before the
        // warning and the frame below.
        py::gil_scoped_release unlocked;
        table = well_tables::build_zone_table(bores, options.curve, options.stats, options.zones, options.include_empty,
                                              options.aggregate, options.weighted, net);
    }
    // A misspelt or absent curve would otherwise give an empty frame without a word.
    if (!table.curve_found)
        user_warning(
            fmt::format("zone_table: no bore holds a curve '{}'; the table has no statistics of it", options.curve));
    return frame_of(table, options);
}

}  // namespace well

// Well.zone_table: every bore of the well, labelled by its bore label (the main bore by
// the empty label); no multi-bore guard.
py::object well_zone_table(py::object well, const ZoneTableArgs& args) {
    const ZoneTableOptions options = zone_table_options(args);
    py::object frame;
    // The bore pointers are valid only inside the callback, so the table is built there and
    // carried out through `frame`.
    with_well(well, [&](const Well& w) {
        std::vector<std::pair<std::string, const Sidetrack*>> bores;
        bores.reserve(w.bores().size());
        for (const auto& [label, bore] : w.bores()) bores.emplace_back(label, &bore);
        frame = well::build_zone_table(bores, options);
    });
    return frame;
}

}  // namespace revazuv::py_bind
