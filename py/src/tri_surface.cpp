// The Python TriSurface class: an owned, immutable triangulated surface. Every
// method that changes content returns a new object on the same shared mesh shell;
// the held core surface is never modified.
#include <fmt/format.h>

#include "borrow.hpp"
#include "convert.hpp"
#include "surface_members.hpp"
#include "core/surface/grid_method.hpp"
#include "core/surface/mesh_resample.hpp"
#include "core/shell/mesh_components.hpp"
#include "mesh_api.hpp"
#include "mesh_support.hpp"

namespace revazuv::py_bind {

namespace {

// The Python object behind a TriSurface. The name belongs to this wrapper, so it has to be passed
// on by hand whenever a method derives a new object. The surface is held through a shared pointer
// to const, which lets a method keep it alive with a reference of its own while it works without
// the GIL.
struct PyTriSurface {
    BorrowFlag flag;
    std::optional<std::string> name;
    std::shared_ptr<const TriSurface> surface;
};

// Takes the surface by value and moves it into a new shared pointer, so the new object has its own
// core surface and a fresh borrow flag. It does not check the shell; wrap_tri_surface does that
// for surfaces that come in through it.
py::object wrap_owned(TriSurface surface, std::optional<std::string> name) {
    return py::cast(PyTriSurface{{}, std::move(name), std::make_shared<const TriSurface>(std::move(surface))});
}

// The view points into the string of the argument, so the caller must keep that optional alive for
// the whole call that uses the view. An empty optional stays empty and does not turn into an empty
// name.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// A member without arguments, with the receiver borrowed shared around the call.
template <class F>
auto tri_reader(F f) {
    // The guard lives until f has built its result, so f can read the surface freely. The auto
    // return type drops references, so a member returned by f is copied out and does not refer
    // into the surface once the borrow has ended.
    return [f](const PyTriSurface& self) {
        auto guard = borrow_self(self.flag);
        return f(self, *self.surface);
    };
}

py::list points_object(const TriSurface& t) {
    const auto& nodes = t.shell->nodes();
    return list_of(nodes.size(), [&](std::size_t k) {
        // A node beyond the end of the value list gets NaN as its z, so the list has one entry per
        // node and triangle indices stay valid for it.
        const double z = k < t.values.size() ? t.values[k] : std::numeric_limits<double>::quiet_NaN();
        return number_tuple(nodes[k][0], nodes[k][1], z);
    });
}

// The indices refer to node order, which is also the order of points_object.
py::list triangles_object(const TriSurface& t) {
    const auto& tris = t.shell->triangles();
    return list_of(tris.size(), [&](std::size_t k) { return number_tuple(tris[k][0], tris[k][1], tris[k][2]); });
}

// ---------------------------------------------------------------------------------
// Methods with arguments

py::object tri_attr(const PyTriSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    // An empty result means there is no lane of that name. raise_missing_lane must not return,
    // since the optional is dereferenced right after it. The lane surface takes the receiver's
    // name, not that of the lane.
    std::optional<TriSurface> lane = self.surface->as_attr_surface(name);
    if (!lane) mesh::raise_missing_lane(name);
    return wrap_owned(std::move(*lane), self.name);
}

py::object tri_attr_metadata(const PyTriSurface& self, py::handle name_arg) {
    auto guard = borrow_self(self.flag);
    const std::string name = to_str(name_arg, "name");
    // The pointer refers into the held surface, so the dict is built before the guard is released.
    const AttributeMetadata* metadata = self.surface->attr_metadata(name);
    if (metadata == nullptr) mesh::raise_missing_lane(name);
    return attribute::metadata_to_dict(*metadata);
}

py::object tri_set_attr(const PyTriSurface& self, py::handle name_arg, py::handle values_arg, py::handle metadata_arg) {
    auto guard = borrow_self(self.flag);
    // All arguments are converted before the clone, so one of the wrong type raises before any
    // copying is done.
    std::string name = to_str(name_arg, "name");
    std::vector<double> values = to_f64_list(values_arg, "values");
    std::optional<py::dict> metadata;
    if (!metadata_arg.is_none()) metadata = to_dict(metadata_arg, "metadata");

    // The change goes to a clone and the receiver keeps its lanes. The clone refers to the same
    // shell, so the nodes and triangles are not duplicated.
    TriSurface copy = self.surface->clone();
    if (metadata) {
        // The metadata has to be built in a statement of its own, because it reads the name that
        // the next call moves away.
        AttributeMetadata md = attribute::metadata_from_dict(name, *metadata);
        copy.set_attr_with_metadata(std::move(name), std::move(values), std::move(md));
    } else {
        copy.set_attr(std::move(name), std::move(values));
    }
    return wrap_owned(std::move(copy), self.name);
}

py::object tri_infer_grid(const PyTriSurface& self, py::handle tolerance) {
    auto guard = borrow_self(self.flag);
    const double tol = to_f64(tolerance, "tolerance");
    const Lattice geometry = self.surface->infer_grid(tol);
    // The mesh outline goes along as the edge of the new geometry. Its name is derived from the
    // surface's: 'Base' gives 'Base geometry', and no name gives none.
    return wrap_grid_geometry(geometry, mesh::geometry_name(self.name), self.surface->mesh().edge());
}

py::object tri_resample_to(const PyTriSurface& self, py::handle target, py::handle method_arg) {
    auto guard = borrow_self(self.flag);
    // The target and the method are turned into plain C++ values while the GIL is held, since
    // Python objects must not be touched in the unlocked block.
    const Lattice geometry = grid_geometry_arg(target, "target");
    const GridMethod method = parse_grid_method(str_view(method_arg, "method"));
    auto wrap = &wrap_surface;
    // A second reference keeps the core surface alive while other Python threads run.
    const std::shared_ptr<const TriSurface> held = self.surface;
    // Declared outside the block so that the result outlives it: wrapping creates a Python object
    // and has to wait until the GIL is back.
    std::optional<Surface> result;
    {
        // Releases the GIL for the resampling. It is taken again at the closing brace, also when
        // an exception leaves the block.
        py::gil_scoped_release unlocked;
        result = revazuv::resample(*held, geometry, method);
    }
    return wrap(std::move(*result), self.name);
}

py::object tri_iso_lines(const PyTriSurface& self, py::handle interval_arg, py::handle levels_arg, py::handle attr_arg,
                         py::handle simplify_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<double> interval = to_opt_f64(interval_arg, "interval");
    std::optional<std::vector<double>> levels;
    // None leaves the optional empty, which the core call can tell apart from a list without
    // entries.
    if (!levels_arg.is_none()) levels = to_f64_list(levels_arg, "levels");
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    const std::optional<double> simplify = to_opt_f64(simplify_arg, "simplify");
    auto convert = &shell::iso_lines_py;
    // As in tri_resample_to, this reference and the converted arguments are all that the unlocked
    // block uses.
    const std::shared_ptr<const TriSurface> held = self.surface;
    IsoLines lines;
    {
        py::gil_scoped_release unlocked;
        // The levels are moved because they are not needed again. The attribute is passed as a
        // view into the local attr, which lives until the function returns.
        lines = held->iso_lines(interval, std::move(levels), view_of(attr), simplify);
    }
    return convert(std::move(lines));
}

py::object tri_value_layer(const PyTriSurface& self, py::handle attr_arg, py::handle stride_arg) {
    auto guard = borrow_self(self.flag);
    const std::optional<std::string> attr = to_opt_str(attr_arg, "attr");
    // A stride that is not given stays empty and is not replaced by a number here, so the default
    // is left to value_layer. Unlike the iso lines, this call runs with the GIL held.
    const std::optional<std::uint64_t> stride = to_opt_u64(stride_arg, "stride");
    auto convert = &shell::value_layer_dict;
    return convert(self.surface->value_layer(view_of(attr), stride));
}

py::object wireframe(const PyTriSurface& self, py::handle stride_arg) {
    auto guard = borrow_self(self.flag);
    // None is passed on as an empty optional. Zero is not refused here, unlike in the grid
    // transports: the documented meaning of None, 0 and 1 is the full wireframe.
    const std::optional<std::uint64_t> stride = to_opt_u64(stride_arg, "stride");
    return mesh::wire_edges_object(self.surface->wireframe_edges(stride));
}

// ---------------------------------------------------------------------------------
// Registration

void bind_tri_class(py::module_& m) {
    // Kept in a named variable so that it lasts until the end of the function and spans all the
    // registrations below.
    const RaisesScope raises = class_raises();

    using S = PyTriSurface;
    using T = TriSurface;
    // No constructor is registered, so Python code cannot create a TriSurface itself; objects come
    // from wrap_owned. py::is_final also rules out Python subclasses.
    py::class_<S> cls(m, "TriSurface", py::is_final(),
                      "An unstructured triangulated surface over the input points, which keep\n"
                      "their positions: one value per node of a shared mesh shell, plus named\n"
                      "attribute lanes. Immutable: methods that change content return new objects.");

    def_shared(cls, "kind", tri_reader([](const S&, const T&) { return "tri_surface"; }));
    def_shared(cls, "name", tri_reader([](const S& s, const T&) { return opt_str_object(s.name); }));
    cls.def_property_readonly("n_points", tri_reader([](const S&, const T& t) { return t.node_count(); }),
                              prop("int", "The number of nodes."));
    cls.def_property_readonly("n_triangles",
                              tri_reader([](const S&, const T& t) { return t.mesh().triangles().size(); }),
                              prop("int", "The number of triangles."));
    cls.def_property_readonly("components", tri_reader([](const S&, const T& t) { return t.components(); }),
                              prop("int", "The number of connected components of the triangulation."));
    // Not a tri_reader, because the borrow ends earlier: the polygons are copied out under the
    // guard and converted to Python after it is released.
    def_shared(cls, "edge", [](const S& s) {
        PolygonSet edge;
        {
            auto guard = borrow_self(s.flag);
            edge = s.surface->mesh().edge();
        }
        return polygon_set_object(std::move(edge));
    });
    // Hands out the shared pointer itself, so surfaces derived from one another expose the same
    // mesh rather than copies of it.
    cls.def_property_readonly("shell", tri_reader([](const S& s, const T& t) {
                                  return wrap_mesh_shell(t.shell, mesh::geometry_name(s.name));
                              }),
                              prop("MeshShell", "The shared MeshShell (nodes and triangles) the values sit on."));
    // The return type is written out because the two branches return different types, from which a
    // lambda cannot deduce one.
    def_shared(cls, "primary_metadata", tri_reader([](const S&, const T& t) -> py::object {
                   if (!t.primary_metadata) return py::none();
                   return attribute::metadata_to_dict(*t.primary_metadata);
               }));

    cls.def("points", tri_reader([](const S&, const T& t) { return points_object(t); }),
            sig("(self) -> list[tuple[float, float, float]]",
                "(x, y, z) of every node in node order: the stored XY and the primary value\n"
                "as z (NaN where undefined)."));
    // Builds a new list on each call, as points() does; nothing is cached between the two.
    cls.def("xyz", tri_reader([](const S&, const T& t) { return points_object(t); }),
            sig("(self) -> list[tuple[float, float, float]]", "The same list as points()."));
    cls.def("triangles", tri_reader([](const S&, const T& t) { return triangles_object(t); }),
            sig("(self) -> list[tuple[int, int, int]]",
                "The (i, j, k) indices into points() of every triangle, counter-clockwise."));
    cls.def("values", tri_reader([](const S&, const T& t) { return f64_list_object(t.values); }),
            sig("(self) -> list[float]", "The primary value per node, NaN where undefined."));
    def_shared(cls, "history", tri_reader([](const S&, const T& t) { return str_list_object(t.history.entries()); }));
    def_shared(cls, "attr_names", tri_reader([](const S&, const T& t) { return str_list_object(t.attr_names()); }));
    def_shared(cls, "stats", tri_reader([](const S&, const T& t) { return wrap_stats(t.stats()); }));
    cls.def("bbox", tri_reader([](const S&, const T& t) { return wrap_bbox(t.bbox()); }),
            sig("(self) -> BBox", "Box over the nodes' XY."));
    cls.def(
        "to_points",
        [](const S& s) {
            auto guard = borrow_self(s.flag);
            auto wrap = &wrap_point_set;
            return wrap(s.surface->to_points(), s.name);
        },
        sig("(self) -> PointSet", "One point (x, y, value) per node, exact and unresampled, as a new PointSet."));
    // The ring count is the number of polygons in the mesh outline.
    cls.def("__repr__", tri_reader([](const S&, const T& t) {
                return fmt::format("TriSurface(points={}, triangles={}, components={}, rings={})", t.node_count(),
                                   t.mesh().triangles().size(), t.components(), t.mesh().edge().polygons.size());
            }),
            sig("(self) -> str", "The point, triangle, component and ring counts as text."));

    // These functions take the borrow themselves, so they are registered directly and not through
    // tri_reader.
    def_shared(cls, "attr", &tri_attr);
    def_shared(cls, "attr_metadata", &tri_attr_metadata);
    cls.def("set_attr", &tri_set_attr,
            sig("(self, name: str, values: list[float], metadata: dict[str, Any] | None = None) -> TriSurface",
                "A new surface with the lane set or replaced (one value per node). The\n"
                "receiver is unchanged.",
                {{"name", "The lane name."},
                 {"values", "One value per node, in node order."},
                 {"metadata",
                  "The lane metadata dict (id, label, kind, units, codes); None gives continuous\n"
                  "metadata named after the lane."}}));
    def_shared(cls, "infer_grid", &tri_infer_grid);
    def_shared(cls, "resample", &tri_resample_to);
    def_shared(cls, "iso_lines", &tri_iso_lines);
    def_shared(cls, "value_layer", &tri_value_layer);
    cls.def("wireframe_edges", &wireframe,
            sig("(self, stride: int | None = None) -> list[tuple[int, int]]",
                "The shell's wireframe as (a, b) node-index pairs, as MeshShell.wireframe_edges.",
                {{"stride", "None, 0 or 1 for the full wireframe; 2 or more for every stride-th grid line."}}));
}

}  // namespace

// ---------------------------------------------------------------------------------
// Seams

py::object wrap_tri_surface(TriSurface surface, std::optional<std::string> name) {
    // The members above dereference the shell without testing it, so a surface without one is
    // stopped here, before it becomes a Python object.
    if (!surface.shell) throw InternalError("wrap_tri_surface: no shell");
    return wrap_owned(std::move(surface), std::move(name));
}

bool is_tri_surface(py::handle obj) { return py::isinstance<PyTriSurface>(obj); }

// Runs op on the held surface in place, without a clone. False means either that obj is another
// type or that the borrow could not be taken; in both cases label is untouched and op has not run.
bool try_with_tri_surface(py::handle obj, std::optional<std::string>& label,
                          const std::function<void(const TriSurface&)>& op) {
    if (!is_tri_surface(obj)) return false;
    const auto& s = obj.cast<const PyTriSurface&>();
    auto guard = SharedBorrow::try_take(s.flag);
    if (!guard) return false;
    // An extra reference keeps the wrapper alive while op runs, since s and its surface belong to
    // it.
    py::object keep = py::reinterpret_borrow<py::object>(obj);
    // Written before op is called, so the label is already set if op throws.
    label = s.name;
    op(*s.surface);
    return true;
}

TriSurface tri_surface_arg(py::handle obj, const char* arg) {
    if (!is_tri_surface(obj)) raise_arg_type(obj, arg, "TriSurface");
    const auto& s = obj.cast<const PyTriSurface&>();
    auto guard = borrow_self(s.flag);
    // Returns a clone, which the caller may keep or change after the borrow ends. The shell is
    // still shared with the original.
    return s.surface->clone();
}

void bind_tri_surface(py::module_& m) { bind_tri_class(m); }

}  // namespace revazuv::py_bind
