// The Python LogView class: a handle on one curve (whole on the resolved bore, whole on
// a named bore, or clipped to a top's interval), resolved project -> well -> bore ->
// top -> curve on every call. It holds no samples.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/well/log.hpp"
#include "core/well/tops.hpp"
#include "well_handles.hpp"

namespace revazuv::py_bind {

namespace {

// Runs `f` on the resolved core view under shared borrows of the view, its Well object
// and the project. "log '{}' no longer present" when the bore, top or curve has gone.
template <class F>
auto read_view(const PyLogView& v, F&& f) {
    // The borrows are taken before anything is resolved, and `read` is declared before `view`, so
    // they are released only after `view` is destroyed.
    WellRead read(well_object(v.well), true);
    const Well& well = read.well();
    std::optional<LogView> view;
    // An unset bore means the well's resolved one, which cannot be null; a named bore is looked up
    // and may be.
    const Sidetrack* bore = v.bore ? well.sidetrack(*v.bore) : &well.resolved();
    if (bore != nullptr) {
        // Without a top the curve comes from the whole bore. With one it comes from that top's
        // interval, and an unknown top leaves `view` empty, just as an unknown curve does.
        if (!v.top_name) {
            view = bore->log(v.mnemonic);
        } else if (auto interval = bore->top(*v.top_name)) {
            view = interval->log(v.mnemonic);
        }
    }
    // A missing bore, top and curve all end here; the message carries the mnemonic only, not the
    // bore or top name.
    if (!view) raise_value_error(fmt::format("log '{}' no longer present", v.mnemonic));
    // The borrows end on return, so `f` must hand back something that owns its data, not a span
    // into the view.
    return f(*view);
}

py::list at_md_list(const LogView& view, const std::vector<double>& depths) {
    // Each depth fills its own slot, so the list keeps the length and order of `depths`. A depth
    // without a value becomes None, which needs its own reference here because the list takes one
    // per slot.
    return list_of(depths.size(), [&](std::size_t k) -> PyObject* {
        if (const std::optional<double> v = view.at_md(depths[k])) return number_ref(*v);
        Py_INCREF(Py_None);
        return Py_None;
    });
}

std::vector<double> copy_of(std::span<const double> s) { return {s.begin(), s.end()}; }

}  // namespace

py::object make_log_view(py::object well, std::string mnemonic, std::optional<std::string> top_name,
                         std::optional<std::string> bore) {
    // The fields are filled by position. `top_name` and `bore` have the same type, so swapping
    // them would still compile. Nothing is looked up here: a wrong name shows only when a member
    // is called.
    return py::cast(PyLogView{{}, std::move(mnemonic), std::move(top_name), std::move(bore), std::move(well)});
}

void bind_log_view(py::module_& m) {
    const RaisesScope raises =
        class_raises("The well or its curve is no longer in the project (\"no well '<id>'\").", kProjectBorrowed);

    // No constructor is bound, so Python code gets these handles only from the library, through
    // make_log_view.
    py::class_<PyLogView> cls(m, "LogView", py::is_final(),
                              "One curve of a well: whole, on a named bore, or clipped to a top's\n"
                              "interval. A handle: every member finds the curve again and works on the\n"
                              "project's current samples.");

    cls.def(
        "stats",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            // read_view returns the statistics by value, so they are wrapped after the project's
            // borrows have ended.
            return wrap_stats(read_view(v, [](const LogView& view) { return view.stats(); }));
        },
        sig("(self) -> Stats", "Summary statistics of the values (NaN skipped)."));
    cls.def(
        "geomean",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            return read_view(v, [](const LogView& view) { return Stats::geomean(copy_of(view.values)); });
        },
        sig("(self) -> float", "The geometric mean of the finite positive values; NaN when there is none."));
    cls.def(
        "values",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            // The Python list is built inside the callback, while the samples are still borrowed.
            return read_view(v, [](const LogView& view) { return f64_list_object(view.values); });
        },
        sig("(self) -> list[float]", "The sample values as a list of floats."));
    cls.def(
        "md",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            return read_view(v, [](const LogView& view) { return f64_list_object(view.md); });
        },
        sig("(self) -> list[float]", "The sample MDs as a list of floats."));
    cls.def(
        "values_md",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            return read_view(v, [](const LogView& view) {
                // Both lists come from the same view, so value k belongs to MD k; separate calls
                // to values() and md() could straddle a change to the curve.
                return py::make_tuple(f64_list_object(view.values), f64_list_object(view.md));
            });
        },
        sig("(self) -> tuple[list[float], list[float]]", "(values, md) from one look-up of the curve."));
    cls.def(
        "at_md",
        [](const PyLogView& v, py::handle md_obj) {
            auto self_guard = borrow_self(v.flag);
            // Converted before the look-up, so a bad argument is reported ahead of a missing
            // curve.
            const double md = to_f64(md_obj, "md");
            return opt_float(read_view(v, [&](const LogView& view) { return view.at_md(md); }));
        },
        sig("(self, md: float) -> float | None",
            "The value interpolated linearly at an MD; None outside the samples or for NaN.",
            {{"md", "The measured depth."}}));
    cls.def(
        "at_md_many",
        [](const PyLogView& v, py::handle depths_obj) {
            auto self_guard = borrow_self(v.flag);
            // The whole sequence is converted first. An empty one still looks the curve up, so a
            // missing curve raises instead of giving an empty list.
            const std::vector<double> depths = to_f64_list(depths_obj, "depths");
            return read_view(v, [&](const LogView& view) { return at_md_list(view, depths); });
        },
        sig("(self, depths: list[float]) -> list[float | None]",
            "at_md for every depth of a sequence, in order, from one look-up of the curve.",
            {{"depths", "The measured depths."}}));
    cls.def(
        "history",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            return str_list_object(read_view(v, [](const LogView& view) { return view.history.entries(); }));
        },
        sig("(self) -> list[str]", "The curve's operation history, oldest first."));
    cls.def(
        "__len__",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            // Python also uses this for truth tests, as no __bool__ is bound: a curve without
            // samples is false, and a missing one raises.
            return read_view(v, [](const LogView& view) { return view.size(); });
        },
        sig("(self) -> int", "The number of samples."));
    cls.def(
        "__repr__",
        [](const PyLogView& v) {
            auto self_guard = borrow_self(v.flag);
            // The count needs a look-up, so repr() of a handle whose curve has gone raises
            // ValueError like the other members.
            const std::size_t n = read_view(v, [](const LogView& view) { return view.size(); });
            return fmt::format("LogView(mnemonic={}, n={})", quoted(v.mnemonic), n);
        },
        sig("(self) -> str", "The mnemonic and sample count as text."));
}

}  // namespace revazuv::py_bind
