/*
 * Checks how crossings and crossing sets look and behave from Python, and how the surface dispatch
 * and the error bridge refuse or translate. Most tests build core values with the helpers here,
 * wrap them, and evaluate Python expressions with the wrapped object bound to `v`. Others go back
 * through surface_intersection_arg to see what the wrapper kept. Refusals are compared by error
 * type and, with few exceptions, by exact text, so rewording a message means changing its
 * expectation here.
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

class PyIntersectionTest : public embedded::ModuleTest {};

// Labels are optional because an empty string and no label are different values: bore "" prints as
// Some("") while nullopt prints as None.
SurfaceIntersection crossing(std::optional<std::string> well, std::optional<std::string> bore, double md,
                             Point3 xyz = {1.5, -2, -1490.25}, std::optional<std::string> surface = std::nullopt) {
    SurfaceIntersection c;
    c.well = std::move(well);
    c.bore = std::move(bore);
    c.surface = std::move(surface);
    c.md = md;
    c.xyz = xyz;
    return c;
}

// Each call builds a new scope, so names bound by one expression cannot leak into the next.
py::dict as_v(py::object value) {
    py::dict scope;
    scope["v"] = std::move(value);
    return scope;
}

py::object run(const char* expr, py::object value) { return eval(expr, as_v(std::move(value))); }

TEST_F(PyIntersectionTest, CrossingReadsAsAnImmutableRecord) {
    py::object hit = wrap_surface_intersection(crossing("W1", "", 1500, {1.5, -2, -1490.25}, "Top Reek"), py::handle());
    // Numbers are printed with exactly six decimals, so an MD of 0.1234567 reads 0.123457 in the
    // unlabelled case below.
    EXPECT_EQ(py::str(py::repr(hit)).cast<std::string>(),
              "SurfaceIntersection(md=1500.000000, xyz=(1.500000, -2.000000, -1490.250000), well=Some(\"W1\"), "
              "bore=Some(\"\"), surface=Some(\"Top Reek\"))");
    EXPECT_TRUE(py_true("v.keys() == ['md', 'xyz', 'well', 'bore', 'surface']", as_v(hit)));
    // The items are compared as a list because comparing two dicts would ignore the order of the
    // keys.
    EXPECT_TRUE(
        py_true("list(v.to_dict().items()) == [('md', 1500.0), ('xyz', (1.5, -2.0, -1490.25)), "
                "('well', 'W1'), ('bore', ''), ('surface', 'Top Reek')]",
                as_v(hit)));
    EXPECT_TRUE(py_true("all(v[k] == getattr(v, k) for k in v.keys())", as_v(hit)));
    // Keys are case-sensitive, unlike curve mnemonics. A key that is no str is a TypeError instead
    // of a KeyError, so a record cannot be read by position.
    EXPECT_EQ(raised([&] { run("v['MD']", hit); }), (RaisedError{"KeyError", "'MD'"}));
    EXPECT_EQ(raised([&] { run("v[0]", hit); }), (RaisedError{"TypeError", "argument 'key': expected str, got int"}));
    EXPECT_EQ(raised([&] { run("setattr(v, 'md', 1.0)", hit); }).type, "AttributeError");
    EXPECT_EQ(raised([] { eval("r.SurfaceIntersection()"); }).type, "TypeError");

    // A trajectory crossing has no labels; labels are quoted.
    EXPECT_EQ(py::str(py::repr(wrap_surface_intersection(crossing(std::nullopt, std::nullopt, 0.1234567, {0, 0, 0}),
                                                         py::handle())))
                  .cast<std::string>(),
              "SurfaceIntersection(md=0.123457, xyz=(0.000000, 0.000000, 0.000000), well=None, bore=None, "
              "surface=None)");
    // The label holds a quote, a backslash and a line break, and each must come out escaped. The
    // expected text is unescaped twice, first by C++ and then by Python, so four backslashes in
    // this source stand for one in the repr.
    py::object odd = wrap_surface_intersection(crossing("a\"b\\c\n", std::nullopt, 1, {0, 0, 0}), py::handle());
    EXPECT_TRUE(
        py_true("repr(v).endswith('well=Some(\"a\\\\\"b\\\\\\\\c\\\\n\"), bore=None, surface=None)')", as_v(odd)));
}

TEST_F(PyIntersectionTest, CrossingCarriesItsProjectIdentityOnly) {
    // A bare object is enough as the project, since a crossing records nothing but its address.
    py::object project = eval("object()");
    const auto with = surface_intersection_arg(wrap_surface_intersection(crossing("W", "B", 7), project));
    ASSERT_TRUE(with);
    EXPECT_EQ(with->project, project_identity(project));
    EXPECT_EQ(with->crossing.md, 7);
    EXPECT_EQ(with->crossing.bore, "B");
    // A null handle means no project, which reads back as nullopt rather than as an identity of
    // zero.
    const auto without = surface_intersection_arg(wrap_surface_intersection(crossing("W", "B", 7), py::handle()));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->project, std::nullopt);
    // An object that is no crossing gives nullopt and raises nothing, so the caller decides how to
    // report it.
    EXPECT_EQ(surface_intersection_arg(project), std::nullopt);
    // The local variable is the one remaining owner; a reference leaked by the calls above would
    // raise the count.
    EXPECT_EQ(project.ref_count(), 1);  // no reference kept
}

// Two wells give three hits, with MDs 100, 120 and 150 that tell them apart, and well C is
// skipped. Nothing has failed, so a test that needs failures adds its own.
WellIntersectionSet three_hits() {
    WellIntersectionSet set;
    set.hits = {crossing("A", "", 100, {0, 0, -90}, "S"), crossing("A", "ST1", 120, {1, 0, -95}, "S"),
                crossing("B", "", 150, {5, 5, -140}, "S")};
    set.skipped = {{"C", "", "missing_trajectory", "well has no positioned bore"}};
    return set;
}

TEST_F(PyIntersectionTest, WellIntersectionSetIndexesAndSummarises) {
    py::object project = eval("object()");
    py::object set = wrap_well_intersection_set(three_hits(), project, true);
    EXPECT_EQ(py::len(set), 3u);
    EXPECT_EQ(py::str(py::repr(set)).cast<std::string>(), "WellIntersectionSet(hits=3, skipped=1, failed=0)");
    // A negative index counts from the end: -1 becomes -1 + 3 = 2, the hit of well B.
    EXPECT_TRUE(py_true("v[-1].md == 150 and v[-1].well == 'B' and v[0].bore == '' and v[1].bore == 'ST1'", as_v(set)));
    EXPECT_TRUE(py_true("list(v.summary().items()) == [('hits', 3), ('skipped', 1), ('failed', 0)]", as_v(set)));
    EXPECT_TRUE(
        py_true("v.skipped == [{'well': 'C', 'bore': '', 'reason': 'missing_trajectory', "
                "'message': 'well has no positioned bore'}] and v.failed == []",
                as_v(set)));
    EXPECT_TRUE(py_true("list(v.skipped[0]) == ['well', 'bore', 'reason', 'message']", as_v(set)));
    EXPECT_EQ(raised([&] { run("v[3]", set); }), (RaisedError{"IndexError", "3"}));
    // The error names the index after the length was added: -4 + 3 = -1.
    EXPECT_EQ(raised([&] { run("v[-4]", set); }), (RaisedError{"IndexError", "-1"}));
    EXPECT_EQ(raised([&] { run("v['0']", set); }),
              (RaisedError{"TypeError", "argument 'index': expected int, got str"}));

    // Hits are fresh copies carrying the set's project identity and labels.
    py::list hits = set.attr("hits");
    // This has to be an ASSERT, because the lines below read the first element.
    ASSERT_EQ(hits.size(), 3u);
    const auto first = surface_intersection_arg(hits[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->project, project_identity(project));
    EXPECT_EQ(first->crossing.surface, "S");
    // Reading `hits` a second time must give other objects than the list taken above.
    EXPECT_FALSE(py::reinterpret_borrow<py::object>(hits[0]).is(set.attr("hits")[py::int_(0)]));
}

// The text of an IndexError is the same for 3 and "3", so this test looks at `args` to prove that
// the index is carried as an int. An index of 10 is not negative and stays 10.
TEST_F(PyIntersectionTest, IndexErrorCarriesTheAdjustedIndex) {
    py::object set = wrap_well_intersection_set(three_hits(), eval("object()"), true);
    py::dict scope;
    scope["v"] = set;
    embedded::exec(
        "def arg(i):\n"
        "    try:\n"
        "        v[i]\n"
        "    except IndexError as e:\n"
        "        return e.args\n"
        "got = [arg(3), arg(-4), arg(10)]\n",
        scope);
    EXPECT_TRUE(py_true("got == [(3,), (-1,), (10,)]", scope));
}

// Each refused call breaks one condition and meets the others, so the message shows which check
// fired. The skipped well C is in every set and is not what blocks any of these calls.
TEST_F(PyIntersectionTest, ApplyTopRefusesForeignIncompleteAndFailedResults) {
    py::dict scope;
    embedded::exec("class Project:\n    pass\np = Project()\nq = Project()\n", scope);
    py::object p = scope["p"];

    py::object complete = wrap_well_intersection_set(three_hits(), p, true);
    scope["full"] = complete;
    EXPECT_EQ(raised([&] { eval("full._apply_top(1, 'TopA')", scope); }),
              (RaisedError{"TypeError", "argument 'expected': expected GeoData, got int"}));
    EXPECT_EQ(raised([&] { eval("full._apply_top(p, 3)", scope); }),
              (RaisedError{"TypeError", "argument 'name': expected str, got int"}));
    // `q` is of the same class as `p`, so only the identity recorded in the set can tell them
    // apart.
    EXPECT_EQ(raised([&] { eval("full._apply_top(q, 'TopA')", scope); }),
              (RaisedError{"ValueError", "well-top assignment result belongs to a different project"}));

    // The hits and the project are the same as in `full`; the completeness flag alone causes the
    // refusal.
    scope["partial"] = wrap_well_intersection_set(three_hits(), p, false);
    EXPECT_EQ(
        raised([&] { eval("partial._apply_top(p, 'TopA')", scope); }),
        (RaisedError{"ValueError", "well-top assignment requires a result from the complete project.wells view"}));

    // The message counts both failures but quotes only the first, as well/bore and its text, so
    // the "x" of W3 must not appear.
    WellIntersectionSet failing = three_hits();
    failing.failed = {{"W2", "B", "multiple_intersections", "unsupported: trajectory crosses the surface 2 times"},
                      {"W3", "", "coplanar", "x"}};
    scope["failing"] = wrap_well_intersection_set(failing, p, true);
    EXPECT_EQ(raised([&] { eval("failing._apply_top(p, 'TopA')", scope); }),
              (RaisedError{"ValueError",
                           "well-top assignment blocked by 2 failed bore(s); first W2/B: unsupported: "
                           "trajectory crosses the surface 2 times"}));
}

// A path string is refused like any other object and is not loaded as a surface. `ran` shows that
// the operation was not started before the refusal.
TEST_F(PyIntersectionTest, DispatchRefusesEveryOtherObject) {
    for (const char* expr : {"None", "1.5", "'surface.irap'", "r.NetSettings()", "object()"}) {
        bool ran = false;
        EXPECT_EQ(
            raised([&] { with_intersectable_surface(eval(expr), [&](const IntersectableSurface&) { ran = true; }); }),
            (RaisedError{"TypeError", "surface must be Surface, StructuredMeshSurface, or TriSurface"}))
            << expr;
        EXPECT_FALSE(ran);
    }
}

TEST_F(PyIntersectionTest, BridgeRendersInnerErrorsAsParseErrors) {
    // Returns the text of the bridged error, or an empty string when nothing was thrown, which the
    // last check relies on.
    const auto bridged = [](auto&& f) -> std::string {
        try {
            intersection::bridge_errors(f);
        } catch (const GeoError& e) {
            EXPECT_EQ(e.kind(), GeoKind::Parse);
            return e.what();
        }
        return "";
    };
    // The two throwing cases enter by different handlers, a Python error and a core error. The
    // core error keeps its own "unsupported: " prefix behind the added "ValueError: ".
    EXPECT_EQ(bridged([] { raise_error(PyExc_ValueError, "no bore 'B'"); }), "parse error: ValueError: no bore 'B'");
    EXPECT_EQ(bridged([]() -> int {
                  throw GeoError::unsupported(
                      "trajectory crosses the surface 2 times; call intersections(...) and select a crossing "
                      "explicitly");
              }),
              "parse error: ValueError: unsupported: trajectory crosses the surface 2 times; call intersections(...) "
              "and select a crossing explicitly");
    EXPECT_EQ(bridged([] { return 1; }), "");
}

}  // namespace
}  // namespace revazuv::py_bind
