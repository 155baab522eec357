// The Python Interval class: the depth interval a formation top names on the well's
// resolved bore, found again (well by id, top by name) on every call. The well's
// curves are reachable as attributes: interval.GR is the GR statistics inside it.
#include <fmt/format.h>

#include <string>

#include "core/well/tops.hpp"
#include "well_handles.hpp"

namespace revazuv::py_bind {

namespace {

// Runs `f` on the resolved core interval under shared borrows of the interval, its Well
// object and the project; "top '{}' no longer present" when the top has gone.
template <class F>
auto read_interval(const PyInterval& iv, F&& f) {
    // Taken before `iv.well` and `iv.top_name` are read, and held until `f` has returned.
    auto self_guard = borrow_self(iv.flag);
    WellRead read(well_object(iv.well), true);
    std::optional<Interval> interval = read.well().top(iv.top_name);
    if (!interval) raise_value_error(fmt::format("top '{}' no longer present", iv.top_name));
    // The interval is a local that dies on return. The `auto` return type drops references, so
    // callers get a value of their own, but `f` must not return a pointer or view into it.
    return f(*interval);
}

// Python calls __getattr__ only after normal lookup has failed, so a curve named like a member,
// such as "log" or "name", is hidden here and has to be fetched with log().
py::object interval_getattr(const PyInterval& iv, py::handle attr) {
    const std::string name = to_str(attr, "name");
    auto self_guard = borrow_self(iv.flag);
    // Refused before the well is read, so Python's probing for special names gets the
    // AttributeError it expects even when the well or top is gone. A curve whose name starts with
    // an underscore is therefore reachable only through log().
    if (!name.empty() && name.front() == '_') raise_error(PyExc_AttributeError, name);
    // Declared outside the block so the result outlives the read: the borrows of the well and
    // project end before the Python object is made or the error is raised.
    std::optional<Stats> stats;
    {
        WellRead read(well_object(iv.well), true);
        std::optional<Interval> interval = read.well().top(iv.top_name);
        // This is a ValueError, which hasattr() does not swallow, so hasattr(interval, "GR")
        // raises on a vanished top instead of answering False.
        if (!interval) raise_value_error(fmt::format("top '{}' no longer present", iv.top_name));
        if (auto view = interval->log(name)) stats = view->stats();
    }
    if (!stats) raise_error(PyExc_AttributeError, fmt::format("'Interval' object has no attribute or log '{}'", name));
    return wrap_stats(std::move(*stats));
}

}  // namespace

// The top name is not checked here; a wrong one shows up as an error at the first member used. The
// handle owns a reference to the Well object and so keeps it alive.
py::object make_interval(py::object well, std::string top_name) {
    return py::cast(PyInterval{{}, std::move(top_name), std::move(well)});
}

void bind_interval(py::module_& m) {
    const RaisesScope raises =
        class_raises("The well is no longer in the project (\"no well '<id>'\").", kProjectBorrowed);

    py::class_<PyInterval> cls(m, "Interval", py::is_final(),
                               "The interval from a formation top down to the next top of the well's\n"
                               "resolved bore (the last one closes at the end of the active trajectory).\n\n"
                               "A handle: every member finds the well and the top again. Curves are\n"
                               "attributes: interval.GR is the Stats of GR inside the interval.");

    cls.def_property_readonly(
        "name", [](const PyInterval& iv) { return read_interval(iv, [](const Interval& i) { return i.name; }); },
        prop("str", "The top's stored name."));
    cls.def_property_readonly(
        "top_md", [](const PyInterval& iv) { return read_interval(iv, [](const Interval& i) { return i.top_md; }); },
        prop("float", "The MD of the top."));
    cls.def_property_readonly(
        "base_md", [](const PyInterval& iv) { return read_interval(iv, [](const Interval& i) { return i.base_md; }); },
        prop("float",
             "The MD of the next top, or of the active trajectory's last node for the last top\n"
             "(NaN without a trajectory)."));
    // Both depths come from one lookup, so they belong together: 1500 to 1525 gives 25. A NaN base
    // gives a NaN thickness.
    cls.def(
        "thickness_md",
        [](const PyInterval& iv) { return read_interval(iv, [](const Interval& i) { return i.base_md - i.top_md; }); },
        sig("(self) -> float", "base_md - top_md."));
    cls.def(
        "log",
        [](const py::object& self, py::handle mnemonic_obj) -> py::object {
            const auto& iv = self.cast<const PyInterval&>();
            std::string mnemonic = to_str(mnemonic_obj, "mnemonic");
            // Only the presence of the curve is tested under the borrows, which are released
            // before the view is made. The view is given the well and the names, not the interval
            // found here.
            const bool found = read_interval(iv, [&](const Interval& i) { return i.log(mnemonic).has_value(); });
            // A missing curve is None here, whereas attribute access raises AttributeError for it.
            if (!found) return py::none();
            return make_log_view(iv.well, std::move(mnemonic), iv.top_name, std::nullopt);
        },
        sig("(self, mnemonic: str) -> LogView | None",
            "The curve (ASCII case ignored) clipped to top_md <= MD < base_md as a LogView,\n"
            "or None when the bore has no such curve.",
            {{"mnemonic", "The curve mnemonic (ASCII case ignored)."}}));
    // The text needs the same lookup as the other members, so printing a handle whose top has gone
    // raises ValueError.
    cls.def(
        "__repr__",
        [](const PyInterval& iv) {
            return read_interval(iv, [](const Interval& i) {
                return fmt::format("Interval(name={}, top_md={}, base_md={})", quoted(i.name), fmt_num(i.top_md),
                                   fmt_num(i.base_md));
            });
        },
        sig("(self) -> str", "The name, top and base MD as text."));
    cls.def("__getattr__", &interval_getattr,
            sig("(self, name: str) -> Stats",
                "interval.<mnemonic> gives the Stats of that curve's samples inside the interval;\n"
                "AttributeError when the bore has no such curve.",
                {{"name", "The curve mnemonic."}})
                .raises_also({{"AttributeError", "No log of that name."}}));
}

}  // namespace revazuv::py_bind
