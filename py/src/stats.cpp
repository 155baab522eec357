// The Python Stats class: an immutable summary-statistics record.
#include <fmt/format.h>

#include "bindings.hpp"
#include "convert.hpp"

namespace revazuv::py_bind {

namespace {

// Holds the core statistics by value, so a record is a snapshot with no tie to the surface or
// sample it was computed from. That is why it carries no borrow flag: after construction the bound
// members only read it.
struct PyStats {
    Stats stats;
};

// Floats go through fmt_num while the count is formatted as a plain integer. The values {4.5, 1,
// NaN, 2} give "Stats(count=3, mean=2.5, min=1, max=4.5, p50=2)": whole floats lose their ".0",
// and an undefined one prints as "NaN".
std::string stats_repr(const Stats& s) {
    return fmt::format("Stats(count={}, mean={}, min={}, max={}, p50={})", s.count, fmt_num(s.mean), fmt_num(s.min),
                       fmt_num(s.max), fmt_num(s.p50));
}

}  // namespace

// Python code gets its Stats objects from C++ through this function, since bind_stats registers no
// constructor. The cast needs the class to be registered, so bind_stats must have run first.
py::object wrap_stats(Stats stats) { return py::cast(PyStats{std::move(stats)}); }

// Without an init binding, calling Stats() from Python raises TypeError; without setters,
// assigning to a field raises AttributeError. Together these keep a record fixed once wrapped.
void bind_stats(py::module_& m) {
    py::class_<PyStats> cls(m, "Stats", py::is_final(),
                            "Summary statistics over the defined (non-NaN) values of a sample.\n\n"
                            "Read-only: every field is a getter. Arbitrary quantiles come from\n"
                            "percentile(p), with p a fraction in [0, 1].");
    cls.def_property_readonly(
        "count", [](const PyStats& s) { return s.stats.count; },
        prop("int", "The number of values counted (NaN left out)."));
    cls.def_property_readonly(
        "mean", [](const PyStats& s) { return s.stats.mean; },
        prop("float",
             "The arithmetic mean (weighted statistics: the weight-weighted mean); NaN for an\n"
             "empty sample."));
    cls.def_property_readonly(
        "min", [](const PyStats& s) { return s.stats.min; },
        prop("float", "The smallest value; NaN for an empty sample."));
    cls.def_property_readonly(
        "max", [](const PyStats& s) { return s.stats.max; },
        prop("float", "The largest value; NaN for an empty sample."));
    cls.def_property_readonly(
        "std", [](const PyStats& s) { return s.stats.std; },
        prop("float",
             "The population standard deviation (divided by the count, or by the total weight\n"
             "for weighted statistics); NaN for an empty sample."));
    cls.def_property_readonly(
        "sum", [](const PyStats& s) { return s.stats.sum; },
        prop("float",
             "The sum of the values (weighted statistics: the sum of weight times value); 0\n"
             "for an empty sample."));
    cls.def_property_readonly(
        "p10", [](const PyStats& s) { return s.stats.p10; }, prop("float", "The 10th percentile, percentile(0.1)."));
    cls.def_property_readonly(
        "p50", [](const PyStats& s) { return s.stats.p50; }, prop("float", "The median, percentile(0.5)."));
    cls.def_property_readonly(
        "p90", [](const PyStats& s) { return s.stats.p90; }, prop("float", "The 90th percentile, percentile(0.9)."));
    // The argument arrives as a raw handle so that to_f64 can name 'p' in its TypeError. A Python
    // bool is accepted as a number, so True asks for fraction 1, the maximum.
    cls.def(
        "percentile", [](const PyStats& s, py::handle p) { return s.stats.percentile(to_f64(p, "p")); },
        sig("(self, p: float) -> float",
            "The quantile at fraction p (0.9 is the 90th percentile); p is clamped into\n"
            "[0, 1]. Plain statistics interpolate linearly, weighted ones return the first\n"
            "value whose cumulative weight reaches p of the total. NaN for an empty sample.",
            {{"p", "The fraction in [0, 1] (clamped into it)."}}));
    // Static because it works on the given list and not on a record. The whole list is converted
    // before any averaging, so one string item fails the call, whereas a zero or negative number
    // is merely skipped.
    cls.def_static(
        "geomean", [](py::handle values) { return Stats::geomean(to_f64_list(values, "values")); },
        sig("(values: list[float]) -> float",
            "Geometric mean of the finite, positive values of a list of numbers (zero,\n"
            "negative, NaN and infinite values are skipped; NaN when none remains): the\n"
            "natural average for log-normal quantities such as permeability.",
            {{"values", "The numbers to average."}}));
    cls.def(
        "__repr__", [](const PyStats& s) { return stats_repr(s.stats); },
        sig("(self) -> str", "A one-line summary: count, mean, min, max and p50."));
}

}  // namespace revazuv::py_bind
