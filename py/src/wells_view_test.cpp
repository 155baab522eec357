/*
 * Runs Python expressions against views whose project is a plain object(), which cannot be read as
 * a project. Each expectation therefore also shows that its answer or error arises before any
 * project read. The first test covers what the stored ids and the underscore rule settle alone,
 * the second covers argument conversion.
 */
#include <gtest/gtest.h>

#include "binding_test_support.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::py_true;
using embedded::raised;
using embedded::RaisedError;

class PyWellsViewTest : public embedded::ModuleTest {};

// What needs no project: the ids a view holds, and attribute names it never resolves.
// (The stand-in project is not a GeoData; any attempt to read it would fail.)
TEST_F(PyWellsViewTest, CountsAndRepresentationNeedNoProject) {
    py::dict s;
    s["v"] = wells_view_of(eval("object()"), {"A", "B", "C"}, std::nullopt);
    // Has a top but no ids, so the `__wrapped__` probe below shows that underscore names are
    // refused on the remembered-top path as well.
    s["e"] = wells_view_of(eval("object()"), {}, "TopA");
    EXPECT_TRUE(py_true("repr(v) == 'WellsView(len=3)' and len(v) == 3 and v.len() == 3 and not v.is_empty()", s));
    EXPECT_TRUE(py_true("repr(e) == 'WellsView(len=0)' and len(e) == 0 and e.is_empty()", s));
    EXPECT_EQ(raised([&] { eval("v._ipython_display_", s); }), (RaisedError{"AttributeError", "_ipython_display_"}));
    EXPECT_EQ(raised([&] { eval("e.__wrapped__", s); }), (RaisedError{"AttributeError", "__wrapped__"}));
    EXPECT_TRUE(py_true("callable(v.filter) and callable(v.zone_table)", s));
    // The class is bound without a constructor; views are made only from C++.
    EXPECT_EQ(raised([] { eval("r.WellsView()"); }).type, "TypeError");
}

TEST_F(PyWellsViewTest, ArgumentsAreCheckedBeforeTheProjectIsRead) {
    py::dict s;
    s["v"] = wells_view_of(eval("object()"), {"A"}, std::nullopt);
    // An empty message means that only the exception type is compared, as for the call with ten
    // positional arguments.
    const std::pair<const char*, RaisedError> cases[] = {
        {"v.zone_table(1)", {"TypeError", "argument 'curve': expected str, got int"}},
        {"v.zone_table('PHIE', pivot=None)", {"TypeError", "argument 'pivot': expected bool, got NoneType"}},
        {"v.zone_table('PHIE', stats='mean')",
         {"TypeError", "argument 'stats': a str is not accepted where a list is expected"}},
        {"v.view(spec=1, curves=['GR'])",
         {"ValueError",
          "view(): pass EITHER spec=ViewSpec(...) OR the legacy curves/tops/flatten_default/phie_cutoff/flags "
          "kwargs, not both"}},
        {"v.view(settings=1, save='x.html')",
         {"ValueError", "view(): pass EITHER settings=ViewSettings(...) OR the legacy serve/save kwargs, not both"}},
        {"v.intersection(None, tolerance=None)", {"TypeError", "argument 'tolerance': expected float, got NoneType"}},
        {"v.tops(3)", {"TypeError", "argument 'name': expected str, got int"}},
        {"v.view(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)", {"TypeError", ""}},
    };
    for (const auto& [expr, want] : cases) {
        // A case that got as far as the project would fail with a different error and so miss its
        // expected message.
        const RaisedError got = raised([&] { eval(expr, s); });
        EXPECT_EQ(got.type, want.type) << expr;
        if (!want.message.empty()) {
            EXPECT_EQ(got.message, want.message) << expr;
        }
    }
}

}  // namespace
}  // namespace revazuv::py_bind
