// The Python Well class: a handle {id, project} that finds its well in the project
// again on every call, plus the resolution helpers the other well-side handles share.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "manager/project.hpp"
#include "well_handles.hpp"

namespace revazuv::py_bind {

// ---------------------------------------------------------------------------------
// Resolution

void raise_value_error(const std::string& message) { raise_error(PyExc_ValueError, message); }
// Both helpers leave by exception. The constructors below rely on this: past the null check they
// treat the pointer as found.
void raise_no_well(const std::string& id) { raise_value_error(fmt::format("no well '{}'", id)); }
void raise_no_bore(const std::string& label) { raise_value_error(fmt::format("no bore '{}'", label)); }

// The reference points into the Python object, so the caller must keep that object alive while
// using it.
const PyWell& well_object(const py::object& well) { return well.cast<const PyWell&>(); }

// Borrows first and looks up second, because the well pointer means something only while the
// project is held. borrow_handle is false when the caller already holds the handle's own borrow.
// If the lookup raises, the members built so far are destroyed and their borrows end with them.
WellRead::WellRead(const PyWell& handle, bool borrow_handle) {
    if (borrow_handle) handle_ = borrow_project(handle.flag);
    project_ = read_project(handle.project);
    well_ = project_.project->well(handle.id);
    if (well_ == nullptr) raise_no_well(handle.id);
}

// The writing twin of WellRead: same order, but it takes the project for writing. Reads of the
// same project should have ended before this point, which is why guard() keeps its own read local.
WellWrite::WellWrite(const PyWell& handle, bool borrow_handle) {
    if (borrow_handle) handle_ = borrow_project(handle.flag);
    project_ = write_project(handle.project);
    well_ = project_.project->well_mut(handle.id);
    if (well_ == nullptr) raise_no_well(handle.id);
}

// Two lookups in a row: the well by id, then the bore by label. Passes true because nobody has
// borrowed the parent Well handle yet. The bore pointer lives inside that well, so it holds only
// as long as read_ does.
BoreRead::BoreRead(const PySidetrack& handle) : read_(well_object(handle.well), true) {
    bore_ = read_.well().sidetrack(handle.label);
    if (bore_ == nullptr) raise_no_bore(handle.label);
}

// ---------------------------------------------------------------------------------
// Shared pieces

TopValue top_value(py::handle obj) {
    try {
        // The number is tried first. Its error is dropped on failure, so a value that is neither
        // kind gets the single message at the end and not the one from to_f64.
        return {to_f64(obj, "md_or_hit"), std::nullopt};
    } catch (py::error_already_set&) {
        // Not a number: a crossing may still be.
    }
    if (auto crossing = surface_intersection_arg(obj)) return {std::nullopt, std::move(crossing)};
    raise_error(PyExc_TypeError, "top depth must be a finite MD number or SurfaceIntersection");
}

void check_crossing_project(const TopValue& value, py::handle project) {
    // A plain MD, or a crossing that records no project, has nothing to compare and passes.
    if (!value.crossing || !value.crossing->project) return;
    // Compares the identity of the project object by address; an equal but separate project does
    // not match.
    if (*value.crossing->project != reinterpret_cast<std::uintptr_t>(project.ptr()))
        raise_value_error("intersection belongs to a different project");
}

// Both branches are converted to py::object because the conditional operator needs one common
// type.
py::object opt_float(const std::optional<double>& v) { return v ? py::object(py::float_(*v)) : py::object(py::none()); }

py::object opt_xyz(const std::optional<Point3>& p) {
    if (!p) return py::none();
    return number_tuple(p->x, p->y, p->z);
}

void raise_crossing_count(std::size_t count) {
    raise_value_error(fmt::format(
        "trajectory crosses the surface {} times; call intersections(...) and select a crossing explicitly", count));
}

namespace {

// The docstring line of the members that run the multi-bore guard.
#define GUARD_NOTE "Raises ValueError on a multi-bore well until a default bore is selected."

// ---------------------------------------------------------------------------------
// The Well members

const PyWell& well_self(const py::object& self) { return self.cast<const PyWell&>(); }

// The multi-bore guard, with the project held only while it looks.
void guard(const PyWell& w) {
    // Passes false since the callers, such as guarded_read and edit_top, already hold the handle.
    // The read ends with this function, so a caller can take the project for writing next.
    WellRead read(w, false);
    const Well& well = read.well();
    // A selected default ends the check even if its label is empty, because the optional is tested
    // and not the text.
    if (!well.is_multibore() || well.default_bore()) return;
    // Every bore, as bores() lists them (the main bore as ''), so the count agrees.
    std::vector<std::string> labels;
    // Lists more than the bores that made the well ambiguous: with trajectories on the main bore
    // and S1 only, a third bore S2 is still named and counted, giving 3 bores ('', 'S1', 'S2').
    for (const auto& [label, bore] : well.bores()) labels.push_back(fmt::format("'{}'", label));
    raise_value_error(fmt::format(
        "well '{}' has {} bores ({}) \u2014 a top-level accessor can't pick one; use .sidetrack(name) for a "
        "specific bore or .set_default_bore(name)",
        w.id, labels.size(), fmt::join(labels, ", ")));
}

// Runs `f` on the well under a shared borrow of the handle and of the project.
template <class F>
auto read_well(const PyWell& w, F&& f) {
    // The plain auto return type drops references, so a result is copied out before the borrows
    // end. f must not return a pointer or a view into the well, since that could outlive them.
    auto self_guard = borrow_self(w.flag);
    WellRead read(w, false);
    return f(read.well());
}

// A guarded read: the guard, then the read itself.
template <class F>
auto guarded_read(const PyWell& w, F&& f) {
    // The handle stays borrowed over both steps, while the project is read twice: once inside
    // guard() and once for f. An ambiguous well raises before f runs.
    auto self_guard = borrow_self(w.flag);
    guard(w);
    WellRead read(w, false);
    return f(read.well());
}

void edit_top(const py::object& self, py::handle name_obj, py::handle value_obj, TopEdit edit) {
    const PyWell& w = well_self(self);
    // The order here decides which error wins: a bad name first, then an ambiguous well, then a
    // bad depth value, then a crossing of another project.
    const std::string name = to_str(name_obj, "name");
    auto self_guard = borrow_self(w.flag);
    guard(w);
    const TopValue value = top_value(value_obj);
    check_crossing_project(value, w.project);
    // Taken last, after every Python argument has been converted and checked, so a rejected
    // argument leaves the well untouched and the write borrow is short.
    WellWrite write(w, false);
    Well& well = write.well();
    if (value.md) {
        if (edit == TopEdit::Add)
            well.add_top(name, *value.md);
        else
            well.replace_top(name, *value.md);
    } else {
        // md is empty here, so the crossing is the filled side. What goes to the well is the inner
        // crossing; its project was already compared above.
        const Crossing crossing = value.crossing->crossing;
        if (edit == TopEdit::Add)
            well.add_top_from_intersection(name, crossing);
        else
            well.replace_top_from_intersection(name, crossing);
    }
}

// Python calls __getattr__ only after normal lookup has failed. A top named like a member, say kb
// or tops, is therefore hidden by that member and has to be fetched with top('kb').
py::object well_getattr(const py::object& self, py::handle attr) {
    const PyWell& w = well_self(self);
    const std::string name = to_str(attr, "name");
    // Python and its tools probe objects for names such as __array__ or _repr_html_; these are
    // refused without borrowing or searching the project. The empty test comes first because
    // front() needs at least one character.
    if (!name.empty() && name.front() == '_') raise_error(PyExc_AttributeError, name);
    bool found = false;
    {
        // Held in its own block so that both borrows are gone before the error is raised or the
        // interval is made.
        auto self_guard = borrow_project(w.flag);
        WellRead read(w, false);
        found = read.well().top(name).has_value();
    }
    if (!found) raise_error(PyExc_AttributeError, fmt::format("'Well' object has no attribute or top '{}'", name));
    return make_interval(self, name);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::object wrap_well(py::object project, std::string id) {
    // Starts with a fresh borrow flag and does not check that the id exists; a handle to a missing
    // well raises on its first lookup.
    return py::cast(PyWell{{}, std::move(id), std::move(project)});
}

bool is_well(py::handle obj) { return py::isinstance<PyWell>(obj); }

// Checks the type alone. It neither borrows nor looks up the well, so a valid handle whose well is
// gone still passes here.
WellRef well_arg(py::handle obj, const char* name) {
    if (!py::isinstance<PyWell>(obj)) raise_arg_type(obj, name, "Well");
    const auto& w = obj.cast<const PyWell&>();
    return {w.id, w.project};
}

// Runs without the multi-bore guard, so f has to choose a bore itself, as the viewer does. The
// reference is valid only during the call; f must copy out what it needs, and both borrows end
// when it returns or throws.
void with_well(py::handle well, const std::function<void(const Well&)>& f) {
    const auto& w = well.cast<const PyWell&>();
    auto self_guard = borrow_self(w.flag);
    WellRead read(w, false);
    f(read.well());
}

// Returns normally or raises, and keeps no borrow either way, so the caller must look the well up
// again for its own read.
void require_resolvable(py::handle well) {
    const auto& w = well.cast<const PyWell&>();
    auto self_guard = borrow_self(w.flag);
    guard(w);
}

// ---------------------------------------------------------------------------------
// Registration

void bind_well(py::module_& m) {
    const RaisesScope raises =
        class_raises("The well is no longer in the project (\"no well '<id>'\").", kProjectBorrowed);

    // py::is_final stops Python code from subclassing Well.
    py::class_<PyWell> cls(m, "Well", py::is_final(),
                           "A well of a project: a view into the project's well collection.\n\n"
                           "The handle holds the well's id and its project, nothing else: every\n"
                           "member finds the well again, so it always shows the project's current\n"
                           "state. Well-level accessors work on the resolved bore (the default bore\n"
                           "when one is selected, else the only bore with a trajectory, else the main\n"
                           "bore); formation tops are also reachable as attributes (well.UpperSand).");

    // Read from the handle alone, without a lookup, so it still answers after the well has left
    // the project.
    cls.def_property_readonly(
        "id", [](const PyWell& w) { return w.id; }, prop("str", "The id the well is stored under in its project."));
    cls.def_property_readonly(
        "head",
        [](const PyWell& w) -> py::tuple {
            // Copies the two numbers out under the borrow; the Python tuple is made after it has
            // ended.
            const auto [x, y] = read_well(w, [](const Well& well) { return std::pair{well.head().x, well.head().y}; });
            return py::make_tuple(x, y);
        },
        prop("tuple[float, float]", "The well head (x, y)."));
    cls.def_property_readonly(
        "kb", [](const PyWell& w) { return read_well(w, [](const Well& well) { return well.kb(); }); },
        prop("float", "The kelly-bushing (datum) elevation."));
    cls.def_property_readonly(
        "crs",
        [](const PyWell& w) { return opt_str_object(read_well(w, [](const Well& well) { return well.crs(); })); },
        prop("str | None", "The coordinate reference system label, or None."));
    cls.def_property_readonly(
        "is_multibore",
        [](const PyWell& w) { return read_well(w, [](const Well& well) { return well.is_multibore(); }); },
        prop("bool", "True when two or more bores carry a trajectory."));
    // Reports the stored selection as it is and does not run the guard, so it can be asked on an
    // ambiguous well.
    cls.def_property_readonly(
        "default_bore",
        [](const PyWell& w) {
            return opt_str_object(read_well(w, [](const Well& well) { return well.default_bore(); }));
        },
        prop("str | None", "The selected default bore label, or None when none was selected."));

    cls.def(
        "set_default_bore",
        [](const PyWell& w, py::handle label_obj) {
            // Converted before anything is borrowed, so a label of the wrong type raises without
            // touching the project.
            const std::string label = to_str(label_obj, "label");
            auto self_guard = borrow_self(w.flag);
            // No guard runs before this write: choosing a default is the way out of the ambiguity,
            // and the guard would block that very call.
            WellWrite write(w, false);
            write.well().set_default_bore(label);
        },
        sig("(self, label: str) -> None",
            "Selects the bore the well-level accessors resolve through (exact label; the\n"
            "empty label selects the main bore). The selection is stored with the well.",
            {{"label", "The bore label (exact; empty for the main bore)."}}));
    cls.def(
        "bores",
        [](const PyWell& w) {
            // The labels are copied into a vector because references into the bore map must not
            // leave the borrow; the Python list is built from the copies.
            std::vector<std::string> labels = read_well(w, [](const Well& well) {
                std::vector<std::string> out;
                out.reserve(well.bores().size());
                for (const auto& [label, bore] : well.bores()) out.push_back(label);
                return out;
            });
            return str_list_object(labels);
        },
        sig("(self) -> list[str]", "Every bore label in the well's bore order; the main bore is the empty label."));
    cls.def(
        "sidetrack",
        [](const py::object& self, py::handle label_obj) -> py::object {
            std::string label = to_str(label_obj, "label");
            // Only the answer yes or no leaves the borrow, never the bore pointer. The new handle
            // keeps the label and finds the bore again on use.
            const bool present =
                read_well(well_self(self), [&](const Well& well) { return well.sidetrack(label) != nullptr; });
            if (!present) return py::none();
            return wrap_sidetrack(self, std::move(label));
        },
        sig("(self, label: str) -> Sidetrack | None",
            "The bore with exactly this label as a Sidetrack handle, or None.",
            {{"label", "The bore label (exact; empty for the main bore)."}}));
    cls.def(
        "sidetracks",
        [](const py::object& self) {
            // Labels are collected first and wrapped afterwards, so no borrow is held while the
            // Sidetrack handles are created. The guard is not run, since every bore is listed and
            // none has to be picked.
            std::vector<std::string> labels = read_well(well_self(self), [](const Well& well) {
                std::vector<std::string> out;
                for (const auto& [label, bore] : well.bores()) out.push_back(label);
                return out;
            });
            py::list out;
            for (std::string& label : labels) out.append(wrap_sidetrack(self, std::move(label)));
            return out;
        },
        sig("(self) -> list[Sidetrack]", "One Sidetrack handle per bore, the main bore included, in bore order."));

    // Tops, contacts, logs and positions of the resolved bore.
    cls.def(
        "log",
        [](const py::object& self, py::handle mnemonic_obj) -> py::object {
            // Not const, because it is moved into the view at the end. The view gets the mnemonic
            // as the caller typed it, not the spelling stored in the well.
            std::string mnemonic = to_str(mnemonic_obj, "mnemonic");
            // Checks only that the curve exists, after the guard; no samples leave this read, and
            // the view is made once the borrows have ended.
            const bool found =
                guarded_read(well_self(self), [&](const Well& well) { return well.log(mnemonic).has_value(); });
            if (!found) return py::none();
            return make_log_view(self, std::move(mnemonic), std::nullopt, std::nullopt);
        },
        sig("(self, mnemonic: str) -> LogView | None",
            "The curve (ASCII case ignored) on the resolved bore as a LogView, or None.\n"
            "Raises ValueError on a multi-bore well until a default bore is selected.",
            {{"mnemonic", "The curve mnemonic (ASCII case ignored)."}}));
    cls.def(
        "top",
        [](const py::object& self, py::handle name_obj) -> py::object {
            std::string name = to_str(name_obj, "name");
            // Same pattern as log(): guard, existence check under the borrow, then a handle made
            // from the caller's own spelling of the name.
            const bool found =
                guarded_read(well_self(self), [&](const Well& well) { return well.top(name).has_value(); });
            if (!found) return py::none();
            return make_interval(self, std::move(name));
        },
        sig("(self, name: str) -> Interval | None",
            "The interval from the named top (ASCII case ignored) down to the next one on\n"
            "the resolved bore, or None. Raises ValueError on a multi-bore well until a\n"
            "default bore is selected.",
            {{"name", "The top name (ASCII case ignored)."}}));
    // The Python list is built inside the read, while the tops are still held.
    cls.def(
        "tops",
        [](const PyWell& w) { return guarded_read(w, [](const Well& well) { return name_md_list(well.tops()); }); },
        sig("(self) -> list[tuple[str, float]]",
            "The formation tops (name, md) of the resolved bore, sorted by MD.\n" GUARD_NOTE));
    cls.def(
        "contacts",
        [](const PyWell& w) { return guarded_read(w, [](const Well& well) { return name_md_list(well.contacts()); }); },
        sig("(self) -> list[tuple[str, float]]",
            "The fluid contacts (name, md) of the resolved bore, in stored order.\n" GUARD_NOTE));
    cls.def(
        "contact",
        [](const PyWell& w, py::handle name_obj) -> py::object {
            const std::string name = to_str(name_obj, "name");
            // Leaves the read as an optional of its own, so the tuple can be built later. The name
            // in it comes from the contact found, so its case may differ from the argument.
            auto contact = guarded_read(w, [&](const Well& well) { return well.contact(name); });
            if (!contact) return py::none();
            return py::make_tuple(contact->name, contact->md);
        },
        sig("(self, name: str) -> tuple[str, float] | None",
            "The first fluid contact of that name (ASCII case ignored) as (name, md), or None.\n" GUARD_NOTE,
            {{"name", "The contact name (ASCII case ignored)."}}));
    cls.def(
        "xyz",
        [](const PyWell& w, py::handle md_obj) {
            // Converted before the guard, so a wrong type raises TypeError even on an ambiguous
            // well.
            const double md = to_f64(md_obj, "md");
            return opt_xyz(guarded_read(w, [&](const Well& well) { return well.xyz(md); }));
        },
        sig("(self, md: float) -> tuple[float, float, float] | None",
            "The position (x, y, z) at an MD, z pointing up (minus the subsea TVD); None\n"
            "without a trajectory or outside it.\n" GUARD_NOTE,
            {{"md", "The measured depth."}}));
    cls.def(
        "tvd",
        [](const PyWell& w, py::handle md_obj) {
            // For a vertical well with the datum at 25, MD 1000 gives 1000 - 25 = 975.
            const double md = to_f64(md_obj, "md");
            return opt_float(guarded_read(w, [&](const Well& well) { return well.tvd(md); }));
        },
        sig("(self, md: float) -> float | None",
            "The subsea TVD (positive down) at an MD; None without a trajectory or outside it.\n" GUARD_NOTE,
            {{"md", "The measured depth."}}));
    cls.def(
        "md_at_tvd",
        [](const PyWell& w, py::handle tvd_obj) {
            const double tvd = to_f64(tvd_obj, "tvd");
            // The inverse of tvd(): with the same vertical well, 975 leads back to MD 1000. A path
            // that runs level or climbs can pass a depth more than once, hence the rule that the
            // first place counts.
            return opt_float(guarded_read(w, [&](const Well& well) { return well.md_at_tvd(tvd); }));
        },
        sig("(self, tvd: float) -> float | None",
            "The MD where the resolved bore first reaches a subsea TVD, or None.\n" GUARD_NOTE,
            {{"tvd", "The subsea true vertical depth (positive down)."}}));

    // Takes raw handles and leaves all conversion to edit_top, which add_top and replace_top
    // share; the two differ only in the TopEdit value.
    cls.def(
        "add_top",
        [](const py::object& self, py::handle name, py::handle value) { edit_top(self, name, value, TopEdit::Add); },
        sig("(self, name: str, md_or_hit: float | SurfaceIntersection) -> None",
            "Adds a formation top to the resolved bore at a finite MD, or at the MD of a\n"
            "SurfaceIntersection of this well and bore. Raises ValueError on a multi-bore\n"
            "well until a default bore is selected.",
            {{"name", "The top name."}, {"md_or_hit", "A finite MD, or a SurfaceIntersection of this bore."}}));
    cls.def(
        "replace_top",
        [](const py::object& self, py::handle name, py::handle value) {
            edit_top(self, name, value, TopEdit::Replace);
        },
        sig("(self, name: str, md_or_hit: float | SurfaceIntersection) -> None",
            "Moves the existing top of that name on the resolved bore to a finite MD or to\n"
            "a matching SurfaceIntersection.\n" GUARD_NOTE,
            {{"name", "The name of the existing top."},
             {"md_or_hit", "A finite MD, or a SurfaceIntersection of this bore."}}));
    cls.def(
        "remove_top",
        [](const PyWell& w, py::handle name_obj) {
            // Follows the order of edit_top: convert, borrow the handle, guard, then write. The
            // read inside guard() has ended by the time the write starts.
            const std::string name = to_str(name_obj, "name");
            auto self_guard = borrow_self(w.flag);
            guard(w);
            WellWrite write(w, false);
            write.well().remove_top(name);
        },
        sig("(self, name: str) -> None", "Removes the named top from the resolved bore.\n" GUARD_NOTE,
            {{"name", "The top name."}}));

    // Intersections, zone table and viewer: bodies in the intersection family.
    cls.def(
        "intersections",
        [](py::object self, py::object surface, py::object tolerance) {
            // Neither borrows nor guards here; the Python objects are moved on as they came, and
            // their checking is left to the called function.
            return well_intersections(std::move(self), std::move(surface), std::move(tolerance));
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "list[SurfaceIntersection]",
            "Every crossing of the resolved bore with a Surface, StructuredMeshSurface or\n"
            "TriSurface, in MD order.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));
    cls.def(
        "intersection",
        [](py::object self, py::object surface, py::object tolerance) {
            return well_intersection(std::move(self), std::move(surface), std::move(tolerance));
        },
        sig("(self, surface: Surface | StructuredMeshSurface | TriSurface, tolerance: float = 1e-3) -> "
            "SurfaceIntersection | None",
            "The single crossing of the resolved bore with a surface, or None; several\n"
            "crossings raise ValueError.",
            {{"surface", "A Surface, StructuredMeshSurface or TriSurface."},
             {"tolerance",
              "The geometric tolerance of the search in length units (finite and positive);\n"
              "crossings closer than about four times it are merged."}}));
    cls.def(
        "zone_table",
        [](py::object self, py::object curve, py::object stats, py::object zones, py::object include_empty,
           py::object pivot, py::object aggregate, py::object weighted, py::object decimals, py::object cut,
           py::object phi, py::object sw, py::object vsh) {
            // Filled by position from twelve arguments of one type, so the compiler cannot notice
            // a swap. The parameter list, this initializer and the struct must be kept in the same
            // order.
            const ZoneTableArgs args{std::move(curve),         std::move(stats),    std::move(zones),
                                     std::move(include_empty), std::move(pivot),    std::move(aggregate),
                                     std::move(weighted),      std::move(decimals), std::move(cut),
                                     std::move(phi),           std::move(sw),       std::move(vsh)};
            return well_zone_table(std::move(self), args);
        },
        sig(kZoneTableSpec,
            "Statistics of a curve per zone and bore of the well, as a pandas DataFrame\n"
            "(pandas is needed: `pip install pandas`). A zone runs from its top down to the\n"
            "next top; every bore is tabulated, labelled by its bore label (the main bore by\n"
            "the empty label). Without pivot or aggregate the frame has the columns zone (an\n"
            "ordered categorical in stratigraphic order), bore and one per statistic.",
            kZoneTableParams));
    cls.def(
        "view",
        [](py::object self, py::object spec, py::object settings, py::object curves, py::object tops,
           py::object flatten_default, py::object phie_cutoff, py::object flags, py::object serve, py::object save,
           py::object template_) {
            // Filled by position too, with the same risk of a silent swap. The trailing underscore
            // in template_ is there because template is a C++ keyword.
            const ViewArgs args{std::move(spec),     std::move(settings),        std::move(curves),
                                std::move(tops),     std::move(flatten_default), std::move(phie_cutoff),
                                std::move(flags),    std::move(serve),           std::move(save),
                                std::move(template_)};
            // well_view goes through with_well and so skips the guard; several bores with
            // trajectories are no obstacle as long as only one of them carries logs.
            return well_view(std::move(self), args);
        },
        sig(kViewSpec,
            "Hands the well's logs (the default bore, else the only bore carrying logs) to\n"
            "the optional viewer module revazuv._viewer and returns what its render gives;\n"
            "only the arguments given are passed on. ImportError when the viewer module is\n"
            "not installed.",
            kViewParams));

    // Uses the stored id without any lookup, so printing a handle works even when its well is
    // gone.
    cls.def(
        "__repr__", [](const PyWell& w) { return fmt::format("Well(id={})", quoted(w.id)); },
        sig("(self) -> str", "\"Well(id=...)\"."));
    cls.def("__getattr__", &well_getattr,
            sig("(self, name: str) -> Interval",
                "well.<top name> gives the Interval from that top (exact name) down to the next\n"
                "one on the resolved bore; AttributeError when the bore has no such top.",
                {{"name", "The top name."}})
                .raises_also({{"AttributeError", "No top of that name."}}));
}

}  // namespace revazuv::py_bind
