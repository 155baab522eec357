/*
 * Checks the Python Stats class by evaluating Python expressions in an embedded interpreter
 * against records built from small samples. Each test puts a wrapped record into a scope dict as
 * `s` and compares the text, truth or number an expression yields, or the Python error it raises.
 * The module itself is reachable in those expressions as `r`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "binding_test_support.hpp"
#include "bindings.hpp"

namespace revazuv::py_bind {
namespace {

using embedded::eval;
using embedded::py_true;
using embedded::raised;
using embedded::RaisedError;

class PyStatsTest : public embedded::ModuleTest {
protected:
    // Builds a fresh scope per call, so tests and loop passes share no Python variables.
    static py::dict with(Stats s) {
        py::dict scope;
        scope["s"] = wrap_stats(std::move(s));
        return scope;
    }
    // Compares through Python's str(), which makes the int or float type visible: a float 1 reads
    // "1.0" and an int 3 reads "3".
    static std::string text(const char* expr, py::dict scope) { return py::str(eval(expr, scope)); }
};

TEST_F(PyStatsTest, FieldsAndRepresentation) {
    // The NaN is left out, so the count is 3, the sum 7.5 and the mean 7.5 / 3 = 2.5.
    const std::vector<double> v{4.5, 1, NAN, 2};
    auto scope = with(Stats::of(v));
    EXPECT_EQ(text("repr(s)", scope), "Stats(count=3, mean=2.5, min=1, max=4.5, p50=2)");
    EXPECT_EQ(text("(s.count, s.mean, s.min, s.max, s.sum, s.p50)", scope), "(3, 2.5, 1.0, 4.5, 7.5, 2.0)");
    EXPECT_TRUE(py_true("type(s.count) is int and all(type(x) is float for x in (s.std, s.p10, s.p90))", scope));
    EXPECT_TRUE(py_true("type(s) is r.Stats", scope));
}

TEST_F(PyStatsTest, EmptySample) {
    auto scope = with(Stats::of(std::vector<double>{NAN}));
    EXPECT_EQ(text("repr(s)", scope), "Stats(count=0, mean=NaN, min=NaN, max=NaN, p50=NaN)");
    EXPECT_EQ(text("(s.count, s.sum)", scope), "(0, 0.0)");
    // NaN is the one float that differs from itself, so x != x tests for it without an import.
    EXPECT_TRUE(
        py_true("all(x != x for x in (s.mean, s.min, s.max, s.std, s.p10, s.p50, s.p90, s.percentile(0.3)))", scope));
}

TEST_F(PyStatsTest, PercentileClampsAndMatchesTheStoredQuantiles) {
    const std::vector<double> v{3, 1, 2, 10, 7};
    const std::vector<double> w{1, 1, 2, 0.5, 3};
    for (py::dict scope : {with(Stats::of(v)), with(Stats::weighted(v, w))}) {
        EXPECT_TRUE(py_true("s.percentile(0.5) == s.p50 and s.percentile(0.9) == s.p90", scope));
        EXPECT_TRUE(py_true("s.percentile(-1) == s.min and s.percentile(2) == s.max", scope));
        // True counts as 1.0 and therefore selects the maximum.
        EXPECT_TRUE(py_true("s.percentile(True) == s.max", scope));
        EXPECT_EQ(raised([&] { eval("s.percentile('0.5')", scope); }),
                  (RaisedError{"TypeError", "argument 'p': expected float, got str"}));
    }
    // Sorted, the sample is 1, 2, 3, 7, 10. Fraction 0.25 falls at position 0.25 * 4 = 1, which is
    // exactly the value 2.
    EXPECT_DOUBLE_EQ(eval("s.percentile(0.25)", with(Stats::of(v))).cast<double>(), 2.0);
}

TEST_F(PyStatsTest, GeomeanIsStaticAndStrict) {
    auto scope = with(Stats::of(std::vector<double>{1}));
    EXPECT_NEAR(eval("r.Stats.geomean([1, 100])", scope).cast<double>(), 10.0, 1e-12);
    // Only 4 and 9 are finite and positive, so the result is sqrt(36) = 6. Calling through the
    // instance `s` and passing a tuple must work as well.
    EXPECT_NEAR(eval("s.geomean((4.0, 0, -5, float('nan'), float('inf'), 9))", scope).cast<double>(), 6.0, 1e-12);
    EXPECT_TRUE(std::isnan(eval("r.Stats.geomean([0, -5, float('nan')])", scope).cast<double>()));
    EXPECT_TRUE(std::isnan(eval("r.Stats.geomean([])", scope).cast<double>()));
    // A string is itself a Python sequence, so it needs its own refusal; '12' must not be read as
    // a list of characters.
    EXPECT_EQ(raised([&] { eval("r.Stats.geomean('12')", scope); }),
              (RaisedError{"TypeError", "argument 'values': a str is not accepted where a list is expected"}));
    EXPECT_EQ(raised([&] { eval("r.Stats.geomean([1, 'x'])", scope); }),
              (RaisedError{"TypeError", "argument 'values': item 1: expected float, got str"}));
    EXPECT_EQ(raised([&] { eval("r.Stats.geomean(5)", scope); }),
              (RaisedError{"TypeError", "argument 'values': expected a sequence, got int"}));
}

TEST_F(PyStatsTest, IsFrozen) {
    auto scope = with(Stats::of(std::vector<double>{1, 2}));
    EXPECT_EQ(raised([&] { embedded::exec("s.mean = 3.0", scope); }).type, "AttributeError");
    EXPECT_EQ(raised([&] { eval("r.Stats()", scope); }).type, "TypeError");
    EXPECT_EQ(text("s.mean", scope), "1.5");
}

}  // namespace
}  // namespace revazuv::py_bind
