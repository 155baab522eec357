// The element catalogue of the Python GeoData: lookups and listings that hand out
// views, handles and copies; the dataset loaders and load_well; renames, deletions and
// replace_surface; well tops and stratigraphic hints.
//
// Every member borrows its receiver, the project itself, so a clash (another thread
// saving it with the interpreter lock released, or a warnings hook running under a
// borrow) is RuntimeError "Already borrowed" / "Already mutably borrowed", the error
// every method of the class raises: a borrow conflict is the caller's to handle, not a
// broken invariant. Views and handles made here are made after the borrow is given
// back; their own calls borrow the project as views and handles do. Every member
// keeps the interpreter lock.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "geodata.hpp"
#include "geodata_api.hpp"

namespace revazuv::py_bind {

namespace {

constexpr const char* kFilesRequired = "load_well: `files` (a well directory or file) is required";
constexpr const char* kIngestOrAliases =
    "load_well: pass EITHER ingest=IngestSpec(...) OR the deprecated aliases= kwarg, not both";
constexpr const char* kAliasesDeprecated =
    "load_well(aliases=...) is deprecated and mutates sticky project state; pass "
    "ingest=IngestSpec(aliases=...) instead (removal in a future minor).";
constexpr const char* kStratHintDeprecated =
    "GeoData.strat_hint(...) is deprecated and mutates sticky project state; pass "
    "load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead (removal in a future minor).";
constexpr const char* kStratHintNone = "strat_hint: pass a shorthand string (e.g. \"A < B\") or above=/below=";
constexpr const char* kStratHintBoth = "strat_hint: use EITHER a shorthand string OR above=/below=, not both";
constexpr const char* kReplaceKinds = "replace_surface value must be Surface, StructuredMeshSurface, or TriSurface";

// ---------------------------------------------------------------------------------
// Lookups and listings

py::object well(py::object self, py::handle id) {
    PyGeoData& g = geodata_self(self);
    std::string name = to_str(id, "id");
    {
        auto guard = borrow_self(g.flag);
        if (g.project.well(name) == nullptr) return py::none();
    }
    return wrap_well(std::move(self), std::move(name));
}

py::object lookup_points(py::object self, py::handle name) {
    PyGeoData& g = geodata_self(self);
    std::string key = to_str(name, "name");
    {
        auto guard = borrow_self(g.flag);
        if (g.project.points(key) == nullptr) return py::none();
    }
    return point_set_view(std::move(self), std::move(key));
}

py::object polygons(py::object self, py::handle name) {
    PyGeoData& g = geodata_self(self);
    std::string key = to_str(name, "name");
    {
        auto guard = borrow_self(g.flag);
        if (g.project.polygons(key) == nullptr) return py::none();
    }
    return polygon_set_view(std::move(self), std::move(key));
}

py::object surface(py::object self, py::handle name) {
    PyGeoData& g = geodata_self(self);
    std::string key = to_str(name, "name");
    std::optional<SurfaceKind> kind;
    std::optional<TriSurface> copy;
    {
        auto guard = borrow_self(g.flag);
        if (g.project.surface(key) != nullptr) {
            kind = SurfaceKind::Regular;
        } else if (g.project.structured_surface(key) != nullptr) {
            kind = SurfaceKind::Structured;
        } else if (const TriSurface* tri = g.project.tri_surface(key)) {
            kind = SurfaceKind::Triangulated;
            copy.emplace(*tri);
        }
    }
    if (!kind) return py::none();
    switch (*kind) {
        case SurfaceKind::Regular:
            return surface_view(std::move(self), std::move(key));
        case SurfaceKind::Structured:
            return structured_surface_view(std::move(self), std::move(key));
        case SurfaceKind::Triangulated:
            break;
    }
    return wrap_tri_surface(std::move(*copy), leaf_name(key));
}

// Grouped by kind (regular, structured, triangulated), each in its insertion order.
py::list surfaces(py::object self) {
    PyGeoData& g = geodata_self(self);
    std::vector<std::string> regular, structured;
    std::vector<std::pair<std::string, TriSurface>> triangulated;
    {
        auto guard = borrow_self(g.flag);
        for (const auto& [name, s] : g.project.surfaces_named()) regular.push_back(name);
        for (const auto& [name, s] : g.project.structured_surfaces_named()) structured.push_back(name);
        for (const auto& [name, s] : g.project.tri_surfaces_named()) triangulated.emplace_back(name, *s);
    }
    py::list out;
    for (std::string& name : regular) out.append(surface_view(self, std::move(name)));
    for (std::string& name : structured)
        out.append(structured_surface_view(self, std::move(name)));
    for (auto& [name, s] : triangulated)
        out.append(wrap_tri_surface(std::move(s), leaf_name(name)));
    return out;
}

py::object wells(py::object self) {
    PyGeoData& g = geodata_self(self);
    std::vector<std::string> ids;
    {
        auto guard = borrow_self(g.flag);
        ids.reserve(g.project.well_map().size());
        for (const auto& [name, w] : g.project.well_map()) ids.push_back(name);
    }
    return wells_view_of(std::move(self), std::move(ids), std::nullopt);
}

// ---------------------------------------------------------------------------------
// Dataset loaders: the core loader under an exclusive borrow, then a view of `name`.

using ViewFactory = py::object (*)(py::object, std::string);

template <class Load>
py::object load_dataset(py::object self, std::string name, ViewFactory view, Load load) {
    PyGeoData& g = geodata_self(self);
    {
        auto guard = borrow_self_mut(g.flag);
        load(g.project);
    }
    return view(std::move(self), std::move(name));
}

py::object load_surface(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_str(path, "path");
    ViewFactory view = &surface_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_surface(n, p); });
}

py::object load_structured_surface(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_str(path, "path");
    ViewFactory view = &structured_surface_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_structured_surface(n, p); });
}

py::object load_points(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_str(path, "path");
    ViewFactory view = &point_set_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_points(n, p); });
}

py::object load_points_with_topology(py::object self, py::handle name, py::handle path, py::handle topology_path) {
    std::string n = to_str(name, "name");
    const std::string p = to_str(path, "path");
    const std::string t = to_str(topology_path, "topology_path");
    ViewFactory view = &point_set_view;
    return load_dataset(std::move(self), n, view,
                        [&](GeoData& project) { project.load_points_with_topology(n, p, t); });
}

py::object load_polygons(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_str(path, "path");
    ViewFactory view = &polygon_set_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_polygons(n, p); });
}

// ---------------------------------------------------------------------------------
// Wells

// `head`: a tuple of exactly two numbers; any other shape is a TypeError naming it.
std::array<double, 2> head_arg(py::handle obj) {
    if (PyTuple_Check(obj.ptr()) && PyTuple_GET_SIZE(obj.ptr()) != 2)
        raise_error(PyExc_TypeError, fmt::format("argument 'head': expected a tuple of two numbers, got a tuple of "
                                                 "length {}",
                                                 PyTuple_GET_SIZE(obj.ptr())));
    return to_f64_pair(obj, "head");
}

py::object load_well(py::object self, py::handle id, py::handle head, py::handle kb, py::handle files,
                     py::handle ingest, py::handle aliases) {
    PyGeoData& g = geodata_self(self);
    std::string well_id = to_str(id, "id");
    const std::optional<std::array<double, 2>> head_xy = to_opt(head, "head", [](py::handle h, const char*) { return head_arg(h); });
    const std::optional<double> kb_value = to_opt_f64(kb, "kb");
    const std::optional<std::string> files_path = to_opt_str(files, "files");
    std::optional<IngestSettings> spec;
    if (!ingest.is_none()) spec = extract_ingest(ingest, "ingest");
    std::optional<std::vector<std::pair<std::string, std::string>>> alias_pairs;
    if (!aliases.is_none()) alias_pairs = to_str_map(aliases, "aliases");

    if (!files_path) raise_error(PyExc_ValueError, kFilesRequired);
    if (spec && alias_pairs) raise_error(PyExc_ValueError, kIngestOrAliases);
    const WellHead well_head = head_xy ? WellHead{(*head_xy)[0], (*head_xy)[1]} : WellHead{};
    const double kb_depth = kb_value.value_or(0.0);
    auto handle = &wrap_well;

    {
        auto guard = borrow_self_mut(g.flag);
        std::optional<AssembledWell> built;
        if (!spec) {
            if (alias_pairs) {
                // The warning may be an error under the filters: it comes before any change.
                deprecation_warning(kAliasesDeprecated);
                g.project.set_curve_aliases(NameMap::from_pairs(std::move(*alias_pairs)));
            }
            const auto& sticky = g.project.curve_aliases();
            built.emplace(g.project.assemble_well(well_id, *files_path, well_head, kb_depth, sticky ? &*sticky : nullptr));
        } else {
            if (spec->unit && *spec->unit != g.project.unit())
                raise_error(PyExc_ValueError,
                            fmt::format("load_well: IngestSpec unit '{}' disagrees with the project unit '{}' "
                                        "(well '{}')",
                                        unit_label(*spec->unit), unit_label(g.project.unit()), well_id));
            const NameMap* map = spec->aliases.empty() ? nullptr : &spec->aliases;
            built.emplace(g.project.assemble_well(well_id, *files_path, well_head, kb_depth, map));
        }
        // One warning per file the readers refused, before the well is stored: a warning
        // turned into an error leaves the project as it was.
        for (const auto& skipped : built->skipped)
            user_warning(fmt::format("skipped '{}': {}", skipped.path, skipped.error));
        g.project.insert_well(well_id, std::move(built->well));
    }
    return handle(std::move(self), std::move(well_id));
}

// ---------------------------------------------------------------------------------
// Tops and stratigraphic hints

std::uint64_t load_well_tops(PyGeoData& self, py::handle path, py::handle ingest) {
    auto guard = borrow_self_mut(self.flag);
    const std::string p = to_str(path, "path");
    std::optional<IngestSettings> spec;
    if (!ingest.is_none()) spec = extract_ingest(ingest, "ingest");
    // The ingest hints steer this load and join the project's hints only when it
    // succeeds: a failed load leaves the project as it was.
    return self.project.load_well_tops(p, spec ? spec->strat_hints : StratHints{});
}

void strat_hint(PyGeoData& self, py::handle spec, py::handle above, py::handle below) {
    auto guard = borrow_self_mut(self.flag);
    const std::optional<std::string> shorthand = to_opt_str(spec, "spec");
    std::optional<std::string> upper = to_opt_str(above, "above");
    std::optional<std::string> lower = to_opt_str(below, "below");
    deprecation_warning(kStratHintDeprecated);
    if (shorthand) {
        if (upper || lower) raise_error(PyExc_ValueError, kStratHintBoth);
        self.project.strat_hint(*shorthand);
        return;
    }
    if (!upper && !lower) raise_error(PyExc_ValueError, kStratHintNone);
    if (!upper || !lower) raise_error(PyExc_ValueError, kStratHintBoth);
    self.project.add_strat_hint(std::move(*upper), std::move(*lower));
}

py::list well_top_set(const PyGeoData& self, py::handle name) {
    const std::string n = to_str(name, "name");
    std::vector<WellTopRow> rows;
    {
        auto guard = borrow_self(self.flag);
        rows = self.project.well_top_set(n);
    }
    py::list out(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const WellTopRow& r = rows[k];
        py::object xyz = py::none();
        if (r.xyz) xyz = py::make_tuple(r.xyz->x, r.xyz->y, r.xyz->z);
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), py::make_tuple(r.well, r.bore, r.md, xyz).release().ptr());
    }
    return out;
}

// ---------------------------------------------------------------------------------
// replace_surface: an independent copy of what the value resolves to (its own borrows
// given back), then the core replacement under this project's exclusive borrow. A view
// of this same project can thus be written back under its own name.

void replace_surface(py::object self, py::handle name, py::handle value) {
    PyGeoData& g = geodata_self(self);
    const std::string key = to_str(name, "name");
    if (is_surface(value)) {
        Surface copy = surface_arg(value, "value");
        auto guard = borrow_self_mut(g.flag);
        g.project.replace_surface(key, std::move(copy));
    } else if (is_structured_surface(value)) {
        StructuredMeshSurface copy = structured_surface_arg(value, "value");
        auto guard = borrow_self_mut(g.flag);
        g.project.replace_structured_surface(key, std::move(copy));
    } else if (is_tri_surface(value)) {
        TriSurface copy = tri_surface_arg(value, "value");
        auto guard = borrow_self_mut(g.flag);
        g.project.replace_tri_surface(key, std::move(copy));
    } else {
        raise_error(PyExc_TypeError, kReplaceKinds);
    }
}

// Renames and deletions: arguments first, then the exclusive receiver borrow.
template <void (GeoData::*Rename)(const std::string&, const std::string&)>
void rename(PyGeoData& self, py::handle old_name, py::handle new_name) {
    const std::string o = to_str(old_name, "old");
    const std::string n = to_str(new_name, "new");
    auto guard = borrow_self_mut(self.flag);
    (self.project.*Rename)(o, n);
}

template <bool (GeoData::*Delete)(const std::string&)>
bool remove(PyGeoData& self, py::handle name, const char* arg) {
    const std::string n = to_str(name, arg);
    auto guard = borrow_self_mut(self.flag);
    return (self.project.*Delete)(n);
}

}  // namespace

void bind_geodata_catalogue(py::class_<PyGeoData>& cls) {
    // ---- lookups ------------------------------------------------------------------
    cls.def("well", &well, py::arg("id"),
            "well(self, id)\n--\n\n"
            "A Well handle on the well stored under id (exact name), or None. The handle\n"
            "finds its well again on every call.");
    cls.def("points", &lookup_points, py::arg("name"),
            "points(self, name)\n--\n\n"
            "A PointSet view of the point set stored under name, or None. A view looks\n"
            "its set up on every use and detaches into a copy when changed.");
    cls.def("polygons", &polygons, py::arg("name"),
            "polygons(self, name)\n--\n\nA PolygonSet view of the polygon set stored under name, or None.");
    cls.def("surface", &surface, py::arg("name"),
            "surface(self, name)\n--\n\n"
            "The surface stored under name: a Surface or StructuredMeshSurface view, an\n"
            "independent TriSurface copy, or None. Write a changed surface back with\n"
            "replace_surface.");
    cls.def("surfaces", &surfaces,
            "surfaces(self)\n--\n\n"
            "A new list of every surface: the regular ones, then the structured mesh\n"
            "ones (both as views), then the triangulated ones (as copies), each group in\n"
            "its insertion order.");
    cls.def_property_readonly("wells", &wells, "A WellsView over every well, in insertion order.");

    // ---- loaders ------------------------------------------------------------------
    cls.def("load_surface", &load_surface, py::arg("name"), py::arg("path"),
            "load_surface(self, name, path)\n--\n\n"
            "Loads a regular grid file (IRAP classic or CPS-3) under name and returns a\n"
            "Surface view of it. A name already held keeps its stored surface (the file\n"
            "is still read); a name held by another surface kind is refused.");
    cls.def("load_structured_surface", &load_structured_surface, py::arg("name"), py::arg("path"),
            "load_structured_surface(self, name, path)\n--\n\n"
            "Loads an EarthVision grid under name and returns a StructuredMeshSurface view.\n"
            "A name already held keeps its stored surface, which is returned (the file is\n"
            "still read); a name held by another surface kind is refused.");
    cls.def("load_points", &load_points, py::arg("name"), py::arg("path"),
            "load_points(self, name, path)\n--\n\n"
            "Loads a point file (CSV, XYZ or IRAP points) under name and returns a\n"
            "PointSet view of it. A name already held keeps its stored point set, which\n"
            "is returned (the file is still read).");
    cls.def("load_points_with_topology", &load_points_with_topology, py::arg("name"), py::arg("path"),
            py::arg("topology_path"),
            "load_points_with_topology(self, name, path, topology_path)\n--\n\n"
            "Loads IRAP points under name with the lattice columns and rows of an\n"
            "EarthVision export, and returns a PointSet view. A name already held keeps\n"
            "its stored point set, which is returned (the files are still read).");
    cls.def("load_polygons", &load_polygons, py::arg("name"), py::arg("path"),
            "load_polygons(self, name, path)\n--\n\n"
            "Loads a polygon file (IRAP, CPS-3 lines, GeoJSON, shapefile) under name and\n"
            "returns a PolygonSet view. A name already held keeps its stored polygon set,\n"
            "which is returned (the file is still read).");
    cls.def("load_well", &load_well, py::arg("id"), py::arg("head") = py::none(), py::arg("kb") = py::none(),
            py::arg("files") = py::none(), py::arg("ingest") = py::none(), py::arg("aliases") = py::none(),
            "load_well(self, id, head=None, kb=None, files=None, ingest=None, aliases=None)\n--\n\n"
            "Builds a well from files (a well directory or one file, required) and stores\n"
            "it under id; returns a Well handle. head (an (x, y) tuple) and kb are\n"
            "optional: a well-path file header overrides them, and otherwise they default\n"
            "to (0, 0) and 0. ingest (an IngestSpec) applies to this load only. aliases\n"
            "(a dict of curve aliases) is deprecated: it sets a sticky project alias map.\n"
            "An id already held keeps its stored well, whose handle is returned (the files\n"
            "are still read). What the folder may hold: docs/guide.md.");
    cls.def("rename_well", &rename<&GeoData::rename_well>, py::arg("old"), py::arg("new"),
            "rename_well(self, old, new)\n--\n\n"
            "Moves a well to a new name; handles made earlier keep the old id.");
    cls.def(
        "delete_well", [](PyGeoData& self, py::handle id) { return remove<&GeoData::delete_well>(self, id, "id"); },
        py::arg("id"), "delete_well(self, id)\n--\n\nWhether a well of that name was removed.");

    // ---- renames, deletions, replacement ------------------------------------------
    cls.def("replace_surface", &replace_surface, py::arg("name"), py::arg("value"),
            "replace_surface(self, name, value)\n--\n\n"
            "Stores a copy of value (a Surface, StructuredMeshSurface or TriSurface) in\n"
            "place of the surface under name, which must have the same geometry or\n"
            "topology. The name, save order and element tags stay; the kind may change.");
    cls.def("rename_surface", &rename<&GeoData::rename_surface>, py::arg("old"), py::arg("new"),
            "rename_surface(self, old, new)\n--\n\nMoves a surface of any kind to a new name.");
    cls.def(
        "delete_surface",
        [](PyGeoData& self, py::handle name) { return remove<&GeoData::delete_surface>(self, name, "name"); },
        py::arg("name"), "delete_surface(self, name)\n--\n\nWhether a surface of any kind was removed.");
    cls.def("rename_points", &rename<&GeoData::rename_points>, py::arg("old"), py::arg("new"),
            "rename_points(self, old, new)\n--\n\nMoves a point set to a new name.");
    cls.def(
        "delete_points",
        [](PyGeoData& self, py::handle name) { return remove<&GeoData::delete_points>(self, name, "name"); },
        py::arg("name"), "delete_points(self, name)\n--\n\nWhether a point set was removed.");
    cls.def("rename_polygons", &rename<&GeoData::rename_polygons>, py::arg("old"), py::arg("new"),
            "rename_polygons(self, old, new)\n--\n\nMoves a polygon set to a new name.");
    cls.def(
        "delete_polygons",
        [](PyGeoData& self, py::handle name) { return remove<&GeoData::delete_polygons>(self, name, "name"); },
        py::arg("name"), "delete_polygons(self, name)\n--\n\nWhether a polygon set was removed.");

    // ---- tops and hints -----------------------------------------------------------
    cls.def(
        "well_top_names",
        [](const PyGeoData& self) {
            auto guard = borrow_self(self.flag);
            return str_list_object(self.project.well_top_names());
        },
        "well_top_names(self)\n--\n\n"
        "A new list of the distinct top names on the project's bores (ASCII case\n"
        "ignored), in well, bore and top order.");
    cls.def("well_top_set", &well_top_set, py::arg("name"),
            "well_top_set(self, name)\n--\n\n"
            "Every pick of the named top as (well, bore, md, xyz) tuples; xyz is (x, y, z)\n"
            "with z up, or None where the bore's trajectory does not reach the pick.");
    cls.def(
        "delete_well_top",
        [](PyGeoData& self, py::handle name) {
            const std::string n = to_str(name, "name");
            auto guard = borrow_self_mut(self.flag);
            return self.project.delete_well_top(n);
        },
        py::arg("name"), "delete_well_top(self, name)\n--\n\nRemoves the top from every bore; the number removed.");
    cls.def("load_well_tops", &load_well_tops, py::arg("path"), py::arg("ingest") = py::none(),
            "load_well_tops(self, path, ingest=None)\n--\n\n"
            "Routes the picks of a Petrel well-tops file to the loaded wells and derives\n"
            "the stratigraphic order; returns the number of tops assigned. The\n"
            "strat_hints of an IngestSpec steer this load after the project's own hints\n"
            "and are kept with them when it succeeds; a failed load changes nothing.");
    cls.def("strat_hint", &strat_hint, py::arg("spec") = py::none(), py::kw_only(), py::arg("above") = py::none(),
            py::arg("below") = py::none(),
            "strat_hint(self, spec=None, *, above=None, below=None)\n--\n\n"
            "Deprecated: adds a stratigraphic hint to the project, either as a shorthand\n"
            "\"A < B\" (A above B) or \"A > B\" (A below B), or as above= and below=. Pass\n"
            "load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead.");
}

}  // namespace revazuv::py_bind
