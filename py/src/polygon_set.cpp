// The Python PolygonSet class: a project view or an owned copy of a core polygon set,
// its loaders, accessors and attribute columns, point tests and surface clipping.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "borrow.hpp"
#include "columns.hpp"
#include "convert.hpp"
#include "core/surface/surface.hpp"
#include "core/surface/surface_from_points.hpp"
#include "manager/project.hpp"
#include "points_api.hpp"
#include "set_backing.hpp"

namespace revazuv::py_bind {

namespace {

struct PyPolygonSet {
    // Each member that reads the object takes this flag shared, and polygon_set_attr takes it
    // exclusively, so the backing cannot be swapped while a reader still uses it.
    BorrowFlag flag;
    DatasetBacking<PolygonSet> backing;
    // Display name only: lookups use backing.key instead. Sets from the loaders and from_rings
    // have none.
    std::optional<std::string> name;
};

// The placeholder is for the lookup key. resolve() and make_private get the same text, so a
// vanished set is reported alike on reads and writes.
constexpr const char* kNoPolygonSet = "no polygon set '{}'";
constexpr const char* kPolygonSetAttr = "PolygonSet.set_attr";

// The lookup passed to both resolve_backing and make_private, so that reading a view and turning
// it into an owned set search the same collection.
const PolygonSet* find_polygon_set(const GeoData& geo, const std::string& key) { return geo.polygons(key); }

// set_reader calls this by unqualified name from a header that does not declare it, so it must
// stay in the same namespace as PyPolygonSet. Callers keep the result in a local for as long as
// they use references into the set.
Resolved<PolygonSet> resolve(const PyPolygonSet& self) {
    return resolve_backing(self.backing, find_polygon_set, kNoPolygonSet);
}

// The Surface class, which clip accepts; set at registration.
PyObject* g_surface_class = nullptr;

// Fixes the wrapper class for owned sets, so that from_rings and wrap_polygon_set build them the
// same way.
py::object owned_object(PolygonSet set, std::optional<std::string> name) {
    return owned_set<PyPolygonSet>(std::move(set), std::move(name));
}

// Serves both set_attr() and attribute assignment. Every check and conversion comes before
// make_private, so a refused name, a missing set or bad values leave a view as it was. Only when
// the column is ready does the object change.
void polygon_set_attr(PyPolygonSet& self, py::handle name_obj, py::handle values) {
    auto guard = borrow_self_mut(self.flag);
    std::string name = to_str(name_obj, "name");
    // The area column is derived from the geometry, never stored.
    if (name == "area")
        raise_error(PyExc_AttributeError,
                    "cannot assign derived polygon column 'area'; create a named attribute instead");
    // The inner scope ends r once the count is read, before the caller's values are converted and
    // before make_private changes the backing that r was resolved from.
    std::size_t n = 0;
    {
        const auto r = resolve(self);
        n = r->polygons.size();
    }
    // n is the polygon count that the values are matched against: with three polygons, a list
    // needs three numbers, while a single number stands for all three.
    std::vector<double> column = points::extract_numeric_column(values, n, kPolygonSetAttr);
    // Must come before the write: set_view leaves backing.owned empty, and the next statement
    // dereferences it. The column therefore goes into this object's own set.
    make_private(self.backing, find_polygon_set, kNoPolygonSet);
    self.backing.owned->set_attr(std::move(name), std::move(column));
}

// Python calls __getattr__ only after normal lookup fails, so members win over columns of the same
// name. A column stored as "kind" is returned by attr("kind"), while polygons.kind still gives
// "polygon_set".
py::object polygon_get_column(const PyPolygonSet& self, py::handle name_obj) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_obj, "name");
    const auto r = resolve(self);
    // The pointer leads into r->attrs, so r has to live until the column object is built.
    if (const std::vector<double>* values = points::find_column(r->attrs, name))
        return make_polygon_column(name, *values, std::nullopt);
    // AttributeError is the type that hasattr() and getattr() with a default expect for a missing
    // name; another type would escape from them.
    raise_error(PyExc_AttributeError, fmt::format("'PolygonSet' object has no attribute or column '{}'", name));
}

// Rings given as sequences of vertices, each a sequence of at least x and y; z is
// the third number when present.
RingList rings_arg(py::handle rings) {
    RingList out;
    // A short vertex is only noted here and reported after the loop. A conversion error in a later
    // ring is therefore raised ahead of the from_rings ValueError.
    bool short_vertex = false;
    each_item(rings, "rings", [&](py::handle ring, std::size_t) {
        const std::vector<std::vector<double>> vertices = to_f64_rows(ring, "rings");
        Ring converted;
        converted.reserve(vertices.size());
        for (const std::vector<double>& v : vertices) {
            if (v.size() < 2) {
                short_vertex = true;
                continue;
            }
            // [1, 2] becomes (1, 2, 0) and [1, 2, 3, 4] becomes (1, 2, 3), the fourth number being
            // ignored. [1] never gets here: it sets short_vertex and the whole call fails.
            converted.push_back(Point3{v[0], v[1], v.size() > 2 ? v[2] : 0.0});
        }
        out.push_back(std::move(converted));
    });
    if (short_vertex) raise_error(PyExc_ValueError, "from_rings: each vertex needs at least [x, y]");
    return out;
}

// Builds new nested lists, ring by ring and vertex by vertex, so a caller who edits them does not
// change the set. Each vertex has three numbers, even when the ring was given as x and y.
py::list rings_object(const RingList& rings) {
    return list_of(rings.size(), [&](std::size_t k) {
        const auto& ring = rings[k];
        return list_of(ring.size(), [&](std::size_t v) {
            const double xyz[3] = {ring[v].x, ring[v].y, ring[v].z};
            return number_list(std::span<const double>(xyz));
        });
    });
}

// Checks the argument's type before resolving the set, so a wrong argument is reported even when
// the view's set is gone.
py::object clip_method(const PyPolygonSet& self, py::handle surface) {
    auto guard = borrow_self(self.flag);
    // is_instance is false for a null class, so if Surface was not registered when this class was
    // bound, every argument is refused here.
    if (!is_instance(surface, g_surface_class)) raise_arg_type(surface, "surface", "Surface");
    auto& with_surface = with_surface_arg;
    auto& wrap = wrap_surface;
    // with_surface_arg returns nothing, so the callback leaves its result here. The optional also
    // spares building a placeholder Surface first.
    std::optional<Surface> clipped;
    {
        // r spans the callback because clip reads the polygons there; it is released before the
        // result is wrapped.
        const auto r = resolve(self);
        with_surface(surface, "surface", [&](const Surface& s) { clipped.emplace(clip(*r, s)); });
    }
    // The dereference relies on with_surface_arg having either run the callback or thrown. The
    // result carries no display name.
    return wrap(std::move(*clipped), std::nullopt);
}

// The total area, summed from negative zero: an empty set has -0.0.
double total_area(const PolygonSet& s) { return s.polygons.empty() ? -0.0 : s.area(); }

// A member that reads the resolved set under a shared borrow of the object.
template <class F>
auto polygon_reader(F f) {
    return set_reader<PyPolygonSet>(std::move(f));
}

}  // namespace

// Gives other source files a way to create the object, since PyPolygonSet is visible only inside
// this one.
py::object wrap_polygon_set(PolygonSet set, std::optional<std::string> name) {
    return owned_object(std::move(set), std::move(name));
}

// Nothing is looked up here, so a name the project does not hold gives an error at the first read
// of the set, not at creation.
py::object polygon_set_view(py::object project, std::string name) {
    return set_view<PyPolygonSet>(std::move(project), std::move(name));
}

// Registers the class on the module. Surface has to be registered on the same module first, or
// clip accepts no argument.
void bind_polygon_set(py::module_& m) {
    // A named local, so the scope lasts until the function returns and covers the sig and prop
    // calls below; an unnamed temporary would end at once.
    const RaisesScope raises =
        class_raises("For a view: its set is no longer in the project (\"no polygon set '<name>'\").", kViewBorrowed);

    g_surface_class = registered_class(m, "Surface");

    // is_final forbids Python subclasses. No constructor is bound either, so Python code gets a
    // set from from_rings, a loader or another object's result.
    py::class_<PyPolygonSet> cls(m, "PolygonSet", py::is_final(),
                                 "A collection of polygon rings (boundaries, faults, contacts).");

    cls.def_static(
        "from_rings",
        [](py::handle rings) { return owned_object(PolygonSet::from_rings(rings_arg(rings)), std::nullopt); },
        sig("(rings: list[list[tuple[float, float]]]) -> PolygonSet",
            "Build an in-memory `PolygonSet` from `rings` — each ring a list of\n"
            "`[x, y, z]` (z optional/ignored) or `[x, y]` vertices. Rings with fewer\n"
            "than three vertices are dropped.",
            {{"rings", "The rings, each a list of (x, y) or (x, y, z) vertices."}}));
    // For this and the loaders below, def_path_loader converts the path with the interpreter lock
    // held and then runs the load without it. A function passed here must not touch Python
    // objects.
    def_path_loader<PyPolygonSet>(
        cls, "load_geojson", &PolygonSet::load_geojson,
        sig("(path: str) -> PolygonSet", "Load polygons from a GeoJSON file.", {{"path", "The file to read."}}));
    def_path_loader<PyPolygonSet>(
        cls, "load_irap_polygons", &PolygonSet::load_irap_polygons,
        sig("(path: str) -> PolygonSet", "Load polygons from an IRAP/RMS plain `X Y Z` file (`999.0` separators).",
            {{"path", "The file to read."}}));
    def_path_loader<PyPolygonSet>(
        cls, "load_shapefile", &PolygonSet::load_shapefile,
        sig("(path: str) -> PolygonSet", "Load polygons from an ESRI shapefile (pass the `.shp` path).",
            {{"path", "The file to read."}}));
    def_path_loader<PyPolygonSet>(cls, "load_cps3_lines", &PolygonSet::load_cps3_lines,
                                  sig("(path: str) -> PolygonSet",
                                      "Load polygons from a CPS-3 lines file (`.CPS3lines`) — polyline blocks\n"
                                      "each introduced by a `->` marker (structure outlines, faults, edges).",
                                      {{"path", "The file to read."}}));

    // Both coordinates are converted before the set is resolved, so a bad number is reported ahead
    // of a missing set.
    cls.def(
        "contains",
        [](const PyPolygonSet& self, py::handle x, py::handle y) {
            auto guard = borrow_self(self.flag);
            const double xx = to_f64(x, "x");
            const double yy = to_f64(y, "y");
            const auto r = resolve(self);
            return r->contains(xx, yy);
        },
        sig("(self, x: float, y: float) -> bool", "Whether `(x, y)` is inside any polygon (boundary-exclusive).",
            {{"x", "The world x."}, {"y", "The world y."}}));
    // Reads the stored name without resolving, so it still answers for a view whose set has left
    // the project.
    cls.def_property_readonly(
        "name",
        [](const PyPolygonSet& self) {
            auto guard = borrow_self(self.flag);
            return opt_str_object(self.name);
        },
        prop("str | None",
             "The dataset name this polygon set was resolved under (the project\n"
             "lookup leaf), or `None` for anonymous/in-memory polygon sets.\n"
             "Duck-typed viewer seam."));
    cls.def_property_readonly(
        "kind",
        [](const PyPolygonSet& self) {
            auto guard = borrow_self(self.flag);
            return "polygon_set";
        },
        prop("str", "Stable kind label for type dispatch without imports: `\"polygon_set\"`."));
    cls.def("history", polygon_reader([](const PolygonSet& s) { return str_list_object(s.history.entries()); }),
            sig("(self) -> list[str]", "Human-readable operation history for this polygon set."));
    // A property whose column also carries the total, which is what calling it returns. Areas of 2
    // and 3 give the column [2, 3], and area() gives 5. Columns read through __getattr__ carry no
    // total.
    cls.def_property_readonly("area", polygon_reader([](const PolygonSet& s) {
                                  return make_polygon_column("area", s.area_values(), total_area(s));
                              }),
                              prop("PolygonColumn",
                                   "Per-polygon unsigned-area column. Callable for compatibility:\n"
                                   "`polygons.area()` returns the total area."));
    cls.def("total_area", polygon_reader([](const PolygonSet& s) { return total_area(s); }),
            sig("(self) -> float", "Total unsigned area of all polygons."));
    cls.def(
        "attr",
        [](const PyPolygonSet& self, py::handle name) -> py::object {
            auto guard = borrow_self(self.flag);
            const std::string_view n = str_view(name, "name");
            const auto r = resolve(self);
            const std::vector<double>* values = r->attr(n);
            // Null means there is no such column and gives None; a column without values, as in an
            // empty set, gives an empty list instead.
            if (values == nullptr) return py::none();
            return f64_list_object(*values);
        },
        sig("(self, name: str) -> list[float] | None",
            "A named attribute column as a `list[float]`, or `None` if absent.",
            {{"name", "The attribute column name."}}));
    cls.def("attr_names", polygon_reader([](const PolygonSet& s) { return str_list_object(s.attr_names()); }),
            sig("(self) -> list[str]", "Names of all numeric attribute columns."));
    cls.def(
        "set_attr",
        [](PyPolygonSet& self, py::handle name, py::handle values) { polygon_set_attr(self, name, values); },
        sig("(self, name: str, values: PolygonColumn | list[float] | float) -> None",
            "Set (or replace) attribute `name` from a same-length column, list, or scalar.",
            {{"name", "The attribute column name."},
             {"values", "A column or list of one number per element, or one number for all."}}));
    cls.def("bbox", polygon_reader([](const PolygonSet& s) { return wrap_bbox(s.bbox()); }),
            sig("(self) -> BBox", "Axis-aligned bounding box over all polygons."));
    cls.def("rings", polygon_reader([](const PolygonSet& s) { return rings_object(s.rings()); }),
            sig("(self) -> list[list[tuple[float, float, float]]]",
                "Exterior ring vertices of each polygon as `[x, y, z]` (z = 0); the\n"
                "outline geometry, not just area/bbox."));
    cls.def("clip", &clip_method,
            sig("(self, surface: Surface | StructuredMeshSurface | TriSurface) -> Surface",
                "A copy of `surface` with every node outside all polygons masked to `NaN`.",
                {{"surface", "The Surface to mask."}}));

    // Python also uses the length for truth tests, so an empty set is false in a condition.
    cls.def("__len__", polygon_reader([](const PolygonSet& s) { return s.polygons.size(); }),
            sig("(self) -> int", "The number of polygons."));
    cls.def("__getattr__", &polygon_get_column,
            sig("(self, name: str) -> PolygonColumn",
                "polygons.name reads the attribute column `name` as a PolygonColumn;\n"
                "AttributeError when there is none.",
                {{"name", "The column name."}})
                .raises_also({{"AttributeError", "No column of that name."}}));
    // Takes over assignment for every attribute name, members included. polygons.name = 5 stores a
    // column called "name" and does not rename the set: reading polygons.name still gives the
    // display name, and attr("name") gives the column.
    cls.def(
        "__setattr__",
        [](PyPolygonSet& self, py::handle name, py::handle values) { polygon_set_attr(self, name, values); },
        sig("(self, name: str, value: PolygonColumn | list[float] | float) -> None",
            "polygons.name = values sets the attribute column `name`, as set_attr(name,\n"
            "values).",
            {{"name", "The attribute column name."},
             {"value", "A column or list of one number per element, or one number for all."}}));
    // Raises without looking at the name or the object, so existing columns, members and unknown
    // names get the same answer.
    cls.def(
        "__delattr__", [](PyPolygonSet&, py::handle) { raise_error(PyExc_AttributeError, "can't delete attribute"); },
        sig("(self, name: str) -> None", "Always AttributeError: columns are not deleted through attribute syntax.",
            {{"name", "The attribute name."}})
            .raises_also({{"AttributeError", "Always: columns are not deleted through attribute syntax."}}));
}

}  // namespace revazuv::py_bind
