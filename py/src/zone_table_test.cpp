/*
 * Checks the path from Python arguments to options to a finished pandas frame, on two small bores
 * built in the fixture. Tests pass a string of overrides, which is merged into a full set of
 * default arguments and converted by the real converter. The resulting frame is then examined by
 * Python expressions with the frame bound to `df`. Other tests stop at the options or at the error
 * raised, to fix the strictness and the order of the checks.
 */
#include <gtest/gtest.h>

#include "analysis/zone_table.hpp"
#include "binding_test_support.hpp"
#include "core/well/well.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::py_true;
using embedded::raised;
using embedded::RaisedError;
using Bores = std::vector<std::pair<std::string, const Sidetrack*>>;

class PyZoneTableTest : public embedded::ModuleTest {
protected:
    // Two vertical bores 0..2000 m with tops A (1000) and B (1500) and a PHIE curve.
    PyZoneTableTest() : main_(make_bore("", 0.1)), side_(make_bore("ST1", 0.2)) {}

    // Gives ten samples at 1000, 1100, up to 1900 m, so five fall from top A to just before top B
    // at 1500 and five from B on.
    static Sidetrack make_bore(const char* name, double base) {
        Sidetrack b(name, {0, 0}, 0);
        b.add_trajectory(TrajectoryInput::stations({{0, 0, 0}, {2000, 0, 0}}));
        std::vector<double> md, v;
        for (int k = 0; k < 10; ++k) {
            md.push_back(1000 + 100 * k);
            // The small offset gives every value more than two decimals, which the rounding test
            // depends on: the first sample of the main bore is 0.101234.
            v.push_back(base + 0.01 * k + 0.001234);
        }
        b.add_log(Log::create("PHIE", "v/v", md, v));
        b.add_tops({{"A", 1000}, {"B", 1500}});
        return b;
    }

    // Points at the fixture's own members, so the result must not outlive the test.
    Bores bores() const { return {{"", &main_}, {"ST1", &side_}}; }

    // The options as Well.zone_table would receive them with only `overrides` changed.
    static ZoneTableOptions options(const char* overrides = "") {
        // Overrides are written as Python keyword arguments, for example "decimals=2". The default
        // curve is 'phie' in lower case although the log is named "PHIE", so the tests also rely
        // on a lookup that ignores case.
        py::dict scope;
        embedded::exec((std::string("a = dict(curve='phie', stats=None, zones=None, include_empty=False, pivot=False, "
                                    "aggregate=False, weighted=True, decimals=None, cut=None, phi='PHIE', sw='SW', "
                                    "vsh=None)\na.update(dict(") +
                        overrides + "))\n")
                           .c_str(),
                       scope);
        py::dict a = scope["a"];
        return zone_table_options({a["curve"], a["stats"], a["zones"], a["include_empty"], a["pivot"], a["aggregate"],
                                   a["weighted"], a["decimals"], a["cut"], a["phi"], a["sw"], a["vsh"]});
    }

    py::dict frame_scope(const char* overrides = "") {
        py::dict scope;
        scope["df"] = well::build_zone_table(bores(), options(overrides));
        return scope;
    }

    Sidetrack main_, side_;
};

TEST_F(PyZoneTableTest, DefaultsGiveOrderedZonesAndTheMean) {
    py::dict s = frame_scope();
    EXPECT_TRUE(py_true("list(df.columns) == ['zone', 'bore', 'mean']", s));
    EXPECT_TRUE(py_true("df['zone'].dtype.name == 'category' and df['zone'].cat.ordered", s));
    EXPECT_TRUE(py_true("list(df['zone'].cat.categories) == ['A', 'B']", s));
    // Rows come bore by bore in the order given, with both zones inside each bore.
    EXPECT_TRUE(py_true("list(df['bore']) == ['', '', 'ST1', 'ST1']", s));
    // The values are the core's, unrounded.
    const ZoneTable core = well_tables::build_zone_table(bores(), "phie", std::vector<std::string>{"mean"},
                                                         std::nullopt, false, false, true, std::nullopt);
    // Compared for exact equality, so any rounding or conversion loss on the way into the frame
    // would fail here.
    s["want"] = f64_list_object(core.columns[0]);
    EXPECT_TRUE(py_true("list(df['mean']) == want", s));
}

TEST_F(PyZoneTableTest, PivotAggregateAndRounding) {
    py::dict one = frame_scope("pivot=True");
    EXPECT_TRUE(py_true("df.index.name == 'zone' and list(df.columns) == ['', 'ST1']", one));

    py::dict two = frame_scope("pivot=True, stats=['mean', 'p50']");
    // Two statistics switch the columns to (statistic, bore) pairs.
    EXPECT_TRUE(py_true("list(df.columns) == [('mean', ''), ('mean', 'ST1'), ('p50', ''), ('p50', 'ST1')]", two));

    py::dict agg = frame_scope("aggregate=True, stats=['count']");
    EXPECT_TRUE(py_true("list(df.index.names) == ['zone', 'bore'] and list(df.columns) == ['count']", agg));
    // Aggregation adds a row labelled 'all' over the bores: 5 samples of zone A in each of the two
    // give 10. The sample at 1500 counts for B; if A took it as well, the sum would be 12.
    EXPECT_TRUE(py_true("('A', 'all') in df.index and df.loc[('A', 'all'), 'count'] == 10", agg));
    EXPECT_TRUE(py_true("all(type(z) is str for z in df.index.get_level_values('zone'))", agg));

    py::dict rounded = frame_scope("decimals=2");
    // The unrounded frame is the control: it shows that the values do have further decimals, so
    // the check on `rounded` cannot pass by accident.
    py::dict raw = frame_scope();
    EXPECT_TRUE(py_true("all(round(x, 2) == x for x in df['mean'])", rounded));
    EXPECT_FALSE(eval("all(round(x, 2) == x for x in df['mean'])", raw).cast<bool>());

    // An empty list is not the same as None, which would give the mean.
    py::dict bare = frame_scope("stats=[]");
    EXPECT_TRUE(py_true("list(df.columns) == ['zone', 'bore']", bare));
}

TEST_F(PyZoneTableTest, RequestChecksComeBeforeAnyComputation) {
    // 'mean' passes and the upper-case 'P50' is refused, which pins down the case-sensitive match.
    EXPECT_EQ(raised([&] { well::build_zone_table(bores(), options("stats=['mean', 'P50']")); }),
              (RaisedError{"ValueError",
                           "zone_table: unknown stat 'P50' (expected one of: mean, sum, count, min, max, std, p10, "
                           "p50, p90, samples, gross)"}));
    EXPECT_EQ(raised([&] { well::build_zone_table(bores(), options("pivot=True, aggregate=True")); }),
              (RaisedError{"ValueError", "zone_table: use either pivot=True or aggregate=True, not both"}));
}

TEST_F(PyZoneTableTest, ArgumentsAreConvertedStrictly) {
    const ZoneTableOptions d = options();
    EXPECT_EQ(d.stats, std::vector<std::string>{"mean"});
    EXPECT_EQ(d.phi, "PHIE");
    EXPECT_FALSE(d.cut || d.vsh || d.decimals || d.zones);
    // Only phi_min is set, so the two 0.5 values expected below are the defaults of NetSettings.
    // The tuple shows that zones takes sequences other than a list.
    const ZoneTableOptions c = options("cut=r.NetSettings(phi_min=0.1), vsh='VSH', decimals=3, zones=('a',)");
    EXPECT_EQ(c.cut, (Cutoffs{0.1, 0.5, 0.5}));
    EXPECT_EQ(c.vsh, "VSH");
    EXPECT_EQ(c.decimals, 3);
    EXPECT_EQ(c.zones, std::vector<std::string>{"a"});
    // The last case has two bad arguments and expects the error for curve, which fixes the
    // conversion order.
    const std::pair<const char*, RaisedError> cases[] = {
        {"pivot=None", {"TypeError", "argument 'pivot': expected bool, got NoneType"}},
        {"phi=None", {"TypeError", "argument 'phi': expected str, got NoneType"}},
        {"stats='mean'", {"TypeError", "argument 'stats': a str is not accepted where a list is expected"}},
        {"include_empty=1", {"TypeError", "argument 'include_empty': expected bool, got int"}},
        {"decimals=1.5", {"TypeError", "argument 'decimals': expected int, got float"}},
        {"cut=0.1", {"TypeError", "argument 'cut': expected NetSettings or None, got float"}},
        {"curve=None, pivot=None", {"TypeError", "argument 'curve': expected str, got NoneType"}},
    };
    for (const auto& [overrides, want] : cases) EXPECT_EQ(raised([&] { options(overrides); }), want) << overrides;
}

TEST_F(PyZoneTableTest, MissingPandasIsAnImportErrorAfterTheCheck) {
    py::dict scope;
    // A None entry in sys.modules makes Python refuse the import at once, so the test works
    // whether or not pandas is installed.
    embedded::exec("import sys\nsaved = sys.modules.get('pandas')\nsys.modules['pandas'] = None\n", scope);
    // The unknown statistic still wins over the blocked import, because the request is checked
    // first.
    const RaisedError bad_stat = raised([&] { well::build_zone_table(bores(), options("stats=['x']")); });
    const RaisedError missing = raised([&] { well::build_zone_table(bores(), options()); });
    // Both errors are already captured as values, so the module entry is put back before any
    // expectation is evaluated.
    embedded::exec("sys.modules['pandas'] = saved\n", scope);
    EXPECT_EQ(bad_stat.type, "ValueError");
    EXPECT_EQ(missing, (RaisedError{"ImportError", "zone_table requires pandas — `pip install pandas`"}));
}

}  // namespace
}  // namespace revazuv::py_bind
