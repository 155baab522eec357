// The surface-kind dispatch of every intersection entry point, and the two result
// classes: SurfaceIntersection (one immutable crossing) and WellIntersectionSet (the
// crossings and notes of a wells-view evaluation, with the write-back as a project top).
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "analysis/intersections.hpp"
#include "core/surface/surface_convert.hpp"
#include "manager/project.hpp"
#include "intersection_api.hpp"

namespace revazuv::py_bind {

// The object's address serves as its identity and holds no reference. CPython can reuse the
// address of a freed object, so equal values mean the same project only while it is alive.
std::uintptr_t project_identity(py::handle project) { return reinterpret_cast<std::uintptr_t>(project.ptr()); }

namespace {

// ---------------------------------------------------------------------------------
// SurfaceIntersection

struct PySurfaceIntersection {
    // Empty for a crossing wrapped without a project. Only the identity is kept, so a crossing
    // does not keep its project alive.
    std::optional<std::uintptr_t> project;
    SurfaceIntersection hit;
};

// Sets the order of keys() and to_dict(). A new key also needs its own branch in crossing_field,
// where an unmatched key falls through to surface.
constexpr std::array<const char*, 5> kCrossingKeys{"md", "xyz", "well", "bore", "surface"};

py::tuple xyz_tuple(const Point3& p) { return number_tuple(p.x, p.y, p.z); }

// Expects one of kCrossingKeys and does not check: any other key returns the surface label.
// __getitem__ therefore compares the key with the list first.
py::object crossing_field(const SurfaceIntersection& hit, std::string_view key) {
    if (key == "md") return py::float_(hit.md);
    if (key == "xyz") return xyz_tuple(hit.xyz);
    if (key == "well") return opt_str_object(hit.well);
    if (key == "bore") return opt_str_object(hit.bore);
    return opt_str_object(hit.surface);
}

// Keeps an empty label apart from an absent one: the first prints as Some(...) around the quoted
// text, the second as None.
std::string label_repr(const std::optional<std::string>& label) {
    return label ? "Some(" + quoted(*label) + ")" : std::string("None");
}

std::string crossing_repr(const SurfaceIntersection& h) {
    return fmt::format("SurfaceIntersection(md={}, xyz=({}, {}, {}), well={}, bore={}, surface={})", fmt_fixed(h.md, 6),
                       fmt_fixed(h.xyz.x, 6), fmt_fixed(h.xyz.y, 6), fmt_fixed(h.xyz.z, 6), label_repr(h.well),
                       label_repr(h.bore), label_repr(h.surface));
}

// ---------------------------------------------------------------------------------
// WellIntersectionSet

struct PyWellIntersectionSet {
    BorrowFlag flag;
    WellIntersectionSet set;
    // A strong reference: the project lives at least as long as the set, so the identity test in
    // apply_top compares two live objects.
    py::object project;
    // Whether the hits cover the whole wells view of the project. apply_top refuses the set while
    // this is false, so it must be set on purpose by the code that creates the result.
    bool complete = false;
};

py::list diagnostics_list(const std::vector<IntersectionDiagnostic>& notes) {
    py::list out;
    for (const auto& n : notes) {
        py::dict d;
        d["well"] = n.well;
        d["bore"] = n.bore;
        d["reason"] = n.reason;
        d["message"] = n.message;
        out.append(std::move(d));
    }
    return out;
}

// k must be below hits.size(); nothing checks it here. The hit is copied out of the const set and
// wrapped afresh, so asking twice for index 0 gives two separate Python objects.
py::object set_hit(const PyWellIntersectionSet& s, std::size_t k) {
    return wrap_surface_intersection(s.set.hits[k], s.project);
}

// Writes the hits back as a well top. All tests on type, name, project, completeness and failures
// come before write access is taken, so a refused call leaves the project as it was.
void apply_top(const PyWellIntersectionSet& s, py::handle expected, py::handle name) {
    auto self = borrow_self(s.flag);
    // The set's project is a GeoData, so its type is the class `expected` must be.
    const int is_project = PyObject_IsInstance(expected.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(s.project.ptr())));
    if (is_project < 0) throw py::error_already_set();
    if (is_project == 0) raise_arg_type(expected, "expected", "GeoData");
    const std::string top = to_str(name, "name");
    // Identity, not equality: another GeoData with the same content is refused, since the hits
    // were computed on this particular object.
    if (!expected.is(s.project))
        raise_error(PyExc_ValueError, "well-top assignment result belongs to a different project");
    // The write replaces the top on every bore. A result from a filtered view has no hits for the
    // bores outside it, and writing it would drop their existing tops.
    if (!s.complete)
        raise_error(PyExc_ValueError, "well-top assignment requires a result from the complete project.wells view");
    // A failed bore also has no hit to write, so one failure blocks the whole set. Only the first
    // is spelled out, after the total count. Skipped bores do not block.
    if (!s.set.failed.empty()) {
        const IntersectionDiagnostic& first = s.set.failed.front();
        raise_error(PyExc_ValueError, fmt::format("well-top assignment blocked by {} failed bore(s); first {}/{}: {}",
                                                  s.set.failed.size(), first.well, first.bore, first.message));
    }
    ProjectWrite project = write_project(s.project);
    project.project->replace_well_top_set(top, s.set.hits);
}

}  // namespace

// A null handle means no project. The test is on the pointer, so Python's None is not null and
// would be recorded as a project.
py::object wrap_surface_intersection(SurfaceIntersection crossing, py::handle project) {
    PySurfaceIntersection out;
    if (project) out.project = project_identity(project);
    out.hit = std::move(crossing);
    return py::cast(std::move(out));
}

std::optional<CrossingArg> surface_intersection_arg(py::handle obj) {
    if (!py::isinstance<PySurfaceIntersection>(obj)) return std::nullopt;
    const auto& s = obj.cast<const PySurfaceIntersection&>();
    return CrossingArg{s.hit, s.project};
}

// Takes over the set and the project reference. complete is stored as passed and is not worked out
// from the notes, so pass true only for the full project.wells view.
py::object wrap_well_intersection_set(WellIntersectionSet set, py::object project, bool complete) {
    PyWellIntersectionSet out;
    out.set = std::move(set);
    out.project = std::move(project);
    out.complete = complete;
    return py::cast(std::move(out));
}

// There is no BorrowFlag here: nothing bound below changes a crossing, so the members read hit
// directly.
void bind_surface_intersection(py::module_& m) {
    py::class_<PySurfaceIntersection> cls(m, "SurfaceIntersection", py::is_final(),
                                          "One crossing of a well path with a surface: measured depth, position\n"
                                          "(z up) and the well, bore and surface it came from. Immutable.");
    cls.def_property_readonly(
        "md", [](const PySurfaceIntersection& s) { return s.hit.md; },
        prop("float", "The measured depth of the crossing."));
    cls.def_property_readonly(
        "xyz", [](const PySurfaceIntersection& s) { return xyz_tuple(s.hit.xyz); },
        prop("tuple[float, float, float]", "The crossing position (x, y, z), z up."));
    cls.def_property_readonly(
        "well", [](const PySurfaceIntersection& s) { return opt_str_object(s.hit.well); },
        prop("str | None", "The id of the well crossed; None for a crossing of a bare Trajectory."));
    cls.def_property_readonly(
        "bore", [](const PySurfaceIntersection& s) { return opt_str_object(s.hit.bore); },
        prop("str | None",
             "The bore label (empty for the main bore); None for a crossing of a bare\n"
             "Trajectory."));
    cls.def_property_readonly(
        "surface", [](const PySurfaceIntersection& s) { return opt_str_object(s.hit.surface); },
        prop("str | None", "The name of the surface crossed, or None for an unnamed one."));
    cls.def(
        "keys",
        [](const PySurfaceIntersection&) {
            py::list out;
            for (const char* k : kCrossingKeys) out.append(k);
            return out;
        },
        sig("(self) -> list[str]", "The field names, in the order of to_dict()."));
    cls.def(
        "to_dict",
        [](const PySurfaceIntersection& s) {
            py::dict out;
            for (const char* k : kCrossingKeys) out[k] = crossing_field(s.hit, k);
            return out;
        },
        sig("(self) -> dict[str, Any]", "The crossing as a dict: md, xyz, well, bore, surface."));
    cls.def(
        "__getitem__",
        [](const PySurfaceIntersection& s, py::handle key) {
            const std::string_view k = str_view(key, "key");
            for (const char* name : kCrossingKeys)
                if (k == name) return crossing_field(s.hit, k);
            PyErr_SetObject(PyExc_KeyError, key.ptr());
            throw py::error_already_set();
        },
        sig("(self, key: str) -> Any", "The field named by key (one of keys()).",
            {{"key", "One of keys(): \"md\", \"xyz\", \"well\", \"bore\" or \"surface\"."}})
            .raises_also({{"KeyError", "Not one of the keys."}}));
    cls.def(
        "__repr__", [](const PySurfaceIntersection& s) { return crossing_repr(s.hit); },
        sig("(self) -> str", "The crossing fields as text."));
}

void bind_well_intersection_set(py::module_& m) {
    const RaisesScope raises = class_raises(nullptr, kProjectBorrowed);

    py::class_<PyWellIntersectionSet> cls(m, "WellIntersectionSet", py::is_final(),
                                          "The crossings of every bore of a wells view with one surface, with notes\n"
                                          "for the bores and wells that gave none (skipped) or failed (failed).");
    cls.def_property_readonly(
        "hits",
        [](const PyWellIntersectionSet& s) {
            auto g = borrow_self(s.flag);
            return list_of(s.set.hits.size(), [&](std::size_t k) { return set_hit(s, k); });
        },
        prop("list[SurfaceIntersection]", "The crossings found, one SurfaceIntersection each."));
    cls.def_property_readonly(
        "skipped",
        [](const PyWellIntersectionSet& s) {
            auto g = borrow_self(s.flag);
            return diagnostics_list(s.set.skipped);
        },
        prop("list[tuple[str, str]]", "The (well, reason) of every bore left out (for example without a trajectory)."));
    cls.def_property_readonly(
        "failed",
        [](const PyWellIntersectionSet& s) {
            auto g = borrow_self(s.flag);
            return diagnostics_list(s.set.failed);
        },
        prop("list[tuple[str, str]]", "The (well, reason) of every bore whose evaluation failed."));
    cls.def(
        "summary",
        [](const PyWellIntersectionSet& s) {
            auto g = borrow_self(s.flag);
            py::dict out;
            out["hits"] = s.set.hits.size();
            out["skipped"] = s.set.skipped.size();
            out["failed"] = s.set.failed.size();
            return out;
        },
        sig("(self) -> str", "The number of hits, skipped and failed entries."));
    // Python also uses the length for truth tests: a set without hits is false even when it holds
    // skipped or failed notes.
    cls.def(
        "__len__",
        [](const PyWellIntersectionSet& s) {
            auto g = borrow_self(s.flag);
            return s.set.hits.size();
        },
        sig("(self) -> int", "The number of hits."));
    cls.def(
        "__getitem__",
        [](const PyWellIntersectionSet& s, py::handle index) {
            auto g = borrow_self(s.flag);
            std::int64_t k = to_i64(index, "index");
            const auto n = static_cast<std::int64_t>(s.set.hits.size());
            // With 3 hits, -1 becomes 2 and is valid, while -4 becomes -1 and fails the range test
            // below.
            if (k < 0) k += n;
            if (k < 0 || k >= n) {
                // The class binds no __iter__, so a Python for loop calls this with 0, 1, 2 and
                // on, and stops at this IndexError; another exception type would break iteration.
                PyErr_SetObject(PyExc_IndexError, py::int_(k).ptr());
                throw py::error_already_set();
            }
            return set_hit(s, static_cast<std::size_t>(k));
        },
        sig("(self, index: int) -> SurfaceIntersection", "The hit at index (negative counts from the end).",
            {{"index", "The hit index; negative counts from the end."}})
            .raises_also({{"IndexError", "An index outside the set."}}));
    cls.def(
        "__repr__",
        [](const PyWellIntersectionSet& s) {
            auto g = borrow_self(s.flag);
            return fmt::format("WellIntersectionSet(hits={}, skipped={}, failed={})", s.set.hits.size(),
                               s.set.skipped.size(), s.set.failed.size());
        },
        sig("(self) -> str", "The hit, skipped and failed counts as text."));
    cls.def("_apply_top", &apply_top,
            sig("(self, expected: Any, name: str) -> None",
                "Writes the hits into the project `expected` as the top `name`, replacing that\n"
                "top on every bore. Only a complete result without failures is accepted.",
                {{"expected", "The GeoData the hits were computed on."}, {"name", "The top name."}}));
}

// ---------------------------------------------------------------------------------
// Surface-kind dispatch

namespace intersection {

std::string bridged_text(const GeoError& error) { return std::string("ValueError: ") + error.what(); }

}  // namespace intersection

// Tries the three surface kinds in turn, runs op on the first that matches and returns that
// surface's label, empty when it has none. op must finish with the surface before it returns,
// because the reference it gets may be to a temporary.
std::optional<std::string> with_intersectable_surface(py::handle surface,
                                                      const std::function<void(const IntersectableSurface&)>& op) {
    std::optional<std::string> label;
    if (try_with_surface(surface, label, [&](const Surface& s) { op(IntersectableRegularSurface(s)); })) return label;
    // Clears whatever the try before may have left, so a label can only come from the kind that
    // matched.
    label.reset();
    if (try_with_structured_surface(surface, label, [&](const StructuredMeshSurface& s) { op(s); })) return label;
    label.reset();
    if (try_with_tri_surface(surface, label, [&](const TriSurface& s) { op(s); })) return label;
    raise_error(PyExc_TypeError, "surface must be Surface, StructuredMeshSurface, or TriSurface");
}

// ---------------------------------------------------------------------------------
// Well.intersections and Well.intersection

namespace {

// The crossings of the well's resolved bore with the core surface. The callers run it
// inside the error bridge ("parse error: ValueError: ...").
std::vector<SurfaceIntersection> resolved_crossings(const py::object& well, const IntersectableSurface& s, double tol) {
    std::vector<SurfaceIntersection> found;
    with_well(well, [&](const Well& w) { found = intersections(w, s, tol); });
    return found;
}

// Arguments first, then the multi-bore guard (its errors arrive unwrapped).
double guarded_tolerance(const py::object& well, py::handle tolerance) {
    const double tol = to_f64(tolerance, "tolerance");
    require_resolvable(well);
    return tol;
}

// Fills in what the core result lacks on the Python side: the label read from the surface object,
// which overwrites any name in hit, and the project the well belongs to.
py::object crossing_of(SurfaceIntersection hit, const std::optional<std::string>& label, const py::object& well) {
    hit.surface = label;
    return wrap_surface_intersection(std::move(hit), well_arg(well, "self").project);
}

}  // namespace

// guarded_tolerance runs first and outside the bridge, so its errors keep their own text. The
// crossings are then computed inside the with_surface callback, and wrapped only after
// with_surface has returned.
py::object well_intersections(py::object well, py::object surface, py::object tolerance) {
    const double tol = guarded_tolerance(well, tolerance);
    auto [found, label] = intersection::with_surface(surface, [&](const IntersectableSurface& s) {
        return intersection::bridge_errors([&] { return resolved_crossings(well, s, tol); });
    });
    // Each found[k] is moved from, so list_of must visit an index only once. Capturing the
    // structured bindings found and label by reference in a lambda needs C++20.
    return list_of(found.size(), [&](std::size_t k) { return crossing_of(std::move(found[k]), label, well); });
}

py::object well_intersection(py::object well, py::object surface, py::object tolerance) {
    const double tol = guarded_tolerance(well, tolerance);
    auto [one, label] = intersection::with_surface(surface, [&](const IntersectableSurface& s) {
        // single runs inside the bridge so that an error it raises is handled like one from the
        // evaluation. Its full name is needed because py_bind has an intersection namespace of its
        // own, which hides the core one.
        return intersection::bridge_errors(
            [&] { return revazuv::intersection::single(resolved_crossings(well, s, tol)); });
    });
    if (!one) return py::none();
    return crossing_of(std::move(*one), label, well);
}

}  // namespace revazuv::py_bind
