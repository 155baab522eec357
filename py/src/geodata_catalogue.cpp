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

// Turns Python calls on a project into calls on the core record, converting arguments to C++
// values on the way in and building Python objects on the way out. Lookups test for a name under a
// shared borrow, then build a view or handle that carries the project reference and the name
// instead of the data. Triangulated surfaces are the exception and leave as copies. Loaders,
// renames, deletions and replacements hold the exclusive borrow while the core record changes. The
// functions meet through the one flag and the one record in PyGeoData, and bind_geodata_catalogue
// attaches them to the class.
constexpr const char* kFilesRequired = "load_well: `files` (a well directory or file) is required";
// Raised when both arguments are present, whatever they hold: an empty aliases dict beside an
// IngestSpec is still a conflict.
constexpr const char* kIngestOrAliases =
    "load_well: pass EITHER ingest=IngestSpec(...) OR the deprecated aliases= kwarg, not both";
// Issued by load_well just before it overwrites the project's alias map, so a filter that turns it
// into an exception also stops that write.
constexpr const char* kAliasesDeprecated =
    "load_well(aliases=...) is deprecated and mutates sticky project state; pass "
    "ingest=IngestSpec(aliases=...) instead (removal in a future minor).";
constexpr const char* kStratHintDeprecated =
    "GeoData.strat_hint(...) is deprecated and mutates sticky project state; pass "
    "load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead (removal in a future minor).";
constexpr const char* kStratHintNone = "strat_hint: pass a shorthand string (e.g. \"A < B\") or above=/below=";
constexpr const char* kStratHintBoth = "strat_hint: use EITHER a shorthand string OR above=/below=, not both";
// Raised by replace_surface once the value has failed all three class tests; the project has not
// been borrowed or changed by then.
constexpr const char* kReplaceKinds = "replace_surface value must be Surface, StructuredMeshSurface, or TriSurface";

// ---------------------------------------------------------------------------------
// Lookups and listings

py::object well(py::object self, py::handle id) {
    // The reference points into the object that self keeps alive. It must not be used once self
    // has been moved into the factory at the end, which is why the last use of g is inside the
    // borrowed block.
    PyGeoData& g = geodata_self(self);
    std::string name = to_str(id, "id");
    {
        auto guard = borrow_self(g.flag);
        // The core pointer is only compared with null and never leaves this block, since nothing
        // protects it after the guard is gone. The handle gets the id instead and looks the well
        // up again later.
        if (g.project.well(name) == nullptr) return py::none();
    }
    return wrap_well(std::move(self), std::move(name));
}

// Same steps as well(): convert the name, test for it under a shared borrow, give the borrow back,
// then build the view. A missing name gives None, while an argument that is not a string fails in
// to_str before any borrow is taken.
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
        // The inner braces end the borrow before polygon_set_view runs, so creating the Python
        // object never happens with the project's flag held.
        auto guard = borrow_self(g.flag);
        if (g.project.polygons(key) == nullptr) return py::none();
    }
    return polygon_set_view(std::move(self), std::move(key));
}

// Finds which of the three surface stores holds the name, then picks the matching Python type. The
// kind is recorded under the borrow and acted on after it, because the two view factories need
// only the name while a triangulated surface has to be copied while its pointer is still good.
py::object surface(py::object self, py::handle name) {
    PyGeoData& g = geodata_self(self);
    std::string key = to_str(name, "name");
    std::optional<SurfaceKind> kind;
    std::optional<TriSurface> copy;
    {
        auto guard = borrow_self(g.flag);
        // The stores are asked in a fixed order and the first hit wins: regular, structured,
        // triangulated. If all three miss, kind stays empty and the caller gets None.
        if (g.project.surface(key) != nullptr) {
            kind = SurfaceKind::Regular;
        } else if (g.project.structured_surface(key) != nullptr) {
            kind = SurfaceKind::Structured;
        } else if (const TriSurface* tri = g.project.tri_surface(key)) {
            kind = SurfaceKind::Triangulated;
            // The copy must be made here, under the guard, as tri points into the project's own
            // storage. It is the whole surface, so this lookup costs time and memory in proportion
            // to its size, unlike the other two kinds.
            copy.emplace(*tri);
        }
    }
    if (!kind) return py::none();
    switch (*kind) {
        case SurfaceKind::Regular: return surface_view(std::move(self), std::move(key));
        case SurfaceKind::Structured: return structured_surface_view(std::move(self), std::move(key));
        case SurfaceKind::Triangulated: break;
    }
    // Reached for the triangulated kind alone, and copy was filled in the same branch that set
    // that kind, so the dereference always finds a value. A new surface kind would need its own
    // case above, or it would fall through to here with copy empty.
    return wrap_tri_surface(std::move(*copy), leaf_name(key));
}

// Grouped by kind (regular, structured, triangulated), each in its insertion order.
py::list surfaces(py::object self) {
    // Works in two passes: names and triangulated copies are gathered under one shared borrow,
    // then the Python objects are built with the borrow returned. With two regular surfaces, one
    // structured and one triangulated, the list holds the regular views at 0 and 1, the structured
    // view at 2 and the copy at 3.
    PyGeoData& g = geodata_self(self);
    std::vector<std::string> regular, structured;
    std::vector<std::pair<std::string, TriSurface>> triangulated;
    {
        auto guard = borrow_self(g.flag);
        for (const auto& [name, s] : g.project.surfaces_named()) regular.push_back(name);
        for (const auto& [name, s] : g.project.structured_surfaces_named()) structured.push_back(name);
        // Each triangulated surface is deep-copied, so a listing of a project with large meshes
        // holds all of them twice until the caller drops the list.
        for (const auto& [name, s] : g.project.tri_surfaces_named()) triangulated.emplace_back(name, *s);
    }
    py::list out;
    // self is passed by copy, not moved, because each view needs its own reference to the project
    // and the next iteration uses self again.
    for (std::string& name : regular) out.append(surface_view(self, std::move(name)));
    for (std::string& name : structured) out.append(structured_surface_view(self, std::move(name)));
    // The surface copied under the borrow is moved into its Python object, so listing makes one
    // copy per mesh, not two. The stored name goes through leaf_name for display, as in surface().
    for (auto& [name, s] : triangulated) out.append(wrap_tri_surface(std::move(s), leaf_name(name)));
    return out;
}

// Collects the well ids in the order the map yields them and hands them to a WellsView with no
// remembered top. The ids are those present at the moment of the call: a view taken from a project
// with three wells is given three ids, and a well loaded afterwards is not added to that list.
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

// Common path of the five dataset loaders. The load callback runs with the exclusive borrow held,
// and the view is made only after it returns, so an exception from the callback unwinds through
// the guard, gives the borrow back and leaves no view behind.
template <class Load>
py::object load_dataset(py::object self, std::string name, ViewFactory view, Load load) {
    PyGeoData& g = geodata_self(self);
    {
        // Exclusive even though reading the file does not itself touch the project: reading and
        // storing happen in one core call, and the store must not overlap a reader.
        auto guard = borrow_self_mut(g.flag);
        load(g.project);
    }
    return view(std::move(self), std::move(name));
}

// The name and path are converted before load_dataset borrows the project, so a bad argument is
// reported without the flag being touched.
py::object load_surface(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_path(path, "path");
    ViewFactory view = &surface_view;
    // n is copied into load_dataset, not moved, because the lambda reads the same n by reference
    // when it runs. Moving it would leave the loader storing under a moved-from name. The other
    // loaders depend on the same copy.
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_surface(n, p); });
}

py::object load_structured_surface(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_path(path, "path");
    ViewFactory view = &structured_surface_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_structured_surface(n, p); });
}

py::object load_points(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_path(path, "path");
    ViewFactory view = &point_set_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) {
        // The file's warnings come before the store: one raised as an error leaves the
        // project as it was.
        LoadedPoints loaded = GeoData::read_points(p);
        // The warnings are given while the exclusive borrow is held, so a warnings hook that calls
        // back into this project gets the RuntimeError. If the second of three notes is turned
        // into an exception, the third is never issued and insert_points is not reached.
        for (const auto& note : loaded.notes) user_warning(note);
        // The points are moved out of loaded, so this must stay after the loop and be the last use
        // of them.
        project.insert_points(n, std::move(loaded.points));
    });
}

// Needs both files: neither path is optional, and both are converted before the borrow. The core
// call receives the point file first and the topology file second, in the order of the Python
// arguments.
py::object load_points_with_topology(py::object self, py::handle name, py::handle path, py::handle topology_path) {
    std::string n = to_str(name, "name");
    const std::string p = to_path(path, "path");
    const std::string t = to_path(topology_path, "topology_path");
    ViewFactory view = &point_set_view;
    return load_dataset(std::move(self), n, view,
                        [&](GeoData& project) { project.load_points_with_topology(n, p, t); });
}

py::object load_polygons(py::object self, py::handle name, py::handle path) {
    std::string n = to_str(name, "name");
    const std::string p = to_path(path, "path");
    ViewFactory view = &polygon_set_view;
    return load_dataset(std::move(self), n, view, [&](GeoData& project) { project.load_polygons(n, p); });
}

// ---------------------------------------------------------------------------------
// Wells

// `head`: a tuple of exactly two numbers; any other shape is a TypeError naming it.
std::array<double, 2> head_arg(py::handle obj) {
    // The length is tested first so that the message can state it: (1, 2, 3) reports a tuple of
    // length 3. An object that is not a tuple skips this test and is judged by to_f64_pair
    // instead.
    if (PyTuple_Check(obj.ptr()) && PyTuple_GET_SIZE(obj.ptr()) != 2)
        raise_error(PyExc_TypeError, fmt::format("argument 'head': expected a tuple of two numbers, got a tuple of "
                                                 "length {}",
                                                 PyTuple_GET_SIZE(obj.ptr())));
    return to_f64_pair(obj, "head");
}

// Runs in three stages: convert all arguments, reject bad combinations, then assemble and store
// under one exclusive borrow. The assembled well stays in a local value until every warning has
// been given, and insert_well is the only step that adds it to the project.
py::object load_well(py::object self, py::handle id, py::handle head, py::handle kb, py::handle files,
                     py::handle ingest, py::handle aliases) {
    PyGeoData& g = geodata_self(self);
    std::string well_id = to_str(id, "id");
    // The lambda drops the argument name that to_opt passes, because head_arg already reports
    // errors under the name head.
    const std::optional<std::array<double, 2>> head_xy =
        to_opt(head, "head", [](py::handle h, const char*) { return head_arg(h); });
    const std::optional<double> kb_value = to_opt_f64(kb, "kb");
    const std::optional<std::string> files_path = to_opt_path(files, "files");
    std::optional<IngestSettings> spec;
    if (!ingest.is_none()) spec = extract_ingest(ingest, "ingest");
    std::optional<std::vector<std::pair<std::string, std::string>>> alias_pairs;
    // An empty dict still fills the optional. It therefore counts as aliases having been passed:
    // it triggers the deprecation warning and replaces the sticky map with an empty one, which is
    // different from passing None.
    if (!aliases.is_none()) alias_pairs = to_str_map(aliases, "aliases");

    // Checked after every argument has been converted, so a wrongly typed head or aliases is
    // reported ahead of missing files.
    if (!files_path) raise_error(PyExc_ValueError, kFilesRequired);
    if (spec && alias_pairs) raise_error(PyExc_ValueError, kIngestOrAliases);
    // These are starting values handed to assemble_well: head=(10, 20) gives a WellHead of 10 and
    // 20, and None gives the default WellHead. The same goes for kb, where None and 0.0 end up
    // identical.
    const WellHead well_head = head_xy ? WellHead{(*head_xy)[0], (*head_xy)[1]} : WellHead{};
    const double kb_depth = kb_value.value_or(0.0);
    auto handle = &wrap_well;

    {
        // Held from here to the end of the block, covering the alias map, the unit check, the file
        // reading and the store. The assembly is given a pointer into the project's own alias map,
        // so that map must not change until the call is done.
        auto guard = borrow_self_mut(g.flag);
        std::optional<AssembledWell> built;
        if (!spec) {
            if (alias_pairs) {
                // The warning may be an error under the filters: it comes before any change.
                deprecation_warning(kAliasesDeprecated);
                // Stored before the assembly because the next statement reads the map back: the
                // aliases steer this load as well as later ones that come without an IngestSpec.
                g.project.set_curve_aliases(NameMap::from_pairs(std::move(*alias_pairs)));
            }
            // Bound by reference, so no copy of the map is made; a project without sticky aliases
            // passes null to the assembly.
            const auto& sticky = g.project.curve_aliases();
            built.emplace(
                g.project.assemble_well(well_id, *files_path, well_head, kb_depth, sticky ? &*sticky : nullptr));
        } else {
            // A spec without a unit is accepted as it is. Where one is given it must equal the
            // project's unit, and the test comes before any file is read, so a mismatch costs
            // nothing and changes nothing.
            if (spec->unit && *spec->unit != g.project.unit())
                raise_error(PyExc_ValueError,
                            fmt::format("load_well: IngestSpec unit '{}' disagrees with the project unit '{}' "
                                        "(well '{}')",
                                        unit_label(*spec->unit), unit_label(g.project.unit()), well_id));
            // The spec's own aliases replace the sticky map for this load instead of adding to it.
            // A spec with no aliases passes null, and the sticky map is not used as a fallback
            // here.
            const NameMap* map = spec->aliases.empty() ? nullptr : &spec->aliases;
            built.emplace(g.project.assemble_well(well_id, *files_path, well_head, kb_depth, map));
        }
        // One warning per file the readers refused, before the well is stored: a warning
        // turned into an error leaves the project as it was.
        for (const auto& skipped : built->skipped)
            user_warning(fmt::format("skipped '{}': {}", skipped.path, skipped.error));
        // Notes follow the skipped files, so the warnings reach Python in a fixed order. Like
        // those above, they are issued under the exclusive borrow.
        for (const auto& note : built->notes) user_warning(note);
        g.project.insert_well(well_id, std::move(built->well));
    }
    // well_id is moved only now, after its last use in insert_well, and the guard has already gone
    // out of scope.
    return handle(std::move(self), std::move(well_id));
}

// ---------------------------------------------------------------------------------
// Tops and stratigraphic hints

std::uint64_t load_well_tops(PyGeoData& self, py::handle path, py::handle ingest) {
    // Taken ahead of the argument conversions, unlike in the loaders above, so a borrow clash is
    // reported before a bad path or ingest value.
    auto guard = borrow_self_mut(self.flag);
    const std::string p = to_path(path, "path");
    std::optional<IngestSettings> spec;
    // Without a spec the core receives an empty StratHints. From a given spec only strat_hints is
    // passed on; its aliases and unit play no part in this call.
    if (!ingest.is_none()) spec = extract_ingest(ingest, "ingest");
    // The ingest hints steer this load and join the project's hints only when it
    // succeeds: a failed load leaves the project as it was.
    return self.project.load_well_tops(p, spec ? spec->strat_hints : StratHints{});
}

// Accepts exactly two forms: the shorthand alone, or above and below together. Anything else is a
// ValueError raised before the project's hints are touched. For example, "A < B" together with
// above="A" is refused, and so is above="A" alone.
void strat_hint(PyGeoData& self, py::handle spec, py::handle above, py::handle below) {
    auto guard = borrow_self_mut(self.flag);
    const std::optional<std::string> shorthand = to_opt_str(spec, "spec");
    std::optional<std::string> upper = to_opt_str(above, "above");
    std::optional<std::string> lower = to_opt_str(below, "below");
    // Issued before the combinations are checked, so every call with well-typed arguments warns,
    // even one that is then refused. If the filters make it an exception, that exception comes in
    // place of the ValueError and no hint is added.
    deprecation_warning(kStratHintDeprecated);
    if (shorthand) {
        if (upper || lower) raise_error(PyExc_ValueError, kStratHintBoth);
        self.project.strat_hint(*shorthand);
        return;
    }
    if (!upper && !lower) raise_error(PyExc_ValueError, kStratHintNone);
    if (!upper || !lower) raise_error(PyExc_ValueError, kStratHintBoth);
    // The order of the arguments carries the meaning: the upper top goes first. above="A" with
    // below="B" states the same relation as the shorthand "A < B".
    self.project.add_strat_hint(std::move(*upper), std::move(*lower));
}

// Fetches the rows under a shared borrow, then builds the Python list after giving it back. The
// list is sized in advance and filled by index, keeping the order of the rows the core returned.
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
        // A row without a position keeps None in the fourth place, so callers can unpack four
        // values from every row either way.
        if (r.xyz) xyz = py::make_tuple(r.xyz->x, r.xyz->y, r.xyz->z);
        // PyList_SET_ITEM takes over the reference it is given, hence release(): without it the
        // temporary would drop the tuple while the list still points to it. It also does not free
        // an earlier item, which is right here because each slot of the new list starts empty and
        // is set once.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k),
                        py::make_tuple(r.well, r.bore, r.md, xyz).release().ptr());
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
        // The copy has to be complete before the exclusive borrow below. A view of this project
        // takes a shared borrow of the same flag while it is read, so with the two lines swapped,
        // writing a view back to its own project would fail with a borrow clash.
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
        // The name has been converted by this point, so a bad name is reported before a bad value.
        raise_error(PyExc_TypeError, kReplaceKinds);
    }
}

// Renames and deletions: arguments first, then the exclusive receiver borrow.
template <void (GeoData::*Rename)(const std::string&, const std::string&)>
void rename(PyGeoData& self, py::handle old_name, py::handle new_name) {
    // The error labels old and new match the Python argument names. The core member is a template
    // argument, so each instantiation is an ordinary function that can be bound directly, as the
    // three rename members are.
    const std::string o = to_str(old_name, "old");
    const std::string n = to_str(new_name, "new");
    auto guard = borrow_self_mut(self.flag);
    (self.project.*Rename)(o, n);
}

// Shared by the well, surface, point and polygon deletions, with the core member chosen at compile
// time. arg is the name shown in conversion errors, since wells call it id and the others name.
// The core's answer is passed through unchanged: true if something was removed.
template <bool (GeoData::*Delete)(const std::string&)>
bool remove(PyGeoData& self, py::handle name, const char* arg) {
    const std::string n = to_str(name, arg);
    auto guard = borrow_self_mut(self.flag);
    return (self.project.*Delete)(n);
}

}  // namespace

void bind_geodata_catalogue(py::class_<PyGeoData>& cls) {
    // ---- lookups ------------------------------------------------------------------
    cls.def("well", &well,
            sig("(self, id: str) -> Well | None",
                "A Well handle on the well stored under id (exact name), or None. The handle\n"
                "finds its well again on every call.",
                {{"id", "The well id (exact)."}}));
    cls.def("points", &lookup_points,
            sig("(self, name: str) -> PointSet | None",
                "A PointSet view of the point set stored under name, or None. A view looks\n"
                "its set up on every use and detaches into a copy when changed.",
                {{"name", "The name (exact)."}}));
    cls.def("polygons", &polygons,
            sig("(self, name: str) -> PolygonSet | None",
                "A PolygonSet view of the polygon set stored under name, or None.", {{"name", "The name (exact)."}}));
    cls.def("surface", &surface,
            sig("(self, name: str) -> Surface | StructuredMeshSurface | TriSurface | None",
                "The surface stored under name: a Surface or StructuredMeshSurface view, an\n"
                "independent TriSurface copy, or None. Write a changed surface back with\n"
                "replace_surface.",
                {{"name", "The name (exact)."}}));
    cls.def("surfaces", &surfaces,
            sig("(self) -> list[Surface | StructuredMeshSurface | TriSurface]",
                "A new list of every surface: the regular ones, then the structured mesh\n"
                "ones (both as views), then the triangulated ones (as copies), each group in\n"
                "its insertion order."));
    // Being a property, it runs again on each access, so every read of wells builds a new view
    // from the ids present at that time. Code that keeps the returned object keeps the older list
    // of ids.
    cls.def_property_readonly("wells", &wells, prop("WellsView", "A WellsView over every well, in insertion order."));

    // ---- loaders ------------------------------------------------------------------
    cls.def("load_surface", &load_surface,
            sig("(self, name: str, path: str) -> Surface",
                "Loads a regular grid file (IRAP classic ASCII or CPS-3) under name and returns\n"
                "a Surface view of it. A name already taken by a regular surface keeps the\n"
                "surface stored under it and returns that: the file is still read (an unreadable\n"
                "file still raises) but nothing is replaced; use replace_surface to change it. A\n"
                "name held by another surface kind is refused.",
                {{"name", "The name to store the surface under."}, {"path", "The grid file."}}));
    cls.def("load_structured_surface", &load_structured_surface,
            sig("(self, name: str, path: str) -> StructuredMeshSurface",
                "Loads an EarthVision grid under name and returns a StructuredMeshSurface view.\n"
                "A name already taken by a structured mesh surface keeps the surface stored\n"
                "under it and returns that: the file is still read (an unreadable file still\n"
                "raises) but nothing is replaced; use replace_surface to change it. A name held\n"
                "by another surface kind is refused.",
                {{"name", "The name to store the surface under."}, {"path", "The EarthVision grid file."}}));
    cls.def("load_points", &load_points,
            sig("(self, name: str, path: str) -> PointSet",
                "Loads a point file (CSV, XYZ or IRAP points) under name and returns a\n"
                "PointSet view of it. A name already taken keeps the point set stored under it\n"
                "and returns that: the file is still read (an unreadable file still raises) but\n"
                "nothing is replaced; delete_points first to load it again.",
                {{"name", "The name to store the point set under."}, {"path", "The point file."}}));
    cls.def("load_points_with_topology", &load_points_with_topology,
            sig("(self, name: str, path: str, topology_path: str) -> PointSet",
                "Loads IRAP points under name with the lattice columns and rows of an\n"
                "EarthVision export, and returns a PointSet view. A name already taken keeps\n"
                "the point set stored under it and returns that: the files are still read (an\n"
                "unreadable file still raises) but nothing is replaced.",
                {{"name", "The name to store the point set under."},
                 {"path", "The IRAP point file."},
                 {"topology_path", "The EarthVision export giving each point's column and row."}}));
    cls.def("load_polygons", &load_polygons,
            sig("(self, name: str, path: str) -> PolygonSet",
                "Loads a polygon file (IRAP, CPS-3 lines, GeoJSON, shapefile) under name and\n"
                "returns a PolygonSet view. A name already taken keeps the polygon set stored\n"
                "under it and returns that: the file is still read (an unreadable file still\n"
                "raises) but nothing is replaced; delete_polygons first to load it again.",
                {{"name", "The name to store the polygon set under."}, {"path", "The polygon file."}}));
    cls.def("load_well", &load_well,
            sig("(self, id: str, head: tuple[float, float] | None = None, kb: float | None = None, files: str "
                "| None = None, ingest: IngestSpec | None = None, aliases: dict[str, str] | None = None) -> Well",
                "Builds a well from files (a well directory or one file, required) and stores\n"
                "it under id; returns a Well handle. head (an (x, y) tuple) and kb are\n"
                "optional: a well-path file header overrides them, and otherwise they default\n"
                "to (0, 0) and 0. ingest (an IngestSpec) applies to this load only. aliases\n"
                "(a dict of curve aliases) is deprecated: it sets a sticky project alias map.\n"
                "An id already taken keeps the well stored under it and returns a handle on\n"
                "that: the files are still read (and their skip warnings given) but nothing is\n"
                "replaced; delete_well first to load it again. A file the readers refuse, or\n"
                "one left out because its name does not match id, is skipped with a\n"
                "UserWarning naming it; a UserWarning also says what the well lacks (no\n"
                "well-path file) and lists curves renamed NAME:2, ... because an earlier file\n"
                "of their bore holds the name.",
                {{"id", "The well id to store the well under."},
                 {"head", "The well head (x, y); None: from the well-path file, else (0, 0)."},
                 {"kb", "The kelly-bushing (datum) elevation; None: from the well-path file, else 0."},
                 {"files",
                  "A well directory (its well-path, LAS, tops CSV and CRS XML files) or one\n"
                  "file. Required: None is a ValueError."},
                 {"ingest",
                  "An IngestSpec (curve aliases, stratigraphic hints, expected unit) for\n"
                  "this load only. Not together with aliases."},
                 {"aliases",
                  "Deprecated: a dict {alias: canonical curve name} stored as the\n"
                  "project's sticky alias map. Use ingest=IngestSpec(aliases=...)."}}));
    cls.def(
        "rename_well", &rename<&GeoData::rename_well>,
        sig("(self, old: str, new: str) -> None", "Moves a well to a new name; handles made earlier keep the old id.",
            {{"old", "The current name."}, {"new", "The new name."}}));
    // The lambda fixes the third parameter of remove, which Python must not see; binding the
    // template directly would expose it as an argument.
    cls.def(
        "delete_well", [](PyGeoData& self, py::handle id) { return remove<&GeoData::delete_well>(self, id, "id"); },
        sig("(self, id: str) -> bool", "Whether a well of that name was removed.", {{"id", "The well id (exact)."}}));

    // ---- renames, deletions, replacement ------------------------------------------
    cls.def("replace_surface", &replace_surface,
            sig("(self, name: str, value: Surface | StructuredMeshSurface | TriSurface) -> None",
                "Stores a copy of value (a Surface, StructuredMeshSurface or TriSurface) in\n"
                "place of the surface under name, which must have the same geometry or\n"
                "topology. The name, save order and element tags stay; the kind may change.",
                {{"name", "The name of the stored surface."}, {"value", "The surface to store."}}));
    cls.def("rename_surface", &rename<&GeoData::rename_surface>,
            sig("(self, old: str, new: str) -> None", "Moves a surface of any kind to a new name.",
                {{"old", "The current name."}, {"new", "The new name."}}));
    cls.def(
        "delete_surface",
        [](PyGeoData& self, py::handle name) { return remove<&GeoData::delete_surface>(self, name, "name"); },
        sig("(self, name: str) -> bool", "Whether a surface of any kind was removed.",
            {{"name", "The name (exact)."}}));
    cls.def("rename_points", &rename<&GeoData::rename_points>,
            sig("(self, old: str, new: str) -> None", "Moves a point set to a new name.",
                {{"old", "The current name."}, {"new", "The new name."}}));
    cls.def(
        "delete_points",
        [](PyGeoData& self, py::handle name) { return remove<&GeoData::delete_points>(self, name, "name"); },
        sig("(self, name: str) -> bool", "Whether a point set was removed.", {{"name", "The name (exact)."}}));
    cls.def("rename_polygons", &rename<&GeoData::rename_polygons>,
            sig("(self, old: str, new: str) -> None", "Moves a polygon set to a new name.",
                {{"old", "The current name."}, {"new", "The new name."}}));
    cls.def(
        "delete_polygons",
        [](PyGeoData& self, py::handle name) { return remove<&GeoData::delete_polygons>(self, name, "name"); },
        sig("(self, name: str) -> bool", "Whether a polygon set was removed.", {{"name", "The name (exact)."}}));

    // ---- tops and hints -----------------------------------------------------------
    cls.def(
        "well_top_names",
        [](const PyGeoData& self) {
            // The Python list is built while the shared borrow is held, so the names are converted
            // before the project can change.
            auto guard = borrow_self(self.flag);
            return str_list_object(self.project.well_top_names());
        },
        sig("(self) -> list[str]",
            "A new list of the distinct top names on the project's bores (ASCII case\n"
            "ignored), in well, bore and top order."));
    cls.def("well_top_set", &well_top_set,
            sig("(self, name: str) -> list[tuple[str, str, float, tuple[float, float, float] | None]]",
                "Every pick of the named top as (well, bore, md, xyz) tuples; xyz is (x, y, z)\n"
                "with z up, or None where the bore's trajectory does not reach the pick.",
                {{"name", "The name (exact)."}}));
    cls.def(
        "delete_well_top",
        [](PyGeoData& self, py::handle name) {
            // The name is converted before the exclusive borrow, as in the renames. The result is
            // a count, not a bool, because one name can occur on several bores.
            const std::string n = to_str(name, "name");
            auto guard = borrow_self_mut(self.flag);
            return self.project.delete_well_top(n);
        },
        sig("(self, name: str) -> int", "Removes the top from every bore; the number removed.",
            {{"name", "The name (exact)."}}));
    cls.def("load_well_tops", &load_well_tops,
            sig("(self, path: str, ingest: IngestSpec | None = None) -> int",
                "Routes the picks of a Petrel well-tops file to the loaded wells and derives\n"
                "the stratigraphic order; returns the number of tops assigned. The\n"
                "strat_hints of an IngestSpec steer this load after the project's own hints\n"
                "and are kept with them when it succeeds; a failed load changes nothing.",
                {{"path", "The Petrel well-tops file."},
                 {"ingest", "An IngestSpec whose stratigraphic hints steer this load."}}));
    cls.def("strat_hint", &strat_hint,
            sig("(self, spec: str | None = None, *, above: str | None = None, below: str | None = None) -> None",
                "Deprecated: adds a stratigraphic hint to the project, either as a shorthand\n"
                "\"A < B\" (A above B) or \"A > B\" (A below B), or as above= and below=. Pass\n"
                "load_well_tops(ingest=IngestSpec(strat_hints=[...])) instead.",
                {{"spec", "The shorthand \"A < B\" (A above B) or \"A > B\"."},
                 {"above", "The upper top name."},
                 {"below", "The lower top name."}}));
}

}  // namespace revazuv::py_bind
