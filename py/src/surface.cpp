// The Python Surface class: the handle (project view or owned copy), its
// descriptive members, attribute lanes, grid file I/O and conversions to the other
// representations; and the AttrAccessor through which lanes are picked by name.
// Algebra, analysis and the viewer transports are in surface_ops.cpp and
// transports.cpp.
#include <fmt/format.h>

#include "convert.hpp"
#include "surface_members.hpp"
#include "core/surface/surface_convert.hpp"
#include "io/irap.hpp"
#include "manager/project.hpp"
#include "surface_handle.hpp"

namespace revazuv::py_bind {

// ---------------------------------------------------------------------------------
// Handle

bool is_py_surface(py::handle obj) { return py::isinstance<PySurface>(obj); }
// Gives direct access to the C++ object inside the Python one. The cast throws for other types, so
// callers check with is_py_surface first, and the reference is good only while the Python object
// lives.
PySurface& py_surface(py::handle obj) { return obj.cast<PySurface&>(); }

namespace {

// The lookup passed to resolve_backing and make_private. Its pointer leads into the project's data
// and is valid only under the project's borrow.
const Surface* find_surface(const GeoData& geo, const std::string& key) { return geo.surface(key); }

constexpr const char* kNoSurface = "no surface '{}'";

}  // namespace

// For reading only: a view stays a view. Code that wants to write must use owned_mut.
ResolvedSurface resolve_surface(const SurfaceBacking& backing) {
    return resolve_backing(backing, find_surface, kNoSurface);
}

// The way to write to a surface. make_private first turns a view into an owned copy of the
// project's surface, after which the object no longer follows the project. The caller must hold
// the receiver's mutable borrow, since the backing itself may be replaced.
Surface& owned_mut(SurfaceBacking& backing) {
    make_private(backing, find_surface, kNoSurface);
    return *backing.owned;
}

// Makes an owned object. Loaders, promoted lanes and wrap_surface all create their Python surfaces
// here.
py::object new_surface_object(Surface surface, std::optional<std::string> name) {
    PySurface s;
    s.backing.owned = std::make_shared<Surface>(std::move(surface));
    s.name = std::move(name);
    return py::cast(std::move(s));
}

// Returns the pointer together with its shared borrow, so the operand must be kept in a local for
// as long as the surface is used. It adds no Python reference: the caller's handle has to keep the
// object alive.
SurfaceOperand surface_operand(py::handle obj, const char* name) {
    if (!is_py_surface(obj)) raise_arg_type(obj, name, "Surface");
    PySurface& s = py_surface(obj);
    // A clash (the receiver of set_attr passed as its own argument) is the borrow's
    // RuntimeError "Already mutably borrowed".
    return {&s, borrow_arg(s.flag)};
}

// The quiet form of surface_operand: another type or a clashing borrow gives an operand with a
// null surface instead of an exception, and callers must test for that.
SurfaceOperand try_surface_operand(py::handle obj) {
    if (!is_py_surface(obj)) return {};
    PySurface& s = py_surface(obj);
    auto guard = SharedBorrow::try_take(s.flag);
    if (!guard) return {};
    return {&s, std::move(guard)};
}

// Copies the source, compares lattices and only then touches the target. A mismatch therefore
// raises while a project view is still a view. The caller holds self's mutable borrow and a shared
// one on source.
void store_surface_lane(PySurface& self, const std::string& lane, const PySurface& source, py::handle metadata) {
    // Copies the values and lattice out in one read, so no borrow of the source's project is left
    // when the target is made private below. The two surfaces may be views of the same project.
    auto [grid, source_geom] = with_surface(
        source.backing, [](const Surface& s) { return std::pair<Array2D<double>, Lattice>(s.values, s.geom); });
    const Lattice geom = with_surface(self.backing, [](const Surface& s) { return s.geom; });
    // The lattices must be equal in every part listed in the message; nothing is resampled. Node
    // (i, j) of the source can then be stored as node (i, j) of the lane directly.
    if (!(geom == source_geom))
        throw GeoError::geometry_mismatch(fmt::format(
            "Surface::set_attr('{}'): attribute surface must match origin, increments, node counts, rotation, and "
            "yflip",
            lane));
    // From here on a view has become a private copy, and the lane goes into that copy.
    Surface& target = owned_mut(self.backing);
    if (metadata.is_none()) {
        target.set_attr(lane, std::move(grid));
    } else {
        AttributeMetadata md = attribute::metadata_from_dict(lane, metadata);
        target.set_attr_with_metadata(lane, std::move(grid), std::move(md));
    }
}

// ---------------------------------------------------------------------------------
// Seams for the other families

py::object wrap_surface(Surface surface, std::optional<std::string> name) {
    return new_surface_object(std::move(surface), std::move(name));
}

// Stores the project and key without looking anything up, so a wrong key shows on first use. The
// label is taken from the key before the key is moved.
py::object surface_view(py::object project, std::string name) {
    PySurface s;
    s.name = leaf_name(name);
    s.backing.project = std::move(project);
    s.backing.key = std::move(name);
    return py::cast(std::move(s));
}

bool is_surface(py::handle obj) { return is_py_surface(obj); }

// Returns a full copy, made while the operand's borrow is held, so the caller can use it
// afterwards without any borrow.
Surface surface_arg(py::handle obj, const char* name) {
    const SurfaceOperand operand = surface_operand(obj, name);
    return with_surface(operand.surface->backing, [](const Surface& s) { return s; });
}

// Runs op on the surface in place and so avoids the copy surface_arg makes. op must not keep the
// reference, because the borrows end when this returns.
void with_surface_arg(py::handle obj, const char* name, const std::function<void(const Surface&)>& op) {
    const SurfaceOperand operand = surface_operand(obj, name);
    with_surface(operand.surface->backing, op);
}

// False means the object was not usable as a surface and op did not run. Otherwise label is
// replaced by the object's name, possibly empty, before op starts; errors from the lookup or from
// op go through to the caller.
bool try_with_surface(py::handle obj, std::optional<std::string>& label,
                      const std::function<void(const Surface&)>& op) {
    const SurfaceOperand operand = try_surface_operand(obj);
    if (operand.surface == nullptr) return false;
    label = operand.surface->name;
    with_surface(operand.surface->backing, op);
    return true;
}

// ---------------------------------------------------------------------------------
// The class

namespace {

// A member that reads the resolved surface under a shared borrow of the receiver.
template <class F>
auto surface_reader(F f) {
    // f is copied into the lambda, which outlives this call. f must return a self-contained value,
    // as the borrows have ended by the time pybind11 converts the result.
    return [f](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return with_surface(self.backing, f);
    };
}

// A surface without an edge yields a set with no rings, so Python receives a polygon set in both
// cases and never None.
PolygonSet edge_or_empty(const Surface& s) {
    std::optional<PolygonSet> edge = s.edge();
    return edge ? std::move(*edge) : PolygonSet::from_rings({});
}

py::object metadata_object(const std::optional<AttributeMetadata>& metadata) {
    if (!metadata) return py::none();
    return attribute::metadata_to_dict(*metadata);
}

// Marked noreturn, so callers can use the lane right after the check without an else branch.
[[noreturn]] void no_lane_key(std::string_view lane) {
    raise_error(PyExc_KeyError, fmt::format("no attribute layer '{}'", lane));
}

// Shared by the static loaders, which differ only in the function passed in. That function runs
// without the GIL and so must not use Python objects; the path is converted beforehand, and the
// result is wrapped once the lock is back.
py::object load_with(py::handle path, Surface (*load)(const std::string&)) {
    const std::string p = to_path(path, "path");
    Surface s;
    {
        py::gil_scoped_release nogil;
        s = load(p);
    }
    return new_surface_object(std::move(s), std::nullopt);
}

// The mesh family's objects.
py::object structured_object(StructuredMeshSurface s, std::optional<std::string> name) {
    return wrap_structured_surface(std::move(s), std::move(name));
}

py::object tri_object(TriSurface s, std::optional<std::string> name) {
    return wrap_tri_surface(std::move(s), std::move(name));
}

// ---------------------------------------------------------------------------------
// AttrAccessor

struct PyAttrAccessor {
    // Guards the accessor object itself; the surface it points to has its own flag.
    BorrowFlag flag;
    // A reference to the Python Surface, not a copy of its lanes. It keeps the surface alive and
    // lets an accessor created earlier see lanes stored later.
    py::object surface;
};

// Reads take two borrows, the accessor's own and then the surface's, so a lane can't be read while
// set_attr holds the surface mutably. The backing is resolved anew on each call, so nothing about
// the lanes is cached between calls.
template <class F>
auto through_accessor(const PyAttrAccessor& self, F f) {
    auto own = borrow_self(self.flag);
    PySurface& s = py_surface(self.surface);
    auto surface_guard = borrow_project(s.flag);
    return with_surface(s.backing, f);
}

// Serves both accessor(name) and accessor[name].
py::object promote(const PyAttrAccessor& self, py::handle name) {
    const std::string lane = to_str(name, "name");
    // The promoted surface is returned by value, so both borrows have ended before the
    // missing-lane KeyError is raised or the new object is made.
    std::optional<Surface> promoted = through_accessor(self, [&](const Surface& s) { return s.as_attr_surface(lane); });
    if (!promoted) no_lane_key(lane);
    // The promoted surface has no name, unlike a lane taken from a structured mesh surface, which
    // keeps its source's name.
    return new_surface_object(std::move(*promoted), std::nullopt);
}

}  // namespace

void bind_surface(py::module_& m) {
    const RaisesScope raises =
        class_raises("For a view: its surface is no longer in the project (\"no surface '<name>'\").", kViewBorrowed);

    py::class_<PySurface> cls(m, "Surface", py::is_final(),
                              "A regular grid surface: one value per node of a rotatable lattice (NaN where\n"
                              "undefined) and named attribute lanes on the same lattice. A surface handed out\n"
                              "by a project is a view that reads the project's surface on every use; any\n"
                              "change detaches it into a private copy, which only GeoData.replace_surface\n"
                              "writes back.\n"
                              "\n"
                              "Values are elevations, z up (negative below sea level). The node values as a\n"
                              "2-D array: `surface.to_structured_mesh().values()` gives nrow lists of ncol floats\n"
                              "(list j holds nodes (0, j) .. (ncol - 1, j), NaN where undefined), and\n"
                              "`numpy.asarray(...)` of it an (nrow, ncol) array; `.x()` and `.y()` give the node\n"
                              "coordinates in the same layout.");

    // Needs neither a borrow nor the project, since the answer is the same for each surface.
    def_shared(cls, "kind", [](const PySurface&) { return "surface"; });
    def_shared(cls, "name", [](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return opt_str_object(self.name);
    });
    cls.def_property_readonly("ncol", surface_reader([](const Surface& s) { return s.geom.ncol; }),
                              prop("int", "The number of lattice columns."));
    cls.def_property_readonly("nrow", surface_reader([](const Surface& s) { return s.geom.nrow; }),
                              prop("int", "The number of lattice rows."));
    cls.def_property_readonly("rotation_deg", surface_reader([](const Surface& s) { return s.geom.rotation; }),
                              prop("float", "The lattice rotation in degrees, counter-clockwise."));
    cls.def_property_readonly(
        "geometry",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            // Lattice and edge are fetched in a single visit, so both describe the same state of a
            // project's surface.
            auto [geom, edge] = with_surface(self.backing, [](const Surface& s) {
                return std::pair<Lattice, PolygonSet>(s.geom, edge_or_empty(s));
            });
            std::optional<std::string> name;
            // "Top" becomes "Top geometry"; an unnamed surface gives an unnamed geometry, not one
            // called " geometry".
            if (self.name) name = fmt::format("{} geometry", *self.name);
            return wrap_grid_geometry(geom, std::move(name), std::move(edge));
        },
        prop("GridGeometry",
             "The lattice as a new GridGeometry, named \"<name> geometry\", with the outline of\n"
             "the defined nodes as its edge."));
    def_shared(cls, "edge", [](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return polygon_set_object(with_surface(self.backing, edge_or_empty));
    });
    def_shared(cls, "primary_metadata", [](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return with_surface(self.backing, [](const Surface& s) { return metadata_object(s.primary_metadata); });
    });
    // Takes the receiver as a Python object, because the accessor must hold a reference to it and
    // not just a C++ pointer. Reading this property resolves nothing, so a view with a missing
    // surface fails only when the accessor is used.
    cls.def_property_readonly(
        "attr",
        [](py::object self) {
            PyAttrAccessor accessor;
            accessor.surface = std::move(self);
            return py::cast(std::move(accessor));
        },
        prop("AttrAccessor",
             "The attribute lanes by name, as an AttrAccessor: surface.attr[\"name\"] or\n"
             "surface.attr(\"name\")."));

    cls.def(
        "bbox",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return wrap_bbox(with_surface(self.backing, [](const Surface& s) { return s.geom.bbox(); }));
        },
        sig("(self) -> BBox",
            "The axis-aligned box (BBox) of the lattice's four corner nodes in world\n"
            "coordinates, defined or not."));
    def_shared(cls, "history", [](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return with_surface(self.backing, [](const Surface& s) { return str_list_object(s.history.entries()); });
    });
    def_shared(cls, "attr_names", [](const PySurface& self) {
        auto guard = borrow_self(self.flag);
        return with_surface(self.backing, [](const Surface& s) { return str_list_object(s.attr_names()); });
    });
    def_shared(cls, "attr_metadata", [](const PySurface& self, py::handle name) {
        auto guard = borrow_self(self.flag);
        const std::string lane = to_str(name, "name");
        // The dict is built inside the callback because md points into the surface and is valid
        // only while it is borrowed. The explicit return type turns the result into a py::object.
        return with_surface(self.backing, [&](const Surface& s) -> py::object {
            const AttributeMetadata* md = s.attr_metadata(lane);
            if (md == nullptr) no_lane_key(lane);
            return attribute::metadata_to_dict(*md);
        });
    });
    cls.def(
        "__repr__",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            return with_surface(self.backing, [](const Surface& s) {
                return fmt::format("Surface(ncol={}, nrow={})", s.geom.ncol, s.geom.nrow);
            });
        },
        sig("(self) -> str", "\"Surface(ncol=..., nrow=...)\"."));

    // Arguments are checked first, then the receiver is borrowed mutably and the source shared,
    // and store_surface_lane does the work. This is a change in place, in contrast to set_attr of
    // the structured mesh surface, which returns a new object.
    cls.def(
        "set_attr",
        [](PySurface& self, py::handle name, py::handle values, py::handle metadata) {
            const std::string lane = to_str(name, "name");
            if (!is_py_surface(values)) raise_arg_type(values, "values", "Surface");
            // The result is dropped on purpose: the call only checks the type, so a wrong argument
            // is reported as 'metadata' before anything is borrowed or detached.
            if (!metadata.is_none()) (void)to_dict(metadata, "metadata");
            auto own = borrow_self_mut(self.flag);
            // Taken after the mutable borrow, so passing the receiver as its own source is refused
            // here instead of reading a surface that is about to change.
            const SurfaceOperand source = surface_operand(values, "values");
            store_surface_lane(self, lane, *source.surface, metadata);
        },
        sig("(self, name: str, values: Surface, metadata: dict[str, Any] | None = None) -> None",
            "Stores another surface's primary layer (same lattice required) as the lane\n"
            "`name`, with continuous metadata named after it or the given metadata dict.\n"
            "An existing lane keeps its position. A project view first becomes a private\n"
            "copy; the project is not changed.",
            {{"name", "The lane name."},
             {"values", "A Surface on the same lattice; its primary values become the lane."},
             {"metadata",
              "The lane metadata dict (id, label, kind, units, codes); None gives continuous\n"
              "metadata named after the lane."}}));

    cls.def_static(
        "load_irap_classic", [](py::handle path) { return load_with(path, &Surface::load_irap_classic); },
        sig("(path: str) -> Surface", "Reads an IRAP classic ASCII grid file.", {{"path", "The file to read."}}));
    cls.def_static(
        "load_cps3_grid", [](py::handle path) { return load_with(path, &Surface::load_cps3_grid); },
        sig("(path: str) -> Surface", "Reads a CPS-3 ASCII grid file.", {{"path", "The file to read."}}));
    cls.def(
        "save_irap_classic",
        [](const PySurface& self, py::handle path) {
            auto guard = borrow_self(self.flag);
            const std::string p = to_path(path, "path");
            // A lattice the file cannot hold (a spacing of 0 or below, a non-finite
            // origin) is refused before the file is touched.
            const Lattice geom = with_surface(self.backing, [](const Surface& s) { return s.geom; });
            if (auto fault = lattice_fault(geom))
                raise_error(PyExc_ValueError, fmt::format("save_irap_classic: the grid's {}", *fault));
            // The path is already a std::string, so the callback works on C++ values alone. It
            // writes the lattice and primary values only.
            unlocked_surface(self, [&](const Surface& s) { irap::save_irap_classic(p, s.geom, s.values); });
        },
        sig("(self, path: str) -> None",
            "Writes the primary layer (lanes are not written) as an IRAP classic ASCII grid.",
            {{"path", "The file to write (replaced when it exists)."}}));

    def_shared(cls, "iso_lines",
               [](const PySurface& self, py::handle interval, py::handle levels, py::handle attr, py::handle simplify) {
                   auto guard = borrow_self(self.flag);
                   const std::optional<double> step = to_opt_f64(interval, "interval");
                   // Stays empty for None, so that an empty list of levels remains a different
                   // request.
                   std::optional<std::vector<double>> explicit_levels;
                   if (!levels.is_none()) explicit_levels = to_f64_list(levels, "levels");
                   // The string_view built in the callback points into this string, which
                   // therefore has to outlive the call.
                   const std::optional<std::string> lane = to_opt_str(attr, "attr");
                   const std::optional<double> tolerance = to_opt_f64(simplify, "simplify");
                   IsoLines lines = unlocked_surface(self, [&](const Surface& s) {
                       // Moving explicit_levels empties it, so this callback may run only once.
                       return revazuv::iso_lines(s, step, std::move(explicit_levels),
                                                 lane ? std::optional<std::string_view>(*lane) : std::nullopt,
                                                 tolerance);
                   });
                   return shell::iso_lines_py(std::move(lines));
               });
    def_shared(cls, "value_layer", [](const PySurface& self, py::handle attr, py::handle stride) {
        auto guard = borrow_self(self.flag);
        const std::optional<std::string> lane = to_opt_str(attr, "attr");
        const std::optional<std::uint64_t> step = to_opt_u64(stride, "stride");
        // The layer is computed as a separate C++ value; building the Python dict is left until
        // the surface is no longer in use.
        ValueLayer layer = unlocked_surface(self, [&](const Surface& s) {
            return revazuv::value_layer(s, lane ? std::optional<std::string_view>(*lane) : std::nullopt, step);
        });
        return shell::value_layer_dict(std::move(layer));
    });
    cls.def(
        "to_structured_mesh",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            // Returns an independent mesh surface, so the receiver's form, view or owned, does not
            // carry over: the result is an owned object with the same name.
            StructuredMeshSurface out = unlocked_surface(self, [](const Surface& s) { return to_structured_mesh(s); });
            return structured_object(std::move(out), self.name);
        },
        sig("(self) -> StructuredMeshSurface",
            "The same surface as a StructuredMeshSurface with per-node XY, every lane carried."));
    cls.def(
        "to_tri_surface",
        [](const PySurface& self) {
            auto guard = borrow_self(self.flag);
            // Follows the same pattern as to_structured_mesh: compute from the resolved surface
            // first, then wrap the finished value.
            TriSurface out = unlocked_surface(self, [](const Surface& s) { return to_tri_surface(s); });
            return tri_object(std::move(out), self.name);
        },
        sig("(self) -> TriSurface",
            "The same surface as a TriSurface, each cell split into two triangles, every\n"
            "lane carried per node."));

    // These add further members to the same class object, so they are called here, while cls and
    // the raises scope are both alive.
    def_surface_algebra(cls);
    def_surface_analysis(cls);
    def_surface_transports(cls);
}

void bind_attr_accessor(py::module_& m) {
    const RaisesScope raises = class_raises(nullptr, kViewBorrowed);

    py::class_<PyAttrAccessor> cls(m, "AttrAccessor", py::is_final(),
                                   "The attribute lanes of a Surface by name: accessor[name] or accessor(name)\n"
                                   "promotes a lane to a standalone Surface, `name in accessor` tests for one,\n"
                                   "names() lists them.");
    cls.def(
        "names",
        [](const PyAttrAccessor& self) {
            return through_accessor(self, [](const Surface& s) { return str_list_object(s.attr_names()); });
        },
        sig("(self) -> list[str]", "The lane names in insertion order."));
    cls.def("__call__", &promote,
            sig("(self, name: str) -> Surface", "The lane promoted to a new Surface; KeyError when absent.",
                {{"name", "The lane name (exact)."}}));
    // Bound to the same function as __call__, so both spellings give the same result and the same
    // KeyError; only the documentation differs.
    cls.def("__getitem__", &promote,
            sig("(self, name: str) -> Surface", "The lane promoted to a new Surface; KeyError when absent.",
                {{"name", "The lane name (exact)."}})
                .raises_also({{"KeyError", "No attribute layer of that name."}}));
    cls.def(
        "__contains__",
        [](const PyAttrAccessor& self, py::handle name) {
            const std::string lane = to_str(name, "name");
            // The pointer is compared inside the callback and only the bool leaves it, so nothing
            // refers to the lane after the borrows end.
            return through_accessor(self, [&](const Surface& s) { return s.attr(lane) != nullptr; });
        },
        sig("(self, name: str) -> bool", "Whether a lane of exactly that name exists.",
            {{"name", "The lane name (exact)."}}));
    // A class with __getitem__ but no __iter__ is iterated by Python with the indices 0, 1, 2 and
    // so on, which make no sense as lane names. Setting __iter__ to None makes iter() raise
    // TypeError at once, while `in` still works through __contains__.
    cls.attr("__iter__") = py::none();
}

}  // namespace revazuv::py_bind
