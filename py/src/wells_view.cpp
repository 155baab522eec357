// The Python WellsView: an ordered selection of a project's well ids, resolved against
// the project on every call. Narrows by predicate or top, reads per-well log statistics
// inside the remembered top, builds zone tables, opens the viewer and intersects every
// selected well with a surface.
#include <fmt/format.h>

#include "manager/project.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {

namespace {

// Holds well ids, not pointers into the project, so nothing here dangles when the project changes
// between two calls. Each method that needs a well looks it up again by id. The order of `ids`
// carries through to narrowed views, handles, bundles and tables.
struct PyWellsView {
    // The bound methods borrow through this before they read the fields below, and hold the borrow
    // until they return.
    BorrowFlag flag;
    std::vector<std::string> ids;
    // Empty until tops() or a top-name attribute sets it. Its presence decides which of its two
    // meanings getattr_hook gives to a name.
    std::optional<std::string> top;
    // A counted Python reference, so the project object lives at least as long as the view. It is
    // handed on to derived views, well handles and intersection results.
    py::object project;
};

// The project behind a view, borrowed shared for as long as the result lives.
ProjectRead project_of(const py::object& project) { return read_project(project); }

// Takes only the project from `from`; the new view starts with its own fresh flag. The remembered
// top is not inherited by itself: a caller that wants to keep it has to pass it in.
py::object new_view(const PyWellsView& from, std::vector<std::string> ids, std::optional<std::string> top) {
    PyWellsView out;
    out.ids = std::move(ids);
    out.top = std::move(top);
    out.project = from.project;
    return py::cast(std::move(out));
}

py::object well_handle(const PyWellsView& v, const std::string& id) { return wrap_well(v.project, id); }

py::object filter(const PyWellsView& v, py::handle pred) {
    // The borrow stays held while pred runs, but this function opens no project read of its own
    // around the call, since pred is arbitrary Python code that may use the project itself.
    auto self = borrow_self(v.flag);
    std::vector<std::string> kept;
    for (const std::string& id : v.ids) {
        py::object result = pred(well_handle(v, id));
        // Any Python object is accepted as the answer, not just a bool. The call gives 1, 0 or -1;
        // -1 means the truth test itself raised, as a numpy array of several elements does, and
        // that pending error has to be rethrown.
        const int truth = PyObject_IsTrue(result.ptr());
        if (truth < 0) throw py::error_already_set();
        if (truth == 1) kept.push_back(id);
    }
    // Passing v.top on keeps the narrowing: view.TopA.filter(f).PHIE still reads the statistics
    // inside TopA.
    return new_view(v, std::move(kept), v.top);
}

// Order is kept, and an id the project no longer knows is dropped without an error, just like a
// well lacking the top. The project read ends on return, before the callers build the new view.
std::vector<std::string> ids_with_top(const PyWellsView& v, std::string_view name) {
    auto project = project_of(v.project);
    std::vector<std::string> kept;
    for (const std::string& id : v.ids) {
        const Well* well = project.project->well(id);
        if (well != nullptr && well->top(name)) kept.push_back(id);
    }
    return kept;
}

// No match gives an empty view that still remembers the top, unlike attribute access, which
// raises.
py::object tops(const PyWellsView& v, py::handle name) {
    auto self = borrow_self(v.flag);
    std::string top = to_str(name, "name");
    // ids_with_top sees the name through a string_view, so it has to finish before `top` is moved
    // into the new view.
    auto kept = ids_with_top(v, top);
    return new_view(v, std::move(kept), std::move(top));
}

// Attribute access after normal lookup failed: a top name narrows the view; with a
// remembered top, a log mnemonic lists that log's statistics inside the top, per well.
py::object getattr_hook(const PyWellsView& v, py::handle name) {
    auto self = borrow_self(v.flag);
    std::string attr = to_str(name, "name");
    // Python tools probe objects for names such as _ipython_display_. Refusing them here, before
    // the project is read and whatever v.top holds, gives those probes the AttributeError they
    // expect. A top whose name begins with an underscore can therefore be reached through tops()
    // but not as an attribute.
    if (attr.starts_with('_')) raise_error(PyExc_AttributeError, attr);
    if (!v.top) {
        auto kept = ids_with_top(v, attr);
        // An empty view would make hasattr() true for every name, so a miss has to be an
        // AttributeError.
        if (kept.empty()) raise_error(PyExc_AttributeError, fmt::format("no well in this view carries top '{}'", attr));
        return new_view(v, std::move(kept), std::move(attr));
    }
    // Filled inside the project read below and turned into Python objects after that read has
    // closed.
    std::vector<Stats> found;
    {
        auto project = project_of(v.project);
        for (const std::string& id : v.ids) {
            const Well* well = project.project->well(id);
            // A well that is gone, or lacks the top or the log, adds nothing, so positions in the
            // list need not match positions in the view. With three wells of which the second has
            // no such log, the result has two entries, for the first and the third. When none
            // matches, the list is empty and nothing is raised.
            if (well == nullptr) continue;
            const auto interval = well->top(*v.top);
            if (!interval) continue;
            if (const auto log = interval->log(attr)) found.push_back(log->stats());
        }
    }
    py::list out;
    for (Stats& s : found) out.append(wrap_stats(std::move(s)));
    return out;
}

py::object zone_table(const PyWellsView& v, py::object curve, py::object stats, py::object zones,
                      py::object include_empty, py::object pivot, py::object aggregate, py::object weighted,
                      py::object decimals, py::object cut, py::object phi, py::object sw, py::object vsh) {
    // All arguments are converted before the borrow and the project read, so a wrong type is
    // reported without touching the project.
    const ZoneTableOptions options = zone_table_options(
        {curve, stats, zones, include_empty, pivot, aggregate, weighted, decimals, cut, phi, sw, vsh});
    auto self = borrow_self(v.flag);
    // Has to stay open until the table is built: `bores` holds raw Sidetrack pointers into the
    // project, and they are followed while the interpreter lock is released.
    auto project = project_of(v.project);
    std::vector<std::pair<std::string, const Sidetrack*>> bores;
    for (const std::string& id : v.ids) {
        const Well* well = project.project->well(id);
        if (well == nullptr) continue;
        // The bore with the empty label appears under the plain id, others under both parts: well
        // "W1" gives "W1" and, for label "ST2", "W1 ST2". `bore` must be bound by reference, as
        // its address outlives the iteration.
        for (const auto& [label, bore] : well->bores())
            bores.emplace_back(label.empty() ? id : fmt::format("{} {}", id, label), &bore);
    }
    return well::build_zone_table(bores, options);
}

py::object view(const PyWellsView& v, py::object spec, py::object settings, py::object curves, py::object tops_arg,
                py::object flatten_default, py::object phie_cutoff, py::object flags, py::object serve, py::object save,
                py::object template_) {
    // Conflicting or mistyped arguments are refused here, before the project is read.
    const ViewOptions args =
        view_options({spec, settings, curves, tops_arg, flatten_default, phie_cutoff, flags, serve, save, template_});
    auto self = borrow_self(v.flag);
    const viewer::CurveSelection selection = viewer::gather_curves(args.spec, args.curves);
    py::list bundles;
    {
        // The block closes this read before render is called, so the viewer does not run under it.
        // Ids the project no longer holds give no bundle.
        auto project = project_of(v.project);
        for (const std::string& id : v.ids)
            if (const Well* well = project.project->well(id)) bundles.append(viewer::raw_log_well(*well, selection));
    }
    return viewer::render(std::move(bundles), args);
}

// The shared body of intersection (all = false) and intersections (all = true).
py::object evaluate_intersections(const PyWellsView& v, py::handle surface, py::handle tolerance, bool all) {
    // Converted first, so a tolerance of the wrong type is reported before the surface or the
    // project is looked at.
    const double tol = to_f64(tolerance, "tolerance");
    auto self = borrow_self(v.flag);
    bool complete = false;
    {
        auto project = project_of(v.project);
        const auto& wells = project.project->well_map();
        // `complete` means the view lists exactly the project's wells in the project's order. For
        // a project A, B, C the view {A, B, C} is complete, {A, C} fails on size and {B, A, C}
        // fails at the first id. The size test also keeps v.ids[k] below in range.
        complete = wells.size() == v.ids.size();
        std::size_t k = 0;
        for (auto it = wells.begin(); complete && it != wells.end(); ++it, ++k) complete = it->first == v.ids[k];
    }
    // The read is opened inside the callback, once with_surface has supplied `s`, and the earlier
    // read has closed by then. No project read of this function is held while the surface argument
    // is being resolved.
    auto [set, label] = intersection::with_surface(surface, [&](const IntersectableSurface& s) {
        auto project = project_of(v.project);
        return project.project->wells_by_ids(v.ids).evaluate(s, all, tol);
    });
    // The label is returned beside the set, so it is written into each hit here, before the set is
    // wrapped.
    for (SurfaceIntersection& hit : set.hits) hit.surface = label;
    return wrap_well_intersection_set(std::move(set), v.project, complete);
}

}  // namespace

// Neither the ids nor the project object are checked. A wrong one shows only when a method first
// reads the project.
py::object wells_view_of(py::object project, std::vector<std::string> ids, std::optional<std::string> top) {
    PyWellsView out;
    out.ids = std::move(ids);
    out.top = std::move(top);
    out.project = std::move(project);
    return py::cast(std::move(out));
}

// Takes a snapshot of the ids in well_map order. A well added later does not join an existing
// view.
py::object wells_view(py::object project) {
    std::vector<std::string> ids;
    {
        // The read borrows from `project`, so this block has to end before the object is moved
        // into the view.
        auto read = project_of(project);
        const auto& wells = read.project->well_map();
        ids.reserve(wells.size());
        for (auto it = wells.begin(); it != wells.end(); ++it) ids.push_back(it->first);
    }
    return wells_view_of(std::move(project), std::move(ids), std::nullopt);
}

void bind_wells_view(py::module_& m) {
    const RaisesScope raises =
        class_raises("A well of the view is no longer in the project (\"no well '<id>'\").", kProjectBorrowed);

    py::class_<PyWellsView> cls(m, "WellsView", py::is_final(),
                                "An ordered selection of a project's wells, resolved again on every call.\n\n"
                                "view.TopA narrows to the wells carrying top TopA; view.TopA.PHIE lists the\n"
                                "PHIE statistics inside TopA, one entry per well that has both.");
    const auto count = [](const PyWellsView& v) {
        auto self = borrow_self(v.flag);
        return v.ids.size();
    };
    cls.def("len", count, sig("(self) -> int", "The number of well ids in the view."));
    cls.def("__len__", count, sig("(self) -> int", "The number of well ids in the view."));
    cls.def(
        "is_empty",
        [](const PyWellsView& v) {
            auto self = borrow_self(v.flag);
            return v.ids.empty();
        },
        sig("(self) -> bool", "Whether the view holds no well id."));
    cls.def(
        "iter",
        [](const PyWellsView& v) {
            auto self = borrow_self(v.flag);
            py::list out;
            // The whole list is built at once, so later project changes do not alter its length.
            for (const std::string& id : v.ids) out.append(well_handle(v, id));
            return out;
        },
        sig("(self) -> list[Well]", "A Well handle per id, in view order."));
    cls.def(
        "__repr__",
        [](const PyWellsView& v) {
            auto self = borrow_self(v.flag);
            return fmt::format("WellsView(len={})", v.ids.size());
        },
        sig("(self) -> str", "\"WellsView(len=...)\": the number of well ids as text."));
    cls.def("filter", &filter,
            sig("(self, pred: Callable[[Well], bool]) -> WellsView",
                "A new view of the wells for which pred(well) is true.",
                {{"pred", "A function of a Well giving True to keep it."}}));
    cls.def("tops", &tops,
            sig("(self, name: str) -> WellsView",
                "A new view of the wells whose resolved bore carries the top `name`;\n"
                "the view remembers the top.",
                {{"name", "The top name."}}));
    // Python calls this hook only after normal lookup fails, so a top named like a bound method,
    // such as "view" or "filter", is hidden by the method and has to be selected with tops().
    cls.def("__getattr__", &getattr_hook,
            sig("(self, name: str) -> WellsView | list[Stats]",
                "On a view without a top, wells.<top name> gives a new view of the wells that\n"
                "carry that top, remembering it (AttributeError when none does). On a view that\n"
                "remembers a top, view.<mnemonic> gives the Stats of that curve inside the top's\n"
                "interval, one per well that has both, in view order.",
                {{"name", "A top name, or (on a view that remembers a top) a curve mnemonic."}})
                .raises_also({{"AttributeError", "No well in the view carries a top of that name."}}));
    cls.def("zone_table", &zone_table,
            sig(kZoneTableSpec,
                "Statistics of a curve per zone and bore over the wells of the view, as a pandas\n"
                "DataFrame (pandas is needed: `pip install pandas`); a bore is labelled by its\n"
                "well id, a sidetrack by the id and its label. The layout is Well.zone_table's.",
                kZoneTableParams));
    cls.def("view", &view,
            sig(kViewSpec,
                "Opens the log viewer (revazuv._viewer) on one raw log bundle per well of the\n"
                "view and returns what its render gives; only the arguments given are passed\n"
                "on.",
                kViewParams));
    cls.def(
        "intersection",
        [](const PyWellsView& v, py::handle surface, py::handle tolerance) {
            return evaluate_intersections(v, surface, tolerance, false);
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "WellIntersectionSet",
            "At most one crossing per bore of every well in the view, as a WellIntersectionSet;\n"
            "a bore crossing more than once is noted under `failed`.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));
    cls.def(
        "intersections",
        [](const PyWellsView& v, py::handle surface, py::handle tolerance) {
            return evaluate_intersections(v, surface, tolerance, true);
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "WellIntersectionSet",
            "Every crossing of every bore of every well in the view, as a WellIntersectionSet.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));
}

}  // namespace revazuv::py_bind
